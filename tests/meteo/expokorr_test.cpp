/*
 * Checks expokorrklasse, which fills the pool grid radiation_correction with a factor per cell for
 * direct sun on slopes and can derive corr_temperature from it. A test sets aspect, slope and
 * temperature in an in-memory ModulePool, writes a control section to run.ctl, builds the module
 * from it and calls TimeStep with hour, day, month and year. Results are read back from the pool
 * by grid name and compared with hand formulas or with the solar functions. Module and pool share
 * the grids, so the old module has to give its grids back before the basin or the module is
 * replaced.
 */
#include "meteo/expokorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/modules/solar_geometry.h"
#include "support/module_pool_fixture.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Cut after nine decimals, about 6e-10 below pi. That is close to the 1e-9 tolerance of the slope
// check in IncidenceOnSlopes, so the number of digits is not irrelevant there.
constexpr double kPi = 3.141592653;

// A section with the given switch, step, method, steps per update and
// splittings; every grid gets write code 90 (accumulated, never written), so
// that the pool counts the updates.
std::string Section(int flowControl, int step, int method, int stepsPerUpdate = 1,
                    int splittings = 1) {
    // The lines carry no keys, so their order gives them their meaning: three grid names, each
    // with its write code, stand between the method and the two closing counts.
    // ConstructionFailures relies on this layout when it cuts the text after the first grid name.
    return "[radiation_correction]\n" + std::to_string(flowControl) + "\n" + std::to_string(step) +
           "\n" + std::to_string(method) +
           "  # method\ntkorr.asc\n90\n1.0   # scaling\nexkorr.asc\n90\nshape.asc\n90\n" +
           std::to_string(stepsPerUpdate) + "\n" + std::to_string(splittings) + "\n";
}

// 3 x 4 cells, cell (2, 4) outside the area; "temperature" 10 C, flat.
class RadiationCorrection : public ::testing::Test {
  protected:
    // Cells are counted from 1, so {2, 4} is the last column of the middle row. The input grids
    // are added before a module is built because construction needs them: without slope_aspect it
    // ends with code 33, as MissingSlopeGrid shows.
    RadiationCorrection() : log(dir / "diag.xml", 4, console), basin(3, 4, {{2, 4}}) {
        basin.Add("[elevation_model]", 500.0);
        aspect = basin.Add("slope_aspect", 0.0);
        slope = basin.Add("slope_angle", 0.0);
        temperature = basin.Add("temperature", 10.0);
    }
    ~RadiationCorrection() override { Release(); }
    // Releases the module's grids from the pool before the next one is built.
    void Release() {
        // The null check lets this run on a fresh fixture and several times in a row, as happens
        // when NewBasin is followed by Construct. ReleaseModule has to come before the reset,
        // while the object still exists.
        if (module) module->ReleaseModule();
        module.reset();
    }
    void NewBasin(const std::vector<std::pair<int, int>>& outside, double slopeDegrees = 0.0,
                  double aspectDegrees = 0.0, int rows = 3, int cols = 4) {
        // The module goes first because its grids live in the pool that the assignment below
        // replaces. The assignment also outdates the three grid pointers, which is why they are
        // taken again from Add.
        Release();
        basin = ModulePool(rows, cols, outside);
        basin.Add("[elevation_model]", 500.0);
        aspect = basin.Add("slope_aspect", aspectDegrees);
        slope = basin.Add("slope_angle", slopeDegrees);
        temperature = basin.Add("temperature", 10.0);
    }
    // Returns the error code of the construction, 0 on success. The shift is in hours here, so
    // 24.0 moves the step by a whole day; it goes straight into the arguments and not into the
    // section.
    int Construct(const std::string& section, double timeShift = 0.0) {
        Release();
        WriteFile(dir / "run.ctl", section);
        ModuleArguments args = basin.Arguments(dir / "run.ctl");
        args.timeShift = timeShift;
        // Starts at a value that no test expects, so a constructor that left the code unset could
        // not pass for a success.
        int error = -1;
        module = std::make_unique<expokorrklasse>(error, log, basin.registry.Entries(), 200, args);
        return error;
    }
    double** Grid(const std::string& name) { return basin.Find(name); }

