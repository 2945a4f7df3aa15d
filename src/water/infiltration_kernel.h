// Infiltration excess of one cell and one step by a Green-Ampt type
// capacity: the time until the surface saturates under the step's input and
// the cumulative capacity over the rest of the step. A pure kernel.
#pragma once

#include <algorithm>
#include <cmath>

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
// input = infiltrated + excess. Always inlined into the row loop, which
// then keeps the result in registers.
[[gnu::always_inline]] inline InfiltrationResult Infiltrate(double input, double K, double w,
                                                            double psi, double P,
                                                            bool wasSaturated) {
    InfiltrationResult r{0.0, input, false, 0.0, 0.0};
    if (!(input > K) || !(K > 0.0) || !(w > 0.0)) return r;
    const double wPsi = w * std::max(0.0, psi);
    double ts = 0.0;
    double J = 1.0;
    if (!wasSaturated) {
        // Time to ponding under a constant input (Mein and Larson 1973).
        ts = (wPsi / input) / (input / K - 1.0);
        if (ts > 1.0) return r;
        J = 1.0 - ts;
    }
    const double Fs = input * ts;
    const double Jt = J * K;
    const double F = Jt / 2.0 + std::sqrt(Fs * Fs + (2.0 * wPsi + Fs) * Jt + Jt * Jt / 4.0);
    const double Fi = std::min(input, F);
    r.excess = (input - Fi) * (1.0 - P);
    r.infiltrated = Fi + (input - Fi) * P;
    r.saturated = true;
    r.pondingTime = ts;
    r.untilPonding = Fs;
    return r;
}
