#include "parameters/soil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// Carsel & Parrish (1988), loam: theta_r 0.078, theta_s 0.43, alpha 0.036 /cm
// (3.6 /m, suctions in m), n 1.56, Ks 24.96 cm/d (2.8889e-6 m/s); m = 1 - 1/n,
// Mualem tortuosity 0.5.
constexpr double kThetaR = 0.078;
constexpr double kThetaS = 0.43;
constexpr double kAlpha = 3.6;
constexpr double kN = 1.56;
constexpr double kKs = 0.2496 / 86400.0;

// A record of `layers` loam layers with its ladder tables built.
soilclass MakeLoam(int layers) {
    soilclass soil(7);
    soil.soilLayerCount = layers;
    const auto size = static_cast<std::size_t>(layers) + 1;
    soil.theta_sat.assign(size, kThetaS);
    soil.theta_res.assign(size, kThetaR);
    soil.alpha.assign(size, kAlpha);
    soil.Par_n.assign(size, kN);
    soil.Par_m.assign(size, 1.0 - 1.0 / kN);
    soil.Par_tau.assign(size, 0.5);
    soil.ksat.assign(size, kKs);
    for (int layer = 0; layer <= layers; ++layer) {
        soil.BuildSuctionTables(layer);
    }
    return soil;
}

// Water content theta(psi) of van Genuchten (1980) and relative
// conductivity Kr = Se^0.5 (1 - (1 - Se^(1/m))^m)^2 of Mualem (1976) for the
// loam, evaluated independently with 30-digit arithmetic (mpmath).
struct LadderReference {
    int index;  // ladder step
    double suction;
    double theta;
    double relativeConductivity;
};
const std::vector<LadderReference> kLoamLadder = {
    {12, 0.1, 0.40738893791182292, 0.21544123543351202},
    {15, 0.3, 0.34643629293807418, 0.03627495441411624},
    {16, 0.4, 0.32229608348491919, 0.018433345761752817},
    {18, 0.8, 0.26076749614493372, 0.0026906695313067696},
    {19, 1.2, 0.22780563611541126, 0.00076609648998845485},
    {22, 3.45, 0.16327115838238361, 2.3828981128443865e-5},
    {24, 20.0, 0.11008035475761557, 6.2280305419089033e-8},
    {28, 100.0, 0.091031584691747972, 2.6219816314476043e-10},
    {29, 125.0, 0.089500913483308156, 1.2278796420235088e-10},
};
constexpr double kRelativeTolerance = 1e-12;

TEST(SoilLadder, TablesFollowVanGenuchtenAndMualem) {
    const soilclass soil = MakeLoam(2);
    for (int layer = 0; layer <= 2; ++layer) {
        SCOPED_TRACE(layer);
        ASSERT_EQ(soil.thetaLadder[layer].size(), 31u);
        ASSERT_EQ(soil.thetaTable[layer].size(), 31u);
        for (const LadderReference& r : kLoamLadder) {
            SCOPED_TRACE(r.suction);
            EXPECT_EQ(soil.suctionLadder[layer][r.index], r.suction);
            EXPECT_NEAR(soil.thetaLadder[layer][r.index], r.theta, r.theta * kRelativeTolerance);
            EXPECT_EQ(soil.thetaTable[layer][r.index], soil.thetaLadder[layer][r.index]);
            EXPECT_NEAR(soil.relativeConductivityTable[layer][r.index], r.relativeConductivity,
                        r.relativeConductivity * 1e-9);
        }
        // Ends of the ladder: saturation at suction 0, residual water at 150.
        EXPECT_EQ(soil.thetaLadder[layer][0], kThetaS);
        EXPECT_NEAR(soil.thetaLadder[layer][1], kThetaS, 1e-15);
        EXPECT_EQ(soil.relativeConductivityTable[layer][1], 1.0);
        EXPECT_EQ(soil.suctionLadder[layer][30], 150.0);
        EXPECT_EQ(soil.thetaLadder[layer][30], kThetaR);
        EXPECT_EQ(soil.thetaTable[layer][30], kThetaR);
        EXPECT_EQ(soil.relativeConductivityTable[layer][30], 0.0);
        for (int i = 2; i <= 30; ++i) {
            EXPECT_LT(soil.thetaLadder[layer][i], soil.thetaLadder[layer][i - 1]) << i;
            EXPECT_LT(soil.relativeConductivityTable[layer][i],
                      soil.relativeConductivityTable[layer][i - 1])
                << i;
        }
    }
    EXPECT_EQ(soil.conductivityTableLength, 30);
    EXPECT_EQ(soil.ladderLength, 30);
}

