/*
 * Steps the canopy interception over the grid: water falls through the vegetation layers of a cell
 * from the top, and a layer stores part of it and evaporates from that store. Layer 0 is the cell
 * total; the real layers start at 1. Construction reads the control section, looks up the grids of
 * other modules and registers storage, evaporation and throughfall grids per layer. A step then
 * runs the rows and their statistics in one thread team and reports nodata inputs afterwards. Data
 * passes through the grid pool, and the potential transpiration found there is lowered in place by
 * what the interception used up.
 */
#include "water/interzep.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/storage_file.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "parameters/multilayer_landuse.h"
#include "water/interception_kernel.h"
#include "water/layer_names.h"

namespace {

// A cell with at least this glacier share is all glacier: the water passes.
constexpr double kAllGlacier = 0.99999;
// Brings cover degrees and glacier shares into 0 to 1: 1.2 becomes 1 and a negative value 0.
// Without it a cover above 1 would make the uncovered share of the input negative.
double Clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                     StatisticsRegistryEntry* registry,
                                                     int registrySize, const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "interception_model", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        // A module that is switched off stops here with an empty layer list; the public methods
        // test flowControl for themselves.
        if (flowControl == 0) return;
        log << "file "
            << "interzep"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        // Entry 1 of the table sets the number of layers for the whole grid. Without a multilayer
        // table there is one layer.
        layerCount = multilayerTable != nullptr ? multilayerTable[1].GetLayerCount() : 1;
        // The extra element is layer 0, the cell total, so two vegetation layers give three
        // elements.
        layers.resize(static_cast<std::size_t>(layerCount) + 1);
        // The order counts: the section supplies the file names, write codes and read mode that
        // the registration uses, and the look-up can fail before a matrix has been allocated.
        ReadSection();
        CloseSectionFile();
        LookUpGrids();
        RegisterLayerGrids(registry, registrySize);
    });
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() = default;

// The section names its files once. Layer 0 takes these names as read, and the names of the real
// layers are derived from them by LayerFileName. The values are read in the order of the section,
// without keys, so the sequence of the reads must match the control file.
void interzeptionsmodellklasse::ReadSection() {
    Layer& top = layers[0];
    std::FILE* f = controlFile;
    ReadControlValue(f, "%d", &method, " method for ");
    ReadControlValue(f, "%s", &top.throughfallFile, "name outflow grid for ");
    ReadControlValue(f, "%d", &throughfallWriteCode, "write code outflow grid for ");
    ReadControlPair(f, "%s%d", &top.throughfallStatFile, &throughfallStatCode,
                    "name outflow statistics file for ");
    ReadControlValue(f, "%s", &top.evaporationFile,
                     "name potential interception evaporation grid for ");
    ReadControlValue(f, "%d", &evaporationWriteCode,
                     "write code potential interception evaporation grid for ");
    ReadControlPair(f, "%s%d", &top.evaporationStatFile, &evaporationStatCode,
                    "name potential interception statistics file for ");
    ReadControlValue(f, "%s", &top.storageFile, "name interception storage grid for ");
    ReadControlValue(f, "%d", &storageWriteCode, "write code interception storage grid for ");
    ReadControlPair(f, "%s%d", &top.storageStatFile, &storageStatCode,
                    "name interception storage statistics file for ");
    ReadControlValue(f, "%lf", &maxWaterLayerPerLAI,
                     "parameter interception storage maximum water layer thickness for ");
    // The negated comparison refuses NaN along with negative values. A thickness of 0 is allowed.
    if (!(maxWaterLayerPerLAI >= 0.0)) {
        log << "FATAL: [interception_model]: the maximum water layer thickness (storage capacity "
               "per unit leaf area index) is "
            << maxWaterLayerPerLAI << " mm; allowed are values >= 0 mm[end-entry]";
        throw kControlFileFailure;
    }
    ReadControlValue(f, "%d", &storageReadMode, "readgrid parameter for ");
    for (int l = 1; l <= layerCount; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        layer.throughfallFile = LayerFileName(top.throughfallFile, l);
        layer.throughfallStatFile = LayerFileName(top.throughfallStatFile, l);
        layer.evaporationFile = LayerFileName(top.evaporationFile, l);
        layer.evaporationStatFile = LayerFileName(top.evaporationStatFile, l);
        layer.storageFile = LayerFileName(top.storageFile, l);
        layer.storageStatFile = LayerFileName(top.storageStatFile, l);
    }
}

