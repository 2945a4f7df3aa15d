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

// Thrown by ReadLakeValues when a value was read but is not allowed; ReadLakeModelSection closes
// the control file and passes the code on.
constexpr int kLakeValueFailure = 211;

// Snow methods whose energy balance serves the evaporation itself.
bool SnowMethodEvaporates(int method) {
    // For these methods SnowEvaporationCell takes no snow itself. It only clears the demands of
    // snow-covered cells, so the same energy is not spent a second time on soil water.
    return method == 5 || method == 6 || method == 7 || method == 11;
}

}  // namespace

// Logs the step only when the hour, shifted by the whole hours of minToIntEndHours, is a multiple
// of the log interval. With an interval of 6 and a shift of 2, hour 4 is written (6 % 6 = 0) and
// hour 5 is not.
void verdunstungsmodellklasse::WriteProgressLine(const char* text, long hour, long day, long month,
                                                 long year) {
    // An interval of 0 or below counts as 1, which logs every step and keeps the modulo below from
    // dividing by zero.
    const long interval = logInterval < 1 ? 1 : logInterval;
    if (interval == 1 || (hour + static_cast<long>(minToIntEndHours)) % interval == 0) {
        log << std::setw(20) << text << " " << day << "." << month << "." << year << " " << hour
            << ". h "
            << "(time of meteo data)"
            << "[end-entry]";
    }
}

// Needs the grid pool, because the presence of "lake_codes" decides whether the section is read at
// all. Without that grid the control file is not even opened. The file is open only during this
// call and is closed on the normal path and when an int code is thrown.
void verdunstungsmodellklasse::ReadLakeModelSection(const char* sectionName) {
    if (gridPool == nullptr) return;
    const std::string section = sectionName;
    // FindGrid answers 0 for a name it does not find, so index 0 means "no such grid" throughout
    // this module.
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
        // The failure codes are thrown as ints, so this handler closes the file before the caller
        // sees the code.
        CloseControlFile();
        throw;
    }
    // The member is cleared before fclose, so it does not keep pointing to a closed stream when
    // the close fails and the code below throws.
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath
            << "after reading initialization method for " << section << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

// Reads the values in the order in which they stand in the section, so the sequence of reads is
// part of the file format. The lake and ponding grids are bound only when lakes stay switched on;
// SetUpRealRow checks both for null before it uses them.
void verdunstungsmodellklasse::ReadLakeValues(const std::string& section) {
    FindSection(section, true);
    ReadControlValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ");
    if (lakeFlowControl < 0) lakeFlowControl = 0;  // below 0 is off
    // With response units lakes are switched off whatever the file says. The return below then
    // skips the remaining values, the grid lookups and the range checks.
    if (responseUnitFlag != 0) lakeFlowControl = 0;
    if (lakeFlowControl == 0) return;
    ReadControlValue(controlFile, "%d", &lakeInitMethod, "initialization method for ");
    ReadControlValue(controlFile, "%lf", &openWaterAlbedo, "Albedo_OpenWater for ");
    ReadControlValue(controlFile, "%lf", &openWaterRoughness, "z0_OpenWater for ");
    // Open water has no canopy, so these three values are fixed here instead of being read.
    openWaterCanopyResistance = 0.0;
    openWaterLeafAreaIndex = 0.0;
    openWaterCover = 0.0;
    lakeCodes = gridPool[RequireGrid("lake_codes")].data;
    // Either name will do, and "ponding_storage" is preferred when both grids exist. RealCell
    // later takes lake evaporation out of the grid bound here.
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

// Serves the evaporation demands from the snow before the real step turns to the soil. It lowers
// the demand grids in place, so it has to run after the potential values of the step are set and
// before RealEvapotranspirationStep reads them. Without a snow storage grid it does nothing.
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
    // Rows can run in parallel because a cell reads and writes only values of its own row and
    // column.
    ForEachRowInParallel(firstRow, lastRow, [&](int r) {
        SnowEvaporationRow row;
        SetUpSnowEvaporationRow(r, row);
        const RowColumnRange range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            // IsStepCell
            if (row.zone[c] == nodataValue ||
                (row.regions != nullptr && row.regions[c] != processNumber) ||
                (row.masterUnits != nullptr && row.masterUnits[c] == nodataValue))
                continue;
            SnowEvaporationCell(row, c, snowEnergyBalance);
        }
    });
    // With master response units the loop above computed master cells only. The grids it may have
    // changed, among them the demands and the snow storage, are therefore copied on to the other
    // cells, since the real step runs over all active cells and not just the masters.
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