    // Members are built in the order of declaration, whatever the initializer list says: log uses
    // dir and console, so both must stay above it.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool basin;
    double** aspect = nullptr;
    double** slope = nullptr;
    double** temperature = nullptr;
    std::unique_ptr<expokorrklasse> module;
};

// Each case states which grids a section creates. The correction grids need a switch above 0,
// corr_temperature needs method 2 or 4 as well, and temperature_night depends on the step of 1440
// minutes alone, so a daily step creates it even with the module off.
TEST_F(RadiationCorrection, Construction) {
    struct Case {
        const char* name;
        std::string section;
        int code;
        int method;
        bool grids;
        bool correctedTemperature;
        bool nightTemperature;
    };
    const std::vector<Case> cases = {
        {"method 1", Section(1, 60, 1), 0, 1, true, false, false},
        {"method 2", Section(1, 60, 2), 0, 2, true, true, false},
        {"method 3", Section(1, 60, 3), 0, 3, true, false, false},
        {"method 4", Section(1, 60, 4), 0, 4, true, true, false},
        {"method 7 is method 2", Section(1, 60, 7), 0, 2, true, true, false},
        {"daily steps", Section(1, 1440, 2), 0, 2, true, true, true},
        {"720 minutes get no night grid", Section(1, 720, 2), 0, 2, true, true, false},
        {"module off, daily", Section(0, 1440, 2), 0, 2, false, false, true},
        {"negative switch is off", Section(-1, 60, 2), 0, 2, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewBasin({{2, 4}});
        ASSERT_EQ(Construct(c.section), c.code) << console.str();
        EXPECT_EQ(module->GetFlowControl() > 0, c.grids);
        if (c.grids) {
            EXPECT_EQ(module->GetCorrectionMethod(), c.method);
        }
        for (const char* grid : {"radiation_correction", "Shadow", "Ieff_max"}) {
            EXPECT_EQ(basin.Find(grid) != nullptr, c.grids) << grid;
        }
        EXPECT_EQ(module->GetRadiationCorrectionGrid() != nullptr, c.grids);
        EXPECT_EQ(basin.Find("corr_temperature") != nullptr, c.correctedTemperature);
        EXPECT_EQ(basin.Find("temperature_night") != nullptr, c.nightTemperature);
        if (c.grids) {
            // Nodata outside the area, 0 inside.
            EXPECT_EQ(Grid("radiation_correction")[2][4], -9999.0);
            EXPECT_EQ(Grid("radiation_correction")[3][4], 0.0);
            // Shadow takes its file name from the section, while Ieff_max has no line there and
            // carries its own grid name.
            EXPECT_EQ(basin.pool[basin.IndexOf("Shadow")].fileName, "shape.asc");
            EXPECT_EQ(basin.pool[basin.IndexOf("Ieff_max")].fileName, "Ieff_max");
        }
        // Releasing must take the module's grids out of the pool again; leftovers would be found
        // by name in the next construction.
        Release();
        for (const char* grid : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature",
                                 "temperature_night"}) {
            EXPECT_EQ(basin.Find(grid), nullptr) << grid;
        }
    }
}

TEST_F(RadiationCorrection, ConstructionFailures) {
    EXPECT_EQ(Construct(Section(1, 60, 2, 1, 0)), 17);
    EXPECT_NE(console.str().find("number of splittings for radiation_correction must be at least "
                                 "1 (0)"),
              std::string::npos)
        << console.str();
    // The section ends right after the first grid name, so reading fails on the missing lines; the
    // message names the module's grid, which tells this failure from the splittings one with the
    // same code 17.
    EXPECT_EQ(Construct("[radiation_correction]\n1\n60\n2\ntkorr.asc\n"), 17);
    EXPECT_NE(console.str().find("Writegrid EXKORR for "), std::string::npos);
    // The temperature_night of a daily step needs a pool record too.
    basin.Fill();
    // Empties the console so that the message searched below must come from the next construction.
    // That one has the module switched off, hence temperature_night is what runs into the full
    // pool.
    console.str("");
    EXPECT_EQ(Construct(Section(0, 1440, 2)), 12);
    EXPECT_NE(console.str().find("no free grid left1000"), std::string::npos);
    EXPECT_EQ(Construct(Section(1, 60, 2)), 12);
}

