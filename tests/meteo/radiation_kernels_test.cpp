#include "meteo/radiation_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/module_pool_fixture.h"

namespace {

using quelmo_test::PoolGrid;

constexpr double kDegree = 3.141592653589793 / 180.0;

TEST(RadiationKernels, ClearSkyBeamByHand) {
    // 1367 * 0.86^(0.9 / cos z), worked out by hand for one full hour.
    const struct {
        double zenith;
        double beam;
    } cases[] = {{0.0, 1193.4854}, {45.0, 1128.2326}, {60.0, 1041.9952}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zenith);
        const double elevation = (90.0 - c.zenith) * kDegree;
        EXPECT_NEAR(radiation::ClearSkyBeam(elevation, 1.0, 1.0), c.beam, 1e-3);
        EXPECT_NEAR(radiation::ClearSkyBeam(elevation, 0.5, 0.5), c.beam / 4.0, 1e-3);
    }
    // At or below 0.017 rad the sun gives no beam.
    EXPECT_EQ(radiation::ClearSkyBeam(0.017, 1.0, 1.0), 0.0);
    EXPECT_EQ(radiation::ClearSkyBeam(-0.3, 1.0, 1.0), 0.0);
}

TEST(RadiationKernels, SubIntervalNightFraction) {
    const struct {
        const char* name;
        double sunrise, sunset, middle, length;
        double night;
    } cases[] = {
        {"noon hour", 6.0, 18.0, 12.5, 1.0, 0.0},
        {"hour of sunrise", 6.25, 18.0, 6.5, 1.0, 0.25},
        {"hour of sunset", 6.0, 17.5, 17.5, 1.0, 0.5},
        {"midnight hour", 6.0, 18.0, 0.5, 1.0, 1.0},
        {"whole day", 6.0, 18.0, 12.0, 24.0, 0.5},
        {"time shift past midnight is the next morning", 6.0, 18.0, 34.5, 1.0, 0.0},
        {"negative middle is the evening before", 6.0, 18.0, -6.0, 1.0, 0.5},
        {"hour across midnight", 6.0, 18.0, 24.0, 1.0, 1.0},
        {"day across midnight, evening sunrise", 20.0, 10.0, 23.5, 1.0, 0.0},
        {"day across midnight, dark noon", 20.0, 10.0, 14.5, 1.0, 1.0},
        {"two days", 6.0, 18.0, 24.0, 48.0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const radiation::SubIntervalLight light =
            radiation::SplitSubInterval(c.sunrise, c.sunset, c.middle, c.length);
        EXPECT_NEAR(light.nightFraction, c.night, 1e-12);
        EXPECT_GE(light.daylitMiddle, 0.0);
        EXPECT_LT(light.daylitMiddle, 24.0);
    }
    // The daylit part of the sunrise hour is 6.25..7, its middle 6.625.
    EXPECT_NEAR(radiation::SplitSubInterval(6.25, 18.0, 6.5, 1.0).daylitMiddle, 6.625, 1e-12);
    EXPECT_NEAR(radiation::SplitSubInterval(6.0, 18.0, 34.5, 1.0).daylitMiddle, 10.5, 1e-12);
}

TEST(RadiationKernels, TemperatureCorrection) {
    // A north slope without direct sun: ln 5 times 0.5 below the air temperature.
    EXPECT_NEAR(radiation::CorrectTemperature(10.0, 0.0, 0.5, 1.0, true), 10.0 - 0.8047, 1e-4);
    EXPECT_DOUBLE_EQ(radiation::CorrectTemperature(10.0, 1.0, 0.7, 2.0, true), 10.0);
    EXPECT_DOUBLE_EQ(radiation::CorrectTemperature(10.0, 2.0, 0.7, 2.0, true),
                     10.0 + 0.7 * 2.0 * std::log(2.0));
    EXPECT_DOUBLE_EQ(radiation::CorrectTemperature(10.0, 0.3, 0.5, 1.0, true),
                     10.0 + 0.5 * std::log(0.3));
    // A step without sun keeps the temperature.
    EXPECT_DOUBLE_EQ(radiation::CorrectTemperature(10.0, 0.0, 0.5, 1.0, false), 10.0);
}

TEST(RadiationKernels, LitCellCapAndOvercast) {
    // Low sun on a steep slope facing it: capped at 5 cos z.
    EXPECT_DOUBLE_EQ(radiation::LitCellRadiation(0.9, 0.1, false, 100.0), 50.0);
    EXPECT_DOUBLE_EQ(radiation::LitCellRadiation(-0.2, 0.5, false, 100.0), 0.0);
    // Overcast: the horizontal incidence, also on a slope facing away.
    EXPECT_DOUBLE_EQ(radiation::LitCellRadiation(-0.2, 0.5, true, 100.0), 50.0);
}

// A flat plane of 0 m with one wall of height h across the grid.
struct Terrain {
    Terrain(int rows, int cols) : nrows(rows), ncols(cols) {}
    radiation::ShadowGrid Grid() {
        radiation::ShadowGrid g;
        g.elevation = elevation.data();
        g.zone = zone.data();
        g.nrows = nrows;
        g.ncols = ncols;
        g.cellsize = 10.0;
        return g;
    }
    // Shadow of all rays, in their order or reversed.
    std::vector<std::vector<double>> Shade(double azimuth, double sunElevation, bool reversed) {
        PoolGrid shadow(nrows, ncols, 0.0);
        const radiation::ShadowGrid g = Grid();
        const radiation::RayDirection d = radiation::MakeRayDirection(azimuth, sunElevation, g);
        std::vector<radiation::RayStart> starts = radiation::RayStarts(d, g);
        if (reversed) std::reverse(starts.begin(), starts.end());
        for (const auto& s : starts) radiation::TraceShadowRay(d, g, s, shadow.data());
        std::vector<std::vector<double>> out(nrows + 1, std::vector<double>(ncols + 1, 0.0));
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) out[r][c] = shadow.data()[r][c];
        return out;
    }
    int nrows;
    int ncols;
    PoolGrid elevation{nrows, ncols, 0.0};
    PoolGrid zone{nrows, ncols, 1.0};
};

