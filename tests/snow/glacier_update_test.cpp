// The annual update of dynamic glaciers: snow into firn, new glacier cells
// from deep snow, the area change by volume-area scaling spread over the
// edge cells, and the day it runs.
#include <gtest/gtest.h>

#include <algorithm>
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
using snow_test::SectionLines;
using snow_test::SectionText;

class GlacierUpdate : public snow_test::SnowFixture {
  protected:
    // Glacier 7 in subbasin 1: shares 1, 0.5 and 0.25.
    void Start(int timeStep = 60, double shiftMinutes = 0.0) {
        shares = AddGrid("GlacierizedCells", {1, 0.5, 0, 0, 0.25, 0, 0, 0, kNodata, 0, 0, kNodata});
        codes = AddGrid("GlacierCodes", {7, 7, kNodata, kNodata, 7, kNodata, kNodata, kNodata,
                                         kNodata, kNodata, kNodata, kNodata});
        quelmo_test::WriteFile(dir / "run.ctl", "[other]\n0\n60\n" +
                                                    SectionText(SectionLines(1, timeStep)) +
                                                    IceFirnText(IceFirnLines(11)));
        ModuleArguments args = Arguments();
        args.min_to_int_end = shiftMinutes;
        int error = 0;
        snow = std::make_unique<snow_test::TestSnow>(error, log, registry.Entries(),
                                                     registry.Size(), args);
        ASSERT_EQ(error, 0) << console.str();
        snow->SelectInputGrid(false);
        snow->SetSubbasinRunoff(runoff.data());
    }
    double ShareSum() const {
        double sum = 0.0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                if (codes[r][c] == 7.0 && shares[r][c] > 0.0) sum += shares[r][c];
            }
        }
        return sum;
    }
    long Updates() const {
        const std::string text = console.str();
        long n = 0;
        for (std::size_t at = text.find("glaciers changed"); at != std::string::npos;
             at = text.find("glaciers changed", at + 1)) {
            ++n;
        }
        return n;
    }
    double** shares = nullptr;
    double** codes = nullptr;
    std::vector<double> row0 = std::vector<double>(4, -5.0);
    std::vector<double> row1 = std::vector<double>(4, 0.0);
    std::vector<double*> runoff = {row0.data(), row1.data()};
};

// 1200 mm of snow on a cell without glacier, threshold 1000 mm, new share
// 0.25: the glacier part takes 1200 + 3 * 200 = 1800 mm, which becomes firn
// level 1 and the cell's mass balance; the rest of the cell keeps 1000 mm.
// The glacier part's snow of a glacier cell becomes its new firn level.
TEST_F(GlacierUpdate, SnowBecomesFirnAndDeepSnowANewGlacierCell) {
    Start();
    snow->snowStorageSolid[2][2] = 900.0;
    snow->snowStorageLiquid[2][2] = 300.0;
    snow->snowStorageTotal[2][2] = 1200.0;
    snow->totalOnGlacier[1][2] = 40.0;
    snow->solidOnGlacier[1][2] = 40.0;
    const double firnBefore = snow->firnWE[1][2];
    const double level1 = snow->firnStack[1][2][1];
    snow->MoveSnowIntoFirn();
    EXPECT_EQ(shares[2][2], 0.25);
    EXPECT_EQ(codes[2][2], -1.0);
    EXPECT_DOUBLE_EQ(snow->firnStack[2][2][1], 1800.0);
    EXPECT_EQ(snow->firnStack[2][2][2], 0.0);
    EXPECT_DOUBLE_EQ(snow->firnWE[2][2], 1800.0);
    EXPECT_DOUBLE_EQ(snow->massBalance[2][2], 1800.0);
    EXPECT_DOUBLE_EQ(snow->snowStorageTotal[2][2], 1000.0);
    EXPECT_DOUBLE_EQ(snow->snowStorageSolid[2][2], 750.0);
    EXPECT_DOUBLE_EQ(snow->snowStorageLiquid[2][2], 250.0);
    EXPECT_EQ(snow->totalOnGlacier[2][2], 0.0);
    // The water of the cell: 0.25 * 1800 + 0.75 * 1000 = 1200.
    // Glacier cell (1, 2): levels shift down, its glacier snow is level 1.
    EXPECT_EQ(snow->firnStack[1][2][1], 40.0);
    EXPECT_EQ(snow->firnStack[1][2][2], level1);
    EXPECT_DOUBLE_EQ(snow->firnWE[1][2], firnBefore + 40.0);
    EXPECT_EQ(snow->totalOnGlacier[1][2], 0.0);
    snow->ReleaseModule();
}

