// Snow, glaciers and permafrost (module "snow_model").
#pragma once

#include "framework/modules/teilmod.h"

class schneemodellklasse : public teilmodellklasse {
  public:
    // Reads the module's section "[snow_model]"; failures go to `error`.
    schneemodellklasse(int& error, DiagnosticsLog& diagnostics, StatisticsRegistryEntry* registry,
                       int registrySize, const ModuleArguments& args);
    virtual void SetRadiationCorrectionGrid(double** grid);
    // "snowstorage_solid" when the module is on, else null.
    virtual double** GetSnowStorageGrid();
    // Snow method number when the module is on, else 0.
    virtual int GetSnowMethod() const;
    virtual void SelectInputGrid(bool interceptionBeforeSnow);
    virtual void ReadLakeModelSection(const char* sectionName);
    // Keeps the soil model's per-subbasin runoff (glacier runoff is added to it).
    virtual void SetSubbasinRunoff(double** runoff);
    virtual void ReadStorageSection(const char* fileName, int readMode);
    virtual void FlushBuffers();

  protected:
    double** radiationCorrection = nullptr;  // [-]
    double** snowStorageSolid = nullptr;     // [mm]
    double** subbasinRunoff = nullptr;       // [mm]
    int snowMethod = 0;
};
