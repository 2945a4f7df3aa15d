// The glacier part of the snow module's time step: the glacier statistics
// and mass balance of each cell, the three linear storages (ice, firn, snow
// on glaciers) of every glacier subbasin and its runoff into the soil
// model's per-subbasin array, and the glacier grids' output.
#include <algorithm>

#include "framework/grid_pool.h"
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

// Per cell of the model area (serial, in row order, so that every sum is the
// same for any thread count): the glacier mass balance, the glacier and
// permafrost statistics and the subbasins' area-weighted melt sums.
void schneemodellklasse::GlacierStepSumsAndBalance() {
    if (glacierGrid == nullptr && thawDepth == nullptr) return;
    const double nd = nodataValue;
    const bool dynamic = IsDynamicGlacierMethod(glacierSettings.glacierMethod);
    std::fill(glacierStepSums.begin(), glacierStepSums.end(), snow::GlacierStepSums{});
    const auto add = [](Statistics& s, int r, int c, int z, double value, double weight) {
        if (s.file && s.file->IsEnabled()) s.file->AddValue(r, c, z, value, weight);
    };
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* zone = zoneGrid[r];
        const double* regions = RowOf(instanceRegions, r);
        const double* weights = RowOf(relCellArea, r);
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zone[c] == nd) continue;
            if (regions != nullptr && regions[c] != processNumber) continue;
            const int code = static_cast<int>(zone[c]);
            const int z = code >= 0 && code <= maxZoneCode ? zoneIndex[code] : 0;
            if (thawDepth != nullptr) add(thawDepthStats, r, c, z, thawDepth[r][c], 1.0);
            if (glacierGrid == nullptr) continue;
            const int zs = SubbasinOf(r, c);
            const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            const double held = snowStorageSolid[r][c] + snowStorageLiquid[r][c];
            add(snowWithoutGlaciersStats, r, c, z, held, 1.0 - g);
            add(snowWithoutGlaciersStats, r, c, z, 0.0, g);
            const double firn = firnWE != nullptr ? firnWE[r][c] : 0.0;
            const double h = firn > 0.0 ? 1.0 : 0.0;
            const double snowMelt = snowMeltOnGlacier != nullptr ? snowMeltOnGlacier[r][c] : 0.0;
            const double firnMelt = h * snowMelt + meltFromFirn[r][c];
            const double iceMelt = meltFromIce[r][c];
            const double snowOnIce = (1.0 - h) * snowMelt;
            if (g > 0.0) {
                if (dynamic) {
                    double& gmb = massBalance[r][c];
                    gmb += snowFraction[r][c] + rainFraction[r][c] - snowMelt - meltFromFirn[r][c] -
                           iceMelt;
                    if (inputMass != nullptr) {
                        gmb += mobileMass[r][c] + deposition[r][c] - inputMass[r][c];
                    }
                    if (snowEvaporationOnGlacier != nullptr) gmb -= snowEvaporationOnGlacier[r][c];
                }
                add(qfirnStats, r, c, zs, firnMelt, g);
                add(qfirnStats, r, c, zs, 0.0, 1.0 - g);
                add(qiceStats, r, c, zs, iceMelt, g);
                add(qiceStats, r, c, zs, 0.0, 1.0 - g);
                add(qSnowOnGlacStats, r, c, zs, snowOnIce, g);
                add(qSnowOnGlacStats, r, c, zs, 0.0, 1.0 - g);
                if (dynamic) {
                    add(firnStats, r, c, zs, firn, g);
                    add(firnStats, r, c, zs, 0.0, 1.0 - g);
                    add(gmbStats1, r, c, zs, massBalance[r][c], g);
                    add(gmbStats1, r, c, zs, 0.0, 1.0 - g);
                    add(gmbStats2, r, c, zs, massBalance[r][c], g);
                }
            } else {
                for (Statistics* s : {&qfirnStats, &qiceStats, &qSnowOnGlacStats}) {
                    add(*s, r, c, zs, 0.0, 1.0);
                }
                if (dynamic) {
                    add(firnStats, r, c, zs, 0.0, 1.0);
                    add(gmbStats1, r, c, zs, 0.0, 1.0);
                }
            }
            if (zs == 0) continue;
            const double w = weights != nullptr && weights[c] > zonalstatistic::kWeightThreshold
                                 ? weights[c]
                                 : 1.0;
            snow::GlacierStepSums& sums = glacierStepSums[static_cast<std::size_t>(zs)];
            sums.weight += w;
            sums.glacierWeight += w * g;
            sums.ice += w * g * iceMelt;
            sums.firn += w * g * firnMelt;
            sums.snow += w * g * snowOnIce;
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
    const double aIce = snow::StorageRecession(s.kice_els);
    const double aFirn = snow::StorageRecession(s.kfirn_els);
    const double aSnow = snow::StorageRecession(s.ksnow_els);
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