TEST(SoilLadder, ThetaAtSuction) {
    const soilclass soil = MakeLoam(1);
    for (const LadderReference& r : kLoamLadder) {
        SCOPED_TRACE(r.suction);
        EXPECT_NEAR(soil.ThetaAtSuction(1, r.suction), r.theta, r.theta * kRelativeTolerance);
    }
    // Linear between the ladder steps 0.8 and 1.2 m.
    EXPECT_NEAR(soil.ThetaAtSuction(1, 1.0), 0.5 * (0.26076749614493372 + 0.22780563611541126),
                1e-12);
    EXPECT_NEAR(soil.ThetaAtSuction(1, 0.35), 0.5 * (0.34643629293807418 + 0.32229608348491919),
                1e-12);
    const std::vector<double>& ladder = soil.thetaLadder[1];
    struct Case {
        double suction;
        double theta;
    };
    const std::vector<Case> ends = {
        {150.0, kThetaR},    {1e6, kThetaR},
        {0.0, ladder[1]},    {-2.0, ladder[1]},
        {0.0004, ladder[1]},  // steps below 0.001 m give the upper step's value
        {0.0007, ladder[2]}, {0.0015, 0.5 * (ladder[3] + ladder[4])},
    };
    for (const Case& c : ends) {
        SCOPED_TRACE(c.suction);
        EXPECT_NEAR(soil.ThetaAtSuction(1, c.suction), c.theta, 1e-15);
    }
}

TEST(SoilLadder, SuctionAtTheta) {
    const soilclass soil = MakeLoam(1);
    const std::vector<double>& ladder = soil.thetaLadder[1];
    struct Case {
        double theta;
        double suction;
    };
    const std::vector<Case> cases = {
        {ladder[15], 0.3},  // a ladder value gives its suction exactly
        {0.5 * (ladder[15] + ladder[16]), 0.35},
        {0.25 * ladder[23] + 0.75 * ladder[24], 16.725},  // 6.9 + 0.75 * 13.1
        {kThetaR, 150.0},
        {0.01, 150.0},
        {kThetaS, 0.0},
        {0.6, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theta);
        EXPECT_NEAR(soil.SuctionAtTheta(1, c.theta), c.suction, c.suction * 1e-12);
    }
    EXPECT_EQ(soil.SuctionAtTheta(1, ladder[15]), 0.3);
}

TEST(SoilLadder, RelativeConductivityAtTheSmallerWaterContent) {
    const soilclass soil = MakeLoam(1);
    const std::vector<double>& theta = soil.thetaTable[1];
    for (const LadderReference& r : kLoamLadder) {
        SCOPED_TRACE(r.suction);
        EXPECT_NEAR(soil.RelativeConductivityAtTheta(1, theta[r.index], 0.43),
                    r.relativeConductivity, r.relativeConductivity * 1e-9);
        EXPECT_NEAR(soil.RelativeConductivityAtTheta(1, 0.5, theta[r.index]),
                    r.relativeConductivity, r.relativeConductivity * 1e-9);
    }
    const double middle = 0.5 * (theta[15] + theta[16]);
    EXPECT_NEAR(soil.RelativeConductivityAtTheta(1, middle, middle),
                0.5 * (0.03627495441411624 + 0.018433345761752817), 1e-12);
    EXPECT_EQ(soil.RelativeConductivityAtTheta(1, theta[1], theta[1]), 1.0);
    EXPECT_EQ(soil.RelativeConductivityAtTheta(1, 0.9, 0.8), 1.0);
    EXPECT_EQ(soil.RelativeConductivityAtTheta(1, kThetaR, 0.4), 0.0);
    EXPECT_EQ(soil.RelativeConductivityAtTheta(1, 0.05, 0.4), 0.0);
}

