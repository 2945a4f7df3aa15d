#include "framework/modules/solar_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace solar;

TEST(SolarGeometry, DeclinationThroughTheYear) {
    struct Case {
        int day, month;
        double degrees;
    };
    // -23.4 cos((D + 10) / 58.09155423), D the day of year of a 365-day year.
    const Case cases[] = {
        {1, 1, -23.4 * std::cos(11 / 58.09155423)},  // about -22.98
        {21, 12, -23.4 * std::cos(365 / 58.09155423)},
        {21, 6, 23.40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
        EXPECT_NEAR(Declination(c.day, c.month), c.degrees, 0.01);
    }
    EXPECT_NEAR(Declination(1, 1), -22.98, 0.01);
    EXPECT_NEAR(Declination(21, 12), -23.4, 0.001);
    EXPECT_EQ(DayOfYear(1, 3), 60);  // February has 28 days in every year
    EXPECT_EQ(DayOfYear(31, 12), 365);
}

TEST(SolarGeometry, EquationOfTimeIsLinearBetweenMonthStarts) {
    EXPECT_DOUBLE_EQ(EquationOfTime(1, 1), -3.2 / 60);
    EXPECT_DOUBLE_EQ(EquationOfTime(1, 11), 16.4 / 60);
    EXPECT_DOUBLE_EQ(EquationOfTime(31, 12), 1.0 / 31 * 11.3 / 60 + 30.0 / 31 * -3.2 / 60);
}

TEST(SolarGeometry, NoonElevationAndAzimuth) {
    // At true solar noon the elevation is 90 - |phi - delta| degrees and the
    // sun stands in the south.
    const double latitude = 47.0, longitude = 15.0, meridian = 15.0;
    const int day = 1, month = 6;
    const double delta = Declination(day, month);
    const double noon = 12.0 - EquationOfTime(day, month);
    const Position p = SolarPosition(day, month, latitude, longitude, meridian, noon);
    EXPECT_NEAR(p.elevation, (90.0 - std::fabs(latitude - delta)) * kPi / 180.0, 1e-6);
    EXPECT_NEAR(p.azimuth, 3.14159265359, 1e-3);
    const Position morning = SolarPosition(day, month, latitude, longitude, meridian, 8.0);
    EXPECT_GT(morning.azimuth, kPi / 4);  // east of south
    EXPECT_LT(morning.azimuth, kPi);
    const Position afternoon = SolarPosition(day, month, latitude, longitude, meridian, 16.0);
    EXPECT_GT(afternoon.azimuth, kPi);
    EXPECT_LT(SolarPosition(day, month, latitude, longitude, meridian, 0.0).elevation, 0.0);
    // In the tropics in June the noon sun stands in the north, and the
    // elevation is never NaN.
    const Position tropics = SolarPosition(day, month, 5.0, longitude, meridian, noon);
    EXPECT_NEAR(tropics.azimuth, 0.0, 1e-3);
    EXPECT_NEAR(tropics.elevation, (90.0 - std::fabs(5.0 - delta)) * kPi / 180.0, 1e-6);
    const Position zenith = SolarPosition(day, month, delta, longitude, meridian, noon);
    EXPECT_FALSE(std::isnan(zenith.elevation));
    EXPECT_FALSE(std::isnan(zenith.azimuth));
    EXPECT_NEAR(SolarElevation(day, month, latitude, longitude, meridian, noon),
                90.0 - std::fabs(latitude - delta), 1e-6);
    EXPECT_GT(SolarElevation(day, month, latitude, longitude, meridian, 0.0), 0.0);
}

TEST(SolarGeometry, ExactNoonOnEveryDayOfTheYear) {
    // At true solar noon the hour angle is 0, so sin h = cos(phi - delta) and
    // q = +-1 up to rounding: both used to fall outside acos. The hours just
    // around 12 - e are tried too, so that the exact noon is among them.
    constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const double longitude = 15.0, meridian = 15.0;
    for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= kDaysPerMonth[month]; ++day) {
            const double delta = Declination(day, month);
            const double noon = 12.0 - EquationOfTime(day, month);
            for (const double latitude : {0.0, 23.44, 47.5, 66.5, delta}) {
                SCOPED_TRACE(std::to_string(day) + "." + std::to_string(month) + " latitude " +
                             std::to_string(latitude));
                double hour = noon;
                for (int k = 0; k < 4; ++k) hour = std::nextafter(hour, 0.0);
                for (int k = 0; k <= 8; ++k, hour = std::nextafter(hour, 24.0)) {
                    const Position p =
                        SolarPosition(day, month, latitude, longitude, meridian, hour);
                    ASSERT_TRUE(std::isfinite(p.elevation));
                    ASSERT_TRUE(std::isfinite(p.azimuth));
                    EXPECT_NEAR(p.elevation, (90.0 - std::fabs(latitude - delta)) * kPi / 180.0,
                                1e-6);
                    if (latitude == delta) continue;  // the sun at the zenith has no side
                    // North of the zenith the azimuth is 0 (or 2 pi), south of it pi.
                    if (delta > latitude) {
                        EXPECT_GT(std::cos(p.azimuth), 0.999999);
                    } else {
                        EXPECT_LT(std::cos(p.azimuth), -0.999999);
                    }
                }
            }
        }
    }
}

