// Pure kernels of the radiation and temperature correction: the day/night
// split of a sub-interval, the clear-sky beam, the incidence on a cell's
// slope, the exposition-corrected temperature and the terrain-shading rays.
// No pool, no logging, no OpenMP: plain numbers and grids in, numbers out.
#pragma once

#include <cmath>
#include <vector>

namespace radiation {

// Night part of one sub-interval of length `length` [h] whose middle is at
// `middle` [h], for sunrise and sunset clock hours. Times are folded into
// 0..24 h first, and a sub-interval that crosses midnight is handled as its
// pieces within single days, so that a time shift never moves a daylit
// sub-interval into the night. The daylit middle is that of the piece with
// the most daylight.
struct SubIntervalLight {
    double nightFraction = 0.0;  // [-]
    double daylitMiddle = 0.0;   // clock hour of the middle of the daylit part, 0..24 [h]
};
SubIntervalLight SplitSubInterval(double sunrise, double sunset, double middle, double length);

// A sub-interval counts as night when its night fraction is above 0.95 or
// its day fraction below 0.05.
inline bool IsNightSubInterval(double nightFraction) {
    return nightFraction > 0.95 || 1.0 - nightFraction < 0.05;
}

// Clear-sky beam radiation of a daylit part [Wh/m2]: 1367 * 0.86^(0.9 / cos z)
// * hours * day fraction; 0 when the sun's elevation is 0.017 rad or less.
double ClearSkyBeam(double elevation, double hours, double dayFraction);

// The slope terms of the incidence cosine of one cell, computed once from
// its slope and aspect [rad]: cos(azimuth - aspect) sin(slope) sin(z) +
// cos(slope) cos(z) = sin(z) (cos(azimuth) a + sin(azimuth) b) + cos(z) c.
struct SlopeTerms {
    double a = 0.0;  // sin(slope) cos(aspect)
    double b = 0.0;  // sin(slope) sin(aspect)
    double c = 1.0;  // cos(slope)
};
SlopeTerms MakeSlopeTerms(double aspect, double slope);

// The sun of one sub-interval as the per-cell pass needs it.
struct SunTerms {
    double sinZenithCosAzimuth = 0.0;
    double sinZenithSinAzimuth = 0.0;
    double cosZenith = 1.0;
};
SunTerms MakeSunTerms(double azimuth, double zenith);

inline double IncidenceCosine(const SlopeTerms& cell, const SunTerms& sun) {
    return sun.sinZenithCosAzimuth * cell.a + sun.sinZenithSinAzimuth * cell.b +
           sun.cosZenith * cell.c;
}

// Direct radiation of a lit cell in a daylit sub-interval [Wh/m2]: the
// incidence cosine (0 when the cell faces away), cos z instead when the
// relative sunshine is below 0.1 (overcast: no exposition effect), capped at
// 5 cos z, times the beam.
inline double LitCellRadiation(double incidence, double cosZenith, bool overcast, double beam) {
    double c = incidence > 0.0 ? incidence : 0.0;
    if (overcast) c = cosZenith;
    const double cap = 5.0 * cosZenith;
    return (c < cap ? c : cap) * beam;
}

// Air temperature corrected for exposition [C]: T + s k ln r for a factor r
// above 0.2, T - s k ln 5 for a smaller one (the same correction as at 0.2),
// and T itself when the step had no horizontal radiation.
// Inline: the row loops call it for every cell.
inline double CorrectTemperature(double temperature, double factor, double sunshine, double scaling,
                                 bool sunWasUp) {
    if (factor > 0.2) return temperature + sunshine * scaling * std::log(factor);
    // 1.6094 stands for ln 5: a factor of 0.2 or less is corrected as 0.2.
    return sunWasUp ? temperature - sunshine * 1.6094 * scaling : temperature;
}

// Terrain shading: rays over the elevation model away from the sun; a zone
// cell is shaded when a ray that left a higher cell passes above it.
struct ShadowGrid {
    double** elevation = nullptr;  // [m], rows 1..nrows, columns 1..ncols
    double** zone = nullptr;       // cells at the nodata value lie outside the model area
    double nodata = -9999.0;
    int nrows = 0;
    int ncols = 0;
    double cellsize = 0.0;  // [m]
};

// How the rays of one sun position advance.
struct RayDirection {
    int rowStep = 0;           // +1 or -1
    int columnStep = 0;        // +1 or -1
    bool columnMajor = false;  // one column per step, rows by the error term
    long errorStart = 0;
    long errorIncrement = 0;
    long errorLoss = 0;
    double drop = 0.0;  // height lost per step [m]
};
// Directions for the sun's azimuth and elevation [rad] (row 1 is the top
// row, column 1 the left one).
RayDirection MakeRayDirection(double azimuth, double elevation, const ShadowGrid& grid);

struct RayStart {
    int row;
    int column;
};
// Every cell of the row the rows advance from, and in every other row the
// border cell the columns advance from.
std::vector<RayStart> RayStarts(const RayDirection& direction, const ShadowGrid& grid);

// Traces one ray and sets shadow to 1 on every zone cell it passes above.
// No ray clears a mark, so the result is the union over all rays and does
// not depend on their order; the start cell is not marked by its own ray.
// Rays may be traced at once on several threads.
void TraceShadowRay(const RayDirection& direction, const ShadowGrid& grid, RayStart start,
                    double** shadow);

}  // namespace radiation
