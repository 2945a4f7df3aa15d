/*
 * Forms the slope, psychrometric and resistance terms of the combination equation; RoughnessTerm
 * and DayShelter depend on one argument each, which lets the inline Layer keep their results until
 * that argument changes.
 */
#include "water/penman_monteith.h"

#include <cmath>

namespace penman_monteith {

double SaturationSlope(double temperature) {
    const double inverse = 1.0 / (237.3 + temperature);
    return 25029.0 * std::exp(17.26 * temperature * inverse) * inverse * inverse;
}

double PsychrometricConstant(double temperature, double pressure) {
    return 1.6158 * pressure / (2500.8 - 2.372 * temperature);
}

double SlopeOverPsychrometric(double temperature, double pressure) {
    // Delta * (2500.8 - 2.372 T) / (1.6158 p): one division fewer.
    return SaturationSlope(temperature) * (2500.8 - 2.372 * temperature) / (1.6158 * pressure);
}

double RoughnessTerm(double roughness) {
    // ln(20 / z0) as ln 20 - ln z0.
    const double l = 2.9957322735539909 - std::log(roughness);
    return 4.72 * l * l;
}

double AerodynamicResistance(double roughness, double windSpeed) {
    const double wind = 1.0 + 0.54 * windSpeed;
    // At 2 m the term is 4.72 * ln(10)^2, about 25.0, so the switch to the constant leaves almost
    // no jump.
    return roughness > 2.0 ? 25.0 / wind : RoughnessTerm(roughness) / wind;
}

double DayShelter(double leaves) {
    // 0.6^x as exp(x ln 0.6).
    return 1.0 - std::exp(leaves * -0.51082562376599068);
}

double SurfaceResistance(double leafAreaIndex, double cover, double canopyResistance, bool day) {
    if (leafAreaIndex > 0.0 && cover > 0.0) {
        // Also settles the night part, whose formula below does not use canopyResistance.
        if (canopyResistance <= 0.0) return 0.0;
        const double leaves = leafAreaIndex * cover;
        // With leaves = 2 a canopyResistance of 64 gives 64 / 0.64 = 100 by day; the night gives 1
        // / 0.0008 = 1250.
        return day ? canopyResistance / DayShelter(leaves) : 1.0 / (0.0004 * leaves);
    }
    return canopyResistance > 0.0 ? 2500.0 : 0.0;
}

}  // namespace penman_monteith
