// Interception with vegetation layers (module "interception_model").
//
// Per cell and vegetation layer a canopy store fills from the water falling
// onto the layer and evaporates against the evapotranspiration module's
// demand, which it lowers by what it takes; the throughfall of the lowest
// layer ("throughfall0") is the water input of the snow or the soil model.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/modules/teilmod.h"
#include "framework/row_buffer_action.h"
#include "framework/zone_cells.h"
#include "parameters/landuse.h"
#include "water/interception_kernel.h"

class interzeptionsmodellklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[interception_model]"; failures go to `error`.
    interzeptionsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                              StatisticsRegistryEntry* registry, int registrySize,
                              const ModuleArguments& args);
    ~interzeptionsmodellklasse() override;

    void TimeStep(long hour, long day, long month, long year) override;
    void InitTracers(int& error, int count, tracerclass* definitions,
                     StatisticsRegistryEntry* registry, int registrySize) override;
    void FreeTracers() override;
    void ReleaseModule() override;
    virtual void FlushBuffers();
    // Marks the rows its statistics files hold as rows of finished steps, or,
    // after a failure, appends them and drops the rows of the failed step.
    void HandleRowBuffers(RowBufferAction action);
    // The method while the module is on, else 0; 11 or more runs
    // interception before snow.
    virtual int GetInterceptionMethod() const { return flowControl > 0 ? method : 0; }
    int GetMethod() const { return method; }
    int GetLayerCount() const { return layerCount; }
    // The glacier share [-] of every cell, the grid the run hands to every
    // module (the snow module's); null without glaciers.
    void SetGlacierGrid(double** share) { glacierGrid = share; }

  protected:
    // The grids of one layer l (0 = the cell totals, 1..L the vegetation
    // layers); the land-use parameter grids exist for l >= 1 only.
    struct Layer {
        double** landuse = nullptr;            // land-use table entry per cell
        double** leafAreaIndex = nullptr;      // [m2/m2]
        double** cover = nullptr;              // vegetation coverage degree [-]
        double** potTranspiration = nullptr;   // lowered by the interception [mm]
        double** potInterception = nullptr;    // potential interception evaporation [mm]
        double** realTranspiration = nullptr;  // looked up, not used by the step [mm]
        double** evaporation = nullptr;        // own: interception evaporation [mm]
        double** storage = nullptr;            // own: canopy store [mm]
        double** throughfall = nullptr;        // own [mm]
        int evaporationIndex = 0;
        int storageIndex = 0;
        int throughfallIndex = 0;
        std::string evaporationFile;
        std::string storageFile;
        std::string throughfallFile;
        std::string evaporationStatFile;
        std::string storageStatFile;
        std::string throughfallStatFile;
        std::vector<ZoneRecord> evaporationZones;
        std::vector<ZoneRecord> storageZones;
        std::vector<ZoneRecord> throughfallZones;
        std::unique_ptr<zonalstatistic> evaporationStat;
        std::unique_ptr<zonalstatistic> storageStat;
        std::unique_ptr<zonalstatistic> throughfallStat;
    };

    // Row r of one layer's grids.
    struct LayerRow {
        const double* landuse = nullptr;
        const double* leafAreaIndex = nullptr;
        const double* cover = nullptr;
        const double* potInterception = nullptr;
        double* potTranspiration = nullptr;
        double* storage = nullptr;
        double* evaporation = nullptr;
        double* throughfall = nullptr;
    };

    void ReadSection();
    void LookUpGrids();
    void RegisterLayerGrids(StatisticsRegistryEntry* registry, int registrySize);
    void MakeStatistics(Layer& layer, int l, StatisticsRegistryEntry* registry, int registrySize);
    // What a thread's rows reuse: the layers' row pointers and, with
    // several layers, the columns of the cells stepped through the layers
    // with what falls onto the current layer.
    struct RowScratch {
        std::vector<LayerRow> layers;
        std::vector<int> columns;
        std::vector<double> falling;
    };
    void SetUpLayerRows(int r, std::vector<LayerRow>& rows) const;
    // One row of the step; returns the number of active cells whose water
    // input was nodata.
    long StepRow(int r, RowScratch& scratch) const;
    // The kernels below take the method as Method: 1 evaporates against the
    // potential transpiration, 2 against the potential interception
    // evaporation, 0 not at all, as the module's method does.
    int EvaporationKind() const {
        if (EvaporatesAgainstTranspiration(method)) return 1;
        return EvaporatesAgainstInterception(method) ? 2 : 0;
    }
    template <int Method>
    void StepLayers(const std::vector<LayerRow>& rows, const int* columns, double* falling,
                    std::size_t n) const;
    template <int Method>
    long StepRowOneLayer(int r, const std::vector<LayerRow>& rows) const;
    void BypassCell(const std::vector<LayerRow>& rows, int c, double input) const;
    // IntercepCap of each land-use table entry, h_SI where the table gives
    // none (entry 0: h_SI) [mm per unit leaf area index].
    void TabulateCapacityPerLai();
    // Store capacity of a layer of land use `landuse` [mm]: per unit leaf
    // area index times the index; a nodata index holds no water.
    double Capacity(double landuse, double leafAreaIndex) const {
        if (!(leafAreaIndex > 0.0)) return 0.0;
        const int entry = LanduseTableIndex(landuse, static_cast<int>(capacityPerLai.size()) - 1);
        return capacityPerLai[static_cast<std::size_t>(entry)] * leafAreaIndex;
    }
    // Inline: every cell loop of the module asks it.
    bool IsActive(int r, int c) const {
        if (zoneGrid[r][c] == nodataValue) return false;
        return instanceRegions == nullptr || instanceRegions[r] == nullptr ||
               instanceRegions[r][c] == static_cast<double>(processNumber);
    }
    std::vector<ZoneCells::Source> StatisticsSources();

    int method = 0;
    int layerCount = 1;              // L
    std::vector<Layer> layers;       // entries 0..L
    double** waterInput = nullptr;   // [mm]
    double** elevation = nullptr;    // looked up, not used by the step [m]
    double** glacierGrid = nullptr;  // glacier share, or null; handed over by the run
    int waterInputIndex = 0;
    int evaporationStatCode = 0;
    int storageStatCode = 0;
    int throughfallStatCode = 0;
    int evaporationWriteCode = 0;
    int storageWriteCode = 0;
    int throughfallWriteCode = 0;
    double maxWaterLayerPerLAI = 0.0;  // h_SI: capacity per unit leaf area index [mm]
    double dayOfYear = 0.0;
    std::vector<double> capacityPerLai;  // by land-use table entry, set at the first step
    ZoneCells zoneCells;                 // the statistics cells, built at the first step
};
