// Reading and stepping of station records: an interpolator of a 100-station
// file of 20,000 hourly rows steps from its start record to the end of the
// data, reading the file in blocks. Items are records (rows) per second, on
// one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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

// A small basin is built once in a temporary directory with a generated station file, and each
// iteration replays that file from start to end. StationFileBasin owns the grids, tables and
// files, and SteppedInterpolator adds the restart that makes a replay possible. The timed loop
// reads and advances records but never calls for an interpolation, so the grid size has no part in
// it. Every pass must begin with Restart, since the one before it stops at the end of the data.
constexpr int kSize = 10;
constexpr int kStations = 100;
constexpr int kRows = 20000;

// An interpolator that can be put back on its start record with a block of
// the usual capacity.
class SteppedInterpolator : public meteointerpol {
  public:
    using meteointerpol::meteointerpol;
    // The inputs are rewound first and the station block is then allocated anew for record 0, so
    // nothing read in the last pass is carried over. The capacity follows from the station count
    // of the first input.
    void Restart() {
        RewindInputs();
        AllocateStationBlock(0, meteo_files::StationBlockCapacity(stationCount[0]));
    }
};

class StationFileBasin {
  public:
    // The station file and the control file that names it are written before the interpolator is
    // constructed. console is declared ahead of log, so it already exists when log takes a
    // reference to it.
    StationFileBasin()
        : directory(std::filesystem::temp_directory_path() /
                    ("quelmo-meteo-input-bench-" + std::to_string(getpid()))),
          log((directory / "diag.xml").string(), 1, console),
          pool(kGridPoolSize) {
        std::filesystem::create_directories(directory);
        Add(1, "zones", 1.0);
        Add(2, "dem", 500.0);
        Add(3, "RelCellArea", 1.0);
        Add(4, "CoordX", 0.0);
        Add(5, "CoordY", 0.0);
        Add(6, "MPIRegions", 0.0);
        WriteStations();
        std::ofstream((directory / "control.$$$").string())
            << "[temperature]\n1\n"
            << (directory / "stations.dat").string()
            << "\nnone\ntemperature.asc\n0\n1.0\ntemperature.txt 0\n9999\n2\n0.5\n1e9\n0\n1\n"
               "-60\n-60\n60\n60\n0\n";
        // 100 is the cell count of the 10 x 10 grid, given for the whole basin (record 0) and for
        // its only zone (record 1).
        zones = {ZoneRecord{100, 100, 0.0, 1.0, 0.0}, ZoneRecord{100, 100, 1.0, 1.0, 0.0}};
        zoneIndex = {0, 1};
        ranges.assign(kSize + 1, RowColumnRange{1, kSize});
        ModuleArguments args;
        args.compiledControlFile = (directory / "control.$$$").string();
        args.cellsize = 100.0;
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
        // The last rows fall in 2003, so the data run out long before this end year and decide
        // where a pass stops.
        args.endYear = 2100;
        args.outputDirectory = directory.string() + "/";
        int error = 0;
        interpolator = std::make_unique<SteppedInterpolator>(
            error, log, registry.Entries(), registry.Size(), "temperature", args, 7);
    }
    // The interpolator goes first, while the log, registry and grids it refers to are alive, and
    // the directory with its input file last.
    ~StationFileBasin() {
        interpolator->ReleaseModule();
        interpolator.reset();
        RestoreDefaultCtrlC();
        std::filesystem::remove_all(directory);
    }
    // Steps through every record; returns the records taken.
    long StepThrough() {
        interpolator->Restart();
        long records = 0;
        for (;;) {
            // The end shows only after an attempt to read, so the test follows the read and the
            // attempt that finds no record is not counted.
            interpolator->ReadNextRecord();
            if (interpolator->IsFinished()) return records;
            ++records;
        }
    }

  private:
    // Gives all cells one value and enters the grid in the pool; grids keeps the memory that the
    // pool entry points to.
    void Add(int index, const std::string& gridName, double value) {
        grids.push_back(AllocateGrid(log, 1, kSize, kSize, kSize));
        double** g = grids.back();
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) g[r][c] = value;
        }
        pool[index].data = g;
        pool[index].name = gridName;
        pool[index].fileName = gridName + ".asc";
    }
    // Altitudes, x and y of the stations, their names, then the rows.
    void WriteStations() {
        std::ostringstream text;
        text << "stations\n";
        for (int line = 0; line < 3; ++line) {
            text << "YYYY MM DD HH";
            // The three header lines differ by 1 per line: station 3 gets altitude 300, x 301 and
            // y 302, so no two stations share a position.
            for (int k = 1; k <= kStations; ++k) text << " " << 100 * k + line;
            text << "\n";
        }
        text << "YYYY MM DD HH";
        for (int k = 1; k <= kStations; ++k) text << " s" << k;
        text << "\n";
        char value[32];
        for (int row = 0; row < kRows; ++row) {
            // Integer division turns the row number into a day count from 0: row 25 is day 1, hour
            // 1.
            const int day = row / 24;
            text << 2001 + day / 365 << " " << 1 + (day % 365) / 31 << " " << 1 + day % 31 << " "
                 << row % 24;
            for (int k = 1; k <= kStations; ++k) {
                // Values lie between -10 and 10, so the longest text is " -10.00", well within the
                // 32 bytes.
                std::snprintf(value, sizeof value, " %.2f", 10.0 * std::sin(0.01 * row + k));
                text << value;
            }
            text << "\n";
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the interpolator opens it.
        std::ofstream((directory / "stations.dat").string()) << text.str();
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
    std::unique_ptr<SteppedInterpolator> interpolator;
};

void StationRecordsReadAndStepped(benchmark::State& state) {
    StationFileBasin basin;
    // Records are summed over all iterations, because the rate counter divides the total by the
    // whole measured time.
    long records = 0;
    for (auto _ : state) records += basin.StepThrough();
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(StationRecordsReadAndStepped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
