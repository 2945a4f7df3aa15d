// Tracers carried by the routing: decay in the translation queues, mixing
// in the linear storages, at the confluences of an element and in a
// reservoir; the water of every case is the same with and without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "framework/tracerclass.h"
#include "routing/abfluss.h"
#include "routing/routing_kernel.h"
#include "routing/sp_class.h"
#include "routing_fixture.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

// Decay factor of a half-life `halfLife` [d] over `minutes`: exp(-t ln 2 / T1/2).
double Decay(double halfLife, double minutes) {
    // 1440 minutes make a day, so 60 minutes at a half-life of 2 days give exp(-0.01444) =
    // 0.98566, and a full half-life gives 0.5.
    return std::exp(-(minutes / 1440.0) * std::log(2.0) / halfLife);
}

// A table of one delay for every flow, no flood plain.
WqTable DelayTable(int delta, int P, int nsub) {
    // The vectors count rows from 1, hence the leading 0. With n and dlog at 0 there is one row to
    // choose. Each sub-channel's queue section holds nsub + delta cells: delta 5, P 3 and nsub 4
    // give Lq = 9 and E = 27.
    WqTable t;
    t.rowCount = 1;
    t.delta = {0, delta};
    t.r = {0.0, 0.0};
    t.maxDelta = delta;
    t.P = P;
    t.Lq = nsub + delta;
    t.E = (delta + nsub) * P;
    t.qmin = 1.0;
    t.n = 0;
    t.dlog = 0.0;
    t.dt = 60.0;
    return t;
}

// One channel with `tracers` tracers, all queues and states at `start`.
struct TracerChannel {
    TracerChannel(const WqTable& rows, int nsub_, double fh_, double fv_, int tracers,
                  std::vector<double> decay_, double start, double startConcentration)
        : table(rows),
          nsub(nsub_),
          fh(fh_),
          fv(fv_),
          decay(std::move(decay_)),
          queue(static_cast<std::size_t>(rows.E + nsub) + 1, start) {
        // The tracer count sizes the state, so the allocation has to precede the TracerRoute
        // writes in the loop below.
        EXPECT_EQ(AllocateChannelState(table, nsub, state, tracers), 0);
        InitChannelState(table, state, start);
        // Index 0 gets a queue and a flow row as well, so that t is the tracer number in every
        // array; the storages' concentrations exist from tracer 1 on. Each tracer queue is as long
        // as the water queue because both are addressed by the same cells.
        for (int t = 0; t <= tracers; ++t) {
            tracerQueues.emplace_back(queue.size(), startConcentration);
            flows.emplace_back(static_cast<std::size_t>(nsub) + 1, 0.0);
            for (int s = 1; s <= state.P && t > 0; ++s)
                for (int k = 1; k <= nsub; ++k) state.TracerRoute(t, s, k) = startConcentration;
        }
        for (auto& q : tracerQueues) queuePointers.push_back(q.data());
        for (auto& f : flows) flowPointers.push_back(f.data());
        tracerCount = tracers;
    }
    // One step of `water` [1..nsub] with the concentrations `c[t]` in every
    // sub-interval; returns the outflow.
    std::vector<double> Step(const std::vector<double>& water, const std::vector<double>& c) {
        // The kernel counts sub-intervals from 1, so a dummy cell goes in front and is cut off
        // again on return. `c` needs tracerCount + 1 entries, with c[0] unused.
        std::vector<double> flow(1, 0.0);
        flow.insert(flow.end(), water.begin(), water.end());
        for (int t = 1; t <= tracerCount; ++t)
            for (int k = 1; k <= nsub; ++k) flows[t][k] = c[t];
        // The struct just borrows these pointers. Routing works in place: after the call, flows[t]
        // holds the outflow concentrations instead of the input ones, and the tests read them
        // there.
        const ChannelTracers tracers{tracerCount, queuePointers.data(), flowPointers.data(),
                                     decay.data()};
        RouteChannelStep(table, fh, fv, state, queue.data(), flow.data(), tracers);
        return std::vector<double>(flow.begin() + 1, flow.end());
    }

