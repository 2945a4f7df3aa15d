// The glacier and permafrost set-up of the snow module: "[ice_firn]" and
// "[permafrost]" with their checks, the per-subbasin glacier shares, the
// glacier grids and the firn stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "snow/glacier_section.h"
#include "snow/snow_fixture.h"

namespace {

using snow_test::AsciiGrid;
using snow_test::IceFirnLines;
using snow_test::IceFirnText;
using snow_test::kCols;
using snow_test::kNodata;
using snow_test::kRows;
using snow_test::PermafrostText;
using snow_test::SectionLines;
using snow_test::SectionText;

// Fixture that builds the snow module from a generated configuration text and checks either the
// state the module then holds or the refusal code and log text. Grids go into the pool first,
// since the build looks for them there. After a successful build the tests call ReleaseModule, and
// tests that loop over cases clear the pool entries they added before the next round.
class GlacierSetup : public snow_test::SnowFixture {
  protected:
    // The glacier grids of `method`: a glacier of code 7 on the two highest
    // cells of subbasin 1 (one of them partly glacierized).
    void AddGlacierGrids(int method) {
        // Methods below 10 read static codes from one grid, the others a share grid plus a grid of
        // glacier codes. The static layout also marks cell (2, 1), so it has three glacier cells
        // in subbasin 1, the dynamic one two.
        if (method < 10) {
            AddGrid("ice_firn", {1, 2, 0, 0, 1, 0, 0, 0, kNodata, 0, 0, kNodata});
        } else {
            AddGrid("GlacierizedCells", {1, 0.5, 0, 0, 0, 0, 0, 0, kNodata, 0, 0, kNodata});
            codes = AddGrid("GlacierCodes", {7, 7, kNodata, kNodata, kNodata, kNodata, kNodata,
                                             kNodata, kNodata, kNodata, kNodata, kNodata});
        }
        // These methods use radiation for the melt, so their input grid has to be in the pool
        // before the build.
        if (method == 2 || method == 12 || method == 13) AddGrid("global_radiation", 100.0);
    }
    // Returns the code of Build: 0 for success, otherwise the code of the refusal. Further
    // sections in `more` follow the glacier section in the text.
    int BuildGlacier(const std::vector<std::string>& lines, const std::string& more = "") {
        return Build(SectionText(SectionLines(1)), IceFirnText(lines) + more);
    }
    double** codes = nullptr;
};

TEST_F(GlacierSetup, GlacierMethodsAndTheirGrids) {
    struct Case {
        int method;
        std::vector<const char*> grids;  // registered by the module
        std::vector<const char*> absent;
    };
    // Whether surftemp_onGlacier exists depends on the snow section too: with SectionLines(1)
    // method 11 has none, while the warm start test below gets it with SectionLines(5).
    const std::vector<Case> cases = {
        {1, {"melt_from_firn", "melt_from_ice", "SnowMelt_onGlacier"}, {"firn_WE_stack"}},
        {2, {"melt_from_ice", "SnowMelt_onGlacier"}, {"GlacierMassBalance"}},
        {11,
         {"firn_WE_stack", "GlacierMassBalance", "OldGlacierMassBalance",
          "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier",
          "GlacierizedCellsOld", "GlacierCodesOld", "SnowMelt_onGlacier",
          "SnowEvaporation_onGlacier"},
         {"surftemp_onGlacier"}},
        {12, {"firn_WE_stack", "SnowEvaporation_onGlacier"}, {}},
        {13, {"firn_WE_stack"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // First pool entry of this round. Everything from here on, the test's grids and those the
        // module registers, is cleared at the end, so that Find cannot return a grid of an earlier
        // method.
        const int keep = nextEntry;
        AddGlacierGrids(c.method);
        ASSERT_EQ(BuildGlacier(IceFirnLines(c.method)), 0) << console.str();
        for (const char* g : c.grids) EXPECT_NE(Find(g), 0) << g;
        for (const char* g : c.absent) EXPECT_EQ(Find(g), 0) << g;
        // Zone 1 holds the glacier: shares 1 + 1 (static codes count as 1)
        // or 1 + 0.5.
        ASSERT_EQ(snow->glacierFlags.size(), 3u);
        // The array is indexed by subbasin number, so two subbasins give three entries and entry 0
        // belongs to none.
        EXPECT_EQ(snow->glacierFlags[1], 1);
        EXPECT_EQ(snow->glacierFlags[2], 0);
        // The static grid holds the codes 1, 2 and 1 in this subbasin. Each counts as one whole
        // cell, which gives 3 and not the sum of the codes, 4. The dynamic shares are summed as
        // they are, 1 + 0.5 = 1.5.
        EXPECT_EQ(snow->subbasinGlacierShares[1].glacierSum, c.method < 10 ? 3.0 : 1.5);
        EXPECT_EQ(snow->subbasinGlacierShares[2].glacierSum, 0.0);
        EXPECT_EQ(snow->subbasinGlacierShares[2].nonGlacierSum, 5.0);
        EXPECT_EQ(snow->firstStateRow, 1);
        // The module is released before its pool entries are wiped, while its grids are still
        // registered.
        snow->ReleaseModule();
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

// Every refusal of "[ice_firn]" ends the construction with 80 and names its
// line.
TEST_F(GlacierSetup, RefusedSettings) {
    // `line` is the index into IceFirnLines of the entry that `value` replaces. For methods below
    // 10 it must stay under 22, as their list ends there.
    struct Case {
        int method;
        std::size_t line;
        const char* value;
        const char* message;
    };
    // Entry 25 holds the month before the day, so "13 30" fails on the month and "9 32" on the
    // day. The bounds differ at zero: VAscaling, firn_levels and numElevBands refuse it, while
    // extraWeightFactorBand0 and the storage constants accept it.
    const std::vector<Case> cases = {
        {3, 0, "3", "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
        {14, 0, "14", "Method for glacier melt must be 1"},
        {1, 9, "-1", "[ice_firn] of snow_model: \"kice_els for \" must be 0 or above. Here: -1"},
        {11, 10, "-0.5", "\"kfirn_els \" must be 0 or above"},
        {1, 11, "-2", "\"ksnow_els for \" must be 0 or above"},
        {11, 24, "3 2000", "Could not read the three parameters firn_levels (int),"},
        {11, 25, "9", "Could not read the two parameters GMBEvalDay (int 1...31)"},
        {11, 26, "28.5 1.36 3", "Could not read the four parameters VAscaling, VAexponent"},
        {11, 26, "0 1.36 3 0", "\"VAscaling\" must be above 0"},
        {12, 26, "28.5 -1 3 0", "\"VAexponent\" must be above 0"},
        {11, 24, "0 2000 0.5", "\"firn_levels\" must be 1 or above"},
        {11, 26, "28.5 1.36 0 0", "\"numElevBands\" must be 1 or above"},
        {11, 26, "28.5 1.36 3 -1", "\"extraWeightFactorBand0\" must be 0 or above"},
        {11, 25, "13 30", "\"GMBEvalMonth\" must lie in 1..12. Here: 13"},
        {11, 25, "0 30", "\"GMBEvalMonth\" must lie in 1..12"},
        {13, 25, "9 32", "\"GMBEvalDay\" must lie in 1..31. Here: 32"},
        {11, 25, "9 0", "\"GMBEvalDay\" must lie in 1..31"},
    };
    // The pool gets the dynamic grids, the radiation and the static grid at once, so one set-up
    // serves all cases and the replaced entry is what makes a build fail.
    AddGlacierGrids(12);
    AddGrid("ice_firn", 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at " + std::to_string(c.line));
        std::vector<std::string> lines = IceFirnLines(c.method);
        lines[c.line] = c.value;
        // Emptied for each case, otherwise a message logged by an earlier case could satisfy the
        // check.
        console.str("");
        EXPECT_EQ(BuildGlacier(lines), 80);
        EXPECT_TRUE(Logged(c.message)) << console.str();
    }
    // Storage constants of 0 mean no retention.
    std::vector<std::string> lines = IceFirnLines(11);
    // The lowest values the three bounds allow, as a counterpart to the negative ones refused
    // above. The build also shows that the shared grids suffice for method 11.
    lines[9] = lines[10] = lines[11] = "0";
    EXPECT_EQ(BuildGlacier(lines), 0) << console.str();
    snow->ReleaseModule();
}

TEST_F(GlacierSetup, DynamicGlacierCellChecks) {
    // Both vectors hold the 12 cells row by row, four to a row, so index 2 is row 1, column 3.
    struct Case {
        const char* name;
        std::vector<double> shares;
        std::vector<double> codes;
        int code;
        const char* message;
    };
    const double n = kNodata;
    // Index 8, cell (3, 1), lies outside the subbasins: the third case puts its only share and its
    // only code there, and neither counts. In the last case glacier 4 reaches from columns 1 and 2
    // into column 3, which belongs to subbasin 2, and this has its own code, 84.
    const std::vector<Case> cases = {
        {"a glacier cell without code",
         {0, 0.5, 0, 0, 0, 0, 0, 0, n, 0, 0, n},
         {n, n, n, n, n, n, n, n, n, n, n, n},
         80,
         "having no valid value in \nGlacierCodes (must be an integer ID for each separate "
         "glacier) at row 1 and col 2"},
        {"no glacierized cell",
         {0, 0, 0, 0, 0, 0, 0, 0, n, 0, 0, n},
         {1, 1, n, n, n, n, n, n, n, n, n, n},
         80,
         "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
        {"codes only outside the zones",
         {0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0, 0, n},
         {n, n, n, n, n, n, n, n, 3, n, n, n},
         80,
         "The GlacierCodes grid (GlacierCodes.asc)contains nodata values only. \n"},
        {"a glacier in two subbasins",
         {1, 1, 1, 0, 0, 0, 0, 0, n, 0, 0, n},
         {4, 4, 4, n, n, n, n, n, n, n, n, n},
         84,
         "glacier 4 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\n"
         "whereas the cell in row 1 and col 3 belongs to subbasin 2.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int keep = nextEntry;
        AddGrid("GlacierizedCells", c.shares);
        AddGrid("GlacierCodes", c.codes);
        console.str("");
        EXPECT_EQ(BuildGlacier(IceFirnLines(11)), c.code);
        EXPECT_TRUE(Logged(c.message)) << console.str();
        // Each build of this table is refused, so only the pool is reset, without ReleaseModule.
        // The next case can then add grids of the same names.
        for (int i = keep; i < kGridPoolSize; ++i) pool[static_cast<std::size_t>(i)] = {};
        nextEntry = keep;
    }
}

TEST_F(GlacierSetup, StaticGlaciersStartFromTheInitialOutflows) {
    AddGlacierGrids(1);
    std::vector<std::string> lines = IceFirnLines(1);
    // Entries 12 to 14 are the initial outflows of the ice, firn and snow storages, in that order.
    // Three different values show up any mix-up between them.
    lines[12] = "0.5";
    lines[13] = "0.25";
    lines[14] = "2";
    lines[21] = "out/qglac 2001";  // no "." in the name
    // The folder has to exist before the build, which creates the statistics file in it.
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(BuildGlacier(lines), 0) << console.str();
    // Each subbasin starts with the configured outflow, even subbasin 2, which has no glacier;
    // entry 0 stays 0.
    EXPECT_EQ(snow->Qice_slr, (std::vector<double>{0.0, 0.5, 0.5}));
    EXPECT_EQ(snow->Qfirn_slr, (std::vector<double>{0.0, 0.25, 0.25}));
    EXPECT_EQ(snow->Qsnow_slr, (std::vector<double>{0.0, 2.0, 2.0}));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/qglac_qsgl_"));
    // With an extension the suffix goes in front of the dot; without one, as in the file above, it
    // goes at the end.
    EXPECT_EQ(snow::SnowOnGlacierStatisticsName("qglac.stat"), "qglac_qsgl_.stat");
    snow->ReleaseModule();
}

// The firn stack of a cold start: firn_levels levels of deltafirnper100m per
// metre above firn_base each; read back from its file by a second run.
TEST_F(GlacierSetup, FirnStackBuiltOrRead) {
    AddGlacierGrids(11);
    std::vector<std::string> lines = IceFirnLines(11);
    // The base of 700 m lies below both glacier cells; the default of 2000 m would lie above them.
    // At 900 m a level gets (900 - 700) * 0.5 = 100 mm.
    lines[24] = "3 700 0.5";
    ASSERT_EQ(BuildGlacier(lines), 0) << console.str();
    // Elevation 900 m: 100 mm per level; 800 m: 50 mm; no firn off the glacier.
    EXPECT_EQ(snow->firnStack[1][1][1], 100.0);
    // Index 0 of the stack holds the sum of the levels, 3 * 100 mm; the levels themselves start at
    // index 1.
    EXPECT_EQ(snow->firnStack[1][1][0], 300.0);
    EXPECT_EQ(snow->firnWE[1][1], 300.0);
    // The half glacierized cell gets the full 3 * 50 mm: firn is a depth on the glacier part and
    // is not scaled by the share.
    EXPECT_EQ(snow->firnWE[1][2], 150.0);
    EXPECT_EQ(snow->firnWE[2][1], kNodata);
    EXPECT_EQ(snow->firnStack[2][1][2], kNodata);
    // Both cells carry code 7, so they form one glacier in the list.
    EXPECT_EQ(snow->glacierList.size(), 1u);
    EXPECT_EQ(snow->glacierList[0].code, 7);
    EXPECT_NEAR(snow->glacierList[0].area, 0.015, 1e-15);  // 1.5 cells of 1 ha
    // A cold start cannot produce this value, so finding it after the second build proves that the
    // level came from the file.
    snow->firnStack[1][1][2] = 42.0;
    snow->WriteStack(dir / "firnstack.asc", snow->firnStack, 3, true, false);
    snow->ReleaseModule();

    const std::string zero = AsciiGrid(std::vector<double>(12, 0.0));
    // The other state files that the warm start reads besides the stack; zeros are enough here.
    for (const char* f : {"gmb.asc", "gmbold.asc", "solidg.asc", "liquidg.asc", "totalg.asc"}) {
        quelmo_test::WriteFile(dir / f, zero);
    }
    // Entry 23 switches the glacier state from a cold start to reading its files.
    lines[23] = "1";
    // A cold start with these numbers would give five empty levels, so the three levels, the 42 mm
    // and the 150 mm expected below can only come from the file.
    lines[24] = "5 0 0";  // the stack's own level count wins
    ASSERT_EQ(BuildGlacier(lines), 0) << console.str();
    EXPECT_EQ(snow->glacierSettings.firn_levels, 3);
    EXPECT_EQ(snow->firnStack[1][1][2], 42.0);
    EXPECT_EQ(snow->firnWE[1][2], 150.0);
    snow->ReleaseModule();
}

// A warm start reads the snow pack and surface temperatures of both parts
// of the cells back as the earlier run wrote them: nodata, a cell without a
// pack temperature, stays nodata, as in the run that goes on without the
// restart (a glacier cell of a degree-day glacier method never sets the
// temperatures of the rest of the cell).
TEST_F(GlacierSetup, WarmStartKeepsNodataSnowTemperatures) {
    AddGlacierGrids(11);
    // Inputs that the snow section of SectionLines(5) needs in addition to those of the fixture.
    for (const char* n : {"cloudiness", "air_humidity", "AspectCorrectedGlobalRadiation"})
        AddGrid(n, 0.5);
    AddGrid("wind_speed", 2.0);
    const std::string zero = AsciiGrid(std::vector<double>(12, 0.0));
    for (const char* f : {"solid.asc", "liquid.asc", "total.asc", "sdays.asc", "sage.asc",
                          "gmb.asc", "gmbold.asc", "solidg.asc", "liquidg.asc", "totalg.asc"}) {
        quelmo_test::WriteFile(dir / f, zero);
    }
    // Nodata falls on glacier cells, on cells without glacier and on cells outside the subbasins,
    // so a fallback value in one of these groups would be noticed.
    const std::vector<double> temperatures = {kNodata, 270, 271,     kNodata, 272,     273,
                                              kNodata, 270, kNodata, 268,     kNodata, kNodata};
    for (const char* f : {"snowtemp.asc", "surftemp.asc", "snowtempg.asc", "surftempg.asc"})
        quelmo_test::WriteFile(dir / f, AsciiGrid(temperatures));
    // This cold start serves only to get a firn stack of the right shape, which is written as the
    // file for the warm start.
    ASSERT_EQ(BuildGlacier(IceFirnLines(11)), 0) << console.str();
    snow->WriteStack(dir / "firnstack.asc", snow->firnStack, 3, true, false);
    snow->ReleaseModule();

    std::vector<std::string> snowLines = SectionLines(5);
    snowLines[42] = "1";  // the storage grids from their files
    std::vector<std::string> glacierLines = IceFirnLines(11);
    glacierLines[23] = "1";  // the glacier state from its files
    ASSERT_EQ(Build(SectionText(snowLines), snow_test::IceFirnText(glacierLines)), 0)
        << console.str();
    // The four files have the same content, so one table serves for the grids of both cell parts.
    for (double** grid :
         {snow->snowTemp, snow->surfTemp, snow->snowTempOnGlacier, snow->surfTempOnGlacier}) {
        ASSERT_NE(grid, nullptr);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                SCOPED_TRACE(std::to_string(r) + ", " + std::to_string(c));
                // The grids count rows and columns from 1, the table from 0: cell (2, 2) is index
                // 1 * 4 + 2 - 1 = 5, which holds 273.
                EXPECT_EQ(grid[r][c],
                          temperatures[static_cast<std::size_t>((r - 1) * kCols + c - 1)]);
            }
        }
    }
    snow->ReleaseModule();
}

TEST_F(GlacierSetup, OptionalPairDefaults) {
    AddGlacierGrids(11);
    std::vector<std::string> lines = IceFirnLines(11);
    // Entry 52, the last line, holds the snow pack limit and then the relative size. Both values
    // differ from the defaults, so the first build shows that they are read.
    lines[52] = "2000 0.5";
    ASSERT_EQ(BuildGlacier(lines), 0) << console.str();
    EXPECT_EQ(snow->glacierSettings.maxSnowPackToCreateGlacier, 2000.0);
    EXPECT_EQ(snow->glacierSettings.relSizeNewGlacier, 0.5);
    snow->ReleaseModule();
    // Without its last line the section still builds: a missing pair leads to a warning and the
    // defaults 1000 and 0.25, not to a refusal.
    lines.pop_back();
    ASSERT_EQ(BuildGlacier(lines), 0) << console.str();
    EXPECT_EQ(snow->glacierSettings.maxSnowPackToCreateGlacier, 1000.0);
    EXPECT_EQ(snow->glacierSettings.relSizeNewGlacier, 0.25);
    EXPECT_TRUE(
        Logged("WARNING: \n------------- warning: -------------\nCould not read the "
               "optional parameters maxSnowPackToCreateGlacier"));
    snow->ReleaseModule();
}

TEST_F(GlacierSetup, PermafrostSection) {
    // With the permafrost grids in the pool the section becomes mandatory, which is why the last
    // build of this test ends with 17. The glacier tests have no such grids and build without it.
    AddGrid("ThawCoeffPermaFrost", 0.1);
    AddGrid("PermafrostThawDepth", 0.0);
    AddGrid("root_depth1", 1.0);
    ASSERT_EQ(Build(SectionText(SectionLines(1)), PermafrostText()), 0) << console.str();
    // The test did not add the two day counters, so finding them shows that the module registers
    // them itself.
    EXPECT_NE(Find("SnowFreeDaysGrid"), 0);
    EXPECT_NE(Find("SnowCoverDaysGrid"), 0);
    EXPECT_EQ(snow->permafrostSettings.Min_Snow_Age_Refreeze, 10.0);
    EXPECT_EQ(snow->permafrostSettings.Max_SWE_SnowFree, 5.0);
    snow->ReleaseModule();
    // Clears the log of the successful build, so that the message below must come from the refused
    // method.
    console.str("");
    EXPECT_EQ(Build(SectionText(SectionLines(1)), PermafrostText("2")), 80);
    EXPECT_TRUE(Logged("FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))"));
    // A section without "[permafrost]" is a missing section.
    EXPECT_EQ(Build(SectionText(SectionLines(1))), 17);
}

}  // namespace
