#include "water/infilt.h"

infiltrationsmodellklasse::infiltrationsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                     StatisticsRegistryEntry* /*registry*/,
                                                     int /*registrySize*/,
                                                     const ModuleArguments& args)
    : bodenmodellklasse(diagnostics, "infiltration_model", args) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
    });
}

void infiltrationsmodellklasse::FlushBuffers() {}
