// Interception with vegetation layers (module "interception_model").
#pragma once

#include "framework/modules/teilmod.h"

class interzeptionsmodellklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[interception_model]"; failures go to `error`.
    interzeptionsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                              StatisticsRegistryEntry* registry, int registrySize,
                              const ModuleArguments& args);
    virtual void FlushBuffers();
    // Interception method; 11 or more runs interception before snow.
    int GetMethod() const { return method; }

  protected:
    int method = 0;
};
