// Per-step aggregation and timed output of pool grids (members of
// modelobject) and the names of their output files.
#include "framework/pool_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"

namespace {

// Below this many cells of an entry's rows a parallel loop costs more than
// it saves.
constexpr long kParallelCells = 4096;

// ---------------------------------------------------------------------------
// Names

struct NameParts {
    std::string_view directory;  // up to and including the last "/"
    std::string_view stem;       // after it, up to its first "." (not counting one at its start)
};

NameParts SplitName(std::string_view name, std::size_t stemLimit) {
    NameParts parts;
    const std::size_t slash = name.rfind('/');
    parts.directory =
        slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
    std::string_view stem = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = stem.size() > 1 ? stem.find('.', 1) : std::string_view::npos;
    if (dot != std::string_view::npos) stem = stem.substr(0, dot);
    parts.stem = stem.substr(0, std::min(stem.size(), stemLimit));
    return parts;
}

// The directory part and the (cut) stem of `name`: what every derived name
// begins with.
std::string NameHead(std::string_view name, std::size_t stemLimit = std::string_view::npos) {
    const NameParts parts = SplitName(name, stemLimit);
    std::string head(parts.directory);
    head += parts.stem;
    return head;
}

// Stacks are stamped under at most the first four characters of their stem.
constexpr std::size_t kStackStemLimit = 4;

std::string StampedName(const std::string& base, std::size_t stemLimit, const StepDate& date,
                        long repeat) {
    char suffix[160];
    if (repeat > 0) {
        std::snprintf(suffix, sizeof suffix, "_%04ld%02ld%02ld.%03ld_%.03ld", date.year, date.month,
                      date.day, date.hour, repeat);
    } else {
        std::snprintf(suffix, sizeof suffix, "_%04ld%02ld%02ld.%03ld", date.year, date.month,
                      date.day, date.hour);
    }
    return NameHead(base, stemLimit) + suffix;
}

// ---------------------------------------------------------------------------
// Cells

// What makes a cell of an entry's rows valid: inside the row's column
// range, inside the catchment (zone grid above nodata) and, when the call
// is restricted to the own instance, in the instance's region.
struct CellMask {
    double** zone = nullptr;     // null: no catchment known, every cell counts
    double** regions = nullptr;  // null: no restriction
    double process = 0.0;
    const RowColumnRange* ranges = nullptr;  // null: all columns
    double** rowsNeeded = nullptr;           // a grid whose absent rows hold no valid cell
    int ncols = 0;
    double nodata = 0.0;

