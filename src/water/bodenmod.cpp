// Construction, hand-over and release of the soil model.
#include "water/bodenmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"
#include "parameters/soil.h"

namespace {

// Pool names of the state grids, in the order they enter the pool.
constexpr const char* kStateGridNames[] = {"saturation_deficite",
                                           "unsaturated_zone_storage",
                                           "interflow_storage",
                                           "inaktive_soil_moisture",
                                           "inaktive_field_capacity",
                                           "saturated_soil_partition",
                                           "soil_storage_old",
                                           "directflow",
                                           "interflow",
                                           "peakflow"};

// Looked up with the same index as the file names read in ReadSectionLines, so a new statistic
// must enter both lists and the enumeration at the same position. MakeStatistics passes the text
// on when it claims the output file and again for its header.
constexpr const char* kStatisticsDescriptions[] = {
    "gebildeter Direktabfluss in mm je Zone (QD)",
    "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
    "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
    "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
    "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
    "Bodenspeicher in 1/1 je Zone ",
    "Drainspeicher in mm je Zone ",
    "Interflowspeicher in mm je Zone ",
    "Saettigungsdefizit in mm je Zone  "};

// LookUpGrids logs this when the pool has no flow_times grid. The run goes on, with
// BuildFlowTimeZones putting each subbasin into a single zone.
constexpr const char* kNoFlowTimes =
    "INFO: \n------------------------------------------------------------------------\n\n"
    "Warning! There was no flow travel time grid for surface runoff read in\n"
    "All surface runoof will be routed immediately to the outlet of the sub-basin\n"
    "(except the effects of a linear reservoir).\n"
    "A flow travel time grid may be created by GRIDPREP, writing the\n"
    "flow travel times for each grid cell to the sub basins outlet in secounds\n"
    "which are reclassified into model time steps in Quelmo.\n\n"
    "------------------------------------------------------------------------\n";

// More flow-time zones than this in one subbasin is a broken flow-time grid.
constexpr double kMaxFlowTimeZones = 1.0e6;

}  // namespace

// Runs the set-up steps in a fixed order, because later steps use what earlier ones leave behind:
// zones before cells, cells before flow-time zones, parameters before the state grids that start
// from them. A failing step throws its code, and the result of ModuleConstructionError goes to
// error. With flowControl 0 the set-up ends after the section has been read, so pointers and
// tables are not filled; this is why the public methods test flowControl first.
bodenmodellklasse::bodenmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                     StatisticsRegistryEntry* registry, int registrySize,
                                     const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "soil_model", args, 1) {
    runStart = {args.startYear, args.startMonth, args.startDay, args.startHour, 0.0};
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        if (flowControl == 0) return;
        log << "file "
            << "bodenmod"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        // Record 1 of the multilayer table sets the number of root-depth grids for the whole
        // model. Without that table one layer is assumed, and LookUpGrids asks for root_depth1
        // alone.
        layerCount = multilayerTable != nullptr ? multilayerTable[1].GetLayerCount() : 1;
        ReadSectionLines();
        BuildZones();
        LookUpGrids();
        PrepareCells();
        BuildFlowTimeZones();
        MakeStatistics(registry, registrySize);
        ReadParameterTable();
        ReadStorageSettings();
        // ReadLakeModelSection opens the control file again to find its own section, so this
        // handle has to be closed first.
        CloseSectionFile();
        RegisterStateGrids();
        ReadLakeModelSection("[lake_model]");
        // Needs the lake codes, the parameter table and the registered state grids. It also
        // assigns fresh vectors for the subbasin states, so it must come before the stored states
        // are read, or it would overwrite them.
        ConvertAndInitialise();
        if (storageReadMode != 0) ReadStorageSection();
        FindStabilityGrids();
    });
}

// The state grids and the runoff matrix are raw matrices; ReleaseModule gives them back, not this
// destructor.
bodenmodellklasse::~bodenmodellklasse() = default;

