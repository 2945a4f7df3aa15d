#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "snow/snow_fixture.h"
#include "snow/snow_slides.h"

namespace {

using snow_test::kCols;
using snow_test::kNodata;
using snow_test::kRows;
using snow_test::SectionLines;
using snow_test::SectionText;
using snow_test::SnowFixture;

class SnowStep : public SnowFixture {
  protected:
    // Builds the module from `lines`, chooses "precipitation" as its input
    // and fills every cell of the model area with the pack.
    void Start(const std::vector<std::string>& lines, double solid, double liquid = 0.0) {
        ASSERT_EQ(Build(SectionText(lines)), 0) << console.str();
        snow->SelectInputGrid(false);
        ForEachCell([&](int r, int c) {
            snow->snowStorageSolid[r][c] = solid;
            snow->snowStorageLiquid[r][c] = liquid;
            snow->snowStorageTotal[r][c] = solid + liquid;
        });
    }
    template <class Work>
    void ForEachCell(Work work) {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                if (zone[r][c] != kNodata) work(r, c);
            }
        }
    }
    double Sum(double** grid) {
        double sum = 0.0;
        ForEachCell([&](int r, int c) { sum += grid[r][c]; });
        return sum;
    }
    void Fill(double** grid, double value) {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) grid[r][c] = value;
        }
    }
    // Hourly steps from 1 January 2001, 06:00.
    void Step(long hour = 6, long day = 1) { snow->TimeStep(hour, day, 1, 2001); }
};

// C0 = 3 mm/(K d) at 5 K melts 0.625 mm per hourly step: a 150 mm pack is
// gone after 240 steps, and the water it holds (CWH = 0.1 of the solid
// storage) leaves with it (Hock 2003).
TEST_F(SnowStep, DegreeDayMeltOfAUniformBasin) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        std::vector<std::string> lines = SectionLines(method);
        lines[9] = "1";  // C1 + C2 u = 1 + 1 * 2 = C0 at u = 2
        if (method == 2) AddGrid("wind_speed", 2.0);
        Start(lines, 150.0);
        Fill(temperature, 5.0);
        double outflow = 0.0;
        double solid = 150.0;
        double liquid = 0.0;
        for (int step = 1; step <= 240; ++step) {
            Step(step % 24, 1 + step / 24);
            // The point model's melt moved by the melt limit, by hand.
            const double m = std::min(solid, 0.625);
            solid -= m;
            liquid += m;
            const double out = std::max(0.0, liquid - 0.1 * solid);
            liquid -= out;
            ForEachCell([&](int r, int c) {
                ASSERT_NEAR(snow->snowStorageSolid[r][c], solid, 1e-9) << step;
                ASSERT_NEAR(snow->snowcoverOutflow[r][c], out, 1e-9) << step;
                ASSERT_EQ(snow->meltFromSnowcover[r][c], snow->snowcoverOutflow[r][c]);
            });
            outflow += snow->snowcoverOutflow[1][1];
            if (step < 240) {
                EXPECT_GT(snow->snowStorageSolid[1][1], 0.0);
            }
        }
        EXPECT_NEAR(snow->snowStorageSolid[1][1], 0.0, 1e-9);
        EXPECT_NEAR(snow->snowStorageLiquid[1][1], 0.0, 1e-9);
        EXPECT_NEAR(outflow, 150.0, 1e-9);
        // Outflow starts once the liquid water exceeds CWH S: 0.625 k > 0.1 (150 - 0.625 k).
        snow->ReleaseModule();
    }
}

