// The interpolation step: the cell loop with each method's kernel, the
// post-processing, the steps without a usable station, the grid lists, the
// spline mesh and the response-unit copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "meteo/meteo_fixture.h"

namespace {

using quelmo_test::MeteoTest;
using quelmo_test::ReadFile;
using quelmo_test::SectionSpec;
using quelmo_test::StationRow;
using quelmo_test::TestInterpolator;
using quelmo_test::WriteFile;

constexpr double kNodata = -9999.0;

// Three stations off the cell corners of the 3 x 4 grid of 100 m cells.
const std::vector<double> kX{50, 320, 180};
const std::vector<double> kY{250, 40, 160};
const std::vector<double> kZ{450, 420, 500};

class InterpolationStep : public MeteoTest {
  protected:
    SectionSpec Section(int method, const std::string& stations,
                        std::vector<std::string> methodLines = {"regression.dat"}) {
        SectionSpec section;
        section.method = method;
        section.stationLines = {stations};
        section.methodLines = std::move(methodLines);
        return section;
    }
    std::string Stations(const std::vector<StationRow>& rows) {
        return WriteStations("s.dat", kZ, kX, kY, rows);
    }
    static void Step(TestInterpolator& t, long hour) { t.Interpolate(hour, 1, 1, 2001); }
    // Cell corner coordinates of the fixture's "CoordX"/"CoordY".
    double CornerX(int col) const { return (col - 1) * 100.0; }
    double CornerY(int row) const { return (gridRows - row) * 100.0; }
    double Dem(int row, int col) const { return 400.0 + 10.0 * row + col; }
};

// Inverse distance at every cell's lower-left corner, against an evaluation
// of its own, for the three weight modes.
TEST_F(InterpolationStep, InverseDistanceAtTheCellCorners) {
    const std::string stations = Stations({{2001, 1, 1, 0, {"1", "5", "3"}}});
    const std::vector<double> values{1, 5, 3};
    for (const char* weight : {"2", "1", "1.5"}) {
        SCOPED_TRACE(weight);
        pool[7] = GridPoolEntry{};
        SectionSpec section = Section(1, stations);
        section.idwWeight = weight;
        auto t = Build(section);
        Step(*t, 0);
        const double p = std::stod(weight);
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridCols; ++c) {
                double sw = 0.0, swv = 0.0;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double w =
                        std::pow(std::hypot(kX[k] - CornerX(c), kY[k] - CornerY(r)), -p);
                    sw += w;
                    swv += w * values[k];
                }
                EXPECT_NEAR(t->GetResultGrid()[r][c], swv / sw, 1e-12 * swv / sw);
            }
        }
        t->ReleaseModule();
    }
}

TEST_F(InterpolationStep, MethodsByHand) {
    struct Case {
        const char* what;
        int method;
        std::vector<std::string> methodLines;
        std::vector<std::string> values;
        std::function<double(int, int)> expected;
    };
    // Nearest station to each corner (Thiessen): station 1 for x < 150 in
    // the upper rows, station 2 at the lower right, station 3 between.
    auto nearest = [&](int r, int c) {
        std::size_t best = 0;
        double bestD = 1e30;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = std::hypot(kX[k] - CornerX(c), kY[k] - CornerY(r));
            if (d <= bestD) {
                bestD = d;
                best = k;
            }
        }
        return best;
    };
    const std::vector<double> v{1, 5, 3};
    const std::vector<Case> cases = {
        {"Thiessen",
         4,
         {"regression.dat"},
         {"1", "5", "3"},
         [&](int r, int c) { return v[nearest(r, c)]; }},
        {"Thiessen with lapse rate",
         12,
         {"-0.01"},
         {"1", "5", "3"},
         [&](int r, int c) {
             const std::size_t k = nearest(r, c);
             return v[k] + (Dem(r, c) - kZ[k]) * -0.01;
         }},
        // Stations on v = 20 - 0.01 z, all below L: the field is that line.
        {"regression fitted to the stations",
         10,
         {"5000 6000 100 0 10"},
         {"15.5", "15.8", "15"},
         [&](int r, int c) { return 20.0 - 0.01 * Dem(r, c); }},
        // All valid values equal: methods 1 and 4 take the value itself.
        {"uniform inverse distance",
         1,
         {"regression.dat"},
         {"7.25", "-9999", "7.25"},
         [](int, int) { return 7.25; }},
        {"uniform Thiessen",
         4,
         {"regression.dat"},
         {"7.25", "7.25", "7.25"},
         [](int, int) { return 7.25; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pool[7] = GridPoolEntry{};
        auto t = Build(Section(c.method, Stations({{2001, 1, 1, 0, c.values}}), c.methodLines));
        t->ComputeEDR(0);
        Step(*t, 0);
        for (int r = 1; r <= gridRows; ++r) {
            for (int col = 1; col <= gridCols; ++col) {
                SCOPED_TRACE(testing::Message() << r << " " << col);
                EXPECT_NEAR(t->GetResultGrid()[r][col], c.expected(r, col), 1e-9);
            }
        }
        t->ReleaseModule();
    }
}

TEST_F(InterpolationStep, InverseDistanceCombinedWithTheFittedRegression) {
    auto t = Build(
        Section(11, Stations({{2001, 1, 1, 0, {"15.5", "15.8", "15"}}}), {"5000 6000 100 0 10"}));
    t->ComputeEDR(0);
    Step(*t, 0);
    const std::vector<double> values{15.5, 15.8, 15};
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            double sw = 0.0, swv = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d2 = std::pow(kX[k] - CornerX(c), 2) + std::pow(kY[k] - CornerY(r), 2);
                sw += 1 / d2;
                swv += values[k] / d2;
            }
            EXPECT_NEAR(t->GetResultGrid()[r][c], 0.5 * swv / sw + 0.5 * (20.0 - 0.01 * Dem(r, c)),
                        1e-9);
        }
    }
}