// The values are read one after another from the open section, so the order of these calls is the
// order of the lines in the control file. Moving a call shifts the meaning of all lines after it.
void bodenmodellklasse::ReadSectionLines() {
    std::FILE* f = controlFile;
    ReadControlValue(f, "%d", &method, "Methode fuer ");
    const char* gridLabels[][2] = {
        {"Name des Saettigungsdefizit-Grids fuer ", "Writegrid Saettigungsdefizit in "},
        {"Name des SUZ-Grids fuer ", "Writegrid Drainage in "},
        {"Name des SIF-Grids fuer ", "Writegrid Drainage in "},
        {"Name des SBia-Grids fuer ", "Writegrid SBia-Grid in "},
        {"Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in "},
        {"Name des SSP-Grids fuer ", "Writegrid SSP-Grid in "},
        {"Name des QD-Grids fuer ", "Writegrid QD-Grid in "},
        {"Name des QI-Grids fuer ", "Writegrid QI-Grid in "}};
    // Pairs row by row with gridLabels: row i supplies the labels for order[i]. Both lists and the
    // loop bound of 8 must change together. kPeakflow and kSBold are missing here because they are
    // set separately below.
    const StateGrid order[] = {kSD, kSUZ, kSIF, kSBia, kNFKia, kSSP, kDirectflow, kInterflow};
    for (int i = 0; i < 8; ++i) {
        ReadControlValue(f, "%s", &gridNames[order[i]], gridLabels[i][0]);
        ReadControlValue(f, "%d", &writeCodes[order[i]], gridLabels[i][1]);
    }
    ReadControlValue(f, "%s", &gridNames[kPeakflow], "Name des Peakflow-Grids fuer ");
    // The section gives the peakflow grid a name but no write code, so the code is fixed here.
    writeCodes[kPeakflow] = 3;
    // No control line exists for this helper grid. It gets a made-up name, and RegisterStateGrids
    // registers it with write code 0 whatever writeCodes holds.
    gridNames[kSBold] = "$$sbold_grid$$";
    const char* statLabels[kStatCount] = {
        "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
        "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
        "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};
    for (int s = 0; s < kStatCount; ++s) {
        ReadControlPair(f, "%s%d", &statisticsNames[s], &statisticsCodes[s], statLabels[s]);
    }
}

// Lets the raw pointers point into the vectors of zones. They stay valid as long as those vectors
// are not resized or replaced, so zones must be left alone after this step.
void bodenmodellklasse::BuildZones() {
    RankSoilModelZones(zones);
    zoneTable = zones.table.data();
    zoneIndex = zones.index.data();
    zoneCount = zones.count;
    maxZoneCode = zones.largestCode;
}

// Fetches pointers to the pool's own data, not copies. Conversions done later through these
// pointers, such as the scaling of conductivity, therefore change the grids in the pool for
// whoever else reads them. RequireGrid is used for inputs the model cannot do without, FindGrid
// for optional ones.
void bodenmodellklasse::LookUpGrids() {
    const auto data = [this](const std::string& gridName) {
        return gridPool[RequireGrid(gridName)].data;
    };
    conductivity = data("hydraulic_conductivity");
    topographicIndex = data("topographic_faktor");
    soilStorage = data("soil_storage");
    fieldCapacity = data("available_soil_moisture");
    rootDepth.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    // Layers count from 1, so entry 0 stays null. With layerCount 3 the grids root_depth1,
    // root_depth2 and root_depth3 are needed.
    for (int k = 1; k <= layerCount; ++k) rootDepth[k] = data("root_depth" + std::to_string(k));
    soilTypes = data("soil_types");
    // FindGrid reports a missing grid as index 0, so 0 must not be used to read the pool here.
    const int snow = FindGrid("snowstorage_solid", false);
    snowStorage = snow != 0 ? gridPool[snow].data : nullptr;
    const int times = FindGrid("flow_times", false);
    flowTimes = times != 0 ? gridPool[times].data : nullptr;
    if (times != 0) flowTimesFile = gridPool[times].fileName.value_or("");
    if (flowTimes == nullptr) log << kNoFlowTimes << "[end-entry]";
}

// Without a relative area grid, or without its row, a cell counts as one full cell. Sums of
// weights are then plain cell counts.
double bodenmodellklasse::Weight(int r, int c) const {
    return relCellArea != nullptr && relCellArea[r] != nullptr ? relCellArea[r][c] : 1.0;
}

// Adds up the water held in subbasin z, as depth times cell weight. Cell storages are summed
// directly, while the saturated zone enters as a deficit and is subtracted. Linear reservoirs
// store no content, so it is derived from their last outflow Q: with e = exp(-timeStep/k), what
// remains after the step is Q * e / (1 - e). For k of two time steps e is 0.607, so an outflow of
// 2 mm means about 3.1 mm still stored.
double bodenmodellklasse::SubbasinWater(int z) const {
    double water = 0.0;
    // The part beside the glaciers, which holds the saturated zone, as the
    // soil last stepped over it.
    double land = 0.0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            // Lake cells carry the negative subbasin number after ConvertAndInitialise and so
            // match no z here. Their weight still counts in subbasinWeight, which scales the
            // reservoir terms below.
            if (cellSubbasin[Cell(r, c)] != z) continue;
            const double wf = Weight(r, c) * LandShare(r, c);
            water += wf * (soilStorage[r][c] * fieldCapacity[r][c] + grids[kSUZ][r][c] +
                           grids[kSIF][r][c] - (1.0 - grids[kSBia][r][c]) * grids[kNFKia][r][c]);
            land += wf;
        }
    }
    const std::size_t i = static_cast<std::size_t>(z);
    const double W = subbasinWeight[i];
    const double eD = std::exp(-timeStep / k_ELS_QD[i]);
    water += W * QDout[i] * eD / (1.0 - eD);
    // A subbasin all glacier keeps no saturated zone: neither its deficit
    // nor its delayed baseflow hold water there.
    const bool glacier = HasGlacier(z);
    const bool saturated = !glacier || land > 0.0;
    if (saturated) water -= (glacier ? land : soilWeight[i]) * SDmean[i];
    if (saturated && method == 2) {
        const double eB = std::exp(-timeStep / k_ELS_QBB[i]);
        water += W * QBB[i] * eB / (1.0 - eB);
    }
    // Runoff of zone 1 enters the reservoir within its own step and is not on its way between
    // steps, hence the start at record 2.
    for (std::size_t j = 2; j < zoneFZT[i].size(); ++j) water += zoneFZT[i][j].sx;
    return water;
}

