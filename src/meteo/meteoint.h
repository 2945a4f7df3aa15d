// Interpolation of one meteorological input from station data, regression
// files or a list of grids to the model grid; its result grid is the pool
// grid that carries the input's name.
//
// The class is defined in four sources by role: meteoint.cpp (construction,
// control section, statistics, release), meteo_input_files.cpp (station
// files, regression files and grid lists: headers, start search, blocks and
// record stepping), station_geometry.cpp (mesh orientation, rotated
// coordinates, station spacing, look-up stations) and the interpolation
// step.
//
// Methods: 1 idw, 2 regression, 3 idw + regression, 4 Thiessen, 5 bilinear,
// 6 bilinear of gradients and residuals, 7 bicubic spline, 8 spline of
// gradients and residuals, 9 grids read from a list, 10 elevation-dependent
// regression, 11 elevation-dependent regression + idw, 12 Thiessen with an
// elevation gradient. Methods 1, 3..8 and 10..12 read station files (6 and
// 8 two of them), 2 and 3 a regression file, 9 a grid list.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/file_handle.h"
#include "framework/modelobject.h"
#include "framework/modules/module_arguments.h"
#include "framework/response_units.h"
#include "framework/row_buffer_action.h"
#include "framework/zone_cells.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/meteo_input_files.h"
#include "meteo/tsplines.h"

class DiagnosticsLog;
class MeteoTextReader;
class zonalstatistic;
struct StatisticsRegistryEntry;

// Failure codes of the interpolators.
inline constexpr int kMeteoControlFileOpen = 28;
inline constexpr int kMeteoControlFileClose = 11;
inline constexpr int kMeteoScenarioRowFailure = 48;
inline constexpr int kMeteoInputOpenFailure = 49;
inline constexpr int kMeteoInputCloseFailure = 50;
inline constexpr int kMeteoStartDateMissing = 51;
inline constexpr int kMeteoRegressionDateFailure = 52;
inline constexpr int kMeteoMethodFailure = 53;
inline constexpr int kMeteoAnisotropyFailure = 54;
inline constexpr int kMeteoStationFilesDiffer = 73;
inline constexpr int kMeteoNoRelCellArea = 74;
// A step whose record has another date, or with no usable station and no
// earlier values to keep.
inline constexpr int kMeteoStepFailure = 52;
// Method 9: "-9999" in the grid list before any grid was read.
inline constexpr int kMeteoNoLastGrid = 1050;
// A response unit without a master cell.
inline constexpr int kMeteoResponseUnitFailure = 1031;

// Station files of one interpolator at most (methods 6 and 8 read two).
inline constexpr int kMaxStationFiles = 2;

// A read-only view of one station file's stations and their current values.
struct StationArrays {
    int count = 0;                     // stations 1..count
    const double* altitude = nullptr;  // entries 1..count
    const double* x = nullptr;         // entries 1..count
    const double* y = nullptr;         // entries 1..count
    double* values = nullptr;          // current record, entries 1..count
    const double* rotX = nullptr;      // coordinates in the rotated frame
    const double* rotY = nullptr;
};

class meteointerpol : public modelobject {
  public:
    // The input `inputName` of "[meteo_names]"; its result grid goes to pool
    // record `resultIndex`. Failures are written as FATAL entries, stored in
    // `error` and thrown (103 for anything that is not a code). With a null
    // zone index in `args` the object keeps nothing and stays inert.
    meteointerpol(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                  int registrySize, const std::string& inputName, const ModuleArguments& args,
                  int resultIndex);
    ~meteointerpol() override;

