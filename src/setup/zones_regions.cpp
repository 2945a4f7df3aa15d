// Ranking of zones and regions and the region weight kernels.
#include "setup/zones_regions.h"

#include <algorithm>
#include <cmath>

#include "setup/zone_grid.h"

namespace {

// The code of a value: its integer part when that lies in first..last, else
// -1 (a region value of 0.5 is code 0 and refused, a zone value of -0.5 is
// code 0). NaN and infinities have no code.
int CodeOf(double value, int first, int last) {
    const double code = std::trunc(value);
    if (!(code >= first && code <= last)) return -1;
    return static_cast<int>(code);
}

// The first pass over the zone grid: row ranges and the codes in order of
// their first cell.
RankingFault CollectZoneCodes(double** zoneGrid, int ncols, int nrows, double nodata,
                              ZoneRanking& ranking, std::vector<int>& codeTable,
                              std::vector<double>& firstValues) {
    for (int r = 1; r <= nrows; ++r) {
        RowColumnRange& range = ranking.ranges[static_cast<std::size_t>(r)];
        if (zoneGrid[r] == nullptr) continue;
        for (int c = 1; c <= ncols; ++c) {
            const double value = zoneGrid[r][c];
            // NaN is neither nodata nor a code: the grid is broken there.
            if (std::isnan(value)) return RankingFault::kInvalidCode;
            if (!IsModelCell(value, nodata)) continue;
            if (range.first == 0) range.first = c;
            range.last = c;
            const int code = CodeOf(value, 0, kLargestZoneCode);
            if (code < 0) return RankingFault::kInvalidCode;
            int& slot = codeTable[static_cast<std::size_t>(code)];
            if (slot != 0) continue;
            if (ranking.count == kSetupZoneLimit) return RankingFault::kTooManyCodes;
            slot = ++ranking.count;
            ranking.largestCode = std::max(ranking.largestCode, code);
            firstValues.push_back(value);
        }
    }
    return RankingFault::kNone;
}

}  // namespace

RankingFault RankZoneGrid(double** zoneGrid, int ncols, int nrows, double nodata, double cellsize,
                          ZoneRanking& ranking) {
    ranking = ZoneRanking{};
    ranking.ranges.assign(static_cast<std::size_t>(nrows) + 1, RowColumnRange{0, -1});
    std::vector<int> codeTable(kLargestZoneCode + 1, 0);
    std::vector<double> firstValues;  // value of the first cell of each zone, by zone number
    const RankingFault fault =
        CollectZoneCodes(zoneGrid, ncols, nrows, nodata, ranking, codeTable, firstValues);
    if (fault != RankingFault::kNone) return fault;

    // Zones in ascending order of their codes.
    std::sort(firstValues.begin(), firstValues.end(),
              [](double a, double b) { return static_cast<int>(a) < static_cast<int>(b); });
    ranking.table.assign(static_cast<std::size_t>(ranking.count) + 1, ZoneRecord{});
    ranking.index.assign(static_cast<std::size_t>(ranking.largestCode) + 1, 0);
    for (int k = 1; k <= ranking.count; ++k) {
        const double value = firstValues[static_cast<std::size_t>(k - 1)];
        ranking.table[static_cast<std::size_t>(k)].code = value;
        ranking.index[static_cast<std::size_t>(static_cast<int>(value))] = k;
    }

    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange range = ranking.ranges[static_cast<std::size_t>(r)];
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            const double value = zoneGrid[r][c];
            if (!IsModelCell(value, nodata)) continue;
            ZoneRecord& zone = ranking.table[static_cast<std::size_t>(
                ranking.index[static_cast<std::size_t>(static_cast<int>(value))])];
            zone.cellCount += 1.0;
            zone.area += 1.0;
            zone.weightSum += 1.0;
        }
    }
    double total = 0.0;
    for (int k = 1; k <= ranking.count; ++k)
        total += ranking.table[static_cast<std::size_t>(k)].area;
    if (ranking.count == 0 || total == 0.0) return RankingFault::kNoValidCell;
    for (int k = 1; k <= ranking.count; ++k) {
        ZoneRecord& zone = ranking.table[static_cast<std::size_t>(k)];
        zone.relativeArea = zone.area / total;
    }
    ranking.table[0].relativeArea = total * cellsize * cellsize / 1000000.0;
    return RankingFault::kNone;
}