// Which subbasin every cell belongs to, and the drainable porosity of its
// soil. A cell counts where both the model's zone grid and the soil-model
// zone grid hold a value; cells with only one of them are skipped.
void bodenmodellklasse::PrepareCells() {
    const std::size_t size = Cell(nrows, ncols) + 1;
    cellSubbasin.assign(size, 0);
    // Record 1 is the default, so without a flow-time grid all cells fall into the single zone
    // that BuildFlowTimeZones creates.
    cellRecord.assign(size, 1);
    cellPorosity.assign(size, 0.0);
    // Entry 0 of the soil table carries the number of soil types in its code; the types themselves
    // start at 1. A missing table gives 0, which makes the type check below fail for the first
    // covered cell before the table is read.
    const int soilCount = soilTable != nullptr ? soilTable[0].code : 0;
    long halfCovered = 0;
    const auto fatalCell = [&](const char* grid, int r, int c) {
        log << "FATAL: " << grid << " holds no valid value at row " << r << ", column " << c
            << ", a cell of the soil model " << name << "[end-entry]";
        throw kGridMissingFailure;
    };
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const bool inZones = zoneGrid[r][c] != nodataValue;
            const bool inSoil = zones.grid[r][c] != nodataValue;
            if (inZones != inSoil) ++halfCovered;
            if (!inZones || !inSoil) continue;
            // Zone codes are stored as floating-point values. Rounding to the nearest integer
            // keeps a code held as 2.9999 in zone 3, where a plain cast would give 2. The index
            // table then turns the code into the running number 1 to zoneCount used for all
            // subbasin vectors.
            const int z = zones.index[static_cast<std::size_t>(std::lround(zones.grid[r][c]))];
            cellSubbasin[Cell(r, c)] = z;
            // Written as a negated comparison so that NaN is caught as well as nodata and anything
            // below it.
            if (!(conductivity[r][c] > nodataValue)) fatalCell("hydraulic_conductivity", r, c);
            if (!(topographicIndex[r][c] > nodataValue)) fatalCell("topographic_faktor", r, c);
            const double type = soilTypes[r][c];
            // The upper bound is open because the type is cut to an integer afterwards. With 12
            // soil types, 12.7 is read as type 12, while 13 is rejected and cannot index past the
            // table.
            if (!(type >= 1.0 && type < soilCount + 1.0)) fatalCell("soil_types", r, c);
            cellPorosity[Cell(r, c)] = soilTable[static_cast<int>(type)].drainableFraction;
        }
    }
    if (halfCovered > 0) {
        log << "WARNING: " << halfCovered
            << " cells hold a value in only one of the zone grid and zonegrid_soilmodel; the "
               "soil model skips them"
            << "[end-entry]";
    }
}