// No station within the search radius: inverse distance gives the marker,
// which the limits replace; with the fitted regression the cell takes the
// regression. One warning per step names the first cell in row order and
// the number of cells.
TEST_F(InterpolationStep, SearchRadiusWarnings) {
    const std::string stations = Stations({{2001, 1, 1, 0, {"15.5", "15.8", "15"}}});
    auto t = Build(Section(1, stations));
    t->maxDistance = 1.0;
    t->SetSearchRadiusWarnings(1);
    Step(*t, 0);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            EXPECT_EQ(t->GetResultGrid()[r][c], -41.0);  // below -40: its replacement
        }
    }
    // Form A has two blanks after "WARNING:", of which the console keeps one.
    const std::string text = "\n at x=0, y=" + std::to_string(100 * (gridRows - 1)) +
                             " no station within the specified search radius! (temperature, "
                             "1.1.2001 0 h: " +
                             std::to_string(gridRows * gridCols) +
                             " cells of this step, the first of them here)\n";
    const std::size_t at = console().find(text);
    ASSERT_NE(at, std::string::npos) << console();
    EXPECT_EQ(console().find("no station within", at + text.size()), std::string::npos);
    t->ReleaseModule();
    pool[7] = GridPoolEntry{};
    auto e = Build(Section(11, stations, {"5000 6000 100 0 10"}));
    e->maxDistance = 1.0;
    e->SetSearchRadiusWarnings(1);
    e->ComputeEDR(0);
    Step(*e, 0);
    EXPECT_NEAR(e->GetResultGrid()[2][3], 20.0 - 0.01 * Dem(2, 3), 1e-9);
    EXPECT_NE(console().find("\nat x=0, y=" + std::to_string(100 * (gridRows - 1)) + " no station"),
              std::string::npos)
        << console();
}