    // The model time step [min] by which the dates of consecutive station
    // records must advance; 0 leaves the dates unchecked.
    void SetRecordStep(double minutes) { recordStepMinutes = minutes; }
    // 1: write the "no station within the specified search radius!" warnings.
    virtual void SetSearchRadiusWarnings(int enabled);
    // Shift from the hour of the data to the end of the step [h].
    virtual void SetIntervalEndShift(double hours);
    // Date of the current record; on interpolator 1 the date of the step.
    virtual void GetCurrentDate(long& hour, long& day, long& month, long& year) const;
    virtual void Interpolate(long hour, long day, long month, long year);
    // Advances every input by one record; sets `finished` at the end date
    // or at the end of the data.
    virtual void ReadNextRecord();
    // Non-zero once the input has ended or the end date is reached.
    virtual int IsFinished() const;
    // End date := the current date: the next ReadNextRecord finishes.
    virtual void SetEndToCurrentDate();
    // Appends the buffered rows of the statistics file.
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    // Puts every input back on its start record.
    virtual void RewindInputs();
    // Fits the elevation-dependent regression (methods 10 and 11).
    virtual void ComputeEDR(int reserved);
    virtual void WriteResultGrid();
    // Frees the grids, files and arrays of the interpolator; its pool
    // records are released.
    void ReleaseModule() override;
    // Georeference of the GIF images of a grid list.
    virtual void SetGifGeoreference(double** mask, double originX, double originY, double cellSize);

    int GetInterpolationMethod() const { return method; }
    const std::string& GetInputName() const { return name; }
    // The magnitude m of the section's "nodata value": station values are
    // valid strictly inside (-m, m); invalid ones are stored as -m - 1.
    double GetStationNodata() const { return stationNodata; }
    // Stations of file `file` (0, or 1 for the second file of methods 6 and
    // 8) with their current values, which may be corrected in place; an
    // empty view for a file the method does not read.
    StationArrays GetStationArrays(int file);
    // Sets the uniform-values flag of file `file` from its current values
    // (after they were changed in place).
    void UpdateUniformFlag(int file);
    // With `atWrite` the statistics of a step are formed by WriteResultGrid
    // instead of Interpolate, from the grid as corrected in between.
    void SetStatisticsAtWrite(bool atWrite) { statisticsAtWrite = atWrite; }
    // Coefficients of the current regression record, entries 1..11 in file
    // order (intercept 1, gradient 1, lower limit, intercept 2, gradient 2,
    // upper limit, intercept 3, gradient 3, trend constant, trend x, trend y).
    std::array<double, 12> GetRegressionCoefficients() const;
    // Writes the coefficients back (entries 1..11 as above).
    void SetRegressionCoefficients(const std::array<double, 12>& coefficients);
    int GetResultGridIndex() const { return resultGridIndex; }
    double** GetResultGrid() const { return resultGrid; }
    // The limits of the results and the values that replace results beyond them.
    struct ResultLimits {
        double lower = 0.0;
        double lowerReplacement = 0.0;
        double upper = 0.0;
        double upperReplacement = 0.0;
    };
    ResultLimits GetResultLimits() const {
        return {lowerLimit, lowerReplacement, upperLimit, upperReplacement};
    }

  protected:
    // --- Construction (meteoint.cpp) -----------------------------------
    void Construct(StatisticsRegistryEntry* registry, int registrySize,
                   const ModuleArguments& args);
    void StoreArguments(const ModuleArguments& args);
    void ReleasePoolRecords();
    void LookUpSetupGrids();
    virtual void ReadControlSection();
    void ReadMethodLines();
    void ReadStationFileLines();
    void ReadResultAndParameterLines();
    void ReadScenarioLines();
    void CreateResultGrid();
    void CreateScenarioGrid();
    void CheckMethod();
    std::string StatisticsDescription() const;
    void CreateStatistics(StatisticsRegistryEntry* registry, int registrySize);
    void PrepareStationInputs();
    void CompareStationHeaders();
    void PrepareStationGeometry();
    void PrepareRegressionInput();
    void PrepareGridList();
    bool IsStationMethod() const;
    bool ReadsRegression() const { return method == 2 || method == 3; }

