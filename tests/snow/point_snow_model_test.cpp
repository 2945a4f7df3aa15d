#include "snow/point_snow_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using snow::PointSnow;
using snow::PointSnowCell;
using snow::PointSnowParameters;
using snow::PointSnowState;

// Hourly steps, melt and rain/snow thresholds at 0 C.
PointSnowParameters Hourly(int method) {
    PointSnowParameters p;
    p.method = method;
    p.T0R = 0.0;
    p.transzone = 1.0;
    p.T0 = 0.0;
    p.C0 = 3.0;
    p.C1 = 2.0;
    p.C2 = 0.5;
    p.CRFR = 1.0;
    p.timeStep = 60.0;
    p.stepsPerDay = 24.0;
    return p;
}

PointSnowState Pack(double solid, double liquid, double packTemperature = 0.0) {
    PointSnowState s;
    s.solid = solid;
    s.liquid = liquid;
    s.total = solid + liquid;
    s.snowTemperature = packTemperature;
    return s;
}

TEST(PointSnowModel, RainSnowShare) {
    PointSnowParameters p = Hourly(1);
    p.T0R = 1.0;
    p.transzone = 2.0;
    struct Case {
        double t;
        double transzone;
        bool ponded;
        double share;
    };
    const std::vector<Case> cases = {
        {-1.0, 2.0, false, 1.0}, {1.0, 2.0, false, 0.5}, {3.0, 2.0, false, 0.0},
        {0.0, 2.0, false, 0.75}, {1.0, 0.0, false, 1.0}, {1.0001, 0.0, false, 0.0},
        {-20.0, 2.0, true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("T " + std::to_string(c.t) + " transzone " + std::to_string(c.transzone));
        p.transzone = c.transzone;
        EXPECT_DOUBLE_EQ(snow::SnowShare(p, c.t, c.ponded), c.share);
        PointSnowCell cell;
        cell.precipitation = 4.0;
        cell.pondedLake = c.ponded;
        PointSnowState s = Pack(0.0, 0.0);
        const auto r = PointSnow(p, cell, c.t, 1.0, s);
        EXPECT_DOUBLE_EQ(r.snowShare, c.share);
        EXPECT_DOUBLE_EQ(r.snowFraction, 4.0 * c.share);
        EXPECT_DOUBLE_EQ(r.rainFraction, 4.0 * (1.0 - c.share));
    }
}

// Degree-day melt C0 (T - T0) / steps per day: 3 mm/(K d) at 5 K gives
// 0.625 mm per hourly step (Braithwaite 1995; Hock 2003), times the part of
// the step; the wind methods the same with C1 + C2 u.
TEST(PointSnowModel, DegreeDayMelt) {
    struct Case {
        int method;
        double weight;
        double melt;
    };
    const std::vector<Case> cases = {
        {1, 1.0, 0.625}, {8, 1.0, 0.625},  {9, 1.0, 0.625},  {10, 0.4, 0.25},
        {2, 1.0, 0.625}, {12, 1.0, 0.625}, {13, 1.0, 0.625}, {14, 0.4, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        PointSnowParameters p = Hourly(c.method);
        p.C1 = 1.0;
        p.C2 = 1.0;  // C1 + C2 u = 3 at u = 2
        PointSnowCell cell;
        cell.windSpeed = 2.0;
        PointSnowState s = Pack(150.0, 0.0);
        EXPECT_NEAR(PointSnow(p, cell, 5.0, c.weight, s).melt, c.melt, 1e-12);
        EXPECT_DOUBLE_EQ(s.solid, 150.0);  // the cell step takes the melt
        // No melt at or below T0 and none without solid snow.
        EXPECT_EQ(PointSnow(p, cell, 0.0, c.weight, s).melt, 0.0);
        PointSnowState empty = Pack(0.0, 3.0);
        EXPECT_EQ(PointSnow(p, cell, 5.0, c.weight, empty).melt, 0.0);
    }
}

TEST(PointSnowModel, CombinationMethods) {
    PointSnowParameters p = Hourly(3);
    p.T0 = -1.0;
    PointSnowCell cell;
    cell.windSpeed = 2.0;
    cell.meltFactor = 2.0;
    // Without rain: (T - T0) RMF f / spd, f = (1 + radiation correction) / 2.
    PointSnowState s = Pack(50.0, 0.0);
    EXPECT_NEAR(PointSnow(p, cell, 2.0, 1.0, s).melt, 3.0 * 2.0 / 24.0, 1e-12);
    cell.hasRadiationCorrection = true;
    cell.radiationCorrection = 2.0;
    EXPECT_NEAR(PointSnow(p, cell, 2.0, 1.0, s).melt, 3.0 * 2.0 * 1.5 / 24.0, 1e-12);
    // Rain on snow at -0.5 C (above T0, below 0 C): every term is negative,
    // a negative melt that the cell step refreezes.
    cell.precipitation = 5.0;
    p.transzone = 0.0;
    p.T0R = -2.0;
    const double e = 6.1078 * std::exp(21.874 * -0.5 / 265.0);
    const double k = 2.0 + 0.5 * 2.0;
    const double expected =
        k * (e - 6.11) / (0.662 * 24.0) + 0.6 * -0.5 / 24.0 + k * -0.5 / 24.0 + 0.006 * -0.5 * 5.0;
    PointSnowState wet = Pack(50.0, 0.0);
    const double melt = PointSnow(p, cell, -0.5, 1.0, wet).melt;
    EXPECT_NEAR(melt, expected, 1e-12);
    EXPECT_LT(melt, 0.0);
    // Method 4 takes the vapour pressure input in place of saturation.
    p.method = 4;
    cell.vaporPressure = 8.0;
    const double expected4 =
        k * (8.0 - 6.11) / (0.662 * 24.0) + 0.6 * 2.0 / 24.0 + k * 2.0 / 24.0 + 0.006 * 2.0 * 5.0;
    PointSnowState wet4 = Pack(50.0, 0.0);
    EXPECT_NEAR(PointSnow(p, cell, 2.0, 1.0, wet4).melt, expected4, 1e-12);
}

TEST(PointSnowModel, RefreezingConservesWater) {
    for (int method : {3, 4}) {
        SCOPED_TRACE(method);
        PointSnowParameters p = Hourly(method);
        PointSnowCell cell;
        cell.meltFactor = 1.2;
        // F = |(T - T0) CRFR RMF / spd| w = 4 * 1.2 / 24 * 0.5 = 0.1
        PointSnowState s = Pack(20.0, 1.0);
        EXPECT_EQ(PointSnow(p, cell, -4.0, 0.5, s).melt, 0.0);
        EXPECT_NEAR(s.liquid, 0.9, 1e-12);
        EXPECT_NEAR(s.solid, 20.1, 1e-12);
        // Less liquid water than the refreezing: all of it refreezes.
        PointSnowState dry = Pack(20.0, 0.05);
        PointSnow(p, cell, -4.0, 0.5, dry);
        EXPECT_EQ(dry.liquid, 0.0);
        EXPECT_DOUBLE_EQ(dry.solid, 20.05);
    }
}

// Every method, a range of states: the storages gain exactly the weighted
// input and lose exactly the reported sublimation (the melt is not taken).
TEST(PointSnowModel, MassBalanceOfEveryMethod) {
    struct State {
        double t;
        double p;
        double solid;
        double liquid;
        double humidity;
        double weight;
    };
    const std::vector<State> states = {
        {-8.0, 0.0, 30.0, 0.0, 0.3, 1.0}, {-8.0, 2.0, 30.0, 1.5, 0.9, 0.4},
        {-1.0, 0.5, 0.5, 0.0, 0.1, 1.0},  {0.5, 1.0, 10.0, 0.2, 0.6, 0.6},
        {4.0, 0.0, 200.0, 5.0, 0.9, 1.0}, {2.0, 3.0, 0.0, 0.0, 0.5, 1.0},
        {1.0, 0.0, 0.05, 0.0, 0.05, 1.0}, {-15.0, 0.0, 0.02, 0.0, 0.01, 1.0},
    };
    for (int method = 1; method <= 15; ++method) {
        for (const State& st : states) {
            SCOPED_TRACE("method " + std::to_string(method) + " T " + std::to_string(st.t));
            PointSnowParameters p = Hourly(method);
            PointSnowCell cell;
            cell.precipitation = st.p;
            cell.depositionIndex = 0.3;
            cell.windSpeed = 3.0;
            cell.vaporPressure = 5.0;
            cell.airHumidity = st.humidity;
            cell.cloudiness = 0.3;
            cell.globalRadiation = 400.0;
            cell.albedo = 0.6;
            cell.elevation = 1500.0;
            PointSnowState s = Pack(st.solid, st.liquid, 268.0);
            const double before = s.solid + s.liquid;
            const auto r = PointSnow(p, cell, st.t, st.weight, s);
            const double input = (r.snowFraction + r.rainFraction) * st.weight;
            EXPECT_NEAR(before + input, s.solid + s.liquid + s.sublimation, 1e-12);
            EXPECT_GE(s.solid, 0.0);
            EXPECT_GE(s.liquid, 0.0);
            EXPECT_DOUBLE_EQ(s.total, s.solid + s.liquid);
            EXPECT_DOUBLE_EQ(r.depositionRaise,
                             snow::IsDepositionMethod(method) ? 0.3 * r.snowShare * st.p : 0.0);
        }
    }
}

TEST(PointSnowModel, VapourPressureAndPressure) {
    // Tabulated saturation over ice 2.599 (-10 C) and 1.033 (-20 C), over
    // water 12.28 (+10 C): 0.5 %; standard atmosphere 898.75 hPa at 1000 m.
    EXPECT_NEAR(snow::SaturationVapourPressureOverIce(-10.0), 2.599, 0.005 * 2.599);
    EXPECT_NEAR(snow::SaturationVapourPressureOverIce(-20.0), 1.033, 0.005 * 1.033);
    EXPECT_NEAR(snow::SaturationVapourPressureWater(10.0), 12.28, 0.005 * 12.28);
    EXPECT_NEAR(snow::SaturationVapourPressureOverIce(-10.0), 2.5968, 1e-4);
    EXPECT_NEAR(snow::SaturationVapourPressureOverIce(-20.0), 1.0319, 1e-4);
    EXPECT_NEAR(snow::SaturationVapourPressureWater(10.0), 12.294, 1e-3);
    EXPECT_NEAR(snow::StandardPressure(1000.0), 898.75, 0.02);
    // The ice formula stays finite over the whole reach of the surface search.
    EXPECT_TRUE(std::isfinite(snow::SaturationVapourPressureOverIce(-180.0)));
}

TEST(PointSnowModel, WetBulbTemperature) {
    // 1 C, relative humidity 0.5 at 500 m.
    const double p = snow::StandardPressure(500.0);
    const double ea = 0.5 * snow::SaturationVapourPressureWater(1.0);
    EXPECT_NEAR(p, 954.62, 0.01);
    EXPECT_NEAR(ea, 3.284, 0.001);
    EXPECT_NEAR(snow::WetBulbTemperature(1.0, ea, p), -2.007, 1e-3);
}

PointSnowCell EnergyCell(double humidity, double cloudiness, double radiation, double albedo,
                         double wind) {
    PointSnowCell cell;
    cell.airHumidity = humidity;
    cell.cloudiness = cloudiness;
    cell.globalRadiation = radiation;
    cell.albedo = albedo;
    cell.windSpeed = wind;
    cell.elevation = 500.0;
    return cell;
}

// The fluxes at -5 C, humidity 0.8, cloudiness 0.5, 100 W/m2 on albedo 0.8,
// wind 2 m/s, computed by hand.
TEST(PointSnowModel, AirFluxes) {
    const PointSnowParameters p = Hourly(5);
    const auto a = snow::AirFluxes(p, EnergyCell(0.8, 0.5, 100.0, 0.8, 2.0), -5.0, 0.0, 0.0);
    EXPECT_NEAR(a.vapourPressure, 3.2114447, 1e-6);
    EXPECT_NEAR(a.longWaveIn, 213.838784, 1e-5);
    EXPECT_NEAR(a.shortWave, 20.0, 1e-12);
    EXPECT_NEAR(a.windFunction, 0.376, 1e-12);
    // Heat of 1 mm of rain at 2 C and of 2 mm of snow over an hour.
    const auto q = snow::AirFluxes(p, EnergyCell(0.8, 0.5, 0.0, 0.8, 2.0), 2.0, 2.0, 1.0);
    EXPECT_NEAR(q.precipitationHeat, (2.0 * 4180.0 + 2.0 * 2100.0 * 2.0) / 3600.0, 1e-12);
}

// Cold pack with liquid water: the surface stays at 273.16 K, the pack
// relaxes towards it, the latent flux sublimates and the negative residual
// refreezes liquid water (values by hand).
TEST(PointSnowModel, ColdBalanceWithLiquidWater) {
    const PointSnowParameters p = Hourly(5);
    PointSnowState s = Pack(50.0, 2.0, 270.0);
    const auto r = PointSnow(p, EnergyCell(0.8, 0.5, 100.0, 0.8, 2.0), -5.0, 1.0, s);
    EXPECT_EQ(r.melt, 0.0);
    EXPECT_DOUBLE_EQ(s.surfaceTemperature, 273.16);
    EXPECT_NEAR(s.snowTemperature, 270.3606086, 1e-6);
    EXPECT_NEAR(s.sublimation, 0.0453676338, 1e-9);
    EXPECT_NEAR(s.solid, 51.5761335087, 1e-9);
    EXPECT_NEAR(s.liquid, 0.3784988575, 1e-9);
}

TEST(PointSnowModel, DryColdClearNightSublimates) {
    const PointSnowParameters p = Hourly(7);
    PointSnowState s = Pack(40.0, 0.0);
    PointSnow(p, EnergyCell(0.2, 0.0, 0.0, 0.8, 4.0), -10.0, 1.0, s);
    EXPECT_LT(s.solid, 40.0);
    EXPECT_GT(s.sublimation, 0.0);
    EXPECT_NEAR(40.0 - s.solid, s.sublimation, 1e-12);
    EXPECT_LE(s.surfaceTemperature, 273.16);
    EXPECT_GE(s.surfaceTemperature, -10.0 + 273.16 - 13.0);
    EXPECT_LE(s.snowTemperature, 273.16);
    // With a surface temperature grid, the surface moves once by 10 K.
    PointSnowCell given = EnergyCell(0.2, 0.0, 0.0, 0.8, 4.0);
    given.hasSurfaceTemperatureInput = true;
    given.surfaceTemperatureInput = -12.0;  // C
    PointSnowState t = Pack(40.0, 0.0);
    PointSnow(p, given, -10.0, 1.0, t);
    EXPECT_NEAR(std::fabs(t.surfaceTemperature - (273.16 - 10.0 - 2.0)), 10.0, 1e-9);
}

// A pack at 273.16 K with a positive balance Q = 72.5853 W/m2 (3 C,
// humidity 0.9, 300 W/m2 on albedo 0.6, wind 1 m/s; by hand) melts exactly
// Q ds w / 337500, with and without liquid water; condensation leaves the
// storages unchanged.
TEST(PointSnowModel, WarmPackMeltsItsEnergy) {
    const double q = 72.5853407943228;
    for (double liquid : {0.0, 5.0}) {
        for (double w : {1.0, 0.4}) {
            SCOPED_TRACE("liquid " + std::to_string(liquid) + " weight " + std::to_string(w));
            const PointSnowParameters p = Hourly(11);
            PointSnowState s = Pack(100.0, liquid, 273.16);
            const auto r = PointSnow(p, EnergyCell(0.9, 0.2, 300.0, 0.6, 1.0), 3.0, w, s);
            EXPECT_NEAR(r.melt, q * 3600.0 * w / 337500.0, 1e-12);
            EXPECT_DOUBLE_EQ(s.solid, 100.0);
            EXPECT_DOUBLE_EQ(s.liquid, liquid);
            EXPECT_DOUBLE_EQ(s.snowTemperature, 273.16);
        }
    }
}

// Warm air too dry for a positive wet bulb (1 C, humidity 0.3): the excess
// energy sublimates instead of melting (values by hand).
TEST(PointSnowModel, WarmPackWithColdWetBulbSublimates) {
    const std::vector<std::array<double, 2>> cases = {{1.0, 0.34081821140521207},
                                                      {0.4, 0.13632728456208484}};
    for (const auto& [w, loss] : cases) {
        SCOPED_TRACE(w);
        const PointSnowParameters p = Hourly(6);
        PointSnowState s = Pack(100.0, 0.0, 273.16);
        const auto r = PointSnow(p, EnergyCell(0.3, 0.0, 600.0, 0.4, 1.0), 1.0, w, s);
        EXPECT_EQ(r.melt, 0.0);
        EXPECT_NEAR(s.sublimation, loss, 1e-12);
        EXPECT_NEAR(s.solid, 100.0 - loss, 1e-12);
    }
}

TEST(PointSnowModel, EnergyBalanceTemperaturesWithoutSnow) {
    const PointSnowParameters p = Hourly(5);
    for (double t : {-3.0, 3.0}) {
        PointSnowState s = Pack(0.0, 1.0, 270.0);
        s.surfaceTemperature = 268.0;
        PointSnow(p, EnergyCell(0.5, 0.5, 100.0, 0.8, 1.0), t, 1.0, s);
        EXPECT_EQ(s.snowTemperature, -9999.0);
        EXPECT_EQ(s.surfaceTemperature, -9999.0);
        EXPECT_DOUBLE_EQ(s.liquid, 1.0);
    }
}

// The vapour exchange of a cold dry pack is a flux: under the same air
// (-5 C, humidity 0.7, wind 2 m/s, no radiation, 0.1 mm/h of snow) an hour
// of quarter steps, one hourly step and a 24th of a daily step exchange the
// same water. Deposition under half a cloud cover, sublimation under a full
// one (the long-wave of a cloudy sky warms the surface above the frost point).
TEST(PointSnowModel, ColdVapourExchangeIsTheSameAtEveryStep) {
    struct Case {
        double cloudiness;
        bool deposits;
    };
    for (const Case k : {Case{0.5, true}, Case{1.0, false}}) {
        std::vector<double> perHour;
        for (double dt : {15.0, 60.0, 1440.0}) {
            SCOPED_TRACE("cloudiness " + std::to_string(k.cloudiness) + ", " + std::to_string(dt) +
                         " min");
            PointSnowParameters p = Hourly(7);
            p.timeStep = dt;
            p.stepsPerDay = 1440.0 / dt;
            PointSnowCell cell = EnergyCell(0.7, k.cloudiness, 0.0, 0.8, 2.0);
            cell.precipitation = 0.1 * dt / 60.0;
            PointSnowState s = Pack(50.0, 0.0, 265.0);
            const int calls = dt < 60.0 ? static_cast<int>(60.0 / dt) : 1;
            double exchanged = 0.0;
            for (int i = 0; i < calls; ++i) {
                PointSnow(p, cell, -5.0, 1.0, s);
                exchanged += s.sublimation;
            }
            perHour.push_back(dt > 60.0 ? exchanged * 60.0 / dt : exchanged);
            EXPECT_GT(k.deposits ? -perHour.back() : perHour.back(), 1e-4) << perHour.back();
        }
        EXPECT_NEAR(perHour[0], perHour[1], 1e-3 * std::fabs(perHour[1]));
        EXPECT_NEAR(perHour[2], perHour[1], 1e-3 * std::fabs(perHour[1]));
    }
}

TEST(PointSnowModel, SeasonalSine) {
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // d = 31 on 31 January, 29 on 1 February, 63 on 1 March.
    EXPECT_DOUBLE_EQ(snow::SeasonalSine(31, 1, days), std::sin((31.0 - 80.0) * 0.017214206));
    EXPECT_DOUBLE_EQ(snow::SeasonalSine(1, 2, days), std::sin((29.0 - 80.0) * 0.017214206));
    EXPECT_DOUBLE_EQ(snow::SeasonalSine(1, 3, days), std::sin((63.0 - 80.0) * 0.017214206));
}

}  // namespace