TEST_F(InterpolationStep, PostProcessing) {
    auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"1", "5", "3"}}})));
    GridStorage scaling = AllocateGrid(log, 1, gridRows, gridCols, gridRows);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) scaling[r][c] = 0.5 * c;
    }
    double** table = t->matrix(1, 1, 1, 15, 0);
    table[1][15] = -20.0;  // the day value of the scenario row
    struct Case {
        const char* what;
        double scale, lower, lowerRep, upper, upperRep;
        int scenario;  // scenario method, -1 = off
        bool grid;
        double v, expected;
    };
    const Case cases[] = {
        {"scaling", 2, 0, 0, 100, 100, -1, false, 10, 20},
        {"below the lower limit", 1, 0, 0, 100, 100, -1, false, -3, 0},
        {"above the upper limit", 1, 0, 0, 100, 100, -1, false, 150, 100},
        {"inside", 1, 0, 0, 100, 100, -1, false, 50, 50},
        {"lower replacement not tested again", 1, 0, 5, 100, 95, -1, false, -3, 5},
        {"scaled, then limited", 2, 0, 0, 100, 100, -1, false, 60, 100},
        {"scenario added", 1, -100, -100, 100, 100, 1, false, 50, 30},
        {"scenario multiplied", 1, -100, -100, 1000, 1000, 2, false, 5, -100},
        {"scaling grid", 1, 0, 0, 100, 100, -1, true, 10, 15},  // column 3: factor 1.5
        {"limits again after the scenario", 1, 0, 0, 100, 100, 1, false, 5, 0},
        {"limits again after the scaling grid", 1, 0, 0, 100, 100, -1, true, 90, 100},
        {"marker unscaled into the limits", 2, -40, -41, 60, 61, -1, false, -10000, -41},
        {"marker neither scaled nor combined", 2, -1e9, 0, 1e9, 0, 1, true, -10000, -10000},
        // A replacement beyond the opposite limit stays: limit lines -60,
        // -60, -7, -100 give -100, not -60.
        {"upper replacement below the lower limit", 1, -60, -60, -7, -100, -1, false, 0, -100},
        {"lower replacement above the upper limit", 1, 10, 50, 20, 15, -1, false, 5, 50},
        {"marker replaced once", 1, -60, 100, 50, 0, -1, false, -10000, 100},
        // Only a value the scenario or the scaling grid changed is limited again.
        {"limits again after the scaling grid changed it", 1, -60, -60, -7, -100, -1, true, 0, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t->scalingFactor = c.scale;
        t->lowerLimit = c.lower;
        t->lowerReplacement = c.lowerRep;
        t->upperLimit = c.upper;
        t->upperReplacement = c.upperRep;
        t->scenarioUse = c.scenario >= 0 ? 1 : 0;
        t->scenarioMethod = c.scenario;
        t->scenarioRowCount = 1;
        t->scenarioTable = table;
        t->scalingGrid = c.grid ? static_cast<double**>(scaling) : nullptr;
        EXPECT_DOUBLE_EQ(t->PostProcess(c.v, 2, 3), c.expected);
    }
    t->scenarioTable = nullptr;
    t->scalingGrid = nullptr;
    // The cells of a step without scenario and scaling grid alike.
    t->scalingFactor = 1.0;
    t->lowerLimit = t->lowerReplacement = -60.0;
    t->upperLimit = -7.0;
    t->upperReplacement = -100.0;
    t->scenarioUse = 0;
    Step(*t, 0);
    EXPECT_EQ(t->GetResultGrid()[2][3], -100.0);
}

TEST_F(InterpolationStep, ValueAtAPoint) {
    auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"1", "5", "3"}}})));
    t->scalingFactor = 2.0;
    std::vector<double> buffer(4);
    // (120, 90): squared distances 4900 + 25600, 40000 + 2500, 3600 + 4900.
    const double w[] = {1.0 / 30500, 1.0 / 42500, 1.0 / 8500};
    const double idw = (w[0] * 1 + w[1] * 5 + w[2] * 3) / (w[0] + w[1] + w[2]);
    EXPECT_NEAR(t->ValueAtPoint(buffer.data(), 120, 90, 700), 2 * idw, 1e-12);
    t->upperLimit = 5.0;
    t->upperReplacement = 5.5;
    EXPECT_EQ(t->ValueAtPoint(buffer.data(), 120, 90, 700), 5.5);
    t->lowerLimit = -60.0;
    t->lowerReplacement = -60.0;
    t->upperLimit = -7.0;
    t->upperReplacement = -100.0;
    EXPECT_EQ(t->ValueAtPoint(buffer.data(), 120, 90, 700), -100.0);
    t->ReleaseModule();
}

// A step without a usable station keeps the interpolator's own last
// result, not the pool grid that other modules changed in place, and it
// is not post-processed again.
TEST_F(InterpolationStep, NoUsableStationKeepsTheLastResult) {
    auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"1", "5", "3"}},
                                        {2001, 1, 1, 1, {"-9999", "-9999", "-9999"}}})));
    t->scalingFactor = 2.0;
    Step(*t, 0);
    double** result = t->GetResultGrid();
    std::vector<double> first;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            first.push_back(result[r][c]);
            result[r][c] += 1000.0;  // another module's change in place
        }
    }
    t->ReadNextRecord();
    Step(*t, 1);
    std::size_t i = 0;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) EXPECT_EQ(result[r][c], first[i++]);
    }
    EXPECT_NE(console().find("no valid station value of temperature at 1.1.2001 1. h"),
              std::string::npos)
        << console();
}

