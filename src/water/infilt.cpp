/*
 * Splits the water input of a soil cell into infiltrated water and surface excess ahead of the
 * soil model's own step, within one object. Construction lets the base class set up the soil
 * model, then reads the infiltration section and, if switched on, registers the excess and
 * saturation grids. A step opens the soil step, then runs the infiltration rows, the excess
 * statistics, the land check and the soil rows in one thread team. The input grid links the two
 * halves, since the infiltration overwrites it with what enters the soil. The saturation grid
 * carries state from one step to the next.
 */
#include "water/infilt.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/storage_file.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_cells.h"
#include "parameters/soil.h"
#include "water/infiltration_kernel.h"
#include "water/row_switches.h"

namespace {

// A cell with at least this glacier share is all glacier.
constexpr double kAllGlacier = 0.99999;
}  // namespace

infiltrationsmodellklasse::infiltrationsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                     StatisticsRegistryEntry* registry,
                                                     int registrySize, const ModuleArguments& args)
    : bodenmodellklasse(error, diagnostics, registry, registrySize, args) {
    // The section reader relies on flowControl, cellSubbasin and the soil table from the base
    // class, so a failed base leaves nothing to build on, and its error code is kept.
    if (error != 0) return;
    if (args.zoneIndex == nullptr) return;  // a run without zones builds nothing
    // The reader reports failures by throwing int codes; the wrapper's result goes into `error`,
    // the constructor's channel to its caller.
    error = ModuleConstructionError([&] { ReadInfiltrationSection(registry, registrySize); });
}

infiltrationsmodellklasse::~infiltrationsmodellklasse() = default;

