/*
 * Checks the module base class through a thin subclass: reading its control section, progress
 * lines, zone ranking and tracer setup. The fixture writes a control file, builds a module on it
 * and runs the step under test inside ModuleConstructionError, which hands back a number to
 * compare, 0 for success. Messages are looked up in the text stream given to the log. The grid
 * pool belongs to the fixture and not to a module, so a module built later can find grids that an
 * earlier one registered.
 */
#include "framework/modules/teilmod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "framework/tracerclass.h"
#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// A module with its protected state opened up for the tests.
class TestModule : public teilmodellklasse {
  public:
    TestModule(DiagnosticsLog& diagnostics, const std::string& title, const ModuleArguments& args)
        : teilmodellklasse(diagnostics, title, args, 1) {}
    void Read(bool mustExist) { ReadModuleSection(mustExist); }
    bool FileOpen() const { return controlFile != nullptr; }
    double Step() const { return timeStep; }
    void SetLog(int interval) { logInterval = interval; }
    void SetZones(int* index, ZoneRecord* table, int count) {
        zoneIndex = index;
        zoneTable = table;
        zoneCount = count;
    }
};

class ModuleBase : public ::testing::Test {
  protected:
    ModuleArguments Arguments(double minToIntEnd = 0.0) {
        ModuleArguments args;
        args.compiledControlFile = dir / "run.ctl";
        args.zoneIndex = zoneIndex;
        args.gridPool = pool.data();
        args.min_to_int_end = minToIntEnd;
        args.outputInterval = 24;
        args.nodata_value = -9999.0;
        args.ncols = 4;
        args.nrows = 3;
        args.cellsize = 100.0;
        return args;
    }
    // Runs the module constructor's work as a derived constructor does.
    int Construct(const std::string& control, bool mustExist, double minToIntEnd = 0.0) {
        WriteFile(dir / "run.ctl", control);
        module = std::make_unique<TestModule>(log, "snow_model", Arguments(minToIntEnd));
        // The module stays in place when reading fails, so callers can still inspect its state
        // after an error code.
        return ModuleConstructionError([&] { module->Read(mustExist); });
    }

    // The order of these members matters: log is built from dir and console, and module comes last
    // so that it is destroyed while the log and the pool still exist.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    int zoneIndex[8] = {};
    std::unique_ptr<TestModule> module;
};

