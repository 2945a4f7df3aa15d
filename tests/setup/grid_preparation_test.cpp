// The grid preparation of the set-up: the kernels on plain numbers, and the
// derived grids, code checks and layer grids of small basins run through
// the staged initialisation.
#include "setup/grid_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "setup_fixture.h"
#include "support/test_support.h"

namespace {

using setup_test::GridSections;
using setup_test::kZones;
using setup_test::ND;
using Rows = std::vector<std::vector<double>>;

// --- Kernels -------------------------------------------------------------------

TEST(CellSizeKernel, GivenValuesDecideWhatIsComputed) {
    // The flags say which of the three sizes were given; `in` then holds x, y and relative area in
    // that order, with 0 or 1 standing in for a size not given. `out` is what the same object must
    // hold after the call.
    struct Case {
        const char* name;
        bool xGiven, yGiven, areaGiven;
        CellSizes in;
        CellSizeFault fault;
        CellSizes out;
    };
    // With the mean edge of 100, x alone gives y = 1 * 100 * 100 / 50 = 200, an area alone gives
    // both edges as sqrt(0.81) * 100 = 90, and x and y give the area 50 * 100 / 10000 = 0.5. With
    // all three given nothing is derived, only compared: deviations of 0.9e-5 pass and 1.1e-5
    // fail, which brackets a limit of 1e-5 from both sides.
    const std::vector<Case> cases = {
        {"none given", false, false, false, {0, 0, 1}, CellSizeFault::kNone, {100, 100, 1}},
        {"none given, area 0.81",
         false,
         false,
         true,
         {0, 0, 0.81},
         CellSizeFault::kNone,
         {90, 90, 0.81}},
        {"x alone", true, false, false, {50, 0, 1}, CellSizeFault::kNone, {50, 200, 1}},
        {"y alone", false, true, false, {0, 50, 1}, CellSizeFault::kNone, {200, 50, 1}},
        {"x and y", true, true, false, {50, 100, 0}, CellSizeFault::kNone, {50, 100, 0.5}},
        {"all three, area 1e-5 above",
         true,
         true,
         true,
         {100, 100, 1.0 + 0.9e-5},
         CellSizeFault::kNone,
         {100, 100, 1.0 + 0.9e-5}},
        {"all three, area 1e-5 below",
         true,
         true,
         true,
         {100, 100, 1.0 - 0.9e-5},
         CellSizeFault::kNone,
         {100, 100, 1.0 - 0.9e-5}},
        {"all three, area too large",
         true,
         true,
         true,
         {100, 100, 1.0 + 1.1e-5},
         CellSizeFault::kInconsistent,
         {100, 100, 1.0 + 1.1e-5}},
        {"all three, area too small",
         true,
         true,
         true,
         {100, 100, 1.0 - 1.1e-5},
         CellSizeFault::kInconsistent,
         {100, 100, 1.0 - 1.1e-5}},
        {"x zero", true, false, false, {0, 0, 1}, CellSizeFault::kZeroX, {0, 0, 1}},
        {"y zero", false, true, false, {0, 0, 1}, CellSizeFault::kZeroY, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The kernel completes the sizes in place, so it works on a copy of the constant case. The
        // checks below also run for the faulty cases, where the sizes must come back as they were
        // given.
        CellSizes sizes = c.in;
        EXPECT_EQ(CompleteCellSizes(c.xGiven, c.yGiven, c.areaGiven, 100.0, sizes), c.fault);
        EXPECT_DOUBLE_EQ(sizes.x, c.out.x);
        EXPECT_DOUBLE_EQ(sizes.y, c.out.y);
        EXPECT_DOUBLE_EQ(sizes.relativeArea, c.out.relativeArea);
    }
}

TEST(SlopeAspectKernel, CentralDifferencesOfFourNeighbours) {
    struct Case {
        const char* name;
        double north, south, west, east;
        double slope, aspect;
    };
    // z = 1500 - 20 (col - 1) - 10 (row - 1), cell size 100: gdaldem's
    // ZevenbergenThorne slope and aspect of that plane.
    const std::vector<Case> cases = {
        {"reference plane", 1010, 990, 1020, 980, 12.604383, 116.565051},
        {"flat", 500, 500, 500, 500, 0.0, 0.0},
        {"falls to the east", 500, 500, 520, 480, 11.309932, 90.0},
        {"falls to the south", 520, 480, 500, 500, 11.309932, 180.0},
        {"falls to the west", 500, 500, 480, 520, 11.309932, 270.0},
        {"falls to the north", 480, 520, 500, 500, 11.309932, 0.0},
        {"falls to the north-west", 480, 520, 480, 520, 15.793169, 315.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SlopeAspect result = LocalSlopeAndAspect(c.north, c.south, c.west, c.east, 100.0);
        EXPECT_NEAR(result.slope, c.slope, 1e-6);
        EXPECT_NEAR(result.aspect, c.aspect, 1e-6);
    }
}

// A grid of literal rows, 1-based like the model's grids.
class LiteralGrid {
  public:
    // One extra row and column keep index 0 unused, so that `rows[0][0]` lands at `[1][1]`. The
    // rows must not be empty, and each must be at least as long as the first, whose length sets
    // the width of the grid.
    explicit LiteralGrid(const std::vector<std::vector<double>>& rows)
        : storage(rows.size() + 1, std::vector<double>(rows.front().size() + 1, 0.0)),
          pointers(rows.size() + 1) {
        for (std::size_t r = 1; r <= rows.size(); ++r) {
            for (std::size_t c = 1; c <= rows.front().size(); ++c)
                storage[r][c] = rows[r - 1][c - 1];
            // Taking the address here is valid because `storage` got its final size in the
            // initialiser list and no row is resized later. Entry 0 stays null.
            pointers[r] = storage[r].data();
        }
    }
    double** get() { return pointers.data(); }

  private:
    std::vector<std::vector<double>> storage;
    std::vector<double*> pointers;
};

// The arguments after the grid are the row and column of the cell, the number of rows and columns,
// and the nodata value. The centre cell does not count itself, and cells beyond the border or with
// nodata drop out of both the sum and the divisor.
TEST(NeighbourMeans, ValidNeighboursInsideTheGrid) {
    LiteralGrid grid({
        {ND, 350, 10, ND},
        {80, ND, 100, 20},
        {ND, 90, 270, ND},
    });
    // (350 + 10 + 80 + 100 + 90 + 270) / 6 around (2, 2).
    EXPECT_DOUBLE_EQ(NeighbourMean(grid.get(), 2, 2, 3, 4, ND).value(), 150.0);
    // A corner sees three cells: (1, 2), (2, 1) and the empty (2, 2).
    EXPECT_DOUBLE_EQ(NeighbourMean(grid.get(), 1, 1, 3, 4, ND).value(), 215.0);
    // The two fives stand in column 4, two columns away from (2, 2), so that cell has no valid
    // neighbour. Both means must then return an empty optional rather than a number that could be
    // taken for a result.
    LiteralGrid empty({{ND, ND, ND, 5}, {ND, ND, ND, ND}, {ND, ND, ND, 5}});
    EXPECT_FALSE(NeighbourMean(empty.get(), 2, 2, 3, 4, ND).has_value());
    EXPECT_FALSE(NeighbourCircularMean(empty.get(), 2, 2, 3, 4, ND).has_value());

    // Directions need a mean on the circle: the plain mean of 350 and 10 would be 180, the
    // opposite of the right answer 0. For 10 and 320, which lie 50 degrees apart across north, the
    // middle is 345, not 165. Opposite directions such as 90 and 270 cancel and have no mean
    // direction; 0 is expected for them.
    struct Case {
        const char* name;
        std::vector<std::vector<double>> rows;
        double circular;
    };
    // The directions around (2, 2).
    const std::vector<Case> cases = {
        {"350 and 10", {{350, ND, 10, ND}, {ND, ND, ND, ND}, {ND, ND, ND, ND}}, 0.0},
        {"80 and 100", {{ND, 80, ND, ND}, {ND, ND, ND, ND}, {ND, 100, ND, ND}}, 90.0},
        {"90 and 270 cancel", {{ND, ND, ND, ND}, {90, ND, 270, ND}, {ND, ND, ND, ND}}, 0.0},
        {"10 and 320", {{10, ND, ND, ND}, {ND, ND, ND, ND}, {ND, ND, 320, ND}}, 345.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiteralGrid directions(c.rows);
        // The comparison is linear, not circular. A rounding error that turned the mean of 350 and
        // 10 into a value just below 360 would miss the expected 0 by almost 360, so the kernel
        // has to return such a result close to 0.
        EXPECT_NEAR(NeighbourCircularMean(directions.get(), 2, 2, 3, 4, ND).value(), c.circular,
                    1e-9);
    }
}

TEST(CodeEntries, IntegerPartNamesTheEntryAndEachCellIsRenumberedOnce) {
    // Table entries 1 and 2 with the codes 20 and 10.
    const CodeEntryIndex table({0, 20, 10});
    // Position 0 of the constructor's list is a filler, because table entries count from 1. That
    // leaves 0 free as the answer for a value that is no code.
    EXPECT_EQ(table.EntryOf(20.0), 1);
    EXPECT_EQ(table.EntryOf(10.9), 2);
    // 1 is the number of an entry but not one of the codes, so it has no entry. The lookup must go
    // by code and not accept an entry number.
    EXPECT_EQ(table.EntryOf(1.0), 0);
    // The integer part is -10, which must not match the code 10.
    EXPECT_EQ(table.EntryOf(-10.5), 0);
    // Converting NaN or 1e300 to an integer is undefined in C++, so the lookup has to sort such
    // values out before it takes the integer part.
    EXPECT_EQ(table.EntryOf(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(table.EntryOf(1e300), 0);

    // Row 0 and column 0 are fillers for the 1-based indexing. The cells mix codes, codes with a
    // fraction, a nodata value and numbers that equal an entry number.
    std::vector<std::vector<double>> storage = {
        {0}, {0, 20, 10, 10.5, 2}, {0, 1, 20.2, ND, 10}, {0, 10, 10, 20, 20}};
    std::vector<double*> rows = {nullptr, storage[1].data(), storage[2].data(), storage[3].data()};
    // The second grid has to hold the same values as the first when the call is made, and it needs
    // storage of its own, since the first one is changed.
    std::vector<std::vector<double>> copyStorage = storage;
    std::vector<double*> copyRows = {nullptr, copyStorage[1].data(), copyStorage[2].data(),
                                     copyStorage[3].data()};
    RenumberCodes(rows.data(), copyRows.data(), table, 3, 4);
    // 20 becomes 1 and 10 becomes 2; the 1 and 2 already there are no codes.
    EXPECT_EQ(storage[1], (std::vector<double>{0, 1, 2, 2, 2}));
    // 20.2 becomes 1 by its integer part, while the nodata value, which matches no code, passes
    // through unchanged.
    EXPECT_EQ(storage[2], (std::vector<double>{0, 1, 1, ND, 2}));
    EXPECT_EQ(storage[3], (std::vector<double>{0, 2, 2, 1, 1}));
}

// --- The set-up's operations ---------------------------------------------------

const std::string kLanduseTable =
    "[landuse_table]\n2\n"
    "20 meadow { method = VariableDayCount; JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 60;"
    " LAI = 1 2; Z0 = 0.1 0.2; VCF = 0.5 0.6; RootDepth = 0.3 0.3; AltDep = 0 0;"
    " RootDist = 1; TReduWet = 0.9; HReduDry = 3; }\n"
    "10 forest { method = VariableDayCount; JulDays = 100 200; Albedo = 0.1 0.1; rsc = 80 80;"
    " LAI = 5 6; Z0 = 1 1; VCF = 0.9 0.9; RootDepth = 1 1; AltDep = 0 0;"
    " RootDist = 1; TReduWet = 0.9; HReduDry = 3; }\n";
// Soil codes 5 and 1 (code, name, FCap, mSB, ksat_topmodel, suction).
const std::string kSoilTable = "[soil_table]\n2\n5 loam 20 35 2e-06 250\n1 sand 10 30 1e-05 200\n";
// The order in the tables sets the entry numbers: land use 20 is entry 1 and 10 is entry 2, soil 5
// is entry 1 and soil 1 is entry 2. Soil code 1 is thus also the entry number of another soil,
// which exposes a renumbering that treats a cell twice. Changing the order changes most expected
// grids below.
const std::string kTables = kLanduseTable + kSoilTable;

// The three grids leave the same four corner cells without a value. Over the other cells the land
// uses and soils meet in all four combinations, so each product of root depth and field capacity
// occurs.
const Rows kLanduse = {{ND, 20, 10, ND}, {20, 20, 10, 10}, {ND, 10, 20, ND}};
const Rows kSoils = {{ND, 5, 1, ND}, {5, 1, 1, 5}, {ND, 5, 1, ND}};
const Rows kDem = {{ND, 520, 515, ND}, {530, 525, 510, 505}, {ND, 512, 500, ND}};

const std::string kLanduseLine = "landuse.asc landuse fillcode = 0";
const std::string kSoilLine = "soil.asc soil_types fillcode = 0";
// The tests do not write albedo.asc. With readcode = 0 the grid is filled with defaultValue
// instead, and the same form serves below for other grids whose values do not matter.
const std::string kAlbedoLine = "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2";

// A test writes its input grids to the directory `dir`, runs a set-up up to a chosen step, and
// looks at the `prepared` pointers, the grid pool, the console text and the files written. The
// pool belongs to the fixture and not to the set-up, so a test that runs a second set-up first
// replaces the pool; otherwise the entries of the first would still take up places and shift the
// indices.
class GridPreparationTest : public setup_test::SetupTest {
  protected:
    // Land use and soil are written each time, but a set-up uses them only if its standard lines
    // name them. Tests that need other values write the same file again after this call and before
    // Run.
    void WriteBasin(const Rows& zones = kZones, const Rows& dem = kDem) {
        WriteGrid("zones.asc", zones);
        WriteGrid("dem.asc", dem);
        WriteGrid("landuse.asc", kLanduse);
        WriteGrid("soil.asc", kSoils);
    }
    // The set-up on `standardLines` run until the step counter is `untilStep`.
    std::unique_ptr<setup_test::SetupProbe> Run(const std::vector<std::string>& standardLines,
                                                int untilStep, int expectedCode = 0,
                                                const std::string& tables = kTables) {
        auto setup = MakeSetup(GridSections(standardLines, "0\n", "150\n", tables));
        // An unexpected code is reported with the console text but does not end the test. The
        // set-up is returned after a failure too, so that the step it stopped at can be read, and
        // after a success it can be taken further with RunSteps.
        EXPECT_EQ(RunSteps(*setup, untilStep), expectedCode) << Console();
        return setup;
    }
    // `expected` counts from 0 and the grid from 1. With the default tolerance of 0 the values
    // must be exactly equal, nodata cells included.
    static void ExpectGrid(double** grid, const Rows& expected, double tolerance = 0.0) {
        // The assertion leaves only this helper and not the calling test. It is there to keep the
        // loops from reading through a null grid.
        ASSERT_NE(grid, nullptr);
        for (int r = 1; r <= static_cast<int>(expected.size()); ++r) {
            for (int c = 1; c <= static_cast<int>(expected[0].size()); ++c) {
                SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
                EXPECT_NEAR(grid[r][c], expected[r - 1][c - 1], tolerance);
            }
        }
    }
    // The values of an ASCII grid file, row by row, without its header.
    Rows ReadAsciiValues(const std::string& name) const {
        std::istringstream text(quelmo_test::ReadFile(dir / name));
        Rows rows;
        std::string line;
        while (std::getline(text, line)) {
            // Header lines start with a keyword and so with a letter, while rows of values start
            // with a digit, a sign or a blank. That works for headers of any length, both for the
            // set-up's own grids and for those gdaldem writes.
            if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0]))) continue;
            std::istringstream values(line);
            rows.emplace_back();
            double value = 0.0;
            while (values >> value) rows.back().push_back(value);
        }
        return rows;
    }
    double** Grid(const setup_test::SetupProbe& setup, const std::string& gridName) const {
        // FindGrid answers 0 for a name it does not find. Entry 0 of the pool therefore never
        // stands for a grid, and the 0 is turned into a null pointer, which ExpectGrid reports.
        const int index = setup.FindGrid(gridName, true);
        return index == 0 ? nullptr : pool[static_cast<std::size_t>(index)].data;
    }
};

// Masks `values` with the zone grid of most tests.
Rows OnBasin(const Rows& values) {
    // `values` must not be larger than kZones, as both are read with the same indices. Cells
    // outside the basin become nodata whatever was passed, so the expected grids below can carry
    // any filler there.
    Rows masked = values;
    for (std::size_t r = 0; r < masked.size(); ++r) {
        for (std::size_t c = 0; c < masked[r].size(); ++c)
            if (kZones[r][c] == ND) masked[r][c] = ND;
    }
    return masked;
}
// The size of 3 rows and 4 columns is that of kZones, as OnBasin needs it.
Rows Filled(double value) { return Rows(3, std::vector<double>(4, value)); }

TEST_F(GridPreparationTest, CellSizesOfTheThreeCases) {
    // `written` names the derived files that must exist at the end. A size that was read from a
    // file is not written again, so each case lists just the sizes that had to be made.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<const char*, Rows>> files;
        double x, y, area;
        std::vector<const char*> written;
    };
    const Rows quarter = Filled(0.81);
    // In the last case 90 * 90 / 10000 gives 0.81, and the given 0.810008 differs from it by 8e-6,
    // which is inside the limit of 1e-5. The given area is kept as it is and not replaced by the
    // product.
    const std::vector<Case> cases = {
        {"none given", {}, {}, 100, 100, 1, {"zones.$rca", "zones.$csx", "zones.$csy"}},
        {"cell size x given",
         {"csx.asc CellSizeX 0"},
         {{"csx.asc", Filled(100)}},
         100,
         100,
         1,
         {"zones.$rca", "zones.$csy"}},
        {"relative area given",
         {"rca.asc RelCellArea 0"},
         {{"rca.asc", quarter}},
         90,
         90,
         0.81,
         {"zones.$csx", "zones.$csy"}},
        {"all three given and consistent",
         {"csx.asc CellSizeX 0", "csy.asc CellSizeY 0", "rca.asc RelCellArea 0"},
         {{"csx.asc", Filled(90)}, {"csy.asc", Filled(90)}, {"rca.asc", Filled(0.810008)}},
         90,
         90,
         0.810008,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        // All cases share one directory. Without this a file made by an earlier case would still
        // be there and look as if the current one had written it.
        for (const char* file : {"zones.$rca", "zones.$csx", "zones.$csy"})
            std::filesystem::remove(dir / file);
        WriteBasin();
        for (const auto& [file, rows] : c.files) WriteGrid(file, rows);
        auto setup = Run(c.lines, 11);
        EXPECT_TRUE(ConsoleHas("\nChecking cell sizes for variable Cells...\n"));
        // The input grids carry values in every cell, yet nodata is expected outside the basin:
        // the set-up masks given sizes with the zone grid just like derived ones.
        ExpectGrid(setup->prepared.cellSizeX, OnBasin(Filled(c.x)), 1e-9);
        ExpectGrid(setup->prepared.cellSizeY, OnBasin(Filled(c.y)), 1e-9);
        ExpectGrid(setup->prepared.relativeArea, OnBasin(Filled(c.area)), 1e-12);
        // This compares pointers: both members must refer to the same grid, not to two grids with
        // equal values.
        EXPECT_EQ(setup->relCellArea, setup->prepared.relativeArea);
        // The set-up writes the grids it made once its outputs are checked.
        EXPECT_EQ(RunSteps(*setup, 24), 0) << Console();
        for (const char* file : {"zones.$rca", "zones.$csx", "zones.$csy"}) {
            SCOPED_TRACE(file);
            // The names are compared as strings, because comparing two `const char*` would compare
            // addresses.
            const bool made =
                std::find_if(c.written.begin(), c.written.end(), [file](const char* name) {
                    return std::string(name) == file;
                }) != c.written.end();
            EXPECT_EQ(std::filesystem::exists(dir / file), made);
        }
    }
}

TEST_F(GridPreparationTest, CellSizeFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<const char*, Rows>> files;
        std::string message;
    };
    // The same grid serves for the x and the y case. Index [1][1] counts from 0 and is the cell
    // that the messages call row 2, column 2.
    Rows zeroY = Filled(100);
    zeroY[1][1] = 0.0;
    Rows zeroOutside = Filled(100);
    zeroOutside[0][0] = 0.0;  // outside the basin: becomes nodata
    // In the inconsistent case 90 * 90 / 10000 = 0.81 stands against the given 0.8. The messages
    // are compared as plain text, so both percent signs at the end of the last one must appear on
    // the console.
    const std::vector<Case> cases = {
        {"x zero",
         {"csx.asc CellSizeX 0"},
         {{"csx.asc", zeroY}},
         "cell size in x direction is zero at row 2, column 2,\nread from file csx.asc\n\n"},
        {"y zero",
         {"csy.asc CellSizeY 0"},
         {{"csy.asc", zeroY}},
         "cell size in y direction is zero at row 2, column 2,\nread from file csy.asc\n"},
        {"inconsistent",
         {"csx.asc CellSizeX 0", "csy.asc CellSizeY 0", "rca.asc RelCellArea 0"},
         {{"csx.asc", Filled(90)}, {"csy.asc", Filled(90)}, {"rca.asc", Filled(0.8)}},
         "Cell size Y (90, from csy.asc) times\ncell size X (90, from csx.asc) \ndivided by the "
         "mean cell area is 0.81 and differs from \nthe relative grid cell size 0.8 (from "
         "rca.asc) by more than 0.001%%\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        WriteBasin();
        for (const auto& [file, rows] : c.files) WriteGrid(file, rows);
        // Emptying the console first makes sure the message found below comes from this case and
        // not from the one before.
        console.str("");
        Run(c.lines, 11, kCellSizeFailure);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
    // A zero outside the basin is no failure.
    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    WriteGrid("csy.asc", zeroOutside);
    auto setup = Run({"csy.asc CellSizeY 0"}, 11);
    // The zero at (1, 1) has become nodata, so the mask must be applied before the check for
    // zeros. In the other order this run would stop with the failure for y.
    EXPECT_EQ(setup->prepared.cellSizeY[1][1], ND);
    // x was not given and follows from the area 1 and the y of 100: 1 * 10000 / 100 = 100.
    EXPECT_EQ(setup->prepared.cellSizeX[2][2], 100.0);
}

TEST_F(GridPreparationTest, CoordinatesAreTheLowerLeftCornersAndFollowTheCellSizes) {
    WriteBasin();
    auto uniform = Run({}, 12);
    // The corners start at x = 600000 in column 1 and y = 200000 in the bottom row. A cell outside
    // the basin still takes up the mean edge of 100: (1, 2) lies at 600100 although (1, 1) has no
    // size. The zeros in the expected rows are fillers that OnBasin replaces.
    ExpectGrid(uniform->prepared.coordX, OnBasin({{0, 600100, 600200, 0},
                                                  {600000, 600100, 600200, 600300},
                                                  {0, 600100, 600200, 0}}));
    ExpectGrid(uniform->prepared.coordY, OnBasin({{0, 200200, 200200, 0},
                                                  {200100, 200100, 200100, 200100},
                                                  {0, 200000, 200000, 0}}));
    EXPECT_EQ(RunSteps(*uniform, 24), 0) << Console();
    EXPECT_TRUE(std::filesystem::exists(dir / "zones.$cx"));
    EXPECT_TRUE(std::filesystem::exists(dir / "zones.$cy"));

    // Column 2 is 50 wide, so 200 high: the corners east of it and north of
    // its cells move.
    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    WriteGrid("csx.asc", {{ND, 50, 100, ND}, {100, 50, 100, 100}, {ND, 50, 100, ND}});
    auto varying = Run({"csx.asc CellSizeX 0"}, 12);
    ExpectGrid(varying->prepared.cellSizeY,
               OnBasin({{0, 200, 100, 0}, {100, 200, 100, 100}, {0, 200, 100, 0}}));
    // Each row adds up its own widths from the west. In row 2 these are 100, 50 and 100, so column
    // 3 starts at 600150 and column 4 at 600250.
    ExpectGrid(varying->prepared.coordX, OnBasin({{0, 600100, 600150, 0},
                                                  {600000, 600100, 600150, 600250},
                                                  {0, 600100, 600150, 0}}));
    // Each column adds up its own heights from the bottom row upwards. Column 2 is 200 high in
    // rows 3 and 2, which puts row 2 at 200200 and row 1 at 200400, while column 3 keeps steps of
    // 100.
    ExpectGrid(varying->prepared.coordY, OnBasin({{0, 200400, 200200, 0},
                                                  {200100, 200200, 200100, 200100},
                                                  {0, 200000, 200000, 0}}));
}

TEST_F(GridPreparationTest, MaximumElevationOverTheBasin) {
    // 900 lies outside the basin, inside the row's column range.
    WriteBasin(kZones, {{ND, 520, 515, ND}, {530, 525, 510, 505}, {ND, 512, 900, ND}});
    // This replaces the zones written above. In row 3 the basin now has columns 2 and 4 but not
    // column 3, where the 900 stands, so a maximum taken over the row's column range without a
    // look at each cell's zone would return 900.
    WriteGrid("zones.asc", {{ND, 3, 3, ND}, {3, 3, 8, 8}, {ND, 8, ND, 8}});
    auto setup = Run({}, 12);
    // The maximum is only found in the step that follows; until then the value is 0. This shows
    // that the 530 below really comes from that step.
    EXPECT_EQ(setup->GetMaxElevation(), 0.0);
    ASSERT_EQ(RunSteps(*setup, 13), 0) << Console();
    EXPECT_EQ(setup->GetMaxElevation(), 530.0);
    EXPECT_EQ(setup->prepared.elevation, pool[2].data);
    // A grid without a value on the basin gives the nodata value.
    const int index = setup->FindGrid("CoordX", false);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) pool[static_cast<std::size_t>(index)].data[r][c] = ND;
    }
    EXPECT_EQ(setup->GridMaximum(index), ND);
    // Index 0 stands for no grid and must give nodata as well, without touching the pool.
    EXPECT_EQ(setup->GridMaximum(0), ND);
}

// The plane z = 1500 - 20 (col - 1) - 10 (row - 1) on 5 rows of 6 cells:
// every cell, the border filled from its neighbours, has the plane's slope
// and aspect.
TEST_F(GridPreparationTest, SlopeAndAspectOfAPlane) {
    // The zones cover all cells, so the border of the grid is also the border of the basin and
    // nothing is masked.
    Rows zones(5, std::vector<double>(6, 1.0));
    Rows plane(5, std::vector<double>(6, 0.0));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 6; ++c) plane[r][c] = 1500.0 - 20.0 * c - 10.0 * r;
    }
    WriteGrid("zones.asc", zones);
    WriteGrid("dem.asc", plane);
    auto setup = Run({}, 19, 0, setup_test::kEmptyTables);
    EXPECT_TRUE(
        ConsoleHas("make_Slope_and_Aspect...\ncalculating the lokal topography (aspect, "
                   "slope ...).. \n...ok\n"))
        << Console();
    // Border cells lack a neighbour on at least one side and take the mean of their neighbours'
    // results. On a plane these are all equal, so the filled cells must match as closely as the
    // computed ones.
    ExpectGrid(setup->prepared.slopeAngle, Rows(5, std::vector<double>(6, 12.604383)), 1e-6);
    ExpectGrid(setup->prepared.slopeAspect, Rows(5, std::vector<double>(6, 116.565051)), 1e-6);
    EXPECT_EQ(Grid(*setup, "slope_angle"), setup->prepared.slopeAngle);
    // The names of the derived files come from the elevation grid: the extension of dem.asc is
    // replaced by one for each quantity.
    EXPECT_EQ(pool[static_cast<std::size_t>(setup->prepared.slopeAngleIndex)].fileName, "dem.$sl");
    EXPECT_EQ(pool[static_cast<std::size_t>(setup->prepared.slopeAspectIndex)].fileName, "dem.$ex");
    EXPECT_EQ(RunSteps(*setup, 24), 0) << Console();
    const Rows written = ReadAsciiValues("dem.$ex");
    ASSERT_EQ(written.size(), 5u);
    // The first value read is the north-west corner, which is a filled cell. The tolerance is
    // wider than above because the value has been through a text file.
    EXPECT_NEAR(written[0][0], 116.565051, 1e-3);
    EXPECT_TRUE(std::filesystem::exists(dir / "dem.$sl"));
}

