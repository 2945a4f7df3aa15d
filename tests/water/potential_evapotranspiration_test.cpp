/*
 * Checks the potential evapotranspiration of the module, first its formulas and then whole steps
 * on a small basin. A test adds input grids to the pool, has Construct write a control file and
 * build the module, calls PotentialEvapotranspirationStep with hour, day, month and year, and
 * reads the results from the same pool. Many expected values come from the shared kernels, so the
 * tests look at what the module adds: daylight parts, radiation correction, temperature split and
 * nodata. Grids have to be in the pool before Construct.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/modules/solar_geometry.h"
#include "support/module_pool_fixture.h"
#include "support/test_support.h"
#include "water/etpetr.h"
#include "water/evapotranspiration_kernels.h"
#include "water/penman_monteith.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

TEST(EvapotranspirationFormulas, ByHand) {
    using namespace evapotranspiration;
    // Hamon: 12 h of daylight (day fraction 0.5), monthly factor 1.
    EXPECT_NEAR(Hamon(1.0, 0.5, 20.0), 2.852, 0.001);
    EXPECT_NEAR(Hamon(1.0, 0.5, 10.0), 1.551, 0.001);
    EXPECT_NEAR(Wendling(1.0, 5000.0, 0.1, 15.0), 3.384, 0.001);
    EXPECT_NEAR(Haude(20.0, 0.26, 0.5), 3.03, 0.005);
    // The product 0.29 * 42.4 hPa * 0.8 would be about 9.8 mm; the result is cut at 7.
    EXPECT_EQ(Haude(30.0, 0.29, 0.8), 7.0);
    // Below 0 C over ice: 6.11 exp(22.46 T / (272.46 + T)).
    EXPECT_NEAR(HaudeSaturationPressure(-2.0), 6.11 * std::exp(22.46 * -2.0 / 270.46), 1e-12);
    // Clear sky: sin h 0.5, tau 0.7, 1013 hPa, one hour: 1367 0.7^2 0.5.
    const double sine = 0.5;
    EXPECT_NEAR(ClearSkyRadiation(&sine, 1, 1.0, std::log(0.7), 1013.0), 334.9, 0.05);
    const double low[] = {0.017, 0.5};
    // Intervals are added up, not averaged. At sin h 0.017 the path is about 59 air masses and
    // nothing measurable of the beam arrives, so the sum stays that of the one interval.
    EXPECT_NEAR(ClearSkyRadiation(low, 2, 1.0, std::log(0.7), 1013.0), 334.9, 0.05);
    EXPECT_NEAR(Cloudiness(0.0), 0.997, 1e-12);
    EXPECT_EQ(Cloudiness(1.2), 0.0);
}

// The module with its step state open to the tests.
class TestModule : public verdunstungsmodellklasse {
  public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    int SubIntervals() const { return subIntervalCount; }
};

// Builds the text of the control section. Its rows carry no keys, so their order counts: switch,
// step in minutes, method, then the tables. The tests use method 1 for Penman-Monteith, 2 for
// Hamon, 3 for Wendling and 4 for Haude. statCode goes to every statistics file alike.
std::string Section(int step, int method, int statCode = 1001) {
    const std::string code = std::to_string(statCode);
    // Rows behind the expected values: the first monthly row is Hamon's factor (June 0.2, July
    // 1.0), the second Haude's (June 0.28). 0.2 0.3 0.3 0.2 turns sunshine into relative
    // radiation, and 0.072 -0.808 1.749 -0.239 does the reverse. 1000 is the height scale of the
    // temperature amplitude, and the last monthly row is the amplitude itself, 8 K in June.
    return "[evapotranspiration]\n1\n" + std::to_string(step) + "\n" + std::to_string(method) +
           "\n0.1 0.12 0.14 0.16 0.18 0.2 1.0 0.18 0.16 0.14 0.12 0.1\n"
           "0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2\n1.0\n"
           "etp.asc\n0\netp.stat " +
           code + "\netr.asc\n0\netr.stat " + code + "\nevap.asc\n0\nevap.stat " + code +
           "\nevar.asc\n0\nevar.stat " + code + "\nevrs.asc\n0\nevrs.stat " + code +
           "\neip.asc\n0\neip.stat " + code + "\nrgex.stat " + code +
           "\n0.2 0.3 0.3 0.2\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n"
           "3 4 5 6 7 8 8 7 6 5 4 3\n0.7 0.1\ncloudiness.stat " +
           code + "\n";
}

// 3 x 4 cells, (3, 1) outside the area; one grass layer and hourly inputs.
class PotentialStep : public ::testing::Test {
  protected:
    PotentialStep() : log(dir / "diag.xml", 4, console) { NewBasin(3, 4); }
    ~PotentialStep() override { Release(); }

    // Replaces the pool, so the module working on the old one goes first. Grid pointers that a
    // test got from the old pool must not be used afterwards; temperature is set anew here.
    // Sunshine and radiation are left to the tests, as the module's path depends on which of them
    // it finds.
    void NewBasin(int rows, int cols, double basinLatitude = 46.95) {
        Release();
        basin = std::make_unique<ModulePool>(rows, cols, std::vector<std::pair<int, int>>{{3, 1}});
        latitude = basinLatitude;
        ModulePool& b = *basin;
        b.Add("[elevation_model]", 500.0);
        b.Add("albedo", 0.2);
        b.Add("SurfaceEvaporationResistance", 150.0);
        b.Add("landuse1", 1.0);
        b.Add("leaf_area_index1", 2.0);
        b.Add("root_depth1", 0.5);
        b.Add("vegetation_coverage_degree1", 0.8);
        b.Add("SurfaceCanopyResistance1", 60.0);
        b.Add("SurfaceIntercepResistance1", 10.0);
        b.Add("RoughnessLength1", 0.1);
        temperature = b.Add("temperature", 20.0);
        b.Add("wind_speed", 2.0);
        b.Add("air_humidity", 0.6);
    }
    void Release() {
        if (module) module->ReleaseModule();
        module.reset();
    }
    // Builds the module on the grids now in the pool and returns its error code, 0 for success. An
    // earlier module is released first, so anything set on it, such as a correction grid, has to
    // be set again.
    int Construct(const std::string& section, double timeShift = 0.0) {
        Release();
        WriteFile(dir / "run.ctl", section);
        ModuleArguments args = basin->Arguments(dir / "run.ctl");
        args.outputDirectory = dir.path().string() + "/";
        args.timeShift = timeShift;
        args.latitude = latitude;
        args.outputInterval = 1000;
        int error = -1;
        module = std::make_unique<TestModule>(error, log, basin->registry.Entries(), 200, args);
        return error;
    }
    // Indices start at 1; the default cell (2, 2) lies inside the area. A missing grid is reported
    // as a test failure instead of being dereferenced.
    double At(const std::string& grid, int r = 2, int c = 2) {
        double** g = basin->Find(grid);
        if (g == nullptr) {
            ADD_FAILURE() << "no grid " << grid;
            return -1.0;
        }
        return g[r][c];
    }

    // log is built from dir and console, so both have to stay above it.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    std::unique_ptr<ModulePool> basin;
    double latitude = 46.95;
    double** temperature = nullptr;
    std::unique_ptr<TestModule> module;
};

// The day part of an hourly step of the grass cell with relative sunshine s
// and global radiation g, through the kernel.
penman_monteith::LayerResult GrassDay(double s, double g, double t, double netRadiation = -1.0) {
    penman_monteith::LayerInputs in;
    in.top = true;
    in.lowest = true;
    in.day = true;
    in.temperature = t;
    in.fraction = 1.0;
    in.stepMinutes = 60.0;
    in.leafAreaIndex = 2.0;
    in.cover = 0.8;
    in.canopyResistance = 60.0;
    in.interceptionResistance = 10.0;
    in.soilResistance = 150.0;
    in.roughness = 0.1;
    in.windSpeed = 2.0;
    in.pressure = penman_monteith::AirPressure(500.0, t);
    in.saturationPressure = evapotranspiration::SaturationVapourPressure(t);
    in.vapourPressure = 0.6 * in.saturationPressure;
    in.netRadiationGiven = netRadiation >= 0.0;
    in.netRadiation = netRadiation;
    in.netShortwave = g * 0.8;
    in.relativeSunshine = s;
    in.diffuseFraction = 0.2;
    penman_monteith::LayerState state;
    return penman_monteith::Layer(in, state);
}

TEST_F(PotentialStep, HourlyDayAgainstTheKernel) {
    basin->Add("sunshine_duration", 0.6);
    double** global = basin->Add("global_radiation", 500.0);
    ASSERT_EQ(Construct(Section(60, 1)), 0) << console.str();
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    const penman_monteith::LayerResult day = GrassDay(0.6, 500.0, 20.0);
    EXPECT_NEAR(At("pot_transpiration1"), day.transpiration, 1e-12);
    EXPECT_NEAR(At("potential_InterceptionEvap1"), day.interception, 1e-12);
    EXPECT_NEAR(At("potential_evaporation"), day.soilEvaporation, 1e-12);
    // Grid 0 is the sum of transpiration and soil evaporation; interception is not in it.
    EXPECT_NEAR(At("pot_transpiration0"), day.transpiration + day.soilEvaporation, 1e-12);
    EXPECT_GT(day.transpiration, 0.05);
    EXPECT_EQ(At("AspectCorrectedGlobalRadiation"), 500.0);
    const double h = evapotranspiration::Cubic({0.2, 0.3, 0.3, 0.2}, 0.6);
    EXPECT_NEAR(At("cloudiness"), evapotranspiration::Cloudiness(h), 1e-12);
    EXPECT_EQ(At("pot_transpiration0", 3, 1), -9999.0);
    EXPECT_EQ(global[2][2], 500.0);
    // With a correction factor of 2 the input grid holds the corrected
    // value; a second step on the same (not rewritten) input gives it again.
    Release();
    // Row 0 and column 0 are padding, as the grids count from 1: four rows of five values, with a
    // null pointer for row 0.
    std::vector<double> factors(4 * 5, 2.0);
    std::vector<double*> rows = {nullptr, &factors[5], &factors[10], &factors[15]};
    ASSERT_EQ(Construct(Section(60, 1)), 0);
    module->SetRadiationCorrectionGrid(rows.data());
    // Only the share 0.8 * 0.6 = 0.48 is multiplied by the factor, so 500 becomes 740. Correcting
    // the corrected value again would give 1095.
    const double corrected = (0.8 * 0.6 * (2.0 - 1.0) + 1.0) * 500.0;
    for (int step = 0; step < 2; ++step) {
        module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
        EXPECT_NEAR(global[2][2], corrected, 1e-9);
        EXPECT_NEAR(At("AspectCorrectedGlobalRadiation"), corrected, 1e-9);
    }
    // A producer that writes the input again starts from its new value.
    global[2][2] = 300.0;
    // The module has to tell a new 300 from its own 740 left in the grid.
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    EXPECT_NEAR(global[2][2], (0.8 * 0.6 + 1.0) * 300.0, 1e-9);
}

TEST_F(PotentialStep, NightStepsAndTheMeanSunshine) {
    double** sunshine = basin->Add("sunshine_duration", 0.0);
    basin->Add("global_radiation", 200.0);
    ASSERT_EQ(Construct(Section(60, 1)), 0);
    // The daylight hours of 21 June get sunshine 0.2, 0.4, ... in turn; the
    // first night step then holds their mean.
    double sum = 0.0;
    int count = 0;
    for (long hour = 6; hour <= 24; ++hour) {
        sunshine[2][2] = 0.2 * (1 + hour % 4);
        module->PotentialEvapotranspirationStep(hour, 21, 6, 2016);
        const bool night = At("cloudiness") == 0.5 && At("AspectCorrectedGlobalRadiation") == 0.0;
        if (!night) {
            sum += sunshine[2][2];
            ++count;
        } else {
            ASSERT_GT(count, 10);
            // The sunshine written for the night hour itself is not in the sum, so it must not
            // enter the module's mean either.
            EXPECT_NEAR(At("SSDTemp"), sum / count, 1e-12);
            EXPECT_GE(At("pot_transpiration1"), 0.0);
            break;
        }
    }
    // Hours 6 to 24 are 19 steps; a count of 19 would mean that no night came and the checks above
    // did not run.
    ASSERT_LT(count, 19);
}

TEST_F(PotentialStep, SunshineFromRadiationAlone) {
    // Without a sunshine grid the relative radiation H is the radiation over
    // the clear-sky radiation, at most 1: a bright hour gives H = 1, so
    // s = CS(1) = 0.774 and the cloudiness 0.997 + 0.4473 - 1.4059; a dark one
    // H below the threshold 0.2431, so s = 0.
    double** global = basin->Add("global_radiation", 5000.0);
    global[1][2] = 1.0;
    ASSERT_EQ(Construct(Section(60, 1)), 0);
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    EXPECT_NEAR(At("cloudiness"), 0.997 + 0.4473 - 1.4059, 1e-12);
    EXPECT_NEAR(At("SSDTemp"), 0.072 - 0.808 + 1.749 - 0.239, 1e-12);
    EXPECT_EQ(At("SSDTemp", 1, 2), 0.0);
    EXPECT_NEAR(At("cloudiness", 1, 2), 0.997, 1e-3);
    // The cap of the corrected radiation: 1260 Wh/m2 in a daylit hour.
    EXPECT_EQ(At("AspectCorrectedGlobalRadiation"), 1260.0);
}

TEST_F(PotentialStep, DailyStepSplitsTheTemperature) {
    double** night = basin->Add("temperature_night", 20.0);
    basin->Add("sunshine_duration", 0.5);
    ASSERT_EQ(Construct(Section(1440, 1)), 0) << console.str();
    // 15 June: the June amplitude (8 K) exactly; H from the sunshine.
    const double h = evapotranspiration::Cubic({0.2, 0.3, 0.3, 0.2}, 0.5);
    // H is 0.45, so the amplitude is 0.45 * 8 * exp(-0.5), about 2.18 K.
    const double amplitude = h * 8.0 * std::exp(-500.0 / 1000.0);
    // February counts 28 days although 2016 is a leap year: the formula uses a year of 365 days.
    const int dayOfYear = 31 + 28 + 31 + 30 + 31 + 15;
    // Day 166 gives about -0.096, so the day gets 20 + 0.604 * 2.18 = 21.32 C and the night 20 -
    // 0.396 * 2.18 = 19.14 C. The two shares add up to 1, so day and night lie one amplitude
    // apart.
    const double annual = std::cos(2.0 * 3.141592653 * dayOfYear / 365.0) * 0.1;
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        module->PotentialEvapotranspirationStep(24, 15, 6, 2016);
        // The change does not add up over steps whose producer did not
        // write the grids again.
        EXPECT_NEAR(temperature[2][2], 20.0 + (0.7 + annual) * amplitude, 1e-9);
        EXPECT_NEAR(night[2][2], 20.0 - (0.3 - annual) * amplitude, 1e-9);
    }
    EXPECT_GT(At("pot_transpiration1"), 0.5);
    EXPECT_EQ(At("SSDTemp"), 0.5);
}

TEST_F(PotentialStep, LongPolarDayStep) {
    // 2880 minutes of polar day at 80 N: 48 daylight sub-intervals, and
    // Hamon twice its daily value.
    NewBasin(3, 4, 80.0);
    basin->Add("global_radiation", 9000.0);
    basin->Add("temperature_night", 10.0);
    ASSERT_EQ(Construct(Section(2880, 1)), 0) << console.str();
    module->PotentialEvapotranspirationStep(24, 21, 6, 2016);
    EXPECT_EQ(module->SubIntervals(), 48);
    EXPECT_GT(At("pot_transpiration1"), 0.0);
    EXPECT_LE(At("cloudiness"), 1.0);
    double etp[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        NewBasin(3, 4, 80.0);
        ASSERT_EQ(Construct(Section(i == 0 ? 1440 : 2880, 2)), 0) << console.str();
        module->PotentialEvapotranspirationStep(24, 21, 6, 2016);
        etp[i] = At("pot_transpiration0");
    }
    // 21 June: between the June factor 0.2 on day 16 and the July factor 1.0
    // on day 46; day fraction 1.
    EXPECT_NEAR(etp[0], evapotranspiration::Hamon(0.2 + (1.0 - 0.2) * 5.0 / 30.0, 1.0, 20.0), 1e-9);
    EXPECT_NEAR(etp[1], 2.0 * etp[0], 1e-12);
}

TEST_F(PotentialStep, NetRadiationIsSharedByTheParts) {
    basin->Add("sunshine_duration", 0.6);
    basin->Add("net_radiation", 300.0);
    ASSERT_EQ(Construct(Section(60, 1)), 0);
    // The hour of sunset: both parts; their net radiation adds up to 300.
    long hour = 17;
    for (; hour <= 23; ++hour) {
        const solar::DaylightSplit split =
            solar::DaylightFraction(21, 6, static_cast<double>(hour), 60.0, 0.0, 46.95, 7.44, 15.0);
        // Looks for an hour with more than 5 % of both day and night. If there is none, hour ends
        // at 24 and the assertion below stops the test.
        if (split.nightFraction > 0.05 && split.dayFraction > 0.05) break;
    }
    ASSERT_LE(hour, 23);
    module->PotentialEvapotranspirationStep(hour, 21, 6, 2016);
    // Without global radiation the corrected radiation is the net radiation.
    EXPECT_EQ(At("AspectCorrectedGlobalRadiation"), 300.0);
    EXPECT_GT(At("pot_transpiration1"), 0.0);
    Release();
    // With the whole net radiation in one part (an hour of full day) the
    // demand equals the kernel's.
    ASSERT_EQ(Construct(Section(60, 1)), 0);
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    // The last argument makes the kernel take 300 as net radiation, so neither albedo nor
    // long-wave loss is applied to it.
    EXPECT_NEAR(At("pot_transpiration1"), GrassDay(0.6, 300.0, 20.0, 300.0).transpiration, 1e-12);
}

TEST_F(PotentialStep, NodataInputsGiveNoDemand) {
    basin->Add("sunshine_duration", 0.6);
    basin->Add("global_radiation", 500.0);
    double** wind = basin->Find("wind_speed");
    ASSERT_NE(wind, nullptr);
    wind[1][3] = -9999.0;
    temperature[2][2] = -9999.0;
    temperature[1][2] = -9999.0;
    ASSERT_EQ(Construct(Section(60, 1)), 0);
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    for (const auto& [r, c] : {std::pair{2, 2}, {1, 2}, {1, 3}}) {
        EXPECT_EQ(At("pot_transpiration0", r, c), 0.0);
        EXPECT_EQ(At("potential_evaporation", r, c), 0.0);
    }
    EXPECT_GT(At("pot_transpiration0", 3, 3), 0.0);
    const std::string text = console.str();
    EXPECT_NE(
        text.find("2 cells of the model area without a value of temperature in 21.6.2016 13 h"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("1 cells of the model area without a value of wind speed"),
              std::string::npos);
}

TEST_F(PotentialStep, TimeShiftKeepsThePlainHourInTheOutputs) {
    basin->Add("sunshine_duration", 0.6);
    basin->Add("global_radiation", 500.0);
    ASSERT_EQ(Construct(Section(60, 1), 10.0), 0);
    // Data hour 3 plus 10 h: the sun of 13 h.
    module->PotentialEvapotranspirationStep(3, 21, 6, 2016);
    // GrassDay has no night part, so it matches only if the step saw full daylight; hour 3 without
    // the shift would be dark.
    EXPECT_NEAR(At("pot_transpiration1"), GrassDay(0.6, 500.0, 20.0).transpiration, 1e-12);
    // Rows can still sit in a buffer, so they are written out before the file is read.
    module->FlushBuffers();
    const std::string rows = ReadFile(dir / "etp.stat");
    EXPECT_NE(rows.find("\n2016\t 6\t21\t 3\t"), std::string::npos) << rows;
}

TEST_F(PotentialStep, OneFormulaMethods) {
    // Wendling and Haude on a daily step of 21 June (Hamon in LongPolarDayStep).
    basin->Add("global_radiation", 5000.0);
    basin->Add("temperature_14", 25.0);
    basin->Add("air_humidity_14", 0.4);
    ASSERT_EQ(Construct(Section(1440, 3)), 0) << console.str();
    module->PotentialEvapotranspirationStep(24, 21, 6, 2016);
    EXPECT_NEAR(At("pot_transpiration0"), evapotranspiration::Wendling(1.0, 5000.0, 0.2, 20.0),
                1e-12);
    EXPECT_EQ(At("pot_transpiration1"), At("pot_transpiration0"));
    EXPECT_EQ(At("potential_InterceptionEvap0"), At("pot_transpiration0"));
    ASSERT_EQ(Construct(Section(1440, 4)), 0) << console.str();
    module->PotentialEvapotranspirationStep(24, 21, 6, 2016);
    // Haude takes the values of 14 h, not the daily ones: 25 C, the June factor 0.28 and the
    // deficit 1 - 0.4 = 0.6. That is about 5.3 mm and stays under the limit of 7.
    EXPECT_NEAR(At("pot_transpiration0"), evapotranspiration::Haude(25.0, 0.28, 0.6), 1e-12);
}

TEST_F(PotentialStep, StepWithoutDateReadsNoTableOutOfRange) {
    // A run without meteorological inputs steps once with the date -9999.
    basin->Add("temperature_14", 25.0);
    basin->Add("air_humidity_14", 0.4);
    basin->Add("temperature_night", 20.0);
    basin->Add("sunshine_duration", 0.5);
    // These methods use monthly tables: temperature amplitudes for 1, factors for 2 and 4. A month
    // of -9999 must not become an index into twelve values.
    for (int method : {1, 2, 4}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(Construct(Section(1440, method)), 0) << console.str();
        module->PotentialEvapotranspirationStep(-9999, -9999, -9999, -9999);
        const double etp = At("pot_transpiration0");
        EXPECT_TRUE(std::isfinite(etp));
        EXPECT_GE(etp, 0.0);
    }
}

TEST_F(PotentialStep, SameGridsWithOneAndFourThreads) {
    const auto run = [&](int threads) {
        omp_set_num_threads(threads);
        NewBasin(29, 17);
        double** sunshine = basin->Add("sunshine_duration", 0.5);
        double** global = basin->Add("global_radiation", 400.0);
        for (int r = 1; r <= 29; ++r) {
            for (int c = 1; c <= 17; ++c) {
                // Values differ from cell to cell, so a cell computed with a neighbour's data
                // would show, which a uniform grid would hide. The temperature runs from 0.6 to 25
                // C.
                temperature[r][c] = 5.0 + 0.7 * r - 0.3 * c;
                sunshine[r][c] = std::fmod(0.07 * r * c, 1.0);
                global[r][c] = 100.0 + 13.0 * r + 7.0 * c;
            }
        }
        EXPECT_EQ(Construct(Section(60, 1)), 0);
        std::vector<double> out;
        for (long hour = 4; hour <= 22; hour += 3) {
            module->PotentialEvapotranspirationStep(hour, 21, 6, 2016);
            for (const char* grid : {"pot_transpiration0", "pot_transpiration1",
                                     "potential_InterceptionEvap1", "potential_evaporation",
                                     "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"}) {
                double** g = basin->Find(grid);
                for (int r = 1; r <= 29; ++r) out.insert(out.end(), g[r] + 1, g[r] + 18);
            }
        }
        return out;
    };
    // The thread count outlives the test, so it is read first and put back for the tests that
    // follow.
    const int previous = omp_get_max_threads();
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    omp_set_num_threads(previous);
    // Compares without tolerance, and a NaN would fail too, since it is not equal to itself.
    EXPECT_EQ(one, four);
}

}  // namespace
