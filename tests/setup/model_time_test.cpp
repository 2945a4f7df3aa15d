/*
 * Checks how the start and end dates of a run are read from "[model_time]" and corrected. The
 * first tests call the correction and the leap-year rule directly on plain values, with a fresh
 * month table for each case. The fixture takes the longer path: it writes a control file, builds a
 * set-up object on it and runs three set-up steps. A step that fails throws an int, which the
 * fixture turns into a return value, while the message is looked up in the console stream.
 */
#include "setup/model_time.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/statistics_registry.h"
#include "setup/defltuzr.h"
#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// `read` is the input, `corrected` the expected result, and `february` the length that the
// correction must leave in entry 2 of the month table.
struct TimeCase {
    const char* name;
    ModelTime read;
    ModelTime corrected;
    int february;
};

// Fields in the order of "[model_time]": start hour, day, month, year, end
// hour, day, month, year.
ModelTime Time(long sh, long sd, long sm, long sy, long eh, long ed, long em, long ey) {
    return ModelTime{sh, sd, sm, sy, eh, ed, em, ey};
}

// Compares field by field, so that a failure names the field that differs.
void ExpectTime(const ModelTime& actual, const ModelTime& expected) {
    EXPECT_EQ(actual.startHour, expected.startHour);
    EXPECT_EQ(actual.startDay, expected.startDay);
    EXPECT_EQ(actual.startMonth, expected.startMonth);
    EXPECT_EQ(actual.startYear, expected.startYear);
    EXPECT_EQ(actual.endHour, expected.endHour);
    EXPECT_EQ(actual.endDay, expected.endDay);
    EXPECT_EQ(actual.endMonth, expected.endMonth);
    EXPECT_EQ(actual.endYear, expected.endYear);
}

