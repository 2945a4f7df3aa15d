// The cells a module's statistics files count, grouped by statistics zone,
// each zone's cells in row order, with the cell weight the files use. A
// file's sums of a zone then add the same values in the same order as a
// loop over every cell in row order, whichever thread adds which zone, so
// the zones are shared out among the threads in groups of about equal cell
// counts and every output stays the same for any number of threads.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_structure.h"

// The zone index of a zone grid's code through `zoneIndex` (codes 0 up to
// maxZoneCode), or -1 for any other code (nodata included).
inline int ZoneIndexOf(double code, const int* zoneIndex, int maxZoneCode) {
    return code >= 0.0 && code <= maxZoneCode ? zoneIndex[static_cast<int>(code)] : -1;
}

class ZoneCells {
  public:
    struct Cell {
        int row;
        int column;
        // Of the weight grid given to Build, 1 where it gives none: a cell
        // weight of 1 adds as no cell weight does, to the last digit.
        double weight;
        zonalstatistic::CellWeight Weight() const { return {true, weight}; }
    };

    // One file's values for AddSources, each cell with weight 1: the value
    // grid's (plus the addend grid's, where one is given), 0 where a
    // presence grid is given and holds `nodata` at the cell; with
    // `validOnly` a cell whose value is not above nodata + 1 is not counted.
    // Where a share grid is given, its share g of a cell (clamped to
    // [0, 1]) counts 0: the value is added with weight 1 - g where g is
    // below 1, then 0 with weight g where g is above 0.
    struct Source {
        zonalstatistic* file = nullptr;
        double** grid = nullptr;
        double** addend = nullptr;
        double** presence = nullptr;
        double nodata = 0.0;
        bool validOnly = false;
        double** share = nullptr;
    };

