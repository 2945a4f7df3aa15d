/*
 * Builds the snow model over a small pool of test grids and checks the resulting state, or the
 * error code and log text when construction fails. A test takes the lines of a valid control
 * section for one melt method, replaces single lines by index, and passes the joined text to
 * Build. Input grids have to be in the pool before Build, because the constructor looks them up
 * there. Build leaves its model in the fixture's snow pointer, and ReleaseModule takes the model's
 * grids out of the pool again, so tests that build repeatedly release in between. Messages gather
 * in one console buffer, which is cleared where an earlier message could satisfy or spoil a later
 * check.
 */
#include "snow/snowmod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snow/snow_fixture.h"

namespace {

using snow_test::AsciiGrid;
using snow_test::kNodata;
using snow_test::SectionLines;
using snow_test::SectionText;
using snow_test::SnowFixture;

class SnowConstruction : public SnowFixture {
  protected:
    // Without these grids a build with method 5 ends with code 33, as MissingInputs shows.
    void AddEnergyBalanceInputs() {
        AddGrid("cloudiness", 0.3);
        AddGrid("air_humidity", 0.7);
        AddGrid("AspectCorrectedGlobalRadiation", 200.0);
        AddGrid("wind_speed", 2.0);
    }
    void AddSlideInputs() {
        for (const char* n :
             {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"}) {
            AddGrid(n, 0.25);
        }
        // Twelve values for three rows of four, given row by row: the fourth, 40, is cell [1][4],
        // which the capacity check in SlideOrderAndMaxDeposition uses.
        slope = AddGrid("slope_angle", {10, 20, 30, 40, 50, 0, 27.5, 40, 0, 11, 22, 0});
        AddGrid("deposition_index", 0.1);
    }
    double** slope = nullptr;
};

TEST_F(SnowConstruction, DegreeDayMethodRegistersItsGrids) {
    ASSERT_EQ(Build(1), 0) << console.str();
    EXPECT_TRUE(Logged("file snowmod, compiled at "));
    EXPECT_EQ(snow->GetSnowMethod(), 1);
    // Compares pointers: the getter hands out the model's own grid and not a copy.
    EXPECT_EQ(snow->GetSnowStorageGrid(), snow->snowStorageSolid);
    for (const char* n :
         {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age",
          "snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}) {
        SCOPED_TRACE(n);
        EXPECT_NE(Find(n), 0);
    }
    // These grids belong to the energy-balance and slide methods; method 1 must not use up pool
    // entries for them.
    for (const char* n : {"snowtemp", "surftemp", "input_mass", "max_deposition"}) {
        EXPECT_EQ(Find(n), 0) << n;
    }
    // 0 in the model area, nodata outside; the state rows are the active rows.
    EXPECT_EQ(snow->snowStorageSolid[1][1], 0.0);
    EXPECT_EQ(snow->snowStorageSolid[3][1], kNodata);
    EXPECT_EQ(snow->firstStateRow, 1);
    EXPECT_EQ(snow->EnBalScaling, 1.0);
    EXPECT_FALSE(Logged("EnBalScaling"));
    snow->ReleaseModule();
    // Releasing removes the name from the pool, which lets a later model register it again.
    EXPECT_EQ(Find("snowstorage_solid"), 0);
}

TEST_F(SnowConstruction, EnergyBalanceMethod) {
    AddEnergyBalanceInputs();
    ASSERT_EQ(Build(5), 0) << console.str();
    EXPECT_EQ(snow->EnBalScaling, 1.0);
    EXPECT_NE(Find("snowtemp"), 0);
    EXPECT_NE(Find("surftemp"), 0);
    EXPECT_EQ(Find("input_mass"), 0);
    // Unlike the storages, which start at 0 in the model area, the pack temperature starts as
    // nodata even in an active cell.
    EXPECT_EQ(snow->snowTemp[1][1], kNodata);
    EXPECT_FALSE(Logged("EnBalScaling"));
}

TEST_F(SnowConstruction, MissingScalingWarns) {
    AddEnergyBalanceInputs();
    std::vector<std::string> lines = SectionLines(5);
    // The last line of the method 5 section holds EnBalScaling. With a section header in its place
    // the reader finds no number, and the build still succeeds with the default.
    lines.back() = "[next_section]";
    ASSERT_EQ(Build(SectionText(lines)), 0) << console.str();
    EXPECT_EQ(snow->EnBalScaling, 1.0);
    // The literal is split after \xF6 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ance" is one.
    EXPECT_TRUE(
        Logged("Could not read the optional parameter EnBalScaling (double),\n"
               "for snow melt methods with energy ba\xF6"
               "ance that will be used"));
    EXPECT_TRUE(Logged("Setting default values of 1.0"));
}

TEST_F(SnowConstruction, BoundedParameters) {
    struct Case {
        std::size_t line;
        std::string value;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {58, "90.5", 405,
         "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: 90.5"},
        {58, "-1", 405, "maxDepositionSlope not within parameter bounds"},
        {59, "0", 406,
         "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
        {60, "90.5", 407,
         "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: 90.5"},
        {60, "90", 0, ""},
        {60, "0", 0, ""},
        {61, "0", 408, "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
        {61, "1", 0, ""},
        {62, "3.5", 408, "LWINcorr not within parameter bounds of (0...3.0]. Here: 3.5"},
        {63, "0", 408,
         "FATAL: outgoing long wave radiation correction factor LWOUTcorr not "
         "within parameter bounds of (0...3.0]. Here: 0"},
        {63, "3.5", 408, "LWOUTcorr not within parameter bounds of (0...3.0]. Here: 3.5"},
        {43, "", 404,
         "FATAL: cannot read additional parameters for snow model methods 5 to 11 "
         "from "},
    };
    AddEnergyBalanceInputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " line " + std::to_string(c.line));
        console.str("");
        // A fresh copy for every case keeps an earlier bad value from causing the next failure.
        std::vector<std::string> lines = SectionLines(5);
        lines[c.line] = c.value;
        EXPECT_EQ(Build(SectionText(lines)), c.code);
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << console.str();
        }
        // Only a successful build leaves a model to release.
        if (c.code == 0) snow->ReleaseModule();
    }
}

TEST_F(SnowConstruction, ContradictingThresholds) {
    std::vector<std::string> lines = SectionLines(1);
    // T0R = -1 lies below T0 = 0.5, so the constructor raises it to 0.5 and carries on with a
    // warning.
    lines[4] = "-1";   // T0R
    lines[5] = "0.5";  // T0
    ASSERT_EQ(Build(SectionText(lines)), 0);
    EXPECT_TRUE(
        Logged("   T0R (threshold temperature rain/snow) < T0 (threshold temperature "
               "snow melt)  \n   because these thresholds are contradicting each other, "
               "T0R was set to T0!"));
    EXPECT_EQ(snow->T0R, 0.5);
    snow->ReleaseModule();
    console.str("");
    // Equal thresholds do not contradict each other: 0.5 is not less than 0.5, so no message may
    // appear.
    lines[4] = "0.5";
    ASSERT_EQ(Build(SectionText(lines)), 0);
    EXPECT_FALSE(Logged("T0R (threshold"));
}

TEST_F(SnowConstruction, InputGridByInterceptionOrder) {
    ASSERT_EQ(Build(1), 0);
    snow->SelectInputGrid(true);  // no "throughfall0": precipitation
    EXPECT_EQ(snow->waterInput, precipitation);
    snow->ReleaseModule();
    // The test owns this grid, so it stays in the pool when the model is released. The third model
    // below therefore could pick it, and gets precipitation only because its first call passes
    // false.
    double** throughfall = AddGrid("throughfall0", 0.0);
    ASSERT_EQ(Build(1), 0);
    snow->SelectInputGrid(true);
    EXPECT_EQ(snow->waterInput, throughfall);
    snow->ReleaseModule();
    ASSERT_EQ(Build(1), 0);
    snow->SelectInputGrid(false);
    EXPECT_EQ(snow->waterInput, precipitation);
    snow->SelectInputGrid(true);  // chosen once
    EXPECT_EQ(snow->waterInput, precipitation);
}

TEST_F(SnowConstruction, StateGridsReadFromFiles) {
    AddEnergyBalanceInputs();
    // Row by row, the nodata values fall on [1][2], [3][1] and [3][4]. The last two lie outside
    // the model area, which leaves [1][2] as the one hole to fill.
    const std::vector<double> solid = {10, kNodata, 30,      40,  50,  60,
                                       70, 80,      kNodata, 100, 110, kNodata};
    for (const char* f : {"solid.asc", "liquid.asc", "total.asc", "sdays.asc", "sage.asc"}) {
        quelmo_test::WriteFile(dir / f, AsciiGrid(solid));
    }
    for (const char* f : {"snowtemp.asc", "surftemp.asc"}) {
        quelmo_test::WriteFile(dir / f, AsciiGrid({270, kNodata, 271, 272, 273, 270, 270, 270,
                                                   kNodata, 268, 269, kNodata}));
    }
    std::vector<std::string> lines = SectionLines(5);
    // Switches the start from constant values to reading the state grids, so the files above must
    // exist before Build.
    lines[42] = "1";
    ASSERT_EQ(Build(SectionText(lines)), 0) << console.str();
    EXPECT_EQ(snow->snowStorageSolid[1][1], 10.0);
    // The hole inside the model area is filled from its neighbours.
    EXPECT_GT(snow->snowStorageSolid[1][2], 0.0);
    EXPECT_EQ(snow->snowStorageSolid[3][1], kNodata);
    // A nodata temperature is a cell without a pack temperature: it stays so.
    EXPECT_EQ(snow->snowTemp[1][2], kNodata);
    EXPECT_EQ(snow->surfTemp[1][2], kNodata);
    EXPECT_EQ(snow->snowTemp[1][1], 270.0);
}

TEST_F(SnowConstruction, SlideOrderAndMaxDeposition) {
    AddSlideInputs();
    // Equal elevations: the later cell in row-major order comes first.
    elevation[1][3] = 900;
    ASSERT_EQ(Build(8), 0) << console.str();
    EXPECT_EQ(snow->firstStateRow, 1);
    EXPECT_EQ(snow->lastStateRow, snow_test::kRows);
    // Visiting the model area row by row yields descending elevation.
    std::vector<std::pair<int, int>> visited;
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            // Cells outside the model area hold nodata in the order grids too and are skipped,
            // which leaves ten of the twelve cells in the list.
            if (zone[r][c] == kNodata) {
                EXPECT_EQ(snow->elevOrderRow[r][c], kNodata);
                continue;
            }
            // The order grids store row and column numbers as doubles, like every grid in the
            // pool.
            visited.emplace_back(static_cast<int>(snow->elevOrderRow[r][c]),
                                 static_cast<int>(snow->elevOrderCol[r][c]));
        }
    }
    const std::vector<std::pair<int, int>> expected = {{1, 3}, {1, 1}, {2, 1}, {1, 2}, {2, 2},
                                                       {2, 3}, {1, 4}, {2, 4}, {3, 2}, {3, 3}};
    EXPECT_EQ(visited, expected);
    // Capacity 1 - slope / 55 of the factor 1.
    EXPECT_DOUBLE_EQ(snow->maxDeposition[1][4], 1.0 - 40.0 / 55.0);
    EXPECT_EQ(snow->maxDeposition[3][1], kNodata);
    EXPECT_EQ(snow->inputMass[3][1], kNodata);
    EXPECT_EQ(snow->deposition[2][2], 0.0);
    snow->ReleaseModule();
    // A "max_deposition" in the pool is used as it is.
    double** given = AddGrid("max_deposition", 7.0);
    ASSERT_EQ(Build(8), 0);
    // Pointer equality shows that the model took over the given grid instead of computing
    // capacities into one of its own.
    EXPECT_EQ(snow->maxDeposition, given);
    snow->ReleaseModule();
}

