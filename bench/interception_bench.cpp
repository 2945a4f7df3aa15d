// The interception step on 1000 x 1000 cells with one vegetation layer,
// method 1, statistics off: cell-steps per second on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "water/interzep.h"
#include "water_bench_basin.h"

namespace {

// Times the interception step alone: the grids, the control text and the module are prepared
// before the loop. The grids must be registered first, since the module is constructed from the
// registry's entries and their number. A construction error marks the benchmark as skipped and
// returns before any step runs.
void InterceptionStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    WaterBenchBasin basin(1000, "interception");
    for (const char* grid : {"landuse1", "leaf_area_index1", "vegetation_coverage_degree1"})
        basin.Add(grid, 1.0);
    for (const char* grid :
         {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"}) {
        basin.Add(std::string(grid) + "0", 0.1);
        basin.Add(std::string(grid) + "1", 0.1);
    }
    basin.Add("precipitation", 0.3);
    const ModuleArguments args = basin.Arguments(
        "[interception_model]\n1\n60\n1\ntf.asc\n0\ntf.txt 0\nie.asc\n0\nie.txt 0\nis.asc\n0\n"
        "is.txt 0\n0.35\n0\n");
    int error = 0;
    interzeptionsmodellklasse module(error, basin.log, basin.registry.Entries(),
                                     basin.registry.Size(), args);
    if (error != 0) {
        state.SkipWithError("construction failed");
        return;
    }
    long hour = 0;
    // The hour wraps within one fixed date: 1, 2, up to 23, then 0.
    for (auto _ : state) module.TimeStep(++hour % 24, 1, 6, 2001);
    // The factor 1e6 is the 1000 x 1000 basin above and must change with its size.
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(InterceptionStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
