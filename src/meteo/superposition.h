// Superposition of the interpolation results by regions.
#pragma once

#include "framework/modules/teilmod.h"

class RegionalSuperposition : public teilmodellklasse {
  public:
    // Reads the module's section "[RegionalSuperposition]"; raises its failure code itself.
    RegionalSuperposition(int& error, DiagnosticsLog& diagnostics,
                          StatisticsRegistryEntry* registry, int registrySize,
                          const ModuleArguments& args, int regionCount, int maxRegionCode,
                          int* regionIndex);
    // Statistics of all superposition entities.
    virtual void WriteStatistics();
    virtual void FlushBuffers();
};
