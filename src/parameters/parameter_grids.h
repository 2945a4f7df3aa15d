// The per-layer vegetation parameter grids of the set-up: for every
// vegetation layer k the pool grids "root_depth<k>", "leaf_area_index<k>",
// ... that carry the land-use parameters of that layer cell by cell, the
// layer-1 grids "albedo" and "SurfaceEvaporationResistance", and, when a land
// use has dynamic phenology, the phenology state grids. They are made once
// during set-up with their values at the start date of the run; the daily
// vegetation update and the dynamic phenology rewrite them through the
// references kept here.
//
// The services take the set-up object (`modelobject`) for the pool lookups,
// the registrations and the allocation of new grids, so the grids they
// create belong to the set-up and live until its release.
#pragma once

#include <array>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/pool_output.h"
#include "framework/zone_structure.h"

class DiagnosticsLog;
class landuseclass;
class modelobject;
struct GridPoolEntry;

// What the set-up hands to its vegetation parameter services.
struct ParameterGridContext {
    modelobject& setup;  // pool lookups, registration, allocation of new grids
    DiagnosticsLog& log;
    int nrows;
    int ncols;
    double nodata;
    // Valid columns of rows 1..nrows (entry 0 unused); null: every column.
    const RowColumnRange* rowRanges;
    // The set-up's days per month (February of the end year of the run).
    const std::array<int, 13>& daysPerMonth;
    // Entries 0..n, entry 0 the header; null without a land-use table.
    landuseclass* landuseTable;
    // "landuse" and the layer grids landuse<k>: entries 0..L with land-use
    // table indices in entries 1..L.
    std::span<double** const> landuseLayers;
};

// The per-layer grids, in the order in which new ones enter the pool: the
// nine vegetation grids, then the four phenology grids.
enum LayerGrid : int {
    kRootDepth,               // [m]
    kVegetationCoverage,      // fraction 0..1
    kLeafAreaIndex,           // [m2/m2]
    kCanopyResistance,        // [s/m]
    kInterceptionResistance,  // [s/m]
    kRoughnessLength,         // [m]
    kVegetationStart,         // day of year the balance period started; -1 not yet
    kVegetationStop,          // day of year it stopped; -1 not yet
    kVegetationDuration,      // steps within the period
    kForcingSum,              // forcing units since the last reset
    kPhenologyStart,          // day of year the vegetation period started; -1 not yet
    kChillingSum,             // chilling units
    kForcingThreshold,        // the cell's forcing threshold F*
    kLayerGridCount
};
inline constexpr int kVegetationGridCount = 9;

// Pool names of the per-layer grids without the layer number.
inline constexpr std::array<const char*, kLayerGridCount> kLayerGridNames = {
    "root_depth",
    "vegetation_coverage_degree",
    "leaf_area_index",
    "SurfaceCanopyResistance",
    "SurfaceIntercepResistance",
    "RoughnessLength",
    "VegetationStart",
    "VegetationStop",
    "VegetationDuration",
    "SumOfForcingUnits",
    "Pheno_start",
    "SumOfChillingUnits",
    "FStar_ForcingThreshold"};

// Pool names of the grids that exist once.
inline constexpr const char* kAlbedoGrid = "albedo";
inline constexpr const char* kEvaporationResistanceGrid = "SurfaceEvaporationResistance";
inline constexpr const char* kTemperatureAverageGrid = "TemperatureAVG";
inline constexpr const char* kLeafFallStartGrid = "StartDayOfLeaveFall";
inline constexpr const char* kWeekTemperatureGrid = "TemperatureMOVAVG7";
inline constexpr const char* kSampleDayGrid = "MultipleStartTimes";
// Highest stack level of "TemperatureMOVAVG7": level 0 counts cold days,
// levels 1..7 hold the daily means of the last seven days.
inline constexpr int kWeekTemperatureLastLevel = 7;
// Write code of a new "MultipleStartTimes<k>": written at the end of the run.
inline constexpr int kSampleDayWriteCode = 3;

// Smallest root depth and roughness length of a parameter grid [m].
inline constexpr double kMinimumRootDepth = 0.01;
inline constexpr double kMinimumRoughnessLength = 0.01;