    // --- Input files (meteo_input_files.cpp) ---------------------------
    virtual void ReadStationBlock(int file);
    virtual void ReadRegressionBlock(int zone);
    virtual void NextStationRecord(int file);
    // Whether the current record of `file` is the last step of its hour.
    bool RecordEndsHour(int file) const;
    virtual void NextGridListRecord();
    virtual void NextRegressionRecord(int zone);
    // Header of station file (or grid list) `file`: stations, altitudes, x, y.
    virtual void ReadStationHeader(int file);
    // Positions station file `file` on the start date; its values become current.
    virtual void FindStationStart(int file);
    virtual void FindGridListStart();
    virtual void FindRegressionStart(int zone);
    // Allocates the block of station file `file` with `capacity` records.
    void AllocateStationBlock(int file, long capacity);
    // Reads one data row into `date` (year as written) and `values`
    // (1..stationCount); the row's rest is skipped.
    void ReadStationRow(MeteoTextReader& reader, int file, StationRecord& record);
    // `previousEndsHour`: the previous record was the last step of its hour.
    void CheckRecordStep(int file, const StationRecord& previous, const StationRecord& next,
                         bool previousEndsHour);
    void CountClippedValues(int file);
    void WriteClippingWarning();
    bool ReadRegressionRecord(std::FILE* input, MeteoTextReader* reader, RegressionRecord& record);
    // A record cut short (by the end of the file or by a word that is no
    // number) ends the run: its missing coefficients would count as 0.
    [[noreturn]] void RaiseCutRegressionRecord(const RegressionRecord& record, int items);
    void TakeRegressionRecord(const RegressionRecord& record);
    void CheckStationDates();
    void CheckRegressionDate(long hour, long day, long month, long year);
    void CloseInput(FileHandle& file, const std::string& path);

    // --- Station geometry (station_geometry.cpp) -----------------------
    virtual void EstimateMeshOrientation();
    virtual void MakeRotatedCoordinateGrids();
    virtual void RotateStationCoordinates();
    virtual void ComputeStationSpacing();
    virtual void FindLookupStations(int fileCount);
    // First station of file 0 (1..n) whose rotated coordinates lie strictly
    // inside the window around (x, y); 0 when none does.
    virtual int FindStationInWindow(double x, double y, double dxLow, double dxHigh, double dyLow,
                                    double dyHigh) const;

    // --- Data of the interpolator ------------------------------------------
    // Members of the base used here: name (the input's name), ncols, nrows,
    // firstRow, lastRow, xllcorner, yllcorner (also the centre of the
    // anisotropy rotation), cellsize, nodataValue, relCellArea, the output
    // list (selectedZoneCount, selectedZoneCodes), the step date (stepHour,
    // stepDay, stepMonth, stepYear: date of the current record), the end
    // date and endDateKey, logInterval, minToIntEndHours, gifSettings.

    bool active = false;  // built from the run's values (a zone index existed)

    int resultGridIndex = 0;         // pool record of the result grid
    int fileCount = 1;               // station file lines: 2 for methods 6 and 8
    bool statisticsAtWrite = false;  // statistics formed by WriteResultGrid
    int rotXGridIndex = -1;          // pool records of "CoordXRot_<name>" and
    int rotYGridIndex = -1;          // "CoordYRot_<name>"; -1 while absent
    double** coordX = nullptr;       // pool grids "CoordX", "CoordY" (lower-left corners)
    double** coordY = nullptr;
    double** cellX = nullptr;               // cell coordinates of the kernels: coordX/coordY, or
    double** cellY = nullptr;               // the rotated grids when anisotropyRatio < 1
    double** elevationGrid = nullptr;       // pool record 2
    double** zoneGrid = nullptr;            // pool record 1, also the catchment mask
    double** scalingGrid = nullptr;         // "ScalingGrid_<name>", or null
    double** instanceRegionGrid = nullptr;  // "MPIRegions", looked up on first use
    long startHour = 0;                     // start of the run ("[model_time]")
    long startDay = 0;
    long startMonth = 0;
    long startYear = 0;
    int searchRadiusWarnings = 0;
    double intervalEndShift = 0.0;  // [h]
    short finished = 0;             // 1 once the input has ended or the end date is reached