// Fetches the data pointers of grids that other modules registered and keeps them for the run.
// They are borrowed, so ReleaseModule frees none of them.
void interzeptionsmodellklasse::LookUpGrids() {
    const auto data = [this](const std::string& gridName) {
        return gridPool[RequireGrid(gridName)].data;
    };
    for (int k = 1; k <= layerCount; ++k) {
        Layer& layer = layers[static_cast<std::size_t>(k)];
        layer.landuse = data(LayerGridName("landuse", k));
        layer.leafAreaIndex = data(LayerGridName("leaf_area_index", k));
        layer.cover = data(LayerGridName("vegetation_coverage_degree", k));
    }
    // Starts at 0, unlike the loop above: land use, leaf area and cover exist per real layer,
    // whereas the potential rates also have a cell total, which the step lowers together with the
    // layers.
    for (int l = 0; l <= layerCount; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        layer.potTranspiration = data(LayerGridName("pot_transpiration", l));
        layer.potInterception = data(LayerGridName("potential_InterceptionEvap", l));
        layer.realTranspiration = data(LayerGridName("real_transpiration", l));
    }
    // After the snow model the store catches its outflow, else precipitation.
    waterInputIndex =
        method == 1 || method == 2
            ? RequireAnyOfThreeGrids("snowcover_outflow", "precipitation", "ungueltiger_Name")
            : RequireGrid("precipitation");
    waterInput = gridPool[waterInputIndex].data;
    elevation = gridPool[2].data;
    // Both instance grids are optional. An index of 0 means the grid is absent, its pointer stays
    // null, and the rows then skip the region test.
    const int regions = FindGrid("MPIRegions", false);
    if (regions != 0) instanceRegions = gridPool[regions].data;
    const int helper = FindGrid("MPIHelper", false);
    if (helper != 0) instanceHelper = gridPool[helper].data;
}

// A layer takes three neighbouring pool slots, for storage, evaporation and throughfall. If the
// first free slot is 40 and there are two layers, layer 0 gets 40 to 42, layer 1 gets 43 to 45 and
// layer 2 gets 46 to 48.
void interzeptionsmodellklasse::RegisterLayerGrids(StatisticsRegistryEntry* registry,
                                                   int registrySize) {
    int index = FindFreeGridIndex();
    if (index >= kMaxGridIndex) {
        log << "FATAL: no free grid left" << 1000 << "[end-entry]";
        throw kPoolFullFailure;
    }
    // Makes a matrix that holds 0 inside the zones and nodata outside them, filled for the rows
    // from firstRow to lastRow.
    const auto newGrid = [this] {
        double** grid = matrix(1, nrows, 1, ncols, 0);
        for (int r = firstRow; r <= lastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                grid[r][c] = zoneGrid[r][c] == nodataValue ? nodataValue : 0.0;
            }
        }
        return grid;
    };
    for (int l = 0; l <= layerCount; ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        // Read mode 1 carries on with the stores an earlier run left; otherwise the canopies start
        // empty.
        if (storageReadMode == 1) {
            ReadGrid(layer.storageFile, &layer.storage, 0, true, true, 0.0, false, true, false);
            // A negative store would come out as negative evaporation: with -1 mm stored, no input
            // and method 1, min(s, demand) is -1. There is no upper limit, because InterceptLayer
            // lets a store above the capacity overflow.
            const auto cell = FindImpossibleCell(layer.storage, nrows, ncols, nodataValue, 0.0,
                                                 std::numeric_limits<double>::infinity());
            if (cell) {
                LogImpossibleCell(log, layer.storageFile, LayerGridName("interception_storage", l),
                                  *cell, "an interception storage is not below 0");
                throw kReadFailure;
            }
        } else {
            layer.storage = newGrid();
        }
        layer.evaporation = newGrid();
        layer.throughfall = newGrid();
        layer.storageIndex = index;
        layer.evaporationIndex = index + 1;
        layer.throughfallIndex = index + 2;
        RegisterGrid(index, layer.storageFile, layer.storage, nullptr, 1,
                     LayerGridName("interception_storage", l), storageWriteCode, 1, nrows);
        RegisterGrid(index + 1, layer.evaporationFile, layer.evaporation, nullptr, 1,
                     LayerGridName("interception_evaporation", l), evaporationWriteCode, 1, nrows);
        RegisterGrid(index + 2, layer.throughfallFile, layer.throughfall, nullptr, 1,
                     LayerGridName("throughfall", l), throughfallWriteCode, 1, nrows);
        MakeStatistics(layer, l, registry, registrySize);
        index += 3;
    }
}

