// The glacier part of the snow module's time step: the glacier statistics
// and mass balance of each cell, the three linear storages (ice, firn, snow
// on glaciers) of every glacier subbasin and its runoff into the soil
// model's per-subbasin array, and the glacier grids' output.
#include <algorithm>

#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "snow/snowmod.h"

using snow::IsDynamicGlacierMethod;

namespace {

double* RowOf(double** grid, int r) { return grid != nullptr ? grid[r] : nullptr; }

}  // namespace

std::vector<schneemodellklasse::Statistics*> schneemodellklasse::GlacierStatistics() {
    std::vector<Statistics*> list;
    for (Statistics* s : {&qfirnStats, &qiceStats, &qSnowOnGlacStats, &qglacStats,
                          &snowWithoutGlaciersStats, &firnStats, &gmbStats1, &gmbStats2}) {
        if (s->file) list.push_back(s);
    }
    return list;
}

// Before the glacier loops of a step: the per-row sums sized, and whether
// a subbasin file of the glacier statistics is written.
bool schneemodellklasse::BeginGlacierSums() {
    if (glacierGrid == nullptr) return false;
    glacierRowSums.resize(static_cast<std::size_t>(nrows) + 1);
    return GlacierStatisticsCellsFor(
        {&qfirnStats, &qiceStats, &qSnowOnGlacStats, &firnStats, &gmbStats1, &gmbStats2});
}

// Per cell of the model area: the glacier mass balance and the subbasins'
// area-weighted melt sums, row by row into per-row sums that are then added
// in row order (AddGlacierRowSums), so that the sums are the same for any
// thread count and whatever statistics are written. The statistics read
// the mass balance the rows leave, so they follow the rows.
void schneemodellklasse::GlacierSumsAndStatistics(RowTeam& team, bool statistics) {
    GlacierSums(team);
    if (statistics) GlacierStatisticsOfTheStep(team);
}

void schneemodellklasse::GlacierSums(RowTeam& team) {
    const double nd = nodataValue;
    const bool dynamic = IsDynamicGlacierMethod(glacierSettings.glacierMethod);
    const auto row = [&](int r) {
        std::vector<RowGlacierSums>& sums = glacierRowSums[static_cast<std::size_t>(r)];
        sums.clear();
        const double* zone = zoneGrid[r];
        const double* regions = RowOf(instanceRegions, r);
        const double* weights = RowOf(relCellArea, r);
        const double* share = glacierGrid[r];
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zone[c] == nd) continue;
            if (regions != nullptr && regions[c] != processNumber) continue;
            const int zs = SubbasinOf(r, c);
            if (zs == 0) continue;
            const double g = std::clamp(share[c], 0.0, 1.0);
            const double w = weights != nullptr && weights[c] > zonalstatistic::kWeightThreshold
                                 ? weights[c]
                                 : 1.0;
            if (sums.empty() || sums.back().subbasin != zs) sums.push_back({zs, {}});
            snow::GlacierStepSums& s = sums.back().sums;
            s.weight += w;
            if (!(g > 0.0)) continue;
            const double firn = firnWE != nullptr ? firnWE[r][c] : 0.0;
            const double h = firn > 0.0 ? 1.0 : 0.0;
            const double snowMelt = snowMeltOnGlacier != nullptr ? snowMeltOnGlacier[r][c] : 0.0;
            const double iceMelt = meltFromIce[r][c];
            // The cell step advanced the mass balance by the cell's own terms.
            if (dynamic && inputMass != nullptr) {
                massBalance[r][c] += mobileMass[r][c] + deposition[r][c] - inputMass[r][c];
            }
            s.glacierWeight += w * g;
            s.ice += w * g * iceMelt;
            s.firn += w * g * (h * snowMelt + meltFromFirn[r][c]);
            s.snow += w * g * (1.0 - h) * snowMelt;
            s.iceAndFirn += w * g * (iceMelt + meltFromFirn[r][c]);
        }
    };
    team.ForEachRow(firstRow, lastRow, row);
}

// The rows' sums by subbasin, added in row order.
void schneemodellklasse::AddGlacierRowSums() {
    std::fill(glacierStepSums.begin(), glacierStepSums.end(), snow::GlacierStepSums{});
    for (int r = firstRow; r <= lastRow; ++r) {
        for (const RowGlacierSums& part : glacierRowSums[static_cast<std::size_t>(r)]) {
            snow::GlacierStepSums& s = glacierStepSums[static_cast<std::size_t>(part.subbasin)];
            s.weight += part.sums.weight;
            s.glacierWeight += part.sums.glacierWeight;
            s.ice += part.sums.ice;
            s.firn += part.sums.firn;
            s.snow += part.sums.snow;
            s.iceAndFirn += part.sums.iceAndFirn;
        }
    }
}

