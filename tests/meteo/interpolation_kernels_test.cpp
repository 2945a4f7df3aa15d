/*
 * Checks the kernels that turn station values into the value at one point: inverse distance,
 * nearest station, bilinear cell, height regression, and the small helpers for determinants and
 * monthly scenario values. Stations holds the test data and View lends it to a kernel as raw
 * pointers, while Idw builds the matching settings. Many inverse distance kernels also take a
 * buffer with one slot per station plus an unused slot 0, where they leave the weights. Expected
 * values come from hand calculation, a brute-force sum or a second kernel that must agree, and a
 * point without a usable station must give kNoValue.
 */
#include "meteo/interpolation_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using interpolation::IdwSettings;
using interpolation::LookupCorners;
using interpolation::RegressionBands;
using interpolation::StationView;

// A station value below -kM counts as missing, as in the brute-force sum further down. kNoValue
// lies just beyond that limit and is also the result expected when nothing can be interpolated.
constexpr double kM = 9999.0;
constexpr double kNoValue = -10000.0;

// Station arrays indexed from 1, as the interpolator keeps them.
struct Stations {
    // Each array starts with a dummy element so that station k sits at index k. The four must grow
    // together, which Add takes care of.
    std::vector<double> value{0.0}, x{0.0}, y{0.0}, altitude{0.0};
    void Add(double sx, double sy, double v, double z = 0.0) {
        x.push_back(sx);
        y.push_back(sy);
        value.push_back(v);
        altitude.push_back(z);
    }
    // The view points into the vectors, so it is valid only until the next Add or the end of this
    // object; the tests therefore take a new one for each call. The rotated coordinates are the
    // plain ones, so anisotropy acts along the x axis itself.
    StationView View() const {
        StationView view;
        // Leaves out the dummy element 0.
        view.count = static_cast<int>(value.size()) - 1;
        view.value = value.data();
        view.x = view.rotX = x.data();
        view.y = view.rotY = y.data();
        view.altitude = altitude.data();
        view.nodata = kM;
        return view;
    }
};

IdwSettings Idw(double p, double radius, double ratio = 1.0) {
    IdwSettings s;
    s.weight = p;
    // The exponent as an integer code: 2 gives 2000, 1 gives 1000 and 1.5 gives 1500.
    s.mode = static_cast<int>(std::floor(1000.0 * p));
    // At exponent 2 the weight is 1 / d², so no root is needed and the limit has to be squared
    // too: a radius of 4.6 becomes 21.16, which keeps the squared distance 20 and drops 25. The
    // other exponents compare plain distances.
    s.maxDistance = s.mode == 2000 ? radius * radius : radius;
    s.anisotropyRatio = ratio;
    return s;
}

// Three valid stations and one invalid one.
Stations Triangle() {
    Stations s;
    s.Add(0, 0, 10);
    s.Add(3, 4, 20);
    s.Add(6, 0, 30);
    s.Add(0, 8, kNoValue);
    return s;
}

// Reference values at (1, 0), computed by hand: at p = 2 the squared
// distances are 1, 20, 25, so the value is (10 + 20/20 + 30/25) / (1 + 1/20 +
// 1/25) = 12.2 / 1.09; a radius of 4.6 drops the third station; the others
// are the same sums with d^-p.
TEST(IdwValue, MatchesHandComputedWeightsForEachExponentAndRadius) {
    struct Case {
        double p, radius, ratio, expected;
    } cases[] = {
        {2.0, 1e30, 1.0, 12.2 / 1.09},
        {1.0, 1e30, 1.0, 14.380470778417147},
        {1.5, 1e30, 1.0, 12.381420383124793},
        {2.0, 4.6, 1.0, 11.0 / 1.05},
        {1.0, 4.6, 1.0, 11.827439976315569},
        {1.5, 4.6, 1.0, 10.956259167073998},
        // Ratio 0.5 halves the x distances: squared distances 0.25, 17, 6.25.
        {2.0, 1e30, 0.5, (40.0 + 20.0 / 17.0 + 30.0 / 6.25) / (4.0 + 1.0 / 17.0 + 1.0 / 6.25)},
        {1.5, 1e30, 0.5, 11.953879580758992},
    };
    const Stations s = Triangle();
    // Four stations plus slot 0. The -1 makes sure that the 0 expected in slot 4 was written by
    // the kernel.
    std::vector<double> buffer(5, -1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "p=" << c.p << " radius=" << c.radius << " ratio=" << c.ratio);
        const IdwSettings idw = Idw(c.p, c.radius, c.ratio);
        const double v =
            c.ratio < 1.0 ? interpolation::IdwValueAnisotropic(s.View(), idw, buffer.data(), 1, 0)
                          : interpolation::IdwValue(s.View(), idw, buffer.data(), 1, 0);
        EXPECT_NEAR(v, c.expected, 1e-12 * c.expected);
        EXPECT_EQ(buffer[4], 0.0);  // the invalid station has no weight
        // IdwValueOfFrame must give exactly what the kernel chosen above gives, for a ratio below
        // 1 as well as for 1.
        EXPECT_EQ(interpolation::IdwValueOfFrame(s.View(), idw, buffer.data(), 1, 0), v);
    }
}

