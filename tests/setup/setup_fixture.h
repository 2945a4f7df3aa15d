// A set-up object with its protected state opened up, and a fixture that
// writes control files and grids into a temporary working directory and runs
// the staged initialisation on them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "setup/defltuzr.h"
#include "support/test_support.h"

namespace setup_test {

class SetupProbe : public defaultini {
  public:
    using defaultini::cellsize;
    using defaultini::defaultini;
    using defaultini::firstRow;
    using defaultini::firstVariableGrid;
    using defaultini::gridCount;
    using defaultini::inputGridFiles;
    using defaultini::instanceCellCounts;
    using defaultini::instanceGrids;
    using defaultini::irrigationSwitch;
    using defaultini::landuseLayerCount;
    using defaultini::landuseLayerGrids;
    using defaultini::lastRow;
    using defaultini::layerParameterGrids;
    using defaultini::maxRegionCode;
    using defaultini::maxZoneCode;
    using defaultini::ncols;
    using defaultini::nodataValue;
    using defaultini::nrows;
    using defaultini::prepared;
    using defaultini::radiationCorrectionSwitch;
    using defaultini::regionCentroids;
    using defaultini::regionCount;
    using defaultini::regionGrids;
    using defaultini::regionIndex;
    using defaultini::relCellArea;
    using defaultini::rowColumnRanges;
    using defaultini::soilStorage;
    using defaultini::transitionDistance;
    using defaultini::variableGridCount;
    using defaultini::variableGridFlags;
    using defaultini::xllcorner;
    using defaultini::yllcorner;
    using defaultini::zoneCount;
    using defaultini::zoneGrid;
    using defaultini::zoneIndex;
    using defaultini::zoneTable;
};

// The general sections and a model time of one day.
inline const std::string kGeneralSections =
    "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n[output_list]\n0\n"
    "[coordinates]\n47\n8\n15\n1\n[meteo_data_count]\n0\n[meteo_names]\n"
    "[model_time]\n0\n1\n1\n2001\n23\n1\n1\n2001\n";

// An ASCII grid of the rows given (row 1 first), 3 rows by 4 columns or as
// large as the rows are.
inline std::string AsciiGrid(const std::vector<std::vector<double>>& rows, double cellsize = 100.0,
                             double xll = 600000.0, double yll = 200000.0) {
    std::ostringstream text;
    text << "ncols " << rows.front().size() << "\nnrows " << rows.size() << "\nxllcorner " << xll
         << "\nyllcorner " << yll << "\ncellsize " << cellsize << "\nnodata_value -9999\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) text << (c > 0 ? " " : "") << row[c];
        text << "\n";
    }
    return text.str();
}

constexpr double ND = -9999.0;

// The zone grid of most tests: zones 3 and 8, four cells outside the basin.
inline const std::vector<std::vector<double>> kZones = {
    {ND, 3, 3, ND},
    {3, 3, 8, 8},
    {ND, 8, 8, ND},
};

class SetupTest : public ::testing::Test {
  protected:
    SetupTest() : previous(std::filesystem::current_path()) {
        // Filling holes appends to "modell_0.log" in the working directory.
        std::filesystem::current_path(dir.path());
    }
    ~SetupTest() override { std::filesystem::current_path(previous); }

    // A set-up object on "run.ctl", which holds the general sections
    // followed by `sections`.
    std::unique_ptr<SetupProbe> MakeSetup(const std::string& sections) {
        quelmo_test::WriteFile(dir / "run.ctl", kGeneralSections + sections);
        int error = -1;
        auto setup = std::make_unique<SetupProbe>(error, log, dir / "run.ctl", registry.Entries(),
                                                  registry.Size(), 1, pool.data());
        EXPECT_EQ(error, 0);
        return setup;
    }
    void WriteGrid(const std::string& name, const std::vector<std::vector<double>>& rows) {
        quelmo_test::WriteFile(dir / name, AsciiGrid(rows));
    }
    // Runs the set-up steps until the step counter reaches `untilStep` (24:
    // to the end); the failure code, or 0.
    static int RunSteps(SetupProbe& setup, int untilStep) {
        try {
            bool done = false;
            while (!done && setup.GetSetupStep() < untilStep) setup.RunSetupStep(done);
            if (untilStep > 23 && !done) setup.RunSetupStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    static int CodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (int code) {
            return code;
        }
        return -1;
    }
    std::string Console() const { return console.str(); }
    bool ConsoleHas(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    std::filesystem::path previous;
    quelmo_test::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    StatisticsRegistry registry;
};

// Parameter tables without entries.
inline const std::string kEmptyTables = "[landuse_table]\n0\n[soil_table]\n0\n";

// The sections of the grids: the zone grid "zones.asc", the elevation model
// "dem.asc", the standard-grid lines and the variable-grid entries given,
// the radiation switch and the transition distance, and the tables.
inline std::string GridSections(const std::vector<std::string>& standardLines,
                                const std::string& variableGrids = "0\n",
                                const std::string& transition = "150\n",
                                const std::string& tables = kEmptyTables) {
    std::string text = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n" +
                       std::to_string(standardLines.size()) + "\n";
    for (const auto& line : standardLines) text += line + "\n";
    text += "[radiation_correction]\n1\n60\n[variable_grids]\n" + variableGrids;
    text += "[region_transition_distance]\n" + transition;
    return text + tables;
}

}  // namespace setup_test
