/*
 * Checks the vegetation parameter grids that are made from a land-use table and land-use layer
 * grids for the start date of a run. A test fills the table, adds input grids to the pool and then
 * calls Generate, which looks up grids by name, adds the absent ones and fills in the values; the
 * order matters because Generate works on what the pool and table hold at that moment. Layer grids
 * hold table indices, not land-use codes: 1 is the first record passed to SetTable. Results are
 * read back from the pool by name or through the grids structure. Expected values follow from
 * linear interpolation between sample days, from bounds, or from the phenology state of the land
 * use.
 */
#include "parameters/parameter_grids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parameters/parameter_grids_fixture.h"

namespace {

using parameter_test::ExpectGrid;
using parameter_test::N;
using parameter_test::Rows;

// Every vegetation parameter with the values `values` at the sample days.
std::string AllParameters(const std::string& values) {
    // For "1 3" this gives "Albedo = 1 3; rsc = 1 3; " and so on. AltDep is left out, so callers
    // add it themselves with one value per sample day.
    std::string items;
    for (const char* key :
         {"Albedo", "rsc", "rs_interception", "rs_evaporation", "LAI", "Z0", "VCF", "RootDepth"})
        items += std::string(key) + " = " + values + "; ";
    return items;
}

// The limit of 120 lies between the two start dates used with this land use: 1 January comes
// before it and leaves the initial start at -1, 30 May comes after it and gives 90.
const char* kPhenology1 =
    "F* = 20; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 120; ";

class ParameterGrids : public parameter_test::ParameterGridTest {
  protected:
    // Sample days 100 and 200: on the start day 150 every value lies halfway.
    landuseclass LanduseA(const std::string& extra = "") {
        // Halfway means, for example, a root depth of 1, a leaf area of 2, a canopy resistance of
        // 60 and an albedo of 0.2.
        return Landuse(11, "VariableDayCount", "100 200",
                       "Albedo = 0.1 0.3; rsc = 40 80; rs_interception = 10 30; "
                       "rs_evaporation = 100 300; LAI = 1 3; Z0 = 0.1 0.3; VCF = 0.2 0.6; "
                       "RootDepth = 0.5 1.5; AltDep = 0 0; " +
                           extra);
    }
    // Uses the sample days of LanduseA with other values, so a cell shows which record it was
    // filled from: on day 150 root depth is 2 here against 1, and canopy resistance 150 against
    // 60.
    landuseclass LanduseB() {
        return Landuse(12, "VariableDayCount", "100 200",
                       "Albedo = 0.2 0.4; rsc = 100 200; rs_interception = 30 50; "
                       "rs_evaporation = 50 150; LAI = 2 6; Z0 = 0.5 1.5; VCF = 0.1 0.3; "
                       "RootDepth = 1 3; AltDep = 0 0;");
    }
    landuseclass Phenology1() {
        // The -1 in third place stands for the start day that is still to be found, and the 30
        // after it is counted from that start. The values 1 to 5 tell which sample day a result
        // came from.
        return Landuse(13, "DynamicPhenology_1", "1 90 -1 30 366",
                       AllParameters("1 2 3 4 5") + "AltDep = 0 0 0 0 0; " + kPhenology1);
    }
    // DynamicPhenology_3: sample day 2 has the threshold 100, sample day 3,
    // on day 151, the threshold 200.
    landuseclass Phenology3() {
        // AltDep shifts the second sample day alone, by 0.025 days per metre above 400 m, the
        // height of the flat elevation model. The thresholds of -1 belong to sample days without
        // one.
        return Landuse(14, "DynamicPhenology_3", "1 120 151 366",
                       AllParameters("1 2 3 4") +
                           "AltDep = 0 0.025 0 0; ForcingThreshold = -1 100 200 -1; "
                           "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; "
                           "maxStartJDforDP1 = 200;");
    }
};

// The order is part of the expectation: the tests append the layer number to these names and
// compare them with consecutive pool entries.
const std::vector<std::string> kVegetationNames = {"root_depth",
                                                   "vegetation_coverage_degree",
                                                   "leaf_area_index",
                                                   "SurfaceCanopyResistance",
                                                   "SurfaceIntercepResistance",
                                                   "RoughnessLength",
                                                   "VegetationStart",
                                                   "VegetationStop",
                                                   "VegetationDuration"};
// Follow the vegetation grids of the same layer when a land use has dynamic phenology.
const std::vector<std::string> kPhenologyNames = {"SumOfForcingUnits", "Pheno_start",
                                                  "SumOfChillingUnits", "FStar_ForcingThreshold"};

// The fixture's three grids and the two layers take entries 1 to 5, so new grids begin at 6. One
// evaporation resistance grid serves the whole cell and comes first; then come nine grids per
// layer, 1 + 2 * 9 = 19 in total, up to entry 24.
TEST_F(ParameterGrids, NewGridsTakeConsecutiveEntriesInTableOrder) {
    SetTable({LanduseA(), LanduseB()});
    const Rows layer = {{1, 1, 2, 1}, {1, 1, 2, 1}, {1, 2, 2, 1}};
    AddLayers({layer, layer});
    Generate(2);

    std::vector<std::string> expected = {"SurfaceEvaporationResistance"};
    for (int k = 1; k <= 2; ++k) {
        for (const std::string& base : kVegetationNames)
            expected.push_back(base + std::to_string(k));
    }
    EXPECT_EQ(NamesFrom(6), expected);
    EXPECT_EQ(grids.newGridCount, 19);
    for (int i = 6; i <= 24; ++i) {
        SCOPED_TRACE(*pool[i].name);
        EXPECT_EQ(pool[i].fileName, pool[i].name);
        EXPECT_EQ(pool[i].writeMode, 0);
    }
    // Both land uses have fixed sample days, so neither the phenology state nor the temperature
    // grids are made.
    EXPECT_FALSE(grids.dynamicPhenology);
    EXPECT_EQ(PoolGrid("TemperatureAVG"), nullptr);
    // Layer 1 fills entries 7 to 15, so root_depth2 lands on 16. Roughness length is the sixth
    // name of the list and lands on 21.
    EXPECT_EQ(grids.poolIndex[kRootDepth][2], 16);
    EXPECT_EQ(grids.Grid(kRoughnessLength, 2), pool[21].data);
}

// One phenology land use in the table is enough to add three shared grids and four more for the
// layer. With a single layer grid at entry 4, new grids begin at 5 and the seven-day mean takes
// entry 8.
TEST_F(ParameterGrids, DynamicPhenologyAddsItsStateGrids) {
    SetTable({LanduseA(), Phenology1()});
    AddLayers({{{1, 2, 2, 1}, {1, 1, 2, 1}, {1, 2, 2, 1}}});
    Generate(1);

    std::vector<std::string> expected = {"SurfaceEvaporationResistance", "TemperatureAVG",
                                         "StartDayOfLeaveFall", "TemperatureMOVAVG7"};
    for (const std::string& base : kVegetationNames) expected.push_back(base + "1");
    for (const std::string& base : kPhenologyNames) expected.push_back(base + "1");
    EXPECT_EQ(NamesFrom(5), expected);
    EXPECT_TRUE(grids.dynamicPhenology);
    // DynamicPhenology_1 works without sample days of its own per cell, so the MultipleStartTimes
    // stack is not made.
    EXPECT_FALSE(grids.cellSampleDays);
    EXPECT_EQ(PoolGrid("MultipleStartTimes1"), nullptr);

    // The 7-day mean: a grid with 8 levels, 0 in the catchment.
    const GridPoolEntry& week = pool[8];
    // Fatal, because the loop below dereferences the stack.
    ASSERT_NE(week.stack, nullptr);
    // The level count names the highest level, not the number of levels: 7 stands for the levels 0
    // to 7.
    EXPECT_EQ(week.levelCount, 7);
    for (int level = 0; level <= 7; ++level) {
        EXPECT_EQ(week.stack[1][1][level], 0.0);
        EXPECT_EQ(week.stack[1][4][level], N);
    }
    ExpectGrid(Values("TemperatureMOVAVG7"), {{0, 0, 0, N}, {0, N, 0, 0}, {N, 0, 0, 0}});
    // A new phenology start has not started (-1): the cells of the phenology
    // land use take its initial start (90: the start day 150 lies after
    // maxStartJDforDP1), the others keep -1.
    ExpectGrid(Values("Pheno_start1"), {{-1, 90, 90, N}, {-1, N, 90, -1}, {N, 90, 90, -1}});
}

TEST_F(ParameterGrids, ColdRunStartsItsFirstSeasonUnstarted) {
    // Starting on 1 January, before maxStartJDforDP1, the initial start stays
    // -1: forcing is summed from DP1_t1_dorm in the first season already.
    start = StepDate{2001, 1, 1, 1};
    SetTable({Phenology1()});
    AddLayers({Rows(3, std::vector<double>(4, 1.0))});
    Generate(1);
    EXPECT_EQ(table[1].GetInitialPhenologyStart(), -1);
    ExpectGrid(Values("Pheno_start1"), {{-1, -1, -1, N}, {-1, N, -1, -1}, {N, -1, -1, -1}});
    // Leaf area holds the value of sample day 2 from day 90 until a start is
    // found, instead of a start on day 0 that ends it on day 90.
    EXPECT_DOUBLE_EQ(table[1].LAIAtDay(log, 91, 1, 1, 1, 400.0), 2.0);
    EXPECT_DOUBLE_EQ(table[1].LAIAtDay(log, 200, 1, 1, 1, 400.0), 2.0);
}

// The week mean is made by Generate, but its output setting comes from a daily mean that was
// already in the pool: with write code 25 there, the new grid gets write mode 5 and sum period 0.
TEST_F(ParameterGrids, WeekTemperatureTakesTheOutputOfTheGivenDailyMean) {
    SetTable({Phenology1()});
    AddGrid("TemperatureAVG", Rows(3, std::vector<double>(4, 0.0)), 25);
    AddLayers({Rows(3, std::vector<double>(4, 1.0))});
    Generate(1);
    const int index = setup.FindGrid("TemperatureMOVAVG7", true);
    ASSERT_NE(index, 0);
    EXPECT_EQ(pool[index].writeMode, 5);
    EXPECT_EQ(pool[index].sumPeriod, 0);
    // The daily mean was added before the layer grid and so holds entry 4. Generate uses that grid
    // instead of making another.
    EXPECT_EQ(grids.temperatureAverageIndex, 4);
}

// Land uses A and B on the start day 150, halfway between their sample days.
TEST_F(ParameterGrids, StartValuesOfOneAndTwoLayers) {
    // A becomes index 1 and B index 2, the numbers used in the layer grids below.
    SetTable({LanduseA(), LanduseB()});
    // (2,4) has no land use in layer 1; zone nodata at (1,4), (2,2), (3,1).
    AddLayers(
        {{{1, 1, 2, 1}, {1, 1, 2, N}, {1, 2, 2, 1}}, {{2, N, 1, 1}, {N, N, 1, 1}, {1, 1, N, 2}}});
    Generate(2);

    // A cell gets nodata when the zone grid or its own layer has nodata there. The two layers are
    // independent: (2,4) is empty in layer 1 but holds land use A in layer 2.
    ExpectGrid(Values("root_depth1"), {{1, 1, 2, N}, {1, N, 2, N}, {N, 2, 2, 1}});
    ExpectGrid(Values("root_depth2"), {{2, N, 1, N}, {N, N, 1, 1}, {N, 1, N, 2}});
    ExpectGrid(Values("leaf_area_index1"), {{2, 2, 4, N}, {2, N, 4, N}, {N, 4, 4, 2}});
    ExpectGrid(Values("vegetation_coverage_degree1"),
               {{0.4, 0.4, 0.2, N}, {0.4, N, 0.2, N}, {N, 0.2, 0.2, 0.4}});
    ExpectGrid(Values("SurfaceCanopyResistance2"),
               {{150, N, 60, N}, {N, N, 60, 60}, {N, 60, N, 150}});
    ExpectGrid(Values("SurfaceIntercepResistance1"),
               {{20, 20, 40, N}, {20, N, 40, N}, {N, 40, 40, 20}});
    ExpectGrid(Values("RoughnessLength2"), {{1, N, 0.2, N}, {N, N, 0.2, 0.2}, {N, 0.2, N, 1}});
    // Land uses with fixed sample days have no season to track: start 0, stop -1 and duration 0 in
    // cells with a land use, nodata elsewhere.
    ExpectGrid(Values("VegetationStart1"), {{0, 0, 0, N}, {0, N, 0, N}, {N, 0, 0, 0}});
    ExpectGrid(Values("VegetationStop2"), {{-1, N, -1, N}, {N, N, -1, -1}, {N, -1, N, -1}});
    ExpectGrid(Values("VegetationDuration1"), {{0, 0, 0, N}, {0, N, 0, N}, {N, 0, 0, 0}});
    // Layer 1 only; outside the catchment "albedo" keeps its input 0.5.
    ExpectGrid(Values("SurfaceEvaporationResistance"),
               {{200, 200, 100, N}, {200, N, 100, N}, {N, 100, 100, 200}});
    // Cell (2,4) lies in the catchment without a land use in layer 1, so it turns to nodata,
    // unlike the cells outside the catchment.
    ExpectGrid(Values("albedo"), {{0.2, 0.2, 0.3, 0.5}, {0.2, 0.5, 0.3, N}, {0.5, 0.3, 0.3, 0.2}});
}

// A warm start holds the parameters of the day before its start, the day
// the uninterrupted run updated them for last: the grids made for the start
// date take the values of the given day and stay where they are.
TEST_F(ParameterGrids, WarmStartTakesTheValuesOfTheDayBefore) {
    SetTable({LanduseA(), LanduseB()});
    AddLayers({{{1, 1, 2, 1}, {1, 1, 2, N}, {1, 2, 2, 1}}});
    start = {2001, 6, 9, 0};  // day 160
    Generate(1);
    // Kept to show below that the second call writes into the same storage, so pointers taken from
    // the pool earlier stay valid.
    double** rootDepth = PoolGrid("root_depth1");
    // Day 160 is 60 % of the way between the sample days: 0.5 + 0.6 * 1 = 1.1 for A and 1 + 0.6 *
    // 2 = 2.2 for B.
    ExpectGrid(Values("root_depth1"), {{1.1, 1.1, 2.2, N}, {1.1, N, 2.2, N}, {N, 2.2, 2.2, 1.1}});
    // Day 140: 40 % of the way from sample day 100 to 200.
    SetLayerParameterGridsToDay(Context(), {2001, 5, 20, 0}, grids);
    EXPECT_EQ(PoolGrid("root_depth1"), rootDepth);
    // With 40 % of the way the same sum gives 0.5 + 0.4 * 1 = 0.9 for A and 1 + 0.4 * 2 = 1.8 for
    // B.
    ExpectGrid(Values("root_depth1"), {{0.9, 0.9, 1.8, N}, {0.9, N, 1.8, N}, {N, 1.8, 1.8, 0.9}});
    ExpectGrid(Values("leaf_area_index1"),
               {{1.8, 1.8, 3.6, N}, {1.8, N, 3.6, N}, {N, 3.6, 3.6, 1.8}});
    ExpectGrid(Values("SurfaceCanopyResistance1"),
               {{56, 56, 140, N}, {56, N, 140, N}, {N, 140, 140, 56}});
    ExpectGrid(Values("albedo"),
               {{0.18, 0.18, 0.28, 0.5}, {0.18, 0.5, 0.28, N}, {0.5, 0.28, 0.28, 0.18}});
    ExpectGrid(Values("SurfaceEvaporationResistance"),
               {{180, 180, 90, N}, {180, N, 90, N}, {N, 90, 90, 180}});
}

// Parameters whose mask bit is clear keep the grid's value, within bounds.
TEST_F(ParameterGrids, MaskedParametersKeepTheirValuesWithinBounds) {
    // With no mask bit set, the table supplies none of the values checked below, although the
    // record holds them.
    SetTable({LanduseA("useInternalParameters = 00000000;")});
    // Added before Generate under the name it looks for, so this grid is taken over instead of a
    // new one being made. It mixes values within bounds, values below the lower bound and values
    // in cells outside the catchment.
    AddGrid("root_depth1", {{0.7, 0.004, 2, 0.3}, {-1, 5, 0.7, 0.7}, {0.7, 0.7, 0.7, 0.7}});
    AddGrid("vegetation_coverage_degree1",
            {{1.3, -0.2, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}});
    AddGrid("VegetationStart1", {{55, -3, 0, 55}, {55, 55, 55, 55}, {55, 55, 55, 55}});
    AddLayers({Rows(3, std::vector<double>(4, 1.0))});
    Generate(1);

    // 0.004 and -1 rise to the lower bound 0.01, while 0.7 and 2 pass unchanged. The 0.3 at (1,4)
    // and the 5 at (2,2) give way to nodata, since layer grids are blanked outside the catchment
    // even when they were given.
    ExpectGrid(Values("root_depth1"), {{0.7, 0.01, 2, N}, {0.01, N, 0.7, 0.7}, {N, 0.7, 0.7, 0.7}});
    ExpectGrid(Values("vegetation_coverage_degree1"),
               {{1, 0, 0.5, N}, {0.5, N, 0.5, 0.5}, {N, 0.5, 0.5, 0.5}});
    ExpectGrid(Values("VegetationStart1"), {{55, 0, 0, N}, {55, N, 55, 55}, {N, 55, 55, 55}});
    // New grids: 0.01 for root depth and roughness, 0 for the others.
    ExpectGrid(Values("RoughnessLength1"),
               {{0.01, 0.01, 0.01, N}, {0.01, N, 0.01, 0.01}, {N, 0.01, 0.01, 0.01}});
    ExpectGrid(Values("leaf_area_index1"), {{0, 0, 0, N}, {0, N, 0, 0}, {N, 0, 0, 0}});
    ExpectGrid(Values("SurfaceCanopyResistance1"), {{0, 0, 0, N}, {0, N, 0, 0}, {N, 0, 0, 0}});
    ExpectGrid(Values("SurfaceEvaporationResistance"), {{0, 0, 0, N}, {0, N, 0, 0}, {N, 0, 0, 0}});
    // Albedo differs from the layer grids: its cells outside the catchment are not blanked.
    ExpectGrid(Values("albedo"), Rows(3, std::vector<double>(4, 0.5)));
}

TEST_F(ParameterGrids, TableValuesAreBounded) {
    // Both sample days carry the same value, so interpolation returns it unchanged and the result
    // shows the effect of the bounds alone.
    SetTable({Landuse(15, "VariableDayCount", "100 200",
                      "Albedo = 0.2 0.2; rsc = -40 -40; rs_interception = -1 -1; "
                      "rs_evaporation = -5 -5; LAI = -1 -1; Z0 = 0 0; VCF = 1.3 1.3; "
                      "RootDepth = 0 0; AltDep = 0 0;")});
    AddLayers({Rows(3, std::vector<double>(4, 1.0))});
    Generate(1);
    // The grid kind shares an array of doubles with its expected value, which is why it is cast
    // back before use as an index. Root depth and roughness stop at 0.01, coverage at 1, the
    // others at 0.
    const double expected[][2] = {
        {kRootDepth, 0.01},       {kVegetationCoverage, 1.0},     {kLeafAreaIndex, 0.0},
        {kCanopyResistance, 0.0}, {kInterceptionResistance, 0.0}, {kRoughnessLength, 0.01}};
    for (const auto& [kind, value] : expected) {
        SCOPED_TRACE(kLayerGridNames[static_cast<int>(kind)]);
        EXPECT_DOUBLE_EQ(grids.Grid(static_cast<LayerGrid>(kind), 1)[2][3], value);
    }
    // Checked apart from the list because evaporation resistance is one grid per cell and has no
    // layer index.
    EXPECT_DOUBLE_EQ(grids.evaporationResistance[2][3], 0.0);
}

// The cell's own sample days of DynamicPhenology_3 land use D (sample days
// 1, 120, 151, 366; thresholds -, 100, 200, -) counted with the set-up's
// calendar: 30 May is day 151 there, so sample day 3 is reached.
TEST_F(ParameterGrids, SampleDayStacksOfDynamicPhenology3) {
    SetTable({LanduseA(), Phenology3()});
    // Entry 2 is the elevation model. The height has to change before Generate, which works out
    // the shifted sample days.
    pool[2].data[1][2] = 1400.0;  // AltDep 0.025 moves sample day 2 by 25 days
    AddLayers({{{2, 2, 1, 2}, {2, 2, 1, N}, {2, 2, 2, 2}}});
    Generate(1);

    const int index = setup.FindGrid("MultipleStartTimes1", true);
    ASSERT_NE(index, 0);
    EXPECT_EQ(pool[index].writeMode, 3);
    EXPECT_EQ(pool[index].levelCount, 4);
    EXPECT_EQ(grids.endOfRunStackIndex, index);
    // The depth comes from the four sample days of DynamicPhenology_3; LanduseA fills two of the
    // levels and leaves nodata in the rest.
    EXPECT_EQ(grids.sampleDayDepth, 4);
    // Level 0 holds the forcing threshold that applies on the start day, here 200 from sample day
    // 3, or 0 where there is none. Levels 1 to 4 hold the cell's sample days, so (1,2) has 145 in
    // place of 120.
    struct Case {
        int row, column;
        std::vector<double> levels;
    };
    const Case cases[] = {
        {1, 1, {200, 1, 120, 151, 366}}, {1, 2, {200, 1, 145, 151, 366}},
        {1, 3, {0, 100, 200, N, N}},     {2, 4, {0, N, N, N, N}},
        {1, 4, {0, N, N, N, N}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + ", column " + std::to_string(c.column));
        for (int level = 0; level <= 4; ++level)
            EXPECT_EQ(pool[index].stack[c.row][c.column][level], c.levels[level]);
    }
}

// State grids that are already in the pool are kept where they hold a usable value and are
// otherwise set from the land use. The chilling sum also decides whether the land use keeps its
// start limit, so both signs are run.
TEST_F(ParameterGrids, PhenologyStatesStartFromTheLanduse) {
    struct Case {
        const char* name;
        double chilling;  // given "SumOfChillingUnits1"
        bool limitAfter;
    };
    const Case cases[] = {{"negative chilling keeps the start limit", -2.0, true},
                          {"a chilling sum of 0 or more lifts it", 3.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because Generate changes the record itself: its initial start
        // and its limit flag.
        SetTable({Phenology1()});
        std::vector<GridPoolEntry> fresh(kGridPoolSize);
        // The swap gives the pool other storage, so the set-up must be handed the new address at
        // once. The old entries are freed at the end of this pass, and a pointer to them would
        // dangle.
        pool.swap(fresh);
        setup.SetGridPool(pool.data());
        AddGrid("[zone_grid]", parameter_test::kZones);
        AddGrid("[elevation_model]", parameter_test::kFlat);
        AddGrid("albedo", Rows(3, std::vector<double>(4, 0.5)));
        // One cell already has a start on day 130 and must keep it; the cells with -1 take the
        // initial start.
        AddGrid("Pheno_start1", {{-1, 130, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}});
        AddGrid("SumOfForcingUnits1", Rows(3, std::vector<double>(4, -5.0)));
        AddGrid("SumOfChillingUnits1", Rows(3, std::vector<double>(4, c.chilling)));
        AddGrid("FStar_ForcingThreshold1", Rows(3, std::vector<double>(4, -1.0)));
        AddLayers({Rows(3, std::vector<double>(4, 1.0))});
        Generate(1);

        // The start 30 May lies after maxStartJDforDP1 = 120: the initial
        // start is 120 - 30 (the sample day after the placeholder).
        EXPECT_EQ(table[1].GetInitialPhenologyStart(), 90);
        EXPECT_EQ(table[1].GetPhenologyLimitReached(), c.limitAfter);
        ExpectGrid(Values("Pheno_start1"), {{90, 130, 90, N}, {90, N, 90, 90}, {N, 90, 90, 90}});
        // A negative sum is raised to 0, while a sum of 3 is carried on.
        const double chilling = c.chilling < 0.0 ? 0.0 : c.chilling;
        ExpectGrid(Values("SumOfChillingUnits1"), {{chilling, chilling, chilling, N},
                                                   {chilling, N, chilling, chilling},
                                                   {N, chilling, chilling, chilling}});
        // The given -5 is raised to 0 in the catchment.
        ExpectGrid(Values("SumOfForcingUnits1"), {{0, 0, 0, N}, {0, N, 0, 0}, {N, 0, 0, 0}});
        // The given -1 is replaced by the F* of the land use, 20.
        ExpectGrid(Values("FStar_ForcingThreshold1"),
                   {{20, 20, 20, N}, {20, N, 20, 20}, {N, 20, 20, 20}});
    }
}

// A layer count of 1 is asked for, but AddLayers was not called. The list of layer grids is empty,
// and the call returns with a layer count of 0, no pool entry after the fixture's three, and no
// message.
TEST_F(ParameterGrids, WithoutLayerGridsNothingIsMade) {
    SetTable({LanduseA()});
    Generate(1);
    EXPECT_EQ(grids.layerCount, 0);
    EXPECT_EQ(NamesFrom(4), std::vector<std::string>{});
    EXPECT_EQ(console.str(), "");
}

// Each case starts from the same working set-up, spoils one thing in its prepare step and then
// expects a thrown code and the exact console text.
TEST_F(ParameterGrids, FailuresEndTheRunWithTheirCode) {
    // Fills the pool entries from..999 with names, file names and data.
    const auto fill = [this](int from) {
        // Name, file name and data are all set so that an entry counts as taken. The data pointer
        // is borrowed from the zone grid, as the contents do not matter here. The layer grid holds
        // entry 4, so filling from 5 leaves no entry free, and filling from 6 leaves one where a
        // single layer needs ten.
        for (int i = from; i <= kMaxGridIndex; ++i) {
            pool[i].name = "filler";
            pool[i].fileName = "filler";
            pool[i].data = pool[1].data;
        }
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"no albedo", [this] { pool[3].name = "albedo_input"; }, 12,
         "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
         "standard or variable grid (there, it can be created automatically)\n"},
        {"no free pool entry", [&] { fill(5); }, 12,
         "no free grid found in memory (at position 1000)\n\n"},
        {"a new grid would take entry 1000", [&] { fill(6); }, 12,
         "no free grid in memory,(max. 1000)!\n"},
        {"a week mean without its stack",
         [this] {
             // The week mean is needed for dynamic phenology, so the table has to change too.
             // AddGrid registers the grid without a stack, which is what gets refused.
             SetTable({Phenology1()});
             AddGrid("TemperatureMOVAVG7", Rows(3, std::vector<double>(4, 0.0)));
         },
         12,
         "grid \"TemperatureMOVAVG7\" in memory cannot be used for the land-use parameters: it "
         "must be a grid with a stack of the levels 0..7 over rows 1..3 and columns 1..4\n"},
        {"sample days with too few levels",
         [this] {
             SetTable({LanduseA(), Phenology3()});
             // A stack with levels up to 2, while DynamicPhenology_3 has four sample days to
             // store.
             double*** stack = setup.Matrix3D(1, 3, 1, 4, 2, 0);
             setup.RegisterGrid(setup.FindFreeGridIndex(), "mst", pool[1].data, stack, 2,
                                "MultipleStartTimes1", 0, 1, 3);
         },
         12,
         "grid \"MultipleStartTimes1\" in memory cannot be used for the land-use parameters: it "
         "must be a stack of the levels 0..4 over rows 1..3 and columns 1..4\n"},
        {"a start date outside the calendar",
         [this] {
             // 2001 is not a leap year, so 29 February does not exist. The code is thrown without
             // a message.
             start = {2001, 2, 29, 1};
         },
         150, ""},
        // A request failing inside the parallel loop over rows.
        {"an altitude-corrected sample day beyond 366",
         [this] {
             // Sample day 2 moves by 0.5 * (1400 - 400) = 500 days, from 200 to 700, in the one
             // cell raised below.
             SetTable({Landuse(18, "VariableDayCount", "100 200",
                               AllParameters("1 3") + "AltDep = 0 0.5;")});
             pool[2].data[2][3] = 1400.0;
         },
         152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 700 for fix point 2 (JD "
         "should be between 1 and 366)\nCoordinates: i=2, j=3\nLayer=1\nAltitude=1400m\n"
         "Julday=150\nLanduse Code=18\nTStart=-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As above, a new pool per case, so that filler entries and renamed grids do not reach the
        // next one.
        std::vector<GridPoolEntry> fresh(kGridPoolSize);
        pool.swap(fresh);
        setup.SetGridPool(pool.data());
        AddGrid("[zone_grid]", parameter_test::kZones);
        AddGrid("[elevation_model]", parameter_test::kFlat);
        AddGrid("albedo", Rows(3, std::vector<double>(4, 0.5)));
        AddLayers({Rows(3, std::vector<double>(4, 1.0))});
        // Table, start date and console are set before prepare runs, because prepare may replace
        // the first two.
        SetTable({LanduseA()});
        start = {2001, 5, 30, 1};
        console.str("");
        c.prepare();
        // CodeOf answers -1 when nothing is thrown, so a failure that does not happen shows up as
        // a wrong code.
        EXPECT_EQ(CodeOf([this] { Generate(1); }), c.code);
        EXPECT_EQ(console.str(), c.message);
    }
}

}  // namespace
