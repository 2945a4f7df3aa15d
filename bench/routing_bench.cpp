// The routing kernel: Route of one element with 10 tributary channels,
// 4 sub-intervals, 4 sub-channels and delays near 100 sub-intervals, under
// a varying inflow. Reports ns per channel and step on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "framework/diagnostics_log.h"
#include "routing/routingclass.h"

namespace {

constexpr int kChannels = 10;
constexpr int kZones = kChannels + 1;
constexpr int kSubIntervals = 4;

// A channel whose travel times span 3 to 4 steps (P = 4) at about 100 h.
ChannelInput SlowChannel(double length) {
    ChannelInput c;
    c.kh = 3.0;
    c.kv = 6.0;
    c.Bm = 10.0;
    c.Bf = 50.0;
    c.hb = 3.0;
    c.km = 30.0;
    c.kf = 10.0;
    c.I = 0.001;
    c.L = length;
    c.A = 100.0;
    c.qmin = 100.0;
    c.qmax = 110.0;
    c.n = 10.0;
    return c;
}

struct Network {
    std::ostringstream console;
    DiagnosticsLog log{
        (std::filesystem::temp_directory_path() / "quelmo-routing-bench-diag.xml").string(), 0,
        console};
    std::vector<ZoneRecord> table;
    std::vector<int> index;
    RoutingAreas areas;
    std::vector<double> s = std::vector<double>(kZones + 1, 0.37);
    std::vector<double*> sRows = {s.data()};
    std::vector<std::vector<double>> w =
        std::vector<std::vector<double>>(kSubIntervals + 1, std::vector<double>(kZones + 1, 0.37));
    std::vector<double*> wRows;
    std::vector<double**> wTracers;
    std::vector<double*> queues = std::vector<double*>(kZones + 1, nullptr);
    std::vector<double**> queueTracers = {queues.data()};
    std::unique_ptr<routingclass> element;
    double length = 0.0;

    Network() {
        table.push_back(ZoneRecord{1, 1, 0, 1000.0, 1});
        index.push_back(0);
        areas.relA.push_back(1000.0);
        areas.fac.push_back(1.0);
        for (int z = 1; z <= kZones; ++z) {
            table.push_back(ZoneRecord{1, 1, double(z), 1.0 / kZones, 1});
            index.push_back(z);
            areas.relA.push_back(1.0 / kZones);
            areas.fac.push_back(1.0);
        }
        for (auto& row : w) wRows.push_back(row.data());
        wTracers = {wRows.data()};
        ModuleArguments args;
        args.zoneIndex = index.data();
        args.zoneTable = table.data();
        args.zoneCount = kZones;
        args.maxZoneCode = kZones;
        RoutingElementValues v;
        v.nsub = kSubIntervals;
        v.Ae = 1000.0;
        v.olCount = kChannels;
        v.tgCode = kZones;
        v.areas = &areas;
        int error = 0;
        element = std::make_unique<routingclass>(error, log, args, v);
        // The length that gives four sub-channels with delays near 100.
        for (length = 200000.0; length < 600000.0; length += 2000.0) {
            element->SetChannelParams(1, 1, {}, kSubIntervals, 0, SlowChannel(length));
            const WqTable& t = element->GetTable(1);
            if (t.P == 4.0 && t.maxDelta >= 95) break;
        }
        for (int j = 1; j <= kChannels; ++j)
            element->SetChannelParams(j, j, {}, kSubIntervals, 0, SlowChannel(length + 500.0 * j));
        element->ComputeAreaShares();
        element->SetFlowArrays(sRows.data(), wTracers.data(), queueTracers.data(), nullptr,
                               nullptr);
        element->InitChannelStorage();
    }
};

void RouteElement(benchmark::State& state) {
    Network net;
    const WqTable& t = net.element->GetTable(1);
    long step = 0;
    for (auto _ : state) {
        // Inflow swinging across the table's rows.
        const double x = 0.37 + 0.05 * std::sin(0.01 * static_cast<double>(++step));
        for (int k = 1; k <= kSubIntervals; ++k)
            for (int c = 1; c <= kZones; ++c) net.w[k][c] = x * (1.0 + 0.01 * c);
        benchmark::DoNotOptimize(net.element->Route(2001, 6, 1, 0));
    }
    state.counters["P"] = t.P;
    state.counters["delta_1"] = t.delta[1];
    state.counters["ns/channel-step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChannels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RouteElement)->Unit(benchmark::kNanosecond);

}  // namespace
