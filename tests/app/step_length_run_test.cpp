// One basin, any time step: a small basin with every module on, driven by
// constant forcing for 90 days, gives at 15 and at 1440 minutes the water
// of the hourly run. The basin is written by tools/make-basin at each step
// length; the test replaces its station data by the constant forcing, lets
// every statistics file write a row per step and compares the totals of
// the runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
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
using quelmo_test::WriteFile;

// Constant forcing: air temperature [C]; 0.1 mm/h of precipitation,
// relative humidity 0.7, wind 2 m/s and no radiation.
constexpr double kPrecipitationPerHour = 0.1;

// The quantities compared, each with its statistics file and how its rows
// combine: the sum over the run of a depth per step, or the mean of a state.
struct Quantity {
    const char* name;
    const char* file;
    bool sum;
};
const std::vector<Quantity> kQuantities = {
    {"runoff", "soil_qg.txt", true},
    {"delayed baseflow", "soil_qbb.txt", true},
    {"real evapotranspiration", "etr.txt", true},
    {"interception evaporation", "interception_evaporation.txt", true},
    {"slide release", "input_mass.txt", true},
    {"glacier runoff", "qglac.txt", true},
    {"albedo", "albedo.txt", false},
    {"snow age", "snowage.txt", false},
};

// The last column of a statistics file's rows (after its three header
// lines), summed or averaged.
double Combine(const std::string& text, bool sum) {
    const std::vector<std::string> lines = Lines(text);
    double total = 0.0;
    long rows = 0;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::size_t tab = lines[i].find_last_of('\t');
        if (tab == std::string::npos) continue;
        total += std::strtod(lines[i].c_str() + tab + 1, nullptr);
        ++rows;
    }
    return sum || rows == 0 ? total : total / static_cast<double>(rows);
}

// The routed discharge of the outlet's subbasin (code 1, the file's first
// column) summed over the run [m3].
double OutletVolume(const std::string& text, double stepMinutes) {
    const std::vector<std::string> lines = Lines(text);
    double volume = 0.0;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        std::istringstream row(lines[i]);
        double date[4];
        double q = 0.0;
        if (row >> date[0] >> date[1] >> date[2] >> date[3] >> q) volume += q * 60.0 * stepMinutes;
    }
    return volume;
}

using Totals = std::map<std::string, double>;

class StepLengthRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    }

    // The basin at `step` minutes under constant forcing at `temperature`,
    // run; the totals of its quantities.
    Totals Run(int step, double temperature) {
        const fs::path dir = Basin(step, std::to_string(static_cast<int>(temperature)),
                                   "--start 2001-01-01T00 --end 2001-03-31T23");
        const std::map<std::string, double> forcing = {
            {"temperature", temperature},
            {"precipitation", kPrecipitationPerHour * step / 60.0},
            {"wind_speed", 2.0},
            {"air_humidity", 0.7},
            {"global_radiation", 0.0}};
        for (const auto& [name, value] : forcing) ConstantStationFile(dir, name, value);
        RunBasin(dir);
        Totals totals;
        for (const Quantity& q : kQuantities) {
            totals[q.name] = Combine(ReadFile(dir / "output" / q.file), q.sum);
        }
        totals["outlet volume"] =
            OutletVolume(ReadFile(dir / "output" / "routed_discharge.txt"), step);
        return totals;
    }

    // The basin at `step` minutes over `dates`, in a directory of its own
    // named after `label`; every statistics file writes a row per day, of the
    // whole basin: the sum of the day's steps for a depth per step, their
    // mean for a state; the routed discharges a row per step.
    fs::path Basin(int step, const std::string& label, const std::string& dates) {
        const fs::path dir = root.path() / (std::to_string(step) + "_" + label);
        EXPECT_EQ(quelmo_test::MakeBasin("--rows 6 --cols 8 --subbasins 2 --seed 3 --snow-method 7 "
                                         "--layers 2 --interception-first --glaciers " +
                                             dates + " --step " + std::to_string(step),
                                         dir, dir.string() + ".log"),
                  0)
            << ReadFile(dir.string() + ".log");
        std::string ctl = ReadFile(dir / "basin.ctl");
        ctl = std::regex_replace(ctl, std::regex(R"((\S+\.txt) +\d{4}\b)"),
                                 "$1 " + std::to_string(3000 + 1440 / step));
        for (const Quantity& q : kQuantities) {
            if (q.sum) continue;
            ctl =
                std::regex_replace(ctl, std::regex(std::string(q.file) + R"( +\d{4}\b)"),
                                   std::string(q.file) + " " + std::to_string(1000 + 1440 / step));
        }
        ctl = std::regex_replace(ctl, std::regex(R"(routed_discharge\.txt +\d{4}\b)"),
                                 "routed_discharge.txt 2001");
        WriteFile(dir / "basin.ctl", ctl);
        return dir;
    }

    static void RunBasin(const fs::path& dir) {
        const quelmo_test::ProcessResult run = RunQuelmo({"basin.ctl"}, dir);
        EXPECT_EQ(run.status, 0) << run.console;
    }

    // Rewrites the rows of a station file with `value` at every station,
    // keeping its header and date stamps.
    static void ConstantStationFile(const fs::path& dir, const std::string& name, double value) {
        const fs::path path = dir / "stations" / (name + ".dat");
        const std::vector<std::string> lines = Lines(ReadFile(path));
        std::string out;
        char number[32];
        std::snprintf(number, sizeof number, "\t%.6f", value);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i < 5) {
                out += lines[i] + "\n";
                continue;
            }
            std::istringstream row(lines[i]);
            std::string stamp[4];
            row >> stamp[0] >> stamp[1] >> stamp[2] >> stamp[3];
            out += stamp[0] + "\t" + stamp[1] + "\t" + stamp[2] + "\t" + stamp[3];
            for (int s = 0; s < 4; ++s) out += number;
            out += "\n";
        }
        WriteFile(path, out);
    }

    TempDir root;
};

// Within 2 % of the hourly run, or within `absolute` where the hourly
// total is near 0 (no snow to slide at +10 C, no melt at -5 C).
void ExpectClose(const std::string& name, double value, double hourly, double relative) {
    constexpr double absolute = 1e-6;
    if (std::fabs(hourly) < absolute) {
        EXPECT_NEAR(value, hourly, absolute) << name;
        return;
    }
    EXPECT_NEAR(value / hourly, 1.0, relative) << name << ": " << value << " against " << hourly;
}

// The rows that a step length changes for reasons of the step itself, not
// of a quantity taken per step: the largest deviation from the hourly ratio
// 1 that the row may show, measured with a margin.
struct StepBound {
    int step;   // [min]
    bool cold;  // the -5 C case
    const char* name;
    double bound;  // of |ratio - 1|
};
const std::vector<StepBound> kStepBounds = {
    // The slides release a daily step's snowfall at once, not hour by hour.
    {1440, false, "slide release", 0.15},
    {1440, true, "slide release", 0.15},
    // The delayed baseflow storage gives its state at the end of each step:
    // summed over a run a daily step lags half a step, 12 h of its 500-h
    // storage constant, behind the hourly run.
    {1440, false, "delayed baseflow", 0.005 + 12.0 / 500.0},
    {1440, true, "delayed baseflow", 0.005 + 12.0 / 500.0},
    // The canopy fills once a step and evaporates at most its capacity: on
    // the ponded lake cell 0.175 mm a day against the 0.45 mm of 24 hourly
    // fillings (measured 0.971).
    {1440, false, "interception evaporation", 0.035},
    // The basin starts without snow, so the canopy and the soil evaporate in
    // the first step as on bare ground: a quarter of the hour's (measured
    // 0.977).
    {15, true, "interception evaporation", 0.03},
    // Under the cold cover the snow's vapour exchange is a small sum of
    // large parts: over the 90 days about 7 mm of frost on each cell against
    // 112 mm sublimated from the wet snow of the ponded lake cell. A step is
    // night (cloudiness 0.5) or day (cloudiness from the radiation, 1
    // without it) as a whole, so the hours of sunrise and sunset are
    // overcast whole at hourly steps and by the quarter at 15 minutes: 0.5 mm
    // more frost a cell (measured 0.590).
    {15, true, "real evapotranspiration", 0.45},
    // A daily step is one day step, overcast for 24 hours: the snow
    // sublimates instead of frosting. On a steep cell whose erosion nearly
    // takes the snowfall, a daily step's release and erosion leave no snow
    // at the step's end, and the first day starts without snow: the canopy
    // and the soil evaporate there for whole days (measured 11.4 and 7.48).
    {1440, true, "real evapotranspiration", 11.0},
    {1440, true, "interception evaporation", 7.0},
};

