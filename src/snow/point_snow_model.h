// Point snow model: the snow of one cell for one step or one part of a step.
// Splits the water input into rain and snow, adds both to the solid and the
// liquid storage, and computes the melt by one of fourteen snow methods
// (temperature index, wind-dependent degree-day factor, combination method
// for rain on snow, or an energy balance with an iterated surface
// temperature, a snow-pack temperature, refreezing and sublimation). Pure
// functions: numbers in, the cell's state by reference, a small result out.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace snow {

// Method sets of the snow model, as bit sets tested in one step (the cell
// step tests them for every cell).
constexpr unsigned MethodSet(std::initializer_list<int> methods) {
    unsigned set = 0;
    for (const int m : methods) set |= 1u << m;
    return set;
}
constexpr bool InMethodSet(int m, unsigned set) {
    return m >= 0 && m < 32 && ((set >> m) & 1u) != 0;
}
inline constexpr unsigned kEnergyBalanceMethods = MethodSet({5, 6, 7, 11});
inline constexpr unsigned kDegreeDayMethods = MethodSet({1, 8, 9, 10});
inline constexpr unsigned kWindDegreeDayMethods = MethodSet({2, 12, 13, 14});
inline constexpr unsigned kCombinationMethods = MethodSet({3, 4});
inline constexpr unsigned kSlideMethods = MethodSet({6, 7, 8, 9, 12, 14});
inline constexpr unsigned kDepositionMethods = MethodSet({7, 9, 10, 11, 13, 14});
constexpr bool IsEnergyBalanceMethod(int m) { return InMethodSet(m, kEnergyBalanceMethods); }
constexpr bool IsDegreeDayMethod(int m) { return InMethodSet(m, kDegreeDayMethods); }
constexpr bool IsWindDegreeDayMethod(int m) { return InMethodSet(m, kWindDegreeDayMethods); }
constexpr bool IsCombinationMethod(int m) { return InMethodSet(m, kCombinationMethods); }
constexpr bool IsSlideMethod(int m) { return InMethodSet(m, kSlideMethods); }
constexpr bool IsDepositionMethod(int m) { return InMethodSet(m, kDepositionMethods); }
// Methods that need the wind speed input.
constexpr bool NeedsWindSpeed(int m) { return !IsDegreeDayMethod(m); }
// The snow method of a kernel: M where the kernel is made for method M, the
// parameters' method where M is 0 (the kernel for any method).
template <int M>
constexpr int MethodOf(int method) {
    if constexpr (M > 0) {
        return M;
    } else {
        return method;
    }
}

inline constexpr double kMeltingPoint = 273.16;      // [K]
inline constexpr double kStefanBoltzmann = 5.67e-8;  // [W m-2 K-4]
inline constexpr double kFusionHeat = 337500.0;      // [J/kg]
inline constexpr double kSublimationHeat = 2835500.0;
inline constexpr double kWaterHeatCapacity = 4180.0;  // [J/(kg K)]
inline constexpr double kSnowHeatCapacity = 2100.0;

// Settings of the module that the point model reads.
struct PointSnowParameters {
    int method = 1;
    double T0R = 0.0;        // threshold rain/snow [C]
    double transzone = 0.0;  // half width of the mixed band [K]
    double T0 = 0.0;         // threshold of melt [C]
    double C0 = 0.0;         // degree-day factor [mm/(K d)]
    double C1 = 0.0;         // temperature part of the wind degree-day factor
    double C2 = 0.0;         // wind part of the wind degree-day factor
    double CRFR = 0.0;       // refreezing coefficient
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double timeStep = 60.0;     // [min]
    double stepsPerDay = 24.0;  // 1440 / time step
    double nodata = -9999.0;
};

// Inputs of the cell for the call.
struct PointSnowCell {
    double precipitation = 0.0;    // water input P of the step, before any deposition raise [mm]
    bool pondedLake = false;       // lake cell with ponded water: all input is rain
    double depositionIndex = 0.0;  // deposition methods only [-]
    double meltFactor = 1.0;       // seasonal melt factor of the step
    double windSpeed = 0.0;        // [m/s]
    double vaporPressure = 0.0;    // method 4 [hPa]
    bool hasRadiationCorrection = false;
    double radiationCorrection = 1.0;  // [-]
    double airHumidity = 0.0;          // relative [-]
    double cloudiness = 0.0;           // [-]
    double globalRadiation = 0.0;      // [W/m2]
    double albedo = 0.0;               // [-]
    double elevation = 0.0;            // [m]
    bool hasSurfaceTemperatureInput = false;
    double surfaceTemperatureInput = 0.0;  // [K], or [C] below 100
};