TEST(IdwValue, EdgeCasesOfDistanceAndRadius) {
    // The worked example: distances 1 and 2, values 10 and 20, radius 5.
    Stations two;
    two.Add(1, 0, 10);
    two.Add(0, 2, 20);
    std::vector<double> buffer(3);
    // Weights 1 and 1/4: (10 + 20/4) / 1.25 = 12. The buffer keeps these weights, not the
    // distances.
    EXPECT_DOUBLE_EQ(interpolation::IdwValue(two.View(), Idw(2, 5), buffer.data(), 0, 0), 12.0);
    EXPECT_DOUBLE_EQ(buffer[1], 1.0);
    EXPECT_DOUBLE_EQ(buffer[2], 0.25);

    // A station on the cell counts at distance 1: (10 + 20/4) / (1 + 1/4).
    Stations onCell;
    onCell.Add(0, 0, 10);
    onCell.Add(2, 0, 20);
    for (double p : {2.0, 1.0, 1.5}) {
        SCOPED_TRACE(p);
        // The second station is 2 away, and the first has weight 1 at any exponent. At p = 1 the
        // result is (10 + 10) / 1.5 = 13.33, so a station on the cell does not simply pass on its
        // own value.
        const double w2 = std::pow(2.0, -p);
        EXPECT_NEAR(interpolation::IdwValue(onCell.View(), Idw(p, 1e30), buffer.data(), 0, 0),
                    (10 + 20 * w2) / (1 + w2), 1e-13);
    }

    // The radius edge: a station at exactly the radius counts, beyond it not.
    for (double p : {2.0, 1.0, 1.5}) {
        SCOPED_TRACE(p);
        EXPECT_DOUBLE_EQ(interpolation::IdwValue(two.View(), Idw(p, 2.0), buffer.data(), 0, 0),
                         (10 + 20 * std::pow(2.0, -p)) / (1 + std::pow(2.0, -p)));
        // Just under 2 the second station drops out and the first alone gives 10. A radius of 0.5
        // is below both distances and leaves no station at all.
        EXPECT_DOUBLE_EQ(interpolation::IdwValue(two.View(), Idw(p, 1.999999), buffer.data(), 0, 0),
                         10.0);
        EXPECT_EQ(interpolation::IdwValue(two.View(), Idw(p, 0.5), buffer.data(), 0, 0), kNoValue);
    }
}

