// Infiltration excess of one cell and one step by a Green-Ampt type
// capacity: the time until the surface saturates under the step's input and
// the cumulative capacity over the rest of the step. A pure kernel.
#pragma once

struct InfiltrationResult {
    double excess;        // runs off on the surface [mm]
    double infiltrated;   // enters the soil: the capacity, plus the macropore share [mm]
    bool saturated;       // the surface is saturated at the end of the step
    double pondingTime;   // share of the step until saturation (0 when saturated before)
    double untilPonding;  // water infiltrated until saturation [mm]
};

// `input` E and the saturated conductivity K [mm per step], the fillable
// porosity w [-], the suction psi [mm] (negative counts as 0), the
// macropore share P of the excess [-] and whether the surface was saturated
// at the end of the last step. Without E > K > 0 and w > 0, or when the
// surface does not saturate within the step, everything infiltrates.
// input = infiltrated + excess.
InfiltrationResult Infiltrate(double input, double K, double w, double psi, double P,
                              bool wasSaturated);
