// Solar geometry of the module base: declination, equation of time, the
// sun's position, incidence on inclined surfaces, sunrise and sunset and the
// night/day split of a time step. Pure functions of their arguments, so the
// modules may call them from their parallel loops.
#pragma once

namespace solar {

// pi as the modules use it, also for degree conversions (pi / 180).
inline constexpr double kPi = 3.141592653;

// Day of year with February of 28 days in every year.
int DayOfYear(int day, int month);
// Declination [degrees].
double Declination(int day, int month);
// Equation of time [h], linear between the first days of two months.
double EquationOfTime(int day, int month);

struct Position {
    double azimuth;    // from north through east [rad]
    double elevation;  // negative below the horizon [rad]
};
// Sun's position at a place [degrees] and clock hour.
Position SolarPosition(int day, int month, double latitude, double longitude,
                       double referenceMeridian, double hour);
// Elevation [degrees] without folding latitude and longitude; a sun below the
// horizon gives a positive value.
double SolarElevation(int day, int month, double latitude, double longitude,
                      double referenceMeridian, double hour);
// Cosine of the angle between two directions given by azimuth and angle from
// the vertical [rad].
double IncidenceCosine(double azimuth1, double angle1, double azimuth2, double angle2);

enum PolarState : int { kSunRisesAndSets = 0, kPolarDay = 1, kPolarNight = -1 };

struct SunTimes {
    double sunrise;                       // local clock hour
    double sunset;                        // local clock hour
    PolarState polar = kSunRisesAndSets;  // the sun neither rises nor sets
};
// Sunrise 24 and sunset 0 (before the shift to local time) at polar day or night.
SunTimes SunriseSunset(int day, int month, double latitude, double longitude,
                       double referenceMeridian);

struct DaylightSplit {
    double sunrise;        // folded into 0..24 [h]
    double sunset;         // folded into 0..24 [h]
    double darkBefore;     // dark hours of the step before sunrise [h]
    double darkAfter;      // dark hours of the step after sunset [h]
    double nightFraction;  // [-]
    double dayFraction;    // [-]
    int allNight;          // 1 when the step is practically all night
};
// Night/day split of the step ending at `hour` + `intervalEndShift` [h] with
// length `timeStep` [min].
DaylightSplit DaylightFraction(int day, int month, double hour, double timeStep,
                               double intervalEndShift, double latitude, double longitude,
                               double referenceMeridian);
// The split for given sunrise and sunset (folded into 0..24 first).
DaylightSplit SplitStep(SunTimes sun, double hour, double timeStep, double intervalEndShift);

}  // namespace solar
