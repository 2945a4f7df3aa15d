// The real step's statistics, added zone by zone through the module's
// passes, equal a loop over every cell in row order that applies the
// counting rules cell by cell, digit for digit: full glacier cells left
// out, glacier shares clamped to [0, 1], absent layers counting 0 with
// weight 1, the soil evaporation only where a layer is present.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"
#include "support/module_pool_fixture.h"
#include "support/test_support.h"
#include "water/etpetr.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Grid cells are addressed from 1, so rows run 1 to 4 and columns 1 to 7. FillCells numbers these
// 28 cells row by row; changing either size moves the glacier shares and large values to other
// cells.
constexpr int kRows = 4;
constexpr int kColumns = 7;
constexpr double kNodata = ModulePool::kNodata;

const std::string kSection =
    "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\n"
    "etp\n0\netp.s 0\netr\n0\netr.s 2001\nev\n0\nev.s 0\ner\n0\ner.s 2001\nes\n0\nes.s 2001\n"
    "eip\n0\neip.s 0\nrg.s 0\n0.2 0.3 0.3 0.2\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n"
    "3 4 5 6 7 8 8 7 6 5 4 3\n0.7 0.1\n\n";

// The module with its real step's statistics passes opened up.
class RealStatisticsProbe : public verdunstungsmodellklasse {
  public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;

    // Comes before TakeZoneSums and AddStatistics in a step; the test closes the step with EndStep
    // on the same files.
    void BeginStatistics() {
        for (zonalstatistic* file : Files()) file->BeginStep();
    }
    // Adds the cells as they stand.
    void AddStatistics(bool rowsWritten) {
        // The tasks are built once, before the team starts, and captured by reference, so the
        // threads work from one shared description that outlives the team's run.
        const RealStatisticsTasks tasks = RealStatisticsOfStep(true, rowsWritten);
        RunRowTeam(true, [&](RowTeam& team) { AddRealStatistics(tasks, team); });
    }
    // Real transpiration of layers 0..L, real evaporation, snow evaporation.
    std::vector<zonalstatistic*> Files() {
        // The order is a contract: indexes 0 to 2 are transpiration, 3 real evaporation, 4 snow
        // evaporation. FillCells and RowOrderSums list their grids the same way, and RowOrderSums
        // singles out index 3. The pointers are borrowed from the module and end with it.
        std::vector<zonalstatistic*> files;
        for (Statistics& s : realTranspirationStats) files.push_back(s.file.get());
        files.push_back(realEvaporationStats.file.get());
        files.push_back(snowEvaporationStats.file.get());
        return files;
    }
};