// An elevation model whose file marks its holes with -32768 (as elevation
// models often do) gives the slopes of one that marks them with -9999: the
// holes are the model's nodata, not elevations of -32768 m.
TEST_F(GridPreparationTest, ElevationModelWithItsOwnNodataGivesTheSameSlopes) {
    Rows dem(5, std::vector<double>(6, 0.0));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 6; ++c) dem[r][c] = 1500.0 - 20.0 * c - 10.0 * r;
    }
    // Index [1][2] is the cell (2, 3) of the model's grids. Both holes lie inside the grid, so
    // they affect the differences of the cells around them.
    dem[1][2] = ND;
    dem[3][4] = ND;
    WriteGrid("zones.asc", Rows(5, std::vector<double>(6, 1.0)));
    WriteGrid("dem.asc", dem);
    // The reference set-up is kept to the end, as the comparison reads its grids after the pool
    // has been replaced and the second set-up has run.
    auto reference = Run({}, 19, 0, setup_test::kEmptyTables);
    std::string own = setup_test::AsciiGrid(dem);
    // 18 is the length of "nodata_value -9999". If the header were spelt differently, find would
    // return npos and replace would throw, so the test cannot pass with an unchanged header.
    own.replace(own.find("nodata_value -9999"), 18, "nodata_value -32768");
    // The search ends because the new text does not contain "-9999". Every marked cell must change
    // along with the header, or it would be read as a real elevation.
    for (std::size_t at = own.find("-9999"); at != std::string::npos; at = own.find("-9999"))
        own.replace(at, 5, "-32768");
    quelmo_test::WriteFile(dir / "dem.asc", own);
    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    auto setup = Run({}, 19, 0, setup_test::kEmptyTables);
    for (int r = 1; r <= 5; ++r) {
        for (int c = 1; c <= 6; ++c) {
            SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
            // Exact equality is meant here and in the next two checks: once the holes are
            // recognised, both set-ups calculate with the same numbers.
            EXPECT_EQ(setup->prepared.elevation[r][c], reference->prepared.elevation[r][c]);
            EXPECT_EQ(setup->prepared.slopeAngle[r][c], reference->prepared.slopeAngle[r][c]);
            EXPECT_EQ(setup->prepared.slopeAspect[r][c], reference->prepared.slopeAspect[r][c]);
        }
    }
    // The hole is held as -9999 in memory, not as the -32768 of the file, so later code needs to
    // know only one nodata value.
    EXPECT_EQ(setup->prepared.elevation[2][3], ND);
}

