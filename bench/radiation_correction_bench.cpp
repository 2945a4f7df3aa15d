// One step of the radiation and temperature correction on 1000 x 1000 cells:
// an hourly step with 4 sub-intervals and terrain shading, and one
// sub-interval without shading; cell-steps per second on 1 and more threads.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "meteo/expokorr.h"
#include "support/module_pool_fixture.h"

namespace {

// RadiationSetup writes a synthetic terrain and a control file, then constructs the correction
// module from them. Run times its TimeStep over a daytime cycle of hours. The number of
// sub-intervals and the method reach the module only through the control text, so the two
// benchmarks differ just in these two values and share all other input.
constexpr int kSize = 1000;

struct RadiationSetup {
    explicit RadiationSetup(int splittings, int method)
        : directory(std::filesystem::temp_directory_path() /
                    ("quelmo-radiation-bench-" + std::to_string(getpid()))),
          log((directory / "diag.xml").string(), 0, console),
          basin(kSize, kSize) {
        std::filesystem::create_directories(directory);
        double** z = basin.Add("[elevation_model]", 0.0);
        double** aspect = basin.Add("slope_aspect", 0.0);
        double** slope = basin.Add("slope_angle", 0.0);
        basin.Add("temperature", 12.0);
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Waves in both directions give elevations between 400 and 1200, with ridges that
                // can shade their surroundings.
                z[r][c] = 800.0 + 400.0 * std::sin(0.013 * r) * std::cos(0.021 * c);
                // The remainder keeps the aspect in [0, 360): r = c = 200 gives 400, which wraps
                // to 40. The slope angle below is held under 45 in the same way.
                aspect[r][c] = std::fmod(0.7 * r + 1.3 * c, 360.0);
                slope[r][c] = std::fmod(0.05 * r + 0.03 * c, 45.0);
            }
        }
        const std::string control = (directory / "run.ctl").string();
        std::ofstream(control) << "[radiation_correction]\n1\n60\n"
                               << method << "\ntkorr\n0\n1.0\nexkorr\n0\nshape\n0\n1\n"
                               << splittings << "\n";
        int error = 0;
        module = std::make_unique<expokorrklasse>(error, log, basin.registry.Entries(), 200,
                                                  basin.Arguments(control));
        // A failed construction ends the run here, before any step is timed.
        if (error != 0) throw error;
    }
    // The module is released and destroyed before the directory that holds its control file is
    // removed.
    ~RadiationSetup() {
        module->ReleaseModule();
        module.reset();
        std::filesystem::remove_all(directory);
    }

    std::filesystem::path directory;
    std::ostringstream console;
    DiagnosticsLog log;
    quelmo_test::ModulePool basin;
    std::unique_ptr<expokorrklasse> module;
};

void Run(benchmark::State& state, int splittings, int method) {
    // The OpenMP thread count holds beyond this function, so it is saved here and put back at the
    // end for the benchmarks that follow.
    const int previous = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    RadiationSetup setup(splittings, method);
    long hour = 9;
    for (auto _ : state) {
        setup.module->TimeStep(hour, 21, 6, 2016);
        // Hours run from 9 to 15 and start over, so a cycle has seven steps with different sun
        // positions and no night hour.
        hour = hour == 15 ? 9 : hour + 1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kSize) * kSize);
    omp_set_num_threads(previous);
}

// Method 2: exposition, shading and temperature correction.
void BM_RadiationCorrectionShaded(benchmark::State& state) { Run(state, 4, 2); }
// Method 3: exposition only (no shading, no temperature correction).
void BM_RadiationCorrectionUnshaded(benchmark::State& state) { Run(state, 1, 3); }

}  // namespace

// The argument is the number of threads. Wall time is measured, as CPU time of the main thread
// would hide the effect of more threads.
BENCHMARK(BM_RadiationCorrectionShaded)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RadiationCorrectionUnshaded)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
