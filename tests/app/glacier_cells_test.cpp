// Which cells are glacier: every module of a run takes the glacier grid the
// snow module uses, also when the pool holds a second glacier grid.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/modappli.h"
#include "support/stepped_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::SteppedRun;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

class GlacierCells : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
        previous = fs::current_path();
    }
    void TearDown() override {
        if (!previous.empty()) fs::current_path(previous);
    }

    // A 6 x 8 basin with a glacier ("GlacierizedCells") over a summer day;
    // the glacier section is switched to the static method, which takes
    // "ice_firn": a second glacier grid in which cell (3, 1) is land and
    // cell (4, 3) glacier, the other way round from "GlacierizedCells".
    void MakeBasin() {
        ASSERT_EQ(quelmo_test::MakeBasin("--rows 6 --cols 8 --subbasins 1 --seed 4 --glaciers "
                                         "--start 2001-07-01T00 --end 2001-07-01T23",
                                         dir.path(), dir / "make.log"),
                  0)
            << ReadFile(dir / "make.log");
        std::string ctl = ReadFile(dir / "basin.ctl");
        const auto replace = [&](const std::string& from, const std::string& to) {
            const auto at = ctl.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            ctl.replace(at, from.size(), to);
        };
        replace("[ice_firn]\n11 ", "[ice_firn]\n1 ");
        replace("[standard_grids]\n13\n", "[standard_grids]\n14\nice.asc ice_firn fillcode = 0\n");
        WriteFile(dir / "basin.ctl", ctl);
        std::vector<std::string> lines = Lines(ReadFile(dir / "grids/glacier_share.asc"));
        ASSERT_EQ(lines.size(), 12u);
        std::string ice;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> cells;
            std::istringstream row(lines[i]);
            for (std::string cell; row >> cell;) cells.push_back(cell);
            if (i == 6 + 2) {  // row 3
                ASSERT_EQ(cells[0], "1");
                cells[0] = "0";
            }
            if (i == 6 + 3) {  // row 4
                ASSERT_EQ(cells[2], "0");
                cells[2] = "1";
            }
            for (std::size_t k = 0; k < cells.size(); ++k) ice += (k > 0 ? "\t" : "") + cells[k];
            ice += "\n";
        }
        WriteFile(dir / "grids/ice.asc", ice);
    }

    TempDir dir;
    fs::path previous;
};

TEST_F(GlacierCells, EveryModuleTakesTheSnowModulesGlacierGrid) {
    MakeBasin();
    fs::current_path(dir.path());
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml"), 3, console);
    auto run = std::make_unique<SteppedRun>(log);
    ASSERT_NO_THROW(run->Build(log, "basin.ctl")) << console.str();
    double** total = run->Grid("real_transpiration0");
    double** interception = run->Grid("interception_evaporation0");
    double** throughfall = run->Grid("throughfall0");
    ASSERT_NE(total, nullptr);
    ASSERT_NE(interception, nullptr);
    ASSERT_NE(throughfall, nullptr);
    double land = 0.0;  // evapotranspiration of (3, 1) over the day [mm]
    int steps = 0;
    while (!run->Finished()) {
        run->StepOnce();
        ++steps;
        SCOPED_TRACE(testing::Message() << "step " << steps);
        land += total[3][1];
        // The glacier cell of "ice_firn" gives no evapotranspiration and
        // holds no water on a canopy, in every module.
        EXPECT_EQ(total[4][3], 0.0);
        EXPECT_EQ(interception[4][3], 0.0);
        EXPECT_EQ(throughfall[4][3], 0.0);
    }
    EXPECT_EQ(steps, 24);
    EXPECT_GT(land, 0.5);
    run->ClearMemory();
}

}  // namespace
