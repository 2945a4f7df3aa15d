/*
 * Checks what follows the potential step: SnowEvaporationStep serves the demands from snow and
 * lowers them by what it gave, and RealEvapotranspirationStep draws on soil water or, in lake
 * cells, on ponded water. The fixture writes the demands straight into the module's grids, so the
 * expected amounts can be followed by hand. The last test covers the reading of the lake settings
 * and its error codes. Storage grids are linked or set after the module is built and before the
 * first step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "parameters/multilayer_landuse.h"
#include "support/evapotranspiration_section.h"
#include "support/module_pool_fixture.h"
#include "support/test_support.h"
#include "water/etpetr.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::PoolGrid;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

const std::string& kSection = quelmo_test::kHourlyEvapotranspirationSection;

// 3 x 4 cells, (3, 1) outside the area, two vegetation layers.
class RealStep : public ::testing::Test {
  protected:
    // soil_storage is the filled share of available_soil_moisture, so 0.8 of 100 mm is 80 mm. The
    // weather grids are 1 throughout and do not shape the results, since the tests set the demands
    // themselves.
    RealStep() : log(dir / "diag.xml", 4, console), basin(3, 4, {{3, 1}}) {
        basin.Add("[elevation_model]", 500.0);
        basin.Add("albedo", 0.2);
        basin.Add("SurfaceEvaporationResistance", 150.0);
        soil = basin.Add("soil_storage", 0.8);
        capacity = basin.Add("available_soil_moisture", 100.0);
        basin.Add("landuse", 1.0);
        for (int k = 1; k <= 2; ++k) {
            const std::string n = std::to_string(k);
            for (const char* g :
                 {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                  "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
                basin.Add(g + n, 1.0);
        }
        for (const char* input : {"temperature", "wind_speed", "air_humidity", "global_radiation"})
            basin.Add(input, 1.0);
        // The module gets a pointer into this table, so it must not grow once Construct has run.
        // The second entry names the two layers that the grids with suffix 1 and 2 belong to.
        table.resize(2);
        table[0].SetCode(1);
        ReadMultilayerEntry(table[1], log, "400 two { Landuse_Layers = 1, 2; }");
    }
    ~RealStep() override {
        if (module) module->ReleaseModule();
    }
    // lakeSection is appended to the control file for tests with lakes. Extra grids have to be in
    // the pool before the call. The soil grids are linked only if the constructor reported
    // success.
    int Construct(const std::string& lakeSection = "") {
        WriteFile(dir / "run.ctl", kSection + lakeSection);
        ModuleArguments args = basin.Arguments(dir / "run.ctl");
        args.multilayerTable = table.data();
        int error = -1;
        module = std::make_unique<verdunstungsmodellklasse>(error, log, basin.registry.Entries(),
                                                            200, args);
        if (error == 0) module->LinkSoilStorageGrids();
        return error;
    }
    // Throws on an unknown name, which ends the test as a failure instead of a null access.
    double** Grid(const std::string& name) {
        double** grid = basin.Find(name);
        if (grid == nullptr) throw std::runtime_error("no grid " + name);
        return grid;
    }
    // Sets the demands of every cell as the potential step leaves them.
    void Demands(double layer1, double layer2, double soilEvaporation) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                Grid("pot_transpiration1")[r][c] = layer1;
                Grid("pot_transpiration2")[r][c] = layer2;
                Grid("potential_evaporation")[r][c] = soilEvaporation;
            }
        }
    }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool basin;
    std::vector<multilayerlanduseclass> table;
    double** soil = nullptr;
    double** capacity = nullptr;
    std::unique_ptr<verdunstungsmodellklasse> module;
};

TEST_F(RealStep, SnowServesTheDemandsInOrder) {
    ASSERT_EQ(Construct(), 0) << console.str();
    PoolGrid snow(3, 4, 2.0);
    module->SetSnowStorageGrid(snow.data());
    module->SetSnowMethod(1);
    Demands(1.5, 1.0, 0.4);
    snow.data()[1][2] = 5.0;
    snow.data()[1][3] = 0.0;
    module->SnowEvaporationStep(12, 1, 3, 2016);
    // 2 mm of snow: layer 1 gets 1.5, layer 2 the remaining 0.5.
    EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[2][2], 2.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[2][2], 0.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration2")[2][2], 0.5);
    EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[2][2], 0.4);
    EXPECT_DOUBLE_EQ(snow.data()[2][2], 0.0);
    // Enough snow for every demand; no snow, no change.
    EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[1][2], 2.9);
    // 5 mm of snow cover 1.5 + 1.0 + 0.4 = 2.9 mm, and 2.1 mm remain.
    EXPECT_NEAR(snow.data()[1][2], 2.1, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration2")[1][3], 1.0);
    EXPECT_EQ(Grid("snow_evaporation")[1][3], 0.0);

    // An energy-balance snow method: demands under snow are 0.
    module->SetSnowMethod(6);
    // Set again because the first step lowered the demands; the emptied cell gets new snow as
    // well.
    Demands(1.5, 1.0, 0.4);
    snow.data()[2][2] = 3.0;
    module->SnowEvaporationStep(13, 1, 3, 2016);
    EXPECT_EQ(Grid("pot_transpiration1")[2][2], 0.0);
    EXPECT_EQ(Grid("potential_evaporation")[2][2], 0.0);
    // The snow stays as it was: with this method the step only clears the demands above it.
    EXPECT_EQ(snow.data()[2][2], 3.0);
    EXPECT_EQ(Grid("pot_transpiration1")[1][3], 1.5);
}

// The glacier part's snow serves copies of the demands that the rest of the
// cell left: only the glacier snow changes. It takes all three glacier snow
// grids of the snow module.
class GlacierSnowEvaporation : public RealStep {
  protected:
    // With complete false one of the three glacier snow grids is missing. The evaporation grid
    // starts at 9 so that a test can see whether the step wrote to it. The checks at the end hold
    // in both cases: the ordinary snow gives its 2 mm, and the demands are not scaled by the
    // glacier share of 0.5.
    void Run(bool complete) {
        share = basin.Add("GlacierizedCells", 0.0);
        glacierSnow = basin.Add("SolidSnowStorage_onGlacier", 0.7);
        if (complete) basin.Add("TotalSnowStorage_onGlacier", 0.7);
        glacierEvaporation = basin.Add("SnowEvaporation_onGlacier", 9.0);
        share[2][2] = 0.5;
        share[1][2] = 1.0;
        glacierSnow[1][2] = 5.0;
        // An ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_EQ(Construct(), 0) << console.str();
        module->SetGlacierGrid(share);
        module->SetSnowStorageGrid(snow.data());
        module->SetSnowMethod(1);
        Demands(1.5, 1.0, 0.4);
        module->SnowEvaporationStep(12, 1, 3, 2016);
        EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[2][2], 2.0);
        EXPECT_DOUBLE_EQ(Grid("pot_transpiration2")[2][2], 0.5);
        EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[2][2], 0.4);
    }
    PoolGrid snow{3, 4, 2.0};
    double** share = nullptr;
    double** glacierSnow = nullptr;
    double** glacierEvaporation = nullptr;
};

TEST_F(GlacierSnowEvaporation, ServesTheDemandsLeft) {
    Run(true);
    // 0.5 mm of layer 2 and 0.2 of the soil's 0.4 mm.
    EXPECT_DOUBLE_EQ(glacierEvaporation[2][2], 0.7);
    EXPECT_EQ(glacierSnow[2][2], 0.0);
    // A whole glacier cell: only its glacier part evaporates.
    EXPECT_EQ(Grid("snow_evaporation")[1][2], 0.0);
    // The ordinary snow served nothing here, so the glacier snow meets the full demands of 2.9 mm.
    EXPECT_DOUBLE_EQ(glacierEvaporation[1][2], 2.9);
    EXPECT_NEAR(glacierSnow[1][2], 2.1, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][2], 1.5);
    // No glacier: no glacier part.
    EXPECT_EQ(glacierEvaporation[1][3], 0.0);
    EXPECT_EQ(glacierSnow[1][3], 0.7);
}

TEST_F(GlacierSnowEvaporation, NeedsAllThreeGlacierSnowGrids) {
    Run(false);
    // Still the starting values: without the third grid the glacier part is skipped.
    EXPECT_EQ(glacierEvaporation[2][2], 9.0);
    EXPECT_EQ(glacierSnow[2][2], 0.7);
}

TEST_F(RealStep, SoilWaterLimitsAndBalance) {
    ASSERT_EQ(Construct(), 0);
    Demands(2.0, 1.0, 0.5);
    soil[2][2] = 0.3;  // theta 0.3: half of the demand
    soil[2][3] = 0.3;  // 1 mm x 0.3: the store holds less than theta allows
    capacity[2][3] = 1.0;
    capacity[1][4] = 0.0;  // no usable field capacity: nothing taken
    // Copied before the step, which lowers soil in place. Row 0 and column 0 are padding so that
    // the indices match the grids.
    const std::vector<std::vector<double>> before = {
        {0, 0, 0, 0, 0},
        {0, soil[1][1], soil[1][2], soil[1][3], soil[1][4]},
        {0, soil[2][1], soil[2][2], soil[2][3], soil[2][4]},
        {0, soil[3][1], soil[3][2], soil[3][3], soil[3][4]}};
    // Stands for the snow evaporation of the same step: it has to appear in the total but must not
    // be taken from the soil.
    Grid("snow_evaporation")[2][2] = 0.25;
    module->RealEvapotranspirationStep(12, 1, 7, 2016);
    // This 1.0 and the 0.25 below both follow from theta 0.3 at the start of the step. With 1 mm
    // of the 100 already drawn, theta would be 0.29 and the later part smaller.
    EXPECT_DOUBLE_EQ(Grid("real_transpiration1")[2][2], 1.0);
    // The soil evaporation is reduced by theta / 0.6 like the transpiration:
    // 0.5 mm at theta 0.3 gives 0.25 mm.
    EXPECT_DOUBLE_EQ(Grid("real_evaporation")[2][2], 0.25);
    // Theta would allow 1.0 mm but the store holds 0.3 mm. Layer 1 takes it all, and layer 2 finds
    // nothing.
    EXPECT_DOUBLE_EQ(Grid("real_transpiration1")[2][3], 0.3);
    EXPECT_EQ(soil[2][3], 0.0);
    EXPECT_EQ(Grid("real_transpiration2")[2][3], 0.0);
    EXPECT_EQ(Grid("real_transpiration0")[1][4], 0.0);
    EXPECT_EQ(soil[1][4], before[1][4]);
    EXPECT_EQ(Grid("real_transpiration0")[3][1], -9999.0);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            if (r == 3 && c == 1) continue;
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            // The drop of the filled share times the capacity is the water taken: 0.01 of 100 mm
            // is 1 mm.
            const double taken = (before[r][c] - soil[r][c]) * capacity[r][c];
            const double parts = Grid("real_transpiration1")[r][c] +
                                 Grid("real_transpiration2")[r][c] + Grid("real_evaporation")[r][c];
            EXPECT_NEAR(taken, parts, 1e-12);
            EXPECT_NEAR(Grid("real_transpiration0")[r][c], parts + Grid("snow_evaporation")[r][c],
                        1e-12);
            EXPECT_GE(soil[r][c], 0.0);
        }
    }
}

TEST_F(RealStep, GlacierAndLakeCells) {
    double** glacier = basin.Add("GlacierizedCells", 0.0);
    double** lakes = basin.Add("lake_codes", -9999.0);
    double** ponding = basin.Add("ponding_storage", 0.0);
    glacier[1][2] = 1.0;
    lakes[2][2] = 3.0;
    ponding[2][2] = 2.5;
    lakes[2][3] = 3.0;
    ponding[2][3] = 0.8;  // 1 mm or less: not served as a lake, nor from the soil
    // Lake rows in order: switch on, initialisation method 1, albedo 0.08, roughness 0.001.
    ASSERT_EQ(Construct("[lake_model]\n1\n1\n0.08\n0.001\n0\n"), 0);
    module->SetGlacierGrid(glacier);
    module->ReadLakeModelSection("[lake_model]");
    Demands(2.0, 1.0, 0.5);
    const double soilBefore = soil[2][2];
    const double shallowLakeSoilBefore = soil[2][3];
    module->RealEvapotranspirationStep(12, 1, 7, 2016);
    // Lake: the layer demands come out of the ponding water, 2 then 0.5.
    EXPECT_DOUBLE_EQ(Grid("real_transpiration1")[2][2], 2.0);
    // 2.5 mm of ponding less the 2.0 mm of layer 1 leave 0.5 of the 1.0 mm that layer 2 asks for.
    EXPECT_DOUBLE_EQ(Grid("real_transpiration2")[2][2], 0.5);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration2")[2][2], 0.5);
    EXPECT_EQ(ponding[2][2], 0.0);
    EXPECT_EQ(Grid("real_evaporation")[2][2], 0.0);
    EXPECT_EQ(soil[2][2], soilBefore);
    // The soil of a lake cell is held saturated by the soil model: water
    // taken from it would come from nowhere.
    EXPECT_EQ(ponding[2][3], 0.8);
    EXPECT_EQ(Grid("real_evaporation")[2][3], 0.0);
    EXPECT_EQ(Grid("real_transpiration1")[2][3], 0.0);
    EXPECT_EQ(soil[2][3], shallowLakeSoilBefore);
    // A fully glacierized cell is left alone.
    EXPECT_EQ(Grid("real_transpiration1")[1][2], 0.0);
    EXPECT_EQ(soil[1][2], 0.8);
}

TEST_F(RealStep, LakeSection) {
    // code is the int that the reader throws, or 0 if it returns normally. message is a piece of
    // the log to look for; an empty one skips that check.
    struct Case {
        const char* name;
        bool lakeGrid;
        bool pondingGrid;
        std::string section;
        int code;
        std::string message;
    };
    // Code 17 stands for a missing section or entry, 28 for lakes without a ponding grid, 211 for
    // values out of range. With the switch at 0 the missing ponding grid does not matter.
    const std::vector<Case> cases = {
        {"no lake grid", false, false, "", 0,
         "no LAKE-grid was found in evapotranspiration\nLake modelling is switched off for "
         "evapotranspiration.\n"},
        {"lakes off", true, false, "[lake_model]\n0\n", 0, ""},
        {"no section", true, true, "", 17, "[lake_model]"},
        {"no ponding grid", true, false, "[lake_model]\n1\n1\n0.08\n0.001\n", 28,
         "LAKE-grid was found, but no POND-Grid."},
        {"initialisation method 3", true, true, "[lake_model]\n1\n3\n0.08\n0.001\n", 211,
         "Error in initialization method for [lake_model].\nAllowed values are 1"},
        {"roughness 0", true, true, "[lake_model]\n1\n1\n0.08\n0\n", 211,
         "z0_OpenWater must be above 0 and Albedo_OpenWater within 0..1 (z0_OpenWater 0, "
         "Albedo_OpenWater 0.08)"},
        {"albedo above 1", true, true, "[lake_model]\n1\n2\n1.5\n0.01\n", 211,
         "(z0_OpenWater 0.01, Albedo_OpenWater 1.5)"},
        {"missing roughness", true, true, "[lake_model]\n1\n2\n0.08\n", 17, "z0_OpenWater for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old module goes before the pool it works on is replaced. Pointers that the fixture
        // took from the first pool, such as soil, must not be used from here on.
        if (module) module->ReleaseModule();
        module.reset();
        basin = ModulePool(3, 4, {{3, 1}});
        basin.Add("[elevation_model]", 500.0);
        basin.Add("temperature", 1.0);
        basin.Add("sunshine_duration", 0.5);
        if (c.lakeGrid) basin.Add("lake_codes", 1.0);
        if (c.pondingGrid) basin.Add("ponding_storage_top", 0.0);
        // Wendling needs few grids; the lake section is read with the module off too.
        WriteFile(dir / "run.ctl", "[evapotranspiration]\n0\n1440\n" + c.section);
        int error = -1;
        module = std::make_unique<verdunstungsmodellklasse>(error, log, basin.registry.Entries(),
                                                            200, basin.Arguments(dir / "run.ctl"));
        ASSERT_EQ(error, 0);
        // Drops what the constructor logged, so that only messages of the lake section are
        // searched.
        console.str("");
        int code = 0;
        try {
            module->ReadLakeModelSection("[lake_model]");
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << console.str();
        if (!c.message.empty()) {
            EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        }
    }
}

}  // namespace
