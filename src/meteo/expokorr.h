// Correction of radiation and temperature by slope, exposition and shading
// (module "radiation_correction").
#pragma once

#include "framework/modules/teilmod.h"

class expokorrklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[radiation_correction]"; failures go to `error`.
    expokorrklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                   int registrySize, const ModuleArguments& args);
    // The correction factor grid when the module's switch is exactly 1, else null.
    virtual double** GetRadiationCorrectionGrid();

  protected:
    double** radiationCorrection = nullptr;  // [-]
};