// Albedo min + (max - min) exp(k age), k = -0.05 above 0 C, -0.12 below;
// 0.45 and 0.9: 0.87805 after a warm day, 0.72294 and 0.58554 after ten.
TEST_F(SnowStep, AlbedoAndSnowAge) {
    struct Case {
        const char* name;
        double t;
        double ageBefore;
        double p;
        double solid;
        double albedo;
        double age;
    };
    const double h = 1.0 / 24.0;
    const std::vector<Case> cases = {
        {"one warm day", 0.5, 1.0 - h, 0.0, 50.0, 0.87805, 1.0},
        {"ten warm days", 0.5, 10.0 - h, 0.0, 50.0, 0.72294, 10.0},
        {"ten cold days", -3.0, 10.0 - h, 0.0, 50.0, 0.58554, 10.0},
        {"fresh snow resets", -3.0, 10.0, 2.0, 50.0, 0.9, 0.0},
        {"1 mm is no fresh snow", -3.0, 10.0 - h, 1.0, 50.0, 0.58554, 10.0},
        {"5 mm or less: land-use albedo", -3.0, 10.0 - h, 2.0, 2.9, 0.2, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = SectionLines(1);
        lines[8] = "0";  // no melt at 0.5 C
        Start(lines, c.solid);
        Fill(temperature, c.t);
        Fill(precipitation, c.p);
        Fill(albedo, 0.2);
        ForEachCell([&](int r, int cc) { snow->snowAge[r][cc] = c.ageBefore; });
        Step();
        EXPECT_NEAR(albedo[1][1], c.albedo, 5e-6);
        EXPECT_NEAR(snow->snowAge[1][1], c.age, 1e-12);
        EXPECT_DOUBLE_EQ(snow->daysSnow[1][1], c.solid + c.p > 5.0 ? h : 0.0);
        snow->ReleaseModule();
    }
}

// Fresh snow is more than 1 mm of input within the hour at any step: the
// same hour of cold snowfall stepped at 15 and at 60 minutes leaves the same
// snow age (reset by 1.2 mm in the hour, not by 0.8 mm).
TEST_F(SnowStep, FreshSnowIsDecidedOverTheHour) {
    struct Case {
        const char* name;
        double perHour;  // [mm]
        double age;      // after the hour [d]
    };
    const std::vector<Case> cases = {{"1.2 mm in the hour resets", 1.2, 0.0},
                                     {"0.8 mm in the hour does not", 0.8, 10.0 + 1.0 / 24.0}};
    for (const Case& c : cases) {
        for (int dt : {60, 15}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dt) + " min");
            std::vector<std::string> lines = SectionLines(1, dt);
            lines[8] = "20";  // no melt at -3 C
            Start(lines, 50.0);
            Fill(temperature, -3.0);
            Fill(precipitation, c.perHour * dt / 60.0);
            ForEachCell([&](int r, int cc) { snow->snowAge[r][cc] = 10.0; });
            const int steps = 60 / dt;
            for (int k = 0; k < steps; ++k) {
                snow->SetStepPosition(k * dt, k == steps - 1);
                snow->TimeStep(6, 1, 1, 2001);
            }
            EXPECT_NEAR(snow->snowAge[1][1], c.age, 1e-12);
            snow->ReleaseModule();
        }
    }
}

// The last hour's input is a state of the storage content file: a run that
// stops after two quarter hours of 0.3 mm and a warm start that continues
// with the other two reset the snow age at the hour's end as one run does;
// a warm start that does not continue the stored hour starts the sums again.
TEST_F(SnowStep, FreshSnowSumsCrossAWarmStart) {
    for (const bool continues : {true, false}) {
        SCOPED_TRACE(continues ? "continues the hour" : "starts elsewhere");
        std::vector<std::string> lines = SectionLines(1, 15);
        lines[8] = "20";  // no melt at -3 C
        Start(lines, 50.0);
        Fill(temperature, -3.0);
        Fill(precipitation, 0.3);
        std::filesystem::remove(dir / "storage.txt");
        snow->ReadStorageSection("storage.txt", 0);
        snow->SetInitialized(1);
        for (int k = 0; k < 2; ++k) {
            snow->SetStepPosition(15 * k, false);
            snow->TimeStep(6, 1, 1, 2001);
        }
        snow->ReleaseModule();
        EXPECT_NE(quelmo_test::ReadFile(dir / "storage.txt").find("\n4\t15 (steps per hour"),
                  std::string::npos);
        Start(lines, 50.0);
        Fill(temperature, -3.0);
        Fill(precipitation, 0.3);
        snow->ReadStorageSection("storage.txt", 1);
        ForEachCell([&](int r, int c) { snow->snowAge[r][c] = 10.0; });
        const int first = continues ? 2 : 0;
        for (int k = first; k < first + 2; ++k) {
            snow->SetStepPosition(15 * k, k == 3);
            snow->TimeStep(6, 1, 1, 2001);
        }
        EXPECT_NEAR(snow->snowAge[1][1], continues ? 0.0 : 10.0 + 2.0 / 96.0, 1e-12);
        EXPECT_EQ(Logged("the storage content file ends at minute 15 of its hour"), !continues);
        snow->ReleaseModule();
    }
}

