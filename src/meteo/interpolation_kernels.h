// Kernels of the meteorological interpolation: one value at one place from
// the current station values or the current regression record. Pure
// functions of their arguments (no log, no pool, no OpenMP), so the cell loop
// calls them from every row at once; per-station intermediate values go into
// the caller's buffer, nothing is allocated per call.
#pragma once

#include <array>
#include <cstddef>

namespace interpolation {

// The stations of one station file. Arrays are indexed 1..count (element 0
// is not read).
struct StationView {
    int count = 0;
    const double* value = nullptr;     // current values
    const double* x = nullptr;         // plain coordinates [m]
    const double* y = nullptr;         // plain coordinates [m]
    const double* rotX = nullptr;      // rotated frame; the plain arrays without anisotropy
    const double* rotY = nullptr;      // rotated frame; the plain arrays without anisotropy
    const double* altitude = nullptr;  // [m]
    double nodata = 9999.0;            // m: a value takes part when v >= -m
};

// The marker of "no usable station" for the nodata magnitude m.
inline double NoValue(double m) { return -m - 1.0; }
// A value takes part when it is at least -m; NaN never does.
inline bool Usable(double v, double m) { return v >= -m; }

struct IdwSettings {
    int mode = 2000;               // floor(1000 p); 2000 and 1000 avoid the power function
    double weight = 2.0;           // exponent p
    double maxDistance = 1e30;     // search radius [m]; its square for mode 2000
    double anisotropyRatio = 1.0;  // b/a of the anisotropy ellipse, 0 < b/a <= 1
};

// Inverse distance at (x, y) with plain coordinates; buffer[1..n] = weights.
double IdwValue(const StationView& stations, const IdwSettings& idw, double* buffer, double x,
                double y);
// Inverse distance at rotated (x, y), the rotated x distance scaled by the
// anisotropy ratio; buffer[1..n] = weights.
double IdwValueAnisotropic(const StationView& stations, const IdwSettings& idw, double* buffer,
                           double x, double y);
// IdwValueAnisotropic when the ratio is below 1, else IdwValue.
inline double IdwValueOfFrame(const StationView& stations, const IdwSettings& idw, double* buffer,
                              double x, double y) {
    return idw.anisotropyRatio < 1.0 ? IdwValueAnisotropic(stations, idw, buffer, x, y)
                                     : IdwValue(stations, idw, buffer, x, y);
}

// The weights IdwValueOfFrame gives the stations at (x, y), into
// weights[1..n]; returns their sum, the divisor of the weighted mean. The
// weights depend on the station coordinates, the settings and which
// stations are usable, not on their values: a cell keeps them while the
// usable stations stay the same.
double IdwWeightsOfFrame(const StationView& stations, const IdwSettings& idw, double* weights,
                         double x, double y);
// For cells 0..cells-1 with the weights of IdwWeightsOfFrame in
// weights[cell * stride + k - 1] (stations k = 1..n, zeros up to the stride,
// a multiple of 4) and their sums in weightSums[cell]: the value of
// IdwValueOfFrame from the station values values[k - 1] (zeros beyond n),
// to the last bit, into means[cell].
void IdwMeansOfWeights(const double* weights, const double* weightSums, int stride, int cells,
                       const double* values, double m, double* means);

// Value of the nearest usable station (plain coordinates; on equal distance
// the later station); buffer[k] = squared distance of each usable station k.
double ThiessenValue(const StationView& stations, double* buffer, double x, double y);

// The station ThiessenValue takes at (x, y); 0 when none is usable.
int ThiessenStation(const StationView& stations, double x, double y);

struct LapseSettings {
    double lapseRate = 0.0;          // [unit/m] below the inversion (everywhere without one)
    double inversionHeight = -9999;  // [m]; -9999 = none
    double upperLapseRate = -9999;   // [unit/m] above the inversion
    int pType = 0;                   // 1: a station value of exactly 0 stays 0
};
// Nearest usable station (on equal distance the earlier one) moved from its
// altitude to elevation z by the lapse rates.
double ThiessenLapseValue(const StationView& stations, const LapseSettings& lapse, double x,
                          double y, double z);

// The station ThiessenLapseValue takes at (x, y); 0 when none is usable.
int ThiessenLapseStation(const StationView& stations, double x, double y);
// Value of `station` (0: none, giving -m-1) moved to elevation z.
double LapseValue(const StationView& stations, int station, const LapseSettings& lapse, double z);

// Station indices at the corners of a cell's mesh cell in the rotated frame:
// 1 upper right, 2 upper left, 3 lower left, 4 lower right; 0 = none.
struct LookupCorners {
    int upperRight = 0;
    int upperLeft = 0;
    int lowerLeft = 0;
    int lowerRight = 0;
};
// Bilinear value between the four corners at rotated (x, y); a missing or
// degenerate corner set falls back to the anisotropic inverse distance.
double BilinearValue(const StationView& stations, const IdwSettings& idw,
                     const LookupCorners& corners, double* buffer, double x, double y);

// The altitude-band regression of one zone: bands 1..3 (index 0 unused)
// below h1, between h1 and h2 and above h2, and the trend plane c0 + cx x +
// cy y, where c0 carries the band-1 intercept.
struct RegressionBands {
    std::array<double, 4> intercept{};  // a1..a3
    std::array<double, 4> gradient{};   // b1..b3 [unit/m]
    double limitLow = 0.0;              // h1 [m]
    double limitHigh = 0.0;             // h2 [m]
    double trend0 = 0.0;                // c0
    double trendX = 0.0;                // cx [unit/m]
    double trendY = 0.0;                // cy [unit/m]
};
// The regression at (x, y, z); -m-1 when the record is invalid (a1 < -m).
// The trend plane is used when c0 >= -m and neither coordinate equals the
// grid nodata value.
// Inline: the cell loops call it for every cell.
inline double RegressionValue(const RegressionBands& bands, double m, double gridNodata, double x,
                              double y, double z) {
    const double a1 = bands.intercept[1];
    if (!Usable(a1, m)) return NoValue(m);
    const int k = z > bands.limitHigh ? 3 : (z < bands.limitLow ? 1 : 2);
    const double a = bands.intercept[static_cast<std::size_t>(k)];
    const double b = bands.gradient[static_cast<std::size_t>(k)];
    if (Usable(bands.trend0, m) && x != gridNodata && y != gridNodata) {
        return bands.trend0 + bands.trendX * x + bands.trendY * y + (a - a1) + b * z;
    }
    return a + b * z;
}

// Determinant of the 3x3 matrix with rows r1, r2, r3.
double Determinant3(const std::array<double, 3>& r1, const std::array<double, 3>& r2,
                    const std::array<double, 3>& r3);

// Day value of a monthly table for day `day` of month `month`, interpolated
// between the mid-month values. monthly[0..11] = January..December;
// daysInMonth[1..12].
double ScenarioDayValue(const double* monthly, int month, int day, const int* daysInMonth);

}  // namespace interpolation
