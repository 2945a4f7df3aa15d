// The glacier paths of the snow step: the snow and the melt of glacier
// cells, the three linear storages of every glacier subbasin and their
// runoff into the soil model's array, and the permafrost of the cell step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "snow/glacier_section.h"
#include "snow/snow_fixture.h"

namespace {

using snow_test::IceFirnLines;
using snow_test::IceFirnText;
using snow_test::kCols;
using snow_test::kNodata;
using snow_test::kRows;
using snow_test::PermafrostText;
using snow_test::SectionLines;
using snow_test::SectionText;

class GlacierStep : public snow_test::SnowFixture {
  protected:
    // Subbasin 1 (west) holds glacier 7: one full cell, one half, one a
    // quarter; subbasin 2 has none.
    void Start(int method, std::vector<std::string> lines = {}) {
        if (method < 10) {
            glacier = AddGrid("ice_firn", {1, 2, 0, 0, 0, 0, 0, 0, kNodata, 0, 0, kNodata});
        } else {
            glacier =
                AddGrid("GlacierizedCells", {1, 0.5, 0, 0, 0.25, 0, 0, 0, kNodata, 0, 0, kNodata});
            AddGrid("GlacierCodes", {7, 7, kNodata, kNodata, 7, kNodata, kNodata, kNodata, kNodata,
                                     kNodata, kNodata, kNodata});
        }
        if (method == 2 || method == 12 || method == 13)
            radiation = AddGrid("global_radiation", 80);
        if (lines.empty()) lines = IceFirnLines(method);
        ASSERT_EQ(Build(SectionText(SectionLines(1)), IceFirnText(lines) + more), 0)
            << console.str();
        snow->SelectInputGrid(false);
        snow->SetSubbasinRunoff(runoff.data());
    }
    void Fill(double** grid, double value) {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) grid[r][c] = value;
        }
    }
    void Step(long step) { snow->TimeStep(step % 24, 1 + step / 24, 6, 2001); }
    double Share(int r, int c) const { return std::clamp(glacier[r][c], 0.0, 1.0); }

    std::string more;
    double** glacier = nullptr;
    double** radiation = nullptr;
    std::vector<double> row0 = std::vector<double>(4, -5.0);
    std::vector<double> row1 = std::vector<double>(4, 0.0);
    std::vector<double*> runoff = {row0.data(), row1.data()};
};

// A static ice cell melts its snow first (through the glacier storages, not
// the snow cover outflow), its ice only once the snow is gone: at 5 C of
// hourly steps snow 0.625 mm, ice 1.25 mm less the snow melt of the step.
TEST_F(GlacierStep, StaticIceBelowItsSnow) {
    Start(1);
    snow->snowStorageSolid[1][1] = 1.0;
    snow->snowStorageTotal[1][1] = 1.0;
    snow->snowStorageSolid[1][2] = 0.1;
    snow->snowStorageTotal[1][2] = 0.1;
    Fill(temperature, 5.0);
    struct Expected {
        double solid;
        double outflow;
        double ice;
        double firn;  // the firn cell
    };
    const std::vector<Expected> steps = {
        {0.375, 0.5875, 0.0, 5.0 * 4.0 / 24.0 - 0.1},
        {0.0, 0.4125, 1.25 - 0.375, 5.0 * 4.0 / 24.0},
        {0.0, 0.0, 1.25, 5.0 * 4.0 / 24.0},
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        Step(static_cast<long>(k + 6));
        EXPECT_NEAR(snow->snowStorageSolid[1][1], steps[k].solid, 1e-12);
        EXPECT_NEAR(snow->snowMeltOnGlacier[1][1], steps[k].outflow, 1e-12);
        EXPECT_EQ(snow->snowcoverOutflow[1][1], 0.0);
        EXPECT_NEAR(snow->meltFromIce[1][1], steps[k].ice, 1e-12);
        EXPECT_EQ(snow->meltFromFirn[1][1], 0.0);
        EXPECT_NEAR(snow->meltFromFirn[1][2], steps[k].firn, 1e-12);
        EXPECT_EQ(snow->meltFromIce[1][2], 0.0);
    }
    // Subbasin 1 gets its glacier runoff, subbasin 2 keeps its entry.
    EXPECT_GT(row0[1], 0.0);
    EXPECT_EQ(row0[1], snow->glacierRunoff[1]);
    EXPECT_EQ(row0[2], -5.0);
    snow->ReleaseModule();
}

