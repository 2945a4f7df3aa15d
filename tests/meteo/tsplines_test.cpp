#include "meteo/tsplines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "framework/model_object_fixture.h"

namespace {

using quelmo_test::ModelObjectTest;

constexpr double kNodata = -9999.0;

// Natural cubic spline through (x, y), x ascending, by a dense solve of the
// moment equations, evaluated at q in [x0, x_last].
double ReferenceSpline(const std::vector<double>& x, const std::vector<double>& y, double q) {
    const std::size_t n = x.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    a[0][0] = a[n - 1][n - 1] = 1.0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = x[i] - x[i - 1];
        const double h1 = x[i + 1] - x[i];
        a[i][i - 1] = h0;
        a[i][i] = 2.0 * (h0 + h1);
        a[i][i + 1] = h1;
        a[i][n] = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    }
    for (std::size_t k = 0; k < n; ++k) {  // Gaussian elimination with partial pivoting
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i) {
            if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
        }
        std::swap(a[k], a[p]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = a[i][k] / a[k][k];
            for (std::size_t j = k; j <= n; ++j) a[i][j] -= f * a[k][j];
        }
    }
    std::vector<double> m(n);
    for (std::size_t k = n; k-- > 0;) {
        double s = a[k][n];
        for (std::size_t j = k + 1; j < n; ++j) s -= a[k][j] * m[j];
        m[k] = s / a[k][k];
    }
    std::size_t i = 0;
    while (i + 2 < n && q > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i];
    const double l = x[i + 1] - q;
    const double r = q - x[i];
    return m[i] * l * l * l / (6 * h) + m[i + 1] * r * r * r / (6 * h) +
           (y[i] / h - m[i] * h / 6) * l + (y[i + 1] / h - m[i + 1] * h / 6) * r;
}

class SplineTest : public ModelObjectTest {
  protected:
    GridStorage Grid(long rows, long cols, double fill = 0.0) {
        GridStorage g = AllocateGrid(log, 1, rows, cols, 0);
        for (long r = 1; r <= rows; ++r) {
            for (long c = 0; c <= cols; ++c) g[r][c] = fill;
        }
        return g;
    }
};

// A mesh of 3 rows and 4 columns, 300 m apart in x and 200 m in y, over a
// model grid of 5 x 10 cells of 100 m whose cell coordinates are the
// spline-grid nodes: cell (row, col) at ((col - 1) 100, (5 - row) 100).
class MeshSplines : public SplineTest {
  protected:
    static constexpr long kRows = 3, kCols = 4, kGridRows = 5, kGridCols = 10;

    MeshSplines() {
        meshX = Grid(kRows, kCols);
        meshY = Grid(kRows, kCols);
        values = Grid(kRows, kCols);
        derivs = Grid(kRows, kCols);
        cellX = Grid(kGridRows, kGridCols);
        cellY = Grid(kGridRows, kGridCols);
        mask = Grid(kGridRows, kGridCols, 1.0);
        out = Grid(kGridRows, kGridCols);
        for (long i = 1; i <= kRows; ++i) {
            for (long j = 1; j <= kCols; ++j) {
                meshX[i][j] = 300.0 * static_cast<double>(j - 1);
                meshY[i][j] = 200.0 * static_cast<double>(kRows - i);
            }
        }
        for (long r = 1; r <= kGridRows; ++r) {
            for (long c = 1; c <= kGridCols; ++c) {
                cellX[r][c] = 100.0 * static_cast<double>(c - 1);
                cellY[r][c] = 100.0 * static_cast<double>(kGridRows - r);
            }
        }
    }
    std::unique_ptr<TSplines> Make() {
        return std::make_unique<TSplines>(log, meshX, meshY, cellX, cellY, kRows, 0.0, 0.0, 300.0,
                                          200.0, -9999.0, 0.0, 0.0, 100.0, kCols, kGridRows,
                                          kGridCols, kNodata, 0.0, 1.0, 0, mask);
    }
    void Fill(const std::function<double(double, double)>& f) {
        for (long i = 1; i <= kRows; ++i) {
            for (long j = 1; j <= kCols; ++j) values[i][j] = f(meshX[i][j], meshY[i][j]);
        }
    }
    void Run() {
        auto splines = Make();
        splines->FitColumns(values, derivs);
        splines->Interpolate(values, derivs, out);
    }
    // Column splines at y, then the row spline through them at x.
    double Reference(double x, double y) const {
        std::vector<double> columnX, columnValue;
        for (long j = 1; j <= kCols; ++j) {
            std::vector<double> ys, vs;
            for (long i = kRows; i >= 1; --i) {
                ys.push_back(meshY[i][j]);
                vs.push_back(values[i][j]);
            }
            columnX.push_back(meshX[1][j]);
            columnValue.push_back(ReferenceSpline(ys, vs, y));
        }
        return ReferenceSpline(columnX, columnValue, x);
    }

