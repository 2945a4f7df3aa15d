// Base class of every sub-model: the module switch (flow control parameter),
// the module time step, the date of the current step, the tracer hooks and
// the per-step operation `TimeStep`.
#pragma once

class tracerclass;
struct StatisticsRegistryEntry;

class teilmodellklasse {
  public:
    virtual ~teilmodellklasse() = default;

    // The step of the module; a module that is off does nothing here.
    virtual void TimeStep(long hour, long day, long month, long year);
    // Writes the module's end-of-run output and releases its grids.
    virtual void ReleaseModule();
    virtual void InitTracers(int& error, int tracerCount, tracerclass* tracers,
                             StatisticsRegistryEntry* registry, int registrySize);
    virtual void FreeTracers();
    // The last date of the run (Ctrl-C menu option 1 moves it to the current step).
    virtual void SetEndDate(long year, long month, long day, long hour);

    void SetInitialized(int flag) { initialized = flag; }
    int IsInitialized() const { return initialized; }
    // Module switch: 0 = off.
    int GetFlowControl() const { return flowControl; }
    // Time step of the module [min].
    double GetTimeStep() const { return timeStep; }

  protected:
    int initialized = 0;
    int flowControl = 0;
    double timeStep = 0.0;  // [min]
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;
};
