// Interpolation of one meteorological input from station data or grids to
// the model grid; its result grid is a pool grid under the input's name.
#pragma once

#include <string>

#include "framework/modules/module_arguments.h"

class DiagnosticsLog;
struct StatisticsRegistryEntry;

class meteointerpol {
  public:
    // The input `inputName` of "[meteo_names]"; its result grid goes to pool
    // record `resultIndex`. Raises its failure code itself.
    meteointerpol(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                  int registrySize, const std::string& inputName, const ModuleArguments& args,
                  int resultIndex);
    virtual ~meteointerpol() = default;

    virtual void SetSearchRadiusWarnings(int enabled);
    // Shift of the interval end [h].
    virtual void SetIntervalEndShift(double hours);
    // Date of the current record; on interpolator 1 the master date of a step.
    virtual void GetCurrentDate(long& hour, long& day, long& month, long& year) const;
    // Fits the elevation-dependent regression (methods 10 and 11).
    virtual void ComputeEDR(int reserved);
    virtual void Interpolate(long hour, long day, long month, long year);
    virtual void WriteResultGrid();
    virtual void ReadNextRecord();
    // Non-zero once the input has ended or the end date is reached.
    virtual int IsFinished() const;
    virtual void SetEndToCurrentDate();
    virtual void FlushBuffers();
    virtual void ReleaseModule();
    // Georeference of GIF images read for a grid-reading method.
    virtual void SetGifGeoreference(double** mask, double originX, double originY, double cellSize);

    void SetInitialized(int flag) { initialized = flag; }
    int GetInterpolationMethod() const { return interpolationMethod; }

  protected:
    int initialized = 0;
    std::string name;
    int resultIndex = 0;
    int interpolationMethod = 0;
    int searchRadiusWarnings = 0;
    double intervalEndShift = 0.0;  // [h]
};
