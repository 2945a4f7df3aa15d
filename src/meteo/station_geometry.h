// Geometry of a set of stations: the orientation of a station mesh, the
// rotation into the frame of the anisotropy ellipse, the mean spacing of
// the stations in that frame, and the four stations of the mesh cell around
// a point. Pure functions: station arrays have entries 1..n.
#pragma once

#include <array>

namespace station_geometry {

// pi/2 and pi as the rotation and the direction classes use them.
inline constexpr double kHalfPi = 1.570796326795;
inline constexpr double kPi = 3.14159265359;
// Marks a spacing that has no station pair.
inline constexpr double kNoDistance = -9999.0;

struct MeshOrientation {
    double slopeDegrees = 0.0;  // direction of the mesh's main axis
    double ratio = 1.0;         // 0.995 for a turned mesh, 1 otherwise
};

// Direction of the nearest-neighbour links of the mesh: the mean of the
// most frequent of 18 classes of 10 degrees, folded into -45..45 (-90..45
// above the first fold); a mesh within 0.001 degrees of the axes counts as
// unturned.
MeshOrientation EstimateMeshOrientation(const double* x, const double* y, int n);

struct RotatedPoint {
    double x = 0.0;
    double y = 0.0;
    double angle = 0.0;  // polar angle of the point about the centre
};

// (x, y) turned by -slope (radians) about (centreX, centreY).
RotatedPoint RotatePoint(double x, double y, double centreX, double centreY, double slope);

// The first station s (1..n) with x + dxLow < rotX[s] < x + dxHigh and
// y + dyLow < rotY[s] < y + dyHigh; 0 when there is none.
int FindStationInWindow(const double* rotX, const double* rotY, int n, double x, double y,
                        double dxLow, double dxHigh, double dyLow, double dyHigh);

struct StationSpacing {
    double horizontal = kNoDistance;  // mean distance to the next station to the right
    double vertical = kNoDistance;    // mean distance to the next station above
};

StationSpacing ComputeStationSpacing(const double* rotX, const double* rotY, int n);

struct NearestStation {
    int station = 0;  // 0 when n is 0
    double dx = 0.0;  // rotX[station] - x
    double dy = 0.0;
    double distance = 0.0;
};

// The station nearest to (x, y); ties keep the lower index.
NearestStation FindNearestStation(const double* rotX, const double* rotY, int n, double x,
                                  double y);

// Stations at the corners 1 upper right, 2 upper left, 3 lower left and
// 4 lower right (entries 1..4) of the mesh cell around (x, y), searched
// among the stations of (rotX, rotY) from the nearest one within windows of
// half width `window` spacings; 0 for a corner not found. A point on the
// mesh's top row or right column belongs to the mesh cell below or left of it.
std::array<int, 5> FindLookupCorners(const double* rotX, const double* rotY, int n, double x,
                                     double y, double horizontal, double vertical, double window);

}  // namespace station_geometry
