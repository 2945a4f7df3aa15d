// Station geometry: mesh orientation, rotation, spacing and look-up stations.
#include "meteo/station_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "meteo/meteo_fixture.h"

namespace {

using quelmo_test::MeteoTest;
using quelmo_test::SectionSpec;
using quelmo_test::StationRow;
namespace sg = station_geometry;

// Factor from degrees to radians, used to turn the test meshes. The module is handed its own
// slightly different factor below.
constexpr double kRadians = 3.14159265358979323846 / 180.0;

// A rows x cols mesh of stations 1000 m apart along its first axis and
// 1500 m along the second, turned by `degrees` about (x0, y0); entries 1..n.
struct Mesh {
    std::vector<double> x{0.0};
    std::vector<double> y{0.0};
    std::vector<int> row{0};
    // Counts real stations only, without the placeholder at index 0, so loops over stations run
    // from 1 to n inclusive.
    int n = 0;
};

Mesh MakeMesh(int rows, int cols, double degrees, double x0, double y0, double dx = 1000.0,
              double dy = 1500.0) {
    Mesh mesh;
    const double a = degrees * kRadians;
    // Columns run fastest, so the station in row r and column c has the number r * cols + c + 1,
    // and the first cols entries form row 0. The tests below compute expected station numbers from
    // this order.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double u = c * dx;
            const double v = r * dy;
            // Counterclockwise turn of the offset (u, v). With 30 degrees the second station of
            // row 0, (1000, 0), lands about (866, 500) from the origin.
            mesh.x.push_back(x0 + u * std::cos(a) - v * std::sin(a));
            mesh.y.push_back(y0 + u * std::sin(a) + v * std::cos(a));
            mesh.row.push_back(r);
            ++mesh.n;
        }
    }
    return mesh;
}

// A mesh looks the same after a quarter turn, so the expected slope may differ from the turn by 90
// degrees: -30 + 90 = 60 and 50 - 90 = -40. The expected ratio is 1 for the unturned mesh and
// 0.995 for the turned ones.
TEST(StationGeometry, MeshOrientation) {
    struct Case {
        double turn;
        double slope;
        double ratio;
    };
    // A turn of -30 degrees falls into the class of 150 degrees (slope 60);
    // one of 50 degrees into the class of 50 (slope -40).
    for (const Case& c : {Case{20, 20, 0.995}, Case{30, 30, 0.995}, Case{0, 0, 1},
                          Case{-30, 60, 0.995}, Case{50, -40, 0.995}}) {
        SCOPED_TRACE(c.turn);
        const Mesh mesh = MakeMesh(5, 5, c.turn, 600500.0, 200700.0);
        const sg::MeshOrientation orientation =
            sg::EstimateMeshOrientation(mesh.x.data(), mesh.y.data(), mesh.n);
        EXPECT_NEAR(orientation.slopeDegrees, c.slope, 1e-9);
        EXPECT_EQ(orientation.ratio, c.ratio);
    }
    // A single station has no neighbour: no direction, no turn.
    const Mesh one = MakeMesh(1, 1, 20, 0, 0);
    EXPECT_EQ(sg::EstimateMeshOrientation(one.x.data(), one.y.data(), 1).ratio, 1.0);
}

// Both turns come back unchanged as the slope, so turning by that slope must level the rows again.
// The centre (600000, 200000) is not the mesh's origin; that shifts all stations alike and leaves
// rows level.
TEST(StationGeometry, RotatingBackGivesRowsOfEqualY) {
    for (double turn : {20.0, 30.0}) {
        const Mesh mesh = MakeMesh(5, 5, turn, 600500.0, 200700.0);
        const sg::MeshOrientation orientation =
            sg::EstimateMeshOrientation(mesh.x.data(), mesh.y.data(), mesh.n);
        // This factor departs from kRadians in the 14th significant digit, which is far too little
        // to matter for the tolerances here.
        const double slope = orientation.slopeDegrees * 0.017453292519944444;
        std::vector<double> rowY(5, 0.0);
        for (int s = 1; s <= mesh.n; ++s) {
            const sg::RotatedPoint p =
                sg::RotatePoint(mesh.x[s], mesh.y[s], 600000.0, 200000.0, slope);
            const auto r = static_cast<std::size_t>(mesh.row[static_cast<std::size_t>(s)]);
            if (s <= 5) rowY[r] = p.y;
            EXPECT_NEAR(p.y, rowY[r] != 0.0 ? rowY[r] : p.y, 1e-9 * 1000.0) << s;
        }
        // Stations 1 to 5 are row 0, so after the turn they must share the y of station 1.
        for (int s = 1; s <= 5; ++s) {
            const sg::RotatedPoint p =
                sg::RotatePoint(mesh.x[static_cast<std::size_t>(s)],
                                mesh.y[static_cast<std::size_t>(s)], 600000.0, 200000.0, slope);
            EXPECT_NEAR(p.y, sg::RotatePoint(mesh.x[1], mesh.y[1], 600000.0, 200000.0, slope).y,
                        1e-6);
        }
    }
    // A point straight above or below the centre has the angle +-pi/2.
    EXPECT_EQ(sg::RotatePoint(5.0, 9.0, 5.0, 1.0, 0.0).angle, sg::kHalfPi);
    // With x equal to the centre's x there is no finite dy/dx, so the sign of dy decides: 9 - 1 =
    // 8 gives plus, 0 - 1 = -1 gives minus.
    EXPECT_EQ(sg::RotatePoint(5.0, 0.0, 5.0, 1.0, 0.0).angle, -sg::kHalfPi);
}