// Reads the switch first and goes on to the other values and the grids just when it is not 0. An
// int thrown while the file is open closes the file before it travels on.
void infiltrationsmodellklasse::ReadInfiltrationSection(StatisticsRegistryEntry* registry,
                                                        int registrySize) {
    SetInitialized(0);
    log << "initialisieren " << title << "[end-entry]";
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    try {
        FindSection("[" + title + "]", true);
        ReadControlValue(controlFile, "%d", &infiltrationSwitch,
                         "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ");
        if (infiltrationSwitch < 0) infiltrationSwitch = 0;  // below 0 is off
        // Tested before a grid is allocated or a statistics file is opened, so this failure leaves
        // nothing of the infiltration part to release.
        if (flowControl == 0 && infiltrationSwitch != 0) {
            log << "FATAL: ------------ Fehler in der Steuerdatei! ----------------\n"
                << "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
                << "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
                << "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
                << "abgearbeitet werden. Ende..."
                << "[end-entry]";
            throw kInfiltrationWithoutSoilModel;
        }
        if (infiltrationSwitch != 0) {
            ReadInfiltrationValues();
            RegisterInfiltrationGrids(registry, registrySize);
        }
    } catch (int) {
        CloseControlFile();
        // Rethrows the same code, so the constructor still reports the first cause and not the
        // clean-up.
        throw;
    }
    std::FILE* closing = controlFile;
    // The member is cleared before fclose: after a failed close the stream must not be used again,
    // and no later clean-up can find the old pointer.
    controlFile = nullptr;
    if (closing != nullptr && std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

// The values come from one file handle in this order, with no key to tell them apart. A new value
// therefore needs its place both here and in the section of the control file.
void infiltrationsmodellklasse::ReadInfiltrationValues() {
    log << "file "
        << "infilt"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    std::FILE* f = controlFile;
    ReadControlValue(f, "%lf", &infiltrationInterval, "Intervall fuer ");
    // The soil model converted its parameters with its own interval; a
    // different one here would mix two step lengths in its recessions.
    if (infiltrationInterval != timeStep) {
        log << "FATAL: error in control file, the interval of [" << title << "] ("
            << infiltrationInterval << " minutes) differs from that of [soil_model] (" << timeStep
            << " minutes)"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    ReadControlValue(f, "%s", &excessGridName, "Name des Infiltrations-Ueberschuss-Grids fuer ");
    ReadControlValue(f, "%d", &excessWriteCode, "Writegrid INFEX in ");
    ReadControlPair(f, "%s%d", &excessStatisticsName, &excessStatisticsCode,
                    "Name des INFEXstatfiles fuer ");
    ReadControlValue(f, "%s", &saturationGridName, "Name des Saettigungs-Merker-Grids fuer ");
    ReadControlValue(f, "%d", &saturationWriteCode, "Writegrid Satt-Merker in ");
    ReadControlValue(f, "%lf", &macroporeShare, "Durch Makroporen versickernder Anteil P fuer ");
    // The range test is negated so that NaN, for which both comparisons are false, is refused too.
    // With 5 mm beyond the capacity, a share of 0.2 sends 1 mm into the soil and leaves 4 mm as
    // excess; a share above 1 would make the excess negative.
    if (!(macroporeShare >= 0.0 && macroporeShare <= 1.0)) {
        log << "FATAL: [infiltration_model]: the share of the excess entering the soil through "
               "macropores is "
            << macroporeShare << "; allowed are values from 0 to 1 (a share)[end-entry]";
        throw kControlFileFailure;
    }
}

void infiltrationsmodellklasse::RegisterInfiltrationGrids(StatisticsRegistryEntry* registry,
                                                          int registrySize) {
    // This grid is looked up, not allocated: the rows write into it, but ReleaseModule here does
    // not free it.
    fillablePorosity = gridPool[RequireGrid("fillable_porosity")].data;
    const int p = FindFreeGridIndex();
    if (p >= kMaxGridIndex) {
        log << "FATAL: no free grid in memeory at " << 1000 << "[end-entry]";
        throw kPoolFullFailure;
    }
    excessGrid = matrix(1, nrows, 1, ncols, 0);
    saturation = matrix(1, nrows, 1, ncols, 0);
    // Flat copy of the suction, addressed by Cell(r, c), which spares the row loop the way through
    // the soil table. It is filled once, so a soil type changed later in the run would not be
    // followed.
    cellSuction.assign(cellSubbasin.size(), 0.0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const bool valid = zones.grid[r][c] != nodataValue;
            excessGrid[r][c] = saturation[r][c] = valid ? 0.0 : nodataValue;
            // Cells with subbasin 0 keep a suction of 0, and their soil type is not used as a
            // table index. Negative subbasins do index the table, so their soil type must be a
            // valid entry as well.
            if (cellSubbasin[Cell(r, c)] != 0) {
                cellSuction[Cell(r, c)] = soilTable[static_cast<int>(soilTypes[r][c])].suction;
            }
        }
    }
    // Has to come before RegisterGrid, because the reader replaces the matrix and the pool must be
    // given the pointer that stays.
    if (storageReadMode == 1) ReadSaturationFlags();
    // Until here both indices are 0, which ReleaseModule takes as not registered. A failure while
    // reading the flags thus releases no pool slot.
    excessIndex = p;
    saturationIndex = p + 1;
    RegisterGrid(p, excessGridName, excessGrid, nullptr, 1, "infiltration_excess", excessWriteCode,
                 1, nrows);
    RegisterGrid(p + 1, saturationGridName, saturation, nullptr, 1, "infiltration_saturation",
                 saturationWriteCode, 1, nrows);
    // The statistics are handed the address of this copy instead of the shared zone table; the
    // vector must not be resized while they exist.
    excessZones.assign(zones.table.begin(), zones.table.end());
    int statError = 0;
    excessStatistics = std::make_unique<zonalstatistic>(
        statError, log, registry, registrySize, relCellArea, nrows, ncols, excessZones.data(),
        zoneCount, excessStatisticsCode, 5, excessStatisticsName,
        outputDirectory ? outputDirectory->c_str() : nullptr, selectedZoneCount, selectedZoneCodes);
    if (statError != 0) throw statError;
    ClaimStatisticsFile(*excessStatistics, "infiltration excess");
    excessStatistics->WriteHeader("Infiltrationueberschuss in mm je Zone  ", title, registry,
                                  registrySize);
}

// A warm start from the cell states: a cell saturated at the end of the
// earlier run starts saturated. A file from a run that did not write the
// grid leaves every flag at 0.
void infiltrationsmodellklasse::ReadSaturationFlags() {
    std::string path = saturationGridName;
    PrefixDirectory(inputDirectory, path);
    // Tests just whether the file opens, so that a missing flag grid ends in a warning and a dry
    // start instead of stopping the run.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        log << "WARNING: the saturation-flag grid " << path
            << " of [infiltration_model] cannot be read: every cell's surface starts unsaturated"
            << "[end-entry]";
        return;
    }
    double** read = nullptr;
    ReadGrid(saturationGridName, &read, 0, true, true, 0.0, false, true, false);
    // The zero matrix made at registration gives way to the one just read; freeing it first keeps
    // the member the owner of a single matrix.
    FreeMatrix(saturation, 1, nrows, 1, ncols);
    saturation = read;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double v = saturation[r][c];
            // The exact comparison fits because the row loop stores nothing but 0.0 and 1.0.
            // Another value inside the zones, NaN included, shows that the file is no flag grid.
            if (zones.grid[r][c] == nodataValue || v == 0.0 || v == 1.0) continue;
            LogImpossibleCell(log, path, "infiltration_saturation", ImpossibleCell{r, c, v},
                              "a saturation flag is 0 or 1");
            throw kSoilParameterFailure;
        }
    }
}

