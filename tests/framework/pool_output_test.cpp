/*
 * Tests how grids of a model run become output files: their names, the steps at which they are
 * written, the sums, means and extremes they hold, and the refusal of outputs that would fall on
 * input files. The fixture sets up a 3 x 4 model object with a grid pool and a temporary
 * directory. A typical test registers grids under a write code, sets the end of the run, then for
 * each step sets the date and calls UpdatePoolGrid. It then reads values from the files and takes
 * the list of names, in that order, because taking the list deletes the files.
 */
#include "framework/pool_output.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;

constexpr double kNodata = -9999.0;
constexpr double N = kNodata;

using Rows = std::vector<std::vector<double>>;

// A grid with its own storage, rows and columns from 1.
class TestGrid {
  public:
    // One block holds the cells, with row 0 and column 0 unused: a 3 x 4 grid takes 4 * 5 = 20
    // cells and row 2 starts at cell 10. The members are initialised in declaration order, so
    // ncols is known before cells is sized. The row pointers point into cells, which therefore
    // must not be resized later; the pointer of row 0 stays null.
    explicit TestGrid(const Rows& values)
        : ncols(values.empty() ? 0 : static_cast<int>(values[0].size())),
          cells((values.size() + 1) * (ncols + 1), 0.0),
          rows(values.size() + 1, nullptr) {
        for (std::size_t r = 1; r < rows.size(); ++r) rows[r] = &cells[r * (ncols + 1)];
        Set(values);
    }
    // Overwrites the cells in place, so a pointer already registered with the pool sees the new
    // step's values. The table must have at least the rows and columns given to the constructor.
    void Set(const Rows& values) {
        for (std::size_t r = 1; r < rows.size(); ++r) {
            for (int c = 1; c <= ncols; ++c) rows[r][c] = values[r - 1][c - 1];
        }
    }
    double** data() { return rows.data(); }

  private:
    int ncols;
    std::vector<double> cells;
    std::vector<double*> rows;
};

// A model object of a 3 x 4 model grid writing ASCII grids into `directory`.
class PoolObject : public modelobject {
  public:
    PoolObject(DiagnosticsLog& diagnostics, const std::string& directory)
        : modelobject(diagnostics, "", 0, true, false, directory.c_str(), directory.c_str(),
                      nullptr, nullptr, nullptr, 0, nullptr) {
        name = "pool_test";
        // Row 1 covers columns 1 to 3, row 2 columns 1 to 4 and row 3 columns 2 to 4, the valid
        // cells of kZones.
        SetGeometry({{0, -1}, {1, 3}, {1, 4}, {2, 4}}, 4);
        xllcorner = 3400000.0;
        yllcorner = 5200000.0;
        cellsize = 100.0;
        nodataValue = kNodata;
        // A late default end: steps earlier in 2016 make no end-of-run files unless the test moves
        // the end with SetEndDate.
        SetEndDate(2016, 12, 31, 24);
    }
    // Column ranges of rows 1..n (entry 0 unused).
    void SetGeometry(const std::vector<RowColumnRange>& rowRanges, int columns) {
        // The base class keeps a raw pointer to the ranges, so they are copied into the member
        // first and the pointer is taken afterwards; the assignment may move the vector's storage.
        // Four entries with entry 0 unused give nrows = 3.
        ranges = rowRanges;
        rowColumnRanges = ranges.data();
        ncols = columns;
        nrows = static_cast<int>(ranges.size()) - 1;
        firstRow = 1;
        lastRow = nrows;
    }
    void SetDate(long year, long month, long day, long hour) {
        stepYear = year;
        stepMonth = month;
        stepDay = day;
        stepHour = hour;
    }
    void SetIntervalEndShift(double hours) { minToIntEndHours = hours; }
    void SetBinaryOutput() { writeAsciiGrids = false; }
    // Changes February in this object's own table, for the test that month ends follow the year of
    // the step and not this table.
    void SetFebruary(int days) { daysPerMonth[2] = days; }

  private:
    std::vector<RowColumnRange> ranges;
};

// The zone grid of the fixture: two cells lie outside the catchment, and the
// column ranges of rows 1 and 3 leave them out.
const Rows kZones = {{1, 1, 1, N}, {1, 1, 1, 1}, {N, 1, 1, 1}};

class PoolOutput : public ::testing::Test {
  protected:
    // The pool is handed to the object before the zone grid is registered in it. That grid takes
    // entry 1 with write code 0, so it adds no file to the lists the tests compare.
    PoolOutput()
        : log(dir / "diag.xml", 4, console),
          object(log, dir.path().string() + "/"),
          pool(kGridPoolSize),
          zones(kZones) {
        object.SetGridPool(pool.data());
        object.RegisterGrid(1, "zones.asc", zones.data(), nullptr, 0, "[zone_grid]", 0, 1, 3);
    }
    ~PoolOutput() override { RestoreDefaultCtrlC(); }

    // Registers a grid at the first free entry.
    int Register(const std::string& gridName, const std::string& fileName, int writeCode,
                 TestGrid& grid, double*** stack = nullptr, int levels = 0, long lastRow = 3) {
        const int index = object.FindFreeGridIndex();
        object.RegisterGrid(index, fileName, grid.data(), stack, levels, gridName, writeCode, 1,
                            lastRow);
        return index;
    }