// Freezing tables with the small scale 0.05 m/K: the suction at -10 degC is
// 0.5 m, so the slope of the liquid fraction peaks inside the table. The
// reference values come from an independent script of the same steps; the
// peak is also checked against the analytic maximum of dSe/db, which lies at
// b^n = (n - 1) / (m n + 1), b = 0.518542 (b = alpha * scale * |T|).
TEST(SoilFreezing, TablesAtSmallScale) {
    soilclass soil = MakeLoam(1);
    soil.BuildFreezingTables(1, 0.05);
    const std::vector<double>& liquid = soil.liquidFractionTable[1];
    const std::vector<double>& slope = soil.liquidFractionSlopeTable[1];
    const std::vector<double>& offset = soil.freezingOffsetTable[1];
    ASSERT_EQ(liquid.size(), 1001u);
    ASSERT_EQ(slope.size(), 1001u);
    ASSERT_EQ(offset.size(), 1001u);
    EXPECT_EQ(liquid[0], 1.0);
    EXPECT_EQ(slope[0], 0.0);

    struct Step {
        int i;
        double liquid;
        double slope;
    };
    const std::vector<Step> steps = {{1, 0.999981238260001, 0.002926727499587724},
                                     {100, 0.9763649827969829, 0.035244217572070094},
                                     {288, 0.895773500315971, 0.0459948292502191},
                                     {1000, 0.63770586805293, 0.025513018412682508}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.i);
        EXPECT_NEAR(liquid[s.i], s.liquid, 1e-12);
        EXPECT_NEAR(slope[s.i], s.slope, 1e-12);
    }
    // The liquid fraction is Se at the suction |T| * scale: at -2 degC
    // Se(0.1 m) of van Genuchten, 0.93576402815858785.
    EXPECT_NEAR(liquid[200], 0.93576402815858785, 1e-12);
    // The slope is the derivative of the liquid fraction with temperature.
    for (int i : {50, 288, 500, 900}) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(slope[i], (liquid[i - 1] - liquid[i + 1]) / 0.02, slope[i] * 1e-4);
    }
    const int peak = static_cast<int>(std::max_element(slope.begin(), slope.end()) - slope.begin());
    EXPECT_EQ(peak, 288);
    EXPECT_NEAR(peak * 0.01, 0.518542371002922 / (kAlpha * 0.05), 0.01);

    // Offsets: a plateau while the coldest slope still reaches the share of
    // the peak, then rising to 0 at the peak (-2.88 degC); the last steps lie
    // on the half-slope piece between 1.3 and 1 times the peak temperature.
    struct Offset {
        int k;
        double value;
    };
    const std::vector<Offset> offsets = {
        {0, -6.688000000000001},     {554, -6.688000000000001},  {555, -6.682209145622947},
        {600, -5.874570657141749},   {800, -2.9501919031958983}, {950, -0.9140519520465458},
        {990, -0.27292349925171777}, {999, -0.0824406612470705}, {1000, 0.0}};
    for (const Offset& o : offsets) {
        SCOPED_TRACE(o.k);
        EXPECT_NEAR(offset[o.k], o.value, 1e-12);
    }
    for (int k = 1; k <= 1000; ++k) {
        EXPECT_GE(offset[k], offset[k - 1]) << k;
    }
    for (int k = 977; k < 1000; ++k) {
        EXPECT_GT(offset[k], 0.15 * -2.88) << k;  // 0.5 (T* - Tpeak) above the joint
    }
    EXPECT_LT(offset[976], 0.15 * -2.88);
}

TEST(SoilFreezing, FreezingOffsetAt) {
    soilclass soil = MakeLoam(1);
    soil.BuildFreezingTables(1, 0.05);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double saturation;
        double offset;
    };
    const std::vector<Case> cases = {
        {0.25, 6.688000000000001},
        {0.6543, 4.993412089710491},
        {0.0, 6.688},
        {-3.0, 6.688},
        {-1e300, 6.688},
        {1.0, 0.0},
        {7.0, 0.0},
        {1e300, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saturation);
        EXPECT_NEAR(soil.FreezingOffsetAt(1, c.saturation), c.offset, 1e-12);
    }
    EXPECT_TRUE(std::isnan(soil.FreezingOffsetAt(1, nan)));
}

TEST(SoilFreezing, LiquidFractionsAndSlopesPerLayer) {
    soilclass soil = MakeLoam(8);
    for (int layer = 0; layer <= 8; ++layer) {
        soil.BuildFreezingTables(layer, 0.05);
    }
    struct Case {
        double temperature;
        double theta;
        double liquid;
        double slope;
    };
    // Reference values from the independent script of the freezing steps;
    // at saturation there is no offset and the result is Se(|T| * scale).
    const std::vector<Case> cases = {
        {1.0, 0.3, 1.0, 0.0},
        {-3.0, 0.3, 1.0, 0.0},  // the offset lifts it above 0 degC
        {-7.5, 0.2, 0.9827088510771641, 0.03214292366767013},
        {-9.99, 0.1, 0.8764045865279859, 0.04571136876978514},
        {-2.0, 0.43, 0.93576402815858785, 0.044241919193543267},
        {-10.0, 0.3, 0.0, 0.042448193054329744},  // the slope still counts at the bound
        {-10.5, 0.3, 0.0, 0.0},
        {0.0, 0.2, 1.0, 0.0},
    };
    std::vector<double> temperature(9, 0.0), theta(9, 0.0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        temperature[i + 1] = cases[i].temperature;
        theta[i + 1] = cases[i].theta;
    }
    std::vector<double> liquid(9, -5.0), slope(9, -5.0);
    soil.LiquidFractions(liquid, temperature, theta);
    soil.LiquidFractionSlopes(slope, temperature, theta);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].temperature);
        EXPECT_NEAR(liquid[i + 1], cases[i].liquid, 1e-12);
        EXPECT_NEAR(slope[i + 1], cases[i].slope, 1e-12);
    }
    EXPECT_EQ(liquid[0], -5.0);

    std::vector<double> untouched(9, -5.0);
    soil.LiquidFractions(untouched, {}, theta);
    soil.LiquidFractionSlopes(untouched, {}, theta);
    EXPECT_EQ(untouched, std::vector<double>(9, -5.0));
}

