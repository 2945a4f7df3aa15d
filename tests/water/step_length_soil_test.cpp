// The soil model's per-step quantities follow the step's length: the same
// hours stepped at 15 and 60 minutes give the same delayed baseflow and the
// same return flow from the interflow storage, both read as rates per hour.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "water/soil_fixture.h"
#include "water/soil_kernels.h"

namespace quelmo_test {
namespace {

// The share per step returns per hour what Rrueck gives at 60 minutes.
TEST(ReturnShare, PerHourAtEveryStep) {
    for (double rrueck : {0.0, 0.1, 0.5, 1.0}) {
        SCOPED_TRACE(rrueck);
        EXPECT_EQ(ReturnSharePerStep(rrueck, 60.0), rrueck);
        for (double dt : {15.0, 30.0, 1440.0}) {
            const double share = ReturnSharePerStep(rrueck, dt);
            EXPECT_GE(share, 0.0);
            EXPECT_LE(share, 1.0);
            EXPECT_NEAR(1.0 - std::pow(1.0 - share, 60.0 / dt), rrueck, 1e-12) << dt;
        }
    }
}

// What one hour of the basin gives, stepped at `dt` minutes.
struct HourOfSoil {
    double QBB = 0.0;     // delayed baseflow of subbasin 1 over the hour [mm]
    double SIF = 0.0;     // interflow storage of cell (1, 1) at the end [mm]
    double QBBini = 0.0;  // the stored initial delayed baseflow [mm per step]
    double share = 0.0;   // return share of a step [-]
};

class SoilStepLength : public SoilBasin {
  protected:
    HourOfSoil RunHours(double dt, int hours) {
        model.reset();
        MakeBasin(3, 4, {1, 1, 2, 2, 1, 1, 2, kNodata, 1, 2, 2, 2});
        AddSoilGrids({5, 6, 7, 8, 7, 9, 6, kNodata, 4, 5, 6, 7});
        AddGrid("precipitation", 0.0);
        SoilControl control;
        control.timeStep = dt;
        control.method = 2;
        control.rows[6] = "20 20";      // k_ELS_QBB [h]
        control.rows[7] = "0.02 0.02";  // alpha [mm/h]
        control.rows[8] = "0.1 0.1";    // QBBini [mm/h]
        control.rows[9] = "30 30";      // SUZini: a full interflow storage
        control.rows[4] = "20 20";      // SHmax
        control.rows[5] = "50 50";      // k_ELS_QI [h]: slow, so return flow shows
        control.rows[12] = "0.3 0.3";   // Rrueck [per hour]
        EXPECT_EQ(Construct(control), 0) << console();
        HourOfSoil h;
        if (!model) return h;
        model->SelectInputGrid(false);
        h.QBBini = model->QBB[1];
        h.share = model->parameters[1].returnShare;
        const int steps = static_cast<int>(hours * 60 / dt);
        for (int i = 0; i < steps; ++i) {
            model->TimeStep(i, 1, 1, 2001);
            h.QBB += model->QBB[1];
        }
        double** SIF = Grid("interflow_storage");
        EXPECT_NE(SIF, nullptr);
        if (SIF != nullptr) h.SIF = SIF[1][1];
        return h;
    }
};

TEST_F(SoilStepLength, SameHoursAtFifteenAndSixtyMinutes) {
    const HourOfSoil hourly = RunHours(60.0, 3);
    const HourOfSoil quarter = RunHours(15.0, 3);
    // QBBini is a rate per hour: 0.1 mm/h is 0.025 mm per quarter hour.
    EXPECT_DOUBLE_EQ(hourly.QBBini, 0.1);
    EXPECT_DOUBLE_EQ(quarter.QBBini, 0.025);
    EXPECT_DOUBLE_EQ(hourly.share, 0.3);
    EXPECT_NEAR(quarter.share, 1.0 - std::pow(0.7, 0.25), 1e-15);
    // Over the same three hours the two step lengths give the same water.
    EXPECT_NEAR(quarter.QBB / hourly.QBB, 1.0, 0.02);
    EXPECT_NEAR(quarter.SIF / hourly.SIF, 1.0, 0.02);
}

}  // namespace
}  // namespace quelmo_test