// A daily step: snow days count 1, and the melt is the sum of the night part
// (night temperature, night fraction) and the day part.
TEST_F(SnowStep, NightAndDayPartsOfADailyStep) {
    double** night = AddGrid("temperature_night", 1.0);
    Start(SectionLines(1, 1440), 100.0);
    Fill(temperature, 4.0);
    snow->TimeStep(24, 15, 3, 2001);
    const auto& d = snow->GetDaylight();
    ASSERT_GT(d.nightFraction, 0.0);
    ASSERT_GT(d.dayFraction, 0.0);
    const double melt = 3.0 * (1.0 * d.nightFraction + 4.0 * d.dayFraction);
    EXPECT_NEAR(snow->snowStorageSolid[1][1], 100.0 - melt, 1e-9);
    EXPECT_EQ(snow->daysSnow[1][1], 1.0);
    (void)night;
}

// A daily step whose night snows and whose day rains reports the split the
// storages receive: the night's share as snow, the day's as rain.
TEST_F(SnowStep, RainAndSnowOfADailyStepWeightBothParts) {
    AddGrid("temperature_night", -8.0);
    Start(SectionLines(1, 1440), 100.0);
    Fill(temperature, 8.0);
    Fill(precipitation, 10.0);
    snow->TimeStep(24, 15, 3, 2001);
    const auto& d = snow->GetDaylight();
    ASSERT_GT(d.nightFraction, 0.1);
    ASSERT_GT(d.dayFraction, 0.1);
    EXPECT_NEAR(snow->snowFraction[1][1], 10.0 * d.nightFraction, 1e-9);
    EXPECT_NEAR(snow->rainFraction[1][1], 10.0 * d.dayFraction, 1e-9);
    EXPECT_NEAR(
        snow->snowStorageSolid[1][1] + snow->snowStorageLiquid[1][1] + snow->snowcoverOutflow[1][1],
        110.0, 1e-9);
}

// Quarter-hour rows share their hour's stamp, each step with its own part
// of the hour: around sunrise the four quarters of 6 h split night and day
// as the hourly step of 6 h does over the same hour (6:00 to 7:00, the rows
// shifted to the end of their step by one step).
TEST_F(SnowStep, QuarterHoursTakeTheSunOfTheirOwnPartOfTheHour) {
    const auto dayFraction = [&](int dt, long minute) {
        quelmo_test::WriteFile(dir / "run.ctl",
                               "[other]\n0\n60\n" + SectionText(SectionLines(1, dt)));
        ModuleArguments args = Arguments();
        args.min_to_int_end = dt;
        int error = 0;
        snow = std::make_unique<snow_test::TestSnow>(error, log, registry.Entries(),
                                                     registry.Size(), args);
        EXPECT_EQ(error, 0) << console.str();
        snow->SelectInputGrid(false);
        snow->SetStepPosition(minute, minute + dt >= 60);
        snow->TimeStep(6, 20, 3, 2001);
        return snow->GetDaylight().dayFraction;
    };
    const double hourly = dayFraction(60, 0);
    ASSERT_GT(hourly, 0.05);
    ASSERT_LT(hourly, 0.95);
    double quarters = 0.0;
    double first = 0.0;
    double last = 0.0;
    for (long minute = 0; minute < 60; minute += 15) {
        const double f = dayFraction(15, minute);
        if (minute == 0) first = f;
        if (minute == 45) last = f;
        quarters += f / 4.0;
    }
    EXPECT_LT(first, last);
    EXPECT_NEAR(quarters, hourly, 1e-9);
}

