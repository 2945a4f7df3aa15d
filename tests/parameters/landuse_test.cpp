/*
 * Checks how a land use record is read from text and how it answers requests for parameter values
 * on a given day, cell and altitude. Most cases build a block as text, let the reader fill a
 * record and then compare interpolated values with fractions worked out by hand. Grids attached to
 * a record replace its fixed sample days with days held per cell, which the helper classes supply
 * through 1-based pointer tables. Failures are checked as thrown integer codes together with the
 * text that reached the log's console stream. The remaining cases cover day numbers, table indices
 * and requests running in parallel.
 */
#include "parameters/landuse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/string_helpers.h"
#include "parameters/landuse_table.h"
#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;

// A log whose console text the tests read (prefixes and end markers removed).
class LanduseTest : public ::testing::Test {
  protected:
    LanduseTest() : log(dir / "diag.xml", 4, consoleStream) {}

    std::string console() const { return consoleStream.str(); }

    // A land use read from a block entry of `method` with the items `items`.
    landuseclass Block(const std::string& method, const std::string& items, int code = 7) {
        // The record starts with code 1 and takes the block's own code on reading, 7 by default;
        // the root depth failure below prints "Landuse Code=7".
        landuseclass record(1);
        const std::string text =
            std::to_string(code) + " test { method = " + method + "; " + items + " }";
        ReadLanduseBlock(record, log, text, method);
        return record;
    }
    // Sample days and the same values for every vegetation parameter.
    landuseclass Parameters(const std::string& method, const std::string& days,
                            const std::string& values, const std::string& altDep,
                            const std::string& extra = "") {
        // `days`, `values` and `altDep` are parallel lists, so a caller gives each the same number
        // of entries.
        std::string items = "JulDays = " + days + "; AltDep = " + altDep + ";";
        for (const char* key : {"Albedo", "rsc", "rs_interception", "rs_evaporation", "LAI", "Z0",
                                "VCF", "RootDepth", "SR_StemDiameter", "SR_ResidCovrg"})
            items += std::string(" ") + key + " = " + values + ";";
        // `extra` goes in unchanged just before the closing brace, so each item in it has to bring
        // its own semicolon.
        items += " RootDist = 1; TReduWet = 0.9; HReduDry = 3.5; " + extra;
        return Block(method, items);
    }

    // The integer code `action` throws, or -1 when it throws none.
    template <class Action>
    static int CodeOf(Action action) {
        // Only integer codes are caught. An exception of another type leaves the helper and fails
        // the test instead of being taken for "none thrown".
        try {
            action();
        } catch (int code) {
            return code;
        }
        return -1;
    }

    // The order of these members matters: the log is built from the directory and the stream, so
    // both are declared before it. Destruction runs in reverse, so the log also goes first.
    TempDir dir;
    std::ostringstream consoleStream;
    DiagnosticsLog log;
};

// Per-layer grids of 3 rows and 4 columns for layer 1, every cell `value`.
class LayerGrids {
  public:
    // Rows and columns count from 1, so 3 x 4 cells need (3 + 1) * (4 + 1) = 20 values; row 0 and
    // column 0 are padding.
    explicit LayerGrids(double value) : cells(4 * 5, value) {
        // Each row starts 5 values after the one before, so cell (2, 3) is value 5 * 2 + 3 = 13.
        for (int i = 0; i <= 3; ++i) rows[i] = cells.data() + 5 * i;
        // Layers count from 1 as well, so entry 0 stays null. The tables point into this same
        // object, which therefore has to stay in place while a record uses it.
        layers[1] = rows;
    }
    double** const* Layers() const { return layers; }
    double& At(int row, int column) { return rows[row][column]; }
    // The order is layers, rows, columns, as in the refusal text "1 layers of 3 x 4 cells".
    static CellGridExtent Extent() { return {1, 3, 4}; }

  private:
    std::vector<double> cells;
    double* rows[4] = {};
    double** layers[2] = {};
};

// Per-layer stacks of 3 rows and 4 columns for layer 1: every cell holds the
// levels `levels`.
class LayerStacks {
  public:
    // Builds the pointer tables from the inside out: cell vectors first, then a pointer to each
    // cell's data, then rows, then the layer. The vectors must have their final size before their
    // addresses are taken.
    explicit LayerStacks(const std::vector<double>& levels) {
        cells.assign(4 * 5, levels);
        for (int i = 0; i <= 3; ++i) {
            for (int j = 0; j <= 4; ++j)
                pointers[5 * i + j] = cells[static_cast<std::size_t>(5 * i + j)].data();
            rows[i] = pointers + 5 * i;
        }
        layers[1] = rows;
    }
    double*** const* Layers() const { return layers; }
    // Assigning a list with as many levels as before reuses the vector's storage, so the stored
    // pointer sees the new values. A longer list could move the storage and leave that pointer
    // dangling.
    std::vector<double>& At(int row, int column) {
        return cells[static_cast<std::size_t>(5 * row + column)];
    }