// Gives the three grids of a layer their own zone records and their own statistics file. The
// records live in the layer because the statistics are handed their address, so they have to
// outlast the statistics object.
void interzeptionsmodellklasse::MakeStatistics(Layer& layer, int l,
                                               StatisticsRegistryEntry* registry,
                                               int registrySize) {
    const char* directory = outputDirectory ? outputDirectory->c_str() : nullptr;
    const auto make = [&](std::vector<ZoneRecord>& zones, std::unique_ptr<zonalstatistic>& stat,
                          const std::string& file, int code, const char* description) {
        // One more than zoneCount, since entry 0 is copied as well.
        zones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
        for (int z = 0; z <= zoneCount; ++z) {
            // Just the code, the area and the weight sum are taken over; the other fields keep
            // their defaults, so one file does not start from the sums of another.
            zones[z].code = zoneTable[z].code;
            zones[z].relativeArea = zoneTable[z].relativeArea;
            zones[z].weightSum = zoneTable[z].weightSum;
        }
        int statError = 0;
        stat = std::make_unique<zonalstatistic>(
            statError, log, registry, registrySize, relCellArea, nrows, ncols, zones.data(),
            zoneCount, code, 5, file, directory, selectedZoneCount, selectedZoneCodes);
        // Thrown as an int, the code reaches the constructor's wrapper and ends up in `error`.
        if (statError != 0) throw statError;
        ClaimStatisticsFile(*stat, description + std::to_string(l));
        stat->WriteHeader(description + std::to_string(l) + "_", name, registry, registrySize);
    };
    make(layer.evaporationZones, layer.evaporationStat, layer.evaporationStatFile,
         evaporationStatCode, "interception_evaporation_in_mm_layer_");
    make(layer.storageZones, layer.storageStat, layer.storageStatFile, storageStatCode,
         "interception_storage_in_mm_layer_");
    make(layer.throughfallZones, layer.throughfallStat, layer.throughfallStatFile,
         throughfallStatCode, "throughfall_in_mm_layer_");
}

void interzeptionsmodellklasse::InitTracers(int& error, int count, tracerclass* definitions,
                                            StatisticsRegistryEntry* registry, int registrySize) {
    error = 0;
    if (flowControl == 0) return;
    // Comes first because the loop below fills in tracerStates and runs to tracerCount, both of
    // which belong to the base class.
    teilmodellklasse::InitTracers(error, count, definitions, registry, registrySize);
    if (error != 0) return;
    // Each tracer enters with the water the interception takes in: from the
    // snow cover, from irrigation or from the input itself.
    error = ModuleConstructionError([&] {
        for (int j = 1; j <= tracerCount; ++j) {
            // For tracer 2 this forms names such as concflux_tracer_2_irrigation; the look-up
            // receives the three candidates in the order given above.
            const auto flux = [j](const char* source) {
                char text[64];
                std::snprintf(text, sizeof text, "concflux_tracer_%1d_%s", j, source);
                return std::string(text);
            };
            tracerStates[static_cast<std::size_t>(j)].inputFlux =
                gridPool[RequireAnyOfThreeGrids(flux("snow_model"), flux("irrigation"),
                                                flux("input"))]
                    .data;
        }
    });
}

void interzeptionsmodellklasse::FreeTracers() {
    // Mirrors InitTracers, which sets up nothing for a module that is switched off.
    if (flowControl == 0) return;
    teilmodellklasse::FreeTracers();
}

// Fills a table of capacities per unit leaf area, indexed by land-use entry. Element 0 of the
// land-use table holds the number of entries, which themselves start at 1. An entry with a
// negative value falls back to the thickness from the control section: with 0.3 there, entries of
// -1, 0.5 and 0 give 0.3, 0.5 and 0.
void interzeptionsmodellklasse::TabulateCapacityPerLai() {
    const int entries = landuseTable != nullptr ? landuseTable[0].GetCode() : 0;
    capacityPerLai.assign(static_cast<std::size_t>(entries) + 1, maxWaterLayerPerLAI);
    for (int entry = 1; entry <= entries; ++entry) {
        const double perLai = landuseTable[entry].GetIntercepCap();
        if (perLai >= 0.0) capacityPerLai[static_cast<std::size_t>(entry)] = perLai;
    }
}

