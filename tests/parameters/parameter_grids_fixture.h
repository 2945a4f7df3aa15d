// A small set-up for the tests of the vegetation parameter grids: a model
// grid of 3 rows and 4 columns with its zone grid, elevation model and
// "albedo" in the pool, land uses read from block entries, and the context
// the parameter services receive.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "parameters/landuse.h"
#include "parameters/landuse_table.h"
#include "parameters/parameter_grids.h"
#include "support/test_support.h"

namespace parameter_test {

constexpr double N = -9999.0;  // nodata
using Rows = std::vector<std::vector<double>>;

// A grid with its own storage, rows and columns from 1.
class TestGrid {
  public:
    explicit TestGrid(const Rows& values)
        : ncols(static_cast<int>(values[0].size())),
          cells((values.size() + 1) * static_cast<std::size_t>(ncols + 1), 0.0),
          rows(values.size() + 1, nullptr) {
        for (std::size_t r = 1; r < rows.size(); ++r)
            rows[r] = &cells[r * static_cast<std::size_t>(ncols + 1)];
        for (std::size_t r = 1; r < rows.size(); ++r) {
            for (int c = 1; c <= ncols; ++c) rows[r][c] = values[r - 1][c - 1];
        }
    }
    double** data() { return rows.data(); }

  private:
    int ncols;
    std::vector<double> cells;
    std::vector<double*> rows;
};

// The zone grid: (1,4) and (3,1) lie outside the catchment and outside the
// column ranges; (2,2) is a hole inside the range of row 2.
const Rows kZones = {{1, 1, 1, N}, {1, N, 1, 1}, {N, 1, 1, 1}};
const Rows kFlat = {{400, 400, 400, 400}, {400, 400, 400, 400}, {400, 400, 400, 400}};

// The set-up as the parameter services see it.
class ParameterSetup : public modelobject {
  public:
    explicit ParameterSetup(DiagnosticsLog& diagnostics)
        : modelobject(diagnostics, "", 0, true, false, nullptr, nullptr, nullptr, nullptr, nullptr,
                      0, nullptr) {
        name = "defaults";
        ranges = {{0, -1}, {1, 3}, {1, 4}, {2, 4}};
        rowColumnRanges = ranges.data();
        ncols = 4;
        nrows = 3;
        firstRow = 1;
        lastRow = 3;
        cellsize = 100.0;
        nodataValue = N;
        // The run ends in a leap year: the set-up's February has 29 days.
        daysPerMonth[2] = 29;
        SetEndDate(2004, 12, 31, 24);
        SetLogInterval(1);
    }
    void SetIntervalEndShift(double hours) { minToIntEndHours = hours; }
    const std::array<int, 13>& Days() const { return daysPerMonth; }
    const RowColumnRange* Ranges() const { return ranges.data(); }

  private:
    std::vector<RowColumnRange> ranges;
};

class ParameterGridTest : public ::testing::Test {
  protected:
    ParameterGridTest() : log(dir / "diag.xml", 4, console), setup(log), pool(kGridPoolSize) {
        setup.SetGridPool(pool.data());
        AddGrid("[zone_grid]", kZones);
        AddGrid("[elevation_model]", kFlat);
        AddGrid("albedo", Rows(3, std::vector<double>(4, 0.5)));
    }

    // Registers a test-owned grid at the first free entry.
    int AddGrid(const std::string& gridName, const Rows& values, int writeCode = 0) {
        double** data = owned.emplace_back(values).data();
        const int index = setup.FindFreeGridIndex();
        setup.RegisterGrid(index, gridName, data, nullptr, 1, gridName, writeCode, 1, 3);
        return index;
    }
    // The land-use layer grids landuse1..landuseL with table indices.
    void AddLayers(const std::vector<Rows>& layerValues) {
        layers.assign(1, nullptr);
        for (std::size_t k = 0; k < layerValues.size(); ++k) {
            const int index = AddGrid("landuse" + std::to_string(k + 1), layerValues[k]);
            layers.push_back(pool[index].data);
        }
        layers[0] = layers[1];
    }

    // A land use read from a block entry with every vegetation parameter
    // given at the sample days `days`.
    landuseclass Landuse(int code, const std::string& method, const std::string& days,
                         const std::string& items) {
        landuseclass record(1);
        const std::string text = std::to_string(code) + " lu" + std::to_string(code) +
                                 " { method = " + method + "; JulDays = " + days + "; " + items +
                                 " RootDist = 1; TReduWet = 0.9; HReduDry = 3.5; }";
        ReadLanduseBlock(record, log, text, method);
        return record;
    }
    // Entries 1..n of the land-use table, with its header.
    void SetTable(std::vector<landuseclass> entries) {
        table.clear();
        table.emplace_back();
        for (landuseclass& entry : entries) table.push_back(std::move(entry));
        SetLanduseTableHeader(table);
    }

    ParameterGridContext Context() {
        return ParameterGridContext{setup,
                                    log,
                                    3,
                                    4,
                                    N,
                                    setup.Ranges(),
                                    setup.Days(),
                                    table.empty() ? nullptr : table.data(),
                                    std::span<double** const>(layers)};
    }
    void Generate(int layerCount) {
        generateMultiLayerParameterGrids(Context(), start, layerCount, grids);
    }

    // The pool grid `gridName`; null when the pool holds none.
    double** PoolGrid(const std::string& gridName) const {
        const int index = setup.FindGrid(gridName, true);
        return index == 0 ? nullptr : pool[static_cast<std::size_t>(index)].data;
    }
    // Rows of a pool grid, for comparisons with aligned literal grids.
    Rows Values(const std::string& gridName) const {
        double** grid = PoolGrid(gridName);
        Rows rows(3, std::vector<double>(4, 0.0));
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) rows[r - 1][c - 1] = grid[r][c];
        }
        return rows;
    }
    // Pool names from entry `first` up to the first entry without a name.
    std::vector<std::string> NamesFrom(int first) const {
        std::vector<std::string> names;
        for (int i = first; i <= kMaxGridIndex && pool[i].name; ++i) names.push_back(*pool[i].name);
        return names;
    }

    // The integer code `action` throws, or -1 when it throws none.
    template <class Action>
    static int CodeOf(Action action) {
        try {
            action();
        } catch (int code) {
            return code;
        }
        return -1;
    }

    quelmo_test::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ParameterSetup setup;
    std::vector<GridPoolEntry> pool;
    std::deque<TestGrid> owned;
    LanduseTable table;
    std::vector<double**> layers;
    LayerParameterGrids grids;
    // 30 May 2001: day 150 of the land-use calendar, day 151 of the
    // set-up's, whose February follows the leap end year.
    StepDate start{2001, 5, 30, 1};
};

// Expects `actual` to equal the aligned literal grid `expected` (within 1e-12).
inline void ExpectGrid(const Rows& actual, const Rows& expected) {
    for (std::size_t r = 0; r < expected.size(); ++r) {
        for (std::size_t c = 0; c < expected[r].size(); ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1));
            EXPECT_NEAR(actual[r][c], expected[r][c], 1e-12);
        }
    }
}

}  // namespace parameter_test