    WqTable table;
    // Has to stay declared above `queue`, whose size is computed from it during construction.
    int nsub;
    double fh, fv;
    std::vector<double> decay;
    ChannelState state;
    std::vector<double> queue;
    int tracerCount = 0;
    std::vector<std::vector<double>> tracerQueues;
    std::vector<std::vector<double>> flows;
    // These point into the buffers of this object's own vectors. A copied TracerChannel would
    // still point to the buffers of the original.
    std::vector<double*> queuePointers;
    std::vector<double*> flowPointers;
};

// Constant water and concentrations are routed until the starting content has left the channel, so
// the outflow shows nothing but the decay over the time spent in the queues.
TEST(RoutingTracers, PureTranslationDecaysByTheSubIntervalsPassed) {
    struct Case {
        int delta, P, nsub;
    };
    // Delays of 0, a part of a step, whole steps and across sub-channels.
    const Case cases[] = {{0, 1, 1}, {3, 1, 2}, {4, 2, 2}, {5, 3, 4}, {7, 2, 3}};
    const double halfLife = 0.3;  // [d]
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "delta " << c.delta << " P " << c.P << " nsub " << c.nsub);
        // No retention: factor exp(-100) for both storages.
        const double f = std::exp(-100.0);
        // The decay factors are per sub-interval, with entry 0 for the water. Tracer 1 decays and
        // tracer 2 has the factor 1. The channel starts full of water at concentration 0, which
        // must be flushed out first.
        TracerChannel channel(DelayTable(c.delta, c.P, c.nsub), c.nsub, f, f, 2,
                              {1.0, Decay(halfLife, 60.0 / c.nsub), 1.0}, 1.0, 0.0);
        std::vector<double> out;
        // The longest delay of the cases is 2 * 7 / 3 = 4.7 steps, so 40 steps leave no starting
        // water in the outflow.
        for (int n = 0; n < 40; ++n) {
            out = channel.Step(std::vector<double>(static_cast<std::size_t>(c.nsub), 1.0),
                               {0.0, 8.0, 8.0});
        }
        // For delta 5, P 3 and nsub 4 this is 15 sub-intervals of 15 min = 225 min. With a
        // half-life of 0.3 days the factor is 0.697, and 8.0 falls to about 5.58.
        const double minutes = c.P * c.delta * 60.0 / c.nsub;  // the time passed in the queues
        for (int k = 1; k <= c.nsub; ++k) {
            EXPECT_NEAR(out[static_cast<std::size_t>(k - 1)], 1.0, 1e-15);
            EXPECT_NEAR(channel.flows[1][k], 8.0 * Decay(halfLife, minutes), 1e-12);
            // The tracer of the non-decaying kind keeps its concentration.
            EXPECT_NEAR(channel.flows[2][k], 8.0, 1e-12);
        }
    }
}

TEST(RoutingTracers, ChannelWaterIsTheSameWithAndWithoutTracers) {
    // Delays and flood shares change with the flow, so every branch of the
    // queue (gaps, overwrites) and of the storages runs.
    WqTable table;
    // Four rows counted from 1: the delay falls from 6 to 1 sub-intervals and the flood share
    // rises from 0 to 0.6 as the flow grows.
    table.rowCount = 4;
    table.delta = {0, 6, 4, 3, 1};
    table.r = {0.0, 0.0, 0.2, 0.4, 0.6};
    table.maxDelta = 6;
    table.P = 2;
    const int nsub = 3;
    // The sections are sized for the longest delay, 3 + 6 = 9 cells for each of the two
    // sub-channels, so a change of row keeps every delay inside its section.
    table.Lq = nsub + 6;
    table.E = (6 + nsub) * 2;
    table.qmin = 1.0;
    table.n = 3;
    table.dlog = std::log(2.0);
    table.dt = 60.0;
    const double fh = std::exp(-1.0 / 2.0), fv = std::exp(-1.0 / 5.0);
    TracerChannel plain(table, nsub, fh, fv, 0, {1.0}, 0.01, 0.0);
    // A sub-interval is 60 / 3 = 20 minutes, hence the decay over 20. The starting concentration
    // equals the input of 4.0, so any departure of tracer 2 from it comes from the mixing.
    TracerChannel traced(table, nsub, fh, fv, 2, {1.0, Decay(2.0, 20.0), 1.0}, 0.01, 4.0);
    // A fixed seed makes the flows the same in each run of the test.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(0.0, 0.02);
    for (int n = 0; n < 2000; ++n) {
        std::vector<double> water(nsub);
        for (double& x : water) x = value(random);
        const std::vector<double> a = plain.Step(water, {0.0});
        const std::vector<double> b = traced.Step(water, {0.0, 4.0, 4.0});
        // Compared bit for bit on purpose: carrying tracers must not change the order or the kind
        // of operations done on the water, not even by a rounding.
        ASSERT_EQ(a, b) << "step " << n;
        // Water of one concentration keeps it through every mixing.
        for (int k = 1; k <= nsub; ++k) ASSERT_NEAR(traced.flows[2][k], 4.0, 1e-12);
    }
}

