// The set-up's zone structure (set-up step 7) and its regression regions
// with their weight grids (set-up step 20).
#include <cmath>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "setup/defltuzr.h"
#include "setup/zone_grid.h"
#include "setup/zones_regions.h"

// Turns the zone grid in pool entry 1 into the zone table, code index and row ranges, and derives
// region weight grids from the regression region grid. Free functions do the ranking and weighing;
// the methods here hand them grids and settings, turn their faults into FATAL entries and thrown
// codes, and keep the results in members. RankZones has to run before MakeRegionWeightGrids, which
// uses its row ranges and reads the zone grid without a null test.
void defaultini::RankZones(GridPoolEntry* pool, int columns, int rows, double nodata) {
    const std::string fileName = pool[1].fileName.value_or(std::string());
    log << "ranking zones from " << fileName << " for " << name << "[end-entry]";
    ZoneRanking ranking;
    // The ranking indexes the rows without testing the grid pointer, so a missing grid is caught
    // here and reported like one that is all nodata.
    const RankingFault fault = pool[1].data == nullptr ? RankingFault::kNoValidCell
                                                       : RankZoneGrid(pool[1].data, columns, rows,
                                                                      nodata, cellsize, ranking);
    switch (fault) {
        case RankingFault::kNone:
            break;
        case RankingFault::kInvalidCode:
            log << "FATAL: invalid zone code in " << fileName
                << "!\n (codes has to be between 0 and " << kLargestZoneCode << ")!"
                << "[end-entry]";
            throw kInvalidCodeFailure;
        case RankingFault::kTooManyCodes:
            log << "FATAL: too much zones in " << fileName << ", (max. " << kSetupZoneLimit << ")!"
                << "[end-entry]";
            throw kTooManyCodesFailure;
        case RankingFault::kNoValidCell:
            log << "FATAL: all cells in the zone grid " << fileName << " are NODATA!"
                << "[end-entry]";
            throw kAllNodataFailure;
    }
    // Members change only after a successful ranking. The raw pointers below point into these
    // vectors, so they are taken after the moves and have to be taken again whenever a vector is
    // replaced or resized.
    zoneRecords = std::move(ranking.table);
    zoneIndexEntries = std::move(ranking.index);
    rowRanges = std::move(ranking.ranges);
    zoneTable = zoneRecords.data();
    zoneIndex = zoneIndexEntries.data();
    rowColumnRanges = rowRanges.data();
    zoneCount = ranking.count;
    maxZoneCode = ranking.largestCode;
}

// The order matters: ranking needs the region grid's index, registration needs the region count to
// know how many grids to make, and the weights need those grids and the transition distance.
void defaultini::MakeRegionWeightGrids() {
    ClearRegions();
    EnsureRegionGrid();
    ReadTransitionDistance();
    RankRegions(regionGrids.regions1Index);
    RegisterRegionWeightGrids();
    ComputeRegionWeights();
    WriteRegionGridOnce(regionGrids.weights1Index);
    // Grids of the second and third region exist only from two and three regions on; otherwise
    // their index is still 0, which means no grid.
    if (regionCount >= 2) {
        WriteRegionGridOnce(regionGrids.regions2Index);
        WriteRegionGridOnce(regionGrids.weights2Index);
    }
    if (regionCount >= 3) {
        WriteRegionGridOnce(regionGrids.regions3Index);
        WriteRegionGridOnce(regionGrids.weights3Index);
    }
}

void defaultini::ClearRegions() {
    regionCount = 0;
    maxRegionCode = 0;
    regionIndex.clear();
    regionCentroids.clear();
    // Only the pointers and indices are reset here; the pool entries they referred to are left as
    // they are.
    regionGrids = RegionGrids{};
}

// The grid "regression_regions" as read, or one region (code 1) over the
// model area named after the zone grid.
void defaultini::EnsureRegionGrid() {
    int index = FindGrid("regression_regions", false);
    if (index == 0) {
        index = FindFreeGridIndex();
        if (index > kMaxGridIndex) {
            log << "FATAL: no free grid found in memory (at position " << kMaxGridIndex + 1 << ")\n"
                << "[end-entry]";
            throw kPoolFullFailure;
        }
        double** zones = gridPool[1].data;
        double** grid = matrix(1, nrows, 1, ncols, 0);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c)
                grid[r][c] = IsModelCell(zones[r][c], nodataValue) ? 1.0 : nodataValue;
        }
        const std::string fileName =
            DerivedGridFileName(gridPool[1].fileName.value_or(std::string()), ".$r1");
        RegisterGrid(index, fileName, grid, nullptr, 1, "regression_regions", 0, 1, nrows);
        ++gridCount;
    }
    // Taken from the pool entry, so a grid that was read and one just made are handled alike from
    // here on.
    regionGrids.regions1 = gridPool[index].data;
    regionGrids.regions1Index = index;
}

// Leaves the distance as given, in the unit of the cell size; ComputeRegionWeights replaces values
// of 0 or less and converts it to cells.
void defaultini::ReadTransitionDistance() {
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " + controlFilePath + "[end-entry]";
        throw kSetupOpenFailure;
    }
    FindSection("[region_transition_distance]", true);
    ReadControlValue(controlFile, "%lf", &transitionDistance,
                     "transition distance (if or if not using a region grid) ");
    CloseControlFileChecked();
}

