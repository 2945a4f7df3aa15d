// Station geometry: the pure functions, and the interpolator's operations
// that apply them to its first station file during construction.
#include "meteo/station_geometry.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "meteo/meteoint.h"

namespace station_geometry {

namespace {

// Classes of 10 degrees over a half circle, because a link and its reverse stand for the same
// direction.
constexpr int kDirectionClasses = 18;

// Share of the station spacing within which a point counts as on a
// station's row or column: rotated coordinates differ by rounding.
constexpr double kEdgeShare = 1e-9;

// Nearest neighbour of every station, avoiding mutual pairs; 0 for none.
std::vector<int> NearestNeighbours(const double* x, const double* y, int n) {
    // Stations count from 1, so element 0 is unused and the value 0 can mean "no neighbour".
    std::vector<int> neighbour(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        int accepted = 0;
        int candidate = 0;
        double acceptedD = 0.0;
        double candidateD = 0.0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double d = dx * dx + dy * dy;
            if (accepted != 0 && !(d < acceptedD)) continue;
            candidate = j;
            candidateD = d;
            // Only stations before i have their neighbour by now, so a pair is noticed when its
            // second member is handled.
            const bool mutual = j < i && neighbour[static_cast<std::size_t>(j)] == i;
            if (!mutual) {
                accepted = j;
                acceptedD = d;
            }
        }
        // A mutual partner found after the accepted station still wins when it is clearly closer.
        // The distances are squared: 400 accepted against a candidate of 100 exceeds 101 and gives
        // way, while 100.5 is kept.
        if (accepted != 0 && acceptedD > 0.0 && acceptedD > 1.01 * candidateD) accepted = candidate;
        neighbour[static_cast<std::size_t>(i)] = accepted;
    }
    return neighbour;
}

}  // namespace

// Takes the most frequent direction of the links between neighbouring stations as the direction of
// the mesh. The links are counted in classes of 10 degrees, and the mean is then taken over the
// winning class alone, so that stray links do not pull it aside.
MeshOrientation EstimateMeshOrientation(const double* x, const double* y, int n) {
    const std::vector<int> neighbour = NearestNeighbours(x, y, n);
    // Direction of each link in degrees, folded into -90..90; NaN for none.
    std::vector<double> direction(static_cast<std::size_t>(n) + 1,
                                  std::numeric_limits<double>::quiet_NaN());
    std::vector<int> classOf(static_cast<std::size_t>(n) + 1, -1);
    std::array<int, kDirectionClasses> counts{};
    for (int i = 1; i <= n; ++i) {
        const int j = neighbour[static_cast<std::size_t>(i)];
        if (j == 0) continue;
        double a = std::atan2(y[j] - y[i], x[j] - x[i]);
        // A link seen from its other end differs by half a turn; folding makes both the same, for
        // example 135 degrees becomes -45.
        if (a > kHalfPi) a -= kPi;
        if (a < -kHalfPi) a += kPi;
        const double d = a * 180.0 / kPi;
        if (!std::isfinite(d)) continue;
        // The added 5 degrees centre each class on a multiple of 10, and the modulo joins opposite
        // directions: 87 gives 92 and class 9, -87 gives 278, class 27 and so 9 as well.
        const int c = static_cast<int>(std::fmod(d + 365.0, 360.0) / 10.0) % kDirectionClasses;
        direction[static_cast<std::size_t>(i)] = d;
        classOf[static_cast<std::size_t>(i)] = c;
        ++counts[static_cast<std::size_t>(c)];
    }
    int winner = 0;
    for (int c = 1; c < kDirectionClasses; ++c) {
        // Only a larger count replaces the winner, so on a tie the lower class stays.
        if (counts[static_cast<std::size_t>(c)] > counts[static_cast<std::size_t>(winner)])
            winner = c;
    }
    double sum = 0.0;
    int counted = 0;
    for (int i = 1; i <= n; ++i) {
        if (classOf[static_cast<std::size_t>(i)] != winner) continue;
        double f = std::fmod(direction[static_cast<std::size_t>(i)] + 360.0, 180.0);
        // Class 0 lies on both sides of the fold: -2 degrees arrives here as 178 and has to become
        // -2 again, or its mean with +2 would be 90 instead of 0.
        if (winner == 0 && f > 5.0) f -= 180.0;
        if (f >= winner * 10.0 - 5.0 && f <= winner * 10.0 + 5.0) {
            sum += f;
            ++counted;
        }
    }
    MeshOrientation result;
    // Without a single link, as with fewer than two stations, the defaults are returned before the
    // division by the count.
    if (counted == 0) return result;
    double mean = sum / counted;
    // Rows and columns of a mesh are at right angles, so links along a column describe the same
    // mesh: a mean of 80 becomes -10.
    if (mean > 45.0) mean -= 90.0;
    if (std::fabs(mean) > 0.001) {
        result.slopeDegrees = mean;
        // A ratio below 1 is what makes RotateStationCoordinates rotate the stations; it skips the
        // rotation at exactly 1.
        result.ratio = 0.995;
    }
    return result;
}