// Supplies an element with flow arrays that have a row per tracer. MakeTracerArrays lays them out,
// Set and Fill write the inputs, and Run routes repeated steps over them.
class RoutingTracerElement : public quelmo_test::RoutingFixture {
  protected:
    // Flow arrays with rows for the water and `tracers` tracers.
    void MakeTracerArrays(int subIntervals, int tracers, int inflowColumns = 0) {
        // Column 0 is unused, 1 to 3 are the subbasins, and external inflows follow from column 4.
        // Calling this again reallocates the rows, so an element bound to the earlier arrays by
        // SetFlowArrays must not be routed afterwards.
        nsub = subIntervals;
        T = tracers;
        const std::size_t width = 4 + static_cast<std::size_t>(inflowColumns);
        step.assign(static_cast<std::size_t>(T) + 1, std::vector<double>(width, 0.0));
        stepPointers.clear();
        for (auto& row : step) stepPointers.push_back(row.data());
        // The rows lie tracer after tracer with nsub + 1 rows each, so sub-interval k of tracer t
        // is row t * (nsub + 1) + k. With nsub = 2, tracer 1 and sub-interval 2 are row 5.
        // subTracers[t] points to the start of its block, which allows subTracers[t][k][column].
        sub.assign(static_cast<std::size_t>((T + 1) * (nsub + 1)), std::vector<double>(width, 0.0));
        subPointers.clear();
        for (auto& row : sub) subPointers.push_back(row.data());
        subTracers.clear();
        for (int t = 0; t <= T; ++t)
            subTracers.push_back(subPointers.data() + static_cast<std::size_t>(t * (nsub + 1)));
        // The cells start as null pointers; this table is handed to the element through
        // SetFlowArrays and allocates no queue itself.
        queueCells.assign(static_cast<std::size_t>(T) + 1,
                          std::vector<double*>(width, static_cast<double*>(nullptr)));
        queuePointers.clear();
        for (auto& row : queueCells) queuePointers.push_back(row.data());
    }
    void Fill() {
        // Gives every sub-interval the value of the whole step, for the water and the tracers.
        // Inflow columns from 4 on are left alone.
        for (int t = 0; t <= T; ++t)
            for (int k = 1; k <= nsub; ++k)
                for (int c = 1; c <= 3; ++c) subTracers[t][k][c] = stepPointers[t][c];
    }
    // Runoff [mm] and concentrations of subbasins 1..3 into S.
    void Set(const std::vector<double>& runoff,
             const std::vector<std::vector<double>>& concentrations) {
        // The arguments count from 0 and the columns from 1; concentrations[t - 1] belongs to
        // tracer t.
        for (int c = 1; c <= 3; ++c) {
            stepPointers[0][c] = runoff[static_cast<std::size_t>(c - 1)];
            for (int t = 1; t <= T; ++t)
                stepPointers[t][c] = concentrations[static_cast<std::size_t>(t - 1)]
                                                   [static_cast<std::size_t>(c - 1)];
        }
    }
    void Run(routingclass& e, const std::vector<double>& runoff,
             const std::vector<std::vector<double>>& concentrations, int steps) {
        // The inputs are written anew in every step because Route leaves its result in the
        // subbasin's own column. Without this, the outflow of subbasin 3 would enter the next step
        // as its runoff.
        for (int n = 0; n < steps; ++n) {
            Set(runoff, concentrations);
            Fill();
            e.Route(2001, 6, 1, 0);
        }
    }