TEST_F(RadiationCorrection, MissingSlopeGrid) {
    Release();
    basin = ModulePool(3, 4);
    basin.Add("[elevation_model]", 500.0);
    basin.Add("slope_angle", 0.0);
    EXPECT_EQ(Construct(Section(1, 60, 2)), 33);
    EXPECT_NE(console.str().find("slope_aspect not found in memory"), std::string::npos);
}

// Sun's position at the middle of the hour ending at `hour` on 21 June at
// the fixture's place.
solar::Position SunAt(double middle) {
    // The argument is the middle of a step, not its end: for the hourly step TimeStep(12, ...) the
    // tests pass 11.5.
    return solar::SolarPosition(21, 6, 46.95, 7.44, 15.0, middle);
}

TEST_F(RadiationCorrection, IncidenceOnSlopes) {
    // Flat cells get 1; a 30 degree slope facing the sun cos(z - 30)/cos z;
    // the slope facing away less than 1; all without shading (method 3).
    const solar::Position sun = SunAt(11.5);
    // Zenith angle of the sun. For a slope turned towards the sun the angle between beam and
    // surface normal is z minus the slope, so at z = 40 degrees a 30 degree slope would get cos 10
    // / cos 40 = 0.985 / 0.766 = 1.29.
    const double z = kPi / 2.0 - sun.elevation;
    aspect[1][1] = sun.azimuth * 180.0 / kPi;
    slope[1][1] = 30.0;
    aspect[1][2] = sun.azimuth * 180.0 / kPi + 180.0;
    slope[1][2] = 30.0;
    ASSERT_EQ(Construct(Section(1, 60, 3)), 0);
    module->TimeStep(12, 21, 6, 2016);
    double** factor = Grid("radiation_correction");
    EXPECT_NEAR(factor[1][1], std::cos(z - 30.0 * kPi / 180.0) / std::cos(z), 1e-9);
    EXPECT_LT(factor[1][2], 1.0);
    EXPECT_NEAR(factor[3][3], 1.0, 1e-12);
    EXPECT_EQ(factor[2][4], -9999.0);
    // Ieff_max is the direct radiation on the slope, the flat one the horizontal sum.
    const double beam = 1367.0 * std::pow(0.86, 0.9 / std::cos(z));
    EXPECT_NEAR(Grid("Ieff_max")[3][3], beam * std::cos(z), 1e-6);
    EXPECT_EQ(basin.pool[basin.IndexOf("Shadow")].stepCount, 1.0);
}

