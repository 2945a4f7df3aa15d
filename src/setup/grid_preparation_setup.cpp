// The set-up's grid preparation (set-up steps 10 to 19): cell sizes and the
// relative cell area, cell coordinates, the maximum elevation, the land-use
// and soil code checks with the land-use layer grids, the soil-derived
// grids, slope and aspect, and the glacier grid.
#include <algorithm>
#include <cmath>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "setup/defltuzr.h"
#include "setup/grid_preparation.h"
#include "setup/setup_grid_services.h"
#include "setup/zone_grid.h"

namespace {

// The frame line of the fatal messages about layer codes, printed above and below the text.
constexpr const char* kDashes =
    "-----------------------------------------------------------------------";
constexpr const char* kNoFreeGrid = "FATAL: no free grid found in memory (at position ";
// Value of a land-use layer cell whose multilayer land use has no such layer.
constexpr double kNoLayerCode = -9999.0;

// An entry without a file name gives an empty string, so the callers can build derived names and
// messages without testing the optional first.
std::string FileNameOf(const GridPoolEntry& entry) {
    return entry.fileName.value_or(std::string());
}

}  // namespace

// An index above kMaxGridIndex from FindFreeGridIndex means that the pool is full: the message,
// the pool size and the tail are logged and kPoolFullFailure is thrown. Nothing is marked as taken
// here, so a caller has to register its grid under the index before it asks for another one.
int defaultini::TakeFreeGridIndex(const char* message, const char* tail) {
    const int index = FindFreeGridIndex();
    if (index > kMaxGridIndex) {
        log << message << kMaxGridIndex + 1 << tail << "[end-entry]";
        throw kPoolFullFailure;
    }
    return index;
}

// The slot is looked up before the memory is allocated, so a full pool throws with nothing
// allocated. The grid covers all rows 1..nrows. The caller gets the pool index through `index` and
// fills the cells itself, then writes the grid with WriteGridOnce.
double** defaultini::CreateDerivedGrid(const std::string& gridName, const std::string& fileName,
                                       const char* message, const char* tail, int& index) {
    index = TakeFreeGridIndex(message, tail);
    double** grid = matrix(1, nrows, 1, ncols, 0);
    RegisterGrid(index, fileName, grid, nullptr, 1, gridName, 0, 1, nrows);
    // The per-step loops over the pool take their end from gridCount, so a grid registered without
    // raising it could drop out of them.
    ++gridCount;
    return grid;
}

// Write mode 1 for this one update writes the grid under its file name.
void defaultini::WriteGridOnce(int index) {
    GridPoolEntry& entry = gridPool[index];
    // The exchange comes before the write, so the file gets the grid as the exchange leaves it.
    ExchangeGridData(this, index, entry.data);
    WritePoolGridNow(index, 1);
}

// --- Cell sizes ----------------------------------------------------------------

