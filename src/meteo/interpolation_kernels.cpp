/*
 * Turns station values into a value at one point. The inverse distance path first writes one
 * weight per station into the caller's buffer, 0 for a station that is unusable or out of range,
 * and then forms the weighted mean in four partial sums. IdwWeightsOfFrame and IdwMeansOfWeights
 * split that path, so that stored weights can serve several sets of values; both halves must keep
 * the same order of addition to give the same result. The lapse path likewise picks a station
 * first and then moves its value to the elevation. No state is kept between calls.
 */
#include "meteo/interpolation_kernels.h"

#include <cmath>
#include <cstddef>

namespace interpolation {

namespace {

// Σ w v / Σ w over the weights in buffer[1..n]. Four partial sums over the
// stations k = 1, 5, 9, ..., k = 2, 6, ... and so on, added in a fixed
// order: the result depends on nothing but the station data. Inlined into
// each clone of its caller (a call through the clones' dispatch cost more
// than the sums of a few stations).
__attribute__((always_inline)) inline double WeightedMean(const double* w, const double* value,
                                                          int n, double m) {
    double sw[4] = {0.0, 0.0, 0.0, 0.0};
    double swv[4] = {0.0, 0.0, 0.0, 0.0};
    int k = 1;
    for (; k + 3 <= n; k += 4) {
        for (int lane = 0; lane < 4; ++lane) {
            const double wk = w[k + lane];
            const double product = wk * value[k + lane];
            sw[lane] += wk;
            // The product counts only at a positive weight: an unusable NaN value has weight 0,
            // but 0 * NaN is NaN and would spoil the whole sum.
            swv[lane] += wk > 0.0 ? product : 0.0;
        }
    }
    // The rest continues the same lane pattern: with n = 6 the loop above ends at k = 5, so
    // stations 5 and 6 go to lanes 0 and 1.
    for (int lane = 0; k <= n; ++k, ++lane) {
        sw[lane] += w[k];
        swv[lane] += w[k] > 0.0 ? w[k] * value[k] : 0.0;
    }
    const double weightSum = (sw[0] + sw[1]) + (sw[2] + sw[3]);
    if (weightSum == 0.0) return NoValue(m);
    return ((swv[0] + swv[1]) + (swv[2] + swv[3])) / weightSum;
}

// The weights of inverse distance at (x, y) into buffer[1..n], from the
// station coordinates sx, sy with the x distances scaled by `ratio` (1 for
// plain distances, which the scaling leaves exact). A station on the cell
// counts at distance 1, so the weight stays finite.
__attribute__((always_inline)) inline void FillInverseDistanceWeights(
    const StationView& stations, const double* __restrict sx, const double* __restrict sy,
    double ratio, const IdwSettings& idw, double* __restrict buffer, double x, double y) {
    const double m = stations.nodata;
    const double* __restrict value = stations.value;
    const int n = stations.count;
    const double radius = idw.maxDistance;
    // Exponent 2 needs no root, so the radius is compared with the squared distance and
    // maxDistance must be squared here: a radius of 500 m is passed as 250000. A station 3 m east
    // and 4 m north has d2 = 25 and weight 0.04; mode 1000 gives it 1 / 5 = 0.2.
    if (idw.mode == 2000) {
        for (int k = 1; k <= n; ++k) {
            const double dx = (sx[k] - x) * ratio;
            const double dy = sy[k] - y;
            double d2 = dx * dx + dy * dy;
            d2 = d2 <= 0.0 ? 1.0 : d2;
            const double inverse = 1.0 / d2;
            // The single & evaluates both tests without a branch, which keeps the loop easy to
            // vectorise. A NaN value fails the first comparison and so gets weight 0.
            const bool counts = (value[k] >= -m) & (d2 <= radius);
            buffer[k] = counts ? inverse : 0.0;
        }
    } else if (idw.mode == 1000) {
        for (int k = 1; k <= n; ++k) {
            const double dx = (sx[k] - x) * ratio;
            const double dy = sy[k] - y;
            double d2 = dx * dx + dy * dy;
            d2 = d2 <= 0.0 ? 1.0 : d2;
            const double d = std::sqrt(d2);
            const double inverse = 1.0 / d;
            const bool counts = (value[k] >= -m) & (d <= radius);
            buffer[k] = counts ? inverse : 0.0;
        }
    } else {
        for (int k = 1; k <= n; ++k) {
            const double dx = (sx[k] - x) * ratio;
            const double dy = sy[k] - y;
            double d2 = dx * dx + dy * dy;
            d2 = d2 <= 0.0 ? 1.0 : d2;
            const double d = std::sqrt(d2);
            const bool counts = (value[k] >= -m) & (d <= radius);
            buffer[k] = counts ? std::pow(d, -idw.weight) : 0.0;
        }
    }
}

// The buffer needs count + 1 elements, as element 0 stays unwritten, and must not overlap the
// station arrays, because __restrict promises that to the compiler.
__attribute__((target_clones("avx2", "default"))) double InverseDistance(
    const StationView& stations, const double* __restrict sx, const double* __restrict sy,
    double ratio, const IdwSettings& idw, double* __restrict buffer, double x, double y) {
    FillInverseDistanceWeights(stations, sx, sy, ratio, idw, buffer, x, y);
    return WeightedMean(buffer, stations.value, stations.count, stations.nodata);
}

// The weights and their sum Σ w as WeightedMean adds it.
__attribute__((target_clones("avx2", "default"))) double InverseDistanceWeights(
    const StationView& stations, const double* __restrict sx, const double* __restrict sy,
    double ratio, const IdwSettings& idw, double* __restrict buffer, double x, double y) {
    FillInverseDistanceWeights(stations, sx, sy, ratio, idw, buffer, x, y);
    double sw[4] = {0.0, 0.0, 0.0, 0.0};
    // Station k goes to lane (k - 1) % 4 as in WeightedMean, so the rounding of the sum is the
    // same too.
    for (int k = 1; k <= stations.count; ++k) sw[(k - 1) % 4] += buffer[k];
    return (sw[0] + sw[1]) + (sw[2] + sw[3]);
}

// The range test comes first, so index 0 (no corner) never reaches the value array.
bool CornerUsable(const StationView& stations, int k) {
    return k >= 1 && k <= stations.count && Usable(stations.value[k], stations.nodata);
}

}  // namespace

double IdwValue(const StationView& stations, const IdwSettings& idw, double* buffer, double x,
                double y) {
    return InverseDistance(stations, stations.x, stations.y, 1.0, idw, buffer, x, y);
}

// Only the x distance is scaled: at a ratio of 0.5 a station 100 m away along the rotated x axis
// counts as 50 m away, for the weight and for the search radius alike.
double IdwValueAnisotropic(const StationView& stations, const IdwSettings& idw, double* buffer,
                           double x, double y) {
    return InverseDistance(stations, stations.rotX, stations.rotY, idw.anisotropyRatio, idw, buffer,
                           x, y);
}

// Below a ratio of 1, x and y must be rotated coordinates, otherwise plain ones. Station k is
// written to weights[k], while IdwMeansOfWeights reads it at offset k - 1, so the caller has to
// allow for the shift.
double IdwWeightsOfFrame(const StationView& stations, const IdwSettings& idw, double* weights,
                         double x, double y) {
    return idw.anisotropyRatio < 1.0
               ? InverseDistanceWeights(stations, stations.rotX, stations.rotY, idw.anisotropyRatio,
                                        idw, weights, x, y)
               : InverseDistanceWeights(stations, stations.x, stations.y, 1.0, idw, weights, x, y);
}

__attribute__((target_clones("avx2", "default"))) void IdwMeansOfWeights(
    const double* __restrict weights, const double* __restrict weightSums, int stride, int cells,
    const double* __restrict values, double m, double* __restrict means) {
    if (stride == 4) {
        // Up to four stations, the usual case: one pass of the lanes per cell.
        for (int cell = 0; cell < cells; ++cell) {
            const double* __restrict w = weights + static_cast<std::ptrdiff_t>(cell) * 4;
            double swv[4];
            for (int lane = 0; lane < 4; ++lane) {
                const double product = w[lane] * values[lane];
                // Adding to 0.0 turns a product of -0.0 into +0.0, as the running sums of
                // WeightedMean do; without it the sign of a zero mean could differ.
                swv[lane] = 0.0 + (w[lane] > 0.0 ? product : 0.0);
            }
            const double weightSum = weightSums[cell];
            means[cell] =
                weightSum == 0.0 ? NoValue(m) : ((swv[0] + swv[1]) + (swv[2] + swv[3])) / weightSum;
        }
        return;
    }
    for (int cell = 0; cell < cells; ++cell) {
        const double* __restrict w = weights + static_cast<std::ptrdiff_t>(cell) * stride;
        double swv[4] = {0.0, 0.0, 0.0, 0.0};
        // Whole groups of four are read, so a stride that is no multiple of 4 would run into the
        // next cell's weights. The zero padding adds 0.0 and leaves the sums unchanged.
        for (int k = 0; k < stride; k += 4) {
            for (int lane = 0; lane < 4; ++lane) {
                const double wk = w[k + lane];
                const double product = wk * values[k + lane];
                swv[lane] += wk > 0.0 ? product : 0.0;
            }
        }
        const double weightSum = weightSums[cell];
        means[cell] =
            weightSum == 0.0 ? NoValue(m) : ((swv[0] + swv[1]) + (swv[2] + swv[3])) / weightSum;
    }
}

int ThiessenStation(const StationView& stations, double x, double y) {
    const double m = stations.nodata;
    double best = 1e20;
    int nearest = 0;
    for (int k = 1; k <= stations.count; ++k) {
        if (!Usable(stations.value[k], m)) continue;
        const double dx = stations.x[k] - x;
        const double dy = stations.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        // With <= a tie goes to the later station: if stations 2 and 5 both have d2 = 25, the
        // result is 5. ThiessenValue must use the same comparison to agree.
        if (d2 <= best) {
            nearest = k;
            best = d2;
        }
    }
    return nearest;
}

double ThiessenValue(const StationView& stations, double* buffer, double x, double y) {
    const double m = stations.nodata;
    double best = 1e20;
    double result = NoValue(m);
    for (int k = 1; k <= stations.count; ++k) {
        const double v = stations.value[k];
        if (!Usable(v, m)) continue;
        const double dx = stations.x[k] - x;
        const double dy = stations.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        // Entries of unusable stations are skipped and keep whatever the buffer held before.
        buffer[k] = d2;
        if (d2 <= best) {
            result = v;
            best = d2;
        }
    }
    return result;
}

int ThiessenLapseStation(const StationView& stations, double x, double y) {
    const double m = stations.nodata;
    double best = 1e20;
    int nearest = 0;
    for (int k = 1; k <= stations.count; ++k) {
        if (!Usable(stations.value[k], m)) continue;
        const double dx = stations.x[k] - x;
        const double dy = stations.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        // The strict < keeps the earlier station on a tie, 2 rather than 5, so this search can't
        // be merged with ThiessenStation.
        if (d2 < best) {
            best = d2;
            nearest = k;
        }
    }
    return nearest;
}

// Only station 0 is caught here; the value of another station isn't checked, so a stored index
// must still belong to a usable station.
double LapseValue(const StationView& stations, int station, const LapseSettings& lapse, double z) {
    if (station == 0) return NoValue(stations.nodata);
    const double v = stations.value[station];
    if (lapse.pType == 1 && v == 0.0) return 0.0;
    const double s = stations.altitude[station];
    const double lower = lapse.lapseRate;
    // The threshold lies just above the marker -9999, which avoids a test for equality.
    if (lapse.inversionHeight > -9998.0) {
        const double h = lapse.inversionHeight;
        const double upper = lapse.upperLapseRate;
        // The way is split at the inversion height, so the result has no jump there. With v = 10,
        // s = 200, h = 800, z = 1000, lower = -0.01 and upper = 0.005 it is 10 - 6 + 1 = 5.
        if (s <= h) return z <= h ? v + (z - s) * lower : v + (h - s) * lower + (z - h) * upper;
        return z > h ? v + (z - s) * upper : v + (h - s) * upper + (z - h) * lower;
    }
    return v + (z - s) * lower;
}

double ThiessenLapseValue(const StationView& stations, const LapseSettings& lapse, double x,
                          double y, double z) {
    return LapseValue(stations, ThiessenLapseStation(stations, x, y), lapse, z);
}

double BilinearValue(const StationView& stations, const IdwSettings& idw,
                     const LookupCorners& corners, double* buffer, double x, double y) {
    const int s1 = corners.upperRight;
    const int s2 = corners.upperLeft;
    const int s3 = corners.lowerLeft;
    const int s4 = corners.lowerRight;
    // One station at all four corners would give dx = 0 below, so its value is returned directly.
    if (s1 == s2 && s2 == s3 && s3 == s4 && CornerUsable(stations, s1)) {
        return stations.value[s1];
    }
    if (!CornerUsable(stations, s1) || !CornerUsable(stations, s2) || !CornerUsable(stations, s3) ||
        !CornerUsable(stations, s4)) {
        return IdwValueAnisotropic(stations, idw, buffer, x, y);
    }
    const double* rx = stations.rotX;
    const double* ry = stations.rotY;
    const double dx = rx[s1] - rx[s2];
    const double dy = ry[s3] - ry[s2];
    if (dx == 0.0 || dy == 0.0) return IdwValueAnisotropic(stations, idw, buffer, x, y);
    // u runs from 0 at the left corners to 1 at the right, t from 0 at the upper to 1 at the
    // lower. At u = t = 0.25 the weights are 0.5625 upper left, 0.1875 upper right and lower left,
    // and 0.0625 lower right. The position of the lower right corner isn't read: the mesh is taken
    // as a rectangle parallel to the axes.
    const double u = (x - rx[s2]) / dx;
    const double t = (y - ry[s2]) / dy;
    const double* v = stations.value;
    return (1.0 - u) * (1.0 - t) * v[s2] + u * (1.0 - t) * v[s1] + (1.0 - u) * t * v[s3] +
           u * t * v[s4];
}

double Determinant3(const std::array<double, 3>& r1, const std::array<double, 3>& r2,
                    const std::array<double, 3>& r3) {
    return r1[0] * r2[1] * r3[2] + r2[0] * r3[1] * r1[2] + r3[0] * r1[1] * r2[2] -
           r3[0] * r1[2] * r2[1] - r1[0] * r2[2] * r3[1] - r2[0] * r1[1] * r3[2];
}

double ScenarioDayValue(const double* monthly, int month, int day, const int* daysInMonth) {
    if (month < 1 || month > 12) return 0.0;
    // Month k is monthly[k - 1]; the previous and next months wrap around the year.
    const int current = (month + 11) % 12;
    // For January (month 1) current is 0, previous 11 and next 1; for December next is 0.
    const int previous = (month + 10) % 12;
    const int next = month % 12;
    const double dc = daysInMonth[current + 1];
    const double dp = daysInMonth[previous + 1];
    const double d = day;
    // The two weights add up to 1. Day 20 of a 31-day month takes 26/31 of its own value and 5/31
    // of the next month's.
    if (day > 15) {
        return (dc - d + 15.0) / dc * monthly[current] + (d - 15.0) / dc * monthly[next];
    }
    // Up to day 15 the previous month's length is the divisor: day 10 after a 31-day month takes
    // 6/31 of the previous value and 25/31 of the current one.
    return (16.0 - d) / dp * monthly[previous] + (d + dp - 16.0) / dp * monthly[current];
}

}  // namespace interpolation
