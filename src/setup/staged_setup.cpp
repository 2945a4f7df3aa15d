// The staged initialisation: one set-up step per call of RunSetupStep, from
// the compiled control file over the tables and the basin's grids to the
// coupling settings; the instance decomposition of step 6 and the set-up
// grids' statistics files made after the last step.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/pool_output.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "parameters/landuse_table.h"
#include "parameters/soil_table.h"
#include "setup/defltuzr.h"
#include "setup/zone_grid.h"

namespace {

// Step counter value after the last step; the next call completes the set-up.
constexpr int kLastStepDone = 23;
// Precision of the set-up grids' statistics files.
constexpr int kStatisticsPrecision = 5;

// Logs `name`, runs `work`, logs "...ok".
template <class Work>
void Announced(DiagnosticsLog& log, const char* name, const Work& work) {
    log << name << "[end-entry]";
    work();
    log << "...ok"
        << "[end-entry]";
}

}  // namespace

void defaultini::RunSetupStep(bool& done) {
    done = false;
    // The step's own tables are vectors; running out of memory for them is
    // the set-up's memory failure, not an unknown exception.
    try {
        if (setupStep == kLastStepDone) {
            FinishSetup(done);
            return;
        }
        RunStep(setupStep);
    } catch (const std::bad_alloc&) {
        RaiseMemoryError(setupStep);
    } catch (const std::length_error&) {
        RaiseMemoryError(setupStep);
    }
    ++setupStep;
}

void defaultini::RunStep(int step) {
    switch (step) {
        case 0: {
            const std::string controlPath = controlFilePath;
            runFiles->AddInput(controlPath);
            std::string compiled;
            CompileControlFile(controlPath, compiled);
            // From here on every reader reads the compiled copy.
            controlFilePath = compiled;
            compiledPath = compiled;
            ReadGeneralSettings(compiled, general);
            minToIntEnd = general.min_to_int_end;
            minToIntEndHours = general.min_to_int_end / 60.0;
            break;
        }
        case 1:
            if (!OpenControlFile("r")) {
                log << "FATAL: error opening " + controlFilePath + "[end-entry]";
                throw kSetupOpenFailure;
            }
            ReadStandardGrids();
            break;
        case 2:
            ReadModelTime();
            modelobject::SetEndDate(modelTime.endYear, modelTime.endMonth, modelTime.endDay,
                                    modelTime.endHour);
            break;
        case 3:
        case 4:
        case 5:
            RunTableStep(step);
            break;
        case 6:
            prepared = PreparedGrids{};
            ReadZoneGrid();
            MakeMPIRegions(instanceCells, exchangeStorage1, exchangeStorage2, firstRow, lastRow);
            instanceRegions = instanceGrids.regions;
            instanceHelper = instanceGrids.helper;
            instanceCellCounts = instanceCells.data();
            exchangeList1 = &exchangeStorage1;
            exchangeList2 = &exchangeStorage2;
            break;
        case 7:
            // No weight grid yet: the set-up's zone areas are cell counts.
            RankZones(gridPool, ncols, nrows, nodataValue);
            break;
        case 8:
            ReadSetupGridData();
            log << "before reading variable grids" << processNumber << "[end-entry]";
            ReadVariableGrids();
            break;
        case 9:
        case 10:
        case 11:
        case 12:
            RunGridPreparationStep(step);
            break;
        case 20:
            Announced(log, "MakeRegionWeightGrids...", [this] { MakeRegionWeightGrids(); });
            break;
        case 21:
            break;
        case 22:
            Announced(log, "GetCouplingParameters...", [this] { GetCouplingParameters(); });
            break;
        default:
            RunLayerStep(step);
            break;
    }
}

// Steps 3 to 5: the parameter tables, the radiation-correction switch, and
// the end of the first reading of the control file.
void defaultini::RunTableStep(int step) {
    switch (step) {
        case 3:
            ReadMultilayerLanduse();
            ReadLanduseTable();
            break;
        case 4:
            ReadSoilTable();
            break;
        default:
            irrigationSwitch = 0;
            ReadIrrigationTable();
            ReadRadiationCorrectionSwitch();
            CloseControlFileChecked();
            break;
    }
}

// Steps 9 to 12: relative cell area, cell sizes, coordinates, maximum elevation.
void defaultini::RunGridPreparationStep(int step) {
    switch (step) {
        case 9: {
            const int index = FindGrid("RelCellArea", false);
            relCellArea = index != 0 ? gridPool[index].data : nullptr;
            break;
        }
        case 10:
            CheckCellSizes();
            break;
        case 11:
            MakeCoordinateGrids();
            break;
        default:
            prepared.elevation = gridPool[2].data;
            prepared.elevationIndex = 2;
            maxElevation = GridMaximum(2);
            break;
    }
}

