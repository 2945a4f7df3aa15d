// The set-up object's own table gives February 29 days when the run ends in
// a leap year; its grids still close every month by the calendar of the
// month's own year, as the modules' grids do.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup/setup_fixture.h"
#include "support/test_support.h"

namespace setup_test {
namespace {

using Rows = std::vector<std::vector<double>>;

TEST_F(SetupTest, MonthlyGridsOfARunEndingInALeapYear) {
    WriteGrid("zones.asc", kZones);
    WriteGrid("dem.asc", Rows(3, std::vector<double>(4, 500.0)));
    WriteGrid("sky.asc", Rows(3, std::vector<double>(4, 1.0)));
    // From 1 January 2015 to 10 March 2016; a monthly mean of a set-up grid.
    std::string control =
        kGeneralSections + GridSections({"sky.asc sky_view fillcode = 0 writecode = 70"});
    const std::string time = "[model_time]\n0\n1\n1\n2001\n23\n1\n1\n2001\n";
    control.replace(control.find(time), time.size(),
                    "[model_time]\n0\n1\n1\n2015\n23\n10\n3\n2016\n");
    quelmo_test::WriteFile(dir / "run.ctl", control);
    int error = -1;
    auto setup = std::make_unique<SetupProbe>(error, log, dir / "run.ctl", registry.Entries(),
                                              registry.Size(), 1, pool.data());
    ASSERT_EQ(error, 0);
    ASSERT_EQ(RunSteps(*setup, 24), 0) << Console();
    ASSERT_EQ(setup->GetDaysPerMonth()[2], 29);
    const int sky = setup->FindGrid("sky_view", false);
    ASSERT_NE(sky, 0);
    double** grid = pool[static_cast<std::size_t>(sky)].data;
    // One daily step (hour 24) per date, with the date's value in every cell.
    struct Day {
        long year, month, day;
        double value;
        const char* written;  // the monthly mean written at its end, or ""
    };
    const Day days[] = {
        {2015, 2, 27, 1.0, ""}, {2015, 2, 28, 3.0, "sky_1502.mit"},
        {2015, 3, 1, 10.0, ""}, {2015, 3, 31, 20.0, "sky_1503.mit"},
        {2016, 2, 28, 1.0, ""}, {2016, 2, 29, 5.0, "sky_1602.mit"},
        {2016, 3, 1, 7.0, ""},
    };
    for (const Day& d : days) {
        SCOPED_TRACE(std::to_string(d.day) + "." + std::to_string(d.month) + "." +
                     std::to_string(d.year));
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) grid[r][c] = d.value;
        }
        setup->WriteSetupGrids(24, d.day, d.month, d.year);
        if (*d.written != '\0') {
            ASSERT_TRUE(std::filesystem::exists(dir / d.written));
            std::filesystem::remove(dir / d.written);
        }
        for (const char* name : {"sky_1502.mit", "sky_1503.mit", "sky_1602.mit"})
            EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
}

}  // namespace
}  // namespace setup_test