    int T = 0;
    std::vector<std::vector<double>> step;
    std::vector<double*> stepPointers;
    std::vector<std::vector<double>> sub;
    std::vector<double*> subPointers;
    std::vector<double**> subTracers;
    std::vector<std::vector<double*>> queueCells;
    std::vector<double**> queuePointers;
};

TEST_F(RoutingTracerElement, InflowsMixToTheFlowWeightedMean) {
    // Subbasin 3 takes 1 and 2 as two tributaries or as one group; relative
    // areas 0.5, 0.3, 0.2.
    const std::vector<double> runoff = {1.0, 2.0, 0.5};
    const std::vector<std::vector<double>> c = {{10.0, 1.0, 4.0}, {0.0, 6.0, 2.0}};
    const double water = 0.5 * 1.0 + 0.3 * 2.0 + 0.2 * 0.5;
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "SUMTRIB 1&2" : "OL 1, OL 2");
        MakeTracerArrays(2, 2);
        // The counts of single tributaries and of groups go in here, 2 and 0 or 0 and 1, and must
        // agree with the SetChannelParams calls below.
        RoutingElementValues v = Values(3, 10.0, 1.0, grouped ? 0 : 2, grouped ? 1 : 0, 0);
        v.ampersandCount = grouped ? 1 : 0;
        v.tracerCount = 2;
        // No decay, so a change of concentration can come from mixing alone.
        v.decayPerSubInterval = {1.0, 1.0, 1.0};
        auto e = Make(v);
        ChannelInput channel = Channel(20000.0);
        channel.kh = 0.0;  // practically no retention
        channel.kv = 0.0;
        if (grouped) {
            // One channel carries both subbasins: 1 is named first and 2 joins it through the
            // list. The other branch gives each subbasin its own channel.
            e->SetChannelParams(1, 1, {2}, nsub, 0, channel);
        } else {
            e->SetChannelParams(1, 1, {}, nsub, 0, channel);
            e->SetChannelParams(2, 2, {}, nsub, 0, channel);
        }
        // The shares are set before ComputeAreaShares, which derives the element's weights from
        // them.
        areas.relA = {kTotalArea, 0.5, 0.3, 0.2};
        areas.fac = {1.0, 1.0, 1.0, 1.0};
        e->ComputeAreaShares();
        Set(runoff, c);
        e->SetFlowArrays(stepPointers.data(), subTracers.data(), queuePointers.data(), nullptr,
                         nullptr);
        Fill();
        e->InitChannelStorage();
        // With constant inputs, 200 steps carry the starting content out, so that the steady
        // mixture can be compared within 1e-9.
        Run(*e, runoff, c, 200);
        EXPECT_NEAR(stepPointers[0][3], water, 1e-9);
        for (int t = 1; t <= 2; ++t) {
            SCOPED_TRACE(t);
            const std::vector<double>& x = c[static_cast<std::size_t>(t - 1)];
            const double mixed = (0.5 * 1.0 * x[0] + 0.3 * 2.0 * x[1] + 0.2 * 0.5 * x[2]) / water;
            EXPECT_NEAR(stepPointers[t][3], mixed, 1e-9);
            // The mixture has to stand in each sub-interval too, not just in the value of the
            // step.
            for (int k = 1; k <= nsub; ++k) EXPECT_NEAR(subTracers[t][k][3], mixed, 1e-9);
        }
    }
}