void defaultini::CheckCellSizes() {
    // Pool entry 1 holds the zone grid; its file name is the base of the names of the grids
    // created here.
    const std::string zoneFile = FileNameOf(gridPool[1]);
    // Takes a grid from the pool if it is there and otherwise creates it, setting pointer and
    // index either way. The result tells the two cases apart: a grid that was only created holds
    // no sizes yet and has to be completed and written below.
    const auto locate = [this, &zoneFile](const char* gridName, const char* suffix, double**& grid,
                                          int& index) {
        index = FindGrid(gridName, false);
        if (index != 0) {
            grid = gridPool[index].data;
            return true;
        }
        grid = CreateDerivedGrid(gridName, DerivedGridFileName(zoneFile, suffix), kNoFreeGrid, ")",
                                 index);
        return false;
    };
    const bool xGiven = locate("CellSizeX", ".$csx", prepared.cellSizeX, prepared.cellSizeXIndex);
    const bool yGiven = locate("CellSizeY", ".$csy", prepared.cellSizeY, prepared.cellSizeYIndex);
    const bool areaGiven = relCellArea != nullptr;
    if (areaGiven) {
        prepared.relativeArea = relCellArea;
        prepared.relativeAreaIndex = FindGrid("RelCellArea", false);
    } else {
        locate("RelCellArea", ".$rca", prepared.relativeArea, prepared.relativeAreaIndex);
        // With a cell size missing, the relative area starts at 1.0 in the model area, the value
        // of a cell with x = y = cellsize. With both sizes given no start value is needed, because
        // the area then follows from x * y / (cellsize * cellsize).
        if (!(xGiven && yGiven)) {
            for (int r = 1; r <= nrows; ++r) {
                for (int c = 1; c <= ncols; ++c)
                    prepared.relativeArea[r][c] =
                        IsModelCell(zoneGrid[r][c], nodataValue) ? 1.0 : nodataValue;
            }
        }
    }
    // From here on the relative cell area is known.
    relCellArea = prepared.relativeArea;
    log << "Checking cell sizes for variable Cells..."
        << "[end-entry]";
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) CheckCellSize(r, c, xGiven, yGiven, areaGiven);
    }
    // The write waits until all cells have been checked, so a fault throws before any of these
    // files is written. Sizes that were given are not written back, although CheckCellSize may
    // have changed their cells in memory.
    if (!areaGiven) WriteGridOnce(prepared.relativeAreaIndex);
    if (!xGiven) WriteGridOnce(prepared.cellSizeXIndex);
    if (!yGiven) WriteGridOnce(prepared.cellSizeYIndex);
}

// Completes and checks the three values of one cell, which must agree as area = x * y / (cellsize
// * cellsize). The three flags tell CompleteCellSizes which values were given and which it has to
// derive. Any fault is logged with row and column and ends in kCellSizeFailure.
void defaultini::CheckCellSize(int r, int c, bool xGiven, bool yGiven, bool areaGiven) {
    double& x = prepared.cellSizeX[r][c];
    double& y = prepared.cellSizeY[r][c];
    double& area = prepared.relativeArea[r][c];
    // Cells outside the model area become nodata in all three grids, given ones included, and
    // leave before the checks. A zero size there is therefore no fault.
    if (!IsModelCell(zoneGrid[r][c], nodataValue)) {
        x = nodataValue;
        y = nodataValue;
        area = nodataValue;
        return;
    }
    // The completion works on a copy, so the messages below still print the values the grids held
    // before it. The grids take the new values only after the switch has found no fault.
    CellSizes sizes{x, y, area};
    switch (CompleteCellSizes(xGiven, yGiven, areaGiven, cellsize, sizes)) {
        case CellSizeFault::kNone:
            break;
        case CellSizeFault::kZeroX:
            log << "FATAL: cell size in x direction is zero at row " << r << ", column " << c
                << ",\nread from file " << FileNameOf(gridPool[prepared.cellSizeXIndex]) << "\n"
                << "[end-entry]";
            throw kCellSizeFailure;
        case CellSizeFault::kZeroY:
            log << "FATAL: cell size in y direction is zero at row " << r << ", column " << c
                << ",\nread from file " << FileNameOf(gridPool[prepared.cellSizeYIndex])
                << "[end-entry]";
            throw kCellSizeFailure;
        // The message shows the area that the two sizes imply. With cellsize = 100, x = 50 and y =
        // 100 it prints 50 * 100 / 10000 = 0.5 and sets it against the stored relative area.
        case CellSizeFault::kInconsistent:
            log << "FATAL: Cell size Y (" << y << ", from "
                << FileNameOf(gridPool[prepared.cellSizeYIndex]) << ") times\ncell size X (" << x
                << ", from " << FileNameOf(gridPool[prepared.cellSizeXIndex])
                << ") \ndivided by the mean cell area is " << x * y / (cellsize * cellsize)
                << " and differs from \nthe relative grid cell size " << area << " (from "
                << FileNameOf(gridPool[prepared.relativeAreaIndex]) << ") by more than 0.001%%\n"
                << "[end-entry]";
            throw kCellSizeFailure;
    }
    x = sizes.x;
    y = sizes.y;
    area = sizes.relativeArea;
}