TEST_F(SnowStep, NodataInputLeavesTheCellUnchanged) {
    Start(SectionLines(1), 20.0, 1.0);
    Fill(temperature, 3.0);
    precipitation[1][2] = kNodata;
    temperature[2][3] = kNodata;
    Step();
    EXPECT_EQ(snow->snowStorageSolid[1][2], 20.0);
    EXPECT_EQ(snow->snowStorageLiquid[1][2], 1.0);
    EXPECT_EQ(snow->snowcoverOutflow[1][2], 0.0);
    EXPECT_EQ(snow->snowStorageSolid[2][3], 20.0);
    EXPECT_LT(snow->snowStorageSolid[1][1], 20.0);
    EXPECT_TRUE(
        Logged("WARNING: snow_model: nodata in precipitation at 1 cells of the model area"));
    EXPECT_TRUE(Logged("snow_model: nodata in temperature at 1 cells of the model area"));
}

// The negative melt of rain on snow below 0 C refreezes at most the liquid
// water, so the liquid storage never turns negative.
TEST_F(SnowStep, NegativeMeltIsLimitedByTheLiquidWater) {
    std::vector<std::string> lines = SectionLines(3);
    lines[5] = "-1";  // T0
    lines[4] = "-2";  // T0R: all rain at -0.5 C
    lines[3] = "0";
    AddGrid("wind_speed", 20.0);  // C1 + C2 u = 21: about -0.8 mm of melt
    Start(lines, 50.0, 0.001);
    Fill(temperature, -0.5);
    Fill(precipitation, 0.2);  // above 2.4 mm/d: rain on snow
    Step();
    EXPECT_EQ(snow->snowStorageLiquid[1][1], 0.0);
    EXPECT_NEAR(snow->snowStorageSolid[1][1], 50.0 + 0.001 + 0.2, 1e-9);
    EXPECT_EQ(snow->snowcoverOutflow[1][1], 0.0);
}

