// Response-unit mode of the evapotranspiration module: only master cells
// are computed, every member cell of a unit carries its master's values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_pool_fixture.h"
#include "support/test_support.h"
#include "water/etpetr.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

constexpr double kNodata = ModulePool::kNodata;

// Lets a test turn on response-unit mode after construction: as a derived class it can reach the
// flag and the set-up call of the module.
class ResponseUnitModule : public verdunstungsmodellklasse {
  public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    void SetResponseUnitMode() {
        responseUnitFlag = 1;
        SetUpResponseUnits();
    }
};

// Hourly steps with method 1. The values carry no labels, so the order of the lines alone tells
// them apart.
std::string Section() {
    return "[evapotranspiration]\n1\n60\n1\n"
           "0.1 0.12 0.14 0.16 0.18 0.2 1.0 0.18 0.16 0.14 0.12 0.1\n"
           "0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2\n1.0\n"
           "etp.asc\n0\netp.stat 1001\netr.asc\n0\netr.stat 1001\nevap.asc\n0\nevap.stat 1001\n"
           "evar.asc\n0\nevar.stat 1001\nevrs.asc\n0\nevrs.stat 1001\neip.asc\n0\neip.stat 1001\n"
           "rgex.stat 1001\n0.2 0.3 0.3 0.2\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n"
           "3 4 5 6 7 8 8 7 6 5 4 3\n0.7 0.1\ncloudiness.stat 1001\n";
}

// 3 x 4 cells, (3, 1) outside; unit 1 has its master at (1, 1), unit 2 at
// (2, 3). Every cell has its own temperature, radiation and snow, so that a
// member computed for itself would differ from its master.
class EvapotranspirationResponseUnits : public ::testing::Test {
  protected:
    EvapotranspirationResponseUnits() : log(dir / "diag.xml", 4, console), basin(3, 4, {{3, 1}}) {
        basin.Add("[elevation_model]", 500.0);
        basin.Add("albedo", 0.2);
        basin.Add("SurfaceEvaporationResistance", 150.0);
        basin.Add("landuse1", 1.0);
        basin.Add("leaf_area_index1", 2.0);
        basin.Add("root_depth1", 0.5);
        basin.Add("vegetation_coverage_degree1", 0.8);
        basin.Add("SurfaceCanopyResistance1", 60.0);
        basin.Add("SurfaceIntercepResistance1", 10.0);
        basin.Add("RoughnessLength1", 0.1);
        double** temperature = basin.Add("temperature", 0.0);
        basin.Add("wind_speed", 2.0);
        basin.Add("air_humidity", 0.6);
        double** sunshine = basin.Add("sunshine_duration", 0.0);
        double** global = basin.Add("global_radiation", 0.0);
        snow = basin.Add("snowstorage_solid", 0.0);
        // The masters get clearly different inputs: (1, 1) has temperature 13, sunshine 0.2,
        // radiation 265 and snow 0.1, while (2, 3) has 18, 0.5, 355 and 1.8. Sunshine runs from
        // 0.2 to 0.7 and so stays within 0 to 1 in every cell.
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                temperature[r][c] = 10.0 + r + 2.0 * c;
                sunshine[r][c] = 0.1 * (r + c);
                global[r][c] = 200.0 + 40.0 * r + 25.0 * c;
                snow[r][c] = 0.1 * r * c * c;
            }
        }
        // Unit 1 covers five cells and unit 2 six, which with the one outside cell makes twelve.
        // The master grid repeats the unit number at a single cell per unit and is nodata
        // elsewhere.
        Fill("HydrologicResponseUnits", {1, 1, 2, 2,  //
                                         1, 1, 2, 2,  //
                                         kNodata, 1, 2, 2});
        Fill("MasterHydrologicResponseUnits", {1, kNodata, kNodata, kNodata,  //
                                               kNodata, kNodata, 2, kNodata,  //
                                               kNodata, kNodata, kNodata, kNodata});
        WriteFile(dir / "run.ctl", Section());
        ModuleArguments args = basin.Arguments(dir / "run.ctl");
        args.outputDirectory = dir.path().string() + "/";
        args.outputInterval = 1000;
        int error = -1;
        module =
            std::make_unique<ResponseUnitModule>(error, log, basin.registry.Entries(), 200, args);
        // EXPECT instead of ASSERT, because ASSERT returns from the function and cannot be used in
        // a constructor. The mode is set only now, when the module exists and both unit grids are
        // filled.
        EXPECT_EQ(error, 0) << console.str();
        module->SetResponseUnitMode();
    }
    ~EvapotranspirationResponseUnits() override { module->ReleaseModule(); }

    // `values` lists the cells row by row and must hold twelve numbers, while the grid counts from
    // 1. Cell (2, 3) takes values[(2 - 1) * 4 + 3 - 1] = values[6].
    void Fill(const std::string& name, const std::vector<double>& values) {
        double** g = basin.Add(name, 0.0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                g[r][c] = values[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
    }

    // Every member cell holds its master's value of each grid, and the two
    // masters differ (so the copy is not a coincidence of equal inputs).
    void ExpectMembersCarryMasters(const std::vector<std::string>& names) {
        struct Member {
            int r, c, mr, mc;
        };
        // The nine cells that are neither a master nor outside the area, each followed by the
        // master of its unit.
        const Member members[] = {{1, 2, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1},
                                  {3, 2, 1, 1}, {1, 3, 2, 3}, {1, 4, 2, 3},
                                  {2, 4, 2, 3}, {3, 3, 2, 3}, {3, 4, 2, 3}};
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            double** g = basin.Find(name);
            // Ends this helper only, not the calling test; the names after a missing grid are then
            // not checked.
            ASSERT_NE(g, nullptr);
            EXPECT_NE(g[1][1], g[2][3]);
            for (const Member& m : members) {
                SCOPED_TRACE(testing::Message() << "cell " << m.r << "," << m.c);
                // Compared exactly, without a tolerance: a member takes over the computed number
                // and does not arrive at it by a calculation of its own.
                EXPECT_EQ(g[m.r][m.c], g[m.mr][m.mc]);
            }
        }
    }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool basin;
    double** snow = nullptr;
    std::unique_ptr<ResponseUnitModule> module;
};

