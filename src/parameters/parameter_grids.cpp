/*
 * Builds the per-layer vegetation parameter grids of a run in the shared grid pool and gives their
 * cells start values from the land-use table. The build resets the reference struct, scans the
 * table for the sample-day depth and phenology flags, then reuses or registers grids through one
 * builder. Layer by layer, grids are made, cells are set and limited, and the grids are passed on
 * for exchange. The reference struct carries the pointers and pool indices between these steps, so
 * their order matters. Setting the grids to another day reruns just the cell step on the existing
 * grids.
 */
#include "parameters/parameter_grids.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "parameters/landuse.h"

// Base name and layer number are joined without a separator: "MultipleStartTimes" and layer 2 give
// "MultipleStartTimes2". Pool lookup goes by this name, so a grid already in memory is reused only
// if it is named the same way.
std::string LayerGridName(const char* base, int layer) {
    return std::string(base) + std::to_string(layer);
}

namespace {

// The start date of the run as the requests take it.
struct StartDay {
    // Kept beside the calendar date because the land-use records are asked in two ways: most
    // values by day of year, the monthly ones by day, month and year.
    int dayOfYear = 0;  // by the land-use records' calendar (the start year's February)
    int day = 0;
    int month = 0;
    int year = 0;
};

// An entry lacking either its name or its file name counts as free; both must be set for it to be
// passed over.
bool IsFreeEntry(const GridPoolEntry& entry) { return !entry.name || !entry.fileName; }

// Method 3 is left out on purpose of the test: its cells work with thresholds per sample day,
// which FillSampleDays puts into the stack, and StartPhenologyStates skips them.
bool UsesPhenologyStart(int method) {
    return method == kDynamicPhenology1 || method == kDynamicPhenology2 ||
           method == kDynamicPhenology4;
}

// A range test, so the four method constants must stay consecutive, with no other method numbered
// between them.
bool IsDynamicPhenology(int method) {
    return method >= kDynamicPhenology1 && method <= kDynamicPhenology4;
}

// Land-use layer grids 1..layerCount are all there.
bool HasLayerGrids(const ParameterGridContext& context, int layerCount) {
    // The list is indexed by layer number, so it needs layerCount + 1 entries; entry 0 is not
    // looked at. The test for layerCount < 1 comes first, so a negative count is never cast to a
    // huge unsigned size.
    if (layerCount < 1 || context.landuseTable == nullptr ||
        context.landuseLayers.size() < static_cast<std::size_t>(layerCount) + 1)
        return false;
    for (int k = 1; k <= layerCount; ++k) {
        if (context.landuseLayers[static_cast<std::size_t>(k)] == nullptr) return false;
    }
    return true;
}

// Uses the grids the pool already holds and registers new ones, on the pool
// entries from the first free one on.
class GridBuilder {
  public:
    // Holds references and the pool pointer, not copies, so the context and the reference struct
    // must outlive the builder.
    GridBuilder(const ParameterGridContext& setupContext, LayerParameterGrids& references)
        : context(setupContext), grids(references), pool(setupContext.setup.GetGridPool()) {}

    // Step 5 of the build: the first free pool entry, which must exist.
    void FindFirstFreeEntry() {
        // Must run before the first UseOrCreate call, since Register continues from the index
        // found here. An index above kMaxGridIndex means that there is no free entry.
        nextIndex = context.setup.FindFreeGridIndex();
        if (nextIndex > kMaxGridIndex) {
            context.log << "FATAL: no free grid found in memory (at position " << kMaxGridIndex + 1
                        << ")\n"
                        << "[end-entry]";
            throw kPoolFullFailure;
        }
    }

    // The pool grid `gridName`, or a new grid registered under it whose
    // cells hold `initialValue`.
    double** UseOrCreateGrid(const std::string& gridName, int writeCode, int& index,
                             double initialValue = 0.0) {
        // Index 0 means "not in the pool". A grid that is found keeps its cell values;
        // initialValue applies to a new grid alone, so values already in memory are not
        // overwritten here.
        index = context.setup.FindGrid(gridName, false);
        if (index != 0) {
            // The grid was registered elsewhere under this name, so its shape is checked before
            // later loops run over rows 1..nrows without further tests.
            RequireGridShape(gridName, pool[index]);
            return pool[index].data;
        }
        double** grid = NewGrid();
        // A new grid is taken to hold 0 already, so the fill is needed just for other values, such
        // as the -1 of a phenology start.
        if (initialValue != 0.0) {
            for (int r = 1; r <= context.nrows; ++r)
                std::fill(grid[r] + 1, grid[r] + context.ncols + 1, initialValue);
        }
        index = Register(gridName, grid, nullptr, 1, writeCode);
        return grid;
    }

