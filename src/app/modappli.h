// One model run of one control file: builds the set-up, the interpolators
// and the modules (`init`), steps the time loop with its Ctrl-C menu (`run`)
// and flushes, releases and deletes everything (`ClearMemory`).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/modules/module_arguments.h"
#include "framework/modules/special_output.h"
#include "framework/pool_output.h"
#include "framework/row_buffer_action.h"
#include "framework/run_files.h"
#include "framework/run_settings.h"
#include "framework/statistics_registry.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "setup/defltuzr.h"
#include "setup/tracer_setup.h"
#include "snow/snowmod.h"
#include "water/etpetr.h"
#include "water/infilt.h"
#include "water/interzep.h"

class ModellApplication : public memory_handling {
  public:
    // Longest control-file argument a run takes.
    static constexpr std::size_t kMaxPathLength = 1200;
    // Longest answer read at the Ctrl-C menu.
    static constexpr std::size_t kMaxAnswerLength = 300;

    // The run writes through `diagnostics`, the one log of the process.
    explicit ModellApplication(DiagnosticsLog& diagnostics) : memory_handling(diagnostics) {}
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Builds the run from the control file of argument `controlFileIndex`;
    // throws an int failure code.
    void init(DiagnosticsLog* diagnostics, int argumentCount, char** arguments,
              int controlFileIndex);
    // The time loop; returns 0, 99 after Ctrl-C option 1, or 1 when a SIGINT
    // arrived during the last step. Throws an int failure code.
    virtual int run();
    // Flushes every buffer, releases and deletes every object of the run.
    virtual void ClearMemory();

    // The Ctrl-C state the SIGINT handler writes while this run is current.
    CtrlCState* CtrlCStateAddress() { return &ctrlCState; }
    // Where the Ctrl-C menu reads its answer (standard input by default).
    void SetMenuInput(std::istream* input) { menuInput = input; }

  protected:
    // Points of a step at which a run watched step by step looks at the
    // grid pool: before and after the daily vegetation update (the inputs
    // of the step are ready after it), before the snow step and before the
    // soil step.
    enum class StepPoint { kBeforeVegetationUpdate, kInputsReady, kBeforeSnow, kBeforeSoil };
    // Called at each point of every step; does nothing in a plain run.
    virtual void Reached(StepPoint /*point*/) {}

    void Step();
    void WriteEndOfRunIfDataEnded();
    void HandleCtrlCMenu();
    int ReadMenuAnswer();
    void ReadMasterDate();
    // The position of the step within its hour (rows of steps shorter than
    // an hour share the hour's stamp), handed to the set-up, the
    // interpolators and every module.
    void SetStepPositionEverywhere();
    // The modules' time step [min]: that of the first module that is on, 0
    // when none is (then every step ends its hour).
    double StepMinutes() const;
    void FlushAllBuffers();
    // The row buffers of every statistics and output file (RowBufferAction).
    void HandleAllRowBuffers(RowBufferAction action);
    void SetEndDateEverywhere();
    void ClearMemoryUnchecked();
    void BuildSetup();
    void BuildInterpolators();
    void BuildModules();
    void BuildRouting();
    void HandRecordStepToInputs();
    void AllocateGridPool();
    int MeteoCount() const { return static_cast<int>(interpolators.size()) - 1; }

    DiagnosticsLog* logger = nullptr;
    CtrlCState ctrlCState = 0;
    int loopIndex = 0;
    short finished = 0;
    int unreadInt = 0;  // handed to every constructor, read by none
    int interceptionMethod = 0;
    bool interceptionBeforeSnow = false;
    // Set by Ctrl-C option 2, which ends the run without saving buffers.
    bool cancelledWithoutSaving = false;
    std::string controlFile;
    std::string compiledControlFile;
    long hour = 0;
    long day = 0;
    long month = 0;
    long year = 0;
    long previousDateKey = -1;  // date key of the step before
    long stepInHour = 0;        // steps of the same stamp before this one
    StepPosition stepPosition;  // of the current step within its hour
    int tracerCount = 0;
    int nextGridIndex = 0;
    // What the set-up hands to the run; the constructors receive its values.
    RunSettings settings;
    // The run settings as every module constructor receives them.
    ModuleArguments moduleArguments;
    StatisticsRegistry statisticsRegistry;
    // Records 0..1000; record 0 is never used. Released after the modules,
    // which may still look grids up while they release.
    std::vector<GridPoolEntry> gridPool;
    // The files the run reads and writes, checked before outputs are written.
    RunFiles runFiles;

    // The objects of the run, null until built. interpolators[0] stays empty
    // so that interpolator i is interpolators[i].
    std::unique_ptr<defaultini> setup;
    std::vector<std::unique_ptr<meteointerpol>> interpolators{1};
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<schneemodellklasse> snowModel;
    std::unique_ptr<interzeptionsmodellklasse> interceptionModel;
    std::unique_ptr<infiltrationsmodellklasse> soilModel;
    std::unique_ptr<abflussmodellklasse> routingModel;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<RegionalSuperposition> regionalSuperposition;
    std::unique_ptr<SpecialOutputClass> specialOutput;
    std::unique_ptr<tracer_ini_class> tracerSetup;
    tracerclass* tracers = nullptr;  // the tracer set-up's records

    std::istream* menuInput = nullptr;
};

// The run in progress, on which the SIGINT handler acts; null before the
// first run, between runs and after the last one.
extern ModellApplication* currentApplication;
// Sets `currentApplication` and points the SIGINT handler at its state.
void SetCurrentApplication(ModellApplication* application);
