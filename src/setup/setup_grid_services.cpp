// Per-step services of the set-up's own grids, and defaultini's per-step
// operations built on them.
#include "setup/setup_grid_services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "parameters/multilayer_landuse.h"
#include "parameters/soil.h"
#include "setup/defltuzr.h"
#include "setup/grid_preparation.h"

namespace {

// The frame line of the code-check messages.
const std::string kRule(71, '-');

bool InModelArea(double zone, double nodata) { return zone > nodata; }

// Loops whose end is derived from a grid count are cut here, so they cannot run past the pool.
int LastPoolIndex(int last) { return std::min(last, kMaxGridIndex); }

// This instance's rows, within the grid.
int FirstRow(const SetupGridContext& context) { return std::max(context.firstRow, 1); }
// A last row outside 1..nrows means no restriction: with nrows = 200, both 0 and 250 give 200.
int LastRow(const SetupGridContext& context) {
    return context.lastRow >= 1 && context.lastRow <= context.nrows ? context.lastRow
                                                                    : context.nrows;
}
// The columns of row `r`'s range, within the grid.
int FirstColumn(const SetupGridContext& context, int r) {
    return std::max(context.rowRanges[r].first, 1);
}
// For a row without valid cells, with the range {0, -1}, this gives -1 while FirstColumn gives 1,
// so loops between the two do nothing.
int LastColumn(const SetupGridContext& context, int r) {
    return std::min(context.rowRanges[r].last, context.ncols);
}

// Without a region grid, or without its row, the cell counts as this instance's own.
bool OwnCell(const SetupGridContext& context, int r, int c) {
    return context.instanceRegions == nullptr || context.instanceRegions[r] == nullptr ||
           context.instanceRegions[r][c] == context.instance;
}

// Only the grid named "landuse" feeds the layer grids, and only if there is a multilayer table.
bool HasLayerRebuild(const SetupGridContext& context, const GridPoolEntry& entry) {
    return context.multilayerTable != nullptr && entry.HasName("landuse");
}

void WarnNoMoreRereads(DiagnosticsLog& log, const GridPoolEntry& entry) {
    log << "WARNING: the periodic grid " << entry.name.value_or(std::string())
        << " will not be re-read again: its step " << entry.periodStep
        << " did not come within unit " << entry.periodCount << " of its periodicity ("
        << entry.periodCount << " " << entry.periodicityUnit << " " << entry.periodStep << ")"
        << "[end-entry]";
}

// Copies rows 1..nrows of `from` into `to` (both whole model grids).
void CopyGrid(double** to, double** from, const SetupGridContext& context) {
    // Columns count from 1, so ncols + 1 elements are copied, index 0 included; the rows of both
    // grids must have that element. Missing grids or rows are skipped.
    if (to == nullptr || from == nullptr) return;
    for (int r = 1; r <= context.nrows; ++r) {
        if (to[r] != nullptr && from[r] != nullptr)
            std::copy(from[r], from[r] + context.ncols + 1, to[r]);
    }
}

// Replaces a grid by the file of the current date. The order is fixed: save the old values, read,
// renumber the codes, rebuild the layer grids from the renumbered values, exchange, and only then
// reset the counters.
void RereadGrid(modelobject& object, DiagnosticsLog& log, const SetupGridContext& context,
                int index, const StepDate& date) {
    GridPoolEntry& entry = context.pool[index];
    const bool codeGrid = RereadCodeTable(entry, context.multilayerTable != nullptr).has_value();
    // The set-up renumbers its code grids after it has taken their saved
    // copies, so a code grid's copy is taken again from the grid as the
    // set-up left it (or as the last restore put it back) before the file
    // replaces it; a restore then gives back table indices, not raw codes.
    if (codeGrid && !entry.persistent && !entry.restorePending)
        CopyGrid(entry.savedData, entry.data, context);
    // The name is kept in the entry and also passed to the code check and the layer rebuild, so
    // their messages name the file really read.
    entry.timedFileName = TimedGridFileName(entry.fileName.value_or(std::string()), date);
    object.ReadGrid(entry.timedFileName, &entry.data, entry.fillcode, false, true,
                    entry.defaultValue, true, true, false);
    // The file brings raw codes, while the layer rebuild below uses the cells as table indices. It
    // would stop with a failure or take the wrong types if the codes were not renumbered first.
    if (codeGrid && context.recheckCodeGrid) context.recheckCodeGrid(index, entry.timedFileName);
    if (HasLayerRebuild(context, entry))
        RebuildLanduseLayerGrids(log, context, entry.data, entry.timedFileName);
    ExchangeGridData(&object, index, entry.data);
    // Both counters start again from 0, so the next re-read waits for its full period.
    entry.periodCounter = 0;
    entry.stepCounter = 0;
    // A grid that does not persist goes back to its saved values later; ContinueRestore counts the
    // steps from here. A new re-read before that starts the count again.
    if (!entry.persistent) {
        entry.persistCounter = 0;
        entry.restorePending = true;
    }
}

// One step without a re-read of a grid that waits for its set-up values.
void ContinueRestore(modelobject& object, DiagnosticsLog& log, const SetupGridContext& context,
                     int index) {
    GridPoolEntry& entry = context.pool[index];
    // A count of 0 or less never restores; the counter then stays put.
    if (entry.persistSteps <= 0) return;
    // With persistSteps = 3 and a re-read at step 10, the steps 11, 12 and 13 count 1, 2 and 3,
    // and the saved values return at step 13.
    ++entry.persistCounter;
    if (entry.persistCounter != entry.persistSteps) return;
    // Only this instance's rows and the valid columns are put back. If the saved copy, the data or
    // the ranges are missing, nothing is copied, but the waiting still ends below.
    if (entry.savedData != nullptr && entry.data != nullptr && context.rowRanges != nullptr) {
        for (int r = FirstRow(context); r <= LastRow(context); ++r) {
            if (entry.data[r] == nullptr || entry.savedData[r] == nullptr) continue;
            for (int c = FirstColumn(context, r); c <= LastColumn(context, r); ++c)
                entry.data[r][c] = entry.savedData[r][c];
        }
        // The layer grids follow the land-use grid back as they followed its re-read.
        if (HasLayerRebuild(context, entry))
            RebuildLanduseLayerGrids(log, context, entry.data, entry.fileName.value_or(""));
    }
    ExchangeGridData(&object, index, entry.data);
    entry.restorePending = false;
}

// Entries 2..gridCount + 2 that keep zonal statistics.
template <class Action>
void ForEachStatistics(const SetupGridContext& context, Action action) {
    if (context.pool == nullptr) return;
    const int last = LastPoolIndex(context.gridCount + 2);
    for (int k = 2; k <= last; ++k) {
        GridPoolEntry& entry = context.pool[k];
        // Both the file setting and the statistics object are needed; entries with just one of
        // them are passed over.
        if (entry.statfile && entry.statistics != nullptr) action(entry);
    }
}

// The zone code is cut to a whole number and used as an index: 7.0 reads element 7. A missing
// index table, a negative code, a code above maxZoneCode or NaN gives -1. The negated condition is
// what catches NaN, for which every comparison is false.
int ZoneIndexOf(const SetupGridContext& context, double zone) {
    const double code = std::trunc(zone);
    if (context.zoneIndex == nullptr || !(code >= 0.0 && code <= context.maxZoneCode)) return -1;
    return context.zoneIndex[static_cast<int>(code)];
}

void UpdateRange(modelobject& object, int first, int last) {
    for (int i = first; i <= LastPoolIndex(last); ++i) object.UpdatePoolGrid(i, 1, 0);
}

}  // namespace