    // The pool stack `gridName` with levels 0..lastLevel (and its grid), or a
    // new zeroed grid and stack registered under it; `created` tells which.
    double*** UseOrCreateStack(const std::string& gridName, int lastLevel, int writeCode,
                               bool needsGrid, int& index, bool& created) {
        index = context.setup.FindGrid(gridName, true);
        // Callers fill the levels only when `created` is true; a stack found in the pool keeps its
        // contents.
        created = index == 0;
        if (!created) {
            RequireStackShape(gridName, pool[index], lastLevel, needsGrid);
            return pool[index].stack;
        }
        double** grid = NewGrid();
        double*** stack = context.setup.Matrix3D(1, context.nrows, 1, context.ncols, lastLevel, 0);
        index = Register(gridName, grid, stack, lastLevel, writeCode);
        return stack;
    }

  private:
    double** NewGrid() { return context.setup.matrix(1, context.nrows, 1, context.ncols, 0); }

    // New grids take consecutive entries; an entry in use is passed over, so
    // a pool with a gap cannot lose a grid. At 1000 RegisterGrid refuses.
    int Register(const std::string& gridName, double** grid, double*** stack, int lastLevel,
                 int writeCode) {
        while (nextIndex <= kMaxGridIndex && !IsFreeEntry(pool[nextIndex])) ++nextIndex;
        // The index is taken before the counter moves on, so the next search starts behind this
        // entry and two new grids cannot get the same one.
        const int index = nextIndex++;
        context.setup.RegisterGrid(index, gridName, grid, stack, lastLevel, gridName, writeCode, 1,
                                   context.nrows);
        // Counts registered grids, not reused ones; PrepareReferences sets the count back to 0.
        ++grids.newGridCount;
        return index;
    }

    // The entry may cover more rows than the run needs: with nrows = 50, rows 0..60 pass and rows
    // 2..50 do not.
    bool CoversRows(const GridPoolEntry& entry) const {
        return entry.firstRow <= 1 && entry.lastRow >= context.nrows;
    }

    // Throws the same code as a full pool and a missing albedo grid, so a caller can tell these
    // cases apart only by the log text.
    [[noreturn]] void RefuseShape(const std::string& gridName, const std::string& shape) const {
        context.log << "FATAL: grid \"" << gridName
                    << "\" in memory cannot be used for the land-use parameters: it must be "
                    << shape << " over rows 1.." << context.nrows << " and columns 1.."
                    << context.ncols << "[end-entry]";
        throw kPoolFullFailure;
    }

    void RequireGridShape(const std::string& gridName, const GridPoolEntry& entry) const {
        bool usable = entry.data != nullptr && CoversRows(entry);
        // `usable` in the loop condition stops at the first missing row, and also keeps a null
        // entry.data from being indexed.
        for (int r = 1; usable && r <= context.nrows; ++r) usable = entry.data[r] != nullptr;
        if (!usable) RefuseShape(gridName, "a grid");
    }

    void RequireStackShape(const std::string& gridName, const GridPoolEntry& entry, int lastLevel,
                           bool needsGrid) const {
        // A deeper stack than needed is accepted: for lastLevel 5 a levelCount of 7 passes and 4
        // is refused. The 2D grid is required only where the caller will use it, as for the week
        // temperature.
        bool usable = entry.stack != nullptr && entry.levelCount >= lastLevel &&
                      CoversRows(entry) && (!needsGrid || entry.data != nullptr);
        // Checks each row pointer before the cells of that row, since stack[r][c] can be read only
        // if stack[r] exists.
        for (int r = 1; usable && r <= context.nrows; ++r) {
            usable = entry.stack[r] != nullptr && (!needsGrid || entry.data[r] != nullptr);
            for (int c = 1; usable && c <= context.ncols; ++c)
                usable = entry.stack[r][c] != nullptr;
        }
        if (!usable) {
            RefuseShape(gridName, std::string(needsGrid ? "a grid with " : "") +
                                      "a stack of the levels 0.." + std::to_string(lastLevel));
        }
    }