// Steps 13 to 19: the code grids, the land-use layers and their parameter
// grids, the soil-derived grids, slope and aspect, the glacier grid.
void defaultini::RunLayerStep(int step) {
    switch (step) {
        case 13:
            BuildLanduseLayers();
            break;
        case 14:
            if (FindGrid("landuse", false) != 0 || FindGrid("landuse1", false) != 0) {
                Announced(log, "generateMultiLayerParameterGrids...",
                          [this] { generateMultiLayerParameterGrids(landuseLayerCount); });
            }
            break;
        case 15:
            if (irrigationSwitch != 0) {
                Announced(log, "check_irrig_Codes",
                          [this] { check_irrig_Codes(FindGrid("irrigation_codes", false)); });
            } else {
                irrigationTable.clear();
            }
            break;
        case 16:
            Announced(log, "check_SOIL_Codes...",
                      [this] { check_SOIL_Codes(FindGrid("soil_types", false)); });
            break;
        case 17:
            if (modelVariant == 1) {
                Announced(log, "make_nFK_kWert_and_Na...", [this] { make_nFK_kWert_and_Na(); });
            }
            break;
        case 18:
            Announced(log, "make_Slope_and_Aspect...", [this] { make_Slope_and_Aspect(); });
            break;
        case 19:
            Announced(log, "check_ice_firn_grid...", [this] { check_ice_firn_grid(); });
            break;
        default:
            break;
    }
}

// Step 13: the land-use codes, then the layer grids: none without a grid
// "landuse"; without a multilayer table the "landuse" grid is the one layer
// "landuse1"; with it one grid per layer of the multilayer land uses.
void defaultini::BuildLanduseLayers() {
    const int index = FindGrid("landuse", false);
    CheckLanduseCodes(index);
    if (index == 0) {
        landuseLayerGrids.clear();
        landuseLayerCount = 0;
    } else if (multilayerLanduse.empty()) {
        double** landuse = gridPool[index].data;
        landuseLayerGrids.assign({landuse, landuse});
        gridPool[index].name = "landuse1";
        landuseLayerCount = 1;
    } else {
        MakeLanduseLayerGrids();
        landuseLayerCount = multilayerLanduse[1].GetLayerCount();
    }
}

void defaultini::FinishSetup(bool& done) {
    CloseControlFileChecked();
    SetLogInterval(1);
    // Every grid is registered now, with the write code it keeps: every
    // output of the set-up is checked against every input and every other
    // output before the first of them is written.
    AddSetupOutputs();
    runFiles->Check(log);
    WriteHeldGrids();
    done = true;
}

void defaultini::AddSetupOutputs() {
    AddPoolOutputs(*runFiles, *this, gridPool, outputDirectory, 1);
    if (gridPool == nullptr) return;
    const int last = std::min(gridCount + 2, kMaxGridIndex);
    for (int k = 2; k <= last; ++k) {
        const GridPoolEntry& entry = gridPool[k];
        // Statistics codes up to 1000 write no file.
        if (!entry.statfile || entry.statcode <= 1000) continue;
        runFiles->AddOutput(
            "(statistics file of grid " + entry.name.value_or(std::string()) + ")",
            zonalstatistic::FilePath(*entry.statfile,
                                     outputDirectory ? outputDirectory->c_str() : nullptr));
    }
}

void defaultini::WriteAtRegistration(int index) { WritePoolGridNow(index, 8); }

void defaultini::WritePoolGridNow(int index, int writeMode) {
    GridPoolEntry& entry = gridPool[index];
    const int ownMode = entry.writeMode;
    entry.writeMode = writeMode;
    if (!holdGridWrites) {
        UpdatePoolGrid(index, 1, 0);
        entry.writeMode = ownMode;
        return;
    }
    const std::string what = "of grid " + entry.name.value_or(std::string());
    for (const OutputNames& names : PoolOutputNames(*this, entry, outputDirectory))
        runFiles->AddOutput(what, names);
    entry.writeMode = ownMode;
    if (entry.data == nullptr) return;
    HeldGridWrite& held = heldGridWrites.emplace_back();
    held.index = index;
    held.writeMode = writeMode;
    held.copy = AllocateGrid(log, entry.firstRow, entry.lastRow, ncols, nrows);
    for (long r = entry.firstRow; r <= entry.lastRow; ++r) {
        if (entry.data[r] != nullptr)
            std::copy(entry.data[r], entry.data[r] + ncols + 1, held.copy[r]);
        else
            held.copy.rows()[r] = nullptr;
    }
}

