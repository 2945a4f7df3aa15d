// Potential and real evapotranspiration (module "evapotranspiration"):
// potential evapotranspiration by Penman-Monteith per vegetation layer,
// Hamon, Wendling or Haude, the global radiation corrected for exposition,
// the cloudiness and the day and night temperatures; evaporation served
// from the snow cover; and real evapotranspiration from the soil water. The
// run steps it through its three step operations, not through TimeStep.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/response_units.h"
#include "framework/row_buffer_action.h"
#include "framework/storage_file.h"
#include "framework/zone_cells.h"
#include "water/penman_monteith.h"

class zonalstatistic;

// Failure codes of the module's checks.
inline constexpr int kEvapotranspirationValueFailure = 10;
inline constexpr int kEvapotranspirationMethodFailure = 44;
inline constexpr int kEvapotranspirationMonthlyFailure = 45;
inline constexpr int kEvapotranspirationInputFailure = 46;

class verdunstungsmodellklasse : public teilmodellklasse {
  public:
    // Bits of the meteorological inputs found.
    enum InputBit : int {
        kTemperatureInput = 128,
        kVapourPressureInput = 64,
        kHumidityInput = 32,
        kWindSpeedInput = 16,
        kSunshineInput = 8,
        kRadiationInput = 4,
        kAirPressureInput = 1,
    };
    enum Method : int { kPenmanMonteith = 1, kHamon = 2, kWendling = 3, kHaude = 4 };

