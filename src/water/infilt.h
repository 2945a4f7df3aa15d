// Infiltration (module "infiltration_model"); the same object is the soil model.
#pragma once

#include "water/bodenmod.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
  public:
    // Reads "[infiltration_model]"; failures go to `error`.
    infiltrationsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                              StatisticsRegistryEntry* registry, int registrySize,
                              const ModuleArguments& args);

    // Its own statistics buffers, then those of the soil model.
    virtual void FlushBuffers();
};