TEST(IdwValue, MatchesBruteForceOverAGridOfPoints) {
    Stations s;
    const double xs[] = {3512345.0, 3519876.5, 3508000.25, 3515500.0, 3511111.0};
    const double ys[] = {5401000.0, 5407321.0, 5409999.5, 5400500.0, 5405555.0};
    const double vs[] = {-2.5, 4.0, 7.25, kNoValue, 12.0};
    for (int k = 0; k < 5; ++k) s.Add(xs[k], ys[k], vs[k]);
    std::vector<double> buffer(6);
    for (double p : {2.0, 1.0, 1.5}) {
        for (double radius : {1e30, 6000.0}) {
            const IdwSettings idw = Idw(p, radius);
            // No sample x equals a station x, so d cannot be 0 here. Keep it so when changing the
            // numbers: the reference sum would become infinite, whereas the kernel counts such a
            // station at distance 1.
            for (double x = 3505000.0; x < 3522000.0; x += 1300.0) {
                for (double y = 5399000.0; y < 5412000.0; y += 1700.0) {
                    double sw = 0.0, swv = 0.0;
                    for (int k = 0; k < 5; ++k) {
                        if (vs[k] < -kM) continue;
                        const double d = std::hypot(xs[k] - x, ys[k] - y);
                        if (d > radius) continue;
                        sw += std::pow(d, -p);
                        swv += std::pow(d, -p) * vs[k];
                    }
                    // The short radius leaves some points without a station. At (3505000, 5399000)
                    // the nearest valid one is about 7600 m away, beyond 6000, and the marker is
                    // expected.
                    const double expected = sw == 0.0 ? kNoValue : swv / sw;
                    SCOPED_TRACE(testing::Message() << p << " " << radius << " " << x << " " << y);
                    const double v = interpolation::IdwValue(s.View(), idw, buffer.data(), x, y);
                    EXPECT_NEAR(v, expected, 1e-12 * std::fabs(expected));
                }
            }
        }
    }
}

// The weighted means of kept weights give inverse distance to the last
// bit, for station counts on and off the four-station lanes.
TEST(IdwMeansOfWeights, EqualInverseDistanceBitForBit) {
    for (int n : {1, 4, 7, 9}) {
        Stations s;
        for (int k = 1; k <= n; ++k)
            s.Add(3500000.0 + 1733.0 * k, 5400000.0 + 977.0 * ((k * 5) % 7),
                  k == 3 ? kNoValue : 0.37 * k - 1.1);
        // Rounds the station count up to a multiple of four: 1 gives 4, 7 gives 8 and 9 gives 12.
        // The slots past the last station hold 0 in both values and weights, so they add nothing
        // to a mean.
        const int stride = (n + 3) / 4 * 4;
        std::vector<double> values(static_cast<std::size_t>(stride), 0.0);
        // Moves from the 1-based station arrays to the 0-based lanes. The -10000 of station 3 is
        // copied as it is, so the exact match below also needs its kept weight to be 0.
        for (int k = 1; k <= n; ++k) values[static_cast<std::size_t>(k) - 1] = s.value[k];
        for (const IdwSettings& idw : {Idw(2, 1e30), Idw(1, 5000), Idw(1.5, 1e30, 0.6)}) {
            std::vector<double> weights, sums, expected, buffer(static_cast<std::size_t>(n) + 1);
            for (double x = 3499000.0; x < 3516000.0; x += 2100.0) {
                const double y = 5401500.0 + 0.3 * (x - 3499000.0);
                // Returns the sum of the weights and leaves the weights themselves in the buffer.
                // They must be copied out before IdwValueOfFrame is called with the same buffer.
                sums.push_back(
                    interpolation::IdwWeightsOfFrame(s.View(), idw, buffer.data(), x, y));
                weights.insert(weights.end(), buffer.begin() + 1, buffer.end());
                // Pads the row just added to the full stride. This relies on sums having grown
                // already, since its size is the number of rows including this one.
                weights.resize(sums.size() * static_cast<std::size_t>(stride), 0.0);
                expected.push_back(
                    interpolation::IdwValueOfFrame(s.View(), idw, buffer.data(), x, y));
            }
            std::vector<double> means(sums.size());
            // With one station and a radius of 5000 the far points have a weight sum of 0; there
            // the mean must be the marker and not 0 / 0.
            interpolation::IdwMeansOfWeights(weights.data(), sums.data(), stride,
                                             static_cast<int>(sums.size()), values.data(), kM,
                                             means.data());
            SCOPED_TRACE(testing::Message() << n << " stations, mode " << idw.mode);
            for (std::size_t i = 0; i < means.size(); ++i) EXPECT_EQ(means[i], expected[i]);
        }
    }
}