TEST(SolarGeometry, IncidenceCosine) {
    EXPECT_DOUBLE_EQ(IncidenceCosine(1.0, 0.0, 2.0, 0.0), 1.0);  // both vertical
    EXPECT_NEAR(IncidenceCosine(0.0, kPi / 2, kPi, kPi / 2), -1.0, 1e-9);
    EXPECT_NEAR(IncidenceCosine(kPi, 0.5, kPi, 0.5), 1.0, 1e-9);  // sun normal to the slope
}

TEST(SolarGeometry, SunriseAndSunset) {
    // Latitude 0 on a day with declination about 0 has x near 0.
    const SunTimes equator = SunriseSunset(21, 3, 0.0, 0.0, 0.0);
    EXPECT_NEAR(equator.sunrise, 6.0 - EquationOfTime(21, 3), 1e-9);
    EXPECT_NEAR(equator.sunset, 18.0 - EquationOfTime(21, 3), 1e-9);
    // Polar day: 24 and 0, not shifted to local time.
    const SunTimes polar = SunriseSunset(21, 6, 80.0, 10.0, 15.0);
    EXPECT_EQ(polar.sunrise, 24.0);
    EXPECT_EQ(polar.sunset, 0.0);
    EXPECT_EQ(polar.polar, kPolarDay);
    EXPECT_EQ(SunriseSunset(21, 12, 80.0, 10.0, 15.0).polar, kPolarNight);
    EXPECT_EQ(SunriseSunset(21, 6, -80.0, 10.0, 15.0).polar, kPolarNight);
    // A meridian east of the place makes the clock run ahead of the sun.
    const SunTimes shifted = SunriseSunset(21, 3, 0.0, 0.0, 15.0);
    EXPECT_NEAR(shifted.sunrise - equator.sunrise, 1.0, 1e-9);
}

TEST(SolarGeometry, NightAndDaySplitOfAStep) {
    struct Case {
        const char* name;
        double sunrise, sunset, hour, timeStep, shift;
        double night;
        int allNight;
    };
    const Case cases[] = {
        {"daily step", 5, 20, 24, 1440, 0, 0.375, 0},
        {"hour before dawn", 5, 20, 3, 60, 0, 1.0, 1},
        {"hour containing sunrise", 5.5, 20, 6, 60, 0, 0.5, 0},
        {"midday hour", 5, 20, 12, 60, 0, 0.0, 0},
        {"hour containing sunset", 5, 20.25, 21, 60, 0, 0.75, 0},
        {"shift moves the step end", 5, 20, 23, 60, 1.0, 1.0, 1},
        {"sunset after midnight", 5, 23, 24, 1440, 0, 6.0 / 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DaylightSplit split = SplitStep({c.sunrise, c.sunset}, c.hour, c.timeStep, c.shift);
        EXPECT_NEAR(split.nightFraction, c.night, 1e-12);
        EXPECT_NEAR(split.dayFraction, 1.0 - c.night, 1e-12);
        EXPECT_EQ(split.allNight, c.allNight);
    }
    // Polar day has no dark step, polar night no daylight.
    for (const double hour : {3.0, 12.0, 24.0}) {
        SCOPED_TRACE(hour);
        const DaylightSplit day = DaylightFraction(21, 6, hour, 60, 0.0, 80.0, 0.0, 0.0);
        EXPECT_EQ(day.nightFraction, 0.0);
        EXPECT_EQ(day.allNight, 0);
        const DaylightSplit night = DaylightFraction(21, 12, hour, 60, 0.0, 80.0, 0.0, 0.0);
        EXPECT_EQ(night.nightFraction, 1.0);
        EXPECT_EQ(night.dayFraction, 0.0);
        EXPECT_EQ(night.allNight, 1);
    }
}

}  // namespace
