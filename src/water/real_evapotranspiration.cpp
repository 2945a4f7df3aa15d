// The open-water values of "[lake_model]", the evaporation served from the
// snow cover and the real evapotranspiration taken from the soil water (and
// from the ponding water of lake cells) of the evapotranspiration module.
#include <cstdio>
#include <iomanip>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "water/etpetr.h"
#include "water/evapotranspiration_kernels.h"

namespace {

constexpr int kLakeValueFailure = 211;

// Snow methods whose energy balance serves the evaporation itself.
bool SnowMethodEvaporates(int method) {
    return method == 5 || method == 6 || method == 7 || method == 11;
}

}  // namespace

void verdunstungsmodellklasse::WriteProgressLine(const char* text, long hour, long day, long month,
                                                 long year) {
    const long interval = logInterval < 1 ? 1 : logInterval;
    if (interval == 1 || (hour + static_cast<long>(minToIntEndHours)) % interval == 0) {
        log << std::setw(20) << text << " " << day << "." << month << "." << year << " " << hour
            << ". h "
            << "(time of meteo data)"
            << "[end-entry]";
    }
}

void verdunstungsmodellklasse::ReadLakeModelSection(const char* sectionName) {
    if (gridPool == nullptr) return;
    const std::string section = sectionName;
    if (FindGrid("lake_codes", false) == 0) {
        log << "INFO: no LAKE-grid was found in " << name << "\n"
            << "Lake modelling is switched off for " << name << ".\n"
            << "[end-entry]";
        return;
    }
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    try {
        ReadLakeValues(section);
    } catch (int) {
        CloseControlFile();
        throw;
    }
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath
            << "after reading initialization method for " << section << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

void verdunstungsmodellklasse::ReadLakeValues(const std::string& section) {
    FindSection(section, true);
    ReadControlValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ");
    if (lakeFlowControl < 0) lakeFlowControl = 0;  // below 0 is off
    if (responseUnitFlag != 0) lakeFlowControl = 0;
    if (lakeFlowControl == 0) return;
    ReadControlValue(controlFile, "%d", &lakeInitMethod, "initialization method for ");
    ReadControlValue(controlFile, "%lf", &openWaterAlbedo, "Albedo_OpenWater for ");
    ReadControlValue(controlFile, "%lf", &openWaterRoughness, "z0_OpenWater for ");
    openWaterCanopyResistance = 0.0;
    openWaterLeafAreaIndex = 0.0;
    openWaterCover = 0.0;
    lakeCodes = gridPool[RequireGrid("lake_codes")].data;
    int ponding = FindGrid("ponding_storage", false);
    if (ponding == 0) ponding = FindGrid("ponding_storage_top", false);
    if (ponding == 0) {
        log << "FATAL: \n=======================================\n"
               "!!!! ERROR !!!! \n\n"
               "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
               "\nboth grids as well as the MAXPOND grid must be present."
               "\n\n=======================================\n"
            << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    pondingGrid = gridPool[ponding].data;
    if (lakeInitMethod != 1 && lakeInitMethod != 2) {
        log << "FATAL: \n=======================================\n"
               "!!!! ERROR !!!! \n\n "
               "Error in initialization method for "
            << section
            << ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
               "In either case, theta_soil will be set to saturated, if the cell is marked as "
               "lake and POND is > 0."
               "\n\n=======================================\n"
            << "[end-entry]";
        throw kLakeValueFailure;
    }
    // The logarithm of the open-water resistance needs a positive roughness.
    if (!(openWaterRoughness > 0.0) || !(openWaterAlbedo >= 0.0 && openWaterAlbedo <= 1.0)) {
        log << "FATAL: error in " << section << ": z0_OpenWater must be above 0 and "
            << "Albedo_OpenWater within 0..1 (z0_OpenWater " << openWaterRoughness
            << ", Albedo_OpenWater " << openWaterAlbedo << ")"
            << "[end-entry]";
        throw kLakeValueFailure;
    }
}

void verdunstungsmodellklasse::SnowEvaporationStep(long hour, long day, long month, long year) {
    if (flowControl <= 0 || gridPool == nullptr || snowStorage == nullptr) return;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteProgressLine("snow_evaporation", hour, day, month, year);
    if (!glacierSnowLookedUp) {
        // The glacier part's snow evaporates when the snow module has all
        // three of its glacier snow grids.
        glacierSnowLookedUp = true;
        const int evaporation = FindGrid("SnowEvaporation_onGlacier", false);
        const int total = FindGrid("TotalSnowStorage_onGlacier", false);
        const int solid = FindGrid("SolidSnowStorage_onGlacier", false);
        if (evaporation != 0 && total != 0 && solid != 0) {
            glacierSnowEvaporation = gridPool[evaporation].data;
            glacierSolidSnow = gridPool[solid].data;
        }
    }
    const bool snowEnergyBalance = SnowMethodEvaporates(snowMethod);
    ForEachRowInParallel(firstRow, lastRow, [&](int r) {
        const RowColumnRange range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            if (!IsStepCell(r, c)) continue;
            double& snow = snowStorage[r][c];
            if (snowEnergyBalance) {
                if (snow > 0.0) {
                    for (int k = 1; k <= layerCount; ++k)
                        if (landuse[k][r][c] > nodataValue) potTranspiration[k].data[r][c] = 0.0;
                    potentialEvaporation.data[r][c] = 0.0;
                }
                continue;
            }
            double served = 0.0;
            const double share = GlacierShare(r, c);
            if (share < 1.0 && snow > 0.0) {
                const auto serve = [&](double& demand) {
                    const double take = snow < demand ? snow : demand;
                    if (!(take > 0.0)) return;
                    served += take;
                    demand -= take;
                    snow -= take;
                };
                for (int k = 1; k <= layerCount; ++k)
                    if (landuse[k][r][c] > nodataValue) serve(potTranspiration[k].data[r][c]);
                serve(potentialEvaporation.data[r][c]);
            }
            snowEvaporation.data[r][c] = served;
            if (glacierSnowEvaporation != nullptr) {
                // The glacier part serves copies of the demands left: only
                // its own snow changes.
                double& glacierSnow = glacierSolidSnow[r][c];
                double glacierServed = 0.0;
                const auto serveGlacier = [&](double demand) {
                    const double take = glacierSnow < demand ? glacierSnow : demand;
                    if (!(take > 0.0)) return;
                    glacierServed += take;
                    glacierSnow -= take;
                };
                if (share > 0.0 && glacierSnow > 0.0) {
                    for (int k = 1; k <= layerCount; ++k)
                        if (landuse[k][r][c] > nodataValue)
                            serveGlacier(potTranspiration[k].data[r][c]);
                    serveGlacier(potentialEvaporation.data[r][c]);
                }
                glacierSnowEvaporation[r][c] = glacierServed;
            }
        }
    });
    if (masterResponseUnitGrid != nullptr) {
        std::vector<double**> grids;
        for (int l = 0; l <= layerCount; ++l) {
            grids.push_back(potTranspiration[l].data);
            grids.push_back(potInterceptionEvap[l].data);
        }
        grids.insert(grids.end(), {potentialEvaporation.data, snowEvaporation.data, snowStorage});
        if (glacierSnowEvaporation != nullptr)
            grids.insert(grids.end(), {glacierSnowEvaporation, glacierSolidSnow});
        CopyFromMasters(grids);
    }
    // The statistics and the grid's output follow in the real step, once the
    // snow model has added its sublimation.
}

bool verdunstungsmodellklasse::IsStepCell(int r, int c) const {
    return IsActiveCell(r, c) &&
           (masterResponseUnitGrid == nullptr || masterResponseUnitGrid[r][c] != nodataValue);
}

// Takes `demand` [mm] out of the relative soil water of the cell (usable
// field capacity `capacity` [mm]), reduced below a content of 0.6; returns
// what was taken.
double verdunstungsmodellklasse::TakeFromSoil(double demand, double theta, double capacity,
                                              double& storage) {
    // A cell without usable field capacity has no soil water to give.
    if (!(capacity > 0.0) || !(demand > 0.0)) return 0.0;
    double w = theta < 0.6 ? demand * theta / 0.6 : demand;
    storage -= w / capacity;
    if (storage < 0.0) {
        w += storage * capacity;
        storage = 0.0;
    }
    return w;
}

void verdunstungsmodellklasse::RealCell(int r, int c) {
    const double glacier = glacierGrid != nullptr ? glacierGrid[r][c] : 0.0;
    if (glacier >= 1.0) return;
    double& storage = soilStorage[r][c];
    const double capacity = availableSoilMoisture[r][c];
    const double theta = capacity > 0.0 ? storage : 1.0;
    // A lake cell keeps no soil water (the soil model holds it saturated):
    // it evaporates from its ponding water when that exceeds 1 mm, else not.
    const bool lakeCell = lakeFlowControl == 1 && lakeCodes != nullptr && pondingGrid != nullptr &&
                          lakeCodes[r][c] != nodataValue;
    const bool lake = lakeCell && pondingGrid[r][c] > 1.0;
    double total = 0.0;
    bool evaporated = false;
    for (int k = 1; k <= layerCount; ++k) {
        double& real = realTranspiration[k].data[r][c];
        if (!(landuse[k][r][c] > nodataValue)) {
            real = 0.0;
            continue;
        }
        double& demand = potTranspiration[k].data[r][c];
        if (lake) {
            double& ponding = pondingGrid[r][c];
            const double w = demand < ponding ? demand : ponding;
            demand -= w;
            ponding -= w;
            real += w;
        } else if (!lakeCell) {
            real += TakeFromSoil(demand, theta, capacity, storage);
        }
        if (!evaporated) {
            evaporated = true;
            realEvaporation.data[r][c] =
                lakeCell ? 0.0
                         : TakeFromSoil(potentialEvaporation.data[r][c], theta, capacity, storage);
        }
        total += real;
    }
    const double interception =
        interceptionEvaporation != nullptr ? interceptionEvaporation[r][c] : 0.0;
    realTranspiration[0].data[r][c] =
        total + interception + snowEvaporation.data[r][c] + realEvaporation.data[r][c];
}

void verdunstungsmodellklasse::RealEvapotranspirationStep(long hour, long day, long month,
                                                          long year) {
    if (flowControl <= 0 || gridPool == nullptr) return;
    BeginRealEvapotranspirationStep(hour, day, month, year);
    const RealStatisticsTasks tasks = RealStatisticsOfStep(snowStorage != nullptr);
    // The rows and then their statistics in one region.
    RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
        team.ForEachRow(firstRow, lastRow, [&](int r) {
            const RowColumnRange range = rowColumnRanges[r];
            for (int c = range.first; c <= range.last; ++c) {
                if (!IsActiveCell(r, c)) {
                    for (int l = 0; l <= layerCount; ++l)
                        realTranspiration[l].data[r][c] = nodataValue;
                    continue;
                }
                RealCell(r, c);
            }
        });
        AddRealStatistics(tasks, team);
    });
    EndRealStatistics();
}