    RowColumnRange ColumnsOf(long r) const {
        if (ranges == nullptr) return {1, ncols};
        return {std::max(ranges[r].first, 1), std::min(ranges[r].last, ncols)};
    }
    // Whether row r can hold valid cells at all.
    bool RowUsable(long r) const {
        return (zone == nullptr || zone[r] != nullptr) &&
               (regions == nullptr || regions[r] != nullptr) &&
               (rowsNeeded == nullptr || rowsNeeded[r] != nullptr);
    }
    // For a usable row and a column of its range.
    bool Valid(long r, int c) const {
        return (zone == nullptr || zone[r][c] > nodata) &&
               (regions == nullptr || regions[r][c] == process);
    }
};

// The rows an entry's per-cell work runs over: its registered rows, within
// the grid.
struct RowSpan {
    long first;
    long last;
    long Cells(int ncols) const { return last >= first ? (last - first + 1) * ncols : 0; }
};

RowSpan EntryRows(const GridPoolEntry& entry, int nrows) {
    return {std::max(entry.firstRow, 1L), std::min(entry.lastRow, static_cast<long>(nrows))};
}

// Calls cell(r, c) for every valid cell and other(r, c) for every other cell
// of the rows, a row per task; the callables touch only cells of row r.
template <class ValidCell, class OtherCell>
void ForEachCell(const CellMask& mask, RowSpan rows, const ValidCell& cell,
                 const OtherCell& other) {
#pragma omp parallel for schedule(static) if (rows.Cells(mask.ncols) >= kParallelCells)
    for (long r = rows.first; r <= rows.last; ++r) {
        const RowColumnRange columns = mask.ColumnsOf(r);
        const bool usable = mask.RowUsable(r);
        for (int c = 1; c <= mask.ncols; ++c) {
            if (usable && c >= columns.first && c <= columns.last && mask.Valid(r, c)) {
                cell(r, c);
            } else {
                other(r, c);
            }
        }
    }
}

constexpr auto kNoCell = [](long, int) {};

// ---------------------------------------------------------------------------
// Aggregation of one step

// A mean divides each cell by the number of steps that gave it a value, so
// that a nodata value in a valid cell does not pull the mean towards zero.
// The pool entry has no field for these counts; the sum grid of a mean
// carries them to the right of its cells, the count of column c at column
// CountOffset(ncols) + c, and column 0 of the entry's first row (which
// carries no cell) is 1 once the sum grid has them.
long CountOffset(int ncols) { return static_cast<long>(ncols) + 1; }

bool IsMean(int sumPeriod) { return sumPeriod >= 5 && sumPeriod <= 8; }

void EnsureValueCounts(DiagnosticsLog& log, GridPoolEntry& entry, int ncols, int nrows) {
    double** sums = entry.sumGrid;
    if (sums == nullptr || entry.firstRow > entry.lastRow || sums[entry.firstRow][0] == 1.0) {
        return;
    }
    GridStorage widened =
        AllocateGrid(log, entry.firstRow, entry.lastRow, CountOffset(ncols) + ncols, nrows);
    for (long r = entry.firstRow; r <= entry.lastRow; ++r) {
        std::copy(sums[r], sums[r] + ncols + 1, widened[r]);
    }
    widened[entry.firstRow][0] = 1.0;
    entry.sumGrid = std::move(widened);
}

struct StepAggregation {
    double** data = nullptr;
    double*** stack = nullptr;  // level 1 is copied into data first; null: no copy
    double** sums = nullptr;    // null: no sum or mean
    bool countValues = false;   // the sum grid carries value counts
    double** minimum = nullptr;
    double** maximum = nullptr;
    bool startExtremes = false;  // the first call: the extremes start from this step
    double** veg = nullptr;      // vegetation-period sum; null: none
    double** vegStart = nullptr;
    double** vegStop = nullptr;
};

// The new extreme of a cell: nodata means "no value yet", and a nodata value
// never becomes an extreme.
inline double Extreme(double current, double value, double nodata, bool maximum, bool start) {
    if (start || current == nodata) return value;
    if (value == nodata) return current;
    return (maximum ? value > current : value < current) ? value : current;
}

// The step's grids of one row, their row pointers looked up once.
struct AggregationRow {
    double* data = nullptr;
    double* const* stack = nullptr;  // null: no copy from the stack
    double* sums = nullptr;
    double* counts = nullptr;  // the value counts of the sums, or null
    double* minimum = nullptr;
    double* maximum = nullptr;
    double* veg = nullptr;
    const double* vegStart = nullptr;  // null: the row adds no vegetation-period sum
    const double* vegStop = nullptr;
};

AggregationRow RowOfStep(const StepAggregation& step, long r, long countOffset) {
    AggregationRow row;
    row.data = step.data[r];
    if (step.stack != nullptr && step.stack[r] != nullptr) row.stack = step.stack[r];
    if (step.sums != nullptr) {
        row.sums = step.sums[r];
        if (step.countValues) row.counts = row.sums + countOffset;
    }
    if (step.minimum != nullptr) row.minimum = step.minimum[r];
    if (step.maximum != nullptr) row.maximum = step.maximum[r];
    if (step.veg != nullptr) {
        row.veg = step.veg[r];
        if (step.vegStart[r] != nullptr && step.vegStop[r] != nullptr) {
            row.vegStart = step.vegStart[r];
            row.vegStop = step.vegStop[r];
        }
    }
    return row;
}

void Aggregate(const StepAggregation& step, const CellMask& mask, RowSpan rows) {
    // A grid that is only written touches no cell here: no pass, no team.
    if (step.sums == nullptr && step.minimum == nullptr && step.maximum == nullptr &&
        step.veg == nullptr && step.stack == nullptr) {
        return;
    }
    const double nodata = mask.nodata;
    const long countOffset = CountOffset(mask.ncols);
    const bool start = step.startExtremes;
    const auto valid = [&](const AggregationRow& g, int c) {
        if (g.stack != nullptr) g.data[c] = g.stack[c][1];
        const double value = g.data[c];
        if (g.minimum != nullptr) g.minimum[c] = Extreme(g.minimum[c], value, nodata, false, start);
        if (g.maximum != nullptr) g.maximum[c] = Extreme(g.maximum[c], value, nodata, true, start);
        if (value == nodata) return;
        if (g.sums != nullptr) {
            g.sums[c] += value;
            if (g.counts != nullptr) g.counts[c] += 1.0;
        }
        if (g.vegStart != nullptr && g.vegStart[c] >= 0.0 && g.vegStop[c] <= 0.0) {
            g.veg[c] += value;
        }
    };
    const auto other = [&](const AggregationRow& g, int c) {
        if (g.sums != nullptr) g.sums[c] = nodata;
        if (start && g.minimum != nullptr) g.minimum[c] = nodata;
        if (start && g.maximum != nullptr) g.maximum[c] = nodata;
        if (g.veg != nullptr) g.veg[c] = nodata;
    };
#pragma omp parallel for schedule(static) if (rows.Cells(mask.ncols) >= kParallelCells)
    for (long r = rows.first; r <= rows.last; ++r) {
        const AggregationRow g = RowOfStep(step, r, countOffset);
        const RowColumnRange columns = mask.ColumnsOf(r);
        const bool usable = mask.RowUsable(r);
        const int first = usable ? std::max(columns.first, 1) : mask.ncols + 1;
        const int last = usable ? std::min(columns.last, mask.ncols) : mask.ncols;
        for (int c = 1; c < first && c <= mask.ncols; ++c) other(g, c);
        // The cell mask's rows (those of a usable row exist).
        const double* zone = usable && mask.zone != nullptr ? mask.zone[r] : nullptr;
        const double* regions = usable && mask.regions != nullptr ? mask.regions[r] : nullptr;
        for (int c = first; c <= last; ++c) {
            if ((zone == nullptr || zone[c] > nodata) &&
                (regions == nullptr || regions[c] == mask.process)) {
                valid(g, c);
            } else {
                other(g, c);
            }
        }
        for (int c = std::max(last + 1, first); c <= mask.ncols; ++c) other(g, c);
    }
}

// ---------------------------------------------------------------------------
// Timing

// Whether the grid itself is written in this step, by its ones digit.
bool GridWriteDue(int writeMode, const PeriodEnds& ends) {
    switch (writeMode) {
        case 1:
        case 2:
        case 8:
            return true;
        case 3:
            return ends.run;
        case 4:
        case 5:
            return ends.day;
        case 6:
            return ends.month;
        case 7:
            return ends.year;
        default:
            return false;
    }
}

bool SumPeriodEnded(int sumPeriod, const PeriodEnds& ends) {
    switch (sumPeriod) {
        case 1:
        case 5:
            return ends.run;
        case 2:
        case 6:
            return ends.year;
        case 3:
        case 7:
            return ends.month;
        case 4:
        case 8:
            return ends.day;
        default:
            return false;  // 9 accumulates and never writes
    }
}

// The repeat count of a time stamp of this step: 0 for a new stamp, one more
// for each further stamp of the same date. The entry keeps the stamp.
long NextStampRepeat(GridPoolEntry& entry, const StepDate& date) {
    if (entry.stampYear == date.year && entry.stampMonth == date.month &&
        entry.stampDay == date.day && entry.stampHour == date.hour) {
        ++entry.stampRepeat;
    } else {
        entry.stampRepeat = 0;
    }
    entry.stampYear = date.year;
    entry.stampMonth = date.month;
    entry.stampDay = date.day;
    entry.stampHour = date.hour;
    return entry.stampRepeat;
}

std::string OutnameOf(const GridPoolEntry& entry) {
    if (entry.outname) return *entry.outname;
    return entry.fileName.value_or(std::string());
}

// The layer of a vegetation grid: the outname's text after "_Layer_" up to
// its next ".", else "1".
std::string VegetationLayer(const std::string& outname) {
    static constexpr std::string_view kLayer = "_Layer_";
    const std::size_t at = outname.find(kLayer);
    if (at == std::string::npos) return "1";
    const std::size_t begin = at + kLayer.size();
    return outname.substr(begin, outname.find('.', begin) - begin);
}

// Days of `month` in `year`: February has the days of the year it is in
// (the Gregorian rule), whatever February the calling object's table holds,
// so every object closes the same months and 29 February belongs to February.
int MonthLength(long year, long month, const std::array<int, 13>& daysPerMonth) {
    if (month != 2) return daysPerMonth[static_cast<std::size_t>(month)];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
}

}  // namespace

