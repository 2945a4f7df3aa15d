/*
 * Checks the interception of rain by vegetation on two levels: InterceptLayer for a single layer
 * of one cell, and the whole module over a small basin. For the module, Build fills the grid pool,
 * Construct writes the control file and creates the module on that pool, and the test then writes
 * water input and demands into the grids, calls TimeStep and reads the results back by grid name.
 * Build has to come before Construct, because the module gets the pool's entries when it is
 * created. TimeStep lowers the transpiration demand in place, so a test that compares demands
 * copies them before the step.
 */
#include "water/interzep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "parameters/multilayer_landuse.h"
#include "water/interception_kernel.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::kNodata;
using quelmo_test::MassBalanceResidual;
using quelmo_test::WriteFile;

TEST(InterceptionKernel, Cases) {
    // One call of InterceptLayer with its expected result. The numbers are depths in mm except the
    // cover, which is a fraction. Example for method 2: the store of 1.4 meets an interception
    // demand of 2.0, so all 1.4 evaporates, but only 0.5 is charged to the transpiration, because
    // that demand was no larger.
    struct Case {
        const char* name;
        double input, storage, capacity, cover, transpiration, interception;
        // Methods 1 and 11 evaporate against the transpiration demand, which is why the 9.0 in
        // their cases has no effect; 2 and 12 evaporate against the interception demand; 3
        // evaporates nothing.
        int method;
        InterceptionResult expected;
    };
    // Capacity 4 LAI x 0.35 mm = 1.4 mm; cover 0.8 of 5 mm falls on the
    // canopy, 1 mm through the gaps, 2.6 mm overflow.
    const std::vector<Case> cases = {
        {"fills and overflows", 5.0, 0.0, 1.4, 0.8, 0.0, 0.0, 1, {3.6, 1.4, 0.0, 0.0}},
        {"method 1 against transpiration", 0.0, 1.4, 1.4, 0.8, 0.5, 9.0, 1, {0.0, 0.9, 0.5, 0.5}},
        {"method 11 empties the store", 0.0, 0.3, 1.4, 0.8, 0.5, 9.0, 11, {0.0, 0.0, 0.3, 0.3}},
        {"method 2 takes at most the transpiration",
         0.0,
         1.4,
         1.4,
         0.8,
         0.5,
         2.0,
         2,
         {0.0, 0.0, 1.4, 0.5}},
        {"method 12 below the transpiration",
         0.0,
         1.4,
         1.4,
         0.8,
         3.0,
         0.4,
         12,
         {0.0, 1.0, 0.4, 0.4}},
        {"method 3 only fills", 1.0, 1.2, 1.4, 1.0, 5.0, 5.0, 3, {0.8, 1.4, 0.0, 0.0}},
        {"a shrunk capacity overflows", 0.0, 2.0, 1.0, 0.5, 0.0, 0.0, 1, {1.0, 1.0, 0.0, 0.0}},
        {"negative demands count as 0",
         1.0,
         0.0,
         2.0,
         1.0,
         kNodata,
         kNodata,
         2,
         {0.0, 1.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InterceptionResult r = InterceptLayer(c.input, c.storage, c.capacity, c.cover,
                                                    c.transpiration, c.interception, c.method);
        EXPECT_NEAR(r.throughfall, c.expected.throughfall, 1e-12);
        EXPECT_NEAR(r.storage, c.expected.storage, 1e-12);
        EXPECT_NEAR(r.evaporation, c.expected.evaporation, 1e-12);
        EXPECT_NEAR(r.transpirationTaken, c.expected.transpirationTaken, 1e-12);
        // The transpiration taken is left out of the balance: it is a reduction of demand and no
        // water of its own, so counting it would subtract the evaporated water twice.
        EXPECT_NEAR(
            MassBalanceResidual(c.input, r.throughfall + r.evaporation, c.storage, r.storage), 0.0,
            1e-12);
    }
}

// Builds the control section in the order in which the values are read. One statistics code serves
// all three output files. std::to_string writes six decimals, so 0.35 becomes "0.350000", which
// ConstructionFailures relies on when it cuts the text.
std::string Section(int method, double hsi = 0.35, int readSwitch = 0, int statCode = 0) {
    const std::string code = std::to_string(statCode);
    return "[interception_model]\n1\n60\n" + std::to_string(method) + "\ntf.asc\n0\ntfstat.txt " +
           code + "\nie.asc\n0\niestat.txt " + code + "\nis.asc\n0\nisstat.txt " + code + "\n" +
           std::to_string(hsi) + "\n" + std::to_string(readSwitch) + "\n";
}

// A 3 x 4 basin (one cell outside) with L vegetation layers.
class Interception : public quelmo_test::WaterBasin {
  protected:
    // Appends to the grid lists and does not clear them, so a test that builds more than once has
    // to empty them first. The ASSERT_EQ below leaves only this function when it fails, not the
    // calling test.
    void Build(int layerCount, const std::string& inputName = "precipitation") {
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        L = layerCount;
        // Only a stack of several layers needs the multilayer table. For L = 3 the entry lists the
        // codes "1, 1, 1", one for each layer.
        if (L > 1) {
            multilayer.assign(2, multilayerlanduseclass{});
            std::string codes = "1";
            for (int k = 2; k <= L; ++k) codes += ", 1";
            ReadMultilayerEntry(multilayer[1], log, "5 stack { Landuse_Layers = " + codes + "; }");
            ASSERT_EQ(multilayer[1].GetLayerCount(), L);
        }
        for (int k = 1; k <= L; ++k) {
            landuse.push_back(AddGrid("landuse" + std::to_string(k), 1.0));
            lai.push_back(AddGrid("leaf_area_index" + std::to_string(k), 4.0));
            cover.push_back(AddGrid("vegetation_coverage_degree" + std::to_string(k), 0.8));
        }
        // Demands run from layer 0, which stands for the whole cell, to L, so potT[l] belongs to
        // layer l. The lists filled above start at layer 1, so there layer k is found at k - 1.
        for (int l = 0; l <= L; ++l) {
            potT.push_back(AddGrid("pot_transpiration" + std::to_string(l), 0.0));
            potI.push_back(AddGrid("potential_InterceptionEvap" + std::to_string(l), 0.0));
            AddGrid("real_transpiration" + std::to_string(l), 0.0);
        }
        input = AddGrid(inputName, 0.0);
    }
    // Returns the constructor's error code. The module object exists after a failure as well,
    // since errors come back through the argument.
    int Construct(const std::string& section) {
        WriteFile(dir / "run.ctl", section);
        ModuleArguments args = Arguments();
        if (L > 1) args.multilayerTable = multilayer.data();
        int error = 0;
        module = std::make_unique<interzeptionsmodellklasse>(error, log, registry.Entries(),
                                                             registry.Size(), args);
        return error;
    }
    // Gives nullptr when the pool has no grid of that name. Most callers index the result at once,
    // so they rely on the module having created the grid.
    double** Grid(const std::string& name) {
        const int i = module->FindGrid(name, false);
        return i > 0 ? pool[static_cast<std::size_t>(i)].data : nullptr;
    }

    int L = 1;
    std::vector<multilayerlanduseclass> multilayer;
    std::vector<double**> landuse, lai, cover, potT, potI;
    double** input = nullptr;
    std::unique_ptr<interzeptionsmodellklasse> module;
};

// The hand computation: capacity 4 x 0.35 = 1.4 mm; 5 mm with cover 0.8
// give 3.6 mm throughfall and 1.4 mm stored; then a demand of 0.5 mm
// leaves 0.9 mm.
TEST_F(Interception, HandComputedSteps) {
    Build(1);
    ASSERT_EQ(Construct(Section(1)), 0) << console();
    EXPECT_EQ(module->GetInterceptionMethod(), 1);
    input[1][1] = 5.0;
    module->TimeStep(1, 1, 6, 2001);
    EXPECT_NEAR(Grid("throughfall0")[1][1], 3.6, 1e-12);
    EXPECT_NEAR(Grid("interception_storage1")[1][1], 1.4, 1e-12);
    EXPECT_EQ(Grid("throughfall0")[2][4], kNodata);
    input[1][1] = 0.0;
    potT[1][1][1] = 0.5;
    potT[0][1][1] = 0.7;  // 0.2 mm of soil evaporation besides the transpiration
    // The 0.5 mm that evaporates from the store is taken from the layer's demand and from the
    // total alike: 0.5 - 0.5 = 0 and 0.7 - 0.5 = 0.2, so the soil's share remains.
    module->TimeStep(2, 1, 6, 2001);
    EXPECT_NEAR(Grid("interception_storage0")[1][1], 0.9, 1e-12);
    EXPECT_NEAR(Grid("interception_evaporation0")[1][1], 0.5, 1e-12);
    EXPECT_NEAR(potT[1][1][1], 0.0, 1e-12);
    EXPECT_NEAR(potT[0][1][1], 0.2, 1e-12);
}

// Per cell: input + storage before = "throughfall0" + storage after +
// evaporation, and the transpiration demand falls by what the method says.
TEST_F(Interception, MassBalanceOverCases) {
    struct Case {
        const char* name;
        int layers;
        int method;
        std::vector<int> absent;  // layers whose land use is nodata at every cell
        double glacier;           // glacier share of cell (1, 1); < 0: no glacier grid
        bool shrink;              // the leaf area index falls between steps
    };
    const std::vector<Case> cases = {
        {"one layer, method 1", 1, 1, {}, -1, false},
        {"one layer, method 2", 1, 2, {}, -1, false},
        {"three layers, method 11", 3, 11, {}, -1, false},
        {"three layers, method 12", 3, 12, {}, -1, false},
        {"middle layer absent", 3, 1, {2}, -1, false},
        {"layer 1 absent", 2, 2, {1}, -1, false},
        {"every layer absent", 2, 1, {1, 2}, -1, false},
        {"one layer absent", 1, 1, {1}, -1, false},
        {"glacier with water stored", 2, 1, {}, 1.0, false},
        {"part glacier", 1, 11, {}, 0.4, false},
        {"capacity shrinks", 2, 12, {}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Build appends, so without this landuse[0] and the other lists would still point to the
        // grids of the case before.
        landuse.clear(), lai.clear(), cover.clear(), potT.clear(), potI.clear();
        // Feeds methods 1 and 2 from the snow cover's outflow and 11 and 12 from precipitation, so
        // both input names are exercised.
        Build(c.layers, c.method <= 2 ? "snowcover_outflow" : "precipitation");
        double** glacier = c.glacier >= 0.0 ? AddGrid("GlacierizedCells", 0.0) : nullptr;
        ASSERT_EQ(Construct(Section(c.method)), 0) << console();
        module->SetGlacierGrid(glacier);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> amount(0.0, 3.0);
        for (int step = 1; step <= 40; ++step) {
            // The first 19 steps run with all layers present and give the stores time to hold
            // water. The change then has to release that water: dropping it with the layer would
            // break the balance of this step.
            if (step == 20) {
                for (int k : c.absent) {
                    for (int r = 1; r <= 3; ++r)
                        for (int col = 1; col <= 4; ++col) landuse[k - 1][r][col] = kNodata;
                }
                if (glacier != nullptr) glacier[1][1] = c.glacier;
                if (c.shrink) {
                    // The capacity falls from 4 x 0.35 = 1.4 mm to 0.5 x 0.35 = 0.175 mm, so a
                    // fuller store has to overflow without any new input.
                    for (double** g : lai)
                        for (int r = 1; r <= 3; ++r)
                            for (int col = 1; col <= 4; ++col) g[r][col] = 0.5;
                }
            }
            std::vector<double> stored(13, 0.0), before(static_cast<std::size_t>(L) + 1);
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col) {
                    // Each third step is dry, so the stores are also drawn down without being
                    // refilled.
                    input[r][col] = step % 3 == 0 ? 0.0 : amount(random);
                    // The total demand of layer 0 is drawn independently of the layers' demands.
                    // It can thus be smaller than what the layers take, and the check below
                    // expects a plain subtraction that may go under 0.
                    for (int l = 0; l <= L; ++l) {
                        potT[l][r][col] = amount(random);
                        potI[l][r][col] = amount(random);
                    }
                    for (int k = 1; k <= L; ++k) {
                        stored[(r - 1) * 4 + col] +=
                            Grid("interception_storage" + std::to_string(k))[r][col];
                    }
                }
            }
            // Copies the demands, as TimeStep overwrites them. Cells are stored row by row from
            // index 0, while the list of stored water above starts at 1; hence the cell + 1 in the
            // balance.
            std::vector<std::vector<double>> transpirationBefore;
            for (int l = 0; l <= L; ++l) {
                transpirationBefore.emplace_back();
                for (int r = 1; r <= 3; ++r)
                    for (int col = 1; col <= 4; ++col)
                        transpirationBefore.back().push_back(potT[l][r][col]);
            }
            module->TimeStep(step, 1, 6, 2001);
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col) {
                    if (r == 2 && col == 4) continue;  // outside the basin
                    const std::size_t cell = static_cast<std::size_t>((r - 1) * 4 + col - 1);
                    double after = 0.0;
                    for (int k = 1; k <= L; ++k)
                        after += Grid("interception_storage" + std::to_string(k))[r][col];
                    // Layer 0 of the storage has to be the sum over the layers, including layers
                    // that are absent and hold nothing.
                    EXPECT_NEAR(Grid("interception_storage0")[r][col], after, 1e-12);
                    const double evaporation = Grid("interception_evaporation0")[r][col];
                    EXPECT_NEAR(MassBalanceResidual(input[r][col],
                                                    Grid("throughfall0")[r][col] + evaporation,
                                                    stored[cell + 1], after),
                                0.0, 1e-12)
                        << "step " << step << " cell " << r << "," << col;
                    double taken = 0.0;
                    for (int k = 1; k <= L; ++k) {
                        const double e =
                            Grid("interception_evaporation" + std::to_string(k))[r][col];
                        const double t0 = transpirationBefore[k][cell];
                        // Against the interception demand more can evaporate than the plants would
                        // have transpired, so the reduction stops at the old demand: with 0.5 mm
                        // of demand and 1.4 mm evaporated it is 0.5. For the other methods the
                        // evaporation is itself bounded by the transpiration.
                        const double expected =
                            EvaporatesAgainstInterception(c.method) ? std::min(t0, e) : e;
                        EXPECT_NEAR(t0 - potT[k][r][col], expected, 1e-12);
                        taken += expected;
                    }
                    EXPECT_NEAR(transpirationBefore[0][cell] - potT[0][r][col], taken, 1e-12);
                    // Only a full glacier share switches interception off and empties the stores.
                    // The case with a share of 0.4 goes through the ordinary checks alone.
                    if (glacier != nullptr && glacier[r][col] >= 1.0) {
                        EXPECT_EQ(evaporation, 0.0);
                        EXPECT_EQ(after, 0.0);
                    }
                }
            }
        }
        module->ReleaseModule();
    }
}

