// Correction of measured precipitation for the gauge undercatch: a factor
// linear in the wind speed, with separate constants for rain and snow; the
// phase follows from the air temperature and a threshold.
#pragma once

// Values of the section "[precipitation_correction]".
struct PrecipCorrectionParameters {
    double thresholdTemperature = 0.0;  // [°C] above it precipitation is rain
    double rainConstant = 1.0;          // [-]
    double rainSlope = 0.0;             // [s/m] per wind speed
    double snowConstant = 1.0;          // [-]
    double snowSlope = 0.0;             // [s/m] per wind speed
};

// The temperature that decides the phase: a missing value (the grid's
// nodata value or below -m) counts as rain, threshold + 1.
inline double PhaseTemperature(double temperature, double nodata, double m, double threshold) {
    if (temperature == nodata || temperature < -m) return threshold + 1.0;
    return temperature;
}

// The wind speed of the factor [m/s]: a missing value counts as calm, 0.
inline double UsableWindSpeed(double wind, double nodata, double m) {
    if (wind == nodata || wind < -m) return 0.0;
    return wind;
}

// The correction factor at `temperature` [°C] and `wind` [m/s]: the rain
// factor above the threshold, the snow factor at or below it.
inline double CorrectionFactor(const PrecipCorrectionParameters& p, double temperature,
                               double wind) {
    if (temperature > p.thresholdTemperature) return p.rainSlope * wind + p.rainConstant;
    return p.snowSlope * wind + p.snowConstant;
}

// One row of the grid correction; the arrays are indexed by column.
struct PrecipCorrectionRow {
    double* precipitation = nullptr;  // corrected in place [mm]
    // The uncorrected value of each cell and the value the correction wrote
    // there [mm]; null: every value is taken as uncorrected.
    double* original = nullptr;
    double* written = nullptr;
    const double* temperature = nullptr;  // [°C]; null: every cell gets the rain factor
    const double* wind = nullptr;         // [m/s]; null: calm
    const double* instance = nullptr;     // "MPIRegions"; null: every cell is ours
    int instanceNumber = 0;
    double nodata = -9999.0;  // the grids' nodata value
    double m = 9999.0;        // validity magnitude: values below -m are missing
};

// Corrects columns first..last of the row. A cell of another instance, or
// whose precipitation is the nodata value or below -m, is left alone. With
// `original` and `written`, a cell that still holds what the correction
// wrote (no producer rewrote it since, e.g. a static grid) is corrected again
// from its original value, so the factor applies once to the step's value.
void CorrectPrecipitationRow(const PrecipCorrectionParameters& p, const PrecipCorrectionRow& row,
                             int first, int last);

// The altitude bands of a regression record: band k is a[k] + b[k]·z
// (k = 1..3) below h1, between h1 and h2 and above h2; c0 is the intercept
// of the trend plane (in use when c0 >= -m).
struct RegressionBands {
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    double b[4] = {0.0, 0.0, 0.0, 0.0};
    double h1 = 0.0;  // [m]
    double h2 = 0.0;  // [m]
    double c0 = 0.0;
};

// Least-squares sums of samples (z, value).
struct LineFit {
    double n = 0.0;
    double sumZ = 0.0;
    double sumValue = 0.0;
    double sumZZ = 0.0;
    double sumZValue = 0.0;

    void Add(double z, double value) {
        n += 1.0;
        sumZ += z;
        sumValue += value;
        sumZZ += z * z;
        sumZValue += z * value;
    }
    // The fitted intercept and gradient; false (both kept) when the samples
    // do not determine a line.
    bool Solve(double& intercept, double& gradient) const;
};

// Refits the bands to corrected precipitation: factorAt(z) is the
// correction factor at altitude z [m]. Bands 1 (or 2) and 3 are sampled
// along the altitude and fitted by least squares; band 2 then joins bands 1
// and 3, or h2 moves to where bands 2 and 3 meet. A trend plane in use keeps
// the intercept it shares with band 1. A record with a1 < -m is missing and
// stays as it is.
template <class FactorAt>
void RefitBands(RegressionBands& bands, double maxElevation, double m, FactorAt&& factorAt) {
    double* a = bands.a;
    double* b = bands.b;
    if (a[1] < -m) return;
    const double oldA1 = a[1];
    const double h1 = bands.h1;
    const double h2 = bands.h2;
    // Samples z = from + i·step for i = 0..10, and on while z <= extendTo.
    const auto fit = [&](int k, double from, double step, double extendTo) {
        LineFit samples;
        for (int i = 0;; ++i) {
            const double z = from + i * step;
            if (i > 10 && !(z <= extendTo)) break;
            samples.Add(z, (a[k] + b[k] * z) * factorAt(z));
        }
        samples.Solve(a[k], b[k]);
    };
    // A band of gradient 0 is refitted like any other: precipitation that
    // does not change with the altitude is still caught short by the gauge.
    bool band2Refitted = false;
    if (h1 > 0.0) {
        fit(1, 0.0, h1 / 10.0, h1);
    } else if (h2 > 0.0) {
        fit(2, 0.0, h2 / 10.0, h2);
        band2Refitted = true;
    }
    if (maxElevation > h2) {
        fit(3, h2, (maxElevation - h2) / 10.0, 2.0 * h2);
    }
    if (h1 > 0.0) {
        // A band 2 of no width keeps its line rather than a division by 0.
        if (h2 > h1) {
            b[2] = ((a[3] + b[3] * h2) - (a[1] + b[1] * h1)) / (h2 - h1);
            a[2] = a[1] + (b[1] - b[2]) * h1;
        }
    } else if (band2Refitted && (b[3] - b[2] > 1e-4 || b[3] - b[2] < -1e-4)) {
        bands.h2 = (a[2] - a[3]) / (b[3] - b[2]);
    }
    if (bands.c0 >= -m) bands.c0 += a[1] - oldA1;
}