namespace {

// A subbasin file of the glacier statistics with its sums of one subbasin,
// taken out for the subbasin's cells and put back after them.
struct GlacierFileSums {
    zonalstatistic* file = nullptr;
    bool sameWeights = false;  // weights its cells as the cell list
    zonalstatistic::ZoneSums sums;

    void Add(const ZoneCells::Cell& cell, double value, double weight) {
        if (file == nullptr) return;
        zonalstatistic::AddTo(sums, value, weight,
                              sameWeights ? cell.Weight() : file->WeightOf(cell.row, cell.column));
    }
};

}  // namespace

// The subbasin files of the glacier statistics of the step, each subbasin's
// cells in row order, all files in one pass over them, the subbasins shared
// out among the team's threads. A cell adds its value with its glacier share
// as weight and 0 with the rest; a cell without glacier adds 0 with weight 1.
void schneemodellklasse::GlacierStatisticsOfTheStep(RowTeam& team) {
    const bool dynamic = IsDynamicGlacierMethod(glacierSettings.glacierMethod);
    Statistics* const order[] = {&qfirnStats, &qiceStats, &qSnowOnGlacStats,
                                 &firnStats,  &gmbStats1, &gmbStats2};
    glacierStatisticsCells.ForEachZone(team, [&](int zone, const ZoneCells::Cell* begin,
                                                 const ZoneCells::Cell* end) {
        GlacierFileSums files[6];
        for (int i = 0; i < 6; ++i) {
            zonalstatistic* file = order[i]->file.get();
            if (file == nullptr || !file->TakeZoneSums(zone, files[i].sums)) continue;
            files[i].file = file;
            files[i].sameWeights = file->SameCellWeights(*glacierStatisticsWeights);
        }
        auto& [qfirn, qice, qSnow, firnFile, gmb1, gmb2] = files;
        for (const ZoneCells::Cell* p = begin; p != end; ++p) {
            const int r = p->row;
            const int c = p->column;
            const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            if (!(g > 0.0)) {
                qfirn.Add(*p, 0.0, 1.0);
                qice.Add(*p, 0.0, 1.0);
                qSnow.Add(*p, 0.0, 1.0);
                if (dynamic) {
                    firnFile.Add(*p, 0.0, 1.0);
                    gmb1.Add(*p, 0.0, 1.0);
                }
                continue;
            }
            const double firn = firnWE != nullptr ? firnWE[r][c] : 0.0;
            const double h = firn > 0.0 ? 1.0 : 0.0;
            const double snowMelt = snowMeltOnGlacier != nullptr ? snowMeltOnGlacier[r][c] : 0.0;
            qfirn.Add(*p, h * snowMelt + meltFromFirn[r][c], g);
            qfirn.Add(*p, 0.0, 1.0 - g);
            qice.Add(*p, meltFromIce[r][c], g);
            qice.Add(*p, 0.0, 1.0 - g);
            qSnow.Add(*p, (1.0 - h) * snowMelt, g);
            qSnow.Add(*p, 0.0, 1.0 - g);
            if (dynamic) {
                firnFile.Add(*p, firn, g);
                firnFile.Add(*p, 0.0, 1.0 - g);
                gmb1.Add(*p, massBalance[r][c], g);
                gmb1.Add(*p, 0.0, 1.0 - g);
                gmb2.Add(*p, massBalance[r][c], g);
            }
        }
        for (GlacierFileSums& f : files) {
            if (f.file != nullptr) f.file->PutZoneSums(zone, f.sums);
        }
    });
}

// Whether one of the subbasin files `files` of the glacier statistics is
// written; then the cell list of those files is built (at the first step).
bool schneemodellklasse::GlacierStatisticsCellsFor(std::initializer_list<Statistics*> files) {
    const zonalstatistic* first = nullptr;
    for (Statistics* s : files) {
        if (s->file && s->file->IsEnabled()) {
            first = s->file.get();
            break;
        }
    }
    if (first == nullptr || glacierGrid == nullptr) return false;
    if (!glacierStatisticsCells.Built()) {
        const double nd = nodataValue;
        glacierStatisticsCells.Build(firstRow, lastRow, rowColumnRanges, subbasins.count, *first,
                                     [&](int r, int c) {
                                         if (zoneGrid[r][c] == nd) return -1;
                                         const double* regions = RowOf(instanceRegions, r);
                                         if (regions != nullptr && regions[c] != processNumber) {
                                             return -1;
                                         }
                                         return SubbasinOf(r, c);
                                     });
        glacierStatisticsWeights = first;
    }
    return true;
}

