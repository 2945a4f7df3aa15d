// Glacier melt kernels: snow melt on glaciers, ice and firn melt by
// degree-day factors or by the radiation index, the firn stack and the
// linear storages the melt drains through. Pure functions.
#pragma once

#include <cmath>

namespace snow {

// Glacier methods: static glaciers of "ice_firn" (1, 2) and dynamic ones of
// "GlacierizedCells" (11, 12, 13); 2, 12 and 13 melt ice and firn by the
// radiation index.
constexpr bool IsGlacierMethod(int m) { return m == 1 || m == 2 || m == 11 || m == 12 || m == 13; }
constexpr bool IsDynamicGlacierMethod(int m) { return m > 10; }
constexpr bool IsRadiationGlacierMethod(int m) { return m == 2 || m == 12 || m == 13; }

// Degree-day and radiation factors of the glacier melt.
struct GlacierMeltParameters {
    int method = 1;
    double T0 = 0.0;             // threshold of melt [C]
    double DDFsnow = 0.0;        // [mm/(K d)]
    double DDFfirn = 0.0;        // [mm/(K d)]
    double DDFice = 0.0;         // [mm/(K d)]
    double MF = 0.0;             // melt factor of the radiation index [mm/(K d)]
    double currentAsnow = 0.0;   // radiation factor of snow and firn of the step
    double currentAice = 0.0;    // radiation factor of ice of the step
    double debrisScaling = 1.0;  // [-]
    double stepsPerDay = 24.0;
};

// Snow melt [mm per step] on a glacier cell at t [C] and radiation I
// (methods 2 and 12): (t - T0) DDFsnow / spd, or (t - T0) (MF / spd + I
// Asnow); 0 at or below T0 (Hock 1999).
double GlacierSnowMelt(const GlacierMeltParameters& p, double t, double radiation);
// Ice melt before the snow melt F is taken off: debris B scales the factor.
double IceMeltRate(const GlacierMeltParameters& p, double t, double radiation, double debris);
// Firn melt (static code 2 and the dynamic firn cells).
double FirnMeltRate(const GlacierMeltParameters& p, double t, double radiation);

// Takes `melt` from firn levels 1..levels of `stack` (level 0 holds their
// sum; nodata levels count as 0), the youngest level first; returns what the
// stack could not give.
double TakeFromFirnStack(double* stack, int levels, double melt, double nodata);

// Ice and firn melt of a glacier cell after its snow melt F, when its glacier
// snow is gone (see GlacierIceAndFirn).
struct IceFirnMelt {
    double ice = 0.0;   // [mm per step over the glacier part]
    double firn = 0.0;  // [mm per step over the glacier part]
};
// Static code 1 (ice) or 2 (firn) with `staticCode`, dynamic otherwise: a cell
// with firn (`stack` level 0 > 0) melts firn and takes it from the stack, the
// rest as ice; a cell without firn melts ice. Nothing at or below T0.
IceFirnMelt GlacierIceAndFirn(const GlacierMeltParameters& p, double t, double radiation,
                              double debris, double snowMelt, int staticCode, double* stack,
                              int levels, double nodata);

// The melt limit of a snow pack: at most the solid storage melts (a negative
// melt refreezes at most the liquid water), and liquid water beyond `cwh`
// times the solid storage leaves it.
struct MeltLimitResult {
    double taken = 0.0;    // melt moved from solid to liquid [mm]
    double outflow = 0.0;  // water leaving the pack [mm]
};
// std::fmin and std::fmax as the x86-64 C library computes them (the other
// argument where one is NaN, else the second where neither is below or
// above the other), written out so that the cell loops inline them.
inline double MinOf(double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return x < y ? x : y;
}
inline double MaxOf(double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return x > y ? x : y;
}

inline MeltLimitResult MeltLimit(double& solid, double& liquid, double melt, double cwh) {
    MeltLimitResult r;
    r.taken = MaxOf(-liquid, MinOf(solid, melt));
    liquid += r.taken;
    solid -= r.taken;
    if (liquid > cwh * solid) {
        r.outflow = liquid - cwh * solid;
        liquid = cwh * solid;
    }
    return r;
}

// Recession factor exp(-(dt/60)/k) over a step of `dt` minutes of a linear
// storage of k hours; 0 for k = 0 (no retention).
double StorageRecession(double k, double dt);
// Outflow of a linear storage in one step for the inflow of the step:
// q a + (1 - a) inflow (Baker et al. 1982).
inline double LinearStorageOutflow(double q, double inflow, double recession) {
    return q * recession + (1.0 - recession) * inflow;
}
// Water a linear storage holds with the outflow q: a / (1 - a) q, so that the
// change over a step is the inflow less the outflow.
double LinearStorageContent(double q, double recession);

}  // namespace snow