// The row pointers of every layer 0..L of row r.
void interzeptionsmodellklasse::SetUpLayerRows(int r, std::vector<LayerRow>& rows) const {
    // The vector belongs to the thread's scratch, so after its first row the size already fits and
    // nothing is allocated.
    rows.resize(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const Layer& layer = layers[l];
        LayerRow& row = rows[l];
        // Layer 0 has no land use, leaf area or cover, so these three pointers must not be read
        // from rows[0].
        if (l > 0) {
            row.landuse = layer.landuse[r];
            row.leafAreaIndex = layer.leafAreaIndex[r];
            row.cover = layer.cover[r];
        }
        row.potInterception = layer.potInterception[r];
        row.potTranspiration = layer.potTranspiration[r];
        row.storage = layer.storage[r];
        row.evaporation = layer.evaporation[r];
        row.throughfall = layer.throughfall[r];
    }
}

// One layer: layer 0 a copy of layer 1.
template <int Method>
long interzeptionsmodellklasse::StepRowOneLayer(int r, const std::vector<LayerRow>& rows) const {
    // Copies: the stores of the loop cannot change the pointers they hold.
    const LayerRow total = rows[0];
    const LayerRow layer = rows[1];
    const double* zones = zoneGrid[r];
    const double* regions = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
    const double* glacier = glacierGrid != nullptr ? glacierGrid[r] : nullptr;
    const double* in = waterInput[r];
    const double own = static_cast<double>(processNumber);
    const double nodata = nodataValue;  // a local: no store of the loop can change it
    long nodataInputs = 0;
    for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
        // A cell outside the zones, or one that the regions grid gives to another process, shows
        // nodata in its fluxes. Its store is left untouched.
        if (zones[c] == nodata || (regions != nullptr && regions[c] != own)) {
            layer.evaporation[c] = total.evaporation[c] = nodata;
            layer.throughfall[c] = total.throughfall[c] = nodata;
            continue;
        }
        double input = in[c];
        if (input == nodata) {
            // Just counted here; TimeStep adds up the rows and logs a single warning, so the
            // threads write nothing to the log.
            ++nodataInputs;
            input = 0.0;
        }
        if (glacier != nullptr && Clamp01(glacier[c]) >= kAllGlacier) {
            BypassCell(rows, c, input);
            continue;
        }
        const double landuse = layer.landuse[c];
        // A land use of nodata or below means no canopy. With capacity 0, a cover of 0.6, 5 mm of
        // input and 1 mm still stored, 2 mm pass directly and 1 + 3 = 4 mm overflow, so 6 mm go
        // down and the store is empty, as for an absent layer in StepLayers.
        const double capacity = landuse > nodata ? Capacity(landuse, layer.leafAreaIndex[c]) : 0.0;
        // Example for method 1 with input 10, cover 0.5, store 1, capacity 2 and potential
        // transpiration 3: 5 mm pass directly, the store rises to 6 and spills 4, then 2 mm
        // evaporate. Throughfall is 9, the store 0, and the potential transpiration falls to 1.
        // The balance holds, as 10 + 1 = 9 + 0 + 2.
        const InterceptionResult res =
            InterceptLayer(input, layer.storage[c], capacity, Clamp01(layer.cover[c]),
                           layer.potTranspiration[c], layer.potInterception[c], Method);
        layer.throughfall[c] = total.throughfall[c] = res.throughfall;
        layer.storage[c] = total.storage[c] = res.storage;
        layer.evaporation[c] = total.evaporation[c] = res.evaporation;
        // Layer 0 keeps the soil evaporation that the cell total may hold
        // besides the layer's transpiration: it loses what the layer loses.
        if (res.transpirationTaken > 0.0) {
            layer.potTranspiration[c] -= res.transpirationTaken;
            total.potTranspiration[c] -= res.transpirationTaken;
        }
    }
    return nodataInputs;
}

