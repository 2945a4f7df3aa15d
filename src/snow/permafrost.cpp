// The permafrost kernel and the snow module's permafrost set-up
// ("[permafrost]" and its grids).
#include "snow/permafrost.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "snow/snowmod.h"

namespace snow {

// Tracks how deep the soil of a cell has thawed and keeps the roots above the frozen ground.
// BuildPermafrost binds the grids and reads the settings; without the thaw grids it leaves the
// feature off. PermafrostCellStep then copies one cell's values out of the row pointers, lets
// PermafrostStep advance them and writes them back. LimitRootDepthToStartThawDepth applies the
// same root limit to all cells, for a run that starts from stored states.
void PermafrostStep(double snow, double alpha, double stepsPerDay, double minSnowAgeRefreeze,
                    double maxSnowFree, PermafrostCell& cell) {
    double limit = 0.0;
    if (snow > maxSnowFree) {
        cell.snowCoverDays += 1.0 / stepsPerDay;
        // With 4 steps a day and a limit of 2 days, the eighth covered step in a row refreezes the
        // soil. Until then the snow-free days and the thaw depth stand still.
        if (cell.snowCoverDays >= minSnowAgeRefreeze) {
            cell.snowFreeDays = 0.0;
            cell.thawDepth = 0.0;
        }
        limit = cell.thawDepth;
    } else {
        // One snow-free step restarts the count, so separate short covers do not add up to a
        // refreeze.
        cell.snowCoverDays = 0.0;
        cell.snowFreeDays += 1.0 / stepsPerDay;
        // Computed anew from the day count, not added up: alpha 0.1 gives 0.2 m after 4 days and
        // 0.3 m after 9.
        cell.thawDepth = alpha * std::sqrt(cell.snowFreeDays);
        limit = cell.thawDepth;
    }
    // Only lowers the root depth; a thaw that deepens later does not raise it here.
    if (cell.rootDepth > limit) cell.rootDepth = limit;
}

}  // namespace snow

// The permafrost set-up when the pool holds "ThawCoeffPermaFrost" and
// "PermafrostThawDepth".
void schneemodellklasse::BuildPermafrost(StatisticsRegistryEntry* registry, int registrySize) {
    // Index 0 means the pool has no such grid.
    if (FindGrid("ThawCoeffPermaFrost", false) == 0 ||
        FindGrid("PermafrostThawDepth", false) == 0) {
        return;
    }
    // Day counts already in the pool are continued; otherwise the module registers its own grid.
    const auto days = [&](const char* poolName) {
        if (const int i = FindGrid(poolName, false); i != 0) return gridPool[i].data;
        return RegisterOwnGrid(poolName, GridOutput{}, firstRow, lastRow, 0.0, nodataValue);
    };
    snowFreeDays = days("SnowFreeDaysGrid");
    snowCoverDays = days("SnowCoverDaysGrid");
    thawCoefficient = gridPool[RequireGrid("ThawCoeffPermaFrost")].data;
    thawDepth = gridPool[RequireGrid("PermafrostThawDepth")].data;
    rootDepth1 = gridPool[RequireGrid("root_depth" + std::to_string(1))].data;
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    snow::PermafrostSettings& s = permafrostSettings;
    try {
        FindSection("[permafrost]", true);
        std::FILE* f = controlFile;
        ReadControlValue(f, "%d", &s.permafrostMethod, "Permafrost-Method for ");
        if (s.permafrostMethod != 1) {
            log << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))"
                << "[end-entry]";
            throw snow::kGlacierSectionFailure;
        }
        ReadControlValue(f, "%lf", &s.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ");
        ReadControlValue(f, "%lf", &s.Max_SWE_SnowFree, "Max_SWE_SnowFree for ");
        ReadControlPair(f, "%s%d", &thawDepthOut.file, &thawDepthOut.code,
                        "name of thaw depth statistics file ");
        ReadControlValue(f, "%lf", &s.reducedConductivity, "reduced k_sat (in m/s)");
    } catch (...) {
        // Also reached by the method check above, so the control file is closed before the error
        // goes on.
        CloseControlFile();
        throw;
    }
    MakeStatistics(thawDepthStats, thawDepthOut, "thaw_depth_in_m_", 4, registry, registrySize);
    CloseSectionFile();
    rootDepthToStartThaw = storageReadMode == 1;
}

// A warm start sets the vegetation of the day before from the land-use
// table, so its root depth is the table's; the run it continues had held
// the roots above its thaw depth, which is the thaw depth this run starts
// with. The permafrost step keeps them there afterwards.
void schneemodellklasse::LimitRootDepthToStartThawDepth() {
    rootDepthToStartThaw = false;
    const double nd = nodataValue;
    for (int r = firstRow; r <= lastRow; ++r) {
        // Rows can be null, so this test must come before the cell values are read.
        if (zoneGrid[r] == nullptr || thawCoefficient[r] == nullptr || thawDepth[r] == nullptr ||
            rootDepth1[r] == nullptr) {
            continue;
        }
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nd || thawCoefficient[r][c] == nd || thawDepth[r][c] == nd ||
                rootDepth1[r][c] == nd) {
                continue;
            }
            // Roots of 0.8 m over a thaw of 0.5 m become 0.5 m; roots of 0.3 m stay.
            rootDepth1[r][c] = std::min(rootDepth1[r][c], thawDepth[r][c]);
        }
    }
}

void schneemodellklasse::PermafrostCellStep(const SnowRow& g, int c, double held) const {
    // The null test must come first; the other row pointers are then used unchecked.
    if (g.snowFree == nullptr || g.thawCoefficient[c] == nodataValue) return;
    const snow::PermafrostSettings& s = permafrostSettings;
    // The values must follow the field order of PermafrostCell; all are doubles, so the compiler
    // would not notice a swap.
    snow::PermafrostCell cell{g.snowFree[c], g.snowCover[c], g.thawDepth[c], g.rootDepth[c]};
    snow::PermafrostStep(held, g.thawCoefficient[c], stepsPerDay, s.Min_Snow_Age_Refreeze,
                         s.Max_SWE_SnowFree, cell);
    g.snowFree[c] = cell.snowFreeDays;
    g.snowCover[c] = cell.snowCoverDays;
    g.thawDepth[c] = cell.thawDepth;
    g.rootDepth[c] = cell.rootDepth;
}