// --- Coordinates -------------------------------------------------------------------

void defaultini::MakeCoordinateGrids() {
    const std::string zoneFile = FileNameOf(gridPool[1]);
    // Both grids are created before any value is computed, since FollowCellSizes reads and writes
    // them through `prepared`.
    prepared.coordX = CreateDerivedGrid("CoordX", DerivedGridFileName(zoneFile, ".$cx"),
                                        kNoFreeGrid, ")", prepared.coordXIndex);
    prepared.coordY = CreateDerivedGrid("CoordY", DerivedGridFileName(zoneFile, ".$cy"),
                                        kNoFreeGrid, ")", prepared.coordYIndex);
    double** x = prepared.coordX;
    double** y = prepared.coordY;
    // First come the regular lower-left corners. With cellsize = 100, column 3 lies 200 east of
    // xllcorner, and row nrows - 2 lies 200 north of yllcorner. Rows count from nrows and not from
    // lastRow, so an instance with only some of the rows still gets the coordinates of the whole
    // grid.
    for (int r = lastRow; r >= firstRow; --r) {
        for (int c = 1; c <= ncols; ++c) {
            x[r][c] = xllcorner + (c - 1) * cellsize;
            y[r][c] = yllcorner + (nrows - r) * cellsize;
        }
    }
    // Without a relative area the cell sizes have not been prepared, and the regular corners stay.
    if (prepared.relativeArea != nullptr) FollowCellSizes();
    // Cells outside the model area are blanked only now. FollowCellSizes adds widths and heights
    // from cell to cell and also passes through such cells; nodata set earlier would run on into
    // the corners of their neighbours.
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (IsModelCell(zoneGrid[r][c], nodataValue)) continue;
            x[r][c] = nodataValue;
            y[r][c] = nodataValue;
        }
    }
    WriteGridOnce(prepared.coordXIndex);
    WriteGridOnce(prepared.coordYIndex);
}

// The corners follow the cell sizes: each cell's x is its western
// neighbour's x plus that neighbour's width, each cell's y (but in column 1)
// its southern neighbour's y plus that neighbour's height. A cell without a
// size counts with the grid's cell size, so uniform sizes give the regular
// corners.
void defaultini::FollowCellSizes() {
    double** x = prepared.coordX;
    double** y = prepared.coordY;
    // A missing size grid is treated as nodata, and nodata is not greater than itself, so a
    // missing grid and a cell without a size both end at cellsize.
    const auto size = [this](double** sizes, int r, int c) {
        const double value = sizes != nullptr ? sizes[r][c] : nodataValue;
        return value > nodataValue ? value : cellsize;
    };
    const int last = lastRow;
    // A last row without valid cells has the range {0, -1}: its corners stay regular.
    const int first = rowColumnRanges != nullptr ? std::max(rowColumnRanges[last].first, 1) : 1;
    // The first valid column of the last row keeps its regular x and anchors the sum. With first =
    // 3 and cellsize = 100, column 3 stays at xllcorner + 200 and column 4 gets that x plus the
    // width of column 3. Columns further west stay regular.
    for (int j = first + 1; j <= ncols; ++j)
        x[last][j] = x[last][j - 1] + size(prepared.cellSizeX, last, j - 1);
    // Rows are taken from south to north because y[r][j] builds on y[r + 1][j], which must be
    // final. The last row keeps its regular y as the base: if its cell in column j is 120 high,
    // the cell above starts 120 further north. In these rows x starts anew at xllcorner.
    for (int r = last - 1; r >= firstRow; --r) {
        x[r][1] = xllcorner;
        for (int j = 2; j <= ncols; ++j) {
            x[r][j] = x[r][j - 1] + size(prepared.cellSizeX, r, j - 1);
            y[r][j] = y[r + 1][j] + size(prepared.cellSizeY, r + 1, j);
        }
    }
}

// --- Maximum and neighbour filling -------------------------------------------------

