#include "meteo/edr_fit.h"

#include <cmath>

namespace interpolation {

namespace {

// Sums of the stations of one altitude group.
struct Group {
    double n = 0.0;
    double sumZ = 0.0;
    double sumZ2 = 0.0;
    double sumV = 0.0;
    double sumVZ = 0.0;
    double minZ = 0.0;
    double maxZ = 0.0;

    void Add(double z, double v) {
        if (n == 0.0) {
            minZ = maxZ = z;
        } else if (z < minZ) {
            minZ = z;
        } else if (z > maxZ) {
            maxZ = z;
        }
        n += 1.0;
        sumZ += z;
        sumZ2 += z * z;
        sumV += v;
        sumVZ += v * z;
    }
    // Replaces the group by its mean point; returns the mean altitude.
    double MergeToMean() {
        sumZ /= n;
        sumV /= n;
        n = 1.0;
        sumZ2 = sumZ * sumZ;
        sumVZ = sumV * sumZ;
        return sumZ;
    }
};

struct Line {
    double a;
    double b;
};

// Least-squares line of a group of more than one point. All points at one
// altitude carry no gradient: the line is flat through their mean.
Line FitLine(const Group& g) {
    const double szz = g.sumZ2 - g.sumZ * g.sumZ / g.n;
    if (szz == 0.0) return {g.sumV / g.n, 0.0};
    const double b = (g.sumVZ - g.sumZ * g.sumV / g.n) / szz;
    return {(g.sumV - b * g.sumZ) / g.n, b};
}

bool Valid(double v, double m) { return v > -m; }

// Steps of the grouping: split at L, overlap at the neighbours of L,
// clusters and the case of two single points.
void BuildGroups(const StationView& st, const EdrSettings& s, Group& low, Group& up) {
    const double m = st.nodata;
    const double L = s.lowerInversion;
    for (int k = 1; k <= st.count; ++k) {
        if (!Valid(st.value[k], m)) continue;
        (st.altitude[k] <= L ? low : up).Add(st.altitude[k], st.value[k]);
    }
    double zBelow = -1e8;
    double zAbove = 1e9;
    for (int k = 1; k <= st.count; ++k) {
        const double z = st.altitude[k];
        if (z < L && z > zBelow) zBelow = z;
        if (z > L && z < zAbove) zAbove = z;
    }
    for (int k = 1; k <= st.count; ++k) {
        if (!Valid(st.value[k], m)) continue;
        const double z = st.altitude[k];
        if (z == zBelow && (s.overlap > 0 || up.n == 1.0)) up.Add(z, st.value[k]);
        if (z == zAbove && (s.overlap > 0 || low.n == 1.0)) low.Add(z, st.value[k]);
    }
    const double K = s.clusterRange;
    if (low.maxZ - low.minZ < K && low.n > 1.0) low.minZ = low.MergeToMean();
    if (up.maxZ - up.minZ < K && up.n > 1.0) up.maxZ = up.MergeToMean();
    if (low.n == 1.0 && up.n == 1.0) {
        if (up.maxZ - low.minZ < K) {
            up = Group{};
        } else {
            Group both = low;
            both.n += up.n;
            both.sumZ += up.sumZ;
            both.sumZ2 += up.sumZ2;
            both.sumV += up.sumV;
            both.sumVZ += up.sumVZ;
            low.n = up.n = both.n;
            low.sumZ = up.sumZ = both.sumZ;
            low.sumZ2 = up.sumZ2 = both.sumZ2;
            low.sumV = up.sumV = both.sumV;
            low.sumVZ = up.sumVZ = both.sumVZ;
        }
    }
}

// The two lines from the groups' fits, completed where a group has fewer
// than two points. A single point at L itself cannot be joined to the other
// line at L; the group then takes the other line.
void CompleteLines(const Group& low, const Group& up, double L, RegressionBands& r) {
    Line lower{0.0, 0.0};
    Line upper{0.0, 0.0};
    if (low.n > 1.0) lower = FitLine(low);
    if (up.n > 1.0) upper = FitLine(up);
    if (low.n > 1.0 && up.n == 1.0) {
        const double zUp = up.sumZ;
        if (L - zUp != 0.0) {
            upper.b = (L * lower.b + lower.a - up.sumV) / (L - zUp);
            upper.a = (lower.b - upper.b) * L + lower.a;
        } else {
            upper = lower;
        }
    } else if (low.n > 1.0 && up.n == 0.0) {
        upper = lower;
    } else if (low.n == 1.0 && up.n > 1.0) {
        const double zLow = low.sumZ;
        if (L - zLow != 0.0) {
            lower.b = (L * upper.b + upper.a - low.sumV) / (L - zLow);
            lower.a = (upper.b - lower.b) * L + upper.a;
        } else {
            lower = upper;
        }
    } else if (low.n == 1.0 && up.n == 0.0) {
        lower = upper = Line{low.sumV, 0.0};
    } else if (low.n == 0.0 && up.n > 1.0) {
        lower = upper;
    } else if (low.n == 0.0 && up.n == 1.0) {
        lower = upper = Line{up.sumV, 0.0};
    }
    r.intercept[1] = lower.a;
    r.gradient[1] = lower.b;
    r.intercept[2] = upper.a;
    r.gradient[2] = upper.b;
}

// Intersection of the lines, the inversion window, the three bands and the
// fixed top lapse rate.
void MakeBands(const EdrSettings& s, double m, RegressionBands& r) {
    const double L = s.lowerInversion;
    auto& a = r.intercept;
    auto& b = r.gradient;
    double h2 = L;
    if (a[2] > -m && b[2] != b[1]) h2 = (a[2] - a[1]) / (b[1] - b[2]);
    double h1 = 0.0;
    if (h2 < L - s.tolerance || h2 > s.upperInversion + s.tolerance) {
        h2 = s.upperInversion;
        h1 = L;
    }
    if (h1 > 0.0) {
        a[3] = a[2];
        b[3] = b[2];
        if (h2 != h1) {
            b[2] = ((a[3] + b[3] * h2) - (a[1] + b[1] * h1)) / (h2 - h1);
            a[2] = a[1] + (b[1] - b[2]) * h1;
        }
    } else {
        a[3] = a[2];
        b[3] = b[2];
        a[2] = a[1];
        b[2] = b[1];
        b[1] = 0.0;
    }
    if (s.upperLapseRate > -9998.0) {
        a[3] = a[3] + b[3] * h2 - s.upperLapseRate * h2;
        b[3] = s.upperLapseRate;
    }
    r.limitLow = h1;
    r.limitHigh = h2;
}

// Least-squares plane of the residuals over x and y. The coordinates are
// taken relative to their mean: the same plane as from the raw sums, without
// the loss of digits that coordinates of millions of metres cause.
void FitTrendPlane(const StationView& st, RegressionBands& r) {
    const double m = st.nodata;
    r.trend0 = r.trendX = r.trendY = NoValue(m);
    double n = 0.0;
    double meanX = 0.0;
    double meanY = 0.0;
    for (int k = 1; k <= st.count; ++k) {
        if (!Valid(st.value[k], m)) continue;
        n += 1.0;
        meanX += st.x[k];
        meanY += st.y[k];
    }
    if (n <= 3.0) return;
    meanX /= n;
    meanY /= n;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, sr = 0.0, sxr = 0.0, syr = 0.0;
    for (int k = 1; k <= st.count; ++k) {
        const double v = st.value[k];
        if (!Valid(v, m)) continue;
        const double z = st.altitude[k];
        const int band = z < r.limitLow ? 1 : (z > r.limitHigh ? 3 : 2);
        const auto bi = static_cast<std::size_t>(band);
        const double residual = v - (r.intercept[bi] + r.gradient[bi] * z) + r.intercept[1];
        const double x = st.x[k] - meanX;
        const double y = st.y[k] - meanY;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        sr += residual;
        sxr += x * residual;
        syr += y * residual;
    }
    const double d = Determinant3({n, sx, sy}, {sx, sxx, sxy}, {sy, sxy, syy});
    // Stations on one straight line leave the plane undetermined; a
    // determinant at rounding level of its scale counts as 0.
    if (!(std::fabs(d) > 1e-12 * n * sxx * syy)) return;
    const double cx = Determinant3({n, sr, sy}, {sx, sxr, sxy}, {sy, syr, syy}) / d;
    const double cy = Determinant3({n, sx, sr}, {sx, sxx, sxr}, {sy, sxy, syr}) / d;
    const double c0 = (sr - sx * cx - sy * cy) / n;
    r.trend0 = c0 - cx * meanX - cy * meanY;
    r.trendX = cx;
    r.trendY = cy;
}

}  // namespace

RegressionBands FitElevationDependentRegression(const StationView& stations,
                                                const EdrSettings& settings) {
    const double m = stations.nodata;
    RegressionBands r;
    Group low;
    Group up;
    BuildGroups(stations, settings, low, up);
    if (low.n == 0.0 && up.n == 0.0) {
        r.intercept.fill(NoValue(m));
        r.gradient.fill(NoValue(m));
        r.limitLow = r.limitHigh = NoValue(m);
        r.trend0 = r.trendX = r.trendY = NoValue(m);
        return r;
    }
    CompleteLines(low, up, settings.lowerInversion, r);
    MakeBands(settings, m, r);
    FitTrendPlane(stations, r);
    return r;
}

}  // namespace interpolation