// A positive mass balance grows the glacier by V = c A^gamma: the shares of
// its cells add up to the new area; a negative one shrinks it.
TEST_F(GlacierUpdate, AreaFollowsTheVolume) {
    for (const double balance : {3000.0, -400.0}) {
        SCOPED_TRACE(balance);
        const int keep = nextEntry;
        Start();
        ASSERT_EQ(snow->glacierList.size(), 1u);
        const snow::GlacierRecord before = snow->glacierList[0];
        EXPECT_NEAR(before.area, 0.0175, 1e-15);
        double added = 0.0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                if (codes[r][c] != 7.0) continue;
                snow->massBalance[r][c] = balance;
                added += 1e4 * shares[r][c] * balance / 0.85 / 1000.0 / 1e6;
            }
        }
        snow->AnnualGlacierUpdate();
        const snow::GlacierRecord& after = snow->glacierList[0];
        EXPECT_NEAR(after.referenceVolume, before.volume + added, 1e-12);
        const double area = std::pow(after.referenceVolume / 28.5, 1.0 / 1.36);
        EXPECT_NEAR(ShareSum(), area * 100.0, 1e-4);
        if (balance > 0.0) {
            EXPECT_GT(ShareSum(), 1.75);
        } else {
            EXPECT_LT(ShareSum(), 1.75);
        }
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                EXPECT_LE(shares[r][c], 1.0);
                if (shares[r][c] > 0.0) {
                    EXPECT_EQ(snow->oldMassBalance[r][c], snow->massBalance[r][c]);
                }
            }
        }
        EXPECT_TRUE(Logged("glaciers changed, updating glaicerlist now..."));
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

// The step's snow outflow left the part of each cell beside the glacier
// as the step began; over the part the update leaves it keeps its volume,
// and where the glacier took the whole cell it stays in the glacier part's
// liquid snow. Without that the soil would take it over the new part.
TEST_F(GlacierUpdate, StepOutflowKeepsItsVolume) {
    for (const double balance : {-400.0, 1e7}) {
        SCOPED_TRACE(balance);
        const int keep = nextEntry;
        Start();
        std::vector<double> before(kRows * kCols, 0.0);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                if (zone[r][c] == kNodata) continue;
                if (codes[r][c] == 7.0) snow->massBalance[r][c] = balance;
                snow->snowcoverOutflow[r][c] = 2.0;
                snow->meltFromSnowcover[r][c] = 1.5;
                before[(r - 1) * kCols + c - 1] = 1.0 - shares[r][c];
            }
        }
        snow->AnnualGlacierUpdate();
        int changed = 0;
        int covered = 0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                if (zone[r][c] == kNodata) continue;
                SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c));
                const double beside = before[(r - 1) * kCols + c - 1];
                const double g = shares[r][c];
                if (1.0 - g != beside) ++changed;
                const double held = g > 0.0 ? g * snow->liquidOnGlacier[r][c] : 0.0;
                EXPECT_NEAR((1.0 - g) * snow->snowcoverOutflow[r][c] + held, 2.0 * beside, 1e-12);
                if (g < 1.0) {
                    EXPECT_NEAR((1.0 - g) * snow->meltFromSnowcover[r][c], 1.5 * beside, 1e-12);
                } else if (beside > 0.0) {
                    ++covered;
                    EXPECT_EQ(snow->snowcoverOutflow[r][c], 0.0);
                }
            }
        }
        EXPECT_GT(changed, 0);
        if (balance > 0.0) {
            EXPECT_GT(covered, 0);
        }
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

