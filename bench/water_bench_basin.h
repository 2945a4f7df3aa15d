// A generated square basin in a grid pool for the water-module benchmarks:
// one zone per 100 rows, pool entries 1 (zones) and 2 (elevation), and the
// module arguments of a run.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/modules/module_arguments.h"
#include "framework/statistics_registry.h"

// Owns the grids, tables, log and registry that the module arguments point into, so it must
// outlive any module built from it. Grids, ranges and zones count from 1.
class WaterBenchBasin {
  public:
    // The comma expression for the log creates the directory before the log file inside it is
    // named.
    explicit WaterBenchBasin(int size, const std::string& tag)
        : n(size),
          directory(std::filesystem::temp_directory_path() /
                    ("quelmo-" + tag + "-bench-" + std::to_string(getpid()))),
          log((std::filesystem::create_directories(directory), directory / "diag.xml").string(), 0,
              console),
          pool(kGridPoolSize) {
        // Rounds up, so 1000 rows give 10 zones. Each zone is entered with 100 x n cells, which
        // fits when n is a multiple of 100.
        const int zones = (n + 99) / 100;
        index.assign(static_cast<std::size_t>(zones) + 1, 0);
        // Record 0 is a placeholder, so that a zone's code equals its position in the table.
        table.assign(1, ZoneRecord{});
        for (int z = 1; z <= zones; ++z) {
            const double cells = 100.0 * n;
            table.push_back(ZoneRecord{cells, cells, double(z), 0.0, cells});
            index[static_cast<std::size_t>(z)] = z;
        }
        // These two must be the first calls of Add: the benchmarks reach the zones as pool[1] and
        // the elevation as pool[2].
        double** zoneGrid = Add("zonegrid", 0.0);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) zoneGrid[r][c] = 1 + (r - 1) / 100;
        Add("dem", 500.0);
        ranges.assign(static_cast<std::size_t>(n) + 1, RowColumnRange{1, n});
    }
    // The body runs before the members are destroyed, so the directory goes while the log object
    // still exists.
    ~WaterBenchBasin() { std::filesystem::remove_all(directory); }

    // Allocates a grid, fills cells 1 to n and names it in the next pool record. The returned
    // pointer stays owned by the basin. The record number is not compared with the pool size;
    // callers keep within it.
    double** Add(const std::string& name, double value) {
        grids.push_back(AllocateGrid(log, 1, n, n, 0));
        double** g = grids.back();
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = value;
        GridPoolEntry& entry = pool[static_cast<std::size_t>(next++)];
        entry.data = g;
        entry.name = name;
        entry.fileName = name + ".asc";
        return g;
    }

    ModuleArguments Arguments(const std::string& control) {
        const std::string path = (directory / "run.ctl").string();
        // The temporary stream closes at the end of this statement, so the control text is on disk
        // before a module opens it. A second call replaces the file.
        std::ofstream(path) << control;
        ModuleArguments args;
        args.compiledControlFile = path;
        args.outputInterval = 100000;
        args.nodata_value = -9999.0;
        args.cellsize = 100.0;
        args.gridPool = pool.data();
        args.zoneIndex = index.data();
        args.zoneTable = table.data();
        // The placeholder record is not counted: 11 records mean 10 zones.
        args.zoneCount = static_cast<int>(table.size()) - 1;
        args.maxZoneCode = args.zoneCount;
        args.rowColumnRanges = ranges.data();
        args.ncols = n;
        args.nrows = n;
        args.firstRow = 1;
        args.lastRow = n;
        args.outputDirectory = directory.string() + "/";
        args.inputDirectory = directory.string() + "/";
        return args;
    }

    // Members are initialised in this order: the log needs directory and console, so both stand
    // before it.
    int n;
    std::filesystem::path directory;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<RowColumnRange> ranges;
    std::vector<int> index;
    std::vector<ZoneRecord> table;
    // Record 0 of the pool stays unused.
    int next = 1;
};
