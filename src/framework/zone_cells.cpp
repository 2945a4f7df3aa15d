/*
 * Adds one step's grid values to the zone sums of many statistics files, so that the cells of a
 * zone are walked in runs of neighbouring columns instead of being looked up cell by cell.
 * BuildRuns derives the runs and the per-zone totals from the cell list and has to run again
 * whenever the cells, their weights or the zone bounds change. AddSources sorts the sources into
 * those that can be summed side by side and those that need a pass of their own, and hands out
 * passes over single zones or whole zones as tasks. Each pass copies a zone's sums out of the
 * file, adds the cells in list order and puts the sums back. Balance is the separate step that
 * spreads tasks of known cost over threads.
 */
#include "framework/zone_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

// Gives the costliest tasks out first, each to the group with the smallest load so far. Group g
// then owns order[bounds[g]] up to, but not including, order[bounds[g + 1]]. Costs {5, 3, 3, 1}
// with 2 threads give loads 6 and 6, order {0, 3, 1, 2} and bounds {0, 2, 4}.
void ZoneCells::Balance(const std::vector<std::size_t>& costs, int threads, std::vector<int>& order,
                        std::vector<int>& bounds) {
    const int count = static_cast<int>(costs.size());
    order.resize(costs.size());
    for (int t = 0; t < count; ++t) order[static_cast<std::size_t>(t)] = t;
    // There are no more groups than tasks, and at least one even for an empty cost list or a
    // thread count below 1; an empty list then gives bounds {0, 0}.
    const int groups = std::max(1, std::min(threads, count));
    if (groups == 1) {
        bounds = {0, count};
        return;
    }
    std::vector<int> bySize = order;
    // The stable sort keeps tasks of equal cost in index order, so the same costs and thread count
    // give the same grouping on each call.
    std::stable_sort(bySize.begin(), bySize.end(), [&](int x, int y) {
        return costs[static_cast<std::size_t>(x)] > costs[static_cast<std::size_t>(y)];
    });
    std::vector<std::size_t> loads(static_cast<std::size_t>(groups), 0);
    std::vector<int> groupOf(costs.size(), 0);
    for (int t : bySize) {
        // min_element returns the first of several equal loads, so ties go to the lowest group
        // number.
        const std::size_t g =
            static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        loads[g] += costs[static_cast<std::size_t>(t)];
        groupOf[static_cast<std::size_t>(t)] = static_cast<int>(g);
    }
    bounds.assign(static_cast<std::size_t>(groups) + 1, 0);
    // Group sizes are counted one slot to the right, so the running sum below turns them into
    // start positions: sizes 2 and 2 are stored as {0, 2, 2} and become {0, 2, 4}.
    for (int g : groupOf) ++bounds[static_cast<std::size_t>(g) + 1];
    for (std::size_t g = 1; g < bounds.size(); ++g) bounds[g] += bounds[g - 1];
    std::vector<int> next(bounds.begin(), bounds.end() - 1);
    // Visiting the tasks by rising index leaves each group's tasks in rising order, whatever order
    // they were assigned in. `next` holds the next free position of each group.
    for (int t = 0; t < count; ++t) {
        order[static_cast<std::size_t>(
            next[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(t)])]++)] = t;
    }
}

