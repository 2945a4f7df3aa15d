#include "parameters/vegetation_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parameters/parameter_grids_fixture.h"

namespace {

using parameter_test::ExpectGrid;
using parameter_test::N;
using parameter_test::Rows;
using parameter_test::TestGrid;

Rows Filled(double value) { return Rows(3, std::vector<double>(4, value)); }

// Hand-computed moves of 100 mm of usable field capacity. Water is kept in
// the first and third, the deficit in the second.
TEST(RootZoneWaterMove, BranchesOfTheMove) {
    struct Case {
        const char* name;
        RootZoneWater before;
        double oldDepth, newDepth;
        RootZoneWater after;
    };
    const Case cases[] = {
        // 0.5 * 100 + 0.8 * 150 = 170 mm = 0.65 * 200 + 0.8 * 50.
        {"growing into the zone below",
         {100, 0.5, 150, 0.8, 0.2},
         0.5,
         1.0,
         {200, 0.65, 50, 0.8, 0.6}},
        // Deficit 0.5 * 100 + 0.2 * 40 = 58 mm = (1 - 0.71) * 200.
        {"growing beyond the zone below",
         {100, 0.5, 40, 0.8, 0.2},
         0.5,
         1.0,
         {200, 0.71, 0, 1, 0.6}},
        // 0.3 * 40 + 0.6 * 50 = 42 mm over 90 mm; P = (0.8 - 1) * 2 + 1.
        {"shrinking", {100, 0.6, 40, 0.3, 0.8}, 1.0, 0.5, {50, 0.6, 90, 42.0 / 90.0, 0.6}},
        {"shrinking: the saturated part stays in 0..1",
         {100, 0.6, 40, 0.3, 0.2},
         1.0,
         0.5,
         {50, 0.6, 90, 42.0 / 90.0, 0}},
        {"unchanged depth", {100, 0.6, 40, 0.3, 0.2}, 0.7, 0.7, {100, 0.6, 40, 0.3, 0.2}},
        {"no old root depth", {100, 0.6, 40, 0.3, 0.2}, 0.0, 0.7, {100, 0.6, 40, 0.3, 0.2}},
        {"no new root depth", {100, 0.6, 40, 0.3, 0.2}, 0.7, N, {100, 0.6, 40, 0.3, 0.2}},
        {"no capacity", {0, 0.6, 40, 0.3, 0.2}, 0.5, 1.0, {0, 0.6, 40, 0.3, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RootZoneWater after = MoveRootZoneWater(c.before, c.oldDepth, c.newDepth);
        EXPECT_NEAR(after.capacity, c.after.capacity, 1e-12);
        EXPECT_NEAR(after.storage, c.after.storage, 1e-12);
        EXPECT_NEAR(after.inactiveCapacity, c.after.inactiveCapacity, 1e-12);
        EXPECT_NEAR(after.inactiveMoisture, c.after.inactiveMoisture, 1e-12);
        EXPECT_NEAR(after.saturatedPartition, c.after.saturatedPartition, 1e-12);
    }
}

class VegetationUpdate : public parameter_test::ParameterGridTest {
  protected:
    VegetationUpdate()
        : soilOld(Filled(0)),
          partition(Filled(0.2)),
          inactiveCapacity(Filled(1000)),
          inactiveMoisture(Filled(0.8)) {}

    landuseclass LanduseA(const std::string& extra = "") {
        return Landuse(11, "VariableDayCount", "100 200",
                       "Albedo = 0.1 0.3; rsc = 40 80; rs_interception = 10 30; "
                       "rs_evaporation = 100 300; LAI = 1 3; Z0 = 0.1 0.3; VCF = 0.2 0.6; "
                       "RootDepth = 0.5 1.5; AltDep = 0 0; " +
                           extra);
    }
    landuseclass LanduseB() {
        return Landuse(12, "VariableDayCount", "100 200",
                       "Albedo = 0.2 0.4; rsc = 100 200; rs_interception = 30 50; "
                       "rs_evaporation = 50 150; LAI = 2 6; Z0 = 0.5 1.5; VCF = 0.1 1.3; "
                       "RootDepth = 0 0; AltDep = 0 0;");
    }
    landuseclass Phenology1() {
        return Landuse(13, "DynamicPhenology_1", "1 90 -1 30 366",
                       "Albedo = 1 2 3 4 5; rsc = 1 2 3 4 5; LAI = 1 2 3 4 5; Z0 = 1 2 3 4 5; "
                       "VCF = 1 1 1 1 1; RootDepth = 1 2 3 4 5; AltDep = 0 0 0 0 0; F* = 20; "
                       "DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300; "
                       "maxStartJDforDP1 = 120;");
    }

    // The set-up's soil grids, read as standard or variable grids.
    void AddSoilGrids(const Rows& capacity, const Rows& storage) {
        AddGrid("available_soil_moisture", capacity);
        AddGrid("soil_storage", storage);
    }
    SoilModelGrids Soil() {
        return {soilOld.data(), partition.data(), inactiveCapacity.data(), inactiveMoisture.data()};
    }

    // One step of the run; the set-up's grid output stores its date.
    void Step(const StepDate& date, const SoilModelGrids& soil) {
        update.UpdateVegetationParameters(Context(), grids, date, soil, stored);
        stored = date;
    }
    // The steps of one day at `hours`-hour intervals, from hour `hours` to 24.
    void Day(long year, long month, long day, const SoilModelGrids& soil, int hours = 24) {
        for (long hour = hours; hour <= 24; hour += hours) Step({year, month, day, hour}, soil);
    }

    TestGrid soilOld;
    TestGrid partition;
    TestGrid inactiveCapacity;
    TestGrid inactiveMoisture;
    VegetationParameterUpdate update;
    StepDate stored{};
};

TEST_F(VegetationUpdate, EndOfDayFollowsTheIntervalShift) {
    struct Case {
        double shiftHours;
        long endHour;
    };
    for (const Case c : {Case{0.0, 24}, Case{1.0, 23}}) {
        SCOPED_TRACE("shift " + std::to_string(c.shiftHours) + " h");
        setup.SetIntervalEndShift(c.shiftHours);
        console.str("");
        Day(2001, 6, 1, {}, 1);
        EXPECT_EQ(console.str(),
                  "   actual parameters 1.6.2001 " + std::to_string(c.endHour) + ". h\n");
    }
}

// Quarter-hour rows share their hour's stamp: with a shift of 15 minutes the
// fourth row stamped 23 h ends the day, so three days update three times.
TEST_F(VegetationUpdate, QuarterHourStepsEndTheirDayOnce) {
    setup.SetIntervalEndShift(0.25);
    for (long day = 1; day <= 3; ++day) {
        for (long hour = 0; hour <= 23; ++hour) {
            for (long minute = 0; minute < 60; minute += 15)
                Step({2001, 6, day, hour, minute, minute == 45}, {});
        }
    }
    EXPECT_EQ(console.str(),
              "   actual parameters 1.6.2001 23. h\n   actual parameters 2.6.2001 23. h\n"
              "   actual parameters 3.6.2001 23. h\n");
}

TEST_F(VegetationUpdate, ProgressEntryOfALongerInterval) {
    setup.SetLogInterval(2);
    Day(2001, 7, 19, {}, 2);
    EXPECT_EQ(console.str(), "   actual parameters 19.7.2001 22. h (time of meteo data)\n");
}

// The daily mean is a mean over the day's steps, whatever their length.
TEST_F(VegetationUpdate, DailyMeanTemperatureAndItsWeekMean) {
    SetTable({Phenology1()});
    AddLayers({Filled(1)});
    const int temperature = AddGrid("temperature", Filled(0));
    Generate(1);
    const auto setTemperature = [&](double value) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) pool[temperature].data[r][c] = value;
        }
    };
    for (long hour = 1; hour <= 24; ++hour) {
        setTemperature(static_cast<double>(hour));
        Step({2001, 6, 1, hour}, {});
        if (hour == 12) {
            EXPECT_NEAR(grids.temperatureAverage[1][2], 6.5, 1e-12);
        }
    }
    EXPECT_NEAR(grids.weekTemperatureStack[1][2][1], 12.5, 1e-12);
    EXPECT_NEAR(grids.weekTemperature[1][2], 12.5, 1e-12);
    ExpectGrid(Values("TemperatureAVG"), {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});