// Flow-time zones: a cell's zone is its flow time in steps, at least 1, so
// the outlet's runoff reaches the subbasin's reservoir in the same step.
void bodenmodellklasse::BuildFlowTimeZones() {
    log << "looking for longest flow travel time"
        << "[end-entry]";
    const int n = zoneCount;
    maxzeit.assign(static_cast<std::size_t>(n) + 1, 0.0);
    zoneFZT.assign(static_cast<std::size_t>(n) + 1, {});
    // One zone per subbasin: record 0 is unused and record 1 takes the full share. The weights n
    // and RelCellSum are still filled by the common loop further down.
    if (flowTimes == nullptr) {
        for (int z = 1; z <= n; ++z) {
            maxzeit[z] = 1;
            zoneFZT[z].assign(2, FlowTimeZoneRecord{});
            zoneFZT[z][1].rel = 1.0;
            zoneFZT[z][1].zonenwert = 1.0;
        }
    } else {
        std::vector<char> timed(static_cast<std::size_t>(n) + 1, 0);
        long withoutTime = 0;
        for (int r = 1; r <= nrows; ++r) {
            const RowColumnRange& range = rowColumnRanges[r];
            for (int c = range.first; c <= range.last; ++c) {
                const int z = cellSubbasin[Cell(r, c)];
                if (z == 0) continue;
                const double t = flowTimes[r][c];
                double zone = 1.0;
                // Nodata, negative and NaN times all end in zone 1 and are counted for the
                // warning. They do not mark the subbasin as timed, so one with no usable time at
                // all is still recognised below.
                if (t == nodataValue || !(t >= 0.0)) {
                    ++withoutTime;
                } else {
                    // Flow times are in seconds and timeStep in minutes. With a step of 60, a time
                    // of 5400 s gives 1.5 and is rounded up to zone 2; a time of 0 is raised to
                    // zone 1.
                    zone = std::max(1.0, std::ceil(t / 60.0 / timeStep));
                    timed[z] = 1;
                }
                // Must stand before the cast to int and the sizing of the record vectors, since an
                // infinite or huge value would overflow the one and exhaust memory in the other.
                if (!(zone <= kMaxFlowTimeZones)) {
                    log << "FATAL: flow time " << t << " of the cell at row " << r << ", column "
                        << c << " in " << flowTimesFile << " is too long"
                        << "[end-entry]";
                    throw kSoilFlowTimeFailure;
                }
                // Overwrites the pool grid: from here on flow_times holds zone numbers for the
                // model's cells, no longer seconds. A second pass would treat those numbers as
                // seconds.
                flowTimes[r][c] = zone;
                cellRecord[Cell(r, c)] = static_cast<int>(zone);
                maxzeit[z] = std::max(maxzeit[z], zone);
            }
        }
        if (withoutTime > 0) {
            log << "WARNING: " << withoutTime << " cells of " << name << " have no flow time in "
                << flowTimesFile << "; they drain in zone 1"
                << "[end-entry]";
        }
        for (int z = 1; z <= n; ++z) {
            if (timed[z] == 0) maxzeit[z] = 0;  // all nodata: reported below
            zoneFZT[z].assign(static_cast<std::size_t>(maxzeit[z]) + 1, FlowTimeZoneRecord{});
        }
    }
    // Keep the cell count and weight of the individual zones. The sums n and RelCellSum in the
    // records become cumulative at the end of this method and no longer show a single zone.
    recordCells.assign(static_cast<std::size_t>(n) + 1, {});
    recordWeights.assign(static_cast<std::size_t>(n) + 1, {});
    for (int z = 1; z <= n; ++z) {
        recordCells[z].assign(zoneFZT[z].size(), 0.0);
        recordWeights[z].assign(zoneFZT[z].size(), 0.0);
    }
    for (int r = 1; r <= nrows; ++r) {
        log << ".";
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int z = cellSubbasin[Cell(r, c)];
            // A subbasin without usable times has only record 0, so its cells, which point at
            // record 1, must be skipped. WriteFlowTimeLog then stops the set-up for it.
            if (z == 0 || maxzeit[z] < 1) continue;
            const std::size_t k = static_cast<std::size_t>(cellRecord[Cell(r, c)]);
            FlowTimeZoneRecord& record = zoneFZT[z][k];
            record.n += Weight(r, c);
            record.RelCellSum += Weight(r, c);
            recordCells[z][k] += 1.0;
            recordWeights[z][k] += Weight(r, c);
        }
    }
    log << "[end-entry]";
    // Has to run before the suffix sums, because it derives the zone shares from the weights of
    // single zones. With weights 3, 4 and 1 the shares are 0.375, 0.5 and 0.125; the loop below
    // then turns the weights into 8, 5 and 1.
    WriteFlowTimeLog();
    // Suffix sums: record j holds the weights of zones j and beyond, so that
    // record 1 always holds the whole subbasin's weight.
    for (int z = 1; z <= n; ++z) {
        std::vector<FlowTimeZoneRecord>& records = zoneFZT[z];
        for (int j = static_cast<int>(maxzeit[z]) - 1; j >= 1; --j) {
            records[j].n += records[j + 1].n;
            records[j].RelCellSum += records[j + 1].RelCellSum;
        }
    }
}

// Does more than write a log: it also sets rel and zonenwert in the records and rejects unusable
// flow-time distributions, so it cannot be left out to save output. Without a flow-time grid it
// returns early, since BuildFlowTimeZones has already set both values. Text is appended to
// modell.log, and failure to open that file ends the set-up.
void bodenmodellklasse::WriteFlowTimeLog() {
    std::FILE* file = std::fopen("modell.log", "a");
    if (file == nullptr) {
        log << "FATAL: logdatei laesst sich nicht oeffnen"
            << "[end-entry]";
        throw kSoilLogFileFailure;
    }
    // Closes the log file on all ways out, including the throws inside the loop.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    if (flowTimes == nullptr) {
        std::fprintf(file,
                     "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
        return;
    }
    std::fprintf(file, "Fliesszeitverteilung:\n");
    for (int z = 1; z <= zoneCount; ++z) {
        const int zonesOfSubbasin = static_cast<int>(maxzeit[z]);
        std::fprintf(file, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(zoneTable[z].code),
                     zonesOfSubbasin);
        std::vector<FlowTimeZoneRecord>& records = zoneFZT[z];
        double sum = 0.0;
        for (int j = 1; j <= zonesOfSubbasin; ++j) sum += records[j].n;
        // Guards the division by sum below. It also catches a subbasin whose cells all have weight
        // 0.
        if (zonesOfSubbasin < 1 || sum == 0.0) {
            log << "FATAL: all cells in flow time grid " << flowTimesFile << ", sub basin "
                << zoneTable[z].code << " are NODATA!"
                << "[end-entry]";
            throw kSoilFlowTimeFailure;
        }
        for (int j = 1; j <= zonesOfSubbasin; ++j) {
            records[j].rel = records[j].n / sum;
            records[j].zonenwert = j;
            std::fprintf(file, "\t%5.3f", records[j].rel);
            // Zone 1 must hold some weight, while gaps in later zones are accepted. Since rel of
            // record 1 is set in the first pass, a violation already shows at j = 1.
            if (!(records[1].rel > 0.0)) {
                log << "FATAL: Error in flow-travel-time grid: the first time zone of subbasin "
                    << z << " has no cells!"
                    << "[end-entry]";
                throw kSoilFirstZoneEmpty;
            }
        }
        std::fprintf(file, "\n");
    }
}

