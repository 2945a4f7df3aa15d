/*
 * Converts between glacier area and volume and spreads a change of glacier cover over the cells of
 * elevation bands. A glacier first gathers its cells' area and elevation range, from which
 * MakeBands cuts equal bands; only then can AddCellToBand sort cells into them. The bands hold
 * pointers, so DistributeChange writes straight into the caller's share and code values, which
 * must outlive the lists. CountChangeableCells marks the cells that DistributeChange has to leave
 * alone and yields the counts that CellChangePerWeight takes.
 */
#include "snow/glacier_records.h"

#include <cmath>
#include <cstdio>

namespace snow {

namespace {

constexpr double kNoCode = -9999.0;
constexpr double kSettled = 1e-5;
constexpr int kMostPasses = 5;

}  // namespace

double VolumeOfArea(double area, double VAscaling, double VAexponent) {
    const double a = area <= kLeastGlacierArea ? kLeastGlacierArea : area;
    return VAscaling * std::pow(a, VAexponent);
}

// Applies no floor, unlike VolumeOfArea; AreaFromVolume catches small volumes before it calls
// this.
double AreaOfVolume(double volume, double VAscaling, double VAexponent) {
    return std::pow(volume / VAscaling, 1.0 / VAexponent);
}

void ElevationBandRecord::ClearCells() {
    cellCount = 0;
    cellShares.clear();
    cellCodes.clear();
    fixed.clear();
}

void ElevationBandRecord::AddCell(double* share, double* code) {
    ++cellCount;
    cellShares.push_back(share);
    cellCodes.push_back(code);
    fixed.push_back(0);
}

// The marks last until ClearCells, so a later call in the other direction does not free a cell
// again, and a call with x = 0 fixes every cell.
long ElevationBandRecord::CountChangeableCells(double x) {
    long count = 0;
    for (std::size_t i = 0; i < cellShares.size(); ++i) {
        const double s = *cellShares[i];
        const bool changeable = (x > 0.0 && s < 1.0) || (x < 0.0 && s > 0.0);
        if (changeable && fixed[i] == 0) {
            ++count;
        } else {
            fixed[i] = 1;
        }
    }
    return count;
}

// Works in passes because a cell stops at 0 or 1 and leaves part of its change to the others.
// Shares 0.1 and 0.9 with rate -0.2 start at x = -0.4: the first cell gives 0.1, the second 0.2,
// and the -0.1 left takes the second from 0.7 to 0.6 in the next pass.
double ElevationBandRecord::DistributeChange(double rate) {
    long m = 0;
    for (const int f : fixed) {
        if (f == 0) ++m;
    }
    double x = rate * static_cast<double>(m);
    double b = x;
    long changedBefore = m;
    int pass = 0;
    while (pass < kMostPasses) {
        ++pass;
        const double c = changedBefore > 0 ? x / static_cast<double>(changedBefore) : 0.0;
        b = x;
        long changed = 0;
        for (std::size_t i = 0; i < cellShares.size(); ++i) {
            // A cell emptied in an earlier pass has a negative code by now and is skipped here.
            if (fixed[i] != 0 || *cellCodes[i] < 0.0) continue;
            double& share = *cellShares[i];
            const double next = share + c;
            if (next < 0.0) {
                // x is negative here, so adding the share actually removed brings b closer to 0.
                b += share;
                share = 0.0;
                *cellCodes[i] = kNoCode;
            } else if (next > 1.0) {
                b -= 1.0 - share;
                share = 1.0;
            } else {
                share = next;
                b -= c;
                ++changed;
            }
        }
        changedBefore = changed;
        // Ends when next to nothing is left, or when the pass placed next to nothing because no
        // cell can take more.
        if (std::fabs(b) <= kSettled || std::fabs(x - b) <= kSettled) break;
        x = b;
    }
    if (pass == kMostPasses) {
        std::fputs("error: could not remove or add the required number of cells for the glacier\n",
                   stderr);
    }
    return b;
}

GlacierRecord::GlacierRecord(int glacierCode, int bandCount, int extraWeight, int subbasinCode,
                             double scaling, double exponent, double glacierVolume,
                             double glacierArea, double size)
    : code(glacierCode),
      cellSize(size),
      area(glacierArea),
      volume(glacierVolume),
      referenceArea(glacierArea),
      referenceVolume(glacierVolume),
      VAscaling(scaling),
      VAexponent(exponent),
      numElevBands(bandCount),
      extraWeightFactorBand0(extraWeight),
      subbasin(subbasinCode) {}

void GlacierRecord::AddCell(bool widen, double share, double elevation, double cellArea) {
    ++cellCount;
    // From m2 to km2: a cell of 10000 m2 with share 0.5 adds 0.005.
    area += cellArea * share / 1e6;
    if (cellCount == 1) {
        minElevation = maxElevation = elevation;
    } else if (widen) {
        if (elevation > maxElevation) maxElevation = elevation;
        if (elevation < minElevation) minElevation = elevation;
    }
}

void GlacierRecord::ResetCount() {
    cellCount = 0;
    area = 0.0;
    // An inverted range; the first cell counted afterwards replaces both limits.
    maxElevation = -10000.0;
    minElevation = 10000.0;
}

// Replaces the old bands together with their cell lists, so cells must be added again. A range of
// 2000 to 2300 m in 3 bands gives a width of 100 m and lower limits 2000, 2100 and 2200.
void GlacierRecord::MakeBands() {
    bands.assign(static_cast<std::size_t>(numElevBands > 0 ? numElevBands : 1),
                 ElevationBandRecord{});
    const double n = static_cast<double>(bands.size());
    const double w = (maxElevation - minElevation) / n;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        bands[i].lower = minElevation + static_cast<double>(i) * w;
        bands[i].upper = minElevation + static_cast<double>(i + 1) * w;
        bands[i].width = w;
    }
    bandCellCount = 0;
}

