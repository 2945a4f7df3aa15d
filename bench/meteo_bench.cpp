// The grid precipitation correction and one regional superposition entity
// of two inputs over three region layers on 1000 x 1000 cells: cell-steps
// per second on 1 and 4 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "water_bench_basin.h"

namespace {

// Each benchmark registers named grids in a WaterBenchBasin, turns a control text into module
// arguments, constructs its module and then times nothing but the repeated step. The grids are
// filled before construction, and the thread count is set before either. Both end in
// CountCellSteps, which turns the iterations into a rate.
constexpr int kSize = 1000;

void CountCellSteps(benchmark::State& state) {
    // kIsRate divides the total by the elapsed time. The cast comes first so that the whole
    // product is formed in floating point.
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
}

void PrecipitationCorrectionGrid(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    WaterBenchBasin basin(kSize, "precicorr");
    basin.Add("MPIRegions", 0.0);
    double** precipitation = basin.Add("precipitation", 0.0);
    double** temperature = basin.Add("temperature", 0.0);
    basin.Add("wind_speed", 3.0);
    for (int r = 1; r <= kSize; ++r) {
        for (int c = 1; c <= kSize; ++c) {
            // One cell in seven along a row is dry, for example r = 1, c = 6, so the step meets
            // both wet and dry cells.
            precipitation[r][c] = (r + c) % 7 == 0 ? 0.0 : 0.4;
            temperature[r][c] = (r * c) % 11 - 5.0;  // rain and snow cells
        }
    }
    // Factors of exactly 1, so that repeated steps leave the grid as it is.
    const ModuleArguments args =
        basin.Arguments("[precipitation_correction]\n1\n0.0\n1.0\n0.0\n1.0\n0.0\n");
    // The vector holds a single null pointer: there is no station interpolator here, and
    // precipitation comes from the grid.
    const std::vector<std::unique_ptr<meteointerpol>> interpolators(1);
    int error = 0;
    precicorrclass correction(error, basin.log, interpolators, {""}, args, 0, 1);
    // Without the second test the loop could time a correction that does not work on the grids at
    // all.
    if (error != 0 || !correction.UsesGridInput()) {
        state.SkipWithError("construction failed");
        return;
    }
    for (auto _ : state) correction.CorrectGrids();
    CountCellSteps(state);
}
BENCHMARK(PrecipitationCorrectionGrid)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SuperpositionEntity(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    WaterBenchBasin basin(kSize, "superposition");
    basin.Add("MPIRegions", 0.0);
    basin.Add("a", 2.0);
    basin.Add("b", 4.0);
    // Three regions in column bands; every cell weighs its own region and
    // the two others.
    double** regions[3] = {basin.Add("regression_regions", 1.0),
                           basin.Add("regression_regions2", 2.0),
                           basin.Add("regression_regions3", 3.0)};
    basin.Add("regression_weights1", 0.6);
    basin.Add("regression_weights2", 0.3);
    basin.Add("regression_weights3", 0.1);
    for (int r = 1; r <= kSize; ++r) {
        for (int c = 1; c <= kSize; ++c) {
            // Multiplying before dividing gives three nearly equal bands: columns 1 to 334 are
            // region 1, 335 to 667 region 2 and 668 to 1000 region 3.
            const int own = 1 + 3 * (c - 1) / kSize;
            regions[0][r][c] = own;
            // The two formulas rotate the region number, so the three layers of a cell hold 1, 2
            // and 3 once each: own = 1 gives 2 and 3, own = 3 gives 1 and 2.
            regions[1][r][c] = 1 + own % 3;
            regions[2][r][c] = 1 + (own + 1) % 3;
        }
    }
    // In each region the weights of a and b add up to 1, as in 0.2 + 0.8 for region 1.
    const ModuleArguments args = basin.Arguments(
        "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\n"
        "mix {\n entityinputgrid = a;\n regions = 1 2 3;\n weights = 0.2 0.5 0.7;\n"
        " entityinputgrid = b;\n regions = 1 2 3;\n weights = 0.8 0.5 0.3;\n"
        " outputgrid = mix.asc;\n writecode = 0;\n outputtable = mix.txt;\n statcode = 0;\n}\n");
    int regionIndex[4] = {0, 1, 2, 3};
    int error = 0;
    RegionalSuperposition module(error, basin.log, basin.registry.Entries(), basin.registry.Size(),
                                 args, 3, 3, regionIndex);
    long hour = 0;
    // The hour runs 1 to 23, then 0, on a fixed date.
    for (auto _ : state) module.TimeStep(++hour % 24, 1, 6, 2001);
    CountCellSteps(state);
}
BENCHMARK(SuperpositionEntity)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
