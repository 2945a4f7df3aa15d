/*
 * Interpolates values given at a mesh of stations with a spline in each of the two directions.
 * BuildStationMesh sorts loose stations into the mesh's columns and rows. The TSplines constructor
 * then lays a regular spline grid over the mesh and finds which of its nodes the model cells need.
 * For each set of values FitColumns must run first, since Interpolate (whole grid) and ValueAt
 * (one place) both take its second derivatives; they evaluate the column splines and then fit and
 * evaluate a spline across the columns. Indices start at 1 and row 1 is the top, with the largest
 * y. The work vectors are members shared by these methods, so calls on one object must not
 * overlap.
 */
#include "meteo/tsplines.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "framework/diagnostics_log.h"
#include "meteo/station_geometry.h"

namespace {

constexpr double kHalfPi = 1.570796326795;

// Spline-grid indices beyond this are far outside every extent.
constexpr double kIndexLimit = 1e9;

// Share of the mesh's larger side within which a place counts as on a node
// or inside the mesh: rotated station and cell coordinates differ by rounding.
constexpr double kRoundingShare = 1e-9;

// Converts to an index by cutting the fraction towards zero, so -0.5 gives 0. NaN and values of
// 1e9 or more in size give -1e9, because converting them directly could be undefined; MapRow and
// MapColumn turn that into an index outside the spline grid, which their callers discard.
long TruncatedIndex(double value) {
    if (!(std::fabs(value) < kIndexLimit)) return -static_cast<long>(kIndexLimit);
    return static_cast<long>(value);
}

}  // namespace

// Builds each column from the leftmost station still free, walking down and then up from it by
// windows around the expected neighbour. As each start has the smallest remaining x, the columns
// come out ordered from left to right. Failures are logged and thrown as kStationMeshFailure.
StationMesh BuildStationMesh(DiagnosticsLog& log, const double* rotX, const double* rotY, int n,
                             double spacingX, double spacingY, double window) {
    const double H = spacingX;
    const double V = spacingY;
    const double w = window;
    std::vector<int> available(static_cast<std::size_t>(std::max(n, 0)) + 1, 1);
    std::vector<std::deque<int>> columns;
    for (;;) {
        int start = 0;
        for (int s = 1; s <= n; ++s) {
            // The test for start == 0 comes first because no station is chosen yet and rotX[0] is
            // no station. With equal x the lower station number wins.
            if (available[static_cast<std::size_t>(s)] && (start == 0 || rotX[s] < rotX[start])) {
                start = s;
            }
        }
        if (start == 0) break;
        std::deque<int> column{start};
        available[static_cast<std::size_t>(start)] = 0;
        // Downward walk: the next station may lie w * H to either side and between (1 - w) and (1
        // + w) times V lower. With V = 10 and w = 0.3 that is 7 to 13 below the current station,
        // not below the start.
        for (int s = start;;) {
            s = station_geometry::FindStationInWindow(rotX, rotY, n, rotX[s], rotY[s], -w * H,
                                                      w * H, -(1 + w) * V, -(1 - w) * V);
            // A station already taken ends the walk as well, so no station enters two columns and
            // the walk cannot circle.
            if (s == 0 || !available[static_cast<std::size_t>(s)]) break;
            column.push_back(s);
            available[static_cast<std::size_t>(s)] = 0;
        }
        // The upward walk begins at the start station again and adds at the front, which keeps the
        // column ordered from top to bottom.
        for (int s = start;;) {
            s = station_geometry::FindStationInWindow(rotX, rotY, n, rotX[s], rotY[s], -w * H,
                                                      w * H, (1 - w) * V, (1 + w) * V);
            if (s == 0 || !available[static_cast<std::size_t>(s)]) break;
            column.push_front(s);
            available[static_cast<std::size_t>(s)] = 0;
        }
        columns.push_back(std::move(column));
    }
    // The mesh is stored as a full rectangle, so columns of 4, 4 and 3 stations are refused.
    // Without stations this loop does nothing, and the next check raises the failure.
    for (const auto& column : columns) {
        if (column.size() != columns.front().size()) {
            log << "FATAL: Error converting the station coordinates into a grid:\nThe actual "
                   "version of Quelmo-Orla accepts only station meshs\nwith an equal number of "
                   "more or less equally spaced stations\nin each column, whereas the total "
                   "number of both, rows \nand columns, are each virtually unlimited\n"
                << "[end-entry]";
            throw kStationMeshFailure;
        }
    }
    // The number of columns is tested first because front() must not be called on an empty vector.
    if (columns.size() < 2 || columns.front().size() < 2) {
        log << "FATAL: Error converting the station coordinates into a grid:\nthe bicubic "
               "spline interpolation needs at least two columns of at least two stations each\n"
            << "[end-entry]";
        throw kStationMeshFailure;
    }
    StationMesh mesh;
    mesh.rows = static_cast<int>(columns.front().size());
    mesh.columns = static_cast<int>(columns.size());
    mesh.station.resize(static_cast<std::size_t>(mesh.rows) * columns.size());
    for (int j = 1; j <= mesh.columns; ++j) {
        for (int i = 1; i <= mesh.rows; ++i) {
            // Station numbers are stored row by row from index 0: with 4 columns, row 2 and column
            // 3 land at (2 - 1) * 4 + 2 = 6.
            mesh.station[static_cast<std::size_t>((i - 1) * mesh.columns + (j - 1))] =
                columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
        }
    }
    return mesh;
}