// ---------------------------------------------------------------------------

StepDate modelobject::CurrentStepDate() const {
    return StepDate{stepYear, stepMonth, stepDay, stepHour, stepMinute, stepEndsHour};
}

StepPosition StepPositionInHour(long stepsOfStampBefore, double stepMinutes) {
    StepPosition position;
    if (stepMinutes > 0.0 && stepMinutes < 60.0) {
        const long perHour = std::max(1L, std::lround(60.0 / stepMinutes));
        const long index = stepsOfStampBefore % perHour;
        position.minute = std::lround(static_cast<double>(index) * stepMinutes);
        position.endsHour = index == perHour - 1;
    }
    return position;
}

PeriodEnds FindPeriodEnds(const StepDate& date, double intervalEndShiftHours,
                          const std::array<int, 13>& daysPerMonth, long endDateKey) {
    PeriodEnds ends;
    const double shift =
        date.minute == 0
            ? intervalEndShiftHours
            : (intervalEndShiftHours * 60.0 + static_cast<double>(date.minute)) / 60.0 + 1e-9;
    ends.day = date.endsHour && static_cast<double>(date.hour) + std::trunc(shift) == 24.0;
    ends.month = ends.day && date.month >= 1 && date.month <= 12 &&
                 date.day == MonthLength(date.year, date.month, daysPerMonth);
    ends.year = ends.day && date.day == 31 && date.month == 12;
    const long key =
        date.year * modelobject::kYearMultiplier + date.month * modelobject::kMonthMultiplier +
        date.day * modelobject::kDayMultiplier + date.hour * modelobject::kHourMultiplier;
    ends.run = date.endsHour && key >= endDateKey;
    return ends;
}