// The held writes in the order they were asked for, each of the grid as it
// was then; afterwards grids are written at once.
void defaultini::WriteHeldGrids() {
    holdGridWrites = false;
    std::vector<HeldGridWrite> held;
    held.swap(heldGridWrites);
    for (HeldGridWrite& write : held) {
        GridPoolEntry& entry = gridPool[write.index];
        double** const ownData = entry.data;
        const int ownMode = entry.writeMode;
        entry.data = write.copy.rows();
        entry.writeMode = write.writeMode;
        try {
            UpdatePoolGrid(write.index, 1, 0);
        } catch (...) {
            entry.data = ownData;
            entry.writeMode = ownMode;
            throw;
        }
        entry.data = ownData;
        entry.writeMode = ownMode;
    }
}

void defaultini::NoteInputFile(const std::string& fileName) {
    std::string path = fileName;
    PrefixDirectory(inputDirectory, path);
    inputGridFiles.push_back(path);
    runFiles->AddInput(path);
}

// --- Tables -----------------------------------------------------------------------------

void defaultini::ReadMultilayerLanduse() {
    multilayerLanduse = ::ReadMultilayerLanduse(*this, controlFile, log);
    multilayerTable = multilayerLanduse.empty() ? nullptr : multilayerLanduse.data();
}

void defaultini::ReadLanduseTable() {
    landuseRecords = ::ReadLanduseTable(*this, controlFile, log, modelVariant);
    landuseTable = landuseRecords.empty() ? nullptr : landuseRecords.data();
}

void defaultini::ReadSoilTable() {
    soilRecords = ::ReadSoilTable(*this, controlFile, log, modelVariant);
    soilTable = soilRecords.empty() ? nullptr : soilRecords.data();
}

void defaultini::ReadIrrigationTable() {
    irrigationTable = ::ReadIrrigationTable(*this, controlFile, log, modelVariant, daysPerMonth,
                                            irrigationSwitch);
}

// --- Per-layer parameter grids and coupling ---------------------------------------------

ParameterGridContext defaultini::MakeParameterGridContext() {
    return ParameterGridContext{*this,        log,          nrows,
                                ncols,        nodataValue,  rowColumnRanges,
                                daysPerMonth, landuseTable, landuseLayerGrids};
}

void defaultini::generateMultiLayerParameterGrids(int layerCount) {
    const StepDate start{modelTime.startYear, modelTime.startMonth, modelTime.startDay,
                         modelTime.startHour};
    ::generateMultiLayerParameterGrids(MakeParameterGridContext(), start, layerCount,
                                       layerParameterGrids);
    gridCount += layerParameterGrids.newGridCount;
}

namespace {

StepDate DayBefore(const StepDate& date) {
    StepDate before = date;
    if (--before.day >= 1) return before;
    if (--before.month < 1) {
        before.month = 12;
        --before.year;
    }
    const long year = before.year;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    before.day = before.month == 2 && leap ? 29 : landuseclass::kMonthLengths[before.month];
    return before;
}

}  // namespace

void defaultini::StartVegetationOnTheDayBefore(bool deriveCapacity) {
    if (layerParameterGrids.layerCount < 1) return;
    const StepDate start{modelTime.startYear, modelTime.startMonth, modelTime.startDay,
                         modelTime.startHour};
    SetLayerParameterGridsToDay(MakeParameterGridContext(), DayBefore(start), layerParameterGrids);
    if (deriveCapacity && prepared.availableSoilMoistureDerived &&
        prepared.availableSoilMoisture != nullptr)
        FillSoilGrid(prepared.availableSoilMoisture, SoilGridKind::kAvailableSoilMoisture,
                     layerParameterGrids.Grid(kRootDepth, 1));
}

CouplingContext defaultini::MakeCouplingContext() const {
    CouplingContext context;
    context.zoneGrid = zoneGrid;
    context.nrows = nrows;
    context.ncols = ncols;
    context.nodata = nodataValue;
    context.zoneCount = zoneCount;
    context.instanceCount = processCount;
    context.writeAsciiGrids = writeAsciiGrids;
    context.writeDoubleGrids = writeDoubleGrids;
    context.inputDirectory = inputDirectory;
    context.outputDirectory = outputDirectory;
    return context;
}

void defaultini::GetCouplingParameters() {
    coupling.GetCouplingParameters(*this, controlFilePath, MakeCouplingContext());
}

// --- Instance decomposition ---------------------------------------------------------------