// The order of the steps matters: the bounds give the size of the spline grid, the size is needed
// to map cells, and the mapped cells decide how much of the result is allocated. The grids passed
// in are kept as pointers and read again by later calls, so they must outlive the object.
TSplines::TSplines(DiagnosticsLog& diagnostics, double** meshXIn, double** meshYIn,
                   double** cellXIn, double** cellYIn, long meshRowsIn, double nodeX0In,
                   double nodeY0In, double avgHorizontal, double avgVertical, double missing,
                   double xll, double yll, double cellsize, long meshColumnsIn, long nrowsIn,
                   long ncolsIn, double nodataIn, double angleIn, double subsamplingIn, long extend,
                   double** mask)
    : memory_handling(diagnostics),
      meshX(meshXIn),
      meshY(meshYIn),
      cellX(cellXIn),
      cellY(cellYIn),
      maskGrid(mask),
      subsampling(subsamplingIn),
      angle(angleIn),
      extendMesh(extend),
      meshRows(meshRowsIn),
      meshColumns(meshColumnsIn),
      nrows(nrowsIn),
      ncols(ncolsIn),
      nodeX0(nodeX0In),
      nodeY0(nodeY0In),
      avgHorizontalDistance(avgHorizontal),
      avgVerticalDistance(avgVertical),
      missingValue(missing),
      xllcorner(xll),
      yllcorner(yll),
      spacing(cellsize / subsamplingIn),
      nodata(nodataIn) {
    name = "TSplines";
    if (meshRows < 2 || meshColumns < 2) {
        log << "FATAL: Error converting the station coordinates into a grid:\nthe bicubic "
               "spline interpolation needs at least two columns of at least two stations each\n"
            << "[end-entry]";
        throw kStationMeshFailure;
    }
    // Neighbouring nodes of a column need different y, because Interpolate and ValueAt divide by
    // that difference. The pair is copied to slots 1 and 2, so the message shows these indices and
    // not the mesh rows.
    for (long j = 1; j <= meshColumns; ++j) {
        for (long i = 2; i <= meshRows; ++i) {
            if (meshY[i][j] == meshY[i - 1][j]) {
                const double pair[3] = {0.0, meshY[i - 1][j], meshY[i][j]};
                RaiseEqualAbscissae(pair, 1, 2);
            }
        }
    }
    // The bounds come from the mesh's outer columns and rows only, together with the node (nodeX0,
    // nodeY0). This relies on column 1 being the left side and row 1 the top.
    minX = maxX = nodeX0;
    minY = maxY = nodeY0;
    for (long i = 1; i <= meshRows; ++i) {
        minX = std::min(minX, meshX[i][1]);
        maxX = std::max(maxX, meshX[i][meshColumns]);
    }
    for (long j = 1; j <= meshColumns; ++j) {
        minY = std::min(minY, meshY[meshRows][j]);
        maxY = std::max(maxY, meshY[1][j]);
    }
    originX = minX;
    originY = minY;
    // EvaluateSpline uses this as its distance for snapping to a node; a larger side of 200000
    // gives 0.0002.
    tolerance = kRoundingShare * std::max(maxX - minX, maxY - minY);
    // Rounds the number of intervals to the nearest whole; the node count is one more. A height of
    // 1060 at spacing 100 gives 11.09999, so 11 intervals and 12 rows.
    const double rows = (maxY - minY) / spacing + 0.49999;
    const double columns = (maxX - minX) / spacing + 0.49999;
    // A spline grid this large cannot be held; it is a memory failure.
    if (!(rows < kIndexLimit && columns < kIndexLimit)) RaiseMemoryError(1);
    splineRows = static_cast<long>(rows) + 1;
    splineColumns = static_cast<long>(columns) + 1;

    ComputeExtent();
    // Only the part of the spline grid that cells map to is held. With an empty extent neither
    // array is allocated, and Interpolate's loop over the extent does not run.
    if (rowMin <= rowMax && colMin <= colMax) {
        result = matrix(rowMin, rowMax, colMin, colMax, splineRows);
        covered = AllocateChecked<short>(static_cast<std::size_t>(rowMax - rowMin + 1) *
                                             static_cast<std::size_t>(colMax - colMin + 1),
                                         2);
    }
    MarkCoverage();
    // These tables span all spline rows, not just the extent, because Interpolate fills them for
    // the full height of each mesh column.
    rowValues = matrix(1, splineRows, 1, meshColumns, 0);
    rowY = matrix(1, splineRows, 1, meshColumns, 0);
    rowX = matrix(1, splineRows, 1, meshColumns, 0);
    // Two extra elements: index 0 stays unused and index n + 1 takes the end marker that
    // Interpolate and ValueAt write. Five mesh rows need 7 elements, 0 to 6.
    const auto columnLength = static_cast<std::size_t>(meshRows) + 2;
    const auto rowLength = static_cast<std::size_t>(meshColumns) + 2;
    colY = AllocateChecked<double>(columnLength, 3);
    colDeriv = AllocateChecked<double>(columnLength, 3);
    colValues = AllocateChecked<double>(columnLength, 3);
    runX = AllocateChecked<double>(rowLength, 4);
    runDeriv = AllocateChecked<double>(rowLength, 4);
    runValues = AllocateChecked<double>(rowLength, 4);
    fitWork = AllocateChecked<double>(std::max(columnLength, rowLength), 5);

    cosAngle = std::cos(angle);
    sinAngle = std::sin(angle);
    rotatedOriginX = nodeX0;
    rotatedOriginY = nodeY0;
    RotatePoint(rotatedOriginX, rotatedOriginY, angle);
}

