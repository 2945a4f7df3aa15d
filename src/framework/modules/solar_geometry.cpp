/*
 * Turns a date, a clock hour and a place into sun angles and day length. The date goes through
 * DayOfYear into Declination and separately into EquationOfTime, and these two values feed the
 * position, elevation and sunrise calculations. SunriseSunset hands its times and polar flag to
 * SplitStep, which DaylightFraction chains together for one time step. Places come in as degrees
 * and are converted with kDegree before the trigonometry, while hours stay decimal. No state is
 * kept between calls.
 */
#include "framework/modules/solar_geometry.h"

#include <cmath>

namespace solar {

namespace {

// Entry 0 is a filler so that the month number indexes directly. With 28 days in February, 29
// February gets day 60, the same as 1 March.
constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Equation of time at the first day of month m [min]; entry 13 is the next January.
constexpr double kEquationOfTime[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                        -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};
constexpr double kDegree = kPi / 180.0;

// Keeps the month usable as an index into both tables: 0 becomes 1 and 13 becomes 12. The day is
// not limited.
int ClampMonth(int month) { return month < 1 ? 1 : (month > 12 ? 12 : month); }

// Rounding can carry a sine or cosine just past +-1; acos would give NaN.
double ClampUnit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

}  // namespace

int DayOfYear(int day, int month) {
    const int m = ClampMonth(month);
    int days = day;
    for (int k = 1; k < m; ++k) days += kDaysPerMonth[k];
    return days;
}

double Declination(int day, int month) {
    // The offset of 10 puts the minimum at day 355: (355 + 10) / 58.09155423 is about 2 pi, the
    // cosine is 1 and the result is -23.4 on 21 December.
    return -23.4 * std::cos((DayOfYear(day, month) + 10) / 58.09155423);
}

double EquationOfTime(int day, int month) {
    const int m = ClampMonth(month);
    const double n = kDaysPerMonth[m];
    // The two weights add up to 1. For 16 June both are 15/30, so 2.5 and -3.5 minutes give -0.5
    // minutes, or about -0.0083 h.
    return (n - day + 1) / n * kEquationOfTime[m] / 60.0 +
           (day - 1) / n * kEquationOfTime[m + 1] / 60.0;
}

Position SolarPosition(int day, int month, double latitude, double longitude,
                       double referenceMeridian, double hour) {
    const double phi = std::fmod(latitude, 360.0) * kDegree;
    const double lambda = std::fmod(longitude, 360.0);
    const double e = EquationOfTime(day, month);
    const double delta = Declination(day, month) * kDegree;
    // Solar time: the sun needs one hour for 15 degrees, so at longitude 10 with meridian 15 it
    // runs 0.33 h behind the clock. Adding 24 before fmod matters because fmod keeps the sign of a
    // negative sum.
    const double t = std::fmod(e + hour - (referenceMeridian - lambda) / 15.0 + 24.0, 24.0);
    // The hour angle is 0 at solar noon and positive in the morning; t = 6 gives pi / 2.
    const double omega = (12.0 - t) / 12.0 * kPi;
    const double sinH = ClampUnit(std::cos(phi) * std::cos(delta) * std::cos(omega) +
                                  std::sin(phi) * std::sin(delta));
    const double z = std::acos(sinH);
    Position position{};
    position.elevation = kPi / 2.0 - z;
    // Cosine of the azimuth counted from north. The root is 0 with the sun at the zenith, so acos
    // is called only for a quotient strictly inside -1..1.
    const double q =
        (std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(omega)) /
        std::sqrt(1.0 - sinH * sinH);
    if (q > -1.0 && q < 1.0) {
        position.azimuth = std::acos(q);
    } else if (q >= 1.0) {
        // On the meridian (true noon or midnight) q is +-1 up to rounding: +1
        // when the sun stands north of the zenith.
        position.azimuth = 0.0;
    } else {
        // South of the zenith, and at the zenith itself (q is NaN there).
        position.azimuth = 3.14159265359;
    }
    // acos covers just the eastern half, 0 to pi, so afternoon angles are mirrored into the
    // western half.
    if (t > 12.0) position.azimuth = 6.28318530718 - position.azimuth;
    return position;
}

double SolarElevation(int day, int month, double latitude, double longitude,
                      double referenceMeridian, double hour) {
    const double e = EquationOfTime(day, month);
    const double delta = Declination(day, month) * kDegree;
    const double phi = latitude * kDegree;
    const double t = hour - (referenceMeridian - longitude) / 15.0;
    const double omega = (12.0 - (e + t)) * 15.0 * kDegree;
    const double sinH = ClampUnit(std::cos(phi) * std::cos(delta) * std::cos(omega) +
                                  std::sin(phi) * std::sin(delta));
    const double z = std::acos(sinH) / kDegree;
    // The distance from the horizon without its sign: zenith angles of 80 and 100 degrees both
    // give 10.
    return z > 90.0 ? z - 90.0 : 90.0 - z;
}

double IncidenceCosine(double azimuth1, double angle1, double azimuth2, double angle2) {
    // Law of cosines on the sphere. Identical directions give 1, a horizontal surface (angle 0)
    // leaves the cosine of the other angle, and a sun behind the surface gives a negative value.
    return std::cos(azimuth2 - azimuth1) * std::sin(angle1) * std::sin(angle2) +
           std::cos(angle1) * std::cos(angle2);
}

SunTimes SunriseSunset(int day, int month, double latitude, double longitude,
                       double referenceMeridian) {
    const double e = EquationOfTime(day, month);
    const double delta = Declination(day, month) * kDegree;
    const double phi = std::fmod(latitude, 360.0) * kDegree;
    const double lambda = std::fmod(longitude, 360.0);
    // This is tan(latitude) * tan(declination), and acos(x) is the solar hour angle from midnight
    // to sunrise. Latitude 50 and declination 23.4 give x = 0.516, sunrise near 3.93 and sunset
    // near 20.07.
    const double x = std::sin(phi) / std::cos(phi) * std::sin(delta) / std::cos(delta);
    // No sunrise: the sun stays up when latitude and declination lie on the
    // same side (x > 1), and below the horizon otherwise.
    if (x > 1.0) return {24.0, 0.0, kPolarDay};
    if (x < -1.0) return {24.0, 0.0, kPolarNight};
    SunTimes times{6.0, 18.0, kSunRisesAndSets};
    if (x != 0.0) {
        times.sunrise = std::acos(x) * 12.0 / kPi;
        times.sunset = 24.0 - times.sunrise;
    }
    // Converts solar time to clock time. The shifted hours may leave 0..24; SplitStep folds them
    // back.
    const double shift = (referenceMeridian - lambda) / 15.0 - e;
    times.sunrise += shift;
    times.sunset += shift;
    return times;
}

DaylightSplit DaylightFraction(int day, int month, double hour, double timeStep,
                               double intervalEndShift, double latitude, double longitude,
                               double referenceMeridian) {
    return SplitStep(SunriseSunset(day, month, latitude, longitude, referenceMeridian), hour,
                     timeStep, intervalEndShift);
}

DaylightSplit SplitStep(SunTimes sun, double hour, double timeStep, double intervalEndShift) {
    DaylightSplit split{};
    if (sun.polar != kSunRisesAndSets) {
        // Sunrise 24 and sunset 0 would read as a step without night; the
        // polar flag decides instead.
        split.sunrise = std::fmod(sun.sunrise + 24.0, 24.0);
        split.sunset = std::fmod(sun.sunset + 24.0, 24.0);
        const bool night = sun.polar == kPolarNight;
        split.nightFraction = night ? 1.0 : 0.0;
        split.dayFraction = night ? 0.0 : 1.0;
        split.allNight = night ? 1 : 0;
        return split;
    }
    // Adding 24 first brings a sunrise of -0.5 to 23.5. Folding can leave sunset numerically
    // before sunrise, which the second half of the case distinction below handles.
    const double r = std::fmod(sun.sunrise + 24.0, 24.0);
    const double t = std::fmod(sun.sunset + 24.0, 24.0);
    split.sunrise = r;
    split.sunset = t;
    const double stepHours = timeStep / 60.0;
    const double end = hour + intervalEndShift;
    // A step longer than a day is judged by its last 24 hours.
    const double start = timeStep <= 1440.0 ? end - stepHours : end - 24.0;
    const double length = timeStep <= 1440.0 ? stepHours : 24.0;
    split.darkBefore = (start <= r && r < end) ? r - start : 0.0;
    double b = 0.0;
    // Sunset after sunrise: the dark hours lie outside r..t. A daily step from 0 to 24 with
    // sunrise 6 and sunset 18 gets 6 h before and 6 h after, a fraction of 0.5.
    if (t > r) {
        if (r < end && end < t) {
            b = 0.0;
        } else if (start < t && t < end) {
            b = end - t;
        } else {
            b = stepHours;
        }
    } else {
        // Sunset before sunrise: daylight spans midnight and the dark hours lie between t and r.
        if (end < t) {
            b = 0.0;
        } else if (start < t) {
            b = end - t;
        } else if (end < r) {
            b = stepHours;
        } else {
            b = 0.0;
        }
    }
    split.darkAfter = b;
    double fraction = length > 0.0 ? (split.darkBefore + b) / length : 0.0;
    // When sunset and then sunrise fall inside the step, the two dark spans overlap and sum to
    // length + (r - t). With t = 1, r = 23 and a 24 h step, 46 / 24 = 1.917 becomes 0.917, which
    // is the true 22 / 24.
    if (fraction > 1.0) fraction -= 1.0;
    // A small rest of daylight is dropped: 23 dark hours of 24 (0.958) count as a full night.
    // darkBefore and darkAfter keep their unrounded hours.
    if (fraction > 0.95) {
        split.nightFraction = 1.0;
        split.dayFraction = 0.0;
        split.allNight = 1;
    } else {
        split.nightFraction = fraction;
        split.dayFraction = 1.0 - fraction;
        split.allNight = 0;
    }
    return split;
}

}  // namespace solar
