// One statistics file: per output interval a row with the date, the mean or
// the sum of one variable over every zone (or over selected zones) and the
// value of the whole area. Rows are kept in a buffer of kBufferBytes and
// appended to the file when it is full, on request and at the end of the run;
// the latest row is visible to other components through the statistics
// registry.
//
// Statistics code: up to 1000 the object is disabled and every operation does
// nothing; otherwise mode = code / 1000 and interval = code % 1000 (model
// steps per row):
//   1 total only, mean          2 every zone and the total, mean
//   3 total only, sum           4 every zone and the total, sum
//   5 selected zones and the total, mean
//   6 selected zones and the total, sum
//
// Calling order: construct; WriteHeader once; per step BeginStep, AddValue for
// each cell, EndStep; FlushBuffer at any time; Finish once at the end.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/row_buffer_action.h"
#include "framework/statistics_registry.h"
#include "framework/zone_structure.h"

class DiagnosticsLog;

class zonalstatistic {
  public:
    // Bytes of rows the buffer holds before it is appended to the file.
    static constexpr unsigned long kBufferBytes = 2097152;
    // Cell weights at or below this value are not used.
    static constexpr double kWeightThreshold = -9999.0;
    // Written for a zone whose values all carry a cell weight of 0.
    static constexpr double kNoWeightValue = -9999.0;

    // `zoneTable` holds records 0..zoneCount and is used as the object's own
    // work table: fields area, cellCount and weightSum are overwritten (the
    // owner passes a copy of its zone table). `weightGrid` (rows 1..weightRows,
    // columns 1..weightColumns) weights every cell where it is above
    // kWeightThreshold; it may be null. A relative `fileName` is put under
    // `outputDirectory` (null or empty: none). `selectedCodes` holds the codes
    // of modes 5 and 6 in entries 1..selectedCount, in ascending order.
    // `error` becomes 0 on success, 1 on failure. The registry arguments are
    // not used here.
    zonalstatistic(int& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                   int registrySize, double** weightGrid, int weightRows, int weightColumns,
                   ZoneRecord* zoneTable, int zoneCount, int statCode, int precision,
                   std::string_view fileName, const char* outputDirectory, int selectedCount,
                   const int* selectedCodes);
    virtual ~zonalstatistic();

    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // The file a statistics file named `fileName` is written to: under
    // `outputDirectory` (null or empty: none) unless it begins with "/" or
    // "~", cut to 1200 characters.
    static std::string FilePath(std::string_view fileName, const char* outputDirectory);

    // Opens the file with the fopen `mode`; failure throws 15.
    virtual void OpenFile(const char* mode);
    // Closes the file; a failed write or close throws 16.
    virtual void CloseFile();
    // Appends the stored rows to the file.
    virtual void FlushBuffer();
    // Marks the stored rows as rows of finished steps, or appends them and
    // drops the rows stored since (a failed step).
    void HandleRows(RowBufferAction action);
    // The weight grid's value at a cell, when it gives one (above
    // kWeightThreshold) there.
    struct CellWeight {
        bool given = false;
        double value = 0.0;
    };
    CellWeight WeightOf(int row, int column) const {
        if (weightGrid != nullptr && row >= 1 && row <= weightRows && column >= 1 &&
            column <= weightColumns && weightGrid[row] != nullptr &&
            weightGrid[row][column] > kWeightThreshold) {
            return {true, weightGrid[row][column]};
        }
        return {};
    }
    // Whether `other` weights every cell as this object does.
    bool SameCellWeights(const zonalstatistic& other) const {
        return weightGrid == other.weightGrid && weightRows == other.weightRows &&
               weightColumns == other.weightColumns;
    }
    // One cell of the current step: `value` with `weight` into zone `zoneIndex`
    // (0..zoneCount; other indices are not counted). Inline and not virtual:
    // the modules call it for every cell, step and statistics file.
    void AddValue(int row, int column, int zoneIndex, double value, double weight) {
        AddWeightedValue(zoneIndex, value, weight, WeightOf(row, column));
    }
    // AddValue with the cell's weight looked up before (WeightOf), for files
    // that share their cell weights.
    void AddWeightedValue(int zoneIndex, double value, double weight, CellWeight cell) {
        if (!IsEnabled() || zoneIndex < 0 || zoneIndex > zoneCount) return;
        AddTo(zoneTable[zoneIndex], value, weight, cell);
    }
    // The sums of one zone, taken out for a run of that zone's cells and put
    // back after it. AddTo adds a cell as AddWeightedValue does, so the run
    // gives the same sums, while the copy can stay in registers.
    struct ZoneSums {
        double area = 0.0;
        double cellCount = 0.0;
        double weightSum = 0.0;
    };
    // Adds a cell to a zone's sums (a ZoneSums copy or the zone's record).
    template <class Sums>
    static void AddTo(Sums& sums, double value, double weight, CellWeight cell) {
        sums.area += weight;
        if (cell.given) {
            sums.cellCount += value * cell.value * weight;
            sums.weightSum += cell.value * weight;
        } else {
            sums.cellCount += value * weight;
            sums.weightSum += weight;
        }
    }
    // False (nothing taken) when the object is disabled or the index is not
    // one of its zones.
    bool TakeZoneSums(int zoneIndex, ZoneSums& sums) const {
        if (!IsEnabled() || zoneIndex < 0 || zoneIndex > zoneCount) return false;
        const ZoneRecord& zone = zoneTable[zoneIndex];
        sums = {zone.area, zone.cellCount, zone.weightSum};
        return true;
    }
    void PutZoneSums(int zoneIndex, const ZoneSums& sums) {
        ZoneRecord& zone = zoneTable[zoneIndex];
        zone.area = sums.area;
        zone.cellCount = sums.cellCount;
        zone.weightSum = sums.weightSum;
    }
    // Before the cells of a step.
    virtual void BeginStep();
    // After the cells of a step; stores a row when the interval is complete.
    virtual void EndStep(long year, long month, long day, long hour);
    // Empties the file, writes the three header lines and registers the
    // current row in the first free entry of registry[0..registrySize-1].
    // Returns that index; -1 when disabled or when no entry is free.
    virtual int WriteHeader(std::string_view description, std::string_view moduleName,
                            StatisticsRegistryEntry* registry, int registrySize);
    // Appends the remaining rows and releases the buffers; afterwards every
    // operation does nothing.
    virtual void Finish();