// Expects `cells` to be grouped by zone, with zone z in begins[z] to begins[z + 1] - 1, and
// `begins` to hold one entry more than there are zones. Cells of columns 5, 6, 7 and 9 in one row
// become two runs, one of 3 cells from column 5 and one of 1 cell at column 9.
void ZoneCells::BuildRuns() {
    const std::size_t zoneTotal = begins.size() - 1;
    runs.clear();
    runBegins.assign(zoneTotal + 1, 0);
    unitAreas.assign(zoneTotal, 0.0);
    unitWeightSums.assign(zoneTotal, 0.0);
    // The flag starts at 1 and is cleared by the first weight other than 1, so a zone without
    // cells keeps it.
    unitWeights.assign(zoneTotal, 1);
    zoneCosts.assign(zoneTotal, 0);
    for (std::size_t z = 0; z < zoneTotal; ++z) {
        runBegins[z] = runs.size();
        double area = 0.0;
        double weightSum = 0.0;
        // The weights are added one by one in list order because AddPlainSources uses this total
        // in place of the same additions; another order could round differently.
        for (std::size_t k = begins[z]; k < begins[z + 1]; ++k) {
            const Cell& cell = cells[k];
            area += 1.0;
            weightSum += cell.weight;
            if (cell.weight != 1.0) unitWeights[z] = 0;
            // The test on k stops a run from continuing over a zone boundary, even when the last
            // cell of one zone and the first cell of the next are neighbours in a row.
            if (k > begins[z] && !runs.empty() && runs.back().row == cell.row &&
                runs.back().first + runs.back().count == cell.column) {
                ++runs.back().count;
            } else {
                // The run keeps k, the list index of its first cell, so that cell j of the run
                // finds its weight at cells[k + j].
                runs.push_back({cell.row, cell.column, 1, k});
            }
        }
        unitAreas[z] = area;
        zoneCosts[z] = begins[z + 1] - begins[z];
        unitWeightSums[z] = weightSum;
    }
    // The closing entry lets the last zone be read as runBegins[z] to runBegins[z + 1] like the
    // others; a zone without cells has two equal bounds.
    runBegins[zoneTotal] = runs.size();
}

namespace {

// Files summed side by side in one pass over a zone's runs.
constexpr int kPlainGroup = 4;

// sums[i] += values of grids[i] times the cell weight, over the runs, for
// i < N, in the order of the cells.
template <int N, bool UnitWeights>
void SumRuns(const ZoneCells::Cell* cells, double** const* grids, double* sums, const auto* begin,
             const auto* end) {
    // The sums are kept in a local array because `sums` and the grids are both reached through
    // pointers to double: the compiler would otherwise have to allow for a store to a sum changing
    // a grid value.
    double s[N];
    for (int i = 0; i < N; ++i) s[i] = sums[i];
    for (const auto* run = begin; run != end; ++run) {
        const double* v[N];
        // Moves the row pointer to the run's first column, so index k counts from the start of the
        // run for the grids and the cell list alike.
        for (int i = 0; i < N; ++i) v[i] = grids[i][run->row] + run->first;
        const ZoneCells::Cell* p = cells + run->begin;
        for (int k = 0; k < run->count; ++k) {
            if constexpr (UnitWeights) {
                // x * 1 is x to the last digit.
#pragma GCC unroll 4
                for (int i = 0; i < N; ++i) s[i] += v[i][k];
            } else {
                const double w = p[k].weight;
#pragma GCC unroll 4
                for (int i = 0; i < N; ++i) s[i] += v[i][k] * w;
            }
        }
    }
    for (int i = 0; i < N; ++i) sums[i] = s[i];
}

// Turns the run-time flag into a template argument, which keeps the test out of the loop over the
// cells.
template <int N>
void SumRuns(bool unitWeights, const ZoneCells::Cell* cells, double** const* grids, double* sums,
             const auto* begin, const auto* end) {
    if (unitWeights) {
        SumRuns<N, true>(cells, grids, sums, begin, end);
    } else {
        SumRuns<N, false>(cells, grids, sums, begin, end);
    }
}

}  // namespace

