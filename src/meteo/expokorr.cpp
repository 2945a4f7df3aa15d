#include "meteo/expokorr.h"

expokorrklasse::expokorrklasse(int& error, DiagnosticsLog& diagnostics,
                               StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                               const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "radiation_correction", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        CloseSectionFile();
    });
}

double** expokorrklasse::GetRadiationCorrectionGrid() {
    return flowControl == 1 ? radiationCorrection : nullptr;
}