    // Control section.
    int method = 0;
    int writeCode = 0;  // of the result grid
    std::string resultFileName;
    std::string statFileName;
    int statCode = 0;
    double stationNodata = 0.0;  // the bound m of valid station values
    int stationNodataInt = 0;    // m truncated
    double scalingFactor = 1.0;
    double idwWeight = 0.0;
    int idwMode = 0;               // floor(1000 * idwWeight)
    double idwFraction = 0.0;      // method 3: share of idw
    double maxDistance = 0.0;      // search radius; squared when idwMode is 2000
    double anisotropySlope = 0.0;  // main axis of the ellipse; degrees as read, then radians
    double anisotropyRatio = 1.0;  // b/a, 0 < b/a <= 1
    double lowerLimit = 0.0;       // results below become lowerReplacement
    double lowerReplacement = 0.0;
    double upperLimit = 0.0;  // results above become upperReplacement
    double upperReplacement = 0.0;
    // Methods 10 and 11: inversion heights, tolerance, cluster range, overlap,
    // lapse rate above the upper inversion (-9999 = none). Method 12: lapse
    // rate in upperLapseRate, inversion height in upperInversion, fixed upper
    // lapse rate in fixedUpperLapseRate (-9999 = none).
    double lowerInversion = 0.0;
    double upperInversion = 0.0;
    double tolerance = 0.0;
    double clusterRange = 0.0;
    int overlap = 0;
    double upperLapseRate = 0.0;
    double fixedUpperLapseRate = 0.0;
    std::string lapseOption;  // method 12: the optional fourth word
    int pTypeLapse = 0;       // 1 when lapseOption contains "P-type"

    // Scenarios.
    int scenarioUse = 0;  // "SzenUse": scenarios only when 1
    int scenarioMethod = 0;
    int scenarioRowCount = 0;
    double** scenarioTable = nullptr;  // rows 1..SzenNum, columns 1..15 (15: day value)
    double** scenarioGrid = nullptr;   // scenario methods 5 and 6: grid of scenarioMonth
    std::array<std::string, 13> scenarioGridFiles;  // months 1..12
    std::string scenarioGridName;                   // "scenariogrid_<name>"
    int scenarioMonth = 0;
    int scenarioGridIndex = 0;

    // Station files, per file 0..fileCount-1. Station arrays have entries
    // 1..stationCount.
    std::array<std::string, kMaxStationFiles> stationFileName;  // first word of the line
    std::array<std::string, kMaxStationFiles> stationFileLine;  // the whole line
    std::array<int, kMaxStationFiles> additionalColumns{};      // words between date and values
    std::array<int, kMaxStationFiles> stationCount{};
    std::array<std::vector<double>, kMaxStationFiles> stationAltitude;
    std::array<std::vector<double>, kMaxStationFiles> stationX;
    std::array<std::vector<double>, kMaxStationFiles> stationY;
    std::array<std::vector<double>, kMaxStationFiles>
        stationDistance;                                            // from the lower-left corner
    std::array<std::vector<double>, kMaxStationFiles> stationRotX;  // rotated frame (ratio 1: x, y)
    std::array<std::vector<double>, kMaxStationFiles> stationRotY;
    std::array<std::vector<double>, kMaxStationFiles> stationValue;  // current record
    std::array<short, kMaxStationFiles> uniformValues{};  // all valid values equal, or none valid
    std::array<long, kMaxStationFiles> recordHour{};      // date of each file's current record
    std::array<long, kMaxStationFiles> recordDay{};
    std::array<long, kMaxStationFiles> recordMonth{};
    std::array<long, kMaxStationFiles> recordYear{};
    std::array<StationBlock, kMaxStationFiles> stationBlock;
    std::array<long, kMaxStationFiles> stationBlockCapacity{};
    std::array<long, kMaxStationFiles> stationRecordIndex{};  // next record; capacity + 1: used up
    std::array<long, kMaxStationFiles> stationNextPos{};      // offset of the next block
    std::array<long, kMaxStationFiles> stationStartPos{};     // offset of the start row
    std::array<long, kMaxStationFiles> stationRewindPos{};
    std::array<bool, kMaxStationFiles> runOnWarned{};        // a row ran on into the next line
    std::array<long, kMaxStationFiles> stationNextLine{};    // line of the next block's first row
    std::array<long, kMaxStationFiles> stationRewindLine{};  // line of the row after the start
    // The dates of consecutive records: the step they advance by [min], and
    // the rows of the current record's stamp before it since the start
    // record, which give the record's position within its hour.
    double recordStepMinutes = 0.0;
    std::array<long, kMaxStationFiles> stampRowsBefore{};
    // Station values beyond the limits of the results, which the limits
    // clip: their count and the first of them.
    long clippedCount = 0;
    StationRecord firstClipped;
    int firstClippedStation = 0;
    double firstClippedValue = 0.0;

