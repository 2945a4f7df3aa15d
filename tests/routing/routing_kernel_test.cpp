// The channel step: translation through the queue sections of the
// sub-channels and the two linear storages, against analytical responses,
// and the water balance of a channel with the booked shaping terms.
#include "routing/routing_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A table of hand-set rows: delta and flood share per row, rows chosen by
// flow with qmin 1 l/s/km2 and dlog ln 2 at dt = 60 min.
WqTable HandTable(const std::vector<int>& delta, const std::vector<double>& share, int P,
                  int nsub) {
    WqTable t;
    t.rowCount = static_cast<int>(delta.size());
    t.delta.assign(delta.size() + 1, 0);
    t.r.assign(delta.size() + 1, 0.0);
    for (std::size_t i = 0; i < delta.size(); ++i) {
        t.delta[i + 1] = delta[i];
        t.r[i + 1] = share[i];
        t.maxDelta = std::max(t.maxDelta, delta[i]);
    }
    t.P = P;
    t.Lq = nsub + t.maxDelta;
    t.E = (t.maxDelta + nsub) * P;
    t.qmin = 1.0;
    t.n = t.rowCount - 1;
    t.dlog = t.rowCount > 1 ? std::log(2.0) : 0.0;
    t.dt = 60.0;
    return t;
}

struct Channel {
    Channel(const WqTable& rows, int nsub, double mainFactor, double floodFactor,
            double start = 0.0)
        : table(rows),
          fh(mainFactor),
          fv(floodFactor),
          queue(static_cast<std::size_t>(rows.E + nsub) + 1, start) {
        EXPECT_EQ(AllocateChannelState(table, nsub, state), 0);
        InitChannelState(table, state, start);
    }
    // Routes one step; returns the outflow per sub-interval.
    std::vector<double> Step(const std::vector<double>& input) {
        std::vector<double> flow(1, 0.0);
        flow.insert(flow.end(), input.begin(), input.end());
        booked += RouteChannelStep(table, fh, fv, state, queue.data(), flow.data());
        return std::vector<double>(flow.begin() + 1, flow.end());
    }
    double Storage() const { return ChannelStorage(table, fh, fv, state, queue.data()); }

    WqTable table;
    double fh, fv;
    ChannelState state;
    std::vector<double> queue;
    double booked = 0.0;
};

TEST(RoutingKernel, OneStorageIsALinearReservoir) {
    // P = 1, no delay, nsub = 1, kh = kv = 3 steps: a unit pulse gives
    // (1 - f) f^n, f = exp(-1/3): 0.28347, 0.20311, ...; sum 1, mean
    // f / (1 - f) = 2.52773 steps.
    const double f = std::exp(-1.0 / 3.0);
    Channel channel(HandTable({0}, {0.0}, 1, 1), 1, f, f);
    double sum = 0.0, moment = 0.0;
    for (int n = 0; n < 400; ++n) {
        const double out = channel.Step({n == 0 ? 1.0 : 0.0})[0];
        EXPECT_NEAR(out, (1.0 - f) * std::pow(f, n), 1e-15);
        sum += out;
        moment += n * out;
    }
    EXPECT_NEAR(channel.Step({0.0})[0] / f, 0.0, 1e-40);
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(moment / sum, 2.52773, 5e-6);
    EXPECT_EQ(channel.booked, 0.0);
}

TEST(RoutingKernel, SubChannelsFormANashCascade) {
    // P = 4 sub-channels, nsub = 4, delay 5 sub-intervals each, k = 2:
    // the response sums to 1 with a mean lag of P (d / nsub + f / (1 - f))
    // = 11.16598 steps.
    const int P = 4, nsub = 4;
    const double f = std::exp(-0.5);
    Channel channel(HandTable({5, 5, 5}, {0.0, 0.0, 0.0}, P, nsub), nsub, f, f);
    double sum = 0.0, moment = 0.0;
    for (int n = 0; n < 2000; ++n) {
        const std::vector<double> out = channel.Step(std::vector<double>(nsub, n == 0 ? 1.0 : 0.0));
        for (int k = 0; k < nsub; ++k) {
            sum += out[k] / nsub;
            moment += (n + double(k) / nsub) * out[k] / nsub;
        }
    }
    const double inputMean = (0.0 + 0.25 + 0.5 + 0.75) / 4.0;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(moment / sum - inputMean, 11.16598, 5e-6);
}

