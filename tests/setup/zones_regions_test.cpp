/*
 * Checks how zone and region codes are ranked, how far each row of the model area reaches, and how
 * region weights blend across borders. The first tests call the ranking functions on small
 * matrices; the weight tests rank zones, mask the region grid and then compute weights row by row,
 * comparing with values worked out by hand. The last group writes grid files, runs the set-up's
 * steps on them and checks the pool entries, written grids, run settings and failure codes.
 * Throughout, rows and columns count from 1, nodata in the zone grid marks cells outside the model
 * area, and a code is the integer part of a cell value.
 */
#include "setup/zones_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "setup/setup_fixture.h"

namespace {

using setup_test::ND;
using Rows = std::vector<std::vector<double>>;

// Tests get raw double** matrices from this fixture, which keeps their storage until the test
// ends, so a test may build several grids and use them together.
class ZonesRegionsTest : public setup_test::SetupTest {
  protected:
    // A matrix holding `rows` (row 1 first).
    double** Grid(const Rows& rows) {
        const int n = static_cast<int>(rows.size());
        // The width comes from the first row, so `rows` must not be empty and no row may be
        // shorter than the first.
        const int m = static_cast<int>(rows.front().size());
        // AllocateGrid takes rows before columns, while the ranking functions take columns before
        // rows; on a matrix that is not square a swap would index outside it.
        grids.push_back(AllocateGrid(log, 1, n, m, 0));
        double** grid = grids.back();
        for (int r = 1; r <= n; ++r) {
            // The grids are indexed from 1 and the vectors from 0, hence the shift by one in both
            // directions.
            for (int c = 1; c <= m; ++c) grid[r][c] = rows[r - 1][c - 1];
        }
        return grid;
    }
    double** Zeros(int n, int m) { return Grid(Rows(n, std::vector<double>(m, 0.0))); }