// Inner cells agree with gdaldem's ZevenbergenThorne slope and aspect.
TEST_F(GridPreparationTest, SlopeAndAspectAgreeWithGdaldem) {
    // The comparison needs an installed program, so the test is skipped and not failed where it is
    // absent.
    if (!quelmo_test::UseTool("gdaldem")) GTEST_SKIP() << "gdaldem is not installed";
    const Rows dem = {{512, 515, 519, 530, 528, 531},
                      {508, 507, 514, 522, 527, 529},
                      {503, 500, 509, 511, 520, 526},
                      {505, 499, 502, 507, 512, 521},
                      {509, 504, 501, 503, 508, 516}};
    WriteGrid("zones.asc", Rows(5, std::vector<double>(6, 1.0)));
    WriteGrid("dem.asc", dem);
    auto setup = Run({}, 19, 0, setup_test::kEmptyTables);
    for (const char* mode : {"slope", "aspect"}) {
        SCOPED_TRACE(mode);
        const std::string out = std::string("gdal_") + mode + ".asc";
        // The command changes into the test directory so that plain file names are enough, and
        // collects its output in a log for the failure message. gdaldem marks flat cells in an
        // aspect grid with -9999 by default; -zero_for_flat makes them 0, as the set-up does.
        const std::string command =
            std::string("cd '") + dir.path().string() + "' && gdaldem " + mode + " dem.asc " + out +
            " -of AAIGrid -alg ZevenbergenThorne" +
            (std::string(mode) == "aspect" ? " -zero_for_flat" : "") + " > gdaldem.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << quelmo_test::ReadFile(dir / "gdaldem.log");
        const Rows reference = ReadAsciiValues(out);
        ASSERT_EQ(reference.size(), 5u);
        double** ours =
            std::string(mode) == "slope" ? setup->prepared.slopeAngle : setup->prepared.slopeAspect;
        // Only inner cells are compared. gdaldem leaves the outermost rows and columns without a
        // value here, whereas the set-up fills them from their neighbours.
        for (int r = 2; r <= 4; ++r) {
            for (int c = 2; c <= 5; ++c) {
                SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
                EXPECT_NEAR(ours[r][c], reference[r - 1][c - 1], 1e-4);
            }
        }
    }
}