    GridStorage meshX, meshY, values, derivs, cellX, cellY, mask, out;
};

TEST_F(SplineTest, NaturalSplineByHandAndAgainstADenseSolve) {
    GridStorage mx = Grid(2, 2), my = Grid(2, 2), cx = Grid(1, 1), cy = Grid(1, 1);
    mx[1][2] = mx[2][2] = 1.0;
    my[1][1] = my[1][2] = 1.0;
    TSplines splines(log, mx, my, cx, cy, 2, 0, 0, 1, 1, -9999, 0, 0, 1, 2, 1, 1, kNodata, 0, 1, 0,
                     nullptr);
    // Through (0, 0), (1, 1), (2, 0): the middle moment is 6 (-1 - 1) / 4 = -3,
    // and at 0.5 the value is 0.5 + (0.125 - 0.5) (-3) / 6 = 0.6875.
    const double x3[] = {0, 0, 1, 2, kNodata};
    const double y3[] = {0, 0, 1, 0, kNodata};
    double d3[5] = {};
    splines.FitNaturalSpline(x3, y3, 1, 3, d3);
    EXPECT_DOUBLE_EQ(d3[1], 0.0);
    EXPECT_DOUBLE_EQ(d3[2], -3.0);
    EXPECT_DOUBLE_EQ(d3[3], 0.0);
    long lo = 1, hi = 2;
    EXPECT_DOUBLE_EQ(splines.EvaluateSpline(x3, y3, lo, hi, d3, 0.5, -9999, -9999, 3), 0.6875);

    // Seven unequally spaced points; every node and points between them.
    const std::vector<double> xs{-3.0, -1.2, 0.0, 0.7, 2.5, 2.9, 6.0};
    const std::vector<double> ys{1.0, -2.0, 0.5, 4.0, 3.0, -1.0, 2.0};
    std::vector<double> x(9, kNodata), y(9, kNodata), d(9, 0.0);
    for (std::size_t i = 0; i < 7; ++i) {
        x[i + 1] = xs[i];
        y[i + 1] = ys[i];
    }
    splines.FitNaturalSpline(x.data(), y.data(), 1, 7, d.data());
    lo = 1;
    for (double q = -3.0; q <= 6.0; q += 0.25) {
        SCOPED_TRACE(q);
        EXPECT_NEAR(
            splines.EvaluateSpline(x.data(), y.data(), lo, hi, d.data(), q, -9999, -9999, 7),
            ReferenceSpline(xs, ys, q), 1e-10);
    }
    for (std::size_t i = 0; i < 7; ++i) {
        lo = 1;
        EXPECT_DOUBLE_EQ(
            splines.EvaluateSpline(x.data(), y.data(), lo, hi, d.data(), xs[i], -9999, -9999, 7),
            ys[i]);
    }
    // Outside the nodes, and with a missing neighbour, the default.
    lo = 1;
    EXPECT_EQ(splines.EvaluateSpline(x.data(), y.data(), lo, hi, d.data(), 6.5, -9999, -55, 7),
              -55);
    EXPECT_EQ(splines.EvaluateSpline(x.data(), y.data(), lo, hi, d.data(), -3.5, -9999, -55, 7),
              -55);
    y[4] = -9999.0;
    lo = 1;
    EXPECT_EQ(splines.EvaluateSpline(x.data(), y.data(), lo, hi, d.data(), 0.3, -9999, -55, 7),
              -55);

    // A clamped end: slopes 1 at both ends of straight data keep it straight.
    const double xl[] = {0, 0, 1, 3, 4, kNodata};
    const double yl[] = {0, 0, 1, 3, 4, kNodata};
    double dl[6] = {};
    splines.FitSpline(xl, yl, 1, 4, dl, 1.0, 1.0);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(dl[i], 0.0, 1e-15);
}

