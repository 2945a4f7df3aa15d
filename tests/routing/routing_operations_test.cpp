// The routing module's operations for callers outside the run: the network
// and the area record, the routed values and a bound river-flow table, and
// the storage mismatch failure.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::WriteFile;

// Five subbasins on 3 x 5 cells of 1 km2: 1 and 3 flow into 2 and 4, 2
// and 3 into 4, 4 into the outlet 5; element 4 has the factor 0.9.
class RoutingOperations : public quelmo_test::WaterBasin {
  protected:
    RoutingOperations() {
        // Codes 1 to 5 cover 3, 3, 3, 2 and 4 cells, so the areas add up downstream to AE = 3, 6,
        // 3, 11 and 15 km2. A changed cell here needs the AE values in Build and the expected
        // areas below changed with it.
        MakeBasin(3, 5, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        // Entry 0 carries the total area of 15 km2, while the zones carry fractions of it, such as
        // 3 / 15 = 0.2 for zone 1.
        table[0].relativeArea = 15.0;
        for (std::size_t i = 1; i < table.size(); ++i) table[i].relativeArea = table[i].area / 15.0;
    }

    // Writes a fresh run.ctl and constructs the module from it; `flow` is the flow control switch,
    // 1 for routing and 0 for none. The result is the error code set by the constructor, which the
    // tests need to be 0 before they use `module`.
    int Build(int flow) {
        const std::string channel =
            " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=20000 A=6)\n";
        WriteFile(dir / "run.ctl",
                  "[output_interval]\n24\n0\n0\n0\n[routing_model]\n" + std::to_string(flow) +
                      " flow control\n60 time step\n1 2000 10 2 qmin qmax n nsub\n"
                      "q.stat 2001 statistics\nnone.txt observed\n0\n0 r-square offset\n"
                      "TG 1 (AE=3, AK=1)\nTG 2 (AE=6, AK=1)\nOL 1" +
                      channel + "TG 3 (AE=3, AK=1)\nTG 4 (AE=11, AK=0.9)\nOL 2" + channel + "OL 3" +
                      channel + "TG 5 (AE=15, AK=1)\nOL 4" + channel + "end of the descriptions\n");
        ModuleArguments a = Arguments();
        a.startYear = a.endYear = 2001;
        a.startMonth = a.endMonth = 6;
        a.startDay = a.endDay = 1;
        a.startHour = a.endHour = 1;
        // 1000 m cells match the 1 km2 per cell that the AE values in the control file assume.
        a.cellsize = 1000.0;
        int error = 0;
        module = std::make_unique<abflussmodellklasse>(error, log, registry.Entries(),
                                                       registry.Size(), a, 0);
        return error;
    }

    std::unique_ptr<abflussmodellklasse> module;
};

TEST_F(RoutingOperations, TopologyAndAreasOfTheNetwork) {
    ASSERT_EQ(Build(1), 0) << console();
    const RoutingTopology topology = module->GetTopology();
    // Zone indices equal the codes here.
    EXPECT_EQ(std::vector<int>(topology.upstream.begin(), topology.upstream.end()),
              (std::vector<int>{1, 2, 3, 4}));
    // The vector is indexed by zone. Entry 0 stands for no zone, and the outlet 5 has 0 because
    // nothing lies below it.
    EXPECT_EQ(std::vector<int>(topology.downstream.begin(), topology.downstream.end()),
              (std::vector<int>{0, 2, 4, 4, 5, 0}));
    EXPECT_EQ(std::vector<int>(topology.elementOfZone.begin(), topology.elementOfZone.end()),
              (std::vector<int>{0, 1, 2, 3, 4, 5}));
    const RoutingAreas* areas = module->GetSubbasinAreas();
    ASSERT_NE(areas, nullptr);
    // An element's relative area is that of everything it takes in.
    const std::vector<double> relA = {15.0, 3 / 15.0, 6 / 15.0, 3 / 15.0, 11 / 15.0, 1.0};
    // Element 4 takes its 0.9 from AK in the control text. It leaves relA at 11 / 15, so the
    // factor is kept apart from the area.
    const std::vector<double> fac = {1.0, 1.0, 1.0, 1.0, 0.9, 1.0};
    for (std::size_t z = 0; z < relA.size(); ++z) {
        SCOPED_TRACE(z);
        EXPECT_NEAR(areas->relA[z], relA[z], 1e-12);
        EXPECT_EQ(areas->fac[z], fac[z]);
    }
    // The first module is released before the second Build replaces the pointer and rewrites
    // run.ctl.
    module->ReleaseModule();
    // Switched off, nothing is handed out.
    ASSERT_EQ(Build(0), 0) << console();
    EXPECT_TRUE(module->GetTopology().upstream.empty());
    EXPECT_TRUE(module->GetTopology().downstream.empty());
    EXPECT_EQ(module->GetSubbasinAreas(), nullptr);
    EXPECT_EQ(module->GetRoutedDischarge(), nullptr);
    EXPECT_EQ(module->GetReservoirContent(), nullptr);
}

TEST_F(RoutingOperations, BoundRiverflowTableTakesEachElementsDischarge) {
    ASSERT_EQ(Build(1), 0) << console();
    // Columns count from 1: subbasins 1 to 5 get 0.5 to 2.5, and column 0 stays unused.
    std::vector<double> row0 = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 0.0};
    std::vector<double> row1(7, 0.0);
    std::vector<double*> runoff = {row0.data(), row1.data()};
    module->InitLakeGrids(false);
    module->SetSubbasinRunoff(runoff.data());
    module->InitRouting();
    // The -1 marks cells that were not written; row 0 must still hold it at the end, since no
    // element has the number 0.
    std::vector<std::vector<double>> flows(6, std::vector<double>(1, -1.0));
    std::vector<double*> tableRows;
    for (auto& r : flows) tableRows.push_back(r.data());
    module->SetRiverflowTable(tableRows.data());
    module->SetInitialized(1);
    for (long n = 0; n < 5; ++n) module->TimeStep(n, 1, 6, 2001);
    double* const* S = module->GetRoutedDischarge();
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S, module->GetStepValues());
    // Element e's row: its subbasin's column in m3/s over its area / f.
    const std::vector<double> area = {3.0, 6.0, 3.0, 11.0 / 0.9, 15.0};  // [km2]
    for (int e = 1; e <= 5; ++e) {
        SCOPED_TRACE(e);
        // 1 mm on 1 km2 in 60 min is 1000 m3 / 3600 s = 0.27778 m3/s, which is 16.6666667 / 60.
        // The rounded constant matters: an exact 1000 / 60 differs by about 2e-9 of the value,
        // which can exceed the tolerance. Element 4 uses 11 / 0.9 = 12.22 km2.
        EXPECT_NEAR(flows[static_cast<std::size_t>(e)][0],
                    S[0][e] * area[static_cast<std::size_t>(e - 1)] * 16.6666667 / 60.0, 1e-12);
    }
    EXPECT_EQ(flows[0][0], -1.0);
    module->ReleaseModule();
}

TEST_F(RoutingOperations, StorageMismatchEndsTheRun) {
    ASSERT_EQ(Build(1), 0) << console();
    int code = 0;
    try {
        // The error is thrown as a plain int, so `code` stays 0 and the check below fails if the
        // call returns normally.
        module->StorageMismatchError("number of elements", 5, 4);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 72);
    EXPECT_NE(console().find("error in storage file content reading number of elements:\nvalue in "
                             "actual control is:   5\nbut value in storage file is: 4\nQuelmo "
                             "throws..."),
              std::string::npos)
        << console();
    module->ReleaseModule();
}

}  // namespace
