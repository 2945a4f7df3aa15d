/*
 * Checks that the superposition module mixes its input grids cell by cell with weights chosen by
 * region, and that bad sections stop it with the expected code and message. The fixture keeps a
 * small model in memory: Build allocates the grids and enters them in the pool, a test then
 * overwrites region and weight cells, Construct writes a control file and creates the module from
 * it, and Step runs one time step with its statistics. Build has to come before Construct, which
 * passes on pointers into the pool and the range table. Step uses the module without a check, so
 * it needs a successful Construct.
 */
#include "meteo/superposition.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "setup/zones_regions.h"
#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;
using Rows = std::vector<std::vector<double>>;

// Marks cells outside the model in the zone, region and weight grids, and is expected in the
// output there too.
constexpr double ND = -9999.0;

// A model of `rows` x `cols` cells with one zone (code 1) and up to three
// regions (codes 1..regionCount). The pool holds the zone grid, "MPIRegions",
// the inputs "a" and "b" and the six region grids, which a test fills.
class Superposition : public ::testing::Test {
  protected:
    void Build(int rows_, int cols_, int regionCount_) {
        rows = rows_;
        cols = cols_;
        regionCount = regionCount_;
        // Each row spans all columns, and SetOutside does not narrow it, so a cell outside is
        // known only by its nodata values. Entry 0 is unused, as rows count from 1.
        ranges.assign(static_cast<std::size_t>(rows) + 1, RowColumnRange{1, cols});
        // Region codes 1 to 3 map to themselves; entry 0 is unused.
        regionIndex = {0, 1, 2, 3};
        zone = Add("zone_grid", 1.0);
        Add("MPIRegions", 0.0);
        a = Add("a", 0.0);
        b = Add("b", 0.0);
        // By default the first layer gives region 1 the full weight and the other two layers have
        // code 0 and weight 0, so a test sets only the cells where it wants something else.
        regions[0] = Add("regression_regions", 1.0);
        weights[0] = Add("regression_weights1", 1.0);
        regions[1] = Add("regression_regions2", 0.0);
        weights[1] = Add("regression_weights2", 0.0);
        regions[2] = Add("regression_regions3", 0.0);
        weights[2] = Add("regression_weights3", 0.0);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                // In a 3 x 4 model no two cells of a are equal, so a result taken from the wrong
                // cell shows up: row 2, column 3 has a = 23 and b = 106.
                a[r][c] = 10.0 * r + c;
                b[r][c] = 100.0 + r * c;
            }
        }
    }

    double** Add(const std::string& gridName, double fill) {
        // The vector owns the cells, while the pool and the fixture's members keep raw row
        // pointers. Those pointers must stay good when a later push_back moves the GridStorage
        // objects, and they end with storage.clear().
        storage.push_back(AllocateGrid(log, 1, rows, cols, rows));
        double** grid = storage.back();
        for (int r = 1; r <= rows; ++r) {
            for (int c = 0; c <= cols; ++c) grid[r][c] = fill;
        }
        // Raised before use, so slot 0 stays empty and the ten grids of Build take slots 1 to 10.
        // The tests look for the module's output grid in slot used + 1, the first free one.
        ++used;
        pool[used].name = gridName;
        pool[used].fileName = gridName + ".asc";
        pool[used].data = grid;
        return grid;
    }

    void SetOutside(int r, int c) {
        zone[r][c] = ND;
        // Every layer is cleared, not just the first. The inputs a and b keep their values, so
        // nodata in the output cannot come from them.
        for (int l = 0; l < 3; ++l) regions[l][r][c] = weights[l][r][c] = ND;
    }

    ModuleArguments Arguments() {
        ModuleArguments args;
        args.compiledControlFile = dir / "run.ctl";
        args.zoneIndex = zoneIndex;
        args.zoneTable = zoneTable;
        args.zoneCount = 1;
        args.maxZoneCode = 1;
        args.gridPool = pool.data();
        args.rowColumnRanges = ranges.data();
        args.ncols = cols;
        args.nrows = rows;
        args.firstRow = 1;
        args.lastRow = rows;
        args.cellsize = 100.0;
        args.outputDirectory = dir.path().string() + "/";
        return args;
    }

    // Constructs the module from a section with `entities` (after a count
    // line unless `count` is negative); the thrown code (0 when none).
    int Construct(const std::string& entities, int count = 1, int flowControl = 1) {
        // A negative count leaves the line out, which lets a test check for the missing keyword.
        const std::string countLine =
            count < 0 ? "" : "NumberOfEntities = " + std::to_string(count) + ";\n";
        // The first value after the section name is the module's switch: 1 by default, 0 in the
        // test that turns the module off.
        WriteFile(dir / "run.ctl", "[RegionalSuperposition]\n" + std::to_string(flowControl) +
                                       "\n60\n" + countLine + entities);
        // Starts at a value other than 0, so the check after construction proves that the
        // constructor set it.
        int error = -1;
        // Destroys an earlier module before a new one uses the same pool and registry. It also
        // leaves the pointer null if the constructor throws, which SectionFailures checks.
        module.reset();
        try {
            // The constructor reports a failure by throwing an int, which becomes this method's
            // result.
            module = std::make_unique<RegionalSuperposition>(error, log, registry, 4, Arguments(),
                                                             regionCount, 3, regionIndex.data());
        } catch (int code) {
            return code;
        }
        EXPECT_EQ(error, 0);
        return 0;
    }

    static std::string Input(const std::string& grid, const std::string& regionList,
                             const std::string& weightList) {
        // The blanks around "=" matter: one case of SectionFailures writes "regions=" and expects
        // the reader to miss that value.
        return "  entityinputgrid = " + grid + ";\n  regions = " + regionList +
               ";\n  weights = " + weightList + ";\n";
    }
    static std::string Entity(const std::string& inputs, const std::string& name = "mix") {
        return name + " {\n" + inputs +
               "  outputgrid = mix.asc;\n  writecode = 0;\n  outputtable = mix.stat;\n"
               "  statcode = 2001;\n}\n";
    }

    void Step() {
        // The first argument is the hour and the last the year, as the statistics row in
        // TwoRegionLayers confirms. Statistics follow the step because they describe the grid it
        // has just filled.
        module->TimeStep(6, 2, 3, 2001);
        module->WriteStatistics();
    }

    // The diagnostics file records a fatal entry (the console shows no level).
    bool HasFatalEntry() const {
        return ReadFile(dir / "diag.xml").find("<line level=\"0\"") != std::string::npos;
    }

    double** Output(int entity = 0) const { return module->GetEntities()[entity]->GetOutputGrid(); }

    // Members are destroyed in reverse order, so the module goes first, while the pool, grids,
    // registry and log it was given still exist. The directory is declared before the log, whose
    // file lies in it, and so outlives it.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    StatisticsRegistryEntry registry[4] = {};
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    int used = 0;
    std::vector<GridStorage> storage;
    int rows = 0;
    int cols = 0;
    int regionCount = 0;
    std::vector<RowColumnRange> ranges;
    std::vector<int> regionIndex;
    int zoneIndex[2] = {0, 1};
    ZoneRecord zoneTable[2] = {{12, 12, 0, 1, 12}, {12, 12, 1, 1, 12}};
    double** zone = nullptr;
    double** a = nullptr;
    double** b = nullptr;
    double** regions[3] = {};
    double** weights[3] = {};
    std::unique_ptr<RegionalSuperposition> module;
};