double defaultini::GridMaximum(int index) {
    // The result is nodataValue if the index is out of range, the pool, ranges, zones or the grid
    // are missing, or no model cell has a value. Callers have to treat that value as "no maximum".
    double maximum = nodataValue;
    if (index < 1 || index > kMaxGridIndex || gridPool == nullptr || rowColumnRanges == nullptr)
        return maximum;
    double** grid = gridPool[index].data;
    if (grid == nullptr || zoneGrid == nullptr) return maximum;
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange range = rowColumnRanges[r];
        // The range is cut to the grid's columns. A row without valid cells has the range {0, -1},
        // which becomes 1 to -1, so its loop does not run.
        const int from = std::max(range.first, 1);
        const int to = std::min(range.last, ncols);
        for (int c = from; c <= to; ++c) {
            // Starting from nodataValue makes nodata cells drop out by themselves: with nodata =
            // -9999, the cells -9999, 512 and 1830 give 1830.
            if (IsModelCell(zoneGrid[r][c], nodataValue)) maximum = std::max(maximum, grid[r][c]);
        }
    }
    return maximum;
}

// Without a mean the cell keeps its value. The mean is written into the grid it was taken from, so
// cells filled later can build on it.
void defaultini::FillFromNeighbours(int row, int column, double** grid) {
    if (const auto mean = NeighbourMean(grid, row, column, nrows, ncols, nodataValue))
        grid[row][column] = *mean;
}

// --- Code grids ----------------------------------------------------------------------

// Checks every model-area cell of the code grid at `index` against `codes`
// (entries 1..n of the table) and renumbers the grid to entry numbers, as a
// re-read of the grid does.
void defaultini::CheckCodeGrid(int index, const std::vector<int>& codes, CodeTable table) {
    // The vector index of a code is the value its cells get, so `codes` must have the order of the
    // table, with an unused element 0. An unknown code throws out of CheckAndRenumberCodes while
    // the grid still holds its raw codes.
    GridPoolEntry& entry = gridPool[index];
    CodeGridCheck check;
    check.table = table;
    check.codes = codes;
    check.fileName = FileNameOf(entry);
    check.gridName = entry.name.value_or(std::string());
    CheckAndRenumberCodes(log, check, entry.data, zoneGrid, nrows, ncols, nodataValue);
}

// Checks the land-use grid against the multilayer table if there is one and otherwise against the
// plain land-use table. An index out of range or an entry without data is passed over silently.
void defaultini::CheckLanduseCodes(int index) {
    if (index < 1 || index > kMaxGridIndex || gridPool[index].data == nullptr) return;
    double** grid = gridPool[index].data;
    // Slot 0 holds the land-use grid itself; the layer grids follow from slot 1 once
    // MakeLanduseLayerGrids has made them.
    if (landuseLayerGrids.empty()) landuseLayerGrids.assign(1, nullptr);
    landuseLayerGrids[0] = grid;
    const bool multilayer = !multilayerLanduse.empty();
    std::vector<int> codes;
    // Element 0 of the records is pushed too, which keeps record k at codes[k].
    if (multilayer) {
        for (const multilayerlanduseclass& type : multilayerLanduse)
            codes.push_back(type.GetCode());
    } else {
        for (const landuseclass& use : landuseRecords) codes.push_back(use.GetCode());
    }
    CheckCodeGrid(index, codes, multilayer ? CodeTable::kMultilayerLanduse : CodeTable::kLanduse);
    if (multilayer) {
        // The layer codes are checked while they are still raw. After the renumbering they are
        // entry numbers, and looking those up as codes would give wrong answers.
        CheckLayerCodes();
        RenumberLayerCodes();
    }
    // The exchange follows the renumbering, so it handles entry numbers and not raw codes.
    ExchangePoolGrid(this, index, grid);
}

