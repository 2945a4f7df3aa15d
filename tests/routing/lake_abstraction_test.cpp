// Abstractions from a lake whose volume the vertical water balance lowers
// within the step: each reports and hands on what the lake gave.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "routing/abfluss.h"
#include "water/water_fixture.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::WriteFile;

std::string Values(double length, double area) {
    return " (kh=2 kv=4 Bm=5 Bf=20 hb=0.3 km=30 kf=10 I=0.002 L=" + std::to_string(length) +
           " A=" + std::to_string(area) + ")\n";
}

// Subbasin 1 holds a lake on two cells of 1 km2, 2 m deep; its element
// abstracts 30 % of the lake's volume to the internal inflow of subbasin 2
// and 30 % to a file, each step computed from the volume the last step
// left.
class LakeAbstraction : public quelmo_test::WaterBasin {
  protected:
    LakeAbstraction() {
        MakeBasin(3, 5, {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        table[0].relativeArea = 15.0;
        for (std::size_t i = 1; i < table.size(); ++i) table[i].relativeArea = table[i].area / 15.0;
        runoffRow.assign(7, 0.1);
        runoffRows = {runoffRow.data(), runoffRow.data()};
        std::vector<double> codes(15, quelmo_test::kNodata);
        codes[0] = codes[1] = 1.0;
        AddGrid("lake_codes", codes);
        AddGrid("zonegrid_soilmodel", {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 1});
        ponding = AddGrid("ponding_storage", 0.0);
        AddGrid("max_ponding_storage", 2000.0);
        evaporation = AddGrid("real_transpiration0", 0.0);
        AddGrid("precipitation", 0.0);
        std::filesystem::current_path(dir.path());
    }
    ~LakeAbstraction() override { std::filesystem::current_path(start); }

    int Start() {
        WriteFile(dir / "run.ctl",
                  "[output_interval]\n24\n0\n0\n0\n[routing_model]\n1\n60\n1 2000 10 2\n"
                  "q.stat 2001\nnone.txt\n0\n0\n"
                  "TG 1 (AE=3, AK=1)\nAL 1 (mode = intern 0 0.3 1e6 mm)\n"
                  "AL 2 (mode = extern out.txt 0 0.3 1e6 mm)\n"
                  "SP 1 (file = sp1.txt V0 = 1e6 C0 = 0 0 0 0 0 0 0 0 0)\n"
                  "TG 2 (AE=3, AK=1)\nZL 1 (mode = intern" +
                      Values(8000, 2) +
                      "end of the descriptions\n"
                      "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 11574074.074074074\n"
                      "\n[lake_model]\n1 on\n1\n0.08\n0.001\n0 readgrids\n");
        ModuleArguments a = Arguments();
        a.endYear = 2001;
        a.endMonth = 6;
        a.endDay = 1;
        a.endHour = 1;
        a.cellsize = 1000.0;
        int error = 0;
        module = std::make_unique<abflussmodellklasse>(error, log, registry.Entries(),
                                                       registry.Size(), a, 0);
        if (error != 0) return error;
        try {
            module->InitLakeGrids(false);
            module->SetSubbasinRunoff(runoffRows.data());
            module->InitRouting();
            module->SetInitialized(1);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    std::filesystem::path start = std::filesystem::current_path();
    double** ponding = nullptr;
    double** evaporation = nullptr;
    std::unique_ptr<abflussmodellklasse> module;
    std::vector<double> runoffRow;
    std::vector<double*> runoffRows;
};

// The vertical balance evaporates half of the lake in every step, so the
// lake holds less than the 60 % its abstractions asked for: the intern one
// (first in order) takes its 30 %, the extern one the rest. What left the
// lake is what the file says and what the inflow received.
TEST_F(LakeAbstraction, WhatLeavesTheLakeIsWhatTheAbstractionsHandOn) {
    ASSERT_EQ(Start(), 0) << console();
    routingclass& source = module->GetElement(1);
    routingclass& receiver = module->GetElement(2);
    SP_class& lake = source.GetReservoir(1);
    ASSERT_TRUE(lake.IsLake());
    double fileAmounts = 0.0, inflowAmounts = 0.0, left = 0.0;
    const double received = receiver.GetTotals().input;
    for (long n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        const double V = lake.GetVolume();
        for (int c = 1; c <= 2; ++c) {
            evaporation[1][c] = ponding[1][c] / 2.0;
            ponding[1][c] -= evaporation[1][c];
        }
        module->TimeStep(n % 24, 1, 6, 2001);
        const double toInflow = source.GetAbstraction(1).GetStepAmount() * 3.0 * 1000.0;
        const double toFile = source.GetAbstraction(2).GetStepAmount() * 3.0 * 1000.0;
        const double taken = lake.GetTerm(kTermAbstr);
        EXPECT_LT(taken, 0.6 * V * (1.0 - 1e-6));  // the lake gave less than was asked
        EXPECT_NEAR(toInflow, 0.3 * V, 1e-6 * V);
        EXPECT_NEAR(toFile + toInflow, taken, 1e-9 * V);
        EXPECT_GE(lake.GetVolume(), 0.0);
        fileAmounts += toFile;
        inflowAmounts += toInflow;
        left += taken;
    }
    EXPECT_GT(fileAmounts, 0.0);
    EXPECT_NEAR(receiver.GetTotals().input - received, inflowAmounts, 1e-8 * inflowAmounts);
    module->FlushBuffers();
    std::istringstream lines(ReadFile(dir / "out.txt"));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    double inFile = 0.0;
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        double y, m, d, h, q;
        row >> y >> m >> d >> h >> q;
        inFile += q * 3600.0;
    }
    EXPECT_NEAR(inFile, fileAmounts, 1e-5 * fileAmounts);  // the file keeps six digits
    EXPECT_NEAR(fileAmounts + inflowAmounts, left, 1e-9 * left);
    module->ReleaseModule();
}

}  // namespace
