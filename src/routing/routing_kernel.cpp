#include "routing/routing_kernel.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

template <class T>
bool Allocate(std::vector<T>& values, std::size_t count) {
    try {
        values.assign(count, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Storage factor of a flood share x, and the storage it holds per unit of
// outflow while the share stays: F / (1 - F).
double StorageFactor(double x, double fh, double fv) { return x * fv + (1.0 - x) * fh; }
double StorageRatio(double x, double fh, double fv) {
    const double F = StorageFactor(x, fh, fv);
    return 1.0 - F > 0.0 ? F / (1.0 - F) : 0.0;
}

// Translation through the queue section of sub-channel s: the input goes in
// at the delay of its largest value, the section moves on by one step.
// Returns the water booked. The tracer parts are compiled only into the
// variant that carries tracers, so the water alone runs as fast as ever.
template <bool kTracers>
double Translate(const WqTable& table, ChannelState& state, int s, double* queue,
                 const double* flow, const ChannelTracers& tracers) {
    const int nsub = state.nsub;
    const int base = (s - 1) * table.Lq;
    const int d = table.delta[static_cast<std::size_t>(
        GetTableRow(table, GetMaxSubintervalValue(flow, nsub)))];
    const int a = base + nsub + 1 + d;
    const int b = state.last[static_cast<std::size_t>(s)];
    double booked = 0.0;
    if (a > b + 1) {
        // A longer delay: the gap takes the smaller of the last queued value
        // and the first new one, its tracers from the side it was taken from.
        if constexpr (kTracers) {
            const bool fromQueue = queue[b] <= flow[1];
            for (int t = 1; t <= tracers.count; ++t) {
                double* q = tracers.queues[t];
                const double c = fromQueue ? q[b] : tracers.flows[t][1];
                for (int p = b + 1; p < a; ++p) q[p] = c;
            }
        }
        const double fill = std::min(queue[b], flow[1]);
        for (int p = b + 1; p < a; ++p) queue[p] = fill;
        state.acc[static_cast<std::size_t>(s)] -= fill * (a - b - 1);
        booked += fill * (a - b - 1);
    } else {
        // A shorter delay: what lies beyond the new write block is never read again.
        for (int p = a + nsub; p <= b; ++p) booked -= queue[p];
    }
    for (int k = 1; k <= nsub; ++k) {
        const int p = a + k - 1;
        if (p <= b) {
            const double booking = std::min(queue[p], flow[k]);
            if constexpr (kTracers) {
                const bool fromQueue = queue[p] <= flow[k];
                for (int t = 1; t <= tracers.count; ++t) {
                    const double c = fromQueue ? tracers.queues[t][p] : tracers.flows[t][k];
                    state.TracerAcc(t, s) = MixConcentration(
                        state.TracerAcc(t, s), c, state.acc[static_cast<std::size_t>(s)], booking);
                }
            }
            state.acc[static_cast<std::size_t>(s)] += booking;
            booked -= queue[p];
        }
        queue[p] = flow[k];
        // The water leaves the queue d sub-intervals later: its tracers
        // decay for those d sub-intervals once, as they enter.
        for (int t = 1; t <= tracers.count; ++t)
            tracers.queues[t][p] =
                tracers.flows[t][k] * std::pow(tracers.decayPerSubInterval[t], d);
    }
    for (int p = 1; p <= table.Lq; ++p) queue[base + p] = queue[base + p + nsub];
    for (int t = 1; t <= tracers.count; ++t) {
        double* q = tracers.queues[t];
        for (int p = 1; p <= table.Lq; ++p) q[base + p] = q[base + p + nsub];
    }
    state.last[static_cast<std::size_t>(s)] = a - 1;
    return booked;
}

// The two linear storages of sub-channel s on the translated values; the
// outflow goes to flow[1..nsub]. Returns the water booked by a change of
// the flood share.
template <bool kTracers>
double Retain(const WqTable& table, double fh, double fv, ChannelState& state, int s,
              const double* queue, double* flow, const ChannelTracers& tracers) {
    const int nsub = state.nsub;
    const int base = (s - 1) * table.Lq;
    const double r = table.r[static_cast<std::size_t>(
        GetTableRow(table, GetMaxSubintervalValue(queue + base, nsub)))];
    const double rp = state.rp[static_cast<std::size_t>(s)];
    const double ratioNow = StorageRatio(r, fh, fv);
    const double ratioBefore = StorageRatio(rp, fh, fv);
    double booked = 0.0;
    for (int k = 1; k <= nsub; ++k) {
        const double in = queue[base + k];
        const double prev = state.Route(s, k);
        const double out = prev * rp * fv + in * r * (1.0 - fv) + fh * (1.0 - rp) * prev +
                           (1.0 - r) * in * (1.0 - fh);
        // The outflow mixes the stored water's tracers, decayed over the
        // step they were held, with the entering water's, each with the
        // share of the outflow it gives.
        if constexpr (kTracers) {
            for (int t = 1; t <= tracers.count; ++t) {
                const double held = std::pow(tracers.decayPerSubInterval[t], nsub);
                const double c =
                    MixConcentration(state.TracerRoute(t, s, k) * held, tracers.queues[t][base + k],
                                     prev * (rp * fv + fh * (1.0 - rp)),
                                     in * (r * (1.0 - fv) + (1.0 - r) * (1.0 - fh)));
                state.TracerRoute(t, s, k) = c;
                tracers.flows[t][k] = c;
            }
        }
        flow[k] = out;
        state.Route(s, k) = out;
        // While the share stays, F/(1 - F) out is the storage exactly; only
        // a change of share creates or removes water.
        if (r != rp) booked += ratioNow * out - (ratioBefore * prev + in - out);
    }
    state.rp[static_cast<std::size_t>(s)] = r;
    return booked;
}

}  // namespace

int AllocateChannelState(const WqTable& table, int nsub, ChannelState& state, int tracers) {
    state.P = static_cast<int>(table.P);
    state.nsub = nsub;
    state.T = tracers > 0 ? tracers : 0;
    const std::size_t subChannels = static_cast<std::size_t>(state.P) + 2;
    const std::size_t positions = subChannels * (static_cast<std::size_t>(nsub) + 2);
    if (!Allocate(state.R, positions)) return kRouteStateAllocationError;
    if (!Allocate(state.last, subChannels)) return kFillMarkAllocationError;
    if (!Allocate(state.acc, subChannels)) return kAccountAllocationError;
    if (!Allocate(state.rp, subChannels)) return kFloodShareAllocationError;
    if (state.T > 0) {
        const std::size_t rows = static_cast<std::size_t>(state.T) + 1;
        if (!Allocate(state.tracerAcc, rows * subChannels)) return kAccountAllocationError;
        if (!Allocate(state.tracerRoute, rows * positions)) return kRouteStateAllocationError;
    }
    return 0;
}

double MixConcentration(double c1, double c2, double w1, double w2) {
    const double weight = std::fabs(w1) + std::fabs(w2);
    return weight == 0.0 ? 0.0 : (std::fabs(w1) * c1 + std::fabs(w2) * c2) / weight;
}

double GetMaxSubintervalValue(const double* values, int nsub) {
    double largest = values[1];
    for (int k = 2; k <= nsub; ++k) largest = std::max(largest, values[k]);
    return largest;
}

void InitChannelState(const WqTable& table, ChannelState& state, double x) {
    const int d = table.delta[static_cast<std::size_t>(GetTableRow(table, x))];
    for (int s = 1; s <= state.P; ++s) {
        for (int k = 1; k <= state.nsub; ++k) state.Route(s, k) = x;
        state.rp[static_cast<std::size_t>(s)] = 0.0;
        state.last[static_cast<std::size_t>(s)] = (s - 1) * table.Lq + state.nsub + d;
    }
}

namespace {

template <bool kTracers>
double RouteSubChannels(const WqTable& table, double fh, double fv, ChannelState& state,
                        double* queue, double* flow, const ChannelTracers& tracers) {
    double booked = 0.0;
    // Sub-channel P takes the channel's inflow, sub-channel 1 delivers it.
    for (int s = state.P; s >= 1; --s) {
        booked += Translate<kTracers>(table, state, s, queue, flow, tracers);
        booked += Retain<kTracers>(table, fh, fv, state, s, queue, flow, tracers);
    }
    return booked;
}

}  // namespace

double RouteChannelStep(const WqTable& table, double fh, double fv, ChannelState& state,
                        double* queue, double* flow, const ChannelTracers& tracers) {
    return tracers.count > 0 ? RouteSubChannels<true>(table, fh, fv, state, queue, flow, tracers)
                             : RouteSubChannels<false>(table, fh, fv, state, queue, flow, tracers);
}

double ChannelStorage(const WqTable& table, double fh, double fv, const ChannelState& state,
                      const double* queue) {
    double storage = 0.0;
    for (int s = 1; s <= state.P; ++s) {
        const int base = (s - 1) * table.Lq;
        for (int p = base + state.nsub + 1; p <= state.last[static_cast<std::size_t>(s)]; ++p)
            storage += queue[p];
        const double ratio = StorageRatio(state.rp[static_cast<std::size_t>(s)], fh, fv);
        for (int k = 1; k <= state.nsub; ++k) storage += ratio * state.Route(s, k);
    }
    return storage;
}
