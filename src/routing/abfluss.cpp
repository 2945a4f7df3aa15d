#include "routing/abfluss.h"

abflussmodellklasse::abflussmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                         StatisticsRegistryEntry* /*registry*/,
                                         int /*registrySize*/, const ModuleArguments& args,
                                         int /*storageReadMode*/)
    : teilmodellklasse(diagnostics, "routing_model", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
    });
}

void abflussmodellklasse::InitLakeGrids() {}

void abflussmodellklasse::SetSubbasinRunoff(double** runoff) {
    if (flowControl != 0) subbasinRunoff = runoff;
}

void abflussmodellklasse::InitRouting() {}

void abflussmodellklasse::SetRiverflowTable(double** /*table*/) {}

void abflussmodellklasse::ReadStorageSection(const char* /*fileName*/, int /*readMode*/) {}

void abflussmodellklasse::FlushBuffers() {}