    const ParameterGridContext& context;
    LayerParameterGrids& grids;
    GridPoolEntry* pool;
    // Still 0 until FindFirstFreeEntry has run. Entry 0 must not be handed out, because index 0
    // stands for "not found" in the lookups.
    int nextIndex = 0;
};

// Clears the struct so that a repeated build does not keep pointers, flags or a depth from the one
// before. Old pointers are dropped, not freed.
void PrepareReferences(LayerParameterGrids& grids, int layerCount) {
    grids.layerCount = layerCount;
    // Stay empty unless ScanTable finds a land use with method 3 or 4; code that indexes them must
    // first test cellSampleDays.
    grids.sampleDayStacks.clear();
    grids.sampleDayIndex.clear();
    grids.albedo = nullptr;
    grids.evaporationResistance = nullptr;
    grids.evaporationResistanceIndex = 0;
    grids.temperatureAverage = nullptr;
    grids.temperatureAverageIndex = 0;
    grids.leafFallStart = nullptr;
    grids.weekTemperature = nullptr;
    grids.weekTemperatureStack = nullptr;
    grids.weekTemperatureIndex = 0;
    grids.sampleDayDepth = 0;
    grids.dynamicPhenology = false;
    grids.cellSampleDays = false;
    grids.endOfRunStackIndex = 0;
    grids.newGridCount = 0;
    // One slot more than there are layers, so that layer k sits at index k; slot 0 stays null.
    const auto size = static_cast<std::size_t>(layerCount) + 1;
    for (int kind = 0; kind < kLayerGridCount; ++kind) {
        grids.grids[kind].assign(size, nullptr);
        grids.poolIndex[kind].assign(size, 0);
    }
}

// S and the two phenology flags from land uses 1..n.
void ScanTable(const ParameterGridContext& context, LayerParameterGrids& grids) {
    // Entry 0 of the land-use table is the header and its code is the number of land uses, so the
    // records themselves are 1..count.
    const int count = context.landuseTable[0].GetCode();
    for (int i = 1; i <= count; ++i) {
        const landuseclass& landuse = context.landuseTable[i];
        // The depth is the largest count in the table, as one stack serves cells of different land
        // uses. Counts of 4, 6 and 5 give 6; a cell with 4 sample days then has nodata in levels 5
        // and 6.
        if (landuse.GetSampleDayCount() > grids.sampleDayDepth)
            grids.sampleDayDepth = landuse.GetSampleDayCount();
        if (IsDynamicPhenology(landuse.GetMethod())) grids.dynamicPhenology = true;
        // Methods 3 and 4 also pass the test above, so cellSampleDays implies dynamicPhenology.
        if (landuse.GetMethod() == kDynamicPhenology3 || landuse.GetMethod() == kDynamicPhenology4)
            grids.cellSampleDays = true;
    }
    // Sized once for the layers here, before MakeLayerGrids hands the array's address to the
    // land-use records. Resizing it later could move the array and leave them with a stale
    // address.
    if (grids.cellSampleDays) {
        grids.sampleDayStacks.assign(static_cast<std::size_t>(grids.layerCount) + 1, nullptr);
        grids.sampleDayIndex.assign(static_cast<std::size_t>(grids.layerCount) + 1, 0);
    }
}

void FindAlbedo(const ParameterGridContext& context, LayerParameterGrids& grids) {
    const int index = context.setup.FindGrid(kAlbedoGrid, false);
    // An unknown name and an entry without a 2D grid both end up as null, so one test covers them.
    // Unlike the other parameter grids, albedo is not created here, as its input values are needed
    // outside the catchment.
    double** data = index != 0 ? context.setup.GetGridPool()[index].data : nullptr;
    if (data == nullptr) {
        context.log << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid "
                       "must be read in as standard or variable grid (there, it can be created "
                       "automatically)"
                    << "[end-entry]";
        throw kPoolFullFailure;
    }
    grids.albedo = data;
}

// "SurfaceEvaporationResistance" and, with dynamic phenology, the grids that
// exist once.
void MakeSingleGrids(const ParameterGridContext& context, GridBuilder& builder,
                     LayerParameterGrids& grids) {
    grids.evaporationResistance =
        builder.UseOrCreateGrid(kEvaporationResistanceGrid, 0, grids.evaporationResistanceIndex);
    // Without dynamic phenology the temperature and leaf-fall pointers stay null, as
    // PrepareReferences left them.
    if (!grids.dynamicPhenology) return;
    grids.temperatureAverage =
        builder.UseOrCreateGrid(kTemperatureAverageGrid, 0, grids.temperatureAverageIndex);
    // Needed for the call alone; the pool index of the leaf-fall grid is not kept in the reference
    // struct.
    int leafFallIndex = 0;
    grids.leafFallStart = builder.UseOrCreateGrid(kLeafFallStartGrid, 0, leafFallIndex);

    GridPoolEntry* pool = context.setup.GetGridPool();
    bool created = false;
    // The week stack takes over the write mode of the temperature average, so that grid must have
    // its pool index before this line.
    const int writeCode = pool[grids.temperatureAverageIndex].writeMode;
    grids.weekTemperatureStack =
        builder.UseOrCreateStack(kWeekTemperatureGrid, kWeekTemperatureLastLevel, writeCode, true,
                                 grids.weekTemperatureIndex, created);
    GridPoolEntry& week = pool[grids.weekTemperatureIndex];
    // Set for a reused stack as well as a new one, hence before the return below.
    grids.weekTemperature = week.data;
    // The grid holds the 7-day mean, not a copy of the stack's level 1.
    week.noLevelCopy = 1;
    // A stack that was already in the pool keeps its temperatures; only a new one gets the start
    // values below.
    if (!created) return;
    double** zone = pool[1].data;
    for (int r = 1; r <= context.nrows; ++r) {
        for (int c = 1; c <= context.ncols; ++c) {
            // Cells inside the catchment start at 0 and those outside at nodata, in the grid and
            // in each level 0..kWeekTemperatureLastLevel.
            const double value = zone[r][c] > context.nodata ? 0.0 : context.nodata;
            grids.weekTemperature[r][c] = value;
            for (int level = 0; level <= kWeekTemperatureLastLevel; ++level)
                grids.weekTemperatureStack[r][c][level] = value;
        }
    }
}

// The cell's own sample days of a new "MultipleStartTimes<k>".
void FillSampleDays(const ParameterGridContext& context, const LayerParameterGrids& grids,
                    int layer, int startDay) {
    double** zone = context.setup.GetGridPool()[1].data;
    double** elevation = context.setup.GetGridPool()[2].data;
    double** landuse = context.landuseLayers[static_cast<std::size_t>(layer)];
    double*** stack = grids.sampleDayStacks[static_cast<std::size_t>(layer)];
    const int depth = grids.sampleDayDepth;
    for (int r = 1; r <= context.nrows; ++r) {
        for (int c = 1; c <= context.ncols; ++c) {
            double* levels = stack[r][c];
            // The land-use grid is looked up only inside the catchment. Index 0 is the table
            // header and therefore means "no land use" for the cell.
            const int u = zone[r][c] > context.nodata
                              ? LanduseTableIndex(landuse[r][c], context.landuseTable)
                              : 0;
            if (u == 0) {
                for (int i = 1; i <= depth; ++i) levels[i] = context.nodata;
                continue;
            }
            const landuseclass& lu = context.landuseTable[u];
            const bool thresholds = lu.GetMethod() == kDynamicPhenology3;
            // Level 0 is no sample day: it holds the forcing threshold of the last sample day
            // already reached at the start, or 0 if there is none.
            levels[0] = 0.0;
            // With method 3, start day 100, sample days 60, 90 and 130 and thresholds 50, 80 and
            // 120, levels 1 and 2 get their days with the altitude shift, level 3 gets -1, and
            // level 0 ends as 80 because day 90 overwrites the 50 of day 60. The comparison with
            // the start day uses the table's day, before the altitude shift.
            for (int i = 1; i <= depth; ++i) {
                const double threshold = lu.GetForcingThresholdAt(i);
                const int day = lu.GetJulDay(i);
                if (i > lu.GetSampleDayCount()) {
                    levels[i] = context.nodata;
                } else if (thresholds && threshold >= 0.0 && startDay < day) {
                    levels[i] = -1.0;  // opens when its forcing threshold is reached
                } else {
                    // Shifts the day by the altitude dependence for each unit of elevation above
                    // 400, cut towards zero. Day 120 with 0.025 gives 126 at elevation 650 (6.25
                    // becomes 6) and 119 at 350 (-1.25 becomes -1).
                    levels[i] = day + std::trunc(lu.GetAltDepAt(i) * (elevation[r][c] - 400.0));
                    if (thresholds && day <= startDay && threshold > 0.0) levels[0] = threshold;
                }
            }
        }
    }
}

// Step 7.1 to 7.5 of one layer: its grids and, for layer 1, the records'
// references to the phenology grids of every layer.
void MakeLayerGrids(const ParameterGridContext& context, GridBuilder& builder,
                    LayerParameterGrids& grids, int layer, int setupStartDay) {
    const auto k = static_cast<std::size_t>(layer);
    // Relies on the order of the kinds: the vegetation grids come first and the phenology grids
    // after them, so a shorter loop leaves the latter out.
    const int lastKind = grids.dynamicPhenology ? kLayerGridCount : kVegetationGridCount;
    for (int kind = 0; kind < lastKind; ++kind) {
        // A new phenology start is "not started yet" (-1), so that the cell
        // takes its land use's initial start and sums forcing in its first
        // season; the other new grids start at 0.
        const double initialValue = kind == kPhenologyStart ? -1.0 : 0.0;
        grids.grids[kind][k] = builder.UseOrCreateGrid(LayerGridName(kLayerGridNames[kind], layer),
                                                       0, grids.poolIndex[kind][k], initialValue);
    }
    // Stays false when no cell sample days are needed, which keeps FillSampleDays from indexing
    // the empty stack list.
    bool created = false;
    if (grids.cellSampleDays) {
        grids.sampleDayStacks[k] =
            builder.UseOrCreateStack(LayerGridName(kSampleDayGrid, layer), grids.sampleDayDepth,
                                     kSampleDayWriteCode, false, grids.sampleDayIndex[k], created);
        // Remains 0 when the stack of layer 1 was already in the pool.
        if (created && layer == 1) grids.endOfRunStackIndex = grids.sampleDayIndex[k];
    }
    // Done once, since the records are shared by the layers. They get the addresses of the
    // per-layer pointer arrays, whose slots for layers 2 and up are still null now and are filled
    // in place as those layers are made. The reference struct must therefore stay where it is
    // while the records use these arrays.
    if (layer == 1 && grids.dynamicPhenology) {
        const CellGridExtent extent{grids.layerCount, context.nrows, context.ncols};
        const int count = context.landuseTable[0].GetCode();
        for (int i = 1; i <= count; ++i) {
            landuseclass& lu = context.landuseTable[i];
            if (!IsDynamicPhenology(lu.GetMethod())) continue;
            if (grids.cellSampleDays)
                lu.AttachCellSampleDays(grids.sampleDayStacks.data(), grids.sampleDayDepth, extent);
            lu.AttachCellPhenologyStart(grids.grids[kPhenologyStart].data(), extent);
            lu.AttachCellForcingThreshold(grids.grids[kForcingThreshold].data(), extent);
            lu.AttachCellForcingSum(grids.grids[kForcingSum].data(), extent);
        }
    }
    // A reused stack keeps its days. The start day here follows the month lengths of the context,
    // not the land-use records' calendar.
    if (created) FillSampleDays(context, grids, layer, setupStartDay);
}

// Negative phenology states (a new phenology start, or values read from
// files) start from the land use's values; a chilling sum of 0 or more lifts
// the start limit.
void StartPhenologyStates(const ParameterGridContext& context, const LayerParameterGrids& grids,
                          int layer) {
    // The phenology pointers are null in this case, so the loop below must not run.
    if (!grids.dynamicPhenology) return;
    double** zone = context.setup.GetGridPool()[1].data;
    double** landuse = context.landuseLayers[static_cast<std::size_t>(layer)];
    double** forcing = grids.Grid(kForcingSum, layer);
    double** start = grids.Grid(kPhenologyStart, layer);
    double** chilling = grids.Grid(kChillingSum, layer);
    double** threshold = grids.Grid(kForcingThreshold, layer);
    for (int r = 1; r <= context.nrows; ++r) {
        for (int c = 1; c <= context.ncols; ++c) {
            // Written as a negated comparison, so a NaN in the zone grid also counts as outside.
            if (!(zone[r][c] > context.nodata)) continue;
            const int u = LanduseTableIndex(landuse[r][c], context.landuseTable);
            if (u == 0 || !UsesPhenologyStart(context.landuseTable[u].GetMethod())) continue;
            landuseclass& lu = context.landuseTable[u];
            if (forcing[r][c] < 0.0) forcing[r][c] = 0.0;
            // This is where the -1 of a new phenology start grid is replaced; a value of 0 or
            // more, for instance one already in the pool, is kept.
            if (start[r][c] < 0.0) start[r][c] = lu.GetInitialPhenologyStart();
            // The limit flag belongs to the land-use record, not to the cell, so a single cell
            // with a chilling sum of 0 or more lifts it for the whole land use.
            if (chilling[r][c] < 0.0)
                chilling[r][c] = 0.0;
            else
                lu.SetPhenologyLimitReached(false);
            if (threshold[r][c] < 0.0) threshold[r][c] = lu.GetForcingThresholdStar();
        }
    }
}

// Writes nodata to the grids that exist for this run; the phenology kinds are skipped without
// dynamic phenology because their pointers are null.
void SetEmptyCell(const ParameterGridContext& context, const LayerParameterGrids& grids, int layer,
                  int r, int c, bool insideCatchment) {
    const int lastKind = grids.dynamicPhenology ? kLayerGridCount : kVegetationGridCount;
    for (int kind = 0; kind < lastKind; ++kind)
        grids.Grid(static_cast<LayerGrid>(kind), layer)[r][c] = context.nodata;
    // Evaporation resistance and albedo exist once for the whole run and belong to layer 1. An
    // empty cell in a higher layer must not wipe what layer 1 has set there.
    if (layer != 1) return;
    grids.evaporationResistance[r][c] = context.nodata;
    // Outside the catchment "albedo" keeps its input values.
    if (insideCatchment) grids.albedo[r][c] = context.nodata;
}

// The start values of one valid cell of land use `lu`; parameters whose
// mask bit is clear keep the grid's value.
void SetCellStartValues(const ParameterGridContext& context, const LayerParameterGrids& grids,
                        int layer, int r, int c, const landuseclass& lu, double altitude,
                        const StartDay& start) {
    DiagnosticsLog& log = context.log;
    const int d = start.dayOfYear;
    // Returns a reference into the grid, so assigning to cell(kind) writes the pool's own data.
    const auto cell = [&](LayerGrid kind) -> double& { return grids.Grid(kind, layer)[r][c]; };
    if (lu.UsesInternalParameter(kInternalRootDepth))
        cell(kRootDepth) = lu.RootDepthAtDay(log, d, layer, r, c, altitude);
    if (lu.UsesInternalParameter(kInternalLAI))
        cell(kLeafAreaIndex) = lu.LAIAtDay(log, d, layer, r, c, altitude);
    if (lu.UsesInternalParameter(kInternalVCF))
        cell(kVegetationCoverage) = lu.VCFAtDay(log, d, layer, r, c, altitude);
    // Methods up to kOneLineLanduse give both resistances by calendar date, the others by day of
    // year and cell. The choice depends on the order of the method constants.
    const bool monthly = lu.GetMethod() <= kOneLineLanduse;
    if (lu.UsesInternalParameter(kInternalRsc)) {
        cell(kCanopyResistance) = monthly
                                      ? lu.MonthlyRscAtDay(log, start.day, start.month, start.year)
                                      : lu.RscAtDay(log, d, layer, r, c, altitude);
    }
    if (lu.UsesInternalParameter(kInternalRsInterception)) {
        cell(kInterceptionResistance) =
            monthly ? lu.MonthlyRsInterceptionAtDay(log, start.day, start.month, start.year)
                    : lu.RsInterceptionAtDay(log, d, layer, r, c, altitude);
    }
    if (lu.UsesInternalParameter(kInternalZ0))
        cell(kRoughnessLength) = lu.Z0AtDay(log, d, layer, r, c, altitude);
    // A positive start is kept, so a later call for another day does not replace it; a new grid
    // holds 0 and is filled here.
    if (cell(kVegetationStart) <= 0.0)
        cell(kVegetationStart) = lu.VegetationStartAtDay(log, d, layer, r, c, altitude);
    // Duration and stop are reset on each call, whatever the grid held before.
    cell(kVegetationDuration) = 0.0;
    cell(kVegetationStop) = -1.0;
    if (layer == 1) {
        double& evaporation = grids.evaporationResistance[r][c];
        if (lu.UsesInternalParameter(kInternalRsEvaporation))
            evaporation =
                lu.RsEvaporationAtDate(log, start.day, start.month, start.year, 1, r, c, altitude);
        if (lu.UsesInternalParameter(kInternalAlbedo))
            grids.albedo[r][c] = lu.AlbedoAtDay(log, d, 1, r, c, altitude);
        // Limited here because LimitLayerParameters handles just the per-layer grids. It also
        // catches a negative value kept from the grid when the mask bit is clear.
        if (evaporation < 0.0) evaporation = 0.0;
    }
}

// Step 7.6 of one layer.
void SetStartValues(const ParameterGridContext& context, const LayerParameterGrids& grids,
                    int layer, const StartDay& start) {
    // Runs before the parallel loop, since it may change land-use records that are shared by the
    // rows.
    StartPhenologyStates(context, grids, layer);
    double** zone = context.setup.GetGridPool()[1].data;
    double** elevation = context.setup.GetGridPool()[2].data;
    double** landuse = context.landuseLayers[static_cast<std::size_t>(layer)];
    // Rows can run side by side because each writes only cells of its own row and takes the
    // land-use records as const.
    ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
        for (int c = 1; c <= context.ncols; ++c) {
            const bool inside = zone[r][c] > context.nodata;
            const int u = inside ? LanduseTableIndex(landuse[r][c], context.landuseTable) : 0;
            // Covers cells outside the catchment and cells inside whose code is not in the table;
            // `inside` tells SetEmptyCell which it is, for the albedo.
            if (u == 0) {
                SetEmptyCell(context, grids, layer, r, c, inside);
                continue;
            }
            SetCellStartValues(context, grids, layer, r, c, context.landuseTable[u],
                               elevation[r][c], start);
            // Follows the setting of values so that it also limits parameters kept from the grid.
            // Empty cells have left the loop already and keep their nodata.
            LimitLayerParameters(grids, layer, r, c);
        }
    });
}