  private:
    std::vector<std::vector<double>> cells;
    double* pointers[20] = {};
    double** rows[4] = {};
    double*** layers[2] = {};
};

TEST(LanduseDayOfYear, GregorianLeapYearsAndRefusedDates) {
    struct Case {
        int day, month, year, expected;  // expected -1: refused with code 150
    };
    // 2000 is divisible by 400 and has 366 days, while 1900 is divisible by 100 only and has 365.
    // For 1 March the leap day shows directly: 31 + 29 + 1 = 61 in 2004 and 31 + 28 + 1 = 60 in
    // 2001.
    const Case cases[] = {
        {31, 12, 2000, 366}, {31, 12, 1900, 365}, {1, 3, 2004, 61},  {29, 2, 2004, 60},
        {29, 2, 2000, 60},   {1, 3, 2001, 60},    {1, 1, 2001, 1},   {30, 4, 2001, 120},
        {32, 12, 2001, -1},  {29, 2, 2001, -1},   {29, 2, 1900, -1}, {31, 4, 2001, -1},
        {0, 1, 2001, -1},    {1, 13, 2001, -1},   {1, 0, 2001, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                     std::to_string(c.year));
        if (c.expected < 0) {
            // Stays -1 when nothing is thrown, so a refused date that gets through fails the
            // comparison below. `CodeOf` belongs to the fixture, which this plain test does not
            // use.
            int code = -1;
            try {
                landuseclass::DayOfYear(c.day, c.month, c.year);
            } catch (int thrown) {
                code = thrown;
            }
            EXPECT_EQ(code, kDayOfYearFailure);
        } else {
            EXPECT_EQ(landuseclass::DayOfYear(c.day, c.month, c.year), c.expected);
        }
    }
}