// A glacier cell: the water input and whatever the canopy still holds pass
// to "throughfall0"; nothing evaporates.
void interzeptionsmodellklasse::BypassCell(const std::vector<LayerRow>& rows, int c,
                                           double input) const {
    // A cell may turn into glacier while its canopy still holds water. Emptying the stores into
    // the outflow keeps the water balance: 4 mm of input with 0.5 and 0.3 mm stored in two layers
    // give a cell throughfall of 4.8 mm.
    double released = 0.0;
    for (int k = 1; k <= layerCount; ++k) {
        const LayerRow& layer = rows[static_cast<std::size_t>(k)];
        released += std::max(0.0, layer.storage[c]);
        layer.storage[c] = 0.0;
        layer.evaporation[c] = 0.0;
        layer.throughfall[c] = 0.0;
    }
    // The store of layer 0 is cleared but not added to the released water, because it is the sum
    // of the layer stores and would count the same water twice.
    const LayerRow& total = rows[0];
    total.storage[c] = 0.0;
    total.evaporation[c] = 0.0;
    total.throughfall[c] = input + released;
}

// Steps one row and returns its number of nodata inputs. A single layer has its own loop; with
// more layers the cells to step are first gathered into a dense list, and StepLayers then takes
// that list through the layers. The method becomes a template argument so that the branches on it
// need not be decided for each cell.
long interzeptionsmodellklasse::StepRow(int r, RowScratch& scratch) const {
    std::vector<LayerRow>& rows = scratch.layers;
    SetUpLayerRows(r, rows);
    const int kind = EvaporationKind();
    if (layerCount == 1) {
        if (kind == 1) return StepRowOneLayer<1>(r, rows);
        if (kind == 2) return StepRowOneLayer<2>(r, rows);
        // A kind other than 1 or 2 runs as method 0, which fills the store and lets it overflow
        // without evaporation.
        return StepRowOneLayer<0>(r, rows);
    }
    const double* zones = zoneGrid[r];
    const double* regions = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
    const double* glacier = glacierGrid != nullptr ? glacierGrid[r] : nullptr;
    const double* in = waterInput[r];
    const double own = static_cast<double>(processNumber);
    const double nodata = nodataValue;
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    // Both buffers are enlarged together, so testing one of them is enough. The width of ncols + 1
    // leaves room for a full row.
    if (scratch.columns.size() < width) {
        scratch.columns.resize(width);
        scratch.falling.resize(width);
    }
    int* columns = scratch.columns.data();
    double* falling = scratch.falling.data();
    std::size_t stepped = 0;
    long nodataInputs = 0;
    for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
        if (zones[c] == nodata || (regions != nullptr && regions[c] != own)) {
            // The list includes layer 0, so the cell totals become nodata too.
            for (const LayerRow& layer : rows) {
                layer.evaporation[c] = nodata;
                layer.throughfall[c] = nodata;
            }
            continue;
        }
        double input = in[c];
        if (input == nodata) {
            ++nodataInputs;
            input = 0.0;
        }
        if (glacier != nullptr && Clamp01(glacier[c]) >= kAllGlacier) {
            BypassCell(rows, c, input);
            continue;
        }
        // If columns 3, 4 and 7 are to be stepped, columns holds 3, 4, 7 and stepped is 3. Nodata
        // and glacier cells have their final values by now, so they must stay out of this list.
        columns[stepped] = c;
        falling[stepped] = input;
        ++stepped;
    }
    if (kind == 1) {
        StepLayers<1>(rows, columns, falling, stepped);
    } else if (kind == 2) {
        StepLayers<2>(rows, columns, falling, stepped);
    } else {
        StepLayers<0>(rows, columns, falling, stepped);
    }
    return nodataInputs;
}

