// The cell loop of the interpolation over a 1000 x 1000 grid of 100 m cells:
// inverse distance (mode 2000) from 100 and from 10 stations, and the step
// of method 11 (the regression fit, then inverse distance combined with the
// regression in every cell), with 1 and 4 threads. Items are cell-steps.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <vector>

#include "framework/parallel_rows.h"
#include "meteo/edr_fit.h"
#include "meteo/interpolation_kernels.h"

namespace {

constexpr int kSize = 1000;
constexpr double kCell = 100.0;
constexpr double kX0 = 3500000.0;
constexpr double kY0 = 5400000.0;

struct Stations {
    std::vector<double> value, x, y, altitude;
    interpolation::StationView view;
    explicit Stations(int n) : value(n + 1), x(n + 1), y(n + 1), altitude(n + 1) {
        // A scattered, deterministic station set over the grid.
        for (int k = 1; k <= n; ++k) {
            x[k] = kX0 + std::fmod(37.0 * k * 2711.0, kSize * kCell);
            y[k] = kY0 + std::fmod(53.0 * k * 1913.0, kSize * kCell);
            altitude[k] = 200.0 + std::fmod(k * 331.0, 2500.0);
            value[k] = 15.0 - 0.0065 * altitude[k] + std::sin(k);
        }
        view.count = n;
        view.value = value.data();
        view.x = view.rotX = x.data();
        view.y = view.rotY = y.data();
        view.altitude = altitude.data();
        view.nodata = 9999.0;
    }
};

interpolation::IdwSettings Idw2000() {
    interpolation::IdwSettings idw;
    idw.mode = 2000;
    idw.weight = 2.0;
    idw.maxDistance = 1e30;
    return idw;
}

template <class CellValue>
void RunGrid(std::vector<double>& grid, int stationCount, const CellValue& cellValue) {
    const int threads = omp_get_max_threads();
    std::vector<std::vector<double>> buffers(static_cast<std::size_t>(threads),
                                             std::vector<double>(stationCount + 1));
    ForEachRowInParallel(1, kSize, [&](int row) {
        double* buffer = buffers[static_cast<std::size_t>(omp_get_thread_num())].data();
        const double y = kY0 + (kSize - row) * kCell;
        double* out = grid.data() + static_cast<std::size_t>(row - 1) * kSize;
        for (int col = 1; col <= kSize; ++col) {
            out[col - 1] = cellValue(buffer, kX0 + (col - 1) * kCell, y);
        }
    });
}

void BM_IdwStep(benchmark::State& state) {
    const int stationCount = static_cast<int>(state.range(0));
    omp_set_num_threads(static_cast<int>(state.range(1)));
    const Stations stations(stationCount);
    const interpolation::IdwSettings idw = Idw2000();
    std::vector<double> grid(static_cast<std::size_t>(kSize) * kSize);
    for (auto _ : state) {
        RunGrid(grid, stationCount, [&](double* buffer, double x, double y) {
            return interpolation::IdwValue(stations.view, idw, buffer, x, y);
        });
        benchmark::DoNotOptimize(grid.data());
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_IdwStep)
    ->ArgsProduct({{100, 10}, {1, 4}})
    ->ArgNames({"stations", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EdrIdwStep(benchmark::State& state) {
    const int stationCount = static_cast<int>(state.range(0));
    omp_set_num_threads(static_cast<int>(state.range(1)));
    const Stations stations(stationCount);
    const interpolation::IdwSettings idw = Idw2000();
    interpolation::EdrSettings edr;
    edr.lowerInversion = 1000.0;
    edr.upperInversion = 2000.0;
    edr.tolerance = 200.0;
    edr.clusterRange = 50.0;
    std::vector<double> grid(static_cast<std::size_t>(kSize) * kSize);
    const double m = stations.view.nodata;
    for (auto _ : state) {
        const interpolation::RegressionBands bands =
            interpolation::FitElevationDependentRegression(stations.view, edr);
        RunGrid(grid, stationCount, [&](double* buffer, double x, double y) {
            const double z = 200.0 + std::fmod(x + y, 2000.0);
            const double w = interpolation::IdwValue(stations.view, idw, buffer, x, y);
            const double r = interpolation::RegressionValue(bands, m, -9999.0, x, y, z);
            return 0.5 * w + 0.5 * r;
        });
        benchmark::DoNotOptimize(grid.data());
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_EdrIdwStep)
    ->ArgsProduct({{100, 10}, {1, 4}})
    ->ArgNames({"stations", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
