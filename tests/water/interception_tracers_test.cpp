// The interception's tracer set-up: each tracer's input flux is the first
// of the snow model's, the irrigation's and the input's flux grids.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/tracerclass.h"
#include "water/interzep.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::kNodata;
using quelmo_test::WriteFile;

// Adds the grids for one vegetation layer, with the demand grids of layers 0 and 1, but no tracer
// flux grid. A test therefore adds the flux grid it wants before it calls InitOneTracer.
class InterceptionTracers : public quelmo_test::WaterBasin {
  protected:
    InterceptionTracers() {
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        AddGrid("landuse1", 1.0);
        AddGrid("leaf_area_index1", 4.0);
        AddGrid("vegetation_coverage_degree1", 0.8);
        for (int l = 0; l <= 1; ++l) {
            AddGrid("pot_transpiration" + std::to_string(l), 0.0);
            AddGrid("potential_InterceptionEvap" + std::to_string(l), 0.0);
            AddGrid("real_transpiration" + std::to_string(l), 0.0);
        }
        AddGrid("precipitation", 0.0);
        tracers[1].name = "chl";
        tracers[1].path = dir.path().string() + "/";
        tracers[1].statext = "stc";
        tracers[1].gridext = "asc";
    }
    // Constructs the module and sets up one tracer; returns InitTracers' code.
    int InitOneTracer() {
        WriteFile(dir / "run.ctl",
                  "[interception_model]\n1\n60\n1\ntf.asc\n0\ntfstat.txt 0\nie.asc\n0\n"
                  "iestat.txt 0\nis.asc\n0\nisstat.txt 0\n0.35\n0\n");
        int error = 0;
        // The assignment builds the new module before it destroys the old one, so on a second call
        // the old module is still alive here; the test has by then called FreeTracers and
        // ReleaseModule on it.
        module = std::make_unique<interzeptionsmodellklasse>(error, log, registry.Entries(),
                                                             registry.Size(), Arguments());
        EXPECT_EQ(error, 0) << console();
        module->InitTracers(error, 1, tracers, registry.Entries(), registry.Size());
        return error;
    }

    // Tracers count from 1: element 1 is the one filled in, and the count passed to InitTracers is
    // 1.
    tracerclass tracers[2];
    std::unique_ptr<interzeptionsmodellklasse> module;
};

TEST_F(InterceptionTracers, InputFluxOfEachTracerIsRequired) {
    // Without a flux grid the set-up ends with 33, the code that a missing demand grid gives at
    // construction too. The irrigation's grid alone is then enough for 0.
    EXPECT_EQ(InitOneTracer(), 33);
    module->FreeTracers();
    module->ReleaseModule();
    AddGrid("concflux_tracer_1_irrigation", 0.0);
    EXPECT_EQ(InitOneTracer(), 0) << console();
    module->FreeTracers();
    module->ReleaseModule();
}

}  // namespace
