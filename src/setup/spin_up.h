// Spin-up settings and hydrologic response units ("[SpinUp]"), the sub-step
// counter of soil surface and groundwater
// ("[soil_surface_groundwater_substeps]"), and the end-of-run finishing of
// the set-up's grid statistics. No part of a run calls them yet; they are
// complete for the model variant that will.
//
// "[SpinUp]", one value per line (the rest of a line is a comment):
//   spin-up switch (0: nothing further is read)
//   temperature pre-spin-up switch
//   repeat count
//   number of classification grids g
//   g lines: <grid identifier> <class width> <spacing keyword>
// With g > 0 every valid cell is classified by the grids in order (class =
// floor(value / width), of sqrt(|value|) when the keyword contains "sqrt");
// cells with the same classes form one unit. With g = 0 the standard grid
// "HydrologicResponseUnits" holds the units.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/zone_structure.h"

class DiagnosticsLog;
class modelobject;
struct GridPoolEntry;

// Failure codes of the spin-up set-up.
inline constexpr int kSpinUpOpenFailure = 28;
inline constexpr int kSpinUpCloseFailure = 11;
inline constexpr int kResponseUnitGridMissing = 1030;
inline constexpr int kResponseUnitClassFailure = 1031;
// Largest class number one grid may give.
inline constexpr double kMaxResponseUnitClass = 9999.0;

// One hydrologic response unit; the list starts with record 0 (empty key,
// row 0, column 0), then one record per unit in the order of discovery.
struct ResponseUnitRecord {
    int number = 0;
    std::string key;  // the unit's class numbers, each as "%04.0f'", or the unit value
    int row = 0;      // the unit's first cell, its master cell
    int column = 0;
};

struct SpinUpSettings {
    int spinUp = 0;                // spin-up switch
    int temperaturePreSpinUp = 0;  // switch for a temperature pre-spin-up
    int repeatCount = 0;
};

// What the response-unit classification needs of the set-up.
struct ResponseUnitContext {
    double** zoneGrid = nullptr;  // pool entry 1; a cell is valid where it is above nodata
    int nrows = 0;
    int ncols = 0;
    int firstRow = 1;  // active rows
    int lastRow = 0;
    double nodata = -9999.0;
    const RowColumnRange* rowColumnRanges = nullptr;  // entries 1..nrows
    int processNumber = 0;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
};

// The response-unit grids made by ReadSpinUpSection (pool indices, 0 when
// not made); their data is owned by the set-up object.
struct ResponseUnitGrids {
    int unitGrid = 0;    // "HydrologicResponseUnits"
    int masterGrid = 0;  // "MasterHydrologicResponseUnits"
};

// Reads "[SpinUp]" from the compiled control file at `path` and, with the
// switch on, classifies the cells into response units (grids registered in
// `setup`'s pool and written once). `units` receives the record list.
SpinUpSettings ReadSpinUpSection(modelobject& setup, DiagnosticsLog& log, const std::string& path,
                                 const ResponseUnitContext& context,
                                 std::vector<ResponseUnitRecord>& units,
                                 ResponseUnitGrids* grids = nullptr);

// The sub-step counter of "[soil_surface_groundwater_substeps]"; 1 without
// the section.
int ReadSoilSurfaceGroundwaterSubsteps(modelobject& setup, DiagnosticsLog& log,
                                       const std::string& path);

// Finishes the statistics file of every set-up grid that has one, pool
// entries 2 to gridCount + 2.
void FinishSetupStatistics(GridPoolEntry* pool, int gridCount);