TEST_F(MeshSplines, ColumnThenRowSplinesMatchTheReference) {
    Fill([](double x, double y) { return std::sin(x / 400.0) + std::cos(y / 300.0) * x / 1000.0; });
    Run();
    for (long r = 1; r <= kGridRows; ++r) {
        for (long c = 1; c <= kGridCols; ++c) {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            EXPECT_NEAR(out[r][c], Reference(cellX[r][c], cellY[r][c]), 1e-10);
        }
    }
    // The surface passes through the stations, the corners of the mesh too.
    EXPECT_DOUBLE_EQ(out[1][1], values[1][1]);
    EXPECT_DOUBLE_EQ(out[1][10], values[1][4]);
    EXPECT_DOUBLE_EQ(out[3][4], values[2][2]);
    EXPECT_DOUBLE_EQ(out[5][10], values[3][4]);
}

TEST_F(MeshSplines, LinearDataIsReproducedAndTheMaskHonoured) {
    Fill([](double x, double y) { return 2.0 + 0.01 * x - 0.003 * y; });
    mask[2][3] = kNodata;
    Run();
    for (long r = 1; r <= kGridRows; ++r) {
        for (long c = 1; c <= kGridCols; ++c) {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            if (r == 2 && c == 3) {
                EXPECT_EQ(out[r][c], kNodata);
            } else {
                EXPECT_NEAR(out[r][c], 2.0 + 0.01 * cellX[r][c] - 0.003 * cellY[r][c], 1e-12);
            }
        }
    }
}

// A missing node splits its column into runs, and the rows between the
// runs into runs of the columns beside it; every valid node, also at the
// end of a run, keeps its value. On a linear field every value is exact.
TEST_F(MeshSplines, MissingNodeSplitsTheSplines) {
    const auto f = [](double x, double y) { return 5.0 + 0.002 * x - 0.004 * y; };
    Fill(f);
    values[2][2] = -9999.0;  // middle of column 2, at y = 200
    Run();
    for (long r = 1; r <= kGridRows; ++r) {
        for (long c = 1; c <= kGridCols; ++c) {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            const double x = cellX[r][c];
            const double y = cellY[r][c];
            // Column 2 has a value at its two valid nodes only (y = 0 and
            // 400); between them the rows split into column 1 alone, which
            // keeps its own value at x = 0, and columns 3 and 4.
            const bool lost = y > 0.0 && y < 400.0 && x > 0.0 && x < 600.0;
            if (lost) {
                EXPECT_EQ(out[r][c], -9999.0);
            } else {
                EXPECT_NEAR(out[r][c], f(x, y), 1e-12);
            }
        }
    }
}