// Called after SetStartValues, so the grids passed on hold limited start values. Vegetation start,
// stop and duration and the phenology grids are not exchanged here; evaporation resistance goes
// once, with layer 1.
void OfferLayerGrids(const ParameterGridContext& context, const LayerParameterGrids& grids,
                     int layer) {
    const auto k = static_cast<std::size_t>(layer);
    for (LayerGrid kind : {kRootDepth, kVegetationCoverage, kLeafAreaIndex, kCanopyResistance,
                           kInterceptionResistance, kRoughnessLength})
        ExchangeGridData(&context.setup, grids.poolIndex[kind][k], grids.grids[kind][k]);
    if (layer == 1) {
        ExchangeGridData(&context.setup, grids.evaporationResistanceIndex,
                         grids.evaporationResistance);
    }
}

}  // namespace

// Adds the lengths of the months before `month` to the day: 15 March with 31 and 28 days gives 74.
// Element 0 of the array is unused, the table passed in decides on a leap February, and the bound
// of 12 keeps a larger month number inside the array.
int SetupDayOfYear(const std::array<int, 13>& daysPerMonth, long day, long month) {
    long result = day;
    for (long m = 1; m < month && m <= 12; ++m) result += daysPerMonth[static_cast<std::size_t>(m)];
    return static_cast<int>(result);
}

