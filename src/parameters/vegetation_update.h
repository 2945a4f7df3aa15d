// The daily update of the vegetation parameter grids. In every step it
// accumulates the daily mean temperature of the dynamic phenology and counts
// the vegetation-period duration; at the last step of each day it runs the
// dynamic phenology, computes the parameters of the day for every valid cell
// and layer from the land-use table, and moves soil water between the root
// zone and the zone below it when the root depth changes.
#pragma once

#include <vector>

#include "framework/pool_output.h"
#include "parameters/parameter_grids.h"

// Failure code of a missing "temperature" grid with dynamic phenology.
inline constexpr int kPhenologyTemperatureFailure = 33;

// The soil model's grids the root-zone move changes.
struct SoilModelGrids {
    double** soilStorageOld = nullptr;          // "soil_storage_old", relative content
    double** saturatedSoilPartition = nullptr;  // "saturated_soil_partition", 0..1
    double** inactiveFieldCapacity = nullptr;   // "inaktive_field_capacity" [mm]
    double** inactiveSoilMoisture = nullptr;    // "inaktive_soil_moisture", relative content

    bool Complete() const {
        return soilStorageOld != nullptr && saturatedSoilPartition != nullptr &&
               inactiveFieldCapacity != nullptr && inactiveSoilMoisture != nullptr;
    }
};

// The water of one cell's root zone and of the zone below it.
struct RootZoneWater {
    double capacity = 0.0;            // usable field capacity of the root zone X [mm]
    double storage = 0.0;             // relative water content of the root zone S
    double inactiveCapacity = 0.0;    // capacity of the zone below the roots Ci [mm]
    double inactiveMoisture = 0.0;    // relative water content of that zone Si
    double saturatedPartition = 0.0;  // saturated part of the root zone P, 0..1
};

// The root zone after its root depth changed from `oldRootDepth` to
// `newRootDepth` [m]: the capacity scales with the depth. A growing root
// zone takes capacity and water from the zone below; when that zone is too
// small, the newly rooted soil beyond it counts as full, so the deficit is
// kept. A shrinking root zone gives capacity and water back. Without a
// positive old depth or new capacity the water stays as it is.
RootZoneWater MoveRootZoneWater(const RootZoneWater& before, double oldRootDepth,
                                double newRootDepth);

class VegetationParameterUpdate {
  public:
    // One step of the run at `step` (the date of its hour entry). The soil
    // grids may be incomplete: then no parameter changes, only the step's
    // accumulation and the end-of-day housekeeping run. `storedDate` is the
    // set-up's stored step date: the date of the previous step on entry, the
    // date of this step after an end of day with the parameters of the day.
    // Failures write their entry and throw their code.
    void UpdateVegetationParameters(const ParameterGridContext& context, LayerParameterGrids& grids,
                                    const StepDate& step, const SoilModelGrids& soil,
                                    StepDate& storedDate);

  private:
    void AccumulateTemperature(const ParameterGridContext& context,
                               const LayerParameterGrids& grids);
    void KeepStartRootDepths(const ParameterGridContext& context, const LayerParameterGrids& grids);
    void EndOfDay(const ParameterGridContext& context, LayerParameterGrids& grids,
                  const StepDate& step, const SoilModelGrids& soil, StepDate& storedDate);
    void UpdateWeekTemperature(const ParameterGridContext& context,
                               const LayerParameterGrids& grids);
    void ParametersOfTheDay(const ParameterGridContext& context, const LayerParameterGrids& grids,
                            const StepDate& step, const SoilModelGrids& soil);
    void CountVegetationDuration(const ParameterGridContext& context,
                                 const LayerParameterGrids& grids) const;

    int weekDays = 0;           // days in the 7-day window, up to 7
    int stepsToday = 0;         // steps of the current day accumulated in "TemperatureAVG"
    int temperatureIndex = 0;   // pool grid "temperature"; 0 until found
    int soilCapacityIndex = 0;  // pool grid "available_soil_moisture"; 0 until found
    int soilStorageIndex = 0;   // pool grid "soil_storage"; 0 until found
    // Per layer and cell the root depth [m] the update set the day before
    // (at the first step: the grid's depth as the run starts), layer k of
    // cell (r, c) at k * rootDepthLayerStride + r * (ncols + 1) + c: the old
    // depths of the next root-zone move. A grid value another module lowered
    // since (permafrost) must not count as one.
    std::vector<double> rootDepthSet;
    std::size_t rootDepthLayerStride = 0;
};
