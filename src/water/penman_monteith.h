// Penman-Monteith for one vegetation layer and one part (night or day) of a
// step: the radiation available to the layer and its canopy share, the
// aerodynamic and surface resistances, and the combination equation for
// transpiration, interception evaporation and, for the lowest layer, soil
// evaporation. Water in mm for the part of the step, radiation in Wh/m2,
// temperatures in C, pressures in hPa, resistances in s/m. Pure and
// re-entrant: what one layer hands to the next is in LayerState.
#pragma once

#include <cmath>
#include <limits>

namespace penman_monteith {

// Latent heat of vaporisation [Wh/m2 per mm].
inline double LatentHeat(double temperature) { return 694.67 - 0.6589 * temperature; }
// Barometric air pressure [hPa] at an elevation [m]; inline, as the
// potential step forms it for every cell.
inline double AirPressure(double elevation, double temperature) {
    return 1013.0 * std::exp(-elevation / (7991.0 + 29.33 * temperature));
}
// Slope of the saturation vapour pressure curve over the psychrometric
// constant [-] (the slope with 17.26, as the vapour pressure's 17.269 is
// kept apart).
double SlopeOverPsychrometric(double temperature, double pressure);
// Slope of the saturation vapour pressure curve [hPa/K].
double SaturationSlope(double temperature);
// The same from the saturation vapour pressure es [hPa] at that temperature
// (Magnus, 17.269): exp(17.26 y) is es / 6.1078 times exp(-0.009 y), whose
// small argument a short series gives, so no exp of its own is needed. It
// differs from SaturationSlope in the last digits only.
inline double SaturationSlope(double temperature, double saturationPressure) {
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
inline double SlopeOverPsychrometric(double temperature, double pressure,
                                     double saturationPressure) {
    return SaturationSlope(temperature, saturationPressure) * (2500.8 - 2.372 * temperature) /
           (1.6158 * pressure);
}
// Psychrometric constant [hPa/K].
double PsychrometricConstant(double temperature, double pressure);
// Aerodynamic resistance of the top layer for roughness length z0 [m] and
// wind speed [m/s]: for z0 up to 2 m RoughnessTerm(z0) / (1 + 0.54 u).
double AerodynamicResistance(double roughness, double windSpeed);
double RoughnessTerm(double roughness);
// Aerodynamic term [mm] of a part covering `fraction` of a step of
// `stepMinutes` for the vapour pressure deficit [hPa].
inline double AerodynamicTerm(double fraction, double stepMinutes, double deficit,
                              double temperature, double ra) {
    return fraction * stepMinutes * 60.0 * 0.216876 * deficit / ((temperature + 273.15) * ra);
}
// Surface (canopy) resistance [s/m] of the day or night part; by day the
// canopy resistance over DayShelter(LAI cover).
double SurfaceResistance(double leafAreaIndex, double cover, double canopyResistance, bool day);
double DayShelter(double leaves);
// The combination: (A + R (Delta/gamma)) / (Delta/gamma + 1 + r / ra).
inline double Combine(double aerodynamicTerm, double radiation, double deltaOverGamma,
                      double resistance, double ra) {
    return (aerodynamicTerm + radiation * deltaOverGamma) /
           (deltaOverGamma + 1.0 + resistance / ra);
}

// One layer of one cell in one part of the step.
struct LayerInputs {
    bool top = false;          // the first layer present in the cell
    bool lowest = false;       // no present layer below
    bool openWater = false;    // lowest layer of a lake cell with ponding water
    bool day = false;          // day part (else night part)
    double temperature = 0.0;  // of the part [C]
    double fraction = 0.0;     // of the step the part covers [-]
    double stepMinutes = 0.0;
    double leafAreaIndex = 0.0;
    double cover = 0.0;                   // vegetation cover [-]
    double canopyResistance = 0.0;        // rsc [s/m]
    double interceptionResistance = 0.0;  // ri [s/m]
    double soilResistance = 0.0;          // rse [s/m], lowest layer
    double roughness = 0.0;               // z0 [m]
    double openWaterRoughness = 0.0;      // z0 of open water [m]
    double windSpeed = 0.0;               // [m/s]
    double pressure = 0.0;                // [hPa]
    double vapourPressure = 0.0;          // e [hPa]
    double saturationPressure = 0.0;      // es at the part's temperature [hPa]
    double extinction = 0.3;              // k of the canopy
    double leafAreaScale = 10.0;          // F [s/m per unit of leaf area]
    double leafAreaAbove = 0.0;           // sum over the present layers above
    // Top layer only: net radiation of the part [Wh/m2] when it is given,
    // else the long-wave balance from the terms below.
    bool netRadiationGiven = false;
    double netRadiation = 0.0;
    double netShortwave = 0.0;      // of the whole step [Wh/m2]
    double relativeSunshine = 0.0;  // [-]
    double diffuseFraction = 0.0;   // CR[0]
};

// Carried from layer to layer within one cell; zero at the start of a cell.
struct LayerState {
    double topResistance = 0.0;   // ra of the top layer [s/m]
    double remainingNight = 0.0;  // radiation left for the layers below [mm]
    double remainingDay = 0.0;
};

struct LayerResult {
    double transpiration = 0.0;    // [mm]
    double interception = 0.0;     // [mm]
    double soilEvaporation = 0.0;  // [mm], lowest layer only
};

// The exp and log terms of a layer that depend on its parameters only
// (leaf area, cover, roughness), kept per cell and layer from one step to
// the next: a term is formed again only when its argument changed, so the
// results are those of forming it every step.
struct LayerMemo {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    double canopyArgument = kNone;  // -k LAI
    double canopyTransmission = 0.0;
    double leaves = kNone;  // LAI cover
    double dayShelter = 0.0;
    double roughness = kNone;  // z0 [m]
    double roughnessTerm = 0.0;
};

// The factors of a part that depend on its fraction and the step length
// only, the leading products of the aerodynamic term and of the long-wave
// balance, so that a loop over cells forms them once per part.
struct PartTerms {
    double aerodynamic = 0.0;  // fraction stepMinutes 60 0.216876
    double longwave = 0.0;     // 5.67e-8 (stepMinutes / 60) fraction
};
inline PartTerms TermsOfPart(double fraction, double stepMinutes) {
    PartTerms terms;
    terms.aerodynamic = fraction * stepMinutes * 60.0 * 0.216876;
    terms.longwave = 5.67e-8 * (stepMinutes / 60.0) * fraction;
    return terms;
}

// `terms`: TermsOfPart(in.fraction, in.stepMinutes). `memo`: the cell's and
// layer's kept terms, or null to form every term. Always inlined, like the
// terms it forms every call, so that the cell loop that calls it keeps the
// layer's inputs in registers rather than in the record.
inline LayerResult Layer(const LayerInputs& in, const PartTerms& terms, LayerState& state,
                         LayerMemo* memo);
inline LayerResult Layer(const LayerInputs& in, const PartTerms& terms, LayerState& state,
                         LayerMemo& kept);
// The same with the part's terms formed for this call.
inline LayerResult Layer(const LayerInputs& in, LayerState& state, LayerMemo* memo = nullptr) {
    return Layer(in, TermsOfPart(in.fraction, in.stepMinutes), state, memo);
}

namespace detail {

// Radiation available to the top layer in the part [mm].
// The long-wave balance's leading product 5.67e-8 (stepMinutes / 60)
// fraction comes in `terms`, formed in that order.
inline double TopLayerRadiation(const LayerInputs& in, const PartTerms& terms, double latentHeat) {
    if (in.netRadiationGiven) return in.netRadiation / latentHeat;
    const double t = in.temperature + 273.15;
    const double longwave =
        terms.longwave * t * t * t * t *
        (0.48 - 0.065 * std::sqrt(in.vapourPressure > 0.0 ? in.vapourPressure : 0.0)) *
        ((1.0 - in.diffuseFraction) * in.relativeSunshine + in.diffuseFraction);
    return in.day ? 0.9 * (in.netShortwave - longwave) / latentHeat : -longwave / latentHeat;
}

// f(argument), formed again only when the argument differs from the kept one.
template <class F>
double Kept(double& keptArgument, double& keptValue, double argument, const F& f) {
    if (!(argument == keptArgument)) {
        keptArgument = argument;
        keptValue = f(argument);
    }
    return keptValue;
}

}  // namespace detail

// The same with the kept terms given, for a cell loop that always keeps them.
[[gnu::always_inline]] inline LayerResult Layer(const LayerInputs& in, const PartTerms& terms,
                                                LayerState& state, LayerMemo& kept) {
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
    const double radiation = in.top ? detail::TopLayerRadiation(in, terms, latentHeat) : remaining;
    const double transmission =
        detail::Kept(kept.canopyArgument, kept.canopyTransmission, -in.extinction * lai,
                     [](double x) { return std::exp(x); });
    const double canopy = cover * radiation * (1.0 - transmission);
    remaining = radiation - canopy > 0.0 ? radiation - canopy : 0.0;

    const double deltaOverGamma = SlopeOverPsychrometric(in.temperature, in.pressure, es);
    double ra = 0.0;
    if (in.top) {
        const double wind = 1.0 + 0.54 * in.windSpeed;
        if (z0 > 2.0) {
            ra = 25.0 / wind;
        } else {
            ra = detail::Kept(kept.roughness, kept.roughnessTerm, z0, RoughnessTerm) / wind;
        }
        state.topResistance = ra;
    } else {
        ra = in.leafAreaScale * in.leafAreaAbove + state.topResistance;
    }
    // AerodynamicTerm with its leading product from `terms`.
    const double a = terms.aerodynamic * deficit / ((in.temperature + 273.15) * ra);
    // SurfaceResistance with the day's shelter term kept.
    double rs = 0.0;
    if (lai > 0.0 && cover > 0.0) {
        if (!(rsc <= 0.0)) {
            const double leaves = lai * cover;
            rs = in.day ? rsc / detail::Kept(kept.leaves, kept.dayShelter, leaves, DayShelter)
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

[[gnu::always_inline]] inline LayerResult Layer(const LayerInputs& in, const PartTerms& terms,
                                                LayerState& state, LayerMemo* memo) {
    LayerMemo local;
    return Layer(in, terms, state, memo != nullptr ? *memo : local);
}

}  // namespace penman_monteith
