/*
 * Groups the cells of the model area into numbered units for the spin-up and marks one master cell
 * per unit. ReadSpinUpSection reads the control section, then either builds the units from
 * classified grids or renumbers a unit grid that is already in the pool. Both ways go through
 * UnitNumbering, which fills the list of unit records and the two pool grids together, so a unit's
 * number is also its index in the list. Two smaller services stand beside it: the reading of a
 * sub-step counter from the same kind of control file, and the finishing of the grids' zonal
 * statistics.
 */
#include "setup/spin_up.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"
#include "setup/control_text.h"

namespace {

constexpr const char* kUnitGridName = "HydrologicResponseUnits";
constexpr const char* kUnitFileName = "All_HydrologicResponseUnits";
constexpr const char* kMasterGridName = "MasterHydrologicResponseUnits";
constexpr const char* kMasterFileName = "Master_HydrologicResponseUnits";
constexpr const char* kDefinitionLabel = " error reading HRU defintions ";

// The compiled control file, opened for one section; closed on every path,
// and a failure to close is reported when the section is done.
class SectionFile {
  public:
    SectionFile(DiagnosticsLog& diagnostics, const std::string& filePath)
        : log(diagnostics), path(filePath), file(std::fopen(filePath.c_str(), "r")) {
        if (file == nullptr) {
            log << "FATAL: Error opening " << path << "[end-entry]";
            throw kSpinUpOpenFailure;
        }
    }
    // Closes silently whatever Close has not closed, which is the case when an exception leaves
    // the reading function early.
    ~SectionFile() {
        if (file != nullptr) std::fclose(file);
    }
    // A copy would hold the same handle, and the file would be closed twice.
    SectionFile(const SectionFile&) = delete;
    SectionFile& operator=(const SectionFile&) = delete;

    std::FILE* get() const { return file; }

    // Positions the file on the line after the line whose first word is `header`.
    bool Seek(const std::string& header) { return SeekControlSection(file, header); }

    void Close() {
        // The member is cleared before fclose, so the destructor does not close the handle again
        // when the failure below throws.
        std::FILE* open = file;
        file = nullptr;
        if (open != nullptr && std::fclose(open) != 0) {
            log << "FATAL: error closing " << path << "[end-entry]";
            throw kSpinUpCloseFailure;
        }
    }

  private:
    DiagnosticsLog& log;
    std::string path;
    std::FILE* file;
};

// One classification grid of "[SpinUp]".
struct ClassGrid {
    std::string identifier;
    double width = 0.0;
    bool squareRoot = false;  // the spacing keyword contains "sqrt"
    // The matrix of the pool entry, filled in once all lines are read; not owned here.
    double** data = nullptr;
};

// Numbers the units by their keys in the order in which their first cell
// is met; that cell is the unit's master cell.
class UnitNumbering {
  public:
    // The next number is the size of the record list, so the list must already hold its unused
    // entry 0 for the numbers to start at 1.
    UnitNumbering(std::vector<ResponseUnitRecord>& records, double** unitData, double** masterData)
        : units(records), unitGrid(unitData), masterGrid(masterData) {}

    // Gives the cell the number of its key, or the next free number if the key is new. Keys A, B,
    // A in visiting order give the unit grid 1, 2, 1, while the master grid gets 1 and 2 at the
    // first two cells and is left untouched at the third.
    void Assign(const std::string& key, int row, int col) {
        const auto [it, inserted] = numbers.try_emplace(key, static_cast<int>(units.size()));
        if (inserted) {
            units.push_back(ResponseUnitRecord{it->second, key, row, col});
            masterGrid[row][col] = it->second;
        }
        unitGrid[row][col] = it->second;
    }

