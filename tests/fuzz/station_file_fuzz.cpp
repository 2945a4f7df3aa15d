// Fuzz target of the station file reader: the input is a station file of an
// inverse-distance interpolator, whose header is read, whose start date is
// searched and whose records are stepped through in blocks of three.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "fuzz_support.h"
#include "meteo/meteoint.h"

namespace {

using namespace quelmo_fuzz;

class FuzzInterpolator : public meteointerpol {
  public:
    using meteointerpol::meteointerpol;
    void UseSmallBlocks() { AllocateStationBlock(0, 3); }
};

// The set-up grids of the 4 x 3 model area and the run's values, made once.
struct Area {
    Area() : log(DiagnosticsPath(), 0, DiscardStream()), pool(kGridPoolSize) {
        const char* names[] = {"zones", "dem", "RelCellArea", "CoordX", "CoordY", "MPIRegions"};
        for (int index = 1; index <= 6; ++index) {
            grids.push_back(AllocateGrid(log, 1, kRows, kColumns, kRows));
            double** g = grids.back();
            for (int r = 1; r <= kRows; ++r) {
                for (int c = 1; c <= kColumns; ++c) {
                    g[r][c] = index == 4   ? kXllcorner + (c - 1) * kCellsize
                              : index == 5 ? kYllcorner + (kRows - r) * kCellsize
                              : index == 6 ? 0.0
                                           : 1.0;
                }
            }
            pool[index].data = g;
            pool[index].name = names[index - 1];
            pool[index].fileName = std::string(names[index - 1]) + ".asc";
        }
        zones = {ZoneRecord{12, 12, 0.0, 1.0, 0.0}, ZoneRecord{12, 12, 1.0, 1.0, 0.0}};
        zoneIndex = {0, 1};
        ranges.assign(kRows + 1, RowColumnRange{1, kColumns});
        const std::string control = (ScratchDirectory() / "control.$$$").string();
        std::ofstream(control) << "[temperature]\n1\n"
                               << (ScratchDirectory() / "stations.dat").string()
                               << "\nnone\nt.asc\n0\n1.0\nt.txt 0\n9999\n2\n0.5\n1e9\n0\n1\n-60\n"
                                  "-60\n60\n60\n0\n";
        args.compiledControlFile = control;
        args.xllcorner = kXllcorner;
        args.yllcorner = kYllcorner;
        args.cellsize = kCellsize;
        args.gridPool = pool.data();
        args.zoneIndex = zoneIndex.data();
        args.zoneTable = zones.data();
        args.rowColumnRanges = ranges.data();
        args.zoneCount = 1;
        args.maxZoneCode = 1;
        args.ncols = kColumns;
        args.nrows = kRows;
        args.firstRow = 1;
        args.lastRow = kRows;
        args.startDay = 1;
        args.startMonth = 1;
        args.startYear = 2001;
        args.endYear = 2002;
    }
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndex;
    std::vector<RowColumnRange> ranges;
    ModuleArguments args;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Area area;
    WriteInput(data, size, "stations.dat");
    try {
        int error = 0;
        FuzzInterpolator interpolator(error, area.log, area.registry.Entries(), 200, "temperature",
                                      area.args, 7);
        interpolator.UseSmallBlocks();
        volatile double sum = 0.0;
        for (int step = 0; step < 10000 && interpolator.IsFinished() == 0; ++step) {
            interpolator.ReadNextRecord();
            const StationArrays stations = interpolator.GetStationArrays(0);
            for (int s = 1; s <= stations.count; ++s) sum = sum + stations.values[s];
        }
        interpolator.ReleaseModule();
    } catch (int) {
        // A refused file is a normal outcome.
    }
    area.pool[7] = GridPoolEntry{};
    return 0;
}