TEST_F(RadiationCorrection, NightAndOvercastSteps) {
    struct Case {
        const char* name;
        long hour;
        double sunshine;  // -1: no sunshine grid
        double factor;    // of the slope cell (1, 1)
    };
    const std::vector<Case> cases = {
        {"night step", 2, -1.0, 0.0},
        {"overcast slope counts as flat", 12, 0.05, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole basin slopes here, so a factor of 1 in the overcast case cannot come from a
        // flat cell.
        NewBasin({{2, 4}}, 30.0, 160.0);
        if (c.sunshine >= 0.0) basin.Add("sunshine_duration", c.sunshine);
        ASSERT_EQ(Construct(Section(1, 60, 4)), 0);
        module->TimeStep(c.hour, 21, 6, 2016);
        EXPECT_NEAR(Grid("radiation_correction")[1][1], c.factor, 1e-12);
        // At night the factor 0 leaves the temperature alone, unlike the factor 0 of a shaded
        // slope by day, which lowers it in NorthSlopeInWinterAndSunshine.
        if (c.factor == 0.0) {
            EXPECT_EQ(Grid("corr_temperature")[1][1], 10.0);
        }
    }
}

TEST_F(RadiationCorrection, TimeShiftPastMidnight) {
    // A shift that carries the step past midnight gives the factor of the
    // same local hour without shift.
    const struct {
        // The local hour is hour plus shift, brought back into one day: 22 + 14 = 36 gives 12, and
        // 3 - 16 = -13 gives 11.
        long hour;
        double shift;
        long localHour;
    } cases[] = {{12, 24.0, 12}, {22, 14.0, 12}, {3, -16.0, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        aspect[1][1] = 160.0;
        slope[1][1] = 30.0;
        ASSERT_EQ(Construct(Section(1, 60, 4, 1, 2)), 0);
        module->TimeStep(c.localHour, 21, 6, 2016);
        const double expected = Grid("radiation_correction")[1][1];
        // A factor above 1 proves that the reference step has sun on the slope; with 0 or 1 the
        // comparison could hold for the wrong hour.
        ASSERT_GT(expected, 1.0);
        ASSERT_EQ(Construct(Section(1, 60, 4, 1, 2), c.shift), 0);
        module->TimeStep(c.hour, 21, 6, 2016);
        EXPECT_NEAR(Grid("radiation_correction")[1][1], expected, 1e-12);
    }
}

TEST_F(RadiationCorrection, CapAtFiveTimesTheHorizontal) {
    // Low morning sun on an 85 degree slope facing it.
    double middle = 4.0;
    // Moves the middle forward by 0.05 hours until the sun stands at least 5 degrees high.
    solar::Position sun = SunAt(middle);
    while (sun.elevation < 5.0 * kPi / 180.0) sun = SunAt(middle += 0.05);
    // An hourly step with its middle there: it ends half an hour later, the
    // data hour plus a shift of whole minutes.
    const long hour = static_cast<long>(std::floor(middle + 0.5));
    // If the search stopped at 5.2, the step would end at 5.7: hour 5 and a shift of 42 minutes.
    // Rounding to whole minutes can move the middle a little, so the sun's position is computed
    // again from the rounded shift.
    const int shiftMinutes = static_cast<int>(std::lround((middle + 0.5 - hour) * 60.0));
    sun = SunAt(hour + shiftMinutes / 60.0 - 0.5);
    aspect[1][1] = sun.azimuth * 180.0 / kPi;
    slope[1][1] = 85.0;
    WriteFile(dir / "run.ctl", Section(1, 60, 3));
    int error = -1;
    Release();
    module = std::make_unique<expokorrklasse>(
        error, log, basin.registry.Entries(), 200,
        basin.Arguments(dir / "run.ctl", static_cast<double>(shiftMinutes)));
    ASSERT_EQ(error, 0);
    module->TimeStep(hour, 21, 6, 2016);
    const solar::DaylightSplit split =
        solar::DaylightFraction(21, 6, hour, 60.0, shiftMinutes / 60.0, 46.95, 7.44, 15.0);
    ASSERT_EQ(split.nightFraction, 0.0);
    // Makes sure that the cap is what gives 5. At an elevation of 5 degrees the uncapped ratio
    // would be cos 0 / sin 5 = 1 / 0.087, about 11.5. The check before it rules out a step that is
    // partly night.
    ASSERT_GT(std::cos(kPi / 2.0 - sun.elevation - 85.0 * kPi / 180.0),
              5.0 * std::sin(sun.elevation));
    EXPECT_NEAR(Grid("radiation_correction")[1][1], 5.0, 1e-12);
}

TEST_F(RadiationCorrection, NorthSlopeInWinterAndSunshine) {
    // A steep north slope in December gets no direct sun: factor 0 and the
    // temperature 0.5 ln 5 lower (k = 1, no sunshine grid: 0.5). With a
    // sunshine grid of nodata the same; with sunshine 0.8 the drop scales.
    for (double sunshine : {-1.0, -9999.0, 0.8}) {
        SCOPED_TRACE(sunshine);
        // A new basin per pass, since a sunshine grid added in one pass would still be there in
        // the next.
        NewBasin({{2, 4}});
        if (sunshine != -1.0) basin.Add("sunshine_duration", sunshine);
        slope[1][2] = 60.0;
        ASSERT_EQ(Construct(Section(1, 1440, 4, 1, 24)), 0);
        module->TimeStep(24, 21, 12, 2016);
        EXPECT_EQ(Grid("radiation_correction")[1][2], 0.0);
        EXPECT_EQ(Grid("Ieff_max")[1][2], 0.0);
        const double sigma = sunshine == 0.8 ? 0.8 : 0.5;
        // ln 5 = 1.609, so the cell drops by 0.805 to 9.195 with 0.5 and by 1.288 to 8.712 with
        // 0.8. The flat cell keeps its 10 degrees because ln 1 = 0.
        EXPECT_NEAR(Grid("corr_temperature")[1][2], 10.0 - sigma * std::log(5.0), 1e-4);
        EXPECT_NEAR(Grid("radiation_correction")[1][1], 1.0, 1e-12);
        EXPECT_DOUBLE_EQ(Grid("corr_temperature")[1][1], 10.0);
        // The daily step also copies the temperature into the night grid.
        EXPECT_EQ(Grid("temperature_night")[3][3], 10.0);
        EXPECT_EQ(Grid("temperature_night")[2][4], -9999.0);
    }
}

TEST_F(RadiationCorrection, StepsPerUpdate) {
    // Recomputed in steps 1, 4 and 7; the temperature correction and the
    // grid updates every step.
    aspect[1][1] = 90.0;
    slope[1][1] = 40.0;
    ASSERT_EQ(Construct(Section(1, 60, 4, 3)), 0);
    std::vector<double> factors;
    for (long hour = 7; hour <= 13; ++hour) {
        temperature[1][1] = static_cast<double>(hour);
        module->TimeStep(hour, 21, 6, 2016);
        const double r = Grid("radiation_correction")[1][1];
        factors.push_back(r);
        EXPECT_NEAR(Grid("corr_temperature")[1][1], hour + 0.5 * std::log(r), 1e-12);
    }
    // Index 0 is the step of hour 7, so indices 0, 3 and 6 are the recomputed steps and the others
    // must repeat their predecessor exactly.
    for (int step : {1, 2, 4, 5}) EXPECT_EQ(factors[step], factors[step - 1]) << step;
    EXPECT_NE(factors[3], factors[2]);
    EXPECT_NE(factors[6], factors[5]);
    for (const char* grid : {"radiation_correction", "corr_temperature", "Shadow"}) {
        EXPECT_EQ(basin.pool[basin.IndexOf(grid)].stepCount, 7.0) << grid;
    }
}

TEST_F(RadiationCorrection, SameResultsWithOneAndFourThreads) {
    const auto run = [&](int threads) {
        omp_set_num_threads(threads);
        Release();
        basin = ModulePool(29, 17, {{3, 5}, {20, 17}});
        double** z = basin.Add("[elevation_model]", 0.0);
        aspect = basin.Add("slope_aspect", 0.0);
        slope = basin.Add("slope_angle", 0.0);
        temperature = basin.Add("temperature", 5.0);
        for (int r = 1; r <= 29; ++r) {
            for (int c = 1; c <= 17; ++c) {
                z[r][c] = 400.0 + 150.0 * std::sin(0.4 * r) * std::cos(0.3 * c);
                aspect[r][c] = std::fmod(37.0 * r + 11.0 * c, 360.0);
                slope[r][c] = std::fmod(3.0 * r + 2.0 * c, 60.0);
            }
        }
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a lambda that returns a vector.
        EXPECT_EQ(Construct(Section(1, 180, 2, 1, 4)), 0);
        std::vector<double> out;
        for (long hour = 9; hour <= 18; hour += 3) {
            module->TimeStep(hour, 3, 11, 2016);
            for (const char* grid : {"radiation_correction", "Ieff_max", "corr_temperature"}) {
                double** g = Grid(grid);
                // Columns 1 to 17; the end pointer is one past the last column.
                for (int r = 1; r <= 29; ++r) out.insert(out.end(), g[r] + 1, g[r] + 18);
            }
        }
        return out;
    };
    const int previous = omp_get_max_threads();
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    // The thread count is global to the process, so it is put back for the tests that run
    // afterwards.
    omp_set_num_threads(previous);
    // Compared without tolerance: a sum whose order depends on the threads would already fail in
    // the last bit.
    EXPECT_EQ(one, four);
}

}  // namespace
