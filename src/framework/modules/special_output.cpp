#include "framework/modules/special_output.h"

SpecialOutputClass::SpecialOutputClass(int& error, DiagnosticsLog& diagnostics,
                                       StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                                       const ModuleArguments& args, int /*extra*/)
    : teilmodellklasse(diagnostics, "special_output", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(false);
        CloseSectionFile();
    });
}

void SpecialOutputClass::CollectStepValues(long /*hour*/, long /*day*/, long /*month*/,
                                           long /*year*/, int /*instance*/, int /*reserved*/) {}

void SpecialOutputClass::FlushBuffers() {}
