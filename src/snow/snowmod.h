// Snow (module "snow_model"): rain and snow partition, solid and liquid snow
// storages, melt by one of fourteen snow methods, snow slides and
// deposition, and the outflow from the snow cover for the modules after it.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/response_units.h"
#include "framework/row_buffer_action.h"
#include "framework/storage_file.h"
#include "framework/zone_cells.h"
#include "snow/glacier_melt.h"
#include "snow/glacier_records.h"
#include "snow/glacier_state.h"
#include "snow/point_snow_model.h"
#include "snow/snow_slides.h"

// Failure codes of the snow module's section.
inline constexpr int kSnowEnergyBalanceLines = 404;
inline constexpr int kSnowDepositionSlope = 405;
inline constexpr int kSnowDepositionFactor = 406;
inline constexpr int kSnowSlideSlope = 407;
inline constexpr int kSnowSlideFraction = 408;
// A snow storage grid read for a warm start holds a value below 0.
inline constexpr int kSnowStateGridFailure = 409;

class schneemodellklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[snow_model]"; failures go to `error`.
    schneemodellklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                       int registrySize, const ModuleArguments& args);
    ~schneemodellklasse() override;

    // Snow model of one cell and one part of a step: the input grid's value
    // is the water input, raised in the grid by `weight` times the
    // deposition; returns the melt (not yet taken from `solid`). With
    // `glacierPart` the storages are the glacier part's, which takes the snow
    // and rain the cell's last call without it left in "snow_fraction" and
    // "rain_fraction".
    virtual double PointSnowModel(int row, int column, double& snowShare, double& solid,
                                  double& liquid, double temperature, double weight, double& total,
                                  double& snowTemperature, double& surfaceTemperature,
                                  double& sublimation, bool glacierPart);
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    virtual void SetRadiationCorrectionGrid(double** grid);
    // "snowstorage_solid" when the module is on, else null.
    virtual double** GetSnowStorageGrid();
    // Keeps the soil model's per-subbasin runoff (glacier runoff is added to it).
    virtual void SetSubbasinRunoff(double** runoff);
    virtual double SeasonalMeltFactor(long day, long month) const;
    virtual double SeasonalIceRadiationFactor(long day, long month) const;
    virtual double SeasonalSnowRadiationFactor(long day, long month) const;
    // Saturation vapour pressure over ice [hPa] at t [C] of the combination method.
    virtual double SaturationVapourPressureIce(double t) const;
    virtual void ReadLakeModelSection(const char* sectionName);
    // Keeps the storage content file's name (not in read modes 2 and 4) and,
    // in read modes other than 0, restores the glacier storage outflows.
    virtual void ReadStorageSection(const char* fileName, int readMode);
    // Whether the release appends its storage section or starts the file.
    void SetStorageAppend(bool append) { storageAppend = append; }
    // What the release did with the storage section.
    StorageWrite GetStorageWrite() const { return storageWrite; }
    // Snow method number when the module is on, else 0.
    virtual int GetSnowMethod() const;
    virtual void SelectInputGrid(bool interceptionBeforeSnow);
    // The glacier share grid (null without glaciers) and the has-glacier
    // flags of the subbasins 1..n (null without glaciers), for the soil model.
    double** GetGlacierGrid() const { return glacierGrid; }
    const int* GetGlacierSubbasinFlags() const {
        return glacierFlags.empty() ? nullptr : glacierFlags.data();
    }

    // Water of the module for a whole-run account, each the sum over the
    // model area of the cell weight times mm (glacier_water.cpp): the snow of
    // both parts of every cell; the three glacier storages; the melt of
    // glacier ice and firn in the last step that reached them; the glacier
    // part's snow evaporation of the step; and what the annual updates
    // changed. A subbasin 1..n limits the sum to its cells, 0 takes all.
    double SnowCoverWater() const;
    double GlacierStorageWater(int subbasin = 0) const;
    double StepGlacierMelt(int subbasin = 0) const;
    // All the step's melt that reached the glacier storages: ice, firn and
    // the glacier part's snow.
    double StepGlacierStorageInflow(int subbasin = 0) const;
    double GlacierSnowEvaporation() const;
    double AnnualUpdateWater() const { return annualUpdateWater; }
    // The part of it that was the glacier parts' snow and became firn (a
    // negative change: the firn is glacier, which the account keeps out).
    double AnnualUpdateFirnWater() const { return annualUpdateFirnWater; }
    // The part of it that changed the glacier storages of subbasin 1..n.
    double AnnualUpdateStorageWater(int subbasin) const;
    // The glacier runoff R of the last step of subbasin 1..n [mm over the
    // subbasin]; 0 for a subbasin without glacier and without glaciers.
    double StepGlacierRunoff(int subbasin) const {
        const std::size_t i = static_cast<std::size_t>(subbasin);
        return i < glacierRunoff.size() ? glacierRunoff[i] : 0.0;
    }

    void InitTracers(int& error, int count, tracerclass* definitions,
                     StatisticsRegistryEntry* registry, int registrySize) override;
    void FreeTracers() override;
    void TimeStep(long hour, long day, long month, long year) override;
    void ReleaseModule() override;

  protected:
    // One statistics file with its own copy of the zone table.
    struct Statistics {
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> file;
    };
    // A grid the module registered in the pool.
    struct OwnedGrid {
        double** data = nullptr;
        int index = 0;
        long firstRow = 0;
        long lastRow = 0;
    };
    // One output grid of the section: file name and write code.
    struct GridOutput {
        std::string file;
        int writeCode = 0;
    };
    struct StatisticsOutput {
        std::string file;
        int code = 0;
    };

    bool IsOn() const { return flowControl > 0; }
    double CellWeight(int r, int c) const;
    template <class Value>
    double WeightedCellSum(Value value) const;
    template <class Term>
    double StepGlacierSum(int subbasin, Term term) const;
    // The point model's view of the module's settings.
    snow::PointSnowParameters PointParameters() const;
    // Row pointers of the grids of one row of the cell step (null where
    // the module has no such grid).
    struct SnowRow {
        int row = 0;
        double* water = nullptr;
        double* temperature = nullptr;
        double* night = nullptr;
        double* solid = nullptr;
        double* liquid = nullptr;
        double* total = nullptr;
        double* days = nullptr;
        double* age = nullptr;
        double* albedo = nullptr;
        double* snow = nullptr;
        double* rain = nullptr;
        double* outflow = nullptr;
        double* melt = nullptr;
        double* snowTemp = nullptr;
        double* surfTemp = nullptr;
        double* evaporation = nullptr;
        double* depositionIndex = nullptr;
        double* wind = nullptr;
        double* vapour = nullptr;
        double* radiationCorrection = nullptr;
        double* humidity = nullptr;
        double* cloudiness = nullptr;
        double* radiation = nullptr;
        double* surfaceInput = nullptr;
        double* elevation = nullptr;
        double* lake = nullptr;  // only with the lake switch on
        double* pond = nullptr;
        double* landuse = nullptr;  // "landuse1"
        // The snow-free albedo kept for the day, and the land-use entry it
        // belongs to (0: none kept).
        double* bareAlbedo = nullptr;
        int* bareAlbedoEntry = nullptr;
        // Steps shorter than an hour: the water input of the cells' steps of
        // the last hour, one value per position within the hour (null at
        // hourly and longer steps), and the position of this step.
        double* recentInput = nullptr;
        int inputSlot = 0;
        int inputSlots = 0;  // FreshSnowSlots() where recentInput is given
        // Glaciers and permafrost (null without them).
        double* glacier = nullptr;
        double* debris = nullptr;
        double* glacierRadiation = nullptr;
        double* meltFirn = nullptr;
        double* meltIce = nullptr;
        double* glacierOld = nullptr;
        double* solidG = nullptr;
        double* liquidG = nullptr;
        double* totalG = nullptr;
        double* meltG = nullptr;
        double* snowTempG = nullptr;
        double* surfTempG = nullptr;
        double* evaporationG = nullptr;
        double* firn = nullptr;         // "firn_WE_stack"
        double* massBalance = nullptr;  // "GlacierMassBalance"
        double** stack = nullptr;       // firn levels of the row's cells
        double* snowFree = nullptr;
        double* snowCover = nullptr;
        double* thawCoefficient = nullptr;
        double* thawDepth = nullptr;
        double* rootDepth = nullptr;
        // The point model's inputs of the row's current cell (CellInputs).
        // Built once per row: the inputs a row lacks keep their defaults.
        mutable snow::PointSnowCell cell;
        // The last exponent of the snow albedo in the row and its exp: cells
        // of the same snow age and temperature sign share it.
        mutable double albedoExponent = 0.0;
        mutable double albedoExp = 1.0;
        // The point model's parameters of the step, kept with the row so
        // that the row's stores cannot change them.
        snow::PointSnowParameters params;
        // Terms of the step: 1 / stepsPerDay [d], and T0R + transzone [C].
        double stepDays = 0.0;
        double freshSnowLimit = 0.0;
    };
    SnowRow RowGrids(int r) const;
    // The point model's inputs at a cell with water input p, in g.cell: those
    // snow method M reads (every input where M is 0).
    template <int M = 0>
    const snow::PointSnowCell& CellInputs(const SnowRow& g, int c, double p) const;
    bool ZoneCell(int r, int c) const;

    // Construction steps.
    void Construct(StatisticsRegistryEntry* registry, int registrySize);
    void ReadSettings();
    void CheckSettings();
    void ReadEnergyBalanceLines();
    void ReadEnergyBalanceScaling();
    void BuildStatistics(StatisticsRegistryEntry* registry, int registrySize);
    void MakeStatistics(Statistics& s, const StatisticsOutput& output, const char* description,
                        int precision, StatisticsRegistryEntry* registry, int registrySize);
    // Glaciers and permafrost (glacier_setup.cpp, permafrost.cpp).
    void SetUpGlacierSection(StatisticsRegistryEntry* registry, int registrySize);
    void ReadGlacierSection();
    void ReadDynamicGlacierLines();
    void CheckGlacierSettings();
    void CheckDynamicGlacierCells();
    void BuildGlacierStatistics(StatisticsRegistryEntry* registry, int registrySize);
    void MakeSubbasinStatistics(Statistics& s, const StatisticsOutput& output,
                                const char* description, int precision,
                                StatisticsRegistryEntry* registry, int registrySize);
    void ComputeSubbasinGlacierShares();
    void BuildGlacierGrids();
    void BuildDynamicGlacierGrids();
    void BuildPermafrost(StatisticsRegistryEntry* registry, int registrySize);
    [[noreturn]] void GlacierSectionError(const std::string& message);
    int SubbasinOf(int r, int c) const;
    bool SubbasinCell(int r, int c) const;
    double** RegisterSubbasinGrid(const std::string& poolName, const GridOutput& output, long first,
                                  long last, double insideValue);
    void LookUpInputs();
    int NextFreeIndex();
    // Registers a grid made by the module over rows first..last.
    double** RegisterOwnGrid(const std::string& poolName, const GridOutput& output, long first,
                             long last, double insideValue, double outsideValue);
    // Reads a state grid of the module over all rows: with `fillHoles`
    // nodata cells inside the model area take a neighbour's value, else
    // every cell keeps the value its file holds.
    double** ReadOwnGrid(const std::string& poolName, const GridOutput& output, bool fillHoles);
    void BuildStateGrids();
    void BuildSlideOrder();
    // Response-unit mode: the unit grids and the master cell of each unit.
    void SetUpResponseUnits();

    // Time step parts.
    struct NodataCount {
        long input = 0;        // cells with nodata in the water input
        long temperature = 0;  // cells with nodata in a temperature
    };
    // The cell rows of the step, by the kernel made for the snow method and
    // the step length (split into night and day parts or not).
    void CellRows(RowTeam& team, std::vector<NodataCount>& nodataCells) const;
    template <bool Split>
    void CellRowsOfStep(RowTeam& team, std::vector<NodataCount>& nodataCells) const;
    template <int M, bool Split>
    void CellRowsOf(RowTeam& team, std::vector<NodataCount>& nodataCells) const;
    // One cell for snow method M (0: any method) at a step that is split
    // (Split) or not.
    template <int M, bool Split>
    void CellStep(const SnowRow& g, int c, NodataCount& nodataCell) const;
    // The ordinary branch of a cell without glacier: point model (night and
    // day parts of long steps) and melt limit; returns the last snow share.
    // M = 0 and the split read from the time step: any method and step.
    template <int M = 0, int Split = -1>
    double SnowCoverStep(const SnowRow& g, int c, double& p, double& solid, double& liquid) const;
    // The glacier branch of a cell with glacier share > 0 (glacier_cell_step.cpp).
    double GlacierCellStep(const SnowRow& g, int c, double share, double& p, double& solid,
                           double& liquid) const;
    snow::GlacierMeltParameters GlacierParameters() const;
    void PermafrostCellStep(const SnowRow& g, int c, double held) const;
    // The first step of a run from the snow states of an earlier run: the
    // root depth goes no deeper than the thaw depth the run starts with.
    void LimitRootDepthToStartThawDepth();
    // Glacier runoff and statistics (glacier_runoff.cpp).
    void BeginGlacierStatistics();
    bool BeginGlacierSums();
    void GlacierSumsAndStatistics(RowTeam& team, bool statistics);
    void GlacierSums(RowTeam& team);
    void AddGlacierRowSums();
    // "GlacierizedCellsOld" := the shares as the step starts (after an update).
    void KeepGlacierSharesOfTheStep();
    // Cells without glacier hold no glacier snow and no glacier melt.
    void ClearGlacierFreeCells();
    bool GlacierStatisticsCellsFor(std::initializer_list<Statistics*> files);
    void GlacierStatisticsOfTheStep(RowTeam& team);
    void GlacierRunoff(long hour, long day, long month, long year);
    void EndGlacierStatistics(long hour, long day, long month, long year);
    void WriteGlacierGrids();
    std::vector<Statistics*> GlacierStatistics();
    // The annual update of dynamic glaciers (glacier_update.cpp).
    bool IsAnnualUpdateStep() const;
    void AnnualGlacierUpdate();
    // The water of the three glacier storages of each subbasin 0..n (0 holds 0).
    std::vector<double> GlacierStorageWaterOfSubbasins() const;
    // 1 - the glacier share of every cell, at r (ncols + 1) + c.
    std::vector<double> SharesBesideGlaciers() const;
    void KeepStepOutflowVolumes(const std::vector<double>& besideBefore);
    void KeepPartVolumes(const std::vector<double>& besideBefore);
    std::vector<double> SubbasinGlacierAreas() const;
    void KeepStorageVolumes(const std::vector<double>& areasBefore);
    void MoveSnowIntoFirn();
    void BuildGlacierList();
    // The glacier list built anew from the grids (the list is emptied first).
    void RebuildGlacierList();
    void AssignBandCells(int code);
    void RecountGlacier(int code, bool fullRange);
    // The number of cells the glacier grew into.
    long GrowGlacier(int code);
    void UpdateGlaciers();
    void RedistributeMassBalance(int code);
    void FollowAddedArea(snow::GlacierRecord& glacierRecord, double share);
    int NewGlacierCode(int r, int c, int& largestCode) const;
    snow::GlacierRecord& EnterGlacier(int code, int subbasin);
    bool IsEdgeCell(int r, int c, int code) const;
    void DistributeGlacierChange(snow::GlacierRecord& glacierRecord, int index);
    // The grids of the step's slide phase.
    snow::SlideGrids SlideGridsOfStep() const;
    // Response-unit mode: every member cell takes its master cell's values
    // of these grids.
    std::vector<double**> ResponseUnitGrids() const;
    void CopyResponseUnitRows(RowTeam& team, const std::vector<double**>& grids) const;
    // The statistics files of the step with their grids, as sources of one
    // pass over the cell list (built at the first step).
    std::vector<ZoneCells::Source> StatisticsSources();
    void WriteGrids();
    double LanduseAlbedo(const SnowRow& g, int c, double gridAlbedo) const;
    void BeginBareAlbedoDay();
    // Steps per hour whose water input decides fresh snow: 60 / dt for steps
    // shorter than an hour, else 0 (the step's own input decides).
    int FreshSnowSlots() const;
    // Allocates the fresh-snow sums (zero) unless they exist.
    void EnsureFreshSnowSums();
    // Allocates the sums at the first step; a step that does not follow the
    // stored run's last step within its hour starts them again.
    void BeginFreshSnowStep();
    // The sums of cell (r, c): FreshSnowSlots() values.
    double* FreshSnowCell(int r, int c);
    template <class Failure>
    void ReadFreshSnowSums(StorageFileReader& reader, const std::string& path,
                           const Failure& failure);
    // The water input of the last hour at cell c, this step's p included.
    static double HourInput(const SnowRow& g, int c, double p);
    // The albedo of snow of age `age` [d] at air temperature t [C].
    double SnowAlbedo(const SnowRow& g, double age, double t) const;
    // The statistics of the method in the order of the step and of the flush.
    std::vector<Statistics*> BeginOrderStatistics();
    std::vector<Statistics*> StepStatistics();

    // --- Settings -------------------------------------------------------
    int snowMethod = 0;
    double transzone = 0.0;  // [K]
    double T0R = 0.0;        // [C]
    double T0 = 0.0;         // [C]
    double CWH = 0.0;        // liquid holding capacity, fraction of the solid storage
    double CRFR = 0.0;       // refreezing coefficient
    double C0 = 0.0;         // [mm/(K d)]
    double C1 = 0.0;         // [mm/(K d)]
    double C2 = 0.0;         // [mm/(K d) per m/s]
    double z0 = 0.0;         // read, not used
    double RMFMIN = 0.0;     // seasonal melt factor bounds [-]
    double RMFMAX = 0.0;
    double ALBsnow_min = 0.0;          // [-]
    double ALBsnow_max = 0.0;          // [-]
    double maxDepositionSlope = 55.0;  // [deg]
    double maxDepositionFactor = 1.0;  // [-]
    double minSlideSlope = 30.0;       // [deg]
    double slideMassFrac = 0.01;       // [-]
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double rmfMean = 0.0;
    double rmfAmplitude = 0.0;
    double seasonFrequency = 0.017214206;
    double seasonPhase = -80.0;
    // Radiation factors of ice and snow; set with the glaciers.
    double aIceMean = 0.0;
    double aIceAmplitude = 0.0;
    double aSnowMean = 0.0;
    double aSnowAmplitude = 0.0;
    int firstStateRow = 0;
    int lastStateRow = 0;
    bool wholeGridRows = false;
    bool interceptionBeforeSnow = false;
    int lakeFlowControl = 0;
    int landuseLayerCount = 1;
    std::string storageFileName;
    bool storageNameKept = false;
    bool storageAppend = true;
    StorageWrite storageWrite = StorageWrite::kNone;
    // Outflows of the glacier storages per subbasin 1..n; empty without glaciers.
    std::vector<double> Qice_slr, Qfirn_slr, Qsnow_slr;
    void WriteStorageSection(bool append);
    [[noreturn]] void StorageMismatchError(const std::string& label, double current, double stored);
    // Reads one stored value and compares it with `current`: a relative
    // difference above 1e-5 (or a stored 0 for a current value that is not)
    // ends the run (71).
    void ReadAndCompareStorageValue(StorageFileReader& reader, const std::string& path,
                                    double current, const std::string& label);
    std::string waterInputName;  // pool names of the two inputs, for warnings
    std::string temperatureName;

    GridOutput rainGrid, snowGrid, snowDaysGrid, snowAgeGrid, outflowGrid, meltOnlyGrid, solidGrid,
        liquidGrid, totalGrid, snowTempGrid, surfTempGrid, inputMassGrid, mobileMassGrid,
        depositionGrid;
    StatisticsOutput rainOut, snowOut, snowDaysOut, snowAgeOut, albedoOut, outflowOut, meltOnlyOut,
        storageOut, snowTempOut, surfTempOut, inputMassOut, mobileMassOut, depositionOut;

    // --- Inputs (pool grids, not owned) ------------------------------------
    double** elevationGrid = nullptr;            // [m]
    double** waterInput = nullptr;               // [mm per step]
    double** temperatureInput = nullptr;         // [C]
    double** nightTemperatureInput = nullptr;    // [C]
    double** windSpeedInput = nullptr;           // [m/s]
    double** vaporPressureInput = nullptr;       // [hPa]
    double** albedoGrid = nullptr;               // [-]
    std::vector<double**> landuseLayers;         // entries 1..landuseLayerCount
    double** snowEvaporationInput = nullptr;     // [mm per step]
    double** cloudinessInput = nullptr;          // [-]
    double** airHumidityInput = nullptr;         // [-]
    double** globalRadiationInput = nullptr;     // [W/m2]
    double** surfaceTemperatureInput = nullptr;  // [K] or [C]
    double** slideFraction1 = nullptr;           // north neighbour weight [-]
    double** slideFraction2 = nullptr;           // west
    double** slideFraction3 = nullptr;           // east
    double** slideFraction4 = nullptr;           // south
    double** slopeAngle = nullptr;               // [deg]
    double** depositionIndex = nullptr;          // [-]
    double** lakeCodes = nullptr;
    double** pondingStorage = nullptr;          // [mm]
    double** radiationCorrection = nullptr;     // [-]
    double** subbasinRunoff = nullptr;          // [mm]
    double** responseUnitGrid = nullptr;        // "HydrologicResponseUnits"
    double** masterResponseUnitGrid = nullptr;  // "MasterHydrologicResponseUnits"
    // Master cell (row, column) of each unit number; (0, 0) for none.
    ResponseUnitMasters responseUnitMasters;
    ModuleZones subbasins;

    // --- State and step grids (registered by the module) --------------------
    double** snowStorageSolid = nullptr;   // [mm]
    double** snowStorageLiquid = nullptr;  // [mm]
    double** snowStorageTotal = nullptr;   // [mm]
    double** daysSnow = nullptr;           // [d]
    double** snowAge = nullptr;            // [d]
    double** snowTemp = nullptr;           // [K]
    double** surfTemp = nullptr;           // [K]
    double** snowFraction = nullptr;       // [mm per step]
    double** rainFraction = nullptr;       // [mm per step]
    double** snowcoverOutflow = nullptr;   // [mm per step]
    double** meltFromSnowcover = nullptr;  // [mm per step]
    double** inputMass = nullptr;          // [mm]
    double** mobileMass = nullptr;         // [mm]
    double** deposition = nullptr;         // [mm]
    double** maxDeposition = nullptr;      // [mm]
    double** elevOrderRow = nullptr;
    double** elevOrderCol = nullptr;
    std::vector<OwnedGrid> ownedGrids;
    std::vector<double> slideScratch;  // the slides' kept snow per cell [mm]
    snow::SlideWalk slideWalk;         // built at the first slide phase
    ZoneCells statisticsCells;         // the statistics files' cells, built at the first step
    // The glacier statistics' cells by subbasin, built at the first step, and
    // the file whose cell weights they hold.
    ZoneCells glacierStatisticsCells;
    const zonalstatistic* glacierStatisticsWeights = nullptr;
    // Snow-free albedo of each cell for the day bareAlbedoDay, and the
    // land-use entry it was computed for (0: not yet); cell r (ncols + 1) + c.
    // Filled by the cell step, each row its own cells.
    mutable std::vector<double> bareAlbedos;
    // Water input of every cell's steps of the last hour [mm], FreshSnowSlots()
    // values per cell (r (ncols + 1) + c), one per position within the hour;
    // kept in the storage content file.
    mutable std::vector<double> freshSnowSums;
    // The minute of the last step of the run the storage content file
    // continues (-1: none); the first step checks that it follows it.
    long restoredFreshSnowMinute = -1;
    mutable std::vector<int> bareAlbedoEntries;
    long bareAlbedoDay = -1;
    int nextPoolIndex = 0;

    Statistics outflowStats, meltOnlyStats, storageStats, snowDaysStats, snowAgeStats, snowStats,
        rainStats, albedoStats, snowTempStats, surfTempStats, inputMassStats, mobileMassStats,
        depositionStats;

    // --- Values of the step --------------------------------------------------
    snow::PointSnowParameters stepParameters;  // the point model's settings of the step
    double currentMeltFactor = 1.0;
    double currentAsnow = 0.0;
    double currentAice = 0.0;

    // --- Glaciers -------------------------------------------------------------
    snow::GlacierSettings glacierSettings;
    GridOutput firnMeltGrid, iceMeltGrid, firnStackGrid, massBalanceGrid, oldMassBalanceGrid,
        solidGGrid, liquidGGrid, totalGGrid, meltGGrid, surfTempGGrid, snowTempGGrid, evapGGrid;
    StatisticsOutput qfirnOut, qiceOut, qglacOut, qSnowOnGlacOut, firnOut, gmbOut1, gmbOut2,
        snowWithoutGlaciersOut;
    double** glacierGrid = nullptr;            // share [-] or codes 1 ice, 2 firn
    double** glacierCodes = nullptr;           // "GlacierCodes"
    double** debrisGrid = nullptr;             // [-]
    double** glacierRadiationInput = nullptr;  // I of the radiation index
    double** meltFromFirn = nullptr;           // [mm per step over the glacier part]
    double** meltFromIce = nullptr;
    double** firnWE = nullptr;       // "firn_WE_stack" [mm]
    double*** firnStack = nullptr;   // levels 0..firn_levels, level 0 the sum [mm]
    double** massBalance = nullptr;  // "GlacierMassBalance" [mm]
    double** oldMassBalance = nullptr;
    double** solidOnGlacier = nullptr;  // [mm over the glacier part]
    double** liquidOnGlacier = nullptr;
    double** totalOnGlacier = nullptr;
    double** snowMeltOnGlacier = nullptr;
    double** snowTempOnGlacier = nullptr;
    double** surfTempOnGlacier = nullptr;
    double** snowEvaporationOnGlacier = nullptr;
    double** glacierGridOld = nullptr;  // "GlacierizedCellsOld"
    double** glacierCodesOld = nullptr;
    int firnStackIndex = 0;
    long firnStackFirstRow = 0;
    long firnStackLastRow = 0;
    std::vector<int> glacierFlags;  // subbasins 0..n: 1 with glacier cells
    std::vector<snow::SubbasinGlacierShare> subbasinGlacierShares;
    std::vector<snow::GlacierStepSums> glacierStepSums;
    // The sums of one row, one record per run of cells of one subbasin.
    struct RowGlacierSums {
        int subbasin = 0;
        snow::GlacierStepSums sums;
    };
    std::vector<std::vector<RowGlacierSums>> glacierRowSums;  // rows 0..nrows
    snow::GlacierMeltParameters glacierStepParameters;        // the melt factors of the step
    std::vector<double> meanIceMelt, meanFirnMelt, meanSnowMeltOnGlacier;
    std::vector<double> glacierRunoff;  // R of the step per subbasin [mm]
    Statistics qfirnStats, qiceStats, qSnowOnGlacStats, qglacStats, snowWithoutGlaciersStats,
        firnStats, gmbStats1, gmbStats2;
    std::vector<snow::GlacierRecord> glacierList;
    std::map<int, std::size_t> glacierIndexMap;
    long lastAnnualUpdateYear = -1;                // year of the last annual update
    double annualUpdateWater = 0.0;                // change of the water by the annual updates
    std::vector<double> annualUpdateStorageWater;  // of the glacier storages, per subbasin
    double annualUpdateFirnWater = 0.0;            // snow of the glacier parts become firn
    bool glacierSharesChanged = false;             // an annual update changed "GlacierizedCells"

    // --- Permafrost -------------------------------------------------------------
    snow::PermafrostSettings permafrostSettings;
    StatisticsOutput thawDepthOut;
    Statistics thawDepthStats;
    double** thawCoefficient = nullptr;  // [m d^-1/2]
    double** thawDepth = nullptr;        // [m]
    double** rootDepth1 = nullptr;       // [m]
    double** snowFreeDays = nullptr;     // [d]
    double** snowCoverDays = nullptr;    // [d]
    bool rootDepthToStartThaw = false;   // the next step starts a warm run
};

