// The channel w-q table: Manning-Strickler velocities, flood plains, the
// sub-channel count, translation counts and the row lookup.
#include "routing/wq_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ChannelParams Params(double Bm, double hb, double L, double A, double qmin, double qmax, double n,
                     int nsub, double dt = 60.0) {
    ChannelInput in;
    in.kh = 2.0;
    in.kv = 5.0;
    in.Bm = Bm;
    in.Bf = 4.0 * Bm;
    in.hb = hb;
    in.km = 30.0;
    in.kf = 15.0;
    in.I = 0.002;
    in.L = L;
    in.A = A;
    in.qmin = qmin;
    in.qmax = qmax;
    in.n = n;
    in.nsub = nsub;
    in.dt = dt;
    return MakeChannelParams(in);
}

WqTable Build(const ChannelParams& p) {
    WqTable table;
    EXPECT_EQ(BuildWqTable(p, table), 0);
    return table;
}

TEST(SolveManning, MatchesTheBisectionSolution) {
    // Q = 50 m3/s, B = 40 m, k = 35, I = 0.001. Bisection on
    // Q = k B h (B h / (B + 2h))^0.66667 sqrt(I) gives v = 1.1374 m/s,
    // h = 1.0990 m; the fixed-point iteration stops within 0.005 m/s of it.
    const ManningResult r = SolveManning(50.0, 40.0, 1.0, 35.0, std::sqrt(0.001), 0.005, 50);
    EXPECT_NEAR(r.velocity, 1.1359, 5e-5);
    EXPECT_NEAR(r.depth, 1.0967, 5e-5);
    EXPECT_NEAR(r.velocity, 1.1374, 0.005);
    EXPECT_NEAR(r.depth, 1.0990, 1.0990 * 0.005 / 1.1374);
    EXPECT_NEAR(r.radius, 40.0 * r.depth / (40.0 + 2.0 * r.depth), 1e-12);
}

TEST(SolveManning, WideChannelDepthFollowsThePowerLaw) {
    // For B >> h the radius is h, so h = (Q / (B k sqrt(I)))^0.6.
    const double Q = 20.0, B = 2000.0, k = 30.0, sqrtI = std::sqrt(0.0005);
    const ManningResult r = SolveManning(Q, B, 1.0, k, sqrtI, 1e-9, 500);
    EXPECT_NEAR(r.depth, std::pow(Q / (B * k * sqrtI), 0.6), 2e-4);
}

// The storage constants are hours at any step: a 2-hour channel recedes by
// e^-1/2 per hour, whether in four quarter-hour steps or one, and by e^-12
// over a day; the w-q table file shows the constant in hours.
TEST(ChannelParams, StorageConstantsInHours) {
    for (double dt : {15.0, 60.0, 1440.0}) {
        SCOPED_TRACE(dt);
        ChannelInput in;
        in.kh = 2.0;
        in.kv = 8.0;
        in.Bm = 5.0;
        in.Bf = 20.0;
        in.hb = 1.0;
        in.km = 30.0;
        in.kf = 20.0;
        in.I = 0.01;
        in.L = 1000.0;
        in.A = 10.0;
        in.qmin = 1.0;
        in.qmax = 10.0;
        in.n = 4.0;
        in.nsub = 1;
        in.dt = dt;
        const ChannelParams p = MakeChannelParams(in);
        EXPECT_NEAR(std::pow(p.fh, 60.0 / dt), std::exp(-0.5), 1e-14);
        EXPECT_NEAR(std::pow(p.fv, 60.0 / dt), std::exp(-0.125), 1e-14);
        WqTable table;
        ASSERT_EQ(BuildWqTable(p, table), 0);
        const std::string text = FormatWqTableFile("title", p, table);
        EXPECT_NE(text.find("storage constant mean channel [h] :    2.00\n"), std::string::npos);
        EXPECT_NE(text.find("storage constant flood plain [h]  :    8.00\n"), std::string::npos);
    }
}