    // The files written since the last call (the diagnostics file aside);
    // they are removed.
    std::set<std::string> TakeOutputs() {
        std::set<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            const std::string fileName = file.path().filename().string();
            if (fileName == "diag.xml") continue;
            names.insert(fileName);
        }
        for (const std::string& fileName : names) std::filesystem::remove(dir / fileName);
        return names;
    }

    // The values of an ASCII grid file, row by row.
    Rows ReadValues(const std::string& fileName) {
        std::istringstream text(ReadFile(dir / fileName));
        std::string word;
        double value = 0.0;
        int ncols = 0;
        int nrows = 0;
        for (int i = 0; i < 6; ++i) {
            text >> word >> value;
            if (i == 0) ncols = static_cast<int>(value);
            if (i == 1) nrows = static_cast<int>(value);
        }
        Rows rows(static_cast<std::size_t>(nrows), std::vector<double>(ncols));
        for (auto& row : rows) {
            for (double& v : row) text >> v;
        }
        return rows;
    }

    // The declaration order is the construction order: the log needs the directory and the
    // console, and the object needs the log. Destruction runs backwards, so the directory outlives
    // the log that writes into it.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    PoolObject object;
    std::vector<GridPoolEntry> pool;
    TestGrid zones;
};

TEST(PoolOutputNames, FollowTheFormatsOfTheirKinds) {
    const StepDate july{2016, 7, 15, 12};
    const StepDate january{2005, 1, 3, 0};
    const std::string base = "out/tempr.grd";
    struct Case {
        const char* label;
        std::string name;
        const char* expected;
    };
    // The stem ends at the first dot of the file name, so a/t.x.grd gives a/t.mit. Dots in a
    // directory do not count, nor does a leading dot: run.1/tempr and .tempr stay whole. Yearly,
    // monthly and daily names carry two digits of the year, then the month or 00, so 2016 gives
    // 1600 and July 1607. A stack name loses its ending, from snowstack to snow, while the short
    // stem ab is kept.
    const std::vector<Case> cases = {
        {"stamped", StampedGridName(base, july, 0), "out/tempr_20160715.012"},
        {"stamp repeated once", StampedGridName(base, july, 1), "out/tempr_20160715.012_001"},
        {"stamp repeated 12 times", StampedGridName(base, july, 12), "out/tempr_20160715.012_012"},
        {"filled", FilledGridName(base), "out/tempr.grd.filled"},
        {"run sum", SumOrMeanName(base, 1, july), "out/tempr.sum"},
        {"yearly sum", SumOrMeanName(base, 2, july), "out/tempr_1600.sum"},
        {"monthly sum", SumOrMeanName(base, 3, july), "out/tempr_1607.sum"},
        {"daily sum", SumOrMeanName(base, 4, july), "out/tempr_1607.15s"},
        {"run mean", SumOrMeanName(base, 5, july), "out/tempr.mit"},
        {"yearly mean", SumOrMeanName(base, 6, july), "out/tempr_1600.mit"},
        {"monthly mean", SumOrMeanName(base, 7, july), "out/tempr_1607.mit"},
        {"daily mean", SumOrMeanName(base, 8, july), "out/tempr_1607.15m"},
        {"minimum", ExtremeName(base, false), "out/tempr.min"},
        {"maximum", ExtremeName(base, true), "out/tempr.max"},
        {"vegetation sum", VegetationPeriodName(base, 1, 2016), "out/tempr_0016_vegper.sum"},
        {"vegetation mean", VegetationPeriodName(base, 2, 2016), "out/tempr_0016_vegper.mit"},
        {"vegetation, other mode", VegetationPeriodName(base, 3, 2016),
         "out/tempr_0016_vegper.sum"},
        {"stack", StampedStackName("out/snowstack.stk", july, 0), "out/snow_20160715.012"},
        {"stack repeated", StampedStackName("out/snowstack.stk", july, 2),
         "out/snow_20160715.012_002"},
        {"short stack stem", StampedStackName("out/ab.stk", july, 0), "out/ab_20160715.012"},
        {"stem without a dot", StampedGridName("tempr", july, 0), "tempr_20160715.012"},
        {"stem without a dot, sum", SumOrMeanName("tempr", 1, july), "tempr.sum"},
        {"dotted directory", SumOrMeanName("run.1/tempr", 1, july), "run.1/tempr.sum"},
        {"two dots", SumOrMeanName("a/t.x.grd", 5, july), "a/t.mit"},
        {"leading dot", SumOrMeanName(".tempr", 1, july), ".tempr.sum"},
        {"absolute", ExtremeName("/data/run/tempr.asc", true), "/data/run/tempr.max"},
        {"hour 0", StampedGridName(base, january, 0), "out/tempr_20050103.000"},
        {"early year", SumOrMeanName(base, 2, january), "out/tempr_0500.sum"},
        {"early day", SumOrMeanName(base, 8, january), "out/tempr_0501.03m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.name, c.expected);
    }
}

TEST(PoolOutputPeriods, EndsOfDayMonthYearAndRun) {
    const std::array<int, 13> days = modelobject::kDaysPerMonth;
    // The end, 30 June 2016 at 24 h, as one number that grows with the date: a day weighs 250, a
    // month 31 * 250 = 7750 and a year 12 * 7750 = 93000. Here that makes 187542024.
    const long end = 2016 * 93000 + 6 * 7750 + 30 * 250 + 24;
    struct Case {
        const char* label;
        StepDate date;
        double shift;
        PeriodEnds expected;
    };
    // The shift is added to the hour: 23 + 1.5 passes 24 and ends the day, 23 + 0.9 does not. Hour
    // 24 with a shift of 1.5 ends nothing, as hour 23 has closed that day already, so a day is
    // closed once. The run flag differs from the others: it also holds after the end, as at hour 1
    // of 1 July. A month of 0 can close a day but neither a month nor a year.
    const std::vector<Case> cases = {
        {"hour 23", {2016, 5, 10, 23}, 0.0, {false, false, false, false}},
        {"hour 24", {2016, 5, 10, 24}, 0.0, {true, false, false, false}},
        {"hour 23 with a shift of 1.5 h", {2016, 5, 10, 23}, 1.5, {true, false, false, false}},
        {"hour 24 with a shift of 1.5 h", {2016, 5, 10, 24}, 1.5, {false, false, false, false}},
        {"hour 23 with a shift of 0.9 h", {2016, 5, 10, 23}, 0.9, {false, false, false, false}},
        {"end of May", {2016, 5, 31, 24}, 0.0, {true, true, false, false}},
        // February has the days of its own year.
        {"28 February of a leap year", {2016, 2, 28, 24}, 0.0, {true, false, false, false}},
        {"29 February", {2016, 2, 29, 24}, 0.0, {true, true, false, false}},
        {"28 February of 2015", {2015, 2, 28, 24}, 0.0, {true, true, false, false}},
        {"28 February of 1900", {1900, 2, 28, 24}, 0.0, {true, true, false, false}},
        {"29 February of 2000", {2000, 2, 29, 24}, 0.0, {true, true, false, false}},
        {"30 June, the end of the run", {2016, 6, 30, 24}, 0.0, {true, true, false, true}},
        {"30 June, hour 12", {2016, 6, 30, 12}, 0.0, {false, false, false, false}},
        {"after the end", {2016, 7, 1, 1}, 0.0, {false, false, false, true}},
        {"31 December", {2015, 12, 31, 24}, 0.0, {true, true, true, false}},
        {"31 December, hour 23", {2015, 12, 31, 23}, 0.0, {false, false, false, false}},
        {"no month", {2016, 0, 31, 24}, 0.0, {true, false, false, false}},
        // Four quarter-hour rows stamped 23 h with a shift of 15 minutes end
        // at 23:15, 23:30, 23:45 and 24:00: the fourth ends the day.
        {"first quarter of 23 h", {2016, 5, 31, 23, 0, false}, 0.25, {false, false, false, false}},
        {"third quarter of 23 h", {2016, 5, 31, 23, 30, false}, 0.25, {false, false, false, false}},
        {"last quarter of 23 h", {2016, 5, 31, 23, 45, true}, 0.25, {true, true, false, false}},
        {"last quarter of 24 h, no shift",
         {2016, 5, 10, 24, 45, true},
         0.0,
         {true, false, false, false}},
        {"first quarter of 24 h, no shift",
         {2016, 5, 10, 24, 0, false},
         0.0,
         {false, false, false, false}},
        // The run ends after the last row of its end hour.
        {"first quarter of the end hour",
         {2016, 6, 30, 24, 0, false},
         0.0,
         {false, false, false, false}},
        {"last quarter of the end hour",
         {2016, 6, 30, 24, 45, true},
         0.0,
         {true, true, false, true}},
    };
    // The set-up object's table holds 29 days for February when the run ends
    // in a leap year; the months close as with any other table.
    std::array<int, 13> leapTable = days;
    leapTable[2] = 29;
    // Both tables must give identical ends, so the February entry of the table may not decide the
    // result.
    for (const std::array<int, 13>& table : {days, leapTable}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", February of the table " +
                         std::to_string(table[2]));
            const PeriodEnds ends = FindPeriodEnds(c.date, c.shift, table, end);
            EXPECT_EQ(ends.day, c.expected.day);
            EXPECT_EQ(ends.month, c.expected.month);
            EXPECT_EQ(ends.year, c.expected.year);
            EXPECT_EQ(ends.run, c.expected.run);
        }
    }
}

