#include "meteo/precicorr_kernel.h"

void CorrectPrecipitationRow(const PrecipCorrectionParameters& p, const PrecipCorrectionRow& row,
                             int first, int last) {
    const double rain = p.thresholdTemperature + 1.0;
    for (int c = first; c <= last; ++c) {
        if (row.instance != nullptr && row.instance[c] != row.instanceNumber) continue;
        double& precipitation = row.precipitation[c];
        if (precipitation == row.nodata || precipitation < -row.m) continue;
        double uncorrected = precipitation;
        if (row.original != nullptr) {
            if (precipitation == row.written[c]) {
                uncorrected = row.original[c];
            } else {
                row.original[c] = precipitation;
            }
        }
        const double temperature =
            row.temperature != nullptr
                ? PhaseTemperature(row.temperature[c], row.nodata, row.m, p.thresholdTemperature)
                : rain;
        const double wind =
            row.wind != nullptr ? UsableWindSpeed(row.wind[c], row.nodata, row.m) : 0.0;
        precipitation = uncorrected * CorrectionFactor(p, temperature, wind);
        if (row.written != nullptr) row.written[c] = precipitation;
    }
}

bool LineFit::Solve(double& intercept, double& gradient) const {
    const double denominator = n * sumZZ - sumZ * sumZ;
    if (!(denominator > 0.0)) return false;
    gradient = (n * sumZValue - sumZ * sumValue) / denominator;
    intercept = (sumValue - gradient * sumZ) / n;
    return true;
}