// Creates one writer per statistic. The slot of kStatQBB stays empty unless method is 2, which is
// why later loops over statistics test the pointer before using it.
void bodenmodellklasse::MakeStatistics(StatisticsRegistryEntry* registry, int registrySize) {
    const char* directory = outputDirectory ? outputDirectory->c_str() : nullptr;
    for (int s = 0; s < kStatCount; ++s) {
        if (s == kStatQBB && method != 2) continue;
        std::vector<ZoneRecord>& table = statisticsZones[s];
        // Each writer works on its own copy of the zone table, so whatever it stores in the
        // records stays apart from the other statistics and from zones.table.
        table.assign(zones.table.begin(), zones.table.end());
        int statError = 0;
        statistics[s] = std::make_unique<zonalstatistic>(
            statError, log, registry, registrySize, relCellArea, nrows, ncols, table.data(),
            zoneCount, statisticsCodes[s], 5, statisticsNames[s], directory, selectedZoneCount,
            selectedZoneCodes);
        // The writer reports failure through statError; throwing it hands the code on like the
        // failures of the other set-up steps.
        if (statError != 0) throw statError;
        ClaimStatisticsFile(*statistics[s], kStatisticsDescriptions[s]);
        statistics[s]->WriteHeader(kStatisticsDescriptions[s], name, registry, registrySize);
    }
}

void bodenmodellklasse::RegisterStateGrids() {
    // A warm start reads the root-zone content from its grid too.
    if (storageReadMode == 1) {
        // LookUpGrids has already required this grid, so the index is valid. The -1 tells
        // CheckStateGrid that this is not one of the model's own state grids but a relative
        // content.
        const int index = FindGrid("soil_storage", false);
        CheckStateGrid(soilStorage, gridPool[index].fileName.value_or("soil_storage"),
                       "soil_storage", -1);
    }
    int p = FindFreeGridIndex();
    if (p > kMaxGridIndex) {
        log << "FATAL: no free grid left in memory at position " << 1000 << "[end-entry]";
        throw kPoolFullFailure;
    }
    // g serves as StateGrid value and as index into kStateGridNames, so the enumeration and the
    // name list must keep the same order. The comparison with kSSP also depends on it: the states
    // up to there are read on a warm start, while the old soil storage and the flow grids are
    // always built new.
    for (int g = 0; g < kStateGridCount; ++g) {
        // A warm start reads the cell states the previous run wrote.
        if (storageReadMode == 1 && g <= kSSP) {
            double** read = nullptr;
            ReadGrid(gridNames[g], &read, 1, true, true, 0.0, false, true, false);
            grids[g] = read;
            CheckStateGrid(read, gridNames[g], kStateGridNames[g], g);
            gridIndices[g] = p + g;
            RegisterGrid(p + g, gridNames[g], read, nullptr, 1, kStateGridNames[g], writeCodes[g],
                         1, nrows);
            continue;
        }
        double** grid = matrix(1, nrows, 1, ncols, 0);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // The model's zone grid decides here, not the soil-model zones. A cell in the
                // former alone has z = 0 and gets a neutral start value instead of nodata. Lake
                // cells still have a positive z at this point, as their sign changes later in
                // ConvertAndInitialise.
                if (zoneGrid[r][c] == nodataValue) {
                    grid[r][c] = nodataValue;
                    continue;
                }
                const int z = cellSubbasin[Cell(r, c)];
                const double nFK = fieldCapacity[r][c];
                switch (g) {
                    case kSD:
                        // SDini is a fraction of the field capacity: 0.2 with a capacity of 100
                        // gives a deficit of 20. ConvertAndInitialise keeps the subbasin mean of
                        // these values but spreads them anew by topography.
                        grid[r][c] = z > 0 ? SDini[z] * nFK : 0.0;
                        break;
                    case kSIF:
                        grid[r][c] = z > 0 ? SUZini[z] : 0.0;
                        break;
                    case kSBia:
                        // A relative content of 1 means the inactive part lacks no water, so its
                        // term in SubbasinWater starts at 0.
                        grid[r][c] = 1.0;
                        break;
                    case kSBold:
                        grid[r][c] = soilStorage[r][c];
                        break;
                    default:
                        grid[r][c] = 0.0;
                        break;
                }
            }
        }
        grids[g] = grid;
        gridIndices[g] = p + g;
        RegisterGrid(p + g, gridNames[g], grid, nullptr, 1, kStateGridNames[g],
                     g == kSBold ? 0 : writeCodes[g], 1, nrows);
    }
    // Shares the matrices without passing on ownership. The pointers are good until ReleaseModule,
    // which frees the matrices and clears this structure.
    vegetationGrids.soilStorageOld = grids[kSBold];
    vegetationGrids.saturatedSoilPartition = grids[kSSP];
    vegetationGrids.inactiveFieldCapacity = grids[kNFKia];
    vegetationGrids.inactiveSoilMoisture = grids[kSBia];
}