// Row r's infiltration, with the loop instantiated for the run's switches
// (glacier shares on the row, more than one root-depth layer, the land
// check's marks).
void infiltrationsmodellklasse::InfiltrateRow(int r, bool markLand) {
    // The glacier switch is decided per row: a row whose glacier pointer is null takes the loop
    // without glacier tests, so the loop that has them can read glacier[c] unchecked.
    WithSwitches(
        [&]<bool kGlacier, bool kLayers, bool kMarkLand> {
            InfiltrateRowOf<kGlacier, kLayers, kMarkLand>(r);
        },
        glacierShare != nullptr && glacierShare[r] != nullptr, layerCount > 1, markLand);
}

// Per cell, the room left in the soil becomes the fillable porosity, which goes to Infiltrate
// together with the input; the result is written back to the input, excess and flag grids. The
// flag is read as the state of the last step and then overwritten, and the input is overwritten
// too, so a row must run exactly once per step.
template <bool kGlacier, bool kLayers, bool kMarkLand>
void infiltrationsmodellklasse::InfiltrateRowOf(int r) {
    // Without glacier shares the cell loop has nothing to compare, so the marking is done by a
    // separate pass over the row.
    if constexpr (kMarkLand && !kGlacier) {
        MarkMovedLandRow(r);
    }
    const double* last = kMarkLand ? steppedShares.data() + Cell(r, 0) : nullptr;
    bool moved = false;
    const double* SD = grids[kSD][r];
    const double* SUZ = grids[kSUZ][r];
    const double* SB = soilStorage[r];
    const double* nFK = fieldCapacity[r];
    const double* K = conductivity[r];
    const double* rd1 = rootDepth[1][r];
    const double* rd2 = kLayers ? rootDepth[2][r] : nullptr;
    const double* glacier = kGlacier ? glacierShare[r] : nullptr;
    double* X = inputGrid[r];
    double* fillable = fillablePorosity[r];
    double* excess = excessGrid[r];
    double* flag = saturation[r];
    // The offset Cell(r, 0) lets the flat arrays be indexed by the column c, just like the matrix
    // rows above.
    const int* subbasins = cellSubbasin.data() + Cell(r, 0);
    const double* porosity = cellPorosity.data() + Cell(r, 0);
    const double* suction = cellSuction.data() + Cell(r, 0);
    const int layers = layerCount;
    const double P = macroporeShare;
    // A copy, so that the stores of the loop do not make it reload the end.
    const RowColumnRange range = rowColumnRanges[r];
    for (int c = range.first; c <= range.last; ++c) {
        const int zs = subbasins[c];
        // A cell with subbasin 0 is passed over whole: its input, excess and flag stay as they
        // are.
        if (zs == 0) continue;
        // Stands before the glacier exit below, so that a soil cell which has just become all
        // glacier still marks its row. Cells with a negative subbasin are not compared.
        if constexpr (kMarkLand && kGlacier) {
            if (zs > 0 && glacier[c] != last[c]) moved = true;
        }
        // Lakes and glaciers take their water as it comes.
        if (zs < 0 || (kGlacier && glacier[c] >= kAllGlacier)) {
            // The input is not touched, so the whole amount goes on to the soil step. Clearing the
            // flag makes a cell that later loses its glacier start unsaturated.
            excess[c] = 0.0;
            flag[c] = 0.0;
            continue;
        }
        // With SD = 100, SUZ = 75 and a porosity of 0.4, w is (1 - 0.75) * 0.4 = 0.1. An SD of 0
        // or less gives 0 instead of a division by zero.
        double w = SD[c] > 0.0 ? (1.0 - SUZ[c] / SD[c]) * porosity[c] : 0.0;
        double rd = rd1[c];
        if constexpr (kLayers) {
            // The deepest root depth of the layers counts. Layer 2 has its row pointer fetched
            // ahead of the loop; layers from 3 on are looked up per cell.
            rd = std::max(rd, rd2[c]);
            for (int k = 3; k <= layers; ++k) {
                rd = std::max(rd, rootDepth[static_cast<std::size_t>(k)][r][c]);
            }
        }
        // With SB = 0.6, nFK = 100 and rd = 0.5 this adds 0.4 * 100 * 0.001 / 0.5 = 0.08. An SB
        // above 1 lowers w instead, and at a w of 0 or less Infiltrate lets the whole input in.
        if (rd > 0.0) w += (1.0 - SB[c]) * nFK[c] * 0.001 / rd;
        fillable[c] = w;
        const InfiltrationResult res = Infiltrate(X[c], K[c], w, suction[c], P, flag[c] >= 0.5);
        excess[c] = res.excess;
        flag[c] = res.saturated ? 1.0 : 0.0;
        // In the skipped case Infiltrate has returned the input unchanged, so there is nothing to
        // store.
        if (res.excess != 0.0 || res.saturated) X[c] = res.infiltrated;
    }
    if constexpr (kMarkLand && kGlacier) {
        // Written once after the loop, into the element of this row, so rows on different threads
        // do not share an element.
        if (moved) landRowMoved[static_cast<std::size_t>(r)] = 1;
    }
}

