// Interpolation of one meteorological input from station data or grids to
// the model grid; its result grid is a pool grid under the input's name.
#pragma once

class meteointerpol {
  public:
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
    int interpolationMethod = 0;
    int searchRadiusWarnings = 0;
    double intervalEndShift = 0.0;  // [h]
};