  private:
    std::vector<ResponseUnitRecord>& units;
    double** unitGrid;
    double** masterGrid;
    std::unordered_map<std::string, int> numbers;
};

// First and last column of `row` to visit.
RowColumnRange Columns(const ResponseUnitContext& context, int row) {
    // Without ranges the whole row is visited. A given range is clipped to 1..ncols, the columns
    // the matrices have; if first is then above last, the row is skipped.
    if (context.rowColumnRanges == nullptr) return {1, context.ncols};
    RowColumnRange range = context.rowColumnRanges[row];
    if (range.first < 1) range.first = 1;
    if (range.last > context.ncols) range.last = context.ncols;
    return range;
}

void FillNodata(const ResponseUnitContext& context, double** grid) {
    for (int r = 1; r <= context.nrows; ++r) {
        for (int c = 1; c <= context.ncols; ++c) grid[r][c] = context.nodata;
    }
}

// A cell counts only where its zone value lies above nodata; without a zone grid no cell is valid
// and no unit arises.
bool IsValidCell(const ResponseUnitContext& context, int row, int col) {
    return context.zoneGrid != nullptr && context.zoneGrid[row][col] > context.nodata;
}

// Parses all the lines first and looks the grids up in the pool afterwards. Each line holds
// identifier, class width and spacing keyword, in that order; text after the keyword is ignored.
std::vector<ClassGrid> ReadClassGrids(modelobject& setup, std::FILE* file, int count) {
    std::vector<ClassGrid> grids;
    for (int k = 1; k <= count; ++k) {
        ClassGrid grid;
        std::string keyword;
        // A width of 0 or less, or no number, would give no classes.
        if (!ScanWord(file, grid.identifier) || grid.identifier.size() > kMaxPathLength ||
            !ScanReal(file, grid.width) || !std::isfinite(grid.width) || !(grid.width > 0.0) ||
            !ScanWord(file, keyword)) {
            setup.RaiseControlFileError(kDefinitionLabel, setup.GetName());
        }
        SkipRestOfLine(file);
        grid.squareRoot = keyword.find("sqrt") != std::string::npos;
        grids.push_back(std::move(grid));
    }
    for (ClassGrid& grid : grids) {
        const int index = setup.RequireAnyOfThreeGrids(grid.identifier, "[" + grid.identifier + "]",
                                                       grid.identifier);
        grid.data = setup.GetGridPool()[index].data;
    }
    return grids;
}

// A new grid of the model's size, registered at the first free pool entry.
int RegisterUnitGrid(modelobject& setup, DiagnosticsLog& log, const ResponseUnitContext& context,
                     const char* gridName, const char* fileName, const char* what,
                     int maxPosition) {
    const int index = setup.FindFreeGridIndex();
    // An index beyond the last pool position means that no entry is free.
    if (index > kMaxGridIndex) {
        log << "FATAL: when trying to create " << what
            << " grid: no free grid found in memory (max position " << maxPosition << ")"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    double** data = setup.matrix(1, context.nrows, 1, context.ncols, 0);
    // Cells that get no number later must read as nodata, and in the master grid that is every
    // cell but the first of each unit.
    FillNodata(context, data);
    setup.RegisterGrid(index, fileName, data, nullptr, 1, gridName, 0, 1, context.nrows);
    return index;
}

// Builds a key from the cell's class in each grid, in the order of the section, and cells with
// equal keys form one unit. With 250 in a linear grid of width 100 and 250 in a square-root grid
// of width 5, the classes are floor(2.5) = 2 and floor(15.81 / 5) = 3, and the key is
// "0002'0003'".
void ClassifyCells(DiagnosticsLog& log, const ResponseUnitContext& context,
                   const std::vector<ClassGrid>& grids, UnitNumbering& numbering) {
    std::string key;
    char text[400];
    for (int r = 1; r <= context.nrows; ++r) {
        const RowColumnRange range = Columns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            key.clear();
            for (const ClassGrid& grid : grids) {
                // An invalid cell, or nodata in the first grid, leaves the key empty. Nodata in a
                // later grid ends the key with the classes found so far.
                if (!IsValidCell(context, r, c) || grid.data[r][c] == context.nodata) break;
                double value = grid.data[r][c];
                // The absolute value keeps the root defined for negative values; -16 and 16
                // therefore fall into the same class.
                if (grid.squareRoot) value = std::sqrt(std::fabs(value));
                const double cls = std::floor(value / grid.width);
                if (cls > kMaxResponseUnitClass) {
                    log << "FATAL: Creating HRUs resulted in a re-classify result of " << cls
                        << " for grid " << grid.identifier << " at row=" << r << " and col=" << c
                        << ". Only 10'000 Classes are allowed for each grid. Choose a larger "
                           "class width or use lg2 spacing to reduce the amount of HRUs."
                        << "[end-entry]";
                    throw kResponseUnitClassFailure;
                }
                // The apostrophe ends each class, so classes of different width cannot run
                // together into the same key. The buffer holds even the longest double, which
                // prints with 309 digits.
                std::snprintf(text, sizeof text, "%04.0f'", cls);
                key += text;
            }
            if (!key.empty()) numbering.Assign(key, r, c);
        }
    }
}

// Units given by the standard grid: each distinct value of a valid cell is
// one unit, renumbered from 1 in the order in which it is first met.
void NumberGivenUnits(const ResponseUnitContext& context, double** unitGrid,
                      UnitNumbering& numbering) {
    char text[400];
    for (int r = context.firstRow; r <= context.lastRow; ++r) {
        const RowColumnRange range = Columns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!IsValidCell(context, r, c) || unitGrid[r][c] == context.nodata) continue;
            // The text is rounded to a whole number, so 3.2 and 3.4 are one unit. The given value
            // is taken before Assign overwrites the cell in place; values 7, 3, 7 become 1, 2, 1.
            std::snprintf(text, sizeof text, "%.0f", unitGrid[r][c]);
            numbering.Assign(text, r, c);
        }
    }
}

}  // namespace