TEST(StationGeometry, SpacingOfARegularMesh) {
    const Mesh mesh = MakeMesh(3, 4, 0, 0, 0);
    const sg::StationSpacing spacing = sg::ComputeStationSpacing(mesh.x.data(), mesh.y.data(), 12);
    EXPECT_DOUBLE_EQ(spacing.horizontal, 1000.0);
    EXPECT_DOUBLE_EQ(spacing.vertical, 1500.0);
    // The arrays still hold stations; the count of 0 alone makes the result nodata, as there is no
    // distance to average.
    const sg::StationSpacing none = sg::ComputeStationSpacing(mesh.x.data(), mesh.y.data(), 0);
    EXPECT_EQ(none.horizontal, -9999.0);
    EXPECT_EQ(none.vertical, -9999.0);
}

// Points inside an axis-aligned 3 x 3 mesh: the corners are the stations of
// the mesh rectangle holding the point, whichever station is nearest.
TEST(StationGeometry, LookupCornersAreTheRectangleAroundThePoint) {
    const Mesh mesh = MakeMesh(3, 3, 0, 0, 0, 1000.0, 1000.0);
    // Station number from 0-based column and row, matching MakeMesh for three columns: column 2,
    // row 1 gives 3 + 2 + 1 = 6.
    const auto station = [](int column, int row) { return row * 3 + column + 1; };
    // Starting at 50 in steps of 100 keeps the points off the mesh lines, so truncating x / 1000
    // names one cell: 950 gives 0, 1050 gives 1.
    for (double x = 50.0; x < 2000.0; x += 100.0) {
        for (double y = 50.0; y < 2000.0; y += 100.0) {
            const int c = static_cast<int>(x / 1000.0);
            const int r = static_cast<int>(y / 1000.0);
            const std::array<int, 5> corner = sg::FindLookupCorners(
                mesh.x.data(), mesh.y.data(), mesh.n, x, y, 1000.0, 1000.0, 0.25);
            // Corners run counterclockwise from the upper right, with slot 0 unused. The point
            // (50, 50) expects {0, 5, 4, 1, 2}.
            EXPECT_EQ(corner, (std::array<int, 5>{0, station(c + 1, r + 1), station(c, r + 1),
                                                  station(c, r), station(c + 1, r)}))
                << x << " " << y;
        }
    }
    // The mesh's closed edges belong to it: a point on the top row or the
    // right column takes the mesh cell below or left of it.
    const struct {
        // The cells are listed by hand because truncation would give row 2 for y = 2000, which has
        // no stations above it. The last point lies also on the inner line x = 1000 and takes the
        // cell to its right.
        double x, y;
        int c, r;  // the lower-left station's column and row
    } edges[] = {{500.0, 2000.0, 0, 1}, {2000.0, 1500.0, 1, 1}, {2000.0, 2000.0, 1, 1},
                 {2000.0, 0.0, 1, 0},   {0.0, 2000.0, 0, 1},    {1000.0, 2000.0, 1, 1}};
    for (const auto& e : edges) {
        SCOPED_TRACE(testing::Message() << e.x << " " << e.y);
        const std::array<int, 5> corner = sg::FindLookupCorners(
            mesh.x.data(), mesh.y.data(), mesh.n, e.x, e.y, 1000.0, 1000.0, 0.25);
        EXPECT_EQ(corner, (std::array<int, 5>{0, station(e.c + 1, e.r + 1), station(e.c, e.r + 1),
                                              station(e.c, e.r), station(e.c + 1, e.r)}));
    }
    // Outside the mesh the missing corners are 0.
    const std::array<int, 5> outside = sg::FindLookupCorners(mesh.x.data(), mesh.y.data(), mesh.n,
                                                             2500.0, 2500.0, 1000, 1000, 0.25);
    // Of the surrounding positions at 2000 and 3000 only (2000, 2000) has a station, number 9.
    EXPECT_EQ(outside, (std::array<int, 5>{0, 0, 0, station(2, 2), 0}));
}

