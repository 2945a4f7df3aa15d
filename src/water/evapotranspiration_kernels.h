// Pure kernels of the evapotranspiration module: vapour pressure, roots of
// quadratics, the sunshine threshold of the radiation-sunshine polynomial,
// clear-sky radiation and the three one-formula methods (Hamon, Wendling,
// Haude). No pool, no logging, no OpenMP.
#pragma once

#include <array>

namespace evapotranspiration {

// Real roots of x^2 + a x + b = 0: count 2 (r1 < r2), 1 (r1 = r2) or 0 (both 0).
struct QuadraticRoots {
    int count = 0;
    double r1 = 0.0;
    double r2 = 0.0;
};
QuadraticRoots SolveQuadratic(double a, double b);

// Magnus formula [hPa] for the air temperature [C].
double SaturationVapourPressure(double temperature);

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

}  // namespace evapotranspiration
