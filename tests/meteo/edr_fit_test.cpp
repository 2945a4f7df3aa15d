#include "meteo/edr_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using interpolation::EdrSettings;
using interpolation::RegressionBands;
using interpolation::StationView;

constexpr double kM = 9999.0;
constexpr double kNoValue = -10000.0;

struct Stations {
    std::vector<double> value{0.0}, x{0.0}, y{0.0}, altitude{0.0};
    void Add(double z, double v, double sx = 0.0, double sy = 0.0) {
        altitude.push_back(z);
        value.push_back(v);
        x.push_back(sx);
        y.push_back(sy);
    }
    StationView View() const {
        StationView view;
        view.count = static_cast<int>(value.size()) - 1;
        view.value = value.data();
        view.x = view.rotX = x.data();
        view.y = view.rotY = y.data();
        view.altitude = altitude.data();
        view.nodata = kM;
        return view;
    }
};

EdrSettings Settings(double lower, double upper, double tolerance, int overlap, double cluster,
                     double upperLapse = -9999) {
    EdrSettings s;
    s.lowerInversion = lower;
    s.upperInversion = upper;
    s.tolerance = tolerance;
    s.overlap = overlap;
    s.clusterRange = cluster;
    s.upperLapseRate = upperLapse;
    return s;
}

// Least-squares line v = a + b z from centred sums (what a polynomial fit of
// degree 1 gives).
std::array<double, 2> Line(const std::vector<double>& z, const std::vector<double>& v) {
    double mz = 0.0, mv = 0.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        mz += z[i];
        mv += v[i];
    }
    mz /= static_cast<double>(z.size());
    mv /= static_cast<double>(z.size());
    double szv = 0.0, szz = 0.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        szv += (z[i] - mz) * (v[i] - mv);
        szz += (z[i] - mz) * (z[i] - mz);
    }
    const double b = szv / szz;
    return {mv - b * mz, b};
}

// Least squares of r on [1, x, y] by Householder reflections on the raw
// coordinates: returns (c0, cx, cy).
std::array<double, 3> PlaneByQr(const std::vector<std::array<double, 3>>& rows,
                                std::vector<double> rhs) {
    std::vector<std::array<double, 3>> a = rows;
    const std::size_t n = a.size();
    for (std::size_t k = 0; k < 3; ++k) {
        double norm = 0.0;
        for (std::size_t i = k; i < n; ++i) norm += a[i][k] * a[i][k];
        norm = std::sqrt(norm);
        const double alpha = a[k][k] > 0 ? -norm : norm;
        std::vector<double> v(n, 0.0);
        for (std::size_t i = k; i < n; ++i) v[i] = a[i][k];
        v[k] -= alpha;
        double vv = 0.0;
        for (std::size_t i = k; i < n; ++i) vv += v[i] * v[i];
        for (std::size_t j = k; j < 3; ++j) {
            double dot = 0.0;
            for (std::size_t i = k; i < n; ++i) dot += v[i] * a[i][j];
            for (std::size_t i = k; i < n; ++i) a[i][j] -= 2.0 * dot / vv * v[i];
        }
        double dot = 0.0;
        for (std::size_t i = k; i < n; ++i) dot += v[i] * rhs[i];
        for (std::size_t i = k; i < n; ++i) rhs[i] -= 2.0 * dot / vv * v[i];
    }
    std::array<double, 3> c{};
    for (int k = 2; k >= 0; --k) {
        double s = rhs[static_cast<std::size_t>(k)];
        for (int j = k + 1; j < 3; ++j) {
            s -= a[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] *
                 c[static_cast<std::size_t>(j)];
        }
        c[static_cast<std::size_t>(k)] =
            s / a[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)];
    }
    return c;
}

void ExpectRelative(double actual, double expected, double tolerance) {
    EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << "expected " << expected;
}