class RealStatistics : public ::testing::Test {
  protected:
    // Grids are registered here because Construct hands the registry's entries to the module; the
    // log can take dir and console because both are declared before it.
    RealStatistics() : log(dir / "diag.xml", 4, console), basin(kRows, kColumns, {{3, 1}}) {
        basin.Add("[elevation_model]", 500.0);
        basin.Add("albedo", 0.2);
        basin.Add("SurfaceEvaporationResistance", 150.0);
        basin.Add("soil_storage", 0.8);
        basin.Add("available_soil_moisture", 100.0);
        basin.Add("landuse", 1.0);
        for (int k = 1; k <= kLayers; ++k) {
            const std::string n = std::to_string(k);
            for (const char* g :
                 {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                  "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
                basin.Add(g + n, 1.0);
        }
        for (const char* input : {"temperature", "wind_speed", "air_humidity", "global_radiation"})
            basin.Add(input, 1.0);
        glacier = basin.Add("GlacierizedCells", 0.0);
        // The second entry names two layers, in step with kLayers and with the transpiration grids
        // 0 to 2 that the test looks up.
        table.resize(2);
        table[0].SetCode(1);
        ReadMultilayerEntry(table[1], log, "400 two { Landuse_Layers = 1, 2; }");
    }
    // The module is empty if a test ends before Construct builds it. ReleaseModule runs here while
    // the grids, table and log it was given still exist.
    ~RealStatistics() override {
        if (module) module->ReleaseModule();
    }
    void Construct() {
        // One module per fixture: assigning a second would destroy the first without its
        // ReleaseModule call.
        ASSERT_FALSE(module);
        WriteFile(dir / "run.ctl", kSection);
        ModuleArguments args = basin.Arguments(dir / "run.ctl");
        args.outputDirectory = dir.path().string() + "/";
        // A raw pointer into the vector, so the table must not be resized once the module has been
        // given it.
        args.multilayerTable = table.data();
        // Starts nonzero, so a constructor that never sets the code also fails the check below.
        int error = -1;
        module =
            std::make_unique<RealStatisticsProbe>(error, log, basin.registry.Entries(), 200, args);
        ASSERT_EQ(error, 0) << console.str();
        module->LinkSoilStorageGrids();
        module->SetSnowStorageGrid(snow.data());
    }
    // Throws on an unknown name, so a misspelt or unregistered grid is reported by name instead of
    // being dereferenced as null.
    double** Grid(const std::string& name) {
        double** grid = basin.Find(name);
        if (grid == nullptr) throw std::runtime_error("no grid " + name);
        return grid;
    }

    // Values whose sums depend on the order of the additions; layers absent
    // from some cells (layer 2 from three, both layers from one, one land
    // use below nodata); glacier shares of every kind.
    void FillCells(bool zeroWhereAbsent) {
        double** landuse1 = Grid("landuse1");
        double** landuse2 = Grid("landuse2");
        landuse2[1][2] = kNodata;
        landuse2[2][5] = kNodata;
        // Absence means "not above nodata", not "equal to nodata". A pass testing for equality
        // would take this cell's layer as present and its sums would differ.
        landuse2[4][7] = -10000.0;
        // The one cell without any layer, which the soil evaporation must skip. It is cell n = 10
        // with share 1.0 (10 % 8 = 2), so with the glacier grid it is already left out as full
        // ice; the layer rule decides only in the cases without that grid.
        landuse1[2][3] = kNodata;
        landuse2[2][3] = kNodata;
        // Picked by n % 8, so 28 cells use each share at least three times. 1.0 and 1.5 drop the
        // cell, -0.2 acts as 0, and 0.999 still leaves a small ice-free part.
        const double shares[] = {0.0, 0.3, 1.0, 1.5, -0.2, 0.7, 0.0, 0.999};
        const std::vector<double**> values = {
            Grid("real_transpiration0"), Grid("real_transpiration1"), Grid("real_transpiration2"),
            Grid("real_evaporation"), Grid("snow_evaporation")};
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                const int n = (r - 1) * kColumns + c;
                glacier[r][c] = shares[n % 8];
                for (std::size_t i = 0; i < values.size(); ++i) {
                    // Mixes magnitudes so that rounding exposes the order. Cell 5 of transpiration
                    // 0 holds 5e15, where neighbouring doubles lie 1 apart: adding the 0.1 of cell
                    // 1 to it alone changes nothing, while small values added together first can
                    // still count.
                    const double big = (n + static_cast<int>(i)) % 5 == 0 ? 1e16 : 1.0;
                    values[i][r][c] = big * (0.1 * n + 0.37 * static_cast<double>(i)) *
                                      ((n % 3 == 0) ? -1.0 : 1.0);
                }
                // Without this step absent layers keep their nonzero values, so a pass that added
                // them would miss the expected sums. The cases with rows written get zeros there
                // instead. Each call refills the values first, so zeros from an earlier case do
                // not linger.
                if (!zeroWhereAbsent) continue;
                if (!(landuse1[r][c] > kNodata)) values[1][r][c] = 0.0;
                if (!(landuse2[r][c] > kNodata)) values[2][r][c] = 0.0;
            }
        }
    }