// Builds interpolators on a 20 x 20 grid of 100 m cells over nine stations from (50, 50) to (2050,
// 2050).
class InterpolatorGeometry : public MeteoTest {
  protected:
    InterpolatorGeometry() : MeteoTest(20, 20) {}
    // Slope and ratio are text so that a test can put any value, also one out of range, into the
    // section.
    SectionSpec Section(int method, const std::string& slope, const std::string& ratio) {
        std::vector<double> x, y, altitude;
        std::vector<std::string> values;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The offset of 50 m keeps the cell coordinates, which are multiples of 100 m, off
                // the mesh lines.
                x.push_back(50.0 + 1000.0 * c);
                y.push_back(50.0 + 1000.0 * r);
                altitude.push_back(500.0);
                values.push_back("1");
            }
        }
        SectionSpec section;
        section.method = method;
        section.stationLines = {
            WriteStations("mesh.dat", altitude, x, y, {{2001, 1, 1, 0, values}})};
        section.slope = slope;
        section.ratio = ratio;
        return section;
    }
};

TEST_F(InterpolatorGeometry, RotatedGridsOnlyBelowARatioOf1) {
    auto plain = Build(Section(1, "0", "1"));
    EXPECT_EQ(plain->rotXGridIndex, -1);
    EXPECT_EQ(plain->cellX, plain->coordX);
    EXPECT_EQ(plain->stationRotX[0], plain->stationX[0]);
    // Released first, because the next module is expected to take slot 8 of the same pool.
    plain->ReleaseModule();

    auto turned = Build(Section(1, "30", "0.999"));
    // An assertion that stops the test, since the lines below read the data of slots 8 and 9.
    ASSERT_EQ(turned->rotXGridIndex, 8);
    EXPECT_TRUE(pool[8].HasName("CoordXRot_temperature"));
    EXPECT_TRUE(pool[9].HasName("CoordYRot_temperature"));
    EXPECT_EQ(turned->cellX, pool[8].data);
    // The cell at the corner (1000, 500) turned by -30 degrees about (0, 0).
    const sg::RotatedPoint p = sg::RotatePoint(1000.0, 500.0, 0.0, 0.0, 30 * 0.017453292519944444);
    // Row 15, column 11 is the corner ((11 - 1) * 100, (20 - 15) * 100) = (1000, 500). The
    // near-exact comparison needs the same degree factor here as in the module.
    EXPECT_DOUBLE_EQ(pool[8].data[15][11], p.x);
    EXPECT_DOUBLE_EQ(pool[9].data[15][11], p.y);
    EXPECT_NEAR(turned->stationRotX[0][2],
                sg::RotatePoint(1050.0, 50.0, 0.0, 0.0, 30 * 0.017453292519944444).x, 1e-9);
    turned->ReleaseModule();
    EXPECT_FALSE(pool[8].name.has_value());
}

TEST_F(InterpolatorGeometry, SlopeAndRatioOutOfRange) {
    EXPECT_EQ(CodeOf(Section(1, "91", "1")), 54);
    EXPECT_NE(console().find("anisotropy slope has to range from -90 to +90 degree"),
              std::string::npos);
    // The range is open at its lower end, so a ratio of exactly 0 is refused.
    SectionSpec lapse = Section(12, "0", "0");
    lapse.methodLines = {"-0.0065"};
    EXPECT_EQ(CodeOf(lapse), 54);
    EXPECT_NE(console().find("ratio of anisotropy has to range from +1 to >0 liegen"),
              std::string::npos);
    EXPECT_EQ(CodeOf(Section(4, "0", "1.5")), 54);
    // The mesh methods take slope and ratio from the mesh.
    auto mesh = Build(Section(5, "91", "7"));
    // The out-of-range 91 and 7 raise no error here; the axis-aligned mesh gives slope 0 and ratio
    // 1 instead.
    EXPECT_EQ(mesh->anisotropySlope, 0.0);
    EXPECT_EQ(mesh->anisotropyRatio, 1.0);
}

TEST_F(InterpolatorGeometry, LookupStationsOfTheBilinearMethod) {
    auto t = Build(Section(5, "0", "1"));
    EXPECT_DOUBLE_EQ(t->avgHorizontalDistance, 1000.0);
    EXPECT_DOUBLE_EQ(t->avgVerticalDistance, 1000.0);
    // Interior cells: the lower-left corner lies inside the mesh.
    for (int r = 1; r <= 19; ++r) {
        for (int c = 2; c <= 20; ++c) {
            const double x = (c - 1) * 100.0;
            const double y = (20 - r) * 100.0;
            // Column 11 gives (1000 - 50) / 1000 = 0.95, so mesh column 0; column 12 gives 1.05,
            // so mesh column 1.
            const int mc = static_cast<int>((x - 50.0) / 1000.0);
            const int mr = static_cast<int>((y - 50.0) / 1000.0);
            const auto station = [](int column, int row) { return row * 3 + column + 1; };
            EXPECT_EQ(t->LookupStation(1, r, c), station(mc + 1, mr + 1)) << r << " " << c;
            EXPECT_EQ(t->LookupStation(2, r, c), station(mc, mr + 1));
            EXPECT_EQ(t->LookupStation(3, r, c), station(mc, mr));
            EXPECT_EQ(t->LookupStation(4, r, c), station(mc + 1, mr));
        }
    }
}

}  // namespace