TEST_F(LanduseTest, RecordDefaultsAndGettersOutsideTheArrays) {
    const landuseclass fresh;
    EXPECT_EQ(fresh.GetCode(), 0);
    EXPECT_EQ(fresh.GetStopVegetationPeriodForBalance(), 1000);
    EXPECT_EQ(fresh.GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(fresh.GetInternalParameterMask(), 255);
    EXPECT_EQ(fresh.GetUseInternalParameters(), "11111111");
    EXPECT_EQ(fresh.GetIntercepCap(), -1.0);
    EXPECT_EQ(fresh.GetJulDay(0), -1);

    // Five sample days fill the indices 1 to 5, and index 0 holds the last one a year back. The
    // block gives no ForcingThreshold, so that getter falls back to -1.
    const landuseclass dp1 =
        Parameters("DynamicPhenology_1", "1 90 -1 30 366", "1 2 3 4 5", "0 0 0 0 0",
                   "F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 300; "
                   "maxStartJDforDP1 = 150;");
    EXPECT_EQ(dp1.GetForcingThresholdAt(1), -1.0);
    // Indices beyond 0 to 5 are answered with a default, -1 for a day and 0.0 for an altitude
    // dependence, rather than with an exception.
    EXPECT_EQ(dp1.GetJulDay(6), -1);
    EXPECT_EQ(dp1.GetJulDay(-1), -1);
    EXPECT_EQ(dp1.GetJulDay(0), 0);  // 366 - 366
    EXPECT_EQ(dp1.GetJulDay(5), 366);
    EXPECT_EQ(dp1.GetAltDepAt(-1), 0.0);
    EXPECT_EQ(dp1.GetAltDepAt(6), 0.0);
    // The start index is the position of the -1 entry in JulDays, here the third.
    EXPECT_EQ(dp1.GetPhenologyStartIndex(), 3);
}

TEST_F(LanduseTest, UseInternalParametersMask) {
    struct Case {
        const char* text;
        int mask;
        const char* stored;
    };
    // The first digit stands for 128 and each later one for half as much, so "0101" gives 64 + 16.
    // The x in "x01" is dropped before positions are counted: "01" remains and gives 64, not 32.
    // Digits past the eighth are stored but add nothing to the mask.
    const Case cases[] = {
        {"0101", 64 + 16, "0101"},   {"11111111", 255, "11111111"},
        {"00000001", 1, "00000001"}, {"10000000", 128, "10000000"},
        {"x01", 64, "01"},           {"1111111111", 255, "1111111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const landuseclass record =
            Parameters("VariableDayCount", "100 200", "1 3", "0 0",
                       std::string("useInternalParameters = ") + c.text + ";");
        EXPECT_EQ(record.GetInternalParameterMask(), c.mask);
        EXPECT_EQ(record.GetUseInternalParameters(), c.stored);
    }
    const landuseclass record =
        Parameters("VariableDayCount", "100 200", "1 3", "0 0", "useInternalParameters = 0101;");
    // "0101" sets the bits 64 and 16, which belong to root depth and LAI. The result is only
    // compared with zero, so the tests do not depend on which nonzero number comes back.
    EXPECT_NE(record.UsesInternalParameter(kInternalRootDepth), 0);
    EXPECT_NE(record.UsesInternalParameter(kInternalLAI), 0);
    EXPECT_EQ(record.UsesInternalParameter(kInternalZ0), 0);
    EXPECT_EQ(record.UsesInternalParameter(kInternalAlbedo), 0);
}

// Every sample-day parameter interpolates the same way; the day after the
// last sample day wraps to the last sample day one year back (200 - 366).
TEST_F(LanduseTest, EveryParameterBetweenSampleDaysAndAcrossTheYearEnd) {
    const landuseclass record = Parameters("VariableDayCount", "100 200", "1 3", "0 0");
    using Request = double (landuseclass::*)(DiagnosticsLog&, int, int, int, int, double) const;
    // Pointers to member functions let one loop put the same requests to each parameter; all ten
    // share a signature and were read with the same values 1 and 3.
    const std::pair<const char*, Request> requests[] = {
        {"rsc", &landuseclass::RscAtDay},
        {"rs_interception", &landuseclass::RsInterceptionAtDay},
        {"rs_evaporation", &landuseclass::RsEvaporationAtDay},
        {"Z0", &landuseclass::Z0AtDay},
        {"LAI", &landuseclass::LAIAtDay},
        {"VCF", &landuseclass::VCFAtDay},
        {"RootDepth", &landuseclass::RootDepthAtDay},
        {"Albedo", &landuseclass::AlbedoAtDay},
        {"SR_StemDiameter", &landuseclass::StemDiameterAtDay},
        {"SR_ResidCovrg", &landuseclass::ResidueCoverageAtDay},
    };
    // From day 200 to day 100 of the next year is 100 + 366 - 200 = 266 days, over which the value
    // falls from 3 to 1. Day 250 is 50 days into that span, day 366 is 166 and day 50 is 50 + 366
    // - 200 = 216.
    const std::pair<int, double> days[] = {
        {150, 2.0},
        {100, 1.0},
        {200, 3.0},
        {250, 3.0 - 2.0 * 50.0 / 266.0},
        {50, 3.0 - 2.0 * 216.0 / 266.0},
        {366, 3.0 - 2.0 * 166.0 / 266.0},
    };
    for (const auto& [key, request] : requests) {
        for (const auto& [day, expected] : days) {
            SCOPED_TRACE(std::string(key) + " on day " + std::to_string(day));
            // The arguments after the day are layer 1, row 2, column 3 and the altitude. With both
            // altitude dependences at 0, the 900 m must not change the result.
            EXPECT_NEAR((record.*request)(log, day, 1, 2, 3, 900.0), expected, 1e-12);
        }
    }
    // The date forms convert with the date's own year: 9 April 2004 is day 100.
    EXPECT_DOUBLE_EQ(record.LAIAtDate(log, 9, 4, 2004, 1, 2, 3, 400.0), 1.0);
    // In a common year day 100 is 10 April (31 + 28 + 31 + 10), one date later than in the leap
    // year above.
    EXPECT_DOUBLE_EQ(record.RscAtDate(log, 10, 4, 2001, 1, 2, 3, 400.0), 1.0);
    EXPECT_EQ(CodeOf([&] { record.AlbedoAtDate(log, 29, 2, 2001, 1, 2, 3, 400.0); }),
              kDayOfYearFailure);
}

TEST_F(LanduseTest, AltitudeShiftTruncatedTowardsZero) {
    struct Case {
        const char* altDep;
        double altitude;
        int first;  // corrected first sample day (uncorrected 100)
    };
    // The shift is the dependence times the height above 400 m, cut to whole days. At 1439 m it is
    // 0.025 * 1039 = 25.975, so 25 days later; with the negative sign it is 25 days earlier,
    // giving 75, where rounding down would give 74. At 0 m it is 0.025 * -400 = -10, giving 90.
    const Case cases[] = {
        {"0.025 0", 400.0, 100},   {"0.025 0", 1400.0, 125}, {"-0.025 0", 1400.0, 75},
        {"0.025 0", 1439.0, 125},  {"-0.025 0", 1439.0, 75}, {"0.025 0", 0.0, 90},
        {"0.0251 0", 1400.0, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.altDep) + " at " + std::to_string(c.altitude));
        const landuseclass record = Parameters("VariableDayCount", "100 200", "1 3", c.altDep);
        // The caller supplies the array: one place for each of the two sample days plus index 0
        // for the wrapped last day.
        std::vector<int> corrected(3);
        // A phenology start of -1 means that there is none.
        record.CorrectSampleDays(log, -1, c.altitude, corrected);
        EXPECT_EQ(corrected[1], c.first);
        EXPECT_EQ(corrected[2], 200);
        EXPECT_EQ(corrected[0], 200 - 366);  // the last sample day, one year back
    }
}

TEST_F(LanduseTest, YearEndWrapsFromTheShiftedLastSampleDay) {
    // Root depth 1.0 on day 120, 1.2 on day 200 and 0.8 on day 330; at
    // 1,400 m the first day moves to 145 and the last to 305. Between 305 and
    // 145 of the next year the value rises from 0.8 to 1.0 by one 206th a day.
    const landuseclass record =
        Parameters("VariableDayCount", "120 200 330", "1.0 1.2 0.8", "0.025 0 -0.025");
    std::vector<int> corrected(4);
    record.CorrectSampleDays(log, -1, 1400.0, corrected);
    EXPECT_EQ(corrected[3], 305);
    // The wrapped day has to come from the shifted 305, giving -61. Taking the unshifted 330 would
    // give -36 and make the value jump between day 366 and day 1.
    EXPECT_EQ(corrected[0], 305 - 366);
    const auto depth = [&](int day) { return record.RootDepthAtDay(log, day, 1, 2, 3, 1400.0); };
    EXPECT_DOUBLE_EQ(depth(305), 0.8);
    EXPECT_NEAR(depth(306), 0.8 + 0.2 / 206.0, 1e-12);
    EXPECT_NEAR(depth(366), 0.8 + 0.2 * 61.0 / 206.0, 1e-12);
    // Day 1 is measured from the wrapped day: 1 - (-61) = 62 days, one more than the 61 of day
    // 366, so the rise continues across the year end.
    EXPECT_NEAR(depth(1), 0.8 + 0.2 * 62.0 / 206.0, 1e-12);
    EXPECT_DOUBLE_EQ(depth(145), 1.0);
    // Every day lies between the values of its two neighbouring sample days.
    for (int day = 306; day <= 366 + 145; ++day) {
        SCOPED_TRACE(day);
        // The loop counts on past the year end, so 367 to 511 are turned back into days 1 to 145
        // before the request.
        const double value = depth(day > 366 ? day - 366 : day);
        EXPECT_GE(value, 0.8);
        EXPECT_LE(value, 1.0);
    }
}

TEST_F(LanduseTest, AltitudeCorrectionOutsideTheYear) {
    struct Case {
        const char* days;
        const char* altDep;
        int code;
        std::string message;
    };
    // At 1400 m the shift is 0.025 * 1000 = 25 days, so 342 becomes 367 and 23 becomes -2, both
    // refused. With "23 400" only fix point 1 is reported, because the first day out of range ends
    // the correction.
    const Case cases[] = {
        {"100 342", "0 0.025", kAltitudeCorrectionFailure,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 367 for fix point 2 (JD "
         "should be between 1 and 366)\n"},
        {"23 300", "-0.025 0", kAltitudeCorrectionFailure,
         "\n---ERROR--\naltitude correction resulted in a Julian day of -2 for fix point 1 (JD "
         "should be between 1 and 366)\n"},
        {"23 400", "-0.025 0", kAltitudeCorrectionFailure,
         "\n---ERROR--\naltitude correction resulted in a Julian day of -2 for fix point 1 (JD "
         "should be between 1 and 366)\n"},
        {"24 300", "-0.025 0", -1, ""},
        {"25 300", "-0.025 0", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.days) + " / " + c.altDep);
        // Emptied for each case, since the comparison below is with the whole console text and an
        // earlier message would still be in it.
        consoleStream.str("");
        const landuseclass record = Parameters("VariableDayCount", c.days, "1 3", c.altDep);
        // Only the request is expected to throw. The block is read outside `CodeOf`, because the
        // altitude that pushes a day out of range is not known until a request is made.
        EXPECT_EQ(CodeOf([&] { record.LAIAtDay(log, 150, 1, 2, 3, 1400.0); }), c.code);
        EXPECT_EQ(console(), c.message);
    }
}

TEST_F(LanduseTest, RootDepthNamesTheCellWhenItFails) {
    const landuseclass record = Parameters("VariableDayCount", "100 342", "1 3", "0 0.025");
    EXPECT_EQ(CodeOf([&] { record.RootDepthAtDay(log, 100, 1, 2, 3, 1400.0); }),
              kAltitudeCorrectionFailure);
    // A root depth request adds the cell, altitude, day, land use code and phenology start to the
    // message that an LAI request gives alone. TStart=-1 shows that the cell has no start.
    EXPECT_EQ(console(),
              "\n---ERROR--\naltitude correction resulted in a Julian day of 367 for fix point 2 "
              "(JD should be between 1 and 366)\n"
              "Coordinates: i=2, j=3\nLayer=1\nAltitude=1400m\nJulday=100\nLanduse Code=7\n"
              "TStart=-1\n");
}

// JulDays 1, 90, -1, 30, 366: sample day 3 is the placeholder of the
// phenology start, sample day 4 counts from it.
TEST_F(LanduseTest, PhenologyStartReplacesItsPlaceholder) {
    landuseclass record =
        Parameters("DynamicPhenology_1", "1 90 -1 30 366", "1 2 3 4 5", "0 0 0 0 0",
                   "F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 300; "
                   "maxStartJDforDP1 = 150;");
    struct Case {
        int day;
        double withoutStart;  // no phenology grids: start -1
        double started;       // the cell started on day 120
    };
    // Without a start the value of day 90 is held from there on. With a start on day 120 the 2.0
    // is still held on day 120 itself; after it the line runs from 3 on day 120 to 4 on day 150,
    // so day 135 gives 3 + 15 / 30 = 3.5. From 150 to 366 it then rises by 1 over 216 days.
    const Case cases[] = {
        {60, 1.0 + 59.0 / 89.0, 1.0 + 59.0 / 89.0},
        {100, 2.0, 2.0},
        {120, 2.0, 2.0},
        {135, 2.0, 3.5},
        {150, 2.0, 4.0},
        {200, 2.0, 4.0 + 50.0 / 216.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_NEAR(record.LAIAtDay(log, c.day, 1, 2, 3, 400.0), c.withoutStart, 1e-12);
    }
    std::vector<int> corrected(6);
    record.CorrectSampleDays(log, -1, 400.0, corrected);
    // With start -1 the placeholder stays as it is, and the day counted from it becomes -1 + 30 =
    // 29.
    EXPECT_EQ(corrected, (std::vector<int>{0, 1, 90, -1, 29, 366}));

    // The grid is filled with -1, the mark of a cell without a start, and then one cell is given
    // day 120.
    LayerGrids start(-1.0);
    start.At(2, 3) = 120.0;
    record.AttachCellPhenologyStart(start.Layers(), LayerGrids::Extent());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_NEAR(record.LAIAtDay(log, c.day, 1, 2, 3, 400.0), c.started, 1e-12);
        // Cell (1, 1) still holds -1, so it must answer as the record did before any grid was
        // attached.
        EXPECT_NEAR(record.LAIAtDay(log, c.day, 1, 1, 1, 400.0), c.withoutStart, 1e-12);
    }
    record.CorrectSampleDays(log, 120, 400.0, corrected);
    // The start 120 takes the placeholder's position, and the next sample day becomes 120 + 30 =
    // 150.
    EXPECT_EQ(corrected, (std::vector<int>{0, 1, 90, 120, 150, 366}));

    // The extent given on attaching sets the limits: row 4 exceeds 3 rows, and on the next line
    // layer 2 exceeds 1 layer. Both are refused with the same code.
    EXPECT_EQ(CodeOf([&] { record.LAIAtDay(log, 100, 1, 4, 3, 400.0); }), kCellOutsideGridsFailure);
    EXPECT_EQ(CodeOf([&] { record.LAIAtDay(log, 100, 2, 1, 1, 400.0); }), kCellOutsideGridsFailure);
    // Searched for rather than compared, because the console also holds the message about layer 2.
    EXPECT_NE(console().find("cell (row 4, column 3) of layer 1 lies outside its phenology grids "
                             "(1 layers of 3 x 4 cells)"),
              std::string::npos);
}

TEST_F(LanduseTest, PhenologyStartLimit) {
    const std::string dp =
        "DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 300; "
        "maxStartJDforDP1 = 150;";
    landuseclass record = Parameters("DynamicPhenology_1", "1 90 -1 30 366", "1 2 3 4 5",
                                     "0 0 0 0 0", "F* = 20; " + dp);
    // 1 February is day 32, before the limit of 150: the flag reads true after this call, but no
    // start is set yet.
    record.LimitPhenologyStart(1, 2, 2001);
    EXPECT_TRUE(record.GetPhenologyLimitReached());
    EXPECT_EQ(record.GetInitialPhenologyStart(), -1);
    record.LimitPhenologyStart(1, 7, 2001);  // day 182 after day 150
    // The start becomes 120, the limit less 30. The block has 30 both as its fourth sample day and
    // as DP1_t1_dorm, so this case does not show which of the two is subtracted.
    EXPECT_EQ(record.GetInitialPhenologyStart(), 150 - 30);

    landuseclass plain = Parameters("VariableDayCount", "100 200", "1 3", "0 0");
    plain.LimitPhenologyStart(1, 7, 2001);
    EXPECT_FALSE(plain.GetPhenologyLimitReached());
}

// One-line land use with monthly rsc January..December = 10, 20, ..., 120.
TEST_F(LanduseTest, MonthlyResistancesOfOneLineLanduse) {
    landuseclass record(1);
    ReadOldLanduseEntry(record, log,
                        "3 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 "
                        "1 100 200 366 1 2 3 1 0.1 0.2 0.3 0.1 0.5 0.6 0.7 0.5 0.2 0.3 0.4 0.2",
                        1);
    struct Case {
        int day, month, year;
        double expected;
    };
    // Each monthly value applies on the 15th, so 15 March gives exactly 30. After the 15th the
    // next month gains 1/31 a day: 5/31 on 20 January and 16/31 on 31 December, where the next
    // month is January again. The leap day moves the weight of March on 10 March from 22/31 to
    // 23/31.
    const Case cases[] = {
        {15, 3, 2001, 30.0},
        {20, 1, 2001, 10.0 * 26.0 / 31.0 + 20.0 * 5.0 / 31.0},
        {10, 1, 2001, 120.0 * 6.0 / 31.0 + 10.0 * 25.0 / 31.0},
        {10, 3, 2001, 20.0 * 9.0 / 31.0 + 30.0 * 22.0 / 31.0},
        {10, 3, 2004, 20.0 * 8.0 / 31.0 + 30.0 * 23.0 / 31.0},
        {31, 12, 2001, 120.0 * 15.0 / 31.0 + 10.0 * 16.0 / 31.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                     std::to_string(c.year));
        EXPECT_NEAR(record.RscAtDate(log, c.day, c.month, c.year, 1, 2, 3, 900.0), c.expected,
                    1e-12);
        EXPECT_NEAR(record.MonthlyRscAtDay(log, c.day, c.month, c.year), c.expected, 1e-12);
        // Soil evaporation takes the canopy resistance, interception 20.
        EXPECT_NEAR(record.RsEvaporationAtDate(log, c.day, c.month, c.year, 1, 2, 3, 900.0),
                    c.expected, 1e-12);
        // Interception is the same constant on each date, so neither the month nor the altitude of
        // 0 m may change it.
        EXPECT_DOUBLE_EQ(record.RsInterceptionAtDate(log, c.day, c.month, c.year, 1, 2, 3, 0.0),
                         20.0);
        EXPECT_DOUBLE_EQ(record.MonthlyRsInterceptionAtDay(log, c.day, c.month, c.year), 20.0);
    }
    // By day of year, in a common year: day 74 is 15 March; day 0 counts as
    // 1 January, as does day 366 (366 mod 365).
    EXPECT_DOUBLE_EQ(record.RscAtDay(log, 74, 1, 2, 3, 400.0), 30.0);
    EXPECT_DOUBLE_EQ(record.RscAtDay(log, 0, 1, 2, 3, 400.0),
                     record.RscAtDate(log, 1, 1, 2001, 1, 2, 3, 400.0));
    EXPECT_DOUBLE_EQ(record.RscAtDay(log, 366, 1, 2, 3, 400.0),
                     record.RscAtDate(log, 1, 1, 2001, 1, 2, 3, 400.0));

    struct Failure {
        int day, month;
        int code;
    };
    // The month and the day have codes of their own. The requests use the leap year 2004, so 30
    // February is refused even when February has 29 days.
    const Failure failures[] = {
        {1, 13, kMonthFailure},     {1, 0, kMonthFailure},       {30, 2, kOneLineDayFailure},
        {0, 5, kOneLineDayFailure}, {32, 1, kOneLineDayFailure},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(std::to_string(f.day) + "." + std::to_string(f.month));
        EXPECT_EQ(CodeOf([&] { record.RscAtDate(log, f.day, f.month, 2004, 1, 2, 3, 400.0); }),
                  f.code);
    }
    // Day 0 was accepted above as 1 January, but a negative day of year is refused.
    EXPECT_EQ(CodeOf([&] { record.RscAtDay(log, -3, 1, 2, 3, 400.0); }), kOneLineDayFailure);
    // These refusals are reported through the thrown code alone and write nothing to the console.
    EXPECT_EQ(console(), "");
}

// DynamicPhenology_3: the cell's own sample days; sample day 2 opens when the
// forcing sum reaches its threshold of 100.
TEST_F(LanduseTest, CellSampleDaysOfDynamicPhenology3) {
    landuseclass record = Parameters("DynamicPhenology_3", "1 120 250 366", "2 4 8 1", "0 0 0 0",
                                     "ForcingThreshold = -1 100 -1 -1; DP1_t1_dorm = 30; "
                                     "DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 200;");
    // Values: v[0] = v[4] = 1, v[1] = 2, v[2] = 4, v[3] = 8.
    LayerStacks days({0.0, 1.0, -1.0, 250.0, 366.0});
    LayerGrids forcing(40.0);
    // The depth of 4 counts the sample days only; each stack has five levels, because level 0
    // comes before them. The record reads the stacks through the attached pointers, so later
    // changes made with `At` take effect at the next request.
    record.AttachCellSampleDays(days.Layers(), 4, LayerGrids::Extent());
    record.AttachCellForcingSum(forcing.Layers(), LayerGrids::Extent());
    EXPECT_EQ(record.GetCellSampleDayDepth(), 4);

    // Open sample day 2: by the forcing sum between thresholds 0 and 100.
    EXPECT_NEAR(record.LAIAtDay(log, 100, 1, 2, 3, 400.0), 2.0 * 0.6 + 4.0 * 0.4, 1e-12);
    // Reached on day 130 with threshold 100.
    days.At(2, 3) = {100.0, 1.0, 130.0, 250.0, 366.0};
    // From day 130 to day 250 the value goes from 4 to 8, and day 200 is 70 of those 120 days in.
    EXPECT_NEAR(record.LAIAtDay(log, 200, 1, 2, 3, 400.0), 4.0 + 4.0 * 70.0 / 120.0, 1e-12);
    EXPECT_NEAR(record.LAIAtDay(log, 300, 1, 2, 3, 400.0), 8.0 - 7.0 * 50.0 / 116.0, 1e-12);
    // Before the cell's first sample day: from day 366 - 366 = 0 (value v[0]).
    days.At(2, 3) = {0.0, 10.0, -1.0, 250.0, 340.0};
    // The wrap does not use the cell's own last day: counting from 340 - 366 = -26 would give 1 +
    // 31 / 36 instead of 1.5.
    EXPECT_NEAR(record.LAIAtDay(log, 5, 1, 2, 3, 400.0), 1.0 + 1.0 * 5.0 / 10.0, 1e-12);
    // After the cell's last sample day its value is held.
    days.At(2, 3) = {100.0, 10.0, 130.0, 250.0, 340.0};
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 350, 1, 2, 3, 400.0), 1.0);
    // The cell's last day is now 340 instead of 366, so the same fall from 8 to 1 takes 90 days
    // instead of 116.
    EXPECT_NEAR(record.LAIAtDay(log, 300, 1, 2, 3, 400.0), 8.0 - 7.0 * 50.0 / 90.0, 1e-12);
    // The cell's sample days do not depend on the altitude given.
    EXPECT_NEAR(record.LAIAtDay(log, 300, 1, 2, 3, 3000.0), 8.0 - 7.0 * 50.0 / 90.0, 1e-12);
}