// Cells keep what the station geometry gives them while the usable
// stations stay the same; a station that drops out or returns changes it.
// Each step of a run equals, to the last bit, a run that starts at it.
TEST_F(InterpolationStep, StationsDroppingOutAndReturning) {
    const std::vector<std::vector<std::string>> records = {
        {"1", "5", "3"}, {"2", "-9999", "3"}, {"2.5", "-9999", "0.5"}, {"4", "6", "1"}};
    struct Case {
        const char* what;
        int method;
        std::vector<std::string> methodLines;
    };
    const std::vector<Case> cases = {
        {"inverse distance", 1, {"regression.dat"}},
        {"inverse distance and regression", 11, {"5000 6000 100 0 10"}},
        {"Thiessen", 4, {"regression.dat"}},
        {"Thiessen with lapse rate", 12, {"-0.01"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StationRow> rows;
        for (std::size_t h = 0; h < records.size(); ++h)
            rows.push_back({2001, 1, 1, static_cast<long>(h), records[h]});
        pool[7] = GridPoolEntry{};
        auto run = Build(Section(c.method, Stations(rows), c.methodLines));
        for (std::size_t h = 0; h < records.size(); ++h) {
            SCOPED_TRACE(h);
            if (h > 0) run->ReadNextRecord();
            run->ComputeEDR(0);
            Step(*run, static_cast<long>(h));
            pool[8] = GridPoolEntry{};
            auto fresh = Build(
                Section(c.method, WriteStations("f.dat", kZ, kX, kY, {{2001, 1, 1, 0, records[h]}}),
                        c.methodLines),
                8);
            fresh->ComputeEDR(0);
            Step(*fresh, 0);
            for (int r = 1; r <= gridRows; ++r) {
                for (int col = 1; col <= gridCols; ++col)
                    EXPECT_EQ(run->GetResultGrid()[r][col], fresh->GetResultGrid()[r][col]);
            }
            fresh->ReleaseModule();
        }
        run->ReleaseModule();
    }
}

TEST_F(InterpolationStep, StepFailures) {
    // No usable station at the first step: nothing to keep.
    {
        auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"-9999", "-9999", "-9999"}}})));
        EXPECT_EQ(CodeOf([&] { Step(*t, 0); }), 52);
        EXPECT_NE(console().find("no valid station value of temperature at 1.1.2001 0. h"),
                  std::string::npos);
        t->ReleaseModule();
    }
    // A record of another date names the interpolator twice.
    pool[7] = GridPoolEntry{};
    auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"1", "5", "3"}}})));
    EXPECT_EQ(CodeOf([&] { t->Interpolate(3, 1, 1, 2001); }), 52);
    EXPECT_NE(console().find("error in date columns of temperature\n\nfirst Meteo data set (this "
                             "is the set from which data is get:\n1.1.2001 3. h\n\nbut in "
                             "temperature:\n1.1.2001 0. h\n"),
              std::string::npos)
        << console();
}

// A scenario table of no rows adds 0 for scenario method 1 and is refused
// for the multiplying methods.
TEST_F(InterpolationStep, ScenarioTableWithoutRows) {
    const std::string stations = Stations({{2001, 1, 1, 0, {"1", "5", "3"}}});
    for (int scenarioMethod : {0, 2, 3, 4}) {
        SCOPED_TRACE(scenarioMethod);
        pool[7] = GridPoolEntry{};
        pool[8] = GridPoolEntry{};
        SectionSpec section = Section(1, stations);
        section.scenarioLines = {"1", std::to_string(scenarioMethod), "0"};
        EXPECT_EQ(CodeOf(section), 48);
        EXPECT_NE(console().find("multiplies the results by the scenario values, but SzenNum "
                                 "gives no rows"),
                  std::string::npos);
    }
    pool[7] = GridPoolEntry{};
    pool[8] = GridPoolEntry{};
    SectionSpec section = Section(1, stations);
    section.scenarioLines = {"1", "1", "0"};
    auto t = Build(section);
    Step(*t, 0);
    SectionSpec plain = Section(1, stations);
    pool[9] = GridPoolEntry{};
    pool[10] = GridPoolEntry{};
    auto reference = Build(plain, 9);
    Step(*reference, 0);
    EXPECT_EQ(t->GetResultGrid()[2][2], reference->GetResultGrid()[2][2]);
    EXPECT_NE(console().find("using scenarios!"), std::string::npos);
}