// For valid cells only: a negative nodata value would be raised to the limits and look like a
// parameter. A coverage of 1.2 becomes 1 and one of -0.1 becomes 0. The vegetation stop is not
// touched, as its -1 is a state of its own.
void LimitLayerParameters(const LayerParameterGrids& grids, int layer, int row, int column) {
    const auto cell = [&](LayerGrid kind) -> double& {
        return grids.Grid(kind, layer)[row][column];
    };
    if (cell(kRootDepth) < kMinimumRootDepth) cell(kRootDepth) = kMinimumRootDepth;
    if (cell(kVegetationCoverage) < 0.0) cell(kVegetationCoverage) = 0.0;
    if (cell(kVegetationCoverage) > 1.0) cell(kVegetationCoverage) = 1.0;
    if (cell(kLeafAreaIndex) < 0.0) cell(kLeafAreaIndex) = 0.0;
    if (cell(kCanopyResistance) < 0.0) cell(kCanopyResistance) = 0.0;
    if (cell(kInterceptionResistance) < 0.0) cell(kInterceptionResistance) = 0.0;
    if (cell(kRoughnessLength) < kMinimumRoughnessLength)
        cell(kRoughnessLength) = kMinimumRoughnessLength;
}

// Pool entries 1 and 2 are the zone grid and the elevation model. Later steps read both without a
// null test, so this check must come before them.
void RequireZoneAndElevation(const ParameterGridContext& context) {
    const GridPoolEntry* pool = context.setup.GetGridPool();
    if (pool != nullptr && pool[1].data != nullptr && pool[2].data != nullptr) return;
    context.log << "FATAL: the vegetation parameter grids need the zone grid and the elevation "
                   "model in memory"
                << "[end-entry]";
    throw kGridMissingFailure;
}

