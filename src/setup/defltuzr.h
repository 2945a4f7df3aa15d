// The set-up object of a run: reads the control file, builds the model time,
// zones and the basin's grids, hands the run settings to the run, and during
// the run re-reads, writes and summarises its own grids.
#pragma once

class defaultini {
  public:
    virtual ~defaultini() = default;

    // Per-step grid services of the set-up.
    virtual void ReadPeriodicGrids(long hour, long day, long month, long year, int stepLength);
    // Daily update of the vegetation parameter grids; the four grids are the
    // soil model's (null when it made none).
    virtual void UpdateVegetationParameters(long hour, long day, long month, long year,
                                            int stepLength, double** soilStorageOld,
                                            double** saturatedSoilPartition,
                                            double** inactiveFieldCapacity,
                                            double** inactiveSoilMoisture);
    virtual void WriteSetupGrids(long hour, long day, long month, long year);
    virtual void WriteVariableGrids(long hour, long day, long month, long year);
    virtual void BeginStatisticsStep(long hour, long day, long month, long year);
    virtual void AddStatisticsValues(long hour, long day, long month, long year);
    virtual void EndStatisticsStep(long hour, long day, long month, long year);
    virtual void FlushBuffers();
    virtual void SetEndDate(long year, long month, long day, long hour);
    virtual void ReleaseModule();

    void SetInitialized(int flag) { initialized = flag; }

  protected:
    int initialized = 0;
};
