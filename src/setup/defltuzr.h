// The set-up object of a run: reads the control file, builds the model time,
// zones and the basin's grids, hands the run settings to the run, and during
// the run re-reads, writes and summarises its own grids.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/row_buffer_action.h"
#include "framework/run_files.h"
#include "framework/run_settings.h"
#include "parameters/irrigation.h"
#include "parameters/landuse.h"
#include "parameters/multilayer_landuse.h"
#include "parameters/parameter_grids.h"
#include "parameters/soil.h"
#include "parameters/vegetation_update.h"
#include "setup/control_file_compiler.h"
#include "setup/external_coupling.h"
#include "setup/general_settings.h"
#include "setup/grid_preparation.h"
#include "setup/model_time.h"
#include "setup/zones_regions.h"

struct GridPoolEntry;
struct StatisticsRegistryEntry;
class zonalstatistic;

// Cells one instance hands to another in every step. The system runs as one
// instance, so both lists stay empty; every object keeps them, none reads them.
struct InstanceExchangeList {
    std::vector<long> cells;
};

// The grids the grid preparation made or found, with their pool indices (0:
// none), kept for the later set-up steps and the daily vegetation update.
struct PreparedGrids {
    double** cellSizeX = nullptr;     // "CellSizeX"
    double** cellSizeY = nullptr;     // "CellSizeY"
    double** relativeArea = nullptr;  // "RelCellArea"
    double** coordX = nullptr;        // "CoordX", x of the lower-left corner of each cell
    double** coordY = nullptr;        // "CoordY", y of the lower-left corner
    double** elevation = nullptr;     // the elevation model [m]
    double** soilTypes = nullptr;     // "soil_types", soil table indices after the code check
    double** availableSoilMoisture = nullptr;  // [mm] usable field capacity of the root zone
    double** hydraulicConductivity = nullptr;  // ksat_topmodel of the cell's soil
    double** fillablePorosity = nullptr;       // fraction 0..1
    double** slopeAngle = nullptr;             // [degrees]
    double** slopeAspect = nullptr;            // [degrees], 0 north, 90 east
    double** iceFirn = nullptr;                // "ice_firn"
    int cellSizeXIndex = 0;
    int cellSizeYIndex = 0;
    int relativeAreaIndex = 0;
    int coordXIndex = 0;
    int coordYIndex = 0;
    int elevationIndex = 0;
    int soilTypesIndex = 0;
    int availableSoilMoistureIndex = 0;
    bool availableSoilMoistureDerived = false;  // made here from root_depth1
    int hydraulicConductivityIndex = 0;
    int fillablePorosityIndex = 0;
    int slopeAngleIndex = 0;
    int slopeAspectIndex = 0;
    int iceFirnIndex = 0;
};