namespace {

StartDay StartDayOf(const StepDate& date) {
    StartDay start;
    start.day = static_cast<int>(date.day);
    start.month = static_cast<int>(date.month);
    start.year = static_cast<int>(date.year);
    start.dayOfYear = landuseclass::DayOfYear(start.day, start.month, start.year);
    return start;
}

}  // namespace

// For use after generateMultiLayerParameterGrids, whose pointers it needs. It registers and
// exchanges nothing. Parameters with their mask bit set are computed anew for the day, while
// phenology states change only where they are negative.
void SetLayerParameterGridsToDay(const ParameterGridContext& context, const StepDate& date,
                                 const LayerParameterGrids& grids) {
    // A reference struct without layers, or missing land-use layer grids, leaves the parameter
    // grids as they are, without a log entry.
    if (grids.layerCount < 1 || !HasLayerGrids(context, grids.layerCount)) return;
    RequireZoneAndElevation(context);
    const StartDay day = StartDayOf(date);
    for (int k = 1; k <= grids.layerCount; ++k) SetStartValues(context, grids, k, day);
}

void generateMultiLayerParameterGrids(const ParameterGridContext& context,
                                      const StepDate& startDate, int layerCount,
                                      LayerParameterGrids& grids) {
    // Returns before PrepareReferences, so `grids` keeps whatever it held before the call.
    if (!HasLayerGrids(context, layerCount)) return;
    RequireZoneAndElevation(context);
    const StartDay start = StartDayOf(startDate);
    // A second day number, by the month lengths of the context; it serves the filling of new
    // sample-day stacks, while start.dayOfYear serves the parameter values.
    const int setupStartDay = SetupDayOfYear(context.daysPerMonth, startDate.day, startDate.month);

    // Must precede ScanTable, which raises the depth from 0, only ever sets the flags to true and
    // sizes its lists by layerCount.
    PrepareReferences(grids, layerCount);
    ScanTable(context, grids);
    const int count = context.landuseTable[0].GetCode();
    // Applied to each record before StartPhenologyStates copies the initial phenology start into
    // the cells.
    for (int i = 1; i <= count; ++i)
        context.landuseTable[i].LimitPhenologyStart(start.day, start.month, start.year);
    // Looked up before the builder starts, so a missing albedo grid ends the setup before new
    // grids are registered.
    FindAlbedo(context, grids);

    GridBuilder builder(context, grids);
    builder.FindFirstFreeEntry();
    MakeSingleGrids(context, builder, grids);
    // Layer 1 has to come first: it attaches the phenology arrays to the records. Within a layer
    // the grids must exist before their cells are set, and be set before they are exchanged.
    for (int k = 1; k <= layerCount; ++k) {
        MakeLayerGrids(context, builder, grids, k, setupStartDay);
        SetStartValues(context, grids, k, start);
        OfferLayerGrids(context, grids, k);
    }
}