TEST(ThiessenValue, NearestStationAndTieRules) {
    Stations s;
    s.Add(0, 0, 1, 100);
    s.Add(4, 0, 2, 200);
    s.Add(2, 5, 3, 300);
    s.Add(2, 0.5, kNoValue, 0);  // nearest to (2, 0) but invalid
    std::vector<double> buffer(5, -1.0);
    // (2, 0) is 2 from stations 1 and 2: Thiessen takes the later one, the
    // lapse variant the earlier one.
    EXPECT_EQ(interpolation::ThiessenValue(s.View(), buffer.data(), 2, 0), 2.0);
    // Here the buffer holds squared distances, 2² = 4 for station 1. The slot of the invalid
    // station is left untouched and keeps its -1.
    EXPECT_EQ(buffer[1], 4.0);
    EXPECT_EQ(buffer[4], -1.0);
    interpolation::LapseSettings flat;
    // The height 100 is that of station 1, so the result is its plain value without any height
    // term.
    EXPECT_EQ(interpolation::ThiessenLapseValue(s.View(), flat, 2, 0, 100), 1.0);
    EXPECT_EQ(interpolation::ThiessenValue(s.View(), buffer.data(), 2, 4), 3.0);
    EXPECT_EQ(interpolation::ThiessenValue(s.View(), buffer.data(), 3.9, 0), 2.0);

    Stations none;
    none.Add(0, 0, kNoValue);
    EXPECT_EQ(interpolation::ThiessenValue(none.View(), buffer.data(), 0, 0), kNoValue);
    EXPECT_EQ(interpolation::ThiessenLapseValue(none.View(), flat, 0, 0, 0), kNoValue);
}

TEST(ThiessenLapseValue, InversionCasesByHand) {
    // Lapse -0.0065 below an inversion at 1000 m, +0.003 above it; value 10.
    struct Case {
        // A path through the inversion is split at 1000 m. From 500 to 1500 it gives 10 - 3.25 +
        // 1.5 = 8.25; from 1200 down to 600 it gives 10 - 0.6 + 2.6 = 12.
        double station, z, expected;
    } cases[] = {
        {500, 800, 10 + 300 * -0.0065},                  // both below
        {500, 1500, 10 + 500 * -0.0065 + 500 * 0.003},   // station below, cell above
        {1200, 1500, 10 + 300 * 0.003},                  // both above
        {1200, 600, 10 - 200 * 0.003 + -400 * -0.0065},  // station above, cell below
        {1000, 1000, 10},                                // at the inversion: below
    };
    interpolation::LapseSettings lapse;
    lapse.lapseRate = -0.0065;
    lapse.inversionHeight = 1000;
    lapse.upperLapseRate = 0.003;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.station << " " << c.z);
        Stations s;
        s.Add(0, 0, 10, c.station);
        EXPECT_NEAR(interpolation::ThiessenLapseValue(s.View(), lapse, 1, 1, c.z), c.expected,
                    1e-12);
    }
    // Without an inversion the lapse rate alone; a P-type zero stays 0.
    Stations s;
    s.Add(0, 0, 10, 500);
    interpolation::LapseSettings plain;
    plain.lapseRate = -0.0065;
    EXPECT_NEAR(interpolation::ThiessenLapseValue(s.View(), plain, 0, 0, 1500), 3.5, 1e-12);
    Stations zero;
    zero.Add(0, 0, 0.0, 500);
    // With this flag a value of 0 is kept; without it the same station gets 1000 * -0.0065 = -6.5
    // from the height difference, which the last check shows.
    plain.pType = 1;
    EXPECT_EQ(interpolation::ThiessenLapseValue(zero.View(), plain, 0, 0, 1500), 0.0);
    plain.pType = 0;
    EXPECT_NEAR(interpolation::ThiessenLapseValue(zero.View(), plain, 0, 0, 1500), -6.5, 1e-12);
}