// Three steps of two grids: a run mean with minimum and maximum, and a run
// sum. Cell (1, 2) misses a value in step 2, cell (2, 4) in every step and
// cell (3, 4) in step 3; cells (1, 4) and (3, 1) lie outside the catchment.
TEST_F(PoolOutput, AggregatesSkipNodataAndLeaveCellsOutsideTheCatchmentEmpty) {
    const std::vector<Rows> steps = {
        {{1, 2, 3, 50}, {4, 5, 6, N}, {60, 8, 9, 10}},
        {{3, N, 5, 50}, {6, 7, 8, N}, {60, 10, 11, 12}},
        {{2, 4, 1, 50}, {5, 6, 7, N}, {60, 9, 10, N}},
    };
    TestGrid temperature(steps[0]);
    TestGrid precipitation(steps[0]);
    // The digits of a write code act separately. In 350 the tens digit 5 asks for the mean over
    // the run and the hundreds digit 3 for minimum and maximum; the ones digit 0 leaves the grid
    // itself unwritten. Code 10 asks for the sum over the run.
    const int tempr = Register("tempr", "tempr.asc", 350, temperature);
    const int precip = Register("precip", "precip.asc", 10, precipitation);
    // The steps fall on hours 10, 11 and 12, so the third one ends the run and is the first that
    // may write a file.
    object.SetEndDate(2016, 7, 15, 12);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        object.SetDate(2016, 7, 15, 10 + static_cast<long>(i));
        temperature.Set(steps[i]);
        precipitation.Set(steps[i]);
        object.UpdatePoolGrid(tempr, 1, 0);
        object.UpdatePoolGrid(precip, 1, 0);
        if (i + 1 < steps.size()) {
            EXPECT_TRUE(TakeOutputs().empty()) << "step " << i + 1;
        }
    }
    // The mean divides by the number of valid values: cell (1, 2) gives (2 + 4) / 2 = 3 and cell
    // (3, 4) gives (10 + 12) / 2 = 11. Cell (2, 4) has no valid value and stays nodata.
    EXPECT_EQ(ReadValues("tempr.mit"), (Rows{{2, 3, 3, N}, {5, 6, 7, N}, {N, 9, 10, 11}}));
    EXPECT_EQ(ReadValues("tempr.min"), (Rows{{1, 2, 1, N}, {4, 5, 6, N}, {N, 8, 9, 10}}));
    EXPECT_EQ(ReadValues("tempr.max"), (Rows{{3, 4, 5, N}, {6, 7, 8, N}, {N, 10, 11, 12}}));
    // In a sum, cell (2, 4) without any valid value gives 0, not nodata as in the mean. Cell (1,
    // 4) holds 50 in each step but lies outside the catchment and is written as nodata.
    EXPECT_EQ(ReadValues("precip.sum"), (Rows{{6, 6, 9, N}, {15, 18, 21, 0}, {N, 27, 30, 22}}));
    EXPECT_EQ(TakeOutputs(),
              (std::set<std::string>{"tempr.mit", "tempr.min", "tempr.max", "precip.sum"}));
}

