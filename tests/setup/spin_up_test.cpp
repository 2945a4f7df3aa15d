/*
 * Runs the set-up functions that read the spin-up and sub-step sections of a control file, and the
 * one that finishes set-up statistics, against a grid of three rows and four columns. The fixture
 * registers a zone grid and an elevation grid in pool entries 1 and 2, so grids made by the code
 * under test start at entry 3. Control text is written to a temporary file and read back through
 * the real parser; results are then checked in the unit list, the grid indices and the pool.
 * Failures arrive as thrown integers, which a helper turns into return values so that code and
 * console text can be compared together.
 */
#include "setup/spin_up.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;
using quelmo_test::WriteFile;

constexpr double ND = -9999.0;
constexpr int kRows = 3;
constexpr int kCols = 4;
using Values = std::array<std::array<double, kCols>, kRows>;

class SetupObject : public modelobject {
  public:
    SetupObject(DiagnosticsLog& diagnostics, const std::string& directory)
        : modelobject(diagnostics, "", 0, true, true, directory.c_str(), directory.c_str(), nullptr,
                      nullptr, nullptr, 0, nullptr) {
        // The texts expected in the Failures test contain this word directly before "not found!",
        // so changing it here means changing them too.
        name = "defaults";
        ncols = kCols;
        nrows = kRows;
        firstRow = 1;
        lastRow = kRows;
        cellsize = 100.0;
        nodataValue = ND;
    }
};

// The two cells without a zone, (1,4) and (3,1), are the same ones that the column ranges of the
// fixture leave out. Keep both in step when changing either.
const Values kZones = {{{1, 1, 1, ND}, {1, 1, 1, 1}, {ND, 1, 1, 1}}};
// Class width 10: classes 0, 1, -, (outside) / 1, 2, 0, 3 / (outside), 2, 1, 0.
const Values kClassValues = {{{5, 15, ND, 99}, {15, 27, 5, 33}, {77, 27, 15, 5}}};

class SpinUpTest : public ::testing::Test {
  protected:
    // The pool must be handed to the set-up object before the first AddGrid, and pool[1].data can
    // be taken as the zone grid only after AddGrid has filled entry 1. The context keeps a plain
    // pointer into ranges, which lives as long as the fixture.
    SpinUpTest() : log(dir / "diag.xml", 4, console), setup(log, Directory()), pool(kGridPoolSize) {
        setup.SetGridPool(pool.data());
        AddGrid(1, "zone", kZones);
        AddGrid(2, "elevation", kClassValues);
        context.zoneGrid = pool[1].data;
        context.nrows = kRows;
        context.ncols = kCols;
        context.firstRow = 1;
        context.lastRow = kRows;
        context.nodata = ND;
        context.rowColumnRanges = ranges.data();
        context.writeAsciiGrids = true;
    }
    ~SpinUpTest() override { RestoreDefaultCtrlC(); }

    std::string Directory() const { return dir.path().string() + "/"; }

    // Copies the zero-based array into a matrix whose rows and columns both start at 1, hence the
    // r - 1 and c - 1, and registers it under the given name in the chosen pool entry.
    void AddGrid(int index, const std::string& gridName, const Values& values) {
        double** grid = setup.matrix(1, kRows, 1, kCols, 0);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) grid[r][c] = values[r - 1][c - 1];
        }
        setup.RegisterGrid(index, gridName + ".asc", grid, nullptr, 1, gridName, 0, 1, kRows);
    }

    // Overwrites the same control file on each call, so one test can read several texts in turn.
    // The units and grids members receive the results and are replaced by the next read.
    SpinUpSettings Read(const std::string& text) {
        WriteFile(path, text);
        return ReadSpinUpSection(setup, log, path, context, units, &grids);
    }

    // Returns the integer thrown by the action, or -1 when it returns normally. The console is
    // emptied first, so afterwards it holds just what this action printed. Exceptions of other
    // types pass through and fail the test.
    int CodeOf(const std::function<void()>& action) {
        console.str("");
        try {
            action();
        } catch (int code) {
            return code;
        }
        return -1;
    }

    // Copies a pool grid back to a zero-based array, including cells outside the valid columns.
    // Since ND is an ordinary number and not a NaN, whole arrays can be compared with ==.
    Values GridValues(int index) const {
        Values values{};
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) values[r - 1][c - 1] = pool[index].data[r][c];
        }
        return values;
    }

    TempDir dir;
    // Members are initialised in the order of declaration: dir and console have to stand before
    // log, and log before setup, because the constructor passes them on.
    std::ostringstream console;
    DiagnosticsLog log;
    SetupObject setup;
    std::vector<GridPoolEntry> pool;
    // Indexed by row number from 1, with both ends included: row 1 covers columns 1 to 3, row 2
    // columns 1 to 4, row 3 columns 2 to 4. Element 0 is an empty range that fills the unused
    // index.
    std::array<RowColumnRange, kRows + 1> ranges = {{{0, -1}, {1, 3}, {1, 4}, {2, 4}}};
    ResponseUnitContext context;
    std::vector<ResponseUnitRecord> units;
    ResponseUnitGrids grids;
    const std::string path = dir / "run.ctl.$$$";
};