// DynamicPhenology_4 before its start: the placeholder day (-1) is not yet
// reached, so the value before it is held.
TEST_F(LanduseTest, CellSampleDaysHoldBeforeAnOpenSampleDay) {
    landuseclass record = Parameters(
        "DynamicPhenology_4", "1 90 -1 30 366", "1 2 3 4 5", "0 0 0 0 0",
        "F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 150; "
        "DP4_t0_dorm = 280; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 0; DP4_Par_a = 100; "
        "DP4_Par_b = -10; DP4_T_xylstop = 10; DP4_t_xs1 = 200; DP4_SPSLF = 4;");
    // In a cell stack the days are taken as they stand.
    LayerStacks days({0.0, 1.0, 90.0, -1.0, 30.0, 366.0});
    record.AttachCellSampleDays(days.Layers(), 5, LayerGrids::Extent());
    // Day 200 lies past the 30 of sample day 4, but the open sample day 3 comes first, so the 2.0
    // of day 90 is held.
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 200, 1, 2, 3, 400.0), 2.0);
    days.At(2, 3) = {0.0, 1.0, 90.0, 120.0, 150.0, 366.0};
    // Once the stack holds 120 and 150, day 135 lies halfway between the values 3 and 4.
    EXPECT_NEAR(record.LAIAtDay(log, 135, 1, 2, 3, 400.0), 3.5, 1e-12);
}