// Zero lies within the stated bounds of maxDepositionSlope, but the capacity is 1 - slope /
// maxDepositionSlope, so a slide method has to refuse it.
TEST_F(SnowConstruction, ZeroDepositionSlopeIsRefusedWhereItDivides) {
    AddSlideInputs();
    AddEnergyBalanceInputs();
    std::vector<std::string> lines = SectionLines(7);
    lines[58] = "0";
    EXPECT_EQ(Build(SectionText(lines)), 405);
    EXPECT_TRUE(Logged("maxDepositionSlope not within parameter bounds of [0...90] Here: 0"));
    // Method 5 has no slides, so nothing divides by it.
    EXPECT_EQ(Build(SectionText([&] {
                  auto l = SectionLines(5);
                  l[58] = "0";
                  return l;
              }())),
              0);
}

// Unique names make each AddGrid take a new entry. The loop relies on AddGrid to advance
// nextEntry, and once it has passed the last index the first grid the model asks for ends the
// build with code 12.
TEST_F(SnowConstruction, FullPool) {
    while (nextEntry <= kMaxGridIndex) AddGrid("filler" + std::to_string(nextEntry), 0.0);
    EXPECT_EQ(Build(1), 12);
    EXPECT_TRUE(
        Logged("FATAL: no free grid left. Please contact the author to set the number of "
               "available grids to a larger number 1000"));
}