// The update moves water between the parts of the cells and creates none,
// whether the glacier grows or shrinks: the snow of both parts and the
// glacier storages change by the glacier parts' snow alone, which became
// firn, and the firn of a cell that stays glacier keeps its volume as its
// share changes.
TEST_F(GlacierUpdate, KeepsTheWaterOfEveryPartAndStorage) {
    for (const double balance : {3000.0, -400.0}) {
        SCOPED_TRACE(balance);
        const int keep = nextEntry;
        Start();
        const int n = snow->glacierSettings.firn_levels;
        std::vector<double> v0(kRows * kCols + kCols + 1, 0.0), firn0(v0.size(), 0.0);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                if (zone[r][c] == kNodata) continue;
                snow->snowStorageTotal[r][c] = snow->snowStorageSolid[r][c] = 300.0 + 10.0 * c;
                snow->totalOnGlacier[r][c] = snow->solidOnGlacier[r][c] = 50.0 + r;
                snow->snowStorageLiquid[r][c] = snow->liquidOnGlacier[r][c] = 0.0;
                if (codes[r][c] == 7.0) snow->massBalance[r][c] = balance;
                const std::size_t i = static_cast<std::size_t>(r * kCols + c);
                v0[i] = std::clamp(shares[r][c], 0.0, 1.0);
                // The firn after the shift: its younger levels and the glacier part's snow.
                firn0[i] = snow->totalOnGlacier[r][c];
                for (int k = 1; k < n; ++k) firn0[i] += snow->firnStack[r][c][k];
            }
        }
        for (int j = 1; j < static_cast<int>(snow->Qice_slr.size()); ++j) {
            snow->Qice_slr[j] = 0.3;
            snow->Qfirn_slr[j] = 0.2;
            snow->Qsnow_slr[j] = 0.1;
        }
        const double water = snow->SnowCoverWater() + snow->GlacierStorageWater();
        EXPECT_GT(snow->GlacierStorageWater(), 0.0);
        snow->AnnualGlacierUpdate();
        EXPECT_LT(snow->AnnualUpdateFirnWater(), 0.0);
        EXPECT_NEAR(snow->SnowCoverWater() + snow->GlacierStorageWater() - water,
                    snow->AnnualUpdateFirnWater(), 1e-9 * water);
        EXPECT_NEAR(snow->AnnualUpdateWater(), snow->AnnualUpdateFirnWater(), 1e-9 * water);
        double before = 0.0, after = 0.0;
        int changed = 0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * kCols + c);
                const double v1 = zone[r][c] == kNodata ? 0.0 : std::clamp(shares[r][c], 0.0, 1.0);
                if (!(v0[i] > 0.0) || !(v1 > 0.0)) continue;
                if (v1 != v0[i]) ++changed;
                before += v0[i] * firn0[i];
                after += v1 * snow->firnWE[r][c];
            }
        }
        EXPECT_GT(changed, 0);
        EXPECT_NEAR(after, before, 1e-9 * before);
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

// A gain the subbasin cannot hold: the glacier grows over every cell it can
// reach, and the update gives up after 31 iterations with a warning.
TEST_F(GlacierUpdate, TooManyIterations) {
    Start();
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
            if (codes[r][c] == 7.0) snow->massBalance[r][c] = 1e7;
        }
    }
    snow->AnnualGlacierUpdate();
    EXPECT_TRUE(
        Logged("WARNING: \n----------- WARNING: ----------\nThere were too many "
               "iterations when trying to remove or add glacier areas for glacier0"));
    // Every cell of subbasin 1 is glacier now, none of subbasin 2.
    for (auto [r, c] :
         {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}, std::pair{3, 2}}) {
        EXPECT_EQ(shares[r][c], 1.0) << r << " " << c;
        EXPECT_EQ(codes[r][c], 7.0);
    }
    EXPECT_EQ(shares[1][3], 0.0);
    snow->ReleaseModule();
}

// New glacier cells join a neighbouring glacier of their subbasin, else
// start a glacier of a new code; a subbasin with its first glacier cell is
// flagged and its runoff entry starts from 0.
TEST_F(GlacierUpdate, NewGlacierCellsAndCodes) {
    Start();
    for (auto [r, c] : {std::pair{2, 2}, std::pair{2, 4}}) {
        snow->snowStorageSolid[r][c] = snow->snowStorageTotal[r][c] = 1500.0;
    }
    ASSERT_EQ(snow->glacierFlags[2], 0);
    snow->AnnualGlacierUpdate();
    EXPECT_EQ(codes[2][2], 7.0);
    EXPECT_EQ(codes[2][4], 8.0);
    EXPECT_EQ(snow->glacierList.size(), 2u);
    EXPECT_EQ(snow->glacierList[1].subbasin, 2);
    EXPECT_GT(shares[2][4], 0.0);
    EXPECT_EQ(snow->glacierFlags[2], 1);
    EXPECT_EQ(row0[2], 0.0);
    EXPECT_GT(snow->subbasinGlacierShares[2].glacierSum, 0.0);
    snow->ReleaseModule();
}

// The update runs once a year, in the first step of the evaluation day
// (30 September) that ends the day: with 15-minute steps whose hour repeats
// (four steps of hour 24), and with 2-hour steps whose data hour lies two
// hours before the step's end.
TEST_F(GlacierUpdate, OncePerYearOnItsDay) {
    struct Case {
        int timeStep;
        double shift;  // [min]
        int firstHour;
        int hourStep;
        int repeat;
    };
    for (const Case& c : {Case{15, 0.0, 1, 1, 4}, Case{120, 120.0, 0, 2, 1}}) {
        SCOPED_TRACE(c.timeStep);
        const int keep = nextEntry;
        console.str("");
        Start(c.timeStep, c.shift);
        for (long year : {2001, 2002}) {
            for (long day : {29, 30}) {
                for (long hour = c.firstHour; hour < c.firstHour + 24; hour += c.hourStep) {
                    for (int k = 0; k < c.repeat; ++k) snow->TimeStep(hour, day, 9, year);
                }
            }
            snow->TimeStep(c.firstHour, 1, 10, year);
            EXPECT_EQ(Updates(), year - 2000);
        }
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

}  // namespace