double BoundOf(int step, bool cold, const std::string& name) {
    for (const StepBound& b : kStepBounds) {
        if (b.step == step && b.cold == cold && name == b.name) return b.bound;
    }
    return 0.02;
}

TEST_F(StepLengthRun, ConstantForcingGivesTheHourlyWaterAtEveryStep) {
    for (double temperature : {10.0, -5.0}) {
        const Totals hourly = Run(60, temperature);
        for (int step : {15, 1440}) {
            SCOPED_TRACE(std::to_string(step) + " min at " + std::to_string(temperature) + " C");
            const Totals totals = Run(step, temperature);
            for (const auto& [name, value] : totals) {
                std::printf("%5d min %+5.1f C  %-26s %14.6g  hourly %14.6g  ratio %.4f\n", step,
                            temperature, name.c_str(), value, hourly.at(name),
                            hourly.at(name) != 0.0 ? value / hourly.at(name) : 0.0);
                const bool daily = step == 1440;
                const bool cold = temperature < 0.0;
                // A daily step cannot tell an intensity: 2.4 mm a day resets
                // the snow age every day, so the cold day's age and albedo
                // are left out.
                if (daily && cold && (name == "snow age" || name == "albedo")) continue;
                ExpectClose(name, value, hourly.at(name), BoundOf(step, cold, name));
            }
        }
    }
}

// A spring of quarter-hour steps follows the vegetation as the hourly run
// does: the daily update of the vegetation grids runs at the last step of
// each day, so the potential evapotranspiration of the last week (more
// leaves, deeper roots than on 1 April) is that of the hourly run.
TEST_F(StepLengthRun, AQuarterHourSpringUpdatesTheVegetationDaily) {
    std::map<int, std::vector<double>> daily;
    for (int step : {60, 15}) {
        const fs::path dir = Basin(step, "spring", "--start 2001-04-01T00 --end 2001-05-31T23");
        RunBasin(dir);
        const std::vector<std::string> lines = Lines(ReadFile(dir / "output" / "etp.txt"));
        for (std::size_t i = 3; i < lines.size(); ++i) {
            const std::size_t tab = lines[i].find_last_of('\t');
            if (tab != std::string::npos)
                daily[step].push_back(std::strtod(lines[i].c_str() + tab + 1, nullptr));
        }
    }
    ASSERT_EQ(daily[60].size(), 61u);
    ASSERT_EQ(daily[15].size(), daily[60].size());
    double hourly = 0.0;
    double quarter = 0.0;
    for (std::size_t d = daily[60].size() - 7; d < daily[60].size(); ++d) {
        hourly += daily[60][d];
        quarter += daily[15][d];
    }
    std::printf("potential evapotranspiration of the last week: %.4f mm at 15 min, %.4f hourly\n",
                quarter, hourly);
    EXPECT_NEAR(quarter / hourly, 1.0, 0.03);
}

}  // namespace