TEST_F(GridPreparationTest, AGivenSlopeIsKeptAndOnlyTheAspectMade) {
    // A flat basin with a hole at (2, 2): the cells next to the hole and the
    // border take the flat aspect 0 from their neighbours.
    Rows zones(4, std::vector<double>(5, 1.0));
    // Apart from the hole itself, only (2, 4), (3, 3) and (3, 4) have a valid elevation on all
    // four sides. The other cells get their aspect through the filling.
    Rows dem = {{500, 500, 500, 500, 500},
                {500, ND, 500, 500, 500},
                {500, 500, 500, 500, 500},
                {500, 500, 500, 500, 500}};
    WriteGrid("zones.asc", zones);
    WriteGrid("dem.asc", dem);
    WriteGrid("slope.asc", Rows(4, std::vector<double>(5, 7.0)));
    // A slope of 7 contradicts the flat elevations, which would give 0. If the given grid were
    // overwritten, the check below would show it.
    auto setup = Run({"slope.asc slope_angle 0"}, 19, 0, setup_test::kEmptyTables);
    // The given slope stays as read; only the aspect is made.
    ExpectGrid(setup->prepared.slopeAngle, Rows(4, std::vector<double>(5, 7.0)));
    ExpectGrid(setup->prepared.slopeAspect, Rows(4, std::vector<double>(5, 0.0)), 1e-9);
    EXPECT_EQ(RunSteps(*setup, 24), 0) << Console();
    // A slope that was read must not be written under the name of a derived grid.
    EXPECT_FALSE(std::filesystem::exists(dir / "dem.$sl"));
    EXPECT_TRUE(std::filesystem::exists(dir / "dem.$ex"));
}