TEST(RoutingKernel, WithoutRetentionTheChannelOnlyDelays) {
    // kh, kv <= 0 become 0.01 steps (factor exp(-100)): the output is the
    // input delayed by P delta sub-intervals.
    const int P = 3, nsub = 2, d = 5;
    const double f = std::exp(-100.0);
    Channel channel(HandTable({d, d}, {0.0, 0.5}, P, nsub), nsub, f, f);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0.0, 2.0);
    std::vector<double> in, out;
    for (int n = 0; n < 200; ++n) {
        const std::vector<double> step = {value(random), value(random)};
        const std::vector<double> result = channel.Step(step);
        in.insert(in.end(), step.begin(), step.end());
        out.insert(out.end(), result.begin(), result.end());
    }
    for (std::size_t i = P * d; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(out[i], in[i - P * d], 1e-15);
    }
}

// Water balance of one channel over many random steps:
//   sum(input) = sum(output) + change of storage - booked.
struct BalanceCase {
    const char* what;
    std::vector<int> delta;
    std::vector<double> share;
    int P;
    int nsub;
    double kh, kv;
    bool partQueueLength;  // sections of nsub + delta_1 instead of nsub + max delta
    bool expectZeroBooking;
    bool expectClosed;
};

double Residual(const BalanceCase& c, double& booked, double& input) {
    WqTable table = HandTable(c.delta, c.share, c.P, c.nsub);
    if (c.partQueueLength) table.Lq = c.nsub + c.delta[0];
    Channel channel(table, c.nsub, std::exp(-1.0 / c.kh), std::exp(-1.0 / c.kv), 0.02);
    const double before = channel.Storage();
    std::mt19937 random(42);
    // Flows across all table rows (row 1 below 0.0036 mm, row 4 above 0.0108 mm).
    std::uniform_real_distribution<double> value(0.0, 0.02);
    double output = 0.0;
    input = 0.0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<double> step(static_cast<std::size_t>(c.nsub));
        for (double& x : step) x = value(random);
        for (double x : step) input += x;
        for (double x : channel.Step(step)) output += x;
    }
    booked = channel.booked;
    return input - output - (channel.Storage() - before) + channel.booked;
}

TEST(RoutingKernel, ChannelStepClosesItsBalance) {
    const BalanceCase cases[] = {
        {"constant delay, no flood plain",
         {6, 6, 6, 6},
         {0, 0, 0, 0},
         3,
         4,
         2.5,
         2.5,
         false,
         true,
         true},
        {"changing delay", {9, 6, 3, 1}, {0, 0, 0, 0}, 2, 3, 4.0, 4.0, false, false, true},
        {"changing flood share",
         {4, 4, 4, 4},
         {0, 0.1, 0.3, 0.45},
         2,
         2,
         1.5,
         8.0,
         false,
         false,
         true},
        {"flood-plain row slower than row 1",
         {5, 3, 8, 12},
         {0, 0, 0.2, 0.4},
         3,
         4,
         2.0,
         6.0,
         false,
         false,
         true},
        {"the same with sections of nsub + delta_1",
         {5, 3, 8, 12},
         {0, 0, 0.2, 0.4},
         3,
         4,
         2.0,
         6.0,
         true,
         false,
         false},
    };
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        double booked = 0.0, input = 0.0;
        const double residual = Residual(c, booked, input);
        if (c.expectClosed) {
            EXPECT_LE(std::fabs(residual), 1e-12 * input);
        } else {
            EXPECT_GT(std::fabs(residual), 1e-6 * input);
        }
        if (c.expectZeroBooking) {
            EXPECT_EQ(booked, 0.0);
        } else {
            EXPECT_NE(booked, 0.0);
        }
    }
}

TEST(RoutingKernel, LargestSubIntervalValue) {
    const double values[] = {99.0, 1.0, 4.0, 2.0};
    EXPECT_EQ(GetMaxSubintervalValue(values, 1), 1.0);
    EXPECT_EQ(GetMaxSubintervalValue(values, 3), 4.0);
}

}  // namespace