// Gathers the row pointers once so that the cell loop need not go through the grids for each cell.
// Optional grids give null, which the cell code takes as "no restriction" or "no glacier". Entry k
// - 1 of the layers holds layer k, as index 0 of the layer grids is not a layer of its own.
void verdunstungsmodellklasse::SetUpSnowEvaporationRow(int r, SnowEvaporationRow& row) const {
    row.zone = zoneGrid[r];
    row.regions = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
    row.masterUnits = masterResponseUnitGrid != nullptr ? masterResponseUnitGrid[r] : nullptr;
    row.snow = snowStorage[r];
    row.glacier = glacierGrid != nullptr ? glacierGrid[r] : nullptr;
    row.potentialEvaporation = potentialEvaporation.data[r];
    row.snowEvaporation = snowEvaporation.data[r];
    row.glacierSnowEvaporation =
        glacierSnowEvaporation != nullptr ? glacierSnowEvaporation[r] : nullptr;
    row.glacierSnow = glacierSnowEvaporation != nullptr ? glacierSolidSnow[r] : nullptr;
    row.layers.resize(static_cast<std::size_t>(layerCount));
    for (int k = 1; k <= layerCount; ++k) {
        RealLayerRow& layer = row.layers[static_cast<std::size_t>(k - 1)];
        layer.landuse = landuse[static_cast<std::size_t>(k)][r];
        layer.demand = potTranspiration[static_cast<std::size_t>(k)].data[r];
    }
}

// Serves the layers in ascending order and the soil evaporation last, until the snow is used up.
// With 3 mm of snow, layer demands of 2 and 2 and a soil demand of 1, the first layer gets 2, the
// second 1 and the soil nothing. Demands of 0, 1 and 1 are left for the glacier part and the real
// step, and 3 mm is recorded as snow evaporation.
void verdunstungsmodellklasse::SnowEvaporationCell(const SnowEvaporationRow& row, int c,
                                                   bool energyBalance) const {
    double& snow = row.snow[c];
    if (energyBalance) {
        // Any snow at all clears the demands, so TakeFromSoil returns 0 for this cell in the real
        // step. The snow evaporation grid is not written on this path; its value comes from the
        // snow model.
        if (snow > 0.0) {
            for (const RealLayerRow& layer : row.layers)
                if (layer.landuse[c] > nodataValue) layer.demand[c] = 0.0;
            row.potentialEvaporation[c] = 0.0;
        }
        return;
    }
    double served = 0.0;
    // GlacierShare
    double share = row.glacier != nullptr ? row.glacier[c] : 0.0;
    // Shares outside 0..1 are clamped, so a negative value counts as no glacier.
    share = share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
    if (share < 1.0 && snow > 0.0) {
        const auto serve = [&](double& demand) {
            const double take = snow < demand ? snow : demand;
            // A zero or negative demand takes nothing. Without this test a negative demand would
            // be the smaller value and would add snow.
            if (!(take > 0.0)) return;
            served += take;
            demand -= take;
            snow -= take;
        };
        for (const RealLayerRow& layer : row.layers)
            if (layer.landuse[c] > nodataValue) serve(layer.demand[c]);
        serve(row.potentialEvaporation[c]);
    }
    // Written even when nothing was served, so that no value of an earlier step stays in the grid.
    row.snowEvaporation[c] = served;
    if (row.glacierSnowEvaporation == nullptr) return;
    // The glacier part serves copies of the demands left: only its own snow
    // changes.
    double& glacierSnow = row.glacierSnow[c];
    double glacierServed = 0.0;
    // The demand is passed by value here, unlike in serve above. Continuing that example, 1.5 mm
    // of glacier snow meets the remaining demands 0, 1 and 1 with 0, 1 and 0.5 mm, and the demands
    // stay 0, 1 and 1 for the soil.
    const auto serveGlacier = [&](double demand) {
        const double take = glacierSnow < demand ? glacierSnow : demand;
        if (!(take > 0.0)) return;
        glacierServed += take;
        glacierSnow -= take;
    };
    if (share > 0.0 && glacierSnow > 0.0) {
        for (const RealLayerRow& layer : row.layers)
            if (layer.landuse[c] > nodataValue) serveGlacier(layer.demand[c]);
        serveGlacier(row.potentialEvaporation[c]);
    }
    row.glacierSnowEvaporation[c] = glacierServed;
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
    // Below 0.6 the demand shrinks in proportion to the content: a demand of 2 mm at a content of
    // 0.3 takes 1 mm. With a capacity of 100 mm the storage then falls by 0.01.
    double w = theta < 0.6 ? demand * theta / 0.6 : demand;
    storage -= w / capacity;
    // The content `theta` may be older than `storage`, so a take can exceed what is left. The
    // negative remainder is given back: a take of 2 mm from a storage of 0.005 at 100 mm capacity
    // leaves -0.015, so 1.5 mm is returned and 0.5 mm counts as taken.
    if (storage < 0.0) {
        w += storage * capacity;
        storage = 0.0;
    }
    return w;
}