// The cases of the method: 0.7 a + 0.3 b in region 1, 0.2 a + 0.8 b in
// region 2, and across a border the transition weights of both layers.
TEST_F(Superposition, TwoRegionLayers) {
    Build(3, 4, 2);
    // Columns 1-2 region 1, columns 3-4 region 2.
    for (int r = 1; r <= 3; ++r) {
        for (int c = 3; c <= 4; ++c) regions[0][r][c] = 2.0;
    }
    // Row 2, column 2: region 1 with weight 0.6, region 2 with weight 0.4;
    // row 2, column 3: region 2 with 0.75, region 1 with 0.25.
    weights[0][2][2] = 0.6;
    regions[1][2][2] = 2.0;
    weights[1][2][2] = 0.4;
    weights[0][2][3] = 0.75;
    regions[1][2][3] = 1.0;
    weights[1][2][3] = 0.25;
    // Row 3, column 4 lies outside the zone grid.
    SetOutside(3, 4);
    // One input separates its lists with commas and the other with blanks; both forms must be
    // read. Across the inputs the weights of each region sum to 1: 0.7 + 0.3 and 0.2 + 0.8.
    ASSERT_EQ(Construct(Entity(Input("a", "1, 2", "0.7, 0.2") + Input("b", "1 2", "0.3 0.8"))), 0)
        << console.str();
    ASSERT_EQ(module->GetEntityCount(), 1);
    Step();
    double** out = Output();
    const auto mix1 = [&](int r, int c) { return 0.7 * a[r][c] + 0.3 * b[r][c]; };
    const auto mix2 = [&](int r, int c) { return 0.2 * a[r][c] + 0.8 * b[r][c]; };
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            double expected = c <= 2 ? mix1(r, c) : mix2(r, c);
            // Here a = 22 and b = 104, so region 1 gives 46.6, region 2 gives 87.6, and the cell
            // becomes 0.6 * 46.6 + 0.4 * 87.6 = 63.
            if (r == 2 && c == 2) expected = 0.6 * mix1(r, c) + 0.4 * mix2(r, c);
            if (r == 2 && c == 3) expected = 0.75 * mix2(r, c) + 0.25 * mix1(r, c);
            if (r == 3 && c == 4) expected = ND;
            EXPECT_NEAR(out[r][c], expected, 1e-12);
        }
    }
    // Row 1, column 1 by hand: a = 11, b = 101.
    EXPECT_NEAR(out[1][1], 0.7 * 11 + 0.3 * 101, 1e-12);
    // The statistics file holds the zone mean of the 11 cells inside.
    double sum = 0.0;
    for (int r = 1; r <= 3; ++r) {
        // The cell outside is skipped, since its -9999 would spoil the sum.
        for (int c = 1; c <= 4; ++c) sum += r == 3 && c == 4 ? 0.0 : out[r][c];
    }
    // Flushed first, so that the row is in the file when it is read.
    module->FlushBuffers();
    const std::vector<std::string> lines = Lines(ReadFile(dir / "mix.stat"));
    // Three heading lines and one row for the single step. The assertion guards the access to
    // lines[3].
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "mix_submodel:RegionalSuperposition");
    std::istringstream row(lines[3]);
    int year = 0, month = 0, day = 0, hour = 0;
    double zoneMean = 0.0, total = 0.0;
    row >> year >> month >> day >> hour >> zoneMean >> total;
    EXPECT_EQ(year, 2001);
    EXPECT_EQ(hour, 6);
    EXPECT_NEAR(zoneMean, sum / 11.0, 1e-4);
    module->ReleaseModule();
    // Releasing the module clears the name of its output slot, which marks the slot as free.
    EXPECT_FALSE(pool[used + 1].name.has_value());
}