TEST_F(GridPreparationTest, LanduseCodesBecomeTableIndices) {
    WriteBasin();
    // 10.5 is checked and renumbered as 10; 99 outside the basin is not checked.
    WriteGrid("landuse.asc", {{99, 20, 10.5, ND}, {20, 20, 10, 10}, {ND, 10, 20, ND}});
    auto setup = Run({kLanduseLine, kAlbedoLine}, 14);
    EXPECT_TRUE(
        ConsoleHas("\n1.: checking codes in land use grid\n2.:replacing codes in land use grid "
                   "landuse.asc\n20 replaced by 1 ...\n10 replaced by 2 ...\n"))
        << Console();
    // Renumbering also renames the grid: it is found as landuse1 afterwards and no longer as
    // landuse. It has index 3 because it is the first standard grid after the zones and the
    // elevations.
    const int index = setup->FindGrid("landuse1", false);
    ASSERT_EQ(index, 3);
    EXPECT_EQ(setup->FindGrid("landuse", false), 0);
    // 99 has no table entry and lies outside the basin, so it is neither reported nor changed.
    ExpectGrid(pool[3].data, {{99, 1, 2, ND}, {1, 1, 2, 2}, {ND, 2, 1, ND}});
    // Without a multilayer table the grid is the one layer.
    EXPECT_EQ(setup->landuseLayerCount, 1);
    // Layer n stands at position n, and position 0 holds the original grid. With a single layer
    // both are the same grid.
    EXPECT_EQ(setup->landuseLayerGrids, (std::vector<double**>{pool[3].data, pool[3].data}));
}

