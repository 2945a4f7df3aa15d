// Lakes: the level-volume table against hand values, the flat level on the
// ponding grid, the lake set-up failures and the lake balance with rain and
// evaporation step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "routing/lake_table.h"
#include "routing/sp_class.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::kNodata;
using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

TEST(LakeTable, RowsFollowTheDepthBands) {
    struct Case {
        double depth;
        int rows;
    };
    // 0.01 m rows for the first 4 m, 0.02 m down to 14 m, then 0.05 m; plus the bottom.
    const Case cases[] = {{0.005, 2},  {1.0, 101},  {4.0, 401},
                          {10.0, 701}, {14.0, 901}, {20.0, 1021}};
    for (const Case& c : cases) EXPECT_EQ(LakeTableRowCount(c.depth), c.rows) << c.depth;
    // A lake shallower than one row still has its top and bottom.
    const LevelVolumeTable t = MakeLevelVolume({LakeCell{1, 1, 100.0}}, 100.004, 100.0, 4.0);
    ASSERT_EQ(t.level.size(), 2u);
    EXPECT_DOUBLE_EQ(t.level[0], 100.004);
    EXPECT_NEAR(t.volume[0], 0.016, 1e-12);
    EXPECT_EQ(t.volume[1], 0.0);
}

TEST(LakeTable, InterpolationAndExtrapolationInFallingColumns) {
    const std::vector<double> level = {10.0, 8.0, 4.0, 0.0};
    const std::vector<double> volume = {100.0, 60.0, 20.0, 0.0};
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 40.0), 6.0);
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 10.0), 2.0);
    EXPECT_DOUBLE_EQ(InterpolateFalling(volume, level, 120.0), 11.0);  // above the first row
    EXPECT_DOUBLE_EQ(InterpolateFalling(level, volume, 6.0), 40.0);
}

// Lake cells on a 3 x 5 basin of one subbasin, cells of 100 m.
class Lake : public quelmo_test::WaterBasin {
  protected:
    Lake() {
        MakeBasin(3, 5, std::vector<double>(15, 1.0));
        lakeCodes = AddGrid("lake_codes", kNodata);
        dem = pool[2].data;
        maxPonding = AddGrid("max_ponding_storage", 0.0);
        ponding = AddGrid("ponding_storage", 0.0);
        evaporation = AddGrid("real_transpiration0", 0.0);
        rain = AddGrid("PrecOnLakes", 0.0);
        std::filesystem::current_path(dir.path());
    }
    ~Lake() override { std::filesystem::current_path(start); }

    // A lake cell at (r, c) with bottom `bottom` and crest `crest` [m].
    void Cell(int r, int c, double bottom, double crest, double code = 1.0) {
        lakeCodes[r][c] = code;
        dem[r][c] = bottom;
        maxPonding[r][c] = (crest - bottom) * 1000.0;
    }

    LakeGrids Grids() {
        LakeGrids g;
        g.lakeCodes = lakeCodes;
        g.maxPonding = maxPonding;
        g.ponding = ponding;
        g.zones = pool[1].data;
        g.dem = dem;
        g.evaporation = evaporation;
        g.interceptionEvaporation = canopyEvaporation;
        g.snowEvaporation = snowEvaporation;
        g.precipitation = rain;
        g.cellWeights = weights;
        g.ranges = ranges.data();
        g.nrows = rows;
        g.cellsize = 100.0;
        g.nodata = kNodata;
        g.zoneIndex = index.data();
        g.maxZoneCode = maxCode;
        return g;
    }

