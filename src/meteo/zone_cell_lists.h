// The cells of every zone in row order, for the statistics loops of the
// meteorological inputs. A zone's cells are added in the order of a loop row
// by row, whichever thread adds them, so its sums do not depend on the
// number of threads; the zones are shared out among the threads in groups
// of about equal cell counts, so each thread visits only its own cells.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_structure.h"

namespace interpolation {

class ZoneCellLists {
  public:
    struct Cell {
        int row;
        int col;
        zonalstatistic::CellWeight weight;  // the statistics' weight of the cell
    };

    // Lists the cells of rows firstRow..lastRow within each row's column
    // range for which listed(row, col) holds, by zone index (the zone grid's
    // code through zoneIndex; codes outside 0..maxZoneCode and indices
    // outside 0..zoneCount are left out), each with its weight in
    // `statistics` (a grid of the set-up, fixed during the run).
    template <class Listed>
    void Build(int firstRow, int lastRow, const RowColumnRange* ranges, double** zoneGrid,
               const int* zoneIndex, int maxZoneCode, int zoneCount,
               const zonalstatistic& statistics, const Listed& listed) {
        const int zones = zoneCount + 1;
        std::vector<std::size_t> counts(static_cast<std::size_t>(zones) + 1, 0);
        std::vector<Cell> byRow;
        std::vector<int> zoneOfCell;
        for (int r = firstRow; r <= lastRow; ++r) {
            const RowColumnRange& range = ranges[r];
            for (int c = range.first; c <= range.last; ++c) {
                if (!listed(r, c)) continue;
                const double code = zoneGrid[r][c];
                const int zone =
                    code >= 0.0 && code <= maxZoneCode ? zoneIndex[static_cast<int>(code)] : -1;
                if (zone < 0 || zone >= zones) continue;
                byRow.push_back({r, c, statistics.WeightOf(r, c)});
                zoneOfCell.push_back(zone);
                ++counts[static_cast<std::size_t>(zone) + 1];
            }
        }
        zoneStart.assign(static_cast<std::size_t>(zones) + 1, 0);
        for (int z = 0; z < zones; ++z) zoneStart[z + 1] = zoneStart[z] + counts[z + 1];
        cells.resize(byRow.size());
        std::vector<std::size_t> next(zoneStart.begin(), zoneStart.end() - 1);
        for (std::size_t i = 0; i < byRow.size(); ++i) cells[next[zoneOfCell[i]]++] = byRow[i];
        built = true;
    }

    bool IsBuilt() const { return built; }

    // Adds grid[row][col] with weight 1 to `statistics` for every listed
    // cell: each zone's cells in row order on one thread, groups of zones in
    // parallel when `parallel` is set. The statistics must weight the cells
    // as the one given to Build.
    void AddGrid(zonalstatistic& statistics, double** grid, bool parallel) const {
        const int zones = static_cast<int>(zoneStart.size()) - 1;
        if (zones <= 0 || !statistics.IsEnabled()) return;
        const std::vector<int> bounds = GroupBounds(parallel ? omp_get_max_threads() : 1);
        const int groups = static_cast<int>(bounds.size()) - 1;
        ForEachTaskGroupInParallel(groups, groups > 1, [&](int begin, int end) {
            for (int z = bounds[begin]; z < bounds[end]; ++z) {
                zonalstatistic::ZoneSums sums;
                if (!statistics.TakeZoneSums(z, sums)) continue;
                for (std::size_t i = zoneStart[z]; i < zoneStart[z + 1]; ++i) {
                    const Cell& cell = cells[i];
                    zonalstatistic::AddTo(sums, grid[cell.row][cell.col], 1.0, cell.weight);
                }
                statistics.PutZoneSums(z, sums);
            }
        });
    }

  private:
    // Zone bounds of at most `threads` groups of consecutive zones with
    // about equal cell counts: group g holds zones bounds[g]..bounds[g+1]-1.
    std::vector<int> GroupBounds(int threads) const;

    std::vector<Cell> cells;             // by zone, each zone's cells in row order
    std::vector<std::size_t> zoneStart;  // zone z: cells[zoneStart[z] .. zoneStart[z + 1])
    bool built = false;
};

}  // namespace interpolation