TEST_F(Superposition, ThreeRegionLayers) {
    Build(3, 4, 3);
    // Each row belongs to the region of its own number.
    for (int c = 1; c <= 4; ++c) {
        regions[0][1][c] = 1.0;
        regions[0][2][c] = 2.0;
        regions[0][3][c] = 3.0;
    }
    // Row 2, column 2: own region 2 (0.5), region 1 (0.3), region 3 (0.2).
    weights[0][2][2] = 0.5;
    regions[1][2][2] = 1.0;
    weights[1][2][2] = 0.3;
    regions[2][2][2] = 3.0;
    weights[2][2][2] = 0.2;
    // Region 1 takes only a, region 2 only b and region 3 half of each, so a mix-up of regions
    // changes the result visibly.
    ASSERT_EQ(Construct(Entity(Input("a", "1 2 3", "1 0 0.5") + Input("b", "1 2 3", "0 1 0.5"))), 0)
        << console.str();
    Step();
    double** out = Output();
    EXPECT_NEAR(out[1][3], a[1][3], 1e-12);
    EXPECT_NEAR(out[2][1], b[2][1], 1e-12);
    EXPECT_NEAR(out[3][4], 0.5 * (a[3][4] + b[3][4]), 1e-12);
    // With a = 22 and b = 104 this is 52 + 6.6 + 12.6 = 71.2.
    EXPECT_NEAR(out[2][2], 0.5 * b[2][2] + 0.3 * a[2][2] + 0.2 * 0.5 * (a[2][2] + b[2][2]), 1e-12);
}