// A missing section and a switch of 0 must give the same result. With the switch at 0 reading
// stops there, as the following line is no number and would otherwise fail. The unit list still
// gets its entry 0, so that unit n can be found at units[n].
TEST_F(SpinUpTest, WithoutSectionOrSwitchNothingIsMade) {
    for (const std::string& text :
         {std::string("[model_time]\n1\n"), std::string("[SpinUp]\n0 # off\nnot read\n")}) {
        SCOPED_TRACE(text);
        console.str("");
        const SpinUpSettings settings = Read(text);
        EXPECT_EQ(settings.spinUp, 0);
        EXPECT_EQ(settings.temperaturePreSpinUp, 0);
        EXPECT_EQ(settings.repeatCount, 0);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].number, 0);
        EXPECT_EQ(units[0].key, "");
        EXPECT_EQ(grids.unitGrid, 0);
        EXPECT_EQ(setup.FindFreeGridIndex(), 3);
        EXPECT_EQ(console.str(), "Creating HRUs\n");
    }
}

// Units are numbered in the order in which their class is first met, row by row. Cell (2,1) holds
// 15, which gives class 1 like cell (1,2), so it joins unit 2; cell (2,2) holds 27, gives class 2
// and opens unit 3.
TEST_F(SpinUpTest, OneClassificationGrid) {
    const SpinUpSettings settings = Read(
        "[SpinUp]\n1 # switch\n1 # pre-spin-up\n5 # repeats\n1 # grids\n"
        "elevation 10 linear  # class width 10\n[end]\n");
    EXPECT_EQ(settings.spinUp, 1);
    EXPECT_EQ(settings.temperaturePreSpinUp, 1);
    EXPECT_EQ(settings.repeatCount, 5);
    // These are assertions that stop the test, because the lines below dereference the names in
    // entries 3 and 4.
    ASSERT_EQ(grids.unitGrid, 3);
    ASSERT_EQ(grids.masterGrid, 4);
    EXPECT_EQ(*pool[3].name, "HydrologicResponseUnits");
    EXPECT_EQ(*pool[3].fileName, "All_HydrologicResponseUnits");
    EXPECT_EQ(*pool[4].name, "MasterHydrologicResponseUnits");
    EXPECT_EQ(*pool[4].fileName, "Master_HydrologicResponseUnits");

    struct Expected {
        int number;
        const char* key;
        int row, column;
    };
    const Expected expected[] = {{0, "", 0, 0},
                                 {1, "0000'", 1, 1},
                                 {2, "0001'", 1, 2},
                                 {3, "0002'", 2, 2},
                                 {4, "0003'", 2, 4}};
    ASSERT_EQ(units.size(), std::size(expected));
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].number, expected[i].number);
        EXPECT_EQ(units[i].key, expected[i].key);
        EXPECT_EQ(units[i].row, expected[i].row);
        EXPECT_EQ(units[i].column, expected[i].column);
    }
    const Values unitGrid = {{{1, 2, ND, ND}, {2, 3, 1, 4}, {ND, 3, 2, 1}}};
    // The master grid carries a unit's number at the first cell of that unit, the same cell as its
    // row and column in the list, and ND elsewhere.
    const Values masterGrid = {{{1, 2, ND, ND}, {ND, 3, ND, 4}, {ND, ND, ND, ND}}};
    EXPECT_EQ(GridValues(3), unitGrid);
    EXPECT_EQ(GridValues(4), masterGrid);
    EXPECT_TRUE(std::filesystem::exists(dir / "All_HydrologicResponseUnits"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Master_HydrologicResponseUnits"));
}

TEST_F(SpinUpTest, SeveralGridsSquareRootAndBracketedNames) {
    // Registered with brackets but named without them in the control text; the lookup has to match
    // both. Cell (1,3) has 36 here but no elevation, and it yields no unit: the next unit after
    // (1,2) is the one of (2,1).
    AddGrid(3, "[soil]", {{{16, ND, 36, 0}, {-36, 0, 0, 0}, {0, 0, 0, 0}}});
    context.processNumber = 1;  // another instance writes no files
    Read("[SpinUp]\n1\n0\n1\n2\nelevation 10 linear\nsoil 2 sqrt_spacing\n");
    ASSERT_GE(units.size(), 4u);
    // Cell (1,1): 5 -> 0, sqrt(16) / 2 -> 2; cell (1,2): the second grid has
    // no value there, so its key ends with the first grid.
    EXPECT_EQ(units[1].key, "0000'0002'");
    EXPECT_EQ(units[2].key, "0001'");
    EXPECT_EQ(units[3].key, "0001'0003'");  // cell (2,1): sqrt(|-36|) / 2 -> 3
    EXPECT_EQ(units[3].row, 2);
    EXPECT_EQ(units[3].column, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "All_HydrologicResponseUnits"));
}