std::string StampedGridName(const std::string& outname, const StepDate& date, long repeat) {
    return StampedName(outname, std::string_view::npos, date, repeat);
}

std::string StampedStackName(const std::string& fileName, const StepDate& date, long repeat) {
    return StampedName(fileName, kStackStemLimit, date, repeat);
}

std::string FilledGridName(const std::string& outname) { return outname + ".filled"; }

std::string SumOrMeanName(const std::string& sumFileName, int sumPeriod, const StepDate& date) {
    const bool mean = IsMean(sumPeriod);
    const long yy = date.year % 100;
    char suffix[128];
    switch ((sumPeriod - 1) % 4) {
        case 0:
            std::snprintf(suffix, sizeof suffix, "%s", mean ? ".mit" : ".sum");
            break;
        case 1:
            std::snprintf(suffix, sizeof suffix, "_%02ld00%s", yy, mean ? ".mit" : ".sum");
            break;
        case 2:
            std::snprintf(suffix, sizeof suffix, "_%02ld%02ld%s", yy, date.month,
                          mean ? ".mit" : ".sum");
            break;
        default:
            std::snprintf(suffix, sizeof suffix, "_%02ld%02ld.%02ld%c", yy, date.month, date.day,
                          mean ? 'm' : 's');
            break;
    }
    return NameHead(sumFileName) + suffix;
}

std::string ExtremeName(const std::string& baseName, bool maximum) {
    return NameHead(baseName) + (maximum ? ".max" : ".min");
}

std::string VegetationPeriodName(const std::string& vegPeriodFileName, int vegPeriodMode,
                                 long year) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "_%04ld_vegper%s", year % 100,
                  vegPeriodMode == 2 ? ".mit" : ".sum");
    return NameHead(vegPeriodFileName) + suffix;
}

// ---------------------------------------------------------------------------
// UpdatePoolGrid