TEST_F(Interception, ConstructionFailures) {
    struct Case {
        const char* name;
        std::string section;
        const char* dropGrid;  // grid whose pool name is removed
        bool fillPool;
        int code;
        const char* message;
    };
    std::string missingValue = Section(1);
    // Cuts the text at the last "0.35", which removes the layer thickness and the read switch
    // after it, so the section ends where the thickness should stand.
    missingValue.resize(missingValue.rfind("0.35"));
    const std::vector<Case> cases = {
        {"missing value", missingValue, nullptr, false, 17,
         "parameter interception storage maximum water layer thickness for "},
        {"missing demand grid", Section(1), "potential_InterceptionEvap1", false, 33,
         "potential_InterceptionEvap1"},
        {"no water input", Section(11), "precipitation", false, 33, "precipitation"},
        {"full pool", Section(1), nullptr, true, 12, "no free grid left1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        landuse.clear(), lai.clear(), cover.clear(), potT.clear(), potI.clear();
        Build(1);
        if (c.dropGrid != nullptr) {
            // Renaming the entry leaves the grid and its index in place; only the lookup by name
            // fails.
            for (auto& entry : pool) {
                if (entry.HasName(c.dropGrid)) entry.name = std::string("renamed");
            }
        }
        if (c.fillPool) {
            // Takes up the remaining indices, so the inputs are all found but the module has no
            // room for grids of its own.
            for (int i = nextIndex; i <= kMaxGridIndex; ++i) AddGrid("filler", 0.0);
        }
        // Empties the console text, so that a message found below comes from this construction and
        // not from Build or an earlier case.
        consoleStream.str("");
        EXPECT_EQ(Construct(c.section), c.code);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
    }
}

// With the read switch 1 the initial stores come from the layer-0 file and
// its layer names.
TEST_F(Interception, ReadsInitialStoragesOfEveryLayer) {
    Build(2);
    const std::string header =
        "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    // The layer files carry "_Layer_1" and "_Layer_2" before the extension of the name in the
    // section. The total of 3 equals 1 + 2, and only the first column holds water. Layer 1 stays
    // below its capacity with 1.0 mm, so just layer 2 overflows: 2.0 - 1.4 = 0.6.
    for (const auto& [file, value] :
         {std::pair{"is.asc", 3.0}, std::pair{"is_Layer_1.asc", 1.0}, {"is_Layer_2.asc", 2.0}}) {
        std::string text = header;
        for (int r = 0; r < 3; ++r) text += std::to_string(value) + " 0 0 0\n";
        WriteFile(dir / file, text);
    }
    ASSERT_EQ(Construct(Section(1, 0.35, 1)), 0) << console();
    EXPECT_EQ(Grid("interception_storage0")[1][1], 3.0);
    EXPECT_EQ(Grid("interception_storage1")[2][1], 1.0);
    EXPECT_EQ(Grid("interception_storage2")[3][1], 2.0);
    input[1][1] = 0.0;
    module->TimeStep(1, 1, 6, 2001);
    // Capacity 1.4 per layer: layer 2 overflows 0.6 mm into "throughfall0".
    EXPECT_NEAR(Grid("throughfall0")[1][1], 0.6, 1e-12);
}

TEST_F(Interception, OffReadsNothing) {
    Build(1);
    // The section stops after its second value and still gives code 0: with the switch at 0 the
    // file names and parameters are not needed. No result grids are created, and the calls below
    // have to cope with that.
    ASSERT_EQ(Construct("[interception_model]\n0\n60\n"), 0);
    EXPECT_EQ(module->GetInterceptionMethod(), 0);
    EXPECT_EQ(Grid("throughfall0"), nullptr);
    module->TimeStep(1, 1, 6, 2001);
    module->FlushBuffers();
    module->ReleaseModule();
}

}  // namespace

