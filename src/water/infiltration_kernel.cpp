/*
 * Splits one step's water input to a cell into infiltrated water and excess, from the time to
 * ponding and the capacity left afterwards.
 */
#include "water/infiltration_kernel.h"

#include <algorithm>
#include <cmath>

InfiltrationResult Infiltrate(double input, double K, double w, double psi, double P,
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
    // Input 10, K 2, w 0.2, psi 100, unsaturated: ts = 0.5, Fs = 5, Jt = 1, F = 0.5 + sqrt(70.25)
    // = 8.88.
    const double F = Jt / 2.0 + std::sqrt(Fs * Fs + (2.0 * wPsi + Fs) * Jt + Jt * Jt / 4.0);
    const double Fi = std::min(input, F);
    r.excess = (input - Fi) * (1.0 - P);
    r.infiltrated = Fi + (input - Fi) * P;
    r.saturated = true;
    r.pondingTime = ts;
    r.untilPonding = Fs;
    return r;
}