// Both failures give code 33, so the message has to name the grid. Adding the wind speed in
// between moves the second failure on to the next absent input, the cloudiness.
TEST_F(SnowConstruction, MissingInputs) {
    // Method 2 needs the wind speed, method 5 the energy-balance inputs.
    EXPECT_EQ(Build(2), 33);
    EXPECT_TRUE(Logged("wind_speed not found in memory"));
    AddGrid("wind_speed", 1.0);
    EXPECT_EQ(Build(5), 33);
    EXPECT_TRUE(Logged("cloudiness not found in memory"));
}

TEST_F(SnowConstruction, SwitchedOff) {
    // A negative flow value switches the model off just as 0 does.
    for (const char* flow : {"0", "-1"}) {
        SCOPED_TRACE(flow);
        std::vector<std::string> lines = SectionLines(1);
        lines[0] = flow;
        ASSERT_EQ(Build(SectionText(lines)), 0);
        EXPECT_EQ(snow->GetSnowStorageGrid(), nullptr);
        // The section still asks for method 1, but a model that is switched off reports 0.
        EXPECT_EQ(snow->GetSnowMethod(), 0);
        EXPECT_EQ(Find("snowcover_outflow"), 0);
        // A null pointer is acceptable here because there is no runoff to deliver; this and the
        // calls below must all get through without grids.
        snow->SetSubbasinRunoff(nullptr);
        EXPECT_EQ(snow->IsInitialized(), 0);
        snow->ReadLakeModelSection("[lake_model]");
        EXPECT_TRUE(
            Logged("INFO: no LAKE-grid was found in snow_model\nLake modelling is "
                   "switched off for snow_model."));
        snow->FlushBuffers();
        snow->ReleaseModule();
    }
}