void verdunstungsmodellklasse::BeginRealEvapotranspirationStep(long hour, long day, long month,
                                                               long year) {
    if (flowControl <= 0 || gridPool == nullptr) return;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteProgressLine("real evapotranspir.", hour, day, month, year);
    if (interceptionEvaporation == nullptr) {
        if (const int index = FindGrid("interception_evaporation0", false); index != 0)
            interceptionEvaporation = gridPool[index].data;
    }
    for (int l = 0; l <= layerCount; ++l) realTranspirationStats[l].file->BeginStep();
    realEvaporationStats.file->BeginStep();
    // "snow_evaporation" holds what the step's snow evaporation and the snow
    // model's sublimation (energy-balance methods) took from the snow, or
    // the deposition gave (negative), as the total counts it.
    if (snowStorage != nullptr) snowEvaporationStats.file->BeginStep();
}

void verdunstungsmodellklasse::AddRealEvapotranspirationStatistics() {
    if (flowControl <= 0 || gridPool == nullptr) return;
    const RealStatisticsTasks tasks = RealStatisticsOfStep(snowStorage != nullptr);
    if (!tasks.tasks.empty()) {
        RunRowTeam(RowsWorthParallel(firstRow, lastRow),
                   [&](RowTeam& team) { AddRealStatistics(tasks, team); });
    }
    EndRealStatistics();
}