TEST_F(RoutingTracerElement, ExternalInflowReadsItsTracerColumns) {
    // One sub-interval, one tracer and one inflow column, which becomes column 4.
    MakeTracerArrays(1, 1, 1);
    RoutingElementValues v = Values(3, 10.0, 1.0, 0, 0, 1);
    v.tracerCount = 1;
    auto e = Make(v);
    const std::string path = dir / "inflow.txt";
    WriteFile(path,
              "YY MM DD HH Q C\n2001 6 1 1 3.6 12.5\n2001 6 1 2 3.6 -9999\n2001 6 1 3 7.2 4\n");
    // Water and one tracer: the first value column and the next.
    e->SetInflowMode(1, 1, kInflowExtern, path, 1, 0.0, 5, 2001, 6, 1, 1);
    e->SetChannelParams(1, 1, {}, nsub, 0, Channel(20000.0, 6.0));
    e->ComputeAreaShares();
    e->SetFlowArrays(stepPointers.data(), subTracers.data(), queuePointers.data(), nullptr,
                     nullptr);
    // Binding the arrays already places the concentration of the first line, before any call of
    // ReadExternalInflows.
    EXPECT_EQ(stepPointers[1][4], 12.5);
    // The gap value -9999 in the second line arrives as concentration 0 and must not enter the
    // mixing as a number.
    const double expected[] = {12.5, 0.0, 4.0};
    for (long hour = 1; hour <= 3; ++hour) {
        SCOPED_TRACE(hour);
        // Hour 1 yields the first line again, so the value placed at binding does not use that
        // line up.
        e->ReadExternalInflows(stepPointers.data(), 2001, 6, 1, hour);
        EXPECT_EQ(stepPointers[1][4], expected[hour - 1]);
    }
}

class RoutingTracerReservoir : public quelmo_test::WaterBasin {};

// With equal inflow and outflow the volume stays at V, which lets the concentration be followed by
// a simple recurrence.
TEST_F(RoutingTracerReservoir, ConstantVolumeDecaysAndMixes) {
    struct Case {
        const char* what;
        double Q;        // inflow and outflow [m3/s]
        double inflowC;  // concentration of the inflow
    };
    const Case cases[] = {{"no exchange: pure decay", 0.0, 0.0},
                          {"inflow of another concentration", 2.0, 1.5}};
    const double V = 1e6;  // [m3]
    const double f = Decay(2.0, 60.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rule lines, at 0 and at 1e12, carry the same Q, so the outflow does not depend on
        // the volume and balances the inflow.
        WriteFile(dir / "rules.ctl", "[abstraction_rule_reservoir_1]\n2\n0 " + std::to_string(c.Q) +
                                         "\n1e12 " + std::to_string(c.Q) + "\n");
        SP_class sp;
        sp.InitReservoir(log, 1, 1, dir.path().string() + "/");
        // Entry 0 belongs to the water and entry 1 to the tracer, as a factor per 60-minute step.
        sp.SetTracerDecay({1.0, f});
        const std::string description = "SP 1 (file = sp1.txt V0 = 1e6 C0 = 5 0 0 0 0 0 0 0 0)";
        // The position handed over is the one just behind "SP 1", where the bracket with the
        // parameters follows.
        sp.ReadDescription(1, description, description.find("SP") + 4);
        sp.WriteBalanceHeader();
        std::FILE* file = std::fopen((dir / "rules.ctl").c_str(), "r");
        ASSERT_NE(file, nullptr);
        sp.ReadRules(file);
        std::fclose(file);
        double expected = 5.0;
        // Concentrations count from 1 as in the flow arrays; entry 0 is the water's place.
        const double in[] = {0.0, c.inflowC};
        // The initial passes change nothing.
        sp.WaterBalanceStep(c.Q, 60.0, 0.0, 0.0, 0, 0, 0, 0, in);
        EXPECT_EQ(sp.GetState(1), 5.0);
        for (int n = 1; n <= 48; ++n) {
            // The date moves with n: n = 24 is day 2, hour 0, and n = 48 is day 3, hour 0.
            sp.WaterBalanceStep(c.Q, 60.0, 0.0, 0.0, 2001, 6, 1 + n / 24, n % 24, in);
            const double inflow = c.Q * 3600.0;
            // The content decays first, then the inflow mixes in, and the outflow leaves at the
            // mixed concentration, which is why the divisor is V + inflow. For Q = 2 the inflow is
            // 7200 m3, and the first step gives (5 * 0.98566 * 1e6 + 1.5 * 7200) / 1007200 =
            // 4.9038.
            expected = (expected * f * V + c.inflowC * inflow) / (V + inflow);
            EXPECT_NEAR(sp.GetVolume(), V, 1e-6);
        }
        EXPECT_NEAR(sp.GetState(1), expected, 1e-12);
        // Without exchange the closed form applies: 48 hours are one half-life of 2 days, so 5.0
        // falls to 2.5.
        if (c.Q == 0.0) {
            EXPECT_NEAR(sp.GetState(1), 5.0 * std::pow(f, 48), 1e-12);
        }
    }
}

