// The vegetation layers of the evapotranspiration module: which layer gives
// the soil evaporation when the stack of a cell has a gap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parameters/multilayer_landuse.h"
#include "support/evapotranspiration_section.h"
#include "support/module_pool_fixture.h"
#include "support/test_support.h"
#include "water/etpetr.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

constexpr double kNodata = ModulePool::kNodata;

const std::string& kSection = quelmo_test::kHourlyEvapotranspirationSection;

// 3 x 4 cells, (3, 1) outside the area, three vegetation layers of equal
// parameters, a summer noon.
class LayerStack : public ::testing::Test {
  protected:
    LayerStack() : log(dir / "diag.xml", 4, console), basin(3, 4, {{3, 1}}) {
        basin.Add("[elevation_model]", 500.0);
        basin.Add("albedo", 0.2);
        basin.Add("SurfaceEvaporationResistance", 150.0);
        basin.Add("soil_storage", 0.8);
        basin.Add("available_soil_moisture", 100.0);
        basin.Add("landuse", 1.0);
        for (int k = 1; k <= 3; ++k) {
            const std::string n = std::to_string(k);
            landuse[k] = basin.Add("landuse" + n, 1.0);
            leafAreaIndex[k] = basin.Add("leaf_area_index" + n, 1.5);
            for (const char* g : {"root_depth", "vegetation_coverage_degree",
                                  "SurfaceCanopyResistance", "SurfaceIntercepResistance"})
                basin.Add(g + n, 0.6);
            basin.Add("RoughnessLength" + n, 0.1);
        }
        basin.Add("temperature", 18.0);
        basin.Add("wind_speed", 2.0);
        basin.Add("air_humidity", 0.6);
        basin.Add("global_radiation", 500.0);
        table.resize(2);
        table[0].SetCode(1);
        ReadMultilayerEntry(table[1], log, "400 three { Landuse_Layers = 1, 2, 3; }");
    }
    ~LayerStack() override {
        if (module) module->ReleaseModule();
    }
    int Construct() {
        WriteFile(dir / "run.ctl", kSection);
        ModuleArguments args = basin.Arguments(dir / "run.ctl");
        args.multilayerTable = table.data();
        args.latitude = 46.95;
        int error = -1;
        module = std::make_unique<verdunstungsmodellklasse>(error, log, basin.registry.Entries(),
                                                            200, args);
        return error;
    }
    double At(const std::string& grid, int r, int c) {
        double** g = basin.Find(grid);
        if (g == nullptr) {
            ADD_FAILURE() << "no grid " << grid;
            return -1.0;
        }
        return g[r][c];
    }
    // Layer k absent from cell (r, c).
    void Remove(int k, int r, int c) { landuse[k][r][c] = leafAreaIndex[k][r][c] = kNodata; }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool basin;
    std::vector<multilayerlanduseclass> table;
    double** landuse[4] = {};
    double** leafAreaIndex[4] = {};
    std::unique_ptr<verdunstungsmodellklasse> module;
};

// A stack of layers 1 and 3 evaporates from the soil once, in layer 3, and
// gives what the same two layers give in layers 1 and 2.
TEST_F(LayerStack, SoilEvaporationOnceAcrossAGap) {
    Remove(2, 1, 2);  // layers 1 and 3
    Remove(3, 1, 3);  // layers 1 and 2
    Remove(2, 2, 4);  // layer 1 alone
    Remove(3, 2, 4);
    ASSERT_EQ(Construct(), 0) << console.str();
    module->PotentialEvapotranspirationStep(12, 21, 6, 2016);
    const double gap = At("potential_evaporation", 1, 2);
    EXPECT_GT(gap, 0.01);
    EXPECT_DOUBLE_EQ(gap, At("potential_evaporation", 1, 3));
    EXPECT_DOUBLE_EQ(At("pot_transpiration3", 1, 2), At("pot_transpiration2", 1, 3));
    EXPECT_DOUBLE_EQ(At("pot_transpiration0", 1, 2), At("pot_transpiration0", 1, 3));
    // The soil under one layer gets more radiation than under two.
    EXPECT_GT(At("potential_evaporation", 2, 4), gap);
    // Layer 0 holds the layers' transpiration and the soil evaporation once.
    for (const auto& [r, c] :
         {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 4}, std::pair{2, 2}}) {
        SCOPED_TRACE(testing::Message() << r << " " << c);
        const double layers = At("pot_transpiration1", r, c) + At("pot_transpiration2", r, c) +
                              At("pot_transpiration3", r, c);
        EXPECT_NEAR(At("pot_transpiration0", r, c), layers + At("potential_evaporation", r, c),
                    1e-12);
    }
}

}  // namespace
