// Kernels of the soil model: one cell's water balance of one step and one
// subbasin's runoff of one step. Pure functions: numbers in, numbers out.
//
// Water in mm per step over the area the value refers to; the saturated
// zone is described by its deficit SD [mm] (negative: water above the
// surface), the root zone by its relative moisture SB of the usable field
// capacity nFK [mm], and an inactive storage below the roots by its capacity
// nFKia [mm] and relative moisture SBia.
#pragma once

#include <algorithm>
#include <cmath>

// Parameters of one subbasin, as converted at construction.
struct SoilSubbasinParameters {
    double m = 1.0;                // recession of transmissivity with the deficit [mm]
    double Kkorr = 1.0;            // scaling of the percolation [-]
    double SHmax = 0.0;            // capacity of the interflow storage [mm]
    double kI = 0.0;               // interflow recession factor exp(-dt/k_ELS_QI) [-]
    double Pgrenz = 0.0;           // input intensity above which water bypasses the root zone [mm]
    double Rrueck = 0.0;           // capillary threshold scaling [-]
    double returnShare = 0.0;      // share of the interflow storage returned per step [-]
    double QDsnow = 0.0;           // share of snow melt that runs off directly [-]
    double alpha = 0.0;            // recharge of the delayed baseflow storage [mm]
    bool delayedBaseflow = false;  // method 2
};

// The share of the interflow storage that returns to the root zone in a
// step of `dt` minutes, from `Rrueck`, the share per hour: Rrueck itself at
// 60 minutes, otherwise 1 - (1 - Rrueck)^(dt/60), so that steps of any
// length return the same water over an hour.
double ReturnSharePerStep(double Rrueck, double dt);

// The carried state of one cell.
struct SoilCellState {
    double SB;     // relative moisture of the root zone [-]
    double SBold;  // SB after the water input of the last step [-]
    double SUZ;    // unsaturated-zone (drainage) storage [mm]
    double SIF;    // interflow storage [mm]
    double SSP;    // saturated share of the root zone [-]
    double nFKia;  // inactive field capacity [mm]
    double SBia;   // relative moisture of the inactive storage [-]
};

// What one cell receives in a step.
struct SoilCellInput {
    double SDmean;     // mean deficit of the subbasin's soil cells [mm]
    double TIprime;    // m (TI - lambda) of the cell [mm]
    double K;          // saturated conductivity [mm per step]
    double nFK;        // usable field capacity [mm]
    double ne;         // drainable porosity [-]
    double rootDepth;  // [m]
    double input;      // water input [mm]
    bool snowCovered;  // more than 10 mm of solid snow: melt partly runs off
    double excess;     // infiltration excess [mm]
    // False in a subbasin all glacier: its saturated zone is not kept (its
    // deficit stays 0), so it feeds no capillary rise.
    bool saturatedZone = true;
};

// What one cell gives in a step.
struct SoilCellFluxes {
    double SD;           // deficit of the cell after the capillary exchange [mm]
    double QD;           // direct runoff [mm]
    double QI;           // interflow [mm]
    double percolation;  // from the unsaturated zone into the saturated zone [mm]
    double recharge;     // of the delayed baseflow storage (method 2) [mm]
    double input;        // the water input less the snow-melt direct runoff [mm]
};