// Five subbasins on 3 x 5 cells of 1 km2 in a chain of elements.
class RoutingTracerModule : public quelmo_test::WaterBasin {
  protected:
    RoutingTracerModule() {
        MakeBasin(3, 5, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        table[0].relativeArea = 15.0;
        for (std::size_t i = 1; i < table.size(); ++i) table[i].relativeArea = table[i].area / 15.0;
        // Tracers count from 1, so three entries hold two of them. The second is a copy of the
        // first and differs in its name and in being switched to non-decaying.
        tracers.resize(3);
        tracers[1].name = "tri";
        tracers[1].radioactive = 1;
        tracers[1].half_time = 1.5;
        tracers[1].path = dir.path().string() + "/";
        tracers[1].statext = "stc";
        tracers[1].statcode = 1001;
        tracers[2] = tracers[1];
        tracers[2].name = "chl";
        tracers[2].radioactive = 0;
        tracers[2].half_time = -9999.0;
    }

    // The module with `count` tracers over the chain; the outlet's water
    // and the tracers' concentrations of each step.
    struct Result {
        // One value per step, taken at the outlet subbasin 5. The two tracer series stay empty in
        // a run without tracers.
        std::vector<double> water;
        std::vector<double> decaying;
        std::vector<double> conservative;
    };
    // Steps `from` to `to` - 1; `warm` first reads the storage file the
    // release of the previous run wrote.
    Result Run(int count, long from = 0, long to = 400, bool warm = false) {
        // Writes the same control file for every call, so two runs differ just in the tracer
        // count, the span of steps and the warm start.
        const std::string channel =
            " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=30000 A=6)\n";
        WriteFile(dir / "run.ctl",
                  "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1 flow control\n60 time step\n"
                  "1 2000 10 2 qmin qmax n nsub\nq.stat 2001 statistics\nnone.txt observed\n0\n"
                  "0 r-square offset\nTG 1 (AE=3, AK=1)\nTG 2 (AE=6, AK=1)\nOL 1" +
                      channel + "TG 3 (AE=3, AK=1)\nTG 4 (AE=11, AK=1)\nOL 2" + channel + "OL 3" +
                      channel + "TG 5 (AE=15, AK=1)\nOL 4" + channel + "end of the descriptions\n");
        ModuleArguments a = Arguments();
        a.startYear = a.endYear = 2001;
        a.startMonth = a.endMonth = 6;
        a.startDay = a.endDay = 1;
        a.startHour = a.endHour = 1;
        a.cellsize = 1000.0;
        a.tracerCount = count;
        a.tracers = tracers.data();
        int error = 0;
        abflussmodellklasse module(error, log, registry.Entries(), registry.Size(), a, 0);
        EXPECT_EQ(error, 0) << console();
        // Three rows are supplied even when count is 0: water, the decaying tracer and the
        // conservative one.
        std::vector<std::vector<double>> runoffRows(3, std::vector<double>(7, 0.0));
        std::vector<double*> runoff;
        for (auto& row : runoffRows) runoff.push_back(row.data());
        // The input depends on n alone, so a warm run starting at 150 sees the same values as a
        // run from 0. The runoff swings between 0.05 and 2.05 with a peak about every 242 steps,
        // shifted by subbasin, which makes the flows rise and fall.
        const auto set = [&](long n) {
            for (int i = 1; i <= 5; ++i) {
                runoffRows[0][i] = 0.05 + 2.0 * std::pow(std::sin(0.013 * n + i), 6);
                runoffRows[1][i] = 3.0;  // every subbasin alike
                runoffRows[2][i] = 1.0 + i;
            }
        };
        set(from);
        module.InitLakeGrids(false);
        // The module keeps using these rows during the time steps: the lambda rewrites them in
        // place before each TimeStep, so they must outlive the loop.
        module.SetSubbasinRunoff(runoff.data());
        module.InitRouting();
        // Read after InitRouting, so the stored queues and storages replace the initial state, and
        // before the module is marked initialized and stepped.
        if (warm) module.ReadStorageSection("storage.ftz", 1);
        module.SetInitialized(1);
        Result result;
        for (long n = from; n < to; ++n) {
            set(n);
            // Hour and day follow from n: step 150 is hour 6 of day 7. The last step used here,
            // 399, falls on day 17, so the month stays June.
            module.TimeStep(n % 24, 1 + n / 24, 6, 2001);
            double** S = module.GetStepValues();
            if (S == nullptr) break;
            result.water.push_back(S[0][5]);
            if (count > 0) {
                result.decaying.push_back(S[1][5]);
                result.conservative.push_back(S[2][5]);
            }
        }
        // The release writes storage.ftz, so it must come before a warm run reads that file.
        module.ReleaseModule();
        return result;
    }

    std::vector<tracerclass> tracers;
};

TEST_F(RoutingTracerModule, TracersLeaveTheWaterUnchanged) {
    const Result plain = Run(0);
    const Result traced = Run(2);
    // Exact equality again, now through the whole chain of elements instead of a single channel.
    EXPECT_EQ(plain.water, traced.water);
    // The decaying tracer never exceeds its input and has lost some of it
    // in the queues; the conservative one stays between the inputs 2..6.
    double lowest = 3.0;
    // The first 200 steps are left out as the run-in, in which the starting content still leaves
    // the chain.
    for (std::size_t n = 200; n < traced.water.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_LE(traced.decaying[n], 3.0 + 1e-12);
        EXPECT_GT(traced.decaying[n], 0.0);
        lowest = std::min(lowest, traced.decaying[n]);
        EXPECT_GT(traced.conservative[n], 2.0);
        EXPECT_LT(traced.conservative[n], 6.0);
    }
    // The upper bound in the loop would also hold for a tracer that does not decay at all. This
    // check shows that some decay took place.
    EXPECT_LT(lowest, 2.99);
    // Each tracer has its concentration statistics.
    const std::string statistics = ReadFile(dir / "trirouti.stc");
    // The file name joins the tracer's name, "routi." and its statext, so each tracer writes to a
    // file of its own.
    EXPECT_NE(statistics.find("tracer concentration for tracer 1 (tri) "), std::string::npos);
    EXPECT_NE(ReadFile(dir / "chlrouti.stc").find("tracer concentration for tracer 2 (chl) "),
              std::string::npos);
}

TEST_F(RoutingTracerModule, WarmStartKeepsEveryTracersQueue) {
    // Each tracer's queue has its own lines in the storage section, and the
    // water read back is the water of the uninterrupted run.
    const Result whole = Run(2, 0, 300);
    // Has to follow the uninterrupted run: both write storage.ftz, and the warm start needs the
    // state after step 149, not after 299.
    Run(2, 0, 150);
    const std::string storage = ReadFile(dir / "storage.ftz");
    // The first number is 0 for the water and the tracer number otherwise; the second is the
    // tributary. The three lines sample the water, both tracers and two different tributaries.
    for (const char* line : {"\n0 1 (tracer/flow index and tributary subbasin)\n",
                             "\n1 1 (tracer/flow index and tributary subbasin)\n",
                             "\n2 4 (tracer/flow index and tributary subbasin)\n"})
        EXPECT_NE(storage.find(line), std::string::npos) << line;
    const Result warm = Run(2, 150, 300, true);
    // Stops here if the warm run broke off early, before the series are compared.
    ASSERT_EQ(warm.water.size(), 150u);
    // Element 150 of the full run is the first step of the warm one. Equality without a tolerance
    // requires the stored state to be read back without loss that shows in the water.
    EXPECT_EQ(std::vector<double>(whole.water.begin() + 150, whole.water.end()), warm.water);
}

}  // namespace