    // Regression input: one regression zone, whatever the run's regions.
    int regressionZoneCount = 1;
    std::string regressionFileName;
    int regressionIsText = 0;  // 1 text, 0 binary
    long regressionNextPos = 0;
    long regressionStartPos = 0;
    long regressionRewindPos = 0;
    std::vector<RegressionRecord> regressionBlock;  // records 1..capacity
    long regressionBlockCapacity = 0;
    long regressionRecordIndex = 0;
    // The current regression record: intercepts and gradients of the three
    // elevation bands (entries 1..3), the band limits and the trend plane.
    std::array<double, 4> regressionIntercept{};
    std::array<double, 4> regressionGradient{};
    double regressionLimitLow = 0.0;
    double regressionLimitHigh = 0.0;
    double regressionTrend0 = 0.0;
    double regressionTrendX = 0.0;
    double regressionTrendY = 0.0;

    // Method 9.
    FileHandle gridListHandle;  // open from the first step until the list ends
    std::unique_ptr<MeteoTextReader> gridListReader;
    std::string gridListFile;      // grid of the current record
    std::string lastGridListFile;  // the last one that was not "-9999"

    // Result and statistics.
    double** resultGrid = nullptr;
    std::vector<ZoneRecord> statisticsZones;  // the statistics file's own zone table
    std::unique_ptr<zonalstatistic> statistics;
    RunFiles* runFiles = nullptr;  // the run's inputs and outputs (null: none kept)

    // Station geometry: work values, spacing, look-up stations.
    double stationAngle = 0.0;               // last polar angle computed
    double rotatedAngle = 0.0;               // that angle minus the slope
    double avgHorizontalDistance = -9999.0;  // mean spacing along the rotated x axis
    double avgVerticalDistance = -9999.0;    // and along the rotated y axis
    double meshWindow = 0.25;  // half width of the neighbour search window, in spacings
    double nearestDx = 0.0;
    double nearestDy = 0.0;
    double nearestDist = 0.0;
    // Methods 5 and 6: grids 4k + c (c = 1 upper right, 2 upper left, 3 lower
    // left, 4 lower right in the rotated frame) hold for file k the station
    // at corner c of each cell's mesh cell; 0 = none. Rows firstRow..lastRow.
    std::array<std::vector<int>, 4 * kMaxStationFiles + 1> lookupStations;
    // Look-up station of grid g at a cell.
    int LookupStation(int grid, int row, int column) const {
        return lookupStations[static_cast<std::size_t>(
            grid)][static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(ncols + 1) +
                   static_cast<std::size_t>(column)];
    }

    // --- Interpolation step (interpolation_step.cpp) ---------------------
  public:
    // The post-processed value of the current step at (x, y, z) (without the
    // scaling grid); buffer: stationCount + 1 doubles.
    double ValueAtPoint(double* buffer, double x, double y, double z);
    // Scenario value of a cell: the monthly grid (scenario methods 5 and 6)
    // or the day value of the table row nearest to (x, y).
    virtual double ScenarioValue(int row, int col, double x, double y);