// With one grid g as every input and weights that sum to 1 in each region,
// the superposition returns g wherever the set-up's transition weights make
// a partition of unity: it creates or loses no precipitation.
TEST_F(Superposition, ConservesTheInputWithTheSetupWeights) {
    Build(5, 6, 3);
    // Three regions meeting near the centre; the corner cell lies outside.
    const Rows codes = {{1, 1, 1, 2, 2, 2},
                        {1, 1, 1, 2, 2, 2},
                        {1, 1, 3, 3, 2, 2},
                        {3, 3, 3, 3, 3, 2},
                        {3, 3, 3, 3, 3, ND}};
    for (int r = 1; r <= 5; ++r) {
        for (int c = 1; c <= 6; ++c) {
            regions[0][r][c] = codes[r - 1][c - 1];
            a[r][c] = 0.37 * r * r + 1.3 * c;
            // Equal inputs make every region's mix equal to a, so any deviation in the output must
            // come from the transition weights.
            b[r][c] = a[r][c];
        }
    }
    SetOutside(5, 6);
    RegionGrids grids{regions[0], weights[0], regions[1], weights[1], regions[2], weights[2]};
    const RegionWeightInput input{zone, ranges.data(), 6, 5, ND, 3, 2.5};
    // The region grid is masked before the weights are computed row by row from it.
    MaskRegionGrid(input, grids);
    for (int r = 1; r <= 5; ++r) ComputeRegionWeightRow(input, grids, r);
    ASSERT_EQ(Construct(Entity(Input("a", "1, 2, 3", "0.25, 0.6, 1") +
                               Input("b", "1, 2, 3", "0.75, 0.4, 0"))),
              0)
        << console.str();
    Step();
    double** out = Output();
    int borderCells = 0;
    for (int r = 1; r <= 5; ++r) {
        for (int c = 1; c <= 6; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            if (r == 5 && c == 6) {
                EXPECT_EQ(out[r][c], ND);
                continue;
            }
            // An own weight below 1 marks a cell that shares with a neighbouring region. The count
            // proves that such cells occurred; without them the test would say nothing about
            // transitions.
            if (weights[0][r][c] < 1.0) ++borderCells;
            EXPECT_NEAR(out[r][c], a[r][c], 1e-12 * std::fabs(a[r][c]));
        }
    }
    EXPECT_GT(borderCells, 5);  // the test crosses region borders
}

TEST_F(Superposition, SameGridsForAnyThreadCount) {
    Build(40, 30, 2);
    for (int r = 1; r <= 40; ++r) {
        for (int c = 16; c <= 30; ++c) regions[0][r][c] = 2.0;
        // Column 15 lies beside the border and mixes both regions, so the threads work on shared
        // cells as well as plain ones.
        weights[0][r][15] = 0.55;
        regions[1][r][15] = 2.0;
        weights[1][r][15] = 0.45;
    }
    ASSERT_EQ(Construct(Entity(Input("a", "1 2", "0.3 0.9") + Input("b", "1 2", "0.7 0.1"))), 0);
    const auto run = [&](int threads) {
        omp_set_num_threads(threads);
        module->TimeStep(1, 1, 1, 2001);
        std::vector<double> cells;
        // Copies columns 1 to 30 of each row, as the next run writes into the same output grid.
        for (int r = 1; r <= 40; ++r) cells.insert(cells.end(), Output()[r] + 1, Output()[r] + 31);
        return cells;
    };
    // The thread count outlasts the test, so it is saved here and restored before the comparison.
    const int previous = omp_get_max_threads();
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    omp_set_num_threads(previous);
    // Compared without a tolerance: the number of threads must not change even the last bit.
    EXPECT_EQ(one, four);
}