// Turns the point about (xllcorner, yllcorner) through polar coordinates, clockwise for a positive
// turn in radians. With the corner at (0, 0), the point (0, 10) turned by kHalfPi becomes (10, 0).
// The corner itself has r = 0 and stays in place whatever angle is chosen for it.
void TSplines::RotatePoint(double& x, double& y, double turn) const {
    const double dx = x - xllcorner;
    const double dy = y - yllcorner;
    const double r = std::sqrt(dx * dx + dy * dy);
    double a = 0.0;
    if (x == xllcorner) {
        a = y > yllcorner ? kHalfPi : -kHalfPi;
    } else {
        a = std::atan2(dy, dx);
    }
    x = std::cos(a - turn) * r + xllcorner;
    y = std::sin(a - turn) * r + yllcorner;
}

// Picks the nearest spline row, counted from the top. With 11 rows, spacing 100 and y 260 above
// minY, 2.6 + 0.4999 is cut to 3, giving row 8, which lies at 300. The share 0.4999 is just below
// the 0.49999 used for the row count, so a y up to maxY cannot map above row 1.
long TSplines::MapRow(double y) const {
    return splineRows - TruncatedIndex((y - minY) / spacing + 0.4999);
}

// Takes the node at or left of x: 260 beyond minX at spacing 100 gives column 3, which lies at
// 200. Interpolate places its columns by the inverse of this formula, so both must change
// together.
long TSplines::MapColumn(double x) const { return TruncatedIndex((x - minX) / spacing) + 1; }