// Energy balance, slides and deposition over a few steps: the storages'
// change equals the input (raised by deposition) less outflow and
// sublimation.
TEST_F(SnowStep, MassBalanceWithEnergyBalanceAndSlides) {
    AddGrid("cloudiness", 0.4);
    AddGrid("air_humidity", 0.6);
    AddGrid("AspectCorrectedGlobalRadiation", 300.0);
    AddGrid("wind_speed", 3.0);
    double** evaporation = AddGrid("snow_evaporation", 0.0);
    for (const char* n : {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"}) {
        AddGrid(n, 0.25);
    }
    AddGrid("slope_angle", {45, 40, 35, 60, 50, 20, 38, 40, 0, 70, 31, 0});
    AddGrid("deposition_index", {0.2, -0.1, 0.3, 0, 0.1, 0.1, 0.5, -0.2, 0, 0.3, 0, 0});
    Start(SectionLines(7), 40.0, 1.0);
    const std::vector<std::pair<double, double>> weather = {{-6.0, 1.5}, {-2.0, 0.0}, {0.5, 2.0},
                                                            {3.0, 0.0},  {6.0, 4.0},  {-10.0, 0.3}};
    long hour = 0;
    for (const auto& [t, p] : weather) {
        SCOPED_TRACE(t);
        Fill(temperature, t);
        Fill(precipitation, p);
        Fill(evaporation, 0.0);
        const double before = Sum(snow->snowStorageSolid) + Sum(snow->snowStorageLiquid);
        Step(hour++);
        const double after = Sum(snow->snowStorageSolid) + Sum(snow->snowStorageLiquid);
        const double input = Sum(precipitation);  // raised by the deposition
        const double out = Sum(snow->snowcoverOutflow) + Sum(evaporation);
        EXPECT_NEAR(before + input, after + out, 1e-9 * (before + input));
        ForEachCell([&](int r, int c) {
            EXPECT_GE(snow->snowStorageSolid[r][c], 0.0);
            EXPECT_GE(snow->snowStorageLiquid[r][c], 0.0);
            EXPECT_DOUBLE_EQ(snow->snowStorageTotal[r][c],
                             snow->snowStorageSolid[r][c] + snow->snowStorageLiquid[r][c]);
            // The pack and surface temperatures are written back: a value
            // up to the melting point on snow, nodata without.
            if (snow->snowStorageTotal[r][c] > 0.0) {
                EXPECT_LE(snow->snowTemp[r][c], 273.16);
                EXPECT_GT(snow->snowTemp[r][c], 200.0);
                EXPECT_LE(snow->surfTemp[r][c], 273.16);
                EXPECT_GT(snow->surfTemp[r][c], 200.0);
            }
        });
    }
}

// A daily step in two parts: "snow_evaporation" holds the sublimation of
// both, so the balance closes.
TEST_F(SnowStep, MassBalanceOfASplitEnergyBalanceStep) {
    AddGrid("cloudiness", 0.0);
    AddGrid("air_humidity", 0.3);
    AddGrid("AspectCorrectedGlobalRadiation", 50.0);
    AddGrid("wind_speed", 4.0);
    double** night = AddGrid("temperature_night", -12.0);
    double** evaporation = AddGrid("snow_evaporation", 0.0);
    Start(SectionLines(5, 1440), 60.0);
    for (const double t : {-8.0, 2.0}) {
        SCOPED_TRACE(t);
        Fill(temperature, t);
        Fill(night, t - 4.0);
        Fill(precipitation, 0.5);
        Fill(evaporation, 0.0);
        const double before = Sum(snow->snowStorageSolid) + Sum(snow->snowStorageLiquid);
        snow->TimeStep(24, 10, 2, 2001);
        ASSERT_GT(snow->GetDaylight().nightFraction, 0.0);
        ASSERT_GT(snow->GetDaylight().dayFraction, 0.0);
        const double after = Sum(snow->snowStorageSolid) + Sum(snow->snowStorageLiquid);
        EXPECT_GT(Sum(evaporation), 0.0);
        EXPECT_NEAR(before + Sum(precipitation),
                    after + Sum(snow->snowcoverOutflow) + Sum(evaporation), 1e-9 * before);
    }
}

TEST_F(SnowStep, StatisticsRowsOfTwoSubbasins) {
    std::vector<std::string> lines = SectionLines(1);
    lines[39] = "storage.sta 2001";  // every zone and the total, mean, every step
    lines[31] = "outflow.sta 4001";  // every zone and the total, sum
    Start(lines, 0.0);
    // Zone 1: cells of 10, 20, 30, 40, 50 mm; zone 2: 5 cells of 100 mm.
    const double zone1[] = {10, 20, 30, 40, 50};
    int k = 0;
    ForEachCell([&](int r, int c) {
        const double v = zone[r][c] == 1.0 ? zone1[k++] : 100.0;
        snow->snowStorageSolid[r][c] = v;
        snow->snowStorageTotal[r][c] = v;
    });
    Fill(temperature, -5.0);
    Step(6);
    Step(7);
    snow->ReleaseModule();
    const std::vector<std::string> rows =
        quelmo_test::Lines(quelmo_test::ReadFile(dir / "storage.sta"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], "snow_storage_in_mm____submodel:snow_model");
    EXPECT_EQ(rows[3], "2001\t 1\t 1\t 6\t30.000\t100.000\t65.000");
    EXPECT_EQ(rows[4], "2001\t 1\t 1\t 7\t30.000\t100.000\t65.000");
    EXPECT_TRUE(quelmo_test::Lines(quelmo_test::ReadFile(dir / "outflow.sta")).size() == 5u);
}

// Response units: only master cells are computed; every member cell shows
// exactly its master's values after the step.
TEST_F(SnowStep, ResponseUnitsTakeTheirMastersValues) {
    AddGrid("HydrologicResponseUnits", {1, 1, 2, 2,  //
                                        1, 2, 2, 2,  //
                                        kNodata, 1, 2, kNodata});
    AddGrid("MasterHydrologicResponseUnits", {1, kNodata, kNodata, kNodata,  //
                                              kNodata, kNodata, 2, kNodata,  //
                                              kNodata, kNodata, kNodata, kNodata});
    Start(SectionLines(1), 30.0, 1.0);
    snow->SetResponseUnitMode();
    snow->SetUpResponseUnits();
    Fill(temperature, -5.0);
    temperature[1][1] = 6.0;  // unit 1 melts, unit 2 stays cold
    Fill(precipitation, 0.0);
    precipitation[2][3] = 3.0;
    Step();
    const std::vector<double**> grids = {snow->snowStorageSolid, snow->snowStorageLiquid,
                                         snow->snowStorageTotal, snow->snowcoverOutflow,
                                         snow->snowFraction,     snow->snowAge,
                                         snow->daysSnow,         albedo};
    const double hru[kRows][kCols] = {{1, 1, 2, 2}, {1, 2, 2, 2}, {0, 1, 2, 0}};
    ForEachCell([&](int r, int c) {
        const int mr = hru[r - 1][c - 1] == 1 ? 1 : 2;
        const int mc = hru[r - 1][c - 1] == 1 ? 1 : 3;
        for (double** g : grids) EXPECT_EQ(g[r][c], g[mr][mc]) << r << " " << c;
    });
    EXPECT_LT(snow->snowStorageSolid[3][2], 30.0);           // melted like its master
    EXPECT_NEAR(snow->snowStorageSolid[1][4], 33.0, 1e-12);  // snowed like its master
}

// --- Slides ------------------------------------------------------------------

// A 3 x 3 plane tilted to the south, one zone, 100 mm on every cell.
class Slides : public ::testing::Test {
  protected:
    Slides() {
        for (auto& range : ranges) range = {1, 3};
        const auto make = [&](double value) {
            storage.push_back(AllocateGrid(log, 1, 3, 3, 3));
            double** grid = storage.back();
            for (int r = 1; r <= 3; ++r) {
                for (int c = 1; c <= 3; ++c) grid[r][c] = value;
            }
            return grid;
        };
        g.rows = 3;
        g.columns = 3;
        g.ranges = ranges;
        g.zone = make(1.0);
        g.orderRow = make(0.0);
        g.orderColumn = make(0.0);
        g.north = make(0.0);
        g.west = make(0.0);
        g.east = make(0.0);
        g.south = make(1.0);
        g.slope = make(40.0);
        g.maxDeposition = make(100.0);
        g.solid = make(100.0);
        g.liquid = make(0.0);
        g.total = make(100.0);
        g.inputMass = make(0.0);
        g.mobileMass = make(0.0);
        g.deposition = make(0.0);
        // Row-major walk over the cells in descending elevation (north first).
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) {
                g.orderRow[r][c] = r;
                g.orderColumn[r][c] = c;
            }
        }
    }
    double Total() {
        double sum = 0.0;
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) sum += g.total[r][c];
        }
        return sum;
    }
    void Run() { snow::SlideSnow(g, 30.0, 0.1, kept); }

    quelmo_test::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    std::deque<GridStorage> storage;
    RowColumnRange ranges[4] = {};
    snow::SlideGrids g;
    std::vector<double> kept;
};