TEST(ModelTime, Corrections) {
    // The cases add up to one order of work: years below 1000 get 1900 added (84 becomes 1984, 999
    // becomes 2899), months are clamped to 1..12, February is set from the end year, and days are
    // clamped last. Day 40 of month 14 thus becomes 31 December.
    const std::vector<TimeCase> cases = {
        {"two-digit years", Time(0, 1, 1, 84, 24, 31, 12, 85),
         Time(0, 1, 1, 1984, 24, 31, 12, 1985), 28},
        {"one-digit year and the year 1000", Time(0, 1, 1, 5, 0, 1, 1, 1000),
         Time(0, 1, 1, 1905, 0, 1, 1, 1000), 28},
        {"year 999 is completed", Time(0, 1, 1, 999, 0, 1, 1, 999),
         Time(0, 1, 1, 2899, 0, 1, 1, 2899), 28},
        {"month 0 and 13", Time(0, 1, 0, 2001, 0, 1, 13, 2001), Time(0, 1, 1, 2001, 0, 1, 12, 2001),
         28},
        {"negative month", Time(0, 1, -5, 2001, 0, 1, 2, 2001), Time(0, 1, 1, 2001, 0, 1, 2, 2001),
         28},
        {"30 February of a leap year", Time(0, 1, 1, 2004, 0, 30, 2, 2004),
         Time(0, 1, 1, 2004, 0, 29, 2, 2004), 29},
        {"29 February 2000 stays", Time(0, 1, 1, 2000, 0, 29, 2, 2000),
         Time(0, 1, 1, 2000, 0, 29, 2, 2000), 29},
        {"1900 is no leap year", Time(0, 1, 1, 1900, 0, 29, 2, 1900),
         Time(0, 1, 1, 1900, 0, 28, 2, 1900), 28},
        {"2003 is no leap year", Time(0, 1, 1, 2003, 0, 29, 2, 2003),
         Time(0, 1, 1, 2003, 0, 28, 2, 2003), 28},
        {"February of the start follows the end year", Time(0, 29, 2, 2004, 0, 1, 1, 2005),
         Time(0, 28, 2, 2004, 0, 1, 1, 2005), 28},
        {"and a leap end year lets the start keep 29 February", Time(0, 29, 2, 2003, 0, 1, 1, 2004),
         Time(0, 29, 2, 2003, 0, 1, 1, 2004), 29},
        {"31 April", Time(0, 0, 4, 2001, 0, 31, 4, 2001), Time(0, 1, 4, 2001, 0, 30, 4, 2001), 28},
        {"day limit after the month clamp", Time(0, 40, 14, 2001, 0, -3, 0, 2001),
         Time(0, 31, 12, 2001, 0, 1, 1, 2001), 28},
        {"hours are kept", Time(-7, 1, 1, 2001, 300, 1, 1, 2001),
         Time(-7, 1, 1, 2001, 300, 1, 1, 2001), 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The correction changes this table in place, so each case needs its own copy; a 29 left
        // by a leap year would otherwise reach the next case.
        std::array<int, 13> days = modelobject::kDaysPerMonth;
        ModelTime time = c.read;
        CorrectModelTime(time, days);
        ExpectTime(time, c.corrected);
        EXPECT_EQ(days[2], c.february);
        // The other months keep their lengths.
        std::array<int, 13> expected = modelobject::kDaysPerMonth;
        expected[2] = c.february;
        EXPECT_EQ(days, expected);
    }
}

TEST(ModelTime, GregorianLeapYears) {
    // Centuries divisible by 400 are leap years, as are other years divisible by 4.
    for (long year : {1600L, 2000L, 2004L, 1996L, 2400L})
        EXPECT_TRUE(IsGregorianLeapYear(year)) << year;
    // Four of these are centuries that 400 does not divide; 2001 fails the division by 4.
    for (long year : {1700L, 1800L, 1900L, 2001L, 2100L})
        EXPECT_FALSE(IsGregorianLeapYear(year)) << year;
}

// Holds no "[model_time]" section, so each test appends its own, or none at all to provoke the
// failure.
const std::string kGeneral =
    "[output_interval]\n24\n1\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n1\n"
    "[meteo_data_count]\n0\n[meteo_names]\n"
    "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n";

class SetupModelTimeTest : public ::testing::Test {
  protected:
    // The first three set-up steps on a control file with `modelTime`.
    int RunSteps(const std::string& modelTime) {
        WriteFile(dir / "run.ctl", kGeneral + modelTime);
        // Starts at a value other than 0, so that the check below proves the constructor has set
        // it.
        int error = -1;
        setup = std::make_unique<defaultini>(error, log, dir / "run.ctl", registry.Entries(),
                                             registry.Size(), 1, pool.data());
        EXPECT_EQ(error, 0);
        try {
            bool done = false;
            for (int step = 0; step < 3; ++step) setup->RunSetupStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // The order of these members matters: the log writes into `dir` and to `console`, and the
    // set-up object uses the log, the pool and the registry. Being declared last, it is destroyed
    // first.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    StatisticsRegistry registry;
    std::unique_ptr<defaultini> setup;
};

TEST_F(SetupModelTimeTest, ReadsCorrectsAndKeysTheEnd) {
    ASSERT_EQ(RunSteps("[model_time]\n0 start hour\n29\n2\n4\n24 end hour\n31\n12\n99\n"), 0)
        << console.str();
    // 1999 is no leap year, so the start's 29 February becomes the 28th.
    ExpectTime(setup->GetModelTime(), Time(0, 28, 2, 1904, 24, 31, 12, 1999));
    EXPECT_EQ(setup->GetDaysPerMonth()[2], 28);
    // A month weighs 31 * 250 = 7750 and a year 12 * 7750 = 93000, so keys rise with the date:
    // hour 24 stays below the 250 of the next day.
    EXPECT_EQ(setup->GetEndDateKey(), 1999 * 93000 + 12 * 7750 + 31 * 250 + 24);
    EXPECT_EQ(setup->GetEndDateKey(), 186007774);
    RunSettings settings;
    setup->GetRunSettings(settings);
    EXPECT_EQ(settings.startDay, 28);
    EXPECT_EQ(settings.startMonth, 2);
    EXPECT_EQ(settings.startYear, 1904);
    EXPECT_EQ(settings.endHour, 24);
    EXPECT_EQ(settings.endDay, 31);
    EXPECT_EQ(settings.endMonth, 12);
    EXPECT_EQ(settings.endYear, 1999);
}

TEST_F(SetupModelTimeTest, Failures) {
    struct Case {
        std::string section;
        std::string message;
    };
    // The sections break off or turn unreadable at different fields, and the message must name the
    // first field that could not be read.
    const std::vector<Case> cases = {
        {"", "error in control file, [model_time]; (EOF)not found!\n"},
        {"[model_time]\nnoon\n", "error in control file, starting hour in ; defaultsnot found!\n"},
        {"[model_time]\n0\n1\n1\n2000\n24\n31\n",
         "error in control file, end month in ; "
         "defaultsnot found!\n"},
        {"[model_time]\n0\n1\n1\n2000\n24\nlast\n12\n2000\n",
         "error in control file, and day in ; defaultsnot found!\n"},
        {"[model_time]\n0\n1\n1\n2000\n24\n31\n12\n",
         "error in control file, end year in ; "
         "defaultsnot found!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        // Drops the output of the previous case, whose message could otherwise satisfy the search
        // below.
        console.str("");
        EXPECT_EQ(RunSteps(c.section), 17);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

}  // namespace
