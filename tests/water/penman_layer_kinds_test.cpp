// The potential step of one and of two vegetation layers has a cell of its
// own; it gives digit for digit what the general layer loop gives for a
// stack whose lower layers are absent, in night, day and split steps.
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

// 3 x 4 cells, (3, 1) outside the area, with `layers` vegetation layers of
// which layers 1..`present` are present. Cell (2, 2) has no layer and cell
// (1, 4) no temperature; with two present layers, (1, 2) lacks layer 2 and
// (2, 3) layer 1. The other cells differ in leaf area and elevation.
struct Basin {
    Basin(int layers, int present) : log(dir / "diag.xml", 4, console), pool(3, 4, {{3, 1}}) {
        double** elevation = pool.Add("[elevation_model]", 500.0);
        pool.Add("albedo", 0.2);
        pool.Add("SurfaceEvaporationResistance", 150.0);
        pool.Add("soil_storage", 0.8);
        pool.Add("available_soil_moisture", 100.0);
        pool.Add("landuse", 1.0);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            double** landuse = pool.Add("landuse" + n, k <= present ? 1.0 : kNodata);
            double** leaves = pool.Add("leaf_area_index" + n, 1.5);
            for (const char* g : {"root_depth", "vegetation_coverage_degree",
                                  "SurfaceCanopyResistance", "SurfaceIntercepResistance"})
                pool.Add(g + n, 0.6);
            pool.Add("RoughnessLength" + n, 0.1);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    leaves[r][c] = 0.5 * r + 0.25 * c + 0.3 * k;
                    elevation[r][c] = 300.0 + 97.0 * r + 31.0 * c;
                }
            landuse[2][2] = kNodata;
            if (present == 2 && k == 2) landuse[1][2] = kNodata;
            if (present == 2 && k == 1) landuse[2][3] = kNodata;
        }
        pool.Add("temperature", 18.0)[1][4] = kNodata;
        pool.Add("wind_speed", 2.0);
        pool.Add("air_humidity", 0.6);
        pool.Add("global_radiation", 500.0);
        if (layers > 1) {
            table.resize(2);
            table[0].SetCode(1);
            ReadMultilayerEntry(table[1], log,
                                layers == 2 ? "400 two { Landuse_Layers = 1, 2; }"
                                            : "400 three { Landuse_Layers = 1, 2, 3; }");
        }
        WriteFile(dir / "run.ctl", kSection);
        ModuleArguments args = pool.Arguments(dir / "run.ctl");
        args.multilayerTable = table.empty() ? nullptr : table.data();
        args.latitude = 46.95;
        int error = -1;
        module = std::make_unique<verdunstungsmodellklasse>(error, log, pool.registry.Entries(),
                                                            200, args);
        EXPECT_EQ(error, 0) << console.str();
    }
    ~Basin() { module->ReleaseModule(); }

    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool pool;
    std::vector<multilayerlanduseclass> table;
    std::unique_ptr<verdunstungsmodellklasse> module;
};

TEST(PenmanLayerKinds, FewLayersEqualTheStackWithoutLowerLayers) {
    for (const int present : {1, 2}) {
        SCOPED_TRACE(testing::Message() << present << " layers");
        Basin few(present, present);
        Basin stack(3, present);
        // Night, the morning and evening hours that hold both parts, and day.
        for (const long hour : {0L, 3L, 4L, 5L, 6L, 12L, 18L, 19L, 20L, 21L, 23L}) {
            SCOPED_TRACE(testing::Message() << "hour " << hour);
            few.module->PotentialEvapotranspirationStep(hour, 21, 6, 2016);
            stack.module->PotentialEvapotranspirationStep(hour, 21, 6, 2016);
            std::vector<std::string> grids = {"potential_evaporation"};
            for (int k = 0; k <= present; ++k) {
                grids.push_back("pot_transpiration" + std::to_string(k));
                grids.push_back("potential_InterceptionEvap" + std::to_string(k));
            }
            for (const std::string& grid : grids) {
                double** a = few.pool.Find(grid);
                double** b = stack.pool.Find(grid);
                ASSERT_TRUE(a != nullptr && b != nullptr) << grid;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                        EXPECT_EQ(a[r][c], b[r][c]) << grid << " " << r << " " << c;
            }
        }
    }
}

}  // namespace