TEST(ChannelParams, ValuesNotAboveZeroTakeTheDefaults) {
    ChannelInput in;
    in.kh = -1.0;
    in.qmin = 1.0;
    in.qmax = 10.0;
    in.n = 4.0;
    in.nsub = 1;
    const ChannelParams p = MakeChannelParams(in);
    EXPECT_DOUBLE_EQ(p.fh, std::exp(-100.0));
    EXPECT_DOUBLE_EQ(p.fv, std::exp(-100.0));
    EXPECT_EQ(p.Bm, 0.1);
    EXPECT_EQ(p.Bf, 0.1);
    EXPECT_EQ(p.hb, 0.1);
    EXPECT_EQ(p.km, 1.0);
    EXPECT_EQ(p.kf, 1.0);
    EXPECT_EQ(p.sqrtI, 0.0316);
    EXPECT_EQ(p.L, 1.0);
    EXPECT_EQ(p.A, 1e-6);
    EXPECT_DOUBLE_EQ(p.dlog, std::log(10.0) / 4.0);
}

TEST(ChannelParams, TableParametersOutsideTheirRangeAreRefused) {
    struct Case {
        double qmin, qmax, n;
        int nsub;
        bool valid;
    } cases[] = {
        {1, 100, 10, 1, true},    {5, 5, 3, 2, true},      {0, 100, 10, 1, false},
        {-1, 100, 10, 1, false},  {10, 5, 10, 1, false},   {1, 100, 0, 1, false},
        {1, 100, 2.5, 1, false},  {1, 100, 10, 0, false},  {1, INFINITY, 10, 1, false},
        {NAN, 100, 10, 1, false}, {1, 100, NAN, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.qmin) + " " + std::to_string(c.qmax) + " " +
                     std::to_string(c.n));
        EXPECT_EQ(TableParametersValid(c.qmin, c.qmax, c.n, c.nsub), c.valid);
    }
}

TEST(WqTable, RowsFollowTheLogarithmicSeries) {
    const ChannelParams p = Params(5.0, 50.0, 10000.0, 100.0, 1.0, 1000.0, 6.0, 2);
    const WqTable t = Build(p);
    ASSERT_EQ(t.rowCount, 7);
    EXPECT_NEAR(t.q[1], 1.0, 1e-12);
    EXPECT_NEAR(t.q[7], 1000.0, 1e-9);
    for (int i = 1; i <= 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(t.q[i], 1000.0 * std::exp(-(7 - i) * p.dlog), 1e-9);
        EXPECT_DOUBLE_EQ(t.depth[i], 0.0036 * t.q[i]);
        EXPECT_DOUBLE_EQ(t.Q[i], t.q[i] / 1000.0 * 100.0);
        // No flood plain below a bank height of 50 m.
        EXPECT_EQ(t.df[i], 0.0);
        EXPECT_EQ(t.vf[i], 0.0);
        EXPECT_EQ(t.r[i], 0.0);
        EXPECT_DOUBLE_EQ(t.v[i], t.vm[i]);
        // The depth belongs to the last iterate before the velocity: within
        // the iteration's tolerance of 0.005 m/s.
        EXPECT_NEAR(t.Q[i], t.vm[i] * 5.0 * t.dm[i], 5.0 * t.dm[i] * 0.005);
        EXPECT_DOUBLE_EQ(t.t[i], 10000.0 / t.v[i] / 3600.0);
        if (i > 1) {
            EXPECT_GT(t.v[i], t.v[i - 1]);
        }
    }
}

TEST(WqTable, FloodPlainTakesTheDischargeAboveTheBank) {
    // Bank height 0.5 m: the larger discharges spill onto the flood plain.
    const ChannelParams p = Params(10.0, 0.5, 20000.0, 500.0, 1.0, 2000.0, 10.0, 4);
    const WqTable t = Build(p);
    int firstFlood = 0;
    for (int i = 1; i <= t.rowCount; ++i) {
        SCOPED_TRACE(i);
        if (t.r[i] > 0.0) {
            if (firstFlood == 0) firstFlood = i;
            EXPECT_GT(t.df[i], 0.0);
            EXPECT_NEAR(t.dm[i], t.df[i] + 0.5, 0.01 + 1e-12);
            EXPECT_LT(t.r[i], 1.0);
        } else {
            EXPECT_EQ(firstFlood, 0) << "a row without flood plain above a flooded one";
            EXPECT_LE(t.dm[i], 0.5);
        }
    }
    EXPECT_GT(firstFlood, 1);
    EXPECT_LT(firstFlood, t.rowCount);
}