TEST_F(Slides, ReleasedMassArrivesDownhill) {
    Run();
    // Each cell releases 10 mm to its southern neighbour; the lowest row's
    // has nowhere to go and returns to it.
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(g.total[1][c], 90.0, 1e-12);
        EXPECT_NEAR(g.total[2][c], 100.0, 1e-12);
        EXPECT_NEAR(g.total[3][c], 110.0, 1e-12);
        EXPECT_NEAR(g.inputMass[2][c], 10.0, 1e-12);
        EXPECT_NEAR(g.deposition[3][c], 10.0, 1e-12);
        EXPECT_NEAR(g.mobileMass[3][c], 10.0, 1e-12);
    }
    EXPECT_NEAR(Total(), 900.0, 1e-9);
}

// The slide fractions may be periodic grids: a walk kept over the phases
// follows their values of each phase. Set to 0 from the second phase on,
// nothing moves; turned to the north, the snow moves uphill.
TEST_F(Slides, WalkFollowsReReadSlideFractions) {
    snow::SlideWalk walk;
    snow::SlideSnow(g, 30.0, 0.1, kept, walk);
    EXPECT_NEAR(g.deposition[3][2], 10.0, 1e-12);
    for (double** grid : {g.north, g.west, g.east, g.south}) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) grid[r][c] = 0.0;
        }
    }
    std::vector<double> before;
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c) before.push_back(g.total[r][c]);
    }
    for (int phase = 2; phase <= 10; ++phase) {
        SCOPED_TRACE(phase);
        snow::SlideSnow(g, 30.0, 0.1, kept, walk);
        std::size_t i = 0;
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c, ++i) {
                EXPECT_EQ(g.deposition[r][c], 0.0) << r << " " << c;
                EXPECT_NEAR(g.total[r][c], before[i], 1e-12) << r << " " << c;
            }
        }
    }
    for (int c = 1; c <= 3; ++c) g.north[3][c] = 1.0;
    snow::SlideSnow(g, 30.0, 0.1, kept, walk);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(g.deposition[2][c], 0.1 * before[6 + static_cast<std::size_t>(c) - 1], 1e-12);
        EXPECT_EQ(g.deposition[3][c], 0.0);
    }
    EXPECT_NEAR(Total(), 900.0, 1e-9);
}

