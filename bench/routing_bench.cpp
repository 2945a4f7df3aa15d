// The routing kernel: Route of one element with 10 tributary channels,
// 4 sub-intervals, 4 sub-channels and delays near 100 sub-intervals, under
// a varying inflow, in ns per channel and step on one core; and the routing
// step of a 100-element network in us per step.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/statistics_registry.h"
#include "routing/abfluss.h"
#include "routing/routingclass.h"

namespace {

// Two levels of routing are timed. Network wires a single routingclass element to arrays in memory
// and RouteElement calls its Route directly, while Chain writes control and observation files and
// RoutingStep drives a whole abflussmodellklasse through TimeStep. In both, the structure owns the
// arrays and the routing object works on pointers to them, so the loop changes the input in place
// before each step. Area tables and flow arrays count from 1.
constexpr int kChannels = 10;
// Zones 1 to 10 belong to the channels, and the additional zone 11 is the element's own, passed as
// tgCode.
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

// Holds one element with everything it points to. The pointer vectors refer to the data of s, w
// and queues, so none of these may be resized after construction.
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
    // Rows are sub-intervals and columns are zones, each with an extra entry at index 0. The start
    // value 0.37 is also the mean of the inflow that RouteElement applies.
    std::vector<std::vector<double>> w =
        std::vector<std::vector<double>>(kSubIntervals + 1, std::vector<double>(kZones + 1, 0.37));
    std::vector<double*> wRows;
    std::vector<double**> wTracers;
    std::vector<double*> queues = std::vector<double*>(kZones + 1, nullptr);
    std::vector<double**> queueTracers = {queues.data()};
    std::unique_ptr<routingclass> element;
    double length = 0.0;

    Network() {
        // Entry 0 holds the total area of 1000. The eleven entries after it hold shares of 1/11,
        // which add up to 1, or about 90.9 of area each.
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
        // The row pointers are taken only now, when w has its final size. wTracers then wraps them
        // as a single layer.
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
            // Each trial sets channel 1 again with a longer length, and the table read next
            // belongs to that length.
            element->SetChannelParams(1, 1, {}, kSubIntervals, 0, SlowChannel(length));
            const WqTable& t = element->GetTable(1);
            // The first length that meets both conditions is kept in the member for the channels
            // below. If none does, the loop leaves 600000 there.
            if (t.P == 4.0 && t.maxDelta >= 95) break;
        }
        // Channel 1 is set once more, which replaces its trial values. The lengths grow by 500 per
        // channel: a base of 300000 would give 300500 to 305000, so the channels do not share one
        // travel time.
        for (int j = 1; j <= kChannels; ++j)
            element->SetChannelParams(j, j, {}, kSubIntervals, 0, SlowChannel(length + 500.0 * j));
        // The order matters: area shares after all channels have their parameters, and channel
        // storage last, when the flow arrays are attached too.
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
        // The inflow x swings between 0.32 and 0.42 with a period of about 628 steps. Zone 1 gets
        // 1.01 x and zone 11 gets 1.11 x. This filling is part of the measured time.
        for (int k = 1; k <= kSubIntervals; ++k)
            for (int c = 1; c <= kZones; ++c) net.w[k][c] = x * (1.0 + 0.01 * c);
        benchmark::DoNotOptimize(net.element->Route(2001, 6, 1, 0));
    }
    state.counters["P"] = t.P;
    state.counters["delta_1"] = t.delta[1];
    // The rate would be channel-steps per second; kInvert turns it into seconds per channel-step.
    // An iteration of 2 us over 10 channels gives 200 ns.
    state.counters["ns/channel-step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChannels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RouteElement)->Unit(benchmark::kNanosecond);

}  // namespace

namespace {

// The routing step of a chain of 100 elements, each with one tributary
// channel (nsub 4, P up to 4), comparing with an observed file: us per step.
struct Chain {
    static constexpr int kElements = 100;
    // One more than the elements, because the topmost subbasin only feeds the chain and has no
    // element of its own.
    static constexpr int kSubbasins = kElements + 1;

    std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                      ("quelmo-routing-chain-bench-" + std::to_string(::getpid()));
    std::ostringstream console;
    // Members are initialised before the constructor body runs, so the comma expression creates
    // the directory just before the log gets a path in it. directory and console must stay
    // declared above log.
    DiagnosticsLog log{
        (std::filesystem::create_directories(directory), directory / "diag.xml").string(), 0,
        console};
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    GridStorage zones;
    std::vector<ZoneRecord> table;
    std::vector<int> index;
    std::vector<RowColumnRange> ranges;
    std::vector<double> runoff = std::vector<double>(kSubbasins + 2, 0.2);
    // Both rows point to the same buffer, so row 0 and row 1 show the same runoff, and RoutingStep
    // needs to write each value only once.
    std::vector<double*> runoffRows = {runoff.data(), runoff.data()};
    std::unique_ptr<abflussmodellklasse> module;

