#include "water/infilt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "water/infiltration_kernel.h"
#include "water/soil_fixture.h"

namespace {

using quelmo_test::kNodata;
using quelmo_test::SoilControl;

TEST(InfiltrationKernel, Cases) {
    struct Case {
        const char* name;
        double E, K, w, psi, P;
        bool saturated;
        double excess, infiltrated;
        bool saturatedAfter;
    };
    // Saturated from the start with K 1, w psi 2 and E 5: the capacity over
    // the step is 0.5 + sqrt(4 + 0.25) = 2.5616 mm.
    const double capacity = 0.5 + std::sqrt(4.25);
    const std::vector<Case> cases = {
        {"input not above the conductivity", 1.0, 1.0, 0.3, 100, 0.0, true, 0.0, 1.0, false},
        {"no conductivity", 1.0, 0.0, 0.3, 100, 0.0, false, 0.0, 1.0, false},
        {"no fillable porosity", 5.0, 1.0, 0.0, 100, 0.0, false, 0.0, 5.0, false},
        {"saturates later than the step", 2.0, 1.0, 0.5, 10, 0.0, false, 0.0, 2.0, false},
        // ts = (2 / 2) / (2 - 1) = 1: no time left, F = E, yet saturated.
        {"saturates at the end of the step", 2.0, 1.0, 0.5, 4, 0.0, false, 0.0, 2.0, true},
        {"saturated before", 5.0, 1.0, 0.5, 4, 0.0, true, 5.0 - capacity, capacity, true},
        {"macropores take a quarter", 5.0, 1.0, 0.5, 4, 0.25, true, 0.75 * (5.0 - capacity),
         capacity + 0.25 * (5.0 - capacity), true},
        {"macropores take all", 5.0, 1.0, 0.5, 4, 1.0, true, 0.0, 5.0, true},
        {"negative suction counts as 0", 5.0, 1.0, 0.5, -4, 0.0, false, 4.0, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InfiltrationResult r = Infiltrate(c.E, c.K, c.w, c.psi, c.P, c.saturated);
        EXPECT_NEAR(r.excess, c.excess, 1e-12);
        EXPECT_NEAR(r.infiltrated, c.infiltrated, 1e-12);
        EXPECT_EQ(r.saturated, c.saturatedAfter);
        // Nothing is lost: what does not infiltrate is the excess.
        EXPECT_NEAR(r.infiltrated + r.excess, c.E, 1e-12);
    }
}

// Ponding time under constant rain (Mein and Larson 1973) for the silt
// loam of Chow, Maidment and Mays (1988): K 0.65 cm/h, psi 16.7 cm,
// delta theta 0.340. Hourly steps in mm.
TEST(InfiltrationKernel, PondingTimeOfTheSiltLoam) {
    const double K = 6.5;
    const double psi = 167.0;
    const double w = 0.340;
    const InfiltrationResult heavy = Infiltrate(50.0, K, w, psi, 0.0, false);
    EXPECT_NEAR(heavy.pondingTime, 0.170, 1e-3);
    EXPECT_NEAR(heavy.untilPonding, 8.48, 1e-2);
    // At 1 cm/h the surface ponds only after 10.54 h: not in this step.
    const InfiltrationResult light = Infiltrate(10.0, K, w, psi, 0.0, false);
    EXPECT_FALSE(light.saturated);
    EXPECT_NEAR((w * psi / 10.0) / (10.0 / K - 1.0), 10.54, 1e-2);
    // One ponded hour from the start: the closed form gives 3.061 cm (the
    // implicit Green-Ampt equation 3.166 cm).
    const InfiltrationResult ponded = Infiltrate(100.0, K, w, psi, 0.0, true);
    EXPECT_NEAR(ponded.infiltrated, 30.61, 1e-2);
}

class Infiltration : public quelmo_test::SoilBasin {
  protected:
    void Basin() {
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        AddSoilGrids({5, 6, 7, 8, 7, 9, 6, kNodata, 4, 5, 6, 7});
        soils[1].suction = 300.0;
        fillable = AddGrid("fillable_porosity", 0.0);
    }
    static SoilControl Control(int infiltrationSwitch = 1, double interval = 60) {
        SoilControl control;
        control.infiltration = "[infiltration_model]\n" + std::to_string(infiltrationSwitch) +
                               "\n" + std::to_string(interval) +
                               "\ninfex.asc\n0\ninfex.stat 0\nsatt.asc\n0\n0.2\n";
        return control;
    }
    double** fillable = nullptr;
};

// The input splits into what infiltrates and the excess, which the soil
// step adds to the direct runoff of the same step.
TEST_F(Infiltration, ExcessReachesTheDirectRunoff) {
    Basin();
    double** input = AddGrid("precipitation", 30.0);
    double** glacier = AddGrid("glacier", 0.0);
    glacier[3][1] = 1.0;
    AddGrid("lake_codes", {kNodata, kNodata, kNodata, 4, kNodata, kNodata, kNodata, kNodata,
                           kNodata, kNodata, kNodata, kNodata});
    AddGrid("ponding_storage", 0.0);
    AddGrid("max_ponding_storage", 0.0);
    SoilControl control = Control();
    control.infiltration += "[lake_model]\n1\n1\n";
    ASSERT_EQ(Construct(control), 0) << console();
    const int glacierSubbasins[] = {0, 0, 0};
    model->SetGlacierGrids(glacier, glacierSubbasins);
    model->SelectInputGrid(false);
    double** SD = Grid("saturation_deficite");
    double** SUZ = Grid("unsaturated_zone_storage");
    double** excess = Grid("infiltration_excess");
    double** flag = Grid("infiltration_saturation");
    ASSERT_NE(excess, nullptr);
    // Cell (1,1): the fillable porosity from the deficit and the root zone.
    const double expectedW =
        (1.0 - SUZ[1][1] / SD[1][1]) * 0.1 + (1.0 - soilStorage[1][1]) * 100.0 * 0.001 / 0.5;
    for (int step = 1; step <= 3; ++step) {
        std::vector<double> before;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) before.push_back(input[r][c] = 30.0);
        SCOPED_TRACE(step);
        model->TimeStep(step, 1, 6, 2001);
        if (step == 1) {
            EXPECT_NEAR(fillable[1][1], expectedW, 1e-12);
        }
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                if (pool[1].data[r][c] == kNodata) continue;
                const double E = before[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
                const bool forced = (r == 3 && c == 1) || (r == 1 && c == 4);
                if (forced) {
                    EXPECT_EQ(excess[r][c], 0.0);
                    EXPECT_EQ(flag[r][c], 0.0);
                    continue;
                }
                // 30 mm in an hour on 3.6 mm of conductivity: the surface
                // saturates in the first step.
                if (step == 1) {
                    EXPECT_GT(excess[r][c], 0.0);
                    EXPECT_EQ(flag[r][c], 1.0);
                }
                if (excess[r][c] > 0.0) {
                    EXPECT_EQ(flag[r][c], 1.0);
                }
                // The macropore share 0.2 of the excess stays in the input.
                EXPECT_NEAR(input[r][c] + excess[r][c], E, 1e-12);
                EXPECT_GE(Grid("directflow")[r][c], excess[r][c]);
            }
        }
    }
    model->FlushBuffers();
    model->ReleaseModule();
    EXPECT_EQ(model->FindGrid("infiltration_excess", false), 0);
}

