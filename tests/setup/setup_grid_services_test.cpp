/*
 * Checks the work done on the set-up's grids while a run advances: re-reading periodic grids from
 * time-stamped files, renumbering land-use and soil codes, rebuilding land-use layers, writing
 * timed output and collecting zonal statistics. Most tests fill a `Basin`, a small grid pool with
 * its log and directory, and hand the services a context made from its current members. Results
 * are read back from the pool, the console text or the files written. Failures arrive as thrown
 * ints, which `CodeOf` turns into values. The last test runs the same services through a complete
 * set-up object.
 */
#include "setup/setup_grid_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "parameters/multilayer_landuse.h"
#include "parameters/soil.h"
#include "setup/setup_fixture.h"
#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;
using setup_test::AsciiGrid;
using setup_test::ND;
using Rows = std::vector<std::vector<double>>;

// Zones 3 and 8 (setup_test::kZones); the column ranges of rows 1 and 3
// leave out their outside cells.
const std::vector<RowColumnRange> kRanges = {{0, -1}, {2, 3}, {1, 4}, {2, 3}};

Rows Filled(double value) { return Rows(3, std::vector<double>(4, value)); }

// A model object of the 3 x 4 model grid reading from and writing to one directory.
class SetupObject : public modelobject {
  public:
    SetupObject(DiagnosticsLog& diagnostics, const std::string& directory)
        : modelobject(diagnostics, "", 0, true, false, directory.c_str(), directory.c_str(),
                      nullptr, nullptr, nullptr, 0, nullptr) {
        name = "defaults";
        ncols = 4;
        nrows = 3;
        firstRow = 1;
        lastRow = 3;
        // The corner and the cell size equal the defaults of `AsciiGrid`, so the files that the
        // tests write describe this same grid.
        xllcorner = 600000.0;
        yllcorner = 200000.0;
        cellsize = 100.0;
        nodataValue = ND;
        // The base class keeps a bare pointer into this object's own vector, which is already
        // built when the constructor body runs and must not be resized later.
        rowColumnRanges = ranges.data();
        SetEndDate(2006, 12, 31, 24);
    }
    // The output services take no date argument; they work with the date held in the object, so
    // this must be called before each write.
    void SetDate(const StepDate& date) {
        stepYear = date.year;
        stepMonth = date.month;
        stepDay = date.day;
        stepHour = date.hour;
    }
    double** Grid(const Rows& values) {
        double** grid = matrix(1, 3, 1, 4, 0);
        for (int r = 1; r <= 3; ++r) {
            // Model grids count rows and columns from 1, `Rows` from 0.
            for (int c = 1; c <= 4; ++c) grid[r][c] = values[r - 1][c - 1];
        }
        return grid;
    }

  private:
    std::vector<RowColumnRange> ranges = kRanges;
};

// Returns a copy, so it can serve as a snapshot that later changes to the grid do not touch.
Rows GridValues(double** grid) {
    Rows values = Filled(0.0);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) values[r - 1][c - 1] = grid[r][c];
    }
    return values;
}

