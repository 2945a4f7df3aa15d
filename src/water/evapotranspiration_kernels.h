// Pure kernels of the evapotranspiration module: vapour pressure, roots of
// quadratics, the sunshine threshold of the radiation-sunshine polynomial,
// clear-sky radiation and the three one-formula methods (Hamon, Wendling,
// Haude). No pool, no logging, no OpenMP.
#pragma once

#include <array>
#include <cmath>

namespace evapotranspiration {

// Real roots of x^2 + a x + b = 0: count 2 (r1 < r2), 1 (r1 = r2) or 0 (both 0).
struct QuadraticRoots {
    int count = 0;
    double r1 = 0.0;
    double r2 = 0.0;
};
QuadraticRoots SolveQuadratic(double a, double b);

// Magnus formula [hPa] for the air temperature [C].
// Inline: the potential step forms it for every cell and part.
inline double SaturationVapourPressure(double temperature) {
    return 6.1078 * std::exp(17.269 * temperature / (237.3 + temperature));
}

// Relative radiation below which the sunshine duration is 0: the stationary
// point in [0, 1] of the cubic s(r) = CS0 + CS1 r + CS2 r^2 + CS3 r^3
// (the larger one when both lie there), the root in [0, 1] of a quadratic,
// or the root of a linear relation.
enum class ThresholdStatus { kFound, kNotLinear, kNoRootInRange };
struct SunshineThreshold {
    ThresholdStatus status = ThresholdStatus::kNoRootInRange;
    double value = 0.0;
};
SunshineThreshold FindSunshineThreshold(const std::array<double, 4>& cs);

// Clear-sky global radiation of the daylight of a step [Wh/m2]: the sum over
// the daylight sub-intervals of hours 1367 * tau^(p / (1013 sin h)) * sin h,
// leaving out every sub-interval whose sine of the solar elevation is 0.017
// or less. The transmissivity tau comes as ln tau, formed once per step.
double ClearSkyRadiation(const double* elevationSines, int count, double subIntervalHours,
                         double logTransmissivity, double pressure);

// Relative radiation H from the relative sunshine s: CR0 + CR1 s + CR2 s^2 + CR3 s^3.
inline double Cubic(const std::array<double, 4>& c, double x) {
    return c[0] + x * (c[1] + x * (c[2] + x * c[3]));
}

// Cloudiness [-] for the relative radiation H: 0 above 1, else
// min(1, 0.997 + 0.4473 H - 1.4059 H^2).
inline double Cloudiness(double relativeRadiation) {
    if (relativeRadiation > 1.0) return 0.0;
    const double c =
        0.997 + 0.4473 * relativeRadiation - 1.4059 * relativeRadiation * relativeRadiation;
    return c < 1.0 ? c : 1.0;
}

// Hamon [mm/d]: monthly factor, daylight fraction of the day and temperature [C].
double Hamon(double monthlyFactor, double dayFraction, double temperature);
// Wendling [mm/d]: coast factor, global radiation [Wh/m2/d], albedo, temperature [C].
double Wendling(double coastFactor, double globalRadiation, double albedo, double temperature);
// Haude [mm/d, at most 7]: 14-h temperature [C], the month's factor and the
// humidity deficit factor (1 - relative humidity).
double Haude(double temperature14, double monthlyFactor, double humidityFactor);
// Saturation vapour pressure of Haude's formula [hPa] (over ice below 0 C).
double HaudeSaturationPressure(double temperature14);

}  // namespace evapotranspiration