// --- Code grids ------------------------------------------------------------

std::optional<CodeTable> RereadCodeTable(const GridPoolEntry& entry, bool haveMultilayerTable) {
    // Selects the table whose codes a grid holds in its file. "landuse" refers to the multilayer
    // table if there is one, while "landuse1" refers to the plain land-use table in either case.
    // An empty result means that the grid holds no codes and must not be renumbered.
    if (entry.HasName("landuse"))
        return haveMultilayerTable ? CodeTable::kMultilayerLanduse : CodeTable::kLanduse;
    if (entry.HasName("landuse1")) return CodeTable::kLanduse;
    if (entry.HasName("soil_types")) return CodeTable::kSoil;
    return std::nullopt;
}

// Element 0 of the table holds the number of entries in place of a code. The result gets a 0
// there, so codes[k] belongs to entry k: a table with the codes 5 and 9 gives {0, 5, 9}. Without a
// table only the leading 0 is returned, and no code will be found.
std::vector<int> LanduseTableCodes(const landuseclass* table) {
    std::vector<int> codes(1, 0);
    if (table == nullptr) return codes;
    for (int k = 1; k <= table[0].GetCode(); ++k) codes.push_back(table[k].GetCode());
    return codes;
}

// Has the same layout as LanduseTableCodes: the count is in element 0 of the table and entry k
// lands at index k.
std::vector<int> MultilayerTableCodes(const multilayerlanduseclass* table) {
    std::vector<int> codes(1, 0);
    if (table == nullptr) return codes;
    for (int k = 1; k <= table[0].GetCode(); ++k) codes.push_back(table[k].GetCode());
    return codes;
}

