/*
 * Advances one subbasin by one step and rates the stability of a slope. ReturnSharePerStep
 * converts an hourly share to the step length; SoilSubbasinStep combines the cell means with the
 * carried state, which it overwrites, so it must run once per step; SlopeStabilityIndex stands
 * alone and keeps no state.
 */
#include "water/soil_kernels.h"

#include <algorithm>
#include <cmath>

double ReturnSharePerStep(double Rrueck, double dt) {
    // Exactly 60 minutes returns the value untouched, even outside 0 to 1. Otherwise 0.5 with dt
    // 30 gives 1 - 0.5^0.5 = 0.293, and two such steps leave 0.5.
    if (dt == 60.0) return Rrueck;
    if (!(Rrueck > 0.0)) return 0.0;
    if (Rrueck >= 1.0) return 1.0;
    return 1.0 - std::pow(1.0 - Rrueck, dt / 60.0);
}

SoilSubbasinRunoff SoilSubbasinStep(const SoilSubbasinParameters& p, double QB0, double eD,
                                    double eB, bool noSaturatedZone, const SoilSubbasinSums& sums,
                                    SoilSubbasinState& state) {
    SoilSubbasinRunoff r{};
    state.QDout = state.QDout * eD + sums.directInflow * (1.0 - eD);
    r.QDout = state.QDout;
    r.QI = sums.interflow;
    r.recharge = sums.percolation;
    if (noSaturatedZone) {
        state.SDmean = 0.0;
        state.QBB = 0.0;
        r.total = r.QDout + r.QI + r.recharge;
        return r;
    }
    // Uses the deficit from before this step; SDmean is replaced only further down.
    r.QB = QB0 * std::exp(-state.SDmean / p.m);
    if (p.delayedBaseflow) {
        r.QBBrech = sums.recharge;
        state.QBB = state.QBB * eB + r.QBBrech * (1.0 - eB);
    } else {
        state.QBB = 0.0;
    }
    r.QBB = state.QBB;
    // The fluxes are means over the subbasin; the deficit is that of its
    // soil cells, so they change it by the ratio of the two areas.
    state.SDmean = sums.deficit + (r.QBBrech + r.QB - r.recharge) * sums.areaRatio;
    r.total = r.QDout + r.QI + r.QB + r.QBB;
    return r;
}

double SlopeStabilityIndex(double h, double rho, double slopeDegrees, double frictionAngle,
                           double rootCohesion, double soilCohesion, double SD, double ne) {
    constexpr double kPi = 3.14159265359;
    const double a = kPi * slopeDegrees / 180.0;
    // The negated comparisons also send NaN to -1.
    if (!(h > 0.0) || !(rho > 0.0) || !(a > 0.0) || !(a < kPi / 2.0)) return -1.0;
    const double hw =
        SD < 0.0 || ne <= 0.0 ? 0.0 : std::min(h, std::max(0.0, h - SD / 1000.0 / ne));
    return (std::cos(a) * (1.0 - (hw / h) * 999.7 / rho) * std::tan(frictionAngle) +
            (rootCohesion + soilCohesion) / (9.81 * h * rho)) /
           std::sin(a);
}
