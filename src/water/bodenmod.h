// Soil model with runoff generation (section "soil_model"): a TOPMODEL-type
// water balance on the subbasins of "zonegrid_soilmodel". Per cell a root
// zone, an unsaturated (drainage) zone, an interflow storage and an inactive
// storage; per subbasin the mean saturation deficit, the baseflow, a delayed
// baseflow storage, a flow-time delay line and a linear reservoir for the
// direct runoff. Each step writes every subbasin's runoff into
// `subbasinRunoff`, which the routing and the snow module read.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/row_buffer_action.h"
#include "framework/storage_file.h"
#include "framework/zone_cells.h"
#include "water/soil_kernels.h"

// The soil-model grids that the daily vegetation update rewrites (null when
// the soil model made none).
struct SoilVegetationGrids {
    double** soilStorageOld = nullptr;          // relative water content of the root zone [-]
    double** saturatedSoilPartition = nullptr;  // [-]
    double** inactiveFieldCapacity = nullptr;   // below the roots [mm]
    double** inactiveSoilMoisture = nullptr;    // relative filling below the roots [-]
};

// One record of a subbasin's flow-time delay line.
struct FlowTimeZoneRecord {
    double n;           // cells of the record's zones (weights at construction)
    double sx;          // weighted direct runoff on its way [mm]
    double zonenwert;   // zone number
    double rel;         // share of the subbasin's weight in the zone
    double RelCellSum;  // weight of the cells of the record's zones
};

// Failure codes of the soil model.
inline constexpr int kSoilParameterFailure = 1;
inline constexpr int kSoilLogFileFailure = 5;
inline constexpr int kSoilFlowTimeFailure = 6;
inline constexpr int kSoilTableFailure = 10;
inline constexpr int kSoilFirstZoneEmpty = 61;
inline constexpr int kSoilLakeMethodFailure = 211;

