/*
 * Multiplies the valid precipitation cells of one grid row by a factor chosen from temperature and
 * wind, and solves the line fit that RefitBands uses for its altitude bands. The two parts share
 * no state. What has to survive from one correction of a row to the next is kept in the caller's
 * `original` and `written` arrays.
 */
#include "meteo/precicorr_kernel.h"

void CorrectPrecipitationRow(const PrecipCorrectionParameters& parameters,
                             const PrecipCorrectionRow& row, int first, int last) {
    // Copies: the stores below cannot change them.
    const PrecipCorrectionParameters p = parameters;
    const double nodata = row.nodata;
    const double m = row.m;
    const double own = row.instanceNumber;
    double* const values = row.precipitation;
    double* const original = row.original;
    double* const written = row.written;
    const double* const temperatures = row.temperature;
    const double* const winds = row.wind;
    const double* const instance = row.instance;
    const double rain = p.thresholdTemperature + 1.0;
    for (int c = first; c <= last; ++c) {
        if (instance != nullptr && instance[c] != own) continue;
        double& precipitation = values[c];
        if (precipitation == nodata || precipitation < -m) continue;
        double uncorrected = precipitation;
        if (original != nullptr) {
            // An exact match means that the cell still holds the last result: 2.0 corrected by 1.2
            // gives 2.4, and a later call that finds 2.4 starts from 2.0 again.
            if (precipitation == written[c]) {
                uncorrected = original[c];
            } else {
                original[c] = precipitation;
            }
        }
        const double temperature =
            temperatures != nullptr
                ? PhaseTemperature(temperatures[c], nodata, m, p.thresholdTemperature)
                : rain;
        const double wind = winds != nullptr ? UsableWindSpeed(winds[c], nodata, m) : 0.0;
        precipitation = uncorrected * CorrectionFactor(p, temperature, wind);
        if (written != nullptr) written[c] = precipitation;
    }
}

bool LineFit::Solve(double& intercept, double& gradient) const {
    const double denominator = n * sumZZ - sumZ * sumZ;
    // The denominator is 0 for a single sample, which has no gradient; the negated test also
    // rejects NaN.
    if (!(denominator > 0.0)) return false;
    gradient = (n * sumZValue - sumZ * sumValue) / denominator;
    intercept = (sumValue - gradient * sumZ) / n;
    return true;
}
