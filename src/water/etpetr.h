// Potential and real evapotranspiration (module "evapotranspiration").
#pragma once

#include "framework/modules/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[evapotranspiration]"; failures go to `error`.
    verdunstungsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                             StatisticsRegistryEntry* registry, int registrySize,
                             const ModuleArguments& args);
    // Looks up the soil model's "soil_storage" and "available_soil_moisture".
    virtual void LinkSoilStorageGrids();
    virtual void SetRadiationCorrectionGrid(double** grid);
    virtual void SetSnowStorageGrid(double** grid);
    // Snow method number (0 when the snow model is off).
    virtual void SetSnowMethod(int method);
    virtual void ReadLakeModelSection(const char* sectionName);
    virtual void PotentialEvapotranspirationStep(long hour, long day, long month, long year);
    virtual void SnowEvaporationStep(long hour, long day, long month, long year);
    virtual void RealEvapotranspirationStep(long hour, long day, long month, long year);
    virtual void FlushBuffers();

  protected:
    double** radiationCorrection = nullptr;  // [-]
    double** snowStorage = nullptr;          // solid snow storage [mm]
    int snowMethod = 0;
};
