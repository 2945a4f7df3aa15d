// Glacier melt, firn stack, linear storages, volume-area scaling, elevation
// bands and permafrost thaw on plain numbers, checked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "snow/glacier_melt.h"
#include "snow/glacier_records.h"
#include "snow/permafrost.h"

namespace {

using snow::GlacierMeltParameters;

GlacierMeltParameters Parameters(int method) {
    GlacierMeltParameters p;
    p.method = method;
    p.T0 = 0.0;
    p.DDFsnow = 3.0;
    p.DDFfirn = 4.0;
    p.DDFice = 6.0;
    p.MF = 2.0;
    p.currentAsnow = 0.005;
    p.currentAice = 0.01;
    p.debrisScaling = 1.0;
    p.stepsPerDay = 24.0;
    return p;
}

// Degree-day melt at 5 C of hourly steps: ice 5 * 6 / 24 = 1.25 mm, halved by
// a debris factor of 0.5; firn 5 * 4 / 24; snow 5 * 3 / 24. The radiation
// index (Hock 1999): (T - T0) (MF / spd + a I) at I = 100 W/m2.
TEST(GlacierMelt, DegreeDayAndRadiationIndexByHand) {
    const double nd = -9999.0;
    struct Case {
        const char* name;
        int method;
        int code;
        double debris;
        double snowMelt;
        double ice;
        double firn;
    };
    const std::vector<Case> cases = {
        {"ice, degree-day", 1, 1, 1.0, 0.0, 1.25, 0.0},
        {"ice under debris", 1, 1, 0.5, 0.0, 0.625, 0.0},
        {"firn, degree-day", 1, 2, 0.5, 0.0, 0.0, 5.0 * 4.0 / 24.0},
        {"ice less the snow melt", 1, 1, 1.0, 0.25, 1.0, 0.0},
        {"snow melt above the ice melt", 1, 1, 1.0, 2.0, 0.0, 0.0},
        {"ice, radiation index", 2, 1, 1.0, 0.0, 5.0 * (2.0 / 24.0 + 100.0 * 0.01), 0.0},
        {"firn, radiation index", 2, 2, 1.0, 0.0, 0.0, 5.0 * (2.0 / 24.0 + 100.0 * 0.005)},
        {"dynamic ice without firn", 11, 0, 0.8, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double stack[3] = {0.0, 0.0, 0.0};
        const snow::IceFirnMelt m = snow::GlacierIceAndFirn(
            Parameters(c.method), 5.0, 100.0, c.debris, c.snowMelt, c.code, stack, 2, nd);
        EXPECT_NEAR(m.ice, c.ice, 1e-12);
        EXPECT_NEAR(m.firn, c.firn, 1e-12);
    }
    EXPECT_NEAR(snow::GlacierSnowMelt(Parameters(11), 5.0, 100.0), 0.625, 1e-12);
    EXPECT_NEAR(snow::GlacierSnowMelt(Parameters(12), 5.0, 100.0), 5.0 * (2.0 / 24.0 + 0.5), 1e-12);
    EXPECT_EQ(snow::GlacierSnowMelt(Parameters(11), 0.0, 100.0), 0.0);
    double stack[3] = {0.0, 0.0, 0.0};
    const snow::IceFirnMelt cold =
        snow::GlacierIceAndFirn(Parameters(11), -1.0, 100.0, 1.0, 0.0, 0, stack, 2, nd);
    EXPECT_EQ(cold.ice + cold.firn, 0.0);
}

// The firn melt of a dynamic glacier comes from the youngest level first;
// what a used-up stack cannot give is ice melt; nodata levels hold nothing.
TEST(GlacierMelt, FirnStack) {
    const double nd = -9999.0;
    GlacierMeltParameters p = Parameters(11);
    p.DDFfirn = 24.0;  // 1 mm per K and hourly step
    struct Case {
        const char* name;
        std::vector<double> stack;
        double t;
        std::vector<double> after;
        double firn;
        double ice;
    };
    const std::vector<Case> cases = {
        {"partly used", {0.5, 0.3, 0.2}, 0.4, {0.1, 0.0, 0.1}, 0.4, 0.0},
        {"used up, the rest as ice", {0.5, 0.3, 0.2}, 1.0, {0.0, 0.0, 0.0}, 0.5, 0.5},
        {"a nodata level", {0.2, nd, 0.2}, 0.1, {0.1, 0.0, 0.1}, 0.1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> stack = c.stack;
        const snow::IceFirnMelt m =
            snow::GlacierIceAndFirn(p, c.t, 0.0, 1.0, 0.0, 0, stack.data(), 2, nd);
        EXPECT_NEAR(m.firn, c.firn, 1e-12);
        EXPECT_NEAR(m.ice, c.ice, 1e-12);
        EXPECT_NEAR(m.firn + m.ice, c.t, 1e-12);  // the melt is the whole firn rate
        for (std::size_t k = 0; k < stack.size(); ++k) EXPECT_NEAR(stack[k], c.after[k], 1e-12);
    }
}

// Three parallel linear reservoirs (Baker et al. 1982): with k = 1 h and
// hourly steps a unit melt into an empty storage gives 1 - 1/e first; the
// impulse response (1 - e^(-1/k)) e^(-(n-1)/k) sums to 1; the content changes
// by inflow less outflow; k = 0 passes the inflow.
TEST(GlacierMelt, LinearStorages) {
    EXPECT_NEAR(snow::LinearStorageOutflow(0.0, 1.0, snow::StorageRecession(1.0, 60.0)), 0.632121,
                5e-7);
    for (double k : {0.5, 1.0, 10.0}) {
        SCOPED_TRACE(k);
        const double a = snow::StorageRecession(k, 60.0);
        double q = 0.0;
        double sum = 0.0;
        double content = 0.0;
        for (int n = 1; n <= 2000; ++n) {
            const double inflow = n == 1 ? 1.0 : 0.0;
            q = snow::LinearStorageOutflow(q, inflow, a);
            sum += q;
            const double next = snow::LinearStorageContent(q, a);
            EXPECT_NEAR(next - content, inflow - q, 1e-12);
            content = next;
            if (n <= 3) {
                EXPECT_NEAR(q, (1.0 - std::exp(-1.0 / k)) * std::exp(-(n - 1) / k), 1e-15);
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    EXPECT_EQ(snow::StorageRecession(0.0, 60.0), 0.0);
    // The constant is in hours: four quarter-hour steps recede as one hour,
    // a daily step as 24 hours.
    EXPECT_DOUBLE_EQ(std::pow(snow::StorageRecession(5.0, 15.0), 4), std::exp(-1.0 / 5.0));
    EXPECT_DOUBLE_EQ(snow::StorageRecession(5.0, 1440.0), std::exp(-24.0 / 5.0));
    EXPECT_EQ(snow::LinearStorageOutflow(3.0, 2.5, 0.0), 2.5);
}

TEST(GlacierMelt, MeltLimit) {
    double solid = 10.0;
    double liquid = 0.5;
    const snow::MeltLimitResult r = snow::MeltLimit(solid, liquid, 2.0, 0.1);
    EXPECT_EQ(r.taken, 2.0);
    EXPECT_NEAR(r.outflow, 2.5 - 0.8, 1e-12);
    EXPECT_NEAR(solid + liquid + r.outflow, 10.5, 1e-12);
    const snow::MeltLimitResult all = snow::MeltLimit(solid, liquid, 100.0, 0.1);
    EXPECT_NEAR(all.taken, 8.0, 1e-12);
    EXPECT_EQ(solid, 0.0);
    EXPECT_EQ(liquid, 0.0);
}

// The melt limit's inlined min and max give what std::fmin and std::fmax
// give, bit for bit: signed zeros (an empty liquid storage against no
// melt), infinities and NaN included.
TEST(GlacierMelt, MinAndMaxAreThoseOfTheCLibrary) {
    // Called through pointers, so that the library computes them.
    double (*volatile libraryMin)(double, double) = std::fmin;
    double (*volatile libraryMax)(double, double) = std::fmax;
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, 1.5, -1.5, inf, -inf, std::nan("")};
    const auto same = [](double a, double b) {
        return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (const double x : values) {
        for (const double y : values) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            EXPECT_TRUE(same(snow::MinOf(x, y), libraryMin(x, y)));
            EXPECT_TRUE(same(snow::MaxOf(x, y), libraryMax(x, y)));
        }
    }
}

// V = c A^gamma with c = 28.5, gamma = 1.36 (Chen and Ohmura 1990 form) and
// its inverse; areas at or below 0.001 km2 take the floor.
TEST(GlacierRecords, VolumeAreaScaling) {
    for (double area : {0.002, 0.37, 1.0, 12.5, 400.0}) {
        SCOPED_TRACE(area);
        const double v = snow::VolumeOfArea(area, 28.5, 1.36);
        EXPECT_NEAR(v, 28.5 * std::pow(area, 1.36), 1e-12 * v);
        EXPECT_NEAR(snow::AreaOfVolume(v, 28.5, 1.36), area, 1e-12 * area);
    }
    EXPECT_EQ(snow::VolumeOfArea(0.0, 28.5, 1.36), 28.5 * std::pow(0.001, 1.36));
    snow::GlacierRecord g(1, 1, 0, 1, 28.5, 1.36, 1e-9, 0.5, 100.0);
    g.AreaFromVolume();
    EXPECT_EQ(g.area, 0.001);
    EXPECT_EQ(g.volume, 28.5 * std::pow(0.001, 1.36));
}

// Three bands, no extra weight: the loop gives the lowest band three calls,
// the middle two and the highest one, so the per-cell change is 3:2:1.
TEST(GlacierRecords, BandDistributionWeightsTheLowestBand) {
    snow::GlacierRecord g(5, 3, 0, 1, 28.5, 1.36, 1.0, 0.1, 100.0);
    g.minElevation = 1000.0;
    g.maxElevation = 1300.0;
    g.MakeBands();
    std::vector<double> shares = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    std::vector<double> codes(6, 5.0);
    const double elevations[] = {1000.0, 1050.0, 1150.0, 1190.0, 1250.0, 1300.0};
    for (int i = 0; i < 6; ++i) g.AddCellToBand(&shares[i], &codes[i], elevations[i]);
    ASSERT_EQ(g.bands[0].cellCount, 2);
    ASSERT_EQ(g.bands[1].cellCount, 2);
    ASSERT_EQ(g.bands[2].cellCount, 2);
    std::vector<long> counts;
    const double G = 0.6;  // cells to add
    ASSERT_EQ(g.CountChangeableCells(G, counts), 6);
    const double perCell = g.CellChangePerWeight(G, counts);
    EXPECT_NEAR(perCell, 0.6 / 12.0, 1e-15);
    double rest = 0.0;
    for (int k = 0; k < 3; ++k) {
        for (int b = 0; b <= k; ++b) rest += g.bands[b].DistributeChange(perCell);
    }
    EXPECT_NEAR(rest, 0.0, 1e-12);
    EXPECT_NEAR(shares[0] - 0.5, 3.0 * perCell, 1e-12);
    EXPECT_NEAR(shares[2] - 0.5, 2.0 * perCell, 1e-12);
    EXPECT_NEAR(shares[5] - 0.5, 1.0 * perCell, 1e-12);
    double added = 0.0;
    for (double s : shares) added += s - 0.5;
    EXPECT_NEAR(added, G, 1e-12);
    // A cell that loses its whole share leaves the glacier.
    const double lost = g.bands[2].DistributeChange(-0.7);
    EXPECT_EQ(codes[4], -9999.0);
    EXPECT_EQ(shares[4], 0.0);
    EXPECT_LT(lost, 0.0);
}

// The square-root thaw law d = alpha sqrt(t): 0.1 m d^-1/2 over 25 snow-free
// days gives 0.5 m, which lowers a deeper root zone; 10 snow days reset it.
TEST(Permafrost, SquareRootThawAndRefreeze) {
    snow::PermafrostCell cell{0.0, 0.0, 0.0, 1.2};
    for (int day = 1; day <= 25; ++day) snow::PermafrostStep(0.0, 0.1, 1.0, 10.0, 5.0, cell);
    EXPECT_NEAR(cell.thawDepth, 0.5, 1e-12);
    EXPECT_NEAR(cell.rootDepth, 0.1, 1e-12);  // lowered on the first day
    EXPECT_EQ(cell.snowFreeDays, 25.0);
    for (int day = 1; day <= 9; ++day) snow::PermafrostStep(20.0, 0.1, 1.0, 10.0, 5.0, cell);
    EXPECT_NEAR(cell.thawDepth, 0.5, 1e-12);
    snow::PermafrostStep(20.0, 0.1, 1.0, 10.0, 5.0, cell);
    EXPECT_EQ(cell.thawDepth, 0.0);
    EXPECT_EQ(cell.rootDepth, 0.0);
    EXPECT_EQ(cell.snowFreeDays, 0.0);
    // Snow up to Max_SWE_SnowFree counts as snow-free.
    snow::PermafrostStep(5.0, 0.1, 24.0, 10.0, 5.0, cell);
    EXPECT_NEAR(cell.thawDepth, 0.1 * std::sqrt(1.0 / 24.0), 1e-15);
    EXPECT_EQ(cell.snowCoverDays, 0.0);
}

}  // namespace
