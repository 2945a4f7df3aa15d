// Reading and writing a 4000 x 4000 grid in each file kind; the bytes
// processed are those of the file, so the rates are MB/s of file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_file.h"

namespace {

constexpr int kSize = 4000;

class BenchObject : public modelobject {
  public:
    explicit BenchObject(DiagnosticsLog& diagnostics)
        : modelobject(diagnostics, "", 0, true, true, nullptr, nullptr, nullptr, nullptr, nullptr,
                      0, nullptr) {
        name = "bench";
        ncols = kSize;
        nrows = kSize;
        firstRow = 1;
        lastRow = kSize;
        xllcorner = 3400000.0;
        yllcorner = 5200000.0;
        cellsize = 100.0;
        nodataValue = -9999.0;
    }
};

std::filesystem::path MakeDirectory() {
    const auto directory =
        std::filesystem::temp_directory_path() / ("quelmo-grid-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    return directory;
}

// Everything one benchmark needs: a log, the object and a grid of values with
// up to six significant digits, as elevations or storages have them.
struct Setup {
    Setup()
        : directory(MakeDirectory()),
          log((directory / "diag.xml").string(), 4, console),
          object(log) {
        grid = object.matrix(1, kSize, 1, kSize, 0);
        unsigned state = 12345;
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                state = state * 1103515245u + 12345u;
                const double value = 200.0 + static_cast<double>(state >> 12) / 1000.0;
                grid[r][c] = (state & 0xff) == 0 ? -9999.0 : value;
            }
        }
    }
    ~Setup() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string File(const char* name) const { return (directory / name).string(); }

    std::filesystem::path directory;
    std::ostringstream console;
    DiagnosticsLog log;
    BenchObject object;
    double** grid = nullptr;
};

struct Kind {
    const char* file;
    bool ascii;
    bool doublePrecision;
};
constexpr Kind kKinds[] = {
    {"grid.asc", true, false}, {"grid.dbl", false, true}, {"grid.sgl", false, false}};

void SetRate(benchmark::State& state, const std::string& path, const Kind& kind) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
    state.SetLabel(kind.file);
}

// Argument 0: the kind; argument 1: 0 writes a new file each time (the old
// one removed outside the timing), 1 overwrites the file.
void BM_WriteGrid(benchmark::State& state) {
    Setup setup;
    const Kind& kind = kKinds[state.range(0)];
    const bool overwrite = state.range(1) != 0;
    const std::string path = setup.File(kind.file);
    for (auto _ : state) {
        if (!overwrite) {
            state.PauseTiming();
            std::filesystem::remove(path);
            state.ResumeTiming();
        }
        setup.object.WriteGrid(path, setup.grid, kind.ascii, kind.doublePrecision);
    }
    RestoreDefaultCtrlC();
    SetRate(state, path, kind);
}

// Argument 0: the kind; argument 1: 1 allocates a new matrix each time, 0
// reads into an existing one.
void BM_ReadGrid(benchmark::State& state) {
    Setup setup;
    const Kind& kind = kKinds[state.range(0)];
    const bool allocate = state.range(1) != 0;
    const std::string path = setup.File(kind.file);
    setup.object.WriteGrid(path, setup.grid, kind.ascii, kind.doublePrecision);
    double** existing = setup.object.matrix(1, kSize, 1, kSize, 0);
    for (auto _ : state) {
        double** read = allocate ? nullptr : existing;
        setup.object.ReadGrid(path, &read, 0, allocate, false, 0.0, false, true, false);
        benchmark::DoNotOptimize(read[kSize][kSize]);
        if (allocate) setup.object.FreeMatrix(read, 1, kSize, 1, kSize);
    }
    RestoreDefaultCtrlC();
    SetRate(state, path, kind);
}

BENCHMARK(BM_WriteGrid)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadGrid)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