TEST(SoilFreezing, FrozenConductivities) {
    soilclass soil = MakeLoam(4);
    soil.KMinFrozenSoil = 1e-9;
    soil.logKMinFrozenSoil = std::log(1e-9);
    const double theta15 = soil.thetaTable[2][15];  // Kr 0.03627495441411624
    const double kr15 = 0.03627495441411624;
    std::vector<double> out(5, 0.0);

    soil.FrozenConductivities(out, {}, {}, {});
    EXPECT_EQ(out, std::vector<double>({0.0, kKs, kKs, kKs, kKs}));

    //                        all liquid   all frozen, full  half/half      below theta_res
    const std::vector<double> liquid = {0.0, 1.0, 0.0, 0.5, 1.0};
    const std::vector<double> theta = {0.0, theta15, theta15, theta15, 0.05};
    const std::vector<double> reference = {0.0, 0.4, theta15 / 2.0, theta15 * 2.0, 0.4};
    soil.FrozenConductivities(out, liquid, theta, reference);
    EXPECT_NEAR(out[1], kr15 * kKs, kr15 * kKs * 1e-9);
    EXPECT_NEAR(out[2], 1e-9, 1e-9 * 1e-12);  // pore filling capped at 1
    // Frozen share 0.5 * 0.5: a log-linear blend K^0.75 Kmin^0.25.
    const double blend = std::pow(kr15 * kKs, 0.75) * std::pow(1e-9, 0.25);
    EXPECT_NEAR(out[3], blend, blend * 1e-9);
    EXPECT_NEAR(out[4], 1e-23, 1e-35);
}

TEST(SoilThermal, LayerHeatCapacities) {
    soilclass soil = MakeLoam(3);
    soil.DryDensity.assign(4, 1500.0);
    soil.DryHeatCapacity.assign(4, 800.0);
    const std::vector<double> temperature = {0.0, 5.0, -10.0, -25.0};
    const std::vector<double> share = {0.0, 0.4, 0.4, 0.4};
    const std::vector<double> extra = {0.0, 100.0, 100.0, 100.0};
    const std::vector<double> weight = {0.0, 0.3, 0.3, 0.3};
    std::vector<double> out(4, 0.0);
    soil.LayerHeatCapacities(temperature, out, share, extra, weight, 2.0, 4.0e6, 2.0e6, 1.0e6);
    // 1500 * 800 + (0.4 * 4e6 + ice * 0.6) * 0.3 * 2 + 100, ice value 2e6 at
    // 0 degC and above, 1.5e6 at -10 degC, 1e6 below -20 degC.
    EXPECT_DOUBLE_EQ(out[1], 1.2e6 + (1.6e6 + 1.2e6) * 0.6 + 100.0);
    EXPECT_DOUBLE_EQ(out[2], 1.2e6 + (1.6e6 + 0.9e6) * 0.6 + 100.0);
    EXPECT_DOUBLE_EQ(out[3], 1.2e6 + (1.6e6 + 0.6e6) * 0.6 + 100.0);
}

TEST(SoilRecord, BadLayerArgumentsAreRefused) {
    soilclass soil = MakeLoam(2);
    EXPECT_THROW(soil.BuildSuctionTables(3), std::out_of_range);
    EXPECT_THROW(soil.BuildSuctionTables(-1), std::out_of_range);
    EXPECT_THROW((void)soil.ThetaAtSuction(3, 1.0), std::logic_error);
    EXPECT_THROW((void)soil.FreezingOffsetAt(1, 0.5), std::logic_error);  // not built
    std::vector<double> shortArray(2, 0.0);
    EXPECT_THROW(soil.FrozenConductivities(shortArray, {}, {}, {}), std::invalid_argument);

    const soilclass empty;
    EXPECT_EQ(empty.soilLayerCount, 0);
    EXPECT_THROW((void)empty.SuctionAtTheta(0, 0.3), std::logic_error);
}

}  // namespace
