// The model area of the interpolator fuzz targets: the set-up grids of a
// 4 x 3 grid in a pool and the module arguments of a run of 2001.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modules/module_arguments.h"
#include "framework/statistics_registry.h"
#include "fuzz_support.h"

namespace quelmo_fuzz {

// The set-up grids of the 4 x 3 model area and the run's values, made once.
struct MeteoArea {
    // `section` is the interpolator's control section.
    explicit MeteoArea(const std::string& section)
        : log(DiagnosticsPath(), 0, DiscardStream()), pool(kGridPoolSize) {
        const char* names[] = {"zones", "dem", "RelCellArea", "CoordX", "CoordY", "MPIRegions"};
        // Pool indices start at 1 and follow the order of names, so entry 0 is left as
        // constructed.
        for (int index = 1; index <= 6; ++index) {
            grids.push_back(AllocateGrid(log, 1, kRows, kColumns, kRows));
            double** g = grids.back();
            for (int r = 1; r <= kRows; ++r) {
                for (int c = 1; c <= kColumns; ++c) {
                    // Coordinates are those of the lower-left corner plus whole cells. Row 1 is
                    // the northernmost: CoordY is 200200 there and 200000 in row 3, while CoordX
                    // runs from 600000 to 600300.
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
        // Zone code 1, the value of the whole zones grid, leads through zoneIndex to record 1;
        // record 0 is not counted in zoneCount.
        zones = {ZoneRecord{12, 12, 0.0, 1.0, 0.0}, ZoneRecord{12, 12, 1.0, 1.0, 0.0}};
        zoneIndex = {0, 1};
        ranges.assign(kRows + 1, RowColumnRange{1, kColumns});
        const std::string control = (ScratchDirectory() / "control.$$$").string();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // args names the file. The path is the same for all instances, and a later one overwrites
        // it.
        std::ofstream(control) << section;
        args.compiledControlFile = control;
        args.xllcorner = kXllcorner;
        args.yllcorner = kYllcorner;
        args.cellsize = kCellsize;
        // These arguments point into the member vectors, which must not be resized or destroyed
        // while args is in use.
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
    // Declared first because the constructor allocates the grids with it; members are destroyed in
    // reverse order, so it also outlives them.
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndex;
    std::vector<RowColumnRange> ranges;
    ModuleArguments args;
};

}  // namespace quelmo_fuzz
