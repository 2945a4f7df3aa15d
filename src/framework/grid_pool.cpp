// Registration, lookup and release of pool grids (members of modelobject).
#include "framework/grid_pool.h"

#include <new>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"

namespace {

// Index of the first entry named `gridName`, searching 1..999 and stopping
// at the first entry without a name; 0 = none.
int SearchByName(const GridPoolEntry* pool, const std::string& gridName) {
    // A missing pool answers like an unknown name. 0 can stand for "none" because entry 0 is never
    // used.
    if (pool == nullptr) return 0;
    for (int i = 1; i <= kMaxGridIndex; ++i) {
        // Names behind an unnamed entry are out of reach. ReleaseGrid leaves such an entry, so
        // later grids stay hidden from this search until the index is registered again.
        if (!pool[i].name) return 0;
        if (*pool[i].name == gridName) return i;
    }
    return 0;
}

// "a, b or c" / "a, b, c or d".
std::string NameList(const std::vector<const std::string*>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 adds ", " and i = 2 adds " or ", because 2 + 1 equals the size.
        // A single name gets no separator.
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += *names[i];
    }
    return list;
}

}  // namespace

// Each remainder cuts off the higher digits and the division drops the lower ones: 2318 gives
// writeMode 8, sumPeriod 1, extremes 3 (so both keepMin and keepMax) and vegPeriodMode 2. Digits
// above the thousands are ignored.
WriteCodeDigits DecomposeWriteCode(int writeCode) {
    WriteCodeDigits digits;
    digits.writeMode = writeCode % 10;
    digits.sumPeriod = writeCode % 100 / 10;
    digits.extremes = writeCode % 1000 / 100;
    digits.vegPeriodMode = writeCode % 10000 / 1000;
    digits.keepMin = digits.extremes == 1 || digits.extremes == 3;
    digits.keepMax = digits.extremes == 2 || digits.extremes == 3;
    return digits;
}

// Returns the lowest free index, which closes gaps first. With no pool or a full one the result is
// 1000, an index RegisterGrid refuses with kPoolFullFailure, so the result can be passed on
// unchecked.
int modelobject::FindFreeGridIndex() const {
    if (gridPool == nullptr) return kMaxGridIndex + 1;
    for (int i = 1; i <= kMaxGridIndex; ++i) {
        if (!gridPool[i].name || !gridPool[i].fileName) return i;
    }
    return kMaxGridIndex + 1;
}

// Fills the entry in three stages: texts, then plain values, then the aggregate grids that the
// write code asks for. `data` and `stack` are only borrowed and must outlive the registration. The
// write for code 8 comes last because it is handed nothing but the index and so depends on a
// finished entry.
void modelobject::RegisterGrid(int index, const std::string& fileName, double** data,
                               double*** stack, int levelCount, const std::string& gridName,
                               int writeCode, long fromRow, long toRow) {
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex) {
        log << "FATAL: no free grid in memory,(max. " << kMaxGridIndex + 1 << ")!"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    GridPoolEntry& entry = gridPool[index];
    const WriteCodeDigits digits = DecomposeWriteCode(writeCode);
    try {
        entry.fileName = fileName;
        // An outname set before (the set-up's key "outname") stays.
        if (!entry.outname) {
            entry.outname = fileName;
            // Marks the name for removal by ReleaseGrid. Registering again without a release finds
            // this outname present and keeps it, even if fileName has changed.
            entry.outnameOwned = 1;
        }
        entry.name = gridName;
        // An unused digit stores an empty text, so no file name of an earlier registration
        // lingers.
        entry.sumFileName = digits.sumPeriod != 0 ? fileName : std::string();
        entry.minFileName = digits.keepMin ? fileName : std::string();
        entry.maxFileName = digits.keepMax ? fileName : std::string();
        entry.vegPeriodFileName = digits.vegPeriodMode != 0 ? fileName : std::string();
    } catch (const std::bad_alloc&) {
        RaiseMemoryError(1);
    }
    entry.data = data;
    entry.stack = stack;
    entry.levelCount = levelCount;
    // Aggregation starts afresh: the grids allocated below are zeroed and hold no minimum or
    // maximum yet.
    entry.stepCount = 0.0;
    entry.minMaxStarted = 0;
    entry.firstRow = fromRow;
    entry.lastRow = toRow;
    entry.writeMode = digits.writeMode;
    entry.sumPeriod = digits.sumPeriod;
    entry.keepMin = digits.keepMin ? 1 : 0;
    entry.keepMax = digits.keepMax ? 1 : 0;
    entry.vegPeriodMode = digits.vegPeriodMode;

    // The aggregates of an earlier registration of this entry go first.
    entry.sumGrid.reset();
    entry.minGrid.reset();
    entry.maxGrid.reset();
    entry.vegPeriodGrid.reset();
    // Passing nrows as the slot count lets the aggregate be indexed with global row numbers. For
    // rows 11..20 of 100, pointers 0..100 exist but only 11..20 are non-null. A digit of 0 leaves
    // the grid null after the reset above.
    if (digits.sumPeriod != 0) entry.sumGrid = AllocateGrid(log, fromRow, toRow, ncols, nrows);
    if (digits.keepMin) entry.minGrid = AllocateGrid(log, fromRow, toRow, ncols, nrows);
    if (digits.keepMax) entry.maxGrid = AllocateGrid(log, fromRow, toRow, ncols, nrows);
    if (digits.vegPeriodMode != 0)
        entry.vegPeriodGrid = AllocateGrid(log, fromRow, toRow, ncols, nrows);
    // Write code 8 writes the ".filled" grid once at registration as well.
    if (digits.writeMode == 8) WriteAtRegistration(index);
}

