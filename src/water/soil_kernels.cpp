#include "water/soil_kernels.h"

#include <algorithm>
#include <cmath>

namespace {

// Return flow from the interflow storage into the root zone's free pores.
void ReturnFlow(const SoilSubbasinParameters& p, double nFK, SoilCellState& s) {
    if (!(p.SHmax > 0.001) || !(nFK > 0.0)) return;
    const double free = (1.0 - s.SB) * nFK;
    double r = 0.0;
    if (s.SIF > free) {
        r = s.SIF > 0.0 ? p.returnShare * (s.SIF / p.SHmax) * free : 0.0;
    } else {
        r = p.returnShare * s.SIF * (s.SIF / p.SHmax);
    }
    r = std::min(r, std::max(s.SIF, 0.0));
    s.SIF -= r;
    s.SB += r / nFK;
}

// Capillary rise from the saturated zone below the capillary threshold V
// and the saturated share; returns the cell's deficit afterwards.
double CapillaryExchange(double SD, double V, double nFK, SoilCellState& s) {
    if (!(nFK > 0.0)) return SD;
    bool merge = false;
    double kap = 0.0;
    if (V > SD && SD <= 0.1) {
        kap = (1.0 - s.SB) * nFK;
        s.SSP = 1.0;
        merge = true;
    } else if (V > SD) {
        const double sspNew = 1.0 - SD / V;
        const double sspOld = s.SSP;
        if (sspOld >= sspNew) {
            kap = nFK * sspNew * (s.SBold - s.SB);
        } else {
            const double held = sspOld * nFK * (s.SBold - s.SB);
            kap = held + ((1.0 - s.SB) * nFK - held) * (sspNew - sspOld) / (1.0 - sspOld);
        }
        s.SSP = sspNew;
        merge = true;
    } else if (V > 0.0) {
        // The water table lies below the capillary reach: the inactive
        // storage shrinks to what the fringe still wets.
        const double sspNew = 1.0 - SD / V;
        const double limit = 1.0 - s.nFKia / nFK;
        if (sspNew > limit) {
            const double nFKiaNew = -sspNew * nFK;
            kap = (s.nFKia - nFKiaNew) * (1.0 - s.SBia);
            SD += kap;
            s.nFKia = nFKiaNew;
        }
        s.SSP = sspNew;
    } else {
        // No capillary reach (no roots, no drainable pores or no return flow).
        s.SSP = 1.0;
    }
    if (merge) {
        SD += kap;
        s.SB += kap / nFK;
        SD += (1.0 - s.SBia) * s.nFKia;
        s.nFKia = 0.0;
        s.SBia = 1.0;
    }
    return SD;
}

// The water input into the root zone, bypassing it above Pgrenz, and the
// overflow of a full root zone into the inactive storage or the drainage.
void WaterInput(double X, double Pgrenz, double nFK, SoilCellState& s) {
    if (!(nFK > 0.0)) {
        s.SUZ += X;
        return;
    }
    if (X > Pgrenz) {
        s.SB += Pgrenz / nFK;
        s.SUZ += X - Pgrenz;
    } else {
        s.SB += X / nFK;
    }
    if (s.SB > 1.0) {
        if (s.nFKia >= 1.0) {
            s.SBia += (s.SB - 1.0) * nFK / s.nFKia;
            s.SB = 1.0;
            if (s.SBia > 1.0) {
                s.SUZ += (s.SBia - 1.0) * s.nFKia;
                s.SBia = 1.0;
                s.nFKia = 0.0;
            }
        } else {
            s.SUZ += (s.SB - 1.0) * nFK;
            s.SB = 1.0;
        }
    }
}

}  // namespace

double ReturnSharePerStep(double Rrueck, double dt) {
    if (dt == 60.0) return Rrueck;
    if (!(Rrueck > 0.0)) return 0.0;
    if (Rrueck >= 1.0) return 1.0;
    return 1.0 - std::pow(1.0 - Rrueck, dt / 60.0);
}

SoilCellFluxes SoilCellStep(const SoilSubbasinParameters& p, const SoilCellInput& in,
                            SoilCellState& s) {
    SoilCellFluxes f{};
    double SD = in.SDmean - in.TIprime;
    const double V = 1000.0 * in.ne * in.rootDepth * p.Rrueck;
    ReturnFlow(p, in.nFK, s);
    if (in.saturatedZone) {
        SD = CapillaryExchange(SD, V, in.nFK, s);
    } else {
        s.SSP = 1.0;
    }
    f.SD = SD;

    double X = in.input;
    double snowRunoff = 0.0;
    if (in.snowCovered && X > 0.0) {
        snowRunoff = X * p.QDsnow;
        X -= snowRunoff;
    }
    f.input = X;
    WaterInput(X, p.Pgrenz, in.nFK, s);
    s.SBold = s.SB;

    // The unsaturated zone holds SD - SHmax; the rest moves to the
    // interflow storage, whose overflow runs off directly.
    if (s.SUZ > SD - p.SHmax) {
        if (SD >= p.SHmax) {
            s.SIF += s.SUZ + p.SHmax - SD;
            s.SUZ = SD - p.SHmax;
        } else {
            s.SIF += s.SUZ;
            s.SUZ = 0.0;
        }
    }
    f.QD = 0.0;
    if (s.SIF > p.SHmax) {
        f.QD = s.SIF - p.SHmax;
        s.SIF = p.SHmax;
    }
    f.QI = s.SIF * (1.0 - p.kI);
    s.SIF -= f.QI;
    f.QD += snowRunoff + in.excess;

    const double depthFactor = SD >= 0.0 ? std::exp(-SD / p.m) : 1.0;
    f.percolation = std::min(in.K * p.Kkorr * depthFactor, s.SUZ);
    s.SUZ -= f.percolation;
    f.recharge = p.delayedBaseflow ? p.alpha * depthFactor : 0.0;
    return f;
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
    if (!(h > 0.0) || !(rho > 0.0) || !(a > 0.0) || !(a < kPi / 2.0)) return -1.0;
    const double hw =
        SD < 0.0 || ne <= 0.0 ? 0.0 : std::min(h, std::max(0.0, h - SD / 1000.0 / ne));
    return (std::cos(a) * (1.0 - (hw / h) * 999.7 / rho) * std::tan(frictionAngle) +
            (rootCohesion + soilCohesion) / (9.81 * h * rho)) /
           std::sin(a);
}