// Requires count between 1 and kPlainGroup, and a zone that each file of the group has: the result
// of TakeZoneSums is not looked at here, and PutZoneSums writes without a check. The caller probes
// for this first. The files must also weight cells as the list does, because only the list's
// weights are used.
void ZoneCells::AddPlainSources(int zone, const Source* const* plain, int count) const {
    const std::size_t z = static_cast<std::size_t>(zone);
    const Run* begin = runs.data() + runBegins[z];
    const Run* end = runs.data() + runBegins[z + 1];
    zonalstatistic::ZoneSums sums[kPlainGroup];
    double** grids[kPlainGroup];
    double cellCounts[kPlainGroup];
    for (int i = 0; i < count; ++i) {
        plain[i]->file->TakeZoneSums(zone, sums[i]);
        grids[i] = plain[i]->grid;
        // The value sums start from what the file already holds, so the additions continue in the
        // order that cell-by-cell adding would have.
        cellCounts[i] = sums[i].cellCount;
    }
    switch (count) {
        case 1:
            SumRuns<1>(unitWeights[z] != 0, cells.data(), grids, cellCounts, begin, end);
            break;
        case 2:
            SumRuns<2>(unitWeights[z] != 0, cells.data(), grids, cellCounts, begin, end);
            break;
        case 3:
            SumRuns<3>(unitWeights[z] != 0, cells.data(), grids, cellCounts, begin, end);
            break;
        default:
            SumRuns<kPlainGroup>(unitWeights[z] != 0, cells.data(), grids, cellCounts, begin, end);
            break;
    }
    for (int i = 0; i < count; ++i) {
        zonalstatistic::ZoneSums& s = sums[i];
        s.cellCount = cellCounts[i];
        // Starting from zero, adding the cells gives just the totals BuildRuns stored, so the loop
        // can be skipped. A weight sum of -0.0 is kept out because the stored total was started
        // from +0.0 and could differ in sign.
        if (s.area == 0.0 && s.weightSum == 0.0 && !std::signbit(s.weightSum)) {
            s.area = unitAreas[z];
            s.weightSum = unitWeightSums[z];
        } else {
            // With earlier sums present, the cells are added singly: adding the zone's total at
            // once could round differently from adding its weights one after another.
            for (std::size_t k = begins[z]; k < begins[z + 1]; ++k) {
                s.area += 1.0;
                s.weightSum += cells[k].weight;
            }
        }
        plain[i]->file->PutZoneSums(zone, s);
    }
}

