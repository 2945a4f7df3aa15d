/*
 * Computes how much of a time interval is dark, how strong the beam of a clear sky is, and which
 * cells of an elevation model lie in shadow. SplitSubInterval cuts its interval at midnight and
 * adds up the dark hours of the pieces. For shading, MakeRayDirection turns a sun position into
 * integer steps, RayStarts lists the border cells facing the sun, and TraceShadowRay follows one
 * ray from such a cell. All three need the same grid, since the error terms are scaled by its
 * size.
 */
#include "meteo/radiation_kernels.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "framework/modules/solar_geometry.h"

namespace radiation {

namespace {

constexpr double kHoursPerDay = 24.0;

struct PieceLight {
    double night = 0.0;   // dark hours of the piece [h]
    double middle = 0.0;  // middle of its daylit part [h]
};

// Dark hours of one piece [s, e] within a single day (0 <= s < e <= 24) for
// sunrise r and sunset t in 0..24: the hours before sunrise plus those after
// sunset, for days that cross midnight (t <= r) as well.
PieceLight LightOfPiece(double r, double t, double s, double e) {
    const double g = e - s;
    const double before = (s <= r && r < e) ? r - s : 0.0;
    double after = 0.0;
    if (r < t) {
        if (r < e && e < t) {
            after = 0.0;
        } else if (s < t && t < e) {
            after = e - t;
        } else {
            after = g;
        }
    } else {
        if (t > e) {
            after = 0.0;
        } else if (s < t && t <= e) {
            after = e - t;
        } else if (t <= s && r > e) {
            after = g;
        } else {
            after = 0.0;
        }
    }
    PieceLight light;
    light.night = before + after;
    if (light.night > g) light.night = g;
    // The daylight follows the hours before sunrise: sunrise 6, sunset 18 and the piece 5..8 give
    // 1 dark hour and a middle of 5 + 1 + 2 / 2 = 7.
    light.middle = s + before + (g - light.night) / 2.0;
    return light;
}

// std::fmod keeps the sign of the hour, so a negative remainder needs one more day: -1 becomes 23,
// and 25 becomes 1.
double FoldHour(double hour) {
    const double folded = std::fmod(hour, kHoursPerDay);
    return folded < 0.0 ? folded + kHoursPerDay : folded;
}

}  // namespace

SubIntervalLight SplitSubInterval(double sunrise, double sunset, double middle, double length) {
    SubIntervalLight light;
    // A length of 0 or less, or NaN, returns the defaults and keeps the division by `length` below
    // defined.
    if (!(length > 0.0)) return light;
    const double r = FoldHour(sunrise);
    const double t = FoldHour(sunset);
    // The sub-interval [s, s + length] with s folded into one day, cut at
    // every midnight into pieces of single days.
    double s = FoldHour(middle - length / 2.0);
    double remaining = length;
    double night = 0.0;
    // Lower than any daylight, so that the first piece sets the middle even when it is wholly
    // dark; on a tie the earlier piece stays.
    double mostDaylight = -1.0;
    // A middle of 0 and a length of 2 start at 23 and give the pieces 23..24 and 0..1. The small
    // limit stops a rounding remainder from becoming a piece of its own.
    while (remaining > 1e-12) {
        const double e = std::fmin(kHoursPerDay, s + remaining);
        const PieceLight piece = LightOfPiece(r, t, s, e);
        night += piece.night;
        const double daylight = (e - s) - piece.night;
        if (daylight > mostDaylight) {
            mostDaylight = daylight;
            light.daylitMiddle = FoldHour(piece.middle);
        }
        remaining -= e - s;
        s = 0.0;
    }
    double fraction = night / length;
    if (fraction > 1.0) fraction -= 1.0;
    light.nightFraction = fraction;
    return light;
}

double ClearSkyBeam(double elevation, double hours, double dayFraction) {
    if (!(elevation > 0.017)) return 0.0;
    const double cosZenith = std::cos(solar::kPi / 2.0 - elevation);
    return 1367.0 * std::pow(0.86, 0.9 / cosZenith) * hours * dayFraction;
}

SlopeTerms MakeSlopeTerms(double aspect, double slope) {
    SlopeTerms terms;
    const double sinSlope = std::sin(slope);
    terms.a = sinSlope * std::cos(aspect);
    terms.b = sinSlope * std::sin(aspect);
    terms.c = std::cos(slope);
    return terms;
}

SunTerms MakeSunTerms(double azimuth, double zenith) {
    SunTerms sun;
    const double sinZenith = std::sin(zenith);
    sun.sinZenithCosAzimuth = sinZenith * std::cos(azimuth);
    sun.sinZenithSinAzimuth = sinZenith * std::sin(azimuth);
    sun.cosZenith = std::cos(zenith);
    return sun;
}

RayDirection MakeRayDirection(double azimuth, double elevation, const ShadowGrid& grid) {
    RayDirection d;
    // The ray runs away from the sun: with the azimuth clockwise from north, a sun in the
    // north-east sends it down the rows and to the left. The limits ascend, so each test needs
    // only its upper one.
    if (azimuth <= 1.570796326795) {
        d.rowStep = 1;
        d.columnStep = -1;
    } else if (azimuth <= 3.14159265359) {
        d.rowStep = -1;
        d.columnStep = -1;
    } else if (azimuth <= 4.7123889803850005) {
        d.rowStep = -1;
        d.columnStep = 1;
    } else {
        d.rowStep = 1;
        d.columnStep = 1;
    }
    const double sinA = std::sin(azimuth);
    const double cosA = std::cos(azimuth);
    const double tanE = std::tan(elevation);
    // Advancing along the longer axis moves the other index by at most one per step, and the
    // divisor used below is then at least about 0.7, never 0.
    d.columnMajor = std::fabs(cosA) <= 0.707106781;
    if (d.columnMajor) {
        // Starting at minus half the loss rounds to the nearest cell. With 100 columns and an
        // increment of 50 the error starts at -50, so the row changes at the first step and then
        // at every second one.
        d.errorStart = -(grid.ncols / 2);
        d.errorIncrement = static_cast<long>(std::fabs(grid.ncols * cosA / sinA));
        d.errorLoss = grid.ncols;
        d.drop = tanE * std::fabs(grid.cellsize / sinA);
    } else {
        d.errorStart = -(grid.nrows / 2);
        d.errorIncrement = static_cast<long>(std::fabs(grid.nrows * sinA / cosA));
        d.errorLoss = grid.nrows;
        d.drop = tanE * std::fabs(grid.cellsize / cosA);
    }
    return d;
}

std::vector<RayStart> RayStarts(const RayDirection& direction, const ShadowGrid& grid) {
    std::vector<RayStart> starts;
    if (grid.nrows < 1 || grid.ncols < 1) return starts;
    starts.reserve(static_cast<std::size_t>(grid.nrows + grid.ncols));
    const int startRow = direction.rowStep > 0 ? 1 : grid.nrows;
    const int borderColumn = direction.columnStep > 0 ? 1 : grid.ncols;
    for (int c = 1; c <= grid.ncols; ++c) starts.push_back({startRow, c});
    for (int r = 1; r <= grid.nrows; ++r) {
        // The corner is already in the list from the loop above; 3 rows and 4 columns give 4 + 2 =
        // 6 starts.
        if (r != startRow) starts.push_back({r, borderColumn});
    }
    return starts;
}

namespace {

// TraceShadowRay for one way of advancing: one column per step (rows by
// the error term), or one row per step.
template <bool ColumnMajor>
void TraceRay(const RayDirection& d, const ShadowGrid& grid, RayStart start, double** shadow) {
    // Locals: the marks stored below cannot change them.
    const int rowStep = d.rowStep;
    const int columnStep = d.columnStep;
    const long increment = d.errorIncrement;
    const long loss = d.errorLoss;
    const double drop = d.drop;
    const int nrows = grid.nrows;
    const int ncols = grid.ncols;
    const double nodata = grid.nodata;
    double** const zone = grid.zone;
    double** const elevation = grid.elevation;
    int row = start.row;
    int column = start.column;
    double height = elevation[row][column];
    long error = d.errorStart;
    for (;;) {
        if constexpr (ColumnMajor) {
            column += columnStep;
            error += increment;
            if (error >= 0) {
                row += rowStep;
                error -= loss;
            }
        } else {
            row += rowStep;
            error += increment;
            if (error >= 0) {
                column += columnStep;
                error -= loss;
            }
        }
        if (row < 1 || row > nrows || column < 1 || column > ncols) return;
        // The height falls before the zone test, so a ray keeps sinking over cells outside the
        // model area, which neither take a mark nor raise it.
        height -= drop;
        if (zone[row][column] == nodata) continue;
        const double ground = elevation[row][column];
        if (height > ground) {
            // Rays traced at once may mark the same cell.
            std::atomic_ref<double>(shadow[row][column]).store(1.0, std::memory_order_relaxed);
        } else {
            // The ray has met the ground and goes on from this height as if it had started here,
            // so one trace handles several ridges in a row.
            height = ground;
        }
    }
}

}  // namespace

void TraceShadowRay(const RayDirection& d, const ShadowGrid& grid, RayStart start,
                    double** shadow) {
    if (d.columnMajor) {
        TraceRay<true>(d, grid, start, shadow);
    } else {
        TraceRay<false>(d, grid, start, shadow);
    }
}

}  // namespace radiation
