#include "meteo/expokorr.h"

double** expokorrklasse::GetRadiationCorrectionGrid() {
    return flowControl == 1 ? radiationCorrection : nullptr;
}