// The cells columns[0..n) of a row, layer by layer from the top; falling[i]
// holds what falls onto the layer at cell i. Each cell sees the same
// operations in the same order as when its layers were stepped in turn.
template <int Method>
void interzeptionsmodellklasse::StepLayers(const std::vector<LayerRow>& rows, const int* columns,
                                           double* falling, std::size_t n) const {
    const LayerRow total = rows[0];
    const double nodata = nodataValue;
    // Evaporation and storage of the cell are summed over the layers and have to start at 0. The
    // cell throughfall is no sum and is assigned at the end.
    for (std::size_t i = 0; i < n; ++i) {
        total.evaporation[columns[i]] = 0.0;
        total.storage[columns[i]] = 0.0;
    }
    for (int k = 1; k <= layerCount; ++k) {
        // A copy: the stores below cannot change the pointers it holds.
        const LayerRow layer = rows[static_cast<std::size_t>(k)];
        for (std::size_t i = 0; i < n; ++i) {
            const int c = columns[i];
            const double landuse = layer.landuse[c];
            // An absent layer keeps the two zeros below as its store and evaporation; just its
            // throughfall is set in the else branch.
            double throughfall = 0.0;
            double stored = 0.0;
            double evaporated = 0.0;
            if (landuse > nodata) {
                const InterceptionResult res = InterceptLayer(
                    falling[i], layer.storage[c], Capacity(landuse, layer.leafAreaIndex[c]),
                    Clamp01(layer.cover[c]), layer.potTranspiration[c], layer.potInterception[c],
                    Method);
                throughfall = res.throughfall;
                stored = res.storage;
                evaporated = res.evaporation;
                // A layer lowers its own potential transpiration, and the cell total drops by the
                // same amount, so after the loop layer 0 has lost the sum over its layers.
                if (res.transpirationTaken > 0.0) {
                    layer.potTranspiration[c] -= res.transpirationTaken;
                    total.potTranspiration[c] -= res.transpirationTaken;
                }
            } else {
                // An absent layer passes what falls onto it, and releases
                // water it may still hold, to the next layer down.
                throughfall = falling[i] + std::max(0.0, layer.storage[c]);
            }
            layer.throughfall[c] = throughfall;
            layer.storage[c] = stored;
            layer.evaporation[c] = evaporated;
            // What leaves this layer falls onto the next: if layer 1 passes 9 of 10 mm, layer 2
            // starts from 9. The layers therefore cannot be reordered or stepped in parallel.
            falling[i] = throughfall;
            total.evaporation[c] += evaporated;
            total.storage[c] += stored;
        }
    }
    // After the lowest layer, falling holds the water that reaches the ground, and this is the
    // throughfall of the cell.
    for (std::size_t i = 0; i < n; ++i) total.throughfall[columns[i]] = falling[i];
}

// The statistics of every layer that the step adds (none when no file is
// enabled), each zone's cells in row order, so the sums do not depend on
// the number of threads.
std::vector<ZoneCells::Source> interzeptionsmodellklasse::StatisticsSources() {
    bool any = false;
    for (const Layer& layer : layers) {
        any = any || layer.evaporationStat->IsEnabled() || layer.storageStat->IsEnabled() ||
              layer.throughfallStat->IsEnabled();
    }
    // With no file enabled the cell list is not built, and the team later adds an empty list.
    if (!any) return {};
    // The enabled statistics files.
    struct Task {
        zonalstatistic* file;
        double** values;
    };
    std::vector<Task> tasks;
    for (Layer& layer : layers) {
        for (const Task& t : {Task{layer.evaporationStat.get(), layer.evaporation},
                              Task{layer.storageStat.get(), layer.storage},
                              Task{layer.throughfallStat.get(), layer.throughfall}}) {
            if (t.file->IsEnabled()) tasks.push_back(t);
        }
    }
    if (tasks.empty()) return {};
    // Built once, at the first step with an enabled file, and reused afterwards. It takes the
    // first task's file, so it has to follow the test for an empty list.
    if (!zoneCells.Built()) {
        zoneCells.Build(
            firstRow, lastRow, rowColumnRanges, zoneCount, *tasks[0].file, [this](int r, int c) {
                if (!IsActive(r, c)) return -1;
                const double code = zoneGrid[r][c];
                // The range test keeps a zone code that is negative or above maxZoneCode from
                // indexing outside zoneIndex; such cells get -1, like inactive ones.
                return code >= 0.0 && code <= maxZoneCode ? zoneIndex[static_cast<int>(code)] : -1;
            });
    }
    // A cell's glacier part counts 0.
    std::vector<ZoneCells::Source> sources;
    for (const Task& t : tasks) {
        ZoneCells::Source& added = sources.emplace_back();
        added.file = t.file;
        added.grid = t.values;
        added.share = glacierGrid;
    }
    return sources;
}

