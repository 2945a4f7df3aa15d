#include "parameters/phenology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parameters/parameter_grids_fixture.h"

namespace {

using parameter_test::ExpectGrid;
using parameter_test::N;
using parameter_test::Rows;

std::string AllParameters(const std::string& values) {
    std::string items;
    for (const char* key :
         {"Albedo", "rsc", "rs_interception", "rs_evaporation", "LAI", "Z0", "VCF", "RootDepth"})
        items += std::string(key) + " = " + values + "; ";
    return items;
}

const std::string kCommon =
    "F* = 20; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 120; ";

class Phenology : public parameter_test::ParameterGridTest {
  protected:
    landuseclass Method3() {
        return Landuse(13, "DynamicPhenology_1", "1 90 -1 30 366",
                       AllParameters("1 2 3 4 5") + "AltDep = 0 0 0 0 0; " + kCommon);
    }
    landuseclass Method4() {
        return Landuse(14, "DynamicPhenology_2", "1 90 -1 30 366",
                       AllParameters("1 2 3 4 5") +
                           "AltDep = 0 0 0 0 0; F* = 20; DP1_t1_dorm = 60; DP1_T_Bf = 0; "
                           "JDReset_TStart = 250; maxStartJDforDP1 = 120; DP2_t0_dorm = 300; "
                           "DP2_t1_dorm = 60; DP2_T_Bc = 3.5; DP2_T_Bf = 0; DP2_Par_a = 500; "
                           "DP2_Par_b = -0.01; DP2_Offset_1 = -3.4; DP2_Offset_2 = 12;");
    }
    landuseclass Method5() {
        return Landuse(15, "DynamicPhenology_3", "1 120 250 366",
                       AllParameters("1 2 3 4") +
                           "AltDep = 0 0 0 0; ForcingThreshold = -1 100 -1 -1; "
                           "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; "
                           "maxStartJDforDP1 = 200;");
    }
    // Sample day 3 is the placeholder of the start; leaf fall moves sample
    // day 5 (day 300).
    landuseclass Method6() {
        return Landuse(16, "DynamicPhenology_4", "1 90 -1 30 300 366",
                       AllParameters("1 2 3 4 5 6") +
                           "AltDep = 0 0 0 0 0 0; F* = 20; DP1_t1_dorm = 60; DP1_T_Bf = 0; "
                           "JDReset_TStart = 320; maxStartJDforDP1 = 120; DP4_t0_dorm = 280; "
                           "DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 0; DP4_Par_a = 100; "
                           "DP4_Par_b = -10; DP4_T_xylstop = 10; DP4_t_xs1 = 200; "
                           "DP4_SPSLF = 5;");
    }
};

TEST(PhenologyKernels, ForcingRate) {
    struct Case {
        double temperature, base, expected;
    };
    // 28.4 / (1 + exp(-0.185 (T - Tb - 18.4))); at T - Tb = 18.4 half the
    // maximum, at 18.4 + ln(3) / 0.185 three quarters.
    const Case cases[] = {
        {18.4, 0.0, 14.2}, {28.4, 10.0, 14.2}, {18.4 + std::log(3.0) / 0.185, 0.0, 21.3},
        {10.0, 10.0, 0.0}, {-5.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("T = " + std::to_string(c.temperature));
        EXPECT_NEAR(ForcingRate(c.temperature, c.base), c.expected, 1e-12);
    }
}

TEST(PhenologyKernels, ChillingUnitsFormATriangle) {
    struct Case {
        double temperature, expected;
    };
    // Offsets -3.4 and 12, maximal chilling at 3.5.
    const Case cases[] = {{-5.0, 0.0}, {-3.4, 0.0}, {0.05, 0.5}, {3.5, 1.0},
                          {7.75, 0.5}, {12.0, 0.0}, {20.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("T = " + std::to_string(c.temperature));
        EXPECT_NEAR(ChillingUnits(c.temperature, -3.4, 3.5, 12.0), c.expected, 1e-12);
    }
}

// A year at a constant 18.4 degrees: 14.2 units a day from DP1_t1_dorm 60
// on pass F* = 20 on the second day.
TEST_F(Phenology, Method3StartsOnTheSecondForcingDayAndResets) {
    const landuseclass lu = Method3();
    std::vector<double> days = {0, 1, 90, 100, 130, 366};
    PhenologyState state;
    state.sampleDays = days;
    PhenologyCell cell;
    cell.temperature = 18.4;
    cell.leafFallStart = 7.0;
    std::vector<double> starts(367, 0.0);
    for (int day = 1; day <= 366; ++day) {
        PhenologyDay(lu, day, N, cell, state);
        starts[day] = state.start;
        if (day == 300) {
            EXPECT_EQ(state.forcingSum, 0.0);
            EXPECT_EQ(cell.leafFallStart, 0.0);
            EXPECT_EQ(days, (std::vector<double>{0, 1, 90, -1, 30, 366}));
        }
    }
    EXPECT_EQ(starts[60], -1.0);
    EXPECT_EQ(starts[61], 61.0);
    EXPECT_EQ(starts[299], 61.0);
    EXPECT_EQ(starts[300], -1.0);
    // A warm late autumn starts no season after the reset day: no forcing
    // until the year's end, and the next year starts on its day 61 again.
    EXPECT_EQ(starts[302], -1.0);
    EXPECT_EQ(starts[366], -1.0);
    EXPECT_EQ(state.forcingSum, 0.0);
    for (int day = 1; day <= 61; ++day) PhenologyDay(lu, day, N, cell, state);
    EXPECT_EQ(state.start, 61.0);
}

// Constant 3.5 degrees (one chilling unit a day): chilling before day 60 and
// from day 300, the threshold from the chilling sum on day 59.
TEST_F(Phenology, Method4ThresholdFollowsTheChillingOfDormancy) {
    const landuseclass lu = Method4();
    PhenologyState state;
    PhenologyCell cell;
    cell.temperature = 3.5;
    const double threshold = 500.0 * std::exp(-0.01 * 59.0);
    const double rate = 28.4 / (1.0 + std::exp(-0.185 * (3.5 - 18.4)));
    const int expectedStart = 59 + static_cast<int>(std::floor(threshold / rate)) + 1;
    for (int day = 1; day <= 366; ++day) {
        PhenologyDay(lu, day, N, cell, state);
        SCOPED_TRACE("day " + std::to_string(day));
        if (day == 58) {
            EXPECT_EQ(state.chillingSum, 58.0);
        }
        if (day == 59) {
            EXPECT_NEAR(state.forcingThreshold, threshold, 1e-9);
        }
        if (day == expectedStart - 1) {
            EXPECT_EQ(state.start, -1.0);
        }
        if (day == expectedStart) {
            EXPECT_EQ(state.start, expectedStart);
        }
        if (day == 299) {
            EXPECT_EQ(state.chillingSum, 0.0);
        }
        if (day == 250) {
            EXPECT_EQ(state.start, -1.0);
        }
    }
    EXPECT_EQ(state.chillingSum, 67.0);
    EXPECT_NEAR(state.forcingThreshold, threshold, 1e-9);
}

// Sample day 2 (day 120, threshold 100) opens by 5 degree days a day from
// day 2 on, or on its fixed day when it stays cold.
TEST_F(Phenology, Method5OpensSampleDaysByThresholdOrFixedDay) {
    const landuseclass lu = Method5();
    struct Case {
        const char* name;
        double temperature;
        int openDay;
    };
    const Case cases[] = {{"warm", 10.0, 21}, {"cold", 0.0, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> days = {0, 1, -1, 250, 366};
        PhenologyState state;
        state.sampleDays = days;
        PhenologyCell cell;
        cell.temperature = c.temperature;
        for (int day = 1; day <= 200; ++day) {
            PhenologyDay(lu, day, N, cell, state);
            if (day == c.openDay - 1) {
                EXPECT_EQ(days[2], -1.0);
            }
        }
        EXPECT_EQ(days, (std::vector<double>{100, 1, double(c.openDay), 250, 366}));
        // Day 1 of the next year opens the thresholded sample day again.
        PhenologyDay(lu, 1, N, cell, state);
        EXPECT_EQ(days, (std::vector<double>{0, 1, -1, 250, 366}));
        EXPECT_EQ(state.forcingSum, 0.0);
    }
}

TEST_F(Phenology, Method6ThresholdFromChillingDays) {
    const landuseclass lu = Method6();
    struct Case {
        double chilling, threshold;
    };
    const Case cases[] = {{0.0, 100.0}, {std::exp(1.0), 90.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("C = " + std::to_string(c.chilling));
        PhenologyState state;
        state.chillingSum = c.chilling;
        PhenologyCell cell;
        cell.temperature = 10.0;  // no chilling day
        PhenologyDay(lu, 29, N, cell, state);
        EXPECT_NEAR(state.forcingThreshold, c.threshold, 1e-12);
    }
}

// 30 units a day from day 100 pass the threshold 100 on day 103: the start
// takes the placeholder sample day, the next one counts from it.
TEST_F(Phenology, Method6StartMovesTheSampleDays) {
    const landuseclass lu = Method6();
    std::vector<double> days = {0, 1, 90, -1, 30, 300, 366};
    PhenologyState state;
    state.forcingThreshold = 100.0;
    state.sampleDays = days;
    PhenologyCell cell;
    cell.temperature = 30.0;
    for (int day = 100; day <= 103; ++day) PhenologyDay(lu, day, N, cell, state);
    EXPECT_EQ(state.start, 103.0);
    EXPECT_EQ(days, (std::vector<double>{0, 1, 90, 103, 133, 300, 366}));
    EXPECT_EQ(state.forcingThreshold, 100.0);
    // The reset day brings back the land use's sample days.
    for (int day = 104; day <= 320; ++day) {
        cell.coldDaysCounted = false;
        PhenologyDay(lu, day, N, cell, state);
    }
    EXPECT_EQ(state.start, -1.0);
    EXPECT_EQ(cell.leafFallStart, 0.0);
    EXPECT_EQ(days, (std::vector<double>{0, 1, 90, -1, 30, 300, 366}));
}

TEST_F(Phenology, Method6LeafFall) {
    const landuseclass lu = Method6();
    struct Case {
        const char* name;
        std::vector<double> weekMeans;  // M7 of days 250, 251, ...
        std::vector<double> days;       // sample days before
        int leafFallDay;                // 0: none
        std::vector<double> after;
    };
    const std::vector<double> started = {0, 1, 90, 100, 130, 300, 366};
    const Case cases[] = {
        {"four cold days, then a warm one", {5, 5, 5, 5, 15}, started, 0, started},
        {"five cold days in a row",
         {5, 5, 5, 5, 15, 5, 5, 5, 5, 5},
         started,
         259,
         {0, 1, 90, 100, 130, 259, 325}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> days = c.days;
        PhenologyState state;
        state.start = 100.0;
        state.forcingThreshold = 100.0;
        state.sampleDays = days;
        PhenologyCell cell;
        cell.temperature = 10.0;
        for (std::size_t i = 0; i < c.weekMeans.size(); ++i) {
            cell.weekTemperature = c.weekMeans[i];
            cell.coldDaysCounted = false;
            PhenologyDay(lu, 250 + static_cast<int>(i), N, cell, state);
        }
        EXPECT_EQ(cell.leafFallStart, c.leafFallDay);
        EXPECT_EQ(days, c.after);
    }

    // On the fixed day of sample day 5 (300) leaf fall starts even when it is
    // warm; an earlier sample day after today comes just before it.
    std::vector<double> days = {0, 1, 90, 100, 310, 300, 366};
    PhenologyState state;
    state.start = 100.0;
    state.sampleDays = days;
    PhenologyCell cell;
    cell.weekTemperature = 15.0;
    cell.temperature = 10.0;
    PhenologyDay(lu, 300, N, cell, state);
    EXPECT_EQ(cell.leafFallStart, 300.0);
    EXPECT_EQ(days, (std::vector<double>{0, 1, 90, 100, 299, 300, 366}));
}

// Under its start limit a DynamicPhenology_2 or _4 land use follows the
// rules of DynamicPhenology_1 (F* 20 from day 60) until its DP..._t0_dorm.
TEST_F(Phenology, StartLimitFollowsMethod3UntilDormancy) {
    SetTable({Method4(), Method6(), Method3()});
    for (int i = 1; i <= 3; ++i) table[i].SetPhenologyLimitReached(true);

    PhenologyState dp2;
    dp2.forcingThreshold = 1000.0;
    std::vector<double> days = {0, 1, 90, -1, 30, 300, 366};
    PhenologyState dp4;
    dp4.forcingThreshold = 1000.0;
    dp4.sampleDays = days;
    PhenologyCell cell;
    cell.temperature = 18.4;
    for (int day = 100; day <= 101; ++day) {
        PhenologyDay(table[1], day, N, cell, dp2);
        PhenologyDay(table[2], day, N, cell, dp4);
    }
    EXPECT_EQ(dp2.start, 101.0);
    EXPECT_EQ(dp4.start, 101.0);
    EXPECT_EQ(days, (std::vector<double>{0, 1, 90, 101, 131, 300, 366}));

    ClearPhenologyLimits(table.data(), 280);
    EXPECT_TRUE(table[1].GetPhenologyLimitReached());
    EXPECT_FALSE(table[2].GetPhenologyLimitReached());
    ClearPhenologyLimits(table.data(), 300);
    EXPECT_FALSE(table[1].GetPhenologyLimitReached());
    EXPECT_TRUE(table[3].GetPhenologyLimitReached());
}

class PhenologyGrids : public Phenology {
  protected:
    void SetAll(LayerGrid kind, int layer, double value) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) grids.Grid(kind, layer)[r][c] = value;
        }
    }
    void SetWeekMean(double value) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) grids.weekTemperature[r][c] = value;
        }
    }
};