TEST_F(SpinUpTest, ClassBeyond9999) {
    // With class width 1 this value becomes class 100000, beyond the four digits a key part has.
    // The message reports row and column counted from 1.
    pool[2].data[2][3] = 100000.0;
    EXPECT_EQ(CodeOf([&] { Read("[SpinUp]\n1\n0\n1\n1\nelevation 1 linear\n"); }),
              kResponseUnitClassFailure);
    EXPECT_EQ(console.str(),
              "Creating HRUs\nCreating HRUs resulted in a re-classify result of 100000 for grid "
              "elevation at row=2 and col=3. Only 10'000 Classes are allowed for each grid. "
              "Choose a larger class width or use lg2 spacing to reduce the amount of HRUs.\n");
}

// With zero classification grids, the registered grid of the standard name is renumbered in place,
// and just the master grid takes a new entry, 4. The old number survives as the key: 7 is met
// first and becomes unit 1, then 3 becomes 2, 12 becomes 3 and 5 becomes 4.
TEST_F(SpinUpTest, UnitsOfTheStandardGrid) {
    AddGrid(3, "HydrologicResponseUnits", {{{7, 7, ND, 3}, {3, 12, 7, ND}, {5, 5, 3, 12}}});
    Read("[SpinUp]\n1\n0\n2\n0 # no classification: the standard grid holds the units\n");
    ASSERT_EQ(grids.unitGrid, 3);
    ASSERT_EQ(grids.masterGrid, 4);
    // Renumbered in the order in which they are met; (1,4) and (3,1) lie
    // outside the valid columns, (1,3) and (2,4) hold no unit.
    const Values unitGrid = {{{1, 1, ND, 3}, {2, 3, 1, ND}, {5, 4, 2, 3}}};
    // Cells outside the valid columns keep their old numbers in the unit grid, 3 at (1,4) and 5 at
    // (3,1), but stay ND in the master grid.
    const Values masterGrid = {{{1, ND, ND, ND}, {2, 3, ND, ND}, {ND, 4, ND, ND}}};
    EXPECT_EQ(GridValues(3), unitGrid);
    EXPECT_EQ(GridValues(4), masterGrid);
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[1].key, "7");
    EXPECT_EQ(units[2].key, "3");
    EXPECT_EQ(units[3].key, "12");
    EXPECT_EQ(units[4].key, "5");
    EXPECT_EQ(units[4].row, 3);
    EXPECT_EQ(units[4].column, 2);
}

