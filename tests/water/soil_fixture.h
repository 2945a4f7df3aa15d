// A small basin for the soil-model tests: its grids, its "[soil_model]"
// section and the model object with its state opened up. The tests run in
// the basin's directory, where the model writes "modell.log".
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "parameters/soil.h"
#include "water/infilt.h"
#include "water/water_fixture.h"

namespace quelmo_test {

// The using declarations only widen access to the inherited members, so a test reads and changes
// the model's own state, not a copy. The inherited constructors let Construct pass the arguments
// straight through.
class TestSoil : public infiltrationsmodellklasse {
  public:
    using bodenmodellklasse::alpha;
    using bodenmodellklasse::k_ELS_QBB;
    using bodenmodellklasse::k_ELS_QD;
    using bodenmodellklasse::k_ELS_QI;
    using bodenmodellklasse::lambda;
    using bodenmodellklasse::m;
    using bodenmodellklasse::maxzeit;
    using bodenmodellklasse::parameters;
    using bodenmodellklasse::Pgrenz;
    using bodenmodellklasse::QB;
    using bodenmodellklasse::QB0;
    using bodenmodellklasse::QBB;
    using bodenmodellklasse::QDout;
    using bodenmodellklasse::QIzone;
    using bodenmodellklasse::Rech;
    using bodenmodellklasse::SDmean;
    using bodenmodellklasse::soilWeight;
    using bodenmodellklasse::subbasinWeight;
    using bodenmodellklasse::zoneFZT;
    using infiltrationsmodellklasse::infiltrationsmodellklasse;
};

// The per-subbasin table rows in their order.
inline const char* const kSoilRowNames[] = {"m",        "Tkorr",     "Kkorr",  "k_ELS_QD", "SHmax",
                                            "k_ELS_QI", "k_ELS_QBB", "alpha",  "QBBini",   "SUZini",
                                            "SDini",    "Pgrenz",    "Rrueck", "QDsnow"};

// A test changes single fields and leaves the rest at values that fit together. Codes and rows
// depend on each other: a third code in codes needs a third value in all 14 rows.
struct SoilControl {
    int flowControl = 1;
    double timeStep = 60;
    int method = 1;
    int statisticsCode = 0;
    std::string codes = "1 2";
    // One value per listed code, in the order of kSoilRowNames.
    std::vector<std::string> rows = {"0.02 0.02", "1e-8 1e-8", "1 1",       "2 2",     "20 20",
                                     "10 10",     "50 50",     "0.01 0.01", "0.1 0.1", "5 5",
                                     "0.3 0.3",   "2 2",       "0.1 0.1",   "0.3 0.3"};
    std::string readMode = "0";
    // Appended as it stands, so a replacement brings its own section header and final newline.
    std::string infiltration = "[infiltration_model]\n0\n";

    std::string Text() const {
        // Entries carry no keys, so their sequence and line breaks are the format. std::to_string
        // writes the time step with six decimals, 60 becoming "60.000000"; a step below that
        // resolution would be lost.
        std::string t = "[soil_model]\n" + std::to_string(flowControl) + "\n" +
                        std::to_string(timeStep) + "\n" + std::to_string(method) + "\n";
        for (const char* grid : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"}) {
            t += std::string(grid) + ".asc\n0\n";
        }
        // Unlike the eight grids above, this name has no number line after it.
        t += "peak.asc\n";
        for (const char* stat : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"}) {
            t += std::string(stat) + ".stat " + std::to_string(statisticsCode) + "\n";
        }
        t += codes + "\n";
        for (const std::string& row : rows) t += row + "\n";
        t += readMode + "\nstorage.txt\n" + infiltration;
        return t;
    }
};

// Order of use: make the basin, add the soil grids, then Construct, which passes on the registry
// as it is at that moment; Grid needs the finished model.
class SoilBasin : public WaterBasin {
  protected:
    void SetUp() override {
        // Saved before the change, since TearDown has to return there.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        soils.assign(2, soilclass{});
        soils[0].code = 1;
        soils[1].code = 1;
        soils[1].drainableFraction = 0.1;
    }
    void TearDown() override {
        // The model goes first, while its directory is still the current one and the grids and
        // soil table exist. Changing back afterwards means the temporary directory is no longer in
        // use as working directory when it is removed.
        model.reset();
        std::filesystem::current_path(previous);
    }

    // The soil grids of a basin made by MakeBasin; "zonegrid_soilmodel"
    // equals the zone grid.
    void AddSoilGrids(const std::vector<double>& topographicIndex) {
        // Turns the 1-based zone grid into a 0-based row-major list: with 3 columns, row 2, column
        // 1 lands at index 3. Needs rows, cols and pool[1] filled beforehand.
        std::vector<double> zonesCopy(static_cast<std::size_t>(rows * cols));
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                zonesCopy[static_cast<std::size_t>((r - 1) * cols + c - 1)] = pool[1].data[r][c];
        soilZones = AddGrid("zonegrid_soilmodel", zonesCopy);
        conductivity = AddGrid("hydraulic_conductivity", 1e-6);
        topographic = AddGrid("topographic_faktor", topographicIndex);
        soilStorage = AddGrid("soil_storage", 0.7);
        fieldCapacity = AddGrid("available_soil_moisture", 100.0);
        rootDepth = AddGrid("root_depth1", 0.5);
        soilTypes = AddGrid("soil_types", 1.0);
    }
    // Returns the constructor's error code instead of asserting, so tests can check failing
    // sections too; the model object is kept even then. A second call replaces the model.
    int Construct(const SoilControl& control) {
        WriteFile(dir / "run.ctl", control.Text());
        ModuleArguments args = Arguments();
        // A raw pointer into soils: change entries before this call and do not resize the vector
        // while the model lives.
        args.soilTable = soils.data();
        int error = 0;
        model = std::make_unique<TestSoil>(error, log, registry.Entries(), registry.Size(), args);
        return error;
    }
    // Gives null for an index of 0 or less, so callers can test whether the model has a grid. Call
    // only after Construct.
    double** Grid(const std::string& name) {
        const int i = model->FindGrid(name, false);
        return i > 0 ? pool[static_cast<std::size_t>(i)].data : nullptr;
    }
    std::string ModelLog() const { return ReadFile(dir / "modell.log"); }

    std::filesystem::path previous;
    std::vector<soilclass> soils;
    // Null until AddSoilGrids runs; shortcuts for altering cells, not owners of the data.
    double** soilZones = nullptr;
    double** conductivity = nullptr;
    double** topographic = nullptr;
    double** soilStorage = nullptr;
    double** fieldCapacity = nullptr;
    double** rootDepth = nullptr;
    double** soilTypes = nullptr;
    std::unique_ptr<TestSoil> model;
};

}  // namespace quelmo_test
