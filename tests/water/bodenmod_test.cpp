#include "water/bodenmod.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "water/soil_fixture.h"

namespace {

using quelmo_test::kNodata;
using quelmo_test::MassBalanceResidual;
using quelmo_test::SoilControl;

// Two subbasins on 3 x 4 cells, one cell outside.
class SoilModel : public quelmo_test::SoilBasin {
  protected:
    void Basin() {
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        AddSoilGrids({5, 6, 7, 8, 7, 9, 6, kNodata, 4, 5, 6, 7});
    }
};

// lambda, the cell deficits SD_i = SDmean - m (TI_i - lambda), the initial
// runoff and the converted parameters, by hand.
TEST_F(SoilModel, ConstructionByHand) {
    Basin();
    AddGrid("precipitation", 0.0);
    SoilControl control;
    control.timeStep = 30;
    control.rows[3] = "0.0005 2";   // k_ELS_QD [h]
    control.rows[5] = "0.0001 10";  // k_ELS_QI [h]
    ASSERT_EQ(Construct(control), 0) << console();
    // Subbasin 1: TI 5, 6, 7, 9, 4: lambda 31/5.
    const double lambda1 = 31.0 / 5.0;
    EXPECT_NEAR(model->lambda[1], lambda1, 1e-12);
    EXPECT_NEAR(model->lambda[2], (7 + 8 + 6 + 5 + 6 + 7) / 6.0, 1e-12);
    EXPECT_EQ(model->m[1], 20.0);
    EXPECT_EQ(model->k_ELS_QD[1], 60.0);
    EXPECT_EQ(model->k_ELS_QD[2], 120.0);
    EXPECT_NEAR(model->k_ELS_QI[1], std::exp(-30.0 / 60.0), 1e-15);
    EXPECT_NEAR(model->k_ELS_QI[2], std::exp(-30.0 / 600.0), 1e-15);
    EXPECT_NEAR(model->alpha[1], 0.01 * 0.5, 1e-15);
    EXPECT_NEAR(model->Pgrenz[1], 2.0 * std::pow(0.5, 0.6), 1e-15);
    // SDini 0.3 of nFK 100 mm everywhere: SDmean 30.
    EXPECT_NEAR(model->SDmean[1], 30.0, 1e-12);
    double** SD = Grid("saturation_deficite");
    EXPECT_NEAR(SD[1][1], 30.0 - 20.0 * (5.0 - lambda1), 1e-12);
    EXPECT_NEAR(SD[2][2], 30.0 - 20.0 * (9.0 - lambda1), 1e-12);
    EXPECT_NEAR(SD[3][1], 30.0 - 20.0 * (4.0 - lambda1), 1e-12);
    EXPECT_EQ(SD[2][4], kNodata);
    EXPECT_NEAR(topographic[2][2], 20.0 * (9.0 - lambda1), 1e-12);
    // 1e-6 m/s over 30 minutes: 1.8 mm.
    EXPECT_NEAR(conductivity[1][1], 1.8, 1e-12);
    EXPECT_EQ(conductivity[2][4], kNodata);
    const double QB0 = 6e7 * 30 * 1e-8 * std::exp(-lambda1);
    EXPECT_NEAR(model->QB0[1], QB0, 1e-15);
    EXPECT_NEAR(model->QB[1], QB0 * std::exp(-30.0 / 20.0), 1e-15);
    // Initial runoff: the interflow release of SUZini 5 mm plus baseflow.
    double** runoff = model->GetSubbasinRunoff();
    ASSERT_NE(runoff, nullptr);
    EXPECT_NEAR(runoff[0][1], (1.0 - std::exp(-0.5)) * 5.0 + model->QB[1], 1e-12);
    EXPECT_EQ(runoff[1][1], 0.0);
    EXPECT_EQ(runoff[0][3], 0.0);
    EXPECT_STREQ(model->GetStorageFileName(), "storage.txt");
    EXPECT_EQ(model->GetZones().count, 2);
    EXPECT_NE(console().find("There was no flow travel time grid"), std::string::npos);
    EXPECT_EQ(ModelLog(), "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
    EXPECT_NE(model->GetVegetationGrids().inactiveSoilMoisture, nullptr);
}

// Eight subbasins in a row; the table lists some codes only.
TEST_F(SoilModel, ParameterTableGroups) {
    struct Case {
        const char* name;
        std::string codes;
        std::string mRow;
        std::vector<double> m;  // mm per subbasin 1..8
    };
    const std::vector<Case> cases = {
        {"1 and 8", "1 8", "0.01 0.02", {10, 10, 10, 10, 10, 10, 10, 20}},
        {"first code above the smallest", "3 8", "0.01 0.02", {10, 10, 10, 10, 10, 10, 10, 20}},
        {"codes over two lines",
         "1 4\n6 8",
         "0.01 0.02 0.03 0.04",
         {10, 10, 10, 20, 20, 30, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBasin(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
        AddSoilGrids({5.0});
        AddGrid("precipitation", 0.0);
        SoilControl control;
        control.codes = c.codes;
        const std::size_t n =
            static_cast<std::size_t>(std::count(c.mRow.begin(), c.mRow.end(), ' ') + 1);
        std::string values;
        for (std::size_t i = 0; i < n; ++i) values += "1 ";
        for (std::string& row : control.rows) row = values;
        control.rows[0] = c.mRow;
        ASSERT_EQ(Construct(control), 0) << console();
        for (std::size_t z = 0; z < c.m.size(); ++z) EXPECT_NEAR(model->m[z + 1], c.m[z], 1e-12);
    }
}

TEST_F(SoilModel, ConstructionFailures) {
    struct Case {
        const char* name;
        std::function<void(SoilControl&)> control;
        std::function<void()> basin;
        int code;
        std::string message;
    };
    const std::string hint = "\npossible error by using the same parameters\nfor groups";
    const auto none = [] {};
    const auto keep = [](SoilControl&) {};
    const std::vector<Case> cases = {
        {"m of 0", [](SoilControl& s) { s.rows[0] = "0.02 0"; }, none, 1,
         "recession parameter m for subbasin 2 is negative! (0)"},
        {"negative Tkorr", [](SoilControl& s) { s.rows[1] = "-1 0"; }, none, 1,
         "transmissivity parameter Tkorr for subbasin 1 is negative! (-1)"},
        {"unreadable code", [](SoilControl& s) { s.codes = "1 x"; }, none, 10,
         "error reading code[1] for soil_model" + hint},
        {"no such subbasin", [](SoilControl& s) { s.codes = "1 5 2"; }, none, 10,
         "error! there is no code 5 (from "},
        {"codes not ascending", [](SoilControl& s) { s.codes = "1 1 2"; }, none, 10,
         "does not follow code 1 in ascending order"},
        {"unreadable value", [](SoilControl& s) { s.rows[4] = "20 x"; }, none, 10,
         "error reading SHmax[2] for soil_model" + hint},
        {"unreadable m", [](SoilControl& s) { s.rows[0] = "x"; }, none, 10,
         "error reading m[1] for soil_model" + hint},
        {"missing section value",
         [](SoilControl& s) {
             s.readMode = "";
             s.infiltration = "";
         },
         none, 17, "read control parameter for storage grids for "},
        {"warm start without a storage content file", [](SoilControl& s) { s.readMode = "3"; },
         none, 64, "error opening storage content file "},
        {"infiltration section cut short",
         [](SoilControl& s) { s.infiltration = "[infiltration_model]\n1\n"; }, none, 17,
         "Intervall fuer "},
        {"missing grid", keep, [this] { pool[3].name = std::string("renamed"); }, 33,
         "zonegrid_soilmodel"},
        {"invalid soil type", keep, [this] { soilTypes[3][2] = 7; }, 33,
         "soil_types holds no valid value at row 3, column 2"},
        {"topographic index missing at a cell", keep, [this] { topographic[1][3] = kNodata; }, 33,
         "topographic_faktor holds no valid value at row 1, column 3"},
        {"modell.log cannot be written", keep,
         [this] { std::filesystem::create_directory(dir / "modell.log"); }, 5,
         "logdatei laesst sich nicht oeffnen"},
        {"all flow times nodata", keep,
         [this] {
             AddGrid("flow_times", {100, 100, kNodata, kNodata, 100, 100, kNodata, kNodata, 100,
                                    kNodata, kNodata, kNodata});
         },
         6, "all cells in flow time grid flow_times.asc, sub basin 2 are NODATA!"},
        {"first flow-time zone empty", keep, [this] { AddGrid("flow_times", 7300.0); }, 61,
         "the first time zone of subbasin 1 has no cells!"},
        {"lake initialisation method", keep, [this] { AddGrid("lake_codes", kNodata); }, 211,
         "Error in initialization method for [lake_model]."},
        {"full pool", keep,
         [this] {
             for (int i = nextIndex; i <= kMaxGridIndex; ++i) AddGrid("filler", 0.0);
         },
         12, "no free grid left in memory at position 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin();
        AddGrid("precipitation", 0.0);
        c.basin();
        SoilControl control;
        c.control(control);
        if (std::string(c.name) == "lake initialisation method") {
            control.infiltration += "[lake_model]\n1\n3\n";
        }
        consoleStream.str("");
        EXPECT_EQ(Construct(control), c.code);
        EXPECT_NE(console().find(c.message), std::string::npos) << console();
        std::filesystem::remove_all(dir / "modell.log");
    }
}

TEST_F(SoilModel, InfiltrationNeedsTheSoilModel) {
    Basin();
    SoilControl control;
    control.flowControl = 0;
    control.infiltration = "[infiltration_model]\n1\n";
    EXPECT_EQ(Construct(control), 47);
    EXPECT_NE(console().find("Das Infiltrationsmodell kann nur ausgefuehrt werden"),
              std::string::npos);
    control.infiltration = "[infiltration_model]\n0\n";
    ASSERT_EQ(Construct(control), 0);
    EXPECT_EQ(model->GetSubbasinRunoff(), nullptr);
    EXPECT_EQ(model->GetStorageFileName(), nullptr);
    consoleStream.str("");
    model->TimeStep(1, 1, 6, 2001);
    EXPECT_EQ(console(), "");
    model->ReleaseModule();
}

// Flow-time zones of at least 1: the outlet's runoff (flow time 0) reaches
// the reservoir in the step, a cell of zone k after k - 1 steps.
TEST_F(SoilModel, FlowTimeDelayLine) {
    Basin();
    // Subbasin 1: cells (1,1) at the outlet, (1,2) in zone 3 (dt 60: 7200 s
    // < t <= 10800 s); the others in zone 1.
    double** times = AddGrid("flow_times", {0, 9000, 60, 60, 60, 60, 60, kNodata, 60, 60, 60, 60});
    double** input = AddGrid("precipitation", 0.0);
    SoilControl control;
    control.rows[4] = "0 0";   // SHmax 0: the input runs off once SUZ is past SD
    control.rows[11] = "0 0";  // Pgrenz 0: every input bypasses the root zone
    control.rows[9] = "0 0";   // SUZini 0: no interflow storage to start with
    ASSERT_EQ(Construct(control), 0) << console();
    EXPECT_EQ(times[1][1], 1.0);
    EXPECT_EQ(times[1][2], 3.0);
    EXPECT_EQ(model->maxzeit[1], 3.0);
    EXPECT_EQ(model->maxzeit[2], 1.0);
    // One 1 mm share per cell of zone 1 (4 of 5 cells), 1 of 5 in zone 3.
    EXPECT_NE(
        ModelLog().find("Fliesszeitverteilung:\nTG\t   1\t(  3\tZonen):\t0.800\t0.000\t0.200\n"
                        "TG\t   2\t(  1\tZonen):\t1.000\n"),
        std::string::npos)
        << ModelLog();
    EXPECT_EQ(model->zoneFZT[1][1].RelCellSum, 5.0);
    EXPECT_EQ(model->zoneFZT[1][3].RelCellSum, 1.0);
    // Saturate the two cells so that their input runs off directly.
    model->SDmean[1] = -1000.0;
    std::vector<double> reached;
    for (int step = 1; step <= 4; ++step) {
        input[1][1] = step == 1 ? 5.0 : 0.0;
        input[1][2] = step == 1 ? 10.0 : 0.0;
        model->TimeStep(step, 1, 6, 2001);
        reached.push_back(model->zoneFZT[1][1].sx);
    }
    // Step 1: the outlet cell's 5 mm; step 3: the far cell's 10 mm.
    EXPECT_NEAR(reached[0], 5.0, 1e-9);
    EXPECT_NEAR(reached[1], 0.0, 1e-9);
    EXPECT_NEAR(reached[2], 10.0, 1e-9);
    EXPECT_NEAR(reached[3], 0.0, 1e-9);
}

// The water of each subbasin closes over many random steps:
//   W' = sum_i w [SB nFK + SUZ + SIF - (1 - SBia) nFKia] - Ws SDmean
//        + W QDout eD/(1 - eD) + W QBB eB/(1 - eB) + sum_{j >= 2} sx_j
// changes by sum_i w X - W runoff - the evaporation taken from SB.
TEST_F(SoilModel, MassBalancePerSubbasin) {
    struct Case {
        const char* name;
        bool weighted;
        bool flowTimes;
        bool lake;
        int method;
        bool infiltration = false;
    };
    const std::vector<Case> cases = {
        {"plain", false, false, false, 1},
        {"weighted with flow times", true, true, false, 2},
        {"lake cell and delayed baseflow", true, true, true, 2},
        {"infiltration excess", true, true, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        if (c.weighted) {
            AddGrid("RelCellArea", {0.5, 1, 1.5, 1, 1, 0.8, 1.2, kNodata, 1, 0.7, 1, 1.3});
        }
        AddSoilGrids({5, 6, 7, 8, 7, 9, 6, kNodata, 4, 5, 6, 7});
        fieldCapacity[3][1] = 0.0;  // a cell without field capacity
        if (c.flowTimes) {
            AddGrid("flow_times", {0, 9000, 3000, 4000, 60, 16000, 60, kNodata, 7000, 60, 100, 60});
        }
        if (c.lake) {
            AddGrid("lake_codes", {kNodata, kNodata, kNodata, 3, kNodata, kNodata, kNodata, kNodata,
                                   kNodata, kNodata, kNodata, kNodata});
            AddGrid("ponding_storage", 0.0);
            AddGrid("max_ponding_storage", 0.0);
        }
        double** input = AddGrid("precipitation", 0.0);
        double** snow = AddGrid("snowstorage_solid", 0.0);
        SoilControl control;
        control.method = c.method;
        if (c.infiltration) {
            AddGrid("fillable_porosity", 0.0);
            soils[1].suction = 300.0;
            control.infiltration =
                "[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.stat 0\nsatt.asc\n0\n0.3\n";
        }
        control.rows[1] = "1e-6 3e-6";
        control.rows[4] = "10 2";
        if (c.lake) control.infiltration += "[lake_model]\n1\n1\n";
        ASSERT_EQ(Construct(control), 0) << console();
        model->SelectInputGrid(false);
        double** SUZ = Grid("unsaturated_zone_storage");
        double** SIF = Grid("interflow_storage");
        double** SBia = Grid("inaktive_soil_moisture");
        double** nFKia = Grid("inaktive_field_capacity");
        std::mt19937 random(5);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const auto water = [&](int z) {
            double sum = 0.0;
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col) {
                    if (pool[1].data[r][col] != z) continue;
                    if (c.lake && r == 1 && col == 4) continue;
                    const double w = c.weighted ? pool[3].data[r][col] : 1.0;
                    sum += w * (soilStorage[r][col] * fieldCapacity[r][col] + SUZ[r][col] +
                                SIF[r][col] - (1.0 - SBia[r][col]) * nFKia[r][col]);
                }
            }
            const auto& p = model->parameters[z];
            const double eD = std::exp(-60.0 / model->k_ELS_QD[z]);
            const double eB = std::exp(-60.0 / model->k_ELS_QBB[z]);
            const double W = model->subbasinWeight[z];
            sum += -model->soilWeight[z] * model->SDmean[z] + W * model->QDout[z] * eD / (1 - eD);
            if (p.delayedBaseflow) sum += W * model->QBB[z] * eB / (1 - eB);
            for (std::size_t j = 2; j < model->zoneFZT[z].size(); ++j)
                sum += model->zoneFZT[z][j].sx;
            return sum;
        };
        double totalExcess = 0.0;
        // The first step sets SSP and the states the initial grids lack.
        model->TimeStep(0, 1, 6, 2001);
        for (int step = 1; step <= 400; ++step) {
            double before[3] = {0, water(1), water(2)};
            double inflow[3] = {0, 0, 0};
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col) {
                    const double code = pool[1].data[r][col];
                    if (code == kNodata) continue;
                    const double w = c.weighted ? pool[3].data[r][col] : 1.0;
                    // Evaporation from the root zone between steps.
                    const double et = soilStorage[r][col] * u(random) * 0.05;
                    const bool lakeCell = c.lake && r == 1 && col == 4;
                    if (!lakeCell) {
                        soilStorage[r][col] -= et;
                        before[static_cast<int>(code)] -= w * et * fieldCapacity[r][col];
                    }
                    input[r][col] = u(random) < 0.6 ? 0.0 : 15.0 * u(random) * u(random);
                    snow[r][col] = u(random) < 0.1 ? 20.0 : 0.0;
                    if (!lakeCell) inflow[static_cast<int>(code)] += w * input[r][col];
                }
            }
            model->TimeStep(step % 24, 1, 6, 2001);
            if (c.infiltration) {
                for (int r = 1; r <= 3; ++r)
                    for (int col = 1; col <= 4; ++col)
                        totalExcess += std::max(0.0, Grid("infiltration_excess")[r][col]);
            }
            double** runoff = model->GetSubbasinRunoff();
            for (int z = 1; z <= 2; ++z) {
                EXPECT_NEAR(MassBalanceResidual(inflow[z], model->subbasinWeight[z] * runoff[0][z],
                                                before[z], water(z)),
                            0.0, 1e-9)
                    << "subbasin " << z << " step " << step;
                // The model's own account of the water it holds agrees.
                EXPECT_NEAR(model->SubbasinWater(z), water(z), 1e-9 * (1.0 + std::abs(water(z))));
            }
        }
        if (c.infiltration) {
            EXPECT_GT(totalExcess, 10.0);
        }
        model->ReleaseModule();
    }
}

// A subbasin with glacier cells: the snow module's value of the step plus
// the soil part's runoff. Its saturated zone lies beside the glaciers: the
// deficit, the baseflow and the delayed baseflow are those of that part with
// its weights (a cell of share 1 has none, one of share 0.5 half its
// weight), and its water closes step by step. A subbasin all glacier keeps
// no saturated zone (QB, QBB and SDmean 0). The rule follows the shares of
// each step, as an annual glacier update changes them, and the soil keeps
// its water when they change: a cell freed from its glacier starts dry, the
// water of a cell the glacier takes whole goes to the saturated zone. Only
// a subbasin left without land loses its soil's water.
TEST_F(SoilModel, GlacierSubbasinKeepsTheSaturatedZoneOfItsLand) {
    struct Case {
        const char* name;
        std::vector<double> shares;
        std::vector<double> sharesFrom25;  // empty: no change
    };
    const std::vector<double> oneAndAHalf = {1, 0, 0, 0, 0.5, 0, 0, kNodata, 0, 0, 0, 0};
    const std::vector<double> allGlacier = {1, 1, 0, 0, 1, 1, 0, kNodata, 1, 0, 0, 0};
    const Case cases[] = {
        {"one glacier cell and a half", oneAndAHalf, {}},
        {"all glacier", allGlacier, {}},
        {"shares moved by an update",
         oneAndAHalf,
         {0.4, 0.2, 0, 0, 0.75, 1, 0, kNodata, 0, 0, 0, 0}},
        {"all glacier after an update", oneAndAHalf, allGlacier},
        {"a share moved in the last row only",
         oneAndAHalf,
         {1, 0, 0, 0, 0.5, 0, 0, kNodata, 0.3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Basin();
        double** input = AddGrid("precipitation", 0.0);
        double** share = AddGrid("glacier_share", c.shares);
        SoilControl control;
        control.method = 2;
        ASSERT_EQ(Construct(control), 0) << console();
        const int glacierSubbasins[] = {0, 1, 0};
        model->SetGlacierGrids(share, glacierSubbasins);
        model->SelectInputGrid(false);
        double** runoff = model->GetSubbasinRunoff();
        bool withoutLand = c.shares == allGlacier;
        for (int step = 1; step <= 48; ++step) {
            SCOPED_TRACE(step);
            const double before = model->SubbasinWater(1);
            const double SDbefore = model->SDmean[1];
            const bool moved = step == 25 && !c.sharesFrom25.empty();
            if (moved) {
                for (int r = 1; r <= 3; ++r) {
                    for (int col = 1; col <= 4; ++col) {
                        share[r][col] =
                            c.sharesFrom25[static_cast<std::size_t>((r - 1) * 4 + col - 1)];
                    }
                }
                withoutLand = c.sharesFrom25 == allGlacier;
            }
            // Dry at first, so that the root zones dry out, then rain.
            const double rain = step > 24 ? 0.8 : 0.0;
            double landInput = 0.0;  // over the parts beside the glaciers, cells of weight 1
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col) {
                    input[r][col] = rain;
                    if (pool[1].data[r][col] == 1) landInput += (1.0 - share[r][col]) * rain;
                }
            }
            runoff[0][1] = 2.5;  // what the snow module writes before the soil step
            model->TimeStep(step, 1, 6, 2001);
            const double out = model->SubbasinWeight(1) * (runoff[0][1] - 2.5);
            // The subbasin that loses its land loses its soil's water.
            if (step > 1 && !(moved && withoutLand)) {
                EXPECT_NEAR(model->SubbasinWater(1) - before, landInput - out, 1e-9);
            }
            if (withoutLand) {
                EXPECT_EQ(model->SDmean[1], 0.0);
                EXPECT_EQ(model->QB[1], 0.0);
                EXPECT_EQ(model->QBB[1], 0.0);
                EXPECT_NEAR(runoff[0][1] - 2.5, model->QDout[1] + model->QIzone[1] + model->Rech[1],
                            1e-12);
            } else {
                EXPECT_GT(model->QBB[1], 0.0);
                EXPECT_NE(model->SDmean[1], 0.0);
            }
            if (step < 25 && !withoutLand) {
                // The land's lambda: TI 6, 7 (half), 9 and 4 over weight 3.5;
                // its baseflow over the subbasin's weight 5: 3.5 / 5 of it.
                const double lambda = (6.0 + 0.5 * 7.0 + 9.0 + 4.0) / 3.5;
                const double QB = 6e7 * 60 * 1e-8 * std::exp(-lambda - SDbefore / 20.0) * 0.7;
                EXPECT_NEAR(model->QB[1], QB, 1e-12 * QB);
            }
            EXPECT_GE(runoff[0][1], withoutLand ? 2.5 : 2.5 + 1e-6);
            EXPECT_NE(model->SDmean[2], 0.0);
        }
    }
}

TEST_F(SoilModel, NodataInputCountsAsZeroWithAWarning) {
    Basin();
    double** input = AddGrid("precipitation", kNodata);
    ASSERT_EQ(Construct(SoilControl{}), 0) << console();
    model->SelectInputGrid(true);
    consoleStream.str("");
    model->TimeStep(1, 1, 6, 2001);
    EXPECT_NE(console().find("soil_model: nodata in the water input grid precipitation "
                             "at 11 cells, taken as 0"),
              std::string::npos)
        << console();
    EXPECT_EQ(input[1][1], kNodata);
    for (int z = 1; z <= 2; ++z) EXPECT_TRUE(std::isfinite(model->GetSubbasinRunoff()[0][z]));
}

// The cell loop runs over rows in parallel; its sums are formed per row and
// added in row order, so every result is the same for any thread count:
// also with the infiltration rows in the same region, and with glacier
// shares that move in some rows (the last one among them), whose land the
// region moves on one thread.
TEST_F(SoilModel, SameResultsForAnyThreadCount) {
    struct Case {
        const char* name;
        bool infiltration;
        bool glaciers;
    };
    const Case cases[] = {{"soil only", false, false},
                          {"infiltration and moving glaciers", true, true}};
    const auto run = [&](const Case& k, int threads) {
        omp_set_num_threads(threads);
        std::vector<double> codes, ti, shares;
        for (int r = 0; r < 80; ++r) {
            for (int c = 0; c < 5; ++c) {
                codes.push_back(1 + (r * 5 + c) % 3 / 2);
                ti.push_back(4.0 + (r * 7 + c * 3) % 11 * 0.5);
                shares.push_back((r + c) % 7 == 0 ? 0.5 : (r * 5 + c) % 23 == 0 ? 1.0 : 0.0);
            }
        }
        MakeBasin(80, 5, codes);
        AddSoilGrids(ti);
        double** input = AddGrid("precipitation", 0.0);
        std::vector<double> flows;
        for (int r = 0; r < 80; ++r)
            for (int c = 0; c < 5; ++c) flows.push_back((r * 13 + c * 5) % 9 * 3600.0);
        AddGrid("flow_times", flows);
        SoilControl control;
        if (k.infiltration) {
            soils[1].suction = 300.0;
            AddGrid("fillable_porosity", 0.0);
            control.infiltration =
                "[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.stat "
                "0\nsatt.asc\n0\n0.2\n";
        }
        double** share = k.glaciers ? AddGrid("glacier_share", shares) : nullptr;
        EXPECT_EQ(Construct(control), 0);
        const int glacierSubbasins[] = {0, 1, 0};
        if (k.glaciers) model->SetGlacierGrids(share, glacierSubbasins);
        model->SelectInputGrid(false);
        std::vector<double> results;
        for (int step = 1; step <= 30; ++step) {
            for (int r = 1; r <= 80; ++r)
                for (int c = 1; c <= 5; ++c) input[r][c] = (r + c + step) % 4 * 1.7;
            if (k.glaciers && step == 15) {
                share[3][2] = 0.2;
                share[40][1] = 1.0;
                share[80][5] = 0.7;
            }
            model->TimeStep(step % 24, 1, 6, 2001);
            for (int z = 1; z <= 2; ++z) results.push_back(model->GetSubbasinRunoff()[0][z]);
        }
        for (const char* grid :
             {"saturation_deficite", "soil_storage", "unsaturated_zone_storage", "directflow"}) {
            for (int r = 1; r <= 80; ++r)
                for (int c = 1; c <= 5; ++c) results.push_back(Grid(grid)[r][c]);
        }
        omp_set_num_threads(1);
        return results;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double> one = run(k, 1);
        const std::vector<double> four = run(k, 4);
        ASSERT_EQ(one.size(), four.size());
        for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], four[i]) << i;
    }
}

}  // namespace