// Every layer code of a multilayer land use names a land use of the table;
// the first layer must have one, a later layer without one is empty.
void defaultini::CheckLayerCodes() {
    std::vector<int> codes;
    for (const landuseclass& use : landuseRecords) codes.push_back(use.GetCode());
    const CodeEntryIndex table(codes);
    for (std::size_t i = 1; i < multilayerLanduse.size(); ++i) {
        const multilayerlanduseclass& type = multilayerLanduse[i];
        for (int layer = 1; layer <= type.GetLayerCount(); ++layer) {
            const int code = type.GetLayerCode(layer);
            // A value at or below nodata stands for "no code". With nodata = -9999, the layers 7,
            // -9999 pass if the land-use table has code 7; the layers -9999, 7 fail at layer 1.
            if (code > nodataValue) {
                if (table.EntryOf(code) != 0) continue;
                log << "FATAL: \n"
                    << kDashes << "\nError: not all layer codes from landuse " << type.GetCode()
                    << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the "
                       "control file: Here, code "
                    << code << " is missing.\n"
                    << kDashes << "\n\n"
                    << "[end-entry]";
                throw kLayerCodeFailure;
            }
            if (layer > 1) continue;
            log << "FATAL: \n\n"
                << kDashes
                << "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a "
                   "valid entry (not 9999 or larger):\nHere, line "
                << type.GetCode() << " contains " << code << " as first layer code.\n"
                << kDashes << "\n\n"
                << "[end-entry]";
            throw kLayerCodeFailure;
        }
    }
}

// Layer codes become land-use table entry numbers, compared by the codes as
// read, so none is replaced twice.
void defaultini::RenumberLayerCodes() {
    // Take records 1 and 2 with the codes 2 and 1, and a type with the layers 2, 1. Record 1 turns
    // layer 1 into 1. Record 2 then looks for code 1 and changes only layer 2, because the copy of
    // layer 1 still says 2. The result is 1, 2; comparing the current codes would give 2, 2.
    for (std::size_t u = 1; u < landuseRecords.size(); ++u) {
        const int entry = static_cast<int>(u);
        const int code = landuseRecords[u].GetCode();
        if (code == entry) continue;
        for (std::size_t i = 1; i < multilayerLanduse.size(); ++i) {
            multilayerlanduseclass& type = multilayerLanduse[i];
            for (int layer = 1; layer <= type.GetLayerCount(); ++layer) {
                if (type.GetLayerCodeCopy(layer) != code) continue;
                type.SetLayerCode(layer, entry);
                log << "Code replacement in MultiLayer-Landuse " << static_cast<int>(i)
                    << ": changed Layer-Code #" << layer << " from " << code << " to " << entry
                    << "[end-entry]";
            }
        }
    }
}

void defaultini::MakeLanduseLayerGrids() {
    // Element 0 of the list is no land use, so fewer than two elements mean that there is no
    // multilayer land use and nothing to make.
    if (multilayerLanduse.size() < 2) return;
    // The first type sets the number of layer grids for all types.
    const int layers = multilayerLanduse[1].GetLayerCount();
    landuseLayerGrids.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    const int landuseIndex = FindGrid("landuse", false);
    // Without a land-use grid the list keeps its full length with null pointers, which
    // RebuildLanduseLayerGrids skips.
    if (landuseIndex == 0) return;
    double** landuse = gridPool[landuseIndex].data;
    landuseLayerGrids[0] = landuse;
    const int typeCount = static_cast<int>(multilayerLanduse.size()) - 1;
    for (int k = 1; k <= layers; ++k) {
        const int index = TakeFreeGridIndex(kNoFreeGrid, ")\n");
        const std::string gridName = "landuse" + std::to_string(k);
        // These grids hold only this instance's rows firstRow..lastRow, unlike those of
        // CreateDerivedGrid, so every loop over them has to stay within these rows.
        double** grid = matrix(firstRow, lastRow, 1, ncols, nrows);
        RegisterGrid(index, gridName, grid, nullptr, 1, gridName, 0, firstRow, lastRow);
        ++gridCount;
        landuseLayerGrids[static_cast<std::size_t>(k)] = grid;
        for (int r = firstRow; r <= lastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // Without a region grid there is no division into instances, and each cell counts
                // as own.
                const bool own =
                    instanceRegions == nullptr || instanceRegions[r][c] == processNumber;
                if (!IsModelCell(zoneGrid[r][c], nodataValue) || !own) {
                    grid[r][c] = nodataValue;
                    continue;
                }
                // The code check made the land-use value a multilayer entry number.
                const double value = landuse[r][c];
                // The range is tested before the cast, so the index always fits the table. With
                // typeCount = 4, a value of 4.7 gives type 4, while 5.0, 0.5 and NaN give 0,
                // meaning no type.
                const int type =
                    value >= 1.0 && value < typeCount + 1.0 ? static_cast<int>(value) : 0;
                const multilayerlanduseclass* entry =
                    type > 0 ? &multilayerLanduse[static_cast<std::size_t>(type)] : nullptr;
                const int code = entry != nullptr && k <= entry->GetLayerCount()
                                     ? entry->GetLayerCode(k)
                                     : static_cast<int>(kNoLayerCode);
                // An own cell without this layer gets kNoLayerCode, a cell outside gets
                // nodataValue. The two are equal only if nodata is -9999.
                grid[r][c] = code > nodataValue ? code : kNoLayerCode;
            }
        }
    }
}

