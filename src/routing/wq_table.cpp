/*
 * Turns the description of a channel into its discharge table and looks up rows in it.
 * MakeChannelParams fills in defaults and forms the factors; BuildWqTable then goes from the
 * largest discharge down, with ComputeRow solving depths and velocities through SolveManning and
 * handing the main velocity on to the next row. The sub-channel count and queue sizes depend on
 * the extremes of the travel times, so ComputeCounts runs after all rows. GetTableRow needs only
 * the lookup values copied into the table. Input must pass TableParametersValid first, as the
 * logarithms and divisions don't check it again.
 */
#include "routing/wq_table.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr double kManningTolerance = 0.005;  // [m/s]
constexpr int kManningIterations = 50;
constexpr int kFloodPlainRounds = 50;
constexpr double kFloodPlainTolerance = 0.01;  // [m]
constexpr double kIntLimit = static_cast<double>(std::numeric_limits<int>::max());

double OrDefault(double value, double fallback) { return value > 0.0 ? value : fallback; }

// Allocates `count` zeroed entries; false when they cannot be had.
template <class T>
bool Allocate(std::vector<T>& column, std::size_t count) {
    // Replaces earlier contents, so a table can be built again. A size beyond what a vector can
    // hold counts as a failed allocation too.
    try {
        column.assign(count, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Hydraulics of one row: main channel, and the flood plain when the main
// depth exceeds the bank height. `velocity` is the start value and receives
// the main-channel velocity for the next row.
void ComputeRow(const ChannelParams& p, WqTable& table, int i, double& velocity) {
    const double Q = table.Q[i];
    ManningResult main =
        SolveManning(Q, p.Bm, velocity, p.km, p.sqrtI, kManningTolerance, kManningIterations);
    double Qm = Q;
    double Qf = 0.0;
    double vf = 0.0;
    double hf = 0.0;
    double radiusF = 0.0;
    if (main.depth > p.hb) {
        // The flood plain starts with the main velocity because dQ below is limited by vf: with 0
        // no water would ever move over the bank.
        vf = main.velocity;
        for (int round = 1; round <= kFloodPlainRounds; ++round) {
            const double h = main.depth;
            // Aims at the middle between the main depth and the flood plain's level, hf + hb, both
            // measured from the main bed. With hb = 2, h = 3 and hf = 0 this gives 2.5, so dh =
            // 0.5. For Bm = 10, Bf = 40 and both velocities 1, the smaller of 5 and 20 m3/s moves
            // to the flood plain.
            const double hNew = (hf + h + p.hb) * 0.5;
            const double dh = std::fabs(h - hNew);
            const double dQ = std::min(p.Bm * dh * main.velocity, dh * p.Bf * vf);
            if (h > hNew) {
                Qm -= dQ;
                Qf += dQ;
            } else {
                Qm += dQ;
                Qf -= dQ;
            }
            main = SolveManning(Qm, p.Bm, main.velocity, p.km, p.sqrtI, kManningTolerance,
                                kManningIterations);
            const ManningResult flood =
                SolveManning(Qf, p.Bf, vf, p.kf, p.sqrtI, kManningTolerance, kManningIterations);
            vf = flood.velocity;
            hf = flood.depth;
            radiusF = flood.radius;
            // Done when the two water levels agree; otherwise the last round's split stands.
            if (std::fabs(main.depth - hf - p.hb) <= kFloodPlainTolerance) break;
        }
    }
    const double total = Qm + Qf;
    table.vm[i] = main.velocity;
    table.vf[i] = vf;
    // Velocities are weighted by discharge: 75 % at 1.2 m/s and 25 % at 0.4 m/s give 1.0 m/s. Over
    // 7200 m the travel time is then 2 h.
    table.v[i] = total != 0.0 ? Qm / total * main.velocity + Qf / total * vf : main.velocity;
    table.rm[i] = main.radius;
    table.rf[i] = radiusF;
    table.dm[i] = main.depth;
    table.df[i] = hf;
    table.r[i] = total != 0.0 ? Qf / total : 0.0;
    table.t[i] = p.L / table.v[i] / 3600.0;
    velocity = main.velocity;
}

// The number of sub-channels: 1 when the travel times differ by at most one
// step, else the smallest P >= 2 with tmax/P <= tmin/P + dt/60, found from
// the inequality itself. Returns a value above the int range when none fits.
double SubChannelCount(double tmax, double tmin, double dt) {
    const double step = dt / 60.0;
    const auto fits = [&](double P) { return tmax / P <= tmin / P + step; };
    if (!(tmax > tmin + step)) return 1.0;
    // Solves the inequality for P: travel times of 10 h and 2.5 h with a step of 1 h give 7.5,
    // rounded up to 8. An infinite travel time gives an infinite bound, which the next line
    // reports as no fit.
    double P = std::max(2.0, std::ceil((tmax - tmin) / step));
    if (!(P <= kIntLimit)) return std::numeric_limits<double>::infinity();
    // Rounding may put the bound one off either way.
    while (P > 2.0 && fits(P - 1.0)) P -= 1.0;
    while (!fits(P) && P <= kIntLimit) P += 1.0;
    return P;
}

// Translation counts, the sub-channel count and the storage element count;
// false when a count leaves the int range.
bool ComputeCounts(const ChannelParams& p, WqTable& table) {
    // With times of 10 h and 2.5 h, dt = 60 and nsub = 4, P is 8. The slowest row needs 1.25 h per
    // sub-channel, or 5 sub-intervals, and the fastest 1.25, cut to 1. So maxDelta = 5, Lq = 9 and
    // E = 72.
    double tmax = table.t[1];
    double tmin = table.t[1];
    for (int i = 2; i <= table.rowCount; ++i) {
        tmax = std::max(tmax, table.t[i]);
        tmin = std::min(tmin, table.t[i]);
    }
    table.P = SubChannelCount(tmax, tmin, p.dt);
    if (!(table.P <= kIntLimit)) return false;
    int maxDelta = 0;
    for (int i = 1; i <= table.rowCount; ++i) {
        const double delta = std::trunc(p.nsub * (table.t[i] / table.P / p.dt * 60.0));
        // Written as a negated range so that NaN fails as well. The test must precede the cast,
        // since converting a double outside the int range is undefined.
        if (!(delta >= 0.0 && delta <= kIntLimit)) return false;
        table.delta[i] = static_cast<int>(delta);
        maxDelta = std::max(maxDelta, table.delta[i]);
    }
    // Formed in double, because the product could overflow an int before the limits below are
    // tested.
    const double E = (static_cast<double>(maxDelta) + p.nsub) * table.P;
    // The queue holds E + nsub + 1 doubles; the route state (P + 2)(nsub + 2).
    if (!(E + p.nsub + 1.0 <= kIntLimit)) return false;
    if (!((table.P + 2.0) * (p.nsub + 2.0) <= kIntLimit)) return false;
    table.maxDelta = maxDelta;
    table.E = static_cast<int>(E);
    table.Lq = p.nsub + maxDelta;
    return true;
}

// Appends printf-formatted text in the C locale.
__attribute__((format(printf, 2, 3))) void Append(std::string& text, const char* format, ...) {
    // Text beyond 255 characters is cut off, so strings of unknown length, such as the title, are
    // added to `text` directly.
    char line[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    text += line;
}

// Storage constant [h] of a factor over a step of dt minutes:
// -(dt/60)/ln(factor); 0 for factor 1, -9999 for a factor not greater than 0.
double StorageConstant(double factor, double dt) {
    // Reverses the exponential of MakeChannelParams: 2 h at dt = 60 gives the factor exp(-0.5),
    // and this returns 2 again. A factor can underflow to 0, for example 0.01 h at dt = 1440 with
    // exp(-2400), and the logarithm must not see that.
    if (!(factor > 0.0)) return -9999.0;
    if (factor == 1.0) return 0.0;
    return -(dt / 60.0) / std::log(factor);
}

}  // namespace

bool TableParametersValid(double qmin, double qmax, double n, int nsub) {
    // An infinite n would pass n == floor(n), hence the finite tests. Equal qmin and qmax are
    // allowed and give dlog = 0.
    return std::isfinite(qmin) && std::isfinite(qmax) && std::isfinite(n) && qmin > 0.0 &&
           qmax >= qmin && n >= 1.0 && n == std::floor(n) && nsub >= 1;
}

ChannelParams MakeChannelParams(const ChannelInput& in) {
    ChannelParams p;
    // kh and kv are in hours: the factors recede over one step of dt minutes.
    p.fh = std::exp(-(in.dt / 60.0) / OrDefault(in.kh, 0.01));
    p.fv = std::exp(-(in.dt / 60.0) / OrDefault(in.kv, 0.01));
    p.Bm = OrDefault(in.Bm, 0.1);
    p.Bf = OrDefault(in.Bf, 0.1);
    p.hb = OrDefault(in.hb, 0.1);
    p.km = OrDefault(in.km, 1.0);
    p.kf = OrDefault(in.kf, 1.0);
    // The fallback is already a root and stands for a slope of about 0.001.
    p.sqrtI = in.I > 0.0 ? std::sqrt(in.I) : 0.0316;
    p.L = OrDefault(in.L, 1.0);
    p.A = OrDefault(in.A, 1e-6);
    p.qmin = in.qmin;
    p.qmax = in.qmax;
    p.n = in.n;
    p.nsub = in.nsub;
    p.dt = in.dt;
    // Neighbouring rows differ by a constant ratio: qmin = 1, qmax = 100 and n = 2 give rows of 1,
    // 10 and 100.
    p.dlog = std::log(in.qmax / in.qmin) / in.n;
    return p;
}

ManningResult SolveManning(double Q, double width, double velocity, double k, double sqrtI,
                           double tolerance, int maxIterations) {
    ManningResult result;
    double v = velocity;
    for (int iteration = 1;; ++iteration) {
        // A velocity of 0 gives no area, so depth, radius and the next velocity become 0 too and
        // the loop ends.
        const double area = v > 0.0 ? Q / v : 0.0;
        const double depth = area / width;
        double radius = 0.0;
        double next = 0.0;
        if (2.0 * depth + width > 0.0) {
            radius = area / (2.0 * depth + width);
            next = radius > 0.0 ? std::pow(radius, 0.66667) * k * sqrtI : 0.0;
        }
        // Depth and radius belong to the velocity that went into this pass, not to the new one, so
        // the three values agree only within the tolerance.
        result = {next, depth, radius};
        if (std::fabs(v - next) <= tolerance || iteration >= maxIterations) break;
        v = next;
    }
    return result;
}

int BuildWqTable(const ChannelParams& p, WqTable& table) {
    // Leaves room for the unused entry 0 on top of the n + 1 rows, so the casts below stay in
    // range.
    if (!(p.n + 1.0 <= kIntLimit - 1.0)) return kFirstTableAllocationError;
    table.rowCount = static_cast<int>(p.n) + 1;
    const std::size_t size = static_cast<std::size_t>(table.rowCount) + 1;
    std::vector<double>* columns[] = {&table.q,  &table.depth, &table.Q, &table.v,
                                      &table.vm, &table.vf,    &table.t, &table.rm,
                                      &table.rf, &table.dm,    &table.df};
    int number = kFirstTableAllocationError;
    // The error number follows the order of this list: 1017 to 1027 for these columns, 1028 for
    // delta and 1029 for r. Reordering the list changes what a number means.
    for (std::vector<double>* column : columns) {
        if (!Allocate(*column, size)) return number;
        ++number;
    }
    if (!Allocate(table.delta, size)) return number;
    ++number;
    if (!Allocate(table.r, size)) return number;
    table.qmin = p.qmin;
    table.dlog = p.dlog;
    table.n = p.n;
    table.dt = p.dt;

    // From the largest discharge downwards; each row starts from the main
    // velocity of the row above it.
    double K = std::log(p.qmax) + p.dlog;
    double velocity = 1.0;
    for (int i = table.rowCount; i >= 1; --i) {
        K -= p.dlog;
        table.q[i] = std::exp(K);
        // 1 l/s/km2 is 0.0036 mm per hour, so 100 l/s/km2 over 60 minutes give 0.36 mm. On 50 km2
        // the same flow is 5 m3/s.
        table.depth[i] = 0.0036 * table.q[i] * p.dt / 60.0;
        table.Q[i] = table.q[i] / 1000.0 * p.A;
        ComputeRow(p, table, i, velocity);
    }
    if (!ComputeCounts(p, table)) return kSubChannelAllocationError;
    return 0;
}

// Picks the row at or just below the flow. With rows of 1, 10 and 100 l/s/km2 and dt = 60, x =
// 0.18 mm is about 50 l/s/km2; ln(50) / 2.303 = 1.7 rounds up to row 2, the one for 10. Flows
// outside the table take its first or last row.
int GetTableRow(const WqTable& table, double x) {
    double row = 1.0;
    if (table.dlog > 0.0) {
        // Undoes the depth conversion of BuildWqTable. The lower bound keeps the logarithm finite
        // for a flow of 0 or less, which then ends in row 1.
        const double q = std::max(1e-7, x * 16666.668 / table.dt);
        row = std::ceil(std::log(q / table.qmin) / table.dlog);
    }
    // Clamped in double, so no flow converts an out-of-range value to int.
    const double last = std::trunc(table.n + 1.0);
    if (!(row >= 1.0)) row = 1.0;
    if (row > last) row = last;
    return static_cast<int>(row);
}

std::string FormatWqTableFile(const std::string& title, const ChannelParams& p,
                              const WqTable& table) {
    std::string text = title + "\n";
    text += "input parameters from the control file:\n";
    text += "------------------------------------------\n";
    Append(text, "storage constant mean channel [h] : %7.2f\n", StorageConstant(p.fh, p.dt));
    Append(text, "storage constant flood plain [h]  : %7.2f\n", StorageConstant(p.fv, p.dt));
    Append(text, "width of the mean channel [m]     : %7.2f\n", p.Bm);
    Append(text, "width of flood plains  [m]        : %7.2f\n", p.Bf);
    Append(text, "depth of mean channel  [m]        : %7.2f\n", p.hb);
    Append(text, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", p.km);
    Append(text, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", p.kf);
    Append(text, "slope angle            [1/1]      : %7.4f\n", p.sqrtI * p.sqrtI);
    Append(text, "channel length         [m]        : %7.1f\n", p.L);
    Append(text, "catchment area         [km^2]     : %7.2f\n", p.A);
    Append(text, "min. specific disch.   [l/s/km^2] : %7.1f\n", p.qmin);
    Append(text, "max. specific disch.   [l/s/km^2] : %7.1f\n", p.qmax);
    Append(text, "intervals for w-q-table[-]        : %7.0f\n", p.n + 1.0);
    Append(text, "sub-intervals (time)   [-]        : %7d  \n", p.nsub);
    Append(text, "number of sub-channels            : %7.0f\n", table.P);
    // Adds nsub so that the total is the queue length: 76 for E = 72 and nsub = 4.
    Append(text, "total number of storage elements  : %7d  \n", p.nsub + table.E);
    const std::string rule(79, '-');
    text += rule + "\n";
    text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
    text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
    text += rule + "\n";
    for (int i = 1; i <= table.rowCount; ++i) {
        Append(text,
               "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
               table.depth[i], table.q[i], table.Q[i], table.dm[i], table.df[i], table.v[i],
               table.vm[i], table.vf[i], table.t[i], table.delta[i], table.r[i]);
    }
    return text;
}
