// The snow step on a generated basin of 1000 x 1000 cells, statistics and
// grid output off: cell-steps per second with 1 and 4 threads for the
// degree-day method 1 and the energy balance with slides and deposition of
// method 7; and the serial slide walk on its own.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "snow/snow_slides.h"
#include "snow/snowmod.h"
#include "water_bench_basin.h"

namespace {

// Side length in cells of every basin in these benchmarks. Rows and columns both run from 1 to
// kSize, so a step covers 1,000,000 cells.
constexpr int kSize = 1000;

// Assembles the snow section as control file text, with the method spliced in as the third value
// after the header. Each output contributes a grid name with a 0 on its own line and a statistics
// name followed by 0. The values stand by position, so inserting or dropping a line shifts
// everything after it.
std::string SnowSection(int method) {
    std::string s = "[snow_model]\n1\n60\n" + std::to_string(method) +
                    "\n1\n0\n0\n0.1\n1\n3\n1\n1\n0.01\n1\n3\n0.45\n0.9\n";
    for (const char* name : {"rain", "snow", "sdays", "sage"}) {
        s += std::string(name) + ".asc\n0\n" + name + ".sta 0\n";
    }
    s += "albedo.sta 0\noutflow.asc\n0\noutflow.sta 0\nmelt.asc\n0\nmelt.sta 0\n";
    s += "solid.asc\n0\nliquid.asc\n0\nstorage.sta 0\ntotal.asc\n0\n0\n";
    // Methods above 4 need further entries: method 7 gets the snow and surface temperature and the
    // three slide outputs plus a closing block of numbers, while method 1 ends with the total grid
    // above.
    if (method > 4) {
        s += "snowtemp.asc\n0\nsnowtemp.sta 0\nsurftemp.asc\n0\nsurftemp.sta 0\n";
        for (const char* name : {"inmass", "mobile", "depo"}) {
            s += std::string(name) + ".asc\n0\n" + name + ".sta 0\n";
        }
        s += "55\n1\n30\n0.01\n1\n1\n1\n";
    }
    return s;
}

// A terrain of ridges and valleys, so that the slides walk real slopes.
void Terrain(double** dem, double** slope) {
    for (int r = 1; r <= kSize; ++r) {
        for (int c = 1; c <= kSize; ++c) {
            // The waves add at most 400 either way and the tilt takes 0.5 per row, so heights stay
            // between 600 (1500 - 400 - 500 in row 1000) and 1900.
            dem[r][c] = 1500.0 + 400.0 * std::sin(r * 0.05) * std::cos(c * 0.04) - 0.5 * r;
            // The absolute sine lies in 0 to 1, which keeps the slope between 20 and 45.
            slope[r][c] = 20.0 + 25.0 * std::fabs(std::sin(r * 0.07 + c * 0.03));
        }
    }
}

// Builds the basin, the control text and the module before the timing loop, so that the measured
// time holds nothing but TimeStep calls. The pool grids are registered before the constructor runs
// because the module is handed the pool at that point.
void SnowStep(benchmark::State& state, int method, double temperature) {
    // range(0) is the Arg value of the registration below, that is the thread count.
    omp_set_num_threads(static_cast<int>(state.range(0)));
    WaterBenchBasin basin(kSize, "snow");
    basin.Add("zonegrid_soilmodel", 1.0);
    basin.Add("albedo", 0.2);
    basin.Add("landuse1", 0.0);
    basin.Add("precipitation", 0.4);
    basin.Add("temperature", temperature);
    basin.Add("wind_speed", 2.0);
    basin.Add("cloudiness", 0.5);
    basin.Add("air_humidity", 0.7);
    basin.Add("AspectCorrectedGlobalRadiation", 150.0);
    // The four direction shares of a cell sum to 1 (4 x 0.25).
    for (int k = 1; k <= 4; ++k) basin.Add("slidefraction" + std::to_string(k), 0.25);
    double** slope = basin.Add("slope_angle", 0.0);
    basin.Add("deposition_index", 0.1);
    // Pool entry 2 is the elevation grid that the basin's constructor added. Its flat 500 and the
    // zero slope are overwritten here, before the module is built.
    Terrain(basin.pool[2].data, slope);
    int error = 0;
    // The constructor reports failure through error. The basin is declared earlier and so outlives
    // the module, whose arguments point into it.
    schneemodellklasse module(error, basin.log, basin.registry.Entries(), basin.registry.Size(),
                              basin.Arguments(SnowSection(method)));
    if (error != 0) {
        state.SkipWithError("construction failed");
        return;
    }
    module.SelectInputGrid(false);
    long hour = 0;
    // The increment comes before the modulo, so the hours run 1, 2, ..., 23, 0, 1 on the fixed
    // date of 15 January 2001.
    for (auto _ : state) module.TimeStep(++hour % 24, 15, 1, 2001);
    // kIsRate divides the product by the elapsed time: 50 iterations in 2 s give 50 x 1,000,000 /
    // 2 = 25 million cell-steps per second.
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
    module.ReleaseModule();
}

// Wall time is the measure because the work is spread over a thread team, and the processor time
// of the calling thread alone would miss the other threads' share.
BENCHMARK_CAPTURE(SnowStep, method1_melt, 1, 3.0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SnowStep, method7_cold, 7, -4.0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// "[ice_firn]" of a dynamic degree-day glacier (method 11) updated on 30
// September, statistics and grid output off.
std::string IceFirnSection() {
    // Appended to the snow section when the basin has glaciers. As there, entries are told apart
    // by their position.
    std::string s =
        "[ice_firn]\n11\n7\n5\n4\n2\n0.0005\n0.001\n0.0003\n0.0006\n48\n240\n120\n0\n0\n0\n";
    s += "firnmelt.asc\n0\nqfirn.sta 0\nicemelt.asc\n0\nqice.sta 0\nqglac.sta 0\nqsg.sta 0\n0\n";
    s += "3 1400 0.5\n9 30\n28.5 1.36 3 0\nfirnstack.asc\n0\nfirn.sta 0\n";
    s += "gmb.asc\n0\ngmbold.asc\n0\ngmb1.sta 0\ngmb2.sta 0\n1\nsnownoglac.sta 0\n";
    for (const char* name :
         {"solidg", "liquidg", "totalg", "meltg", "surftempg", "snowtempg", "evapg"}) {
        s += std::string(name) + ".asc\n0\n";
    }
    return s + "1000 0.25\n";
}

// The snow step with a third of the basin glacierized (the upper rows, a
// glacier of its own per 100 rows, every third cell half glacierized)
// against the same basin without glaciers; and the step of the annual
// glacier update, each iteration a new year's.
void GlacierSnowStep(benchmark::State& state, bool glaciers, bool annualUpdate) {
    // The three registrations below share this body: glaciers decides about the extra grids and
    // the second section, annualUpdate about the date that is stepped.
    omp_set_num_threads(static_cast<int>(state.range(0)));
    WaterBenchBasin basin(kSize, glaciers ? "glacier" : "noglacier");
    double** subbasins = basin.Add("zonegrid_soilmodel", 1.0);
    basin.Add("albedo", 0.2);
    basin.Add("landuse1", 0.0);
    basin.Add("precipitation", 0.4);
    basin.Add("temperature", 3.0);
    double** slope = basin.Add("slope_angle", 0.0);
    Terrain(basin.pool[2].data, slope);
    std::string section = SnowSection(1);
    if (glaciers) {
        double** share = basin.Add("GlacierizedCells", 0.0);
        double** codes = basin.Add("GlacierCodes", -9999.0);
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Integer division gives rows 1 to 100 code 1, rows 101 to 200 code 2, and so on
                // to 10 for the last hundred. The code is set before the glacier test, so rows
                // without ice get theirs too.
                subbasins[r][c] = 1 + (r - 1) / 100;
                // kSize / 3 is 333, so glacier codes run from 1 to 4 and the fourth glacier has
                // just the rows 301 to 333. Cells below keep share 0 and the code -9999.
                if (r > kSize / 3) continue;
                share[r][c] = c % 3 == 0 ? 0.5 : 1.0;
                codes[r][c] = 1 + (r - 1) / 100;
            }
        }
        section += IceFirnSection();
    }
    int error = 0;
    schneemodellklasse module(error, basin.log, basin.registry.Entries(), basin.registry.Size(),
                              basin.Arguments(section));
    if (error != 0) {
        state.SkipWithError("construction failed");
        return;
    }
    module.SelectInputGrid(false);
    long hour = 0;
    long year = 2001;
    for (auto _ : state) {
        if (annualUpdate) {
            // The year advances before the call, so the three iterations step 30 September of
            // 2002, 2003 and 2004. Repeating one year would not give each iteration a new year's
            // update.
            module.TimeStep(24, 30, 9, ++year);
        } else {
            module.TimeStep(++hour % 24, 15, 6, 2001);
        }
    }
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
    module.ReleaseModule();
}

