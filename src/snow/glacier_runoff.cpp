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

// Grids of fewer cells than this sum their glacier cells on the calling thread.
constexpr long kLeastParallelGlacierCells = 4096;

}  // namespace

std::vector<schneemodellklasse::Statistics*> schneemodellklasse::GlacierStatistics() {
    std::vector<Statistics*> list;
    for (Statistics* s : {&qfirnStats, &qiceStats, &qSnowOnGlacStats, &qglacStats,
                          &snowWithoutGlaciersStats, &firnStats, &gmbStats1, &gmbStats2}) {
        if (s->file) list.push_back(s);
    }
    return list;
}

// Per cell of the model area: the glacier mass balance and the subbasins'
// area-weighted melt sums, row by row in parallel into per-row sums that are
// then added in row order, so that the sums are the same for any thread
// count and whatever statistics are written.
// The statistics read the mass balance the rows leave, so they follow the
// rows in the same region; the rows' sums are added after it.
void schneemodellklasse::GlacierStepSumsAndBalance() {
    if (glacierGrid == nullptr && thawDepth == nullptr) return;
    if (glacierGrid != nullptr) glacierRowSums.resize(static_cast<std::size_t>(nrows) + 1);
    const std::vector<const zonalstatistic*> files = GlacierStatisticsFiles();
    if (glacierGrid == nullptr && files.empty()) return;
    const bool parallel = static_cast<long>(nrows) * ncols >= kLeastParallelGlacierCells &&
                          RowsWorthParallel(firstRow, lastRow);
    RunRowTeam(parallel, [&](RowTeam& team) {
        if (glacierGrid != nullptr) GlacierSums(team);
        GlacierStatisticsOfTheStep(team, files);
    });
    if (glacierGrid != nullptr) AddGlacierRowSums();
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

// The glacier and permafrost statistics of the step. The files are summed
// side by side, each adding its cells in row order.
void schneemodellklasse::GlacierStatisticsOfTheStep(
    RowTeam& team, const std::vector<const zonalstatistic*>& files) {
    team.ForEachTaskGroup(static_cast<int>(files.size()), [&](int begin, int end) {
        GlacierStatisticsOfFiles(files.data() + begin, files.data() + end);
    });
}

// The enabled files of the glacier and permafrost statistics.
std::vector<const zonalstatistic*> schneemodellklasse::GlacierStatisticsFiles() {
    std::vector<const zonalstatistic*> files;
    for (Statistics* s : GlacierStatistics()) {
        if (s->file->IsEnabled()) files.push_back(s->file.get());
    }
    if (thawDepthStats.file && thawDepthStats.file->IsEnabled()) {
        files.push_back(thawDepthStats.file.get());
    }
    return files;
}

// The cells of the glacier and permafrost statistics for the files
// [begin, end) only.
void schneemodellklasse::GlacierStatisticsOfFiles(const zonalstatistic* const* begin,
                                                  const zonalstatistic* const* end) {
    const double nd = nodataValue;
    const bool dynamic = IsDynamicGlacierMethod(glacierSettings.glacierMethod);
    // Each file of the group once, with whether it weights the cells as the
    // group's first file: a cell's weight is then looked up once for all.
    struct Target {
        zonalstatistic* file = nullptr;
        bool sharedWeight = false;
    };
    const zonalstatistic& first = **begin;
    const auto target = [&](const Statistics& s) {
        Target t;
        if (s.file && std::find(begin, end, s.file.get()) != end) {
            t.file = s.file.get();
            t.sharedWeight = t.file->SameCellWeights(first);
        }
        return t;
    };
    const Target thawDepthTarget = target(thawDepthStats);
    const Target snowTarget = target(snowWithoutGlaciersStats);
    const Target qfirnTarget = target(qfirnStats);
    const Target qiceTarget = target(qiceStats);
    const Target qSnowTarget = target(qSnowOnGlacStats);
    const Target firnTarget = target(firnStats);
    const Target gmb1Target = target(gmbStats1);
    const Target gmb2Target = target(gmbStats2);
    zonalstatistic::CellWeight cellWeight;
    const auto add = [&](const Target& t, int r, int c, int z, double value, double weight) {
        if (t.file == nullptr) return;
        t.file->AddWeightedValue(z, value, weight,
                                 t.sharedWeight ? cellWeight : t.file->WeightOf(r, c));
    };
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* zone = zoneGrid[r];
        const double* regions = RowOf(instanceRegions, r);
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zone[c] == nd) continue;
            if (regions != nullptr && regions[c] != processNumber) continue;
            const int code = static_cast<int>(zone[c]);
            const int z = code >= 0 && code <= maxZoneCode ? zoneIndex[code] : 0;
            cellWeight = first.WeightOf(r, c);
            if (thawDepth != nullptr) add(thawDepthTarget, r, c, z, thawDepth[r][c], 1.0);
            if (glacierGrid == nullptr) continue;
            const int zs = SubbasinOf(r, c);
            const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            const double held = snowStorageSolid[r][c] + snowStorageLiquid[r][c];
            add(snowTarget, r, c, z, held, 1.0 - g);
            add(snowTarget, r, c, z, 0.0, g);
            const double firn = firnWE != nullptr ? firnWE[r][c] : 0.0;
            const double h = firn > 0.0 ? 1.0 : 0.0;
            const double snowMelt = snowMeltOnGlacier != nullptr ? snowMeltOnGlacier[r][c] : 0.0;
            if (g > 0.0) {
                add(qfirnTarget, r, c, zs, h * snowMelt + meltFromFirn[r][c], g);
                add(qfirnTarget, r, c, zs, 0.0, 1.0 - g);
                add(qiceTarget, r, c, zs, meltFromIce[r][c], g);
                add(qiceTarget, r, c, zs, 0.0, 1.0 - g);
                add(qSnowTarget, r, c, zs, (1.0 - h) * snowMelt, g);
                add(qSnowTarget, r, c, zs, 0.0, 1.0 - g);
                if (dynamic) {
                    add(firnTarget, r, c, zs, firn, g);
                    add(firnTarget, r, c, zs, 0.0, 1.0 - g);
                    add(gmb1Target, r, c, zs, massBalance[r][c], g);
                    add(gmb1Target, r, c, zs, 0.0, 1.0 - g);
                    add(gmb2Target, r, c, zs, massBalance[r][c], g);
                }
            } else {
                for (const Target* t : {&qfirnTarget, &qiceTarget, &qSnowTarget}) {
                    add(*t, r, c, zs, 0.0, 1.0);
                }
                if (dynamic) {
                    add(firnTarget, r, c, zs, 0.0, 1.0);
                    add(gmb1Target, r, c, zs, 0.0, 1.0);
                }
            }
        }
    }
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
    if (qglacStats.file && qglacStats.file->IsEnabled()) {
        const double nd = nodataValue;
        for (int r = firstRow; r <= lastRow; ++r) {
            const double* regions = RowOf(instanceRegions, r);
            for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
                if (zoneGrid[r][c] == nd) continue;
                if (regions != nullptr && regions[c] != processNumber) continue;
                const int zs = SubbasinOf(r, c);
                qglacStats.file->AddValue(r, c, zs, glacierRunoff[static_cast<std::size_t>(zs)],
                                          1.0);
            }
        }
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