class GridList : public InterpolationStep {
  protected:
    std::string Grid(const std::string& file, const std::vector<double>& cells) {
        std::string text =
            "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            text += std::to_string(cells[i]) + ((i + 1) % 4 == 0 ? "\n" : " ");
        }
        WriteFile(Path(file), text);
        return Path(file);
    }
    SectionSpec List(const std::vector<std::string>& rows) {
        std::string text = "grids\nY M D H 100\nY M D H 0\nY M D H 0\nnames\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            text += "2001 1 1 " + std::to_string(i) + " " + rows[i] + "\n";
        }
        WriteFile(Path("list.txt"), text);
        SectionSpec section = Section(9, Path("list.txt"), {"1 0 127 1 0"});
        return section;
    }
};

TEST_F(GridList, GridsAreReadAndMinus9999KeepsTheLastOne) {
    const std::string g0 = Grid("g0.asc", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // A hole is filled from its neighbours.
    const std::string g2 = Grid("g2.asc", {2, 2, 2, 2, 2, -9999, 2, 2, 2, 2, 2, 2});
    auto t = Build(List({g0, "-9999", g2}));
    t->scalingFactor = 3.0;
    Step(*t, 0);
    EXPECT_EQ(t->GetResultGrid()[1][2], 6.0);
    EXPECT_EQ(t->GetResultGrid()[3][4], 36.0);
    t->GetResultGrid()[1][2] = 0.0;  // changed in place: "-9999" reads the file again
    t->ReadNextRecord();
    Step(*t, 1);
    EXPECT_EQ(t->GetResultGrid()[1][2], 6.0);
    t->ReadNextRecord();
    Step(*t, 2);
    EXPECT_EQ(t->GetResultGrid()[2][2], 6.0);
}

// The statistics file holds each step's subbasin mean: (1 + ... + 12) / 12
// and twice that.
TEST_F(GridList, StatisticsOfTwoSteps) {
    std::vector<double> cells;
    for (int k = 1; k <= 12; ++k) cells.push_back(k);
    const std::string g0 = Grid("g0.asc", cells);
    for (double& v : cells) v *= 2.0;
    const std::string g1 = Grid("g1.asc", cells);
    auto t = Build(List({g0, g1}));
    Step(*t, 0);
    t->ReadNextRecord();
    Step(*t, 1);
    t->ReleaseModule();
    const std::string text = ReadFile(Path("temperature.stat"));
    EXPECT_NE(text.find("2001\t 1\t 1\t 0\t6.500\n2001\t 1\t 1\t 1\t13.000\n"), std::string::npos)
        << text;
}

// A GIF image in the list is placed by the list's georeference and its
// colour indices mapped by the method line: f1 = 2 and x1 = 0 give 2 for
// every index from 1 to the threshold, and index 0 stays 0.
TEST_F(GridList, GifImagesAreMappedToValues) {
    const std::string gif = std::string(QUELMO_SOURCE_DIR) + "/tests/fixtures/gif/plain.gif";
    SectionSpec section = List({gif});
    section.methodLines = {"2 0 127 1 0"};
    auto t = Build(section);
    Step(*t, 0);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            EXPECT_EQ(t->GetResultGrid()[r][c], 2.0);
        }
    }
}

// Outside the grid the grid method takes the nearest border cell.
TEST_F(GridList, ValueAtAPointOutsideTheGrid) {
    std::vector<double> cells;
    for (int k = 1; k <= 12; ++k) cells.push_back(k);
    auto t = Build(List({Grid("g0.asc", cells)}));
    Step(*t, 0);
    t->scalingFactor = 1.0;
    std::vector<double> buffer(2);
    EXPECT_EQ(t->ValueAtPoint(buffer.data(), -500, 900, 0), 1.0);    // above the upper left
    EXPECT_EQ(t->ValueAtPoint(buffer.data(), 5000, -300, 0), 12.0);  // below the lower right
    EXPECT_EQ(t->ValueAtPoint(buffer.data(), 150, 150, 0), 6.0);     // row 2, column 2
}