// Unlike RegisterGrid, this ignores an index out of range. The data and stack pointers are dropped
// without freeing, since the registering object owns those matrices.
void modelobject::ReleaseGrid(int index) {
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex) return;
    GridPoolEntry& entry = gridPool[index];
    entry.fileName.reset();
    entry.name.reset();
    entry.writeMode = 0;
    entry.levelCount = 0;
    entry.data = nullptr;
    entry.stack = nullptr;
    entry.stepCount = 0.0;
    // The tens, hundreds and thousands digits keep their values; the grids
    // they made are freed and null, so a second release frees nothing.
    entry.sumGrid.reset();
    entry.minGrid.reset();
    entry.maxGrid.reset();
    entry.vegPeriodGrid.reset();
    entry.sumFileName.clear();
    entry.minFileName.clear();
    entry.maxFileName.clear();
    entry.vegPeriodFileName.clear();
    // An outname set before registration has the flag at 0 and survives, so the next registration
    // of this index uses it again.
    if (entry.outnameOwned == 1) {
        entry.outname.reset();
        entry.outnameOwned = 0;
    }
}

// Tests entry 1 by name alone, then looks one entry ahead before each step. A stack-only entry
// stops the search rather than being skipped: if entry 3 has no 2-d data, a grid in entry 4 is
// found only with includeStacks true.
int modelobject::FindGrid(const std::string& gridName, bool includeStacks) const {
    if (gridPool == nullptr) return 0;
    for (int i = 1;; ++i) {
        if (gridPool[i].HasName(gridName)) return i;
        if (i == kMaxGridIndex) return 0;
        const GridPoolEntry& next = gridPool[i + 1];
        // A gap ends the search, and so does a stack-only entry unless
        // stacks are asked for.
        if (!next.fileName || (!includeStacks && next.data == nullptr)) return 0;
    }
}

// Returns an index in 1..999 or throws, so callers need no check for 0. The search does not look
// at `data`, so the entry found may hold only a stack.
int modelobject::RequireGrid(const std::string& gridName) {
    if (const int index = SearchByName(gridPool, gridName); index != 0) return index;
    log << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n"
        << gridName << " not found in memory,\nThese data are needed within " << name
        << " \nif they are interpolated data, please specify an interpolator for\n"
        << gridName << " in the control file or read it in as a standardfile,\n"
        << "-----------------------------------------------------------\n"
        << "[end-entry]";
    throw kGridMissingFailure;
}

namespace {

// Index of the first name (in argument order) the pool holds, or 0.
int SearchAny(const GridPoolEntry* pool, const std::vector<const std::string*>& names) {
    // Argument order beats pool order: if the first name sits in entry 7 and the second in entry
    // 3, the result is 7.
    for (const std::string* gridName : names) {
        if (const int index = SearchByName(pool, *gridName); index != 0) return index;
    }
    return 0;
}

// Only writes the entry; the caller has to throw afterwards.
void WriteNoneFound(DiagnosticsLog& log, const std::vector<const std::string*>& names,
                    const std::string& objectName) {
    const std::string list = NameList(names);
    log << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
        << "Wether " << list << " \nwhere found in memory,\n"
        << "One of these data sets has to be present within " << objectName << " \n"
        << "If the data are to be interpolated, please specify an interpolatior for\n"
        << list << " in the control file,\n"
        << "or read it as a standard grid \n"
        << "-----------------------------------------------------------------------\n"
        << "[end-entry]";
}

}  // namespace

int modelobject::RequireAnyOfThreeGrids(const std::string& name1, const std::string& name2,
                                        const std::string& name3) {
    // Pointers avoid copying the names and stay valid because the arguments outlive this call. The
    // result does not tell which name matched; the entry's own name does.
    const std::vector<const std::string*> names = {&name1, &name2, &name3};
    if (const int index = SearchAny(gridPool, names); index != 0) return index;
    // `name` is the title of the requesting object, inherited from memory_handling, not a grid
    // name.
    WriteNoneFound(log, names, name);
    throw kGridMissingFailure;
}

int modelobject::RequireAnyOfFourGrids(const std::string& name1, const std::string& name2,
                                       const std::string& name3, const std::string& name4) {
    // The order sets the preference, so name4 is used only when the other three are not found.
    const std::vector<const std::string*> names = {&name1, &name2, &name3, &name4};
    if (const int index = SearchAny(gridPool, names); index != 0) return index;
    WriteNoneFound(log, names, name);
    throw kGridMissingFailure;
}