// Dynamic glaciers: the glacier part and the rest of a partly glacierized
// cell each hold their own snow and each receive the whole input; a used-up
// firn stack melts ice; debris scales the ice melt.
TEST_F(GlacierStep, DynamicCellCases) {
    AddGrid("debris_on_glaciers", {0.5, kNodata, kNodata, kNodata, kNodata, kNodata, kNodata,
                                   kNodata, kNodata, kNodata, kNodata, kNodata});
    Start(11);
    // (1, 1): bare ice under debris; (1, 2): 0.3 mm of firn; (2, 1): snow on
    // both parts of a quarter-glacierized cell.
    for (int k = 0; k <= 3; ++k) snow->firnStack[1][1][k] = 0.0;
    snow->firnWE[1][1] = 0.0;
    snow->firnStack[1][2][1] = 0.1;
    snow->firnStack[1][2][2] = 0.2;
    snow->firnStack[1][2][3] = 0.0;
    snow->firnStack[1][2][0] = snow->firnWE[1][2] = 0.3;
    snow->snowStorageSolid[2][1] = snow->snowStorageTotal[2][1] = 40.0;
    snow->solidOnGlacier[2][1] = snow->totalOnGlacier[2][1] = 0.2;
    Fill(temperature, 5.0);
    Fill(precipitation, 0.4);  // rain at 5 C
    Step(10);
    EXPECT_NEAR(snow->meltFromIce[1][1], 0.5 * 1.25, 1e-12);
    // Firn 5 * 4 / 24 = 0.8333 wanted, 0.3 there: the rest is ice melt.
    EXPECT_NEAR(snow->meltFromFirn[1][2], 0.3, 1e-12);
    EXPECT_NEAR(snow->meltFromIce[1][2], 5.0 * 4.0 / 24.0 - 0.3, 1e-12);
    EXPECT_EQ(snow->firnWE[1][2], 0.0);
    EXPECT_EQ(snow->firnStack[1][2][2], 0.0);
    // The rest of (2, 1): 40 mm of snow, 0.625 mm melt, rain 0.4 mm.
    const double solid = 40.0 - 0.625;
    EXPECT_NEAR(snow->snowStorageSolid[2][1], solid, 1e-12);
    EXPECT_NEAR(snow->snowStorageLiquid[2][1] + snow->snowcoverOutflow[2][1], 1.025, 1e-12);
    // Its glacier part: 0.2 mm of snow melts (0.2 taken), its 0.6 mm of water leave.
    EXPECT_EQ(snow->solidOnGlacier[2][1], 0.0);
    EXPECT_NEAR(snow->snowMeltOnGlacier[2][1], 0.6, 1e-12);
    EXPECT_NEAR(snow->meltFromIce[2][1], 1.25 - 0.2, 1e-12);
    // A cell without glacier keeps no glacier snow.
    EXPECT_EQ(snow->totalOnGlacier[2][2], 0.0);
    snow->ReleaseModule();
}

