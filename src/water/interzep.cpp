#include "water/interzep.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                     StatisticsRegistryEntry* /*registry*/,
                                                     int /*registrySize*/,
                                                     const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "interception_model", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
    });
}

void interzeptionsmodellklasse::FlushBuffers() {}
