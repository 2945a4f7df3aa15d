#include "snow/point_snow_model.h"

#include <algorithm>
#include <cmath>

namespace snow {

namespace {

// Relative humidity below this is taken as this (its root and logarithm
// are used).
constexpr double kLeastHumidity = 0.01;

double Fourth(double x) {
    const double s = x * x;
    return s * s;
}

// The values of a call that the energy balance shares between its branches.
struct BalanceContext {
    const PointSnowParameters& p;
    const PointSnowCell& cell;
    double t;        // [C]
    double tk;       // [K]
    double seconds;  // step length [s]
    double w;        // part of the step
    double ts;       // surface temperature from the state or the input [K]
    double tp;       // pack temperature [K]
    EnergyFluxes air;
};

double LatentHeat(double windFunction, double ea, double ts) {
    return 32.82 * windFunction * (ea - SaturationVapourPressureOverIce(ts - kMeltingPoint));
}

// Iterates the surface temperature of a cold pack to a balance residual near
// 0; returns the residual of the last evaluation and sets ts and latent.
double IterateSurfaceTemperature(const BalanceContext& b, double liquid, double& ts,
                                 double& latent) {
    const EnergyFluxes& a = b.air;
    double delta = -10.0;
    bool bracketed = false;
    double previous = 0.0;
    double residual = 0.0;
    for (int k = 1;; ++k) {
        const double longOut = -kStefanBoltzmann * b.p.LWOUTcorr * Fourth(ts);
        latent = LatentHeat(a.windFunction, a.vapourPressure, ts);
        const double sensible = 18.85 * a.windFunction * (b.tk - ts);
        residual =
            a.shortWave + a.longWaveIn + longOut + sensible + latent + a.precipitationHeat + 1.0;
        if (k == 151 || std::fabs(residual) <= 0.25 || liquid > 0.0) break;
        if ((residual < 0.0 && previous > 0.0) || (residual >= 0.0 && previous <= 0.0 && k > 1)) {
            const double q = residual / (residual - previous);
            delta = std::fabs(q) < 1.0 ? -std::fabs(q) * delta : -0.5 * delta;
            bracketed = true;
        } else if (residual >= 0.0 && k == 1) {
            delta = -delta;
        } else if (bracketed) {
            delta *= 0.5;
        }
        ts += delta;
        if (b.cell.hasSurfaceTemperatureInput) break;
        previous = residual;
    }
    return residual;
}

// Sublimation (negative change) or condensation of `change` [mm]: a loss
// beyond the solid storage comes from the liquid one, a loss beyond both is
// not taken. Returns the change made.
double ApplyVapourExchange(double change, PointSnowState& s) {
    s.solid += change;
    if (s.solid < 0.0) {
        s.liquid += s.solid;
        s.solid = 0.0;
        if (s.liquid < 0.0) {
            change -= s.liquid;
            s.liquid = 0.0;
        }
    }
    return change;
}

void CloseTemperatures(const PointSnowParameters& p, double ts, double tp, PointSnowState& s) {
    s.surfaceTemperature = ts;
    s.snowTemperature = tp;
    if (s.total <= 0.0) {
        s.surfaceTemperature = p.nodata;
        s.snowTemperature = p.nodata;
    }
}

// Energy balance below the melt threshold: surface temperature, pack
// temperature, sublimation and refreezing. Melts nothing.
// Returns whether it set the sublimation.
bool ColdBalance(const BalanceContext& b, PointSnowState& s) {
    const PointSnowParameters& p = b.p;
    if (s.solid <= 0.0) {
        s.surfaceTemperature = p.nodata;
        s.snowTemperature = p.nodata;
        return false;
    }
    double ts = b.tk - 2.0;
    if (s.liquid > 0.0 || b.tk > kMeltingPoint + 2.0) {
        ts = kMeltingPoint;
    } else if (b.cell.hasSurfaceTemperatureInput) {
        ts = b.ts;
    }
    double latent = 0.0;
    const double residual = IterateSurfaceTemperature(b, s.liquid, ts, latent);
    if (!b.cell.hasSurfaceTemperatureInput) {
        if (b.tk - ts > 13.0) {
            ts = b.tk - 13.0;
            latent = LatentHeat(b.air.windFunction, b.air.vapourPressure, ts);
        }
        if (ts > kMeltingPoint) {
            ts = kMeltingPoint;
            latent = 32.82 * b.air.windFunction * (b.air.vapourPressure - 6.1071);
        }
    }
    // The pack relaxes towards the surface, never past it.
    double tp = b.tp;
    double relaxed =
        tp + 0.3 * (ts - tp) *
                 (2.0 * 0.3 * b.w * b.seconds * 1000.0 / (kSnowHeatCapacity * s.total * s.total));
    relaxed = tp < ts ? std::min(ts, relaxed) : std::max(ts, relaxed);
    tp = std::min(relaxed, kMeltingPoint);

    // Latent heat: a negative flux sublimates, a positive one condenses.
    const double exchange = ApplyVapourExchange(latent * b.seconds / kSublimationHeat * b.w, s);

    const double refreeze = -residual * b.w * b.seconds / kFusionHeat;
    if (refreeze > 0.0 && s.liquid > 0.0) {
        if (s.liquid >= refreeze) {
            s.liquid -= refreeze;
            s.solid += refreeze;
        } else {
            const double lacking = refreeze - s.liquid;
            s.solid += s.liquid;
            s.liquid = 0.0;
            tp -= lacking * kFusionHeat / (kSnowHeatCapacity * s.solid);
            tp = std::clamp(tp, ts - 3.0, kMeltingPoint);
        }
    }
    s.total = s.solid + s.liquid;
    s.sublimation = -exchange;
    CloseTemperatures(p, ts, tp, s);
    return true;
}

// Energy balance above the melt threshold with snow on the cell: the pack
// warms to the melting point and the excess melts (or sublimates when the
// wet-bulb temperature is not above 0 C). Returns the melt; `sublimated`
// tells whether it set the sublimation.
double WarmBalance(const BalanceContext& b, PointSnowState& s, bool& sublimated) {
    const PointSnowParameters& p = b.p;
    const EnergyFluxes& a = b.air;
    const double ts = b.cell.hasSurfaceTemperatureInput ? b.ts : kMeltingPoint;
    const double longOut = -kStefanBoltzmann * p.LWOUTcorr * Fourth(ts);
    const double sensible = 18.85 * a.windFunction * (b.tk - ts);
    const double latent = 32.82 * a.windFunction * (a.vapourPressure - 6.1071);
    double vapour = latent * b.seconds * b.w / kSublimationHeat;
    const double q = p.EnBalScaling * (a.shortWave + a.longWaveIn + longOut + sensible + latent +
                                       a.precipitationHeat + 1.0);
    const double capacity =
        kSnowHeatCapacity * s.solid + (s.liquid > 0.0 ? kWaterHeatCapacity * s.liquid : 0.0);
    double tp = b.tp;
    if (q > 0.0) tp += q * b.seconds * b.w / capacity;
    double melt = 0.0;
    if (tp > kMeltingPoint) {
        const double excess = (tp - kMeltingPoint) * capacity;
        tp = kMeltingPoint;
        const double h = std::clamp(b.cell.airHumidity, kLeastHumidity, 1.0);
        const double ea = h * (b.t > 0.0 ? SaturationVapourPressureWater(b.t)
                                         : SaturationVapourPressureOverIce(b.t));
        if (WetBulbTemperature(b.t, ea, StandardPressure(b.cell.elevation)) > 0.0) {
            melt = excess / kFusionHeat;
        } else {
            vapour -= excess / kSublimationHeat;
        }
    }
    if (vapour < 0.0) {
        vapour = ApplyVapourExchange(vapour, s);
        s.total = s.solid + s.liquid;
        s.sublimation = -vapour;
        sublimated = true;
    }
    CloseTemperatures(p, ts, tp, s);
    return melt;
}

}  // namespace

double SaturationVapourPressureWater(double t) {
    return 6.1078 * std::exp(17.08085 * t / (t + 234.175));
}

double SaturationVapourPressureOverIce(double t) {
    return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

double CombinationVapourPressure(double t) { return 6.1078 * std::exp(21.874 * t / (265.5 + t)); }

double StandardPressure(double z) { return 1013.25 * std::pow(1.0 - 0.0065 * z / 288.15, 5.255); }

double WetBulbTemperature(double t, double ea, double pressure) {
    const double q = 0.622 * ea / (pressure - ea);
    const double y = std::log(pressure * q / ((0.622 + q) * 6.112));
    const double dewPoint = 272.62 * y / (22.46 - y);
    // Psychrometer equation: saturation at the wet bulb minus the
    // psychrometric term equals the air's vapour pressure.
    const auto g = [&](double tw) {
        return 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) -
               (1.0 + 0.00115 * tw) * pressure * 0.00066 * (t - tw) - ea;
    };
    double low = std::min(dewPoint - 1.0, t);
    double high = t;
    while (high - low > 0.001) {
        const double mid = 0.5 * (low + high);
        if (g(mid) > 0.0) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return 0.5 * (low + high);
}

EnergyFluxes AirFluxes(const PointSnowParameters& p, const PointSnowCell& cell, double t,
                       double snowFraction, double rainFraction) {
    EnergyFluxes a;
    const double tk = t + kMeltingPoint;
    const double es =
        tk > kMeltingPoint ? SaturationVapourPressureWater(t) : SaturationVapourPressureOverIce(t);
    a.vapourPressure = std::max(cell.airHumidity, kLeastHumidity) * es;
    const double c = cell.cloudiness;
    double cloudFactor = 0.24;
    if (cell.precipitation == 0.0) cloudFactor = c <= 0.2 ? 0.08 : (c < 0.6 ? 0.17 : 0.2);
    a.longWaveIn = kStefanBoltzmann * p.LWINcorr * Fourth(tk) *
                   (0.61 + 0.05 * std::sqrt(a.vapourPressure)) * (1.0 + cloudFactor * c * c);
    const double seconds = 60.0 * p.timeStep;
    a.precipitationHeat = t * kWaterHeatCapacity * rainFraction / seconds +
                          t * kSnowHeatCapacity * snowFraction / seconds;
    a.shortWave = (1.0 - cell.albedo) * cell.globalRadiation * 60.0 / p.timeStep;
    a.windFunction = 0.18 + 0.098 * cell.windSpeed;
    return a;
}

// Flattened: the fluxes, both branches and the surface temperature's
// iteration with its vapour pressures are inlined into it.
[[gnu::flatten]] double EnergyBalance(const PointSnowParameters& p, const PointSnowCell& cell,
                                      double t, double weight, double ts, double tp,
                                      double snowFraction, double rainFraction, bool cold,
                                      PointSnowState& s, bool& sublimationSet) {
    const BalanceContext b{p,
                           cell,
                           t,
                           t + kMeltingPoint,
                           60.0 * p.timeStep,
                           weight,
                           ts,
                           tp,
                           AirFluxes(p, cell, t, snowFraction, rainFraction)};
    if (cold) {
        sublimationSet = ColdBalance(b, s);
        return 0.0;
    }
    return WarmBalance(b, s, sublimationSet);
}

double SeasonalSine(int day, int month, const int* daysPerMonth) {
    const int d = month > 1 ? day + (month - 1) * daysPerMonth[month] : day;
    return std::sin((d - 80.0) * 0.017214206);
}

}  // namespace snow