namespace {

// What the output steps of one call share.
struct PoolStep {
    modelobject& object;
    DiagnosticsLog& log;
    GridPoolEntry& entry;
    CellMask mask;
    RowSpan rows;
    int nrows;
    StepDate date;
    PeriodEnds ends;
    bool ascii;
    bool doublePrecision;
};

// The cached vegetation grids of the entry's layer, looked up on the first call.
void FindVegetationGrids(PoolStep& step) {
    GridPoolEntry& entry = step.entry;
    if (entry.vegStartGrid != nullptr && entry.vegStopGrid != nullptr &&
        entry.vegDurationGrid != nullptr) {
        return;
    }
    const std::string layer = VegetationLayer(OutnameOf(entry));
    GridPoolEntry* pool = step.object.GetGridPool();
    const auto require = [&](const std::string& gridName) {
        double** grid = pool[step.object.RequireGrid(gridName)].data;
        if (grid == nullptr) {
            step.log << "FATAL: " << gridName << " holds no grid data (needed within "
                     << step.object.GetName() << ")"
                     << "[end-entry]";
            throw kGridMissingFailure;
        }
        return grid;
    };
    entry.vegStartGrid = require("VegetationStart" + layer);
    entry.vegStopGrid = require("VegetationStop" + layer);
    entry.vegDurationGrid = require("VegetationDuration" + layer);
}

// Writes the vegetation-period aggregate when a write is pending (the mean
// through a copy, so that the period's sum stays intact) and zeroes it when
// a reset is pending.
void VegetationPeriodOutput(PoolStep& step) {
    GridPoolEntry& entry = step.entry;
    double** veg = entry.vegPeriodGrid;
    const int ncols = step.mask.ncols;
    const double nodata = step.mask.nodata;
    if (entry.vegPeriodWritePending == 1) {
        entry.vegPeriodWritePending = 0;
        if (veg != nullptr) {
            const std::string fileName =
                VegetationPeriodName(entry.vegPeriodFileName, entry.vegPeriodMode, step.date.year);
            GridStorage mean;
            double** written = veg;
            if (entry.vegPeriodMode == 2) {
                mean = AllocateGrid(step.log, entry.firstRow, entry.lastRow, ncols, step.nrows);
                double** duration = entry.vegDurationGrid;
                // A period of no days has no mean.
                ForEachCell(
                    step.mask, step.rows,
                    [&](long r, int c) {
                        const double days = duration[r] != nullptr ? duration[r][c] : 0.0;
                        mean[r][c] = veg[r][c] != nodata && days > 0.0 ? veg[r][c] / days : nodata;
                    },
                    [&](long r, int c) { mean[r][c] = nodata; });
                written = mean;
            }
            step.object.WriteMaskedGrid(fileName, written, step.ascii, step.doublePrecision);
        }
    }
    if (entry.vegPeriodResetPending == 1) {
        entry.vegPeriodResetPending = 0;
        if (veg != nullptr) {
            ForEachCell(
                step.mask, step.rows, [&](long r, int c) { veg[r][c] = 0.0; },
                [&](long r, int c) { veg[r][c] = nodata; });
        }
    }
}

void WriteGridItself(PoolStep& step, bool writer) {
    GridPoolEntry& entry = step.entry;
    const int mode = entry.writeMode;
    if (!writer || !GridWriteDue(mode, step.ends)) return;
    const std::string outname = OutnameOf(entry);
    const bool stamped = mode == 2 || mode == 5 || mode == 6 || mode == 7;
    std::string fileName = outname;
    if (stamped) {
        fileName = StampedGridName(outname, step.date, NextStampRepeat(entry, step.date));
    } else if (mode == 8) {
        fileName = FilledGridName(outname);
    }
    step.object.WriteGrid(fileName, entry.data, step.ascii, step.doublePrecision);
    if ((stamped || mode == 8) && step.ends.run) {
        step.object.WriteGrid(outname, entry.data, step.ascii, step.doublePrecision);
    }
}

void WriteExtremes(PoolStep& step) {
    GridPoolEntry& entry = step.entry;
    if (!step.ends.run) return;
    if (entry.keepMin != 0 && entry.minGrid != nullptr) {
        step.object.WriteMaskedGrid(ExtremeName(entry.minFileName, false), entry.minGrid,
                                    step.ascii, step.doublePrecision);
    }
    if (entry.keepMax != 0 && entry.maxGrid != nullptr) {
        step.object.WriteMaskedGrid(ExtremeName(entry.maxFileName, true), entry.maxGrid, step.ascii,
                                    step.doublePrecision);
    }
}

// At the end of its period: the sum, or the mean of each cell over the steps
// that gave it a value (nodata without any), is written; then the period
// starts again.
void WriteSumOrMean(PoolStep& step) {
    GridPoolEntry& entry = step.entry;
    double** sums = entry.sumGrid;
    if (sums == nullptr || !SumPeriodEnded(entry.sumPeriod, step.ends)) return;
    const double nodata = step.mask.nodata;
    const bool mean = IsMean(entry.sumPeriod);
    const long countOffset = CountOffset(step.mask.ncols);
    if (mean) {
        ForEachCell(
            step.mask, step.rows,
            [&](long r, int c) {
                const double count = sums[r][countOffset + c];
                sums[r][c] = count > 0.0 ? sums[r][c] / count : nodata;
            },
            kNoCell);
    }
    step.object.WriteMaskedGrid(SumOrMeanName(entry.sumFileName, entry.sumPeriod, step.date), sums,
                                step.ascii, step.doublePrecision);
    entry.stepCount = 0.0;
    ForEachCell(
        step.mask, step.rows,
        [&](long r, int c) {
            sums[r][c] = 0.0;
            if (mean) sums[r][countOffset + c] = 0.0;
        },
        kNoCell);
}

}  // namespace