TEST_F(EvapotranspirationResponseUnits, MembersCarryTheirMastersPotentialGrids) {
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    ExpectMembersCarryMasters({"pot_transpiration0", "pot_transpiration1",
                               "potential_InterceptionEvap0", "potential_InterceptionEvap1",
                               "potential_evaporation", "AspectCorrectedGlobalRadiation",
                               "cloudiness"});
    double** outside = basin.Find("pot_transpiration0");
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside[3][1], kNodata);
}

TEST_F(EvapotranspirationResponseUnits, MembersCarryTheirMastersSnowEvaporation) {
    // The storage grid and the method have to be set before the steps run. The array is the one
    // the pool holds as "snowstorage_solid", so what the module changes in it shows up under that
    // name. SnowEvaporationStep comes second because it works on the demand of the potential step.
    module->SetSnowStorageGrid(snow);
    module->SetSnowMethod(1);
    module->PotentialEvapotranspirationStep(13, 21, 6, 2016);
    module->SnowEvaporationStep(13, 21, 6, 2016);
    // The transpiration demand is served from the snow first.
    double** served = basin.Find("snow_evaporation");
    ASSERT_NE(served, nullptr);
    // Without this check the test could pass on a step in which the first master evaporates no
    // snow.
    EXPECT_GT(served[1][1], 0.0);
    // The snow storage starts out different in each member: (1, 2) has 0.4 against 0.1 in its
    // master (1, 1). Equal values afterwards therefore show that the storage itself is carried
    // over, not just the evaporation taken from it.
    ExpectMembersCarryMasters({"snow_evaporation", "snowstorage_solid", "potential_evaporation"});
}

}  // namespace