void defaultini::RankRegions(int regionGridIndex) {
    const GridPoolEntry& entry = gridPool[regionGridIndex];
    const std::string fileName = entry.fileName.value_or(std::string());
    log << "ranking regions from " << fileName << " for " << name << "[end-entry]";
    RegionRanking ranking;
    // Each model cell needs a region code: a value of 0.5 or -9999 there is an invalid code, while
    // values outside the model area are ignored.
    switch (RankRegionGrid(gridPool[1].data, entry.data, ncols, nrows, nodataValue, ranking)) {
        case RankingFault::kInvalidCode:
            log << "FATAL: invalid region code in " << fileName
                << "!\n (codes has to be between 1 and " << kLargestRegionCode << ")!\n"
                << "[end-entry]";
            throw kInvalidCodeFailure;
        case RankingFault::kTooManyCodes:
            log << "FATAL: too much zones in " << fileName << ", (max. " << kRegionLimit << ")!\n"
                << "[end-entry]";
            throw kTooManyCodesFailure;
        default:
            break;
    }
    regionCount = ranking.count;
    maxRegionCode = ranking.largestCode;
    regionIndex = std::move(ranking.index);
    regionCentroids = std::move(ranking.centroids);
}

// "regression_weights1", and with two or more regions the second region
// and its weight, with three or more the third, in consecutive free entries.
void defaultini::RegisterRegionWeightGrids() {
    const int needed = regionCount >= 3 ? 5 : regionCount >= 2 ? 3 : 1;
    const int first = FindFreeGridIndex();
    // Checked before the first grid is allocated, so a full pool leaves no partial set. With five
    // grids needed, the last possible start is kMaxGridIndex - 4, which puts the fifth at
    // kMaxGridIndex.
    if (first > kMaxGridIndex - needed + 1) {
        log << "FATAL: no free grid found in memory (at position " << kMaxGridIndex + 1 << ")"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    const std::string regionFile =
        gridPool[regionGrids.regions1Index].fileName.value_or(std::string());
    // The suffix replaces the region file's own ending: "basin.$r1" with ".$w1" gives "basin.$w1".
    const auto add = [&](int index, const char* gridName, const char* suffix) {
        double** grid = matrix(1, nrows, 1, ncols, 0);
        RegisterGrid(index, DerivedGridFileName(regionFile, suffix), grid, nullptr, 1, gridName, 0,
                     1, nrows);
        ++gridCount;
        return grid;
    };
    regionGrids.weights1Index = first;
    regionGrids.weights1 = add(first, "regression_weights1", ".$w1");
    if (regionCount >= 2) {
        regionGrids.regions2Index = first + 1;
        regionGrids.regions2 = add(first + 1, "regression_regions2", ".$r2");
        regionGrids.weights2Index = first + 2;
        regionGrids.weights2 = add(first + 2, "regression_weights2", ".$w2");
    }
    // Three grids pairs are enough for any region count, because the search keeps only the two
    // nearest other regions of a cell.
    if (regionCount >= 3) {
        regionGrids.regions3Index = first + 3;
        regionGrids.regions3 = add(first + 3, "regression_regions3", ".$r3");
        regionGrids.weights3Index = first + 4;
        regionGrids.weights3 = add(first + 4, "regression_weights3", ".$w3");
    }
}

void defaultini::ComputeRegionWeights() {
    log << "generating region weight grids"
        << "[end-entry]";
    // The weights divide by the reach, so it must not be 0. With cells of 100, 0.01 gives a reach
    // of 0.0001 cells: the search sees only the cell itself and its own region gets weight 1.
    if (transitionDistance <= 0.0) transitionDistance = 0.01;
    const double reach = transitionDistance / cellsize;
    // Catches a cell size of 0 and also a NaN distance, which passes the comparison above because
    // NaN <= 0.0 is false.
    if (!std::isfinite(reach)) {
        RaiseControlFileError("transition distance (if or if not using a region grid) ", name);
    }
    const RegionWeightInput input{gridPool[1].data, rowColumnRanges, ncols, nrows,
                                  nodataValue,      regionCount,     reach};
    // Has to be complete before the first row is weighed: a cell's search also reads rows below
    // its own, and a region code left outside the model area would count as a neighbour there.
    MaskRegionGrid(input, regionGrids);
    for (int k = 1; k <= nrows; ++k) {
        // With two regions, a reach of 5 cells and the other region 2 cells away, the own weight
        // is 2 / (2 * 5) + 0.5 = 0.7 and the second weight 0.3.
        ComputeRegionWeightRow(input, regionGrids, k);
        log << ".";
    }
    log << "[end-entry]";
}

// The region grids are written once, when they are made, under their file
// names: write mode 1 for this one update.
void defaultini::WriteRegionGridOnce(int index) {
    GridPoolEntry& entry = gridPool[index];
    ExchangePoolGrid(this, index, entry.data);
    ExchangeGridData(this, index, entry.data);
    WritePoolGridNow(index, 1);
}