RankingFault RankRegionGrid(double** zoneGrid, double** regionGrid, int ncols, int nrows,
                            double nodata, RegionRanking& ranking) {
    ranking = RegionRanking{};
    std::vector<int> codes;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!IsModelCell(zoneGrid[r][c], nodata)) continue;
            const int code = CodeOf(regionGrid[r][c], 1, kLargestRegionCode);
            if (code < 0) return RankingFault::kInvalidCode;
            if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
            if (static_cast<int>(codes.size()) == kRegionLimit) return RankingFault::kTooManyCodes;
            codes.push_back(code);
            ranking.largestCode = std::max(ranking.largestCode, code);
        }
    }
    std::sort(codes.begin(), codes.end());
    ranking.count = static_cast<int>(codes.size());
    ranking.index.assign(static_cast<std::size_t>(ranking.largestCode) + 1, 0);
    for (int k = 1; k <= ranking.count; ++k)
        ranking.index[static_cast<std::size_t>(codes[static_cast<std::size_t>(k - 1)])] = k;

    // Centroids: integer and exact sums of the rows and columns of each region.
    const std::size_t slots = static_cast<std::size_t>(ranking.count) + 1;
    std::vector<long long> rowSums(slots, 0);
    std::vector<long long> colSums(slots, 0);
    ranking.centroids.assign(slots, RegionCentroid{});
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double value = regionGrid[r][c];
            if (!IsModelCell(zoneGrid[r][c], nodata) || value == nodata) continue;
            const auto k = static_cast<std::size_t>(
                ranking.index[static_cast<std::size_t>(static_cast<int>(value))]);
            rowSums[k] += r;
            colSums[k] += c;
            ranking.centroids[k].cellCount += 1.0;
        }
    }
    for (std::size_t k = 1; k < slots; ++k) {
        RegionCentroid& centroid = ranking.centroids[k];
        if (centroid.cellCount <= 0.0) continue;
        const auto cells = static_cast<long long>(centroid.cellCount);
        centroid.row = static_cast<int>(rowSums[k] / cells);
        centroid.col = static_cast<int>(colSums[k] / cells);
        centroid.rowMean = static_cast<double>(rowSums[k]) / centroid.cellCount;
        centroid.colMean = static_cast<double>(colSums[k]) / centroid.cellCount;
    }
    return RankingFault::kNone;
}

// ---------------------------------------------------------------------------
// Region weights