TEST_F(SpinUpTest, Failures) {
    struct Case {
        std::string text;
        int code;
        std::string message;  // part of the console text
    };
    // The first cases cut the section off one value later each time, so each names the next
    // missing value. Then come a width that is no number, a width of 0, fewer grid lines than
    // announced, a grid name absent from the pool, and zero grids without a standard grid.
    const Case cases[] = {
        {"[SpinUp]\nx\n", kControlFileFailure, "SpinUp-switch not found; defaultsnot found!"},
        {"[SpinUp]\n1\n", kControlFileFailure, "doTemperaturePreSpinUp not found"},
        {"[SpinUp]\n1\n0\n", kControlFileFailure, "repeatCnt not found"},
        {"[SpinUp]\n1\n0\n1\n", kControlFileFailure, "numGrids not found"},
        {"[SpinUp]\n1\n0\n1\n1\nelevation ten linear\n", kControlFileFailure,
         " error reading HRU defintions ; defaultsnot found!"},
        {"[SpinUp]\n1\n0\n1\n1\nelevation 0 linear\n", kControlFileFailure,
         " error reading HRU defintions "},
        {"[SpinUp]\n1\n0\n1\n2\nelevation 1 linear\n", kControlFileFailure,
         " error reading HRU defintions "},
        {"[SpinUp]\n1\n0\n1\n1\nslope 1 linear\n", kGridMissingFailure, "slope"},
        {"[SpinUp]\n1\n0\n1\n0\n", kResponseUnitGridMissing,
         "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond "
         "Units, HRU; used for SpinUp mode)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CodeOf([&] { Read(c.text); }), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
    EXPECT_EQ(CodeOf([&] { ReadSpinUpSection(setup, log, dir / "none", context, units); }),
              kSpinUpOpenFailure);
    EXPECT_NE(console.str().find("Error opening " + (dir / "none")), std::string::npos);
}

TEST_F(SpinUpTest, NoFreePoolEntry) {
    // Occupies the remaining entries; they share the elevation data, so no further matrices are
    // needed.
    for (int i = 3; i <= kMaxGridIndex; ++i) {
        pool[i].name = "g" + std::to_string(i);
        pool[i].fileName = "g";
        pool[i].data = pool[2].data;
    }
    EXPECT_EQ(CodeOf([&] { Read("[SpinUp]\n1\n0\n1\n1\nelevation 10 x\n"); }), kPoolFullFailure);
    EXPECT_EQ(console.str(),
              "Creating HRUs\nwhen trying to create HRU grid: no free grid found in memory (max "
              "position 1000)\n");

    // Now the unit grid is found in entry 7, so the read gets past the first search and fails at
    // the master grid instead.
    pool[7].name = "HydrologicResponseUnits";
    pool[7].data = pool[2].data;
    EXPECT_EQ(CodeOf([&] { Read("[SpinUp]\n1\n0\n1\n0\n"); }), kPoolFullFailure);
    EXPECT_EQ(console.str(),
              "Creating HRUs\nwhen trying to create HRUMaster grid: no free grid found in memory "
              "(max position "
              "7)\n");
}

TEST_F(SpinUpTest, SubStepCounter) {
    struct Case {
        std::string text;
        int counter;  // -1: fails with the control-file code
    };
    // Without the section the counter falls back to 1. A value of 0 is refused in the same way as
    // text that is no number.
    const Case cases[] = {
        {"[model_time]\n1\n", 1},
        {"[soil_surface_groundwater_substeps]\n4 # sub steps\n", 4},
        {"[soil_surface_groundwater_substeps]\nfour\n", -1},
        {"[soil_surface_groundwater_substeps]\n0\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(path, c.text);
        int counter = -1;
        const int code =
            CodeOf([&] { counter = ReadSoilSurfaceGroundwaterSubsteps(setup, log, path); });
        if (c.counter > 0) {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(counter, c.counter);
        } else {
            EXPECT_EQ(code, kControlFileFailure);
            EXPECT_NE(console.str().find("sub step counter from "
                                         "[soil_surface_groundwater_substeps]"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(CodeOf([&] { ReadSoilSurfaceGroundwaterSubsteps(setup, log, dir / "none"); }),
              kSpinUpOpenFailure);
}

// Statistics k - 2 belongs to pool entry k, and the vector owns the objects while the pool holds
// plain pointers. Entry 2 must be switched off; entry 3 stays enabled for lack of a file name, and
// entry 4 because it lies past the range handled.
TEST_F(SpinUpTest, FinishingTheSetupStatistics) {
    std::vector<ZoneRecord> zones = {{1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}};
    std::vector<std::unique_ptr<zonalstatistic>> statistics;
    for (int k = 2; k <= 4; ++k) {
        int error = 0;
        statistics.push_back(std::make_unique<zonalstatistic>(
            error, log, nullptr, 0, nullptr, kRows, kCols, zones.data(), 1, 1001, 2,
            "stat" + std::to_string(k) + ".txt", Directory().c_str(), 0, nullptr));
        ASSERT_EQ(error, 0);
        pool[k].name = "g" + std::to_string(k);
        pool[k].fileName = "g";
        pool[k].statfile = "stat";
        pool[k].statistics = statistics.back().get();
    }
    // Entry 3 holds no statistics file name: it is not one of the set-up's statistics.
    pool[3].statfile.reset();
    FinishSetupStatistics(pool.data(), 1);  // entries 2 and 3
    EXPECT_FALSE(statistics[0]->IsEnabled());
    EXPECT_TRUE(statistics[1]->IsEnabled());
    EXPECT_TRUE(statistics[2]->IsEnabled());
    // A null pool has to be accepted; the test passes here if the call returns.
    FinishSetupStatistics(nullptr, 1);
}

}  // namespace