// Sets every pointer of the row again, because RealEvapotranspirationStep reuses one RealRow for
// many rows.
void verdunstungsmodellklasse::SetUpRealRow(int r, RealRow& row) const {
    row.zone = zoneGrid[r];
    row.regions = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
    row.glacier = glacierGrid != nullptr ? glacierGrid[r] : nullptr;
    row.storage = soilStorage[r];
    row.capacity = availableSoilMoisture[r];
    // Only the flow control value 1 makes lake cells evaporate from ponding water. Otherwise both
    // pointers are null and RealCell treats the cells as ordinary soil.
    const bool lakes = lakeFlowControl == 1 && lakeCodes != nullptr && pondingGrid != nullptr;
    row.lakeCodes = lakes ? lakeCodes[r] : nullptr;
    row.ponding = lakes ? pondingGrid[r] : nullptr;
    row.interception = interceptionEvaporation != nullptr ? interceptionEvaporation[r] : nullptr;
    row.snowEvaporation = snowEvaporation.data[r];
    row.potentialEvaporation = potentialEvaporation.data[r];
    row.realEvaporation = realEvaporation.data[r];
    row.total = realTranspiration[0].data[r];
    row.layers.resize(static_cast<std::size_t>(layerCount));
    for (int k = 1; k <= layerCount; ++k) {
        RealLayerRow& layer = row.layers[static_cast<std::size_t>(k - 1)];
        layer.landuse = landuse[static_cast<std::size_t>(k)][r];
        layer.demand = potTranspiration[static_cast<std::size_t>(k)].data[r];
        layer.real = realTranspiration[static_cast<std::size_t>(k)].data[r];
    }
}

// Turns the demands left by the snow step into real values, from ponding water or from soil water,
// and sums them for the cell. A cell fully covered by glacier is left untouched, and AddRealCells
// leaves it out of the statistics in the glacier case.
void verdunstungsmodellklasse::RealCell(const RealRow& row, int c) const {
    const double glacier = row.glacier != nullptr ? row.glacier[c] : 0.0;
    if (glacier >= 1.0) return;
    double& storage = row.storage[c];
    const double capacity = row.capacity[c];
    // Taken once before any water is removed, so all layers and the soil evaporation are reduced
    // by the same content and not by one that sinks from layer to layer. What keeps the storage
    // from going negative is the correction in TakeFromSoil.
    const double theta = capacity > 0.0 ? storage : 1.0;
    // A lake cell keeps no soil water (the soil model holds it saturated):
    // it evaporates from its ponding water when that exceeds 1 mm, else not.
    const bool lakeCell = row.lakeCodes != nullptr && row.lakeCodes[c] != nodataValue;
    const bool lake = lakeCell && row.ponding[c] > 1.0;
    double total = 0.0;
    bool evaporated = false;
    for (const RealLayerRow& layer : row.layers) {
        double& real = layer.real[c];
        if (!(layer.landuse[c] > nodataValue)) {
            real = 0.0;
            continue;
        }
        double& demand = layer.demand[c];
        // The 1 mm test is made once per cell, so later layers may drain the pond below it. With
        // 1.5 mm of ponding and demands of 1.0 and 0.8, the first layer takes 1.0 and the second
        // the last 0.5, with a demand of 0.3 left over.
        if (lake) {
            double& ponding = row.ponding[c];
            const double w = demand < ponding ? demand : ponding;
            demand -= w;
            ponding -= w;
            real += w;
        } else if (!lakeCell) {
            real += TakeFromSoil(demand, theta, capacity, storage);
        }
        // Soil evaporation belongs to the cell and not to a layer, so it is taken once, after the
        // first present layer's transpiration. That layer thus comes before it, and later layers
        // after it, when the soil water runs short.
        if (!evaporated) {
            evaporated = true;
            row.realEvaporation[c] =
                lakeCell ? 0.0
                         : TakeFromSoil(row.potentialEvaporation[c], theta, capacity, storage);
        }
        total += real;
    }
    const double interception = row.interception != nullptr ? row.interception[c] : 0.0;
    // The total also holds the interception and snow evaporation found earlier in the step. A
    // missing interception grid counts as 0.
    row.total[c] = total + interception + row.snowEvaporation[c] + row.realEvaporation[c];
}