// Here too the count is in element 0, but soil records expose their code as a field.
std::vector<int> SoilTableCodes(const soilclass* table) {
    std::vector<int> codes(1, 0);
    if (table == nullptr) return codes;
    for (int k = 1; k <= table[0].code; ++k) codes.push_back(table[k].code);
    return codes;
}

namespace {

// Logs the raw value with file and grid name and throws the failure that belongs to the kind of
// table, so that the three kinds can be told apart by the caller.
[[noreturn]] void RaiseUnknownCode(DiagnosticsLog& log, const CodeGridCheck& check, double value) {
    if (check.table == CodeTable::kSoil) {
        log << "FATAL: \n"
            << kRule << "\nsoil type " << value << " in grid " << check.fileName << " ("
            << check.gridName << ")\nis not present in the control file \n"
            << kRule << "\n\n"
            << "[end-entry]";
        throw kSoilCodeFailure;
    }
    const bool multilayer = check.table == CodeTable::kMultilayerLanduse;
    log << "FATAL: \n"
        << kRule << "\nland use " << value << " in grid " << check.fileName << " ("
        << check.gridName << ")\nis not present in the "
        << (multilayer ? "multilayer-landuse-table" : "land use table") << " in the control file \n"
        << kRule << "\n\n"
        << "[end-entry]";
    throw multilayer ? kMultilayerCodeFailure : kLanduseCodeFailure;
}

}  // namespace

// Works in two rounds over the whole grid: all model cells are checked first, and only then is any
// cell changed, so a failure leaves the raw codes in place. It must run just once per reading of
// the file, because a second run would take the new entry numbers for codes.
void CheckAndRenumberCodes(DiagnosticsLog& log, const CodeGridCheck& check, double** grid,
                           double** zoneGrid, int nrows, int ncols, double nodata) {
    const bool soil = check.table == CodeTable::kSoil;
    const CodeEntryIndex table(check.codes);
    log << (soil ? "1.: checking soil type codes" : "1.: checking codes in land use grid")
        << "[end-entry]";
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // EntryOf gives 0 for a code that is not in the table. Cells outside the model area
            // are not checked, so they may hold any value.
            if (InModelArea(zoneGrid[r][c], nodata) && table.EntryOf(grid[r][c]) == 0)
                RaiseUnknownCode(log, check, grid[r][c]);
        }
    }
    log << (soil ? "2.:replacing soil type codes " : "2.:replacing codes in land use grid ")
        << check.fileName << "[end-entry]";
    // This only logs the replacements; the cells are still unchanged.
    for (int k = 1; k <= table.Size(); ++k) {
        if (table.CodeOfEntry(k) != k)
            log << table.CodeOfEntry(k) << " replaced by " << k << " ..."
                << "[end-entry]";
    }
    // Each cell is renumbered by the value it had before, never twice.
    const GridStorage original = AllocateGrid(log, 1, nrows, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) std::copy(grid[r], grid[r] + ncols + 1, original[r]);
    // With the codes {0, 3, 1}, a cell with 3 becomes 1 and a cell with 1 becomes 2. The lookup
    // reads from the copy; replacing code after code in the grid itself would turn the 3 into 1
    // and then into 2.
    RenumberCodes(grid, original, table, nrows, ncols);
}

// --- Periodic re-read --------------------------------------------------------

