// The evapotranspiration statistics files of a run add up: the total real
// evapotranspiration is the transpiration, the interception evaporation, the
// soil evaporation and the snow evaporation, also where an energy-balance
// snow model sublimates and deposits.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::RunQuelmo;
using quelmo_test::TempDir;

// The data rows of a statistics file: the values after the date columns.
std::vector<std::vector<double>> Rows(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : Lines(ReadFile(file.string()))) {
        if (line.size() < 4 || line.compare(0, 2, "20") != 0) continue;
        std::istringstream in(line);
        std::vector<double> values;
        for (double v; in >> v;) values.push_back(v);
        values.erase(values.begin(), values.begin() + 4);
        rows.push_back(values);
    }
    return rows;
}

// January, hourly, of a basin of three subbasins with one vegetation layer
// and the energy-balance snow model.
TEST(EvapotranspirationFiles, AddUpOverASnowMonth) {
    if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    setenv("OMP_WAIT_POLICY", "passive", 0);
    TempDir dir;
    ASSERT_EQ(quelmo_test::MakeBasin("--rows 12 --cols 17 --subbasins 3 --seed 3 --snow-method 7 "
                                     "--start 2001-01-01T00 --end 2001-01-31T23",
                                     dir.path(), dir / "make.log"),
              0)
        << ReadFile(dir / "make.log");
    const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.console;

    const fs::path out = dir.path() / "output";
    const auto total = Rows(out / "etr.txt");
    const std::vector<std::vector<std::vector<double>>> parts = {
        Rows(out / "etr_Layer_1.txt"), Rows(out / "interception_evaporation.txt"),
        Rows(out / "evar.txt"), Rows(out / "snowevap.txt")};
    ASSERT_EQ(total.size(), 31u);
    double snow = 0.0;  // sum of the basin's daily means of the snow evaporation [mm]
    for (std::size_t day = 0; day < total.size(); ++day) {
        SCOPED_TRACE(testing::Message() << "day " << day + 1);
        for (std::size_t column = 0; column < total[day].size(); ++column) {
            SCOPED_TRACE(testing::Message() << "column " << column + 1);
            double sum = 0.0;
            for (const auto& part : parts) {
                ASSERT_EQ(part.size(), total.size());
                sum += part[day][column];
            }
            // Each file rounds to 5 decimals.
            EXPECT_NEAR(total[day][column], sum, 3e-5);
        }
        snow += parts[3][day].back();
    }
    // The snow cover sublimates in a winter month.
    EXPECT_GT(snow, 1e-3);
}

}  // namespace