TEST_F(GridList, Failures) {
    {
        auto t = Build(List({"-9999"}));
        EXPECT_EQ(CodeOf([&] { Step(*t, 0); }), 1050);
        EXPECT_NE(console().find("no valid grid name was found (-9999 as input) and no last "
                                 "valid grid name present"),
                  std::string::npos);
        t->ReleaseModule();
    }
    pool[7] = GridPoolEntry{};
    const std::string empty = Grid("empty.asc", std::vector<double>(12, -9999.0));
    auto t = Build(List({empty}));
    EXPECT_EQ(CodeOf([&] { Step(*t, 0); }), 25);
}

// Stations on a 3 x 4 mesh 100 m apart whose lower-left station lies on the
// lower-left cell corner: the spline surface passes through the stations.
class SplineMethods : public MeteoTest {
  protected:
    SplineMethods() : MeteoTest(3, 4) {}
    std::string Mesh(const std::string& file, const std::function<double(double, double)>& f,
                     int skip = 0) {
        std::vector<double> x, y, z;
        std::vector<std::string> values;
        int k = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 4; ++j) {
                if (++k == skip) continue;
                x.push_back(100.0 * j);
                y.push_back(100.0 * i);
                z.push_back(500.0);
                values.push_back(std::to_string(f(x.back(), y.back())));
            }
        }
        return WriteStations(file, z, x, y, {{2001, 1, 1, 0, values}});
    }
};

TEST_F(SplineMethods, SurfaceThroughTheStationsAndTheTwoFileCombination) {
    auto f = [](double x, double y) { return 2.0 + 0.01 * x - 0.003 * y + 1e-5 * x * y; };
    auto g = [](double x, double y) { return 0.001 + 1e-6 * (x + y); };
    SectionSpec section;
    section.method = 7;
    section.stationLines = {Mesh("a.dat", f)};
    section.methodLines = {"regression.dat"};
    auto t = Build(section);
    EXPECT_EQ(t->meshRows, 3);
    EXPECT_EQ(t->meshColumns, 4);
    t->Interpolate(0, 1, 1, 2001);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            EXPECT_NEAR(t->GetResultGrid()[r][c], f(100.0 * (c - 1), 100.0 * (3 - r)), 1e-9);
        }
    }
    t->ReleaseModule();
    pool[7] = GridPoolEntry{};
    section.method = 8;
    section.stationLines = {Path("a.dat"), Mesh("b.dat", g)};
    auto t8 = Build(section);
    t8->Interpolate(0, 1, 1, 2001);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            const double x = 100.0 * (c - 1), y = 100.0 * (3 - r);
            EXPECT_NEAR(t8->GetResultGrid()[r][c], f(x, y) + g(x, y) * (400.0 + 10.0 * r + c),
                        1e-9);
        }
    }
}

// Method 8 where a spline leaves a cell without a value, and at a point:
// each file falls back on its own, and the two still combine as first +
// second x elevation. A missing value in the middle of column 2 takes the
// cell (2, 2) off both splines.
TEST_F(SplineMethods, TwoFileFallbackKeepsTheElevationTerm) {
    std::vector<double> x, y, z;
    std::vector<std::string> first, second;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            x.push_back(100.0 * j);
            y.push_back(100.0 * i);
            z.push_back(500.0);
            const bool missing = i == 1 && j == 1;
            first.push_back(missing ? "-9999" : std::to_string(3.0 + 0.01 * x.back()));
            second.push_back(missing ? "-9999" : "0.002");
        }
    }
    SectionSpec section;
    section.method = 8;
    section.stationLines = {WriteStations("a.dat", z, x, y, {{2001, 1, 1, 0, first}}),
                            WriteStations("b.dat", z, x, y, {{2001, 1, 1, 0, second}})};
    section.methodLines = {"regression.dat"};
    auto t = Build(section);
    t->Interpolate(0, 1, 1, 2001);
    // Inverse distance of the first file at (100, 100): the valid stations
    // of the ring around it, weighted 1/d2.
    double sw = 0.0, swv = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (k == 5) continue;
        const double w = 1.0 / (std::pow(x[k] - 100.0, 2) + std::pow(y[k] - 100.0, 2));
        sw += w;
        swv += w * (3.0 + 0.01 * x[k]);
    }
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            const double cx = 100.0 * (c - 1);
            const double a = r == 2 && c == 2 ? swv / sw : 3.0 + 0.01 * cx;
            EXPECT_NEAR(t->GetResultGrid()[r][c], a + 0.002 * (400.0 + 10.0 * r + c), 1e-9);
        }
    }
    // At a point: the spline surfaces there, at the point's elevation; off
    // the mesh each file's nearest station.
    std::vector<double> buffer(13);
    EXPECT_NEAR(t->ValueAtPoint(buffer.data(), 250.0, 150.0, 700.0), 3.0 + 2.5 + 0.002 * 700.0,
                1e-9);
    EXPECT_NEAR(t->ValueAtPoint(buffer.data(), 900.0, 150.0, 700.0), 3.0 + 3.0 + 0.002 * 700.0,
                1e-9);
    t->ReleaseModule();
}