TEST_F(Infiltration, SectionCases) {
    struct Case {
        const char* name;
        SoilControl control;
        int code;
        std::string message;
        bool fillablePorosity = true;
    };
    SoilControl off = Control(2);
    SoilControl soilOff = Control(2);
    soilOff.flowControl = 0;
    SoilControl missing = Control();
    missing.infiltration = "";
    const std::vector<Case> cases = {
        {"interval of its own", Control(1, 30), 17,
         "the interval of [infiltration_model] (30 minutes) differs from that of [soil_model] "
         "(60 minutes)"},
        {"switch 2 builds without running", off, 0, ""},
        {"soil model off", soilOff, 47, "Das Infiltrationsmodell kann nur ausgefuehrt werden"},
        {"section missing", missing, 17, "[infiltration_model]; (EOF)not found!"},
        {"no fillable porosity grid", Control(), 33, "fillable_porosity not found in memory",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin();
        double** input = AddGrid("precipitation", 30.0);
        if (!c.fillablePorosity) {
            for (GridPoolEntry& entry : pool) {
                if (entry.name && *entry.name == "fillable_porosity") entry.name = "porosity";
            }
        }
        consoleStream.str("");
        EXPECT_EQ(Construct(c.control), c.code);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
        if (c.code == 0) {
            model->SelectInputGrid(false);
            model->TimeStep(1, 1, 6, 2001);
            EXPECT_EQ(Grid("infiltration_excess")[1][1], 0.0);
            EXPECT_EQ(input[1][1], 30.0);
            model->ReleaseModule();
        }
    }
}

}  // namespace