TEST(BilinearValue, ReproducesALinearFieldAndFallsBack) {
    // An axis-aligned 1000 m x 1500 m rectangle; v = 3 + 0.002 x - 0.0007 y.
    auto field = [](double x, double y) { return 3.0 + 0.002 * x - 0.0007 * y; };
    Stations s;
    s.Add(2000, 3500, field(2000, 3500));  // 1 upper right
    s.Add(1000, 3500, field(1000, 3500));  // 2 upper left
    s.Add(1000, 2000, field(1000, 2000));  // 3 lower left
    s.Add(2000, 2000, field(2000, 2000));  // 4 lower right
    // Not a corner of the rectangle, so it must not affect the bilinear results. It does take part
    // in the inverse distance fallback, which uses the whole station set.
    s.Add(9000, 9000, 50.0);
    const LookupCorners corners{1, 2, 3, 4};
    const IdwSettings idw = Idw(2, 1e30);
    std::vector<double> buffer(6);
    // 2300 and 1800 lie outside the rectangle. The linear field is still expected there, so the
    // kernel has to extrapolate and must not clamp to the edge.
    for (double x : {1000.0, 1234.5, 1999.0, 2000.0, 2300.0}) {
        for (double y : {2000.0, 2750.25, 3500.0, 1800.0}) {
            SCOPED_TRACE(testing::Message() << x << " " << y);
            EXPECT_NEAR(interpolation::BilinearValue(s.View(), idw, corners, buffer.data(), x, y),
                        field(x, y), 1e-12);
        }
    }
    // One station at all four corners gives its value unchanged.
    EXPECT_EQ(interpolation::BilinearValue(s.View(), idw, {5, 5, 5, 5}, buffer.data(), 0, 0), 50.0);
    // A missing corner (0, beyond the file or invalid) and a degenerate cell
    // fall back to the anisotropic inverse distance.
    const double idwValue =
        interpolation::IdwValueAnisotropic(s.View(), idw, buffer.data(), 1500, 2500);
    // A copy, so that s keeps its valid station 4 for the other checks. The fallback value is
    // computed separately because it loses that station too.
    Stations invalid = s;
    invalid.value[4] = kNoValue;
    const double idwInvalid =
        interpolation::IdwValueAnisotropic(invalid.View(), idw, buffer.data(), 1500, 2500);
    EXPECT_EQ(interpolation::BilinearValue(s.View(), idw, {1, 0, 3, 4}, buffer.data(), 1500, 2500),
              idwValue);
    // The view has five stations, so 6 is beyond its end and must not be read.
    EXPECT_EQ(interpolation::BilinearValue(s.View(), idw, {1, 2, 3, 6}, buffer.data(), 1500, 2500),
              idwValue);
    EXPECT_EQ(interpolation::BilinearValue(invalid.View(), idw, corners, buffer.data(), 1500, 2500),
              idwInvalid);
    // Both upper corners are the same station, so the upper edge has no length to divide by.
    EXPECT_EQ(interpolation::BilinearValue(s.View(), idw, {2, 2, 3, 4}, buffer.data(), 1500, 2500),
              idwValue);
}

