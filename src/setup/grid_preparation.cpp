/*
 * Computes per-cell values for grid preparation: cell sizes, slope and aspect, fill values from
 * neighbours, and table entry numbers for code grids. The functions keep no state between calls,
 * and apart from the renumbering, which loops over a whole grid, they handle one cell at a time.
 * Both neighbour means share one visitor that picks the usable neighbours and differ only in what
 * they sum. Renumbering needs a code index built beforehand and looks each cell up in it.
 */
#include "setup/grid_preparation.h"

#include <climits>
#include <cmath>

CellSizeFault CompleteCellSizes(bool xGiven, bool yGiven, bool areaGiven, double cellsize,
                                CellSizes& sizes) {
    // The relative area is an input in every branch except the one that has both X and Y, even
    // when areaGiven is false, so the caller must set it beforehand.
    const double meanArea = cellsize * cellsize;
    if (xGiven) {
        if (sizes.x == 0.0) return CellSizeFault::kZeroX;
        if (yGiven && areaGiven) {
            if (std::fabs(sizes.relativeArea - sizes.x * sizes.y / meanArea) > kCellAreaTolerance)
                return CellSizeFault::kInconsistent;
        } else if (yGiven) {
            sizes.relativeArea = sizes.x * sizes.y / meanArea;
        } else {
            // With cellsize 100, relative area 1.2 and X 80, Y becomes 150, which keeps the cell's
            // area at 12000.
            sizes.y = cellsize * sizes.relativeArea * cellsize / sizes.x;
        }
        return CellSizeFault::kNone;
    }
    if (yGiven) {
        if (sizes.y == 0.0) return CellSizeFault::kZeroY;
        sizes.x = meanArea * sizes.relativeArea / sizes.y;
        return CellSizeFault::kNone;
    }
    sizes.x = std::sqrt(meanArea * sizes.relativeArea);
    sizes.y = sizes.x;
    return CellSizeFault::kNone;
}

SlopeAspect LocalSlopeAndAspect(double north, double south, double west, double east,
                                double cellsize) {
    const double h = (north - south) / (2.0 * cellsize);
    const double u = (east - west) / (2.0 * cellsize);
    SlopeAspect result;
    if (h != 0.0 || u != 0.0)
        result.slope = std::atan(std::sqrt(h * h + u * u)) * kDegreesPerRadian;
    if (u != 0.0) {
        const double side = u > 0.0 ? 1.0 : -1.0;
        // The aspect points downhill: ground rising only to the east (h = 0, u > 0) gives 270, and
        // rising equally to north and east gives 270 - 45 = 225.
        result.aspect = side * 90.0 + 180.0 - std::atan(h / u) * kDegreesPerRadian;
    } else {
        // Without an east-west gradient h / u would divide by zero; ground rising to the north
        // faces south.
        result.aspect = h > 0.0 ? 180.0 : 0.0;
    }
    return result;
}

namespace {

// Calls visit(value) for every neighbour of (row, column) inside the grid
// whose value is not nodata; the number of them.
template <class Visit>
int VisitNeighbours(double** grid, int row, int column, int nrows, int ncols, double nodata,
                    const Visit& visit) {
    int count = 0;
    for (int r = row - 1; r <= row + 1; ++r) {
        if (r < 1 || r > nrows) continue;
        for (int c = column - 1; c <= column + 1; ++c) {
            if (c < 1 || c > ncols || (r == row && c == column)) continue;
            const double value = grid[r][c];
            if (value == nodata) continue;
            visit(value);
            ++count;
        }
    }
    return count;
}

}  // namespace

std::optional<double> NeighbourMean(double** grid, int row, int column, int nrows, int ncols,
                                    double nodata) {
    double sum = 0.0;
    const int count = VisitNeighbours(grid, row, column, nrows, ncols, nodata,
                                      [&sum](double value) { sum += value; });
    if (count == 0) return std::nullopt;
    return sum / count;
}

std::optional<double> NeighbourCircularMean(double** grid, int row, int column, int nrows,
                                            int ncols, double nodata) {
    double sines = 0.0;
    double cosines = 0.0;
    const int count = VisitNeighbours(grid, row, column, nrows, ncols, nodata, [&](double value) {
        sines += std::sin(value / kDegreesPerRadian);
        cosines += std::cos(value / kDegreesPerRadian);
    });
    if (count == 0) return std::nullopt;
    // Rounding leaves a tiny resultant where the vectors cancel: no direction.
    if (std::hypot(sines, cosines) < 1e-12 * count) return 0.0;
    // atan2 returns -180..180, so west comes out as -90 and is shifted to 270 below.
    double direction = std::atan2(sines, cosines) * kDegreesPerRadian;
    if (direction < 0.0) direction += 360.0;
    // A direction a rounding step below 360 is north.
    if (direction >= 360.0) direction -= 360.0;
    return direction;
}

CodeEntryIndex::CodeEntryIndex(const std::vector<int>& entryCodes) : codes(entryCodes) {
    // Keeps the unused slot 0 present, so that Size() is 0 and not -1 for an empty list.
    if (codes.empty()) codes.push_back(0);
    for (std::size_t k = 1; k < codes.size(); ++k) entries[codes[k]] = static_cast<int>(k);
}

int CodeEntryIndex::EntryOf(double value) const {
    const double code = std::trunc(value);
    // The negated test also catches NaN, and it must precede the cast, which is undefined for
    // values outside the int range.
    if (!(code >= static_cast<double>(INT_MIN) && code <= static_cast<double>(INT_MAX))) return 0;
    const auto found = entries.find(static_cast<int>(code));
    return found == entries.end() ? 0 : found->second;
}

void RenumberCodes(double** grid, double** original, const CodeEntryIndex& table, int nrows,
                   int ncols) {
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // With codes 5 and 2 as entries 2 and 1, a cell of 5 becomes 2 and is not looked up
            // again to become 1.
            const int entry = table.EntryOf(original[r][c]);
            if (entry != 0) grid[r][c] = entry;
        }
    }
}
