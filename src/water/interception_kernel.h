// Canopy interception of one vegetation layer and one step: a pure kernel.
#pragma once

// What a layer's interception does to the water falling onto it [mm per step].
struct InterceptionResult {
    double throughfall;         // water passed down: gaps plus the overflow of the store
    double storage;             // canopy store after the step
    double evaporation;         // evaporated from the store
    double transpirationTaken;  // to be taken off the layer's potential transpiration
};

#include <algorithm>

// Interception methods: 1 and 11 evaporate against the potential
// transpiration, 2 and 12 against the potential interception evaporation;
// any other method only fills the store.
inline bool EvaporatesAgainstTranspiration(int method) { return method == 1 || method == 11; }
inline bool EvaporatesAgainstInterception(int method) { return method == 2 || method == 12; }

// `input` falls onto a layer with cover fraction `cover` (0..1); the covered
// share fills the store up to `capacity` (>= 0), the rest and the overflow
// pass as throughfall; then the store evaporates against the method's demand.
// A store above a capacity that shrank overflows too. Demands below 0 count
// as 0. input + storage = throughfall + storage after + evaporation.
inline InterceptionResult InterceptLayer(double input, double storage, double capacity,
                                         double cover, double potentialTranspiration,
                                         double potentialInterceptionEvaporation, int method) {
    InterceptionResult r{};
    r.throughfall = (1.0 - cover) * input;
    double s = storage + cover * input;
    if (s > capacity) {
        r.throughfall += s - capacity;
        s = capacity;
    }
    const double transpiration = std::max(0.0, potentialTranspiration);
    if (EvaporatesAgainstTranspiration(method)) {
        r.evaporation = std::min(s, transpiration);
        r.transpirationTaken = r.evaporation;
    } else if (EvaporatesAgainstInterception(method)) {
        r.evaporation = std::min(s, std::max(0.0, potentialInterceptionEvaporation));
        r.transpirationTaken = std::min(transpiration, r.evaporation);
    }
    r.storage = s - r.evaporation;
    return r;
}