namespace {

// sums[i] (area, value sum, weight sum) += the cells of grids[i] over the
// runs, for i < N, in the order of the cells, a cell's share g of
// `shares` (clamped to [0, 1]) counting 0: as AddTo adds the value with
// weight 1 - g where g is below 1, then 0 with weight g where g is above
// 0. A cell whose share is not a number is not counted.
template <int N, bool UnitWeights>
void SumShareRuns(const ZoneCells::Cell* cells, double** const* grids, double** shares,
                  zonalstatistic::ZoneSums* sums, const auto* begin, const auto* end) {
    double area[N];
    double total[N];
    double weightSum[N];
    for (int i = 0; i < N; ++i) {
        area[i] = sums[i].area;
        total[i] = sums[i].cellCount;
        weightSum[i] = sums[i].weightSum;
    }
    for (const auto* run = begin; run != end; ++run) {
        const double* v[N];
        for (int i = 0; i < N; ++i) v[i] = grids[i][run->row] + run->first;
        const double* g = shares[run->row] + run->first;
        const ZoneCells::Cell* p = cells + run->begin;
        for (int k = 0; k < run->count; ++k) {
            // A cell of value 8, weight 2 and share 0.25 first adds area 0.75, value 12 and weight
            // 1.5, then area 0.25, value 0 and weight 0.5. Together that is area 1, value 12 and
            // weight 2. A share of 0 or less takes only the first part, a share of 1 or more only
            // the second.
            const double share = std::clamp(g[k], 0.0, 1.0);
            if (share < 1.0) {
                const double rest = 1.0 - share;
                if constexpr (UnitWeights) {
                    // x * 1 is x to the last digit.
#pragma GCC unroll 4
                    for (int i = 0; i < N; ++i) {
                        area[i] += rest;
                        total[i] += v[i][k] * rest;
                        weightSum[i] += rest;
                    }
                } else {
                    const double w = p[k].weight;
#pragma GCC unroll 4
                    for (int i = 0; i < N; ++i) {
                        area[i] += rest;
                        total[i] += v[i][k] * w * rest;
                        weightSum[i] += w * rest;
                    }
                }
            }
            if (share > 0.0) {
                if constexpr (UnitWeights) {
                    // 0 * share is +0 for a share in (0, 1].
#pragma GCC unroll 4
                    for (int i = 0; i < N; ++i) {
                        area[i] += share;
                        // Adding +0 looks idle but turns a total of -0.0 into +0.0, as AddTo
                        // would.
                        total[i] += 0.0;
                        weightSum[i] += share;
                    }
                } else {
                    const double w = p[k].weight;
#pragma GCC unroll 4
                    for (int i = 0; i < N; ++i) {
                        area[i] += share;
                        // The product is written out because it is not +0 for each weight: a
                        // negative weight gives -0 and an infinite one gives NaN, and the total
                        // has to follow AddTo in these cases too.
                        total[i] += 0.0 * w * share;
                        weightSum[i] += w * share;
                    }
                }
            }
        }
    }
    for (int i = 0; i < N; ++i) {
        sums[i].area = area[i];
        sums[i].cellCount = total[i];
        sums[i].weightSum = weightSum[i];
    }
}

template <int N>
void SumShareRuns(bool unitWeights, const ZoneCells::Cell* cells, double** const* grids,
                  double** shares, zonalstatistic::ZoneSums* sums, const auto* begin,
                  const auto* end) {
    if (unitWeights) {
        SumShareRuns<N, true>(cells, grids, shares, sums, begin, end);
    } else {
        SumShareRuns<N, false>(cells, grids, shares, sums, begin, end);
    }
}

}  // namespace

// Has the same preconditions as AddPlainSources, and in addition one share grid for the whole
// group, since only that of the first source is read. Area and weight depend on the shares here,
// so the totals stored by BuildRuns cannot be used.
void ZoneCells::AddShareSources(int zone, const Source* const* group, int count) const {
    const std::size_t z = static_cast<std::size_t>(zone);
    const Run* begin = runs.data() + runBegins[z];
    const Run* end = runs.data() + runBegins[z + 1];
    zonalstatistic::ZoneSums sums[kPlainGroup];
    double** grids[kPlainGroup];
    for (int i = 0; i < count; ++i) {
        group[i]->file->TakeZoneSums(zone, sums[i]);
        grids[i] = group[i]->grid;
    }
    const bool unit = unitWeights[z] != 0;
    double** shares = group[0]->share;
    switch (count) {
        case 1:
            SumShareRuns<1>(unit, cells.data(), grids, shares, sums, begin, end);
            break;
        case 2:
            SumShareRuns<2>(unit, cells.data(), grids, shares, sums, begin, end);
            break;
        case 3:
            SumShareRuns<3>(unit, cells.data(), grids, shares, sums, begin, end);
            break;
        default:
            SumShareRuns<kPlainGroup>(unit, cells.data(), grids, shares, sums, begin, end);
            break;
    }
    for (int i = 0; i < count; ++i) group[i]->file->PutZoneSums(zone, sums[i]);
}