TEST_F(ModuleBase, SectionHeader) {
    struct Case {
        const char* name;
        std::string control;
        bool mustExist;
        double minToIntEnd;
        int code;
        // Expected switch after reading, also after a failure: a time step of 0 is refused only
        // once the switch has been read, so that case still expects 1.
        int flowControl;
        bool fileOpen;
        std::string message;
    };
    const std::string other = "[other]\n1\n60\n";
    // The last two cases fix the limit between shift and time step: 1440 minutes against a step of
    // 1440 is accepted, 1441 ends with code 63. A missing section is reported either way, but
    // gives code 17 only when it is required.
    const std::vector<Case> cases = {
        {"module on stays open", other + "[snow_model]\n1\n60\nrest\n", true, 0, 0, 1, true, ""},
        {"module off is closed", "[snow_model]\n0   # off\n1440\n", true, 0, 0, 0, false, ""},
        {"negative switch is off", "[snow_model]\n-1\n1440\n", true, 0, 0, 0, false, ""},
        {"missing required section", other, true, 0, 17, 0, false, "[snow_model]"},
        {"missing optional section", other, false, 0, 0, 0, false, "[snow_model]"},
        {"unreadable flow control", "[snow_model]\nyes\n60\n", true, 0, 17, 0, false,
         "flow control parameter for "},
        {"time step of 0", "[snow_model]\n1\n0\n", true, 0, 17, 1, false,
         "time interval for snow_model must be greater than 0 minutes (0)"},
        {"shift equal to the step", "[snow_model]\n1\n1440\n", true, 1440, 0, 1, true, ""},
        {"shift longer than the step", "[snow_model]\n1\n1440\n", true, 1441, 63, 1, false,
         "\n-------- error --------\n\nthe time step 1440 minutes as given in the section for "
         "the module snow_model \nis shorter than the parameter min_to_int_end with 1441 "
         "minutes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, text from an earlier case could satisfy the searches below.
        console.str("");
        EXPECT_EQ(Construct(c.control, c.mustExist, c.minToIntEnd), c.code);
        EXPECT_EQ(module->GetFlowControl(), c.flowControl);
        EXPECT_EQ(module->FileOpen(), c.fileOpen);
        EXPECT_NE(console.str().find("initializing module snow_model\n"), std::string::npos);
        if (!c.message.empty()) {
            EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        }
    }
}

// Construct is bypassed so that run.ctl is not written. Code 28 keeps a file that cannot be opened
// apart from a section that cannot be found, which gives 17.
TEST_F(ModuleBase, MissingControlFile) {
    module = std::make_unique<TestModule>(log, "snow_model", Arguments());
    EXPECT_EQ(ModuleConstructionError([&] { module->Read(true); }), 28);
    EXPECT_NE(console.str().find("error opening " + (dir / "run.ctl")), std::string::npos);
}

// The path leads to no file, so an attempt to open it would end in an error as in the test above.
// Code 0 and an empty console show that a module without zones stops earlier, even before its
// initializing line.
TEST_F(ModuleBase, WithoutZonesNothingIsRead) {
    ModuleArguments args;  // no zone index
    args.compiledControlFile = dir / "missing.ctl";
    TestModule off(log, "snow_model", args);
    EXPECT_EQ(ModuleConstructionError([&] { off.Read(true); }), 0);
    EXPECT_EQ(off.GetFlowControl(), 0);
    EXPECT_EQ(console.str(), "");
}

// A line is due when the hour plus the shift is a multiple of the interval: with interval 24 and a
// shift of 60 minutes, hour 23 qualifies because 23 + 1 = 24.
TEST_F(ModuleBase, ProgressLines) {
    struct Case {
        const char* name;
        int interval;
        double minToIntEnd;
        std::vector<long> hours;  // hours of the steps 1..24 that write a line
    };
    const std::vector<Case> cases = {
        {"daily lines at hour 24", 24, 0, {24}},
        {"shift of one hour", 24, 60, {23}},
        {"every 6 hours", 6, 0, {6, 12, 18, 24}},
        {"interval below 1 is taken as 1", 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Construct("[snow_model]\n1\n60\n", true, c.minToIntEnd), 0);
        module->SetLog(c.interval);
        console.str("");
        std::string expected;
        for (long hour = 1; hour <= 24; ++hour) {
            module->TimeStep(hour, 15, 7, 2016);
            // An interval below 1 expects a line at each hour, so the empty list in that case
            // stands for all 24 hours and not for none.
            const bool written =
                c.interval < 1 || std::find(c.hours.begin(), c.hours.end(), hour) != c.hours.end();
            if (written) {
                expected += "          snow_model 15.7.2016 " + std::to_string(hour) +
                            ". h (time of meteo data)\n";
            }
        }
        EXPECT_EQ(console.str(), expected);
    }
    // A module that is off writes nothing.
    ASSERT_EQ(Construct("[snow_model]\n0\n60\n", true), 0);
    module->SetLog(1);
    console.str("");
    module->TimeStep(12, 15, 7, 2016);
    EXPECT_EQ(console.str(), "");
}

// The module is switched off in its control section, yet the ranking is expected to work all the
// same.
class ZoneRanking : public ModuleBase {
  protected:
    // Registers a 3 x 4 "zonegrid_soilmodel" (and "RelCellArea" when given).
    void Register(const std::vector<double>& values, const std::vector<double>& weights = {}) {
        ASSERT_EQ(Construct("[snow_model]\n0\n60\n", true), 0);
        zoneStorage = AllocateGrid(log, 1, 3, 4, 0);
        zones = zoneStorage;
        // Grids count rows and columns from 1 while values is a flat list from 0, row by row: r =
        // 2, c = 3 reads values[6].
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) zones[r][c] = values[(r - 1) * 4 + c - 1];
        module->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zonegrid_soilmodel", 0, 1, 3);
        if (!weights.empty()) {
            areaStorage = AllocateGrid(log, 1, 3, 4, 0);
            double** area = areaStorage;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) area[r][c] = weights[(r - 1) * 4 + c - 1];
            module->RegisterGrid(2, "area.asc", area, nullptr, 1, "RelCellArea", 0, 1, 3);
            // The module takes "RelCellArea" from the pool at construction.
            module = std::make_unique<TestModule>(log, "snow_model", Arguments());
        }
    }
    GridStorage zoneStorage;
    GridStorage areaStorage;
    ZoneRecord zoneTableRecords[3] = {{0, 0, 0, 0, 0}, {0, 0, 1, 0.5, 0}, {0, 0, 2, 0.5, 0}};
    double** zones = nullptr;
};

