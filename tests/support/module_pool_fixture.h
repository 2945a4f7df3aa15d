// A small model area with a grid pool for module tests: a zone grid of one
// zone (code 1) with chosen nodata cells, grids entered in the pool by name,
// the module arguments of such a run and a statistics registry.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modules/module_arguments.h"
#include "framework/statistics_registry.h"

namespace quelmo_test {

// A rows x cols grid with 1-based rows and columns in one block.
class PoolGrid {
  public:
    PoolGrid(int rows, int cols, double value)
        : cells(static_cast<std::size_t>((rows + 1) * (cols + 1)), value),
          rowPointers(static_cast<std::size_t>(rows + 1), nullptr) {
        for (int r = 1; r <= rows; ++r) rowPointers[r] = &cells[r * (cols + 1)];
    }
    double** data() { return rowPointers.data(); }

  private:
    std::vector<double> cells;
    std::vector<double*> rowPointers;
};

class ModulePool {
  public:
    static constexpr double kNodata = -9999.0;

    // A zone grid of `rows` x `cols` cells of zone 1 in pool entry 1, with
    // the cells listed in `outside` (row, column) at nodata.
    ModulePool(int rows, int cols, const std::vector<std::pair<int, int>>& outside = {})
        : nrows(rows), ncols(cols) {
        zone = Add("zone_grid", 1.0);
        for (const auto& [r, c] : outside) zone[r][c] = kNodata;
        ranges.assign(static_cast<std::size_t>(rows + 1), RowColumnRange{1, cols});
        zoneIndex.assign(2, 0);
        zoneIndex[1] = 1;
        zones.assign(2, ZoneRecord{});
        zones[1].code = 1.0;
        zones[0].relativeArea = 1.0;
        zones[1].relativeArea = 1.0;
    }

    // Enters a new grid filled with `value` in the next pool entry.
    double** Add(const std::string& gridName, double value) {
        grids.push_back(std::make_unique<PoolGrid>(nrows, ncols, value));
        const int index = static_cast<int>(grids.size());
        pool[index].name = gridName;
        pool[index].fileName = gridName;
        pool[index].data = grids.back()->data();
        pool[index].firstRow = 1;
        pool[index].lastRow = nrows;
        return grids.back()->data();
    }
    // The data of the pool grid `gridName`, or null.
    double** Find(const std::string& gridName) {
        for (int i = 1; i <= kMaxGridIndex; ++i) {
            if (!pool[i].name) return nullptr;
            if (*pool[i].name == gridName) return pool[i].data;
        }
        return nullptr;
    }
    int IndexOf(const std::string& gridName) const {
        for (int i = 1; i <= kMaxGridIndex; ++i) {
            if (!pool[i].name) return 0;
            if (*pool[i].name == gridName) return i;
        }
        return 0;
    }
    // Fills the pool up to its last entry.
    void Fill() {
        for (int i = 1; i <= kMaxGridIndex; ++i) {
            if (pool[i].name) continue;
            pool[i].name = "filler" + std::to_string(i);
            pool[i].fileName = "filler";
            pool[i].data = zone;
        }
    }

    ModuleArguments Arguments(const std::string& controlFile, double minToIntEnd = 0.0) {
        ModuleArguments args;
        args.compiledControlFile = controlFile;
        args.zoneIndex = zoneIndex.data();
        args.zoneTable = zones.data();
        args.zoneCount = 1;
        args.maxZoneCode = 1;
        args.gridPool = pool.data();
        args.rowColumnRanges = ranges.data();
        args.min_to_int_end = minToIntEnd;
        args.outputInterval = 24;
        args.nodata_value = kNodata;
        args.ncols = ncols;
        args.nrows = nrows;
        args.firstRow = 1;
        args.lastRow = nrows;
        args.cellsize = 100.0;
        args.latitude = 46.95;
        args.longitude = 7.44;
        args.referenceMeridian = 15.0;
        args.endYear = 2100;
        args.endMonth = 12;
        args.endDay = 31;
        args.endHour = 24;
        return args;
    }

    int nrows;
    int ncols;
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    std::vector<std::unique_ptr<PoolGrid>> grids;
    double** zone = nullptr;
    std::vector<RowColumnRange> ranges;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zones;
    StatisticsRegistry registry;
};

}  // namespace quelmo_test