void verdunstungsmodellklasse::EndRealStatistics() {
    const bool snowEvaporationOutput = snowStorage != nullptr;
    for (int l = 0; l <= layerCount; ++l) {
        realTranspirationStats[l].file->EndStep(stepYear, stepMonth, stepDay, stepHour);
        UpdatePoolGrid(realTranspiration[l].index, 1, 0);
    }
    realEvaporationStats.file->EndStep(stepYear, stepMonth, stepDay, stepHour);
    UpdatePoolGrid(realEvaporation.index, 1, 0);
    if (snowEvaporationOutput) {
        snowEvaporationStats.file->EndStep(stepYear, stepMonth, stepDay, stepHour);
        UpdatePoolGrid(snowEvaporation.index, 1, 0);
    }
}

// The enabled files of the real step and, when there are any, their cells
// (listed at the first step): the transpiration of each layer (k), the soil evaporation
// (counted with the first present layer), the snow evaporation (counted
// like the total, of which it is a part) and the total.
verdunstungsmodellklasse::RealStatisticsTasks verdunstungsmodellklasse::RealStatisticsOfStep(
    bool withSnowEvaporation) {
    RealStatisticsTasks result;
    std::vector<int>& tasks = result.tasks;
    for (int k = 0; k <= layerCount; ++k) {
        if (realTranspirationStats[k].file->IsEnabled()) tasks.push_back(k);
    }
    if (realEvaporationStats.file->IsEnabled()) tasks.push_back(kEvaporation);
    if (withSnowEvaporation && snowEvaporationStats.file->IsEnabled())
        tasks.push_back(kSnowEvaporation);
    if (!tasks.empty()) result.cells = &ActiveZoneCells(*realTranspirationStats[0].file);
    return result;
}