// Has to run before make_nFK_kWert_and_Na, which uses the cells of the soil grid as indices into
// soilRecords. The renumbering works in place, so the pointer stored in `prepared` stays valid.
void defaultini::check_SOIL_Codes(int index) {
    if (index < 1 || index > kMaxGridIndex || gridPool[index].data == nullptr) return;
    prepared.soilTypes = gridPool[index].data;
    prepared.soilTypesIndex = index;
    std::vector<int> codes;
    for (const soilclass& soil : soilRecords) codes.push_back(soil.code);
    CheckCodeGrid(index, codes, CodeTable::kSoil);
    ExchangePoolGrid(this, index, prepared.soilTypes);
}

void defaultini::check_irrig_Codes(int index) {
    // The check itself is the free function of the same name. The leading :: of the call selects
    // it; without it the name would resolve to this member.
    const CodeGridGeometry geometry{zoneGrid, nrows, ncols, nodataValue};
    ::check_irrig_Codes(*this, log, index, irrigationTable, geometry);
}

// --- Soil-derived grids -------------------------------------------------------------

void defaultini::make_nFK_kWert_and_Na() {
    const int soilIndex = FindGrid("soil_types", false);
    // Without a soil grid none of the three grids is made.
    if (soilIndex == 0) return;
    prepared.soilTypes = gridPool[soilIndex].data;
    prepared.soilTypesIndex = soilIndex;
    const std::string soilFile = FileNameOf(gridPool[soilIndex]);
    // Makes or finds one of the three soil-derived grids. A grid already in the pool is used as it
    // is, neither filled nor written again.
    const auto make = [&](const char* gridName, const char* suffix, const char* message,
                          const char* tail, SoilGridKind kind, double**& grid, int& index) {
        index = FindGrid(gridName, false);
        if (index != 0) {
            grid = gridPool[index].data;
            return;
        }
        // Only the soil moisture needs a root depth. It comes from layer 1 of the layer parameter
        // grids or else from the pool grid root_depth1. Without either, a warning is logged and
        // the lambda returns before a grid is created, so no empty grid enters the pool and the
        // index stays 0.
        double** rootDepth = nullptr;
        if (kind == SoilGridKind::kAvailableSoilMoisture) {
            rootDepth = layerParameterGrids.layerCount >= 1
                            ? layerParameterGrids.Grid(kRootDepth, 1)
                            : nullptr;
            if (rootDepth == nullptr) {
                if (const int depth = FindGrid("root_depth1", false))
                    rootDepth = gridPool[depth].data;
            }
            if (rootDepth == nullptr) {
                log << "WARNING: " << gridName << " is not derived from " << soilFile
                    << ": without a grid landuse there is no root depth (root_depth1)"
                    << "[end-entry]";
                return;
            }
        }
        grid = CreateDerivedGrid(gridName, DerivedGridFileName(soilFile, suffix), message, tail,
                                 index);
        FillSoilGrid(grid, kind, rootDepth);
        WriteGridOnce(index);
        // The flag is set only for a grid derived here, so it separates a derived grid from a
        // given one.
        if (kind == SoilGridKind::kAvailableSoilMoisture)
            prepared.availableSoilMoistureDerived = true;
    };
    make("available_soil_moisture", ".$fk", kNoFreeGrid, "", SoilGridKind::kAvailableSoilMoisture,
         prepared.availableSoilMoisture, prepared.availableSoilMoistureIndex);
    make("hydraulic_conductivity", ".$k", "FATAL: no free grid found in memeory (at position ", ")",
         SoilGridKind::kHydraulicConductivity, prepared.hydraulicConductivity,
         prepared.hydraulicConductivityIndex);
    make("fillable_porosity", ".$na", "FATAL: no free grid found in memeory (at position ", ")",
         SoilGridKind::kFillablePorosity, prepared.fillablePorosity,
         prepared.fillablePorosityIndex);
}

