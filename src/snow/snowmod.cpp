#include "snow/snowmod.h"

schneemodellklasse::schneemodellklasse(int& error, DiagnosticsLog& diagnostics,
                                       StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                                       const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "snow_model", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
    });
}

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
    if (flowControl != 0) radiationCorrection = grid;
}

double** schneemodellklasse::GetSnowStorageGrid() {
    return flowControl != 0 ? snowStorageSolid : nullptr;
}

int schneemodellklasse::GetSnowMethod() const { return flowControl > 0 ? snowMethod : 0; }

void schneemodellklasse::SelectInputGrid(bool /*interceptionBeforeSnow*/) {}

void schneemodellklasse::ReadLakeModelSection(const char* /*sectionName*/) {}

void schneemodellklasse::SetSubbasinRunoff(double** runoff) {
    if (flowControl != 0) {
        subbasinRunoff = runoff;
        initialized = 1;
    }
}

void schneemodellklasse::ReadStorageSection(const char* /*fileName*/, int /*readMode*/) {}

void schneemodellklasse::FlushBuffers() {}