void modelobject::UpdatePoolGrid(int index, int ownInstance, int suppressAggregates) {
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex + 1) return;
    GridPoolEntry& entry = gridPool[index];
    if (entry.writeMode == 0 && entry.sumPeriod == 0 && entry.keepMin == 0 && entry.keepMax == 0 &&
        entry.vegPeriodMode == 0) {
        return;
    }
    if (entry.data == nullptr) return;
    // The instance grids are looked up until they are found.
    if (instanceRegions == nullptr) {
        const int regions = FindGrid("MPIRegions", true);
        const int helper = FindGrid("MPIHelper", true);
        if (regions != 0) instanceRegions = gridPool[regions].data;
        if (helper != 0) instanceHelper = gridPool[helper].data;
    }
    entry.stepCount += 1.0;

    const StepDate date = CurrentStepDate();
    CellMask mask;
    mask.zone = gridPool[1].data;
    mask.regions = ownInstance != 0 ? instanceRegions : nullptr;
    mask.process = processNumber;
    mask.ranges = rowColumnRanges;
    mask.ncols = ncols;
    mask.nodata = nodataValue;
    PoolStep step{*this,
                  log,
                  entry,
                  mask,
                  EntryRows(entry, nrows),
                  nrows,
                  date,
                  FindPeriodEnds(date, minToIntEndHours, daysPerMonth, endDateKey),
                  writeAsciiGrids,
                  writeDoubleGrids};

    if (IsMean(entry.sumPeriod)) EnsureValueCounts(log, entry, ncols, nrows);
    if (entry.vegPeriodMode != 0) FindVegetationGrids(step);
    StepAggregation aggregation;
    aggregation.data = entry.data;
    const bool aggregates = entry.sumPeriod != 0 || entry.keepMin != 0 || entry.keepMax != 0;
    // levelCount is the stack's highest level index (WritePoolStack writes
    // levels 0..levelCount); level 1 is copied only when it exists.
    if (entry.stack != nullptr && entry.noLevelCopy == 0 && aggregates && entry.levelCount >= 1) {
        aggregation.stack = entry.stack;
    }
    aggregation.sums = entry.sumPeriod != 0 ? entry.sumGrid.rows() : nullptr;
    aggregation.countValues = IsMean(entry.sumPeriod);
    aggregation.minimum = entry.keepMin != 0 ? entry.minGrid.rows() : nullptr;
    aggregation.maximum = entry.keepMax != 0 ? entry.maxGrid.rows() : nullptr;
    aggregation.startExtremes = entry.minMaxStarted == 0;
    if (entry.vegPeriodMode != 0) {
        aggregation.veg = entry.vegPeriodGrid;
        aggregation.vegStart = entry.vegStartGrid;
        aggregation.vegStop = entry.vegStopGrid;
    }
    CellMask aggregationMask = mask;
    aggregationMask.rowsNeeded = entry.data;
    Aggregate(aggregation, aggregationMask, step.rows);
    if (entry.keepMin != 0 || entry.keepMax != 0) entry.minMaxStarted = 1;

    if (entry.vegPeriodMode != 0) VegetationPeriodOutput(step);
    WriteGridItself(step, processNumber == 0);
    if (suppressAggregates != 0) return;
    WriteExtremes(step);
    if (entry.sumPeriod != 0) WriteSumOrMean(step);
}