// Runs the whole real step: it opens the statistics, computes the rows, adds the zone statistics
// and closes them. BeginRealEvapotranspirationStep has to come first, since it stores the date
// that EndRealStatistics writes with and looks up the interception grid that SetUpRealRow reads.
void verdunstungsmodellklasse::RealEvapotranspirationStep(long hour, long day, long month,
                                                          long year) {
    if (flowControl <= 0 || gridPool == nullptr) return;
    BeginRealEvapotranspirationStep(hour, day, month, year);
    // Called before the parallel region because it may build the list of zone cells, a change of
    // shared state that the threads must not make together.
    const RealStatisticsTasks tasks = RealStatisticsOfStep(snowStorage != nullptr, true);
    // The rows and then their statistics in one region.
    RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
        // Declared outside the row loop so that the layer vector keeps its memory from row to row.
        RealRow row;
        team.ForEachRow(firstRow, lastRow, [&](int r) {
            SetUpRealRow(r, row);
            const RowColumnRange range = rowColumnRanges[r];
            for (int c = range.first; c <= range.last; ++c) {
                // IsActiveCell
                if (row.zone[c] == nodataValue ||
                    (row.regions != nullptr && row.regions[c] != processNumber)) {
                    // Inactive cells are marked as nodata in the total and the layer grids, so
                    // they cannot be mistaken for cells with no evaporation.
                    row.total[c] = nodataValue;
                    for (const RealLayerRow& layer : row.layers) layer.real[c] = nodataValue;
                    continue;
                }
                RealCell(row, c);
            }
        });
        // Has to follow the row loop, as it reads the grids that loop has just written.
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
    // The lookup is repeated at each step until the grid is found, and the pointer is then kept.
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

// Adds the statistics for rows that were computed elsewhere. BeginRealEvapotranspirationStep must
// have been called for the same step, because the files are closed here with the date it stored.
// Since this call cannot rely on absent layers holding 0, it passes false and the layers are
// counted cell by cell against their land use.
void verdunstungsmodellklasse::AddRealEvapotranspirationStatistics() {
    if (flowControl <= 0 || gridPool == nullptr) return;
    const RealStatisticsTasks tasks = RealStatisticsOfStep(snowStorage != nullptr, false);
    // Null when no file is enabled. The parallel region is then skipped, but the step is still
    // ended below.
    if (tasks.cells != nullptr) {
        RunRowTeam(RowsWorthParallel(firstRow, lastRow),
                   [&](RowTeam& team) { AddRealStatistics(tasks, team); });
    }
    EndRealStatistics();
}

// Closes each file that BeginRealEvapotranspirationStep opened. The snow evaporation hangs on the
// same test of snowStorage in both places, so the BeginStep and EndStep calls stay paired.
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
// like the total, of which it is a part) and the total. Without glacier
// shares the total and the snow evaporation count every cell with its value
// and weight 1, and so does a layer once the rows have written 0 where it
// is absent.
verdunstungsmodellklasse::RealStatisticsTasks verdunstungsmodellklasse::RealStatisticsOfStep(
    bool withSnowEvaporation, bool rowsWritten) {
    RealStatisticsTasks result;
    const bool glacier = glacierGrid != nullptr;
    // A plain source needs only its file and grid and is added without looking at glacier or land
    // use; the others are kept as task numbers for AddRealZone.
    const auto add = [&](Statistics& s, int task, double** values, bool plain) {
        if (!s.file->IsEnabled()) return;
        if (plain) {
            ZoneCells::Source& source = result.plain.emplace_back();
            source.file = s.file.get();
            source.grid = values;
        } else {
            result.tasks.push_back(task);
        }
    };
    for (int k = 0; k <= layerCount; ++k) {
        add(realTranspirationStats[k], k, realTranspiration[k].data,
            !glacier && (k == 0 || rowsWritten));
    }
    // Never plain, because a cell without any present layer must be left out, and that can only be
    // seen from the land use grids.
    add(realEvaporationStats, kEvaporation, realEvaporation.data, false);
    if (withSnowEvaporation)
        add(snowEvaporationStats, kSnowEvaporation, snowEvaporation.data, !glacier);
    // The cell list is requested only when something will be counted, so a null `cells` tells the
    // callers that there is no work.
    if (!result.tasks.empty() || !result.plain.empty())
        result.cells = &ActiveZoneCells(*realTranspirationStats[0].file);
    return result;
}

// The statistics of the real step, each zone's cells in row order: each
// cell with weight 1 - G and its glacier part with 0 and weight G; two
// loops of the team's region.
void verdunstungsmodellklasse::AddRealStatistics(const RealStatisticsTasks& of, RowTeam& team) {
    if (of.cells == nullptr) return;
    const ZoneCells& cells = *of.cells;
    if (!of.plain.empty())
        cells.AddSources(of.plain.data(), static_cast<int>(of.plain.size()), team);
    if (of.tasks.empty()) return;
    cells.ForEachZone(team,
                      [&](int zone, const ZoneCells::Cell* begin, const ZoneCells::Cell* end) {
                          for (const int task : of.tasks)
                              AddRealZone(cells, task, zone, begin, end);
                      });
}

namespace {

// What the cells of one real-step statistics file are counted by.
enum class RealRule { kValue, kLayer, kEvaporation };

// The rows of the grids a rule reads, looked up when a zone's cells enter a
// new row.
struct RealRuleGrids {
    double** values = nullptr;
    double** layer = nullptr;           // kLayer: the layer's land use
    double** glacier = nullptr;         // null: no glacier shares
    double** const* landuse = nullptr;  // kEvaporation: layers 1..layerCount
    int layerCount = 0;
    double nodata = 0.0;
};

// A full glacier cell (G at least 1) is not counted; an absent layer counts
// 0 with weight 1; the soil evaporation counts only where a layer is
// present; every other cell counts its value with weight 1 - G and 0 with
// weight G (G clamped to [0, 1], 0 without glacier shares).
template <bool Glacier, RealRule Rule>
void AddRealCells(const ZoneCells& cells, zonalstatistic& file, int zone,
                  const ZoneCells::Cell* begin, const ZoneCells::Cell* end,
                  const RealRuleGrids& g) {
    // No cell has row -1, so the first cell of the zone always loads the row pointers.
    int row = -1;
    const double* values = nullptr;
    const double* layer = nullptr;
    const double* glacier = nullptr;
    const double nd = g.nodata;
    // Uses the current `row`, so it may be called only after the row change below has been
    // handled.
    const auto anyLayer = [&](int c) {
        for (int k = 1; k <= g.layerCount; ++k)
            if (g.landuse[k][row][c] > nd) return true;
        return false;
    };
    cells.AddRun(file, zone, begin, end,
                 [&](const ZoneCells::Cell& p, zonalstatistic::ZoneSums& sums,
                     zonalstatistic::CellWeight w) {
                     if (p.row != row) {
                         row = p.row;
                         values = g.values[row];
                         if constexpr (Rule == RealRule::kLayer) layer = g.layer[row];
                         if constexpr (Glacier) glacier = g.glacier[row];
                     }
                     const int c = p.column;
                     double share = 0.0;
                     if constexpr (Glacier) {
                         share = glacier[c];
                         // Leaves the cell out altogether, with neither value nor weight, so the
                         // zone mean is formed from the other cells.
                         if (share >= 1.0) return;
                     }
                     if constexpr (Rule == RealRule::kLayer) {
                         if (!(layer[c] > nd)) {
                             zonalstatistic::AddTo(sums, 0.0, 1.0, w);
                             return;
                         }
                     }
                     if constexpr (Rule == RealRule::kEvaporation) {
                         if (!anyLayer(c)) return;
                     }
                     if constexpr (Glacier) {
                         share = share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
                         // With a share of 0.25 a value of 2.0 is added with weight 0.75, and 0
                         // with weight 0.25. The cell keeps its full weight of 1 and contributes
                         // 1.5.
                         zonalstatistic::AddTo(sums, values[c], 1.0 - share, w);
                         // Adding 0 with weight 0 leaves every sum as it is.
                         if (share > 0.0) zonalstatistic::AddTo(sums, 0.0, share, w);
                     } else {
                         zonalstatistic::AddTo(sums, values[c], 1.0, w);
                     }
                 });
}

template <RealRule Rule>
void AddRealCells(const ZoneCells& cells, zonalstatistic& file, int zone,
                  const ZoneCells::Cell* begin, const ZoneCells::Cell* end,
                  const RealRuleGrids& g) {
    // The glacier case is chosen once per zone, so the cell loop is compiled for each case and
    // does not test for the grid at every cell.
    if (g.glacier != nullptr) {
        AddRealCells<true, Rule>(cells, file, zone, begin, end, g);
    } else {
        AddRealCells<false, Rule>(cells, file, zone, begin, end, g);
    }
}

}  // namespace

// Maps a task number from RealStatisticsOfStep to its grid, file and counting rule. The two named
// tasks are tested first; after them a positive number is a layer and 0 is the total.
void verdunstungsmodellklasse::AddRealZone(const ZoneCells& cells, int task, int zone,
                                           const ZoneCells::Cell* begin,
                                           const ZoneCells::Cell* end) const {
    RealRuleGrids g;
    g.glacier = glacierGrid;
    g.nodata = nodataValue;
    if (task == kEvaporation) {
        g.values = realEvaporation.data;
        // The array starts at index 0, but the rule reads only the layers 1 to layerCount.
        g.landuse = landuse.data();
        g.layerCount = layerCount;
        AddRealCells<RealRule::kEvaporation>(cells, *realEvaporationStats.file, zone, begin, end,
                                             g);
    } else if (task == kSnowEvaporation) {
        g.values = snowEvaporation.data;
        AddRealCells<RealRule::kValue>(cells, *snowEvaporationStats.file, zone, begin, end, g);
    } else if (task > 0) {
        g.values = realTranspiration[static_cast<std::size_t>(task)].data;
        g.layer = landuse[static_cast<std::size_t>(task)];
        AddRealCells<RealRule::kLayer>(cells,
                                       *realTranspirationStats[static_cast<std::size_t>(task)].file,
                                       zone, begin, end, g);
    } else {
        g.values = realTranspiration[0].data;
        AddRealCells<RealRule::kValue>(cells, *realTranspirationStats[0].file, zone, begin, end, g);
    }
}

bool verdunstungsmodellklasse::AnyLayerPresent(int r, int c) const {
    for (int k = 1; k <= layerCount; ++k)
        if (landuse[k][r][c] > nodataValue) return true;
    return false;
}

int verdunstungsmodellklasse::ZoneOfCode(double code) const {
    // The range is tested before the cast, so a negative, too large or NaN code never becomes an
    // index. A code of 3.7 is cut to 3. The result -1 stands for "no zone".
    return code >= 0.0 && code <= maxZoneCode ? zoneIndex[static_cast<int>(code)] : -1;
}

// Builds the list at the first call and returns the same one afterwards, so later changes of the
// zone grid or the active cells do not show in it, and `weights` matters only for that first call.
const ZoneCells& verdunstungsmodellklasse::StepZoneCells(const zonalstatistic& weights) {
    if (!stepZoneCells.Built()) {
        stepZoneCells.Build(
            firstRow, lastRow, rowColumnRanges, zoneCount, weights,
            [this](int r, int c) { return IsStepCell(r, c) ? ZoneOfCode(zoneGrid[r][c]) : -1; });
    }
    return stepZoneCells;
}

const ZoneCells& verdunstungsmodellklasse::ActiveZoneCells(const zonalstatistic& weights) {
    // Without master units IsStepCell and IsActiveCell accept the same cells, so one list serves
    // both and no second one is built.
    if (masterResponseUnitGrid == nullptr) return StepZoneCells(weights);
    if (!activeZoneCells.Built()) {
        // With master units this list also holds the cells that are not masters, which the real
        // step computes as well.
        activeZoneCells.Build(
            firstRow, lastRow, rowColumnRanges, zoneCount, weights,
            [this](int r, int c) { return IsActiveCell(r, c) ? ZoneOfCode(zoneGrid[r][c]) : -1; });
    }
    return activeZoneCells;
}
