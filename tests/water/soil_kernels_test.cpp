#include "water/soil_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "water/water_fixture.h"

namespace {

using quelmo_test::MassBalanceResidual;

SoilSubbasinParameters Parameters() {
    SoilSubbasinParameters p;
    p.m = 20.0;
    p.Kkorr = 1.0;
    p.SHmax = 20.0;
    p.kI = std::exp(-60.0 / 600.0);
    p.Pgrenz = 2.0;
    p.Rrueck = 0.1;
    p.returnShare = 0.1;
    p.QDsnow = 0.3;
    p.alpha = 0.01;
    p.delayedBaseflow = true;
    return p;
}

// The cell's water: root zone, drainage, interflow, less the empty part of
// the inactive storage; the saturated zone's part is the deficit change.
double CellWater(const SoilCellState& s, double nFK) {
    return s.SB * nFK + s.SUZ + s.SIF - (1.0 - s.SBia) * s.nFKia;
}

TEST(SoilCellKernel, Branches) {
    struct Case {
        const char* name;
        double SDmean, nFK, X;
        SoilCellState state;
        bool snow;
        // Expected
        double SD, SB, SUZ, SSP, nFKia, QD;
    };
    // ne 0.1, root depth 0.5 m, Rrueck 0.1: capillary threshold V = 5 mm.
    const std::vector<Case> cases = {
        // SD 0.05 <= 0.1 below V: full supply to SB = 1, the inactive
        // storage (20 mm at 0.5) merges: SD = 0.05 + 50 + 10.
        {"full capillary supply",
         0.05,
         100.0,
         0.0,
         {0.5, 0.5, 0, 0, 0, 20.0, 0.5},
         false,
         60.05,
         1.0,
         0.0,
         1.0,
         0.0,
         0.0},
        // SD 4 < V: SSPneu = 0.2 above SSP 0: the supply is 0 + (40 - 0) 0.2.
        {"partial capillary supply",
         4.0,
         100.0,
         0.0,
         {0.6, 0.8, 0, 0, 0, 0, 1},
         false,
         12.0,
         0.68,
         0.0,
         0.2,
         0.0,
         0.0},
        // SD 6 > V: SSPneu = -0.2 above the limit 1 - 150/100: the inactive
        // storage shrinks from 150 to 20 mm, the empty half of the 130 mm
        // lost filled from the saturated zone (+65).
        {"below the capillary reach",
         6.0,
         100.0,
         0.0,
         {0.6, 0.6, 0, 0, 0, 150.0, 0.5},
         false,
         71.0,
         0.6,
         0.0,
         -0.2,
         20.0,
         0.0},
        // Input 10 > Pgrenz 2: 2 mm to SB, 8 to SUZ; SD 50 leaves room.
        {"input above the threshold",
         50.0,
         100.0,
         10.0,
         {0.5, 0.5, 0, 0, 0.0, 0, 1},
         false,
         50.0,
         0.52,
         8.0 - 3.6 * 0.0 - 0.0,
         -9.0,
         0.0,
         0.0},
        // Snow above 10 mm: 30 % of the 1 mm run off directly.
        {"snow-melt direct runoff",
         50.0,
         100.0,
         1.0,
         {0.5, 0.5, 0, 0, 0, 0, 1},
         true,
         50.0,
         0.507,
         0.0,
         -9.0,
         0.0,
         0.3},
        // No field capacity: everything drains.
        {"no field capacity",
         50.0,
         0.0,
         1.0,
         {0.5, 0.5, 0, 0, 0.7, 0, 1},
         false,
         50.0,
         0.5,
         1.0,
         0.7,
         0.0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoilSubbasinParameters p = Parameters();
        p.SHmax = 0.0005;  // no return flow
        SoilCellInput in{c.SDmean, 0.0, 0.0, c.nFK, 0.1, 0.5, c.X, c.snow, 0.0};
        SoilCellState s = c.state;
        const SoilCellFluxes f = SoilCellStep(p, in, s);
        EXPECT_NEAR(f.SD, c.SD, 1e-9);
        EXPECT_NEAR(s.SB, c.SB, 1e-9);
        EXPECT_NEAR(s.SSP, c.SSP, 1e-9);
        EXPECT_NEAR(s.nFKia, c.nFKia, 1e-9);
        EXPECT_NEAR(f.QD, c.QD, 1e-9);
        if (c.name == std::string("no field capacity")) {
            EXPECT_NEAR(s.SUZ, c.SUZ, 1e-9);
        }
    }
}

TEST(SoilCellKernel, PercolationAndRecharge) {
    SoilSubbasinParameters p = Parameters();
    p.SHmax = 0.0;
    // SD 20 = m: the rates fall by e (the unsaturated zone keeps 20 mm);
    // above the surface (SD < 0) the recharge runs at its full rate and the
    // unsaturated zone holds nothing to percolate.
    struct Case {
        double SD, percolation, recharge;
    };
    for (const Case& c :
         {Case{20.0, 3.0 * std::exp(-1.0), 0.01 * std::exp(-1.0)}, Case{-5.0, 0.0, 0.01}}) {
        SCOPED_TRACE(c.SD);
        // Without field capacity there is no capillary exchange to change SD.
        SoilCellInput in{c.SD, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0, false, 0.0};
        SoilCellState s{0.5, 0.5, 100.0, 0.0, 1.0, 0.0, 1.0};
        const SoilCellFluxes f = SoilCellStep(p, in, s);
        EXPECT_NEAR(f.percolation, c.percolation, 1e-12);
        EXPECT_NEAR(f.recharge, c.recharge, 1e-12);
    }
}

// Over random states every water of the cell is accounted for.
TEST(SoilCellKernel, CellMassBalanceOverRandomStates) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        SoilSubbasinParameters p = Parameters();
        p.SHmax = u(random) < 0.2 ? 0.0 : 30.0 * u(random);
        p.Rrueck = u(random) < 0.1 ? 0.0 : u(random);
        p.returnShare = p.Rrueck;
        const double nFK = u(random) < 0.05 ? 0.0 : 200.0 * u(random);
        SoilCellInput in{80.0 * u(random) - 10.0,
                         20.0 * u(random) - 10.0,
                         5.0 * u(random),
                         nFK,
                         0.3 * u(random),
                         u(random),
                         10.0 * u(random),
                         u(random) < 0.2,
                         u(random) < 0.2 ? 3.0 * u(random) : 0.0};
        SoilCellState s{u(random),        u(random), 30.0 * u(random),
                        30.0 * u(random), u(random), u(random) < 0.5 ? 50.0 * u(random) : 0.0,
                        u(random)};
        s.SBold = std::max(s.SB, s.SBold);
        const SoilCellState before = s;
        const SoilCellFluxes f = SoilCellStep(p, in, s);
        // The deficit grows by what the saturated zone gave the cell.
        const double fromSaturatedZone = f.SD - (in.SDmean - in.TIprime);
        EXPECT_NEAR(MassBalanceResidual(in.input + in.excess + fromSaturatedZone,
                                        f.QD + f.QI + f.percolation, CellWater(before, nFK),
                                        CellWater(s, nFK)),
                    0.0, 1e-9)
            << "case " << i;
        EXPECT_GE(s.nFKia, 0.0);
        EXPECT_GE(s.SUZ, -1e-12);
        EXPECT_LE(s.SB, 1.0 + 1e-12);
    }
}