struct TimedStep {
    StepDate date;
    std::set<std::string> written;  // files the step writes
    // Handed to UpdatePoolGrid as its last argument. A value of 1 holds back the aggregates but
    // not the grid's own file, as the cases for codes 200 and 12 show.
    int suppress = 0;
};

struct TimingCase {
    const char* label;
    int writeCode;
    StepDate end;
    std::vector<TimedStep> steps;
    double shift = 0.0;
};

TEST_F(PoolOutput, WriteCodesWriteAtTheEndsOfTheirPeriods) {
    // The ones digit picks when the grid itself is written and whether its name is stamped, the
    // tens digit the sum or mean, the hundreds digit the extremes, the thousands digit the
    // vegetation period. Stamped codes such as 2 and 5 add a plain copy at the end of the run.
    // Code 1335 splits into 5 for t_20160731.024, 3 for t_1607.sum, 3 for t.min and t.max, and 1
    // for a vegetation sum that stays unwritten because no write is pending. A yearly mean does
    // not appear when the run stops in June.
    const std::vector<TimingCase> cases = {
        {"4: end of day, hourly",
         4,
         {2016, 7, 16, 24},
         {{{2016, 7, 15, 22}, {}}, {{2016, 7, 15, 23}, {}}, {{2016, 7, 15, 24}, {"t.asc"}}}},
        {"4: end of day, min_to_int_end 90 min",
         4,
         {2016, 7, 16, 24},
         {{{2016, 7, 15, 22}, {}}, {{2016, 7, 15, 23}, {"t.asc"}}, {{2016, 7, 15, 24}, {}}},
         1.5},
        {"2: every step, four steps of 15 minutes",
         2,
         {2016, 7, 16, 24},
         {{{2016, 7, 15, 12}, {"t_20160715.012"}},
          {{2016, 7, 15, 12}, {"t_20160715.012_001"}},
          {{2016, 7, 15, 12}, {"t_20160715.012_002"}},
          {{2016, 7, 15, 12}, {"t_20160715.012_003"}},
          {{2016, 7, 15, 13}, {"t_20160715.013"}}}},
        {"5: end of day stamped, the plain copy at the end of the run",
         5,
         {2016, 7, 16, 24},
         {{{2016, 7, 15, 18}, {}},
          {{2016, 7, 15, 24}, {"t_20160715.024"}},
          {{2016, 7, 16, 24}, {"t_20160716.024", "t.asc"}}}},
        {"6: end of month, February 29 in a leap year",
         6,
         {2016, 12, 31, 24},
         {{{2016, 2, 28, 24}, {}}, {{2016, 2, 29, 24}, {"t_20160229.024"}}}},
        {"7: end of year",
         7,
         {2017, 12, 31, 24},
         {{{2016, 12, 30, 24}, {}}, {{2016, 12, 31, 24}, {"t_20161231.024"}}}},
        {"3: end of run",
         3,
         {2016, 7, 15, 24},
         {{{2016, 7, 15, 23}, {}}, {{2016, 7, 15, 24}, {"t.asc"}}}},
        {"8: filled at every step",
         8,
         {2016, 7, 15, 24},
         {{{2016, 7, 15, 23}, {"t.asc.filled"}}, {{2016, 7, 15, 24}, {"t.asc.filled", "t.asc"}}}},
        {"1: every step", 1, {2016, 7, 15, 24}, {{{2016, 7, 15, 23}, {"t.asc"}}}},
        {"9: never", 9, {2016, 7, 15, 24}, {{{2016, 7, 15, 24}, {}}}},
        {"40: daily sum, hourly",
         40,
         {2016, 7, 16, 24},
         {{{2016, 7, 15, 23}, {}}, {{2016, 7, 15, 24}, {"t_1607.15s"}}}},
        {"60: yearly mean, the run ends on 30 June",
         60,
         {2016, 6, 30, 24},
         {{{2016, 6, 29, 24}, {}}, {{2016, 6, 30, 24}, {}}}},
        {"90: accumulated, never written", 90, {2016, 7, 15, 24}, {{{2016, 7, 15, 24}, {}}}},
        {"100: the minimum, once at the end of the run",
         100,
         {2016, 7, 15, 24},
         {{{2016, 7, 15, 23}, {}}, {{2016, 7, 15, 24}, {"t.min"}}}},
        {"200: suppressed in the last step",
         200,
         {2016, 7, 15, 24},
         {{{2016, 7, 15, 23}, {}}, {{2016, 7, 15, 24}, {}, 1}}},
        {"12: suppressed aggregates, the grid itself is written",
         12,
         {2016, 7, 15, 24},
         {{{2016, 7, 15, 24}, {"t_20160715.024", "t.asc"}, 1}}},
        {"1335: the example of the write code table",
         1335,
         {2016, 8, 31, 24},
         {{{2016, 7, 31, 24}, {"t_20160731.024", "t_1607.sum"}},
          {{2016, 8, 31, 24}, {"t_20160831.024", "t.asc", "t_1608.sum", "t.min", "t.max"}}}},
    };
    // The thousands digit of code 1335 makes the update look for these three grids, and it would
    // throw if they were not registered. Their values do not matter here, so the three entries
    // share one storage.
    TestGrid vegetationStart({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    Register("VegetationStart1", "vs.asc", 0, vegetationStart);
    Register("VegetationStop1", "ve.asc", 0, vegetationStart);
    Register("VegetationDuration1", "vd.asc", 0, vegetationStart);
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestGrid grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
        // Each case gets a new entry, so its sums and extremes start empty. Entries of earlier
        // cases are not updated again and add no files, though they use the same name.
        const int index = Register("t", "t.asc", c.writeCode, grid);
        // Write code 8 writes the filled grid once at registration as well.
        EXPECT_EQ(TakeOutputs().count("t.asc.filled"), c.writeCode % 10 == 8 ? 1u : 0u);
        object.SetEndDate(c.end.year, c.end.month, c.end.day, c.end.hour);
        object.SetIntervalEndShift(c.shift);
        for (const TimedStep& step : c.steps) {
            object.SetDate(step.date.year, step.date.month, step.date.day, step.date.hour);
            object.UpdatePoolGrid(index, 1, step.suppress);
            // The whole set is compared, so a surplus file fails the case just as a missing one
            // does.
            EXPECT_EQ(TakeOutputs(), step.written)
                << step.date.month << "/" << step.date.day << " hour " << step.date.hour;
        }
    }
}

// 29 February belongs to February in grids as in statistics rows, whatever
// February the object's own table holds (the set-up's follows the end year).
TEST_F(PoolOutput, MonthlyMeanOfFebruaryFollowsItsYear) {
    for (const int tableFebruary : {28, 29}) {
        SCOPED_TRACE("February of the table " + std::to_string(tableFebruary));
        object.SetFebruary(tableFebruary);
        TestGrid grid({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
        // Tens digit 7: the monthly mean, with no file for the single steps.
        const int index = Register("t", "t.asc", 70, grid);
        // Gives the whole grid one value and runs the step at hour 24, so each call closes a day
        // and, on the last day, the month.
        const auto step = [&](long year, long month, long day, double value) {
            grid.Set(Rows(3, std::vector<double>(4, value)));
            object.SetDate(year, month, day, 24);
            object.UpdatePoolGrid(index, 1, 0);
        };
        step(2015, 2, 27, 1.0);
        EXPECT_TRUE(TakeOutputs().empty());
        // In 2015 the 28th closes the month with (1 + 3) / 2 = 2, also when the table holds 29
        // days.
        step(2015, 2, 28, 3.0);
        EXPECT_EQ(ReadValues("t_1502.mit"), (Rows{{2, 2, 2, N}, {2, 2, 2, 2}, {N, 2, 2, 2}}));
        EXPECT_EQ(TakeOutputs(), std::set<std::string>{"t_1502.mit"});
        step(2016, 2, 27, 1.0);
        // In 2016 the 28th must write nothing. The 29th still adds its 5, and the mean becomes (1
        // + 3 + 5) / 3 = 3.
        step(2016, 2, 28, 3.0);
        EXPECT_TRUE(TakeOutputs().empty());
        step(2016, 2, 29, 5.0);
        EXPECT_EQ(ReadValues("t_1602.mit"), (Rows{{3, 3, 3, N}, {3, 3, 3, 3}, {N, 3, 3, 3}}));
        EXPECT_EQ(TakeOutputs(), std::set<std::string>{"t_1602.mit"});
        step(2016, 3, 1, 20.0);
        // The mean of 20 and 40 is 30 only if the February values were dropped once their file was
        // written.
        step(2016, 3, 31, 40.0);
        EXPECT_EQ(ReadValues("t_1603.mit"),
                  (Rows{{30, 30, 30, N}, {30, 30, 30, 30}, {N, 30, 30, 30}}));
        // Removes the March file, which would otherwise turn up in the first check of the second
        // pass.
        TakeOutputs();
    }
}

// Ctrl-C option 1 moves the end of the run to the current step, in the
// middle of a month: the end-of-run outputs are made, the monthly ones not.
TEST_F(PoolOutput, EndOfRunMovedToAMidMonthStep) {
    TestGrid grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    // Five entries read the same grid and differ only in their code: a stamped file at each step,
    // the sum over the run, the extremes, the monthly sum, and a stamped file at the end of the
    // month.
    const int stamped = Register("a", "a.asc", 2, grid);
    const int sum = Register("b", "b.asc", 10, grid);
    const int extremes = Register("c", "c.asc", 300, grid);
    const int monthly = Register("d", "d.asc", 30, grid);
    const int monthEnd = Register("e", "e.asc", 6, grid);
    const auto step = [&](long hour) {
        object.SetDate(2016, 7, 15, hour);
        for (int index : {stamped, sum, extremes, monthly, monthEnd})
            object.UpdatePoolGrid(index, 1, 0);
    };
    step(12);
    EXPECT_EQ(TakeOutputs(), std::set<std::string>{"a_20160715.012"});
    // Until here the end is the fixture's 31 December, so step 12 left only the stamped file. With
    // the end at hour 13 the next step is the last, but 15 July closes no month, so d and e stay
    // without a file.
    object.SetEndDate(2016, 7, 15, 13);
    step(13);
    EXPECT_EQ(TakeOutputs(),
              (std::set<std::string>{"a_20160715.013", "a.asc", "b.sum", "c.min", "c.max"}));
}

TEST_F(PoolOutput, VegetationPeriodAggregatesAreWrittenAndResetWhenPending) {
    // Cell (1, 1) is outside the vegetation period, (2, 1) has a period of
    // no days, (1, 2) misses a value in the second step.
    TestGrid start({{-1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    TestGrid stop({{0, 0, 0, 0}, {0, -5, 0, 0}, {0, 0, 0, 0}});
    TestGrid duration({{2, 2, 2, 2}, {0, 2, 4, 2}, {2, 2, 2, 2}});
    Register("VegetationStart2", "vs2.asc", 0, start);
    Register("VegetationStop2", "ve2.asc", 0, stop);
    Register("VegetationDuration2", "vd2.asc", 0, duration);
    TestGrid grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    // Thousands digit 2: the mean over the vegetation period. The file name with Layer_2 goes with
    // the vegetation grids numbered 2 registered above, whereas et.asc in the next test asks for
    // number 1.
    const int mean = Register("et", "out_Layer_2.asc", 2000, grid);
    object.SetDate(2016, 9, 1, 24);
    object.UpdatePoolGrid(mean, 1, 0);
    // The gap stays in the grid for the following steps too, so cell (1, 2) gets a value from the
    // first step only.
    grid.Set({{1, N, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    pool[mean].vegPeriodWritePending = 1;
    object.UpdatePoolGrid(mean, 1, 0);
    EXPECT_EQ(TakeOutputs(), std::set<std::string>{"out_Layer_2_0016_vegper.mit"});
    // The mean is written from a copy: the sum goes on.
    pool[mean].vegPeriodWritePending = 1;
    object.UpdatePoolGrid(mean, 1, 0);
    // After three steps the sums are divided by the duration grid, not by the number of values.
    // Cell (1, 3) gives 9 / 2 = 4.5, cell (2, 3) gives 21 / 4 = 5.25 and cell (1, 2) gives 2 / 2 =
    // 1. Cell (1, 1), outside the period, is 0, and the zero duration of cell (2, 1) gives nodata
    // instead of a division by zero.
    EXPECT_EQ(ReadValues("out_Layer_2_0016_vegper.mit"),
              (Rows{{0, 1, 4.5, N}, {N, 9, 5.25, 12}, {N, 15, 16.5, 18}}));
    // The step that carries out the reset leaves none of its own values in the sum. The file of
    // the step after it holds a single step: cell (1, 3) gives 3 / 2 = 1.5 and cell (2, 3) gives 7
    // / 4 = 1.75.
    pool[mean].vegPeriodResetPending = 1;
    object.UpdatePoolGrid(mean, 1, 0);
    pool[mean].vegPeriodWritePending = 1;
    object.UpdatePoolGrid(mean, 1, 0);
    EXPECT_EQ(ReadValues("out_Layer_2_0016_vegper.mit"),
              (Rows{{0, 0, 1.5, N}, {N, 3, 1.75, 4}, {N, 5, 5.5, 6}}));
}

TEST_F(PoolOutput, MissingVegetationGridEndsTheRun) {
    TestGrid grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    const int index = Register("et", "et.asc", 1000, grid);
    // Caught by hand because the thrown value is checked as well; a call that returns normally is
    // reported as a failure.
    try {
        object.UpdatePoolGrid(index, 1, 0);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 33);
    }
    EXPECT_NE(console.str().find("VegetationStart1 not found in memory"), std::string::npos)
        << console.str();
}

TEST_F(PoolOutput, StackLevelOneIsAggregatedAndStacksAreWrittenByTheirOnesDigit) {
    StackStorage stack = AllocateStack(log, 1, 3, 1, 4, 2, 3);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            // The digits of a value name its place: 124 is level 1, row 2, column 4. Reading a
            // wrong level or cell would therefore show in the number.
            for (int k = 0; k <= 2; ++k) stack[r][c][k] = 100 * k + 10 * r + c;
        }
    }
    TestGrid grid({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    // Code 12 stamps a file at each step and sums over the run. The entry has both a grid and a
    // stack, so UpdatePoolGrid handles the grid and WritePoolStack the levels; the suffixes
    // expected below depend on calling them in this order.
    const int index = Register("firn", "firnstack.stk", 12, grid, stack, 2);
    object.SetEndDate(2016, 7, 15, 13);
    object.SetDate(2016, 7, 15, 12);
    object.UpdatePoolGrid(index, 1, 0);
    object.WritePoolStack(index);
    // The grid and the stack share the entry's time stamp: the stack, stamped
    // second in the step, takes the repeated form.
    EXPECT_EQ(TakeOutputs(),
              (std::set<std::string>{"firnstack_20160715.012", "firn_20160715.012_001"}));
    object.SetDate(2016, 7, 15, 13);
    object.UpdatePoolGrid(index, 1, 0);
    object.WritePoolStack(index);
    // Level 1 is copied on the valid cells only.
    EXPECT_EQ(grid.data()[2][4], 124.0);
    EXPECT_EQ(grid.data()[1][4], 0.0);
    // Two steps of the same level 1 values: cell (1, 1) gives 2 * 111 = 222 and cell (3, 4) gives
    // 2 * 134 = 268.
    EXPECT_EQ(ReadValues("firnstack.sum"),
              (Rows{{222, 224, 226, N}, {242, 244, 246, 248}, {N, 264, 266, 268}}));
    // The plain name of the grid and the stack is the same file: the stack,
    // written last, holds it.
    double*** read = nullptr;
    // The result is the highest level, 2 for levels 0 to 2. The value 232 below belongs to level
    // 2, which the grid does not hold, so the file must come from the stack.
    EXPECT_EQ(object.ReadStack("firnstack.stk", &read, true), 2);
    EXPECT_EQ(read[3][2][2], 232.0);
    EXPECT_EQ(TakeOutputs(),
              (std::set<std::string>{"firnstack_20160715.013", "firn_20160715.013_001",
                                     "firnstack.stk", "firnstack.sum"}));
}

TEST_F(PoolOutput, CallsWithoutWorkDoNothing) {
    TestGrid grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    const int silent = Register("silent", "silent.asc", 0, grid);
    StackStorage stack = AllocateStack(log, 1, 3, 1, 4, 0, 3);
    const int stackOnly = object.FindFreeGridIndex();
    // Has a stack but no grid, so an update finds nothing to do. Its code 1 would let
    // WritePoolStack write a file, which is why the loop below leaves that call out for this
    // entry.
    object.RegisterGrid(stackOnly, "s.stk", nullptr, stack, 0, "s", 1, 1, 3);
    const int plain = Register("plain", "plain.asc", 1, grid);
    // The step is also the end of the run, so outputs due only at the end would show up here as
    // well.
    object.SetEndDate(2016, 7, 15, 12);
    object.SetDate(2016, 7, 15, 12);
    // Besides the two registered entries, the list holds indices on both sides of the pool's
    // usable range; they have to be ignored, not used to reach into the pool.
    for (int index : {-1, 0, silent, stackOnly, kMaxGridIndex + 1, kMaxGridIndex + 2}) {
        SCOPED_TRACE(index);
        object.UpdatePoolGrid(index, 1, 0);
        if (index != stackOnly) object.WritePoolStack(index);
        EXPECT_TRUE(TakeOutputs().empty());
    }
    // A grid entry has no stack to write.
    object.WritePoolStack(plain);
    EXPECT_TRUE(TakeOutputs().empty());
}

// A grid large enough for the parallel row loops gives the same files with
// one thread and with four.
TEST_F(PoolOutput, OutputsAreTheSameForAnyThreadCount) {
    constexpr int kBigCols = 90;
    constexpr int kBigRows = 70;
    std::vector<RowColumnRange> ranges(kBigRows + 1, RowColumnRange{1, kBigCols});
    // Rows of unequal work: row 5 covers only columns 3 to 80 and row 6 has no columns at all.
    // Entry 0 stays unused.
    ranges[0] = {0, -1};
    ranges[5] = {3, 80};
    ranges[6] = {0, -1};
    object.SetGeometry(ranges, kBigCols);
    object.SetBinaryOutput();
    Rows zoneValues(kBigRows, std::vector<double>(kBigCols, 1.0));
    // Counted from 0 here, so this is cell (10, 18): a cell outside the catchment within the
    // column range of its row.
    zoneValues[9][17] = N;
    TestGrid bigZones(zoneValues);
    // Takes the place of the fixture's 3 x 4 zone grid in entry 1, whose storage is too small for
    // the new geometry.
    object.RegisterGrid(1, "zones.asc", bigZones.data(), nullptr, 0, "[zone_grid]", 0, 1, kBigRows);
    const auto values = [](int step) {
        Rows rows(kBigRows, std::vector<double>(kBigCols));
        for (int r = 0; r < kBigRows; ++r) {
            for (int c = 0; c < kBigCols; ++c) {
                // Spreads gaps over the grid that shift with the step, so the number of valid
                // values differs from cell to cell. The other values are fractions, so the
                // comparison covers rounding too.
                rows[r][c] = (r * 7 + c * 3 + step * 11) % 17 == 0 ? N : std::sin(r * c + step);
            }
        }
        return rows;
    };
    TestGrid grid(values(0));
    // Code 2350 asks for the vegetation period mean (2), the extremes (3) and the mean over the
    // run (5), which makes the four files read back in each run.
    const int index = Register("t", "t.grd", 2350, grid, nullptr, 0, kBigRows);
    TestGrid vegetation(Rows(kBigRows, std::vector<double>(kBigCols, 0.0)));
    Register("VegetationStart1", "vs.asc", 0, vegetation, nullptr, 0, kBigRows);
    Register("VegetationStop1", "ve.asc", 0, vegetation, nullptr, 0, kBigRows);
    TestGrid duration(Rows(kBigRows, std::vector<double>(kBigCols, 3.0)));
    Register("VegetationDuration1", "vd.asc", 0, duration, nullptr, 0, kBigRows);
    object.SetEndDate(2016, 7, 15, 3);
    const auto run = [&](int threads) {
        omp_set_num_threads(threads);
        // Registers the same entry again so that the second run starts with empty aggregates and
        // does not add to those of the first.
        object.RegisterGrid(index, "t.grd", grid.data(), nullptr, 0, "t", 2350, 1, kBigRows);
        for (int step = 1; step <= 3; ++step) {
            grid.Set(values(step));
            // The write is requested only for step 3, which also ends the run at hour 3, so the
            // four files come from the same step.
            pool[index].vegPeriodWritePending = step == 3 ? 1 : 0;
            object.SetDate(2016, 7, 15, step);
            object.UpdatePoolGrid(index, 1, 0);
        }
        std::vector<std::string> contents;
        for (const char* name : {"t.mit", "t.min", "t.max", "t_0016_vegper.mit"}) {
            contents.push_back(ReadFile(dir / name));
        }
        EXPECT_EQ(TakeOutputs().size(), 4u);
        return contents;
    };
    // Read before the first run, because each run changes the thread count and leaves it changed.
    const int previous = omp_get_max_threads();
    const std::vector<std::string> one = run(1);
    const std::vector<std::string> four = run(4);
    omp_set_num_threads(previous);
    EXPECT_EQ(one, four);
    // Four bytes each for 12 header values and for 70 * 90 = 6300 cells, 25248 bytes in all. Cells
    // outside the catchment take their place in the file too, even the whole of row 6.
    EXPECT_EQ(one[0].size(), 4u * (12 + kBigRows * kBigCols));
}

TEST_F(PoolOutput, OutputsOverInputsAreRefused) {
    TestGrid grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    // The last check of this test takes this entry as pool[2], so dem has to stay the first grid
    // registered after the zone grid.
    Register("dem", "dem.asc", 1, grid);
    // Code 32 gives stamped files and monthly sums but no means, so an input named tempr_1607.sum
    // clashes while tempr_1607.mit does not.
    Register("tempr", "tempr.grd", 32, grid);
    Register("et", "et.asc", 1000, grid);
    StackStorage stack = AllocateStack(log, 1, 3, 1, 4, 0, 3);
    const int stackIndex = object.FindFreeGridIndex();
    object.RegisterGrid(stackIndex, "sub/snowstack.stk", nullptr, stack, 0, "snow", 5, 1, 3);
    std::filesystem::create_directory(dir / "sub");
    const std::string out = dir.path().string() + "/";
    const std::optional<std::string> outputDirectory = out;
    struct Case {
        const char* label;
        std::string input;
        std::string output;  // empty: no output falls on the input
        std::string grid;
    };
    // No step is run, so the check works from the names the write codes can produce, not from
    // files on disk. An input in the form of a stamp is refused, with or without a repeat number;
    // tempr_2016071.012 passes because its date has seven digits instead of eight. A path through
    // sub/.. still counts as the same file, and the message then shows the output's own spelling.
    // The zone grid has code 0 and blocks nothing.
    const std::vector<Case> cases = {
        {"plain", out + "dem.asc", out + "dem.asc", "dem"},
        {"spelled differently", out + "sub/../dem.asc", out + "dem.asc", "dem"},
        {"time-stamped", out + "tempr_20160715.012", out + "tempr_20160715.012", "tempr"},
        {"repeated stamp", out + "tempr_20160715.012_003", out + "tempr_20160715.012_003", "tempr"},
        {"monthly sum", out + "tempr_1607.sum", out + "tempr_1607.sum", "tempr"},
        {"vegetation period", out + "et_0016_vegper.sum", out + "et_0016_vegper.sum", "et"},
        {"stack", out + "sub/snow_20160715.024", out + "sub/snow_20160715.024", "snow"},
        {"plain stack", out + "sub/snowstack.stk", out + "sub/snowstack.stk", "snow"},
        {"a mean the grid has not", out + "tempr_1607.mit", "", ""},
        {"a stamp of another form", out + "tempr_2016071.012", "", ""},
        {"another directory", out + "sub/dem.asc", "", ""},
        {"the zone grid, written never", out + "zones.asc", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Empties the text of the previous case, since the whole console content is compared
        // below.
        console.str("");
        int code = 0;
        try {
            // The input under test stands second, behind a harmless one, so a check that stopped
            // after the first name would fail.
            RefuseOutputsOverInputs(object, log, pool.data(), outputDirectory,
                                    {"other.asc", c.input});
        } catch (int thrown) {
            code = thrown;
        }
        // Without a clash the call must return normally and stay silent; code keeps its 0.
        if (c.output.empty()) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(console.str(), "");
            continue;
        }
        EXPECT_EQ(code, 26);
        EXPECT_EQ(console.str(), "output " + c.output + " of grid " + c.grid +
                                     " would overwrite the input file " + c.input + "\n");
    }
    // Written into another directory, the outputs leave the inputs alone.
    EXPECT_EQ(PoolOutputOnFile(object, pool[2], std::string(out + "sub/"), out + "dem.asc"),
              std::nullopt);
}

}  // namespace
