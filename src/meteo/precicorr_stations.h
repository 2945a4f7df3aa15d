// The station correction of one step: the current precipitation values of
// the stations are corrected in place, with temperature and wind speed
// interpolated to each station, and the altitude bands of a regression are
// refitted to corrected precipitation.
//
// `Source` is an interpolator seen through these operations:
//   int Method() const;                    interpolation method 1..12
//   double Nodata() const;                 m: a value v is valid when v >= -m
//   int FileCount() const;                 station files (2 for methods 6 and 8)
//   int StationCount(int file) const;
//   double* Values(int file);              current values of stations 1..count
//   double X(int file, int k), Y(...), Altitude(...)
//   double ValueAtPoint(double* buffer, double x, double y, double z);
//   RegressionBands Bands() const;         zone-1 regression record
//   void SetBands(const RegressionBands&);
//   void UpdateUniformFlags();             after the values have changed
#pragma once

#include <algorithm>
#include <vector>

#include "meteo/precicorr_kernel.h"

// True for the methods whose result comes from the altitude bands.
inline bool UsesRegressionBands(int method) {
    return method == 2 || method == 3 || method == 10 || method == 11;
}

// Work arrays of the station correction, kept by the caller.
struct StationCorrectionWork {
    std::vector<double> buffer;       // ValueAtPoint work buffer
    std::vector<double> temperature;  // [°C] at the precipitation stations, 1..n
    std::vector<double> wind;         // [m/s] at the precipitation stations, 1..n
};

template <class Source>
double PointTemperature(const PrecipCorrectionParameters& p, Source* temperature,
                        std::vector<double>& buffer, double nodata, double x, double y, double z) {
    if (temperature == nullptr) return p.thresholdTemperature + 1.0;
    const double t = temperature->ValueAtPoint(buffer.data(), x, y, z);
    return PhaseTemperature(t, nodata, temperature->Nodata(), p.thresholdTemperature);
}

template <class Source>
double PointWind(Source* wind, std::vector<double>& buffer, double nodata, double x, double y,
                 double z) {
    if (wind == nullptr) return 0.0;
    return UsableWindSpeed(wind->ValueAtPoint(buffer.data(), x, y, z), nodata, wind->Nodata());
}

// Corrects the station values of `precipitation` (every station file, so
// that both parts of a method-6 or method-8 value are corrected) and
// refits its bands. `temperature` and `wind` are null when the variable
// does not exist; `nodata` is the grid nodata value, which as x and y tells
// ValueAtPoint to use the altitude alone.
template <class Source>
void CorrectStations(const PrecipCorrectionParameters& p, Source& precipitation,
                     Source* temperature, Source* wind, double nodata, double maxElevation,
                     StationCorrectionWork& work) {
    const int method = precipitation.Method();
    const double m = precipitation.Nodata();
    int longest = 0;
    for (Source* s : {&precipitation, temperature, wind}) {
        for (int f = 0; s != nullptr && f < s->FileCount(); ++f)
            longest = std::max(longest, s->StationCount(f));
    }
    work.buffer.assign(static_cast<std::size_t>(longest) + 1, 0.0);
    if (method != 2 && method != 10) {
        const int n = precipitation.StationCount(0);
        work.temperature.assign(static_cast<std::size_t>(n) + 1, 0.0);
        work.wind.assign(static_cast<std::size_t>(n) + 1, 0.0);
        for (int k = 1; k <= n; ++k) {
            const double x = precipitation.X(0, k);
            const double y = precipitation.Y(0, k);
            const double z = precipitation.Altitude(0, k);
            work.temperature[k] = PointTemperature(p, temperature, work.buffer, nodata, x, y, z);
            work.wind[k] = PointWind(wind, work.buffer, nodata, x, y, z);
        }
        for (int f = 0; f < precipitation.FileCount(); ++f) {
            double* values = precipitation.Values(f);
            const int count = std::min(n, precipitation.StationCount(f));
            for (int k = 1; k <= count; ++k) {
                if (values[k] >= -m)
                    values[k] *= CorrectionFactor(p, work.temperature[k], work.wind[k]);
            }
        }
    }
    if (UsesRegressionBands(method)) {
        RegressionBands bands = precipitation.Bands();
        RefitBands(bands, maxElevation, m, [&](double z) {
            const double t =
                PointTemperature(p, temperature, work.buffer, nodata, nodata, nodata, z);
            const double w = PointWind(wind, work.buffer, nodata, nodata, nodata, z);
            return CorrectionFactor(p, t, w);
        });
        precipitation.SetBands(bands);
    }
    precipitation.UpdateUniformFlags();
}