// The bilinear methods on the same mesh: the cells of the top row and of
// the right column lie on the mesh's closed edges and interpolate in the
// mesh cell below or left of them, exact on a linear field like the rest.
TEST_F(SplineMethods, BilinearCellsOnTheMeshEdges) {
    auto f = [](double x, double y) { return 2.0 + 0.01 * x - 0.003 * y; };
    auto g = [](double x, double y) { return 0.001 + 1e-6 * (x + 2.0 * y); };
    SectionSpec section;
    section.method = 5;
    section.stationLines = {Mesh("a.dat", f)};
    section.methodLines = {"regression.dat"};
    auto t = Build(section);
    t->Interpolate(0, 1, 1, 2001);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(testing::Message() << "method 5, " << r << " " << c);
            EXPECT_NEAR(t->GetResultGrid()[r][c], f(100.0 * (c - 1), 100.0 * (3 - r)), 1e-9);
        }
    }
    t->ReleaseModule();
    pool[7] = GridPoolEntry{};
    section.method = 6;
    section.stationLines = {Path("a.dat"), Mesh("b.dat", g)};
    auto t6 = Build(section);
    t6->Interpolate(0, 1, 1, 2001);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(testing::Message() << "method 6, " << r << " " << c);
            const double x = 100.0 * (c - 1), y = 100.0 * (3 - r);
            EXPECT_NEAR(t6->GetResultGrid()[r][c], f(x, y) + g(x, y) * (400.0 + 10.0 * r + c),
                        1e-9);
        }
    }
}

// A station mesh turned by 30 degrees: the rotated coordinates of its
// nodes differ by rounding, and still every cell inside the mesh takes the
// spline surface (a cell without it would fall back on inverse distance,
// which finds no station within the tiny radius set here: -41 after the
// limits). The surface of a linear field is that field at the spline-grid
// node the cell maps to, at most a cell away.
class TurnedMesh : public MeteoTest {
  protected:
    TurnedMesh() : MeteoTest(20, 20) {}
};

TEST_F(TurnedMesh, KeepsItsEdgeRowsAndColumns) {
    const double a = 30.0 * 0.017453292519943295;
    auto f = [](double x, double y) { return 2.0 + 0.004 * x - 0.003 * y; };
    std::vector<double> x, y, z;
    std::vector<std::string> values;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            x.push_back(500.0 + 400.0 * j * std::cos(a) - 300.0 * i * std::sin(a));
            y.push_back(200.0 + 400.0 * j * std::sin(a) + 300.0 * i * std::cos(a));
            z.push_back(500.0);
            values.push_back(std::to_string(f(x.back(), y.back())));
        }
    }
    SectionSpec section;
    section.method = 7;
    // The coordinates in full, so that the nodes differ by the rotation's
    // rounding alone.
    std::ostringstream file;
    file << std::setprecision(17) << "stations of a turned mesh\n";
    for (const std::vector<double>* line : {&z, &x, &y}) {
        file << "YYYY MM DD HH";
        for (double v : *line) file << " " << v;
        file << "\n";
    }
    file << "YYYY MM DD HH s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12\n2001 1 1 0";
    for (const std::string& v : values) file << " " << v;
    file << "\n";
    WriteFile(Path("turned.dat"), file.str());
    section.stationLines = {Path("turned.dat")};
    section.methodLines = {"regression.dat"};
    auto t = Build(section);
    ASSERT_NEAR(t->anisotropySlope, a, 1e-5);
    t->maxDistance = 1e-12;
    t->Interpolate(0, 1, 1, 2001);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (int k = 1; k <= 12; ++k) {
        minX = std::min(minX, t->stationRotX[0][k]);
        maxX = std::max(maxX, t->stationRotX[0][k]);
        minY = std::min(minY, t->stationRotY[0][k]);
        maxY = std::max(maxY, t->stationRotY[0][k]);
    }
    int inside = 0;
    for (int r = 1; r <= 20; ++r) {
        for (int c = 1; c <= 20; ++c) {
            const double rx = t->cellX[r][c];
            const double ry = t->cellY[r][c];
            if (rx < minX + 1.0 || rx > maxX - 1.0 || ry < minY + 1.0 || ry > maxY - 1.0) continue;
            ++inside;
            SCOPED_TRACE(testing::Message() << r << " " << c);
            const double cx = (c - 1) * 100.0;
            const double cy = (20 - r) * 100.0;
            EXPECT_NEAR(t->GetResultGrid()[r][c], f(cx, cy), 0.005 * 100.0 * 1.5);
        }
    }
    EXPECT_GT(inside, 30);
}