    // Daily means 20 to 80 on the next seven days (two steps a day): the
    // window grows to seven days, then drops the oldest day.
    const double expected[] = {
        16.25, 20.8333333333333333, 25.625, 30.5, 35.416666666666667, 40.357142857142857, 50.0};
    for (int d = 2; d <= 8; ++d) {
        setTemperature(10.0 * d);
        Day(2001, 6, d, {}, 12);
        SCOPED_TRACE("day " + std::to_string(d));
        EXPECT_NEAR(grids.weekTemperature[2][3], expected[d - 2], 1e-9);
    }
    // Outside the catchment the week mean stays nodata.
    EXPECT_EQ(grids.weekTemperature[1][4], N);
}

TEST_F(VegetationUpdate, DynamicPhenologyNeedsTheTemperature) {
    SetTable({Phenology1()});
    AddLayers({Filled(1)});
    Generate(1);
    EXPECT_EQ(CodeOf([this] { Step({2001, 6, 1, 1}, {}); }), 33);
    EXPECT_EQ(console.str(),
              "could not find grid with label \"temperature\". \nThis grid must be present "
              "(either by interpolating or by reading or as standard grid) for using dynamic "
              "phenology\n");
}

// On 19 July (day 200) every value is that of sample day 2. Land use B has
// a root depth of 0 and a coverage of 1.3 there.
TEST_F(VegetationUpdate, ParametersOfTheDayOfTwoLayers) {
    SetTable({LanduseA(), LanduseB()});
    AddLayers(
        {{{1, 1, 2, 1}, {1, 1, 2, N}, {1, 2, 2, 1}}, {{2, N, 1, 1}, {N, N, 1, 1}, {1, 1, N, 2}}});
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(2);
    Day(2001, 7, 19, Soil());

    ExpectGrid(Values("root_depth1"),
               {{1.5, 1.5, 0.01, N}, {1.5, N, 0.01, N}, {N, 0.01, 0.01, 1.5}});
    ExpectGrid(Values("root_depth2"), {{0.01, N, 1.5, N}, {N, N, 1.5, 1.5}, {N, 1.5, N, 0.01}});
    ExpectGrid(Values("leaf_area_index2"), {{6, N, 3, N}, {N, N, 3, 3}, {N, 3, N, 6}});
    ExpectGrid(Values("vegetation_coverage_degree1"),
               {{0.6, 0.6, 1, N}, {0.6, N, 1, N}, {N, 1, 1, 0.6}});
    ExpectGrid(Values("SurfaceCanopyResistance1"),
               {{80, 80, 200, N}, {80, N, 200, N}, {N, 200, 200, 80}});
    ExpectGrid(Values("SurfaceIntercepResistance2"),
               {{50, N, 30, N}, {N, N, 30, 30}, {N, 30, N, 50}});
    ExpectGrid(Values("RoughnessLength1"),
               {{0.3, 0.3, 1.5, N}, {0.3, N, 1.5, N}, {N, 1.5, 1.5, 0.3}});
    ExpectGrid(Values("VegetationStart2"), {{0, N, 0, N}, {N, N, 0, 0}, {N, 0, N, 0}});
    ExpectGrid(Values("VegetationStop2"), {{0, N, 0, N}, {N, N, 0, 0}, {N, 0, N, 0}});
    // Layer 1 only; without a land use in layer 1 both are nodata.
    ExpectGrid(Values("albedo"), {{0.3, 0.3, 0.4, 0.5}, {0.3, 0.5, 0.4, N}, {0.5, 0.4, 0.4, 0.3}});
    ExpectGrid(Values("SurfaceEvaporationResistance"),
               {{300, 300, 150, N}, {300, N, 150, N}, {N, 150, 150, 300}});
    // Counted in the step after the parameters: start 0, stop 0.
    ExpectGrid(Values("VegetationDuration1"), {{1, 1, 1, N}, {1, N, 1, N}, {N, 1, 1, 1}});
    EXPECT_EQ(stored.day, 19);
}