TEST_F(GridPreparationTest, WithoutALanduseGridThereAreNoLayers) {
    WriteBasin();
    // The run goes through to step 24, which shows that a set-up without land use is allowed and
    // not a failure.
    auto setup = Run({kSoilLine}, 24);
    EXPECT_EQ(setup->landuseLayerCount, 0);
    EXPECT_TRUE(setup->landuseLayerGrids.empty());
    EXPECT_FALSE(ConsoleHas("generateMultiLayerParameterGrids")) << Console();
    EXPECT_EQ(setup->FindGrid("root_depth1", false), 0);
    // No root depth: the soil moisture capacity is not derived, the rest is.
    EXPECT_TRUE(
        ConsoleHas("\nmake_nFK_kWert_and_Na...\navailable_soil_moisture is not derived from "
                   "soil.asc: without a grid landuse there is no root depth (root_depth1)\n"))
        << Console();
    EXPECT_EQ(setup->FindGrid("available_soil_moisture", false), 0);
    EXPECT_NE(setup->FindGrid("hydraulic_conductivity", false), 0);
}

// The available soil moisture is the root depth in mm times the field capacity. In (1, 2) the
// meadow on loam gives 300 * 0.20 = 60, in (1, 3) the forest on sand 1000 * 0.10 = 100, in (2, 2)
// the meadow on sand 30 and in (2, 4) the forest on loam 200.
TEST_F(GridPreparationTest, SoilCodesAndTheSoilDerivedGrids) {
    WriteBasin();
    // 7 outside the basin is not checked; 5 outside is renumbered.
    WriteGrid("soil.asc", {{7, 5, 1, 5}, {5, 1, 1, 5}, {ND, 5, 1, ND}});
    auto setup = Run({kLanduseLine, kSoilLine, kAlbedoLine}, 18);
    EXPECT_TRUE(
        ConsoleHas("\ncheck_SOIL_Codes...\n1.: checking soil type codes\n2.:replacing soil type "
                   "codes soil.asc\n5 replaced by 1 ...\n1 replaced by 2 ...\n...ok\n"))
        << Console();
    // Soil 5 becomes 1, and 1 is itself a code that becomes 2. A cell that held 5 must stop at 1;
    // replacing code after code in the changed grid would turn it into 2 as well.
    ExpectGrid(setup->prepared.soilTypes, {{7, 1, 2, 1}, {1, 2, 2, 1}, {ND, 1, 2, ND}});
    // Root depth 0.3 m of the meadow (land use 20), 1 m of the forest (10);
    // field capacity 20 % of the loam (5), 10 % of the sand (1).
    ExpectGrid(setup->prepared.availableSoilMoisture,
               {{ND, 60, 100, ND}, {60, 30, 100, 200}, {ND, 200, 30, ND}}, 1e-9);
    ExpectGrid(setup->prepared.hydraulicConductivity,
               {{ND, 2e-6, 1e-5, ND}, {2e-6, 1e-5, 1e-5, 2e-6}, {ND, 2e-6, 1e-5, ND}}, 1e-15);
    // The expected values are mSB divided by 100, so 35 gives 0.35 and 30 gives 0.3. The field
    // capacity is not subtracted.
    ExpectGrid(setup->prepared.fillablePorosity,
               {{ND, 0.35, 0.3, ND}, {0.35, 0.3, 0.3, 0.35}, {ND, 0.35, 0.3, ND}}, 1e-12);
    EXPECT_EQ(RunSteps(*setup, 24), 0) << Console();
    for (const char* file : {"soil.$fk", "soil.$k", "soil.$na"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(std::filesystem::exists(dir / file));
    }
    // Row index 1 of the values read is row 2 of the grid, the one that has all four columns
    // inside the basin.
    EXPECT_EQ(ReadAsciiValues("soil.$fk")[1], (std::vector<double>{60, 30, 100, 200}));

    // A given grid is kept as read.
    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    WriteGrid("ksat.asc", Filled(3.0));
    auto given =
        Run({kLanduseLine, kSoilLine, kAlbedoLine, "ksat.asc hydraulic_conductivity 0"}, 18);
    // The 3.0 is expected in the corners too: unlike the cell sizes, this grid is not masked with
    // the zones when it is given.
    ExpectGrid(given->prepared.hydraulicConductivity, Filled(3.0));
}

TEST_F(GridPreparationTest, CodeCheckFailures) {
    const std::string dashes(71, '-');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Rows landuse;
        Rows soils;
        std::string tables;
        int code;
        std::string message;
    };
    // Its layer codes 10 and 20 are both in the land use table, so this multilayer table is valid
    // and the case fails on the grid alone.
    const std::string multilayer =
        "[multilayer_landuse]\n1\n400 mixed { Landuse_Layers = 10, 20; }\n";
    // With a multilayer table present, the grid's codes are looked up there, so 20 fails although
    // it is an ordinary land use. A layer code is looked up in the land use table, where 30 is
    // absent, and -9999 is refused as the first layer even though it may stand for an absent later
    // one. The soil message shows the cell's full value 2.5, while the lookup goes by its integer
    // part 2.
    const std::vector<Case> cases = {
        {"land use",
         {kLanduseLine, kAlbedoLine},
         {{ND, 20, 30, ND}, {20, 20, 10, 10}, {ND, 10, 20, ND}},
         kSoils,
         kTables,
         kLanduseCodeFailure,
         "\n" + dashes +
             "\nland use 30 in grid landuse.asc (landuse)\nis not present in the land "
             "use table in the control file \n" +
             dashes + "\n\n\n"},
        {"multilayer land use",
         {kLanduseLine, kAlbedoLine},
         {{ND, 400, 400, ND}, {400, 20, 400, 400}, {ND, 400, 400, ND}},
         kSoils,
         kTables + multilayer,
         kMultilayerCodeFailure,
         "\n" + dashes +
             "\nland use 20 in grid landuse.asc (landuse)\nis not present in the "
             "multilayer-landuse-table in the control file \n" +
             dashes + "\n\n\n"},
        {"layer code",
         {kLanduseLine, kAlbedoLine},
         Rows(3, std::vector<double>(4, 400)),
         kSoils,
         kTables + "[multilayer_landuse]\n1\n400 mixed { Landuse_Layers = 10, 30; }\n",
         kLayerCodeFailure,
         "\n" + dashes +
             "\nError: not all layer codes from landuse 400 from MultiLayer_Landuse-"
             "Table\nare present in the landuse-table in the control file: Here, "
             "code 30 is missing.\n" +
             dashes + "\n\n\n"},
        {"first layer code",
         {kLanduseLine, kAlbedoLine},
         Rows(3, std::vector<double>(4, 400)),
         kSoils,
         kTables + "[multilayer_landuse]\n1\n400 mixed { Landuse_Layers = -9999, 20; }\n",
         kLayerCodeFailure,
         "\n\n" + dashes +
             "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust "
             "be a valid entry (not 9999 or larger):\nHere, line 400 contains "
             "-9999 as first layer code.\n" +
             dashes + "\n\n\n"},
        {"soil",
         {kSoilLine},
         kLanduse,
         {{ND, 5, 1, ND}, {5, 1, 2.5, 5}, {ND, 5, 1, ND}},
         kTables,
         kSoilCodeFailure,
         "\n" + dashes +
             "\nsoil type 2.5 in grid soil.asc (soil_types)\nis not present in the "
             "control file \n" +
             dashes + "\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        WriteBasin();
        // These two replace the land use and soil grids that WriteBasin has just written with
        // those of the case.
        WriteGrid("landuse.asc", c.landuse);
        WriteGrid("soil.asc", c.soils);
        console.str("");
        // The run aims at step 24 but must stop early with the code of its case, since each kind
        // of failure has its own.
        Run(c.lines, 24, c.code, c.tables);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

// Two vegetation layers: "landuse" keeps its name and multilayer indices,
// landuse1 and landuse2 hold land-use table indices, a type without a
// second layer -9999.
TEST_F(GridPreparationTest, LayerGridsOfMultilayerLanduses) {
    WriteBasin();
    // 400 is the first multilayer entry and 500 the second. The layers of 400 are the codes 10 and
    // 20, which are entries 2 and 1 of the land use table; 500 has the code 20, entry 1, and no
    // second layer.
    WriteGrid("landuse.asc", {{ND, 400, 500, ND}, {400, 400, 500, 500}, {ND, 500, 400, ND}});
    const std::string multilayer =
        "[multilayer_landuse]\n2\n400 forest_over_meadow { Landuse_Layers = 10, 20; }\n"
        "500 meadow_alone { Landuse_Layers = 20, -9999; }\n";
    auto setup = Run({kLanduseLine, kAlbedoLine}, 15, 0, kTables + multilayer);
    // The order of the messages shows how the layer codes are replaced: first code 20 in all
    // multilayer entries, then code 10, following the land use table. The -9999 is not a code and
    // gets no message.
    EXPECT_TRUE(
        ConsoleHas("\nCode replacement in MultiLayer-Landuse 1: changed Layer-Code #2 "
                   "from 20 to 1\nCode replacement in MultiLayer-Landuse 2: changed "
                   "Layer-Code #1 from 20 to 1\nCode replacement in MultiLayer-Landuse "
                   "1: changed Layer-Code #1 from 10 to 2\n"))
        << Console();
    EXPECT_EQ(setup->landuseLayerCount, 2);
    // Two layers need three places, because position 0 is kept for the grid with the multilayer
    // indices.
    ASSERT_EQ(setup->landuseLayerGrids.size(), 3u);
    EXPECT_EQ(setup->landuseLayerGrids[0], Grid(*setup, "landuse"));
    ExpectGrid(Grid(*setup, "landuse"), {{ND, 1, 2, ND}, {1, 1, 2, 2}, {ND, 2, 1, ND}});
    ExpectGrid(setup->landuseLayerGrids[1], {{ND, 2, 1, ND}, {2, 2, 1, 1}, {ND, 1, 2, ND}});
    // A cell of type 500 keeps -9999 in the second layer, so code that loops over the layers must
    // expect cells without an entry.
    ExpectGrid(setup->landuseLayerGrids[2],
               {{ND, 1, -9999, ND}, {1, 1, -9999, -9999}, {ND, -9999, 1, ND}});
    EXPECT_EQ(Grid(*setup, "landuse2"), setup->landuseLayerGrids[2]);
    EXPECT_EQ(pool[static_cast<std::size_t>(setup->FindGrid("landuse1", false))].fileName,
              "landuse1");
    // The per-layer parameter grids follow for both layers.
    EXPECT_NE(setup->FindGrid("root_depth2", false), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "landuse1"));
}

TEST_F(GridPreparationTest, IceFirnGrid) {
    WriteBasin();
    // An absent ice grid is no failure: the run goes on, the pointer stays null, and the console
    // names the position at which the search ended.
    auto without = Run({}, 24);
    // Entries 1..12: the grids, the instance and derived grids; 13 is free.
    EXPECT_TRUE(
        ConsoleHas("\ncheck_ice_firn_grid...\nice-grid not found in memory (at position "
                   "13)\n...ok\n"))
        << Console();
    EXPECT_EQ(without->prepared.iceFirn, nullptr);

    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    auto with = Run({"ice.asc ice_firn fillcode = 0 readcode = 0 defaultValue = 1"}, 24);
    // The grid takes index 3 as the first standard grid, and the set-up refers to the pool's own
    // data instead of copying it.
    EXPECT_EQ(with->prepared.iceFirnIndex, 3);
    EXPECT_EQ(with->prepared.iceFirn, pool[3].data);
}

// A pool filled by standard grids leaves no entry for a derived grid: each
// derivation reports it with its own text.
TEST_F(GridPreparationTest, NoFreePoolEntry) {
    struct Case {
        const char* name;
        int fillers;
        std::vector<std::string> lines;
        int step;  // the failing step
        std::string message;
    };
    const std::string rootDepth = "rd.asc root_depth1 fillcode = 0 readcode = 0 defaultValue = 1";
    // Entries 1 to 999 can be used. Zones and elevations take 2, then come the standard grids, 3
    // instance grids, 3 cell size grids, 2 coordinate grids, the soil grids in step 17, and slope
    // and aspect in step 18. With 989 fillers, 2 + 989 + 3 + 3 + 2 = 999 are taken and the slope
    // finds no place; with 988 the slope gets the last one and the aspect fails. A new derived
    // grid shifts these numbers.
    const std::vector<Case> cases = {
        {"instance grids",
         995,
         {},
         6,
         "when trying to create MPI-Regions: no free grid found in memory (at position 1000)\n"},
        {"cell sizes", 994, {}, 10, "\nno free grid found in memory (at position 1000)\n"},
        {"coordinates", 991, {}, 11, "\nno free grid found in memory (at position 1000)\n"},
        {"slope", 989, {}, 18, "\nno free grid found in memeory (at position 1000)\n"},
        {"aspect", 988, {}, 18, "\nno free grid left (at position 1000)\n\n"},
        {"soil moisture capacity",
         987,
         {kSoilLine, rootDepth},
         17,
         "\nno free grid found in memory (at position 1000\n"},
        {"conductivity",
         986,
         {kSoilLine, rootDepth},
         17,
         "\nno free grid found in memeory (at position 1000)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        WriteBasin();
        std::vector<std::string> lines = c.lines;
        for (int i = 1; i <= c.fillers; ++i) {
            const std::string name = "g" + std::to_string(i);
            // With readcode = 0 the fillers need no files, so hundreds of them cost only their
            // entries.
            lines.push_back(name + ".asc " + name + " fillcode = 0 readcode = 0 defaultValue = 1");
        }
        console.str("");
        const auto setup = Run(lines, 24, 12);
        // The step counter stays at the step that failed. This tells apart cases that share the
        // return code 12 and, in part, the same text.
        EXPECT_EQ(setup->GetSetupStep(), c.step);
        // The texts are matched literally, odd spellings included. The console output is cut in
        // the failure message because it can be very long with so many grids.
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console().substr(0, 2000);
    }
}

}  // namespace