TEST_F(SplineMethods, StationsThatFormNoMeshStop) {
    SectionSpec section;
    section.method = 7;
    section.stationLines = {Mesh(
        "a.dat", [](double, double) { return 1.0; }, 6)};
    section.methodLines = {"regression.dat"};
    EXPECT_EQ(CodeOf(section), 70);
    EXPECT_NE(console().find("Error converting the station coordinates into a grid"),
              std::string::npos);
    pool[7] = GridPoolEntry{};
    section.stationLines = {WriteStations("row.dat", {1, 1, 1}, {0, 100, 200}, {0, 0, 0},
                                          {{2001, 1, 1, 0, {"1", "2", "3"}}})};
    EXPECT_EQ(CodeOf(section), 70);
}

TEST_F(InterpolationStep, ResponseUnitsTakeTheirMastersValue) {
    // Units: column 1 and 2 form unit 1 (master at row 1, column 1), the rest unit 2
    // (master at row 3, column 4).
    GridStorage units = AllocateGrid(log, 1, gridRows, gridCols, gridRows);
    GridStorage masters = AllocateGrid(log, 1, gridRows, gridCols, gridRows);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            units[r][c] = c <= 2 ? 1.0 : 2.0;
            masters[r][c] = kNodata;
        }
    }
    masters[1][1] = 1.0;
    masters[3][4] = 2.0;
    pool[8].data = units;
    pool[8].name = "HydrologicResponseUnits";
    pool[8].fileName = "hru.asc";
    pool[9].data = masters;
    pool[9].name = "MasterHydrologicResponseUnits";
    pool[9].fileName = "mhru.asc";
    auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"1", "5", "3"}}})));
    t->responseUnitFlag = 1;
    Step(*t, 0);
    double** result = t->GetResultGrid();
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            EXPECT_EQ(result[r][c], c <= 2 ? result[1][1] : result[3][4]);
        }
    }
    EXPECT_NE(result[1][1], result[3][4]);
}

// A member cell whose unit has no master cell ends the step with the
// response-unit failure, naming the cell and the unit.
TEST_F(InterpolationStep, ResponseUnitWithoutMasterIsRefused) {
    GridStorage units = AllocateGrid(log, 1, gridRows, gridCols, gridRows);
    GridStorage masters = AllocateGrid(log, 1, gridRows, gridCols, gridRows);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) {
            units[r][c] = c <= 2 ? 1.0 : 2.0;
            masters[r][c] = kNodata;
        }
    }
    masters[1][1] = 1.0;  // unit 2 has no master
    pool[8].data = units;
    pool[8].name = "HydrologicResponseUnits";
    pool[8].fileName = "hru.asc";
    pool[9].data = masters;
    pool[9].name = "MasterHydrologicResponseUnits";
    pool[9].fileName = "mhru.asc";
    auto t = Build(Section(1, Stations({{2001, 1, 1, 0, {"1", "5", "3"}}})));
    t->responseUnitFlag = 1;
    EXPECT_EQ(CodeOf([&] { Step(*t, 0); }), kMeteoResponseUnitFailure);
    EXPECT_NE(console().find("row 1, column 3"), std::string::npos) << console();
    EXPECT_NE(console().find("belongs to response unit 2, which has no master cell"),
              std::string::npos)
        << console();
}

}  // namespace
