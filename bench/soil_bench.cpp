// The soil model's step on a generated 1000 x 1000 basin of ten subbasins
// with flow-time zones and the delayed baseflow storage, statistics off,
// without and with the infiltration before it: cell-steps per second on 1,
// 4 and 8 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <vector>

#include "parameters/soil.h"
#include "water/infilt.h"
#include "water_bench_basin.h"

namespace {

// range(0) is the thread count and range(1) switches the infiltration. The basin, the soil table
// and the control text are prepared first; the timing loop holds the TimeStep calls alone.
void SoilStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const int n = 1000;
    WaterBenchBasin basin(n, "soil");
    double** zones = basin.Add("zonegrid_soilmodel", 0.0);
    double** ti = basin.Add("topographic_faktor", 0.0);
    double** times = basin.Add("flow_times", 0.0);
    for (int r = 1; r <= n; ++r) {
        for (int c = 1; c <= n; ++c) {
            zones[r][c] = 1 + (r - 1) / 100;
            // The remainder runs from 0 to 49, so the index lies between 4.0 and 8.9 and varies
            // from cell to cell.
            ti[r][c] = 4.0 + ((r * 7 + c * 13) % 50) * 0.1;
            // The largest value is (1000 + 99) x 36 = 39564 s, just under 11 hours.
            times[r][c] = (c + (r - 1) % 100) * 36.0;  // up to about 11 zones of an hour
        }
    }
    basin.Add("hydraulic_conductivity", 2e-6);
    basin.Add("soil_storage", 0.7);
    basin.Add("available_soil_moisture", 120.0);
    basin.Add("root_depth1", 0.6);
    basin.Add("soil_types", 1.0);
    basin.Add("fillable_porosity", 0.0);
    const bool infiltration = state.range(1) != 0;
    double** rain = basin.Add("precipitation", 0.0);
    // Every seventh diagonal gets 3.0 and the rest 0.4, so neighbouring cells see different rain.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) rain[r][c] = (r + c) % 7 == 0 ? 3.0 : 0.4;
    std::vector<soilclass> soils(2);
    soils[0].code = 1;
    soils[1].drainableFraction = 0.12;
    soils[1].suction = 300.0;
    std::string control = "[soil_model]\n1\n60\n2\n";
    for (const char* grid : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
        control += std::string(grid) + ".asc\n0\n";
    control += "peak.asc\n";
    for (int s = 0; s < 9; ++s) control += "stat.txt 0\n";
    control += "1 10\n";
    for (const char* row : {"0.02", "1e-7", "1", "2", "20", "10", "50", "0.01", "0.1", "5", "0.3",
                            "2", "0.1", "0.3"}) {
        // Each value is written twice, 0.02 becoming "0.02 0.02", which gives the two columns of
        // the line "1 10" above.
        control += std::string(row) + " " + row + "\n";
    }
    control += "0\nstorage.txt\n[infiltration_model]\n";
    // Without infiltration the section shrinks to a single 0.
    control += infiltration ? "1\n60\ninfex.asc\n0\ninfex.txt 0\nsat.asc\n0\n0.1\n" : "0\n";
    ModuleArguments args = basin.Arguments(control);
    // A plain pointer is handed over, so soils has to outlive the model; it is declared before it.
    args.soilTable = soils.data();
    const auto previous = std::filesystem::current_path();
    // Files opened by a relative name during construction, such as storage.txt, resolve inside the
    // basin's directory and vanish with it. The old directory is restored straight after.
    std::filesystem::current_path(basin.directory);
    int error = 0;
    infiltrationsmodellklasse model(error, basin.log, basin.registry.Entries(),
                                    basin.registry.Size(), args);
    std::filesystem::current_path(previous);
    if (error != 0) {
        state.SkipWithError("construction failed");
        return;
    }
    model.SelectInputGrid(false);
    long hour = 0;
    for (auto _ : state) model.TimeStep(++hour % 24, 1, 6, 2001);
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n * n, benchmark::Counter::kIsRate);
}
// The product of 3 thread counts and 2 switches gives 6 runs.
BENCHMARK(SoilStep)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "infiltration"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