// The melt of each glacier subbasin drains through three linear storages
// per unit of glacier area; R = fg (Qice + Qfirn + Qsnow) is the subbasin's
// runoff per unit of its area, written into the soil model's array, to which
// the soil step adds the runoff of the subbasin's other cells.
void schneemodellklasse::GlacierRunoff(long hour, long day, long month, long year) {
    if (glacierGrid == nullptr) return;
    const snow::GlacierSettings& s = glacierSettings;
    const double aIce = snow::StorageRecession(s.kice_els, timeStep);
    const double aFirn = snow::StorageRecession(s.kfirn_els, timeStep);
    const double aSnow = snow::StorageRecession(s.ksnow_els, timeStep);
    for (int j = 1; j <= subbasins.count; ++j) {
        const std::size_t i = static_cast<std::size_t>(j);
        glacierRunoff[i] = 0.0;
        if (glacierFlags[i] == 0) continue;
        const snow::GlacierStepSums& sums = glacierStepSums[i];
        const double W = sums.weight;
        meanIceMelt[i] = W > 0.0 ? sums.ice / W : 0.0;
        meanFirnMelt[i] = W > 0.0 ? sums.firn / W : 0.0;
        meanSnowMeltOnGlacier[i] = W > 0.0 ? sums.snow / W : 0.0;
        const double fg = W > 0.0 ? sums.glacierWeight / W : 0.0;
        if (fg > 0.0) {
            Qice_slr[i] = snow::LinearStorageOutflow(Qice_slr[i], meanIceMelt[i] / fg, aIce);
            Qfirn_slr[i] = snow::LinearStorageOutflow(Qfirn_slr[i], meanFirnMelt[i] / fg, aFirn);
            Qsnow_slr[i] =
                snow::LinearStorageOutflow(Qsnow_slr[i], meanSnowMeltOnGlacier[i] / fg, aSnow);
            glacierRunoff[i] = fg * (Qice_slr[i] + Qfirn_slr[i] + Qsnow_slr[i]);
        } else {
            Qice_slr[i] = Qfirn_slr[i] = Qsnow_slr[i] = 0.0;
        }
        if (subbasinRunoff != nullptr) subbasinRunoff[0][j] = glacierRunoff[i];
    }
    if (GlacierStatisticsCellsFor({&qglacStats})) {
        // Every cell of a subbasin adds the subbasin's runoff.
        zonalstatistic& file = *qglacStats.file;
        const bool sameWeights = file.SameCellWeights(*glacierStatisticsWeights);
        glacierStatisticsCells.ForEachZone(
            false, [&](int zone, const ZoneCells::Cell* begin, const ZoneCells::Cell* end) {
                GlacierFileSums f{&file, sameWeights, {}};
                if (!file.TakeZoneSums(zone, f.sums)) return;
                const double runoff = glacierRunoff[static_cast<std::size_t>(zone)];
                for (const ZoneCells::Cell* p = begin; p != end; ++p) f.Add(*p, runoff, 1.0);
                file.PutZoneSums(zone, f.sums);
            });
    }
    if (qglacStats.file) qglacStats.file->EndStep(year, month, day, hour);
}

void schneemodellklasse::WriteGlacierGrids() {
    if (glacierGrid == nullptr) return;
    const auto index = [&](double** grid) {
        for (const OwnedGrid& g : ownedGrids) {
            if (g.data == grid) return g.index;
        }
        return 0;
    };
    for (double** grid : {meltFromFirn, meltFromIce}) UpdatePoolGrid(index(grid), 1, 0);
    if (!IsDynamicGlacierMethod(glacierSettings.glacierMethod)) return;
    WritePoolStack(firnStackIndex);
    for (double** grid :
         {massBalance, oldMassBalance, solidOnGlacier, liquidOnGlacier, totalOnGlacier,
          snowMeltOnGlacier, surfTempOnGlacier, snowTempOnGlacier, snowEvaporationOnGlacier}) {
        if (grid != nullptr) UpdatePoolGrid(index(grid), 1, 0);
    }
}