// Nodes of the bottom row and of the right column that lie off the mesh's
// extent by rounding (as rotated coordinates do) still carry their rows and
// columns of the spline grid.
TEST_F(MeshSplines, NodesOffTheExtentByRoundingKeepTheEdges) {
    const auto f = [](double x, double y) { return 2.0 + 0.01 * x - 0.003 * y; };
    for (long j = 2; j <= kCols; ++j) meshY[kRows][j] += 1e-10 * static_cast<double>(j);
    for (long i = 1; i < kRows; ++i) meshX[i][kCols] -= 2e-10 * static_cast<double>(i);
    for (long j = 1; j <= kCols; ++j) meshY[1][j] -= 3e-10 * static_cast<double>(j % 2);
    Fill(f);
    Run();
    for (long r = 1; r <= kGridRows; ++r) {
        for (long c = 1; c <= kGridCols; ++c) {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            EXPECT_NEAR(out[r][c], f(cellX[r][c], cellY[r][c]), 1e-8);
        }
    }
}

TEST_F(MeshSplines, CellsOutsideTheMeshGetNodata) {
    Fill([](double x, double y) { return x + y; });
    cellX[1][1] = -5000.0;   // far left of the mesh
    cellY[5][10] = 90000.0;  // far above it
    cellX[3][3] = kNodata;   // no coordinates
    Run();
    EXPECT_EQ(out[1][1], kNodata);
    EXPECT_EQ(out[5][10], kNodata);
    EXPECT_EQ(out[3][3], kNodata);
    EXPECT_NEAR(out[3][4], 300.0 + 200.0, 1e-12);
}

TEST_F(MeshSplines, EqualYInAColumnStops) {
    meshY[2][3] = meshY[1][3];
    EXPECT_EQ(CodeOf([&] { Make(); }), kSplineAbscissaFailure);
    EXPECT_NE(console().find("The two input coordinates 400 (index 1) \nand 400 (index 2) for the "
                             "1-D-Splineevaluation are the same!"),
              std::string::npos)
        << console();
}

TEST_F(SplineTest, StationsFormAMeshOfColumns) {
    // Stations of a 3 x 4 mesh (300 m by 200 m), listed in a scrambled order
    // and slightly displaced.
    const int order[12] = {7, 2, 11, 0, 5, 9, 3, 10, 1, 6, 8, 4};
    std::vector<double> x(13), y(13);
    std::vector<int> rowOf(13), colOf(13);
    for (int k = 0; k < 12; ++k) {
        const int s = order[k] + 1;
        const int i = k / 4 + 1, j = k % 4 + 1;
        x[static_cast<std::size_t>(s)] = 300.0 * (j - 1) + 7.0 * ((k * 3) % 5 - 2);
        y[static_cast<std::size_t>(s)] = 200.0 * (3 - i) + 5.0 * ((k * 7) % 3 - 1);
        rowOf[static_cast<std::size_t>(s)] = i;
        colOf[static_cast<std::size_t>(s)] = j;
    }
    const StationMesh mesh = BuildStationMesh(log, x.data(), y.data(), 12, 300, 200, 0.25);
    ASSERT_EQ(mesh.rows, 3);
    ASSERT_EQ(mesh.columns, 4);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 4; ++j) {
            const auto s = static_cast<std::size_t>(mesh.At(i, j));
            EXPECT_EQ(rowOf[s], i);
            EXPECT_EQ(colOf[s], j);
        }
    }

    struct Case {
        const char* what;
        int count;
        std::vector<double> x, y;
        const char* message;
    };
    const char* unequal = "accepts only station meshs\nwith an equal number";
    const char* small = "needs at least two columns of at least two stations each";
    const Case cases[] = {
        {"one station missing", 5, {0, 0, 0, 300, 300, 300}, {0, 0, 200, 0, 200, 400}, unequal},
        {"one row", 3, {0, 0, 300, 600}, {0, 0, 0, 0}, small},
        {"one column", 3, {0, 0, 0, 0}, {0, 0, 200, 400}, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearConsole();
        EXPECT_EQ(
            CodeOf([&] { BuildStationMesh(log, c.x.data(), c.y.data(), c.count, 300, 200, 0.25); }),
            kStationMeshFailure);
        EXPECT_NE(console().find("Error converting the station coordinates into a grid"),
                  std::string::npos);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

}  // namespace
