// Kernels of the soil model: one cell's water balance of one step and one
// subbasin's runoff of one step. Pure functions: numbers in, numbers out.
//
// Water in mm per step over the area the value refers to; the saturated
// zone is described by its deficit SD [mm] (negative: water above the
// surface), the root zone by its relative moisture SB of the usable field
// capacity nFK [mm], and an inactive storage below the roots by its capacity
// nFKia [mm] and relative moisture SBia.
#pragma once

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

// One cell's step: return flow, capillary rise, input, overflow, interflow,
// direct runoff and percolation. The water of the cell closes:
//   input + excess = QD + QI + percolation + change of
//   (SB nFK + SUZ + SIF - (1 - SBia) nFKia) - capillary gain (SD - SDcell0)
// where the capillary gain is what the cell's deficit grew by.
SoilCellFluxes SoilCellStep(const SoilSubbasinParameters& p, const SoilCellInput& in,
                            SoilCellState& s);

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
