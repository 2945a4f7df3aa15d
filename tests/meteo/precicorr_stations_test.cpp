// The station correction on real interpolators: station values corrected
// in place with temperature and wind speed from the interpolators at each
// station, and the altitude bands of a regression refitted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meteo/meteo_fixture.h"
#include "meteo/precicorr.h"

namespace {

using quelmo_test::SectionSpec;
using quelmo_test::TestInterpolator;
using quelmo_test::WriteFile;

// Four stations at the centres of the corner cells (rows 1 and 3, columns
// 1 and 4), at 450, 500, 700 and 600 m.
const std::vector<double> kAltitude = {450, 500, 700, 600};
const std::vector<double> kX = {50, 350, 50, 350};
const std::vector<double> kY = {250, 250, 50, 50};

class StationCorrection : public quelmo_test::MeteoTest {
  protected:
    // An interpolator of `input` by `method` whose stations report
    // `values` at the start of the run.
    TestInterpolator* Add(const std::string& input, int method,
                          const std::vector<std::string>& values,
                          std::vector<std::string> methodLines = {"regression.dat"},
                          int files = 1) {
        SectionSpec section;
        section.name = input;
        section.method = method;
        section.stationLines.clear();
        for (int f = 0; f < files; ++f) {
            const std::string file = input + std::to_string(f) + ".dat";
            section.stationLines.push_back(WriteStations(
                file, kAltitude, kX, kY, {{2001, 1, 1, 0, values}, {2001, 1, 1, 1, values}}));
        }
        section.methodLines = std::move(methodLines);
        // Wind speeds of the correction's factors lie within 0..60 m/s.
        if (input == "wind_speed") section.limits = "0\n0\n60\n60";
        names.push_back(input);
        auto interpolator = Build(section, 6 + static_cast<int>(names.size()) - 1);
        TestInterpolator* raw = interpolator.get();
        interpolators.push_back(std::move(interpolator));
        return raw;
    }

    precicorrclass& Correction() {
        WriteFile(args.compiledControlFile,
                  "[precipitation_correction]\n1\n0.0\n1.05\n0.02\n1.2\n0.1\n");
        int error = -1;
        correction = std::make_unique<precicorrclass>(error, log, interpolators, names, args,
                                                      static_cast<int>(names.size()) - 1, 1);
        EXPECT_EQ(error, 0) << console();
        EXPECT_FALSE(correction->UsesGridInput());
        correction->SetMaxElevation(900.0);
        return *correction;
    }

