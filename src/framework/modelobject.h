// Base class of every configurable object of a run: the set-up, the
// interpolators, the precipitation correction, the routing elements and,
// through the module base, every module. It holds the object's name, the
// control-file reading primitives, the grid geometry and zone structure, the
// dates of the run, the output flags and directories, the grid pool, value
// statistics and the module log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "framework/memory_handling.h"
#include "framework/zone_structure.h"

class DiagnosticsLog;
struct GridPoolEntry;
struct StepDate;
class landuseclass;
class soilclass;
class multilayerlanduseclass;
// Instance exchange lists and response-unit records: stored, read by nobody.
struct InstanceExchangeList;
struct ResponseUnitRecord;

// Failure code of every control-file failure.
inline constexpr int kControlFileFailure = 17;
inline constexpr int kWriteFailure = 18;
inline constexpr int kReadFailure = 19;
// Longest name (module, grid) and longest path or control-file line.
inline constexpr std::size_t kMaxNameLength = 100;
inline constexpr std::size_t kMaxPathLength = 1200;

// Header of the last grid or stack file read or written by an object.
enum GridHeaderField : int {
    kHeaderNcols = 0,
    kHeaderNrows,
    kHeaderXllcorner,
    kHeaderYllcorner,
    kHeaderCellsize,
    kHeaderNodata,
    kHeaderCount,    // grids: sum of the weights of the counted cells
    kHeaderMinimum,  // grids only
    kHeaderMaximum,  // grids only
    kHeaderSum,      // grids only
    kHeaderMean,     // grids only
    kHeaderStdDev,   // grids: standard deviation; stacks: the highest level index
    kHeaderFieldCount
};
using GridHeader = std::array<double, kHeaderFieldCount>;

// Georeference and value mapping of a GIF image read as a grid.
struct GifSettings {
    double originX = 0.0;     // lower-left corner of the image, model coordinates
    double originY = 0.0;     // lower-left corner of the image, model coordinates
    double cellSize = 0.0;    // cell size of the image
    double** mask = nullptr;  // grid of the model's size, or null
    double f1 = 0.0;
    double x1 = 0.0;
    int threshold = 0;
    double f2 = 0.0;
    double x2 = 0.0;
};

// Target of one conversion of ReadControlValue/ReadControlPair. The format
// says what is read ("%d"/"%i" int, "%ld"/"%li" long, "%lf"/"%lg"/"%le"
// double, "%f"/"%g"/"%e" float, "%s" a word); the target must be of that type.
class ControlTarget {
  public:
    enum class Kind { kInt, kLong, kDouble, kFloat, kText, kBuffer };

    ControlTarget(int* value) : kind(Kind::kInt), pointer(value) {}
    ControlTarget(long* value) : kind(Kind::kLong), pointer(value) {}
    ControlTarget(double* value) : kind(Kind::kDouble), pointer(value) {}
    ControlTarget(float* value) : kind(Kind::kFloat), pointer(value) {}
    // A word of at most maxLength characters.
    ControlTarget(std::string* text, std::size_t maxLength = kMaxPathLength)
        : kind(Kind::kText), pointer(text), capacity(maxLength) {}
    // A word kept with its terminating zero in bufferSize bytes.
    ControlTarget(char* buffer, std::size_t bufferSize)
        : kind(Kind::kBuffer), pointer(buffer), capacity(bufferSize > 0 ? bufferSize - 1 : 0) {}

    Kind GetKind() const { return kind; }
    void* Pointer() const { return pointer; }
    // Longest word the target takes.
    std::size_t Capacity() const { return capacity; }

  private:
    Kind kind;
    void* pointer;
    std::size_t capacity = 0;
};

// Replaces a `path` of "~" or beginning with "~/" by the home directory
// followed by the rest; true when it did. Other paths stay as they are.
bool ExpandHomeDirectory(std::string& path);

class modelobject : public memory_handling {
  public:
    // The number of days of each month, the same in every year (February 28).
    static constexpr std::array<int, 13> kDaysPerMonth = {0,  31, 28, 31, 30, 31, 30,
                                                          31, 31, 30, 31, 30, 31};
    static constexpr long kYearMultiplier = 93000;
    static constexpr long kMonthMultiplier = 7750;
    static constexpr long kDayMultiplier = 250;
    static constexpr long kHourMultiplier = 1;

    // `unused` is accepted and not used; the directories (null: none) are
    // copied; the instance values are stored and read by nobody.
    modelobject(DiagnosticsLog& diagnostics, const std::string& controlPath, int unused,
                bool asciiFlag, bool doubleFlag, const char* inputDir, const char* outputDir,
                const long* cellCounts, const InstanceExchangeList* list1,
                const InstanceExchangeList* list2, int unitFlag, const ResponseUnitRecord* units);
    ~modelobject() override;

    // --- Module log, dates, life cycle ---------------------------------