// Two groups of three stations whose lines meet at about 1350 m, inside the
// window; coordinates near 3.5e6 m.
TEST(ElevationDependentRegression, GroupLinesIntersectionAndResidualPlane) {
    const std::vector<double> zl{200, 500, 800}, vl{15.0, 13.5, 11.4};
    const std::vector<double> zu{1200, 1600, 2200}, vu{8.0, 7.0, 6.5};
    const double xs[] = {3512000, 3519500, 3508250, 3515000, 3511700, 3517300};
    const double ys[] = {5402000, 5407300, 5409900, 5400500, 5405600, 5403100};
    Stations s;
    for (int i = 0; i < 3; ++i) s.Add(zl[i], vl[i], xs[i], ys[i]);
    for (int i = 0; i < 3; ++i) s.Add(zu[i], vu[i], xs[i + 3], ys[i + 3]);
    s.Add(900, kNoValue, 3510000, 5400000);  // invalid: takes no part
    const RegressionBands r =
        interpolation::FitElevationDependentRegression(s.View(), Settings(1000, 2000, 500, 0, 50));

    const auto low = Line(zl, vl);
    const auto up = Line(zu, vu);
    const double h2 = (up[0] - low[0]) / (low[1] - up[1]);
    ASSERT_GT(h2, 1000);
    ASSERT_LT(h2, 2500);
    // Band 1 below 0 is the constant a1, band 2 the lower line up to h2, band 3 the upper line.
    ExpectRelative(r.intercept[1], low[0], 1e-12);
    EXPECT_EQ(r.gradient[1], 0.0);
    ExpectRelative(r.intercept[2], low[0], 1e-12);
    ExpectRelative(r.gradient[2], low[1], 1e-12);
    ExpectRelative(r.intercept[3], up[0], 1e-12);
    ExpectRelative(r.gradient[3], up[1], 1e-12);
    ExpectRelative(r.limitHigh, h2, 1e-10);
    EXPECT_EQ(r.limitLow, 0.0);

    // The residual plane against a least-squares solution of its own.
    std::vector<std::array<double, 3>> rows;
    std::vector<double> residuals;
    for (int k = 1; k <= 6; ++k) {
        const double z = s.altitude[static_cast<std::size_t>(k)];
        const std::size_t band = z > r.limitHigh ? 3 : 2;
        residuals.push_back(s.value[static_cast<std::size_t>(k)] -
                            (r.intercept[band] + r.gradient[band] * z) + r.intercept[1]);
        rows.push_back({1.0, xs[k - 1], ys[k - 1]});
    }
    const auto plane = PlaneByQr(rows, residuals);
    ExpectRelative(r.trend0, plane[0], 1e-8);
    ExpectRelative(r.trendX, plane[1], 1e-8);
    ExpectRelative(r.trendY, plane[2], 1e-8);
}

TEST(ElevationDependentRegression, RecoversAnExactPlaneAtLargeCoordinates) {
    // Stations at one altitude (no gradient) whose values lie on a plane in
    // x and y: the fit gives the plane back.
    Stations s;
    const double cx = 2.5e-4, cy = -1.25e-4;
    for (int k = 0; k < 8; ++k) {
        const double x = 3.5e6 + 1234.5 * k + 77.0 * (k % 3);
        const double y = 5.4e6 + 987.0 * ((k * 5) % 8);
        s.Add(500.0, 9.0 + cx * (x - 3.5e6) + cy * (y - 5.4e6), x, y);
    }
    const RegressionBands r =
        interpolation::FitElevationDependentRegression(s.View(), Settings(5000, 6000, 0, 0, 0));
    ExpectRelative(r.trendX, cx, 1e-8);
    ExpectRelative(r.trendY, cy, 1e-8);
    for (int k = 1; k <= 8; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double z = s.altitude[i];
        const double model = r.trend0 + r.trendX * s.x[i] + r.trendY * s.y[i] +
                             (r.intercept[2] - r.intercept[1]) + r.gradient[2] * z;
        EXPECT_NEAR(model, s.value[i], 1e-8);
    }
}

// Lines a1 = 10.5, b1 = -0.005 below 1000 m and a2 = 5.5, b2 = -0.004
// above it, crossing at 5000 m.
Stations Crossing() {
    Stations s;
    for (double z : {100.0, 500.0, 900.0}) s.Add(z, 10.5 - 0.005 * z);
    for (double z : {1100.0, 1500.0, 1900.0}) s.Add(z, 5.5 - 0.004 * z);
    return s;
}

struct Expected {
    std::array<double, 4> a, b;
    double h1, h2;
};

void ExpectBands(const RegressionBands& r, const Expected& e) {
    for (std::size_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(r.intercept[k], e.a[k], 1e-9);
        EXPECT_NEAR(r.gradient[k], e.b[k], 1e-12);
    }
    EXPECT_NEAR(r.limitLow, e.h1, 1e-9);
    EXPECT_NEAR(r.limitHigh, e.h2, 1e-7);
}