TEST_F(VegetationUpdate, MaskedParametersKeepTheUsersValues) {
    SetTable({LanduseA("useInternalParameters = 01000000;")});
    AddGrid("leaf_area_index1", Filled(9));
    AddLayers({Filled(1)});
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(1);
    Day(2001, 7, 19, Soil());
    EXPECT_DOUBLE_EQ(grids.Grid(kRootDepth, 1)[2][3], 1.5);
    EXPECT_DOUBLE_EQ(grids.Grid(kLeafAreaIndex, 1)[2][3], 9.0);
    EXPECT_DOUBLE_EQ(grids.albedo[2][3], 0.5);
}

// Without the soil model's grids no parameter changes; the vegetation
// duration is still counted, and set to nodata off the catchment.
TEST_F(VegetationUpdate, WithoutSoilGridsOnlyTheDurationIsCounted) {
    SetTable({LanduseA()});
    AddLayers({Filled(1)});
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(1);
    grids.Grid(kLeafAreaIndex, 1)[2][3] = 99.0;
    grids.Grid(kVegetationDuration, 1)[2][2] = 3.0;  // (2,2) lies off the catchment
    SoilModelGrids partial = Soil();
    partial.inactiveSoilMoisture = nullptr;
    Day(2001, 7, 19, partial, 6);
    EXPECT_EQ(grids.Grid(kLeafAreaIndex, 1)[2][3], 99.0);
    ExpectGrid(Values("VegetationDuration1"), {{4, 4, 4, N}, {4, N, 4, 4}, {N, 4, 4, 4}});
}

