// One entity of the regional superposition: a named output grid made of
// pool grids weighted per region, with its own statistics file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/row_buffer_action.h"
#include "framework/zone_cells.h"
#include "framework/zone_structure.h"

class DiagnosticsLog;
class modelobject;
class zonalstatistic;
class RunFiles;
struct StatisticsRegistryEntry;

// Failure codes of the superposition's section.
inline constexpr int kSuperpositionKeyword = 133;
inline constexpr int kSuperpositionRegions = 134;
inline constexpr int kSuperpositionWeights = 135;

// What an entity takes over from its module.
struct SuperpositionContext {
    modelobject* owner = nullptr;  // the module: pool lookups, registration, grid output
    DiagnosticsLog* log = nullptr;
    std::string moduleName;
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    double nodata = -9999.0;
    ZoneIndexMap zoneIndex = nullptr;  // zone code 0..maxZoneCode to zone index
    int maxZoneCode = 0;
    ZoneTable zoneTable = nullptr;  // records 0..zoneCount
    int zoneCount = 0;
    const RowColumnRange* ranges = nullptr;  // rows 1..nrows
    double** zoneGrid = nullptr;
    double** relCellArea = nullptr;    // weights of the statistics, or null
    const int* regionIndex = nullptr;  // region code 0..maxRegionCode to region number
    int regionCount = 0;               // 0 without a region index
    int maxRegionCode = 0;
    StatisticsRegistryEntry* registry = nullptr;
    int registrySize = 0;
    const char* outputDirectory = nullptr;
    RunFiles* runFiles = nullptr;  // the run's inputs and outputs (null: none kept)
    int selectedCount = 0;
    const int* selectedCodes = nullptr;
};

// One input of an entity.
struct SuperpositionInput {
    std::string gridName;
    int gridIndex = 0;
    double** grid = nullptr;
    std::vector<int> regionCodes;  // in region order
    std::vector<double> weights;   // one per region, in region order
};

class cSuperposition {
  public:
    // Builds the entity from its text (name, "{", input blocks, output
    // keywords, "}"); failures are logged and thrown as their exit code.
    cSuperposition(const SuperpositionContext& context, const std::string& text);
    virtual ~cSuperposition();

    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Aggregates and writes the output grid by its write code and adds the
    // step to the statistics file.
    virtual void WriteStatistics();
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    // Superposes the inputs into the output grid, in parallel over rows.
    virtual void Compute();
    // Frees the output grid and its pool record and finishes the statistics.
    virtual void Release();

    // Date of the step and the start of the step's statistics.
    void BeginStep(long hour, long day, long month, long year);

    const std::string& GetEntityName() const { return entityName; }
    const std::vector<SuperpositionInput>& GetInputs() const { return inputs; }
    int GetOutputGridIndex() const { return outputGridIndex; }
    double** GetOutputGrid() const { return outputGrid; }
    const std::string& GetOutputFileName() const { return outputFileName; }
    int GetWriteCode() const { return writeCode; }
    const std::string& GetOutputTable() const { return outputTable; }
    int GetStatCode() const { return statCode; }

  private:
    void ParseName(const std::string& text);
    // Reads the input blocks from `body`; returns the position after the last.
    std::size_t ParseInputs(const std::string& body);
    void ParseRegions(SuperpositionInput& input, const std::string& value);
    void ParseWeights(SuperpositionInput& input, const std::string& value);
    void CheckWeightSums();
    void ParseOutputs(const std::string& body, std::size_t position);
    void RegisterOutputGrid();
    void MakeStatistics();
    void FindRegionLayers();
    // The text of `keyword`'s value at or after `position`; `end` receives
    // the position after its ";". A missing keyword or value is fatal.
    std::string KeywordValue(const std::string& body, const std::string& keyword,
                             std::size_t position, std::size_t& end, bool skipOne);
    [[noreturn]] void RaiseMissing(const std::string& what);
    bool IsOwnCell(int row, int col) const;

    SuperpositionContext context;
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    std::string entityName;
    std::vector<SuperpositionInput> inputs;
    std::vector<double> regionWeights;  // [region * inputCount + input], regions 1..regionCount
    std::vector<double**> inputGrids;
    GridStorage outputGrid;
    int outputGridIndex = 0;
    std::string outputFileName;
    int writeCode = 0;
    std::string outputTable;
    int statCode = 0;
    std::vector<ZoneRecord> zones;  // records 0..zoneCount of the statistics
    std::unique_ptr<zonalstatistic> statistics;
    ZoneCells statisticsCells;  // the entity's own cells, by zone
    double** regions[3] = {nullptr, nullptr, nullptr};
    double** layerWeights[3] = {nullptr, nullptr, nullptr};
    int layerCount = 0;
    double** instanceRegions = nullptr;  // "MPIRegions"; null: every cell is ours
    int instanceNumber = 0;
    bool released = false;
};