// State of the cell, changed in place.
struct PointSnowState {
    double solid = 0.0;               // S [mm]
    double liquid = 0.0;              // L [mm]
    double total = 0.0;               // S + L [mm]
    double snowTemperature = 0.0;     // pack [K]
    double surfaceTemperature = 0.0;  // [K]
    double sublimation = 0.0;         // loss of the call [mm]; energy-balance methods only
};

struct PointSnowResult {
    double melt = 0.0;             // [mm], weighted by the call's part of the step
    double snowShare = 0.0;        // share of the input falling as snow [-]
    double snowFraction = 0.0;     // snow part of the input, deposition included [mm]
    double rainFraction = 0.0;     // rain part of the input [mm]
    double depositionRaise = 0.0;  // snow added by the deposition index [mm], unweighted
    bool sublimationSet = false;   // the call wrote the state's sublimation
};

// Saturation vapour pressure [hPa] at t [C]: over water, over ice (the
// energy balance's pair), and the combination method's formula.
double SaturationVapourPressureWater(double t);
double SaturationVapourPressureOverIce(double t);
double CombinationVapourPressure(double t);
// Air pressure [hPa] of the standard atmosphere at elevation z [m].
double StandardPressure(double z);
// Wet-bulb temperature [C] at air temperature t [C], vapour pressure ea and
// air pressure pressure [hPa]: the root of the psychrometer equation.
double WetBulbTemperature(double t, double ea, double pressure);

// The energy fluxes [W/m2] of the balance at a surface temperature.
struct EnergyFluxes {
    double vapourPressure = 0.0;  // e_a [hPa]
    double longWaveIn = 0.0;
    double precipitationHeat = 0.0;
    double shortWave = 0.0;
    double windFunction = 0.0;
};
EnergyFluxes AirFluxes(const PointSnowParameters& p, const PointSnowCell& cell, double t,
                       double snowFraction, double rainFraction);

// The energy balance of a call of methods 5, 6, 7 and 11, once the input is
// on the storages: below the melt threshold (`cold`: surface and pack
// temperature, sublimation, refreezing; no melt) or above it with snow on
// the cell. ts and tp are the surface and pack temperatures [K] the call
// starts from. Returns the melt; sets `sublimationSet` when it set the
// state's sublimation.
double EnergyBalance(const PointSnowParameters& p, const PointSnowCell& cell, double t,
                     double weight, double ts, double tp, double snowFraction, double rainFraction,
                     bool cold, PointSnowState& s, bool& sublimationSet);

// Share of the water input falling as snow at temperature t [C].
inline double SnowShare(const PointSnowParameters& p, double t, bool pondedLake) {
    if (pondedLake) return 0.0;
    if (t <= p.T0R - p.transzone) return 1.0;
    if (t > p.T0R + p.transzone) return 0.0;
    return (p.T0R + p.transzone - t) / (2.0 * p.transzone);
}

namespace point_snow_detail {

inline bool IsUnset(double v, double nodata) { return v == nodata || v == 0.0; }

template <int M = 0>
inline double DegreeDayMelt(const PointSnowParameters& p, const PointSnowCell& cell, double t) {
    const double spd = p.stepsPerDay;
    const int m = MethodOf<M>(p.method);
    if (IsDegreeDayMethod(m)) return p.C0 * (t - p.T0) / spd;
    if (IsWindDegreeDayMethod(m)) return (t - p.T0) * (p.C1 + p.C2 * cell.windSpeed) / spd;
    if (IsCombinationMethod(m)) {
        if (cell.precipitation > 2.4 / spd) {
            const double factor = p.C1 + p.C2 * cell.windSpeed;
            const double e = m == 3 ? CombinationVapourPressure(t) : cell.vaporPressure;
            return factor * (e - 6.11) / (0.662 * spd) + 0.6 * t / spd + factor * t / spd +
                   0.006 * t * cell.precipitation;
        }
        const double f = cell.hasRadiationCorrection ? (1.0 + cell.radiationCorrection) * 0.5 : 1.0;
        return (t - p.T0) * cell.meltFactor * f / spd;
    }
    return 0.0;
}

// Refreezing of the combination methods below the melt threshold.
inline void Refreeze(const PointSnowParameters& p, const PointSnowCell& cell, double t, double w,
                     PointSnowState& s) {
    const double f = std::fabs((t - p.T0) * p.CRFR * cell.meltFactor / p.stepsPerDay) * w;
    if (s.liquid >= f) {
        s.liquid -= f;
        s.solid += f;
    } else {
        s.solid += s.liquid;
        s.liquid = 0.0;
    }
}

}  // namespace point_snow_detail