TEST_F(Slides, NeighbourAtCapacityPassesMassOn) {
    for (int c = 1; c <= 3; ++c) {
        g.maxDeposition[2][c] = 4.0;
        g.maxDeposition[3][c] = 10.0;
    }
    Run();
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(g.total[2][c], 94.0, 1e-12);
        EXPECT_NEAR(g.deposition[3][c], 10.0, 1e-12);
        EXPECT_NEAR(g.total[3][c], 116.0, 1e-12);  // 90 + 10 + 6 passed + 10 stranded
    }
    EXPECT_NEAR(Total(), 900.0, 1e-9);
}

// The capacity is a depth per hour: a quarter-hour step deposits a quarter
// of it and passes the rest on.
TEST_F(Slides, CapacityOfAQuarterHourStep) {
    for (int c = 1; c <= 3; ++c) g.maxDeposition[3][c] = 20.0;
    g.stepHours = 0.25;
    Run();
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(g.deposition[3][c], 5.0, 1e-12);
        EXPECT_NEAR(g.mobileMass[3][c], 15.0, 1e-12);
    }
    EXPECT_NEAR(Total(), 900.0, 1e-9);
}

// The released share is a share per hour: the steps of an hour release
// together what one hourly step releases.
TEST(SlideShare, PerHourAtEveryStep) {
    for (double f : {0.01, 0.3, 1.0}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(snow::SlideShareOfStep(f, 60.0), f);
        for (double dt : {15.0, 30.0, 1440.0}) {
            const double share = snow::SlideShareOfStep(f, dt);
            EXPECT_GT(share, 0.0);
            EXPECT_LE(share, 1.0);
            EXPECT_NEAR(1.0 - std::pow(1.0 - share, 60.0 / dt), f, 1e-12) << dt;
        }
    }
}

TEST_F(Slides, CellWithoutNeighboursInItsZoneKeepsItsSnow) {
    g.zone[2][2] = 2.0;  // an island of zone 2
    for (double** f : {g.north, g.west, g.east, g.south}) f[2][2] = 0.25;
    Run();
    EXPECT_NEAR(g.mobileMass[2][2], 10.0, 1e-12);
    EXPECT_NEAR(g.total[2][2], 100.0, 1e-12);
    EXPECT_NEAR(g.total[3][2], 100.0, 1e-12);  // 90 kept, nothing from the island, 10 stranded
    EXPECT_NEAR(Total(), 900.0, 1e-9);
}

// Cells of different area: a depth moving on keeps its volume, so the
// area-weighted snow of the plane stays what it was.
TEST_F(Slides, MassKeepsItsVolumeBetweenCellsOfDifferentArea) {
    g.area = storage.emplace_back(AllocateGrid(log, 1, 3, 3, 3));
    const double rowArea[4] = {0.0, 1.0, 0.5, 2.0};
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c) g.area[r][c] = rowArea[r];
    }
    Run();
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(g.deposition[2][c], 20.0, 1e-12);  // 10 mm of a cell twice its area
        EXPECT_NEAR(g.deposition[3][c], 2.5, 1e-12);   // 10 mm of a quarter of its area
        EXPECT_NEAR(g.total[1][c], 90.0, 1e-12);
        EXPECT_NEAR(g.total[2][c], 110.0, 1e-12);
        EXPECT_NEAR(g.total[3][c], 102.5, 1e-12);  // 90 + 2.5 arrived + 10 stranded
    }
    double volume = 0.0;
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c) volume += g.area[r][c] * g.total[r][c];
    }
    EXPECT_NEAR(volume, 3 * 100.0 * (1.0 + 0.5 + 2.0), 1e-9);
}

