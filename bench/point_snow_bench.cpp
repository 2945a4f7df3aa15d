// Point snow model calls per second on one core: the degree-day and wind
// methods, and the energy balance in its cold and its warm branch.
#include <benchmark/benchmark.h>

#include "snow/point_snow_model.h"

namespace {

void PointSnowCalls(benchmark::State& state, int method, double temperature) {
    snow::PointSnowParameters p;
    p.method = method;
    p.transzone = 1.0;
    p.C0 = 3.0;
    p.C1 = 1.0;
    p.C2 = 1.0;
    snow::PointSnowCell cell;
    cell.windSpeed = 2.0;
    cell.airHumidity = 0.7;
    cell.cloudiness = 0.4;
    cell.globalRadiation = 250.0;
    cell.albedo = 0.7;
    cell.elevation = 1200.0;
    double melt = 0.0;
    for (auto _ : state) {
        // A fresh pack each call, so every call takes the same branch.
        // The cold pack is dry, so its surface temperature is iterated.
        const double liquid = temperature < 0.0 ? 0.0 : 2.0;
        snow::PointSnowState s{100.0, liquid, 100.0 + liquid, 270.0, 268.0, 0.0};
        benchmark::DoNotOptimize(temperature);
        melt += snow::PointSnow(p, cell, temperature, 1.0, s).melt;
        benchmark::DoNotOptimize(s);
    }
    benchmark::DoNotOptimize(melt);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(PointSnowCalls, method1_degree_day, 1, 3.0);
BENCHMARK_CAPTURE(PointSnowCalls, method2_wind, 2, 3.0);
BENCHMARK_CAPTURE(PointSnowCalls, method5_cold, 5, -6.0);
BENCHMARK_CAPTURE(PointSnowCalls, method5_warm, 5, 2.0);

}  // namespace
