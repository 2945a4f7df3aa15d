/*
 * Blends several pool grids into one output grid, with a weight for each input and region, and
 * keeps zone statistics of the result. The constructor parses the entity's text, checks the
 * weights, looks up the region grids, registers the output grid and opens the statistics; later
 * stages rely on what earlier ones stored. In each step BeginStep sets the date, Compute fills the
 * output grid row by row, and WriteStatistics reads that grid and closes the step. Release gives
 * the pool entry back, after which Compute and WriteStatistics return at once.
 */
#include "meteo/superposition_entity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/modules/teilmod.h"
#include "framework/parallel_rows.h"
#include "framework/string_helpers.h"
#include "framework/zonalstatistic.h"
#include "meteo/superposition_kernel.h"

namespace {

constexpr const char* kListDelimiters = " \t\n\r;,";
// Allows for rounded weights: three inputs of 0.33333 sum to 0.99999 and pass, three of 0.333 sum
// to 0.999 and fail.
constexpr double kWeightSumTolerance = 1e-4;
constexpr int kStatisticsPrecision = 4;

// The first word of `text` (empty when it holds none).
std::string FirstWord(const std::string& text) {
    // Leading blanks and everything after the first word are dropped: " wind sum" gives "wind".
    const std::size_t begin = text.find_first_not_of(" \t\n\r\v\f");
    if (begin == std::string::npos) return std::string();
    const std::size_t end = text.find_first_of(" \t\n\r\v\f", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

long ToLong(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// Clamps before narrowing, so "3000000000" becomes 2147483647 instead of wrapping. Text that does
// not start with a number gives 0.
int ToInt(const std::string& text) {
    const long value = ToLong(text);
    return static_cast<int>(std::clamp<long>(value, -2147483647L, 2147483647L));
}

}  // namespace

cSuperposition::cSuperposition(const SuperpositionContext& context_, const std::string& text)
    : context(context_) {
    ParseName(text);
    const std::size_t open = text.find('{');
    const std::size_t close = text.find('}', open);
    // ParseName has thrown if there is no "{", so `open` is a valid position here. Cutting at the
    // "}" keeps keyword searches inside this entity.
    const std::string body = text.substr(open, close == std::string::npos ? close : close - open);
    const std::size_t afterInputs = ParseInputs(body);
    CheckWeightSums();
    ParseOutputs(body, afterInputs);
    FindRegionLayers();
    RegisterOutputGrid();
    // The destructor does not run for an object whose constructor throws, so the pool record made
    // by RegisterOutputGrid has to be released by hand.
    try {
        MakeStatistics();
    } catch (...) {
        context.owner->ReleaseGrid(outputGridIndex);
        throw;
    }
}

// Also reached without Release(), for instance when a later entity fails to parse and the module's
// constructor unwinds its list.
cSuperposition::~cSuperposition() {
    // Unless released, the pool record must not outlive the grid it names.
    if (!released && outputGridIndex != 0) context.owner->ReleaseGrid(outputGridIndex);
}

void cSuperposition::ParseName(const std::string& text) {
    const std::size_t open = text.find('{');
    if (open != std::string::npos) entityName = FirstWord(text.substr(0, open));
    if (entityName.empty()) {
        *context.log << "FATAL: could not read the name and \"{\" of an entity in section ["
                     << context.moduleName << "]\n\n"
                     << "[end-entry]";
        throw kSuperpositionKeyword;
    }
}

// Ends with a throw and does not return; KeywordValue relies on this when it goes on to use the
// positions it has just tested.
void cSuperposition::RaiseMissing(const std::string& what) {
    *context.log << "FATAL: could not read \"" << what << "\" keyword in section ["
                 << context.moduleName << "], entity " << entityName << "\n\n"
                 << "[end-entry]";
    throw kSuperpositionKeyword;
}

// The value runs from the first "=" after the keyword to the next ";". For
// every keyword but "entityinputgrid" the character after the keyword is
// passed over before the "=" is searched, so such a keyword needs a blank
// before its "=": the files this reads were written that way.
std::string cSuperposition::KeywordValue(const std::string& body, const std::string& keyword,
                                         std::size_t position, std::size_t& end, bool skipOne) {
    const std::size_t at = body.find(keyword, position);
    if (at == std::string::npos) RaiseMissing(keyword);
    // For "regions = 1 2;" the search starts at 8, where the "=" stands; the value is " 1 2" and
    // `end` becomes 14, just past the ";".
    const std::size_t from = at + keyword.size() + (skipOne ? 1 : 0);
    const std::size_t equals = from < body.size() ? body.find('=', from) : std::string::npos;
    const std::size_t semicolon =
        equals == std::string::npos ? std::string::npos : body.find(';', equals + 1);
    if (semicolon == std::string::npos) RaiseMissing(keyword);
    end = semicolon + 1;
    return body.substr(equals + 1, semicolon - equals - 1);
}

// Each input is a block of three keywords in fixed order: entityinputgrid, regions, weights. Every
// search starts where the last value ended. The result is the position after the last block, or 0
// without inputs, and ParseOutputs searches from there.
std::size_t cSuperposition::ParseInputs(const std::string& body) {
    std::size_t position = 0;
    for (;;) {
        const std::size_t at = body.find("entityinputgrid", position);
        if (at == std::string::npos) break;
        SuperpositionInput input;
        std::size_t end = 0;
        input.gridName = FirstWord(KeywordValue(body, "entityinputgrid", at, end, false));
        input.gridIndex = context.owner->RequireGrid(input.gridName);
        // The data pointer is taken once and used in every step, so the input grid must be in the
        // pool before this entity is built and its data must stay in place.
        input.grid = context.owner->GetGridPool()[input.gridIndex].data;
        ParseRegions(input, KeywordValue(body, "regions", end, end, true));
        ParseWeights(input, KeywordValue(body, "weights", end, end, true));
        position = end;
        inputs.push_back(std::move(input));
    }
    return position;
}

// The list has to name every region in the order of the region numbers, so that position k stands
// for region k. If code 3 is region 1 and code 7 is region 2, "3 7" passes, while "7 3" fails at
// position 1 with 3 named as the expected code.
void cSuperposition::ParseRegions(SuperpositionInput& input, const std::string& value) {
    DiagnosticsLog& log = *context.log;
    std::vector<std::string> tokens;
    SplitString(value, kListDelimiters, tokens, false);
    const int count = static_cast<int>(tokens.size());
    const auto begin = [&] {
        log << "FATAL: \nerror reading regions in " << context.moduleName
            << " entity: " << entityName << ", inputgrid " << input.gridName;
    };
    // A region that this input does not contribute to must still be listed, with weight 0.
    if (count != context.regionCount) {
        begin();
        log << "\nThe number of regions here (" << count << ") does not equal the number of"
            << "\nregions in the regiongrid (" << context.regionCount << ")\n"
            << "[end-entry]";
        throw kSuperpositionRegions;
    }
    // Code of each region number, to name the code expected at a position.
    std::vector<int> codeOf(static_cast<std::size_t>(context.regionCount) + 1, 0);
    // Running downwards lets the smallest code win when several codes share a region number. The
    // index has entries 0..maxRegionCode.
    for (int code = context.maxRegionCode; code >= 0 && context.regionIndex != nullptr; --code) {
        const int region = context.regionIndex[code];
        if (region >= 1 && region <= context.regionCount) codeOf[region] = code;
    }
    for (int k = 1; k <= count; ++k) {
        const int v = ToInt(tokens[k - 1]);
        const int region = RegionNumber(v, context.regionIndex, context.maxRegionCode);
        input.regionCodes.push_back(v);
        if (region == k) continue;
        begin();
        if (region != 0) {
            log << "\nregion on position " << k << " in the region list should have value "
                << codeOf[k] << "\nbut was read as " << v
                << "\nAll regions must be listet in ascending order here\n";
        } else {
            log << "\nregion on position " << k << " was read as " << v
                << "\nThere is now region with this code in the region grid\n"
                << "\nOnly the region codes from the region grid must be listet in ascending "
                   "order here\n";
        }
        log << "regardless of their actual weight for this superposition instance\n"
            << "[end-entry]";
        throw kSuperpositionRegions;
    }
}

// Weights are matched to regions by position only, so both lists must have the same length.
// ParseRegions has to run first, as it fills the codes counted here.
void cSuperposition::ParseWeights(SuperpositionInput& input, const std::string& value) {
    std::vector<std::string> tokens;
    SplitString(value, kListDelimiters, tokens, false);
    if (tokens.size() != input.regionCodes.size()) {
        *context.log << "FATAL: \nerror reading weights for regions in " << context.moduleName
                     << " entity: " << entityName << ", inputgrid " << input.gridName
                     << "\nThe number of regions (" << static_cast<int>(input.regionCodes.size())
                     << ") does not equal the number of weights ("
                     << static_cast<int>(tokens.size()) << ")\n"
                     << "[end-entry]";
        throw kSuperpositionWeights;
    }
    // A token that is not a number reads as 0; CheckWeightSums then rejects the entity unless the
    // other weights of that region still add up to 1.
    for (const std::string& token : tokens)
        input.weights.push_back(std::strtod(token.c_str(), nullptr));
}

// The weights of every region must make a partition of unity over the
// inputs, so that the superposition neither creates nor loses mass.
void cSuperposition::CheckWeightSums() {
    const int n = static_cast<int>(inputs.size());
    // One flat table with a row per region number and a column per input. With 2 inputs, the
    // weight of region 3 for the second input is at 3 * 2 + 1 = 7. Row 0 stays 0, since region
    // numbers start at 1.
    regionWeights.assign(static_cast<std::size_t>(context.regionCount + 1) * n, 0.0);
    for (int k = 1; k <= context.regionCount; ++k) {
        // With regions but no inputs the sum stays 0, so such an entity fails here.
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const double w = inputs[i].weights[k - 1];
            regionWeights[static_cast<std::size_t>(k) * n + i] = w;
            sum += w;
        }
        // Written so that a weight that is not a number fails too.
        if (!(std::fabs(sum - 1.0) <= kWeightSumTolerance)) {
            *context.log << "FATAL: \nerror reading weights for regions in " << context.moduleName
                         << "\nentity: " << entityName << "\nregion " << k
                         << ": The sum of all weights is not 1.0 but " << sum << " \n"
                         << "[end-entry]";
            throw kSuperpositionWeights;
        }
    }
}

// All four searches start at the same position, so these keywords may stand in any order after the
// last input block.
void cSuperposition::ParseOutputs(const std::string& body, std::size_t position) {
    std::size_t end = 0;
    outputFileName = FirstWord(KeywordValue(body, "outputgrid", position, end, true));
    writeCode = ToInt(KeywordValue(body, "writecode", position, end, true));
    outputTable = FirstWord(KeywordValue(body, "outputtable", position, end, true));
    statCode = ToInt(KeywordValue(body, "statcode", position, end, true));
}

void cSuperposition::FindRegionLayers() {
    inputGrids.clear();
    // Keeps the order of the inputs, because entry i here belongs to column i of the weight table.
    for (const SuperpositionInput& input : inputs) inputGrids.push_back(input.grid);
    if (context.regionIndex == nullptr) {
        context.regionCount = 0;
        return;
    }
    const char* regionNames[3] = {"regression_regions", "regression_regions2",
                                  "regression_regions3"};
    const char* weightNames[3] = {"regression_weights1", "regression_weights2",
                                  "regression_weights3"};
    // One layer per region up to three: 1 region needs only the first pair of grids, 5 regions
    // need all three pairs.
    layerCount = std::clamp(context.regionCount, 1, 3);
    GridPoolEntry* pool = context.owner->GetGridPool();
    for (int l = 0; l < layerCount; ++l) {
        regions[l] = pool[context.owner->RequireGrid(regionNames[l])].data;
        layerWeights[l] = pool[context.owner->RequireGrid(weightNames[l])].data;
    }
    // This grid is optional. Index 0 means it was not found, and the null pointer then makes
    // IsOwnCell accept every cell that has a zone.
    const int instance = context.owner->FindGrid("MPIRegions", true);
    instanceRegions = instance != 0 ? pool[instance].data : nullptr;
}

void cSuperposition::RegisterOutputGrid() {
    const int index = context.owner->FindFreeGridIndex();
    // A full pool shows up as an index beyond the last valid one, so this test must come before
    // the grid is allocated and registered.
    if (index > kMaxGridIndex) {
        *context.log << "FATAL: no free grid anymore, allowed number of grids is " << 1000 << "!"
                     << "[end-entry]";
        throw kPoolFullFailure;
    }
    outputGrid =
        AllocateGrid(*context.log, context.firstRow, context.lastRow, context.ncols, context.nrows);
    // Gives the grid defined values before the first Compute: 0 in cells with a zone, nodata
    // elsewhere.
    for (int r = context.firstRow; r <= context.lastRow; ++r) {
        for (int c = 1; c <= context.ncols; ++c)
            outputGrid[r][c] = context.zoneGrid[r][c] > context.nodata ? 0.0 : context.nodata;
    }
    context.owner->RegisterGrid(index, outputFileName, outputGrid, nullptr, 1, entityName,
                                writeCode, context.firstRow, context.lastRow);
    outputGridIndex = index;
}

// Works on a private copy of the zone table with the first two fields set to 0, so entities do not
// add into each other's records. The statistics object gets a raw pointer to this copy, so `zones`
// must not be resized while that object exists.
void cSuperposition::MakeStatistics() {
    zones.assign(static_cast<std::size_t>(context.zoneCount) + 1, ZoneRecord{});
    for (int z = 0; z <= context.zoneCount && context.zoneTable != nullptr; ++z) {
        const ZoneRecord& zone = context.zoneTable[z];
        zones[z] = ZoneRecord{0.0, 0.0, zone.code, zone.relativeArea, zone.weightSum};
    }
    int error = 0;
    statistics = std::make_unique<zonalstatistic>(
        error, *context.log, context.registry, context.registrySize, context.relCellArea,
        context.nrows, context.ncols, zones.data(), context.zoneCount, statCode,
        kStatisticsPrecision, outputTable, context.outputDirectory, context.selectedCount,
        context.selectedCodes);
    // Thrown as an int so that the module's constructor passes the code on unchanged.
    if (error != 0) throw error;
    ClaimStatisticsFile(context.runFiles, *context.log, *statistics, context.moduleName,
                        "entity " + entityName);
    statistics->WriteHeader(entityName, context.moduleName, context.registry, context.registrySize);
}

// Call before Compute and WriteStatistics of the same step: the date kept here is the one the
// statistics row is closed with.
void cSuperposition::BeginStep(long hour_, long day_, long month_, long year_) {
    hour = hour_;
    day = day_;
    month = month_;
    year = year_;
    if (statistics) statistics->BeginStep();
}

bool cSuperposition::IsOwnCell(int row, int col) const {
    // The negated comparison also rejects a zone value that is not a number.
    if (!(context.zoneGrid[row][col] > context.nodata)) return false;
    return instanceRegions == nullptr || instanceRegions[row][col] == instanceNumber;
}

// Fields that are the same for all rows are filled once in `shared`. Each row then works on its
// own copy and gets only its own output row to write, so rows can run in parallel without locks.
void cSuperposition::Compute() {
    if (released) return;
    SuperpositionRow shared;
    shared.inputs = inputGrids.data();
    shared.inputCount = static_cast<int>(inputGrids.size());
    shared.regionWeights = regionWeights.data();
    shared.regionIndex = context.regionIndex;
    shared.maxRegionCode = context.maxRegionCode;
    shared.layerCount = layerCount;
    shared.instanceNumber = instanceNumber;
    shared.nodata = context.nodata;
    double** out = outputGrid;
    ForEachRowInParallel(context.firstRow, context.lastRow, [&](int r) {
        SuperpositionRow row = shared;
        row.row = r;
        // Layer, zone and instance grids are passed as pointers to this row, whereas the inputs
        // are passed as whole grids together with the row number.
        for (int l = 0; l < layerCount; ++l) row.layers[l] = {regions[l][r], layerWeights[l][r]};
        row.zone = context.zoneGrid[r];
        row.instance = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
        const RowColumnRange range = context.ranges[r];
        // Cuts the range to the valid columns: 0..105 with 100 columns becomes 1..100.
        SuperposeRow(row, std::max(range.first, 1), std::min(range.last, context.ncols), out[r]);
    });
}

void cSuperposition::WriteStatistics() {
    if (released) return;
    context.owner->UpdatePoolGrid(outputGridIndex, 1, 0);
    // The cell list is built once, in the first call with statistics enabled, and reused in later
    // steps. It therefore relies on the zone grid, the row ranges and the instance grid staying
    // the same. Cells that are not this instance's own get -1 instead of a zone index.
    if (statistics->IsEnabled() && !statisticsCells.Built()) {
        statisticsCells.Build(context.firstRow, context.lastRow, context.ranges, context.zoneCount,
                              *statistics, [&](int r, int c) {
                                  return c >= 1 && c <= context.ncols && IsOwnCell(r, c)
                                             ? ZoneIndexOf(context.zoneGrid[r][c],
                                                           context.zoneIndex, context.maxZoneCode)
                                             : -1;
                              });
    }
    statisticsCells.AddGrid(*statistics, outputGrid,
                            RowsWorthParallel(context.firstRow, context.lastRow));
    // Takes the date with the year first, the reverse of BeginStep.
    statistics->EndStep(year, month, day, hour);
}

void cSuperposition::FlushBuffers() {
    // The pointer is null after Release, so a late flush does nothing.
    if (statistics) statistics->FlushBuffer();
}

void cSuperposition::HandleRowBuffers(RowBufferAction action) {
    if (statistics) statistics->HandleRows(action);
}

// The order matters. The flag goes first so that neither a second call nor the destructor releases
// the pool record again. The record goes before the grid it points to, and the statistics are
// finished and destroyed before the zone records they were given.
void cSuperposition::Release() {
    if (released) return;
    released = true;
    context.owner->ReleaseGrid(outputGridIndex);
    outputGrid.reset();
    if (statistics) statistics->Finish();
    statistics.reset();
    zones.clear();
}