    // Appends "<local time>: <message>" to "modell_<process>.log" in the
    // working directory (process 0 only).
    void WriteModelLog(const std::string& message);
    virtual void SetEndDate(long year, long month, long day, long hour);
    // Position of the current step within its hour: the minutes after the
    // hour's first step (steps shorter than an hour share the hour's stamp)
    // and whether it is the hour's last step. The run sets it every step.
    void SetStepPosition(long minute, bool endsHour) {
        stepMinute = minute;
        stepEndsHour = endsHour;
    }
    long GetStepMinute() const { return stepMinute; }
    // The date of the current step with its position within the hour.
    StepDate CurrentStepDate() const;
    bool StepEndsHour() const { return stepEndsHour; }
    void SetLogInterval(int hours) { logInterval = hours; }
    int GetLogInterval() const { return logInterval; }
    // min_to_int_end in hours.
    double GetIntervalEndShift() const { return minToIntEndHours; }
    // year * 93000 + month * 7750 + day * 250 + hour: grows strictly with the
    // date for days up to 31 and hours up to 249.
    long DateKey(long year, long month, long day, long hour) const;
    long GetEndDateKey() const { return endDateKey; }
    // Sum of the table's days of the months before `month`, plus `day`.
    int DayOfYear(long day, long month) const;
    double InterpolateLinear(double x1, double y1, double x2, double y2, double x) const;
    void SetInitialized(int flag) { initialized = flag; }
    int IsInitialized() const { return initialized; }
    // Writes "DEBUG: deleting module <name>" and empties the object's texts.
    // Every module override ends by calling it.
    virtual void ReleaseModule();
    // The write of a grid of write code 8 when it is registered: its pool
    // output now. An owner that checks its outputs first may hold it.
    virtual void WriteAtRegistration(int index) { UpdatePoolGrid(index, 1, 0); }

    // --- Control-file primitives -----------------------------------------

    // Positions the object's control file on the line after the line whose
    // first word is `header`; 1 when found, else 0 (kControlFileFailure when
    // mustExist is set).
    int FindSection(const std::string& header, bool mustExist);
    // Reads one value with a one-conversion format into target and the rest
    // of its line into restOfLine (null: the object's own); returns 1.
    int ReadControlValue(std::FILE* file, const char* format, ControlTarget target,
                         const char* label, std::string* restOfLine = nullptr);
    // The same for a format with two conversions ("%s%d": a name and a code).
    int ReadControlPair(std::FILE* file, const char* format, ControlTarget target1,
                        ControlTarget target2, const char* label,
                        std::string* restOfLine = nullptr);
    // "FATAL: error in control file, <what>; <where>not found!", code 17.
    [[noreturn]] void RaiseControlFileError(const std::string& what, const std::string& where);
    // "FATAL: write error <file> ! (<code>)", code 18.
    [[noreturn]] void RaiseWriteError(const std::string& fileName, int code);
    // "FATAL: read error <file> ! (<code>)", code 19.
    [[noreturn]] void RaiseReadError(const std::string& fileName, int code);

    // --- Paths -----------------------------------------------------------

    // Puts `directory` in front of `path` unless the directory is null or the
    // path begins with "/" or "~"; a leading "~/" becomes the home directory.
    // A result longer than kMaxPathLength is a control-file failure.
    void PrefixDirectory(const char* directory, std::string& path);
    void PrefixDirectory(const std::optional<std::string>& directory, std::string& path);

    // --- Value statistics ------------------------------------------------

