#include "water/etpetr.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                   StatisticsRegistryEntry* /*registry*/,
                                                   int /*registrySize*/,
                                                   const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "evapotranspiration", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
    });
}

void verdunstungsmodellklasse::LinkSoilStorageGrids() {}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
    if (flowControl != 0) radiationCorrection = grid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
    if (flowControl != 0) snowStorage = grid;
}

void verdunstungsmodellklasse::SetSnowMethod(int method) { snowMethod = method; }

void verdunstungsmodellklasse::ReadLakeModelSection(const char* /*sectionName*/) {}

void verdunstungsmodellklasse::PotentialEvapotranspirationStep(long /*hour*/, long /*day*/,
                                                               long /*month*/, long /*year*/) {}

void verdunstungsmodellklasse::SnowEvaporationStep(long /*hour*/, long /*day*/, long /*month*/,
                                                   long /*year*/) {}

void verdunstungsmodellklasse::RealEvapotranspirationStep(long /*hour*/, long /*day*/,
                                                          long /*month*/, long /*year*/) {}

void verdunstungsmodellklasse::FlushBuffers() {}
