// Soil model with runoff generation (section "soil_model").
#pragma once

#include "framework/modules/teilmod.h"

// The soil-model grids that the daily vegetation update rewrites (null when
// the soil model made none).
struct SoilVegetationGrids {
    double** soilStorageOld = nullptr;          // relative water content of the root zone [-]
    double** saturatedSoilPartition = nullptr;  // [-]
    double** inactiveFieldCapacity = nullptr;   // below the roots [mm]
    double** inactiveSoilMoisture = nullptr;    // relative filling below the roots [-]
};

class bodenmodellklasse : public teilmodellklasse {
  public:
    bodenmodellklasse(DiagnosticsLog& diagnostics, const std::string& title,
                      const ModuleArguments& args)
        : teilmodellklasse(diagnostics, title, args, 1) {}

    // Chooses once the water input grid of the soil model.
    virtual void SelectInputGrid(bool interceptionBeforeSnow);
    // Per-subbasin runoff [tracer][subbasin] when the switch is exactly 1, else null.
    virtual double** GetSubbasinRunoff();
    // Name of the storage content file when the module is on, else null.
    virtual const char* GetStorageFileName();
    // Read mode of the storage content file.
    int GetStorageReadMode() const { return storageReadMode; }
    const SoilVegetationGrids& GetVegetationGrids() const { return vegetationGrids; }
    // The soil model's own subbasins (from "zonegrid_soilmodel"); empty while off.
    ModuleZones& GetZones() { return zones; }

  protected:
    double** subbasinRunoff = nullptr;  // [mm]
    int storageReadMode = 0;
    SoilVegetationGrids vegetationGrids;
    ModuleZones zones;
};
