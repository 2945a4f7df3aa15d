// The interpolation step of an interpolator over a 1000 x 1000 grid of
// 100 m cells: inverse distance (mode 2000) from 100 and from 10 stations,
// and method 11 (the regression fitted to the stations, then inverse
// distance combined with it in every cell), with 1 and 4 threads. Items are
// cell-steps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "meteo/meteoint.h"

namespace {

// Two benchmarks share one set-up path: Basin fills the grid pool, writes a station file and a
// control file to a temporary directory, and builds an interpolator from them. InterpolationStep
// then times only Basin::Step. The interpolator is given raw pointers into vectors that Basin
// owns, so these vectors must keep their size and outlive it. The files must be on disk before the
// interpolator is constructed.
constexpr int kSize = 1000;
constexpr double kCell = 100.0;
constexpr double kX0 = 3500000.0;
constexpr double kY0 = 5400000.0;

// A basin of kSize x kSize valid cells with the set-up grids an interpolator
// reads, and the interpolator of one method over `stationCount` scattered
// stations.
class Basin {
  public:
    Basin(int method, int stationCount)
        : directory(std::filesystem::temp_directory_path() /
                    ("quelmo-interpolation-bench-" + std::to_string(getpid()))),
          console(),
          log((directory / "diag.xml").string(), 1, console),
          pool(kGridPoolSize) {
        std::filesystem::create_directories(directory);
        Add(1, "zones", [](int, int) { return 1.0; });
        // The surface is a tilted plane, from 302.5 in cell (1, 1) to 2800 in cell (1000, 1000),
        // so the altitude differs from cell to cell.
        Add(2, "dem", [](int r, int c) { return 300.0 + 2.0 * r + 0.5 * c; });
        Add(3, "RelCellArea", [](int, int) { return 1.0; });
        Add(4, "CoordX", [](int, int c) { return kX0 + (c - 1) * kCell; });
        // Row 1 has the largest y: kY0 + 999 * 100 = 5499900, while row 1000 lies on kY0 itself.
        // CoordX runs the usual way, with column 1 on kX0.
        Add(5, "CoordY", [](int r, int) { return kY0 + (kSize - r) * kCell; });
        Add(6, "MPIRegions", [](int, int) { return 0.0; });
        WriteStations(stationCount);
        WriteControl(method);
        // Both records carry 1e6, the cell count of 1000 x 1000. Record 0 stands for the whole
        // basin and record 1 for zone code 1, and zoneIndex maps each code to its position in this
        // table.
        zones = {ZoneRecord{1e6, 1e6, 0.0, 1.0, 0.0}, ZoneRecord{1e6, 1e6, 1.0, 1.0, 0.0}};
        zoneIndex = {0, 1};
        // Rows are counted from 1, so kSize + 1 entries are needed for index 1000 to be valid.
        ranges.assign(kSize + 1, RowColumnRange{1, kSize});
        ModuleArguments args;
        args.compiledControlFile = (directory / "control.$$$").string();
        args.outputInterval = 24;
        args.xllcorner = kX0;
        args.yllcorner = kY0;
        args.cellsize = kCell;
        args.gridPool = pool.data();
        args.zoneIndex = zoneIndex.data();
        args.zoneTable = zones.data();
        args.rowColumnRanges = ranges.data();
        args.zoneCount = 1;
        args.maxZoneCode = 1;
        args.ncols = kSize;
        args.nrows = kSize;
        args.firstRow = 1;
        args.lastRow = kSize;
        args.startDay = 1;
        args.startMonth = 1;
        args.startYear = 2001;
        args.endHour = 23;
        args.endDay = 1;
        args.endMonth = 1;
        args.endYear = 2001;
        args.outputDirectory = directory.string() + "/";
        int error = 0;
        interpolator = std::make_unique<meteointerpol>(error, log, registry.Entries(),
                                                       registry.Size(), "temperature", args, 7);
        // Method 11 needs this extra call before the first step. Made here, it stays outside the
        // timed loop.
        if (method == 11) interpolator->ComputeEDR(0);
    }
    // The interpolator is released and destroyed while the log, the registry and the grids it was
    // given still exist. The directory goes last, once its user is gone.
    ~Basin() {
        interpolator->ReleaseModule();
        interpolator.reset();
        RestoreDefaultCtrlC();
        std::filesystem::remove_all(directory);
    }
    // The date is that of the single data row in the station file, so repeated steps do the same
    // work.
    void Step() { interpolator->Interpolate(0, 1, 1, 2001); }

