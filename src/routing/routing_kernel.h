// One model step of one routing channel: the channel's inflow passes the
// cascade of sub-channels, each a translation through its section of the
// delay queue followed by two parallel linear storages (main channel and
// flood plain) per sub-interval position. Pure functions on plain arrays.
#pragma once

#include <vector>

#include "routing/wq_table.h"

// Allocation failures of AllocateChannelState (after the table columns).
inline constexpr int kRouteStateAllocationError = 1030;
inline constexpr int kFillMarkAllocationError = 1031;
inline constexpr int kAccountAllocationError = 1032;
inline constexpr int kFloodShareAllocationError = 1033;

// State of the sub-channels s = 1..P of one channel, carried from step to step.
struct ChannelState {
    int P = 1;
    int nsub = 1;
    int T = 0;                // tracers carried besides the water
    std::vector<int> last;    // queue fill mark per sub-channel
    std::vector<double> acc;  // volume account per sub-channel (tracer weighting)
    std::vector<double> rp;   // flood-plain share of the previous step
    std::vector<double> R;    // route state [0..P+1][0..nsub+1], the last outflows
    // Per tracer t = 1..T: the concentration of the volume account, [t][s],
    // and of the route state, [t][s][k] (entries of t = 0 unused).
    std::vector<double> tracerAcc;
    std::vector<double> tracerRoute;

    double& Route(int s, int k) { return R[static_cast<std::size_t>(s * (nsub + 2) + k)]; }
    double Route(int s, int k) const { return R[static_cast<std::size_t>(s * (nsub + 2) + k)]; }
    double& TracerAcc(int t, int s) { return tracerAcc[static_cast<std::size_t>(t * (P + 2) + s)]; }
    double& TracerRoute(int t, int s, int k) {
        return tracerRoute[static_cast<std::size_t>((t * (P + 2) + s) * (nsub + 2) + k)];
    }
    double TracerRoute(int t, int s, int k) const {
        return tracerRoute[static_cast<std::size_t>((t * (P + 2) + s) * (nsub + 2) + k)];
    }
};

// The tracers a channel carries with its water, t = 1..count: the queue of
// each (the concentrations at the water queue's positions), its flow
// concentrations [1..nsub] (the channel input, replaced by the outflow's,
// as the water flow) and its decay factor per sub-interval (1: no decay).
struct ChannelTracers {
    int count = 0;
    double* const* queues = nullptr;              // [t]
    double* const* flows = nullptr;               // [t]
    const double* decayPerSubInterval = nullptr;  // [t]
};

// Sizes the state for the table's sub-channels and `tracers` tracers;
// returns 0 or the number of the allocation that failed.
int AllocateChannelState(const WqTable& table, int nsub, ChannelState& state, int tracers = 0);

// (|w1| c1 + |w2| c2) / (|w1| + |w2|); 0 when both weights are 0.
double MixConcentration(double c1, double c2, double w1, double w2);

// Largest of values[1..nsub].
double GetMaxSubintervalValue(const double* values, int nsub);

// Start state at the flow x [mm per step]: every route state x, no previous
// flood share, the fill marks at the delay of x. The queue is filled apart.
void InitChannelState(const WqTable& table, ChannelState& state, double x);

// Routes flow[1..nsub] (the channel input, replaced by the outflow of
// sub-channel 1) through `queue` (positions 1..E + nsub). Returns the water
// the shaping of delays and flood shares created (positive) or removed
// (negative), summed over sub-interval positions in the flow's units, so that
//   sum(input) = sum(output) + change of ChannelStorage - booked.
// The tracers travel with the water: each takes the delay of the water it
// is in and decays by its factor for every sub-interval of that delay; the
// linear storages mix the entering water's concentrations with the stored
// water's, which decay for every step they are held.
double RouteChannelStep(const WqTable& table, double fh, double fv, ChannelState& state,
                        double* queue, double* flow, const ChannelTracers& tracers = {});

// Water held by the channel, in the same units: the waiting queue values and
// F/(1 - F) times the route state of every position, F(x) = x fv + (1 - x) fh.
double ChannelStorage(const WqTable& table, double fh, double fv, const ChannelState& state,
                      const double* queue);