// The values are read in the order they have in the section: switch, temperature pre-spin-up,
// repeat count, number of grids, then one line per grid. If the section is missing or the switch
// is 0, the settings come back without any grid being made, and `made` stays as the caller passed
// it.
SpinUpSettings ReadSpinUpSection(modelobject& setup, DiagnosticsLog& log, const std::string& path,
                                 const ResponseUnitContext& context,
                                 std::vector<ResponseUnitRecord>& units, ResponseUnitGrids* made) {
    log << "DEBUG: Creating HRUs"
        << "[end-entry]";
    // Drops earlier units and sets the unused entry 0 that the numbering from 1 relies on.
    units.assign(1, ResponseUnitRecord{});
    SpinUpSettings settings;
    SectionFile file(log, path);
    if (!file.Seek("[SpinUp]")) {
        file.Close();
        return settings;
    }
    setup.ReadControlValue(file.get(), "%d", &settings.spinUp, "SpinUp-switch not found");
    if (settings.spinUp == 0) {
        file.Close();
        return settings;
    }
    setup.ReadControlValue(file.get(), "%d", &settings.temperaturePreSpinUp,
                           "doTemperaturePreSpinUp not found");
    setup.ReadControlValue(file.get(), "%d", &settings.repeatCount, "repeatCnt not found");
    int gridCount = 0;
    setup.ReadControlValue(file.get(), "%d", &gridCount, "numGrids not found");

    ResponseUnitGrids grids;
    // A count of 0 or less selects the unit grid that is already in the pool.
    if (gridCount > 0) {
        const std::vector<ClassGrid> classGrids = ReadClassGrids(setup, file.get(), gridCount);
        grids.unitGrid = RegisterUnitGrid(setup, log, context, kUnitGridName, kUnitFileName, "HRU",
                                          kMaxGridIndex + 1);
        grids.masterGrid = RegisterUnitGrid(setup, log, context, kMasterGridName, kMasterFileName,
                                            "HRU", kMaxGridIndex + 1);
        GridPoolEntry* pool = setup.GetGridPool();
        UnitNumbering numbering(units, pool[grids.unitGrid].data, pool[grids.masterGrid].data);
        ClassifyCells(log, context, classGrids, numbering);
        file.Close();
    } else {
        file.Close();
        grids.unitGrid = setup.FindGrid(kUnitGridName, false);
        // Index 0 stands for a grid that was not found.
        if (grids.unitGrid == 0) {
            log << "FATAL: standard grid with identifier " << kUnitGridName
                << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)"
                << "[end-entry]";
            throw kResponseUnitGridMissing;
        }
        grids.masterGrid = RegisterUnitGrid(setup, log, context, kMasterGridName, kMasterFileName,
                                            "HRUMaster", grids.unitGrid);
        GridPoolEntry* pool = setup.GetGridPool();
        // Here the unit grid is both source and target: its given values are replaced by the new
        // numbers.
        UnitNumbering numbering(units, pool[grids.unitGrid].data, pool[grids.masterGrid].data);
        NumberGivenUnits(context, pool[grids.unitGrid].data, numbering);
    }
    // Only process 0 writes the two grids, so parallel processes do not write the same files at
    // once.
    if (context.processNumber == 0) {
        for (const int index : {grids.unitGrid, grids.masterGrid}) {
            const GridPoolEntry& entry = setup.GetGridPool()[index];
            setup.WriteGrid(*entry.fileName, entry.data, context.writeAsciiGrids,
                            context.writeDoubleGrids);
        }
    }
    if (made != nullptr) *made = grids;
    return settings;
}

// Returns 1, a single undivided step, when the section is missing.
int ReadSoilSurfaceGroundwaterSubsteps(modelobject& setup, DiagnosticsLog& log,
                                       const std::string& path) {
    SectionFile file(log, path);
    int counter = 1;
    if (file.Seek("[soil_surface_groundwater_substeps]")) {
        setup.ReadControlValue(
            file.get(), "%d", &counter,
            "sub step counter from [soil_surface_groundwater_substeps] not found");
        // The steps are divided by the counter.
        if (counter < 1) {
            log << "FATAL: sub step counter from [soil_surface_groundwater_substeps] must be at "
                   "least 1 (read: "
                << counter << ")"
                << "[end-entry]";
            throw kControlFileFailure;
        }
    }
    file.Close();
    return counter;
}

// Finishes the statistics of entries 2 to gridCount + 2, capped at the last pool position; 5 grids
// give entries 2 to 7. Entries without a statistics file or object are passed over, and a null
// pool is accepted.
void FinishSetupStatistics(GridPoolEntry* pool, int gridCount) {
    if (pool == nullptr) return;
    const int last = gridCount + 2 < kMaxGridIndex ? gridCount + 2 : kMaxGridIndex;
    for (int k = 2; k <= last; ++k) {
        if (pool[k].statfile && pool[k].statistics != nullptr) pool[k].statistics->Finish();
    }
}
