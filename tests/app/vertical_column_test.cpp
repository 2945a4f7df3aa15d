// The whole vertical column of a small basin stepped in process for a year:
// every drop of precipitation reaching the ground is found again in the
// snow cover, the canopy, the soil, the evapotranspiration or the runoff.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "app/modappli.h"
#include "support/stepped_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::ReadFile;
using quelmo_test::SteppedRun;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Replaces the section `header` up to the blank line after it.
std::string ReplacedSection(std::string text, const std::string& header,
                            const std::string& section) {
    const auto at = text.find(header + "\n");
    const auto end = text.find("\n\n", at);
    EXPECT_NE(at, std::string::npos) << header;
    EXPECT_NE(end, std::string::npos) << header;
    if (at != std::string::npos && end != std::string::npos)
        text.replace(at, end + 1 - at, section);
    return text;
}

// Degree-day snow with the rain/snow band, melt water held in the cover up
// to a share of the solid storage and refrozen below the melt threshold.
const char* const kDegreeDaySnow =
    "[snow_model]\n1\n$time\n1\n"
    "1.0\n0.5\n0.0\n0.1\n1.0\n3.0\n2.0\n0.5\n0.01\n1.0\n3.0\n0.45\n0.9\n"
    "rain.asc\n0\nrain.txt 0\nsnow.asc\n0\nsnow.txt 0\nsdays.asc\n0\nsdays.txt 0\n"
    "sage.asc\n0\nsage.txt 0\nalbedo.txt 0\noutflow.asc\n0\noutflow.txt 0\n"
    "melt.asc\n0\nmelt.txt 0\nsolid.asc\n0\nliquid.asc\n0\nstorage.txt 2001\n"
    "total.asc\n0\n0\n";

// The storages of the column summed over the basin, each cell by its weight
// [mm times weight].
struct Storages {
    double snow = 0.0;
    double interception = 0.0;
    double soil = 0.0;
};

class VerticalColumn : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
        previous = fs::current_path();
    }
    void TearDown() override {
        if (!previous.empty()) fs::current_path(previous);
    }

    // Writes a 3 x 3 basin of one subbasin with hourly stations for a year.
    void MakeBasin() {
        ASSERT_EQ(quelmo_test::MakeBasin("--rows 3 --cols 3 --subbasins 1 --seed 4 "
                                         "--start 2001-01-01T00 --end 2001-12-31T23",
                                         dir.path(), dir / "make.log"),
                  0)
            << ReadFile(dir / "make.log");
        std::string ctl = ReadFile(dir / "basin.ctl");
        ctl = ReplacedSection(ctl, "[snow_model]", kDegreeDaySnow);
        // One root depth all year: the daily vegetation update then moves no
        // water between the root zone and the inactive storage.
        ctl = std::regex_replace(ctl, std::regex("RootDepth *=[^;]*;"),
                                 "RootDepth = 0.5 0.5 0.5 0.5;");
        // A tight, crusted soil: the storms exceed its infiltration capacity.
        ctl =
            std::regex_replace(ctl, std::regex("ksat_topmodel *=[^;]*;"), "ksat_topmodel = 2e-7;");
        ctl = std::regex_replace(ctl, std::regex("suction *=[^;]*;"), "suction = 20;");
        WriteFile(dir / "basin.ctl", ctl);
    }

    Storages Measure(const SteppedRun& run) const {
        Storages s;
        double** solid = run.Grid("snowstorage_solid");
        double** liquid = run.Grid("snowstorage_liquid");
        double** canopy = run.Grid("interception_storage0");
        EXPECT_NE(solid, nullptr);
        EXPECT_NE(liquid, nullptr);
        EXPECT_NE(canopy, nullptr);
        if (solid == nullptr || liquid == nullptr || canopy == nullptr) return s;
        ForEachCell(run, [&](int r, int c, double w) {
            s.snow += w * (solid[r][c] + liquid[r][c]);
            s.interception += w * canopy[r][c];
        });
        const int subbasins = run.Soil().GetZones().count;
        for (int z = 1; z <= subbasins; ++z) s.soil += run.Soil().SubbasinWater(z);
        return s;
    }

    // Calls `f(row, column, weight)` for every cell of the basin.
    template <class F>
    void ForEachCell(const SteppedRun& run, F f) const {
        const RunSettings& settings = run.Settings();
        double** zones = run.Grid("zonegrid_soilmodel");
        double** weights = run.Weights();
        for (int r = 1; r <= settings.nrows; ++r) {
            for (int c = 1; c <= settings.ncols; ++c) {
                if (zones[r][c] == settings.nodata_value) continue;
                f(r, c, weights != nullptr ? weights[r][c] : 1.0);
            }
        }
    }

    TempDir dir;
    fs::path previous;
};

