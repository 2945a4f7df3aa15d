// Precipitation correction of station values or interpolated grids.
#pragma once

class precicorrclass {
  public:
    virtual ~precicorrclass() = default;

    // Corrects the station values before the interpolation.
    virtual void CorrectStationData();
    // Corrects the interpolated precipitation grid.
    virtual void CorrectGrids();
    // Maximum of the elevation model [m].
    virtual void SetMaxElevation(double elevation);
    virtual void ReleaseModule();

    void SetInitialized(int flag) { initialized = flag; }
    // Set when the correction has to work on grids.
    bool UsesGridInput() const { return gridInput; }

  protected:
    int initialized = 0;
    bool gridInput = false;
    double maxElevation = 0.0;  // [m]
};