void modelobject::WritePoolStack(int index) {
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex + 1) return;
    GridPoolEntry& entry = gridPool[index];
    if ((entry.writeMode == 0 && entry.sumPeriod == 0) || entry.stack == nullptr ||
        !entry.fileName) {
        return;
    }
    const StepDate date = CurrentStepDate();
    const PeriodEnds ends = FindPeriodEnds(date, minToIntEndHours, daysPerMonth, endDateKey);
    const int mode = entry.writeMode;
    bool due = false;
    switch (mode) {
        case 1:
        case 2:
            due = true;
            break;
        case 3:
            due = ends.run;
            break;
        case 4:
        case 5:
            due = ends.day;
            break;
        default:
            break;
    }
    if (!due) return;
    const std::string& fileName = *entry.fileName;
    const bool stamped = mode == 2 || mode == 5;
    WriteStack(stamped ? StampedStackName(fileName, date, NextStampRepeat(entry, date)) : fileName,
               entry.stack, entry.levelCount, writeAsciiGrids, writeDoubleGrids);
    if (ends.run)
        WriteStack(fileName, entry.stack, entry.levelCount, writeAsciiGrids, writeDoubleGrids);
}

void modelobject::WritePoolEndOfRun(int index) {
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex) return;
    GridPoolEntry& entry = gridPool[index];
    if (!entry.name || !entry.fileName) return;
    const StepDate date = CurrentStepDate();
    PeriodEnds ends;
    ends.run = true;
    if (entry.data != nullptr) {
        CellMask mask;
        mask.zone = gridPool[1].data;
        mask.regions = nullptr;
        mask.process = processNumber;
        mask.ranges = rowColumnRanges;
        mask.ncols = ncols;
        mask.nodata = nodataValue;
        PoolStep step{*this,
                      log,
                      entry,
                      mask,
                      EntryRows(entry, nrows),
                      nrows,
                      date,
                      ends,
                      writeAsciiGrids,
                      writeDoubleGrids};
        const int mode = entry.writeMode;
        const bool stamped = mode == 2 || mode == 5 || mode == 6 || mode == 7;
        // The grids written at every step need no copy of their own.
        if (processNumber == 0 && (mode == 3 || stamped || mode == 8))
            WriteGrid(OutnameOf(entry), entry.data, writeAsciiGrids, writeDoubleGrids);
        WriteExtremes(step);
        if (entry.sumPeriod != 0) WriteSumOrMean(step);
    }
    if (entry.stack != nullptr && entry.writeMode >= 1 && entry.writeMode <= 5)
        WriteStack(*entry.fileName, entry.stack, entry.levelCount, writeAsciiGrids,
                   writeDoubleGrids);
}

// ---------------------------------------------------------------------------
// Outputs over inputs