int LastStandardOrInstanceGrid(const GridPoolEntry* pool, int firstVariableGrid,
                               int standardGridCount) {
    // Variable grids, if there are any, follow directly after the set-up grids, so the entry
    // before the first of them is the last one wanted.
    if (firstVariableGrid > 0) return firstVariableGrid - 1;
    int last = std::clamp(standardGridCount + 2, 2, kMaxGridIndex);
    // Otherwise the instance grids are added as long as they follow in this order. With 20
    // standard grids the count starts at 22; MPIRegions at 23 and MPIHelper at 24 move it to 24 if
    // entry 25 is not MPIHalo. The first name that does not match ends the search.
    for (const char* instanceGrid : {"MPIRegions", "MPIHelper", "MPIHalo"}) {
        if (pool == nullptr || last >= kMaxGridIndex || !pool[last + 1].HasName(instanceGrid))
            break;
        ++last;
    }
    return last;
}

// "prec.grd" at hour 5 on 7 March 2001 becomes "prec.grd_2001030705". The stamp goes after the
// whole name, extension included, and files for re-reading must be named this way.
std::string TimedGridFileName(const std::string& fileName, const StepDate& date) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld%02ld", date.year, date.month, date.day,
                  date.hour);
    return fileName + stamp;
}

// Follows the date value just below the unit: the hour for H or D, the day for M, the month for Y.
// A rise counts as a further step, a fall as the start of a new unit, and an unchanged value as
// neither. Returns true only when a new unit starts.
bool AdvancePeriodCounters(GridPoolEntry& entry, const StepDate& date) {
    const std::string& unit = entry.periodicityUnit;
    const auto has = [&unit](char letter) { return unit.find(letter) != std::string::npos; };
    long tracked = 0;
    if (has('H') || has('D')) {
        tracked = date.hour;
    } else if (has('M')) {
        tracked = date.day;
    } else if (has('Y')) {
        tracked = date.month;
    } else {
        // A unit without a known letter leaves the counters alone, so they never move towards a
        // re-read.
        return false;
    }
    const int value = static_cast<int>(tracked);
    bool newUnit = false;
    if (value > entry.lastTimeValue) {
        ++entry.stepCounter;
    } else if (value < entry.lastTimeValue) {
        // Once past its count the grid is never re-read again; the counter
        // stops one above the count.
        if (entry.periodCounter <= entry.periodCount) ++entry.periodCounter;
        // The step on which the unit changes is already its first. With unit D, the hours 22, 23,
        // 0, 1 raise the count twice, set it to 1 and raise it to 2.
        entry.stepCounter = 1;
        newUnit = true;
    }
    entry.lastTimeValue = value;
    entry.lastTimeValueCopy = value;
    return newUnit;
}

void ReadPeriodicSetupGrids(modelobject& object, DiagnosticsLog& log,
                            const SetupGridContext& context, const StepDate& date) {
    if (context.pool == nullptr || context.gridCount <= 0) return;
    const int last = LastPoolIndex(context.gridCount + 2);
    for (int i = 3; i <= last; ++i) {
        GridPoolEntry& entry = context.pool[i];
        // Only grids with a positive period count are periodic.
        if (entry.periodCount <= 0) continue;
        // The counter is remembered so that the warning appears just at the step on which it
        // passes its count. It then stays one above the count, so the warning is not repeated.
        const int counterBefore = entry.periodCounter;
        AdvancePeriodCounters(entry, date);
        if (counterBefore == entry.periodCount && entry.periodCounter == entry.periodCount + 1)
            WarnNoMoreRereads(log, entry);
        // Both counters must match. With unit D, count 1 and step 6, hourly steps raise the period
        // counter to 1 at hour 0, with step count 1; hour 5 brings the step count to 6 and the
        // grid is read. A step with a re-read does not count towards the restore.
        if (entry.periodCounter == entry.periodCount && entry.stepCounter == entry.periodStep) {
            RereadGrid(object, log, context, i, date);
        } else if (entry.restorePending) {
            ContinueRestore(object, log, context, i);
        }
    }
}