// The zone indices run from 1 in ascending order of code, not in order of appearance: 7 comes
// first in the grid but gets index 3. Nine cells hold data, three with code 3, two with 5 and four
// with 7.
TEST_F(ZoneRanking, IndicesFollowTheCodes) {
    constexpr double N = -9999;
    Register({7, 7, 3, N,  //
              5, 3, 3, N,  //
              N, 5, 7, 7});
    ModuleZones result;
    module->RankSoilModelZones(result);
    ASSERT_EQ(result.count, 3);
    EXPECT_EQ(result.largestCode, 7);
    EXPECT_EQ(result.index[3], 1);
    EXPECT_EQ(result.index[5], 2);
    EXPECT_EQ(result.index[7], 3);
    EXPECT_EQ(result.table[1].code, 3);
    EXPECT_EQ(result.table[1].cellCount, 3);
    EXPECT_EQ(result.table[3].cellCount, 4);
    EXPECT_DOUBLE_EQ(result.table[2].relativeArea, 2.0 / 9.0);
    // Entry 0 is not a zone but the total: nine cells of 0.01 km2 make 0.09 km2, while the other
    // entries hold shares of it.
    EXPECT_DOUBLE_EQ(result.table[0].relativeArea, 9 * 100.0 * 100.0 / 1e6);  // km2
    EXPECT_EQ(result.grid, zones);
    EXPECT_NE(console.str().find("ranking zones from zones.asc for snow_model\n"),
              std::string::npos);
}

