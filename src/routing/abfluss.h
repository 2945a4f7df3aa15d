// Routing of subbasin runoff through channels, lakes and reservoirs
// (module "routing_model").
#pragma once

#include "framework/modules/teilmod.h"

class abflussmodellklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[routing_model]"; failures go to `error`.
    abflussmodellklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                        int registrySize, const ModuleArguments& args, int storageReadMode);
    virtual void InitLakeGrids();
    // Keeps the soil model's per-subbasin runoff [mm].
    virtual void SetSubbasinRunoff(double** runoff);
    // Routes the start discharges once.
    virtual void InitRouting();
    virtual void SetRiverflowTable(double** table);
    virtual void ReadStorageSection(const char* fileName, int readMode);
    virtual void FlushBuffers();

  protected:
    double** subbasinRunoff = nullptr;  // [mm]
};