// Turns the point about the centre by taking its polar angle, subtracting the slope and converting
// back. With the centre at (0, 0), a quarter turn moves (0, 10) to (10, 0), so a positive slope
// turns clockwise.
RotatedPoint RotatePoint(double x, double y, double centreX, double centreY, double slope) {
    const double dx = x - centreX;
    const double dy = y - centreY;
    const double r = std::sqrt(dx * dx + dy * dy);
    RotatedPoint p;
    // The centre itself also comes through here and gets the angle -kHalfPi; its radius is 0, so
    // it still maps to itself.
    if (x == centreX) {
        p.angle = y > centreY ? kHalfPi : -kHalfPi;
    } else {
        p.angle = std::atan2(dy, dx);
    }
    p.x = std::cos(p.angle - slope) * r + centreX;
    p.y = std::sin(p.angle - slope) * r + centreY;
    return p;
}

// The four offsets are signed and relative to (x, y), so the window need not contain the point: x
// = 100 with offsets -125 and -75 looks between -25 and 25. The limits are exclusive, the lowest
// station number wins, and 0 means that none was found.
int FindStationInWindow(const double* rotX, const double* rotY, int n, double x, double y,
                        double dxLow, double dxHigh, double dyLow, double dyHigh) {
    for (int s = 1; s <= n; ++s) {
        if (x + dxLow < rotX[s] && rotX[s] < x + dxHigh && y + dyLow < rotY[s] &&
            rotY[s] < y + dyHigh)
            return s;
    }
    return 0;
}

// Finds for each station the nearest one to its right and the nearest one above it, and averages
// each kind of distance over the stations that have such a neighbour.
StationSpacing ComputeStationSpacing(const double* rotX, const double* rotY, int n) {
    double rightSum = 0.0;
    double aboveSum = 0.0;
    int rightCount = 0;
    int aboveCount = 0;
    for (int i = 1; i <= n; ++i) {
        double right = kNoDistance;
        double above = kNoDistance;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = rotX[j] - rotX[i];
            const double dy = rotY[j] - rotY[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // The larger of the two offsets decides the direction; on an exact diagonal the
            // station counts as horizontal. Stations to the left or below are passed over, since
            // the link is measured from their side.
            if (std::fabs(dy) > std::fabs(dx) && dy > 0.0) {
                if (above == kNoDistance || d < above) above = d;
            } else if (std::fabs(dy) <= std::fabs(dx) && dx > 0.0) {
                if (right == kNoDistance || d < right) right = d;
            }
        }
        // The last station of a row has nothing to its right and must not count: stations at 0,
        // 100 and 200 give (100 + 100) / 2 = 100.
        if (right != kNoDistance) {
            rightSum += right;
            ++rightCount;
        }
        if (above != kNoDistance) {
            aboveSum += above;
            ++aboveCount;
        }
    }
    StationSpacing spacing;
    if (rightCount > 0) spacing.horizontal = rightSum / rightCount;
    if (aboveCount > 0) spacing.vertical = aboveSum / aboveCount;
    return spacing;
}

