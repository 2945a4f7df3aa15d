/*
 * Checks how the precipitation correction chooses between station values and grids, how it reads
 * its control section, and what it does to a grid cell by cell. The fixture stands in for the
 * model: Build sets the size and adds the zone and instance grids, Add and Interpolate fill the
 * grid pool and the input list, and Construct writes the control file and builds the correction
 * from all of it. Construct comes last because it passes on the pool, the row ranges and the
 * number of inputs as they stand. Tests then change cells through the raw grid pointers, call
 * CorrectGrids and read the result from the same cells.
 */
#include "meteo/precicorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "meteo/meteoint.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

constexpr double ND = -9999.0;

// An interpolator with a chosen method.
class MethodInterpolator : public meteointerpol {
  public:
    MethodInterpolator(DiagnosticsLog& diagnostics, const std::string& inputName, int interpolation)
        : meteointerpol(constructionError, diagnostics, nullptr, 0, inputName, ModuleArguments{},
                        0) {
        // Set after the base is built from default arguments, so a test gets any method number
        // without a control section for the input.
        method = interpolation;
    }
    int constructionError = 0;
};

std::string Section(int doIt = 1) {
    return "[precipitation_correction]\n" + std::to_string(doIt) + "\n0.0\n1.05\n0.02\n1.2\n0.1\n";
}

class PrecipCorrection : public ::testing::Test {
  protected:
    // Leaves the pool, `used` and the input list as they are, so a test that builds twice first
    // replaces the pool and sets `used` to 0; otherwise the zone grid would not land in slot 1
    // again.
    void Build(int rows_, int cols_) {
        rows = rows_;
        cols = cols_;
        // Rows count from 1, hence one entry more than there are rows; each row spans all its
        // columns.
        ranges.assign(static_cast<std::size_t>(rows) + 1, RowColumnRange{1, cols});
        Add("zone_grid", 1.0);
        instance = Add("MPIRegions", 0.0);
    }

    double** Add(const std::string& gridName, double fill) {
        storage.push_back(AllocateGrid(log, 1, rows, cols, rows));
        double** grid = storage.back();
        for (int r = 1; r <= rows; ++r) {
            for (int c = 0; c <= cols; ++c) grid[r][c] = fill;
        }
        // Incremented before use, so slot 0 stays empty and the first grid takes slot 1. The pool
        // entry only borrows the grid, which `storage` owns.
        ++used;
        pool[used].name = gridName;
        pool[used].fileName = gridName + ".asc";
        pool[used].data = grid;
        return grid;
    }

    // An interpolator of `inputName` with `method`, and its result grid.
    void Interpolate(const std::string& inputName, int method) {
        // Name and interpolator are appended together so that both lists share one index. The grid
        // gets the same name, so an interpolated input is found in the pool too.
        names.push_back(inputName);
        interpolators.push_back(std::make_unique<MethodInterpolator>(log, inputName, method));
        Add(inputName, 0.0);
    }

    ModuleArguments Arguments() {
        ModuleArguments args;
        args.compiledControlFile = dir / "run.ctl";
        args.zoneIndex = zoneIndex;
        // Points into the vectors: after `pool` or `ranges` is assigned anew, these arguments are
        // stale and the correction has to be constructed again.
        args.gridPool = pool.data();
        args.rowColumnRanges = ranges.data();
        args.ncols = cols;
        args.nrows = rows;
        args.firstRow = 1;
        args.lastRow = rows;
        args.nodata_value = ND;
        return args;
    }

    int Construct(const std::string& control = Section()) {
        WriteFile(dir / "run.ctl", control);
        // Starts at -1 so that a constructor that leaves the code untouched does not pass for a
        // success.
        int error = -1;
        correction = std::make_unique<precicorrclass>(error, log, interpolators, names, Arguments(),
                                                      static_cast<int>(names.size()) - 1, 2);
        return error;
    }

    TempDir dir;
    std::ostringstream console;
    // Built from `dir` and `console`, so it has to be declared after both.
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    int used = 0;
    std::vector<GridStorage> storage;
    int rows = 0;
    int cols = 0;
    std::vector<RowColumnRange> ranges;
    int zoneIndex[2] = {0, 1};
    double** instance = nullptr;
    // Index 0 is a placeholder in both lists, an empty name and a null pointer; inputs count from
    // 1, and size - 1 is their number.
    std::vector<std::string> names{""};
    std::vector<std::unique_ptr<meteointerpol>> interpolators{1};
    // Declared last and therefore destroyed first, before the interpolators and grids it was built
    // on.
    std::unique_ptr<precicorrclass> correction;
};