// The set-up's pool: the zone grid, an elevation model and the grids added.
class Basin {
  public:
    Basin()
        : log(dir / "diag.xml", 4, console),
          object(log, dir.path().string() + "/"),
          pool(kGridPoolSize) {
        // `RegisterGrid` is given no pool, so the object must know it before the first grid is
        // registered. The pool vector keeps its size afterwards, which keeps this pointer valid.
        object.SetGridPool(pool.data());
        zones = object.Grid(setup_test::kZones);
        // The zone grid and the elevation model take the entries 1 and 2, so the first grid passed
        // to `Add` lands at index 3.
        object.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, 3);
        object.RegisterGrid(2, "dem.asc", object.Grid(Filled(500.0)), nullptr, 1,
                            "[elevation_model]", 0, 1, 3);
        zoneIndex = {0, 0, 0, 1, 0, 0, 0, 0, 2};  // zone 3 is index 1, zone 8 index 2
    }
    ~Basin() { RestoreDefaultCtrlC(); }

    int Add(const std::string& gridName, const std::string& fileName, const Rows& values,
            int writeCode = 0) {
        const int index = object.FindFreeGridIndex();
        object.RegisterGrid(index, fileName, object.Grid(values), nullptr, 1, gridName, writeCode,
                            1, 3);
        // Counts the added grids without the two fixed entries: after the first `Add` the count is
        // 1 while the index is 3.
        ++gridCount;
        return index;
    }
    // Periodicity as the standard-grid reader leaves it; a grid that is not
    // persistent keeps a copy of its values as they are now.
    void Periodic(int index, int count, const std::string& unit, int step, bool persistent = true,
                  int persistSteps = 0) {
        GridPoolEntry& entry = pool[index];
        entry.periodCount = count;
        entry.periodicityUnit = unit;
        entry.periodStep = step;
        entry.periodCounter = 0;
        entry.stepCounter = 0;
        // Larger than any hour, day or month, so it cannot pass for a time value already seen. The
        // first step of a run opens unit 1, at whatever hour it falls.
        entry.lastTimeValue = 9999;
        entry.persistent = persistent;
        entry.persistSteps = persistSteps;
        entry.restorePending = false;
        // The copy is taken at the moment of the call. Calling this before or after a renumbering
        // therefore decides whether the copy holds codes or table indices.
        if (!persistent) entry.savedData = object.Grid(GridValues(entry.data));
    }
    // Made anew for each service call, so a test can change members such as `recheck` or
    // `lastSetupGrid` between calls. The context points into this object and must not outlive it.
    SetupGridContext Context() {
        SetupGridContext context;
        context.pool = pool.data();
        context.gridCount = gridCount;
        context.firstVariableGrid = firstVariableGrid;
        context.variableGridCount = variableGridCount;
        context.lastSetupGrid = lastSetupGrid;
        context.nrows = 3;
        context.ncols = 4;
        context.nodata = ND;
        context.firstRow = 1;
        context.lastRow = 3;
        context.zoneGrid = zones;
        context.instanceRegions = instanceRegions;
        context.rowRanges = kRanges.data();
        context.zoneIndex = zoneIndex.data();
        // The index map has entries for the codes 0 to 8; a higher code, such as the 40 used by
        // the statistics tests, has no entry there.
        context.maxZoneCode = 8;
        context.landuseLayers = layers;
        context.multilayerTable = multilayerTable;
        context.recheckCodeGrid = recheck;
        return context;
    }
    // Builds the name with the function under test, so the file lies where the reader looks for
    // it. The format of the name itself is pinned by a separate test.
    void WriteInput(const std::string& fileName, const StepDate& date, const Rows& values) {
        WriteFile(dir / TimedGridFileName(fileName, date), AsciiGrid(values));
    }
    void Step(const StepDate& date) { ReadPeriodicSetupGrids(object, log, Context(), date); }
    // Base names of the grid files read so far, in order.
    std::vector<std::string> FilesRead() const {
        std::vector<std::string> names;
        for (const std::string& line : Lines(console.str())) {
            if (line.rfind("reading ", 0) != 0) continue;
            const std::string path = line.substr(8, line.find(" for ") - 8);
            names.push_back(std::filesystem::path(path).filename().string());
        }
        return names;
    }
    // Picks the lines by a fixed part of the warning text, so a reworded warning would make the
    // counts in the tests drop to 0.
    std::vector<std::string> Warnings() const {
        std::vector<std::string> found;
        for (const std::string& line : Lines(console.str()))
            if (line.find("will not be re-read") != std::string::npos) found.push_back(line);
        return found;
    }
    bool ConsoleHas(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }
    std::set<std::string> OutputFiles() const {
        std::set<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(dir.path()))
            names.insert(file.path().filename().string());
        // The log's own file lies in the same directory and is no grid output.
        names.erase("diag.xml");
        return names;
    }

    // Declaration order is construction order: the log needs the directory and the console, and
    // the object needs the log. They are destroyed the other way round.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    SetupObject object;
    std::vector<GridPoolEntry> pool;
    double** zones = nullptr;
    std::vector<int> zoneIndex;
    int gridCount = 0;
    int firstVariableGrid = 0;
    int variableGridCount = 0;
    int lastSetupGrid = 0;
    // Stays null unless a test divides the model area among instances, as the layer tests do.
    double** instanceRegions = nullptr;
    std::vector<double**> layers;
    const multilayerlanduseclass* multilayerTable = nullptr;
    CodeGridRecheck recheck;
};

// Returns -1 when nothing was thrown, which differs from the failure codes expected here.
// Exceptions of other types pass through and fail the test.
int CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (int code) {
        return code;
    }
    return -1;
}

// `count` hourly steps from `start` (hours 0..23, within one month).
std::vector<StepDate> Hourly(StepDate start, int count) {
    std::vector<StepDate> dates;
    for (int i = 0; i < count; ++i) {
        dates.push_back(start);
        // Starting at hour 5, 43 steps cover the hours 5 to 23 of the first day (19 steps) and the
        // whole second day (24 steps).
        if (++start.hour == 24) {
            start.hour = 0;
            ++start.day;
        }
    }
    return dates;
}

// `count` daily steps at hour 0 from `start`, over month and year ends.
std::vector<StepDate> Daily(StepDate start, int count) {
    std::vector<StepDate> dates;
    for (int i = 0; i < count; ++i) {
        dates.push_back(start);
        // The constant table knows no leap years, so a range that crosses the end of February has
        // to lie in a common year such as 2005.
        if (++start.day > modelobject::kDaysPerMonth[static_cast<std::size_t>(start.month)]) {
            start.day = 1;
            if (++start.month == 13) {
                start.month = 1;
                ++start.year;
            }
        }
    }
    return dates;
}

// Month, day and hour are padded to two digits, so the suffix has ten digits for a four-digit
// year. A name without an extension is treated alike.
TEST(SetupGridServices, TimedFileNameAppendsTheStepDate) {
    EXPECT_EQ(TimedGridFileName("lu.asc", StepDate{2005, 1, 1, 0}), "lu.asc_2005010100");
    EXPECT_EQ(TimedGridFileName("in/soil", StepDate{1999, 12, 31, 23}), "in/soil_1999123123");
}