// Fills the layer grids from a land-use grid that already holds multilayer entry numbers. Without
// the table, the land use, the zones or the ranges it does nothing.
void RebuildLanduseLayerGrids(DiagnosticsLog& log, const SetupGridContext& context,
                              double** landuse, const std::string& fileName) {
    const multilayerlanduseclass* table = context.multilayerTable;
    if (table == nullptr || landuse == nullptr || context.zoneGrid == nullptr ||
        context.rowRanges == nullptr) {
        return;
    }
    const int types = table[0].GetCode();
    // Slot 0 is the land-use grid itself. An empty list gives -1 here, and the layer loop does not
    // run.
    const int layers = static_cast<int>(context.landuseLayers.size()) - 1;
    for (int r = FirstRow(context); r <= LastRow(context); ++r) {
        for (int c = FirstColumn(context, r); c <= LastColumn(context, r); ++c) {
            const bool own =
                InModelArea(context.zoneGrid[r][c], context.nodata) && OwnCell(context, r, c);
            const double value = landuse[r][c];
            const double record = std::trunc(value);
            // Every own cell must name an entry, or the rebuild ends with kMultilayerCodeFailure.
            // The negated test also rejects NaN. The check comes before the layer loop because
            // `record` is used there as an index into the table.
            if (own && !(record >= 1.0 && record <= types)) {
                log << "FATAL: land use " << value << " in grid " << fileName
                    << " (landuse) is no entry of the multilayer-landuse-table"
                    << "[end-entry]";
                throw kMultilayerCodeFailure;
            }
            for (int k = 1; k <= layers; ++k) {
                double** layer = context.landuseLayers[static_cast<std::size_t>(k)];
                if (layer == nullptr || layer[r] == nullptr) continue;
                if (!own) {
                    layer[r][c] = context.nodata;
                    continue;
                }
                const multilayerlanduseclass& type = table[static_cast<int>(record)];
                // A type with fewer layers than there are layer grids gets kMissingLayerCode in
                // the remaining ones.
                layer[r][c] = k <= type.GetLayerCount() ? type.GetLayerCode(k) : kMissingLayerCode;
            }
        }
    }
}

// --- Timed output --------------------------------------------------------------

void WriteSetupGridOutputs(modelobject& object, const SetupGridContext& context) {
    // The range starts at 2, so the zone grid in entry 1 is not part of it.
    UpdateRange(object, 2, context.lastSetupGrid);
}

void WriteVariableGridOutputs(modelobject& object, const SetupGridContext& context) {
    if (context.firstVariableGrid <= 0 || context.variableGridCount <= 0) return;
    // With the first variable grid at 30 and 4 of them, entries 30 to 33 are updated.
    UpdateRange(object, context.firstVariableGrid,
                context.firstVariableGrid + context.variableGridCount - 1);
}

// --- Zonal statistics ------------------------------------------------------------

void BeginSetupStatistics(const SetupGridContext& context) {
    ForEachStatistics(context, [](GridPoolEntry& entry) { entry.statistics->BeginStep(); });
}

// Passes each cell value with weight 1.0 to the statistics of its zone. All rows 1..nrows are
// visited, limited only by their column ranges.
void AddSetupStatisticsValues(const SetupGridContext& context) {
    if (context.zoneGrid == nullptr || context.rowRanges == nullptr) return;
    ForEachStatistics(context, [&context](GridPoolEntry& entry) {
        if (entry.data == nullptr) return;
        for (int r = 1; r <= context.nrows; ++r) {
            const double* zones = context.zoneGrid[r];
            const double* values = entry.data[r];
            if (zones == nullptr || values == nullptr) continue;
            for (int c = FirstColumn(context, r); c <= LastColumn(context, r); ++c) {
                // Only cells whose zone is exactly nodata are left out here. Other zones without
                // an index are handed on with -1 from ZoneIndexOf.
                if (zones[c] == context.nodata) continue;
                entry.statistics->AddValue(r, c, ZoneIndexOf(context, zones[c]), values[c], 1.0);
            }
        }
    });
}

void EndSetupStatistics(const SetupGridContext& context, const StepDate& date) {
    ForEachStatistics(context, [&date](GridPoolEntry& entry) {
        entry.statistics->EndStep(date.year, date.month, date.day, date.hour);
    });
}

void FlushSetupStatistics(const SetupGridContext& context) {
    ForEachStatistics(context, [](GridPoolEntry& entry) { entry.statistics->FlushBuffer(); });
}

void HandleSetupStatisticsRows(const SetupGridContext& context, RowBufferAction action) {
    ForEachStatistics(context,
                      [action](GridPoolEntry& entry) { entry.statistics->HandleRows(action); });
}

// --- defaultini --------------------------------------------------------------------