namespace {

// One run's row of a source's grids; null grids are not given.
struct SourceRow {
    const double* values;
    const double* addend;
    const double* presence;
    const double* share;
};

// Adds the cells [first, first + count) of a run to `sums` as AddTo does,
// each cell's weight from the list (`weights`, which weights as the file)
// or else from `file`; the sums stay in registers over the run.
template <bool Addend, bool Presence, bool ValidOnly, bool Share>
void AddSourceRun(zonalstatistic::ZoneSums& sums, const SourceRow& g, int row, int first, int count,
                  const ZoneCells::Cell* weights, const zonalstatistic& file, double nd) {
    zonalstatistic::ZoneSums s = sums;
    for (int k = 0; k < count; ++k) {
        const int c = first + k;
        double value = g.values[c];
        if constexpr (Addend) value += g.addend[c];
        if constexpr (Presence) {
            // A cell marked as missing in the presence grid counts as 0, addend included, but
            // still brings its area and weight unless the valid-only test below drops it.
            if (g.presence[c] == nd) value = 0.0;
        }
        if constexpr (ValidOnly) {
            // With a no-data value of -9999 a value must be above -9998 to count. The negated
            // comparison also drops NaN. A dropped cell adds neither area nor weight.
            if (!(value > nd + 1.0)) continue;
        }
        const zonalstatistic::CellWeight weight =
            weights != nullptr ? weights[k].Weight() : file.WeightOf(row, c);
        if constexpr (Share) {
            const double share = std::clamp(g.share[c], 0.0, 1.0);
            if (share < 1.0) zonalstatistic::AddTo(s, value, 1.0 - share, weight);
            if (share > 0.0) zonalstatistic::AddTo(s, 0.0, share, weight);
        } else {
            zonalstatistic::AddTo(s, value, 1.0, weight);
        }
    }
    sums = s;
}

using SourceRunAdder = void (*)(zonalstatistic::ZoneSums&, const SourceRow&, int, int, int,
                                const ZoneCells::Cell*, const zonalstatistic&, double);

// Builds one function pointer per flag number, so the grids a source has are tested once per zone
// and not once per cell. Bit 1 is the addend, 2 the presence, 4 valid-only and 8 the share.
template <std::size_t... Flags>
constexpr std::array<SourceRunAdder, sizeof...(Flags)> SourceRunAdders(
    std::index_sequence<Flags...>) {
    return {
        &AddSourceRun<(Flags & 1) != 0, (Flags & 2) != 0, (Flags & 4) != 0, (Flags & 8) != 0>...};
}

// The adder of each combination of addend, presence, valid-only and share.
constexpr std::array<SourceRunAdder, 16> kSourceRunAdders =
    SourceRunAdders(std::make_index_sequence<16>());

}  // namespace

// The general pass for one source, with any mix of optional grids. It leaves the file untouched
// when it is disabled or does not have the zone.
void ZoneCells::AddSource(int zone, const Source& source) const {
    zonalstatistic& file = *source.file;
    zonalstatistic::ZoneSums sums;
    if (!file.TakeZoneSums(zone, sums)) return;
    // The weights stored in the list stand for the grid of `weightSource` only; a file with
    // another weight grid or other grid bounds has its weights looked up cell by cell.
    const bool sameWeights = file.SameCellWeights(*weightSource);
    const std::size_t z = static_cast<std::size_t>(zone);
    // The bits must match those decoded in SourceRunAdders: a source with an addend and a share,
    // for example, takes entry 1 + 8 = 9.
    const SourceRunAdder add =
        kSourceRunAdders[(source.addend != nullptr ? 1U : 0U) |
                         (source.presence != nullptr ? 2U : 0U) | (source.validOnly ? 4U : 0U) |
                         (source.share != nullptr ? 8U : 0U)];
    for (std::size_t j = runBegins[z]; j < runBegins[z + 1]; ++j) {
        const Run& run = runs[j];
        const int r = run.row;
        const SourceRow row{source.grid[r], source.addend != nullptr ? source.addend[r] : nullptr,
                            source.presence != nullptr ? source.presence[r] : nullptr,
                            source.share != nullptr ? source.share[r] : nullptr};
        add(sums, row, r, run.first, run.count, sameWeights ? cells.data() + run.begin : nullptr,
            file, source.nodata);
    }
    file.PutZoneSums(zone, sums);
}

