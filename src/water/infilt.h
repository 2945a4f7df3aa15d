// Infiltration (module "infiltration_model"); the same object is the soil
// model. Before each soil step it splits every cell's water input into what
// the soil takes in and an infiltration excess, which the soil step adds to
// the cell's direct runoff.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/zone_cells.h"
#include "water/bodenmod.h"

// The infiltration switch is on while the soil model is off.
inline constexpr int kInfiltrationWithoutSoilModel = 47;

class infiltrationsmodellklasse : public bodenmodellklasse {
  public:
    // Builds the soil model from "[soil_model]", then reads
    // "[infiltration_model]"; failures go to `error`.
    infiltrationsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                              StatisticsRegistryEntry* registry, int registrySize,
                              const ModuleArguments& args);
    ~infiltrationsmodellklasse() override;

    // The infiltration (switch 1), then the soil model's step.
    void TimeStep(long hour, long day, long month, long year) override;
    // Its own statistics buffers, then those of the soil model.
    void FlushBuffers() override;
    void HandleRowBuffers(RowBufferAction action) override;
    void ReleaseModule() override;
    int GetInfiltrationSwitch() const { return infiltrationSwitch; }

  protected:
    void ReadInfiltrationSection(StatisticsRegistryEntry* registry, int registrySize);
    void ReadInfiltrationValues();
    void RegisterInfiltrationGrids(StatisticsRegistryEntry* registry, int registrySize);
    // Read mode 1: the flags the earlier run left, from the flag grid's file.
    void ReadSaturationFlags();
    // One row of the infiltration part.
    // With `markLand`, the row also marks whether a soil cell's glacier
    // share moved, as MarkMovedLandRow does.
    void InfiltrateRow(int r, bool markLand);
    template <bool kGlacier, bool kLayers, bool kMarkLand>
    void InfiltrateRowOf(int r);
    void BuildExcessCells();
    void AddExcessStatistics(RowTeam& team);

    std::string title = "infiltration_model";
    int infiltrationSwitch = 0;
    double infiltrationInterval = 0.0;  // [min]
    std::string excessGridName;
    int excessWriteCode = 0;
    std::string excessStatisticsName;
    int excessStatisticsCode = 0;
    std::string saturationGridName;
    int saturationWriteCode = 0;
    double macroporeShare = 0.0;          // P: share of the excess entering through macropores [-]
    double** fillablePorosity = nullptr;  // "fillable_porosity", rewritten every step [-]
    double** saturation = nullptr;        // own "infiltration_saturation": 1 = saturated
    int excessIndex = 0;
    int saturationIndex = 0;
    std::vector<double> cellSuction;  // psi of the cell's soil [mm]
    std::vector<ZoneRecord> excessZones;
    std::unique_ptr<zonalstatistic> excessStatistics;
    ZoneCells excessCells;  // the statistics cells, built at the first step
};