TEST_F(Superposition, SectionFailures) {
    struct Case {
        const char* name;
        std::string entities;
        int code;
        std::string message;
        int count = 1;
    };
    // Completes the weights 0.7 and 0.2 of input a to 1 in both regions, so a case built on these
    // fails only for the reason it names.
    const std::string second = Input("b", "1 2", "0.3 0.8");
    // The sum cases fix how exact the weights must be: 0.5 + 0.4998 = 0.9998 is refused, while 0.5
    // + 0.49995 = 0.99995 passes with code 0. A nan weight must fail too, although comparisons
    // with nan are false, so the check cannot merely ask whether the deviation is too large.
    const std::vector<Case> cases = {
        {"no NumberOfEntities", "Entities = 1;\n" + Entity(Input("a", "1 2", "0.7 0.2") + second),
         133, "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n",
         -1},
        {"no closing brace", "mix {\n" + Input("a", "1 2", "1 1") + "outputgrid = m;\n", 133,
         "entity 1 of section [RegionalSuperposition] is not closed by \"}\""},
        {"no output table",
         "mix {\n" + Input("a", "1 2", "1 1") +
             "outputgrid = m;\nwritecode = 0;\nstatcode = 0;\n}\n",
         133, "could not read \"outputtable\" keyword"},
        {"region count", Entity(Input("a", "1", "0.7") + second), 134,
         "\nerror reading regions in RegionalSuperposition entity: mix, inputgrid a\nThe "
         "number of regions here (1) does not equal the number of\nregions in the regiongrid "
         "(2)\n"},
        {"regions not ascending", Entity(Input("a", "2 1", "0.7 0.2") + second), 134,
         "\nerror reading regions in RegionalSuperposition entity: mix, inputgrid a\n"
         "region on position 1 in the region list should have value 1\nbut was read as 2\n"
         "All regions must be listet in ascending order here\nregardless of their actual weight "
         "for this superposition instance\n"},
        {"no such region", Entity(Input("a", "1 7", "0.7 0.2") + second), 134,
         "\nregion on position 2 was read as 7\nThere is now region with this code in the region "
         "grid\n\nOnly the region codes from the region grid must be listet in ascending order "
         "here\nregardless"},
        // "regions=" passes over its "=" and takes the value of "weights".
        {"keyword right before its =",
         Entity("  entityinputgrid = a;\n  regions= 1 2;\n  weights = 0.7 0.2;\n" + second), 134,
         "region on position 1 was read as 0\n"},
        {"weight count", Entity(Input("a", "1 2", "0.7") + second), 135,
         "\nerror reading weights for regions in RegionalSuperposition entity: mix, "
         "inputgrid a\nThe number of regions (2) does not equal the number of weights (1)\n"},
        {"weight sum", Entity(Input("a", "1 2", "0.5 0.2") + second), 135,
         "\nerror reading weights for regions in RegionalSuperposition\nentity: mix\n"
         "region 1: The sum of all weights is not 1.0 but 0.8 \n"},
        {"weights 0.5 + 0.4998",
         Entity(Input("a", "1 2", "0.5 0.2") + Input("b", "1 2", "0.4998 0.8")), 135,
         "region 1: The sum of all weights is not 1.0 but"},
        {"weights 0.5 + 0.49995",
         Entity(Input("a", "1 2", "0.5 0.2") + Input("b", "1 2", "0.49995 0.8")), 0, ""},
        {"weight not a number", Entity(Input("a", "1 2", "nan 0.2") + second), 135,
         "region 1: The sum of all weights is not 1.0 but"},
        {"no inputs", Entity(""), 135, "region 1: The sum of all weights is not 1.0 but 0 \n"},
        {"input grid missing", Entity(Input("c", "1 2", "0.7 0.2") + second), 33, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(3, 4, 2);
        // Emptied for each case, so a message cannot be matched by the output of an earlier one.
        console.str("");
        EXPECT_EQ(Construct(c.entities, c.count), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        if (c.code != 0) {
            EXPECT_TRUE(HasFatalEntry());
            // A failed entity leaves no output grid in the pool.
            EXPECT_EQ(module, nullptr);
            EXPECT_FALSE(pool[used + 1].name.has_value());
        }
        // The module goes before the grids and the pool it points to. A new pool and a used count
        // of 0 let the next Build start at slot 1 again.
        module.reset();
        storage.clear();
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        used = 0;
    }
}

TEST_F(Superposition, FullPool) {
    Build(3, 4, 2);
    // A name is enough to mark a slot as taken, so the fillers need no data.
    for (int k = used + 1; k <= kMaxGridIndex; ++k) {
        pool[k].name = "filler";
        pool[k].fileName = "filler.asc";
    }
    // The section itself is valid, with weights of 1 in both regions, so only the full pool can
    // stop it.
    EXPECT_EQ(Construct(Entity(Input("a", "1 2", "1 1"))), 12);
    EXPECT_NE(console.str().find("no free grid anymore, allowed number of grids is 1000!"),
              std::string::npos);
    EXPECT_TRUE(HasFatalEntry());
}

TEST_F(Superposition, ModuleOffReadsNoEntity) {
    Build(3, 4, 2);
    ASSERT_EQ(Construct("garbage that is never read\n", 1, 0), 0);
    EXPECT_EQ(module->GetEntityCount(), 0);
    EXPECT_FALSE(pool[used + 1].name.has_value());
    // With no entities, the step, the statistics and the release still have to run through without
    // failing.
    Step();
    module->ReleaseModule();
}

}  // namespace