BENCHMARK_CAPTURE(GlacierSnowStep, without_glaciers, false, false)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(GlacierSnowStep, third_glacierized, true, false)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The iteration count is fixed at 3, so the library does not repeat the step until a minimum time
// is reached.
BENCHMARK_CAPTURE(GlacierSnowStep, annual_update_step, true, true)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The slide walk alone: every cell releases and passes snow downhill.
void SlideWalk(benchmark::State& state) {
    WaterBenchBasin basin(kSize, "slides");
    // A set of plain pointers into the basin's grids. The basin is declared first and is therefore
    // destroyed after everything that uses them.
    snow::SlideGrids g;
    g.rows = kSize;
    g.columns = kSize;
    g.ranges = basin.ranges.data();
    g.zone = basin.pool[1].data;
    double** slope = basin.Add("slope", 0.0);
    Terrain(basin.pool[2].data, slope);
    g.slope = slope;
    g.orderRow = basin.Add("order_row", 0.0);
    g.orderColumn = basin.Add("order_col", 0.0);
    // Position (5, 7) of the order grids names cell (5, 7): the cells are listed in plain row
    // order, not sorted by height.
    for (int r = 1; r <= kSize; ++r) {
        for (int c = 1; c <= kSize; ++c) {
            g.orderRow[r][c] = r;
            g.orderColumn[r][c] = c;
        }
    }
    // The shares of the four directions differ but sum to 1 (0.1 + 0.2 + 0.3 + 0.4).
    g.north = basin.Add("f1", 0.1);
    g.west = basin.Add("f2", 0.2);
    g.east = basin.Add("f3", 0.3);
    g.south = basin.Add("f4", 0.4);
    g.maxDeposition = basin.Add("maxdep", 2.0);
    g.solid = basin.Add("solid", 100.0);
    g.liquid = basin.Add("liquid", 1.0);
    // Kept equal to solid plus liquid, 100 + 1.
    g.total = basin.Add("total", 101.0);
    g.inputMass = basin.Add("input", 0.0);
    g.mobileMass = basin.Add("mobile", 0.0);
    g.deposition = basin.Add("deposition", 0.0);
    // kept and walk live outside the loop and are reused by every iteration. The mass grids are
    // likewise filled once and not refilled between iterations.
    std::vector<double> kept;
    snow::SlideWalk walk;  // built in the first phase, as in the module
    for (auto _ : state) snow::SlideSnow(g, 30.0, 0.01, kept, walk);
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
}
BENCHMARK(SlideWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
