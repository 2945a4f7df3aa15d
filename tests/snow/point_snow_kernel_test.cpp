/*
 * Runs the snow point model twice on the same step, once through the template instance for a
 * method number and once through the general function that reads the method from its parameters,
 * and demands identical bits. The general call gets a fully filled cell, the instance one in which
 * the inputs its method should not need are NaN. Both start from copies of one state, and the
 * result as well as the changed state is compared. A fold expression repeats this for methods 1 to
 * 14 over a small table of weather and snow states.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "snow/point_snow_model.h"

namespace {

using snow::PointSnowCell;
using snow::PointSnowParameters;
using snow::PointSnowResult;
using snow::PointSnowState;

// With T0R 0.5 and transzone 1, rain and snow mix between -0.5 and 1.5 C: at 0.7 C the snow share
// is (1.5 - 0.7) / 2 = 0.4, so 3 mm split into 1.2 mm snow and 1.8 mm rain.
PointSnowParameters Hourly(int method) {
    PointSnowParameters p;
    p.method = method;
    p.T0R = 0.5;
    p.transzone = 1.0;
    p.T0 = 0.0;
    p.C0 = 3.0;
    p.C1 = 2.0;
    p.C2 = 0.5;
    p.CRFR = 1.0;
    return p;
}

PointSnowCell FullCell(double precipitation) {
    PointSnowCell cell;
    cell.precipitation = precipitation;
    cell.depositionIndex = 0.3;
    cell.meltFactor = 1.2;
    cell.windSpeed = 3.5;
    cell.vaporPressure = 7.5;
    cell.hasRadiationCorrection = true;
    cell.radiationCorrection = 0.8;
    cell.airHumidity = 0.7;
    cell.cloudiness = 0.4;
    cell.globalRadiation = 250.0;
    cell.albedo = 0.75;
    cell.elevation = 1800.0;
    return cell;
}

// The cell as the snow rows' kernel for method m fills it: the inputs the
// method does not read hold NaN, so reading one shows in the result.
PointSnowCell KernelCell(int m, double precipitation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PointSnowCell cell = FullCell(precipitation);
    if (!snow::IsDepositionMethod(m)) cell.depositionIndex = nan;
    if (!snow::NeedsWindSpeed(m)) cell.windSpeed = nan;
    if (m != 4) cell.vaporPressure = nan;
    // hasRadiationCorrection stays true, so a kernel that goes by the flag alone picks up the NaN.
    if (!snow::IsCombinationMethod(m)) cell.radiationCorrection = nan;
    if (!snow::IsEnergyBalanceMethod(m)) {
        cell.airHumidity = nan;
        cell.cloudiness = nan;
        cell.globalRadiation = nan;
        cell.albedo = nan;
        cell.elevation = nan;
    }
    return cell;
}

// Comparing bytes instead of values tells 0.0 from -0.0 and lets two NaNs with the same bits
// match, which == on doubles would not.
std::string Bits(double v) {
    std::string s;
    for (unsigned char b : std::bit_cast<std::array<unsigned char, sizeof v>>(v)) {
        s += std::to_string(b) + ".";
    }
    return s;
}

template <int M>
void ExpectKernelLikeAnyMethod(double t, double precipitation, PointSnowState start) {
    SCOPED_TRACE("method " + std::to_string(M) + ", t " + std::to_string(t) + ", P " +
                 std::to_string(precipitation) + ", S " + std::to_string(start.solid));
    const PointSnowParameters p = Hourly(M);
    // PointSnow changes the state in place, so each call needs its own copy of start.
    PointSnowState any = start;
    PointSnowState kernel = start;
    const PointSnowResult a = snow::PointSnow(p, FullCell(precipitation), t, 1.0, any);
    const PointSnowResult k = snow::PointSnow<M>(p, KernelCell(M, precipitation), t, 1.0, kernel);
    EXPECT_EQ(Bits(k.melt), Bits(a.melt));
    EXPECT_EQ(Bits(k.snowShare), Bits(a.snowShare));
    EXPECT_EQ(Bits(k.snowFraction), Bits(a.snowFraction));
    EXPECT_EQ(Bits(k.rainFraction), Bits(a.rainFraction));
    EXPECT_EQ(Bits(k.depositionRaise), Bits(a.depositionRaise));
    EXPECT_EQ(k.sublimationSet, a.sublimationSet);
    EXPECT_EQ(Bits(kernel.solid), Bits(any.solid));
    EXPECT_EQ(Bits(kernel.liquid), Bits(any.liquid));
    EXPECT_EQ(Bits(kernel.total), Bits(any.total));
    EXPECT_EQ(Bits(kernel.snowTemperature), Bits(any.snowTemperature));
    EXPECT_EQ(Bits(kernel.surfaceTemperature), Bits(any.surfaceTemperature));
    EXPECT_EQ(Bits(kernel.sublimation), Bits(any.sublimation));
}

template <int... Ms>
void ExpectEveryKernelLikeAnyMethod(std::integer_sequence<int, Ms...>) {
    // Cold, mixed rain and snow, warm with snow, warm without snow.
    const struct {
        double t;
        double precipitation;
        // The braces below fill the state by position, so reordering the members of PointSnowState
        // would silently change the cases.
        PointSnowState start;
    } cases[] = {
        {-6.0, 2.0, {40.0, 1.0, 41.0, 268.0, 265.0, 0.0}},
        {0.7, 3.0, {20.0, 2.0, 22.0, 272.0, 271.0, 0.0}},
        {4.0, 0.5, {30.0, 0.5, 30.5, 273.16, 273.16, 0.0}},
        {4.0, 0.0, {0.0, 0.0, 0.0, -9999.0, -9999.0, 0.0}},
        {3.0, 12.0, {15.0, 0.0, 15.0, 0.0, 0.0, 0.0}},
    };
    // The comma fold runs the methods in sequence order for each case.
    for (const auto& c : cases) (ExpectKernelLikeAnyMethod<Ms>(c.t, c.precipitation, c.start), ...);
}

// The point model made for one method, with only that method's inputs, gives
// the same bits as the model that reads the method and every input.
TEST(PointSnowKernel, EveryMethodsKernelGivesTheSameBitsAsTheModelForAnyMethod) {
    ExpectEveryKernelLikeAnyMethod(
        std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14>{});
}

}  // namespace