    // Starts new statistics; values up to threshold + 1 are not counted.
    void ResetStatistics(double threshold);
    void AccumulateStatistics(double value, double weight);
    // mean = sum / count (-9999 without count); the standard deviation is
    // -9999 for a count up to 2.
    void GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                       double& standardDeviation) const;

    // --- Grid pool (defined in grid_pool.cpp) ------------------------------

    // Index 1..999 of the first grid named `gridName`; the search stops at
    // an entry without a file name and, unless includeStacks, at one without
    // 2-d data; 0 = none.
    int FindGrid(const std::string& gridName, bool includeStacks) const;
    // Index of the first grid named `gridName`, searching up to the first
    // entry without a name; none is a failure (code 33).
    int RequireGrid(const std::string& gridName);
    // Index of the first of the names (in argument order) the pool holds.
    int RequireAnyOfThreeGrids(const std::string& name1, const std::string& name2,
                               const std::string& name3);
    int RequireAnyOfFourGrids(const std::string& name1, const std::string& name2,
                              const std::string& name3, const std::string& name4);
    // Enters a grid at `index` (1..999, else code 12); a grid of write code
    // 8 is written at once through WriteAtRegistration.
    void RegisterGrid(int index, const std::string& fileName, double** data, double*** stack,
                      int levelCount, const std::string& gridName, int writeCode, long fromRow,
                      long toRow);
    // Empties an entry; its owner's data and stack are not freed.
    void ReleaseGrid(int index);
    // First entry 1..999 without a name or a file name; 1000 when none.
    int FindFreeGridIndex() const;

    // --- Grid files (defined in grid_file.cpp) ---------------------------

    void ReadGrid(const std::string& path, double*** grid, int fillcode, bool allocate,
                  bool logReading, double defaultValue, bool neighbourFill, bool readAllRows,
                  bool extendRows);
    void WriteGrid(const std::string& path, double** grid, bool ascii, bool doublePrecision);
    void WriteMaskedGrid(const std::string& path, double** grid, bool ascii, bool doublePrecision);

    // --- Stack files and timed pool output (defined by the stack file and
    // pool output sources) --------------------------------------------------

    int ReadStack(const std::string& path, double**** stack, bool readAllRows);
    void WriteStack(const std::string& path, double*** stack, int lastLevel, bool ascii,
                    bool doublePrecision);
    void WritePoolStack(int index);
    void UpdatePoolGrid(int index, int ownInstance, int suppressAggregates);
    // For a run whose data end before its end date: writes what
    // UpdatePoolGrid and WritePoolStack write only at the end date (write
    // code 3, the final copies of time-stamped grids and stacks, the run's
    // sum or mean, minimum and maximum), from what the steps aggregated.
    void WritePoolEndOfRun(int index);

    // --- Accessors -------------------------------------------------------

    const std::string& GetControlFilePath() const { return controlFilePath; }
    const std::string& GetLineBuffer() const { return lineBuffer; }
    GridPoolEntry* GetGridPool() const { return gridPool; }
    void SetGridPool(GridPoolEntry* pool) { gridPool = pool; }
    const GridHeader& GetGridHeader() const { return gridHeader; }
    GifSettings& GetGifSettings() { return gifSettings; }

  protected:
    // Opens the control-file path with the fopen mode into controlFile
    // (closing one already open); false when it cannot be opened.
    bool OpenControlFile(const char* mode);
    void CloseControlFile();

    // Output list: codes in entries 1..count (a module stores the count in
    // entry 0). Owned by the set-up.
    int selectedZoneCount = 0;
    int* selectedZoneCodes = nullptr;
    double minToIntEnd = 0.0;       // from the data's hour entry to the end of the step [min]
    double minToIntEndHours = 0.0;  // the same [h]; set by the module base
    std::array<int, 13> daysPerMonth = kDaysPerMonth;
    std::string lineBuffer;       // rest of the last control-file line read
    std::string sectionHeader;    // "[<section>]" of the object's own section
    std::string controlFilePath;  // path of the compiled control file
    std::FILE* controlFile = nullptr;

    // Value statistics.
    double statCount = 0.0;
    double statMinimum = 0.0;
    double statMaximum = 0.0;
    double statSum = 0.0;
    double statSumSquares = 0.0;
    double statThreshold = 0.0;
    bool statHasValue = false;  // minimum and maximum hold the first accepted value

    // Grid geometry.
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;  // rows handled by this instance
    int lastRow = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodataValue = 0.0;
    double** relCellArea = nullptr;  // pool grid "RelCellArea" when present

    GifSettings gifSettings;
    GridHeader gridHeader{};

    // Zone structure (owned by the set-up or by the module that ranked it).
    ZoneTable zoneTable = nullptr;
    ZoneIndexMap zoneIndex = nullptr;
    RowColumnRange* rowColumnRanges = nullptr;  // entries 1..nrows
    int zoneCount = 0;
    int maxZoneCode = 0;

    // Date of the current step and end date of the run.
    long stepHour = 0;
    long stepDay = 0;
    long stepMonth = 0;
    long stepYear = 0;
    long stepMinute = 0;       // minutes after the first step of the hour
    bool stepEndsHour = true;  // the last step of its hour
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;
    long endDateKey = 0;

    multilayerlanduseclass* multilayerTable = nullptr;
    landuseclass* landuseTable = nullptr;
    soilclass* soilTable = nullptr;
    int resultGridWriteCode = 0;  // the interpolators' result-grid write code

    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    std::optional<std::string> outputDirectory;
    std::optional<std::string> inputDirectory;

    GridPoolEntry* gridPool = nullptr;
    double** instanceRegions = nullptr;  // pool grid "MPIRegions", looked up on first use
    double** instanceHelper = nullptr;   // pool grid "MPIHelper", looked up on first use
    int processNumber = 0;               // the system runs as one instance
    int processCount = 1;
    const long* instanceCellCounts = nullptr;
    const InstanceExchangeList* exchangeList1 = nullptr;
    const InstanceExchangeList* exchangeList2 = nullptr;
    int responseUnitFlag = 0;
    const ResponseUnitRecord* responseUnits = nullptr;
    int logInterval = 0;  // hours between progress lines
};

// Points at which grids would be exchanged between parallel instances. The
// system runs as one instance, so they do nothing.
inline void ExchangePoolGrid(modelobject*, int, double**) {}
inline void ExchangeGridData(modelobject*, int, double**) {}
inline void ExchangeStepGrid(modelobject*, int, int) {}
inline void BeginGridExchange(modelobject*, int) {}
inline void EndGridExchange(modelobject*, int) {}
inline void ExchangeLakeCells(modelobject*, int, int) {}
