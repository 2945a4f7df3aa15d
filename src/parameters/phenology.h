// Dynamic phenology: land uses of the methods DynamicPhenology_1 to _4
// (method numbers 3 to 6) take the start of their vegetation period from the
// weather. Forcing units (warmth) and, for two methods, chilling units (cold
// during dormancy) are summed per cell and vegetation layer; the day the
// forcing sum passes its threshold starts the vegetation period of the cell
// and layer. DynamicPhenology_4 also finds the start of leaf fall from the
// 7-day mean temperature.
//
// The kernels work on one cell and layer for one day; PhenologyStep runs
// them over the grids once a day, before the parameters of the day are
// computed.
#pragma once

#include <span>

#include "parameters/parameter_grids.h"

class landuseclass;

// Consecutive days with the 7-day mean below DP4_T_xylstop that start leaf fall.
inline constexpr int kLeafFallColdDays = 5;

// Forcing units of a day at the daily mean `temperature` [deg C] over the
// base temperature: 28.4 / (1 + exp(-0.185 (T - Tb - 18.4))), 0 at or below
// the base.
double ForcingRate(double temperature, double baseTemperature);

// Chilling units of a day (DynamicPhenology_2): a triangle rising from 0 at
// `offset1` to 1 at `maxChilling` and falling back to 0 at `offset2`.
double ChillingUnits(double temperature, double offset1, double maxChilling, double offset2);

// The phenology state of one cell and layer.
struct PhenologyState {
    double start = -1.0;            // "Pheno_start": day of year; negative: not started
    double forcingSum = 0.0;        // "SumOfForcingUnits"
    double chillingSum = 0.0;       // "SumOfChillingUnits"
    double forcingThreshold = 0.0;  // "FStar_ForcingThreshold"
    // "MultipleStartTimes": level 0 the forcing threshold of the last reached
    // sample day (DynamicPhenology_3), levels 1..D the cell's sample days
    // (-1: still open); empty when the grid does not exist.
    std::span<double> sampleDays;
};

// What the layers of one cell share on one day.
struct PhenologyCell {
    double temperature = 0.0;      // daily mean T [deg C]
    double weekTemperature = 0.0;  // mean of the last seven daily means M7 [deg C]
    // Level 0 of "TemperatureMOVAVG7": consecutive days with M7 below
    // DP4_T_xylstop. It advances once per day, whatever the number of layers.
    double coldDays = 0.0;
    bool coldDaysCounted = false;
    double leafFallStart = 0.0;  // "StartDayOfLeaveFall": day of year; 0 while not started
};

// Current sample day: the first m from 1 on that is not before `day`, not
// open and followed by a sample day of the land use (levels above a land
// use's sample days hold nodata). `sampleDays` holds at least levels 0 and 1.
int CurrentSampleDay(std::span<const double> sampleDays, int day, double nodata);

// One day of the dynamic phenology of land use `landuse` for one cell and
// layer; land uses of other methods are left alone. While the start limit of
// a DynamicPhenology_2 or _4 land use is set, its cells follow the rules of
// DynamicPhenology_1.
void PhenologyDay(const landuseclass& landuse, int day, double nodata, PhenologyCell& cell,
                  PhenologyState& state);

// Lifts the start limit of DynamicPhenology_2 land uses whose DP2_t0_dorm is
// `day` and of DynamicPhenology_4 land uses whose DP4_t0_dorm is `day`.
void ClearPhenologyLimits(landuseclass* table, int day);

// One day (day of year `day`) of the dynamic phenology for the valid cells
// and layers 1..layerCount. Does nothing without dynamic phenology.
void PhenologyStep(const ParameterGridContext& context, const LayerParameterGrids& grids, int day,
                   int layerCount);
