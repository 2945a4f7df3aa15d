// Per-step services of the set-up's own grids: the periodic re-reading of
// standard grids from time-stamped files (with the code check of code grids
// and the rebuild of the land-use layer grids), the per-step aggregation and
// timed output of the standard and variable grids, and the zonal statistics
// of the grids that name a statistics file.
//
// defaultini's per-step operations (defined in setup_grid_services.cpp) hand
// these functions a SetupGridContext built from the set-up object.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/pool_output.h"
#include "framework/row_buffer_action.h"
#include "framework/zone_structure.h"
#include "setup/grid_preparation.h"

class DiagnosticsLog;
class landuseclass;
class modelobject;
class multilayerlanduseclass;
class soilclass;
struct GridPoolEntry;

// Value of a layer grid cell whose multilayer land use has no such layer.
inline constexpr double kMissingLayerCode = -9999.0;

// The table a re-read of `entry` is checked against, or nothing for a grid
// that holds no codes: "landuse" (the multilayer land-use table when the run
// has one, else the land-use table), "landuse1" (the single-layer land-use
// grid: the land-use table) and "soil_types" (the soil table).
std::optional<CodeTable> RereadCodeTable(const GridPoolEntry& entry, bool haveMultilayerTable);

// Codes of table entries 1..n at [1..n] ([0] unused; n is entry 0's code).
// A null table has no codes.
std::vector<int> LanduseTableCodes(const landuseclass* table);
std::vector<int> MultilayerTableCodes(const multilayerlanduseclass* table);
std::vector<int> SoilTableCodes(const soilclass* table);

// What a code check needs to know of its grid.
struct CodeGridCheck {
    CodeTable table = CodeTable::kLanduse;
    std::vector<int> codes;  // entries 1..n of the table ([0] unused)
    std::string fileName;    // the file the values came from (named in the messages)
    std::string gridName;    // the pool name
};

// Checks that the integer part of every value of `grid` on the model area
// (zone value above `nodata`) is a code of the table, else writes the fatal
// entry of the table and throws its failure code (kLanduseCodeFailure,
// kMultilayerCodeFailure or kSoilCodeFailure of the grid preparation); then
// renumbers the whole grid to table indices (RenumberCodes). The first read
// of the set-up and every re-read use it, each naming the file the values
// came from.
void CheckAndRenumberCodes(DiagnosticsLog& log, const CodeGridCheck& check, double** grid,
                           double** zoneGrid, int nrows, int ncols, double nodata);

// Checks and renumbers the re-read code grid at pool entry `index`;
// `fileRead` is the time-stamped file it was read from. Failures throw.
using CodeGridRecheck = std::function<void(int index, const std::string& fileRead)>;

// The set-up's grids as the per-step services see them.
struct SetupGridContext {
    GridPoolEntry* pool = nullptr;
    int gridCount = 0;          // set-up grids registered from pool entry 3 on
    int firstVariableGrid = 0;  // pool index of the first variable grid; 0: none
    int variableGridCount = 0;
    int lastSetupGrid = 0;  // last standard or instance grid (see LastStandardOrInstanceGrid)
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    int firstRow = 1;  // rows of this instance
    int lastRow = 0;
    int instance = 0;
    double** zoneGrid = nullptr;
    double** instanceRegions = nullptr;         // "MPIRegions"; null: every cell is this instance's
    const RowColumnRange* rowRanges = nullptr;  // entries 1..nrows
    ZoneIndexMap zoneIndex = nullptr;           // zone codes 0..maxZoneCode
    int maxZoneCode = -1;
    std::span<double** const> landuseLayers;                  // elements 0..L
    const multilayerlanduseclass* multilayerTable = nullptr;  // entries 0..n; null: none
    CodeGridRecheck recheckCodeGrid;  // empty: re-read code grids are taken as read
};

// The last pool entry that the set-up registered before its variable grids:
// firstVariableGrid - 1 when there are variable grids, else the last of the
// standard grids (entries 3..standardGridCount + 2) and the instance grids
// "MPIRegions", "MPIHelper" and "MPIHalo" that follow them.
int LastStandardOrInstanceGrid(const GridPoolEntry* pool, int firstVariableGrid,
                               int standardGridCount);

// --- Periodic re-read --------------------------------------------------------

// "<fileName>_YYYYMMDDHH" of the step's date.
std::string TimedGridFileName(const std::string& fileName, const StepDate& date);

// Advances the unit and step counters of a periodic grid by its unit text
// ("H" and "D" track the hour, "M" the day, "Y" the month; a falling value
// begins a new unit). Returns true when a new unit began.
bool AdvancePeriodCounters(GridPoolEntry& entry, const StepDate& date);

// One step of the periodic re-read over pool entries 3..gridCount + 2:
// re-reads each grid whose unit and step counters reach its periodicity from
// its time-stamped file into its matrix, checks and renumbers code grids,
// rebuilds the land-use layer grids after "landuse", and restores grids that
// are not persistent after their persistence steps. A grid that can never
// be re-read again because its unit counter passed its count gets one
// WARNING entry. Failures of the reads and checks throw their codes.
void ReadPeriodicSetupGrids(modelobject& object, DiagnosticsLog& log,
                            const SetupGridContext& context, const StepDate& date);

// Rebuilds the layer grids 1..L from the multilayer land-use indices of
// `landuse` on this instance's cells. A model-area cell whose value is no
// index of the table ends the run (311). Nothing without a multilayer table.
void RebuildLanduseLayerGrids(DiagnosticsLog& log, const SetupGridContext& context,
                              double** landuse, const std::string& fileName);

// --- Timed output --------------------------------------------------------------

// UpdatePoolGrid (own instance, aggregates written) for entries 2..lastSetupGrid,
// in ascending order; `object` holds the step's date.
void WriteSetupGridOutputs(modelobject& object, const SetupGridContext& context);
// The same for the variable grids.
void WriteVariableGridOutputs(modelobject& object, const SetupGridContext& context);

// --- Zonal statistics (entries 2..gridCount + 2 with a statistics object) ------

void BeginSetupStatistics(const SetupGridContext& context);
// Every cell of the row ranges whose zone value is not nodata adds its grid
// value (nodata included) with weight 1 to the zone of its code; a code
// outside the zone index map counts for no zone.
void AddSetupStatisticsValues(const SetupGridContext& context);
void EndSetupStatistics(const SetupGridContext& context, const StepDate& date);
void FlushSetupStatistics(const SetupGridContext& context);
// The row buffers of the set-up grids' statistics files (RowBufferAction).
void HandleSetupStatisticsRows(const SetupGridContext& context, RowBufferAction action);
