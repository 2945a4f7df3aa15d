// Correction of radiation and temperature by slope, exposition and terrain
// shading (module "radiation_correction"). Per step it computes, for every
// cell, the ratio of the direct radiation on the shaded, sloped surface to
// that on a horizontal one ("radiation_correction"), the step's direct
// radiation on the slope ("Ieff_max"), the shading mask of the last
// sub-interval ("Shadow") and, for methods 2 and 4, the temperature
// corrected for exposition ("corr_temperature"). For steps above 720 minutes
// it also provides "temperature_night", whether the module is on or not.
#pragma once

#include <vector>

#include "framework/modules/teilmod.h"
#include "meteo/radiation_kernels.h"

class expokorrklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[radiation_correction]", looks up and
    // registers the grids; failures go to `error`.
    expokorrklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                   int registrySize, const ModuleArguments& args);
    // The correction factor grid when the module's switch is exactly 1, else
    // null (another switch may compute without applying).
    virtual double** GetRadiationCorrectionGrid();
    void TimeStep(long hour, long day, long month, long year) override;
    void ReleaseModule() override;

    int GetCorrectionMethod() const { return correctionMethod; }
    int GetSplittings() const { return splittings; }
    int GetStepsPerUpdate() const { return stepsPerUpdate; }

  protected:
    double** radiationCorrection = nullptr;       // [-]
    double** shadowGrid = nullptr;                // 1 shaded, 0 lit
    double** ieffMaxGrid = nullptr;               // direct radiation on the slope [Wh/m2]
    double** correctedTemperatureGrid = nullptr;  // [C], methods 2 and 4
    double** nightTemperatureGrid = nullptr;      // [C], own grid above 720 min
    double** temperatureGrid = nullptr;           // [C]
    double** sunshineGrid = nullptr;              // relative sunshine duration [-]
    double** elevationGrid = nullptr;             // [m]
    double** aspectGrid = nullptr;                // [deg]
    double** slopeGrid = nullptr;                 // [deg]
    double** responseUnitGrid = nullptr;
    double** masterResponseUnitGrid = nullptr;

  private:
    void ReadSection();
    void LookUpGrids();
    // A new grid, nodata outside the zone grid and 0 inside, registered in
    // the first free pool record.
    double** RegisterOwnGrid(const std::string& gridName, const std::string& fileName,
                             int writeCode, int& index);
    void PrepareSlopeTerms();
    bool IsValidCell(int row, int column) const;
    void CopyNightTemperature();
    void ComputeStep(long hour, long day, long month);
    // One sub-interval with its middle at `middle` [h] and length `length` [h].
    void AddSubInterval(long day, long month, const solar::SunTimes& times, double middle,
                        double length, bool first, bool last);
    // The sun of that sub-interval.
    struct SubIntervalSun {
        bool night = true;
        double azimuth = 0.0;    // [rad]
        double elevation = 0.0;  // [rad]
        double beam = 0.0;       // beam radiation of the sub-interval [Wh/m2]
        radiation::SunTerms sun;
    };
    SubIntervalSun SunOfSubInterval(long day, long month, const solar::SunTimes& times,
                                    double middle, double length) const;
    bool ShadesTerrain() const;
    // A computation of one sub-interval without terrain shading in one pass
    // over the cells: the factors and temperatures those of the passes of
    // the general case.
    void ComputeUnshadedStep(long day, long month, const solar::SunTimes& times, double middle,
                             double length);
    void ListValidCells();
    radiation::ShadowGrid ShadowGridOfModel() const;
    // Clears the shadows of row r's valid cells, and at the first
    // sub-interval also its sums.
    void ClearRow(int r, bool first);
    // Adds a sub-interval's radiation to the unshaded valid cells of row r.
    void AccumulateRow(int r, const radiation::SunTerms& sun, double beam);
    // The step's sums of row r become its factors, "Ieff_max" and
    // corrected temperatures.
    void FinishRow(int r);
    void UpdateCorrectedTemperature();
    void CorrectRowTemperature(int r);
    void UpdateStepGrids(bool withShadow);

    int correctionMethod = 2;
    double temperatureScaling = 0.0;  // k of the temperature correction [K]
    int stepsPerUpdate = 1;
    int stepCounter = 1;  // steps since the last computation
    int splittings = 1;   // sub-intervals per computation
    std::string correctedTemperatureFile;
    std::string radiationCorrectionFile;
    std::string shadowFile;
    int correctedTemperatureWriteCode = 0;
    int radiationCorrectionWriteCode = 0;
    int shadowWriteCode = 0;
    int radiationCorrectionIndex = 0;
    int shadowIndex = 0;
    int ieffMaxIndex = 0;
    int correctedTemperatureIndex = 0;
    int nightTemperatureIndex = 0;
    bool ownNightTemperature = false;

    // Sun of the current computation.
    double horizontalSum = 0.0;  // horizontal direct radiation of the step [Wh/m2]
    bool sunWasUp = false;       // horizontalSum > 0 in the last computation
    std::vector<radiation::SlopeTerms> slopeTerms;  // (nrows + 1) x (ncols + 1)
    // The valid cells, row by row: row r's columns are validColumns[i] for i
    // in validStart[r - firstRow] .. validStart[r - firstRow + 1].
    std::vector<int> validColumns;
    std::vector<std::size_t> validStart;
};