// With weights, a cell counts by its weight instead of as 1: each zone gets 0.4 / 1.2 = 1/3, and
// the total is 1.2 cells or 0.012 km2 rather than three whole cells.
TEST_F(ZoneRanking, WeightsFromRelCellArea) {
    constexpr double N = -9999;
    Register({1, 2, 3, N, N, N, N, N, N, N, N, N}, {0.4, 0.4, 0.4, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ModuleZones result;
    module->RankSoilModelZones(result);
    ASSERT_EQ(result.count, 3);
    for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(result.table[k].relativeArea, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(result.table[0].relativeArea, 1.2 * 100 * 100 / 1e6);
}

TEST_F(ZoneRanking, Limits) {
    constexpr double N = -9999;
    struct Case {
        const char* name;
        double value;
        int code;
        std::string message;
    };
    // NaN needs its own case because it compares false with both limits, so a test for values
    // outside the range would not catch it by itself.
    const std::vector<Case> cases = {
        {"largest code", 32767, 0, ""},
        {"code too large", 32768, 3,
         "wrong zone index in zones.asc!\n Zones have to range from 0 to 32767!\n"},
        {"negative code", -1, 3, "wrong zone index in zones.asc!"},
        {"not a number", std::nan(""), 3, "wrong zone index in zones.asc!"},
        {"all nodata", N, 7, "all cells in zones.asc are NODATA!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Register({c.value, N, N, N, N, N, N, N, N, N, N, N});
        console.str("");
        ModuleZones result;
        EXPECT_EQ(ModuleConstructionError([&] { module->RankSoilModelZones(result); }), c.code);
        if (!c.message.empty()) {
            EXPECT_NE(console.str().find(c.message), std::string::npos);
        }
    }
}

TEST_F(ZoneRanking, MissingGridAndSmallHelpers) {
    ASSERT_EQ(Construct("[snow_model]\n0\n60\n", true), 0);
    ModuleZones result;
    EXPECT_EQ(ModuleConstructionError([&] { module->RankSoilModelZones(result); }), 33);
    EXPECT_DOUBLE_EQ(module->ComputeWeightedMean(1, 3, 1, 1), 2.0);
    // Weights that add up to 0 give 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(module->ComputeWeightedMean(1, 3, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(module->ComputeScaledRatio(2, 3, 1), 3.0);
    EXPECT_DOUBLE_EQ(module->ComputeScaledRatio(2, 3, 3), 0.0);
    EXPECT_EQ(ModuleConstructionError([] { throw std::runtime_error("x"); }), 103);
}

TEST_F(ZoneRanking, TracerGridsAndStatistics) {
    constexpr double N = -9999;
    Register({1, 1, 2, N, 1, 2, 2, N, N, N, 2, N});
    // A module built after the zone grid is in the pool, as in a run.
    module = std::make_unique<TestModule>(log, "snow_model", Arguments());
    ASSERT_EQ(ModuleConstructionError([&] { module->Read(true); }), 0);
    module->SetZones(zoneIndex, zoneTableRecords, 2);
    std::vector<tracerclass> tracers(3);
    tracers[1].name = "chl";
    tracers[1].path = dir / "";
    tracers[1].statext = "stat";
    tracers[1].gridext = "grd";
    tracers[1].statcode = 2001;
    tracers[2] = tracers[1];
    tracers[2].name = "tri";
    tracers[2].radioactive = 1;
    tracers[2].half_time = 12.32;  // days
    StatisticsRegistry registry;
    // Starts at a value other than 0, so that 0 afterwards proves that InitTracers set it.
    int error = -1;
    module->InitTracers(error, 2, tracers.data(), registry.Entries(), registry.Size());
    ASSERT_EQ(error, 0) << console.str();
    EXPECT_GT(module->FindGrid("concstor_tracer_1_snow_model", false), 1);
    EXPECT_GT(module->FindGrid("concflux_tracer_2_snow_model", false), 1);
    const int storage = module->FindGrid("concstor_tracer_2_snow_model", false);
    // FindGrid returns 0 for a name it does not find, so the number must be positive before it
    // serves as a pool index.
    ASSERT_GT(storage, 0);
    // The file name joins path, tracer name, the first five characters of the module title and the
    // extension: tri + snow_ + .grd.
    EXPECT_EQ(*pool[storage].fileName, dir / "trisnow_.grd");
    EXPECT_EQ(pool[storage].data[1][1], 0.0);  // a zone cell
    EXPECT_EQ(pool[storage].data[1][4], N);    // outside the zones
    // Decay per step of 60 minutes: exp(-(1/24) / (1.442695041111 half_time)).
    EXPECT_NEAR(tracers[2].decayFactor, std::exp(-(60.0 / 60 / 24) / (1.442695041111 * 12.32)),
                1e-15);
    EXPECT_EQ(tracers[1].decayFactor, 0.0);
    module->FreeTracers();
    EXPECT_EQ(module->FindGrid("concstor_tracer_1_snow_model", false), 0);
    const std::string header = quelmo_test::ReadFile(dir / "chlsnow_.sta");
    EXPECT_NE(header.find("tracer concentration for tracer 1 (chl) "), std::string::npos);
}

}  // namespace