// A state grid read for a warm start holds what a run can leave in it: a
// finite deficit, storages and capacities of 0 or more, relative contents
// of 0 to 1, and a saturated share of at most 1 (below 0 where the water
// table lies below the capillary reach).
void bodenmodellklasse::CheckStateGrid(double** grid, const std::string& file,
                                       const std::string& poolName, int g) {
    constexpr double kAny = std::numeric_limits<double>::infinity();
    // A negative g stands for the soil_storage input grid, which follows the same 0 to 1 rule as
    // the inactive soil moisture.
    const bool relative = g == kSBia || g < 0;
    const double lower = g == kSD || g == kSSP ? -kAny : 0.0;
    const double upper = relative || g == kSSP ? 1.0 : kAny;
    const auto cell = FindImpossibleCell(grid, nrows, ncols, nodataValue, lower, upper);
    if (!cell) return;
    const char* bounds = relative    ? "a relative soil content lies between 0 and 1"
                         : g == kSD  ? "a saturation deficit is a finite number"
                         : g == kSSP ? "a saturated share is at most 1"
                                     : "a storage or capacity is not below 0";
    LogImpossibleCell(log, file, poolName, *cell, bounds);
    throw kSoilParameterFailure;
}

// Conversions of the input grids and the initial subbasin states. Lake
// cells keep no soil: they stay out of lambda and of the mean deficit.
void bodenmodellklasse::ConvertAndInitialise() {
    const int n = zoneCount;
    const double dt = timeStep;
    lambda.assign(static_cast<std::size_t>(n) + 1, 0.0);
    QB0.assign(static_cast<std::size_t>(n) + 1, 0.0);
    subbasinWeight.assign(static_cast<std::size_t>(n) + 1, 0.0);
    soilWeight.assign(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<double> sums(static_cast<std::size_t>(n) + 1, 0.0);
    const auto lake = [&](int r, int c) {
        return lakeCodes != nullptr && lakeCodes[r][c] != nodataValue;
    };
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int z = cellSubbasin[Cell(r, c)];
            // Cells outside the soil model lose their conductivity, so the grid holds values just
            // where the model has a subbasin.
            if (z == 0) {
                conductivity[r][c] = nodataValue;
                continue;
            }
            // Scales the pool grid in place to the length of the time step, so this method must
            // run once per model. With a step of 60, 0.00001 becomes 36.
            conductivity[r][c] *= 60000.0 * dt;
            const double w = Weight(r, c);
            // subbasinWeight includes lake cells and soilWeight does not. Means over the soil
            // divide by the second, amounts spread over the whole subbasin by the first.
            subbasinWeight[z] += w;
            if (lake(r, c)) {
                // The minus sign takes lake cells out of the loops that test for z <= 0, while the
                // absolute value still tells which subbasin they belong to.
                cellSubbasin[Cell(r, c)] = -z;
                continue;
            }
            soilWeight[z] += w;
            sums[z] += w * topographicIndex[r][c];
        }
    }
    for (int z = 1; z <= n; ++z) {
        // The -9999 marks a subbasin without soil cells. It is not used in a calculation here,
        // since QB0 is set to 0 in that case and no cell with z > 0 is left.
        lambda[z] = soilWeight[z] > 0.0 ? sums[z] / soilWeight[z] : -9999.0;
        // Equals 6.0e7 * dt * Tkorr * exp(-lambda). For dt 60, Tkorr 0.001 and lambda 10 this is
        // 3.6e6 * 0.0000454, or about 163. A Tkorr of 0 or less has no usable logarithm and gives
        // no baseflow.
        QB0[z] = soilWeight[z] > 0.0 && Tkorr[z] > 0.0
                     ? std::exp(std::log(6.0e7 * dt * Tkorr[z]) - lambda[z])
                     : 0.0;
    }
    std::fill(sums.begin(), sums.end(), 0.0);
    double** SD = grids[kSD];
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int z = cellSubbasin[Cell(r, c)];
            if (z <= 0) continue;
            // Replaces the index in the pool grid by its scaled distance from the subbasin mean,
            // which is what the local deficit is computed from. With lambda 8 and m 10, an index
            // of 10 becomes 20.
            topographicIndex[r][c] = (topographicIndex[r][c] - lambda[z]) * m[z];
            sums[z] += Weight(r, c) * SD[r][c];
        }
    }
    SDmean.assign(static_cast<std::size_t>(n) + 1, 0.0);
    QB.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int z = 1; z <= n; ++z) {
        SDmean[z] = soilWeight[z] > 0.0 ? sums[z] / soilWeight[z] : 0.0;
        // Baseflow falls exponentially with the mean deficit: with QB0 163, SDmean 20 and m 10 it
        // is 163 * exp(-2), about 22.
        QB[z] = QB0[z] * std::exp(-SDmean[z] / m[z]);
    }
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int z = cellSubbasin[Cell(r, c)];
            if (z <= 0) continue;
            // The scaled indices average to 0 over the soil weights, so the subbasin mean stays
            // SDmean after this step. For SDmean 30, an index term of 20 leaves a deficit of 10
            // and one of 40 gives -10; negative deficits are valid. Deficits read for a warm start
            // are redistributed in the same way.
            SD[r][c] = SDmean[z] - topographicIndex[r][c];
        }
    }
    // Columns 1 to n belong to the subbasins. ReleaseModule must free the matrix with these same
    // bounds. SetInitialRunoff fills row 0 and relies on QB from above.
    subbasinRunoff = matrix(0, 1, 0, n + 1, 0);
    SetInitialRunoff();
    const auto zeros = [n] { return std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0); };
    QBBrech = zeros();
    Rech = zeros();
    QDzone = zeros();
    QDout = zeros();
    QIzone = zeros();
}

