// The set-up object of a run: reads the control file, builds the model time,
// zones and the basin's grids, hands the run settings to the run, and during
// the run re-reads, writes and summarises its own grids.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/run_settings.h"
#include "setup/control_file_compiler.h"
#include "setup/general_settings.h"
#include "setup/model_time.h"

struct GridPoolEntry;
struct StatisticsRegistryEntry;

// Failure code of an unexpected exception in the constructor.
inline constexpr int kUnexpectedFailure = 103;
// Failure codes of the set-up's own file handling.
inline constexpr int kSetupOpenFailure = 28;
inline constexpr int kSetupCloseFailure = 11;

namespace setup_detail {
// A log that writes nowhere, for set-up objects made without a run.
struct DetachedLog {
    std::ostream sink{nullptr};
    DiagnosticsLog log{"/dev/null", kFatal, sink};
};
// Holds the detached log so that it exists before the model object base.
struct DetachedLogOwner {
    std::unique_ptr<DetachedLog> detached;
};
}  // namespace setup_detail

class defaultini : private setup_detail::DetachedLogOwner, public modelobject {
  public:
    // The run passes the registry size 200 and the model variant 1. Failures
    // are returned through `error` (81 allocation, 103 anything unexpected);
    // the constructor never throws.
    defaultini(int& error, DiagnosticsLog& log, const std::string& controlPath,
               StatisticsRegistryEntry* registry, int registrySize, int modelVariant,
               GridPoolEntry* gridPool);
    ~defaultini() override = default;

    // Performs the next step of the staged initialisation; `done` is set by
    // the call after the last step. Failures throw their code.
    virtual void RunSetupStep(bool& done);
    // Fills `settings` from the set-up (references to the set-up's arrays
    // and tables) and gives up the object's copy of the compiled path.
    virtual void GetRunSettings(RunSettings& settings);
    // Largest elevation over the active cells [m]; 0 until it is known.
    virtual double GetMaxElevation() const { return maxElevation; }
    void ReleaseModule() override;

    // Compiles the control file into `compiledPath` (control file + ".$$$").
    virtual void CompileControlFile(const std::string& controlPath, std::string& compiledPath);
    // One line of the control file through comment cut, symbol substitution
    // and "//" removal, with symbols 1..count.
    virtual std::string& ProcessControlLine(std::string& line, long lineNumber,
                                            const ControlSymbols& symbols, int count);
    // Reads the five general sections of the compiled control file; sets the
    // object's grid-format flags and directories as well.
    virtual void ReadGeneralSettings(const std::string& compiledPath, GeneralSettings& settings);
    // Reads "[model_time]" from the open control file and corrects it.
    virtual void ReadModelTime();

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

    const ModelTime& GetModelTime() const { return modelTime; }
    const std::array<int, 13>& GetDaysPerMonth() const { return daysPerMonth; }
    int GetSetupStep() const { return setupStep; }

  protected:
    // For stand-ins that only take the place of the per-step services: no
    // control file, a log that writes nowhere.
    defaultini();

    StatisticsRegistryEntry* statisticsRegistry = nullptr;
    int statisticsRegistrySize = 0;
    int modelVariant = 0;
    double maxElevation = 0.0;  // [m]
    int gridCount = 0;          // set-up grids registered from pool entry 3 on
    int setupStep = 0;          // next step of the staged initialisation, 0..23
    GeneralSettings general;
    ModelTime modelTime;
    // Land-use grid of every vegetation layer, entries 0..layer count.
    std::vector<double**> landuseLayerGrids;
    // The compiled path until the run has taken it over.
    std::optional<std::string> compiledPath;

  private:
    void ReadOutputInterval(GeneralSettings& settings);
    void ReadOutputKeys();
    void ReadOutputList(GeneralSettings& settings);
    void ReadCoordinates(GeneralSettings& settings);
    void ReadMeteoNames(GeneralSettings& settings);
    void FinishSetup(bool& done);
    void ReleasePoolEntries();
};
