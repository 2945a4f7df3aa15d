/*
 * Pure formula kernels for evapotranspiration: they keep no state, so calls can come in any order.
 * The threshold search reduces a polynomial of up to third degree to a quadratic or linear
 * equation and accepts only roots in [0, 1]. The others turn temperature, radiation and empirical
 * factors into clear-sky radiation or potential evapotranspiration.
 */
#include "water/evapotranspiration_kernels.h"

#include <cmath>

namespace evapotranspiration {

// Solves x^2 + a x + b = 0, so callers divide by the leading coefficient first. With a = -1 and b
// = 0.21, d is 0.04 and the roots are 0.3 and 0.7, r1 being the smaller.
QuadraticRoots SolveQuadratic(double a, double b) {
    QuadraticRoots roots;
    const double d = a * a / 4.0 - b;
    const double c = -a / 2.0;
    if (d > 0.0) {
        const double w = std::sqrt(d);
        roots.count = 2;
        roots.r1 = c - w;
        roots.r2 = c + w;
    } else if (d == 0.0) {
        roots.count = 1;
        roots.r1 = c;
        roots.r2 = c;
    }
    return roots;
}

namespace {

bool InUnitRange(double r) { return r >= 0.0 && r <= 1.0; }

// The larger root in [0, 1], else the smaller one there.
SunshineThreshold PreferLarger(const QuadraticRoots& roots) {
    SunshineThreshold t;
    if (roots.count == 0) return t;
    if (InUnitRange(roots.r2)) {
        t.status = ThresholdStatus::kFound;
        t.value = roots.r2;
    } else if (InUnitRange(roots.r1)) {
        t.status = ThresholdStatus::kFound;
        t.value = roots.r1;
    }
    return t;
}

}  // namespace

SunshineThreshold FindSunshineThreshold(const std::array<double, 4>& cs) {
    if (cs[3] != 0.0) {
        // Stationary points: s'(r) = CS1 + 2 CS2 r + 3 CS3 r^2 = 0.
        return PreferLarger(SolveQuadratic(2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3])));
    }
    if (cs[2] != 0.0) return PreferLarger(SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2]));
    SunshineThreshold t;
    // Without a slope there is no root to compute, and the division below would be by zero.
    if (cs[1] == 0.0) {
        t.status = ThresholdStatus::kNotLinear;
        return t;
    }
    const double r = -cs[0] / cs[1];
    if (InUnitRange(r)) {
        t.status = ThresholdStatus::kFound;
        t.value = r;
    }
    return t;
}

double ClearSkyRadiation(const double* elevationSines, int count, double subIntervalHours,
                         double logTransmissivity, double pressure) {
    // tau^x as exp(x ln tau).
    const double logTau = logTransmissivity;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double sine = elevationSines[i];
        // Skips a sun below or barely above the horizon, where dividing by the sine would blow up;
        // the negated test also skips NaN.
        if (!(sine > 0.017)) continue;
        sum += 1367.0 * subIntervalHours * std::exp(logTau * pressure / (1013.0 * sine)) * sine;
    }
    return sum;
}

double Hamon(double monthlyFactor, double dayFraction, double temperature) {
    // The factor 2 * dayFraction is 1 when the fraction is 0.5.
    return monthlyFactor * 0.1651 * 2.0 * dayFraction * 216.7 *
           SaturationVapourPressure(temperature) / (temperature + 273.3);
}

double Wendling(double coastFactor, double globalRadiation, double albedo, double temperature) {
    return (93.0 * coastFactor + 0.36 * globalRadiation * (1.1 - albedo)) * (22.0 + temperature) /
           (150.0 * (123.0 + temperature));
}

double HaudeSaturationPressure(double temperature14) {
    const double t = temperature14;
    // The constants over ice are kept as they stand (272.46).
    return t < 0.0 ? 6.11 * std::exp(22.46 * t / (272.46 + t))
                   : 6.11 * std::exp(17.62 * t / (243.12 + t));
}

double Haude(double temperature14, double monthlyFactor, double humidityFactor) {
    const double etp = HaudeSaturationPressure(temperature14) * monthlyFactor * humidityFactor;
    // Caps the result at 7.
    return etp < 7.0 ? etp : 7.0;
}

}  // namespace evapotranspiration
