// Shared pieces of the water-module tests: the mass-balance residual, and a
// small basin of literal grids in a grid pool with the module arguments.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/modules/module_arguments.h"
#include "framework/statistics_registry.h"
#include "support/test_support.h"

namespace quelmo_test {

// Inputs − outputs − change of storage: 0 when a step closes its balance.
inline double MassBalanceResidual(double inputs, double outputs, double storageBefore,
                                  double storageAfter) {
    return inputs - outputs - (storageAfter - storageBefore);
}

inline constexpr double kNodata = -9999.0;

// A basin of `rows` x `cols` cells whose zone grid (pool entry 1) holds the
// codes given row by row (kNodata outside); entry 2 is a flat elevation
// model. Further grids enter the pool in the order they are added.
class WaterBasin : public ::testing::Test {
  protected:
    WaterBasin() : log(dir / "diag.xml", 4, consoleStream) {}

    std::string console() const { return consoleStream.str(); }

    // Zone grid from `codes` (rows top to bottom); zone codes 1..maxCode.
    void MakeBasin(int rowCount, int colCount, const std::vector<double>& codes) {
        rows = rowCount;
        cols = colCount;
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        grids.clear();
        nextIndex = 1;
        AddGrid("zonegrid", codes);
        AddGrid("dem", std::vector<double>(static_cast<std::size_t>(rows * cols), 500.0));
        ranges.assign(static_cast<std::size_t>(rows) + 1, RowColumnRange{0, -1});
        for (int r = 1; r <= rows; ++r) ranges[static_cast<std::size_t>(r)] = {1, cols};
        int largest = 0;
        for (double code : codes) {
            if (code != kNodata && code > largest) largest = static_cast<int>(code);
        }
        index.assign(static_cast<std::size_t>(largest) + 1, 0);
        table.assign(1, ZoneRecord{});
        for (int code = 0; code <= largest; ++code) {
            int cells = 0;
            for (double v : codes) cells += v == code ? 1 : 0;
            if (cells == 0) continue;
            table.push_back(
                ZoneRecord{double(cells), double(cells), double(code), 0.0, double(cells)});
            index[static_cast<std::size_t>(code)] = static_cast<int>(table.size()) - 1;
        }
        maxCode = largest;
    }

    // Enters a grid of the basin's size with `values` row by row (one value:
    // every cell) under `name`; returns its data.
    double** AddGrid(const std::string& name, const std::vector<double>& values) {
        grids.push_back(AllocateGrid(log, 1, rows, cols, 0));
        double** g = grids.back();
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                const std::size_t i =
                    values.size() == 1 ? 0 : static_cast<std::size_t>((r - 1) * cols + (c - 1));
                g[r][c] = values.at(i);
            }
        }
        GridPoolEntry& entry = pool[static_cast<std::size_t>(nextIndex++)];
        entry.data = g;
        entry.name = name;
        entry.fileName = name + ".asc";
        return g;
    }
    double** AddGrid(const std::string& name, double value) {
        return AddGrid(name, std::vector<double>{value});
    }

    ModuleArguments Arguments() {
        ModuleArguments args;
        args.compiledControlFile = dir / "run.ctl";
        args.outputInterval = 24;
        args.nodata_value = kNodata;
        args.cellsize = 100.0;
        args.gridPool = pool.data();
        args.zoneIndex = index.data();
        args.zoneTable = table.data();
        args.zoneCount = static_cast<int>(table.size()) - 1;
        args.maxZoneCode = maxCode;
        args.rowColumnRanges = ranges.data();
        args.ncols = cols;
        args.nrows = rows;
        args.firstRow = 1;
        args.lastRow = rows;
        args.outputDirectory = dir.path().string() + "/";
        args.inputDirectory = dir.path().string() + "/";
        return args;
    }

    TempDir dir;
    std::ostringstream consoleStream;
    DiagnosticsLog log;
    StatisticsRegistry registry;
    int rows = 0;
    int cols = 0;
    int maxCode = 0;
    int nextIndex = 1;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<RowColumnRange> ranges;
    std::vector<int> index;
    std::vector<ZoneRecord> table;
};

}  // namespace quelmo_test