// The statistics of the real step, each zone's cells in row order: each
// cell with weight 1 - G and its glacier part with 0 and weight G; a loop
// of the team's region.
void verdunstungsmodellklasse::AddRealStatistics(const RealStatisticsTasks& of, RowTeam& team) {
    if (of.tasks.empty()) return;
    const std::vector<int>& tasks = of.tasks;
    const ZoneCells& cells = *of.cells;
    cells.ForEachZone(team, [&](int zone, const ZoneCells::Cell* begin,
                                const ZoneCells::Cell* end) {
        for (const int task : tasks) {
            zonalstatistic& file = task == kEvaporation       ? *realEvaporationStats.file
                                   : task == kSnowEvaporation ? *snowEvaporationStats.file
                                                              : *realTranspirationStats[task].file;
            double** values = task == kEvaporation       ? realEvaporation.data
                              : task == kSnowEvaporation ? snowEvaporation.data
                                                         : realTranspiration[task].data;
            double** layer = task > 0 ? landuse[task] : nullptr;
            cells.AddRun(file, zone, begin, end,
                         [&](const ZoneCells::Cell& p, zonalstatistic::ZoneSums& sums,
                             zonalstatistic::CellWeight w) {
                             const int r = p.row;
                             const int c = p.column;
                             if (glacierGrid != nullptr && glacierGrid[r][c] >= 1.0) return;
                             if (layer != nullptr && !(layer[r][c] > nodataValue)) {
                                 zonalstatistic::AddTo(sums, 0.0, 1.0, w);
                                 return;
                             }
                             if (task == kEvaporation && !AnyLayerPresent(r, c)) return;
                             const double g = GlacierShare(r, c);
                             zonalstatistic::AddTo(sums, values[r][c], 1.0 - g, w);
                             // Adding 0 with weight 0 leaves every sum as it is.
                             if (g > 0.0) zonalstatistic::AddTo(sums, 0.0, g, w);
                         });
        }
    });
}

bool verdunstungsmodellklasse::AnyLayerPresent(int r, int c) const {
    for (int k = 1; k <= layerCount; ++k)
        if (landuse[k][r][c] > nodataValue) return true;
    return false;
}

int verdunstungsmodellklasse::ZoneOfCode(double code) const {
    return code >= 0.0 && code <= maxZoneCode ? zoneIndex[static_cast<int>(code)] : -1;
}

const ZoneCells& verdunstungsmodellklasse::StepZoneCells(const zonalstatistic& weights) {
    if (!stepZoneCells.Built()) {
        stepZoneCells.Build(
            firstRow, lastRow, rowColumnRanges, zoneCount, weights,
            [this](int r, int c) { return IsStepCell(r, c) ? ZoneOfCode(zoneGrid[r][c]) : -1; });
    }
    return stepZoneCells;
}

const ZoneCells& verdunstungsmodellklasse::ActiveZoneCells(const zonalstatistic& weights) {
    if (masterResponseUnitGrid == nullptr) return StepZoneCells(weights);
    if (!activeZoneCells.Built()) {
        activeZoneCells.Build(
            firstRow, lastRow, rowColumnRanges, zoneCount, weights,
            [this](int r, int c) { return IsActiveCell(r, c) ? ZoneOfCode(zoneGrid[r][c]) : -1; });
    }
    return activeZoneCells;
}