void interzeptionsmodellklasse::TimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    teilmodellklasse::TimeStep(hour, day, month, year);
    dayOfYear = DayOfYear(day, month);
    for (Layer& layer : layers) {
        layer.evaporationStat->BeginStep();
        layer.storageStat->BeginStep();
        layer.throughfallStat->BeginStep();
    }
    // The table is never empty once filled, because it has at least element 0, so this runs at the
    // first step alone. It is done before the team starts and not by its threads.
    if (capacityPerLai.empty()) TabulateCapacityPerLai();
    // One element per row lets the threads store their counts without a lock; they are summed
    // after the region.
    std::vector<long> nodataInputs(static_cast<std::size_t>(nrows) + 1, 0);
    // The rows and then their statistics in one region.
    const std::vector<ZoneCells::Source> sources = StatisticsSources();
    RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
        RowScratch scratch;  // per thread
        team.ForEachRow(firstRow, lastRow, [&](int r) {
            nodataInputs[static_cast<std::size_t>(r)] = StepRow(r, scratch);
        });
        // The sums need the finished grids, so this follows the row loop within the region.
        zoneCells.AddSources(sources.data(), static_cast<int>(sources.size()), team);
    });
    long nodataCount = 0;
    for (long n : nodataInputs) nodataCount += n;
    if (nodataCount > 0) {
        log << "WARNING: " << name << ": nodata in the water input grid "
            << gridPool[waterInputIndex].name.value_or("") << " at " << nodataCount
            << " cells, taken as 0"
            << "[end-entry]";
    }
    // The statistics steps opened above are closed after the region, when the threads have added
    // their sums.
    for (Layer& layer : layers) {
        layer.evaporationStat->EndStep(year, month, day, hour);
        layer.storageStat->EndStep(year, month, day, hour);
        layer.throughfallStat->EndStep(year, month, day, hour);
    }
    for (Layer& layer : layers) {
        UpdatePoolGrid(layer.throughfallIndex, 1, 0);
        UpdatePoolGrid(layer.evaporationIndex, 1, 0);
        UpdatePoolGrid(layer.storageIndex, 1, 0);
    }
}

void interzeptionsmodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    for (Layer& layer : layers) {
        // The pointers are tested because a construction that failed half-way leaves layers
        // without statistics.
        if (layer.evaporationStat) layer.evaporationStat->FlushBuffer();
        if (layer.storageStat) layer.storageStat->FlushBuffer();
        if (layer.throughfallStat) layer.throughfallStat->FlushBuffer();
    }
}

void interzeptionsmodellklasse::HandleRowBuffers(RowBufferAction action) {
    if (flowControl == 0) return;
    for (Layer& layer : layers) {
        if (layer.evaporationStat) layer.evaporationStat->HandleRows(action);
        if (layer.storageStat) layer.storageStat->HandleRows(action);
        if (layer.throughfallStat) layer.throughfallStat->HandleRows(action);
    }
}

void interzeptionsmodellklasse::ReleaseModule() {
    // Finishes the statistics before their zone records are cleared, then frees the three matrices
    // a layer owns. The grids taken from other modules are left alone.
    if (flowControl > 0) {
        for (Layer& layer : layers) {
            for (auto* stat :
                 {&layer.throughfallStat, &layer.evaporationStat, &layer.storageStat}) {
                if (*stat) (*stat)->Finish();
                stat->reset();
            }
            layer.evaporationZones.clear();
            layer.storageZones.clear();
            layer.throughfallZones.clear();
            FreeMatrix(layer.evaporation, 1, nrows, 1, ncols);
            FreeMatrix(layer.storage, 1, nrows, 1, ncols);
            FreeMatrix(layer.throughfall, 1, nrows, 1, ncols);
            layer.evaporation = layer.storage = layer.throughfall = nullptr;
            // An index of 0 marks a grid that was not registered, as after a construction that
            // failed early.
            if (layer.evaporationIndex > 0) ReleaseGrid(layer.evaporationIndex);
            if (layer.storageIndex > 0) ReleaseGrid(layer.storageIndex);
            if (layer.throughfallIndex > 0) ReleaseGrid(layer.throughfallIndex);
            layer.evaporationIndex = layer.storageIndex = layer.throughfallIndex = 0;
        }
        // With the list empty, a second call finds no layer to release.
        layers.clear();
    }
    teilmodellklasse::ReleaseModule();
}
