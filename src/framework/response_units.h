// The master cell of every hydrologic response unit: the modules that run in
// response-unit mode compute a unit's master cell and copy its values to the
// unit's member cells.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "framework/zone_structure.h"

class ResponseUnitMasters {
  public:
    // Lists, over the cells of rows first..last that `isCell(r, c)` accepts,
    // the master of every unit: the cell of the unit grid `units` whose
    // master grid `masters` holds a value (not `nodata`). Unit numbers that
    // are negative or not below 1e9 name no unit.
    template <class IsCell>
    void Build(int firstRow, int lastRow, const RowColumnRange* ranges, double** units,
               double** masters, double nodata, IsCell isCell) {
        cells_.clear();
        for (int r = firstRow; r <= lastRow; ++r) {
            for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
                if (!isCell(r, c) || masters[r][c] == nodata) continue;
                const double unit = units[r][c];
                if (!(unit >= 0.0 && unit < 1e9)) continue;
                const auto u = static_cast<std::size_t>(unit);
                if (u >= cells_.size()) cells_.resize(u + 1, {0, 0});
                cells_[u] = {r, c};
            }
        }
    }

    // The master cell (row, column) of `unit`; {0, 0} for a unit without one.
    std::pair<int, int> MasterOf(double unit) const {
        if (!(unit >= 0.0 && unit < static_cast<double>(cells_.size()))) return {0, 0};
        return cells_[static_cast<std::size_t>(unit)];
    }

  private:
    std::vector<std::pair<int, int>> cells_;  // [unit] its master cell, {0, 0}: none
};