    // Collects the cells of rows first..last (columns of each row's range)
    // for which zoneOf(row, column) gives a zone index in 0..zoneCount; a
    // cell it gives any other index for is not counted. The cell weights
    // are those of `weights`, whose weight grid stays the same for the run.
    template <class ZoneOf>
    void Build(int first, int last, const RowColumnRange* ranges, int zoneCount,
               const zonalstatistic& weights, const ZoneOf& zoneOf) {
        std::vector<int> zoneOfCell;
        std::vector<std::size_t> counts(static_cast<std::size_t>(zoneCount) + 2, 0);
        for (int r = first; r <= last; ++r) {
            for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
                const int zone = zoneOf(r, c);
                zoneOfCell.push_back(zone);
                if (zone >= 0 && zone <= zoneCount) ++counts[static_cast<std::size_t>(zone) + 1];
            }
        }
        begins.assign(counts.size(), 0);
        for (std::size_t z = 1; z < counts.size(); ++z) begins[z] = begins[z - 1] + counts[z];
        cells.resize(begins.back());
        std::vector<std::size_t> next(begins.begin(), begins.end() - 1);
        std::size_t k = 0;
        for (int r = first; r <= last; ++r) {
            for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
                const int zone = zoneOfCell[k++];
                if (zone < 0 || zone > zoneCount) continue;
                const zonalstatistic::CellWeight w = weights.WeightOf(r, c);
                cells[next[static_cast<std::size_t>(zone)]++] = {r, c, w.given ? w.value : 1.0};
            }
        }
        weightSource = &weights;
        BuildRuns();
        built = true;
    }

    bool Built() const { return built; }

    // Adds the cells [begin, end) of zone `zone` to the sums of `file`:
    // add(cell, sums, weight) adds one cell with zonalstatistic::AddTo,
    // `weight` being the cell's weight in that file.
    template <class Add>
    void AddRun(zonalstatistic& file, int zone, const Cell* begin, const Cell* end,
                const Add& add) const {
        zonalstatistic::ZoneSums sums;
        if (!file.TakeZoneSums(zone, sums)) return;
        if (file.SameCellWeights(*weightSource)) {
            for (const Cell* p = begin; p != end; ++p) add(*p, sums, p->Weight());
        } else {
            for (const Cell* p = begin; p != end; ++p)
                add(*p, sums, file.WeightOf(p->row, p->column));
        }
        file.PutZoneSums(zone, sums);
    }

    // Runs work(zone, begin, end) for every zone with its cells [begin, end),
    // the zones shared out among the threads, when `parallel` is set, in
    // groups of about equal cell counts (see Balance). The work must not
    // throw and may write only the sums of that zone.
    template <class Work>
    void ForEachZone(bool parallel, const Work& work) const {
        ForEachTask(zoneCosts, parallel, [&](int z) { WorkOfZone(z, work); });
    }

    // As above, as a loop of the team's region (each thread of the team
    // calls it alike).
    template <class Work>
    void ForEachZone(RowTeam& team, const Work& work) const {
        ForEachTask(zoneCosts, team, [&](int z) { WorkOfZone(z, work); });
    }

    // Adds grid[row][column] with weight 1 for every cell to `file`.
    void AddGrid(zonalstatistic& file, double** grid, bool parallel) const {
        const Source source{&file, grid};
        AddSources(&source, 1, parallel);
    }

    // Adds the cells of every enabled file of sources[0..count-1], each zone
    // in one pass over its runs of cells in a row: the sums, per file, are
    // those of adding the cells one by one in row order with
    // zonalstatistic::AddTo (a zone's sums of the weights, which do not
    // depend on the values, are added once at Build).
    void AddSources(const Source* sources, int count, bool parallel) const;
    // As above, as a loop of the team's region.
    void AddSources(const Source* sources, int count, RowTeam& team) const;

  private:
    // AddSources on `threads` threads, forEachTask(costs, work) running
    // work(task) for every task of those costs.
    template <class ForEach>
    void AddSourcesOfZones(const Source* sources, int count, int threads,
                           const ForEach& forEachTask) const;
    // The files of one pass over a zone (at most kPlainGroup): on several
    // threads fewer where the largest zone's pass would outweigh a thread's
    // share of all `files` files' passes. A file's sums do not depend on
    // the passes it is summed in.
    int GroupSize(int files, int threads) const;

    // A zone's cells [begin, begin + count) in the list lie in columns
    // first.. of one row.
    struct Run {
        int row;
        int first;
        int count;
        std::size_t begin;
    };
    void BuildRuns();
    // The files of `plain` (at most kPlainGroup, values of their grids only,
    // the cells weighted as at Build) over zone `zone`.
    void AddPlainSources(int zone, const Source* const* plain, int count) const;
    void AddSource(int zone, const Source& source) const;
    // The files of `group` (at most kPlainGroup, values of their grids only,
    // one share grid, the cells weighted as at Build) over zone `zone`.
    void AddShareSources(int zone, const Source* const* group, int count) const;
    // Appends `source` to the last group of `shared` (groups begin at
    // shared[shareBegins[g]], of at most `limit` files) or to a new one.
    static void AddToShareGroup(const Source* source, int limit, std::vector<const Source*>& shared,
                                std::vector<std::size_t>& shareBegins);

    template <class Work>
    void WorkOfZone(int zone, const Work& work) const {
        const std::size_t z = static_cast<std::size_t>(zone);
        work(zone, cells.data() + begins[z], cells.data() + begins[z + 1]);
    }

    // Shares tasks 0..costs.size()-1 out among at most `threads` groups:
    // the largest first, each to the group with the least cost so far (the
    // lowest such group); group g runs tasks order[bounds[g]..bounds[g+1]-1]
    // in increasing order. A task's result does not depend on its group, so
    // the balance only evens out the threads' work (a zone summed by one
    // thread, as its cells must be, can outweigh a share of consecutive
    // zones many times over).
    static void Balance(const std::vector<std::size_t>& costs, int threads, std::vector<int>& order,
                        std::vector<int>& bounds);

    // Runs work(task) for tasks 0..costs.size()-1 shared out by Balance
    // among the threads (on one thread in order when `parallel` is clear).
    template <class Work>
    void ForEachTask(const std::vector<std::size_t>& costs, bool parallel, const Work& work) const {
        std::vector<int> order;
        std::vector<int> bounds;
        Balance(costs, parallel ? omp_get_max_threads() : 1, order, bounds);
        const int groups = static_cast<int>(bounds.size()) - 1;
        ForEachTaskGroupInParallel(groups, groups > 1, [&](int first, int end) {
            RunGroups(order, bounds, first, end, work);
        });
    }
    // As above, as a loop of the team's region.
    template <class Work>
    void ForEachTask(const std::vector<std::size_t>& costs, RowTeam& team, const Work& work) const {
        std::vector<int> order;
        std::vector<int> bounds;
        Balance(costs, RowTeam::Threads(), order, bounds);
        const int groups = static_cast<int>(bounds.size()) - 1;
        team.ForEachTaskGroup(
            groups, [&](int first, int end) { RunGroups(order, bounds, first, end, work); });
    }
    template <class Work>
    static void RunGroups(const std::vector<int>& order, const std::vector<int>& bounds, int first,
                          int end, const Work& work) {
        for (int k = bounds[static_cast<std::size_t>(first)];
             k < bounds[static_cast<std::size_t>(end)]; ++k) {
            work(order[static_cast<std::size_t>(k)]);
        }
    }

    std::vector<Cell> cells;
    std::vector<std::size_t> begins;     // zone z's cells are [begins[z], begins[z + 1])
    std::vector<std::size_t> zoneCosts;  // per zone, its cell count
    std::vector<Run> runs;
    std::vector<std::size_t> runBegins;  // zone z's runs are [runBegins[z], runBegins[z + 1])
    // Per zone, the sums of weight 1 and of the cell weights over its cells
    // in order, from 0: what a file whose sums start at 0 adds to them.
    std::vector<double> unitAreas;
    std::vector<double> unitWeightSums;
    std::vector<char> unitWeights;  // per zone: whether every cell weight is 1
    const zonalstatistic* weightSource = nullptr;
    bool built = false;
};