TEST_F(PrecipCorrection, ModeTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> interpolated;  // name and method
        std::vector<std::string> pooled;                        // pool grids only
        bool gridMode;
        bool temperature;
        bool wind;
    };
    const std::vector<Case> cases = {
        {"station mode",
         {{"temperature", 1}, {"precipitation", 1}, {"wind_speed", 4}},
         {},
         false,
         true,
         true},
        {"no temperature, no wind anywhere", {{"precipitation", 10}}, {}, false, false, false},
        {"precipitation not interpolated",
         {{"temperature", 1}, {"wind_speed", 1}},
         {"precipitation"},
         true,
         true,
         true},
        {"temperature only a pool grid",
         {{"precipitation", 1}, {"wind_speed", 1}},
         {"temperature"},
         true,
         true,
         true},
        {"wind only a pool grid", {{"precipitation", 1}}, {"wind_speed"}, true, false, true},
        {"temperature read from grids",
         {{"precipitation", 1}, {"temperature", 9}},
         {},
         true,
         true,
         false},
        {"wind read from grids", {{"precipitation", 1}, {"wind_speed", 9}}, {}, true, false, true},
        {"precipitation read from grids", {{"precipitation", 9}}, {}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        used = 0;
        // Shrinks to the placeholder, not to zero, so the inputs of the next case start at 1
        // again.
        names.resize(1);
        interpolators.resize(1);
        Build(3, 4);
        for (const auto& [input, method] : c.interpolated) Interpolate(input, method);
        for (const auto& grid : c.pooled) Add(grid, 0.0);
        ASSERT_EQ(Construct(), 0) << console.str();
        EXPECT_EQ(correction->UsesGridInput(), c.gridMode);
        EXPECT_EQ(correction->HasTemperature(), c.temperature);
        EXPECT_EQ(correction->HasWind(), c.wind);
        EXPECT_EQ(correction->GetTemperatureIndex() == -1, !c.temperature);
        EXPECT_EQ(correction->GetWindIndex() == -1, !c.wind);
        const int last = static_cast<int>(names.size()) - 1;
        // Without interpolated precipitation the index is that of the last input: 2 when only
        // temperature and wind speed are interpolated.
        if (std::find(names.begin(), names.end(), "precipitation") == names.end()) {
            EXPECT_EQ(correction->GetPrecipIndex(), last);
        }
    }
}

TEST_F(PrecipCorrection, SectionValues) {
    Build(3, 4);
    Interpolate("precipitation", 1);
    ASSERT_EQ(Construct(), 0);
    const PrecipCorrectionParameters& p = correction->GetParameters();
    EXPECT_EQ(correction->GetDoIt(), 1);
    EXPECT_EQ(p.thresholdTemperature, 0.0);
    EXPECT_EQ(p.rainConstant, 1.05);
    EXPECT_EQ(p.rainSlope, 0.02);
    EXPECT_EQ(p.snowConstant, 1.2);
    EXPECT_EQ(p.snowSlope, 0.1);

    // Off: the correction reads nothing else, corrects nothing and needs no
    // precipitation grid.
    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    used = 0;
    Build(3, 4);
    ASSERT_EQ(Construct(Section(0)), 0);
    EXPECT_FALSE(correction->UsesGridInput());
    correction->CorrectGrids();
    correction->CorrectStationData();
    correction->ReleaseModule();
}

