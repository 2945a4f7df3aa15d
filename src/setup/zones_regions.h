// Zones and regression regions: the ranking of the zone grid into the zone
// structure every module receives, and the ranking, centroids and weight
// grids of the regions of the regional superposition.
#pragma once

#include <vector>

#include "framework/run_settings.h"
#include "framework/zone_structure.h"

// Zone codes 0..32767, at most 16000 zones; region codes 1..32767, at most
// 30 regions.
inline constexpr int kLargestZoneCode = 32767;
inline constexpr int kSetupZoneLimit = 16000;
inline constexpr int kLargestRegionCode = 32767;
inline constexpr int kRegionLimit = 30;
// Failure codes of the ranking.
inline constexpr int kInvalidCodeFailure = 3;
inline constexpr int kTooManyCodesFailure = 4;
inline constexpr int kAllNodataFailure = 7;

enum class RankingFault { kNone, kInvalidCode, kTooManyCodes, kNoValidCell };

// The zone structure of a zone grid.
struct ZoneRanking {
    std::vector<ZoneRecord> table;       // records 0..count, zones by ascending code
    std::vector<int> index;              // zone code 0..largestCode to zone index
    std::vector<RowColumnRange> ranges;  // rows 0..nrows; {0, -1} without valid cells
    int count = 0;
    int largestCode = 0;
};

// Ranks the valid cells of rows 1..nrows, columns 1..ncols of `zoneGrid`:
// a cell's code is the integer part of its value; every cell counts 1 in
// its zone's area. Record 0's relative area is the total area in cellsize²
// / 1e6 (km² for metres).
RankingFault RankZoneGrid(double** zoneGrid, int ncols, int nrows, double nodata, double cellsize,
                          ZoneRanking& ranking);

// The regions of a region grid over the model area.
struct RegionRanking {
    std::vector<int> index;                 // region code 0..largestCode to region index
    std::vector<RegionCentroid> centroids;  // records 0..count
    int count = 0;
    int largestCode = 0;
};

// Ranks the region codes (integer part of the region grid's value) of the
// model area by ascending code and finds each region's centroid.
RankingFault RankRegionGrid(double** zoneGrid, double** regionGrid, int ncols, int nrows,
                            double nodata, RegionRanking& ranking);

// The six region grids of the set-up and their pool indices (0: none).
struct RegionGrids {
    double** regions1 = nullptr;  // "regression_regions": code of the cell's own region
    double** weights1 = nullptr;  // "regression_weights1"
    double** regions2 = nullptr;  // "regression_regions2" (two regions or more)
    double** weights2 = nullptr;  // "regression_weights2"
    double** regions3 = nullptr;  // "regression_regions3" (three regions or more)
    double** weights3 = nullptr;  // "regression_weights3"
    int regions1Index = 0;
    int weights1Index = 0;
    int regions2Index = 0;
    int weights2Index = 0;
    int regions3Index = 0;
    int weights3Index = 0;
};

// What the weights of a row are computed from.
struct RegionWeightInput {
    double** zoneGrid;
    const RowColumnRange* ranges;  // rows 1..nrows
    int ncols;
    int nrows;
    double nodata;
    int regionCount;
    double reach;  // transition distance in cells, positive and finite
};

// Sets the region grid to nodata on every cell outside the model area.
void MaskRegionGrid(const RegionWeightInput& input, const RegionGrids& grids);

// The weights and the second and third regions of the cells in the range of
// row k: each cell weighs the nearest cells of up to two other regions
// within the reach against its own region.
void ComputeRegionWeightRow(const RegionWeightInput& input, const RegionGrids& grids, int k);