void GlacierRecord::ClearBandCells() {
    for (ElevationBandRecord& b : bands) b.ClearCells();
    bandCellCount = 0;
}

void GlacierRecord::AddCellToBand(double* share, double* cellCode, double elevation) {
    if (bands.empty()) return;
    ElevationBandRecord* band = nullptr;
    for (ElevationBandRecord& b : bands) {
        if (b.ContainsElevation(elevation)) {
            band = &b;
            break;
        }
    }
    // Bands exclude their upper limit, so a cell at the very top of the range matches none and
    // goes to the last band.
    if (band == nullptr && elevation >= maxElevation) band = &bands.back();
    if (band == nullptr && elevation <= minElevation) band = &bands.front();
    if (band == nullptr) return;
    band->AddCell(share, cellCode);
    ++bandCellCount;
}

void GlacierRecord::VolumeFromArea() {
    if (area <= kLeastGlacierArea) area = kLeastGlacierArea;
    volume = VolumeOfArea(area, VAscaling, VAexponent);
}

void GlacierRecord::AreaFromVolume() {
    // The floor is tested on the volume, so a zero or negative volume never reaches the power
    // function.
    const double least = VolumeOfArea(kLeastGlacierArea, VAscaling, VAexponent);
    if (volume <= least) {
        volume = least;
        area = kLeastGlacierArea;
    } else {
        area = AreaOfVolume(volume, VAscaling, VAexponent);
    }
}

void GlacierRecord::ComputeCellsToChange() {
    // From km2 to whole-cell equivalents, signed: a growth of 0.02 km2 with 100 m cells gives 2, a
    // loss is negative.
    cellsToChange = (area - referenceArea) * 1e6 / (cellSize * cellSize);
    remainder = 0.0;
}

long GlacierRecord::CountChangeableCells(double x, std::vector<long>& counts) {
    counts.assign(bands.size(), 0);
    long total = 0;
    for (std::size_t k = 0; k < bands.size(); ++k) {
        counts[k] = bands[k].CountChangeableCells(x);
        total += counts[k];
    }
    return total;
}

// The lowest band weighs n, the highest 1, and band 0 gets extraWeightFactorBand0 times n on top.
// Counts 4, 2 and 1 with an extra factor of 1 give 12 + 4 + 1 + 12 = 29, so the result is G / 29;
// without changeable cells it is 0.
double GlacierRecord::CellChangePerWeight(double G, const std::vector<long>& counts) const {
    const long n = static_cast<long>(counts.size());
    double weighted = 0.0;
    for (long k = 0; k < n; ++k) {
        weighted += static_cast<double>(counts[static_cast<std::size_t>(k)] * (n - k));
    }
    if (n > 0) {
        weighted +=
            static_cast<double>(counts[0]) * extraWeightFactorBand0 * static_cast<double>(n);
    }
    return weighted > 0.0 ? G / weighted : 0.0;
}

}  // namespace snow
