#include "water/infilt.h"

infiltrationsmodellklasse::infiltrationsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                     StatisticsRegistryEntry* /*registry*/,
                                                     int /*registrySize*/,
                                                     const ModuleArguments& args)
    : bodenmodellklasse(diagnostics, "infiltration_model", args) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
        if (flowControl > 0) RankSoilModelZones(zones);
    });
}

void infiltrationsmodellklasse::FlushBuffers() {}