// The runoff the routing starts from: each subbasin's interflow release
// and its baseflow.
void bodenmodellklasse::SetInitialRunoff() {
    const int n = zoneCount;
    std::vector<double> sums(static_cast<std::size_t>(n) + 1, 0.0);
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const int z = cellSubbasin[Cell(r, c)];
            if (z <= 0) continue;
            // With kI 0.9 a storage of 10 releases 1. The sum is divided by the weight of the
            // whole subbasin, so if one of four equal cells is a lake, the release drops to 0.75.
            sums[z] += Weight(r, c) * (1.0 - parameters[z].kI) * grids[kSIF][r][c];
        }
    }
    for (int z = 1; z <= n; ++z) {
        const double release = subbasinWeight[z] > 0.0 ? sums[z] / subbasinWeight[z] : 0.0;
        subbasinRunoff[0][z] = release + QB[z];
    }
}

// Switches the slope stability calculation on if all seven grids are in the pool. The members are
// assigned after the search is complete, so a missing grid does not leave a partial set. Names and
// found entries match by position.
void bodenmodellklasse::FindStabilityGrids() {
    const char* names[] = {
        "root_cohesion", "soil_cohesion",        "wet_soil_density", "internal_friction_angle",
        "soil_depth",    "soil_stability_index", "slope_angle"};
    double** found[7] = {};
    for (int i = 0; i < 7; ++i) {
        const int index = FindGrid(names[i], false);
        if (index == 0) {
            stability = false;
            return;
        }
        found[i] = gridPool[index].data;
    }
    rootCohesion = found[0];
    soilCohesion = found[1];
    wetDensity = found[2];
    frictionAngle = found[3];
    soilDepth = found[4];
    stabilityIndex = found[5];
    slopeAngle = found[6];
    stability = true;
}

// Leaves lakeCodes null unless lake modelling is really on; ConvertAndInitialise then treats no
// cell as a lake. It must therefore run before that method. A missing lake grid is no error, but
// once the model is switched on, the ponding grids become mandatory.
void bodenmodellklasse::ReadLakeModelSection(const char* sectionName) {
    if (flowControl == 0) return;
    if (FindGrid("lake_codes", false) == 0) {
        log << "INFO: --> no LAKE-grid was found in " << name << "\n"
            << "Lake modelling is switched off for " << name << "[end-entry]";
        return;
    }
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    const std::string section = sectionName;
    try {
        FindSection(section, true);
        ReadControlValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ");
        if (lakeFlowControl < 0) lakeFlowControl = 0;  // below 0 is off
        // Response units rule out lake modelling whatever the control file says. The
        // initialization method is then not read either.
        if (responseUnitFlag != 0) lakeFlowControl = 0;
        if (lakeFlowControl != 0) {
            ReadControlValue(controlFile, "%d", &lakeInitMethod, "initialization method for ");
        }
    } catch (int) {
        // The handle would stay open if the code were passed on directly, so the file is closed
        // before rethrowing.
        CloseControlFile();
        throw;
    }
    std::FILE* closing = controlFile;
    // Cleared before the close, because a stream must not be used again after fclose, even when
    // fclose reports an error.
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath
            << "after reading initialization method for " << section << "[end-entry]";
        throw kModuleControlFileClose;
    }
    if (lakeFlowControl == 0) return;
    lakeCodes = gridPool[RequireGrid("lake_codes")].data;
    if (lakeInitMethod != 1 && lakeInitMethod != 2) {
        log << "\n\n=======================================\n"
            << "!!!! ERROR !!!! \n\n "
            << "Error in initialization method for " << section << ".\n"
            << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
            << "In either case, theta_soil will be set to saturation,\n"
            << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
            << "will be set to 0."
            << "\n\n=======================================\n"
            << "[end-entry]";
        throw kSoilLakeMethodFailure;
    }
    // Two names are real candidates; the third fills the slot of a helper that takes three.
    ponding = gridPool[RequireAnyOfThreeGrids("ponding_storage", "ponding_storage_top",
                                              "ungueltiger_Name")]
                  .data;
    const int maxPondingIndex = RequireGrid("max_ponding_storage");
    maxPonding = gridPool[maxPondingIndex].data;
    for (int r = 1; r <= nrows; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            if (zones.grid[r][c] == nodataValue) continue;
            // A negative capacity would make ponding water out of nothing.
            if (maxPonding[r][c] < 0.0 && maxPonding[r][c] != nodataValue) {
                log << "FATAL: [lake_model]: the grid max_ponding_storage ("
                    << gridPool[maxPondingIndex].fileName.value_or("") << ") holds "
                    << maxPonding[r][c] << " m at row " << r << ", column " << c
                    << "; a maximum ponding storage must be >= 0 m[end-entry]";
                throw kSoilTableFailure;
            }
            // Converts metres to millimetres in the pool grid itself, so 0.5 becomes 500. The
            // check for negative values comes first so that its message can show the value in
            // metres as read.
            maxPonding[r][c] *= 1000.0;
        }
    }
    if (lakeInitMethod == 2) {
        double** dem = gridPool[2].data;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // Lowers the terrain by the ponding depth, converted back to metres, so a capacity
                // of 500 mm sinks the cell by 0.5 m. Cells with a lake code below 0 are left as
                // they are.
                if (zones.grid[r][c] != nodataValue && lakeCodes[r][c] >= 0.0) {
                    dem[r][c] -= maxPonding[r][c] / 1000.0;
                }
            }
        }
    }
}