  private:
    // Fills a grid by calling value(row, column) with indices from 1, then enters it in the pool
    // under the given index. The pool holds only the pointer; grids owns the memory.
    template <class Value>
    void Add(int index, const std::string& gridName, Value value) {
        grids.push_back(AllocateGrid(log, 1, kSize, kSize, kSize));
        double** g = grids.back();
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) g[r][c] = value(r, c);
        }
        pool[index].data = g;
        pool[index].name = gridName;
        pool[index].fileName = gridName + ".asc";
    }
    void WriteStations(int n) {
        std::ostringstream z, x, y, names, row;
        z << "Y M D H";
        x << "Y M D H";
        y << "Y M D H";
        names << "Y M D H";
        row << "2001 1 1 0";
        for (int k = 1; k <= n; ++k) {
            // The remainder keeps altitudes in [200, 2700): station 1 gets 531, and station 8 gets
            // 200 + 148 = 348 because 2648 wraps at 2500.
            const double altitude = 200.0 + std::fmod(k * 331.0, 2500.0);
            z << " " << altitude;
            // The offsets wrap at the grid width of 100000 m, so every station falls inside the
            // grid. For k = 1 the x offset is 100307 - 100000 = 307 m and the y offset 1389 m.
            x << " " << kX0 + std::fmod(37.0 * k * 2711.0, kSize * kCell);
            y << " " << kY0 + std::fmod(53.0 * k * 1913.0, kSize * kCell);
            names << " s" << k;
            // Temperature falls by 6.5 degrees per 1000 m, plus a deviation of at most 1, which
            // gives the regression a trend to fit. Station 1 at 531 m gets about 12.39.
            row << " " << 15.0 - 0.0065 * altitude + std::sin(k);
        }
        std::ofstream((directory / "stations.dat").string()) << "stations\n"
                                                             << z.str() << "\n"
                                                             << x.str() << "\n"
                                                             << y.str() << "\n"
                                                             << names.str() << "\n"
                                                             << row.str() << "\n";
    }
    void WriteControl(int method) {
        // The control text differs between the methods only in the method number and in this line.
        const std::string methodLine = method == 11 ? "1000 2000 200 0 50" : "none";
        std::ofstream((directory / "control.$$$").string())
            << "[temperature]\n"
            << method << "\n"
            << (directory / "stations.dat").string() << "\n"
            << methodLine << "\ntemperature.asc\n0\n1.0\ntemperature.txt 0\n9999\n2\n0.5\n"
            << "1e9\n0\n1\n-60\n-60\n60\n60\n0\n";
    }

    std::filesystem::path directory;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndex;
    std::vector<RowColumnRange> ranges;
    std::unique_ptr<meteointerpol> interpolator;
};

void InterpolationStep(benchmark::State& state, int method) {
    const int stations = static_cast<int>(state.range(0));
    // Set before Basin is built, so that set-up and timed steps run with the same thread count.
    omp_set_num_threads(static_cast<int>(state.range(1)));
    Basin basin(method, stations);
    for (auto _ : state) basin.Step();
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_IdwStep(benchmark::State& state) { InterpolationStep(state, 1); }
void BM_EdrIdwStep(benchmark::State& state) { InterpolationStep(state, 11); }

// The product gives four runs: 100 and 10 stations, each with 1 and 4 threads. Wall time is used
// because the default CPU time covers the main thread alone and would miss the work of the others.
BENCHMARK(BM_IdwStep)
    ->ArgsProduct({{100, 10}, {1, 4}})
    ->ArgNames({"stations", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EdrIdwStep)
    ->ArgsProduct({{100, 10}, {1, 4}})
    ->ArgNames({"stations", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