class bodenmodellklasse : public teilmodellklasse {
  public:
    // Reads "[soil_model]" and builds the model; failures go to `error`.
    bodenmodellklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                      int registrySize, const ModuleArguments& args);
    ~bodenmodellklasse() override;

    void TimeStep(long hour, long day, long month, long year) override;
    void InitTracers(int& error, int count, tracerclass* definitions,
                     StatisticsRegistryEntry* registry, int registrySize) override;
    void FreeTracers() override;
    void ReleaseModule() override;

    // Chooses once the water input grid of the soil model.
    virtual void SelectInputGrid(bool interceptionBeforeSnow);
    // Per-subbasin runoff [tracer][subbasin] when the switch is exactly 1, else null.
    virtual double** GetSubbasinRunoff();
    // Name of the storage content file when the module is on, else null.
    virtual const char* GetStorageFileName();
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    virtual void HandleRowBuffers(RowBufferAction action);
    // The lake flow control and initialisation method of `sectionName`.
    virtual void ReadLakeModelSection(const char* sectionName);
    // The snow module's glacier share per cell [0..1] and, per subbasin
    // 1..n, whether it holds glacier cells (both may be null).
    void SetGlacierGrids(double** glacierShare, const int* glacierSubbasins);

    // Read mode of the storage content file.
    int GetStorageReadMode() const { return storageReadMode; }
    // Whether the release appends its storage section or starts the file.
    void SetStorageAppend(bool append) { storageAppend = append; }
    // What the release did with the storage section.
    StorageWrite GetStorageWrite() const { return storageWrite; }
    const SoilVegetationGrids& GetVegetationGrids() const { return vegetationGrids; }
    // The soil model's own subbasins (from "zonegrid_soilmodel"); empty while off.
    ModuleZones& GetZones() { return zones; }
    // The water the model holds for subbasin z (1..n) after a step, in mm
    // times cell weight: the root zone, unsaturated zone and interflow
    // storages of its soil cells (per unit of their non-glacier area) less
    // the unused inactive capacity, less the mean saturation deficit over
    // the soil cells (beside the glaciers), plus the direct runoff on its way in the delay line and
    // the contents of the direct-runoff and delayed-baseflow reservoirs. Over
    // a step it changes by the water input less the runoff and the
    // evaporation taken from the root zone.
    double SubbasinWater(int z) const;
    // The weight of subbasin z's cells, lake cells included: its runoff in
    // mm times this is the volume that leaves it.
    double SubbasinWeight(int z) const { return subbasinWeight[static_cast<std::size_t>(z)]; }
    // A warm start from the cell states (read mode 1): puts the usable field
    // capacity of the storage content file into "available_soil_moisture",
    // once the set-up has made its grids for the warm start.
    void RestoreFieldCapacity();

  protected:
    // Grids of the cell states and fluxes, with their pool indices.
    enum StateGrid : int {
        kSD,
        kSUZ,
        kSIF,
        kSBia,
        kNFKia,
        kSSP,
        kSBold,
        kDirectflow,
        kInterflow,
        kPeakflow,
        kStateGridCount
    };
    // The statistics writers in their order.
    enum Statistic : int {
        kStatQD,
        kStatQI,
        kStatQB,
        kStatQBB,
        kStatQg,
        kStatSB,
        kStatSUZ,
        kStatSIF,
        kStatSD,
        kStatCount
    };
    // Per-row sums of the cell loop, added in row order after it, so the
    // result does not depend on the number of threads.
    struct RowSums {
        struct Subbasin {
            int z;
            double deficit;      // w (1 - g) SD over the soil cells
            double interflow;    // w (1 - g) QI
            double percolation;  // w (1 - g) q
            double recharge;     // w (1 - g) QBB recharge
        };
        struct Record {
            int z;
            int k;
            double sx;  // w (1 - g) QD
        };
        std::vector<Subbasin> subbasins;
        std::vector<Record> records;
        long nodataInputs = 0;
        void Clear() {
            subbasins.clear();
            records.clear();
            nodataInputs = 0;
        }
    };

    // Construction steps.
    void ReadSectionLines();
    void BuildZones();
    void LookUpGrids();
    void PrepareCells();
    void BuildFlowTimeZones();
    void WriteFlowTimeLog();
    void MakeStatistics(StatisticsRegistryEntry* registry, int registrySize);
    void ReadParameterTable();
    void ReadCodesRow(std::vector<char>& given);
    void ReadParameterRow(const char* rowName, const std::vector<char>& given,
                          std::vector<double>& target, int row);
    void CheckParameterRange(const char* rowName, int row, int code, double value);
    void ReadStorageSettings();
    void RegisterStateGrids();
    void ConvertAndInitialise();
    void SetInitialRunoff();
    // Ends the run (bad-value code) when the state grid `g` read for a warm
    // start holds an impossible value; g < 0 is the root-zone content.
    void CheckStateGrid(double** grid, const std::string& file, const std::string& poolName, int g);
    void FindStabilityGrids();
    [[noreturn]] void RaiseTableError(const std::string& what, bool extraLine = false);

    // Storage content file section.
    std::vector<double>* StorageParameterRow(int row);
    std::string StorageSectionText();
    void WriteStorageSection();
    void ReadStorageSection();
    // A mismatch of a value stored converted (`conversion` says how) gets a
    // second entry naming the parameter as the control file gives it.
    void ReadAndCompareStorageValue(StorageFileReader& reader, const std::string& path,
                                    double current, const std::string& label,
                                    const char* conversion = nullptr);
    [[noreturn]] void StorageMismatchError(const std::string& label, double control, double stored);
    [[noreturn]] void StorageReadError(StorageFileReader& reader, const std::string& path);
    // The date at whose end the states of the file hold, in its own section.
    std::string StateDateText() const;
    void CheckStateDate(StorageFileReader& reader, const std::string& path);
    // A stored outflow or storage `what` of subbasin z that is below 0.
    [[noreturn]] void ImpossibleStateError(StorageFileReader& reader, const std::string& path,
                                           const char* what, int z, double value);
    void RestoreDeficitsFromMean();
    // "available_soil_moisture" [mm] of the storage content file, rows 1..n
    // of ncols + 1 values; empty when none was read.
    std::vector<double> storedFieldCapacity;

    // Step parts.
    void AdvanceDelayLines();
    // A cell with at least this glacier share is all glacier: it keeps no soil.
    static constexpr double kAllGlacierShare = 0.99999;
    // The part of cell (r, c) beside its glacier, 0 for a cell all glacier.
    double LandShareNow(int r, int c) const {
        return glacierShare == nullptr ? 1.0 : LandShareOf(glacierShare[r][c]);
    }
    static double LandShareOf(double share) {
        const double g = std::clamp(share, 0.0, 1.0);
        return g >= kAllGlacierShare ? 0.0 : 1.0 - g;
    }
    // The part the soil last stepped over (the shares now before the first step).
    double LandShare(int r, int c) const {
        return steppedShares.empty() ? LandShareNow(r, c) : LandShareOf(steppedShares[Cell(r, c)]);
    }
    // The check of the glacier land of a step, made before its region:
    // whether the land must be found whatever the shares (at the first step
    // and when a subbasin's glacier flag changed), and whether the rows are
    // checked (as soon as there are shares of a last step).
    struct LandCheck {
        bool findLand = false;
        bool checkRows = false;
        // The rows were marked by an earlier loop of the region (one that
        // reads the shares anyway), so the check's own loop is not needed.
        bool rowsMarked = false;
    };
    LandCheck PrepareLandCheck();
    // A part of the team's region: marks the rows in `landRowMoved` where a
    // soil cell's glacier share moved, and then, where the land
    // must be found or moved, one thread moves it while the others wait.
    void CheckLand(RowTeam& team, const LandCheck& check);
    void MarkMovedLandRow(int r);
    std::vector<double> KeepLandVolumes();
    void KeepSaturatedZoneVolumes(const std::vector<double>& gains);
    // The saturated zone of a subbasin with glacier cells lies under the
    // part of its soil cells beside the glaciers.
    struct GlacierSubbasinLand {
        double weight = 0.0;  // sum of w (1 - g) over the soil cells beside the glaciers
        double offset = 0.0;  // mean TI' over them [mm]: the cells' deficits then average SDmean
    };
    void FindGlacierSubbasinLand();
    bool HasGlacier(int z) const { return glacierSubbasin != nullptr && glacierSubbasin[z] != 0; }
    // A subbasin all glacier keeps no saturated zone.
    bool WithoutLand(int z) const {
        return HasGlacier(z) && !(glacierLand[static_cast<std::size_t>(z)].weight > 0.0);
    }
    // The weight the mean deficit refers to.
    double SaturatedWeight(int z) const {
        return HasGlacier(z) ? glacierLand[static_cast<std::size_t>(z)].weight
                             : soilWeight[static_cast<std::size_t>(z)];
    }
    // The parts of TimeStep, in their order: the date and the delay lines;
    // the land, where it moved; the rows and their per-cell statistics, as
    // loops of a team's region; the subbasins, the statistics and the grids.
    void BeginSoilStep(long hour, long day, long month, long year);
    void MoveGlacierLand();
    std::vector<ZoneCells::Source> PrepareSoilRows();
    void SoilRows(RowTeam& team, const std::vector<ZoneCells::Source>& cellSources);
    void EndSoilStep(long hour, long day, long month, long year);
    void StepRow(int r, RowSums& sums) const;
    template <bool kGlacier, bool kLayers, bool kStability, bool kWeights>
    void StepRowOf(int r, RowSums& sums) const;
    void StepSubbasins(const std::vector<RowSums>& rows);
    std::vector<ZoneCells::Source> BeginCellStatistics();
    void WriteStatistics(long hour, long day, long month, long year);

    std::size_t Cell(int r, int c) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols + 1) +
               static_cast<std::size_t>(c);
    }
    double Weight(int r, int c) const;

    // --- Parameters -----------------------------------------------------
    int method = 1;                          // 2: with the delayed baseflow storage
    int layerCount = 1;                      // L, vegetation layers
    std::string gridNames[kStateGridCount];  // file names (peakflow's too)
    int writeCodes[kStateGridCount] = {};
    std::string statisticsNames[kStatCount];
    int statisticsCodes[kStatCount] = {};
    std::string storageFileName;
    bool storageAppend = false;
    // The date of the last step and the run's start, for the storage file.
    struct StepDate {
        long year = 0;
        long month = 0;
        long day = 0;
        long hour = 0;
        double minute = 0.0;
    };
    StepDate lastStep;
    StepDate runStart;
    StorageWrite storageWrite = StorageWrite::kNone;
    // Per subbasin 0..n, converted as the step uses them.
    std::vector<double> m, Tkorr, Kkorr, k_ELS_QD, SHmax, k_ELS_QI, k_ELS_QBB, alpha, SUZini, SDini,
        Pgrenz, Rrueck, QDsnow, codes;
    std::vector<SoilSubbasinParameters> parameters;
    std::vector<double> lambda, QB0;
    std::vector<double> subbasinWeight;  // all counted cells [weight]
    std::vector<double> soilWeight;      // counted cells less lake cells [weight]
    // Of the subbasins with glacier cells, from the glacier shares of the step.
    std::vector<GlacierSubbasinLand> glacierLand;
    // Per cell the glacier share of the last step (0 where the soil has no
    // cell); per subbasin the weight its mean deficit referred to then.
    std::vector<double> steppedShares;
    std::vector<double> saturatedWeights;
    std::vector<char> landRowMoved;     // rows 0..nrows, of the step's check
    std::vector<int> glacierFlagsSeen;  // the flags the glacier land was found with, 1..n

    // --- Grids (pool grids of other modules and the set-up) ------------
    double** conductivity = nullptr;      // "hydraulic_conductivity", mm per step after set-up
    double** topographicIndex = nullptr;  // "topographic_faktor", m (TI - lambda) after set-up
    double** soilStorage = nullptr;       // "soil_storage" SB [-]
    double** fieldCapacity = nullptr;     // "available_soil_moisture" nFK [mm]
    double** soilTypes = nullptr;         // "soil_types"
    double** snowStorage = nullptr;       // "snowstorage_solid" [mm] or null
    double** flowTimes = nullptr;         // "flow_times", zones after set-up, or null
    std::string flowTimesFile;
    std::vector<double**> rootDepth;  // "root_depth<k>", k = 1..L [m]
    double** inputGrid = nullptr;     // the water input [mm]
    int inputGridIndex = 0;
    double** excessGrid = nullptr;  // infiltration excess [mm], or null
    double** lakeCodes = nullptr;
    double** maxPonding = nullptr;
    double** ponding = nullptr;
    int lakeFlowControl = 0;
    int lakeInitMethod = 0;
    double** glacierShare = nullptr;
    const int* glacierSubbasin = nullptr;  // 1..n
    bool interceptionBeforeSnow = false;
    // Slope stability.
    bool stability = false;
    double** rootCohesion = nullptr;
    double** soilCohesion = nullptr;
    double** wetDensity = nullptr;
    double** frictionAngle = nullptr;
    double** soilDepth = nullptr;
    double** slopeAngle = nullptr;
    double** stabilityIndex = nullptr;

    // --- Per-cell set-up (rows 0..nrows x columns 0..ncols) ------------
    std::vector<int> cellSubbasin;     // 0: not a soil-model cell; < 0: a lake cell of -z
    std::vector<int> cellRecord;       // flow-time record of the cell
    std::vector<double> cellPorosity;  // drainable porosity ne [-]

    // --- State -----------------------------------------------------------
    double** grids[kStateGridCount] = {};
    int gridIndices[kStateGridCount] = {};
    std::vector<double> SDmean, QB, QBB, QBBrech, Rech, QDzone, QDout, QIzone;
    std::vector<double> maxzeit;
    std::vector<std::vector<FlowTimeZoneRecord>> zoneFZT;  // records 0..maxzeit per subbasin
    // Cells and their weight per record (zone) of each subbasin's delay line.
    std::vector<std::vector<double>> recordCells, recordWeights;
    std::vector<RowSums> rowSums;       // entries 1..nrows, reused every step
    ZoneCells statisticsCells;          // the per-cell statistics' cells, built at the first step
    double** subbasinRunoff = nullptr;  // rows 0..1, columns 0..n+1 [mm]
    SoilVegetationGrids vegetationGrids;
    ModuleZones zones;

    // --- Statistics ------------------------------------------------------
    std::vector<ZoneRecord> statisticsZones[kStatCount];
    std::unique_ptr<zonalstatistic> statistics[kStatCount];
};
