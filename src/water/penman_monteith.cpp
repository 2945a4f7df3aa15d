#include "water/penman_monteith.h"

#include <cmath>

namespace penman_monteith {

double AirPressure(double elevation, double temperature) {
    return 1013.0 * std::exp(-elevation / (7991.0 + 29.33 * temperature));
}

double SaturationSlope(double temperature) {
    const double inverse = 1.0 / (237.3 + temperature);
    return 25029.0 * std::exp(17.26 * temperature * inverse) * inverse * inverse;
}

double SaturationSlope(double temperature, double saturationPressure) {
    const double inverse = 1.0 / (237.3 + temperature);
    const double x = -0.009 * temperature * inverse;
    // The series to x^5 is exact to rounding for |x| below 0.01 (every
    // temperature above -200 C).
    const double small =
        x > -0.01 && x < 0.01
            ? 1.0 + x * (1.0 + x * (0.5 + x * (1.0 / 6.0 + x * (1.0 / 24.0 + x * (1.0 / 120.0)))))
            : std::exp(x);
    return 25029.0 * (saturationPressure / 6.1078) * small * inverse * inverse;
}

double SlopeOverPsychrometric(double temperature, double pressure, double saturationPressure) {
    return SaturationSlope(temperature, saturationPressure) * (2500.8 - 2.372 * temperature) /
           (1.6158 * pressure);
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
    return roughness > 2.0 ? 25.0 / wind : RoughnessTerm(roughness) / wind;
}

double AerodynamicTerm(double fraction, double stepMinutes, double deficit, double temperature,
                       double ra) {
    return fraction * stepMinutes * 60.0 * 0.216876 * deficit / ((temperature + 273.15) * ra);
}

double DayShelter(double leaves) {
    // 0.6^x as exp(x ln 0.6).
    return 1.0 - std::exp(leaves * -0.51082562376599068);
}

double SurfaceResistance(double leafAreaIndex, double cover, double canopyResistance, bool day) {
    if (leafAreaIndex > 0.0 && cover > 0.0) {
        if (canopyResistance <= 0.0) return 0.0;
        const double leaves = leafAreaIndex * cover;
        return day ? canopyResistance / DayShelter(leaves) : 1.0 / (0.0004 * leaves);
    }
    return canopyResistance > 0.0 ? 2500.0 : 0.0;
}

namespace {

// Radiation available to the top layer in the part [mm].
double TopLayerRadiation(const LayerInputs& in, double latentHeat) {
    if (in.netRadiationGiven) return in.netRadiation / latentHeat;
    const double t = in.temperature + 273.15;
    const double longwave =
        5.67e-8 * (in.stepMinutes / 60.0) * in.fraction * t * t * t * t *
        (0.48 - 0.065 * std::sqrt(in.vapourPressure > 0.0 ? in.vapourPressure : 0.0)) *
        ((1.0 - in.diffuseFraction) * in.relativeSunshine + in.diffuseFraction);
    return in.day ? 0.9 * (in.netShortwave - longwave) / latentHeat : -longwave / latentHeat;
}

}  // namespace

namespace {

// f(argument), formed again only when the argument differs from the kept one.
template <class F>
double Kept(double& keptArgument, double& keptValue, double argument, const F& f) {
    if (!(argument == keptArgument)) {
        keptArgument = argument;
        keptValue = f(argument);
    }
    return keptValue;
}

}  // namespace

LayerResult Layer(const LayerInputs& in, LayerState& state, LayerMemo* memo) {
    LayerMemo local;
    LayerMemo& kept = memo != nullptr ? *memo : local;
    double lai = in.leafAreaIndex;
    double cover = in.cover;
    double rsc = in.canopyResistance;
    double z0 = in.roughness;
    if (in.openWater) {
        lai = 0.0;
        cover = 0.0;
        rsc = 0.0;
        z0 = in.openWaterRoughness;
    }
    const double es = in.saturationPressure;
    const double deficit = es - in.vapourPressure > 0.0 ? es - in.vapourPressure : 0.0;
    const double latentHeat = LatentHeat(in.temperature);

    double& remaining = in.day ? state.remainingDay : state.remainingNight;
    const double radiation = in.top ? TopLayerRadiation(in, latentHeat) : remaining;
    const double transmission = Kept(kept.canopyArgument, kept.canopyTransmission,
                                     -in.extinction * lai, [](double x) { return std::exp(x); });
    const double canopy = cover * radiation * (1.0 - transmission);
    remaining = radiation - canopy > 0.0 ? radiation - canopy : 0.0;

    const double deltaOverGamma = SlopeOverPsychrometric(in.temperature, in.pressure, es);
    double ra = 0.0;
    if (in.top) {
        const double wind = 1.0 + 0.54 * in.windSpeed;
        if (z0 > 2.0) {
            ra = 25.0 / wind;
        } else {
            ra = Kept(kept.roughness, kept.roughnessTerm, z0, RoughnessTerm) / wind;
        }
        state.topResistance = ra;
    } else {
        ra = in.leafAreaScale * in.leafAreaAbove + state.topResistance;
    }
    const double a = AerodynamicTerm(in.fraction, in.stepMinutes, deficit, in.temperature, ra);
    // SurfaceResistance with the day's shelter term kept.
    double rs = 0.0;
    if (lai > 0.0 && cover > 0.0) {
        if (!(rsc <= 0.0)) {
            const double leaves = lai * cover;
            rs = in.day ? rsc / Kept(kept.leaves, kept.dayShelter, leaves, DayShelter)
                        : 1.0 / (0.0004 * leaves);
        }
    } else if (rsc > 0.0) {
        rs = 2500.0;
    }

    LayerResult result;
    if (in.openWater) {
        result.transpiration = Combine(a, canopy + remaining, deltaOverGamma, rs, ra);
        return result;
    }
    if (in.lowest)
        result.soilEvaporation = Combine(a, remaining, deltaOverGamma, in.soilResistance, ra);
    result.interception = Combine(a, canopy, deltaOverGamma, in.interceptionResistance, ra);
    result.transpiration = Combine(a, canopy, deltaOverGamma, rs, ra);
    return result;
}

}  // namespace penman_monteith