// Compares squared distances and takes the root once at the end. The offsets run from the point to
// the station, so a positive dx means that the station lies to the right, which FindLookupCorners
// relies on. Without stations, the station number and the distance are 0.
NearestStation FindNearestStation(const double* rotX, const double* rotY, int n, double x,
                                  double y) {
    NearestStation nearest;
    double best = 0.0;
    for (int s = 1; s <= n; ++s) {
        const double dx = rotX[s] - x;
        const double dy = rotY[s] - y;
        const double d = dx * dx + dy * dy;
        if (nearest.station == 0 || d < best) {
            nearest.station = s;
            nearest.dx = dx;
            nearest.dy = dy;
            best = d;
        }
    }
    nearest.distance = std::sqrt(best);
    return nearest;
}

// Finds the four stations around a point, numbered 1 upper right, 2 upper left, 3 lower left and 4
// lower right; element 0 is unused. The nearest station takes one corner and the others are
// searched one spacing away. A corner that was not found is 0, so the result can be incomplete.
std::array<int, 5> FindLookupCorners(const double* rotX, const double* rotY, int n, double x,
                                     double y, double h, double v, double w) {
    std::array<int, 5> corner{};
    const NearestStation nearest = FindNearestStation(rotX, rotY, n, x, y);
    const int s = nearest.station;
    if (s == 0) return corner;
    // A search around a corner that was not found finds nothing.
    const auto around = [&](int station, double dxLow, double dxHigh, double dyLow, double dyHigh) {
        if (station == 0) return 0;
        return FindStationInWindow(rotX, rotY, n, rotX[station], rotY[station], dxLow, dxHigh,
                                   dyLow, dyHigh);
    };
    // The nearer and farther limits of one spacing: w = 0.25 and h = 100 search between 75 and 125
    // away. On the negative side the larger share is the lower limit, on the positive side the
    // upper one.
    const double farLow = (1.0 + w);
    const double farHigh = (1.0 - w);
    // The corners when s lies to the right of (x, y) or not, above it or not.
    const auto cornersOf = [&](bool right, bool above) {
        std::array<int, 5> c{};
        if (right && above) {
            c[1] = s;
            c[2] = around(s, -farLow * h, -farHigh * h, -w * v, w * v);
            // Searched from corner 2 and not from s, so that the tolerance applies to each mesh
            // side by itself; a missing corner 2 leaves this one at 0 too.
            c[3] = around(c[2], -w * h, w * h, -farLow * v, -farHigh * v);
            c[4] = around(s, -w * h, w * h, -farLow * v, -farHigh * v);
        } else if (right) {
            c[4] = s;
            c[3] = around(s, -farLow * h, -farHigh * h, -w * v, w * v);
            c[2] = around(c[3], -w * h, w * h, farHigh * v, farLow * v);
            c[1] = around(s, -w * h, w * h, farHigh * v, farLow * v);
        } else if (above) {
            c[2] = s;
            c[3] = around(s, -w * h, w * h, -farLow * v, -farHigh * v);
            c[4] = around(c[3], farHigh * h, farLow * h, -w * v, w * v);
            c[1] = around(s, farHigh * h, farLow * h, -w * v, w * v);
        } else {
            c[3] = s;
            c[2] = around(s, -w * h, w * h, farHigh * v, farLow * v);
            c[1] = around(c[2], farHigh * h, farLow * h, -w * v, w * v);
            c[4] = around(s, farHigh * h, farLow * h, -w * v, w * v);
        }
        return c;
    };
    const auto complete = [](const std::array<int, 5>& c) {
        return c[1] != 0 && c[2] != 0 && c[3] != 0 && c[4] != 0;
    };
    // An offset of exactly 0 counts as left or below, so a point on a station first tries the cell
    // to its upper right.
    const bool right = nearest.dx > 0.0;
    const bool above = nearest.dy > 0.0;
    corner = cornersOf(right, above);
    if (complete(corner)) return corner;
    // A point on the column or row of s (up to rounding) lies on the edge of
    // the mesh cells on both sides; on the mesh's top row or right column
    // only the cell on the other side exists, and the closed edge is its.
    const bool onColumn = std::fabs(nearest.dx) <= kEdgeShare * h;
    const bool onRow = std::fabs(nearest.dy) <= kEdgeShare * v;
    if (onColumn && complete(cornersOf(!right, above))) return cornersOf(!right, above);
    if (onRow && complete(cornersOf(right, !above))) return cornersOf(right, !above);
    // Needed at the upper right corner of the mesh, where turning only one direction still leads
    // outside.
    if (onColumn && onRow && complete(cornersOf(!right, !above))) return cornersOf(!right, !above);
    return corner;
}

}  // namespace station_geometry