// "<base><k>", the name of a per-layer grid.
std::string LayerGridName(const char* base, int layer);

// The references the services keep. The land-use records hold pointers into
// the per-layer arrays, so the object is neither copied nor moved once the
// grids are made.
struct LayerParameterGrids {
    LayerParameterGrids() = default;
    LayerParameterGrids(const LayerParameterGrids&) = delete;
    LayerParameterGrids& operator=(const LayerParameterGrids&) = delete;

    int layerCount = 0;  // L; 0 until the grids are made
    // Per kind, entries 0..L (entry 0 unused): the grid and its pool index;
    // null and 0 for the phenology grids without dynamic phenology.
    std::array<std::vector<double**>, kLayerGridCount> grids;
    std::array<std::vector<int>, kLayerGridCount> poolIndex;
    // "MultipleStartTimes<k>": stacks [row][column][level 0..S] and pool
    // indices, entries 0..L; empty without a DynamicPhenology_3 or _4 land use.
    std::vector<double***> sampleDayStacks;
    std::vector<int> sampleDayIndex;

    double** albedo = nullptr;
    double** evaporationResistance = nullptr;  // [s/m]
    int evaporationResistanceIndex = 0;
    // With dynamic phenology only (null and 0 otherwise).
    double** temperatureAverage = nullptr;  // daily mean of the current day [deg C]
    int temperatureAverageIndex = 0;
    double** leafFallStart = nullptr;    // day of year leaf fall started; 0 not yet
    double** weekTemperature = nullptr;  // mean of the last seven daily means [deg C]
    double*** weekTemperatureStack = nullptr;
    int weekTemperatureIndex = 0;

    int sampleDayDepth = 0;         // S, the largest number of sample days of a land use
    bool dynamicPhenology = false;  // a land use has method 3, 4, 5 or 6
    bool cellSampleDays = false;    // a land use has method 5 or 6
    // Pool index of "MultipleStartTimes1" when it was made here (0 otherwise):
    // the set-up's release writes that stack as "<file name>_End".
    int endOfRunStackIndex = 0;
    // Number of pool entries the builder registered.
    int newGridCount = 0;

    double** Grid(LayerGrid kind, int layer) const {
        return grids[kind][static_cast<std::size_t>(layer)];
    }
};

// Builds the per-layer parameter grids for layers 1..layerCount and gives
// them their values at `startDate` (day, month and year of the run's start).
// Does nothing without land-use layer grids. Failures write their entry and
// throw their code: 12 (no "albedo", no free pool entry, a given grid of the
// wrong shape), 150 (a start date outside the calendar) and the codes of the
// land-use parameter requests.
void generateMultiLayerParameterGrids(const ParameterGridContext& context,
                                      const StepDate& startDate, int layerCount,
                                      LayerParameterGrids& grids);

// Gives the per-layer grids of layers 1..L again their set-up values, for
// `date` in place of the start date. A warm start holds the parameters of
// the day before its start date, the day an uninterrupted run updated them
// for last. Does nothing before the grids are made.
void SetLayerParameterGridsToDay(const ParameterGridContext& context, const StepDate& date,
                                 const LayerParameterGrids& grids);

// --- Shared by the parameter services --------------------------------------

// The bounds of the per-layer parameters on one cell: root depth and
// roughness length at least 0.01 m, coverage 0..1, leaf area index and the
// two resistances at least 0.
void LimitLayerParameters(const LayerParameterGrids& grids, int layer, int row, int column);

// Day of year of a date by the set-up's days per month (months outside
// 1..12 add nothing).
int SetupDayOfYear(const std::array<int, 13>& daysPerMonth, long day, long month);

// Refuses (code 33) a pool without the zone grid (entry 1) or the elevation
// model (entry 2): every cell loop of the services reads both.
void RequireZoneAndElevation(const ParameterGridContext& context);

// The valid columns of `row`: its RowColumnRange, or 1..ncols without ranges.
inline RowColumnRange ValidColumns(const ParameterGridContext& context, int row) {
    if (context.rowRanges == nullptr) return {1, context.ncols};
    return context.rowRanges[row];
}