// The margin of 0.01 keeps a nodata value that differs by rounding from counting as a coordinate.
// The caller must have checked that the row's pointers are not null.
bool TSplines::CellCounts(long row, long col) const {
    const double limit = nodata + 0.01;
    if (maskGrid != nullptr && !(maskGrid[row][col] > limit)) return false;
    return cellX[row][col] > limit && cellY[row][col] > limit;
}

// Finds the smallest rectangle of spline nodes that holds every node a counting cell maps to.
// Cells that fall outside the spline grid are left out.
void TSplines::ComputeExtent() {
    rowMin = splineRows;
    rowMax = 1;
    colMin = splineColumns;
    colMax = 1;
    bool any = false;
    for (long row = 1; row <= nrows; ++row) {
        if (cellX[row] == nullptr || cellY[row] == nullptr ||
            (maskGrid != nullptr && maskGrid[row] == nullptr)) {
            continue;
        }
        for (long col = 1; col <= ncols; ++col) {
            if (!CellCounts(row, col)) continue;
            const long r = MapRow(cellY[row][col]);
            const long c = MapColumn(cellX[row][col]);
            if (r < 1 || r > splineRows || c < 1 || c > splineColumns) continue;
            any = true;
            rowMin = std::min(rowMin, r);
            rowMax = std::max(rowMax, r);
            colMin = std::min(colMin, c);
            colMax = std::max(colMax, c);
        }
    }
    if (!any) {
        // No cell maps onto the spline grid: an empty extent.
        rowMin = colMin = 1;
        rowMax = colMax = 0;
        return;
    }
    // Widens the rectangle by one node where the spline grid allows it. No counting cell maps to
    // these added nodes, so MarkCoverage leaves them unmarked and Interpolate does not evaluate
    // them.
    if (colMin > 1) --colMin;
    if (colMax < splineColumns) ++colMax;
    if (rowMin > 1) --rowMin;
    if (rowMax < splineRows) ++rowMax;
}

// Marks the nodes that cells really use, so that Interpolate can skip the others. The flags lie
// row by row relative to the extent: with rowMin 5, colMin 10 and width 5, node (6, 12) is flag 1
// * 5 + 2 = 7. Interpolate uses the same formula.
void TSplines::MarkCoverage() {
    if (covered.empty()) return;
    const long width = colMax - colMin + 1;
    for (long row = 1; row <= nrows; ++row) {
        if (cellX[row] == nullptr || cellY[row] == nullptr ||
            (maskGrid != nullptr && maskGrid[row] == nullptr)) {
            continue;
        }
        for (long col = 1; col <= ncols; ++col) {
            if (!CellCounts(row, col)) continue;
            const long r = MapRow(cellY[row][col]);
            const long c = MapColumn(cellX[row][col]);
            if (InExtent(r, c))
                covered[static_cast<std::size_t>((r - rowMin) * width + (c - colMin))] = 1;
        }
    }
}

// Gives each cell the value of the node it maps to, without further interpolation. Cells that do
// not count or lie outside the extent get nodata, while a node that could not be interpolated
// passes on missingValue as it stands. Output rows with a null pointer are skipped.
void TSplines::CopyResult(double** grid) {
    for (long row = 1; row <= nrows; ++row) {
        if (grid[row] == nullptr) continue;
        const bool rowKnown = cellX[row] != nullptr && cellY[row] != nullptr &&
                              (maskGrid == nullptr || maskGrid[row] != nullptr);
        for (long col = 1; col <= ncols; ++col) {
            grid[row][col] = nodata;
            if (!rowKnown || !CellCounts(row, col)) continue;
            const long r = MapRow(cellY[row][col]);
            const long c = MapColumn(cellX[row][col]);
            if (InExtent(r, c)) grid[row][col] = result[r][c];
        }
    }
}