// Over a run the melt of the glacier parts equals the runoff of the glacier
// subbasin plus what its three storages gained, with cell weights of 1 and
// with "RelCellArea"; each cell's water closes over its two parts. The
// module's own account of its storages and of their inflow agrees.
TEST_F(GlacierStep, MassBalanceOfTheGlacierSubbasin) {
    struct Case {
        int method;
        bool weighted;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{11, false}, Case{11, true},
                          Case{12, true}, Case{13, false}}) {
        SCOPED_TRACE(std::to_string(c.method) + (c.weighted ? " weighted" : ""));
        const int keep = nextEntry;
        double** weights = nullptr;
        if (c.weighted) {
            weights =
                AddGrid("RelCellArea", {0.5, 1.5, 1, 1, 1.6, 0.25, 1, 1, kNodata, 1, 1, kNodata});
        }
        Start(c.method);
        snow::GlacierSettings& s = snow->glacierSettings;
        const double a[3] = {snow::StorageRecession(s.kice_els, snow->GetTimeStep()),
                             snow::StorageRecession(s.kfirn_els, snow->GetTimeStep()),
                             snow::StorageRecession(s.ksnow_els, snow->GetTimeStep())};
        const auto content = [&] {
            double sum = 0.0;
            sum += snow::LinearStorageContent(snow->Qice_slr[1], a[0]);
            sum += snow::LinearStorageContent(snow->Qfirn_slr[1], a[1]);
            sum += snow::LinearStorageContent(snow->Qsnow_slr[1], a[2]);
            return sum;
        };
        double W = 0.0;   // sum of weights of subbasin 1
        double Wg = 0.0;  // sum w g
        for (int r = 1; r <= kRows; ++r) {
            for (int col = 1; col <= kCols; ++col) {
                if (zone[r][col] != 1.0) continue;
                const double w = weights != nullptr ? weights[r][col] : 1.0;
                W += w;
                Wg += w * Share(r, col);
            }
        }
        const double before = content() * Wg;
        double melt = 0.0;
        double routed = 0.0;
        double inflow = 0.0;  // as the module accounts it
        const double weather[6][2] = {{-3, 2}, {4, 0}, {8, 1}, {6, 0}, {1, 3}, {10, 0}};
        for (int step = 0; step < 60; ++step) {
            Fill(temperature, weather[step % 6][0]);
            Fill(precipitation, weather[step % 6][1]);
            if (radiation != nullptr) Fill(radiation, 40.0 * (step % 5));
            std::vector<double> held(13, 0.0);
            for (int r = 1; r <= kRows; ++r) {
                for (int col = 1; col <= kCols; ++col) {
                    if (zone[r][col] == kNodata) continue;
                    const double g = Share(r, col);
                    double cell =
                        (1.0 - (c.method > 10 ? g : 0.0)) *
                        (snow->snowStorageSolid[r][col] + snow->snowStorageLiquid[r][col]);
                    if (snow->totalOnGlacier != nullptr) cell += g * snow->totalOnGlacier[r][col];
                    held[static_cast<std::size_t>((r - 1) * kCols + col)] = cell;
                }
            }
            Step(step);
            for (int r = 1; r <= kRows; ++r) {
                for (int col = 1; col <= kCols; ++col) {
                    if (zone[r][col] == kNodata) continue;
                    const double g = Share(r, col);
                    const double w = weights != nullptr ? weights[r][col] : 1.0;
                    const double glacierMelt = snow->meltFromIce[r][col] +
                                               snow->meltFromFirn[r][col] +
                                               snow->snowMeltOnGlacier[r][col];
                    if (zone[r][col] == 1.0) melt += w * g * glacierMelt;
                    // The cell's snow water: input = change + outflows.
                    const double rest = c.method > 10 ? 1.0 - g : (g > 0.0 ? 0.0 : 1.0);
                    double after =
                        (c.method > 10 ? 1.0 - g : 1.0) *
                        (snow->snowStorageSolid[r][col] + snow->snowStorageLiquid[r][col]);
                    double out = rest * snow->snowcoverOutflow[r][col];
                    if (snow->totalOnGlacier != nullptr) {
                        after += g * snow->totalOnGlacier[r][col];
                        out += g * snow->snowMeltOnGlacier[r][col];
                    } else if (g > 0.0) {
                        out += snow->snowMeltOnGlacier[r][col];
                    }
                    const double p = precipitation[r][col];
                    EXPECT_NEAR(held[static_cast<std::size_t>((r - 1) * kCols + col)] + p,
                                after + out, 1e-9)
                        << r << " " << col << " step " << step;
                }
            }
            routed += row0[1] * W;
            inflow += snow->StepGlacierStorageInflow();
        }
        ASSERT_GT(melt, 1.0);
        EXPECT_NEAR(melt, routed + content() * Wg - before, 1e-9 * melt);
        EXPECT_NEAR(inflow, melt, 1e-9 * melt);
        EXPECT_NEAR(snow->GlacierStorageWater(), content() * Wg, 1e-9 * melt);
        EXPECT_NEAR(snow->GlacierStorageWater(1), content() * Wg, 1e-9 * melt);
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

// The glacier runoff takes its means from the module's own sums: a qice
// statistics code that writes nothing or one of a 24-step interval leaves it
// as it is with a code of one step.
TEST_F(GlacierStep, RunoffDoesNotDependOnTheStatistics) {
    std::vector<std::vector<double>> runs;
    for (const char* code : {"qice.sta 2001", "qice.sta 1000", "qice.sta 2024"}) {
        SCOPED_TRACE(code);
        const int keep = nextEntry;
        std::vector<std::string> lines = IceFirnLines(11);
        lines[20] = code;
        Start(11, lines);
        std::vector<double> r;
        for (int step = 0; step < 30; ++step) {
            Fill(temperature, 2.0 + step % 7);
            Step(step);
            r.push_back(row0[1]);
        }
        runs.push_back(r);
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
    EXPECT_GT(runs[0].back(), 0.0);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

// A warm start from the storage section continues the glacier runoff of an
// uninterrupted run bit for bit: the three storages' outflows are the
// glaciers' whole state between the steps here (static glaciers, no snow).
TEST_F(GlacierStep, WarmStartContinuesTheGlacierRunoff) {
    const auto weather = [&](int step) {
        Fill(temperature, 1.0 + (step * 7) % 9);
        Fill(precipitation, 0.0);
    };
    Start(2);
    std::vector<double> uninterrupted;
    for (int step = 0; step < 40; ++step) {
        weather(step);
        Fill(radiation, 10.0 * (step % 13));
        Step(step);
        if (step >= 20) uninterrupted.push_back(row0[1]);
    }
    snow->ReleaseModule();
    const int keep = nextEntry;
    for (int part = 1; part <= 2; ++part) {
        SCOPED_TRACE(part);
        for (int i = keep - 2; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep - 2;
        Start(2);
        snow->ReadStorageSection("storage.txt", part == 1 ? 0 : 3);
        std::vector<double> continued;
        for (int step = part == 1 ? 0 : 20; step < (part == 1 ? 20 : 40); ++step) {
            weather(step);
            Fill(radiation, 10.0 * (step % 13));
            Step(step);
            if (part == 2) continued.push_back(row0[1]);
        }
        if (part == 2) {
            EXPECT_EQ(continued, uninterrupted);
            EXPECT_GT(snow->Qice_slr[1], 0.0);
            EXPECT_GT(snow->Qfirn_slr[1], 0.0);
        }
        snow->ReleaseModule();
    }
}

// Permafrost over hourly steps: the thaw depth follows alpha sqrt(t) while
// the cell is snow-free and lowers "root_depth1".
TEST_F(GlacierStep, PermafrostThawLowersTheRootDepth) {
    AddGrid("ThawCoeffPermaFrost", 0.1);
    double** thaw = AddGrid("PermafrostThawDepth", 0.0);
    double** root = AddGrid("root_depth1", 0.4);
    ASSERT_EQ(Build(SectionText(SectionLines(1)), PermafrostText()), 0) << console.str();
    snow->SelectInputGrid(false);
    Fill(temperature, 5.0);
    for (int step = 0; step < 24 * 4; ++step) Step(step);
    EXPECT_NEAR(thaw[1][1], 0.2, 1e-12);
    EXPECT_NEAR(root[1][1], 1.0 / std::sqrt(24.0) * 0.1, 1e-12);  // its first step's depth
    EXPECT_NEAR(snow->snowFreeDays[2][3], 4.0, 1e-9);
    EXPECT_EQ(root[3][1], 0.4);  // outside the model area
    snow->ReleaseModule();
}

// A warm start after a day: the vegetation of the day before holds the
// table's root depth 0.4 m again, as the daily update sets it before the
// snow step that ends the day. The run that goes on without the restart
// kept the roots above the thaw depth since that step; the warm run holds
// them there from its first step, and its root depth, thaw depth and days
// follow the uninterrupted run step by step.
TEST_F(GlacierStep, PermafrostWarmStartKeepsTheRootDepthOfTheRun) {
    AddGrid("ThawCoeffPermaFrost", 0.1);
    double** thaw = AddGrid("PermafrostThawDepth", 0.0);
    double** snowFree = AddGrid("SnowFreeDaysGrid", 0.0);
    double** snowCover = AddGrid("SnowCoverDaysGrid", 0.0);
    double** root = AddGrid("root_depth1", 0.4);
    const auto run = [&](long first, long last, std::vector<std::vector<double>>& roots) {
        for (long step = first; step < last; ++step) {
            if (step % 24 == 23) Fill(root, 0.4);  // the daily vegetation update
            Step(step);
            roots.emplace_back(root[1] + 1, root[1] + kCols + 1);
        }
    };
    ASSERT_EQ(Build(SectionText(SectionLines(1)), PermafrostText()), 0) << console.str();
    snow->SelectInputGrid(false);
    Fill(temperature, 5.0);
    std::vector<std::vector<double>> uninterrupted;
    run(0, 48, uninterrupted);
    const double thawAtEnd = thaw[1][1];
    snow->ReleaseModule();

    for (double** grid : {thaw, snowFree, snowCover}) Fill(grid, 0.0);
    Fill(root, 0.4);
    ASSERT_EQ(Build(SectionText(SectionLines(1)), PermafrostText()), 0) << console.str();
    snow->SelectInputGrid(false);
    std::vector<std::vector<double>> continued;
    run(0, 24, continued);
    snow->ReleaseModule();
    const std::string zero = snow_test::AsciiGrid(std::vector<double>(12, 0.0));
    for (const char* f : {"solid.asc", "liquid.asc", "total.asc", "sdays.asc", "sage.asc"})
        quelmo_test::WriteFile(dir / f, zero);
    Fill(root, 0.4);
    std::vector<std::string> lines = SectionLines(1);
    lines[42] = "1";  // the snow states from their files
    ASSERT_EQ(Build(SectionText(lines), PermafrostText()), 0) << console.str();
    snow->SelectInputGrid(false);
    run(24, 48, continued);
    ASSERT_EQ(continued.size(), uninterrupted.size());
    for (std::size_t i = 24; i < continued.size(); ++i)
        EXPECT_EQ(continued[i], uninterrupted[i]) << i;
    EXPECT_EQ(thaw[1][1], thawAtEnd);
    EXPECT_LT(uninterrupted[24][0], 0.1 * std::sqrt(25.0 / 24.0));  // the step before's depth
    snow->ReleaseModule();
}

}  // namespace