// One soil-derived grid from the soil of each model-area cell; nodata on
// every other cell.
void defaultini::FillSoilGrid(double** grid, SoilGridKind kind, double** rootDepth) {
    // Element 0 of soilRecords is no soil, so valid values run from 1 to soilCount. Each pass of
    // the parallel loop writes only row r of `grid` and just reads the rest, so the threads need
    // no lock.
    const int soilCount = static_cast<int>(soilRecords.size()) - 1;
    double** soils = prepared.soilTypes;
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double value = soils[r][c];
            // The cast below cuts decimals, so values up to but not including soilCount + 1 are
            // accepted. Anything else, NaN included, would index outside the records and becomes
            // nodata.
            const bool valid =
                IsModelCell(zoneGrid[r][c], nodataValue) && value >= 1.0 && value < soilCount + 1.0;
            if (!valid) {
                grid[r][c] = nodataValue;
                continue;
            }
            const soilclass& soil = soilRecords[static_cast<std::size_t>(value)];
            switch (kind) {
                case SoilGridKind::kAvailableSoilMoisture: {
                    // Field capacity [vol-%] times root depth [m] gives mm.
                    const double depth = rootDepth[r][c];
                    // A field capacity of 20 vol-% and a root depth of 0.5 m give 20 * 0.5 * 10 =
                    // 100 mm. A cell without a root depth stays nodata.
                    grid[r][c] = depth > nodataValue ? soil.FCap * depth * 10.0 : nodataValue;
                    break;
                }
                case SoilGridKind::kHydraulicConductivity:
                    grid[r][c] = soil.ksat_topmodel;
                    break;
                case SoilGridKind::kFillablePorosity:
                    // Converts per cent into a fraction: 35 becomes 0.35.
                    grid[r][c] = soil.mSB * 0.01;
                    break;
            }
        }
    }
}

// --- Slope and aspect ------------------------------------------------------------------