// Calls the parts of the soil step one by one instead of the base TimeStep, because the
// infiltration rows have to run between its preparation and its rows.
void infiltrationsmodellklasse::TimeStep(long hour, long day, long month, long year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // A switch other than 0 or 1 has read the section and registered the grids, yet runs the plain
    // soil step, and the excess grid keeps its starting values.
    if (infiltrationSwitch != 1 || flowControl == 0) {
        bodenmodellklasse::TimeStep(hour, day, month, year);
        return;
    }
    // An interval below 1 counts as 1, which also keeps the modulo below from dividing by zero.
    const long interval = logInterval < 1 ? 1 : logInterval;
    if (interval == 1 || (hour + static_cast<long>(minToIntEndHours)) % interval == 0) {
        log << std::setw(20) << title << " " << day << "." << month << "." << year << " " << hour
            << ". h "
            << "(time of meteo data)"
            << "[end-entry]";
    }
    // Looked up when the pointer is still null and kept afterwards. The rows overwrite this grid,
    // so whatever reads it after them sees the infiltrated water.
    if (inputGrid == nullptr) SelectInputGrid(interceptionBeforeSnow);
    excessStatistics->BeginStep();
    const bool addStatistics = excessStatistics->IsEnabled();
    // The cell list is shared by the threads, so it is built before the team starts.
    if (addStatistics) BuildExcessCells();
    BeginSoilStep(hour, day, month, year);
    LandCheck check = PrepareLandCheck();
    // InfiltrateRow sets the marks in its own pass whenever checkRows is on, so the land check is
    // told that they are already there.
    check.rowsMarked = check.checkRows;
    const std::vector<ZoneCells::Source> cellSources = PrepareSoilRows();
    // The infiltration reads the soil of the last step, before its land
    // moves; the soil rows read the input and the excess of the infiltration
    // rows, which end before them, and rewrite no excess the statistics read
    // (they set 0 where the infiltration did).
    RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
        team.ForEachRow(firstRow, lastRow, [&](int r) { InfiltrateRow(r, check.checkRows); });
        if (addStatistics) AddExcessStatistics(team);
        // Relies on the marks of the infiltration rows, so it cannot move ahead of their loop.
        CheckLand(team, check);
        SoilRows(team, cellSources);
    });
    excessStatistics->EndStep(year, month, day, hour);
    // Placed after the team has ended, when the rows of both grids are complete for this step.
    UpdatePoolGrid(excessIndex, 1, 0);
    UpdatePoolGrid(saturationIndex, 1, 0);
    EndSoilStep(hour, day, month, year);
}

