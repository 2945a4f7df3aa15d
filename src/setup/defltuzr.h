// The set-up object of a run: reads the control file, builds the model time,
// zones and the basin's grids, hands the run settings to the run, and during
// the run re-reads, writes and summarises its own grids.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/run_settings.h"
#include "setup/control_file_compiler.h"
#include "setup/general_settings.h"
#include "setup/model_time.h"
#include "setup/zones_regions.h"

struct GridPoolEntry;
struct StatisticsRegistryEntry;

// Failure code of an unexpected exception in the constructor.
inline constexpr int kUnexpectedFailure = 103;
// Failure codes of the set-up's own file handling.
inline constexpr int kSetupOpenFailure = 28;
inline constexpr int kSetupCloseFailure = 11;

class defaultini : public modelobject {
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

    // Reads "[zone_grid]", "[elevation_model]" and "[standard_grids]" from
    // the open control file into pool entries 1..n+2, without their data;
    // gridCount becomes n.
    virtual void ReadStandardGrids();
    // The header of the zone grid's file (pool entry 1): ASCII, double or
    // single precision. Also kept as the object's grid header.
    virtual void ReadGridHeader(int& columns, int& rows, double& xLowerLeft, double& yLowerLeft,
                                double& size, double& nodata);
    // Reads the first value of "[radiation_correction]" (the section must exist).
    virtual void ReadRadiationCorrectionSwitch();
    // Reads "[variable_grids]" from the compiled control file and enters the
    // grids into the pool after the set-up's grids, read or built from their
    // default value.
    virtual void ReadVariableGrids();
    // Builds the zone structure (zone table, index map, row ranges) from
    // pool entry 1.
    virtual void RankZones(GridPoolEntry* pool, int columns, int rows, double nodata);
    // Reads the transition distance, makes sure "regression_regions" exists,
    // ranks the regions, registers and computes the weight grids and writes
    // them once.
    virtual void MakeRegionWeightGrids();
    // Region index map, count, largest code and centroids from the region
    // grid at pool index `regionGridIndex`.
    virtual void RankRegions(int regionGridIndex);
    // Fills the weight grids and the second and third region grids.
    virtual void ComputeRegionWeights();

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
    int GetGridCount() const { return gridCount; }

  protected:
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
    int radiationCorrectionSwitch = 0;  // first value of "[radiation_correction]"

    // Standard grids: the write code of the line of entry k = i + 2 at [i].
    std::vector<int> standardGridWriteCodes;
    // Variable grids: entries firstVariableGrid.. of the pool; the read flag
    // of grid i at [i] (entry 0 unused).
    int variableGridCount = 0;
    int firstVariableGrid = 0;
    std::vector<int> variableGridFlags;
    double** soilStorage = nullptr;  // the variable grid "soil_storage"

    // Set-up grid references.
    double** zoneGrid = nullptr;

    // Zone structure; the base's pointers point into these.
    std::vector<ZoneRecord> zoneRecords;
    std::vector<int> zoneIndexEntries;
    std::vector<RowColumnRange> rowRanges;

    // Regression regions.
    double transitionDistance = 0.0;  // in the unit of the cell size
    int regionCount = 0;
    int maxRegionCode = 0;
    std::vector<int> regionIndex;                 // region code 0..maxRegionCode to region index
    std::vector<RegionCentroid> regionCentroids;  // records 0..regionCount
    RegionGrids regionGrids;

  private:
    // The write code the line of standard grid entry `index` gave; 0 for
    // the zone grid and the elevation model.
    int StandardGridWriteCode(int index) const;
    void ReadStandardGridLine(int i);
    void ReadZoneGrid();
    // A new grid with `value` on the model area and nodata elsewhere.
    double** MakeDefaultValueGrid(double value);
    void ReadSetupGridData();
    void ReadVariableGrid(int i, int index);
    // Closes the object's control file; a failure is fatal (code 11).
    void CloseControlFileChecked();
    void ClearRegions();
    void EnsureRegionGrid();
    void ReadTransitionDistance();
    void RegisterRegionWeightGrids();
    void WriteRegionGridOnce(int index);
    void ReadOutputInterval(GeneralSettings& settings);
    void ReadOutputKeys();
    void ReadOutputList(GeneralSettings& settings);
    void ReadCoordinates(GeneralSettings& settings);
    void ReadMeteoNames(GeneralSettings& settings);
    // Steps 0..22 of the staged initialisation.
    void RunStep(int step);
    void FinishSetup(bool& done);
    void ReleasePoolEntries();
};