  protected:
    // How a step fills its cells: the kernels, the one valid value of a
    // uniform record, or the values of the last step (no usable station).
    enum class StepMode { kKernel, kUniform, kKeep };
    // What the cell loop hands to the kernels, made once per step.
    struct StepKernels {
        interpolation::StationView first;
        interpolation::StationView second;
        interpolation::IdwSettings idw;
        interpolation::RegressionBands bands;
        interpolation::LapseSettings lapse;
    };
    struct RadiusWarning {
        char form;  // 'A' inverse distance, 'B' with regression
        double x;
        double y;
    };
    interpolation::StationView StationsOf(int file) const;
    interpolation::IdwSettings IdwOf() const;
    interpolation::RegressionBands CurrentRegression() const;
    interpolation::LapseSettings LapseOf() const;
    interpolation::LookupCorners CornersAt(int file, int row, int col) const;
    StepKernels MakeStepKernels() const;
    bool CellActive(int row, int col) const;
    bool SplineMissing(double v) const;
    double Limit(double v) const;
    double PostProcess(double v, int row, int col);
    void CheckStepDate(long hour, long day, long month, long year);
    void WriteProgressLine();
    void UpdateScenario();
    void PrepareStepState();
    StepMode ChooseStepMode();
    void RunPrelude();
    void ListStepCells();
    bool UsesStationTables() const;
    void UpdateStationTables(const StepKernels& kernels);
    void FillStationTablesOfRow(int row, double* buffer, const StepKernels& kernels);
    void InterpolateRow(int row, StepMode mode, double* buffer, const StepKernels& kernels);
    double CellValue(int row, int col, double* buffer, const StepKernels& kernels);
    // The post-processing of the step's cells; `plain` without scenario and
    // scaling grid, when Plain gives what PostProcess does.
    struct CellPost {
        bool plain = true;
        double m = 0.0;
        double scale = 1.0;
        double lowerLimit = 0.0;
        double lowerReplacement = 0.0;
        double upperLimit = 0.0;
        double upperReplacement = 0.0;
        double Limit(double v) const {
            if (v < lowerLimit) return lowerReplacement;
            if (v > upperLimit) return upperReplacement;
            return v;
        }
        double Plain(double v) const {
            return interpolation::Usable(v, m) ? Limit(v * scale) : Limit(v);
        }
    };
    CellPost MakeCellPost() const;
    template <class Finish>
    void FillRow(int row, StepMode mode, double* buffer, const StepKernels& kernels,
                 const Finish& finish);
    template <class Finish>
    void InterpolateTabledRow(int row, std::size_t begin, std::size_t end,
                              const StepKernels& kernels, const Finish& finish);
    double SplineValueAtPoint(int file, double* buffer, double x, double y, double rx, double ry);
    double CombineIdwAndRegression(double w, double r) const;
    void AddWarning(int row, char form, double x, double y);
    void WriteRowWarnings();
    void FindResponseUnitMasters();
    void CopyResponseUnitsAndAddStatistics(bool addStatistics);
    void CopyResponseUnits();
    // Station mesh of methods 7 and 8 from the rotated stations of `file`.
    virtual void BuildSplineMesh(int file);
    void FillMeshValues(int file);
    void ReleaseStepState();

    double uniformValue = 0.0;      // the valid value of a uniform record
    double** lastResult = nullptr;  // own copy of the last post-processed result
    bool hasLastResult = false;
    std::vector<std::vector<double>> threadBuffers;       // station buffer of each thread
    std::vector<std::vector<RadiusWarning>> rowWarnings;  // per row firstRow..lastRow
    // The cells a step computes, row by row: row r's are stepColumns[i] for
    // i in stepCellStart[r - firstRow] .. stepCellStart[r - firstRow + 1].
    std::vector<int> stepColumns;
    std::vector<std::size_t> stepCellStart;
    // The other columns of the rows' ranges (nodata), the same way.
    std::vector<int> gapColumns;
    std::vector<std::size_t> gapStart;
    // The cells of the statistics, by zone.
    ZoneCells statisticsCells;
    // What inverse distance and Thiessen take from the station geometry, per
    // step cell, kept while the usable stations of the first file stay
    // those of tableUsable (stations 1..n): the weights (tableStride per
    // cell) and their sums, or the nearest station.
    bool tablesValid = false;
    std::vector<char> tableUsable;
    int tableStride = 0;
    std::vector<double> cellWeights;
    std::vector<double> cellWeightSums;
    std::vector<int> cellStation;
    std::vector<double>
        stepValues;  // station values 1..n of the step at 0..n-1, zeros to the stride
    std::vector<double> cellMeans;          // inverse distance of each step cell
    double** responseUnitGrid = nullptr;    // "HydrologicResponseUnits" in response-unit mode
    double** responseUnitMaster = nullptr;  // "MasterHydrologicResponseUnits"
    ResponseUnitMasters responseUnitCells;  // master cell of each unit
    // Methods 7 and 8: the station mesh, node (i, j) from the top left.
    std::unique_ptr<TSplines> splines;
    int meshRows = 0;
    int meshColumns = 0;
    double** meshValues = nullptr;   // values of the step at the nodes
    double** meshStation = nullptr;  // station index of each node
    double** meshSecondDerivatives = nullptr;
    double** meshX = nullptr;  // rotated coordinates of the nodes
    double** meshY = nullptr;
    double** secondResultGrid = nullptr;  // method 8: spline surface of the second file
};