// The statistics cells of the excess file, listed at its first step.
void infiltrationsmodellklasse::BuildExcessCells() {
    zonalstatistic& file = *excessStatistics;
    if (!excessCells.Built()) {
        excessCells.Build(firstRow, lastRow, rowColumnRanges, zoneCount, file,
                          [this](int r, int c) {
                              // Lake cells, with a negative number, count towards the zone of its
                              // absolute value, so -7 goes to zone 7; subbasin 0 yields -1 and
                              // stays out of the statistics.
                              const int zs = cellSubbasin[Cell(r, c)];
                              return zs == 0 ? -1 : (zs < 0 ? -zs : zs);
                          });
    }
}

// Each zone's cells in row order, the zones side by side, as a loop of the
// team's region.
void infiltrationsmodellklasse::AddExcessStatistics(RowTeam& team) {
    const ZoneCells::Source source{excessStatistics.get(), excessGrid};
    excessCells.AddSources(&source, 1, team);
}

void infiltrationsmodellklasse::FlushBuffers() {
    // The pointer can still be null with the switch on, when construction failed between reading
    // the switch and making the statistics.
    if (infiltrationSwitch > 0 && excessStatistics) excessStatistics->FlushBuffer();
    bodenmodellklasse::FlushBuffers();
}

void infiltrationsmodellklasse::HandleRowBuffers(RowBufferAction action) {
    if (infiltrationSwitch > 0 && excessStatistics) excessStatistics->HandleRows(action);
    bodenmodellklasse::HandleRowBuffers(action);
}

// Undoes the set-up backwards: the statistics finish while the excess grid still exists, the pool
// slots are given up before their matrices are freed, and the base class comes last.
void infiltrationsmodellklasse::ReleaseModule() {
    if (infiltrationSwitch > 0) {
        if (excessStatistics) excessStatistics->Finish();
        excessStatistics.reset();
        if (saturationIndex > 0) ReleaseGrid(saturationIndex);
        if (excessIndex > 0) ReleaseGrid(excessIndex);
        saturationIndex = excessIndex = 0;
        FreeMatrix(saturation, 1, nrows, 1, ncols);
        FreeMatrix(excessGrid, 1, nrows, 1, ncols);
        saturation = excessGrid = nullptr;
    }
    bodenmodellklasse::ReleaseModule();
}