// The input of the call into the storages and the melt (steps 2.3 to 7),
// with r's snow and rain amounts set.
// Always inlined: the per-cell call of PointSnow must stay one function body.
// M: the snow method the call is made for (0: p.method).
template <int M = 0>
[[gnu::always_inline]] inline void PointSnowMelt(const PointSnowParameters& p,
                                                 const PointSnowCell& cell, double t, double weight,
                                                 PointSnowState& s, PointSnowResult& r) {
    using point_snow_detail::IsUnset;
    const int m = MethodOf<M>(p.method);
    const double w = weight;
    s.solid += r.snowFraction * w;
    s.liquid += r.rainFraction * w;
    s.total = s.liquid + s.solid;

    const double tk = t + kMeltingPoint;
    double ts = s.surfaceTemperature;
    double tp = s.snowTemperature;
    if (m >= 5 && m <= 14) {
        if (IsUnset(s.surfaceTemperature, p.nodata)) s.surfaceTemperature = tk - 3.0;
        ts = s.surfaceTemperature;
        if (cell.hasSurfaceTemperatureInput) {
            ts = cell.surfaceTemperatureInput;
            if (ts < 100.0) ts += kMeltingPoint;
        }
        ts = std::min(ts, kMeltingPoint);
        if (IsUnset(tp, p.nodata)) tp = std::min(tk, kMeltingPoint);
    }
    const bool energyBalance = IsEnergyBalanceMethod(m);
    if (t <= p.T0) {
        if (IsCombinationMethod(m)) point_snow_detail::Refreeze(p, cell, t, w, s);
        if (energyBalance) {
            EnergyBalance(p, cell, t, w, ts, tp, r.snowFraction, r.rainFraction, true, s,
                          r.sublimationSet);
        }
        return;
    }
    if (s.solid <= 0.0) {
        if (energyBalance) {
            s.surfaceTemperature = p.nodata;
            s.snowTemperature = p.nodata;
        }
        return;
    }
    if (energyBalance) {
        r.melt = EnergyBalance(p, cell, t, w, ts, tp, r.snowFraction, r.rainFraction, false, s,
                               r.sublimationSet);
        return;
    }
    r.melt = point_snow_detail::DegreeDayMelt<M>(p, cell, t) * w;
}

// Snow model of one cell for the part `weight` of a step at air temperature
// t [C]. The melt is returned, not taken from the storages. Always inlined:
// the cell loops call it for every cell. M: the snow method the call is made
// for (0: p.method).
template <int M = 0>
[[gnu::always_inline]] inline PointSnowResult PointSnow(const PointSnowParameters& p,
                                                        const PointSnowCell& cell, double t,
                                                        double weight, PointSnowState& s) {
    PointSnowResult r;
    r.snowShare = SnowShare(p, t, cell.pondedLake);
    r.snowFraction = r.snowShare * cell.precipitation;
    r.rainFraction = (1.0 - r.snowShare) * cell.precipitation;
    if (IsDepositionMethod(MethodOf<M>(p.method))) {
        r.depositionRaise = cell.depositionIndex * r.snowFraction;
        r.snowFraction += r.depositionRaise;
    }
    PointSnowMelt<M>(p, cell, t, weight, s, r);
    return r;
}

// The same with the snow and rain amounts [mm] of the cell given, as the
// glacier part of a cell takes them from its snow-free part: no partition
// and no deposition; the share is still formed.
inline PointSnowResult PointSnowOfFractions(const PointSnowParameters& p, const PointSnowCell& cell,
                                            double t, double weight, double snowFraction,
                                            double rainFraction, PointSnowState& s) {
    PointSnowResult r;
    r.snowShare = SnowShare(p, t, cell.pondedLake);
    r.snowFraction = snowFraction;
    r.rainFraction = rainFraction;
    PointSnowMelt(p, cell, t, weight, s, r);
    return r;
}

// Sine of the season for the pseudo-day d = day + (month - 1) * days(month).
double SeasonalSine(int day, int month, const int* daysPerMonth);

}  // namespace snow