TEST_F(PrecipCorrection, ConstructionFailures) {
    struct Case {
        const char* name;
        std::string control;
        bool precipitationGrid;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"section missing", "[other]\n1\n", true, 17,
         "error in control file, [precipitation_correction]; (EOF)not found!"},
        {"value missing", "[precipitation_correction]\n1\n0.0\n1.05\n0.02\nmuch\n", true, 17,
         "error in control file, Konstante Schnee fuer ; precipitation_correctionnot found!"},
        {"no precipitation grid", Section(), false, 33, "precipitation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        used = 0;
        Build(3, 4);
        if (c.precipitationGrid) Add("precipitation", 0.0);
        // Emptied for each case, so that a message of the case before cannot satisfy the search.
        console.str("");
        EXPECT_EQ(Construct(c.control), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        EXPECT_NE(ReadFile(dir / "diag.xml").find("<line level=\"0\""), std::string::npos);
    }
}

// Grid mode on pool grids: missing temperature, wind and precipitation
// cells, a cell outside the instance; the correction's change of water is
// the sum of the added shares.
TEST_F(PrecipCorrection, CorrectsThePrecipitationGrid) {
    Build(3, 4);
    double** p = Add("precipitation", 10.0);
    double** t = Add("temperature", 5.0);
    double** w = Add("wind_speed", 5.0);
    t[1][2] = -3.0;  // snow: 17
    t[1][3] = ND;    // missing temperature: rain, 11.5
    w[2][1] = ND;    // missing wind: calm rain, 10.5
    p[2][2] = ND;    // missing precipitation stays
    p[2][3] = 0.0;
    instance[3][4] = ND;  // another instance (outside the basin)
    ASSERT_EQ(Construct(), 0) << console.str();
    ASSERT_TRUE(correction->UsesGridInput());
    correction->CorrectGrids();
    // Row 0 and column 0 are fillers that keep the indices equal to the grid's, which count from
    // 1.
    const double expected[4][5] = {
        {}, {0, 11.5, 17.0, 11.5, 11.5}, {0, 10.5, ND, 0.0, 11.5}, {0, 11.5, 11.5, 11.5, 10.0}};
    double added = 0.0;
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            EXPECT_NEAR(p[r][c], expected[r][c], 1e-12);
            // Skips the missing and the dry cell, which did not start from 10. Of the rest, seven
            // rain cells gain 1.5 each, the snow cell 7 and the calm one 0.5; the cell outside the
            // instance gains nothing.
            if (p[r][c] > 0.0) added += p[r][c] - 10.0;
        }
    }
    EXPECT_NEAR(added, 7 * 1.5 + 7.0 + 0.5, 1e-12);
}

// A precipitation grid that nothing rewrites (a static or periodic grid)
// is corrected once per step from its own value, with the step's phase:
// six steps of 0.2 mm give 0.2·1.15 = 0.23 mm each (rain, wind 5 m/s) and
// 0.2·1.7 = 0.34 mm while the cell is snow; a grid rewritten by its
// producer is corrected from the new value.
TEST_F(PrecipCorrection, StaticGridIsCorrectedOncePerStep) {
    Build(3, 4);
    double** p = Add("precipitation", 0.2);
    double** t = Add("temperature", 5.0);
    Add("wind_speed", 5.0);
    ASSERT_EQ(Construct(), 0) << console.str();
    ASSERT_TRUE(correction->UsesGridInput());
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // The phase of this cell alternates, so step 3 must return from 0.34 to 0.23; that works
        // only from the uncorrected 0.2. Correcting the previous result instead would bring a rain
        // cell to about 0.46 after six steps.
        t[2][3] = step % 2 == 0 ? -3.0 : 5.0;
        correction->CorrectGrids();
        EXPECT_NEAR(p[1][1], 0.23, 1e-12);
        EXPECT_NEAR(p[3][4], 0.23, 1e-12);
        EXPECT_NEAR(p[2][3], step % 2 == 0 ? 0.34 : 0.23, 1e-12);
    }
    p[1][1] = 0.4;  // a new value of the producer
    // The new value is noticed cell by cell: 0.4 becomes 0.46 while the untouched neighbour stays
    // at 0.23. The next call finds no new value and must keep 0.46 rather than raise it to 0.529.
    correction->CorrectGrids();
    EXPECT_NEAR(p[1][1], 0.46, 1e-12);
    EXPECT_NEAR(p[1][2], 0.23, 1e-12);
    correction->CorrectGrids();
    EXPECT_NEAR(p[1][1], 0.46, 1e-12);
}

TEST_F(PrecipCorrection, SameGridForAnyThreadCount) {
    Build(60, 37);
    double** p = Add("precipitation", 0.0);
    double** t = Add("temperature", 0.0);
    double** w = Add("wind_speed", 0.0);
    ASSERT_EQ(Construct(), 0);
    // Refills all three grids before each correction, so the second run starts from the raw values
    // and not from the first result. The patterns mix dry cells, calm cells and temperatures from
    // -4 to 4, on both sides of the threshold and on it.
    const auto run = [&](int threads) {
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                p[r][c] = 0.1 * ((r * 7 + c * 3) % 23);
                t[r][c] = ((r + c) % 9) - 4.0;
                w[r][c] = 0.25 * ((r * c) % 13);
            }
        }
        omp_set_num_threads(threads);
        correction->CorrectGrids();
        std::vector<double> cells;
        for (int r = 1; r <= rows; ++r) cells.insert(cells.end(), p[r] + 1, p[r] + cols + 1);
        return cells;
    };
    // The thread count holds beyond this test, so it is put back before the comparison.
    const int previous = omp_get_max_threads();
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    omp_set_num_threads(previous);
    // Compares without a tolerance: the cells must be identical, not merely close, whatever the
    // split of the work.
    EXPECT_EQ(one, four);
}

}  // namespace
