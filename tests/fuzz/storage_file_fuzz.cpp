// Fuzz target of the storage content file: the input is a storage content
// file, walked section by section with the reader's items, read back as the
// soil section of a soil model of five subbasins, and as the routing section
// of a network with a tributary channel, a channel of two tributaries, a
// constant inflow and a reservoir with its rule table.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bounded_allocation.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "framework/storage_file.h"
#include "fuzz_support.h"
#include "parameters/soil.h"
#include "routing_area.h"
#include "water/infilt.h"

namespace {

const char* const kNetwork =
    "TG 3 (AE=3, AK=1)\n"
    "  SP 1 (file = reservoir.txt  V0 = 150000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 60)\n"
    "TG 2 (AE=6, AK=1)\n"
    "  OL 3 (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=2000 A=3)\n"
    "TG 4 (AE=2, AK=1)\n"
    "TG 5 (AE=4, AK=1)\n"
    "TG 1 (AE=15, AK=1)\n"
    "  SUMTRIB 2&4 (kh=3 kv=5 Bm=6 Bf=20 hb=0.4 km=30 kf=10 I=0.001 L=3000 A=8)\n"
    "  OL 5 (kh=1 kv=2 Bm=4 Bf=10 hb=0.3 km=25 kf=10 I=0.003 L=800 A=4)\n"
    "  ZL 1 (modus = constant 0.5 kh=1 kv=2 Bm=4 Bf=10 hb=0.3 km=25 kf=10 I=0.003 L=500 A=1)\n"
    "[abstraction_rule_reservoir_1]\n3 1 182\n0 0 0\n200000 0.4 0.3\n1000000 3.0 2.0\n"
    "TargetCap = 5 5\n";

// The soil model of the five subbasins of the routing basin, with the
// per-subbasin table of two groups, reading its section (read mode 2) when
// it is built.
struct SoilArea {
    SoilArea() : log(quelmo_fuzz::DiagnosticsPath(), 0, quelmo_fuzz::DiscardStream()) {
        constexpr int rows = quelmo_fuzz::RoutingArea::kRoutingRows;
        constexpr int cols = quelmo_fuzz::RoutingArea::kRoutingColumns;
        const double codes[rows][cols] = {{1, 1, 2, 2, 2}, {3, 3, 3, 4, 4}, {5, 5, 5, 5, 1}};
        const std::pair<const char*, double> inputs[] = {{"zonegrid", 0.0},
                                                         {"dem", 500.0},
                                                         {"zonegrid_soilmodel", 0.0},
                                                         {"hydraulic_conductivity", 1e-6},
                                                         {"topographic_faktor", 0.0},
                                                         {"soil_storage", 0.7},
                                                         {"available_soil_moisture", 100.0},
                                                         {"root_depth1", 0.5},
                                                         {"soil_types", 1.0},
                                                         {"precipitation", 2.0}};
        int index = 0;
        for (const auto& [gridName, value] : inputs) {
            grids.push_back(AllocateGrid(log, 1, rows, cols, 0));
            double** g = grids.back();
            for (int r = 1; r <= rows; ++r) {
                for (int c = 1; c <= cols; ++c) {
                    const bool zonal = index == 0 || index == 2;
                    g[r][c] = zonal ? codes[r - 1][c - 1] : index == 4 ? 4.0 + r + 0.5 * c : value;
                }
            }
            GridPoolEntry& entry = pool[static_cast<std::size_t>(++index)];
            entry.data = g;
            entry.name = gridName;
            entry.fileName = std::string(gridName) + ".asc";
        }
        soils.assign(2, soilclass{});
        soils[0].code = 1;
        soils[1].code = 1;
        soils[1].drainableFraction = 0.1;
        args = area.args;
        args.compiledControlFile = (quelmo_fuzz::ScratchDirectory() / "soil.ctl").string();
        args.gridPool = pool.data();
        args.soilTable = soils.data();
        std::string text = "[soil_model]\n1\n60\n2\n";
        for (const char* grid : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
            text += std::string(grid) + ".asc\n0\n";
        text += "peak.asc\n";
        for (const char* stat : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
            text += std::string(stat) + ".stat 0\n";
        text +=
            "1 5\n0.02 0.03\n1e-8 1e-8\n1 1\n2 2\n20 20\n10 10\n50 50\n0.01 0.01\n"
            "0.1 0.1\n5 5\n0.3 0.3\n2 2\n0.1 0.1\n0.3 0.3\n2\nstorage.txt\n"
            "[infiltration_model]\n0\n";
        std::ofstream(args.compiledControlFile) << text;
    }

    // Builds the model, which reads its section, and steps it twice.
    void Run() {
        // The model writes "modell.log" into the working directory.
        const quelmo_fuzz::InScratchDirectory here;
        int error = 0;
        infiltrationsmodellklasse model(error, log, registry.Entries(), registry.Size(), args);
        if (error == 0) {
            model.SetInitialized(1);
            model.SelectInputGrid(false);
            model.TimeStep(0, 1, 6, 2001);
            model.TimeStep(1, 1, 6, 2001);
        }
        model.ReleaseModule();
    }

    quelmo_fuzz::RoutingArea area;  // its zones and arguments
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    std::vector<GridStorage> grids;
    std::vector<soilclass> soils;
    ModuleArguments args;
};

// Every section name the run writes, searched in turn; the items after it
// read as numbers until one cannot be.
void Walk(const std::string& path) {
    volatile double sum = 0.0;
    for (const char* section : {"routing_model", "soil_model", "date_of_the_states", "snow_model",
                                "evapotranspiration", "missing"}) {
        StorageFileReader reader;
        if (!reader.Open(path)) return;
        if (!reader.FindSection(section)) continue;
        for (int item = 0; item < 100000; ++item) {
            int whole = 0;
            double value = 0.0;
            if (item % 3 == 0) {
                if (!reader.ReadInt(whole)) break;
                sum = sum + whole;
            } else if (!reader.ReadDouble(value)) {
                break;
            }
            sum = sum + value + reader.Line() + static_cast<double>(reader.RestOfLine().size());
            if (item % 5 == 0)
                sum = sum + (reader.AtLineEnd() ? 1.0 : 0.0) +
                      static_cast<double>(reader.NextFilledLine().size());
            if (item % 7 == 0) reader.SkipLine();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quelmo_fuzz::RoutingArea area;
    static const bool written = (area.WriteControl(kNetwork), true);
    static_cast<void>(written);
    static SoilArea soil;
    const std::string path = quelmo_fuzz::WriteInput(data, size, "storage.txt");
    Walk(path);
    try {
        soil.Run();
    } catch (int) {
        // A refused file is a normal outcome.
    }
    quelmo_fuzz::WriteInput(data, size, "storage.txt");
    try {
        area.Run(1, "storage.txt");
    } catch (int) {
        // A refused file is a normal outcome.
    } catch (const std::bad_alloc&) {
        // So is a network larger than the memory.
    }
    area.RemoveOutputs({"storage.txt", "soil.ctl", "modell.log"});
    return 0;
}
