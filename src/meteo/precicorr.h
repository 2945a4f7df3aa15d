// Precipitation correction (object "precipitation_correction"): corrects
// measured precipitation for wind and for the rain and snow shares, either
// at the stations before the interpolation or on the pool grid
// "precipitation" after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/modules/module_arguments.h"
#include "meteo/precicorr_kernel.h"
#include "meteo/precicorr_stations.h"

class meteointerpol;

// Failure codes of the construction.
inline constexpr int kPrecipCorrectionOpen = 28;
inline constexpr int kPrecipCorrectionClose = 11;

class precicorrclass : public modelobject {
  public:
    // `interpolators` holds the run's interpolators in entries 1..meteoCount
    // (entry 0 unused), named by `meteoNames` (entries 1..meteoCount).
    // Reads "[precipitation_correction]" and decides the mode; failures go
    // to `error` (103 for anything but an exit code). Without a zone index
    // in `args` nothing is read and the correction is off.
    precicorrclass(int& error, DiagnosticsLog& diagnostics,
                   const std::vector<std::unique_ptr<meteointerpol>>& interpolators,
                   const std::vector<std::string>& meteoNames, const ModuleArguments& args,
                   int meteoCount, int regionCount);

    // Corrects the station values before the interpolation (station mode).
    virtual void CorrectStationData();
    // Corrects the pool grid "precipitation" after the interpolation and the
    // superposition, in parallel over rows.
    virtual void CorrectGrids();
    // Maximum of the elevation model [m].
    virtual void SetMaxElevation(double elevation);
    // Called by the run when the grid correction runs: an interpolated
    // precipitation then forms its statistics from the corrected grid, and
    // the grids the correction keeps are made.
    void PrepareGridCorrection();
    void ReleaseModule() override;

    // Set when the correction works on grids instead of station values.
    bool UsesGridInput() const { return doIt > 0 && gridMode != 0; }
    int GetDoIt() const { return doIt; }
    const PrecipCorrectionParameters& GetParameters() const { return parameters; }
    int GetPrecipIndex() const { return precipIndex; }
    int GetTemperatureIndex() const { return temperatureIndex; }
    int GetWindIndex() const { return windIndex; }
    bool HasTemperature() const { return noTemperature == 0; }
    bool HasWind() const { return noWind == 0; }
    // The validity magnitude m of the grid correction.
    double GetGridNodataMagnitude() const { return gridMagnitude; }

  private:
    void ReadSection();
    // Makes the grids of the uncorrected and the written values, once.
    void KeepUncorrectedValues();
    void DecideMode(const std::vector<std::string>& meteoNames);
    void CheckFactors(const std::vector<std::string>& meteoNames);
    // Position 1..meteoCount of `variable` in the names; 0 when absent.
    int FindName(const std::vector<std::string>& meteoNames, const std::string& variable) const;
    // The interpolator at `index`, or null.
    meteointerpol* Interpolator(int index) const;

    std::vector<meteointerpol*> interpolators;  // entries 1..meteoCount
    int meteoCount = 0;
    int doIt = 1;
    PrecipCorrectionParameters parameters;
    int precipIndex = 0;
    bool precipInterpolated = false;  // "precipitation" is in [meteo_names]
    int temperatureIndex = 0;         // -1 when temperature exists nowhere
    int windIndex = 0;                // -1 when wind speed exists nowhere
    int noTemperature = 0;
    int noWind = 0;
    unsigned char gridMode = 0;
    double** precipitationGrid = nullptr;  // [mm]
    // The grid correction's uncorrected precipitation of each cell and what
    // it wrote there [mm] (NaN before the first write).
    GridStorage uncorrectedPrecipitation;
    GridStorage writtenPrecipitation;
    double** temperatureGrid = nullptr;  // [°C]
    double** windGrid = nullptr;         // [m/s]
    int precipMethod = 0;
    int stationCount = 0;
    int regionCount = 1;
    double gridMagnitude = 9999.0;  // m of the grid correction
    double maxElevation = 0.0;      // [m]
    StationCorrectionWork work;
    bool instanceLookedUp = false;
};