// --- The interpolator's geometry set-up ----------------------------------------

namespace sg = station_geometry;

void meteointerpol::EstimateMeshOrientation() {
    const sg::MeshOrientation mesh =
        sg::EstimateMeshOrientation(stationX[0].data(), stationY[0].data(), stationCount[0]);
    anisotropySlope = mesh.slopeDegrees;
    anisotropyRatio = mesh.ratio;
}

// Claims two free slots of the grid pool and fills them with the cell coordinates turned by
// anisotropySlope. FindLookupStations reads them through cellX and cellY, so this has to run
// before it, and after the slope is set.
void meteointerpol::MakeRotatedCoordinateGrids() {
    rotXGridIndex = 0;
    rotYGridIndex = 0;
    for (int i = 1; i <= kMaxGridIndex && rotYGridIndex == 0; ++i) {
        if (gridPool[i].name) continue;
        if (rotXGridIndex == 0)
            rotXGridIndex = i;
        else
            rotYGridIndex = i;
    }
    // The second slot is only set after the first, so this one test covers both. It comes before
    // the allocation, so a full pool leaves no grid behind.
    if (rotYGridIndex == 0) {
        rotXGridIndex = rotYGridIndex = -1;
        log << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    double** rotX = matrix(firstRow, lastRow, 1, ncols, nrows);
    double** rotY = matrix(firstRow, lastRow, 1, ncols, nrows);
    const std::string xName = "CoordXRot_" + name;
    const std::string yName = "CoordYRot_" + name;
    RegisterGrid(rotXGridIndex, xName, rotX, nullptr, 1, xName, 0, firstRow, lastRow);
    RegisterGrid(rotYGridIndex, yName, rotY, nullptr, 1, yName, 0, firstRow, lastRow);
    cellX = rotX;
    cellY = rotY;
    ForEachRowInParallel(firstRow, lastRow, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            // A missing coordinate is passed on unchanged; rotated, it would look like a valid
            // position.
            if (coordX[r][c] == nodataValue) {
                rotX[r][c] = rotY[r][c] = nodataValue;
                continue;
            }
            const sg::RotatedPoint p =
                sg::RotatePoint(coordX[r][c], coordY[r][c], xllcorner, yllcorner, anisotropySlope);
            rotX[r][c] = p.x;
            rotY[r][c] = p.y;
        }
    });
}

// Fills the rotated station coordinates for each file, turned about the same corner as the cells
// so that both can be compared. ComputeStationSpacing and FindLookupStations read them and have to
// run later.
void meteointerpol::RotateStationCoordinates() {
    const double scaled = std::floor(1000.0 * idwWeight);
    // NaN fails the comparison with itself, and the bound keeps the value within the range of int;
    // either case gives 0. A weight of 2.5 gives 2500.
    idwMode = scaled == scaled && std::fabs(scaled) < 2e9 ? static_cast<int>(scaled) : 0;
    for (int f = 0; f < fileCount; ++f) {
        // Written as a negated range, so that NaN is refused as well.
        if (!(anisotropySlope >= -sg::kHalfPi && anisotropySlope <= sg::kHalfPi)) {
            log << "FATAL: anisotropy slope has to range from -90 to +90 degree \n"
                << "[end-entry]";
            throw kMeteoAnisotropyFailure;
        }
        if (!(anisotropyRatio > 0.0 && anisotropyRatio <= 1.0)) {
            log << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen"
                << "[end-entry]";
            throw kMeteoAnisotropyFailure;
        }
        const auto size = static_cast<std::size_t>(stationCount[f]) + 1;
        if (anisotropyRatio < 1.0) {
            stationRotX[f] = AllocateChecked<double>(size, 1);
            stationRotY[f] = AllocateChecked<double>(size, 1);
            for (std::size_t s = 1; s < size; ++s) {
                const double dx = stationX[f][s] - xllcorner;
                const double dy = stationY[f][s] - yllcorner;
                stationDistance[f][s] = std::sqrt(dx * dx + dy * dy);
                const sg::RotatedPoint p = sg::RotatePoint(stationX[f][s], stationY[f][s],
                                                           xllcorner, yllcorner, anisotropySlope);
                stationAngle = p.angle;
                rotatedAngle = p.angle - anisotropySlope;
                stationRotX[f][s] = p.x;
                stationRotY[f][s] = p.y;
            }
        } else {
            // The later steps read the rotated arrays in either case, so without anisotropy they
            // receive the plain coordinates.
            stationRotX[f] = stationX[f];
            stationRotY[f] = stationY[f];
        }
    }
}