void defaultini::make_Slope_and_Aspect() {
    const int elevationIndex = FindGrid("[elevation_model]", false);
    // Both grids are derived from the elevation, so without it nothing is created.
    if (elevationIndex == 0) return;
    const std::string elevationFile = FileNameOf(gridPool[elevationIndex]);
    prepared.slopeAngleIndex = FindGrid("slope_angle", false);
    prepared.slopeAspectIndex = FindGrid("slope_aspect", false);
    const bool slopeGiven = prepared.slopeAngleIndex != 0;
    const bool aspectGiven = prepared.slopeAspectIndex != 0;
    if (slopeGiven) prepared.slopeAngle = gridPool[prepared.slopeAngleIndex].data;
    if (aspectGiven) prepared.slopeAspect = gridPool[prepared.slopeAspectIndex].data;
    // With both grids given there is nothing to derive. With only one given, just the other is
    // created, computed, filled and written.
    if (slopeGiven && aspectGiven) return;
    if (!slopeGiven) {
        prepared.slopeAngle = CreateDerivedGrid(
            "slope_angle", DerivedGridFileName(elevationFile, ".$sl"),
            "FATAL: no free grid found in memeory (at position ", ")", prepared.slopeAngleIndex);
    }
    if (!aspectGiven) {
        prepared.slopeAspect = CreateDerivedGrid(
            "slope_aspect", DerivedGridFileName(elevationFile, ".$ex"),
            "FATAL: no free grid left (at position ", ")\n", prepared.slopeAspectIndex);
    }
    log << "calculating the lokal topography (aspect, slope ...).. "
        << "[end-entry]";
    // A null pointer tells the two steps below to leave a given grid alone.
    double** slope = slopeGiven ? nullptr : prepared.slopeAngle;
    double** aspect = aspectGiven ? nullptr : prepared.slopeAspect;
    ComputeSlopeAndAspect(gridPool[elevationIndex].data, slope, aspect);
    // The filling has to follow the computation, because it looks for the cells that the
    // computation left at nodata.
    FillSlopeAndAspectGaps(gridPool[elevationIndex].data, slope, aspect);
    if (!aspectGiven) WriteGridOnce(prepared.slopeAspectIndex);
    if (!slopeGiven) WriteGridOnce(prepared.slopeAngleIndex);
}

// The created grids (null: given, left alone) from the four neighbours of
// each inner cell; the border and cells next to a missing elevation get nodata.
void defaultini::ComputeSlopeAndAspect(double** elevation, double** slope, double** aspect) {
    const double nodata = nodataValue;
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            SlopeAspect value{nodata, nodata};
            // The condition also keeps the four neighbour indices within the grid. In a grid of 5
            // by 5 cells, only rows and columns 2 to 4 are computed.
            if (r > 1 && r < nrows && c > 1 && c < ncols) {
                const double north = elevation[r - 1][c];
                const double south = elevation[r + 1][c];
                const double west = elevation[r][c - 1];
                const double east = elevation[r][c + 1];
                if (north != nodata && south != nodata && west != nodata && east != nodata)
                    value = LocalSlopeAndAspect(north, south, west, east, cellsize);
            }
            if (slope != nullptr) slope[r][c] = value.slope;
            if (aspect != nullptr) aspect[r][c] = value.aspect;
        }
    }
}

// Two passes fill the empty cells of the created grids on every cell with
// an elevation from their neighbours, cells filled before counting as
// neighbours: the slope by the mean, the aspect by the circular mean.
void defaultini::FillSlopeAndAspectGaps(double** elevation, double** slope, double** aspect) {
    // The second pass reaches cells whose neighbours were still empty when the first pass came by.
    // Values are filled in place and the scan order matters, so this loop cannot be split among
    // threads as the computation is.
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // Cells without an elevation are not filled.
                if (elevation[r][c] == nodataValue) continue;
                // Directions wrap around at north, so a plain mean would mislead: in degrees, 350
                // and 10 average to 180, but their circular mean is 0.
                if (aspect != nullptr && aspect[r][c] == nodataValue) {
                    if (const auto mean =
                            NeighbourCircularMean(aspect, r, c, nrows, ncols, nodataValue))
                        aspect[r][c] = *mean;
                }
                if (slope != nullptr && slope[r][c] == nodataValue) FillFromNeighbours(r, c, slope);
            }
        }
    }
}

// --- Glacier grid ------------------------------------------------------------------------

void defaultini::check_ice_firn_grid() {
    // Reset first, so that a search without success does not leave an earlier grid in place.
    prepared.iceFirn = nullptr;
    prepared.iceFirnIndex = 0;
    int k = 1;
    // The first entry without a file name ends the search, so the used entries must follow each
    // other without a gap. The message then names the position where it stopped. A missing glacier
    // grid is no error.
    for (; k <= kMaxGridIndex && gridPool[k].fileName; ++k) {
        if (!gridPool[k].HasName("ice_firn")) continue;
        prepared.iceFirn = gridPool[k].data;
        prepared.iceFirnIndex = k;
        return;
    }
    log << "INFO: ice-grid not found in memory (at position " << k << ")"
        << "[end-entry]";
}