    bool IsConstructed() const { return constructed; }
    bool IsEnabled() const { return mode >= 0 && !finished; }
    int Mode() const { return mode; }
    int Interval() const { return interval; }
    const std::string& FileName() const { return fileName; }
    // Rows the buffer holds, and rows stored now.
    unsigned long Capacity() const { return capacity; }
    unsigned long RowCount() const { return rowCount; }
    // The object's registry block (the latest completed row).
    const StatisticsRegistryEntry& RegistryBlock() const { return registryBlock; }

  protected:
    struct RowDate {
        long year;
        long month;
        long day;
        long hour;
    };

    // Zone columns of a row (the total not counted).
    int ZoneColumns() const;
    // Zone index of zone column `column` (1-based).
    int ColumnZone(int column) const;
    // First header line without its end: the date columns and the quoted code
    // of every zone column; the registered row starts at 0 for every column.
    std::string HeaderCodeLine();
    // "<description>_submodel:<module name>", the second header line; the
    // registry keeps its first 1199 characters.
    std::string HeaderLabel(std::string_view description, std::string_view moduleName);
    bool IsMeanMode() const { return mode == 1 || mode == 2 || mode == 5; }
    bool IsSumMode() const { return mode == 3 || mode == 4 || mode == 6; }
    void Construct(double** weightGrid, int weightRows, int weightColumns, ZoneRecord* zoneTable,
                   int zoneCount, int precision, const char* outputDirectory, int selectedCount,
                   const int* selectedCodes);
    void ResolveSelectedCodes();
    void AllocateBuffers();
    // Appends `value` as a row value ("\t" and the object's precision).
    void AppendValue(std::string& text, double value) const;
    // Appends the buffered rows first..end-1 as the file holds them.
    void AppendRows(std::string& text, unsigned long first, unsigned long end) const;
    // The text of every buffered row, in consecutive blocks.
    std::vector<std::string> FormatRows() const;
    // Stores the date of a completed row in the row, the block and the entry
    // the block was registered in.
    void StartRow(long year, long month, long day, long hour);
    void StoreColumn(double value);
    void ClearIntervalSums();
    [[noreturn]] void RaiseOpenError();
    [[noreturn]] void RaiseCloseError();

    int constructed = 0;
    DiagnosticsLog& log;
    ZoneRecord* zoneTable = nullptr;
    int zoneCount = 0;
    std::unique_ptr<RowDate[]> rowDates;
    std::unique_ptr<double[]> rowValues;  // capacity rows of columnCount values (0-based)
    StatisticsRegistryEntry registryBlock;
    StatisticsRegistryEntry* registeredEntry = nullptr;
    unsigned long capacity = 0;
    unsigned long rowCount = 0;
    unsigned long finishedRows = 0;  // of rowCount, the rows of finished steps
    unsigned long valueCount = 0;
    double** weightGrid = nullptr;
    int weightRows = 0;
    int weightColumns = 0;
    int precision = 0;
    int mode = -1;
    int interval = 0;
    int selectedCount = 0;
    std::vector<int> selectedCodes;  // 1-based
    std::vector<int> selectedIndex;  // 1-based
    std::string fileName;
    std::FILE* file = nullptr;
    int stepCount = 0;
    // Sums of the earlier steps of the interval (fields area, cellCount and
    // weightSum of zones 0..zoneCount); only when the interval is above 1.
    std::vector<double> intervalWeights;
    std::vector<double> intervalValues;
    std::vector<double> intervalCellWeights;
    bool finished = false;
};