    // The lake reservoir with V0 and the rules `rules`; the failure code.
    int Make(double V0, const std::string& rules, int subbasin = 1) {
        WriteFile(dir / "rules.ctl", rules);
        try {
            sp.InitReservoir(log, 0, subbasin, dir.path().string() + "/");
            sp.SetLakeGrids(Grids());
            const std::string text =
                "SP 1 (file = lake1.txt V0 = " + std::to_string(V0) + " C0 = 0 0 0 0 0 0 0 0 0)";
            sp.ReadDescription(1, text, 4);
            sp.MakeLevelVolumeTable();
            sp.WriteBalanceHeader();
            sp.SetLakeLevel(sp.GetVolume());
            std::FILE* file = std::fopen((dir / "rules.ctl").c_str(), "r");
            sp.ReadRules(file);
            std::fclose(file);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    double PondingVolume() const {
        double v = 0.0;
        for (const LakeCell& cell : sp.GetLakeCells())
            v += ponding[cell.row][cell.col] / 1000.0 * 1e4;
        return v;
    }

    std::filesystem::path start = std::filesystem::current_path();
    double** lakeCodes = nullptr;
    double** dem = nullptr;
    double** maxPonding = nullptr;
    double** ponding = nullptr;
    double** evaporation = nullptr;
    double** canopyEvaporation = nullptr;  // absent unless a test adds it
    double** snowEvaporation = nullptr;
    double** rain = nullptr;
    double** weights = nullptr;  // "RelCellArea", absent unless a test adds it
    SP_class sp;
};

// Q = V / K with K = 1 day.
const std::string kLinear = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 11574074.074074074\n";

TEST_F(Lake, OneCellLakeHoldsItsVolumeAtEveryLevel) {
    Cell(2, 3, 500.0, 503.0);
    ASSERT_EQ(Make(12000.0, kLinear), 0) << console();
    const LevelVolumeTable& t = sp.GetLevelVolume();
    ASSERT_EQ(t.level.size(), 301u);
    for (std::size_t i = 0; i < t.level.size(); ++i) {
        EXPECT_EQ(t.volume[i], (t.level[i] - 500.0) * 1e4);
        EXPECT_NEAR(sp.LevelFromVolume(t.volume[i]), t.level[i], 1e-9);
    }
    for (double V : {0.0, 1234.5, 12000.0, 29999.0, 45000.0})
        EXPECT_NEAR(sp.VolumeFromLevel(sp.LevelFromVolume(V)), V, 1e-6) << V;
    // V0 is spread as a flat level: 1.2 m of water.
    EXPECT_NEAR(ponding[2][3], 1200.0, 1e-6);
    const std::string file = ReadFile(dir / "W_V_Table_01.dat");
    EXPECT_EQ(
        file.rfind("waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n503\t30000\n"
                   "502.99\t29900\n",
                   0),
        0u)
        << file.substr(0, 200);
}

TEST_F(Lake, FlatLevelOverCellsOfDifferentBottoms) {
    Cell(1, 2, 500.0, 501.0);
    Cell(1, 3, 499.5, 501.0);
    Cell(2, 2, 499.0, 501.0);
    // 0.5 m over the deepest cell only: 0.5 * 1e4 m3.
    ASSERT_EQ(Make(5000.0, kLinear), 0) << console();
    EXPECT_NEAR(sp.LevelFromVolume(5000.0), 499.5, 1e-9);
    EXPECT_NEAR(ponding[2][2], 500.0, 1e-6);
    EXPECT_EQ(ponding[1][3], 0.0);
    EXPECT_EQ(ponding[1][2], 0.0);
    // Full to the crest: 1 + 1.5 + 2 m.
    EXPECT_NEAR(sp.VolumeFromLevel(501.0), 4.5e4, 1e-6);
    EXPECT_NEAR(sp.SetLakeLevel(3.0e4), 500.5, 1e-9);
    // The first wet cell of the grid gives the volume at its level.
    for (int c = 1; c <= 5; ++c) ponding[1][c] = 0.0;
    ponding[2][2] = 1000.0;
    sp.InitVolumeFromGrids();
    EXPECT_NEAR(sp.GetVolume(), sp.VolumeFromLevel(500.0), 1e-9);
    EXPECT_NEAR(sp.GetVolume(), 1.5e4, 1e-6);  // 0.5 m and 1 m over two cells
}

TEST_F(Lake, SetUpFailures) {
    struct Spec {
        int r, c;
        double bottom, crest;
    };
    struct Case {
        const char* what;
        std::vector<Spec> cells;
        int subbasin;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"crest levels differ",
         {{1, 2, 500.0, 501.0}, {1, 3, 500.0, 501.02}},
         1,
         213,
         "All Cells for a lake must have the same Altitude value for DEM + MAXPOND"},
        {"no lake cell", {}, 1, 213, "Error in initialization for lake 1: no cell"},
        {"no depth",
         {{1, 2, 500.0, 500.0}, {1, 3, 500.0, 500.0}},
         1,
         213,
         "every cell has a maximum ponding of 0"},
        {"lake in another subbasin",
         {{1, 2, 500.0, 501.0}},
         2,
         224,
         " Lake 1 must be located completely within subbasin 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 5; ++col) lakeCodes[r][col] = kNodata;
        for (const Spec& cell : c.cells) Cell(cell.r, cell.c, cell.bottom, cell.crest);
        consoleStream.str("");
        sp = SP_class();
        EXPECT_EQ(Make(1000.0, kLinear, c.subbasin), c.code);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

// Rain on every lake cell, evaporation from the wet cells with more than
// 1 mm (as the evapotranspiration serves it), inflow and the rule outflow.
// Each step's Err is the table's discretisation: the water on the grid
// after the previous step's level minus the previous volume.
TEST_F(Lake, BalanceWithRainAndEvaporationRowByRow) {
    Cell(1, 2, 500.0, 502.0);
    Cell(1, 3, 499.37, 502.0);
    Cell(2, 2, 498.9, 502.0);
    Cell(2, 3, 499.81, 502.0);
    ASSERT_EQ(Make(2.0e4, kLinear), 0) << console();
    const double V0 = sp.GetVolume();
    double in = 0.0, out = 0.0, prec = 0.0, etr = 0.0, err = 0.0, dv = 0.0;
    for (int n = 0; n < 240; ++n) {
        const double before = sp.GetVolume();
        const double gridBefore = PondingVolume();
        double taken = 0.0, rained = 0.0;
        for (const LakeCell& cell : sp.GetLakeCells()) {
            double& p = ponding[cell.row][cell.col];
            const double e = p > 1.0 ? std::min(p, 0.3) : 0.0;
            p -= e;
            evaporation[cell.row][cell.col] = e;
            taken += e * 10.0;
            rain[cell.row][cell.col] = n % 5 == 0 ? 4.0 : 0.0;
            rained += rain[cell.row][cell.col] * 10.0;
        }
        const double Qin = n < 100 ? 0.5 : 0.0;
        sp.WaterBalanceStep(Qin, 60.0, 0.0, 0.0, 2001, 6, 1 + n / 24, n % 24, nullptr);
        const double Qout = sp.GetOutflow();
        EXPECT_GE(Qout, 0.0);
        EXPECT_NEAR(sp.GetTerm(kTermPREC), rained, 1e-9);
        EXPECT_NEAR(sp.GetTerm(kTermETR), taken, 1e-9);
        EXPECT_NEAR(sp.GetTerm(kTermErr), gridBefore - before, 1e-6) << n;
        EXPECT_NEAR(sp.GetVolume(), gridBefore - taken + rained + Qin * 3600.0 - Qout * 3600.0,
                    1e-6);
        EXPECT_NEAR(sp.GetVolume() - before, sp.GetTerm(kTermDV) + sp.GetTerm(kTermErr), 1e-6);
        // The new volume lies flat on the cells.
        EXPECT_NEAR(ponding[2][2] / 1000.0 + 498.9, sp.LevelFromVolume(sp.GetVolume()), 1e-9);
        in += Qin * 3600.0;
        out += Qout * 3600.0;
        prec += rained;
        etr += taken;
        err += sp.GetTerm(kTermErr);
        dv += sp.GetTerm(kTermDV);
        sp.StoreBalanceRow(2001, 6, 1 + n / 24, n % 24);
    }
    EXPECT_LE(std::fabs(in + prec - etr - out + err - (sp.GetVolume() - V0)), 1e-9 * (in + prec));
    EXPECT_GT(std::fabs(err), 0.0);
    EXPECT_LT(std::fabs(err), 1e-3 * (in + prec));
    sp.FlushBuffers(1);
    std::istringstream lines(ReadFile(dir / "lake1.txt"));
    std::string line;
    for (int i = 0; i < 4; ++i) std::getline(lines, line);
    // YY MM DD HH W A: the level of the volume and the area of the wet cells.
    double y, m, d, h, W, A;
    std::istringstream row(line);
    row >> y >> m >> d >> h >> W >> A;
    EXPECT_GT(W, 499.0);
    EXPECT_GE(A, 1e4);
}

// Cells of relative area 0.5 and 0.8 ("RelCellArea") hold, take and give
// water over their own areas: the table, the rain, the evaporation and the
// wet area all count 1.3 cells.
TEST_F(Lake, CellsCountWithTheirRelativeAreas) {
    weights = AddGrid("RelCellArea", 1.0);
    weights[2][2] = 0.5;
    weights[2][3] = 0.8;
    Cell(2, 2, 500.0, 502.0);
    Cell(2, 3, 500.0, 502.0);
    ASSERT_EQ(Make(1.3e4, kLinear), 0) << console();
    EXPECT_NEAR(sp.LevelFromVolume(1.3e4), 501.0, 1e-9);
    EXPECT_NEAR(ponding[2][2], 1000.0, 1e-6);
    for (const LakeCell& cell : sp.GetLakeCells()) {
        ponding[cell.row][cell.col] -= 0.3;
        evaporation[cell.row][cell.col] = 0.3;
        rain[cell.row][cell.col] = 4.0;
    }
    sp.WaterBalanceStep(0.0, 60.0, 0.0, 0.0, 2001, 6, 1, 1, nullptr);
    EXPECT_NEAR(sp.GetTerm(kTermPREC), 4.0e-3 * 1e4 * 1.3, 1e-9);
    EXPECT_NEAR(sp.GetTerm(kTermETR), 0.3e-3 * 1e4 * 1.3, 1e-9);
    EXPECT_NEAR(sp.GetTerm(kTermErr), 0.0, 1e-6);
    EXPECT_NEAR(sp.GetArea(), 1.3e4, 1e-9);
}

TEST_F(Lake, OneCellLakeClosesWithoutError) {
    Cell(2, 3, 500.0, 503.0);
    ASSERT_EQ(Make(12000.0, kLinear), 0) << console();
    for (int n = 0; n < 48; ++n) {
        rain[2][3] = n % 3 == 0 ? 2.5 : 0.0;
        sp.WaterBalanceStep(0.2, 60.0, 0.0, 0.0, 2001, 6, 1 + n / 24, n % 24, nullptr);
        EXPECT_NEAR(sp.GetTerm(kTermErr), 0.0, 1e-7) << n;
        EXPECT_EQ(sp.GetArea(), 1e4);
    }
}

// The evaporation of a lake cell holds what its canopy and snow cover gave
// as well; the lake counts only what left its water, also from a cell the
// evaporation left dry, so that its balance closes without Err.
TEST_F(Lake, CountsOnlyTheEvaporationOfItsWater) {
    struct Case {
        const char* what;
        double V0;     // [m3]
        bool empties;  // the evaporation takes all the water of the cell
    };
    const std::vector<Case> cases = {{"a deep lake", 12000.0, false},
                                     {"a shallow lake left dry every step", 50.0, true}};
    canopyEvaporation = AddGrid("interception_evaporation0", 0.3);
    snowEvaporation = AddGrid("snow_evaporation", 0.2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sp = SP_class();
        Cell(2, 3, 500.0, 503.0);
        ASSERT_EQ(Make(c.V0, kLinear), 0) << console();
        for (int n = 0; n < 24; ++n) {
            double& p = ponding[2][3];
            const double draw = c.empties ? p : std::min(p, 0.4);
            p -= draw;
            evaporation[2][3] = draw + 0.3 + 0.2;
            sp.WaterBalanceStep(0.1, 60.0, 0.0, 0.0, 2001, 6, 1, n, nullptr);
            EXPECT_NEAR(sp.GetTerm(kTermETR), draw * 10.0, 1e-9) << n;
            EXPECT_NEAR(sp.GetTerm(kTermErr), 0.0, 1e-7) << n;
        }
    }
}

}  // namespace