// Two layers of DynamicPhenology_4 in a cell share the leaf-fall counter,
// which advances once a day: five cold days start leaf fall, not three.
TEST_F(PhenologyGrids, LeafFallCounterAdvancesOncePerDay) {
    SetTable({Method6()});
    AddLayers({Rows(3, std::vector<double>(4, 1.0)), Rows(3, std::vector<double>(4, 1.0))});
    Generate(2);
    SetAll(kPhenologyStart, 1, 100.0);
    SetAll(kPhenologyStart, 2, 100.0);
    SetWeekMean(5.0);
    for (int day = 250; day <= 254; ++day) {
        PhenologyStep(Context(), grids, day, 2);
        SCOPED_TRACE("day " + std::to_string(day));
        EXPECT_EQ(grids.leafFallStart[2][3], day < 254 ? 0.0 : 254.0);
        EXPECT_EQ(grids.weekTemperatureStack[2][3][0], day - 249.0);
    }
    // Outside the catchment the grid keeps its start value.
    ExpectGrid(Values("StartDayOfLeaveFall"),
               {{254, 254, 254, 0}, {254, 0, 254, 254}, {0, 254, 254, 254}});
}

// An empty layer and a land use of another method keep their state grids.
TEST_F(PhenologyGrids, OtherMethodsAndEmptyLayersAreLeftAlone) {
    SetTable({Method6(),
              Landuse(11, "VariableDayCount", "100 200", AllParameters("1 3") + "AltDep = 0 0;")});
    AddLayers({Rows(3, std::vector<double>(4, 1.0)), {{1, 2, N, 1}, {2, 1, N, 2}, {1, 1, 2, N}}});
    Generate(2);
    SetAll(kPhenologyStart, 2, -1.0);
    SetAll(kForcingSum, 2, 7.0);
    SetAll(kForcingThreshold, 2, 1000.0);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) grids.temperatureAverage[r][c] = 10.0;
    }
    PhenologyStep(Context(), grids, 40, 2);
    // Method 6 cells sum 10 - DP4_T1 = 10 units; zone nodata at (1,4),
    // (2,2) and (3,1).
    ExpectGrid(Values("SumOfForcingUnits2"), {{17, 7, 7, 7}, {7, 7, 7, 7}, {7, 17, 7, 7}});
    ExpectGrid(Values("Pheno_start2"), {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}});
}

}  // namespace
