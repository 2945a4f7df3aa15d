#include "meteo/interpolation_kernels.h"

#include <cmath>
#include <cstddef>

namespace interpolation {

namespace {

// The Σ w v / Σ w of inverse distance; `SquaredDistance(k)` gives the
// distance measure of station k. Sums run in station order, so the result
// does not depend on who calls.
template <class SquaredDistance>
double WeightedMean(const StationView& stations, const IdwSettings& idw, double* buffer,
                    const SquaredDistance& squaredDistance) {
    const double m = stations.nodata;
    const double* value = stations.value;
    const int n = stations.count;
    double weightSum = 0.0;
    double weightedSum = 0.0;
    // A station on the cell counts at distance 1, so the weight stays finite.
    auto distance2 = [&](int k) {
        const double d2 = squaredDistance(k);
        return d2 <= 0.0 ? 1.0 : d2;
    };
    if (idw.mode == 2000) {
        for (int k = 1; k <= n; ++k) {
            const double d2 = distance2(k);
            const double w = (Usable(value[k], m) && d2 <= idw.maxDistance) ? 1.0 / d2 : 0.0;
            buffer[k] = w;
            if (w > 0.0) {
                weightSum += w;
                weightedSum += w * value[k];
            }
        }
    } else if (idw.mode == 1000) {
        for (int k = 1; k <= n; ++k) {
            const double d = std::sqrt(distance2(k));
            const double w = (Usable(value[k], m) && d <= idw.maxDistance) ? 1.0 / d : 0.0;
            buffer[k] = w;
            if (w > 0.0) {
                weightSum += w;
                weightedSum += w * value[k];
            }
        }
    } else {
        for (int k = 1; k <= n; ++k) {
            const double d = std::sqrt(distance2(k));
            const double w =
                (Usable(value[k], m) && d <= idw.maxDistance) ? std::pow(d, -idw.weight) : 0.0;
            buffer[k] = w;
            if (w > 0.0) {
                weightSum += w;
                weightedSum += w * value[k];
            }
        }
    }
    if (weightSum == 0.0) return NoValue(m);
    return weightedSum / weightSum;
}

bool CornerUsable(const StationView& stations, int k) {
    return k >= 1 && k <= stations.count && Usable(stations.value[k], stations.nodata);
}

}  // namespace

double IdwValue(const StationView& stations, const IdwSettings& idw, double* buffer, double x,
                double y) {
    const double* sx = stations.x;
    const double* sy = stations.y;
    return WeightedMean(stations, idw, buffer, [&](int k) {
        const double dx = sx[k] - x;
        const double dy = sy[k] - y;
        return dx * dx + dy * dy;
    });
}

double IdwValueAnisotropic(const StationView& stations, const IdwSettings& idw, double* buffer,
                           double x, double y) {
    const double* sx = stations.rotX;
    const double* sy = stations.rotY;
    const double ratio = idw.anisotropyRatio;
    return WeightedMean(stations, idw, buffer, [&](int k) {
        const double dx = (sx[k] - x) * ratio;
        const double dy = sy[k] - y;
        return dx * dx + dy * dy;
    });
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
        buffer[k] = d2;
        if (d2 <= best) {
            result = v;
            best = d2;
        }
    }
    return result;
}

double ThiessenLapseValue(const StationView& stations, const LapseSettings& lapse, double x,
                          double y, double z) {
    const double m = stations.nodata;
    double best = 1e20;
    int nearest = 0;
    for (int k = 1; k <= stations.count; ++k) {
        if (!Usable(stations.value[k], m)) continue;
        const double dx = stations.x[k] - x;
        const double dy = stations.y[k] - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < best) {
            best = d2;
            nearest = k;
        }
    }
    if (nearest == 0) return NoValue(m);
    const double v = stations.value[nearest];
    if (lapse.pType == 1 && v == 0.0) return 0.0;
    const double s = stations.altitude[nearest];
    const double lower = lapse.lapseRate;
    if (lapse.inversionHeight > -9998.0) {
        const double h = lapse.inversionHeight;
        const double upper = lapse.upperLapseRate;
        if (s <= h) return z <= h ? v + (z - s) * lower : v + (h - s) * lower + (z - h) * upper;
        return z > h ? v + (z - s) * upper : v + (h - s) * upper + (z - h) * lower;
    }
    return v + (z - s) * lower;
}

double BilinearValue(const StationView& stations, const IdwSettings& idw,
                     const LookupCorners& corners, double* buffer, double x, double y) {
    const int s1 = corners.upperRight;
    const int s2 = corners.upperLeft;
    const int s3 = corners.lowerLeft;
    const int s4 = corners.lowerRight;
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
    const double u = (x - rx[s2]) / dx;
    const double t = (y - ry[s2]) / dy;
    const double* v = stations.value;
    return (1.0 - u) * (1.0 - t) * v[s2] + u * (1.0 - t) * v[s1] + (1.0 - u) * t * v[s3] +
           u * t * v[s4];
}

double RegressionValue(const RegressionBands& bands, double m, double gridNodata, double x,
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

double Determinant3(const std::array<double, 3>& r1, const std::array<double, 3>& r2,
                    const std::array<double, 3>& r3) {
    return r1[0] * r2[1] * r3[2] + r2[0] * r3[1] * r1[2] + r3[0] * r1[1] * r2[2] -
           r3[0] * r1[2] * r2[1] - r1[0] * r2[2] * r3[1] - r2[0] * r1[1] * r3[2];
}

double ScenarioDayValue(const double* monthly, int month, int day, const int* daysInMonth) {
    if (month < 1 || month > 12) return 0.0;
    // Month k is monthly[k - 1]; the previous and next months wrap around the year.
    const int current = (month + 11) % 12;
    const int previous = (month + 10) % 12;
    const int next = month % 12;
    const double dc = daysInMonth[current + 1];
    const double dp = daysInMonth[previous + 1];
    const double d = day;
    if (day > 15) {
        return (dc - d + 15.0) / dc * monthly[current] + (d - 15.0) / dc * monthly[next];
    }
    return (16.0 - d) / dp * monthly[previous] + (d + dp - 16.0) / dp * monthly[current];
}

}  // namespace interpolation