TEST(RegressionValue, BandsPlaneAndMarker) {
    RegressionBands r;
    // Index 0 is unused; bands 1 to 3 run from low to high. Both limits belong to the middle band,
    // as the cases at 500 and 1500 show.
    r.intercept = {0, 10, 12, 20};
    r.gradient = {0, -0.001, -0.005, -0.002};
    r.limitLow = 500;
    r.limitHigh = 1500;
    // The marker in trend0 switches the plane off, so that a band gives a_k + b_k z alone.
    r.trend0 = kNoValue;
    struct Case {
        double z, expected;
    } cases[] = {{499, 10 - 0.499}, {500, 12 - 2.5}, {1500, 12 - 7.5}, {1501, 20 - 3.002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        EXPECT_NEAR(interpolation::RegressionValue(r, kM, -9999, 100, 200, c.z), c.expected, 1e-12);
    }
    // With a plane: c0 + cx x + cy y + (a_k - a1) + b_k z.
    r.trend0 = 11;
    r.trendX = 0.01;
    r.trendY = -0.02;
    // Band 2 at 1000 m: 11 + 0.01 * 100 - 0.02 * 200 + (12 - 10) - 0.005 * 1000 = 5. At 100 m the
    // band is 1, the intercept difference is 0 and the result is 7.9.
    EXPECT_NEAR(interpolation::RegressionValue(r, kM, -9999, 100, 200, 1000), 11 + 1 - 4 + 2 - 5,
                1e-12);
    EXPECT_NEAR(interpolation::RegressionValue(r, kM, -9999, 100, 200, 100), 11 + 1 - 4 - 0.1,
                1e-12);
    // A cell without coordinates uses the bands alone.
    EXPECT_NEAR(interpolation::RegressionValue(r, kM, -9999, -9999, 200, 1000), 7, 1e-12);
    // The height 1000 falls into band 2, but the plane formula subtracts a1, so a missing first
    // intercept makes the whole result missing.
    r.intercept[1] = kNoValue;
    EXPECT_EQ(interpolation::RegressionValue(r, kM, -9999, 100, 200, 1000), kNoValue);
}

TEST(Determinant3, HandValues) {
    EXPECT_EQ(interpolation::Determinant3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1.0);
    // 2(3*6 - 1*5) - 1(1*6 - 1*4) + 4(1*5 - 3*4) = 26 - 2 - 28
    EXPECT_EQ(interpolation::Determinant3({2, 1, 4}, {1, 3, 1}, {4, 5, 6}), -4.0);
    // The second triple is twice the first, so the determinant is 0. Small integers are exact in a
    // double, which allows comparing without tolerance.
    EXPECT_EQ(interpolation::Determinant3({1, 2, 3}, {2, 4, 6}, {7, 8, 9}), 0.0);
}

TEST(ScenarioDayValue, InterpolatesBetweenMidMonthValues) {
    // Month lengths are indexed from 1, with a dummy at 0, while the monthly values below start
    // with January at index 0.
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    double monthly[12];
    for (int k = 0; k < 12; ++k) monthly[k] = 10.0 * (k + 1);  // January 10 .. December 120
    // Up to day 15 the value lies between the previous month and this one, from day 16 between
    // this one and the next. March 10 is (6 * 20 + 22 * 30) / 28 = 27.86. The two weights add up
    // to 1, and the year wraps round at both ends.
    struct Case {
        int month, day;
        double expected;
    } cases[] = {
        {3, 10, 6.0 / 28 * 20 + 22.0 / 28 * 30},   // March 10: February and March
        {3, 20, 26.0 / 31 * 30 + 5.0 / 31 * 40},   // March 20: March and April
        {3, 15, 1.0 / 28 * 20 + 27.0 / 28 * 30},   // (16-15)/28 and (15+28-16)/28
        {3, 16, 30.0 / 31 * 30 + 1.0 / 31 * 40},   // (31-16+15)/31 and (16-15)/31
        {2, 20, 23.0 / 28 * 20 + 5.0 / 28 * 30},   // February of 28 days
        {1, 10, 6.0 / 31 * 120 + 25.0 / 31 * 10},  // December before January
        {12, 20, 26.0 / 31 * 120 + 5.0 / 31 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.month << "/" << c.day);
        EXPECT_NEAR(interpolation::ScenarioDayValue(monthly, c.month, c.day, days), c.expected,
                    1e-12);
    }
}

TEST(Kernels, NoUsableStationGivesTheMarker) {
    Stations s;
    s.Add(0, 0, kNoValue);
    // NaN is not below -kM, since any comparison with it is false. A kernel therefore needs a
    // validity test that NaN fails, such as value >= -kM.
    s.Add(1, 1, std::nan(""));
    std::vector<double> buffer(3);
    EXPECT_EQ(interpolation::IdwValue(s.View(), Idw(2, 1e30), buffer.data(), 0, 0), kNoValue);
    EXPECT_EQ(
        interpolation::IdwValueAnisotropic(s.View(), Idw(1.5, 1e30, 0.5), buffer.data(), 0, 0),
        kNoValue);
    EXPECT_EQ(interpolation::ThiessenValue(s.View(), buffer.data(), 0, 0), kNoValue);
    // Both corner stations are unusable, so the bilinear kernel falls back to inverse distance,
    // which finds no station either and gives the marker.
    EXPECT_EQ(
        interpolation::BilinearValue(s.View(), Idw(1, 1e30), {1, 2, 1, 2}, buffer.data(), 0, 0),
        kNoValue);
}

}  // namespace