    Chain() {
        // The zone grid is one row of 101 cells, and cell z carries zone code z, so every subbasin
        // is a single cell.
        zones = AllocateGrid(log, 1, 1, kSubbasins, 0);
        table.push_back(ZoneRecord{kSubbasins, kSubbasins, 0, double(kSubbasins), kSubbasins});
        index.push_back(0);
        for (int z = 1; z <= kSubbasins; ++z) {
            zones.rows()[1][z] = z;
            table.push_back(ZoneRecord{1, 1, double(z), 1.0 / kSubbasins, 1});
            index.push_back(z);
        }
        pool[1].data = zones;
        pool[1].name = "zonegrid";
        pool[1].fileName = "zonegrid.asc";
        // Entry 0 is an empty range, since its end lies before its start. Row 1, the only real
        // row, covers all columns.
        ranges = {RowColumnRange{0, -1}, RowColumnRange{1, kSubbasins}};
        std::string text =
            "[output_interval]\n24\n0\n1\n0\n[routing_model]\n1\n60\n"
            "1 2000 10 4\n" +
            (directory / "q.stat").string() + " 2001\n" + (directory / "obs.txt").string() +
            "\n1\n" + std::to_string(kSubbasins) + " 1\n0\n";
        for (int e = 1; e <= kElements; ++e) {
            // Element e + 1 receives channel e, which links subbasins 1 to 101 in one line.
            // Lengths vary from 4000 to 5200: e = 1 gives 4200 and e = 7 gives 4000. A grows by 1
            // per element, like the number of subbasins upstream.
            text += "TG " + std::to_string(e + 1) + " (AE=1, AK=1)\nOL " + std::to_string(e) +
                    " (kh=2 kv=4 Bm=8 Bf=30 hb=0.5 km=30 kf=10 I=0.001 L=" +
                    std::to_string(4000 + 200 * (e % 7)) + " A=" + std::to_string(e) + ")\n";
        }
        text += "end\n";
        WriteText(directory / "run.ctl", text);
        // The date stays fixed while the hour column counts on from 0 to 19999, and the observed
        // flow cycles through 1 to 5.
        std::string observed = "YY MM DD HH Q\n";
        for (int h = 0; h < 20000; ++h)
            observed += "2001 1 1 " + std::to_string(h) + " " + std::to_string(1.0 + h % 5) + "\n";
        WriteText(directory / "obs.txt", observed);
        ModuleArguments args;
        args.compiledControlFile = (directory / "run.ctl").string();
        args.gridPool = pool.data();
        args.zoneIndex = index.data();
        args.zoneTable = table.data();
        args.zoneCount = kSubbasins;
        args.maxZoneCode = kSubbasins;
        args.rowColumnRanges = ranges.data();
        args.nrows = 1;
        args.ncols = kSubbasins;
        args.firstRow = args.lastRow = 1;
        args.outputInterval = 1000000;
        args.endYear = 2001;
        args.endMonth = 1;
        args.endDay = 1;
        args.endHour = 0;
        int error = 0;
        // The w-q table files go to the working directory.
        const std::filesystem::path before = std::filesystem::current_path();
        // The working directory belongs to the whole process, so it is changed for the constructor
        // call alone. It is restored before the error test, so that the early return leaves it
        // restored too.
        std::filesystem::current_path(directory);
        module = std::make_unique<abflussmodellklasse>(error, log, registry.Entries(),
                                                       registry.Size(), args, 0);
        std::filesystem::current_path(before);
        if (error != 0) return;
        module->InitLakeGrids(false);
        // The runoff rows are attached before InitRouting, and the module is marked as initialised
        // only when all set-up calls are done.
        module->SetSubbasinRunoff(runoffRows.data());
        module->InitRouting();
        module->SetInitialized(1);
    }
    // The module is destroyed before its directory is deleted. The error code overload keeps a
    // failed deletion from throwing out of the destructor.
    ~Chain() {
        module.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    // The file is closed before returning, so its full content is on disk when the module reads
    // it.
    static void WriteText(const std::filesystem::path& path, const std::string& text) {
        std::FILE* f = std::fopen(path.string().c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

void RoutingStep(benchmark::State& state) {
    Chain chain;
    // The element count shows whether the control text was read as the intended chain; a shorter
    // network would give a misleading time.
    if (!chain.module || chain.module->GetElementCount() != Chain::kElements) {
        state.SkipWithError("construction failed");
        return;
    }
    long step = 0;
    for (auto _ : state) {
        // Each subbasin swings between 0.1 and 0.3 with its own phase z, so the inflows do not
        // peak together.
        for (int z = 1; z <= Chain::kSubbasins; ++z)
            chain.runoff[static_cast<std::size_t>(z)] = 0.2 + 0.1 * std::sin(0.01 * step + z);
        chain.module->TimeStep(step % 24, 1, 1, 2001);
        ++step;
    }
}
// The fixed count of 15000 steps stays below the 20000 rows of the observed file.
BENCHMARK(RoutingStep)->Unit(benchmark::kMicrosecond)->Iterations(15000);

}  // namespace