SetupGridContext defaultini::GridServiceContext() const {
    // The context is built anew for each call, so it reflects the current pointers and counts. One
    // kept over a change of the pool or of the grids would go on using the old pointers.
    SetupGridContext context;
    context.pool = gridPool;
    context.gridCount = gridCount;
    context.firstVariableGrid = firstVariableGrid;
    context.variableGridCount = variableGridCount;
    // Element 0 of the write codes is not counted, hence size - 1; an empty list gives 0 rather
    // than -1.
    const int standardGridCount =
        standardGridWriteCodes.empty() ? 0 : static_cast<int>(standardGridWriteCodes.size()) - 1;
    context.lastSetupGrid =
        LastStandardOrInstanceGrid(gridPool, firstVariableGrid, standardGridCount);
    context.nrows = nrows;
    context.ncols = ncols;
    context.nodata = nodataValue;
    context.firstRow = firstRow;
    context.lastRow = lastRow;
    context.instance = processNumber;
    // Before zoneGrid is set, the data of pool entry 1 take its place. Without a pool the pointer
    // stays null, and the services that need zones return early.
    context.zoneGrid = zoneGrid != nullptr || gridPool == nullptr ? zoneGrid : gridPool[1].data;
    if (const int regions = FindGrid("MPIRegions", true); regions != 0)
        context.instanceRegions = gridPool[regions].data;
    context.rowRanges = rowColumnRanges;
    context.zoneIndex = zoneIndex;
    context.maxZoneCode = maxZoneCode;
    context.landuseLayers = landuseLayerGrids;
    context.multilayerTable = multilayerTable;
    // RereadGrid calls this right after reading a code grid, with the file name for messages. The
    // function holds `this` and the zone pointer, so it must not outlive the object or the zone
    // grid. The code list is built from the table at each call.
    context.recheckCodeGrid = [this, zones = context.zoneGrid](int index,
                                                               const std::string& fileRead) {
        const GridPoolEntry& entry = gridPool[index];
        const std::optional<CodeTable> table = RereadCodeTable(entry, multilayerTable != nullptr);
        // Without zones the model area is unknown and nothing is checked or renumbered.
        if (!table || zones == nullptr) return;
        CodeGridCheck check;
        check.table = *table;
        switch (*table) {
            case CodeTable::kLanduse:
                check.codes = LanduseTableCodes(landuseTable);
                break;
            case CodeTable::kMultilayerLanduse:
                check.codes = MultilayerTableCodes(multilayerTable);
                break;
            case CodeTable::kSoil:
                check.codes = SoilTableCodes(soilTable);
                break;
        }
        check.fileName = fileRead;
        check.gridName = entry.name.value_or(std::string());
        CheckAndRenumberCodes(log, check, entry.data, zones, nrows, ncols, nodataValue);
    };
    return context;
}

void defaultini::ReadPeriodicGrids(long hour, long day, long month, long year, int /*stepLength*/) {
    // StepDate runs from year to hour, the reverse of this method's parameters; minute and end
    // hour come from the members.
    ReadPeriodicSetupGrids(*this, log, GridServiceContext(),
                           StepDate{year, month, day, hour, stepMinute, stepEndsHour});
}

void defaultini::WriteSetupGrids(long hour, long day, long month, long year) {
    // The date is stored first because UpdateRange passes none to UpdatePoolGrid; an update that
    // needs the date has to find it in these members.
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteSetupGridOutputs(*this, GridServiceContext());
}

void defaultini::WriteVariableGrids(long hour, long day, long month, long year) {
    // As in WriteSetupGrids, the members must hold the new date before the update starts.
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteVariableGridOutputs(*this, GridServiceContext());
}

void defaultini::BeginStatisticsStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {
    BeginSetupStatistics(GridServiceContext());
}

void defaultini::AddStatisticsValues(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {
    AddSetupStatisticsValues(GridServiceContext());
}

// Of the three statistics calls of a step, only this one passes on the date.
void defaultini::EndStatisticsStep(long hour, long day, long month, long year) {
    EndSetupStatistics(GridServiceContext(),
                       StepDate{year, month, day, hour, stepMinute, stepEndsHour});
}

void defaultini::FlushBuffers() { FlushSetupStatistics(GridServiceContext()); }

// Hands the same action to the statistics of each entry that keeps them.
void defaultini::HandleRowBuffers(RowBufferAction action) {
    HandleSetupStatisticsRows(GridServiceContext(), action);
}