void bodenmodellklasse::SelectInputGrid(bool beforeSnow) {
    if (flowControl == 0) return;
    interceptionBeforeSnow = beforeSnow;
    // The first call fixes the input grid; a later one still changes interceptionBeforeSnow but
    // not the grid. The argument decides whether snow cover outflow or throughfall is named first,
    // with precipitation as the last candidate.
    if (inputGrid != nullptr) return;
    inputGridIndex =
        beforeSnow ? RequireAnyOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                   : RequireAnyOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    inputGrid = gridPool[inputGridIndex].data;
}

// Stores the pointers alone, so the caller's arrays must outlive their use in the soil model.
void bodenmodellklasse::SetGlacierGrids(double** share, const int* subbasins) {
    glacierShare = share;
    glacierSubbasin = subbasins;
}

double** bodenmodellklasse::GetSubbasinRunoff() {
    // Callers must be ready for null: the matrix is handed out when flowControl is exactly 1, and
    // it is gone after ReleaseModule.
    return flowControl == 1 ? subbasinRunoff : nullptr;
}

const char* bodenmodellklasse::GetStorageFileName() {
    // Points into the string member, so the result is valid as long as that string is unchanged.
    return flowControl != 0 ? storageFileName.c_str() : nullptr;
}

void bodenmodellklasse::InitTracers(int& error, int count, tracerclass* definitions,
                                    StatisticsRegistryEntry* registry, int registrySize) {
    teilmodellklasse::InitTracers(error, count, definitions, registry, registrySize);
}

void bodenmodellklasse::FreeTracers() { teilmodellklasse::FreeTracers(); }

void bodenmodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    for (auto& writer : statistics) {
        if (writer) writer->FlushBuffer();
    }
}

void bodenmodellklasse::HandleRowBuffers(RowBufferAction action) {
    if (flowControl == 0) return;
    for (auto& writer : statistics) {
        if (writer) writer->HandleRows(action);
    }
}

// Works from the outside in: results and states are written while the grids still exist, then the
// statistics are finished, and the matrices go last. The base class release follows in all cases,
// even when the soil model was switched off.
void bodenmodellklasse::ReleaseModule() {
    if (flowControl > 0) {
        if (initialized != 0 && gridIndices[kPeakflow] > 0) {
            UpdatePoolGrid(gridIndices[kPeakflow], 1, 0);
        }
        // A model that was never initialized writes no storage section, so its start values do not
        // end up there as if they were results.
        if (initialized != 0) WriteStorageSection();
        const Statistic order[] = {kStatQD,  kStatQI,  kStatQB, kStatQg, kStatSB,
                                   kStatSUZ, kStatSIF, kStatSD, kStatQBB};
        for (Statistic s : order) {
            if (statistics[s]) statistics[s]->Finish();
            statistics[s].reset();
        }
        const StateGrid freeing[] = {kPeakflow, kInterflow, kDirectflow, kSD,  kSUZ,
                                     kSIF,      kSBia,      kNFKia,      kSSP, kSBold};
        for (StateGrid g : freeing) {
            // The pool entry goes before the memory, so the pool does not keep a pointer to a
            // freed matrix.
            if (gridIndices[g] > 0) ReleaseGrid(gridIndices[g]);
            gridIndices[g] = 0;
            FreeMatrix(grids[g], 1, nrows, 1, ncols);
            grids[g] = nullptr;
        }
        // These pointers refer to matrices freed in the loop above and must not outlast them.
        vegetationGrids = SoilVegetationGrids{};
        if (subbasinRunoff != nullptr) FreeMatrix(subbasinRunoff, 0, 1, 0, zoneCount + 1);
        subbasinRunoff = nullptr;
        zoneFZT.clear();
    }
    teilmodellklasse::ReleaseModule();
}