// The instance grids of the decomposition and their pool indices.
struct InstanceGrids {
    double** regions = nullptr;  // "MPIRegions": instance of each valid cell
    double** helper = nullptr;   // "MPIHelper": run-length code of each row of "MPIRegions"
    double** halo = nullptr;     // "MPIHalo": instance of a bordering other instance
    int regionsIndex = 0;
    int helperIndex = 0;
    int haloIndex = 0;
};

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
    ~defaultini() override;

    // Performs the next step of the staged initialisation; `done` is set by
    // the call after the last step. Failures throw their code.
    virtual void RunSetupStep(bool& done);
    // Fills `settings` from the set-up (references to the set-up's arrays
    // and tables) and gives up the object's copy of the compiled path.
    virtual void GetRunSettings(RunSettings& settings);
    // Largest elevation over the active cells [m]; 0 until it is known.
    virtual double GetMaxElevation() const { return maxElevation; }
    // After the last set-up step: one statistics file per set-up grid that
    // names one ("statfile"), its header written. A file that cannot be set
    // up throws the code of the statistics file.
    virtual void CreateGridStatistics();
    void ReleaseModule() override;
    // The run's list of files: the set-up adds its inputs and outputs there
    // and checks them at its end. Without one the set-up keeps its own.
    void SetRunFiles(RunFiles* files) { runFiles = files != nullptr ? files : &ownRunFiles; }
    // During the set-up the write of a grid of write code 8 is held until
    // the outputs are checked.
    void WriteAtRegistration(int index) override;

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
    // The parameter tables, read from the open control file: the optional
    // "[multilayer_landuse]", "[landuse_table]", "[soil_table]", and the
    // irrigation switch and table (model variants above 1 only).
    virtual void ReadMultilayerLanduse();
    virtual void ReadLanduseTable();
    virtual void ReadSoilTable();
    virtual void ReadIrrigationTable();
    // The instance decomposition of one instance: registers "MPIRegions",
    // "MPIHelper" and "MPIHalo", gives every valid cell to instance 0 and
    // counts the cells per instance; both exchange lists stay empty.
    virtual void MakeMPIRegions(std::vector<long>& cellCounts, InstanceExchangeList& list1,
                                InstanceExchangeList& list2, int& first, int& last);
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

    // Grid preparation. "CellSizeX", "CellSizeY" and "RelCellArea" checked
    // against each other, the missing ones made.
    virtual void CheckCellSizes();
    // "CoordX" and "CoordY": the lower-left corner of every cell.
    virtual void MakeCoordinateGrids();
    // Largest value of pool grid `index` over the valid cells of every row's
    // range; the nodata value when there is none.
    virtual double GridMaximum(int index);
    // Sets the cell to the mean of the valid values among its neighbours;
    // unchanged when none has a value.
    virtual void FillFromNeighbours(int row, int column, double** grid);
    // Checks the land-use codes of pool grid `index` (0: nothing) on the
    // model area against the multilayer table (when there is one) or the
    // land-use table, renumbers them to entry numbers, and checks and
    // renumbers the multilayer table's layer codes.
    virtual void CheckLanduseCodes(int index);
    // The layer grids landuse1..landuseL of the multilayer land uses.
    virtual void MakeLanduseLayerGrids();
    // Checks and renumbers the soil codes of pool grid `index` (0: nothing).
    virtual void check_SOIL_Codes(int index);
    // Checks and renumbers the irrigation codes of pool grid `index`.
    virtual void check_irrig_Codes(int index);
    // "available_soil_moisture", "hydraulic_conductivity" and
    // "fillable_porosity" from the soil table, where not given.
    virtual void make_nFK_kWert_and_Na();
    // "slope_angle" and "slope_aspect" from the elevation model, where not given.
    virtual void make_Slope_and_Aspect();
    // Finds the glacier grid "ice_firn".
    virtual void check_ice_firn_grid();
    // The per-layer vegetation parameter grids of `layerCount` layers.
    virtual void generateMultiLayerParameterGrids(int layerCount);
    // Reads "[ExternalCoupling]".
    virtual void GetCouplingParameters();
    // A warm start: the per-layer vegetation grids get the values of the
    // day before the start date, which an uninterrupted run holds at that
    // date; with `deriveCapacity` a derived "available_soil_moisture" follows
    // their root depth (otherwise the storage content file restores it).
    void StartVegetationOnTheDayBefore(bool deriveCapacity);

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
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);

    const ModelTime& GetModelTime() const { return modelTime; }
    const std::array<int, 13>& GetDaysPerMonth() const { return daysPerMonth; }
    int GetSetupStep() const { return setupStep; }
    int GetGridCount() const { return gridCount; }
    int GetLanduseLayerCount() const { return landuseLayerCount; }
    const ExternalCoupling& GetCoupling() const { return coupling; }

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
    PreparedGrids prepared;
    int landuseLayerCount = 0;  // L, vegetation layers; 0 without a "landuse" grid
    LayerParameterGrids layerParameterGrids;
    VegetationParameterUpdate vegetationUpdate;  // state of the daily update

    // Parameter tables, entries 0..n; the base's table pointers point into
    // them (null for an empty table).
    MultilayerLanduseTable multilayerLanduse;  // empty without "[multilayer_landuse]"
    LanduseTable landuseRecords;
    SoilTable soilRecords;
    IrrigationTable irrigationTable;  // empty unless a variant above 1 reads one
    int irrigationSwitch = 0;

    // Instance decomposition: cells per instance (entries 0..instance count)
    // and the two exchange lists the base points to.
    InstanceGrids instanceGrids;
    std::vector<long> instanceCells;
    InstanceExchangeList exchangeStorage1;
    InstanceExchangeList exchangeStorage2;

    // Grid files the set-up reads, as the reader opens them; no output of a
    // pool grid may fall on one of them.
    std::vector<std::string> inputGridFiles;
    RunFiles ownRunFiles;
    RunFiles* runFiles = &ownRunFiles;
    // Grid writes of the set-up held until its outputs are checked: the pool
    // entry, the write code it is written with and a copy of the grid as it
    // was when the write was asked for.
    struct HeldGridWrite {
        int index = 0;
        int writeMode = 0;
        GridStorage copy;
    };
    std::vector<HeldGridWrite> heldGridWrites;
    bool holdGridWrites = true;
    // Statistics files of the set-up grids and the zone tables they work on.
    std::vector<std::unique_ptr<zonalstatistic>> gridStatistics;
    std::vector<std::vector<ZoneRecord>> statisticsZoneTables;

    ExternalCoupling coupling{log};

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
    // Puts the input directory in front of `fileName` as the grid reader does
    // and keeps it among the input grid files.
    void NoteInputFile(const std::string& fileName);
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
    void RunTableStep(int step);
    void RunGridPreparationStep(int step);
    void RunLayerStep(int step);
    void BuildLanduseLayers();
    void FinishSetup(bool& done);
    void ReleaseTables();
    void WriteEndOfRunStack();
    void ReleasePoolEntries();

    // Grid preparation helpers (grid_preparation_setup.cpp).
    // The first free pool entry; none: message, 1000, tail and code 12.
    int TakeFreeGridIndex(const char* message, const char* tail);
    // A new grid of zeros registered at the first free entry (none: as
    // TakeFreeGridIndex) with write code 0, counted among the set-up grids.
    double** CreateDerivedGrid(const std::string& gridName, const std::string& fileName,
                               const char* message, const char* tail, int& index);
    // Writes a grid made by the set-up once, to its file.
    void WriteGridOnce(int index);
    // Writes pool grid `index` as it is now with write code `writeMode`; until
    // the set-up's outputs are checked the write is held, with a copy of the
    // grid, and its outputs are added to the run's files.
    void WritePoolGridNow(int index, int writeMode);
    void WriteHeldGrids();
    // Every output of the set-up: the pool grids' outputs and the set-up
    // grids' statistics files.
    void AddSetupOutputs();
    void CheckCellSize(int r, int c, bool xGiven, bool yGiven, bool areaGiven);
    void FollowCellSizes();
    void CheckCodeGrid(int index, const std::vector<int>& codes, CodeTable table);
    void CheckLayerCodes();
    void RenumberLayerCodes();
    void FillSoilGrid(double** grid, SoilGridKind kind, double** rootDepth);
    void ComputeSlopeAndAspect(double** elevation, double** slope, double** aspect);
    void FillSlopeAndAspectGaps(double** elevation, double** slope, double** aspect);
    void FillInstanceHelper(double** helper);
    void FillInstanceHalo(double** halo);
    ParameterGridContext MakeParameterGridContext();
    CouplingContext MakeCouplingContext() const;

    // Per-step grid services (setup_grid_services.cpp)
    // The pool entries, zone structure, layer grids and tables the per-step
    // grid services work on, as the set-up holds them now. The elaborated
    // type specifier declares SetupGridContext at namespace scope.
    struct SetupGridContext GridServiceContext() const;
};