    // Storage behind the pointers that Grid and Zeros hand out; clearing it during a test would
    // leave those pointers dangling.
    std::vector<GridStorage> grids;
};

// --- Zones -------------------------------------------------------------------

TEST_F(ZonesRegionsTest, ZonesRankedByCode) {
    ZoneRanking ranking;
    // The 3.7 counts as code 3, which gives code 3 three cells: (2,1), (2,2) and (3,3). The four
    // corners are nodata or outside the count except where a value stands, leaving 8 valid cells.
    ASSERT_EQ(RankZoneGrid(Grid({{ND, 7, 7, ND}, {3, 3, 5, 7}, {ND, 5, 3.7, ND}}), 4, 3, ND, 100.0,
                           ranking),
              RankingFault::kNone);
    EXPECT_EQ(ranking.count, 3);
    EXPECT_EQ(ranking.largestCode, 7);
    // The index is addressed by code and runs from 0 to the largest code, here 8 entries. Codes 3,
    // 5 and 7 map to ranks 1, 2 and 3; a code that does not occur maps to 0, so ranks have to
    // start at 1.
    EXPECT_EQ(ranking.index, (std::vector<int>{0, 0, 0, 1, 0, 2, 0, 3}));
    struct Expected {
        double code;
        double cells;
    };
    // Code 3 keeps the value of its first cell.
    const std::vector<Expected> zones = {{3, 3}, {5, 2}, {7, 3}};
    for (std::size_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const ZoneRecord& zone = ranking.table[k];
        EXPECT_EQ(zone.code, zones[k - 1].code);
        EXPECT_EQ(zone.cellCount, zones[k - 1].cells);
        // After ranking, area and weightSum are still counted in cells, not in square metres.
        EXPECT_EQ(zone.area, zones[k - 1].cells);
        EXPECT_EQ(zone.weightSum, zones[k - 1].cells);
        EXPECT_DOUBLE_EQ(zone.relativeArea, zones[k - 1].cells / 8.0);
    }
    // Entry 0 stands for the whole model area. Its relativeArea is an area in km2, 8 cells * 100 m
    // * 100 m / 1e6 = 0.08, whereas in the zones' own entries it is a share of the total.
    EXPECT_EQ(ranking.table[0].area, 0.0);
    EXPECT_EQ(ranking.table[0].code, 0.0);
    EXPECT_DOUBLE_EQ(ranking.table[0].relativeArea, 8 * 100.0 * 100.0 / 1e6);
    // One entry more than there are rows, so that a row number can be used directly as the index.
    ASSERT_EQ(ranking.ranges.size(), 4u);
    EXPECT_EQ(ranking.ranges[1].first, 2);
    EXPECT_EQ(ranking.ranges[1].last, 3);
    EXPECT_EQ(ranking.ranges[2].first, 1);
    EXPECT_EQ(ranking.ranges[2].last, 4);
}

TEST_F(ZonesRegionsTest, ZoneIndexMapAndRowRanges) {
    ZoneRanking ranking;
    ASSERT_EQ(RankZoneGrid(Grid({{ND, ND, ND, ND, ND, ND, 9, ND},
                                 {ND, ND, ND, ND, ND, ND, ND, ND},
                                 {5, -0.5, 2, ND, 2, -10000, 9, ND}}),
                           8, 3, ND, 100.0, ranking),
              RankingFault::kNone);
    // Truncation goes towards zero, so -0.5 is code 0 and takes rank 1; codes 2, 5 and 9 follow as
    // ranks 2, 3 and 4.
    EXPECT_EQ(ranking.index, (std::vector<int>{1, 0, 2, 0, 0, 3, 0, 0, 0, 4}));
    EXPECT_EQ(ranking.table[1].code, -0.5);
    EXPECT_EQ(ranking.ranges[1].first, 7);
    EXPECT_EQ(ranking.ranges[1].last, 7);
    // A row without valid cells gets the range 0 to -1, so a loop from first to last does not run
    // at all.
    EXPECT_EQ(ranking.ranges[2].first, 0);
    EXPECT_EQ(ranking.ranges[2].last, -1);
    // A value below nodata is outside the model area, like nodata itself.
    EXPECT_EQ(ranking.ranges[3].first, 1);
    // The range goes from the first valid cell to the last and may enclose gaps, here columns 4
    // and 6. Code that walks a range must still test the single cells.
    EXPECT_EQ(ranking.ranges[3].last, 7);
    EXPECT_EQ(ranking.table[4].cellCount, 2.0);
}

TEST_F(ZonesRegionsTest, ZoneCodeLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double value;
        RankingFault fault;
    };
    // The limits apply to the integer part: 32767.9 passes as 32767, while 32768 and -1 fail. NaN
    // is reported as an invalid code and is not treated as nodata.
    const std::vector<Case> cases = {
        {"32767", 32767, RankingFault::kNone},
        {"32767.9", 32767.9, RankingFault::kNone},
        {"32768", 32768, RankingFault::kInvalidCode},
        {"-1", -1, RankingFault::kInvalidCode},
        {"infinity", inf, RankingFault::kInvalidCode},
        {"all nodata", ND, RankingFault::kNoValidCell},
        {"NaN", std::nan(""), RankingFault::kInvalidCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoneRanking ranking;
        EXPECT_EQ(RankZoneGrid(Grid({{ND, ND, ND, ND}, {ND, c.value, ND, ND}, {ND, ND, ND, ND}}), 4,
                               3, ND, 100.0, ranking),
                  c.fault);
    }
}

TEST_F(ZonesRegionsTest, AtMost16000Zones) {
    for (const int codes : {16000, 16001}) {
        SCOPED_TRACE(codes);
        // Two rows of 8001 columns give 16002 cells, room for 16001 different codes.
        Rows rows(2, std::vector<double>(8001, ND));
        // Codes are laid down in falling order, alternating between the two rows. The 16001st
        // value is 0, itself a permitted code, so the second case can fail on the number of codes
        // alone.
        for (int i = 0; i < codes; ++i) rows[i % 2][i / 2] = 16000 - i;
        ZoneRanking ranking;
        const RankingFault fault = RankZoneGrid(Grid(rows), 8001, 2, ND, 10.0, ranking);
        EXPECT_EQ(fault, codes == 16000 ? RankingFault::kNone : RankingFault::kTooManyCodes);
        if (fault != RankingFault::kNone) continue;
        EXPECT_EQ(ranking.count, 16000);
        // Code 1 stands in the last filled cell of the second row and still gets rank 1, so ranks
        // follow the code and not the order in which cells are met.
        EXPECT_EQ(ranking.table[1].code, 1.0);
        EXPECT_EQ(ranking.table[16000].code, 16000.0);
        EXPECT_EQ(ranking.index[1], 1);
    }
}

TEST_F(ZonesRegionsTest, TotalAreaOf400CellsOf100Metres) {
    ZoneRanking ranking;
    ASSERT_EQ(
        RankZoneGrid(Grid(Rows(16, std::vector<double>(25, 4.0))), 25, 16, ND, 100.0, ranking),
        RankingFault::kNone);
    // 400 cells * 10000 m2 = 4 km2 in total; the single zone then has a share of exactly 1.
    EXPECT_DOUBLE_EQ(ranking.table[0].relativeArea, 4.0);
    EXPECT_EQ(ranking.table[1].relativeArea, 1.0);
}

TEST_F(ZonesRegionsTest, RankZonesFailures) {
    int error = -1;
    setup_test::SetupProbe setup(error, log, dir / "run.ctl", registry.Entries(), registry.Size(),
                                 1, pool.data());
    // RankZones takes its data and the file name for its messages from pool entry 1.
    pool[1].fileName = "zones.asc";
    setup.cellsize = 100.0;
    struct Case {
        double value;
        int code;
        std::string message;
    };
    // Expected codes: 3 for an invalid zone code and 7 for a grid without a valid cell. The third
    // failure, too many zones, needs a larger grid and follows below with code 4.
    const std::vector<Case> cases = {
        {-1, 3, "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!\n"},
        {ND, 7, "all cells in the zone grid zones.asc are NODATA!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        pool[1].data = Grid({{ND, ND, ND, ND}, {ND, c.value, ND, ND}, {ND, ND, ND, ND}});
        // The whole console text is compared below, so output of the previous case has to be
        // removed first.
        console.str("");
        EXPECT_EQ(CodeOf([&] { setup.RankZones(pool.data(), 4, 3, ND); }), c.code);
        EXPECT_EQ(Console(), "ranking zones from zones.asc for defaults\n" + c.message);
    }
    Rows many(2, std::vector<double>(8001, ND));
    // The values 0 to 16000 are 16001 different codes, one above the limit, and all within the
    // permitted range.
    for (int i = 0; i < 16001; ++i) many[i % 2][i / 2] = i;
    pool[1].data = Grid(many);
    console.str("");
    EXPECT_EQ(CodeOf([&] { setup.RankZones(pool.data(), 8001, 2, ND); }), 4);
    EXPECT_TRUE(ConsoleHas("too much zones in zones.asc, (max. 16000)!\n")) << Console();
}

// --- Regions -----------------------------------------------------------------

TEST_F(ZonesRegionsTest, RegionsRankedWithCentroids) {
    // The zone grid alone decides which cells belong to the model area. The region values 0, 99
    // and -7 lie on its nodata cells; counted, 0 and -7 would be invalid codes and 99 would become
    // the largest code.
    double** zones = Grid({{ND, 1, 1, 1}, {1, 1, 1, 1}, {ND, 1, 1, ND}});
    // Region values outside the model area do not count.
    double** regions = Grid({{0, 4, 4, 2}, {4, 2, 2, 2}, {99, 4, 2.5, -7}});
    RegionRanking ranking;
    ASSERT_EQ(RankRegionGrid(zones, regions, 4, 3, ND, ranking), RankingFault::kNone);
    EXPECT_EQ(ranking.count, 2);
    EXPECT_EQ(ranking.largestCode, 4);
    // Region 2 has rank 1 and region 4 rank 2; the centroids below are addressed by these ranks,
    // with entry 0 left over.
    EXPECT_EQ(ranking.index, (std::vector<int>{0, 0, 1, 0, 2}));
    ASSERT_EQ(ranking.centroids.size(), 3u);
    // Region 2: cells (1,4) (2,2) (2,3) (2,4) (3,3); region 4: (1,2) (1,3) (2,1) (3,2).
    const RegionCentroid& two = ranking.centroids[1];
    EXPECT_EQ(two.cellCount, 5.0);
    EXPECT_EQ(two.row, 2);  // 10 / 5
    EXPECT_EQ(two.col, 3);  // 16 / 5 truncated
    EXPECT_DOUBLE_EQ(two.rowMean, 2.0);
    EXPECT_DOUBLE_EQ(two.colMean, 3.2);
    const RegionCentroid& four = ranking.centroids[2];
    EXPECT_EQ(four.cellCount, 4.0);
    EXPECT_EQ(four.row, 1);  // 7 / 4 truncated
    EXPECT_EQ(four.col, 2);  // 8 / 4
    EXPECT_DOUBLE_EQ(four.rowMean, 1.75);
    EXPECT_DOUBLE_EQ(four.colMean, 2.0);
}

TEST_F(ZonesRegionsTest, RegionCodeLimits) {
    double** zones = Grid({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    struct Case {
        const char* name;
        double value;
        RankingFault fault;
    };
    // Regions start at 1, unlike zones, where 0 is permitted. Nodata is an error here because the
    // zone grid already says that the cell is inside the model area.
    const std::vector<Case> cases = {
        {"32767", 32767, RankingFault::kNone},
        {"0", 0, RankingFault::kInvalidCode},
        // The integer part is tested: 0.5 is code 0, 32767.5 is 32767.
        {"0.5", 0.5, RankingFault::kInvalidCode},
        {"1.5", 1.5, RankingFault::kNone},
        {"32767.5", 32767.5, RankingFault::kNone},
        {"nodata inside the model area", ND, RankingFault::kInvalidCode},
        {"32768", 32768, RankingFault::kInvalidCode},
        {"NaN", std::nan(""), RankingFault::kInvalidCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegionRanking ranking;
        EXPECT_EQ(RankRegionGrid(zones, Grid({{1, 1, 1, 1}, {1, c.value, 1, 1}, {1, 1, 1, 1}}), 4,
                                 3, ND, ranking),
                  c.fault);
    }
    for (const int count : {30, 31}) {
        SCOPED_TRACE(count);
        Rows rows(3, std::vector<double>(11, 1.0));
        // Codes 1 to `count` fill the first cells of the 33; the rest keep code 1, which is
        // already present, so they add no further region.
        for (int i = 0; i < count; ++i) rows[i / 11][i % 11] = i + 1;
        RegionRanking ranking;
        EXPECT_EQ(RankRegionGrid(Grid(Rows(3, std::vector<double>(11, 1.0))), Grid(rows), 11, 3, ND,
                                 ranking),
                  count == 30 ? RankingFault::kNone : RankingFault::kTooManyCodes);
    }
}

// Weights of every cell of a small grid, computed by hand from the weight
// rule (reach d in cells, nearest cells searched on a disc of radius d).
class RegionWeightsTest : public ZonesRegionsTest {
  protected:
    // Computes the weights for `regionRows` over `zoneRows`.
    void Compute(const Rows& zoneRows, const Rows& regionRows, int regionCount, double reach) {
        const int n = static_cast<int>(zoneRows.size());
        const int m = static_cast<int>(zoneRows.front().size());
        double** zones = Grid(zoneRows);
        ZoneRanking ranking;
        ASSERT_EQ(RankZoneGrid(zones, m, n, ND, 1.0, ranking), RankingFault::kNone);
        // The input below holds a pointer into this vector, so it must not be resized while the
        // weights are being computed.
        ranges = ranking.ranges;
        out.regions1 = Grid(regionRows);
        out.weights1 = Zeros(n, m);
        // Grids are allocated for at most three regions per cell: its own and two others. Four
        // regions therefore still use three pairs of grids.
        if (regionCount >= 2) {
            out.regions2 = Zeros(n, m);
            out.weights2 = Zeros(n, m);
        }
        if (regionCount >= 3) {
            out.regions3 = Zeros(n, m);
            out.weights3 = Zeros(n, m);
        }
        // Columns come before rows here too, and the reach is given in cells, not in metres.
        const RegionWeightInput input{zones, ranges.data(), m, n, ND, regionCount, reach};
        // The whole grid is masked before the first row is weighted, because the search around a
        // cell also reads rows below it; a cell outside the model area must not be found there as
        // a neighbour.
        MaskRegionGrid(input, out);
        for (int k = 1; k <= n; ++k) ComputeRegionWeightRow(input, out, k);
    }
    // With the default tolerance of 0 the values have to match exactly, which suits codes and
    // weights such as 0.25 and 0.75 that binary numbers hold without rounding.
    static void ExpectGrid(double** grid, const Rows& expected, double tolerance = 0.0) {
        for (std::size_t r = 1; r <= expected.size(); ++r) {
            for (std::size_t c = 1; c <= expected[0].size(); ++c) {
                SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
                EXPECT_NEAR(grid[r][c], expected[r - 1][c - 1], tolerance);
            }
        }
    }

    std::vector<RowColumnRange> ranges;
    // The pointers in here refer to matrices stored in `grids`; the second and third pairs are set
    // only for two and three or more regions.
    RegionGrids out;
};

TEST_F(RegionWeightsTest, OneRegion) {
    Compute({{ND, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, ND, 1}},
            {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 1, 2.0);
    // (1,1) lies outside the row's range: its weight keeps the start value 0.
    ExpectGrid(out.regions1, {{ND, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, ND, 1}});
    // Cell (3,3) is outside as well, but lies between valid cells and so within the row's range 1
    // to 4; there the weight becomes nodata.
    ExpectGrid(out.weights1, {{0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, ND, 1}});
}

// d = 2: a cell next to the other region (whole-cell distance 1) gets
// x = 1/4 + 1/2 = 0.75; at distance 2, x = 1 and the own weight is 1.
TEST_F(RegionWeightsTest, TwoRegions) {
    Compute({{ND, 3, 3, 3}, {3, 3, 3, 3}, {3, ND, 3, 3}},
            {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}, 2, 2.0);
    ExpectGrid(out.regions1, {{ND, 1, 2, 2}, {1, 1, 2, 2}, {1, ND, 2, 2}});
    // Cell (3,3) finds region 1 only diagonally, at (2,2). The distance of 1.41 counts as one
    // whole cell, which gives the same 0.75 as a direct neighbour.
    ExpectGrid(out.weights1, {{0, 0.75, 0.75, 1}, {1, 0.75, 0.75, 1}, {1, ND, 0.75, 1}});
    // The two weights add up to 1 in the model area. Column 1 has weight 0 for region 2 although
    // regions2 names it, since a distance equal to the reach still counts as found.
    ExpectGrid(out.weights2, {{0, 0.25, 0.25, 0}, {0, 0.25, 0.25, 0}, {0, ND, 0.25, 0}});
    // Cell (3,4) has no cell of region 1 within reach, since (3,2) is outside.
    ExpectGrid(out.regions2, {{0, 2, 1, 1}, {2, 2, 1, 1}, {2, ND, 1, 0}});
}

TEST_F(RegionWeightsTest, TwoRegionsWithAReachOfFourCells) {
    Compute(Rows(3, std::vector<double>(6, 1.0)),
            {{1, 2, 2, 2, 2, 2}, {1, 2, 2, 2, 2, 2}, {1, 2, 2, 2, 2, 2}}, 2, 4.0);
    // Next to the border x = 1/8 + 1/2 = 0.625. Column 5 is 4 cells away, so x = 4/8 + 1/2 = 1
    // with region 1 still recorded; column 6 is 5 cells away and records no other region.
    EXPECT_DOUBLE_EQ(out.weights1[2][2], 0.625);
    EXPECT_DOUBLE_EQ(out.weights2[2][2], 0.375);
    EXPECT_EQ(out.weights1[2][5], 1.0);
    EXPECT_EQ(out.weights2[2][5], 0.0);
    EXPECT_EQ(out.regions2[2][5], 1.0);
    EXPECT_EQ(out.regions2[2][6], 0.0);
}

TEST_F(RegionWeightsTest, ReachBelowOneCell) {
    // The nearest other cell is at least one cell away, beyond the reach of 0.5, so no neighbour
    // is found and the own region keeps the full weight.
    Compute(Rows(3, std::vector<double>(4, 1.0)), {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 3, 3}}, 3,
            0.5);
    ExpectGrid(out.weights1, Rows(3, std::vector<double>(4, 1.0)));
    ExpectGrid(out.weights2, Rows(3, std::vector<double>(4, 0.0)));
    ExpectGrid(out.weights3, Rows(3, std::vector<double>(4, 0.0)));
    ExpectGrid(out.regions2, Rows(3, std::vector<double>(4, 0.0)));
    ExpectGrid(out.regions3, Rows(3, std::vector<double>(4, 0.0)));
}

// Three regions, d = 2. With two other regions in reach, and d2, d3 the
// exact distances to their nearest cells: K = d - min(d2, d3), I = d2 + d,
// J = d3 + d, offset o = (0.9 - 0.5 cos(min(K, I, J) / d * 1.5707963)) / 2d,
// weights proportional to 1/K - o, 1/I - o, 1/J - o.
TEST_F(RegionWeightsTest, ThreeRegions) {
    Compute(Rows(3, std::vector<double>(4, 1.0)), {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 3, 3}}, 3,
            2.0);
    struct Expected {
        int row;
        int col;
        double r2, r3, w1, w2, w3;
    };
    // For (1,2), o = (0.9 - 0.5 * 0.8960) / 4 = 0.1130. The three terms are 1.7071 - o = 1.5941,
    // 0.2929 - o = 0.1799 and 0.25 - o = 0.1370; divided by their sum 1.9110 they give 0.8342,
    // 0.0941 and 0.0717.
    const std::vector<Expected> cells = {
        // d2 = sqrt 2 to (2,3), d3 = 2 to (3,2): K = 0.5858, I = 3.4142, J = 4.
        {1, 2, 2, 3, 0.834172278435, 0.094136534618, 0.071691186947},
        // d2 = 1 to (2,3), d3 = sqrt 2 to (3,3): K = 1, I = 3, J = 3.4142, cos(pi/4).
        {2, 2, 2, 3, 0.709794732054, 0.161725617297, 0.128479650649},
        {3, 2, 1, 2, 0.709794732054, 0.161725617297, 0.128479650649},
        // Only one other region within reach: x = 1/4 + 1/2.
        {3, 1, 1, 0, 0.75, 0.25, 0},
        {3, 4, 2, 0, 0.75, 0.25, 0},
        // Both others at the reach (d2 = d3 = 2): K = 0 is replaced by 1.
        {1, 1, 2, 3, 0.791979482012, 0.104010258994, 0.104010258994},
    };
    for (const auto& e : cells) {
        SCOPED_TRACE(std::to_string(e.row) + "/" + std::to_string(e.col));
        EXPECT_EQ(out.regions2[e.row][e.col], e.r2);
        EXPECT_EQ(out.regions3[e.row][e.col], e.r3);
        // The expected weights are written with 12 decimals, hence the tolerance; the region codes
        // above are compared exactly.
        EXPECT_NEAR(out.weights1[e.row][e.col], e.w1, 1e-11);
        EXPECT_NEAR(out.weights2[e.row][e.col], e.w2, 1e-11);
        EXPECT_NEAR(out.weights3[e.row][e.col], e.w3, 1e-11);
    }
}

// Around (3,2) the search meets region 2 at distance 2, region 3 at 1 and
// then region 4 at 1: the fourth region takes the place of the second.
TEST_F(RegionWeightsTest, AFourthRegionReplacesTheFartherOne) {
    Compute(Rows(3, std::vector<double>(4, 1.0)), {{1, 2, 1, 1}, {3, 1, 4, 1}, {1, 1, 1, 2}}, 4,
            2.0);
    EXPECT_EQ(out.regions2[3][2], 4.0);
    EXPECT_EQ(out.regions3[3][2], 3.0);
    // d2 = d3 = sqrt 2; the own weight before the split stays at distance 2.
    EXPECT_NEAR(out.weights1[3][2], 0.815860016708, 1e-11);
    // With K = 0.5858 and I = J = 3.4142 the terms are 1.5941 and twice 0.1799. Their sum is
    // 1.9539, so each of the other regions gets 0.0921.
    EXPECT_NEAR(out.weights2[3][2], 0.092069991646, 1e-11);
    EXPECT_NEAR(out.weights3[3][2], 0.092069991646, 1e-11);
}

// --- The set-up's zones and regions --------------------------------------------

class SetupRegionsTest : public setup_test::SetupTest {
  protected:
    // The three grids have nodata in the same four corners, leaving 8 valid cells. A region grid
    // with nodata at any other cell would make the set-up fail, as RegionFailures shows.
    void WriteBasin() {
        WriteGrid("zones.asc", setup_test::kZones);
        WriteGrid("dem.asc", {{ND, 520, 515, ND}, {530, 525, 510, 505}, {ND, 512, 500, ND}});
        WriteGrid("regions.asc", {{ND, 1, 2, ND}, {1, 1, 2, 2}, {ND, 1, 2, ND}});
    }
    // The header expected at the top of each written grid; the tests compare whole files, so tabs
    // and line ends count.
    static std::string Header() {
        return "ncols\t4\nnrows\t3\nxllcorner\t600000\nyllcorner\t200000\ncellsize\t100\n"
               "nodata_value\t-9999\n";
    }
};

TEST_F(SetupRegionsTest, ZoneStructureOfStepSeven) {
    WriteBasin();
    auto setup = MakeSetup(setup_test::GridSections({}));
    ASSERT_EQ(RunSteps(*setup, 8), 0) << Console();
    EXPECT_TRUE(
        ConsoleHas("MPI num cells: 8 for instance: 0\nranking zones from zones.asc for "
                   "defaults\n"))
        << Console();
    EXPECT_EQ(setup->zoneCount, 2);
    EXPECT_EQ(setup->maxZoneCode, 8);
    ASSERT_NE(setup->zoneIndex, nullptr);
    // Codes 3 and 8 are the two zones, with ranks 1 and 2; code 5 does not occur and gives 0.
    EXPECT_EQ(setup->zoneIndex[3], 1);
    EXPECT_EQ(setup->zoneIndex[8], 2);
    EXPECT_EQ(setup->zoneIndex[5], 0);
    ASSERT_NE(setup->zoneTable, nullptr);
    EXPECT_EQ(setup->zoneTable[1].code, 3.0);
    EXPECT_EQ(setup->zoneTable[1].cellCount, 4.0);
    EXPECT_EQ(setup->zoneTable[2].area, 4.0);
    EXPECT_EQ(setup->zoneTable[2].relativeArea, 0.5);
    // 8 cells of 100 m: 8 * 10000 / 1e6 = 0.08 km2.
    EXPECT_DOUBLE_EQ(setup->zoneTable[0].relativeArea, 0.08);
    ASSERT_NE(setup->rowColumnRanges, nullptr);
    EXPECT_EQ(setup->rowColumnRanges[1].first, 2);
    EXPECT_EQ(setup->rowColumnRanges[1].last, 3);
    EXPECT_EQ(setup->rowColumnRanges[2].first, 1);
    EXPECT_EQ(setup->rowColumnRanges[2].last, 4);
}

// Without "regression_regions" one region covers the model area; the region
// grid is named after the zone grid and only its weight grid is written.
TEST_F(SetupRegionsTest, CreatedRegionGrid) {
    WriteBasin();
    auto setup = MakeSetup(setup_test::GridSections({}));
    ASSERT_EQ(RunSteps(*setup, 24), 0) << Console();
    EXPECT_TRUE(
        ConsoleHas("\nMakeRegionWeightGrids...\nranking regions from zones.$r1 for "
                   "defaults\ngenerating region weight grids\n...\n...ok\n"))
        << Console();
    // The region grids follow the instance grids and the ten derived grids.
    const int regions = 13;
    EXPECT_EQ(pool[regions].name, "regression_regions");
    EXPECT_EQ(pool[regions].fileName, "zones.$r1");
    EXPECT_EQ(pool[regions + 1].name, "regression_weights1");
    EXPECT_EQ(pool[regions + 1].fileName, "zones.$w1");
    EXPECT_FALSE(pool[regions + 2].name.has_value());
    EXPECT_EQ(pool[regions + 1].writeMode, 0);
    EXPECT_EQ(setup->gridCount, 12);
    EXPECT_FALSE(std::filesystem::exists(dir / "zones.$r1"));
    // The corners lie outside their rows' ranges, so their weights keep the start value 0 and are
    // not written as nodata.
    EXPECT_EQ(quelmo_test::ReadFile(dir / "zones.$w1"),
              Header() + "0\t1\t1\t0\n1\t1\t1\t1\n0\t1\t1\t0\n");
    // The created region grid, in contrast to its weights, does hold nodata outside the model area
    // and code 1 inside.
    EXPECT_EQ(pool[regions].data[1][1], ND);
    EXPECT_EQ(pool[regions].data[2][1], 1.0);

    RunSettings settings;
    setup->GetRunSettings(settings);
    EXPECT_EQ(settings.gridCount, 12);
    EXPECT_EQ(settings.regionCount, 1);
    EXPECT_EQ(settings.maxRegionCode, 1);
    ASSERT_NE(settings.regionIndex, nullptr);
    EXPECT_EQ(settings.regionIndex[1], 1);
    ASSERT_NE(settings.regionCentroids, nullptr);
    EXPECT_EQ(settings.regionCentroids[1].cellCount, 8.0);
    // The row numbers of the 8 cells add up to 16 and the columns to 20, so the means are 2 and
    // 2.5; the whole-number column is cut to 2.
    EXPECT_EQ(settings.regionCentroids[1].row, 2);
    EXPECT_EQ(settings.regionCentroids[1].col, 2);
    EXPECT_DOUBLE_EQ(settings.regionCentroids[1].colMean, 2.5);
}

// Two regions with a transition distance of 200 m, two cells: cells next to
// the other region weigh their own 0.75.
TEST_F(SetupRegionsTest, TwoRegionsFromAStandardGrid) {
    WriteBasin();
    auto setup =
        MakeSetup(setup_test::GridSections({"regions.asc regression_regions 0"}, "0\n", "200\n"));
    ASSERT_EQ(RunSteps(*setup, 24), 0) << Console();
    EXPECT_TRUE(ConsoleHas("ranking regions from regions.asc for defaults\n")) << Console();
    const std::vector<std::string> names = {"regression_regions", "regression_weights1",
                                            "regression_regions2", "regression_weights2"};
    const std::vector<std::string> files = {"regions.asc", "regions.$w1", "regions.$r2",
                                            "regions.$w2"};
    // The region grid is standard grid 3; the others follow the instance
    // grids and the seven grids derived from the zone grid and the elevation.
    const std::vector<std::size_t> entries = {3, 14, 15, 16};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(pool[entries[i]].name, names[i]);
        EXPECT_EQ(pool[entries[i]].fileName, files[i]);
    }
    // Two more than with a created region grid: here regions.asc, its two weight grids and the
    // second region grid are counted, there one region grid and one weight grid.
    EXPECT_EQ(setup->gridCount, 14);
    EXPECT_EQ(setup->transitionDistance, 200.0);
    EXPECT_EQ(quelmo_test::ReadFile(dir / "regions.$w1"),
              Header() + "0\t0.75\t0.75\t0\n1\t0.75\t0.75\t1\n0\t0.75\t0.75\t0\n");
    // Cells (2,1) and (2,4) are exactly two cells from the other region. They name it here,
    // although its weight in regions.$w2 is 0.
    EXPECT_EQ(quelmo_test::ReadFile(dir / "regions.$r2"),
              Header() + "0\t2\t1\t0\n2\t2\t1\t1\n0\t2\t1\t0\n");
    EXPECT_EQ(quelmo_test::ReadFile(dir / "regions.$w2"),
              Header() + "0\t0.25\t0.25\t0\n0\t0.25\t0.25\t0\n0\t0.25\t0.25\t0\n");
    // Two regions need no third pair of grids, so no such file is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "regions.$r3"));

    RunSettings settings;
    setup->GetRunSettings(settings);
    EXPECT_EQ(settings.regionCount, 2);
    EXPECT_EQ(settings.maxRegionCode, 2);
    EXPECT_EQ(settings.regionIndex[2], 2);
    // Region 1: cells (1,2) (2,1) (2,2) (3,2); region 2: (1,3) (2,3) (2,4) (3,3).
    EXPECT_EQ(settings.regionCentroids[1].row, 2);
    // The columns of region 1 add up to 7, 7 / 4 = 1.75, cut to 1; those of region 2 add up to 13,
    // 13 / 4 = 3.25, cut to 3.
    EXPECT_EQ(settings.regionCentroids[1].col, 1);
    EXPECT_DOUBLE_EQ(settings.regionCentroids[1].colMean, 1.75);
    EXPECT_EQ(settings.regionCentroids[2].col, 3);
    EXPECT_DOUBLE_EQ(settings.regionCentroids[2].colMean, 3.25);
}

TEST_F(SetupRegionsTest, TransitionDistanceOfZero) {
    WriteBasin();
    auto setup =
        MakeSetup(setup_test::GridSections({"regions.asc regression_regions 0"}, "0\n", "0\n"));
    ASSERT_EQ(RunSteps(*setup, 24), 0) << Console();
    // A distance of 0 is stored as 0.01 m, so the reach, by which the weight rule divides, stays
    // above zero. At 0.0001 cells it finds no neighbour, and the weights are those of a single
    // region.
    EXPECT_EQ(setup->transitionDistance, 0.01);
    EXPECT_EQ(quelmo_test::ReadFile(dir / "regions.$w1"),
              Header() + "0\t1\t1\t0\n1\t1\t1\t1\n0\t1\t1\t0\n");
    EXPECT_EQ(setup->regionGrids.regions2[2][2], 0.0);
}

TEST_F(SetupRegionsTest, RegionFailures) {
    WriteBasin();
    // The hole at (2,2) lies where the zone grid has a valid cell, which makes it an invalid
    // region code.
    WriteGrid("holes.asc", {{ND, 1, 2, ND}, {1, ND, 2, 2}, {ND, 1, 2, ND}});
    struct Case {
        const char* name;
        std::string sections;
        int code;
        std::string message;
    };
    std::string noTransition = setup_test::GridSections({});
    const std::string transition = "[region_transition_distance]\n150\n";
    // The default sections must contain this text exactly. If it were not found, erase would get
    // npos as its position and throw std::out_of_range.
    noTransition.erase(noTransition.find(transition), transition.size());
    const std::vector<Case> cases = {
        {"no transition distance", noTransition, 17,
         "error in control file, [region_transition_distance]; (EOF)not found!\n"},
        {"unreadable transition distance", setup_test::GridSections({}, "0\n", "far\n"), 17,
         "error in control file, transition distance (if or if not using a region grid) ; "
         "defaultsnot found!\n"},
        {"nodata inside the model area",
         setup_test::GridSections({"holes.asc regression_regions 0"}), 3,
         "ranking regions from holes.asc for defaults\ninvalid region code in holes.asc!\n "
         "(codes has to be between 1 and 32767)!\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with empty pool entries. This comes before MakeSetup because the
        // assignment replaces the vector's storage, and a pointer to the old entries would no
        // longer be valid.
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        auto setup = MakeSetup(c.sections);
        // Cleared after the set-up object is made, so that the message is looked for in the output
        // of the steps alone.
        console.str("");
        EXPECT_EQ(RunSteps(*setup, 24), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

}  // namespace
