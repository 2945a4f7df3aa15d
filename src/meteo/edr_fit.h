// Fit of the elevation-dependent regression to the current values of a
// station file: two regression lines below and above a lower inversion
// height, an optional inversion layer up to an upper inversion height, an
// optional fixed lapse rate at the top and a residual trend plane over x and
// y. A pure function; its result is evaluated by `RegressionValue`.
#pragma once

#include "meteo/interpolation_kernels.h"

namespace interpolation {

// The values of the method line of the elevation-dependent regression.
struct EdrSettings {
    double lowerInversion = 0.0;    // L [m]: the groups split at this altitude
    double upperInversion = 0.0;    // U [m]
    double tolerance = 0.0;         // T [m]: window of the lines' intersection
    int overlap = 0;                // > 0: the stations next to L join both groups
    double clusterRange = 0.0;      // K [m]: a group spread less than this is one point
    double upperLapseRate = -9999;  // gradient above h2 [unit/m]; -9999 = none
};

// The regression of the valid stations (value > -m, strictly). Without any
// valid station every value of the result is the marker -m-1. A
// denominator of 0 keeps the line or band it would change; collinear
// stations give no trend plane. The result holds no inf or NaN for finite
// input.
RegressionBands FitElevationDependentRegression(const StationView& stations,
                                                const EdrSettings& settings);

}  // namespace interpolation