TEST(ElevationDependentRegression, GroupingCases) {
    // All stations below L, spread over more than K: one line serves both groups.
    {
        SCOPED_TRACE("one group");
        Stations s;
        s.Add(100, 10.0);
        s.Add(400, 8.5);
        s.Add(900, 6.0);
        const auto line = Line({100, 400, 900}, {10.0, 8.5, 6.0});
        ExpectBands(interpolation::FitElevationDependentRegression(
                        s.View(), Settings(1000, 2000, 100, 0, 50)),
                    {{0, line[0], line[0], line[0]}, {0, 0, line[1], line[1]}, 0, 1000});
    }
    // A single valid station: a constant field and no plane.
    {
        SCOPED_TRACE("single station");
        Stations s;
        s.Add(500, 7.0);
        s.Add(1500, kNoValue);
        const RegressionBands r = interpolation::FitElevationDependentRegression(
            s.View(), Settings(1000, 2000, 100, 0, 50));
        ExpectBands(r, {{0, 7, 7, 7}, {0, 0, 0, 0}, 0, 1000});
        EXPECT_EQ(r.trend0, kNoValue);
    }
    // Two stations on both sides of L, closer than K: the mean of the two.
    {
        SCOPED_TRACE("two close stations");
        Stations s;
        s.Add(990, 4.0);
        s.Add(1010, 6.0);
        ExpectBands(interpolation::FitElevationDependentRegression(
                        s.View(), Settings(1000, 2000, 100, 0, 50)),
                    {{0, 5, 5, 5}, {0, 0, 0, 0}, 0, 1000});
        // K or more apart: the straight line through both from altitude 0 up.
        ExpectBands(interpolation::FitElevationDependentRegression(
                        s.View(), Settings(1000, 2000, 100, 0, 10)),
                    {{0, -95, -95, -95}, {0, 0, 0.1, 0.1}, 0, 1000});
    }
    // Lines that cross far above U + T: band 2 joins (L, a1 + b1 L) and (U, a2 + b2 U).
    const Stations crossing = Crossing();
    {
        SCOPED_TRACE("crossing above the window");
        ExpectBands(interpolation::FitElevationDependentRegression(
                        crossing.View(), Settings(1000, 2000, 100, 0, 50)),
                    {{0, 10.5, 13.5, 5.5}, {0, -0.005, -0.008, -0.004}, 1000, 2000});
    }
    // A fixed top lapse rate keeps band 3 continuous at h2.
    {
        SCOPED_TRACE("fixed top lapse rate");
        const RegressionBands r = interpolation::FitElevationDependentRegression(
            crossing.View(), Settings(1000, 2000, 100, 0, 50, -0.0065));
        ExpectBands(r, {{0, 10.5, 13.5, 10.5}, {0, -0.005, -0.008, -0.0065}, 1000, 2000});
        EXPECT_NEAR(r.intercept[3] + r.gradient[3] * 2000, r.intercept[2] + r.gradient[2] * 2000,
                    1e-9);
    }
}

TEST(ElevationDependentRegression, TrendPlaneNeedsFourStationsOffOneLine) {
    Stations three;
    three.Add(100, 10, 0, 0);
    three.Add(500, 8, 1000, 0);
    three.Add(900, 6.5, 0, 1000);
    EXPECT_EQ(interpolation::FitElevationDependentRegression(three.View(),
                                                             Settings(1000, 2000, 100, 0, 50))
                  .trend0,
              kNoValue);
    Stations four = three;
    four.Add(700, 7.5, 1000, 1000);
    const RegressionBands r = interpolation::FitElevationDependentRegression(
        four.View(), Settings(1000, 2000, 100, 0, 50));
    EXPECT_GT(r.trend0, -kM);
    // Four stations on one straight line: no plane.
    Stations line;
    for (int k = 0; k < 5; ++k)
        line.Add(100.0 + 150 * k, 10.0 - k, 3.5e6 + 300.0 * k, 5.4e6 + 170.0 * k);
    const RegressionBands l = interpolation::FitElevationDependentRegression(
        line.View(), Settings(1000, 2000, 100, 0, 50));
    EXPECT_EQ(l.trend0, kNoValue);
    EXPECT_EQ(l.trendX, kNoValue);
    EXPECT_EQ(l.trendY, kNoValue);
}

TEST(ElevationDependentRegression, DegenerateInputGivesFiniteRecordsOrTheMarker) {
    // No valid station: the whole record is the marker.
    Stations none;
    none.Add(500, kNoValue);
    const RegressionBands empty = interpolation::FitElevationDependentRegression(
        none.View(), Settings(1000, 2000, 100, 0, 50));
    for (std::size_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(empty.intercept[k], kNoValue);
        EXPECT_EQ(empty.gradient[k], kNoValue);
    }
    EXPECT_EQ(empty.trend0, kNoValue);

    auto finite = [](const RegressionBands& r) {
        for (std::size_t k = 1; k <= 3; ++k) {
            if (!std::isfinite(r.intercept[k]) || !std::isfinite(r.gradient[k])) return false;
        }
        return std::isfinite(r.limitLow) && std::isfinite(r.limitHigh) && std::isfinite(r.trend0) &&
               std::isfinite(r.trendX) && std::isfinite(r.trendY);
    };
    // Lower stations merged to one point exactly at L next to an upper line:
    // the lower group takes the upper line.
    Stations atL;
    atL.Add(1000, 9.0);
    atL.Add(1000, 9.2);
    atL.Add(1500, 7.0);
    atL.Add(2500, 5.0);
    const RegressionBands r1 = interpolation::FitElevationDependentRegression(
        atL.View(), Settings(1000, 2000, 5000, 0, 50));
    EXPECT_TRUE(finite(r1));
    EXPECT_NEAR(r1.gradient[2], -0.002, 1e-12);
    // Lower stations at one altitude (K = 0): a flat line through their mean.
    Stations flat;
    flat.Add(500, 4.0);
    flat.Add(500, 6.0);
    const RegressionBands r2 = interpolation::FitElevationDependentRegression(
        flat.View(), Settings(1000, 2000, 100, 0, 0));
    EXPECT_TRUE(finite(r2));
    ExpectBands(r2, {{0, 5, 5, 5}, {0, 0, 0, 0}, 0, 1000});
    // An inversion window of no height (U = L): band 2 keeps the upper line.
    const Stations crossing = Crossing();
    const RegressionBands r3 = interpolation::FitElevationDependentRegression(
        crossing.View(), Settings(1000, 1000, 100, 0, 50));
    EXPECT_TRUE(finite(r3));
}

}  // namespace
