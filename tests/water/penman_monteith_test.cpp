/*
 * Checks the Penman-Monteith kernel against two published worked examples, two published tables
 * and formulas written out by hand. The single terms are checked first, then Layer, which joins
 * them for one vegetation layer. Layer reads LayerInputs and leaves the remaining radiation and
 * the resistance of the top layer in a LayerState, so layers are run from top to bottom on the
 * same state. The last test compares Layer with and without a LayerMemo.
 */
#include "water/penman_monteith.h"

#include <gtest/gtest.h>

#include <cmath>

#include "water/evapotranspiration_kernels.h"

namespace {

using namespace penman_monteith;

// The combination with the module's own Delta/gamma, latent heat, pressure
// and aerodynamic term, with ra = 208/u2 and rs = 70 s/m of the grass
// reference and R = (Rn - G)/lambda injected.
double Reference(double t, double deficit, double u2, double elevation, double rnMinusG,
                 double stepMinutes) {
    const double ra = 208.0 / u2;
    const double p = AirPressure(elevation, t);
    // Example 18: 13.28 MJ/m2 is 3689 Wh/m2, and with about 683 Wh needed to evaporate 1 kg of
    // water that gives some 5.4 mm.
    const double radiation = rnMinusG * 1e6 / 3600.0 / LatentHeat(t);  // MJ/m2 -> Wh/m2 -> mm
    // The deficit is in hPa, so a published 0.589 kPa is passed as 5.89; stepMinutes must span the
    // same time as the radiation total.
    const double a = AerodynamicTerm(1.0, stepMinutes, deficit, t, ra);
    return Combine(a, radiation, SlopeOverPsychrometric(t, p), 70.0, ra);
}

TEST(PenmanMonteith, FaoExample18Daily) {
    // FAO-56 Example 18 (Brussels, 6 July, 100 m): T 16.9 C, es - ea 0.589
    // kPa, u2 2.078 m/s, Rn 13.28 MJ/m2/d, G 0; ETo 3.9 mm/d.
    EXPECT_NEAR(Reference(16.9, 5.89, 2.078, 100.0, 13.28, 1440.0), 3.9, 0.02);
}

TEST(PenmanMonteith, FaoExample19Hourly) {
    // FAO-56 Example 19 (N'Diaye, Senegal, 8 m, 2 October). 14-15 h: T 38 C,
    // RH 52 %, u2 3.3 m/s, Rn 1.749 and G 0.175 MJ/m2/h; ETo 0.63 mm/h.
    const double esDay = evapotranspiration::SaturationVapourPressure(38.0);
    EXPECT_NEAR(Reference(38.0, esDay * (1.0 - 0.52), 3.3, 8.0, 1.749 - 0.175, 60.0), 0.63, 0.015);
    // 02-03 h: T 28 C, RH 90 %, u2 1.9 m/s, Rn -0.100 and G -0.050; ETo 0.0 mm/h.
    const double esNight = evapotranspiration::SaturationVapourPressure(28.0);
    EXPECT_NEAR(Reference(28.0, esNight * 0.1, 1.9, 8.0, -0.100 + 0.050, 60.0), 0.0, 0.01);
}

TEST(PenmanMonteith, VapourPressureSlopeAndPsychrometricConstant) {
    // FAO-56 Annex 2, Table 2.3: es [kPa] and Delta [kPa/C].
    const struct {
        double t, es, slope;
    } table23[] = {{1.0, 0.657, 0.047},
                   {10.0, 1.228, 0.082},
                   {20.0, 2.338, 0.145},
                   {30.0, 4.243, 0.243},
                   {40.0, 7.376, 0.393}};
    for (const auto& row : table23) {
        SCOPED_TRACE(row.t);
        EXPECT_NEAR(evapotranspiration::SaturationVapourPressure(row.t) / 10.0, row.es,
                    0.005 * row.es);
        // The added 0.0005 is half a unit of the table's last digit. At 1 C the relative part is
        // only 0.0002, less than the rounding of 0.047.
        EXPECT_NEAR(SaturationSlope(row.t) / 10.0, row.slope, 0.005 * row.slope + 0.0005);
    }
    // FAO-56 Annex 2, Table 2.2: gamma [kPa/C] at 0, 1000 and 2000 m
    // (101.3, 90.0 and 79.5 kPa) is 0.067, 0.060 and 0.053.
    const struct {
        double p, gamma;
    } table22[] = {{1013.0, 0.0674}, {900.0, 0.0599}, {795.0, 0.0529}};
    for (const auto& row : table22) {
        SCOPED_TRACE(row.p);
        EXPECT_NEAR(PsychrometricConstant(20.0, row.p) / 10.0, row.gamma, 0.015 * row.gamma);
    }
}

// Base case of the layer tests: one layer that is both top and lowest, so a single call covers
// canopy and soil. The saturation pressure has to belong to the temperature; at 20 C it is about
// 23.4 hPa, which leaves a deficit of 11.4 hPa.
LayerInputs Grass(bool day) {
    LayerInputs in;
    in.top = true;
    in.lowest = true;
    in.day = day;
    in.temperature = 20.0;
    in.fraction = 1.0;
    in.stepMinutes = 60.0;
    in.leafAreaIndex = 2.0;
    in.cover = 0.8;
    in.canopyResistance = 60.0;
    in.interceptionResistance = 10.0;
    in.soilResistance = 250.0;
    in.roughness = 0.1;
    in.windSpeed = 2.0;
    in.pressure = 1000.0;
    in.vapourPressure = 12.0;
    in.saturationPressure = evapotranspiration::SaturationVapourPressure(20.0);
    in.netShortwave = 500.0;
    in.relativeSunshine = 0.6;
    in.diffuseFraction = 0.2;
    return in;
}

TEST(PenmanMonteith, LayerCases) {
    // Hand values of the pieces for the grass layer by day.
    const LayerInputs grass = Grass(true);
    const double lambda = LatentHeat(20.0);
    const double t4 = std::pow(293.15, 4.0);
    // Net long-wave loss of one hour: the humidity factor is 0.48 - 0.225 = 0.255 and the sunshine
    // factor 0.68, which gives about 73 Wh/m2.
    const double w = 5.67e-8 * 1.0 * t4 * (0.48 - 0.065 * std::sqrt(12.0)) * (0.8 * 0.6 + 0.2);
    // By day a tenth of the net radiation is held back; 0.9 * (500 - 73) over some 681 Wh/kg is
    // about 0.56 mm.
    const double r = 0.9 * (500.0 - w) / lambda;
    const double canopy = 0.8 * r * (1.0 - std::exp(-0.3 * 2.0));
    // 200 is 20 divided by the roughness 0.1; the result is about 64 s/m.
    const double ra = 4.72 * std::pow(std::log(200.0), 2.0) / 2.08;
    const double es = evapotranspiration::SaturationVapourPressure(20.0);
    const double a = 60.0 * 60.0 * 0.216876 * (es - 12.0) / 293.15 / ra;
    const double dg = SlopeOverPsychrometric(20.0, 1000.0);
    // The exponent 1.6 equals cover 0.8 times leaf area index 2 and gives about 107 s/m. With no
    // leaves the divisor would be 0, so the bare case below needs a fixed value.
    const double rs = 60.0 / (1.0 - std::pow(0.6, 1.6));
    {
        SCOPED_TRACE("top and lowest layer by day");
        LayerState state;
        const LayerResult out = Layer(grass, state);
        EXPECT_NEAR(state.topResistance, ra, 1e-12);
        EXPECT_NEAR(state.remainingDay, r - canopy, 1e-12);
        // The three results share a, dg and ra. They differ in surface resistance and in
        // radiation: the canopy share for the first two, the remainder for the soil.
        EXPECT_NEAR(out.transpiration, (a + canopy * dg) / (dg + 1.0 + rs / ra), 1e-12);
        EXPECT_NEAR(out.interception, (a + canopy * dg) / (dg + 1.0 + 10.0 / ra), 1e-12);
        EXPECT_NEAR(out.soilEvaporation, (a + (r - canopy) * dg) / (dg + 1.0 + 250.0 / ra), 1e-12);
    }
    {
        SCOPED_TRACE("lower layer takes what the top layer left");
        LayerState state;
        LayerInputs top = grass;
        top.lowest = false;
        const LayerResult upper = Layer(top, state);
        EXPECT_EQ(upper.soilEvaporation, 0.0);
        LayerInputs lower = grass;
        lower.top = false;
        lower.leafAreaAbove = 2.0;
        lower.leafAreaScale = 10.0;
        const double left = state.remainingDay;
        const LayerResult out = Layer(lower, state);
        // The lower layer adds leafAreaScale * leafAreaAbove, here 20 s/m, to the resistance that
        // the top layer stored.
        const double raLower = 10.0 * 2.0 + ra;
        const double c2 = 0.8 * left * (1.0 - std::exp(-0.6));
        const double a2 = 60.0 * 60.0 * 0.216876 * (es - 12.0) / 293.15 / raLower;
        EXPECT_NEAR(out.transpiration, (a2 + c2 * dg) / (dg + 1.0 + rs / raLower), 1e-12);
        EXPECT_NEAR(out.soilEvaporation, (a2 + (left - c2) * dg) / (dg + 1.0 + 250.0 / raLower),
                    1e-12);
    }
    {
        SCOPED_TRACE("night: long-wave loss, nothing left for the soil but the air");
        LayerState state;
        const LayerResult out = Layer(Grass(false), state);
        const double rn = -w / lambda;
        const double cn = 0.8 * rn * (1.0 - std::exp(-0.6));
        EXPECT_EQ(state.remainingNight, 0.0);
        const double rsNight = 1.0 / (0.0004 * 1.6);
        EXPECT_NEAR(out.transpiration, (a + cn * dg) / (dg + 1.0 + rsNight / ra), 1e-12);
        EXPECT_NEAR(out.soilEvaporation, a / (dg + 1.0 + 250.0 / ra), 1e-12);
    }
    {
        SCOPED_TRACE("no canopy: rs 2500");
        LayerInputs bare = grass;
        // With a leaf area index of 0 the canopy absorbs 1 - exp(0) = 0 although the cover is
        // still 0.8, so only the aerodynamic term is left.
        bare.leafAreaIndex = 0.0;
        LayerState state;
        const LayerResult out = Layer(bare, state);
        EXPECT_NEAR(out.transpiration, a / (dg + 1.0 + 2500.0 / ra), 1e-12);
        EXPECT_GT(out.transpiration, 0.0);
        EXPECT_NEAR(out.interception, a / (dg + 1.0 + 10.0 / ra), 1e-12);
    }
    {
        SCOPED_TRACE("roughness above 2 m");
        LayerInputs forest = grass;
        forest.roughness = 2.5;
        LayerState state;
        Layer(forest, state);
        // A constant 25 takes the place of the logarithm, which would give 9.8 s/m instead of
        // 12.0.
        EXPECT_NEAR(state.topResistance, 25.0 / 2.08, 1e-12);
    }
    {
        SCOPED_TRACE("open water evaporates all the radiation as transpiration");
        LayerInputs lake = grass;
        lake.openWater = true;
        lake.openWaterRoughness = 0.001;
        LayerState state;
        const LayerResult out = Layer(lake, state);
        const double raLake = 4.72 * std::pow(std::log(20000.0), 2.0) / 2.08;
        const double aLake = 60.0 * 60.0 * 0.216876 * (es - 12.0) / 293.15 / raLake;
        // Water has no surface resistance, so the divisor is dg + 1, and all of r goes in rather
        // than the canopy share.
        EXPECT_NEAR(out.transpiration, (aLake + r * dg) / (dg + 1.0), 1e-12);
        EXPECT_EQ(out.interception, 0.0);
        EXPECT_EQ(out.soilEvaporation, 0.0);
    }
    {
        SCOPED_TRACE("given net radiation");
        LayerInputs net = grass;
        net.netRadiationGiven = true;
        net.netRadiation = 300.0;
        LayerState state;
        const LayerResult out = Layer(net, state);
        // A given net radiation is used as it is: neither the long-wave loss nor the factor 0.9
        // applies.
        const double c = 0.8 * 300.0 / lambda * (1.0 - std::exp(-0.6));
        EXPECT_NEAR(out.transpiration, (a + c * dg) / (dg + 1.0 + rs / ra), 1e-12);
    }
}

TEST(PenmanMonteith, SlopeFromTheVapourPressureMatchesItsOwnExp) {
    // From polar cold to desert heat.
    for (const double t : {-90.0, -60.0, -20.0, -0.5, 0.0, 0.3, 12.0, 25.0, 38.0, 60.0}) {
        SCOPED_TRACE(t);
        const double es = evapotranspiration::SaturationVapourPressure(t);
        // The overload with es is right only if es belongs to the same t; the relative tolerance
        // of 1e-14 leaves room for rounding alone.
        EXPECT_NEAR(SaturationSlope(t, es), SaturationSlope(t), 1e-14 * SaturationSlope(t));
        EXPECT_NEAR(SlopeOverPsychrometric(t, 950.0, es), SlopeOverPsychrometric(t, 950.0),
                    1e-14 * SlopeOverPsychrometric(t, 950.0));
    }
}

TEST(PenmanMonteith, KeptTermsFollowChangedParameters) {
    // One cell's memo through changing leaf area, cover, roughness, day and
    // night and open water gives what forming every term gives, bit for bit.
    LayerMemo memo;
    LayerInputs in = Grass(true);
    // The states are new in each call, so only the memo carries over. Comparing without tolerance
    // shows a kept term that was not formed again after its input changed.
    const auto same = [&](const char* what) {
        SCOPED_TRACE(what);
        LayerState kept;
        LayerState formed;
        const LayerResult a = Layer(in, kept, &memo);
        const LayerResult b = Layer(in, formed);
        EXPECT_EQ(a.transpiration, b.transpiration);
        EXPECT_EQ(a.interception, b.interception);
        EXPECT_EQ(a.soilEvaporation, b.soilEvaporation);
        EXPECT_EQ(kept.topResistance, formed.topResistance);
        EXPECT_EQ(kept.remainingDay, formed.remainingDay);
    };
    same("first use");
    same("unchanged");
    in.leafAreaIndex = 3.5;
    same("leaf area");
    in.cover = 0.4;
    same("cover");
    in.roughness = 0.3;
    same("roughness");
    in.day = false;
    same("night");
    in.openWater = true;
    in.openWaterRoughness = 0.001;
    same("open water");
    in.openWater = false;
    in.day = true;
    same("back on land by day");
}

}  // namespace