    // The sums of zone 1 from a loop over every cell in row order.
    std::vector<zonalstatistic::ZoneSums> RowOrderSums(bool withGlacier,
                                                       std::vector<zonalstatistic::ZoneSums> sums) {
        // Must list the grids in the order of Files(), since sums[i] is compared with file i.
        const std::vector<double**> values = {
            Grid("real_transpiration0"), Grid("real_transpiration1"), Grid("real_transpiration2"),
            Grid("real_evaporation"), Grid("snow_evaporation")};
        // A null entry means the quantity belongs to no single layer and skips the absence test;
        // soil evaporation has its own rule further down.
        const std::vector<double**> layers = {nullptr, Grid("landuse1"), Grid("landuse2"), nullptr,
                                              nullptr};
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                if (basin.zone[r][c] == kNodata) continue;
                const double g = withGlacier ? glacier[r][c] : 0.0;
                // Leaves before any addition, so a full glacier cell contributes neither value nor
                // weight, not even the zero of an absent layer.
                if (g >= 1.0) continue;
                const double share = g < 0.0 ? 0.0 : (g > 1.0 ? 1.0 : g);
                const bool anyLayer =
                    Grid("landuse1")[r][c] > kNodata || Grid("landuse2")[r][c] > kNodata;
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const zonalstatistic::CellWeight w{};
                    // An absent layer takes the full weight 1 whatever the glacier share, so the
                    // cell is not split into ice and ice-free parts.
                    if (layers[i] != nullptr && !(layers[i][r][c] > kNodata)) {
                        zonalstatistic::AddTo(sums[i], 0.0, 1.0, w);
                        continue;
                    }
                    if (i == 3 && !anyLayer) continue;
                    // A share of 0.3 adds the value with weight 0.7, then 0 with weight 0.3. The
                    // two additions stay separate and in this order because the results are
                    // compared exactly.
                    zonalstatistic::AddTo(sums[i], values[i][r][c], 1.0 - share, w);
                    if (share > 0.0) zonalstatistic::AddTo(sums[i], 0.0, share, w);
                }
            }
        }
        return sums;
    }

    static constexpr int kLayers = 2;
    // Declaration order matters: the log is built from dir and console, and the module, declared
    // last, is destroyed first, before the grids and table it points to.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool basin;
    std::vector<multilayerlanduseclass> table;
    quelmo_test::PoolGrid snow{kRows, kColumns, 0.0};
    double** glacier = nullptr;
    std::unique_ptr<RealStatisticsProbe> module;
};

TEST_F(RealStatistics, ZoneSumsEqualTheRowOrderLoop) {
    struct Case {
        const char* name;
        bool withGlacier;
        bool rowsWritten;
    };
    // The two switches in all four combinations; they run on one module, so each pass through the
    // loop sets the glacier grid and the cell values anew.
    const Case cases[] = {{"glacier shares", true, false},
                          {"glacier shares, rows written", true, true},
                          {"no glacier grid", false, false},
                          {"no glacier grid, rows written", false, true}};
    Construct();
    // The thread count is a process-wide setting, kept here and put back at the end so that later
    // tests are not affected.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    long hour = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        module->SetGlacierGrid(test.withGlacier ? glacier : nullptr);
        FillCells(test.rowsWritten);
        module->BeginStatistics();
        const std::vector<zonalstatistic*> files = module->Files();
        // The sums as they stand after BeginStep and before any cell. The row loop continues from
        // a copy of them, so both sides share a starting point.
        std::vector<zonalstatistic::ZoneSums> start(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            ASSERT_TRUE(files[i]->TakeZoneSums(1, start[i]));
        module->AddStatistics(test.rowsWritten);
        const std::vector<zonalstatistic::ZoneSums> expected =
            RowOrderSums(test.withGlacier, start);
        ASSERT_EQ(files.size(), expected.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "file " << files[i]->FileName());
            zonalstatistic::ZoneSums sums;
            ASSERT_TRUE(files[i]->TakeZoneSums(1, sums));
            // Exact comparison on purpose: a tolerance would hide a changed order of additions.
            EXPECT_EQ(sums.area, expected[i].area);
            EXPECT_EQ(sums.cellCount, expected[i].cellCount);
            EXPECT_EQ(sums.weightSum, expected[i].weightSum);
        }
        // Closes the step before the next case begins one; the rising hour gives the four cases
        // distinct times.
        for (zonalstatistic* file : files) file->EndStep(2016, 7, 1, ++hour);
    }
    omp_set_num_threads(threads);
}

}  // namespace