namespace {

struct NearestCell {
    int row = 0;
    int col = 0;
};

// The state of one cell while its neighbourhood is searched.
struct CellSearch {
    double own;  // R1 of the cell
    double& r2;
    double& w2;
    double* r3;  // null with fewer than three regions
    double* w3;
    double& w1;
    NearestCell second;
    NearestCell third;
};

// Whole cells of `value`, limited to `limit` so that a reach far beyond the
// grid cannot overflow an int.
int WholeCells(double value, int limit) { return value >= limit ? limit : static_cast<int>(value); }

// One neighbour of region value v at distance s (whole cells) and (i, j).
void ConsiderNeighbour(CellSearch& cell, double v, int s, int i, int j) {
    if (cell.r2 == 0.0) cell.r2 = v;
    if (v == cell.r2) {
        if (s <= cell.w1) {
            cell.w1 = s;
            cell.w2 = s;
            cell.second = {i, j};
        }
        return;
    }
    if (cell.r3 == nullptr) return;
    double& r3 = *cell.r3;
    double& w3 = *cell.w3;
    if (r3 == 0.0) r3 = v;
    if (v == r3) {
        if (s <= w3) {
            w3 = s;
            cell.third = {i, j};
        }
        return;
    }
    // A fourth region replaces the farther of the two others.
    if (w3 > cell.w2) {
        if (s < w3) {
            r3 = v;
            w3 = s;
            cell.third = {i, j};
        }
    } else if (s < cell.w2) {
        cell.r2 = v;
        cell.w2 = s;
        cell.second = {i, j};
    }
}

void SearchNeighbourhood(const RegionWeightInput& input, double** regions1, int k, int l,
                         CellSearch& cell) {
    const double d = input.reach;
    const int rowReach = WholeCells(d, input.nrows);
    const int firstRow = std::max(1, k - rowReach);
    const int lastRow = std::min(input.nrows, k + rowReach);
    for (int i = firstRow; i <= lastRow; ++i) {
        const int e = k - i;
        const int h = WholeCells(std::sqrt(d * d - double(e) * e), input.ncols);
        const int firstCol = std::max(1, l - h);
        const int lastCol = std::min(input.ncols, l + h);
        for (int j = firstCol; j <= lastCol; ++j) {
            const double v = regions1[i][j];
            if (v == cell.own || v <= input.nodata) continue;
            const int s = static_cast<int>(std::sqrt(double(l - j) * (l - j) + double(e) * e));
            ConsiderNeighbour(cell, v, s, i, j);
        }
    }
}

double Distance(int k, int l, NearestCell cell) {
    const double dr = k - cell.row;
    const double dc = l - cell.col;
    return std::sqrt(dr * dr + dc * dc);
}

// Own weight from the distance to the nearest other region: 1 from the
// reach on, 0.5 at the boundary.
double OwnWeight(double w1, double d) {
    const double x = w1 / (2.0 * d) + 0.5;
    if (x > 1.0) return 1.0;
    if (x < 0.5) return 0.5;
    return x;
}

// Three regions within reach: weights by the inverse distances to the
// nearest cells of the other two, lowered by an offset that grows towards
// the reach.
void ThreeRegionWeights(double d, double d2, double d3, double& w1, double& w2, double& w3) {
    double kk = d - std::min(d2, d3);
    double ii = d2 + d;
    double jj = d3 + d;
    if (kk <= 0.0) kk = 1.0;
    if (ii <= 0.0) ii = 1.0;
    if (jj <= 0.0) jj = 1.0;
    const double q = std::min({kk, ii, jj});
    // The constant as the weight rule was calibrated with, not the exact pi/2.
    const double c = std::cos(q / d * 1.5707963);
    const double offset = (0.9 - 0.5 * c) / (2.0 * d);
    const double a = std::max(0.0, 1.0 / kk - offset);
    const double b = std::max(0.0, 1.0 / ii - offset);
    const double g = std::max(0.0, 1.0 / jj - offset);
    const double sum = a + b + g;
    if (!(sum > 0.0)) {
        w1 = 1.0;
        w2 = 0.0;
        w3 = 0.0;
        return;
    }
    w1 = a / sum;
    w2 = b / sum;
    if (w1 + w2 > 1.0) w2 = 1.0 - w1;
    w3 = 1.0 - (w1 + w2);
}

void WeighCell(const RegionWeightInput& input, const RegionGrids& grids, int k, int l) {
    const int m = input.regionCount;
    const double nodata = input.nodata;
    if (!IsModelCell(input.zoneGrid[k][l], nodata)) {
        grids.regions1[k][l] = nodata;
        grids.weights1[k][l] = nodata;
        if (m >= 2) grids.regions2[k][l] = grids.weights2[k][l] = nodata;
        if (m >= 3) grids.regions3[k][l] = grids.weights3[k][l] = nodata;
        return;
    }
    const double d = input.reach;
    double& w1 = grids.weights1[k][l];
    if (m <= 1) {
        w1 = 1.0;
        return;
    }
    w1 = d;
    double& r2 = grids.regions2[k][l];
    double& w2 = grids.weights2[k][l];
    w2 = d;
    r2 = 0.0;
    double* r3 = m >= 3 ? &grids.regions3[k][l] : nullptr;
    double* w3 = m >= 3 ? &grids.weights3[k][l] : nullptr;
    if (m >= 3) {
        *w3 = d;
        *r3 = 0.0;
    }
    CellSearch cell{grids.regions1[k][l], r2, w2, r3, w3, w1, {}, {}};
    SearchNeighbourhood(input, grids.regions1, k, l, cell);
    if (m == 2) {
        const double x = w1 / (2.0 * d) + 0.5;
        if (x > 1.0) {
            w1 = 1.0;
            w2 = 0.0;
        } else if (x < 0.5) {
            w1 = 0.5;
            w2 = 0.5;
        } else {
            w1 = x;
            w2 = 1.0 - x;
        }
        return;
    }
    w1 = OwnWeight(w1, d);
    if (*r3 > 0.0) {
        ThreeRegionWeights(d, Distance(k, l, cell.second), Distance(k, l, cell.third), w1, w2, *w3);
    } else {
        *w3 = 0.0;
        w2 = r2 > 0.0 ? 1.0 - w1 : 0.0;
    }
}

}  // namespace

void MaskRegionGrid(const RegionWeightInput& input, const RegionGrids& grids) {
    for (int r = 1; r <= input.nrows; ++r) {
        for (int c = 1; c <= input.ncols; ++c) {
            if (!IsModelCell(input.zoneGrid[r][c], input.nodata))
                grids.regions1[r][c] = input.nodata;
        }
    }
}

void ComputeRegionWeightRow(const RegionWeightInput& input, const RegionGrids& grids, int k) {
    const RowColumnRange range = input.ranges[k];
    const int first = std::max(range.first, 1);
    const int last = std::min(range.last, input.ncols);
    for (int l = first; l <= last; ++l) WeighCell(input, grids, k, l);
}