// Inline: the cell loop builds the inputs of every cell. Only the inputs
// the row has are set; the others keep the defaults of RowGrids.
// The inputs a method does not read are left as they are.
template <int M>
inline const snow::PointSnowCell& schneemodellklasse::CellInputs(const SnowRow& g, int c,
                                                                 double p) const {
    constexpr bool any = M == 0;
    snow::PointSnowCell& cell = g.cell;
    cell.precipitation = p;
    if (g.lake != nullptr) cell.pondedLake = g.lake[c] > 0.0 && g.pond[c] > 0.0;
    if constexpr (any || snow::IsDepositionMethod(M)) {
        if (g.depositionIndex != nullptr) cell.depositionIndex = g.depositionIndex[c];
    }
    if constexpr (any || snow::NeedsWindSpeed(M)) {
        if (g.wind != nullptr) cell.windSpeed = g.wind[c];
    }
    if constexpr (any || M == 4) {
        if (g.vapour != nullptr) cell.vaporPressure = g.vapour[c];
    }
    if constexpr (any || snow::IsCombinationMethod(M)) {
        if (g.radiationCorrection != nullptr) cell.radiationCorrection = g.radiationCorrection[c];
    }
    if (g.humidity != nullptr) {
        if constexpr (any || snow::IsEnergyBalanceMethod(M)) {
            cell.airHumidity = g.humidity[c];
            cell.cloudiness = g.cloudiness[c];
            cell.globalRadiation = g.radiation[c];
            cell.albedo = g.albedo[c];
            cell.elevation = g.elevation[c];
        }
        // Methods 5 to 14 start from the surface temperature input.
        if constexpr (any || M >= 5) {
            if (g.surfaceInput != nullptr) cell.surfaceTemperatureInput = g.surfaceInput[c];
        }
    }
    return cell;
}

inline bool schneemodellklasse::SubbasinCell(int r, int c) const {
    return subbasins.grid != nullptr && subbasins.grid[r] != nullptr &&
           subbasins.grid[r][c] > nodataValue;
}

// Subbasin index 1..n of a cell of the snow model's zones, 0 outside.
inline int schneemodellklasse::SubbasinOf(int r, int c) const {
    if (!SubbasinCell(r, c)) return 0;
    const double value = subbasins.grid[r][c];
    if (!(value >= 0.0 && value <= static_cast<double>(subbasins.largestCode))) return 0;
    return subbasins.index[static_cast<std::size_t>(value)];
}