// Root depth 0.5 m on the start day, 1.0 m on day 200: the usable field
// capacity doubles, taken from the zone below with its water (row 1), or,
// where that zone is too small (40 mm, row 3), the deficit is kept.
TEST_F(VegetationUpdate, RootZoneFollowsTheRootDepth) {
    SetTable({Landuse(17, "VariableDayCount", "100 200",
                      "Albedo = 0.2 0.2; rsc = 50 50; LAI = 1 1; Z0 = 1 1; VCF = 1 1; "
                      "RootDepth = 0 1.0; AltDep = 0 0;")});
    AddLayers({Filled(1)});
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(1);
    ASSERT_DOUBLE_EQ(grids.Grid(kRootDepth, 1)[1][1], 0.5);
    const Rows capacities = {{150, 150, 150, 150}, {150, 150, 150, 150}, {40, 40, 40, 40}};
    TestGrid below(capacities);
    SoilModelGrids soil = Soil();
    soil.inactiveFieldCapacity = below.data();
    Day(2001, 7, 19, soil);

    ExpectGrid(Values("available_soil_moisture"),
               {{200, 200, 200, 100}, {200, 100, 200, 200}, {100, 200, 200, 200}});
    ExpectGrid(Values("soil_storage"),
               {{0.65, 0.65, 0.65, 0.5}, {0.65, 0.5, 0.65, 0.65}, {0.5, 0.71, 0.71, 0.71}});
    EXPECT_NEAR(soil.soilStorageOld[1][1], 0.65, 1e-12);
    EXPECT_NEAR(soil.soilStorageOld[3][2], 0.71, 1e-12);
    EXPECT_NEAR(soil.inactiveFieldCapacity[1][1], 50, 1e-12);
    EXPECT_NEAR(soil.inactiveFieldCapacity[3][2], 0, 1e-12);
    EXPECT_NEAR(soil.inactiveSoilMoisture[3][2], 1, 1e-12);
    EXPECT_NEAR(soil.saturatedSoilPartition[1][1], 0.6, 1e-12);
}

// Layer 1 roots shrink from 1.0 m (day 100) to 0.6 m (day 200), layer 2 roots
// grow from 0.6 m to 1.0 m: from the start day 150 (both 0.8 m) layer 2 is
// the deeper one. The root zone is the deeper layer every day, so the usable
// field capacity follows it and ends at 100 mm x 1.0 / 0.8.
TEST_F(VegetationUpdate, LayersThatSwapDepthKeepTheCapacityOfTheDeeper) {
    const std::string common = "Albedo = 0.2 0.2; rsc = 50 50; LAI = 1 1; Z0 = 1 1; VCF = 1 1; ";
    SetTable(
        {Landuse(17, "VariableDayCount", "100 200", common + "RootDepth = 1.0 0.6; AltDep = 0 0;"),
         Landuse(18, "VariableDayCount", "100 200",
                 common + "RootDepth = 0.6 1.0; AltDep = 0 0;")});
    AddLayers({Filled(1), Filled(2)});
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(2);
    ASSERT_DOUBLE_EQ(grids.Grid(kRootDepth, 1)[1][1], 0.8);
    ASSERT_DOUBLE_EQ(grids.Grid(kRootDepth, 2)[1][1], 0.8);
    const int monthStart[] = {0, 0, 31, 59, 90, 120, 151, 181};
    for (int dayOfYear = 151; dayOfYear <= 200; ++dayOfYear) {
        int month = 7;
        while (monthStart[month] >= dayOfYear) --month;
        Day(2001, month, dayOfYear - monthStart[month], Soil());
        SCOPED_TRACE(dayOfYear);
        const double deeper = 0.6 + 0.4 * (dayOfYear - 100) / 100.0;
        ASSERT_NEAR(Values("available_soil_moisture")[0][0], 100.0 * deeper / 0.8, 1e-9);
    }
    // Off the catchment the given grid keeps its values.
    ExpectGrid(Values("available_soil_moisture"),
               {{125, 125, 125, 100}, {125, 100, 125, 125}, {100, 125, 125, 125}});
}

