// Settings and exchange operations of the coupling with an external model
// through files ("[ExternalCoupling]"): grid files the external model
// delivers and the pool grids they are read into, pool grids and statistics
// written for it, and the semaphore files by which the two sides signal each
// other. The set-up reads and validates the section; the exchange operations
// are complete but no part of a run calls them.
//
// Section layout, one value per line (the rest of a line is a comment):
//   coupling mode (0 off)
//   semaphore file name
//   wait interval
//   coupling unit (the first character of the line: I, H, D, M or Y)
//   external time step [min]
//   number of read grids, then per grid: file entity fillcode renamecode
//   number of write grids, then per grid: file entity writeword
//   number of statistics, then per statistic: file entity writeword
//   notify file name
//   notify content
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory_handling.h"

class DiagnosticsLog;
class modelobject;
struct StatisticsRegistryEntry;

// Failure codes of the coupling.
inline constexpr int kCouplingListFailure = 10;
inline constexpr int kCouplingOpenFailure = 14;
inline constexpr int kCouplingReadGridFailure = 1001;
inline constexpr int kCouplingFileFailure = 1002;
inline constexpr int kCouplingMissingReadGrid = 1003;
inline constexpr int kCouplingMissingWriteGrid = 1004;
inline constexpr int kCouplingMissingStatistic = 1005;
inline constexpr int kCouplingInstanceFailure = 1009;
// Wait interval and coupling unit until the section sets them.
inline constexpr long kDefaultWaitInterval = 100;
inline constexpr char kDefaultCouplingUnit = 'I';
// Entity of a read grid that holds the external groundwater table.
inline constexpr const char* kExternalGroundwaterEntity = "GWTableExtern";

// What the exchange needs of the set-up beside the set-up object itself.
struct CouplingContext {
    double** zoneGrid = nullptr;  // pool entry 1; a cell is valid where it is above nodata
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    int zoneCount = 0;
    int instanceCount = 1;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    std::optional<std::string> inputDirectory;   // prefix of relative input names
    std::optional<std::string> outputDirectory;  // prefix of relative output names
};

// A grid the external model delivers.
struct CouplingReadGrid {
    std::string fileName;
    std::string entity;  // pool name of the grid it is read into
    int fillCode = 0;
    int renameCode = 0;  // 1 rename after reading, 0 delete, other keep
    int poolIndex = 0;   // bound by ResolveExchangeNames
};

// A pool grid written for the external model.
struct CouplingWriteGrid {
    std::string fileName;
    std::string entity;
    std::string writeWord;  // "Sum", "Mean", "SumTotal...", or any other word: the current grid
    int poolIndex = 0;
    GridStorage aggregate;  // for "Sum", "Mean" and "SumTotal..." only
};

// A statistic written for the external model.
struct CouplingStatistic {
    std::string fileName;
    std::string entity;  // text the registry label (blanks as "_") must contain
    std::string writeWord;
    int registryIndex = -1;    // bound by ResolveExchangeNames
    std::vector<double> work;  // accumulated values, columns 1..count-1
};

class ExternalCoupling {
  public:
    explicit ExternalCoupling(DiagnosticsLog& diagnostics) : log(diagnostics) {}

    // Reads "[ExternalCoupling]" from the compiled control file at `path`,
    // with `setup`'s positional reading. Without the section, or with mode
    // 0, nothing further is read.
    void GetCouplingParameters(modelobject& setup, const std::string& path,
                               const CouplingContext& context);

    bool IsCoupled() const { return couplingMode == 1; }
    int GetCouplingMode() const { return couplingMode; }
    const std::string& GetSemaphoreFileName() const { return semaphoreFile; }
    const std::string& GetNotifyFileName() const { return notifyFile; }
    const std::string& GetNotifyContent() const { return notifyContent; }
    long GetWaitInterval() const { return waitInterval; }
    int GetCouplingUnit() const { return couplingUnit; }
    int GetExternalTimeStep() const { return externalTimeStep; }
    // True when some read grid is the external groundwater table.
    bool ReadsExternalGroundwaterTable() const;

    // Binds the read and write grids to the pool grids of their entities and
    // each statistic to the first registry entry whose label matches.
    void ResolveExchangeNames(modelobject& setup, StatisticsRegistryEntry* registry,
                              int registrySize);
    // Adds the current step to the "Sum" and "Mean" grids and statistics.
    void AccumulateExchange(modelobject& setup, const CouplingContext& context);
    // Reads every external grid into its pool grid, renames or deletes its
    // file, and deletes the semaphore file.
    void ReadExternalGrids(modelobject& setup, const CouplingContext& context, long year,
                           long month, long day, long hour);
    // Writes the exchange grids and statistics of the steps since the last
    // output, with end-of-day, -month and -year copies of the "SumTotal"
    // grids.
    void WriteExchangeOutput(modelobject& setup, const CouplingContext& context, int day, int month,
                             int year, bool endOfDay, bool endOfMonth, bool endOfYear);
    // Frees the lists and their buffers.
    void Release();

    const std::vector<CouplingReadGrid>& ReadGrids() const { return readGrids; }
    const std::vector<CouplingWriteGrid>& WriteGrids() const { return writeGrids; }
    const std::vector<CouplingStatistic>& Statistics() const { return statistics; }
    int GetExchangeStepCount() const { return exchangeSteps; }

  private:
    void ReadSettings(modelobject& setup, std::FILE* file, const CouplingContext& context);
    void ReadCouplingUnit(modelobject& setup, std::FILE* file);
    void ReadGridLists(modelobject& setup, std::FILE* file, const CouplingContext& context);
    void WriteGridOutput(modelobject& setup, const CouplingContext& context,
                         CouplingWriteGrid& grid, int day, int month, int year, bool endOfDay,
                         bool endOfMonth, bool endOfYear);
    void WriteStatisticFile(modelobject& setup, const CouplingContext& context,
                            CouplingStatistic& statistic);

    DiagnosticsLog& log;
    int couplingMode = 0;  // 0 off; 1 coupled
    std::string semaphoreFile;
    long waitInterval = kDefaultWaitInterval;
    char couplingUnit = kDefaultCouplingUnit;
    int externalTimeStep = 0;  // [min]
    std::vector<CouplingReadGrid> readGrids;
    std::vector<CouplingWriteGrid> writeGrids;
    std::vector<CouplingStatistic> statistics;
    std::string notifyFile;
    std::string notifyContent;
    int exchangeSteps = 0;  // steps accumulated since the last exchange output
    StatisticsRegistryEntry* registry = nullptr;
    int registrySize = 0;
};
