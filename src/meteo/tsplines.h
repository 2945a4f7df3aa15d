// Bicubic interpolation of station values that lie on a mesh of stations:
// the arrangement of the stations into mesh columns and rows, and `TSplines`,
// which fits natural cubic splines along the mesh columns, evaluates them on
// the rows of a regular spline grid laid over the mesh, fits splines along
// those rows and copies the values at the spline-grid nodes to the model
// cells. Everything works in the rotated station frame.
#pragma once

#include <vector>

#include "framework/memory_handling.h"

class DiagnosticsLog;

// Failure code of a station set that does not form a mesh.
inline constexpr int kStationMeshFailure = 70;
// Failure code of two equal abscissae in a spline.
inline constexpr int kSplineAbscissaFailure = 82;

// The stations of a mesh: node (i, j), i = 1..rows from the top, j =
// 1..columns from the left, holds station `station[(i - 1) * columns + j - 1]`.
struct StationMesh {
    int rows = 0;
    int columns = 0;
    std::vector<int> station;
    int At(int i, int j) const {
        return station[static_cast<std::size_t>((i - 1) * columns + (j - 1))];
    }
};

// Arranges stations 1..n (rotated coordinates) into mesh columns: each
// column starts at the leftmost station not yet placed and grows down and up
// through the neighbours found in windows of half width `window` (in units
// of the mean spacings `spacingX`, `spacingY`). Columns of unequal length, a
// single column or a single station per column are refused with a FATAL
// entry and kStationMeshFailure.
StationMesh BuildStationMesh(DiagnosticsLog& log, const double* rotX, const double* rotY, int n,
                             double spacingX, double spacingY, double window);

class TSplines : public memory_handling {
  public:
    // meshX, meshY: rotated coordinates of the nodes [1..meshRows][1..meshColumns];
    // cellX, cellY: rotated cell coordinates [row][1..ncols]; the mask (zone
    // grid) marks the cells that get a value. None is owned; rows whose
    // pointer is null are skipped. Equal y of neighbouring nodes of a column
    // stop with kSplineAbscissaFailure.
    TSplines(DiagnosticsLog& log, double** meshX, double** meshY, double** cellX, double** cellY,
             long meshRows, double nodeX0, double nodeY0, double avgHorizontalDistance,
             double avgVerticalDistance, double missingValue, double xllcorner, double yllcorner,
             double cellsize, long meshColumns, long nrows, long ncols, double nodata, double angle,
             double subsampling, long extendMesh, double** maskGrid);
    ~TSplines() override = default;

    // Turns (x, y) by -angle about (xllcorner, yllcorner).
    virtual void RotatePoint(double& x, double& y, double angle) const;
    // Cubic spline over elements lo..hi with end slopes; a slope above 9.9e29
    // makes that end natural.
    virtual void FitSpline(const double* x, const double* y, long lo, long hi, double* d,
                           double slopeLo, double slopeHi);
    // Value at xq of the spline over elements 1..n (element n + 1 is read as
    // a sentinel); `def` where the bracket is outside or a value or second
    // derivative is below threshold + 0.01, except that a valid node gives
    // its own value also beside a missing one. A query beyond the first or
    // last element by no more than the mesh's rounding tolerance counts as
    // at that element. klo and khi are kept between calls.
    virtual double EvaluateSpline(const double* x, const double* y, long& klo, long& khi,
                                  const double* d, double xq, double threshold, double def, long n);
    // Second derivatives of the column splines of the node values.
    virtual void FitColumns(double** values, double** secondDerivatives);
    // The spline surface of the node values into `grid` (the model's rows).
    virtual void Interpolate(double** values, double** secondDerivatives, double** grid);
    // The spline surface of the node values at the rotated point (x, y),
    // as Interpolate forms it for a spline-grid node there (with the second
    // derivatives of FitColumns); the missing value outside the mesh.
    double ValueAt(double** values, double** secondDerivatives, double x, double y);
    virtual void ComputeExtent();
    virtual void CopyResult(double** grid);
    virtual void MarkCoverage();

    // Natural cubic spline over elements lo..hi; a run of one element gets 0.
    void FitNaturalSpline(const double* x, const double* y, long lo, long hi, double* d);

    long SplineRows() const { return splineRows; }
    long SplineColumns() const { return splineColumns; }

  private:
    // Spline-grid row and column of a rotated point; 0 when far outside.
    long MapRow(double y) const;
    long MapColumn(double x) const;
    bool InExtent(long r, long c) const {
        return r >= rowMin && r <= rowMax && c >= colMin && c <= colMax;
    }
    bool CellCounts(long row, long col) const;
    // Splines over the runs of valid elements 1..n; missing elements get the
    // missing marker as second derivative.
    void FitRuns(const double* x, const double* y, double* d, long n);
    [[noreturn]] void RaiseEqualAbscissae(const double* x, long i, long j);

    double** rowValues = nullptr;  // [1..splineRows][1..meshColumns]
    double** rowY = nullptr;
    double** rowX = nullptr;
    double** result = nullptr;  // [rowMin..rowMax][colMin..colMax]
    double** meshX;
    double** meshY;
    double** cellX;
    double** cellY;
    double** maskGrid;
    std::vector<double> colY, colDeriv, colValues;  // meshRows + 2 elements, bottom-up
    std::vector<double> runX, runDeriv, runValues;  // meshColumns + 2 elements
    std::vector<double> fitWork;                    // work values of a spline fit
    double subsampling;
    double angle;  // [rad]
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    double originX = 0.0, originY = 0.0;
    long rowMin = 1, rowMax = 0, colMin = 1, colMax = 0;
    long splineRows = 1, splineColumns = 1;
    long extendMesh;
    long meshRows, meshColumns, nrows, ncols;
    double nodeX0, nodeY0;
    double avgHorizontalDistance, avgVerticalDistance;
    double missingValue;
    double xllcorner, yllcorner;
    double spacing;
    double nodata;
    // Distances up to this count as rounding [m]: 1e-9 of the mesh's larger side.
    double tolerance = 0.0;
    long klo = 1, khi = 2;
    double cosAngle = 1.0, sinAngle = 0.0;
    double rotatedOriginX = 0.0, rotatedOriginY = 0.0;
    std::vector<short> covered;  // over the extent, row-major
};