// Partly glacierized cells: both parts release their share and both take
// up what arrives, so the snow of the plane, (1 - v) over the cell's own
// storages and v over its glacier part, keeps its volume.
TEST_F(Slides, GlacierPartsReleaseAndReceiveTheirShares) {
    const auto make = [&](double value) {
        double** grid = storage.emplace_back(AllocateGrid(log, 1, 3, 3, 3));
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) grid[r][c] = value;
        }
        return grid;
    };
    g.glacierShare = make(0.0);
    g.glacierSolid = make(40.0);
    g.glacierLiquid = make(10.0);
    g.glacierTotal = make(50.0);
    const double share[4] = {0.0, 0.5, 1.0, 0.25};  // by row: half, all and a quarter
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 3; ++c) g.glacierShare[r][c] = share[r];
    }
    const auto snow = [&] {
        double sum = 0.0;
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) {
                const double v = g.glacierShare[r][c];
                sum += (1.0 - v) * g.total[r][c] + v * g.glacierTotal[r][c];
            }
        }
        return sum;
    };
    const double before = snow();
    Run();
    for (int c = 1; c <= 3; ++c) {
        // Row 1 releases 0.5 * 10 + 0.5 * 5 mm; row 2, all glacier, 5 mm.
        EXPECT_NEAR(g.inputMass[1][c], 7.5, 1e-12);
        EXPECT_NEAR(g.inputMass[2][c], 5.0, 1e-12);
        EXPECT_NEAR(g.glacierTotal[1][c], 45.0, 1e-12);
        EXPECT_NEAR(g.glacierLiquid[1][c], 9.0, 1e-12);
        // Row 2 takes up row 1's 7.5 mm on its glacier part only.
        EXPECT_NEAR(g.total[2][c], 100.0, 1e-12);
        EXPECT_NEAR(g.glacierTotal[2][c], 45.0 + 7.5, 1e-12);
        // Row 3 releases 0.75 * 10 + 0.25 * 5 mm, which has nowhere to go,
        // and takes it back with row 2's 5 mm on both parts.
        EXPECT_NEAR(g.inputMass[3][c], 8.75, 1e-12);
        EXPECT_NEAR(g.total[3][c], 90.0 + 5.0 + 8.75, 1e-12);
        EXPECT_NEAR(g.glacierTotal[3][c], 45.0 + 5.0 + 8.75, 1e-12);
        EXPECT_NEAR(g.glacierSolid[3][c] + g.glacierLiquid[3][c], g.glacierTotal[3][c], 1e-12);
    }
    EXPECT_NEAR(snow(), before, 1e-9);
}

// Slopes above the maximum deposition slope shed snow, never more than the
// cell keeps after its own release.
TEST_F(Slides, NegativeDepositionCapacity) {
    for (double snowOnCell : {100.0, 2.0, 0.0}) {
        SCOPED_TRACE(snowOnCell);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) {
                g.solid[r][c] = g.total[r][c] = 100.0;
                g.liquid[r][c] = 0.0;
            }
        }
        g.solid[2][2] = g.total[2][2] = snowOnCell;
        g.maxDeposition[2][2] = -5.0;
        Run();
        const double keeps = snowOnCell * 0.9;
        EXPECT_NEAR(g.deposition[2][2], std::max(-5.0, -keeps), 1e-12);
        EXPECT_NEAR(g.total[2][2], keeps + std::max(-5.0, -keeps), 1e-12);
        EXPECT_GE(g.total[2][2], 0.0);
        EXPECT_NEAR(Total(), 800.0 + snowOnCell, 1e-9);
    }
}

}  // namespace