namespace {

// Statistics weight a cell by its non-glacier share: a glacier cell enters
// with 0 at weight 1, whatever passes it.
TEST_F(Interception, StatisticsWeighGlacierCells) {
    Build(1);
    double** glacier = AddGrid("GlacierizedCells", 0.0);
    glacier[1][1] = 1.0;
    ASSERT_EQ(Construct(Section(1, 0.35, 0, 2001)), 0) << console();
    module->SetGlacierGrid(glacier);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) input[r][c] = 5.0;
    module->TimeStep(1, 1, 6, 2001);
    // The full 5 mm pass the glacier cell in the grid, although the statistics count the cell as
    // 0.
    EXPECT_EQ(Grid("throughfall0")[1][1], 5.0);
    module->ReleaseModule();
    const std::vector<std::string> lines =
        quelmo_test::Lines(quelmo_test::ReadFile(dir / "tfstat.txt"));
    // The last line is the row of the single step. Its first value is (4 x 3.6 + 0) / 5 = 2.88;
    // the second is zone 2, whose six cells have no glacier and all give 3.6.
    ASSERT_EQ(lines.size(), 4u);
    // Zone 1: four cells of 3.6 mm and the glacier cell's 0.
    EXPECT_NE(lines[3].find("\t2.88000\t3.60000\t"), std::string::npos) << lines[3];
}

