// Infiltration (module "infiltration_model"); the same object is the soil model.
#pragma once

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

    // Its own statistics buffers, then those of the soil model.
    void FlushBuffers() override;
    int GetInfiltrationSwitch() const { return infiltrationSwitch; }

  protected:
    void ReadInfiltrationSection();

    std::string title = "infiltration_model";
    int infiltrationSwitch = 0;
};
