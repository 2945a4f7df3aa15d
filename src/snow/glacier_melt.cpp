/*
 * Turns the temperature excess over T0 into snow, firn and ice melt per step, with the daily
 * factors divided by stepsPerDay. GlacierIceAndFirn takes the step's snow melt off the firn or ice
 * rate, and TakeFromFirnStack draws the firn part from the caller's stack. The firn and ice rates
 * have no threshold of their own and turn negative below T0, so GlacierIceAndFirn tests it first.
 */
#include "snow/glacier_melt.h"

#include <cmath>

namespace snow {

double GlacierSnowMelt(const GlacierMeltParameters& p, double t, double radiation) {
    if (t <= p.T0) return 0.0;
    if (p.method == 2 || p.method == 12) {
        return (t - p.T0) * (p.MF / p.stepsPerDay + radiation * p.currentAsnow);
    }
    return (t - p.T0) * p.DDFsnow / p.stepsPerDay;
}

double IceMeltRate(const GlacierMeltParameters& p, double t, double radiation, double debris) {
    const double factor = IsRadiationGlacierMethod(p.method)
                              ? p.MF / p.stepsPerDay + radiation * p.currentAice
                              : p.DDFice / p.stepsPerDay;
    return (t - p.T0) * debris * p.debrisScaling * factor;
}

double FirnMeltRate(const GlacierMeltParameters& p, double t, double radiation) {
    const double factor = IsRadiationGlacierMethod(p.method)
                              ? p.MF / p.stepsPerDay + radiation * p.currentAsnow
                              : p.DDFfirn / p.stepsPerDay;
    return (t - p.T0) * factor;
}

// Levels 3 and 5 with melt 4 become 0 and 4, the sum is 4 and 0 is returned. A nodata level
// reached while melt is left becomes 0; one beyond stays nodata and out of the sum.
double TakeFromFirnStack(double* stack, int levels, double melt, double nodata) {
    double rest = melt;
    for (int k = 1; k <= levels && rest > 0.0; ++k) {
        const double held = stack[k] == nodata ? 0.0 : stack[k];
        if (held - rest < 0.0) {
            rest -= held;
            stack[k] = 0.0;
        } else {
            stack[k] = held - rest;
            rest = 0.0;
        }
    }
    double sum = 0.0;
    for (int k = 1; k <= levels; ++k) {
        if (stack[k] != nodata) sum += stack[k];
    }
    stack[0] = sum;
    return rest;
}

IceFirnMelt GlacierIceAndFirn(const GlacierMeltParameters& p, double t, double radiation,
                              double debris, double snowMelt, int staticCode, double* stack,
                              int levels, double nodata) {
    IceFirnMelt m;
    if (t <= p.T0) return m;
    if (!IsDynamicGlacierMethod(p.method)) {
        if (staticCode == 1) {
            m.ice = std::fmax(0.0, IceMeltRate(p, t, radiation, debris) - snowMelt);
        } else if (staticCode == 2) {
            m.firn = std::fmax(0.0, FirnMeltRate(p, t, radiation) - snowMelt);
        }
        return m;
    }
    if (stack != nullptr && stack[0] > 0.0) {
        // With a firn rate of 6, snow melt 1 and 3 in the stack, r is 5: firn gives 3 and ice 2,
        // the latter without the debris factor.
        const double r = FirnMeltRate(p, t, radiation) - snowMelt;
        if (r > 0.0) {
            // What the used-up stack cannot give melts from the ice below.
            const double rest = TakeFromFirnStack(stack, levels, r, nodata);
            m.firn = r - rest;
            m.ice = rest;
        }
        return m;
    }
    m.ice = std::fmax(0.0, IceMeltRate(p, t, radiation, debris) - snowMelt);
    return m;
}

double StorageRecession(double k, double dt) { return k > 0.0 ? std::exp(-(dt / 60.0) / k) : 0.0; }

// A recession of 0.8 with q = 2 gives 0.8 / 0.2 * 2 = 8.
double LinearStorageContent(double q, double recession) {
    return recession > 0.0 ? recession / (1.0 - recession) * q : 0.0;
}

}  // namespace snow
