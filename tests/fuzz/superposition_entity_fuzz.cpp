// Fuzz target of the regional superposition's entities: the input is the
// body of "[RegionalSuperposition]" after its switch and time step (the
// entity count and the entities) on a 4 x 3 grid of two region layers; the
// module is built from it, steps twice and is released.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modules/module_arguments.h"
#include "framework/statistics_registry.h"
#include "fuzz_support.h"
#include "meteo/superposition.h"

namespace {

using namespace quelmo_fuzz;

// The zone grid, two inputs "a" and "b" and the region grids of three
// layers: regions 1 and 2 split the columns, the second layer crosses them.
struct Area {
    Area() : log(DiagnosticsPath(), 0, DiscardStream()), pool(kGridPoolSize) {
        const char* names[] = {"zones",
                               "MPIRegions",
                               "a",
                               "b",
                               "regression_regions",
                               "regression_weights1",
                               "regression_regions2",
                               "regression_weights2",
                               "regression_regions3",
                               "regression_weights3"};
        for (int index = 1; index <= 10; ++index) {
            grids.push_back(AllocateGrid(log, 1, kRows, kColumns, kRows));
            double** g = grids.back();
            for (int r = 1; r <= kRows; ++r) {
                for (int c = 0; c <= kColumns; ++c) {
                    double v = 0.0;
                    switch (index) {
                        case 1:
                            v = r == 3 && c == 4 ? kNodata : 1.0;
                            break;
                        case 3:
                            v = 10.0 * r + c;
                            break;
                        case 4:
                            v = 100.0 + r * c;
                            break;
                        case 5:
                            v = c <= 2 ? 1.0 : 2.0;
                            break;
                        case 6:
                            v = c == 2 || c == 3 ? 0.75 : 1.0;
                            break;
                        case 7:
                            v = c == 2 ? 2.0 : c == 3 ? 1.0 : 0.0;
                            break;
                        case 8:
                            v = c == 2 || c == 3 ? 0.25 : 0.0;
                            break;
                        default:
                            v = 0.0;
                            break;
                    }
                    g[r][c] = v;
                }
            }
            pool[index].data = g;
            pool[index].name = names[index - 1];
            pool[index].fileName = std::string(names[index - 1]) + ".asc";
        }
        ranges.assign(kRows + 1, RowColumnRange{1, kColumns});
        args.compiledControlFile = (ScratchDirectory() / "superposition.ctl").string();
        args.zoneIndex = zoneIndex;
        args.zoneTable = zoneTable;
        args.zoneCount = 1;
        args.maxZoneCode = 1;
        args.gridPool = pool.data();
        args.rowColumnRanges = ranges.data();
        args.ncols = kColumns;
        args.nrows = kRows;
        args.firstRow = 1;
        args.lastRow = kRows;
        args.cellsize = kCellsize;
        args.nodata_value = kNodata;
        args.outputDirectory = ScratchDirectory().string() + "/";
    }

    DiagnosticsLog log;
    StatisticsRegistryEntry registry[8] = {};
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<RowColumnRange> ranges;
    int zoneIndex[2] = {0, 1};
    ZoneRecord zoneTable[2] = {{11, 11, 0, 1, 11}, {11, 11, 1, 1, 11}};
    int regionIndex[4] = {0, 1, 2, 3};
    ModuleArguments args;
};

// Removes what a run wrote into the scratch directory.
void RemoveOutputs() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDirectory(), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name != "diag.xml" && name != "superposition.ctl")
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Area area;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // File names of the input stay inside the scratch directory.
    if (text.find_first_of("/\\") != std::string::npos) return 0;
    std::ofstream(area.args.compiledControlFile) << "[RegionalSuperposition]\n1\n60\n" << text;
    try {
        int error = 0;
        RegionalSuperposition module(error, area.log, area.registry, 8, area.args, 2, 3,
                                     area.regionIndex);
        try {
            for (long hour = 0; hour < 2; ++hour) {
                module.TimeStep(hour, 1, 6, 2001);
                module.WriteStatistics();
            }
        } catch (int) {
            // A failing step still releases the module.
        }
        module.ReleaseModule();
    } catch (int) {
        // A refused section is a normal outcome.
    }
    // The entities registered their output grids after the fixed grids.
    for (int i = 11; i <= kMaxGridIndex && area.pool[i].name; ++i) area.pool[i] = GridPoolEntry{};
    RemoveOutputs();
    return 0;
}
