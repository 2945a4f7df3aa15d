// The dates of consecutive station records advance by one model time step:
// hourly and longer steps by the step, shorter ones by 60 / step rows of each
// hour, the start record being its hour's first step; a jump ends the run
// with 52, naming the file, its line and both dates. At steps below an hour
// the input ends with the last row of the end hour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteo/meteo_fixture.h"

namespace {

using quelmo_test::MeteoTest;
using quelmo_test::SectionSpec;
using quelmo_test::StationRow;

class RecordStep : public MeteoTest {};

TEST_F(RecordStep, DatesAdvanceByOneModelStep) {
    struct Case {
        const char* name;
        double step;              // [min]; 0: no check
        std::vector<long> hours;  // one per row: 100 * (day - 1) + hour of January 2001
        int code;                 // of the reading, -1 for none
        std::string message;
        long end = 3023;  // end date as `hours`: 23 h of 31 January
        int steps = -1;   // steps until the input finishes; -1: not checked
    };
    const std::vector<Case> cases = {
        {"hourly", 60, {0, 1, 2, 3}, -1, ""},
        {"an hour missing",
         60,
         {0, 1, 3, 4},
         52,
         "s.dat of temperature, line 8: the date jumps from 1.1.2001 1 h to 1.1.2001 3 h, but "
         "with the time step of 60 minutes"},
        {"an hour repeated", 60, {0, 1, 1, 2}, 52, "from 1.1.2001 1 h to 1.1.2001 1 h"},
        {"two-hourly", 120, {0, 2, 4, 6}, -1, ""},
        {"hour 24 is hour 0 of the next day", 1440, {0, 24, 124, 224}, -1, ""},
        {"a day missing", 1440, {0, 24, 224}, 52, "from 1.1.2001 24 h to 3.1.2001 24 h"},
        {"quarter hours", 15, {0, 0, 0, 0, 1, 1, 1, 1, 2}, -1, ""},
        // The run's first step is its start hour's first quarter: data that
        // begin inside that hour would give its rows the sun and the day end
        // of the hour's first quarters.
        {"a partial first hour",
         15,
         {0, 0, 1, 1, 1, 1, 2},
         52,
         "line 8: the date jumps from 1.1.2001 0 h to 1.1.2001 1 h, but with the time step of 15 "
         "minutes the dates must follow one another step by step (4 rows of each hour)"},
        {"five quarter hours in one hour",
         15,
         {0, 0, 0, 0, 1, 1, 1, 1, 1},
         52,
         "line 14: the date jumps from 1.1.2001 1 h to 1.1.2001 1 h, but with the time step of "
         "15 minutes the dates must follow one another step by step (4 rows of each hour)"},
        {"three quarter hours in a later hour",
         15,
         {0, 0, 0, 0, 1, 1, 1, 2},
         52,
         "from 1.1.2001 1 h to 1.1.2001 2 h"},
        {"unchecked without a step", 0, {0, 3, 1, 7}, -1, ""},
        {"hourly steps end with the end hour", 60, {0, 1, 2, 3}, -1, "", 1, 2},
        {"quarter hours end with the end hour's last row",
         15,
         {0, 0, 0, 0, 1, 1, 1, 1, 2},
         -1,
         "",
         1,
         8},
        {"three quarter hours in the end hour",
         15,
         {0, 0, 0, 0, 1, 1, 1, 2},
         52,
         "line 13: the date jumps from 1.1.2001 1 h to 1.1.2001 2 h",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StationRow> rows;
        for (const long hour : c.hours)
            rows.push_back({2001, 1, 1 + hour / 100, hour % 100, {"1", "2", "3"}});
        args.endMonth = 1;
        args.endDay = 1 + c.end / 100;
        args.endHour = c.end % 100;
        SectionSpec section;
        section.stationLines = {
            WriteStations("s.dat", {450, 420, 500}, {50, 320, 180}, {250, 40, 160}, rows)};
        auto interpolator = Build(section);
        interpolator->SetRecordStep(c.step);
        consoleStream.str("");
        int steps = 1;
        const int code = CodeOf([&] {
            for (std::size_t k = 1; k < c.hours.size(); ++k) {
                interpolator->ReadNextRecord();
                if (interpolator->IsFinished() != 0) break;
                ++steps;
            }
        });
        EXPECT_EQ(code, c.code);
        if (c.steps >= 0) {
            EXPECT_EQ(steps, c.steps);
        }
        if (!c.message.empty()) {
            EXPECT_NE(console().find(c.message), std::string::npos) << console();
        }
    }
}

}  // namespace
