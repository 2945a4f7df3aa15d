#include "meteo/precicorr_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/precicorr_stations.h"

namespace {

constexpr double ND = -9999.0;
constexpr double kM = 9999.0;

// Rain 1.05 + 0.02·W, snow 1.2 + 0.1·W, threshold 0 °C.
PrecipCorrectionParameters Parameters() {
    PrecipCorrectionParameters p;
    p.thresholdTemperature = 0.0;
    p.rainConstant = 1.05;
    p.rainSlope = 0.02;
    p.snowConstant = 1.2;
    p.snowSlope = 0.1;
    return p;
}

TEST(PrecipCorrectionFactor, WorkedCaseAndHandTable) {
    const PrecipCorrectionParameters p = Parameters();
    // 10 mm of rain at 5 m/s: 10 · (0.02 · 5 + 1.05) = 11.5.
    EXPECT_NEAR(10.0 * CorrectionFactor(p, 3.0, 5.0), 11.5, 1e-12);
    // Wind 0..8 m/s, tabulated by hand: rain 1.05 + 0.02 W, snow 1.2 + 0.1 W.
    const double rain[9] = {1.05, 1.07, 1.09, 1.11, 1.13, 1.15, 1.17, 1.19, 1.21};
    const double snow[9] = {1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0};
    for (int w = 0; w <= 8; ++w) {
        SCOPED_TRACE(w);
        EXPECT_NEAR(CorrectionFactor(p, 0.5, w), rain[w], 1e-12);
        EXPECT_NEAR(CorrectionFactor(p, -4.0, w), snow[w], 1e-12);
        // At the threshold it snows: only above it does it rain.
        EXPECT_NEAR(CorrectionFactor(p, 0.0, w), snow[w], 1e-12);
    }
}

TEST(PrecipCorrectionFactor, MissingTemperatureIsRainAndMissingWindIsCalm) {
    struct Case {
        double value;
        double temperature;  // expected phase temperature
        double wind;         // expected wind
    };
    const std::vector<Case> cases = {
        {ND, 1.0, 0.0},        // the grid's nodata value
        {-10000.0, 1.0, 0.0},  // the kernels' no-value marker -m-1
        {-5.0, -5.0, -5.0},    // valid values pass unchanged
        {12.5, 12.5, 12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PhaseTemperature(c.value, ND, kM, 0.0), c.temperature);
        EXPECT_EQ(UsableWindSpeed(c.value, ND, kM), c.wind);
    }
}

// One row of the grid correction: precipitation, temperature and wind with
// missing cells, and a cell of another instance.
TEST(PrecipCorrectionGrid, RowWithMissingCells) {
    const PrecipCorrectionParameters p = Parameters();
    //                        1     2      3     4     5     6     7      8
    std::vector<double> pr = {0, 10.0, 10.0, 10.0, 10.0, ND, -20000, 10.0, 4.0};
    std::vector<double> t = {0, 5.0, -3.0, ND, -10000, 5.0, 5.0, 5.0, 5.0};
    std::vector<double> w = {0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, ND, 2.0};
    std::vector<double> inst = {0, 0, 0, 0, 0, 0, 0, 0, ND};
    PrecipCorrectionRow row;
    row.precipitation = pr.data();
    row.temperature = t.data();
    row.wind = w.data();
    row.instance = inst.data();
    row.nodata = ND;
    row.m = kM;
    CorrectPrecipitationRow(p, row, 1, 8);
    const std::vector<double> expected = {0, 11.5, 17.0, 11.5, 11.5, ND, -20000, 10.5, 4.0};
    for (int c = 1; c <= 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(pr[c], expected[c], 1e-12);
    }
    // Without temperature and wind every cell gets the calm rain factor.
    std::vector<double> plain = {0, 10.0, 0.0, ND};
    row = PrecipCorrectionRow{};
    row.precipitation = plain.data();
    CorrectPrecipitationRow(p, row, 1, 3);
    EXPECT_NEAR(plain[1], 10.5, 1e-12);
    EXPECT_EQ(plain[2], 0.0);
    EXPECT_EQ(plain[3], ND);
}

// A record whose bands meet at h1 and h2: band 1 to 500 m, band 2 to
// 1500 m, band 3 above.
RegressionBands ContinuousBands() {
    RegressionBands r;
    r.a[1] = 2.0;
    r.b[1] = 0.004;  // 4 at 500 m
    r.h1 = 500.0;
    r.b[3] = 0.001;
    r.a[3] = 6.5;  // 8 at 1500 m
    r.h2 = 1500.0;
    r.b[2] = (8.0 - 4.0) / 1000.0;
    r.a[2] = 4.0 - r.b[2] * 500.0;
    r.c0 = 1.5;
    return r;
}

// With one factor f everywhere every refitted band is f times the old one,
// h2 stays where bands 2 and 3 meet and the trend plane keeps the intercept
// it shares with band 1.
TEST(PrecipCorrectionBands, OneFactorScalesEveryBand) {
    const double f = 1.15;
    struct Case {
        const char* name;
        double h1;
        double h2;
        double c0;
    };
    const std::vector<Case> cases = {
        {"band 1, band 3, band 2 joins them", 500.0, 1500.0, 1.5},
        {"no band 1: band 2 refitted, h2 where bands 2 and 3 meet", -1.0, 1500.0, 1.5},
        {"no trend plane in use", 500.0, 1500.0, -10000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegressionBands old = ContinuousBands();
        old.h1 = c.h1;
        old.c0 = c.c0;
        RegressionBands bands = old;
        RefitBands(bands, 3000.0, kM, [&](double) { return f; });
        // Without a band 1 (h1 <= 0) band 1 is not refitted.
        for (int k = c.h1 > 0.0 ? 1 : 2; k <= 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(bands.a[k], f * old.a[k], 1e-12);
            EXPECT_NEAR(bands.b[k], f * old.b[k], 1e-12);
        }
        if (c.h1 <= 0.0) {
            EXPECT_EQ(bands.a[1], old.a[1]);
        }
        EXPECT_NEAR(bands.h2, old.h2, 1e-9);
        EXPECT_EQ(bands.h1, old.h1);
        const double shift = c.c0 >= -kM ? bands.a[1] - old.a[1] : 0.0;
        EXPECT_NEAR(bands.c0, old.c0 + shift, 1e-12);
    }
}

TEST(PrecipCorrectionBands, RecordsThatKeepTheirLines) {
    // A missing record (a1 < -m) stays as it is.
    RegressionBands missing = ContinuousBands();
    missing.a[1] = -10000.0;
    RegressionBands bands = missing;
    RefitBands(bands, 3000.0, kM, [](double) { return 2.0; });
    EXPECT_EQ(bands.a[1], -10000.0);
    EXPECT_EQ(bands.b[3], missing.b[3]);
    EXPECT_EQ(bands.c0, missing.c0);

    // h1 and h2 at 0: band 2 is not sampled (its samples would not move)
    // and keeps its line, and h2 stays; band 3 is refitted from 0 up.
    RegressionBands flat = ContinuousBands();
    flat.h1 = 0.0;
    flat.h2 = 0.0;
    bands = flat;
    int samples = 0;
    RefitBands(bands, 3000.0, kM, [&](double) {
        ++samples;
        return 2.0;
    });
    EXPECT_EQ(samples, 11);
    EXPECT_EQ(bands.a[2], flat.a[2]);
    EXPECT_EQ(bands.b[2], flat.b[2]);
    EXPECT_EQ(bands.h2, 0.0);
    EXPECT_NEAR(bands.a[3], 2.0 * flat.a[3], 1e-12);
    EXPECT_NEAR(bands.b[3], 2.0 * flat.b[3], 1e-12);
}

// Band 1 sampled at 0, 50, ..., 500 m: the factor 1 below 250 m and 2 from
// there. By hand: P = 2 + 0.004 z; Pc = P at z = 0..200 (5 samples) and 2P
// at z = 250..500 (6 samples).
TEST(PrecipCorrectionBands, LeastSquaresLineByHand) {
    RegressionBands bands = ContinuousBands();
    bands.b[3] = 0.0;  // band 3: 8 at every altitude, doubled by the factor
    bands.a[3] = 8.0;
    RefitBands(bands, 3000.0, kM, [](double z) { return z < 250.0 ? 1.0 : 2.0; });
    double n = 0, sz = 0, sp = 0, szz = 0, szp = 0;
    for (int i = 0; i <= 10; ++i) {
        const double z = 50.0 * i;
        const double pc = (2.0 + 0.004 * z) * (z < 250.0 ? 1.0 : 2.0);
        n += 1;
        sz += z;
        sp += pc;
        szz += z * z;
        szp += z * pc;
    }
    // Sums: n 11, Σz 2750, Σz² 962500; ΣPc 55.5 + ... checked against the
    // closed form.
    EXPECT_EQ(sz, 2750.0);
    EXPECT_EQ(szz, 962500.0);
    const double b = (n * szp - sz * sp) / (n * szz - sz * sz);
    EXPECT_NEAR(bands.b[1], b, 1e-12);
    EXPECT_NEAR(bands.a[1], (sp - b * sz) / n, 1e-12);
    // A flat band is refitted too: band 3 becomes 16 at every altitude.
    EXPECT_NEAR(bands.a[3], 16.0, 1e-12);
    EXPECT_NEAR(bands.b[3], 0.0, 1e-15);
    // Band 2 joins band 1 at 500 m and band 3 at 1500 m.
    const double at500 = bands.a[1] + bands.b[1] * 500.0;
    EXPECT_NEAR(bands.a[2] + bands.b[2] * 500.0, at500, 1e-9);
    EXPECT_NEAR(bands.a[2] + bands.b[2] * 1500.0, 16.0, 1e-9);
}

// An interpolator seen by the station correction: its stations, values and
// regression record as plain arrays; ValueAtPoint returns a fixed value per
// station (matched by x) or, at x = nodata, the value for the altitude.
class FakeSource {
  public:
    FakeSource(int method_, int files, std::vector<double> x_, std::vector<double> values_)
        : method(method_), x(std::move(x_)) {
        for (int f = 0; f < files; ++f) fileValues.push_back(values_);
    }
    int Method() const { return method; }
    double Nodata() const { return kM; }
    int FileCount() const { return static_cast<int>(fileValues.size()); }
    int StationCount(int) const { return static_cast<int>(x.size()) - 1; }
    double* Values(int file) { return fileValues[file].data(); }
    double X(int, int k) const { return x[k]; }
    double Y(int, int k) const { return 1000.0 + k; }
    double Altitude(int, int k) const { return 400.0 + 100.0 * k; }
    double ValueAtPoint(double* buffer, double px, double, double z) {
        EXPECT_NE(buffer, nullptr);
        ++calls;
        if (px == ND) return atAltitude;
        for (std::size_t k = 1; k < x.size(); ++k) {
            if (x[k] == px) {
                EXPECT_EQ(z, Altitude(0, static_cast<int>(k)));
                return pointValues[k];
            }
        }
        return -kM - 1.0;
    }
    RegressionBands Bands() const { return bands; }
    void SetBands(const RegressionBands& b) {
        bands = b;
        ++bandWrites;
    }
    void UpdateUniformFlags() { ++uniformUpdates; }

    int method;
    std::vector<double> x;
    std::vector<std::vector<double>> fileValues;
    std::vector<double> pointValues;  // what ValueAtPoint gives at station k
    double atAltitude = 0.0;
    RegressionBands bands = ContinuousBands();
    int calls = 0;
    int bandWrites = 0;
    int uniformUpdates = 0;
};

TEST(PrecipCorrectionStations, StationValuesWithMissingInputs) {
    const PrecipCorrectionParameters p = Parameters();
    // Stations: 1 rain at 5 m/s, 2 snow at 5 m/s, 3 temperature missing,
    // 4 wind missing, 5 precipitation missing, 6 no precipitation.
    FakeSource precipitation(1, 1, {0, 1, 2, 3, 4, 5, 6}, {0, 10, 10, 10, 10, -10000, 0});
    FakeSource temperature(1, 1, {0, 1, 2, 3, 4, 5, 6}, {});
    temperature.pointValues = {0, 5, -3, -10000, 5, 5, 5};
    FakeSource wind(1, 1, {0, 1, 2, 3, 4, 5, 6}, {});
    wind.pointValues = {0, 5, 5, 5, -10000, 5, 5};
    StationCorrectionWork work;
    const double before = 10 * 4;
    CorrectStations(p, precipitation, &temperature, &wind, ND, 3000.0, work);
    const std::vector<double> expected = {0, 11.5, 17.0, 11.5, 10.5, -10000, 0};
    double after = 0.0;
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(precipitation.fileValues[0][k], expected[k], 1e-12);
        if (expected[k] > 0) after += precipitation.fileValues[0][k];
    }
    // The water the correction adds: 1.5 + 7 + 1.5 + 0.5 mm.
    EXPECT_NEAR(after - before, 10.5, 1e-12);
    EXPECT_EQ(precipitation.bandWrites, 0);  // idw: no bands
    EXPECT_EQ(precipitation.uniformUpdates, 1);
    EXPECT_EQ(work.buffer.size(), 7u);

    // Without temperature and wind: the calm rain factor everywhere.
    FakeSource alone(4, 1, {0, 1, 2}, {0, 10, 20});
    CorrectStations(p, alone, static_cast<FakeSource*>(nullptr), static_cast<FakeSource*>(nullptr),
                    ND, 3000.0, work);
    EXPECT_NEAR(alone.fileValues[0][1], 10.5, 1e-12);
    EXPECT_NEAR(alone.fileValues[0][2], 21.0, 1e-12);
}

TEST(PrecipCorrectionStations, MethodTable) {
    const PrecipCorrectionParameters p = Parameters();
    struct Case {
        int method;
        int files;
        bool stationsCorrected;
        bool bandsRefitted;
    };
    const std::vector<Case> cases = {
        {1, 1, true, false}, {2, 1, false, true},  {3, 1, true, true},  {6, 2, true, false},
        {8, 2, true, false}, {10, 1, false, true}, {11, 1, true, true}, {12, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        FakeSource precipitation(c.method, c.files, {0, 1, 2}, {0, 10, 4});
        FakeSource temperature(1, 1, {0, 1, 2}, {});
        temperature.pointValues = {0, 5, 5};
        temperature.atAltitude = 5.0;  // rain at every altitude, calm
        StationCorrectionWork work;
        CorrectStations(p, precipitation, &temperature, static_cast<FakeSource*>(nullptr), ND,
                        3000.0, work);
        // Every station file is corrected: both parts of a + b·z.
        for (int f = 0; f < c.files; ++f) {
            EXPECT_NEAR(precipitation.fileValues[f][1], c.stationsCorrected ? 10.5 : 10.0, 1e-12);
            EXPECT_NEAR(precipitation.fileValues[f][2], c.stationsCorrected ? 4.2 : 4.0, 1e-12);
        }
        EXPECT_EQ(precipitation.bandWrites, c.bandsRefitted ? 1 : 0);
        if (c.bandsRefitted) {
            EXPECT_NEAR(precipitation.bands.b[3], 1.05 * ContinuousBands().b[3], 1e-12);
        }
    }
}

}  // namespace