// The parts of the cell step.
namespace soil_kernel_detail {

// Return flow from the interflow storage into the root zone's free pores.
[[gnu::always_inline]] inline void ReturnFlow(const SoilSubbasinParameters& p, double nFK,
                                              SoilCellState& s) {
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
[[gnu::always_inline]] inline double CapillaryExchange(double SD, double V, double nFK,
                                                       SoilCellState& s) {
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
[[gnu::always_inline]] inline void WaterInput(double X, double Pgrenz, double nFK,
                                              SoilCellState& s) {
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

}  // namespace soil_kernel_detail

// One cell's step up to its percolation: return flow, capillary rise,
// input, overflow, interflow and direct runoff (percolation and recharge
// stay 0). Always inlined: the row loop then keeps the cell's input and
// state in registers instead of filling records.
[[gnu::always_inline]] inline SoilCellFluxes SoilCellWater(const SoilSubbasinParameters& p,
                                                           const SoilCellInput& in,
                                                           SoilCellState& s) {
    SoilCellFluxes f{};
    double SD = in.SDmean - in.TIprime;
    const double V = 1000.0 * in.ne * in.rootDepth * p.Rrueck;
    soil_kernel_detail::ReturnFlow(p, in.nFK, s);
    if (in.saturatedZone) {
        SD = soil_kernel_detail::CapillaryExchange(SD, V, in.nFK, s);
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
    soil_kernel_detail::WaterInput(X, p.Pgrenz, in.nFK, s);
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
    return f;
}

// The percolation from the unsaturated zone storage SUZ (lowered by it) and
// the recharge of the delayed baseflow storage, both shrinking with the
// cell's deficit SD after the exchange; K as in SoilCellInput.
struct SoilCellPercolation {
    double percolation;
    double recharge;
};
[[gnu::always_inline]] inline SoilCellPercolation Percolate(const SoilSubbasinParameters& p,
                                                            double K, double SD, double& SUZ) {
    const double depthFactor = SD >= 0.0 ? std::exp(-SD / p.m) : 1.0;
    SoilCellPercolation q{};
    q.percolation = std::min(K * p.Kkorr * depthFactor, SUZ);
    SUZ -= q.percolation;
    q.recharge = p.delayedBaseflow ? p.alpha * depthFactor : 0.0;
    return q;
}

// One cell's whole step: SoilCellWater, then Percolate. The water of the
// cell closes:
//   input + excess = QD + QI + percolation + change of
//   (SB nFK + SUZ + SIF - (1 - SBia) nFKia) - capillary gain (SD - SDcell0)
// where the capillary gain is what the cell's deficit grew by.
inline SoilCellFluxes SoilCellStep(const SoilSubbasinParameters& p, const SoilCellInput& in,
                                   SoilCellState& s) {
    SoilCellFluxes f = SoilCellWater(p, in, s);
    const SoilCellPercolation q = Percolate(p, in.K, f.SD, s.SUZ);
    f.percolation = q.percolation;
    f.recharge = q.recharge;
    return f;
}

// Per-step means of one subbasin over its whole area [mm], from the sums of
// its cells, and the carried subbasin state.
struct SoilSubbasinSums {
    double directInflow;  // mean direct runoff reaching the outlet's reservoir
    double interflow;     // mean interflow
    double percolation;   // mean percolation
    double recharge;      // mean recharge of the delayed baseflow storage
    double deficit;       // mean deficit of the soil cells (beside the glaciers)
    double areaRatio;     // weight of all cells / weight of those soil cells
};
struct SoilSubbasinState {
    double SDmean;  // [mm]
    double QDout;   // outflow of the direct-runoff reservoir [mm]
    double QBB;     // delayed baseflow [mm]
};
struct SoilSubbasinRunoff {
    double QDout;
    double QI;
    double QB;
    double QBB;
    double QBBrech;
    double recharge;  // mean percolation
    double total;     // QDout + QI + QB + QBB
};

// The subbasin's runoff of a step: the direct-runoff reservoir with factor
// eD = exp(-dt/k_ELS_QD), the baseflow QB0 exp(-SDmean/m), the delayed
// baseflow reservoir with eB = exp(-dt/k_ELS_QBB) (method 2), and the new
// mean deficit. A subbasin all glacier has no saturated zone: its
// percolation leaves at once and QB, QBB and SDmean stay 0.
SoilSubbasinRunoff SoilSubbasinStep(const SoilSubbasinParameters& p, double QB0, double eD,
                                    double eB, bool noSaturatedZone, const SoilSubbasinSums& sums,
                                    SoilSubbasinState& state);

// Factor of safety of an infinite slope (negative: not defined): soil depth
// h [m], wet density rho [kg/m3], slope [deg], friction angle [rad],
// cohesions [kN/m2 as the densities give], deficit [mm], porosity ne.
double SlopeStabilityIndex(double h, double rho, double slopeDegrees, double frictionAngle,
                           double rootCohesion, double soilCohesion, double SD, double ne);