TEST_F(LanduseTest, VegetationPeriodOfTheBalance) {
    const landuseclass record =
        Parameters("VariableDayCount", "100 200 300", "1 2 3", "0 0 0",
                   "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;");
    struct Case {
        int day, start, stop;
    };
    // The two items are positions in JulDays, so 2 means day 200 and 3 means day 300. The answer
    // is the day itself when the request falls exactly on it and -1 on other days; day 299 gives
    // no stop.
    const Case cases[] = {
        {150, -1, -1}, {200, 200, -1}, {250, -1, -1}, {300, -1, 300}, {299, -1, -1}, {100, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(record.VegetationStartAtDay(log, c.day, 1, 2, 3, 400.0), c.start);
        EXPECT_EQ(record.VegetationStopAtDay(log, c.day, 1, 2, 3, 400.0), c.stop);
    }
    // 27 July 2001 is day 208: the sample day 200 shifted by 0.008 * 1000 days.
    const landuseclass shifted =
        Parameters("VariableDayCount", "100 200 300", "1 2 3", "0 0.008 0",
                   "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;");
    EXPECT_EQ(shifted.VegetationStartAtDate(log, 27, 7, 2001, 1, 2, 3, 1400.0), 208);
    // Without the two items the answer is 0 rather than -1, which tells "not configured" from "not
    // today".
    const landuseclass none = Parameters("VariableDayCount", "100 200 300", "1 2 3", "0 0 0");
    EXPECT_EQ(none.VegetationStartAtDay(log, 200, 1, 2, 3, 400.0), 0);
    EXPECT_EQ(none.VegetationStopAtDay(log, 300, 1, 2, 3, 400.0), 0);
}

TEST_F(LanduseTest, NFactorUsesUncorrectedSampleDays) {
    // The altitude dependence of 0.1 is there to show that it has no effect; these requests take
    // neither a cell nor an altitude.
    const landuseclass record =
        Parameters("VariableDayCount", "100 200", "1 3", "0.1 0.1", "n-factor = 0.5 0.9;");
    EXPECT_NEAR(record.NFactorAtDay(log, 150), 0.7, 1e-12);
    // The n-factor wraps at the year end like the other parameters: 50 of 266 days on the way from
    // 0.9 back to 0.5.
    EXPECT_NEAR(record.NFactorAtDay(log, 250), 0.9 - 0.4 * 50.0 / 266.0, 1e-12);
    EXPECT_NEAR(record.NFactorAtDate(log, 30, 5, 2001), 0.7, 1e-12);  // day 150
    const landuseclass absent = Parameters("VariableDayCount", "100 200", "1 3", "0 0");
    // A record read without an n-factor answers with the marker -9999.9 instead of throwing.
    EXPECT_NEAR(absent.NFactorAtDay(log, 150), -9999.9, 1e-9);
}

TEST_F(LanduseTest, RecordWithoutParametersIsRefused) {
    // Only a code is given, so there is nothing to interpolate. Sample-day and monthly requests
    // throw the same code and differ in their message.
    const landuseclass header(2);
    EXPECT_EQ(CodeOf([&] { header.LAIAtDay(log, 100, 1, 2, 3, 400.0); }), kLanduseTableFailure);
    EXPECT_EQ(CodeOf([&] { header.RscAtDate(log, 1, 5, 2001, 1, 2, 3, 400.0); }),
              kLanduseTableFailure);
    EXPECT_EQ(console(),
              "land use 2 holds no parameter values at sample days\n"
              "land use 2 holds no monthly values\n");
}

TEST(LanduseTableIndex, OnlyIndicesOfTheTable) {
    struct Case {
        double value;
        int index;
    };
    // Fractions are cut, so 2.9 gives 2, and values outside 1 to 3 give 0. NaN and 1.0e300 have to
    // be sorted out before the conversion, because turning a double that does not fit into an int
    // is undefined.
    const Case cases[] = {
        {1.0, 1},  {3.0, 3},     {2.9, 2},      {4.0, 0},     {0.0, 0},          {0.5, 0},
        {-1.0, 0}, {-9999.0, 0}, {-1.0e300, 0}, {1.0e300, 0}, {std::nan(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(LanduseTableIndex(c.value, 3), c.index);
    }
    // A pointer carries no length. The first element is built with 2, the number of land uses that
    // follow it, and accordingly 2 is accepted below and 3 is not.
    const LanduseTable table = {landuseclass(2), landuseclass(1), landuseclass(2)};
    EXPECT_EQ(LanduseTableIndex(2.0, table.data()), 2);
    EXPECT_EQ(LanduseTableIndex(3.0, table.data()), 0);
    EXPECT_EQ(LanduseTableIndex(1.0, static_cast<const landuseclass*>(nullptr)), 0);
}

// Requests from a parallel loop give what the same requests give one by one.
TEST_F(LanduseTest, ConcurrentRequestsKeepTheirOwnWorkingValues) {
    // The altitude dependences differ between sample days, so requests at different altitudes need
    // different corrected days. Values shared between threads would therefore show up in the
    // results.
    landuseclass record = Parameters(
        "DynamicPhenology_1", "1 90 -1 30 366", "0.1 0.2 0.3 0.4 0.5", "0 0.01 0 0 -0.01",
        "F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 300; "
        "maxStartJDforDP1 = 150;");
    LayerGrids start(-1.0);
    start.At(1, 2) = 100.0;
    start.At(3, 4) = 140.0;
    record.AttachCellPhenologyStart(start.Layers(), LayerGrids::Extent());
    const int count = 4000;
    std::vector<double> serial(count);
    std::vector<double> parallel(count);
    // Rows and columns together run through all 12 cells, of which two have a start. Days stop at
    // 28 so that each date exists in each month; an invalid one would throw, and an exception
    // leaving the parallel loop ends the program.
    const auto request = [&](int k) {
        const int row = 1 + k % 3;
        const int column = 1 + k % 4;
        return record.AlbedoAtDate(log, 1 + k % 28, 1 + k % 12, 2000 + k % 5, 1, row, column,
                                   400.0 + (k % 7) * 150.0);
    };
    for (int k = 0; k < count; ++k) serial[static_cast<std::size_t>(k)] = request(k);
#pragma omp parallel for num_threads(4) schedule(static, 1)
    // A chunk size of 1 gives neighbouring requests to different threads, so different cells,
    // dates and altitudes are worked on at the same time. Each pass writes only its own element.
    for (int k = 0; k < count; ++k) parallel[static_cast<std::size_t>(k)] = request(k);
    // Compared without a tolerance: each request does the same arithmetic in both loops, so even a
    // difference in the last digit counts as a failure.
    EXPECT_EQ(serial, parallel);
}

}  // namespace