void TSplines::RaiseEqualAbscissae(const double* x, long i, long j) {
    log << "FATAL: The two input coordinates " << x[i] << " (index " << i << ") \n"
        << "and " << x[j] << " (index " << j << ") for the 1-D-Splineevaluation are the same!"
        << "[end-entry]";
    throw kSplineAbscissaFailure;
}

void TSplines::FitNaturalSpline(const double* x, const double* y, long lo, long hi, double* d) {
    // End slopes above 9.9e29 tell FitSpline to set the second derivative to zero at both ends.
    FitSpline(x, y, lo, hi, d, 1e30, 1e30);
}

void TSplines::FitSpline(const double* x, const double* y, long lo, long hi, double* d,
                         double slopeLo, double slopeHi) {
    // A single node gets 0 rather than staying unset, so that EvaluateSpline can still pass on its
    // value.
    if (hi <= lo) {
        if (hi == lo) d[lo] = 0.0;
        return;
    }
    for (long i = lo + 1; i <= hi; ++i) {
        if (x[i] == x[i - 1]) RaiseEqualAbscissae(x, i - 1, i);
    }
    // The decomposition's work values: one vector of the longer of a column
    // and a row serves every fit, as the fits of one object run one at a time.
    if (static_cast<std::size_t>(hi) >= fitWork.size()) {
        fitWork = AllocateChecked<double>(static_cast<std::size_t>(hi) + 1, 5);
    }
    std::vector<double>& work = fitWork;
    if (slopeLo > 9.9e29) {
        d[lo] = work[static_cast<std::size_t>(lo)] = 0.0;
    } else {
        d[lo] = -0.5;
        work[static_cast<std::size_t>(lo)] =
            (3.0 / (x[lo + 1] - x[lo])) * ((y[lo + 1] - y[lo]) / (x[lo + 1] - x[lo]) - slopeLo);
    }
    // During this sweep d holds the elimination factors, not yet second derivatives; work holds
    // the reduced right-hand side. Each step needs the one before it.
    for (long i = lo + 1; i <= hi - 1; ++i) {
        const double s = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = s * d[i - 1] + 2.0;
        d[i] = (s - 1.0) / p;
        const double curvature =
            (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        work[static_cast<std::size_t>(i)] =
            (6.0 * curvature / (x[i + 1] - x[i - 1]) - s * work[static_cast<std::size_t>(i - 1)]) /
            p;
    }
    double qn = 0.0;
    double un = 0.0;
    if (slopeHi <= 9.9e29) {
        qn = 0.5;
        un = (3.0 / (x[hi] - x[hi - 1])) * (slopeHi - (y[hi] - y[hi - 1]) / (x[hi] - x[hi - 1]));
    }
    d[hi] = (un - qn * work[static_cast<std::size_t>(hi - 1)]) / (qn * d[hi - 1] + 1.0);
    // Must run downwards, since each d[k] needs the finished d[k + 1]; only here does d become the
    // second derivatives.
    for (long k = hi - 1; k >= lo; --k) d[k] = d[k] * d[k + 1] + work[static_cast<std::size_t>(k)];
}

// Evaluates the spline at xq, with x ascending over 1..n. lo and hi keep the interval between
// calls, so a caller going through places in order moves only a few steps each time. Outside the
// nodes, or next to a missing node, the result is def.
double TSplines::EvaluateSpline(const double* x, const double* y, long& lo, long& hi,
                                const double* d, double xq, double threshold, double def, long n) {
    if (n >= 1) {
        // A place outside the ends by no more than the tolerance is moved onto the end node;
        // otherwise rounding alone would turn it into def.
        if (xq < x[1] && x[1] - xq <= tolerance) xq = x[1];
        if (xq > x[n] && xq - x[n] <= tolerance) xq = x[n];
    }
    while (lo > 0 && xq < x[lo]) --lo;
    // At most to n - 1, so that the last node brackets as the upper end of
    // the last interval and the spline passes through it.
    while (lo < n - 1 && xq >= x[lo + 1]) ++lo;
    hi = lo + 1;
    while (hi <= n && xq > x[hi]) ++hi;
    if (lo < 1 || lo > n || hi < 2 || hi > n + 1) return def;
    const double limit = threshold + 0.01;
    // A node is usable if it exists and neither its value nor its second derivative is marked
    // missing; FitRuns marks the latter. The test k <= n comes first because hi can reach n + 1
    // for a place beyond the last node.
    const auto valid = [&](long k) { return k <= n && !(y[k] < limit) && !(d[k] < limit); };
    if (!valid(lo) || !valid(hi)) {
        // The end node of a run of valid nodes passes its value on.
        if (valid(lo) && std::fabs(xq - x[lo]) <= tolerance) return y[lo];
        if (valid(hi) && std::fabs(xq - x[hi]) <= tolerance) return y[hi];
        return def;
    }
    const double hx = x[hi] - x[lo];
    if (hx == 0.0) RaiseEqualAbscissae(x, lo, hi);
    const double b = (xq - x[lo]) / hx;
    const double a = (x[hi] - xq) / hx;
    // Linear interpolation plus a cubic correction that vanishes at both nodes. For x = 0, 1, 2
    // and y = 0, 1, 0 with second derivatives 0, -3, 0, the place 0.5 gives 0.5 + 0.1875 = 0.6875.
    return a * y[lo] + b * y[hi] +
           hx * hx * ((a * a * a - a) * d[lo] + (b * b * b - b) * d[hi]) / 6.0;
}

// Fits each unbroken run of valid nodes on its own, so a missing value never enters a spline. With
// node 4 of 5 missing, nodes 1..3 form one run, node 5 gets 0 and node 4 is marked missing. The
// loop goes to n + 1 to close a run that reaches the last node.
void TSplines::FitRuns(const double* x, const double* y, double* d, long n) {
    const double limit = missingValue + 0.01;
    long start = 0;
    for (long i = 1; i <= n + 1; ++i) {
        const bool valid = i <= n && !(y[i] < limit);
        if (valid) {
            if (start == 0) start = i;
            continue;
        }
        if (i <= n) d[i] = missingValue;
        if (start != 0) FitNaturalSpline(x, y, start, i - 1, d);
        start = 0;
    }
}

// Fits the columns from top to bottom, so with descending y. Interpolate and ValueAt read them in
// reverse, which is possible because a second derivative does not depend on the direction of the
// axis.
void TSplines::FitColumns(double** values, double** secondDerivatives) {
    for (long j = 1; j <= meshColumns; ++j) {
        for (long i = 1; i <= meshRows; ++i) {
            colY[static_cast<std::size_t>(i)] = meshY[i][j];
            colValues[static_cast<std::size_t>(i)] = values[i][j];
        }
        FitRuns(colY.data(), colValues.data(), colDeriv.data(), meshRows);
        for (long i = 1; i <= meshRows; ++i) {
            secondDerivatives[i][j] = colDeriv[static_cast<std::size_t>(i)];
        }
    }
}

// Works in two passes: the first fills rowX and rowValues for each mesh column, the second fits a
// spline across the columns for each row of the extent. A column without a value at some height
// splits that row's spline into separate runs.
void TSplines::Interpolate(double** values, double** secondDerivatives, double** grid) {
    const double h = spacing;
    // Column splines at the y of every spline row, and the x of each column there.
    for (long j = 1; j <= meshColumns; ++j) {
        // Reverses the column, because EvaluateSpline needs ascending coordinates while mesh row 1
        // is the top.
        for (long k = 0; k < meshRows; ++k) {
            const long i = meshRows - k;
            const auto e = static_cast<std::size_t>(k + 1);
            const double y = meshY[i][j];
            // A node with a y of -9999 or less is placed by its position instead: k average
            // distances above rotatedOriginY. With a distance of 10, the third node from the
            // bottom (k = 2) lies 20 above it.
            colY[e] =
                y <= -9999.0 ? static_cast<double>(k) * avgVerticalDistance + rotatedOriginY : y;
            colValues[e] = values[i][j];
            colDeriv[e] = secondDerivatives[i][j];
        }
        const auto end = static_cast<std::size_t>(meshRows + 1);
        colY[end] = colValues[end] = colDeriv[end] = missingValue;
        klo = 1;
        khi = 2;
        long g = 2;
        for (long r = 1; r <= splineRows; ++r) {
            const double y = minY + static_cast<double>(splineRows - r) * h;
            rowY[r][j] = y;
            // g is the lower node of the mesh interval around y; it only moves down the column, as
            // y falls with each r.
            if (g < meshRows && y < meshY[g][j]) ++g;
            // Mesh columns need not be straight, so their x at this height is interpolated
            // linearly between two nodes. With nodes (10, 100) and (20, 0), y = 25 gives v = 0.75
            // and x = 17.5. Beyond the end nodes the line is extended.
            const double v = (y - meshY[g - 1][j]) / (meshY[g][j] - meshY[g - 1][j]);
            rowX[r][j] = (1.0 - v) * meshX[g - 1][j] + v * meshX[g][j];
            rowValues[r][j] =
                EvaluateSpline(colY.data(), colValues.data(), klo, khi, colDeriv.data(), y,
                               missingValue, missingValue, meshRows);
        }
    }
    // Row splines, evaluated at the spline-grid nodes that model cells map to.
    const long width = colMax - colMin + 1;
    const auto end = static_cast<std::size_t>(meshColumns + 1);
    for (long r = rowMin; r <= rowMax; ++r) {
        for (long j = 1; j <= meshColumns; ++j) {
            runX[static_cast<std::size_t>(j)] = rowX[r][j];
            runValues[static_cast<std::size_t>(j)] = rowValues[r][j];
        }
        runX[end] = runValues[end] = runDeriv[end] = missingValue;
        FitRuns(runX.data(), runValues.data(), runDeriv.data(), meshColumns);
        // The search starts afresh for each row, because x returns to the left side.
        klo = 1;
        khi = 2;
        for (long c = colMin; c <= colMax; ++c) {
            if (!covered[static_cast<std::size_t>((r - rowMin) * width + (c - colMin))]) continue;
            const double x = minX + static_cast<double>(c - 1) * h;
            result[r][c] = EvaluateSpline(runX.data(), runValues.data(), klo, khi, runDeriv.data(),
                                          x, missingValue, missingValue, meshColumns);
        }
    }
    CopyResult(grid);
}

// Takes the same two steps as Interpolate for a single place, without using the spline grid or its
// extent, so the value is exact for (x, y) and not that of a nearby node. It returns missingValue
// where no valid interval holds the place. klo and khi stay untouched, but the column and run
// vectors are overwritten.
double TSplines::ValueAt(double** values, double** secondDerivatives, double x, double y) {
    const auto columnEnd = static_cast<std::size_t>(meshRows + 1);
    for (long j = 1; j <= meshColumns; ++j) {
        for (long k = 0; k < meshRows; ++k) {
            const long i = meshRows - k;
            const auto e = static_cast<std::size_t>(k + 1);
            const double nodeY = meshY[i][j];
            colY[e] = nodeY <= -9999.0
                          ? static_cast<double>(k) * avgVerticalDistance + rotatedOriginY
                          : nodeY;
            colValues[e] = values[i][j];
            colDeriv[e] = secondDerivatives[i][j];
        }
        colY[columnEnd] = colValues[columnEnd] = colDeriv[columnEnd] = missingValue;
        long lo = 1;
        long hi = 2;
        long g = 2;
        while (g < meshRows && y < meshY[g][j]) ++g;
        const double v = (y - meshY[g - 1][j]) / (meshY[g][j] - meshY[g - 1][j]);
        const auto e = static_cast<std::size_t>(j);
        runX[e] = (1.0 - v) * meshX[g - 1][j] + v * meshX[g][j];
        runValues[e] = EvaluateSpline(colY.data(), colValues.data(), lo, hi, colDeriv.data(), y,
                                      missingValue, missingValue, meshRows);
    }
    const auto rowEnd = static_cast<std::size_t>(meshColumns + 1);
    runX[rowEnd] = runValues[rowEnd] = runDeriv[rowEnd] = missingValue;
    FitRuns(runX.data(), runValues.data(), runDeriv.data(), meshColumns);
    long lo = 1;
    long hi = 2;
    return EvaluateSpline(runX.data(), runValues.data(), lo, hi, runDeriv.data(), x, missingValue,
                          missingValue, meshColumns);
}
