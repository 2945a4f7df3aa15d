// The water level - discharge (w-q) table of one routing channel: a
// rectangular main channel with rectangular flood plains, Manning-Strickler
// velocities for a logarithmic series of specific discharges, the cascade of
// sub-channels and the translation counts derived from the travel times.
// Pure functions: numbers in, a table out; no logging and no files.
#pragma once

#include <string>
#include <vector>

// The ten channel values of a routing description and the table parameters.
struct ChannelParams {
    double fh = 0.0;     // storage factor of the main channel per model step, exp(-(dt/60)/kh)
    double fv = 0.0;     // storage factor of the flood plain per model step, exp(-(dt/60)/kv)
    double Bm = 0.1;     // width of the main channel [m]
    double Bf = 0.1;     // width of the flood plains [m]
    double hb = 0.1;     // depth of the main channel (bank height) [m]
    double km = 1.0;     // roughness of the main channel [m^(1/3)/s]
    double kf = 1.0;     // roughness of the flood plain [m^(1/3)/s]
    double sqrtI = 0.0;  // square root of the slope [-]
    double L = 1.0;      // channel length [m]
    double A = 1e-6;     // catchment area of the channel [km2]
    double qmin = 0.0;   // smallest specific discharge [l/s/km2]
    double qmax = 0.0;   // largest specific discharge [l/s/km2]
    double n = 0.0;      // number of w-q intervals (the table has n + 1 rows)
    double dlog = 0.0;   // ln(qmax / qmin) / n
    int nsub = 1;        // sub-intervals of a model step
    double dt = 60.0;    // model time step [min]
};

// The channel values as given in a description (storage constants in
// hours, the slope itself); values not greater than 0 take their defaults.
struct ChannelInput {
    double kh = 0.0, kv = 0.0, Bm = 0.0, Bf = 0.0, hb = 0.0, km = 0.0, kf = 0.0, I = 0.0, L = 0.0,
           A = 0.0;
    double qmin = 0.0, qmax = 0.0, n = 0.0;
    int nsub = 0;
    double dt = 60.0;  // [min]
};

// False unless qmin > 0, qmax >= qmin (both finite), n a whole number >= 1
// and nsub >= 1.
bool TableParametersValid(double qmin, double qmax, double n, int nsub);

// The stored channel values (defaults applied, factors and root formed).
ChannelParams MakeChannelParams(const ChannelInput& input);

// Rows 1..rowCount (entry 0 unused) and the sub-channel layout.
struct WqTable {
    int rowCount = 0;           // n + 1
    std::vector<double> q;      // specific discharge [l/s/km2]
    std::vector<double> depth;  // the same as runoff depth per step [mm]
    std::vector<double> Q;      // discharge [m3/s]
    std::vector<double> v;      // mean velocity [m/s]
    std::vector<double> vm;     // main-channel velocity [m/s]
    std::vector<double> vf;     // flood-plain velocity [m/s]
    std::vector<double> t;      // travel time [h]
    std::vector<double> rm;     // main-channel hydraulic radius [m]
    std::vector<double> rf;     // flood-plain hydraulic radius [m]
    std::vector<double> dm;     // main-channel depth [m]
    std::vector<double> df;     // flood-plain depth [m]
    std::vector<int> delta;     // translation count [sub-intervals]
    std::vector<double> r;      // flood-plain share Qf / Q [-]
    double P = 1.0;             // number of sub-channels
    int maxDelta = 0;           // largest translation count
    int E = 0;                  // storage elements (maxDelta + nsub) * P
    int Lq = 0;                 // queue section length nsub + maxDelta
    // Row lookup values.
    double qmin = 0.0;
    double dlog = 0.0;
    double n = 0.0;
    double dt = 60.0;  // [min]
};

// Result of SolveManning.
struct ManningResult {
    double velocity = 0.0;  // [m/s]
    double depth = 0.0;     // [m]
    double radius = 0.0;    // hydraulic radius [m]
};

// Velocity of the discharge Q [m3/s] in a rectangular channel of `width` by
// fixed-point iteration from `velocity`: area Q/v, depth area/width, radius
// area/(2 depth + width), v' = radius^0.66667 * k * sqrtI, until |v - v'| is
// at most `tolerance` or after `maxIterations` evaluations.
ManningResult SolveManning(double Q, double width, double velocity, double k, double sqrtI,
                           double tolerance, int maxIterations);

// Allocation failures of BuildWqTable: 1017..1029 one table column each,
// 1030 a sub-channel count or storage count beyond the int range.
inline constexpr int kFirstTableAllocationError = 1017;
inline constexpr int kSubChannelAllocationError = 1030;

// Builds the table of a channel; returns 0 or the number of the allocation
// that failed. The parameters must pass TableParametersValid.
int BuildWqTable(const ChannelParams& params, WqTable& table);

// Table row 1..n+1 of a flow x [mm per step].
int GetTableRow(const WqTable& table, double x);

// The w-q table file: `title` is its first line (without the newline).
std::string FormatWqTableFile(const std::string& title, const ChannelParams& params,
                              const WqTable& table);