// The thread count passed on only influences how many files share a pass; `parallel` itself goes
// to ForEachTask with the work.
void ZoneCells::AddSources(const Source* sources, int count, bool parallel) const {
    AddSourcesOfZones(sources, count, parallel ? omp_get_max_threads() : 1,
                      [&](const std::vector<std::size_t>& costs, const auto& work) {
                          ForEachTask(costs, parallel, work);
                      });
}

void ZoneCells::AddSources(const Source* sources, int count, RowTeam& team) const {
    AddSourcesOfZones(sources, count, RowTeam::Threads(),
                      [&](const std::vector<std::size_t>& costs, const auto& work) {
                          ForEachTask(costs, team, work);
                      });
}

template <class ForEach>
void ZoneCells::AddSourcesOfZones(const Source* sources, int count, int threads,
                                  const ForEach& forEachTask) const {
    std::vector<const Source*> plain;
    std::vector<const Source*> other;
    // Groups of files of one share grid, values of their grids only, the
    // cells weighted as at Build: group g begins at shared[shareBegins[g]].
    std::vector<const Source*> shared;
    std::vector<std::size_t> shareBegins;
    std::vector<const Source*> shareFiles;
    for (int i = 0; i < count; ++i) {
        const Source& s = sources[i];
        if (!s.file->IsEnabled()) continue;
        // Sources that pass this test need nothing but their grid, the list's weights and perhaps
        // a share, which is what the grouped passes can handle.
        const bool valuesOnly = s.addend == nullptr && s.presence == nullptr && !s.validOnly &&
                                s.file->SameCellWeights(*weightSource);
        if (valuesOnly && s.share == nullptr) {
            plain.push_back(&s);
        } else if (valuesOnly) {
            shareFiles.push_back(&s);
        } else {
            other.push_back(&s);
        }
    }
    if (plain.empty() && other.empty() && shareFiles.empty()) return;
    // A file given twice has its passes over a zone run in order on one
    // thread; otherwise a zone's passes are tasks of their own.
    std::vector<const zonalstatistic*> files;
    for (const auto* list : {&plain, &shareFiles, &other})
        for (const Source* s : *list) files.push_back(s->file);
    // Sorting brings equal pointers next to each other, which is what adjacent_find needs to
    // notice a repeated file.
    std::sort(files.begin(), files.end());
    const bool byZone = std::adjacent_find(files.begin(), files.end()) != files.end();
    // Passes of fewer files only where they can run on several threads.
    const int passThreads = byZone ? 1 : threads;
    const int plainGroup = GroupSize(static_cast<int>(plain.size()), passThreads);
    const int shareGroup = GroupSize(static_cast<int>(shareFiles.size()), passThreads);
    for (const Source* s : shareFiles) AddToShareGroup(s, shareGroup, shared, shareBegins);
    // The closing bound gives the last share group an end; without share files it is the only
    // entry, and the loop over the groups does not run.
    shareBegins.push_back(shared.size());
    // The passes over a zone: groups of plain files, groups of one share
    // grid's files, then each other file alone. A task is one pass over one
    // zone, so a large zone's files can be summed on several threads.
    enum class Kind { values, share, single };
    struct Pass {
        const Source* const* sources;
        int count;
        Kind kind;
    };
    // The passes point into `plain`, `shared` and `other`, so these vectors must not grow from
    // here on: a reallocation would leave the pointers dangling.
    std::vector<Pass> passes;
    for (std::size_t i = 0; i < plain.size(); i += static_cast<std::size_t>(plainGroup)) {
        const int n = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(plainGroup), plain.size() - i));
        passes.push_back({plain.data() + i, n, Kind::values});
    }
    for (std::size_t g = 0; g + 1 < shareBegins.size(); ++g) {
        passes.push_back({shared.data() + shareBegins[g],
                          static_cast<int>(shareBegins[g + 1] - shareBegins[g]), Kind::share});
    }
    // The loop variable has to be a reference, because &s must be the address of the vector's
    // element and not of a copy that ends with the iteration.
    for (const Source*& s : other) passes.push_back({&s, 1, Kind::single});
    const std::size_t passCount = passes.size();
    // Costs are laid out zone by zone with the passes of a zone side by side, and the task number
    // is decoded the same way below. A pass of 2 files over a zone of 100 cells costs 200.
    std::vector<std::size_t> costs(zoneCosts.size() * passCount);
    for (std::size_t z = 0; z < zoneCosts.size(); ++z) {
        for (std::size_t j = 0; j < passCount; ++j)
            costs[z * passCount + j] = zoneCosts[z] * static_cast<std::size_t>(passes[j].count);
    }
    const auto run = [&](int zone, const Pass& pass) {
        if (pass.kind == Kind::single) {
            AddSource(zone, *pass.sources[0]);
            return;
        }
        // A zone a file of the group does not have is left out for all of
        // them.
        zonalstatistic::ZoneSums probe;
        bool all = true;
        for (int k = 0; k < pass.count; ++k)
            all = all && pass.sources[k]->file->TakeZoneSums(zone, probe);
        // Files of the group that do have the zone still receive their cells, one file at a time;
        // AddSource returns at once for the others. The grouped functions cannot be used, as they
        // would write back sums that were never taken.
        if (!all) {
            for (int k = 0; k < pass.count; ++k) AddSource(zone, *pass.sources[k]);
        } else if (pass.kind == Kind::share) {
            AddShareSources(zone, pass.sources, pass.count);
        } else {
            AddPlainSources(zone, pass.sources, pass.count);
        }
    };
    if (byZone) {
        // Plain zone costs are enough here: each zone goes through the same passes, so its work
        // grows with its number of cells.
        forEachTask(zoneCosts, [&](int zone) {
            for (const Pass& pass : passes) run(zone, pass);
        });
        return;
    }
    // With 3 passes, task 7 is pass 1 of zone 2. Tasks may run at the same time because no file
    // occurs twice on this path, so two tasks never add to the same zone of the same file.
    forEachTask(costs, [&](int task) {
        run(task / static_cast<int>(passCount), passes[static_cast<std::size_t>(task) % passCount]);
    });
}