// Permafrost lowers "root_depth1" to the thaw depth after each update; with
// constant table depths no update moves water, over 60 thaw days. With a
// second layer rooted 0.4 m deep below the first, the thaw passes 0.4 m on
// day 17: the lowered first layer must not make the second one count as
// the deepest, neither before nor after.
class LoweredRootDepth : public VegetationUpdate, public ::testing::WithParamInterface<int> {};

TEST_P(LoweredRootDepth, MovesNoWater) {
    const int layerCount = GetParam();
    const std::string common = "Albedo = 0.2 0.2; rsc = 50 50; LAI = 1 1; Z0 = 1 1; VCF = 1 1; ";
    SetTable(
        {Landuse(17, "VariableDayCount", "100 200", common + "RootDepth = 1.0 1.0; AltDep = 0 0;"),
         Landuse(18, "VariableDayCount", "100 200",
                 common + "RootDepth = 0.4 0.4; AltDep = 0 0;")});
    if (layerCount == 2) {
        AddLayers({Filled(1), Filled(2)});
    } else {
        AddLayers({Filled(1)});
    }
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(layerCount);
    TestGrid below(Filled(150));
    SoilModelGrids soil = Soil();
    soil.inactiveFieldCapacity = below.data();
    for (int day = 1; day <= 60; ++day) {
        Day(2001, day <= 31 ? 5 : 6, day <= 31 ? day : day - 31, soil);
        ASSERT_DOUBLE_EQ(grids.Grid(kRootDepth, 1)[1][1], 1.0) << day;
        ASSERT_DOUBLE_EQ(Values("available_soil_moisture")[0][0], 100.0) << day;
        const double thaw = 0.1 * std::sqrt(static_cast<double>(day));
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                double& depth = grids.Grid(kRootDepth, 1)[r][c];
                if (depth > thaw) depth = thaw;
            }
        }
    }
    ExpectGrid(Values("available_soil_moisture"), Filled(100));
    ExpectGrid(Values("soil_storage"), Filled(0.5));
}

INSTANTIATE_TEST_SUITE_P(Layers, LoweredRootDepth, ::testing::Values(1, 2));

// The land-use table's reset day 200 and write day 201 flag every pool grid
// for its vegetation-period output; a land use's reset day restarts its
// vegetation period.
TEST_F(VegetationUpdate, VegetationPeriodDays) {
    SetTable({LanduseA("JDVegetationResetForBalance = 200; JDVegetationWriteForBalance = 201;")});
    AddLayers({Filled(1)});
    AddSoilGrids(Filled(100), Filled(0.5));
    Generate(1);
    Day(2001, 7, 18, Soil(), 12);
    EXPECT_EQ(grids.Grid(kVegetationDuration, 1)[2][3], 2.0);
    EXPECT_EQ(pool[1].vegPeriodResetPending, 0);

    Day(2001, 7, 19, Soil(), 12);
    EXPECT_EQ(grids.Grid(kVegetationDuration, 1)[2][3], 1.0);
    for (int i = 1; i <= kMaxGridIndex && pool[i].name; ++i) {
        SCOPED_TRACE(*pool[i].name);
        EXPECT_EQ(pool[i].vegPeriodResetPending, 1);
        EXPECT_EQ(pool[i].vegPeriodWritePending, 0);
    }
    Day(2001, 7, 20, Soil(), 12);
    EXPECT_EQ(pool[3].vegPeriodWritePending, 1);
}

}  // namespace