TEST(RadiationKernels, WallShadowAlongAnAxis) {
    // Sun in the south at 20 degrees: a wall of 50 m in row 30 shades
    // 50 / tan 20 = 137.4 m, 13.7 cells of 10 m, to the north (rows above).
    Terrain t(40, 7);
    for (int c = 1; c <= 7; ++c) t.elevation.data()[30][c] = 50.0;
    const auto shadow = t.Shade(3.141592653589793, 20.0 * kDegree, false);
    const double length = 50.0 / std::tan(20.0 * kDegree) / 10.0;
    for (int c = 1; c <= 7; ++c) {
        SCOPED_TRACE(c);
        int shaded = 0;
        for (int r = 1; r < 30; ++r) shaded += shadow[r][c] > 0.5 ? 1 : 0;
        EXPECT_NEAR(shaded, length, 1.0);
        EXPECT_EQ(shadow[29][c], 1.0);
        EXPECT_EQ(shadow[30][c], 0.0);
        for (int r = 31; r <= 40; ++r) EXPECT_EQ(shadow[r][c], 0.0);
    }
}

TEST(RadiationKernels, WallShadowAlongTheDiagonal) {
    // Sun in the north-east at 30 degrees: a single tower of 40 m shades
    // cells along the diagonal towards the south-west for 40 / tan 30 m,
    // 69.3 m or 4.9 diagonal cells of 14.1 m.
    Terrain t(30, 31);
    t.elevation.data()[5][20] = 40.0;
    const auto shadow = t.Shade(45.0 * kDegree, 30.0 * kDegree, false);
    const double length = 40.0 / std::tan(30.0 * kDegree) / (10.0 * std::sqrt(2.0));
    int shaded = 0;
    for (int k = 1; k <= 10; ++k) shaded += shadow[5 + k][20 - k] > 0.5 ? 1 : 0;
    EXPECT_NEAR(shaded, length, 1.0);
    EXPECT_EQ(shadow[6][19], 1.0);
    EXPECT_EQ(shadow[4][21], 0.0);
}

TEST(RadiationKernels, ShadowDoesNotDependOnRayOrder) {
    // Rough terrain, with cells outside the area along its border.
    Terrain t(23, 17);
    for (int r = 1; r <= 23; ++r) {
        for (int c = 1; c <= 17; ++c) {
            t.elevation.data()[r][c] = 100.0 * std::sin(r * 0.7) * std::cos(c * 0.9) + 3.0 * r;
        }
    }
    for (int r = 1; r <= 23; ++r) t.zone.data()[r][17] = -9999.0;
    for (double azimuth : {0.3, 1.9, 3.141592653589793, 4.0, 5.5}) {
        SCOPED_TRACE(azimuth);
        const auto forward = t.Shade(azimuth, 0.2, false);
        EXPECT_EQ(forward, t.Shade(azimuth, 0.2, true));
        double total = 0.0;
        for (const auto& row : forward)
            for (double v : row) total += v;
        EXPECT_GT(total, 0.0);
    }
}

}  // namespace