// Which steps re-read a periodic grid, for units in hours, days, months and
// years; every step's file exists, so the names read are the schedule.
TEST(SetupGridServices, PeriodicGridsAreReReadOnTheirSchedule) {
    struct Case {
        const char* what;
        int count;
        const char* unit;
        int step;
        std::vector<StepDate> dates;
        std::vector<std::string> read;
        std::size_t warnings;
    };
    // With "2 D 2" and hourly steps from midnight, the file is due at hour 1 of 2 January and
    // again two days later. A start at hour 5 makes hour 6 the second step of day 1, while the
    // next day reaches its second step at hour 1. Steps that all fall on hour 0 do not show a
    // change of day, so the daily case reads once. A day of 24 steps never reaches step 30.
    const std::vector<Case> cases = {
        {"daily, first step, hourly steps",
         1,
         "D",
         1,
         Hourly({2005, 1, 1, 0}, 72),
         {"lu.asc_2005010100", "lu.asc_2005010200", "lu.asc_2005010300"},
         0},
        {"every second day at the second step",
         2,
         "D",
         2,
         Hourly({2005, 1, 1, 0}, 96),
         {"lu.asc_2005010201", "lu.asc_2005010401"},
         0},
        {"a partial first day counts as day 1",
         1,
         "D",
         2,
         Hourly({2005, 1, 1, 5}, 43),
         {"lu.asc_2005010106", "lu.asc_2005010201"},
         0},
        {"\"H\" counts like \"D\"",
         1,
         "H",
         3,
         Hourly({2005, 1, 1, 0}, 72),
         {"lu.asc_2005010102", "lu.asc_2005010202", "lu.asc_2005010302"},
         0},
        {"daily steps never begin a new day",
         1,
         "D",
         1,
         Daily({2005, 1, 1, 0}, 5),
         {"lu.asc_2005010100"},
         0},
        {"monthly with daily steps",
         1,
         "M",
         1,
         Daily({2005, 1, 30, 0}, 32),
         {"lu.asc_2005013000", "lu.asc_2005020100", "lu.asc_2005030100"},
         0},
        {"yearly with daily steps",
         1,
         "Y",
         1,
         Daily({2005, 12, 30, 0}, 4),
         {"lu.asc_2005123000", "lu.asc_2006010100"},
         0},
        {"a step the day does not hold", 1, "D", 30, Hourly({2005, 1, 1, 0}, 72), {}, 1},
        {"units are case-sensitive: \"days\" tracks nothing",
         1,
         "days",
         1,
         Hourly({2005, 1, 1, 0}, 48),
         {},
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A new basin for each case, because the step counters and the console text build up over
        // the steps.
        Basin basin;
        const int index = basin.Add("sky_view", "lu.asc", Filled(0.0));
        basin.Periodic(index, test.count, test.unit, test.step);
        for (std::size_t i = 0; i < test.dates.size(); ++i) {
            basin.WriteInput("lu.asc", test.dates[i], Filled(static_cast<double>(i)));
        }
        for (const StepDate& date : test.dates) basin.Step(date);
        EXPECT_EQ(basin.FilesRead(), test.read);
        EXPECT_EQ(basin.Warnings().size(), test.warnings);
    }
}

TEST(SetupGridServices, AGridPastItsCountIsNamedInOneWarning) {
    Basin basin;
    const int index = basin.Add("sky_view", "lu.asc", Filled(0.0));
    // Step 30 cannot come within the 24 hourly steps of day 2. The run goes on to day 5, leaving
    // room for a second warning that must not appear.
    basin.Periodic(index, 2, "D", 30);
    for (const StepDate& date : Hourly({2005, 1, 1, 0}, 24 * 5)) basin.Step(date);
    ASSERT_EQ(basin.Warnings().size(), 1u);
    EXPECT_EQ(basin.Warnings()[0],
              "the periodic grid sky_view will not be re-read again: its step 30 did not come "
              "within unit 2 of its periodicity (2 D 30)");
}

TEST(SetupGridServices, AReReadReplacesTheValuesInTheGridsOwnMatrix) {
    Basin basin;
    const int index = basin.Add("sky_view", "lu.asc", Filled(1.0));
    basin.Periodic(index, 1, "D", 1);
    // Others may hold the address of this matrix, as the layer list of the layer tests does, so a
    // re-read must fill the matrix rather than replace it.
    double** matrix = basin.pool[index].data;
    const Rows values = {{ND, 2, 3, ND}, {4, 5, 6, 7}, {ND, 8, 9, ND}};
    basin.WriteInput("lu.asc", {2005, 3, 4, 0}, values);
    basin.Step({2005, 3, 4, 0});
    EXPECT_EQ(basin.pool[index].data, matrix);
    EXPECT_EQ(GridValues(matrix), values);
    EXPECT_EQ(basin.pool[index].timedFileName, "lu.asc_2005030400");
    // The read closes the period: both counters are back at 0 after the very step that read the
    // file.
    EXPECT_EQ(basin.pool[index].periodCounter, 0);
    EXPECT_EQ(basin.pool[index].stepCounter, 0);
}

TEST(SetupGridServices, AMissingTimeStampedFileEndsTheRun) {
    Basin basin;
    const int index = basin.Add("sky_view", "lu.asc", Filled(1.0));
    basin.Periodic(index, 1, "D", 1);
    // No file was written for this date, so the grid cannot be read; the run ends with code 21
    // instead of going on with the old values.
    EXPECT_EQ(CodeOf([&] { basin.Step({2005, 1, 1, 0}); }), 21);
    EXPECT_TRUE(basin.ConsoleHas("lu.asc_2005010100"));
}

// Grids that are not persistent get their set-up values back after
// persistSteps steps without a re-read; values at cell (2, 1), which lies in
// the row's column range, and at (1, 1), which does not.
TEST(SetupGridServices, GridsThatAreNotPersistentGetTheirSetupValuesBack) {
    struct Case {
        const char* what;
        bool persistent;
        int persistSteps;
        // (step number from 0, value at (2, 1), value at (1, 1))
        std::vector<std::tuple<int, double, double>> expected;
    };
    // The files give 7 at step 0 and 9 at step 24, and the set-up value is 5. With two persistence
    // steps the 7 holds for steps 0 and 1, and step 2 brings back the 5 inside the column range
    // alone. With 30, the re-read at step 24 restarts the count, so step 47 still shows 9; an
    // unbroken count would have restored at step 30.
    const std::vector<Case> cases = {
        {"persistent", true, 2, {{0, 7, 7}, {2, 7, 7}, {24, 9, 9}, {47, 9, 9}}},
        {"restored after two steps",
         false,
         2,
         {{0, 7, 7}, {1, 7, 7}, {2, 5, 7}, {23, 5, 7}, {24, 9, 9}, {25, 9, 9}, {26, 5, 9}}},
        {"a re-read before the restore starts the count again",
         false,
         30,
         {{23, 7, 7}, {47, 9, 9}}},
        {"no persistence steps never restores", false, 0, {{2, 7, 7}, {47, 9, 9}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Basin basin;
        const int index = basin.Add("sky_view", "lu.asc", Filled(5.0));
        basin.Periodic(index, 1, "D", 1, test.persistent, test.persistSteps);
        basin.WriteInput("lu.asc", {2005, 1, 1, 0}, Filled(7.0));
        basin.WriteInput("lu.asc", {2005, 1, 2, 0}, Filled(9.0));
        const std::vector<StepDate> dates = Hourly({2005, 1, 1, 0}, 48);
        std::size_t next = 0;
        for (int i = 0; i < 48; ++i) {
            basin.Step(dates[static_cast<std::size_t>(i)]);
            // `expected` is walked once alongside the steps, so its entries must be in rising
            // order of step number.
            if (next < test.expected.size() && std::get<0>(test.expected[next]) == i) {
                SCOPED_TRACE("step " + std::to_string(i));
                EXPECT_EQ(basin.pool[index].data[2][1], std::get<1>(test.expected[next]));
                EXPECT_EQ(basin.pool[index].data[1][1], std::get<2>(test.expected[next]));
                ++next;
            }
        }
        // Proves that no expectation was passed over, for instance through a step number beyond
        // 47.
        EXPECT_EQ(next, test.expected.size());
    }
}

// --- Code grids ---------------------------------------------------------------

std::vector<landuseclass> LanduseTable(const std::vector<int>& codes) {
    std::vector<landuseclass> table;
    // Entry 0 carries the number of entries as its code, since the functions under test receive a
    // bare pointer without a length.
    table.emplace_back(static_cast<int>(codes.size()));
    for (int code : codes) table.emplace_back(code);
    return table;
}

TEST(SetupGridServices, CodeTablesAreTheCodesOfEntriesOneToN) {
    const std::vector<landuseclass> landuse = LanduseTable({20, 10});
    // The 0 at the front keeps position and table index equal: code 20 sits at position 1 and
    // becomes 1 when renumbered.
    EXPECT_EQ(LanduseTableCodes(landuse.data()), (std::vector<int>{0, 20, 10}));
    std::vector<soilclass> soil;
    soil.emplace_back(1);
    soil.emplace_back(7);
    EXPECT_EQ(SoilTableCodes(soil.data()), (std::vector<int>{0, 7}));
    EXPECT_EQ(MultilayerTableCodes(nullptr), (std::vector<int>{0}));
}

TEST(SetupGridServices, CodeGridsAreKnownByTheirNames) {
    struct Case {
        const char* name;
        bool multilayer;
        std::optional<CodeTable> table;
    };
    // The multilayer flag changes the table chosen for "landuse" but not the one for "soil_types".
    // Names are compared with their case, and an empty result means that the grid holds no codes
    // to check.
    const std::vector<Case> cases = {
        {"landuse", true, CodeTable::kMultilayerLanduse},
        {"landuse", false, CodeTable::kLanduse},
        {"landuse1", false, CodeTable::kLanduse},
        {"soil_types", true, CodeTable::kSoil},
        {"Landuse", false, std::nullopt},
        {"irrigation_codes", false, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        GridPoolEntry entry;
        entry.name = test.name;
        EXPECT_EQ(RereadCodeTable(entry, test.multilayer), test.table);
    }
}

TEST(SetupGridServices, CodesAreRenumberedToTableIndicesOnce) {
    Basin basin;
    // Codes 10 and 20 with the table listing 20 first: 20 becomes 1, 10
    // becomes 2 and no cell is renumbered twice. 10.7 has the integer part
    // 10; 55 lies outside the model area and is neither checked nor changed.
    double** grid = basin.object.Grid({{55, 10, 20, 20}, {10.7, 20, 10, 10}, {ND, 20, 20, 1}});
    CodeGridCheck check{CodeTable::kLanduse, {0, 20, 10}, "lu.asc_2005010100", "landuse1"};
    CheckAndRenumberCodes(basin.log, check, grid, basin.zones, 3, 4, ND);
    // Cell (1, 4) has no zone, yet its 20 becomes 1: codes found in the table are replaced there
    // too. The 55 and the 1 at (3, 4) are not in the table and stay.
    EXPECT_EQ(GridValues(grid), (Rows{{55, 2, 1, 1}, {2, 1, 2, 2}, {ND, 1, 1, 1}}));
    EXPECT_TRUE(
        basin.ConsoleHas("1.: checking codes in land use grid\n"
                         "2.:replacing codes in land use grid lu.asc_2005010100\n"
                         "20 replaced by 1 ...\n10 replaced by 2 ...\n"));
}

TEST(SetupGridServices, AnUnknownCodeOnTheModelAreaEndsTheRun) {
    const std::string rule(71, '-');
    struct Case {
        CodeTable table;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {CodeTable::kLanduse, 31,
         "\n" + rule +
             "\nland use 30 in grid lu.asc_2005010100 (g)\nis not present in the land "
             "use table in the control file \n" +
             rule + "\n\n"},
        {CodeTable::kMultilayerLanduse, 311,
         "\n" + rule +
             "\nland use 30 in grid lu.asc_2005010100 (g)\nis not present in the "
             "multilayer-landuse-table in the control file \n" +
             rule + "\n\n"},
        {CodeTable::kSoil, 32,
         "\n" + rule +
             "\nsoil type 30 in grid lu.asc_2005010100 (g)\nis not present in the "
             "control file \n" +
             rule + "\n\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.code);
        Basin basin;
        // The unknown 30 sits at (2, 2), inside zone 3. All other cells with a zone hold the known
        // code 10.
        const Rows values = {{ND, 10, 10, ND}, {10, 30, 10, 10}, {ND, 10, 10, ND}};
        double** grid = basin.object.Grid(values);
        CodeGridCheck check{test.table, {0, 10}, "lu.asc_2005010100", "g"};
        EXPECT_EQ(
            CodeOf([&] { CheckAndRenumberCodes(basin.log, check, grid, basin.zones, 3, 4, ND); }),
            test.code);
        EXPECT_TRUE(basin.ConsoleHas(test.message));
        // The tens are still tens, so the check covers the grid before any code is replaced, and a
        // failure leaves no half-renumbered grid.
        EXPECT_EQ(GridValues(grid), values);
    }
}

// A re-read code grid passes through the recheck hook, as the set-up wires
// it; a restore of a code grid that is not persistent gives back the
// set-up's table indices, though the set-up took its copy before renumbering.
TEST(SetupGridServices, ReReadCodeGridsAreRenumberedAndRestoredAsIndices) {
    Basin basin;
    const std::vector<landuseclass> table = LanduseTable({20, 10});
    const Rows setupCodes = {{ND, 10, 20, ND}, {20, 20, 10, 10}, {ND, 10, 10, ND}};
    const int index = basin.Add("landuse1", "lu.asc", setupCodes);
    // Has to come before the renumbering below, so that the saved copy holds the codes 10 and 20
    // and not the indices 2 and 1.
    basin.Periodic(index, 1, "D", 1, false, 2);  // copy of the codes, as read
    CheckAndRenumberCodes(basin.log, {CodeTable::kLanduse, {0, 20, 10}, "lu.asc", "landuse1"},
                          basin.pool[index].data, basin.zones, 3, 4, ND);
    const Rows setupIndices = GridValues(basin.pool[index].data);
    std::vector<std::string> rechecked;
    // The hook receives the pool index and the name of the file just read, so that a message can
    // name the time-stamped file and not "lu.asc".
    basin.recheck = [&](int entry, const std::string& fileRead) {
        rechecked.push_back(fileRead);
        CheckAndRenumberCodes(basin.log, {CodeTable::kLanduse, {0, 20, 10}, fileRead, "landuse1"},
                              basin.pool[entry].data, basin.zones, 3, 4, ND);
    };
    basin.WriteInput("lu.asc", {2005, 1, 1, 0},
                     {{ND, 20, 20, ND}, {20, 20, 20, 20}, {ND, 20, 10, ND}});
    basin.Step({2005, 1, 1, 0});
    EXPECT_EQ(rechecked, std::vector<std::string>{"lu.asc_2005010100"});
    EXPECT_EQ(GridValues(basin.pool[index].data),
              (Rows{{ND, 1, 1, ND}, {1, 1, 1, 1}, {ND, 1, 2, ND}}));
    basin.Step({2005, 1, 1, 1});
    // Hours 0 and 1 use up the two persistence steps, so the set-up state returns at hour 2. Plain
    // copying of the saved values would give 10 and 20 here.
    basin.Step({2005, 1, 1, 2});
    EXPECT_EQ(GridValues(basin.pool[index].data), setupIndices);
}

TEST(SetupGridServices, GridsWithoutCodesAreNotRechecked) {
    Basin basin;
    const int index = basin.Add("sky_view", "lu.asc", Filled(1.0));
    basin.Periodic(index, 1, "D", 1);
    int calls = 0;
    // The hook is in place and the grid is re-read, so a count of 0 can come only from the grid's
    // name being none of the code grids.
    basin.recheck = [&](int, const std::string&) { ++calls; };
    basin.WriteInput("lu.asc", {2005, 1, 1, 0}, Filled(2.0));
    basin.Step({2005, 1, 1, 0});
    EXPECT_EQ(calls, 0);
}

// --- Land-use layer grids -----------------------------------------------------

class LayerGrids : public ::testing::Test {
  protected:
    LayerGrids() {
        // Type 100: layers 1 and 2; type 200: layer 2 and an empty layer.
        table.resize(3);
        // Entry 0 holds the number of types, 2. The table has its final size before its address is
        // handed to the basin below.
        table[0].SetCode(2);
        ReadMultilayerEntry(table[1], basin.log, "100 forest { Landuse_Layers = 1, 2; }");
        ReadMultilayerEntry(table[2], basin.log, "200 meadow { Landuse_Layers = 2, -9999; }");
        basin.multilayerTable = table.data();
        // The cell (2, 4) belongs to another instance.
        basin.instanceRegions = basin.object.Grid({{ND, 0, 0, ND}, {0, 0, 0, 1}, {ND, 0, 0, ND}});
        // The grid starts out with the table index 1, as after a finished set-up, and not with the
        // code 100.
        landuse = basin.Add("landuse", "lu.asc", {{ND, 1, 1, ND}, {1, 1, 1, 1}, {ND, 1, 1, ND}});
        // Position 0 is the land-use grid itself and the positions 1 to 3 are its layers. That is
        // one layer more than the table uses, to show what an unused layer receives.
        basin.layers = {basin.pool[landuse].data, basin.object.Grid(Filled(0.0)),
                        basin.object.Grid(Filled(0.0)), basin.object.Grid(Filled(0.0))};
        basin.recheck = [this](int entry, const std::string& fileRead) {
            CheckAndRenumberCodes(
                basin.log, {CodeTable::kMultilayerLanduse, {0, 100, 200}, fileRead, "landuse"},
                basin.pool[entry].data, basin.zones, 3, 4, ND);
        };
    }

    Basin basin;
    std::vector<multilayerlanduseclass> table;
    int landuse = 0;
};

TEST_F(LayerGrids, ReReadingLanduseRebuildsTheLayerGrids) {
    basin.Periodic(landuse, 1, "D", 1);
    basin.WriteInput("lu.asc", {2005, 1, 1, 0},
                     {{ND, 100, 200, ND}, {200, 100, 100, 200}, {ND, 200, 200, 100}});
    basin.Step({2005, 1, 1, 0});
    EXPECT_EQ(GridValues(basin.pool[landuse].data),
              (Rows{{ND, 1, 2, ND}, {2, 1, 1, 2}, {ND, 2, 2, 1}}));
    // Outside the model area and on the other instance's cell: nodata;
    // beyond the table's two layers: -9999. Cells outside the column ranges
    // keep what they held.
    EXPECT_EQ(GridValues(basin.layers[1]), (Rows{{0, 1, 2, 0}, {2, 1, 1, ND}, {0, 2, 2, 0}}));
    EXPECT_EQ(GridValues(basin.layers[2]),
              (Rows{{0, 2, -9999, 0}, {-9999, 2, 2, ND}, {0, -9999, -9999, 0}}));
    EXPECT_EQ(GridValues(basin.layers[3]),
              (Rows{{0, -9999, -9999, 0}, {-9999, -9999, -9999, ND}, {0, -9999, -9999, 0}}));
}

TEST_F(LayerGrids, TheLayerGridsFollowARestoredLanduseGrid) {
    // With one persistence step the re-read values last for a single step. The saved copy already
    // holds the index 1, and that is what comes back.
    basin.Periodic(landuse, 1, "D", 1, false, 1);
    basin.WriteInput("lu.asc", {2005, 1, 1, 0}, Filled(200.0));
    basin.Step({2005, 1, 1, 0});
    EXPECT_EQ(basin.layers[1][2][2], 2.0);
    basin.Step({2005, 1, 1, 1});
    EXPECT_EQ(basin.pool[landuse].data[2][2], 1.0);
    // Type 100 has the layers 1 and 2 again; without a rebuild after the restore, the layers would
    // still describe type 200.
    EXPECT_EQ(basin.layers[1][2][2], 1.0);
    EXPECT_EQ(basin.layers[2][2][2], 2.0);
}

TEST_F(LayerGrids, AValueThatIsNoTableIndexEndsTheRebuild) {
    // The table has two types, so 3 is one past its end. Calling the rebuild directly leaves out
    // the code check, which would otherwise have to deal with the value first.
    basin.pool[landuse].data[2][2] = 3.0;
    EXPECT_EQ(CodeOf([&] {
                  RebuildLanduseLayerGrids(basin.log, basin.Context(), basin.pool[landuse].data,
                                           "lu.asc");
              }),
              311);
    EXPECT_TRUE(
        basin.ConsoleHas("land use 3 in grid lu.asc (landuse) is no entry of the "
                         "multilayer-landuse-table"));
}

// --- Timed output ---------------------------------------------------------------

TEST(SetupGridServices, TheLastGridBeforeTheVariableGrids) {
    Basin basin;
    basin.Add("a", "a.asc", Filled(1.0));           // 3
    basin.Add("b", "b.asc", Filled(1.0));           // 4
    basin.Add("MPIRegions", "", Filled(0.0));       // 5
    basin.Add("MPIHelper", "", Filled(0.0));        // 6
    basin.Add("MPIHalo", "", Filled(ND));           // 7
    basin.Add("CoordX", "zones.$cx", Filled(0.0));  // 8
    // The last argument is the number of standard grids. Two of them end at index 4, and the MPI
    // grids that follow carry the result on to 7, where "CoordX" stops it.
    EXPECT_EQ(LastStandardOrInstanceGrid(basin.pool.data(), 0, 2), 7);
    EXPECT_EQ(LastStandardOrInstanceGrid(basin.pool.data(), 8, 2), 7);
    // With one standard grid the search stops at 3, because entry 4 is no MPI grid.
    EXPECT_EQ(LastStandardOrInstanceGrid(basin.pool.data(), 0, 1), 3);
    // Without standard grids the result is the elevation model's entry 2, and the pool may be
    // null.
    EXPECT_EQ(LastStandardOrInstanceGrid(nullptr, 0, 0), 2);
}

// Every standard and variable grid is aggregated and written once per step
// (a second update in a step would give a repeated time stamp "_001");
// derived grids are left to their owners.
TEST(SetupGridServices, SetupAndVariableGridsAreWrittenOncePerStep) {
    Basin basin;
    basin.pool[2].writeMode = 0;
    const int standard = basin.Add("sky_view", "sky.asc", Filled(1.0), 12);
    basin.Add("MPIRegions", "", Filled(0.0));
    const int variable = basin.Add("soil_storage", "storage.asc", Filled(2.0), 2);
    // Has a write code of its own but sits at index 6, behind both ranges: the set-up grids end at
    // 4 and the single variable grid is 5. No file of it may appear.
    basin.Add("CoordX", "zones.$cx", Filled(3.0), 1);
    basin.firstVariableGrid = variable;
    basin.variableGridCount = 1;
    basin.lastSetupGrid = LastStandardOrInstanceGrid(basin.pool.data(), variable, 1);
    for (const StepDate& date : Hourly({2005, 1, 1, 0}, 2)) {
        // The date becomes part of the file name, with the hour as the extension: hour 1 gives
        // "sky_20050101.001".
        basin.object.SetDate(date);
        WriteSetupGridOutputs(basin.object, basin.Context());
        WriteVariableGridOutputs(basin.object, basin.Context());
    }
    EXPECT_EQ(basin.OutputFiles(),
              (std::set<std::string>{"sky_20050101.000", "sky_20050101.001", "storage_20050101.000",
                                     "storage_20050101.001"}));
    EXPECT_EQ(basin.pool[standard].stepCount, 2.0);  // the yearly sum counts two steps
    EXPECT_EQ(basin.pool[variable].stepCount, 2.0);
}

// --- Zonal statistics ---------------------------------------------------------

class SetupStatistics : public ::testing::Test {
  protected:
    SetupStatistics() {
        // The cell (2, 4) holds zone 40, which the zone index map does not know.
        basin.zones[2][4] = 40.0;
        zoneCopy = {{0, 0, 0, 1, 0}, {0, 0, 3, 0.5, 0}, {0, 0, 8, 0.5, 0}};
        values = basin.Add("sky_view", "sky.asc", {{ND, 1, 2, ND}, {3, 4, 5, 6}, {ND, 7, ND, ND}});
        // A second grid that is given no statistics here, so the services have to pass over it.
        basin.Add("other", "other.asc", Filled(1.0));
        int error = -1;
        const std::string directory = basin.dir.path().string() + "/";
        statistics = std::make_unique<zonalstatistic>(
            error, basin.log, registry.Entries(), registry.Size(), nullptr, 3, 4, zoneCopy.data(),
            2, 2001, 5, "sky.sta", directory.c_str(), 0, selected.data());
        EXPECT_EQ(error, 0);
        statistics->WriteHeader("sky_view", "(default)", registry.Entries(), registry.Size());
        // The file name and the statistics object are set separately. The pool entry points to the
        // object, which the fixture owns.
        basin.pool[values].statfile = "sky.sta";
        basin.pool[values].statistics = statistics.get();
    }
    // One row is built in three calls: begin, add the cell values, and end with the date. Writing
    // out is left to the flush, which the tests call before they read the file.
    void Step(const StepDate& date) {
        BeginSetupStatistics(basin.Context());
        AddSetupStatisticsValues(basin.Context());
        EndSetupStatistics(basin.Context(), date);
    }
    std::vector<std::string> FileLines() { return Lines(ReadFile(basin.dir / "sky.sta")); }

    Basin basin;
    StatisticsRegistry registry;
    std::vector<ZoneRecord> zoneCopy;
    std::vector<int> selected = {0};
    std::unique_ptr<zonalstatistic> statistics;
    int values = 0;
};

TEST_F(SetupStatistics, ZoneMeansCountNodataValuesAndSkipUnknownZones) {
    Step({2005, 1, 1, 0});
    FlushSetupStatistics(basin.Context());
    const std::vector<std::string> lines = FileLines();
    // Three header lines and one row, so the first row has index 3.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"3\"\t\"8\"\ttot_average");
    // Zone 3: 1, 2, 3, 4; zone 8: 5, 7 and the nodata value -9999; the cell
    // of zone 40 counts for no zone.
    EXPECT_EQ(lines[3], "2005\t 1\t 1\t 0\t2.50000\t-3329.00000\t-1425.28571");
}

TEST_F(SetupStatistics, FlushingLeavesTheStatisticsUsable) {
    Step({2005, 1, 1, 0});
    FlushSetupStatistics(basin.Context());
    // Zone 3 becomes (1 + 2 + 3 + 8) / 4 = 3.5. Sums carried over from the first step would give
    // 24 / 8 = 3.
    basin.pool[values].data[2][2] = 8.0;
    Step({2005, 1, 1, 1});
    FlushSetupStatistics(basin.Context());
    // The repeated flush must add nothing: three header lines and two rows make five.
    FlushSetupStatistics(basin.Context());
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].substr(0, 20), "2005\t 1\t 1\t 1\t3.5000");
}

TEST_F(SetupStatistics, GridsWithoutAStatisticsFileAreLeftAlone) {
    // The statistics object stays attached; the missing file name alone must keep the grid from
    // getting a row.
    basin.pool[values].statfile.reset();
    Step({2005, 1, 1, 0});
    FlushSetupStatistics(basin.Context());
    EXPECT_EQ(FileLines().size(), 3u);
}

}  // namespace

// --- The set-up object's per-step operations -----------------------------------

namespace setup_test {
namespace {

// The staged set-up wires the services: a periodic standard grid is re-read
// from its time-stamped file, the standard and variable grids are written
// by their write codes once per step, and the grid's statistics get a row
// per step.
TEST_F(SetupTest, TheSetupObjectServesItsGridsEachStep) {
    WriteGrid("zones.asc", kZones);
    WriteGrid("dem.asc", Rows(3, std::vector<double>(4, 500.0)));
    WriteGrid("sky.asc", Rows(3, std::vector<double>(4, 1.0)));
    auto setup = MakeSetup(GridSections({"sky.asc sky_view fillcode = 0 writecode = 2 outname = "
                                         "skyout.asc statfile = sky.sta statcode = 2001 "
                                         "periodicity = 1 D 1"},
                                        "1\nstate.asc soil_storage 0 50.0\n2\n0\n"));
    ASSERT_EQ(RunSteps(*setup, 24), 0);
    // The statistics are created once the set-up is complete and before the first statistics step
    // below.
    setup->CreateGridStatistics();
    // Holds 4 where "sky.asc" holds 1, so the values tell which of the two files was used.
    WriteGrid("sky.asc_2001010100", Rows(3, std::vector<double>(4, 4.0)));
    // The date goes in as hour, day, month, year, the reverse of the field order in `StepDate`.
    setup->ReadPeriodicGrids(0, 1, 1, 2001, 60);
    const int sky = setup->FindGrid("sky_view", false);
    // Index 0 is no set-up grid; the test must stop here before it is used to index the pool.
    ASSERT_NE(sky, 0);
    EXPECT_EQ(pool[static_cast<std::size_t>(sky)].data[2][2], 4.0);
    for (long hour = 0; hour < 2; ++hour) {
        setup->WriteSetupGrids(hour, 1, 1, 2001);
        setup->WriteVariableGrids(hour, 1, 1, 2001);
        setup->BeginStatisticsStep(hour, 1, 1, 2001);
        setup->AddStatisticsValues(hour, 1, 1, 2001);
        setup->EndStatisticsStep(hour, 1, 1, 2001);
    }
    setup->FlushBuffers();
    // The standard grid takes its base name from "outname", the variable grid from its own file
    // name "state.asc".
    for (const char* name : {"skyout_20010101.000", "skyout_20010101.001", "state_20010101.000",
                             "state_20010101.001"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::exists(dir / name));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "skyout_20010101.000_001"));
    const std::vector<std::string> rows =
        quelmo_test::Lines(quelmo_test::ReadFile(dir / "sky.sta"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "YY\tMM\tDD\tHH\t\"3\"\t\"8\"\ttot_average");
    // The means come from the re-read values; the grid as first set up would have given 1.00000.
    EXPECT_EQ(rows[3], "2001\t 1\t 1\t 0\t4.00000\t4.00000\t4.00000");
    EXPECT_EQ(rows[4], "2001\t 1\t 1\t 1\t4.00000\t4.00000\t4.00000");
}

}  // namespace
}  // namespace setup_test