TEST_F(SnowConstruction, LakeSection) {
    // Added before Build so that the model finds the lake grid; otherwise the lake section would
    // only log that lake modelling is off.
    AddGrid("lake_codes", 1.0);
    ASSERT_EQ(Build(1), 0);
    // The section is read from the file at the time of the call, so rewriting the file changes
    // what the same model sees.
    quelmo_test::WriteFile(dir / "run.ctl", SectionText(SectionLines(1)) + "[lake_model]\n0\n60\n");
    snow->ReadLakeModelSection("[lake_model]");  // off: no ponding grid needed
    EXPECT_EQ(snow->lakeFlowControl, 0);
    quelmo_test::WriteFile(dir / "run.ctl", SectionText(SectionLines(1)) + "[lake_model]\n1\n60\n");
    int code = 0;
    try {
        snow->ReadLakeModelSection("[lake_model]");
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 28);
    EXPECT_TRUE(Logged("LAKE-grid was found, but no POND-Grid. For using lakes,"));
    // The ponding grid is looked up on each call, so the model that has just thrown 28 accepts the
    // same section once the grid exists.
    AddGrid("ponding_storage_top", 0.0);
    snow->ReadLakeModelSection("[lake_model]");
    EXPECT_EQ(snow->lakeFlowControl, 1);
}

}  // namespace
