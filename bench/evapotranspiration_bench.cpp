// The potential evapotranspiration step (Penman-Monteith, hourly) on
// 1000 x 1000 cells with one and two vegetation layers, and the snow
// evaporation and real evapotranspiration steps with two layers; cell-steps
// per second on 1 and more threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "parameters/multilayer_landuse.h"
#include "support/module_pool_fixture.h"
#include "water/etpetr.h"

namespace {

// Measures the evapotranspiration module by itself: a set-up object fills a synthetic basin,
// writes a control file and builds the module, and the benchmarks then call only its step methods.
// One benchmark repeats the potential step over changing hours. The other runs that step once and
// then times the snow and real steps as a pair, on state that is rewritten before each pair. Both
// set the thread count before building the set-up and put the previous one back at the end.
constexpr int kSize = 1000;

struct EvapotranspirationSetup {
    // The order matters: the grids are registered before the module is constructed from the
    // registry's entries, and the snow grid is allocated through the finished module. With layers
    // = 2 the per-layer grids get the suffixes 1 and 2, so leaf area is 3.0 and 1.5 and canopy
    // resistance 60 and 120.
    explicit EvapotranspirationSetup(int layers)
        : directory(std::filesystem::temp_directory_path() /
                    ("quelmo-etp-bench-" + std::to_string(getpid()))),
          log((directory / "diag.xml").string(), 0, console),
          basin(kSize, kSize) {
        std::filesystem::create_directories(directory);
        double** z = basin.Add("[elevation_model]", 0.0);
        basin.Add("albedo", 0.2);
        basin.Add("SurfaceEvaporationResistance", 150.0);
        if (layers > 1) basin.Add("landuse", 1.0);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            basin.Add("landuse" + n, 1.0);
            basin.Add("leaf_area_index" + n, 3.0 / k);
            basin.Add("root_depth" + n, 0.5);
            basin.Add("vegetation_coverage_degree" + n, 0.8);
            basin.Add("SurfaceCanopyResistance" + n, 60.0 * k);
            basin.Add("SurfaceIntercepResistance" + n, 10.0);
            basin.Add("RoughnessLength" + n, k == 1 ? 1.0 : 0.1);
        }
        basin.Add("soil_storage", 0.7);
        basin.Add("available_soil_moisture", 120.0);
        double** t = basin.Add("temperature", 0.0);
        basin.Add("wind_speed", 2.0);
        basin.Add("air_humidity", 0.6);
        double** g = basin.Add("global_radiation", 0.0);
        // Gradients give the cells differing inputs. Elevation runs from 400.8 at cell (1, 1) to
        // 1200 at (1000, 1000), temperature from about 9.0 to 16.0, and radiation from 300.1 to
        // 400 across the columns. Indices start at 1.
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                z[r][c] = 400.0 + 0.5 * r + 0.3 * c;
                t[r][c] = 12.0 + 0.004 * r - 0.003 * c;
                g[r][c] = 300.0 + 0.1 * c;
            }
        }
        // Sized once, before its address goes into the module arguments; growing the vector later
        // could move the entries and leave that pointer dangling.
        multilayer.resize(2);
        multilayer[0].SetCode(1);
        ReadMultilayerEntry(multilayer[1], log, "400 two { Landuse_Layers = 1, 2; }");
        const std::string control = (directory / "run.ctl").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path is passed on.
        std::ofstream(control)
            << "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n"
               "1\netp\n0\netp.s 0\netr\n0\netr.s 0\nev\n0\nev.s 0\ner\n0\ner.s 0\nes\n0\n"
               "es.s 0\neip\n0\neip.s 0\nrg.s 0\n0.2 0.3 0.3 0.2\n0.072 -0.808 1.749 -0.239\n"
               "0.7 0.1\n1000\n3 4 5 6 7 8 8 7 6 5 4 3\n0.7 0.1\n\n";
        ModuleArguments args = basin.Arguments(control);
        args.multilayerTable = layers > 1 ? multilayer.data() : nullptr;
        int error = 0;
        module = std::make_unique<verdunstungsmodellklasse>(error, log, basin.registry.Entries(),
                                                            200, args);
        if (error != 0) throw error;
        module->LinkSoilStorageGrids();
        snow = module->matrix(1, kSize, 1, kSize, 0);
        module->SetSnowStorageGrid(snow);
        module->SetSnowMethod(1);
    }
    ~EvapotranspirationSetup() {
        // The module goes first, while the basin and the log it was built with still exist; the
        // members are destroyed only after this body.
        module->ReleaseModule();
        module.reset();
        std::filesystem::remove_all(directory);
    }

    // Members are initialised in declaration order: the log takes its path from the directory and
    // writes to the console stream, so both must stay above it.
    std::filesystem::path directory;
    std::ostringstream console;
    DiagnosticsLog log;
    quelmo_test::ModulePool basin;
    std::vector<multilayerlanduseclass> multilayer;
    std::unique_ptr<verdunstungsmodellklasse> module;
    double** snow = nullptr;  // [mm]
};

void BM_PotentialEvapotranspiration(benchmark::State& state) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(1)));
    EvapotranspirationSetup setup(static_cast<int>(state.range(0)));
    // Daylight hours of a summer day.
    long hour = 8;
    for (auto _ : state) {
        setup.module->PotentialEvapotranspirationStep(hour, 21, 6, 2016);
        // Cycles through ten hours, 8 to 17, then starts again at 8.
        hour = hour == 17 ? 8 : hour + 1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kSize) * kSize);
    omp_set_num_threads(previous);
}

// Snow evaporation and real evapotranspiration after one potential step:
// the demands are set again before every pair of steps, the snow lies on
// every other row.
void BM_SnowAndRealEvapotranspiration(benchmark::State& state) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    EvapotranspirationSetup setup(2);
    setup.module->PotentialEvapotranspirationStep(12, 21, 6, 2016);
    double** demand1 = setup.basin.Find("pot_transpiration1");
    double** demand2 = setup.basin.Find("pot_transpiration2");
    double** soil = setup.basin.Find("soil_storage");
    for (auto _ : state) {
        state.PauseTiming();
        // Refilled with the timer paused, so every pair of steps starts from the same values and
        // the million-cell writes are not counted. Even rows get 0.25 mm of snow and odd rows
        // none, which puts snow on 500,000 cells.
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                demand1[r][c] = 0.2;
                demand2[r][c] = 0.1;
                soil[r][c] = 0.7;
                setup.snow[r][c] = r % 2 == 0 ? 0.25 : 0.0;
            }
        }
        state.ResumeTiming();
        setup.module->SnowEvaporationStep(12, 21, 6, 2016);
        setup.module->RealEvapotranspirationStep(12, 21, 6, 2016);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kSize) * kSize);
    omp_set_num_threads(previous);
}

}  // namespace

// The argument is the thread count. Rates use wall time, because the main thread's processor time
// would not show the work of the other threads.
BENCHMARK(BM_SnowAndRealEvapotranspiration)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: layers, threads.
BENCHMARK(BM_PotentialEvapotranspiration)
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({1, 8})
    ->Args({2, 1})
    ->Args({2, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