// Several layers: every grid, digit for digit, as each cell stepped through
// its layers in turn (absent layers, glacier cells, a nodata input, a cell
// outside the basin, a leaf area index of 0).
TEST_F(Interception, LayersOfARowEqualTheCellSteps) {
    Build(3);
    double** glacier = AddGrid("GlacierizedCells", 0.0);
    // The special cases sit in different cells, so a mismatch points to its cause: (1, 2) is all
    // glacier, (3, 1) is partly glacier and counts as ordinary, layer 2 is missing in (1, 3) and
    // (3, 3), layer 1 in (3, 2), and layer 3 has no leaves in (2, 1).
    glacier[1][2] = 1.0;
    glacier[3][1] = 0.3;
    landuse[1][1][3] = kNodata;
    landuse[1][3][3] = kNodata;
    landuse[0][3][2] = kNodata;
    lai[2][2][1] = 0.0;
    ASSERT_EQ(Construct(Section(12)), 0) << console();
    module->SetGlacierGrid(glacier);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> amount(0.0, 2.0);
    const auto grid = [&](const char* base, int l) { return Grid(base + std::to_string(l)); };
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        // The expected grids of the step, from the cells' values before it.
        std::vector<std::vector<double>> tf(4), st(4), ev(4), pt(4);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                input[r][c] = r == 3 && c == 4 ? kNodata : amount(random);
                // Fills one element per cell before the cell outside the basin is skipped;
                // otherwise the row-by-row index i would be off by one for all of row 3.
                for (int l = 0; l <= 3; ++l) {
                    potT[l][r][c] = amount(random);
                    potI[l][r][c] = amount(random);
                    pt[l].push_back(potT[l][r][c]);
                    tf[l].push_back(0.0), st[l].push_back(0.0), ev[l].push_back(0.0);
                }
                if (r == 2 && c == 4) continue;  // outside the basin
                const std::size_t i = static_cast<std::size_t>((r - 1) * 4 + c - 1);
                // Missing input counts as no water, so the stores of that cell still evaporate in
                // the step.
                double falling = input[r][c] == kNodata ? 0.0 : input[r][c];
                // On a full glacier all stores drain into the total throughfall. The layers' own
                // throughfall, storage and evaporation stay 0 and the demands are left as they
                // were.
                if (glacier[r][c] >= 1.0) {
                    for (int k = 1; k <= 3; ++k)
                        falling += std::max(0.0, grid("interception_storage", k)[r][c]);
                    tf[0][i] = falling;
                    continue;
                }
                // What leaves one layer is the input of the next, so the layers have to be taken
                // in ascending order.
                for (int k = 1; k <= 3; ++k) {
                    const double s = grid("interception_storage", k)[r][c];
                    if (landuse[k - 1][r][c] == kNodata) {
                        // An absent layer intercepts nothing and gives up what it still holds. Its
                        // storage and evaporation keep the 0 they were filled with.
                        tf[k][i] = falling + std::max(0.0, s);
                    } else {
                        const double l = lai[k - 1][r][c];
                        // A leaf area index of 0 gives capacity 0, so the layer lets all water
                        // through.
                        const InterceptionResult res =
                            InterceptLayer(falling, s, l > 0.0 ? 0.35 * l : 0.0, cover[k - 1][r][c],
                                           pt[k][i], potI[k][r][c], 12);
                        tf[k][i] = res.throughfall, st[k][i] = res.storage,
                        ev[k][i] = res.evaporation;
                        if (res.transpirationTaken > 0.0) {
                            // The total is lowered layer by layer and not by a sum at the end,
                            // because another order of subtraction could round differently and the
                            // comparison is exact.
                            pt[k][i] -= res.transpirationTaken;
                            pt[0][i] -= res.transpirationTaken;
                        }
                    }
                    falling = tf[k][i];
                    ev[0][i] += ev[k][i];
                    st[0][i] += st[k][i];
                }
                tf[0][i] = falling;
            }
        }
        // Runs after the expected values are complete, since it overwrites the stores and demands
        // they are computed from. The new stores then feed the next of the six steps.
        module->TimeStep(step, 1, 6, 2001);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                if (r == 2 && c == 4) continue;
                SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
                const std::size_t i = static_cast<std::size_t>((r - 1) * 4 + c - 1);
                for (int l = 0; l <= 3; ++l) {
                    SCOPED_TRACE(l);
                    // Compares with EXPECT_EQ and no tolerance, so even a reordered sum inside the
                    // module can make this fail.
                    EXPECT_EQ(grid("throughfall", l)[r][c], tf[l][i]);
                    EXPECT_EQ(grid("interception_storage", l)[r][c], st[l][i]);
                    EXPECT_EQ(grid("interception_evaporation", l)[r][c], ev[l][i]);
                    EXPECT_EQ(potT[l][r][c], pt[l][i]);
                }
            }
        }
    }
    module->ReleaseModule();
}

}  // namespace