    std::vector<std::string> names{""};
    std::vector<std::unique_ptr<meteointerpol>> interpolators{1};
    std::unique_ptr<precicorrclass> correction;
};

TEST_F(StationCorrection, ValuesWithTemperatureAndWindAtEachStation) {
    // Station 3's precipitation is missing; Thiessen gives every station its
    // own temperature and wind.
    TestInterpolator* p = Add("precipitation", 1, {"10", "10", "-99999", "10"});
    Add("temperature", 4, {"5", "-3", "5", "5"});
    Add("wind_speed", 4, {"5", "5", "5", "5"});
    for (int i = 1; i <= 3; ++i) interpolators[i]->ReadNextRecord();
    ASSERT_EQ(p->uniformValues[0], 1);
    Correction().CorrectStationData();
    // Rain at 5 m/s: 10 (0.02 5 + 1.05) = 11.5; snow: 10 (0.1 5 + 1.2) = 17.
    EXPECT_NEAR(p->stationValue[0][1], 11.5, 1e-12);
    EXPECT_NEAR(p->stationValue[0][2], 17.0, 1e-12);
    EXPECT_EQ(p->stationValue[0][3], -10000.0);
    EXPECT_NEAR(p->stationValue[0][4], 11.5, 1e-12);
    // The stations no longer report one value.
    EXPECT_EQ(p->uniformValues[0], 0);
}

TEST_F(StationCorrection, MissingTemperatureAndWindCountAsCalmRain) {
    TestInterpolator* p = Add("precipitation", 1, {"10", "20", "0", "-99999"});
    Add("temperature", 4, {"-99999", "-99999", "-99999", "-99999"});
    Add("wind_speed", 4, {"-99999", "-99999", "-99999", "-99999"});
    Correction().CorrectStationData();
    EXPECT_NEAR(p->stationValue[0][1], 10.5, 1e-12);
    EXPECT_NEAR(p->stationValue[0][2], 21.0, 1e-12);
    EXPECT_EQ(p->stationValue[0][3], 0.0);
}

// Methods 6 and 8 combine the files as a + b z: both are corrected.
TEST_F(StationCorrection, BothStationFilesOfMethodsSixAndEight) {
    for (int method : {6, 8}) {
        SCOPED_TRACE(method);
        names.resize(1);
        interpolators.resize(1);
        TestInterpolator* p = Add("precipitation", method, {"10", "0.004", "2", "1"}, {"r.dat"}, 2);
        Add("temperature", 4, {"5", "5", "5", "5"});
        Correction().CorrectStationData();
        for (int f = 0; f < 2; ++f) {
            EXPECT_NEAR(p->stationValue[f][1], 10.5, 1e-12);
            EXPECT_NEAR(p->stationValue[f][2], 0.0042, 1e-15);
            EXPECT_NEAR(p->stationValue[f][3], 2.1, 1e-12);
            EXPECT_NEAR(p->stationValue[f][4], 1.05, 1e-12);
        }
    }
}

// Method 10 interpolates no station value: only its bands are refitted.
// With rain and calm everywhere the factor is 1.05 at every altitude, so
// the regression's value at any altitude grows by 1.05.
TEST_F(StationCorrection, MethodTenRefitsTheBandsOnly) {
    TestInterpolator* p =
        Add("precipitation", 10, {"4", "5", "9", "6"}, {"400 800 0.1 2 1000 -9999"});
    Add("temperature", 4, {"5", "5", "5", "5"});
    p->ComputeEDR(0);
    std::vector<double> before;
    std::vector<double> buffer(5, 0.0);
    const std::vector<double> altitudes = {100, 450, 600, 800, 850};
    for (double z : altitudes) before.push_back(p->ValueAtPoint(buffer.data(), -9999, -9999, z));
    Correction().CorrectStationData();
    EXPECT_EQ(p->stationValue[0][1], 4.0);
    EXPECT_EQ(p->stationValue[0][3], 9.0);
    for (std::size_t i = 0; i < altitudes.size(); ++i) {
        SCOPED_TRACE(altitudes[i]);
        EXPECT_NEAR(p->ValueAtPoint(buffer.data(), -9999, -9999, altitudes[i]), 1.05 * before[i],
                    1e-9);
    }
}

// Grid mode (temperature only a pool grid): the interpolated grid is
// corrected after the interpolation, and the statistics file of the
// precipitation shows the corrected grid it writes.
TEST_F(StationCorrection, GridModeStatisticsShowTheCorrectedGrid) {
    Add("precipitation", 1, {"10", "10", "10", "10"});
    grids.push_back(AllocateGrid(log, 1, gridRows, gridCols, gridRows));
    double** temperature = grids.back();
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridCols; ++c) temperature[r][c] = 5.0;
    }
    pool[8].data = temperature;
    pool[8].name = "temperature";
    pool[8].fileName = "temperature.asc";
    WriteFile(args.compiledControlFile,
              "[precipitation_correction]\n1\n0.0\n1.05\n0.02\n1.2\n0.1\n");
    int error = -1;
    precicorrclass grid(error, log, interpolators, names, args, 1, 1);
    ASSERT_EQ(error, 0) << console();
    ASSERT_TRUE(grid.UsesGridInput());
    grid.PrepareGridCorrection();
    grid.CorrectStationData();  // nothing in grid mode
    meteointerpol& p = *interpolators[1];
    p.Interpolate(0, 1, 1, 2001);
    grid.CorrectGrids();
    p.WriteResultGrid();
    p.FlushBuffers();
    EXPECT_EQ(p.GetResultGrid()[2][3], 10.5);
    const std::vector<std::string> lines =
        quelmo_test::Lines(quelmo_test::ReadFile(Path("precipitation.stat")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[3].ends_with("\t10.500")) << lines[3];
}

}  // namespace