TEST(WqTable, SubChannelsKeepTheirTravelTimesWithinOneStep) {
    struct Case {
        double L;
        int nsub;
        double dt;
    } cases[] = {{500.0, 1, 60.0}, {30000.0, 2, 60.0}, {200000.0, 4, 60.0}, {200000.0, 3, 15.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.L);
        const WqTable t = Build(Params(8.0, 2.0, c.L, 300.0, 0.5, 800.0, 8.0, c.nsub, c.dt));
        double tmax = t.t[1], tmin = t.t[1];
        for (int i = 1; i <= t.rowCount; ++i) {
            tmax = std::max(tmax, t.t[i]);
            tmin = std::min(tmin, t.t[i]);
        }
        const double step = c.dt / 60.0;
        if (tmax <= tmin + step) {
            EXPECT_EQ(t.P, 1.0);
        } else {
            EXPECT_LE(tmax / t.P, tmin / t.P + step);
            if (t.P > 2.0) {
                EXPECT_GT(tmax / (t.P - 1), tmin / (t.P - 1) + step);
            }
        }
        int largest = 0;
        for (int i = 1; i <= t.rowCount; ++i) {
            EXPECT_EQ(t.delta[i], static_cast<int>(c.nsub * (t.t[i] / t.P / c.dt * 60.0)));
            largest = std::max(largest, t.delta[i]);
        }
        EXPECT_EQ(t.maxDelta, largest);
        EXPECT_EQ(t.Lq, c.nsub + largest);
        EXPECT_EQ(t.E, (largest + c.nsub) * static_cast<int>(t.P));
    }
}

TEST(WqTable, FloodPlainRowSlowerThanTheFirstRowSetsTheQueueLength) {
    // A wide, rough flood plain: above the bank the mean velocity drops
    // below that of the smallest discharge.
    ChannelInput in;
    in.kh = 1.0;
    in.kv = 1.0;
    in.Bm = 2.0;
    in.Bf = 400.0;
    in.hb = 0.3;
    in.km = 40.0;
    in.kf = 2.0;
    in.I = 0.001;
    in.L = 30000.0;
    in.A = 200.0;
    in.qmin = 20.0;
    in.qmax = 2000.0;
    in.n = 8.0;
    in.nsub = 4;
    in.dt = 60.0;
    const WqTable t = Build(MakeChannelParams(in));
    EXPECT_GT(t.maxDelta, t.delta[1]);
    EXPECT_EQ(t.Lq, 4 + t.maxDelta);
}

TEST(WqTable, EqualLimitsGiveOneRepeatedRow) {
    const ChannelParams p = Params(5.0, 1.0, 5000.0, 50.0, 40.0, 40.0, 3.0, 1);
    EXPECT_EQ(p.dlog, 0.0);
    const WqTable t = Build(p);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.q[i], 40.0);
    for (double x : {0.0, 0.1, 1e6}) EXPECT_EQ(GetTableRow(t, x), 1);
}

TEST(WqTable, RowLookupIsClampedToTheTable) {
    const WqTable t = Build(Params(5.0, 1.0, 5000.0, 50.0, 1.0, 100.0, 4.0, 1));
    const double mmPerSpecific = 60.0 / 16666.668;  // x [mm per 60 min] of 1 l/s/km2
    struct Case {
        const char* what;
        double x;
        int row;
    } cases[] = {
        {"zero flow", 0.0, 1},
        {"negative flow", -3.0, 1},
        {"below qmin", 0.2 * mmPerSpecific, 1},
        {"just above qmin", 1.01 * mmPerSpecific, 1},
        {"middle", 5.0 * mmPerSpecific, 2},
        {"qmax", 100.0 * mmPerSpecific, 4},
        {"above qmax", 1e4 * mmPerSpecific, 5},
        {"infinite", INFINITY, 5},
        {"not a number", NAN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GetTableRow(t, c.x), c.row);
    }
    // A huge flow over a tiny dlog: the quotient far beyond the int range.
    const WqTable tiny = Build(Params(5.0, 1.0, 5000.0, 50.0, 1.0, 1.0 + 1e-12, 4.0, 1));
    EXPECT_GT(tiny.dlog, 0.0);
    EXPECT_EQ(GetTableRow(tiny, 1e300), 5);
}

TEST(WqTable, CountsBeyondTheIntRangeAreAllocationFailures) {
    WqTable t;
    EXPECT_EQ(BuildWqTable(Params(5.0, 1.0, 5000.0, 50.0, 1.0, 100.0, 1e12, 1), t),
              kFirstTableAllocationError);
    // A channel so long that its translation counts leave the int range.
    WqTable slow;
    EXPECT_EQ(BuildWqTable(Params(5.0, 1.0, 1e300, 50.0, 1.0, 100.0, 4.0, 1), slow),
              kSubChannelAllocationError);
}

}  // namespace