    // Reads the module's section "[evapotranspiration]", looks up its inputs
    // and registers its grids and statistics; failures go to `error`.
    verdunstungsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                             StatisticsRegistryEntry* registry, int registrySize,
                             const ModuleArguments& args);
    ~verdunstungsmodellklasse() override;

    // Looks up the soil model's "soil_storage" and "available_soil_moisture".
    virtual void LinkSoilStorageGrids();
    // The radiation correction factors; null when that correction is off.
    virtual void SetRadiationCorrectionGrid(double** grid);
    virtual void SetSnowStorageGrid(double** grid);
    // The glacier share [-] of every cell, the grid the run hands to every
    // module (the snow module's); null without glaciers.
    void SetGlacierGrid(double** share) { glacierGrid = share; }
    // Snow method number (0 when the snow model is off); kept also when the
    // module is off.
    virtual void SetSnowMethod(int method);
    virtual void ReadLakeModelSection(const char* sectionName);
    virtual void PotentialEvapotranspirationStep(long hour, long day, long month, long year);
    virtual void SnowEvaporationStep(long hour, long day, long month, long year);
    virtual void RealEvapotranspirationStep(long hour, long day, long month, long year);
    // The opening of the real step alone: date, progress line, the
    // interception evaporation grid once it exists, the statistics' step.
    virtual void BeginRealEvapotranspirationStep(long hour, long day, long month, long year);
    virtual void NoOperation() {}
    // The closing of the real step alone: the real values of every layer
    // into the statistics with glacier weights, the statistics' step ended.
    virtual void AddRealEvapotranspirationStatistics();
    // Writes the buffered rows of every statistics file.
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    void ReleaseModule() override;
    // The section "[evapotranspiration]" of the storage content file: the
    // relative sunshine of the day's daylight steps ("SSDTemp") that the
    // night steps use, with its daylight step counter, and the "albedo" grid
    // the last step left. The name is kept for the writer; read mode 1, the
    // warm start from the state grids, reads the section (file missing: 64,
    // section missing or not fitting: 71).
    void ReadStorageSection(const char* fileName, int readMode);
    // Whether the section is appended (else it starts the file).
    void SetStorageAppend(bool append) { storageAppend = append; }
    // What the release did with the section.
    StorageWrite GetStorageWrite() const { return storageWrite; }

    int GetMethod() const { return method; }
    int GetLayerCount() const { return layerCount; }
    int GetInputFlags() const { return inputFlags; }
    int GetNetRadiationGiven() const { return netRadiationGiven; }
    double GetSunshineThreshold() const { return sunshineThreshold; }

  protected:
    // One statistics file with its own copy of the zone table.
    struct Statistics {
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> file;
    };
    // A grid the module registers and owns.
    struct OwnGrid {
        double** data = nullptr;
        int index = 0;
    };

    int method = 0;
    int layerCount = 1;  // L, vegetation layers
    int snowMethod = 0;
    int inputFlags = 0;
    int netRadiationGiven = 0;
    int lakeFlowControl = 0;
    int lakeInitMethod = 0;

    // Open-water parameters of "[lake_model]".
    double openWaterCanopyResistance = 0.0;  // [s/m]
    double openWaterRoughness = 0.0;         // z0_OpenWater [m]
    double openWaterLeafAreaIndex = 0.0;
    double openWaterAlbedo = 0.0;
    double openWaterCover = 0.0;

    // Input grids (owned by their producers); null when absent.
    double** albedoGrid = nullptr;               // [-]
    double** elevationGrid = nullptr;            // [m]
    double** humidityGrid = nullptr;             // relative humidity [-]
    double** vapourPressureGrid = nullptr;       // [hPa]
    double** airPressureGrid = nullptr;          // [hPa]
    double** radiationGrid = nullptr;            // global or net radiation [Wh/m2 per step]
    double** globalRadiationGrid = nullptr;      // "global_radiation" when present [Wh/m2 per step]
    double** netRadiationGrid = nullptr;         // "net_radiation" when used [Wh/m2 per step]
    double** sunshineGrid = nullptr;             // relative sunshine duration [-]
    double** windSpeedGrid = nullptr;            // [m/s]
    double** temperatureDay = nullptr;           // [C]
    double** temperatureNight = nullptr;         // [C]
    double** haudeTemperature = nullptr;         // 14-h temperature of Haude [C]
    double** availableSoilMoisture = nullptr;    // usable field capacity [mm]
    double** soilStorage = nullptr;              // relative soil water content [-]
    double** snowStorage = nullptr;              // solid snow storage [mm]
    double** radiationCorrection = nullptr;      // [-], null: no correction
    double** glacierSolidSnow = nullptr;         // [mm]
    double** glacierSnowEvaporation = nullptr;   // [mm]
    bool glacierSnowLookedUp = false;            // the two above, at the first step
    double** interceptionEvaporation = nullptr;  // [mm]
    double** soilEvaporationResistance = nullptr;  // [s/m]
    double** lakeCodes = nullptr;
    double** pondingGrid = nullptr;  // [mm]
    double** glacierGrid = nullptr;  // glacier share [-], handed over by the run
    double** responseUnitGrid = nullptr;
    double** masterResponseUnitGrid = nullptr;
    // Master cell (row, column) of each response unit; row 0: no master.
    ResponseUnitMasters responseUnitMasters;

    // Per-layer grids, entries 0..L (entry 0 of the looked-up ones unused,
    // except landuse[0], the multilayer grid "landuse" when L > 1).
    std::vector<OwnGrid> potTranspiration;     // [mm]
    std::vector<OwnGrid> realTranspiration;    // [mm]
    std::vector<OwnGrid> potInterceptionEvap;  // [mm]
    std::vector<double**> landuse;
    std::vector<double**> rootDepth;               // [m]
    std::vector<double**> leafAreaIndex;           // [-]
    std::vector<double**> vegetationCover;         // [-]
    std::vector<double**> canopyResistance;        // [s/m]
    std::vector<double**> interceptionResistance;  // [s/m]
    std::vector<double**> roughnessLength;         // [m]

    // Result grids.
    OwnGrid potentialEvaporation;  // [mm]
    OwnGrid realEvaporation;       // [mm]
    OwnGrid snowEvaporation;       // [mm]
    OwnGrid correctedRadiation;    // "AspectCorrectedGlobalRadiation" [Wh/m2]
    OwnGrid cloudiness;            // [-]
    OwnGrid sunshineAccumulator;   // "SSDTemp" [-]

    // Parameters of the section.
    std::array<double, 14> hamonFactors{};       // PEC: 1..12 the months, 0 December, 13 January
    std::array<double, 14> haudeFactors{};       // fh, the same layout
    std::array<double, 14> monthlyAmplitudes{};  // [K], the same layout
    double coastFactor = 0.0;                    // fk of Wendling
    double amplitudeHeightScale = 0.0;           // [m]
    double amplitudeFractionDay = 0.0;
    double amplitudeFractionNight = 0.0;
    double annualVariability = 0.0;
    double sunshineThreshold = 0.0;
    std::array<double, 4> radiationCoefficients{};  // CR; CR[0] the diffuse fraction
    std::array<double, 4> sunshineCoefficients{};   // CS
    double transmissivityMean = 0.0;
    double transmissivityAmplitude = 0.0;

    // State of the potential step.
    std::vector<double> solarElevationSines;  // per daylight sub-interval (0-based)
    int subIntervalCount = 0;
    double subIntervalHours = 0.0;     // [h]
    double transmissivityOfDay = 0.0;  // [-]
    double logTransmissivityOfDay = 0.0;
    int daylightStepCount = 0;         // daylight steps of the current day
    int inDaylight = 0;                // 1 while a run of daylight steps lasts
    double amplitudeOfDay = 0.0;       // [K]
    double annualAmplitudeTerm = 0.0;  // [-]
    int dayOfYear = 0;
    bool nightStep = false;         // no radiation is derived in this step
    double hamonFactorOfDay = 0.0;  // PEC of the day [-]

    // A grid changed in place each step. A producer that rewrites it every
    // step gives a new value; a cell that still holds what the module wrote
    // takes its original value from the copy, so the change never adds up.
    struct InPlaceGrid {
        double** grid = nullptr;
        double** original = nullptr;
        double** written = nullptr;
    };
    InPlaceGrid dayTemperatureChange;
    InPlaceGrid nightTemperatureChange;
    InPlaceGrid radiationChange;

    // Statistics, per layer 0..L and one each for the other results.
    std::vector<Statistics> potTranspirationStats;
    std::vector<Statistics> potInterceptionStats;
    std::vector<Statistics> realTranspirationStats;
    Statistics potentialEvaporationStats;
    Statistics realEvaporationStats;
    Statistics snowEvaporationStats;
    Statistics correctedRadiationStats;
    Statistics cloudinessStats;

    // The values of one cell the potential step derives before the method.
    struct CellRadiation {
        double corrected = 0.0;     // "AspectCorrectedGlobalRadiation" [Wh/m2]
        double netShortwave = 0.0;  // [Wh/m2]
        double sunshine = 0.0;      // relative sunshine s [-]
        double relative = 0.0;      // relative radiation H [-]
        double albedo = 0.0;
        bool openWater = false;     // a lake cell with ponding water
        double netRadiation = 0.0;  // [Wh/m2], when given
        // Air pressure [hPa] formed for the clear-sky radiation, at this
        // temperature (NaN: none formed).
        double pressure = 0.0;
        double pressureTemperature = std::numeric_limits<double>::quiet_NaN();
    };
    // Nodata inputs met in the potential step: temperature, humidity, vapour
    // pressure, wind speed, radiation, sunshine.
    static constexpr int kNodataKinds = 6;
    using NodataCounts = std::array<long, kNodataKinds>;

    void WriteStorageSection();
    [[noreturn]] void StorageMismatchError(const std::string& label, double current, double stored);

    // Storage content file; empty until a name is handed over.
    std::string storageFileName;
    bool storageAppend = true;
    StorageWrite storageWrite = StorageWrite::kNone;

    void WriteProgressLine(const char* text, long hour, long day, long month, long year);
    void ReadLakeValues(const std::string& section);
    // Inline: the real step and its statistics ask it for every cell.
    double GlacierShare(int r, int c) const {
        if (glacierGrid == nullptr) return 0.0;
        const double g = glacierGrid[r][c];
        return g < 0.0 ? 0.0 : (g > 1.0 ? 1.0 : g);
    }
    bool IsStepCell(int r, int c) const;
    // Response-unit mode: the two unit grids and the master of every unit.
    void SetUpResponseUnits();
    // Every active member cell of a unit takes its master cell's values of `grids`.
    void CopyFromMasters(const std::vector<double**>& grids);
    static double TakeFromSoil(double demand, double theta, double capacity, double& storage);
    // The rows of one grid row that the real step's cells read and write,
    // looked up once per row: per layer 1..L (index k - 1) its land use,
    // demand and real transpiration.
    struct RealLayerRow {
        const double* landuse = nullptr;
        double* demand = nullptr;
        double* real = nullptr;
    };
    struct RealRow {
        const double* zone = nullptr;
        const double* regions = nullptr;  // null: every region is this process's
        const double* glacier = nullptr;  // null: no glacier shares
        double* storage = nullptr;
        const double* capacity = nullptr;
        const double* lakeCodes = nullptr;  // null: no lake cells
        double* ponding = nullptr;
        const double* interception = nullptr;  // null: not yet found
        const double* snowEvaporation = nullptr;
        const double* potentialEvaporation = nullptr;
        double* realEvaporation = nullptr;
        double* total = nullptr;  // real transpiration of layer 0
        std::vector<RealLayerRow> layers;
    };
    void SetUpRealRow(int r, RealRow& row) const;
    // The rows the snow evaporation's cells read and write; of each layer
    // its land use and demand.
    struct SnowEvaporationRow {
        const double* zone = nullptr;
        const double* regions = nullptr;      // null: every region is this process's
        const double* masterUnits = nullptr;  // response-unit mode
        double* snow = nullptr;
        const double* glacier = nullptr;  // null: no glacier shares
        double* potentialEvaporation = nullptr;
        double* snowEvaporation = nullptr;
        double* glacierSnowEvaporation = nullptr;  // null: no glacier snow
        double* glacierSnow = nullptr;
        std::vector<RealLayerRow> layers;
    };
    void SetUpSnowEvaporationRow(int r, SnowEvaporationRow& row) const;
    // `energyBalance`: the snow method serves the evaporation itself.
    void SnowEvaporationCell(const SnowEvaporationRow& row, int c, bool energyBalance) const;
    void RealCell(const RealRow& row, int c) const;
    // `withSnowEvaporation`: the snow-evaporation statistics too.
    // The enabled files of the real step's statistics, by task (a layer k,
    // or kEvaporation, kSnowEvaporation), and their cells.
    static constexpr int kEvaporation = -1;
    static constexpr int kSnowEvaporation = -2;
    // Files whose cells all count with their values and weight 1 go
    // through ZoneCells::AddSources (`plain`); the others (`tasks`) follow
    // the rules of AddRealStatistics.
    struct RealStatisticsTasks {
        std::vector<int> tasks;
        std::vector<ZoneCells::Source> plain;
        const ZoneCells* cells = nullptr;
    };
    // `rowsWritten`: the step's rows have just been computed, so an absent
    // layer holds 0 in its real transpiration.
    RealStatisticsTasks RealStatisticsOfStep(bool withSnowEvaporation, bool rowsWritten);
    // The cells [begin, end) of zone `zone` into the file of `task`.
    void AddRealZone(const ZoneCells& cells, int task, int zone, const ZoneCells::Cell* begin,
                     const ZoneCells::Cell* end) const;
    void AddRealStatistics(const RealStatisticsTasks& of, RowTeam& team);
    void EndRealStatistics();
    void BeginPotentialStep(long hour, long day, long month, long year);
    void PrepareDaylight(long month, long day);
    void AccumulateSunshineRuns();
    void PrepareAmplitude(long day, long month);
    // The rows of one grid row that the potential step's cells read and
    // write, looked up once per row (null where the grid is absent): per
    // cell inputs and results, then for Penman-Monteith per layer 1..L
    // (index k - 1) its parameters, its outputs and its kept terms.
    struct PenmanLayerRow {
        const double* landuse = nullptr;
        const double* leafAreaIndex = nullptr;
        const double* cover = nullptr;
        const double* canopyResistance = nullptr;
        const double* interceptionResistance = nullptr;
        const double* roughness = nullptr;
        double* potTranspiration = nullptr;
        double* potInterception = nullptr;
        double* realTranspiration = nullptr;
        penman_monteith::LayerMemo* memo = nullptr;  // of column 1
    };
    struct PotentialRow {
        int r = 0;
        const double* zone = nullptr;
        const double* regions = nullptr;      // null: every region is this process's
        const double* masterUnits = nullptr;  // response-unit mode
        const double* haudeTemperature = nullptr;
        const double* radiation = nullptr;
        const double* globalRadiation = nullptr;
        const double* sunshine = nullptr;
        const double* netRadiation = nullptr;
        const double* radiationCorrection = nullptr;
        const double* albedo = nullptr;
        const double* lakeCodes = nullptr;  // null: no open water
        const double* ponding = nullptr;
        double* sunshineAccumulator = nullptr;
        double* correctedRadiation = nullptr;
        double* cloudiness = nullptr;
        double* realEvaporation = nullptr;
        double* snowEvaporation = nullptr;
        const double* temperatureDay = nullptr;
        const double* temperatureNight = nullptr;
        const double* elevation = nullptr;
        const double* windSpeed = nullptr;
        const double* soilResistance = nullptr;
        const double* vapourPressure = nullptr;  // null: from the humidity
        const double* humidity = nullptr;
        const double* airPressure = nullptr;        // null: from the elevation
        const double* multilayerLanduse = nullptr;  // null: one set of canopy terms
        double* potTranspiration = nullptr;         // layer 0
        double* potInterception = nullptr;
        double* realTranspiration = nullptr;
        double* potentialEvaporation = nullptr;
        // The inputs whose nodata leaves the cell without demand, each with
        // the kind it is counted as, in the order HasNodataInput tests them.
        struct NodataCheck {
            const double* values = nullptr;
            int kind = 0;
        };
        std::array<NodataCheck, 8> nodataChecks{};
        int nodataCheckCount = 0;
        penman_monteith::PartTerms nightTerms;  // of the step's parts
        penman_monteith::PartTerms dayTerms;
        std::vector<PenmanLayerRow> layers;
    };
    void SetUpPotentialRow(int r, PotentialRow& row);
    void SetUpNodataChecks(PotentialRow& row) const;
    void SetUpPenmanLayers(int r, PotentialRow& row);
    // The cells of a row. Which parts of the step (night, day) Penman-Monteith
    // forms is the same for every cell of a step, and so is the number of
    // layers (Layers: 1, 2, or 0 for any), so both are decided once per row
    // and each kind has a cell of its own, without the code that does not run.
    void PotentialCells(const PotentialRow& row, NodataCounts& nodata);
    template <int Layers>
    void PotentialCellsOfParts(bool night, bool day, const PotentialRow& row, NodataCounts& nodata);
    template <bool Night, bool Day, int Layers>
    void PotentialCellsOfKind(const PotentialRow& row, NodataCounts& nodata);
    template <bool Night, bool Day, int Layers>
    void PotentialCell(const PotentialRow& row, int c, NodataCounts& nodata);
    bool HasNodataInput(const PotentialRow& row, int c, NodataCounts& nodata) const;
    CellRadiation RadiationOfCell(const PotentialRow& row, int c, double temperature);
    template <bool Night, bool Day, int Layers>
    void PenmanMonteithCell(const PotentialRow& row, int c, const CellRadiation& radiation);
    void SplitDayTemperature(int r, int c, double z, double relative, double& dayT, double& nightT);
    struct CanopyTerms {
        double extinction = 0.3;      // k
        double leafAreaScale = 10.0;  // F [s/m per unit of leaf area]
    };
    CanopyTerms CanopyTermsOfCell(const PotentialRow& row, int c) const;
    int LowestPresentLayer(const PotentialRow& row, int c, int layers) const;
    void OneFormulaCell(int r, int c, const CellRadiation& radiation);
    void SetCellPotentials(int r, int c, double value);
    std::vector<ZoneCells::Source> PotentialStatisticsSources();
    void EndPotentialStep(long hour, long day, long month, long year,
                          const std::vector<NodataCounts>& nodata);
    // The value of an in-place grid before this step's change.
    static double OriginalValue(InPlaceGrid& g, int r, int c);
    static void WriteChanged(InPlaceGrid& g, int r, int c, double value);
    void MakeInPlaceGrid(InPlaceGrid& g, double** grid);

  private:
    struct GridFile {
        std::string name;
        int writeCode = 0;
    };
    struct StatisticsFile {
        std::string name;
        int code = 0;
    };
    struct SectionValues {
        GridFile potTranspiration;
        StatisticsFile potTranspirationStats;
        GridFile realTranspiration;
        StatisticsFile realTranspirationStats;
        GridFile potentialEvaporation;
        StatisticsFile potentialEvaporationStats;
        GridFile realEvaporation;
        StatisticsFile realEvaporationStats;
        GridFile snowEvaporation;
        StatisticsFile snowEvaporationStats;
        GridFile potInterception;
        StatisticsFile potInterceptionStats;
        StatisticsFile correctedRadiationStats;
        StatisticsFile cloudinessStats;
    };

    void Construct(StatisticsRegistryEntry* registry, int registrySize);
    void ReadSection(SectionValues& values);
    void CheckMethodAndStep();
    void ReadMonthlyTable(std::array<double, 14>& table, const char* what);
    void ReadRadiationAndTemperatureLines(SectionValues& values);
    // Up to `count` numbers read as fscanf("%lf") would, also across lines;
    // returns how many were read.
    int ReadDirectNumbers(double* values, int count);
    void SkipRestOfLine();
    void CheckCoefficients();
    void CloseSection();
    void FindInputs();
    void LookUpGrids();
    double** Require(const std::string& gridName);
    void RegisterGrids(const SectionValues& values);
    OwnGrid RegisterOwnGrid(int index, const std::string& fileName, const std::string& gridName,
                            int writeCode, double activeValue);
    void CreateStatistics(const SectionValues& values, StatisticsRegistryEntry* registry,
                          int registrySize);
    void MakeStatistics(Statistics& statistics, const StatisticsFile& file,
                        const std::string& description, const std::string& moduleName,
                        int precision, StatisticsRegistryEntry* registry, int registrySize);
    // Inline: every cell loop of the module asks it.
    bool IsActiveCell(int row, int column) const {
        if (zoneGrid[row][column] == nodataValue) return false;
        return instanceRegions == nullptr || instanceRegions[row][column] == processNumber;
    }
    // Whether a vegetation layer of the cell holds a land use.
    bool AnyLayerPresent(int r, int c) const;
    // The statistics cells by zone, built at their first use with the cell
    // weights of `weights`: the cells of the steps (in HRU mode only the
    // master units') and every active cell.
    const ZoneCells& StepZoneCells(const zonalstatistic& weights);
    const ZoneCells& ActiveZoneCells(const zonalstatistic& weights);
    int ZoneOfCode(double code) const;

    ZoneCells stepZoneCells;
    ZoneCells activeZoneCells;
    // Penman-Monteith's kept terms per layer 1..L and cell of rows
    // firstRow..lastRow, allocated at the first potential step.
    std::vector<penman_monteith::LayerMemo> layerMemos;
    penman_monteith::LayerMemo* LayerMemoOf(int k, int r, int c) {
        const std::size_t rows = static_cast<std::size_t>(lastRow - firstRow + 1);
        return &layerMemos[((static_cast<std::size_t>(k) - 1) * rows +
                            static_cast<std::size_t>(r - firstRow)) *
                               static_cast<std::size_t>(ncols) +
                           static_cast<std::size_t>(c - 1)];
    }
};