namespace {

// Patterns of the numbers in stamped and aggregate names.
constexpr const char* kStampSuffix = R"(_\d{8,}\.\d{3,}(_\d{3,})?)";
constexpr const char* kStampShown = "_YYYYMMDD.HHH";

std::vector<OutputNames> GridOutputNames(const GridPoolEntry& entry) {
    std::vector<OutputNames> names;
    const std::string outname = OutnameOf(entry);
    const int mode = entry.writeMode;
    if (mode >= 1 && mode <= 8) names.push_back({outname, "", ""});
    if (mode == 2 || (mode >= 5 && mode <= 7))
        names.push_back({NameHead(outname), kStampSuffix, kStampShown});
    if (mode == 8) names.push_back({outname, R"(\.filled)", ".filled"});
    struct Sum {
        const char* suffix;
        const char* shown;
    };
    static constexpr Sum kSums[9] = {{nullptr, nullptr},
                                     {R"(\.sum)", ".sum"},
                                     {R"(_\d{2}00\.sum)", "_YY00.sum"},
                                     {R"(_\d{4}\.sum)", "_YYMM.sum"},
                                     {R"(_\d{4}\.\d{2}s)", "_YYMM.DDs"},
                                     {R"(\.mit)", ".mit"},
                                     {R"(_\d{2}00\.mit)", "_YY00.mit"},
                                     {R"(_\d{4}\.mit)", "_YYMM.mit"},
                                     {R"(_\d{4}\.\d{2}m)", "_YYMM.DDm"}};
    if (entry.sumPeriod >= 1 && entry.sumPeriod <= 8) {
        const Sum& sum = kSums[entry.sumPeriod];
        names.push_back({NameHead(entry.sumFileName), sum.suffix, sum.shown});
    }
    if (entry.keepMin != 0) names.push_back({NameHead(entry.minFileName), R"(\.min)", ".min"});
    if (entry.keepMax != 0) names.push_back({NameHead(entry.maxFileName), R"(\.max)", ".max"});
    if (entry.vegPeriodMode != 0) {
        const bool mean = entry.vegPeriodMode == 2;
        names.push_back({NameHead(entry.vegPeriodFileName),
                         mean ? R"(_\d{4}_vegper\.mit)" : R"(_\d{4}_vegper\.sum)",
                         mean ? "_00YY_vegper.mit" : "_00YY_vegper.sum"});
    }
    return names;
}

std::vector<OutputNames> StackOutputNames(const GridPoolEntry& entry) {
    std::vector<OutputNames> names;
    if (entry.stack == nullptr || !entry.fileName || entry.writeMode < 1 || entry.writeMode > 5) {
        return names;
    }
    names.push_back({*entry.fileName, "", ""});
    if (entry.writeMode == 2 || entry.writeMode == 5) {
        names.push_back({NameHead(*entry.fileName, kStackStemLimit), kStampSuffix, kStampShown});
    }
    return names;
}

}  // namespace

std::vector<OutputNames> PoolOutputNames(modelobject& object, const GridPoolEntry& entry,
                                         const std::optional<std::string>& outputDirectory) {
    std::vector<OutputNames> names;
    if (entry.data != nullptr) names = GridOutputNames(entry);
    for (OutputNames& stackNames : StackOutputNames(entry)) names.push_back(stackNames);
    // The writers put the output directory in front of the derived name.
    for (OutputNames& output : names) object.PrefixDirectory(outputDirectory, output.head);
    return names;
}

std::optional<std::string> PoolOutputOnFile(modelobject& object, const GridPoolEntry& entry,
                                            const std::optional<std::string>& outputDirectory,
                                            const std::string& inputFile) {
    for (const OutputNames& names : PoolOutputNames(object, entry, outputDirectory)) {
        if (auto output = RunFiles::NameOnFile(names, inputFile)) return output;
    }
    return std::nullopt;
}

void RefuseOutputsOverInputs(modelobject& object, DiagnosticsLog& log, const GridPoolEntry* pool,
                             const std::optional<std::string>& outputDirectory,
                             const std::vector<std::string>& inputFiles) {
    if (pool == nullptr) return;
    for (int i = 1; i <= kMaxGridIndex && pool[i].name; ++i) {
        for (const std::string& input : inputFiles) {
            if (auto output = PoolOutputOnFile(object, pool[i], outputDirectory, input)) {
                log << "FATAL: output " << *output << " of grid " << *pool[i].name
                    << " would overwrite the input file " << input << "[end-entry]";
                throw kOutputOverInputFailure;
            }
        }
    }
}

int AddPoolOutputs(RunFiles& files, modelobject& object, const GridPoolEntry* pool,
                   const std::optional<std::string>& outputDirectory, int firstIndex) {
    if (pool == nullptr) return firstIndex;
    int i = std::max(firstIndex, 1);
    for (; i <= kMaxGridIndex && pool[i].name; ++i) {
        const std::string what = "of grid " + *pool[i].name;
        for (const OutputNames& names : PoolOutputNames(object, pool[i], outputDirectory)) {
            // A grid without a name of its own writes no file of its name.
            if (names.head.empty() || names.head.back() == '/') continue;
            files.AddOutput(what, names);
        }
    }
    return i;
}