void defaultini::MakeMPIRegions(std::vector<long>& cellCounts, InstanceExchangeList& list1,
                                InstanceExchangeList& list2, int& first, int& last) {
    first = 1;
    last = nrows;
    const auto add = [this](const char* gridName, double fill, int& index) {
        index = FindFreeGridIndex();
        if (index > kMaxGridIndex) {
            log << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at "
                   "position "
                << kMaxGridIndex + 1 << ")"
                << "[end-entry]";
            throw kPoolFullFailure;
        }
        double** grid = matrix(1, nrows, 1, ncols, 0);
        for (int r = 1; r <= nrows; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, fill);
        RegisterGrid(index, "", grid, nullptr, 1, gridName, 0, 1, nrows);
        ++gridCount;
        return grid;
    };
    InstanceGrids& grids = instanceGrids;
    grids.regions = add("MPIRegions", nodataValue, grids.regionsIndex);
    grids.helper = add("MPIHelper", 0.0, grids.helperIndex);
    grids.halo = add("MPIHalo", nodataValue, grids.haloIndex);

    const int linksIndex = FindGrid("river_links", true);
    double** links = linksIndex != 0 ? gridPool[linksIndex].data : nullptr;
    long regular = 0;
    long river = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!IsModelCell(zoneGrid[r][c], nodataValue)) continue;
            if (links != nullptr && links[r][c] > 0.0)
                ++river;
            else
                ++regular;
            // One instance takes every cell, river cells included.
            grids.regions[r][c] = 0.0;
        }
    }
    log << "MPI regular cells: " << regular << "\nMPI river cells: " << river << "[end-entry]";
    // The last instance takes what the others leave: with one, every cell.
    log << "MPI num cells: " << regular + river << " for instance: " << 0 << "[end-entry]";
    FillInstanceHelper(grids.helper);
    FillInstanceHalo(grids.halo);

    cellCounts.assign(static_cast<std::size_t>(processCount) + 1, 0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!IsModelCell(zoneGrid[r][c], nodataValue)) continue;
            const double instance = grids.regions[r][c];
            if (instance >= 0.0 && instance < processCount)
                ++cellCounts[static_cast<std::size_t>(instance)];
        }
    }
    list1.cells.clear();
    list2.cells.clear();
}

// Per row the run-length code of "MPIRegions": cell 0 the leading nodata
// run, then value and length of each further run; a code that would pass
// the row's last cell ends there.
void defaultini::FillInstanceHelper(double** helper) {
    double** regions = instanceGrids.regions;
    for (int r = 1; r <= nrows; ++r) {
        int c = 1;
        while (c <= ncols && regions[r][c] == nodataValue) ++c;
        helper[r][0] = c - 1;
        for (int k = 1; c <= ncols && 2 * k <= ncols; ++k) {
            const double value = regions[r][c];
            const int start = c;
            while (c <= ncols && regions[r][c] == value) ++c;
            helper[r][2 * k - 1] = value;
            helper[r][2 * k] = c - start;
        }
    }
}

// A valid cell next to a valid cell of another instance holds that instance.
void defaultini::FillInstanceHalo(double** halo) {
    double** regions = instanceGrids.regions;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!IsModelCell(zoneGrid[r][c], nodataValue)) continue;
            for (int i = std::max(r - 1, 1); i <= std::min(r + 1, nrows); ++i) {
                for (int j = std::max(c - 1, 1); j <= std::min(c + 1, ncols); ++j) {
                    if (!IsModelCell(zoneGrid[i][j], nodataValue)) continue;
                    if (regions[i][j] != regions[r][c]) halo[r][c] = regions[i][j];
                }
            }
        }
    }
}

// --- Statistics of the set-up grids ------------------------------------------------------

void defaultini::CreateGridStatistics() {
    if (gridPool == nullptr || zoneTable == nullptr) return;
    const int last = std::min(gridCount + 2, kMaxGridIndex);
    for (int k = 2; k <= last; ++k) {
        GridPoolEntry& entry = gridPool[k];
        if (!entry.statfile || entry.statistics != nullptr) continue;
        entry.zoneGrid = zoneGrid;
        entry.zoneIndex = zoneIndex;
        // The statistics file sums into its own copy of the zone table.
        std::vector<ZoneRecord>& table = statisticsZoneTables.emplace_back(
            static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
        for (int z = 0; z <= zoneCount; ++z) {
            const ZoneRecord& zone = zoneTable[z];
            table[static_cast<std::size_t>(z)] =
                ZoneRecord{0.0, 0.0, zone.code, zone.relativeArea, zone.weightSum};
        }
        entry.zoneTable = table.data();
        int error = 0;
        auto statistics = std::make_unique<zonalstatistic>(
            error, log, statisticsRegistry, statisticsRegistrySize, relCellArea, nrows, ncols,
            table.data(), zoneCount, entry.statcode, kStatisticsPrecision, *entry.statfile,
            outputDirectory ? outputDirectory->c_str() : nullptr, selectedZoneCount,
            selectedZoneCodes);
        if (error != 0) throw error;
        entry.statistics = gridStatistics.emplace_back(std::move(statistics)).get();
        entry.statistics->WriteHeader(entry.name.value_or(std::string()), "(default)",
                                      statisticsRegistry, statisticsRegistrySize);
    }
}