// Baseflow recession of one subbasin without input: QB(n+1) = QB(n)
// exp(-QB(n)/m), the discrete form of 1/Q = 1/Q0 + t/m (Beven and Kirkby
// 1979); with m = 20 mm and QB 0.5 mm first.
TEST(SoilSubbasinKernel, BaseflowRecession) {
    SoilSubbasinParameters p = Parameters();
    p.delayedBaseflow = false;
    SoilSubbasinState state{0.0, 0.0, 0.0};
    const double QB0 = 0.5;
    const double expected[] = {0.5, 0.487655, 0.475908, 0.464718};
    for (double e : expected) {
        SoilSubbasinSums sums{0.0, 0.0, 0.0, 0.0, state.SDmean, 1.0};
        const SoilSubbasinRunoff r = SoilSubbasinStep(p, QB0, 0.5, 0.5, false, sums, state);
        EXPECT_NEAR(r.QB, e, 1e-6);
        EXPECT_EQ(r.total, r.QB);
    }
}

// A unit pulse through the direct-runoff reservoir gives (1 - e) e^(n-1)
// in step n, and sums to 1.
TEST(SoilSubbasinKernel, DirectRunoffReservoirPulse) {
    const SoilSubbasinParameters p = Parameters();
    const double e = std::exp(-60.0 / 120.0);
    SoilSubbasinState state{0.0, 0.0, 0.0};
    double total = 0.0;
    for (int n = 1; n <= 200; ++n) {
        SoilSubbasinSums sums{n == 1 ? 1.0 : 0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
        const SoilSubbasinRunoff r = SoilSubbasinStep(p, 0.0, e, 0.5, false, sums, state);
        EXPECT_NEAR(r.QDout, (1.0 - e) * std::pow(e, n - 1), 1e-15);
        total += r.QDout;
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
}

// Infinite-slope factor of safety (Pack et al. 1998) by hand: h 2 m,
// rho 1800, 30 degrees, tan phi 0.7, cohesion 5 + 3, SD 100 mm, ne 0.2:
// hw = 2 - 0.5 = 1.5 m.
TEST(SoilStability, InfiniteSlope) {
    const double a = 3.14159265359 / 6.0;
    const double expected =
        (std::cos(a) * (1.0 - 0.75 * 999.7 / 1800.0) * 0.7 + 8.0 / (9.81 * 2.0 * 1800.0)) /
        std::sin(a);
    EXPECT_NEAR(SlopeStabilityIndex(2.0, 1800.0, 30.0, std::atan(0.7), 5.0, 3.0, 100.0, 0.2),
                expected, 1e-12);
    EXPECT_NEAR(expected, 0.7079, 1e-3);
    EXPECT_EQ(SlopeStabilityIndex(2.0, 1800.0, 0.0, 0.5, 5.0, 3.0, 100.0, 0.2), -1.0);
    EXPECT_EQ(SlopeStabilityIndex(2.0, 1800.0, 90.0, 0.5, 5.0, 3.0, 100.0, 0.2), -1.0);
    EXPECT_EQ(SlopeStabilityIndex(0.0, 1800.0, 30.0, 0.5, 5.0, 3.0, 100.0, 0.2), -1.0);
}

}  // namespace