// Sets the mesh window and the two average distances that FindLookupStations passes on as w, h and
// v. Only file 0 is measured.
void meteointerpol::ComputeStationSpacing() {
    meshWindow = 0.25;
    log << "calculating average horizontal and vertical distance to the next station..."
        << "[end-entry]";
    const sg::StationSpacing spacing =
        sg::ComputeStationSpacing(stationRotX[0].data(), stationRotY[0].data(), stationCount[0]);
    avgHorizontalDistance = spacing.horizontal;
    avgVerticalDistance = spacing.vertical;
    log << "avg. horizontal distance: " << avgHorizontalDistance << " m"
        << "[end-entry]";
    log << "avg. vertical   distance: " << avgVerticalDistance << " m"
        << "[end-entry]";
}

int meteointerpol::FindStationInWindow(double x, double y, double dxLow, double dxHigh,
                                       double dyLow, double dyHigh) const {
    return sg::FindStationInWindow(stationRotX[0].data(), stationRotY[0].data(), stationCount[0], x,
                                   y, dxLow, dxHigh, dyLow, dyHigh);
}

// Stores the four surrounding stations of each cell of this instance, in one array per corner and
// file: file k uses the arrays 4k + 1 to 4k + 4, so the upper right corner of the second file is
// in array 5.
void meteointerpol::FindLookupStations(int files) {
    if (instanceRegionGrid == nullptr)
        instanceRegionGrid = gridPool[RequireGrid("MPIRegions")].data;
    // The extra element lets columns count from 1 within a row. With 10 columns and firstRow 5,
    // the cell in row 7 and column 3 is at 2 * 11 + 3 = 25.
    const auto stride = static_cast<std::size_t>(ncols) + 1;
    const auto rows = static_cast<std::size_t>(lastRow - firstRow + 1);
    for (int g = 1; g <= 4 * files; ++g) lookupStations[g] = AllocateChecked<int>(rows * stride, 1);
    log << "choosing look-up-stations...";
    const double* rotX = stationRotX[0].data();
    const double* rotY = stationRotY[0].data();
    const int n = stationCount[0];
    for (int k = 0; k < files; ++k) {
        // Each row writes only its own stretch of the arrays, so rows can run at the same time
        // without a lock.
        ForEachRowInParallel(firstRow, lastRow, [&](int r) {
            const RowColumnRange range = rowColumnRanges[r];
            const std::size_t rowStart = static_cast<std::size_t>(r - firstRow) * stride;
            for (int c = range.first; c <= range.last; ++c) {
                if (zoneGrid[r][c] == nodataValue ||
                    instanceRegionGrid[r][c] != static_cast<double>(processNumber))
                    continue;
                // Both files hold the same stations, so the mesh cell is
                // searched among those of file 0.
                const std::array<int, 5> corner =
                    sg::FindLookupCorners(rotX, rotY, n, cellX[r][c], cellY[r][c],
                                          avgHorizontalDistance, avgVerticalDistance, meshWindow);
                for (int q = 1; q <= 4; ++q)
                    lookupStations[static_cast<std::size_t>(4 * k + q)]
                                  [rowStart + static_cast<std::size_t>(c)] =
                                      corner[static_cast<std::size_t>(q)];
            }
        });
        log << std::string(static_cast<std::size_t>(lastRow - firstRow + 1), '.') << "[end-entry]";
    }
}