// precipitation = Δsnow + Δinterception + ΔW′ + evapotranspiration + runoff,
// where the evapotranspiration "real_transpiration0" holds the interception
// and snow evaporation, W′ is the soil model's water and the runoff the
// subbasin's runoff handed to the routing.
TEST_F(VerticalColumn, ClosesOverAYearOfHourlySteps) {
    MakeBasin();
    fs::current_path(dir.path());
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml"), 3, console);
    auto run = std::make_unique<SteppedRun>(log);
    ASSERT_NO_THROW(run->Build(log, "basin.ctl")) << console.str();
    double** precipitation = run->Grid("precipitation");
    double** evaporation = run->Grid("real_transpiration0");
    double** snowEvaporation = run->Grid("snow_evaporation");
    double** interception = run->Grid("interception_evaporation0");
    ASSERT_NE(precipitation, nullptr);
    ASSERT_NE(evaporation, nullptr);
    ASSERT_NE(snowEvaporation, nullptr);
    ASSERT_NE(interception, nullptr);
    double** excess = run->Grid("infiltration_excess");
    ASSERT_NE(excess, nullptr);
    const int subbasins = run->Soil().GetZones().count;
    ASSERT_EQ(subbasins, 1);
    double** runoff = run->Soil().GetSubbasinRunoff();
    ASSERT_NE(runoff, nullptr);

    const Storages start = Measure(*run);
    double rain = 0.0, et = 0.0, out = 0.0;
    double snowEt = 0.0, canopyEt = 0.0, infiltrationExcess = 0.0, peakSnow = 0.0;
    double worst = 0.0;
    long worstStep = -1, steps = 0;
    Storages before = start;
    while (!run->Finished()) {
        ASSERT_NO_THROW(run->StepOnce()) << console.str();
        double p = 0.0, e = 0.0, q = 0.0;
        ForEachCell(*run, [&](int r, int c, double w) {
            p += w * precipitation[r][c];
            e += w * evaporation[r][c];
            snowEt += w * snowEvaporation[r][c];
            canopyEt += w * interception[r][c];
            infiltrationExcess += w * excess[r][c];
        });
        for (int z = 1; z <= subbasins; ++z) q += run->Soil().SubbasinWeight(z) * runoff[0][z];
        const Storages after = Measure(*run);
        const double residual = p - e - q - (after.snow - before.snow) -
                                (after.interception - before.interception) -
                                (after.soil - before.soil);
        if (std::abs(residual) > std::abs(worst)) {
            worst = residual;
            worstStep = steps;
        }
        peakSnow = std::max(peakSnow, after.snow);
        rain += p;
        et += e;
        out += q;
        before = after;
        ++steps;
    }
    const Storages end = before;
    EXPECT_EQ(steps, 8760);
    const double stored =
        (end.snow - start.snow) + (end.interception - start.interception) + (end.soil - start.soil);
    std::cout << "precipitation " << rain << ", evapotranspiration " << et << " (snow " << snowEt
              << ", interception " << canopyEt << "), infiltration excess " << infiltrationExcess
              << ", runoff " << out << ", stored " << stored << " (snow " << end.snow - start.snow
              << ", interception " << end.interception - start.interception << ", soil "
              << end.soil - start.soil << ") mm times cell weight; residual "
              << rain - et - out - stored << ", largest in a step " << worst << "\n";
    EXPECT_NEAR(rain - et - out - stored, 0.0, 1e-9 * rain)
        << "largest step residual " << worst << " in step " << worstStep;
    // Every path of the column carried water.
    EXPECT_GT(rain, 0.0);
    EXPECT_GT(peakSnow, 1.0);
    EXPECT_GT(snowEt, 0.0);
    EXPECT_GT(canopyEt, 0.0);
    EXPECT_GT(et, snowEt + canopyEt);
    EXPECT_GT(infiltrationExcess, 0.0);
    EXPECT_GT(out, 0.0);
    run->ClearMemory();
}

}  // namespace