// Shrinks the group until one pass over the largest zone costs no more than an equal share of the
// work per thread, or until it is 1. With a largest zone of 100 cells, 400 cells in total, 4 files
// and 8 threads, 2 is the first size that fits, as 100 * 2 * 8 = 1600 = 400 * 4. The result is
// never below 1, which the caller needs as its loop step.
int ZoneCells::GroupSize(int files, int threads) const {
    if (threads <= 1 || zoneCosts.empty()) return kPlainGroup;
    const std::size_t largest = *std::max_element(zoneCosts.begin(), zoneCosts.end());
    const std::size_t total = begins.back() * static_cast<std::size_t>(files);
    int size = kPlainGroup;
    while (size > 1 && largest * static_cast<std::size_t>(size * threads) > total) --size;
    return size;
}

// Only the latest group can be joined, so sources of one share grid end up together only when they
// follow each other; share grids A, B, A make three groups.
void ZoneCells::AddToShareGroup(const Source* source, int limit, std::vector<const Source*>& shared,
                                std::vector<std::size_t>& shareBegins) {
    // A group's files are summed side by side from copies of their sums, so
    // a file appears at most once in a group.
    bool joins = !shareBegins.empty() &&
                 shared.size() - shareBegins.back() < static_cast<std::size_t>(limit) &&
                 shared.back()->share == source->share;
    // When the source cannot join anyway, the loop starts at the end of `shared` and does nothing.
    for (std::size_t k = joins ? shareBegins.back() : shared.size(); k < shared.size(); ++k) {
        if (shared[k]->file == source->file) joins = false;
    }
    if (!joins) shareBegins.push_back(shared.size());
    shared.push_back(source);
}
