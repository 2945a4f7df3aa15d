#include "meteo/superposition.h"

RegionalSuperposition::RegionalSuperposition(int& error, DiagnosticsLog& diagnostics,
                                             StatisticsRegistryEntry* /*registry*/,
                                             int /*registrySize*/, const ModuleArguments& args,
                                             int /*regionCount*/, int /*maxRegionCode*/,
                                             int* /*regionIndex*/)
    : teilmodellklasse(diagnostics, "RegionalSuperposition", args, 1) {
    error = 0;
    ReadModuleSection(true);
    CloseSectionFile();
}

void RegionalSuperposition::WriteStatistics() {}

void RegionalSuperposition::FlushBuffers() {}
