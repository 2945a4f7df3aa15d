// The routing's part of "[lake_model]": the lake switch and the readgrids
// value, the lake grids, and the precipitation on lake cells.
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "routing/abfluss.h"

void abflussmodellklasse::ReadLakeModelSection(const std::string& sectionName) {
    if (FindGrid("lake_codes", false) == 0) {
        log << "INFO: no LAKE-grid was found in " << name << "\n"
            << "Lake modelling is switched off for " << name << ".\n"
            << "[end-entry]";
        lakeFlowControl = 0;
        return;
    }
    FindSection(sectionName, true);
    ReadControlValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ");
    if (lakeFlowControl < 0) lakeFlowControl = 0;  // below 0 is off
    if (FindGrid("HydrologicResponseUnits", false) != 0) {
        lakeFlowControl = 0;
        readgrids = 0;
    } else if (lakeFlowControl != 0) {
        // Lines 2 to 4 belong to the other modules.
        for (int i = 0; i < 3; ++i) SkipLine();
        ReadControlValue(controlFile, "%d", &readgrids, "readgrids for ");
    } else {
        readgrids = 0;
    }
}

void abflussmodellklasse::InitLakeGrids(bool interceptionBeforeSnow) {
    if (lakeFlowControl == 0) return;
    lakeCells.assign(static_cast<std::size_t>(processCount) + 1, 0);
    lakeCodesIndex = RequireGrid("lake_codes");
    pondingIndex = FindGrid("ponding_storage", false);
    if (pondingIndex == 0) pondingIndex = RequireGrid("ponding_storage_top");
    transpirationIndex = RequireGrid("real_transpiration0");
    qDownIndex = FindGrid("q_downext", false);
    baseflowIndex = FindGrid("baseflow", false);
    waterInputIndex =
        interceptionBeforeSnow
            ? RequireAnyOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
            : RequireAnyOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    double** zones = gridPool[RequireGrid("zonegrid_soilmodel")].data;
    double** lakes = gridPool[lakeCodesIndex].data;
    const int regionsIndex = FindGrid("MPIRegions", false);
    double** regions = regionsIndex > 0 ? gridPool[regionsIndex].data : nullptr;
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int instance = regions != nullptr ? static_cast<int>(regions[r][c]) : 0;
            if (zones[r][c] > nodataValue && instance == processNumber && lakes[r][c] > nodataValue)
                ++lakeCells[static_cast<std::size_t>(instance)];
        }
    }
    for (int i = 0; i < processCount; ++i) {
        log << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCells[static_cast<std::size_t>(i)]
            << "[end-entry]";
    }
}

void abflussmodellklasse::FillPrecipitationOnLakes() {
    if (precOnLakes == nullptr || lakeCodesIndex == 0 || waterInputIndex == 0) return;
    double** source = gridPool[waterInputIndex].data;
    double** mask = gridPool[lakeCodesIndex].data;
    // A pass over every cell of the grid, the only one of the routing's step:
    // in parallel over rows, so that it does not add to the serial part.
    ForEachRowInParallel(1, nrows, [&](int r) {
        const RowColumnRange range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c)
            if (mask[r][c] > nodataValue) precOnLakes[r][c] = source[r][c];
    });
}
