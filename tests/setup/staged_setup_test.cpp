// The staged initialisation as a whole: the step sequence and the pool it
// leaves on a small complete control file, the instance grids, the tables
// and settings handed to the run, the statistics files, the refusal of
// outputs over inputs, and a failure in each stage reaching the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/zonalstatistic.h"
#include "setup_fixture.h"
#include "support/test_support.h"

namespace {

using setup_test::GridSections;
using setup_test::kZones;
using setup_test::ND;
using Rows = std::vector<std::vector<double>>;

// Each parameter carries one value per entry of JulDays, here two. Code 20 stands before code 10,
// so position 1 of the loaded table belongs to 20: the table keeps the order of the control file
// and does not sort by code. The codes must cover those in landuse.asc.
const std::string kLanduseTable =
    "[landuse_table]\n2\n"
    "20 meadow { method = VariableDayCount; JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 60;"
    " LAI = 1 2; Z0 = 0.1 0.2; VCF = 0.5 0.6; RootDepth = 0.3 0.3; AltDep = 0 0;"
    " RootDist = 1; TReduWet = 0.9; HReduDry = 3; }\n"
    "10 forest { method = VariableDayCount; JulDays = 100 200; Albedo = 0.1 0.1; rsc = 80 80;"
    " LAI = 5 6; Z0 = 1 1; VCF = 0.9 0.9; RootDepth = 1 1; AltDep = 0 0;"
    " RootDist = 1; TReduWet = 0.9; HReduDry = 3; }\n";
// One soil with code 5 at position 1. The soil grid of the basin holds 5 in its inside cells, and
// the code check later rewrites them to that position, hence the "5 replaced by 1" expected below.
const std::string kSoilTable = "[soil_table]\n1\n5 loam 20 35 2e-06 250\n";
const std::string kTables = kLanduseTable + kSoilTable;
// These lines take the pool entries 3 to 5, behind the zone grid and the elevation model. The
// albedo has readcode 0, so it is built from its default 0.2 and needs no albedo.asc on disk; it
// is also the one grid here with a statistics file.
const std::vector<std::string> kStandardLines = {
    "landuse.asc landuse fillcode = 0", "soil.asc soil_types fillcode = 0",
    "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 statfile = albedo.stat "
    "statcode = 2001"};
// The count comes first, then three lines for the grid: the definition with fill code 0 and
// default 0.5, the write code 0 and the read flag 0. With read flag 0 the values come from the
// default, so storage.asc need not exist.
const std::string kVariableGrids = "1\nstorage.asc soil_storage 0 0.5\n0\n0\n";

class StagedSetupTest : public setup_test::SetupTest {
  protected:
    // Writes a basin of 3 rows and 4 columns whose four corners are nodata, which leaves 8 inside
    // cells. The grids share this outline, and the codes 20, 10 and 5 match the tables above; a
    // code without a table entry would end the set-up.
    void WriteBasin() {
        WriteGrid("zones.asc", kZones);
        WriteGrid("dem.asc", {{ND, 520, 515, ND}, {530, 525, 510, 505}, {ND, 512, 500, ND}});
        WriteGrid("landuse.asc", {{ND, 20, 10, ND}, {20, 20, 10, 10}, {ND, 10, 20, ND}});
        WriteGrid("soil.asc", {{ND, 5, 5, ND}, {5, 5, 5, 5}, {ND, 5, 5, ND}});
    }
    // The complete set-up of the basin, run to its end.
    std::unique_ptr<setup_test::SetupProbe> CompleteSetup() {
        // The files must be on disk before the steps run, since the set-up opens them by the names
        // in the control file.
        WriteBasin();
        auto setup = MakeSetup(GridSections(kStandardLines, kVariableGrids, "150\n", kTables));
        // A fatal assertion is not possible in a function that returns a value. A failed run is
        // therefore recorded together with the console text, and the caller still gets the set-up.
        EXPECT_EQ(RunSteps(*setup, 24), 0) << Console();
        return setup;
    }
    // Collects names from entry 1, because entry 0 holds no grid, and stops at the first entry
    // without a name. A gap in the pool would thus cut the list short and show up as a mismatch
    // with the expected names.
    std::vector<std::string> PoolNames() const {
        std::vector<std::string> names;
        for (int k = 1; k < kGridPoolSize && pool[k].name; ++k) names.push_back(*pool[k].name);
        return names;
    }
};

// The stage sequence on a complete control file: one step per call, the
// 24th call completes it; the pool holds the zone grid, the elevation model,
// the standard grids, the instance grids, the variable grids and the
// derived grids in this order.
TEST_F(StagedSetupTest, StageSequenceAndPoolLayout) {
    // The steps are called one at a time here instead of through CompleteSetup, so that the state
    // between two calls can be checked.
    WriteBasin();
    auto setup = MakeSetup(GridSections(kStandardLines, kVariableGrids, "150\n", kTables));
    // The call number is put into the trace, so a failure names the step that caused it.
    for (int call = 1; call <= 24; ++call) {
        SCOPED_TRACE(call);
        // Starts as true so that each of the first 23 calls has to write false itself; a step that
        // left the flag alone would fail the check below.
        bool done = true;
        ASSERT_NO_THROW(setup->RunSetupStep(done)) << Console();
        EXPECT_EQ(done, call == 24);
        // After call n the step counter stands at n, up to 23. The 24th call reports completion
        // without moving the counter, so min(24, 23) = 23 is expected there.
        EXPECT_EQ(setup->GetSetupStep(), std::min(call, 23));
    }
    // The place in this list plus one is the pool index, so "landuse1" is entry 3 and
    // "regression_weights1" entry 31. The control file calls the land-use grid "landuse"; it
    // stands in the pool with the layer number 1 added.
    const std::vector<std::string> expected = {"[zone_grid]",
                                               "[elevation_model]",
                                               "landuse1",
                                               "soil_types",
                                               "albedo",
                                               "MPIRegions",
                                               "MPIHelper",
                                               "MPIHalo",
                                               "soil_storage",
                                               "CellSizeX",
                                               "CellSizeY",
                                               "RelCellArea",
                                               "CoordX",
                                               "CoordY",
                                               "SurfaceEvaporationResistance",
                                               "root_depth1",
                                               "vegetation_coverage_degree1",
                                               "leaf_area_index1",
                                               "SurfaceCanopyResistance1",
                                               "SurfaceIntercepResistance1",
                                               "RoughnessLength1",
                                               "VegetationStart1",
                                               "VegetationStop1",
                                               "VegetationDuration1",
                                               "available_soil_moisture",
                                               "hydraulic_conductivity",
                                               "fillable_porosity",
                                               "slope_angle",
                                               "slope_aspect",
                                               "regression_regions",
                                               "regression_weights1"};
    EXPECT_EQ(PoolNames(), expected);
    // The grid count leaves out the zone grid and the elevation model: 31 names give 29.
    EXPECT_EQ(setup->GetGridCount(), static_cast<int>(expected.size()) - 2);
    // Two fixed grids, three standard grids and three instance grids come first, so the first
    // variable grid has the index 2 + 3 + 3 + 1 = 9.
    EXPECT_EQ(setup->firstVariableGrid, 9);
    EXPECT_EQ(setup->GetLanduseLayerCount(), 1);

    // The progress entries of steps 13 to 22, in order.
    const std::vector<std::string> progress = {
        "\nbefore reading variable grids0\n",
        "\nChecking cell sizes for variable Cells...\n",
        "\n1.: checking codes in land use grid\n",
        "\ngenerateMultiLayerParameterGrids...\n...ok\n",
        "\ncheck_SOIL_Codes...\n1.: checking soil type codes\n2.:replacing soil type codes "
        "soil.asc\n5 replaced by 1 ...\n...ok\n",
        "\nmake_nFK_kWert_and_Na...\n...ok\n",
        "\nmake_Slope_and_Aspect...\n",
        "\ncheck_ice_firn_grid...\nice-grid not found in memory (at position 30)\n...ok\n",
        "\nMakeRegionWeightGrids...\n",
        "\nGetCouplingParameters...\n...ok\n"};
    // The search for an entry begins where the previous one was found, so the entries must appear
    // in the listed order. Text from other steps may stand between them.
    std::size_t at = 0;
    for (const auto& entry : progress) {
        SCOPED_TRACE(entry);
        const std::size_t found = Console().find(entry, at);
        ASSERT_NE(found, std::string::npos) << Console();
        at = found;
    }
    // Model variant 1 reads no irrigation and does not check its codes.
    EXPECT_FALSE(ConsoleHas("check_irrig_Codes"));
}

// What the run receives: the statistics files of the set-up grids, the
// tables and the instance settings; the release empties the pool.
TEST_F(StagedSetupTest, SettingsAndStatisticsOfACompleteSetup) {
    // The statistics are created after the last step, when the zone grid and the albedo grid both
    // hold their data.
    auto setup = CompleteSetup();
    setup->CreateGridStatistics();
    // Entry 5 is the albedo, the third standard grid behind the two fixed entries. Its statistics
    // work on the zone grid of entry 1 through the same pointer, not through a copy.
    ASSERT_NE(pool[5].statistics, nullptr);
    EXPECT_EQ(pool[5].zoneGrid, pool[1].data);
    // The file is read while the set-up is still alive, so the header has to be on disk before any
    // release closes the file.
    const std::vector<std::string> header =
        quelmo_test::Lines(quelmo_test::ReadFile(dir / "albedo.stat"));
    ASSERT_EQ(header.size(), 3u);
    EXPECT_EQ(header[0], "YY\tMM\tDD\tHH\t\"3\"\t\"8\"\ttot_average");
    EXPECT_EQ(header[1], "albedo_submodel:(default)");

    RunSettings settings;
    // The settings carry pointers to tables and lists, and the checks on them come before
    // ReleaseModule.
    setup->GetRunSettings(settings);
    EXPECT_EQ(settings.gridCount, 29);
    ASSERT_NE(settings.landuseTable, nullptr);
    // Element 0 of the land-use table holds the number of land uses in its code field, here 2. The
    // land uses themselves start at element 1, with code 20 as the first one in the control file.
    EXPECT_EQ(settings.landuseTable[0].GetCode(), 2);
    EXPECT_EQ(settings.landuseTable[1].GetCode(), 20);
    ASSERT_NE(settings.soilTable, nullptr);
    // The soil table is also read from element 1.
    EXPECT_EQ(settings.soilTable[1].code, 5);
    // The control file has no multilayer section, and model variant 1 reads no irrigation. Both
    // tables are therefore null, and a user of the settings has to test for that.
    EXPECT_EQ(settings.multilayerTable, nullptr);
    EXPECT_EQ(settings.irrigationTable, nullptr);
    ASSERT_NE(settings.instanceCellCounts, nullptr);
    // The counts are indexed by instance number from 0. The single instance owns all 8 inside
    // cells, and the element behind it is 0.
    EXPECT_EQ(settings.instanceCellCounts[0], 8);
    EXPECT_EQ(settings.instanceCellCounts[1], 0);
    // With one instance there is nothing to exchange, yet both lists exist and are empty. Code
    // that walks through them needs no null check in this case.
    ASSERT_NE(settings.exchangeList1, nullptr);
    ASSERT_NE(settings.exchangeList2, nullptr);
    EXPECT_TRUE(settings.exchangeList1->cells.empty());
    EXPECT_TRUE(settings.exchangeList2->cells.empty());
    // Rows count from 1 and the last row is included, so the 3 rows of the basin are 1 to 3.
    EXPECT_EQ(settings.firstRow, 1);
    EXPECT_EQ(settings.lastRow, 3);

    // The release finishes the statistics file and empties every entry.
    setup->ReleaseModule();
    // The first entry, the last used entry 31 and a derived grid from the middle stand for the
    // whole range. A release that stopped after the grids read from files would leave 16 and 31
    // filled.
    EXPECT_FALSE(pool[1].name.has_value());
    EXPECT_FALSE(pool[31].name.has_value());
    EXPECT_EQ(pool[16].data, nullptr);
}

// Seven calls are enough to build the instance grids. Without standard grids they follow the
// elevation model directly and take the entries 3, 4 and 5 instead of 6, 7 and 8.
TEST_F(StagedSetupTest, InstanceGridsOfOneInstance) {
    WriteBasin();
    auto setup = MakeSetup(GridSections({}));
    ASSERT_EQ(RunSteps(*setup, 7), 0) << Console();
    EXPECT_TRUE(
        ConsoleHas("\nMPI regular cells: 8\nMPI river cells: 0\nMPI num cells: 8 for "
                   "instance: 0\n"))
        << Console();
    const InstanceGrids& grids = setup->instanceGrids;
    EXPECT_EQ(grids.regionsIndex, 3);
    EXPECT_EQ(grids.helperIndex, 4);
    EXPECT_EQ(grids.haloIndex, 5);
    // The instance grids are computed, so no file name belongs to them.
    EXPECT_EQ(pool[3].fileName, "");
    // The three instance grids count, the zone grid and the elevation model do not.
    EXPECT_EQ(setup->GetGridCount(), 3);
    EXPECT_EQ(setup->instanceCellCounts[0], 8);
    // Pool grids are indexed from 1, the literal rows of kZones from 0, hence the shift by one in
    // the comparison.
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
            // An inside cell holds the number of the instance that owns it, which is 0 for a
            // single instance. A cell outside the zones stays nodata.
            EXPECT_EQ(grids.regions[r][c], kZones[r - 1][c - 1] == ND ? ND : 0.0);
            // A lone instance has no neighbour, so the halo is nodata even inside the basin.
            EXPECT_EQ(grids.halo[r][c], ND);
        }
    }
    // Run lengths from column 1: the leading nodata run, then value and
    // length of each run, as far as the row reaches.
    const std::vector<std::vector<double>> helper = {
        {1, 0, 2, ND, 1}, {0, 0, 4, 0, 0}, {1, 0, 2, ND, 1}};
    // Row 1 reads as one leading nodata cell, then value 0 for 2 cells, then nodata for 1 cell.
    // Row 2 begins inside, so its leading run is 0, followed by value 0 for 4 cells, and the
    // remaining two elements stay 0.
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        // Unlike the cell grids, the helper row is used from element 0. With 4 columns it has the
        // 5 elements 0 to 4, and the comparison covers them completely.
        EXPECT_EQ(std::vector<double>(grids.helper[r], grids.helper[r] + 5), helper[r - 1]);
    }
    // The pool entry and the instance grids point to the same memory, so a change through one is
    // seen through the other.
    EXPECT_EQ(setup->GetGridPool()[3].data, grids.regions);
}

// The probe is constructed directly because the model variant is one of its arguments; the 2
// before the pool selects the variant that reads the irrigation sections.
TEST_F(StagedSetupTest, IrrigationOfModelVariantTwo) {
    WriteBasin();
    // The grid mixes the codes 7 and 3 of the table with 0 and nodata. Code 0 has no table entry
    // and is still accepted, so a cell may go without irrigation.
    WriteGrid("irrigation.asc", {{ND, 7, 0, ND}, {3, 7, 7, 0}, {ND, 0, 3, ND}});
    quelmo_test::WriteFile(
        dir / "run.ctl",
        setup_test::kGeneralSections +
            GridSections({"irrigation.asc irrigation_codes fillcode = 0"}) +
            "[irrigation]\n1\n[irrigation_table]\n2\n3 demand_psi 3 1 25 4\n7 ratio 4 2 0.7\n");
    // The control file must be written before this point, because the constructor receives its
    // path.
    int error = -1;
    setup_test::SetupProbe setup(error, log, dir / "run.ctl", registry.Entries(), registry.Size(),
                                 2, pool.data());
    ASSERT_EQ(RunSteps(setup, 24), 0) << Console();
    EXPECT_EQ(setup.irrigationSwitch, 1);
    EXPECT_TRUE(
        ConsoleHas("\ncheck_irrig_Codes\n1.: checking codes in irrigation grid\n2.:"
                   "replacing codes in irrigation grid irrigation.asc\n3 replaced by 1 "
                   "...\n7 replaced by 2 ...\n...ok\n"))
        << Console();
    // Codes are replaced by their position in the table: 3 is the first entry and becomes 1, 7 is
    // the second and becomes 2. The original code can be looked up again through the table, as
    // irrigationTable[2].code shows below.
    EXPECT_EQ(pool[3].data[2][1], 1.0);
    EXPECT_EQ(pool[3].data[2][2], 2.0);
    // Variant 2 derives no soil grids.
    EXPECT_FALSE(ConsoleHas("make_nFK_kWert_and_Na"));
    RunSettings settings;
    setup.GetRunSettings(settings);
    ASSERT_NE(settings.irrigationTable, nullptr);
    EXPECT_EQ(settings.irrigationTable[2].code, 7);
}

// The lines of the coupling section have no keys and are told apart by their order alone. The 1 at
// the head is the mode, 250 the wait interval, the 1 before gw.asc the number of grids to read,
// and the last line the content of the notification. Inserting a line would shift the meaning of
// those behind it.
TEST_F(StagedSetupTest, CouplingSettingsAreReadAndReleased) {
    WriteBasin();
    auto setup = MakeSetup(GridSections({}) +
                           "[ExternalCoupling]\n1\nsem.txt\n250\nD\n60\n1\ngw.asc GWTableExtern 0 "
                           "0\n0\n0\nnote.txt\nready\n");
    ASSERT_EQ(RunSteps(*setup, 24), 0) << Console();
    EXPECT_EQ(setup->GetCoupling().GetCouplingMode(), 1);
    EXPECT_EQ(setup->GetCoupling().GetWaitInterval(), 250);
    EXPECT_EQ(setup->GetCoupling().GetNotifyContent(), "ready");
    // The list is checked as filled before the release, since otherwise the check for an empty
    // list afterwards would prove nothing.
    EXPECT_EQ(setup->GetCoupling().ReadGrids().size(), 1u);
    setup->ReleaseModule();
    EXPECT_TRUE(setup->GetCoupling().ReadGrids().empty());
}

// A grid written under the name of a file the set-up read would destroy
// that file: the set-up refuses at its end; into another directory it goes.
TEST_F(StagedSetupTest, NoOutputOverAnInput) {
    // The grid line for sky.asc gives no outname, so the output name falls back to the input name.
    // With writecode = 1 this makes the output collide with the file just read.
    WriteBasin();
    WriteGrid("sky.asc", Rows(3, std::vector<double>(4, 1.0)));
    auto setup = MakeSetup(GridSections({"sky.asc sky fillcode = 0 writecode = 1"}));
    // The refusal comes from the 24th call, after the steps have gone through; the step counter
    // therefore already stands at 23.
    EXPECT_EQ(RunSteps(*setup, 24), kOutputOverInputFailure);
    EXPECT_EQ(setup->GetSetupStep(), 23);
    EXPECT_TRUE(
        ConsoleHas("\noutput sky.asc of grid sky would overwrite the input file "
                   "sky.asc\n"))
        << Console();
    // The comparison rests on this list of files, gathered in the order of reading: zone grid,
    // elevation model, then the standard grids.
    EXPECT_EQ(setup->inputGridFiles, (std::vector<std::string>{"zones.asc", "dem.asc", "sky.asc"}));

    // The first set-up has left its grids in the pool, so the second one needs fresh entries to
    // start at index 1 again.
    pool = std::vector<GridPoolEntry>(kGridPoolSize);
    std::filesystem::create_directory(dir / "out");
    quelmo_test::WriteFile(
        dir / "run.ctl",
        setup_test::kGeneralSections + GridSections({"sky.asc sky fillcode = 0 writecode = 1"}));
    std::string control = quelmo_test::ReadFile(dir / "run.ctl");
    // 19 is the length of "WriteAsciiGrids = 1", so the line is replaced as a whole and a second
    // one is added. If the general sections no longer contained this text, find would return npos
    // and replace would throw std::out_of_range.
    control.replace(control.find("WriteAsciiGrids = 1"), 19,
                    "WriteAsciiGrids = 1\nDefaultOutputDirectory = out/");
    quelmo_test::WriteFile(dir / "run.ctl", control);
    int error = -1;
    // The same grid line as before now passes, because the output directory makes out/sky.asc a
    // different file from the input sky.asc.
    setup_test::SetupProbe apart(error, log, dir / "run.ctl", registry.Entries(), registry.Size(),
                                 1, pool.data());
    EXPECT_EQ(RunSteps(apart, 24), 0) << Console();
}

// A land use with its own sample days per cell (DynamicPhenology_3) gets
// the layer-1 stack "MultipleStartTimes1", which the release writes once
// more as "MultipleStartTimes1_End".
TEST_F(StagedSetupTest, ReleaseWritesTheEndOfRunStack) {
    // The order matters: WriteBasin writes a land-use grid with the codes 20 and 10, and the next
    // line overwrites it with code 5, the one code in the table of this test.
    WriteBasin();
    WriteGrid("landuse.asc", Rows(3, std::vector<double>(4, 5)));
    // There are three sample days, so each day-dependent parameter lists three values, in contrast
    // to the two of kLanduseTable.
    const std::string table =
        "[landuse_table]\n1\n5 crop { method = DynamicPhenology_3; JulDays = 1 100 366;"
        " DP1_t1_dorm = 30; DP1_T_Bf = 0; JDReset_TStart = 1; maxStartJDforDP1 = 150;"
        " ForcingThreshold = -1 1 -1; Albedo = 1 1 1; rsc = 1 1 1; LAI = 1 1 1; Z0 = 1 1 1;"
        " VCF = 1 1 1; RootDepth = 1 1 1; AltDep = 0 0 0; RootDist = 1; TReduWet = 0.9;"
        " HReduDry = 3; }\n" +
        kSoilTable;
    auto setup =
        MakeSetup(GridSections({"landuse.asc landuse fillcode = 0",
                                "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2"},
                               "0\n", "150\n", table));
    ASSERT_EQ(RunSteps(*setup, 24), 0) << Console();
    // Index 0 means that no such grid was found, as grids start at entry 1. The set-up keeps the
    // same index for the release, which needs it to know what to write.
    const int index = setup->FindGrid("MultipleStartTimes1", true);
    ASSERT_NE(index, 0);
    EXPECT_EQ(setup->layerParameterGrids.endOfRunStackIndex, index);
    // The file must be absent before the release; otherwise its presence afterwards would not show
    // that the release wrote it.
    EXPECT_FALSE(std::filesystem::exists(dir / "MultipleStartTimes1_End"));
    setup->ReleaseModule();
    EXPECT_TRUE(std::filesystem::exists(dir / "MultipleStartTimes1_End"));
}

// --- A failure in each stage ends the real run with its code -----------------------

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // Changes the first occurrence only. A missing text is recorded as a failure and the text
    // comes back unchanged, so the run that follows may fail a second time. An empty search text
    // would match at position 0 and insert there, which is why the caller skips it.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One case changes the control file, the grid files or both, and names the exit status and the
// console text this must lead to.
struct StageFailure {
    // Used for the trace, and its leading number is also evaluated: the run below adds a land use
    // to the control file when the label starts with "14". The numbers count steps from 0, so step
    // 1 is the second call.
    const char* stage;
    // May be empty when the control file stays as it is and the failure lies in a grid file.
    std::string from;  // text of the minimal control file ...
    std::string to;    // ... replaced by this
    // File names and rows written over the copied fixture, so an existing grid such as zones.asc
    // is replaced.
    std::vector<std::pair<std::string, Rows>> grids;
    int code;
    // Only a part of the console text; the run prints more around it.
    std::string message;
};

// One failure per stage, made by a change of the minimal control file.
std::vector<StageFailure> StageFailures() {
    // This text and the next must match the control file of the fixture character by character,
    // including the spaces before the "#", or Replace finds nothing.
    const std::string standard = "[standard_grids]\n0\n";
    const std::string tables = "[landuse_table]\n0         # no land-use grid, no land uses\n";
    // Code 5 in each cell is missing from the empty land-use and soil tables of the minimal file,
    // which is what the code checks have to notice.
    const Rows fives(3, std::vector<double>(4, 5.0));
    // Several cases misspell a section name, so the search for it runs to the end of the file. The
    // zone case leaves the control file alone and puts the code 40000 into zones.asc. Cases 13 and
    // 14 use the same land-use grid: with an empty table code 5 is refused in step 13, and with
    // the land use added by the run it passes there and fails in step 14 for want of an albedo
    // grid.
    return {
        {"1 standard grids",
         standard,
         "[standard_grids]\n-1\n",
         {},
         17,
         "negative number of standard grids (-1) in [standard_grids]\n"},
        {"2 model time",
         "[model_time]",
         "[model_tim]",
         {},
         17,
         "error in control file, [model_time]; (EOF)not found!\n"},
        {"3 multilayer land use",
         tables,
         tables + "[multilayer_landuse]\n0\n",
         {},
         110,
         "the number of multilayer land-use types must be at least 1, not 0\n"},
        {"3 land-use table",
         "[landuse_table]",
         "[landuse_tabl]",
         {},
         17,
         "error in control file, [landuse_table]; (EOF)not found!\n"},
        {"4 soil table",
         "[soil_table]",
         "[soil_tabl]",
         {},
         17,
         "error in control file, [soil_table]; (EOF)not found!\n"},
        {"5 radiation switch",
         "[radiation_correction]",
         "[radiation]",
         {},
         17,
         "error in control file, [radiation_correction]; (EOF)not found!\n"},
        {"6 zone grid",
         "zones.asc          # two subbasins",
         "nozones.asc",
         {},
         21,
         "error opening nozones.asc\n"},
        {"7 zone codes",
         "",
         "",
         {{"zones.asc", {{ND, 1, 1, ND}, {1, 40000, 2, 2}, {ND, 2, 2, ND}}}},
         3,
         "invalid zone code in zones.asc!\n"},
        {"10 cell sizes",
         standard,
         "[standard_grids]\n1\ncsx.asc CellSizeX 0\n",
         {{"csx.asc", Rows(3, std::vector<double>(4, 0.0))}},
         66,
         "cell size in x direction is zero at row 1, column 2,\nread from file csx.asc\n"},
        {"13 land-use codes",
         standard,
         "[standard_grids]\n1\nlu.asc landuse 0\n",
         {{"lu.asc", fives}},
         31,
         "land use 5 in grid lu.asc (landuse)\nis not present in the land use table in the "
         "control file \n"},
        {"14 parameter grids",
         standard,
         "[standard_grids]\n1\nlu.asc landuse 0\n",
         {{"lu.asc", fives}},
         12,
         "Albedo Grid not found for use within Landuse-Table.\n"},
        {"16 soil codes",
         standard,
         "[standard_grids]\n1\nsoil.asc soil_types 0\n",
         {{"soil.asc", fives}},
         32,
         "soil type 5 in grid soil.asc (soil_types)\n"},
        {"20 region weights",
         "[region_transition_distance]",
         "[region_transition]",
         {},
         17,
         "error in control file, [region_transition_distance]; (EOF)not found!\n"},
        {"22 coupling",
         "0         # no tracers",
         "0\n[ExternalCoupling]\n1\ns\n1\nD\n60\n0\n1\nonly_a_name\n",
         {},
         10,
         "error reading external (write) grid name/entity/Writecode"},
        {"24th call: an output over an input",
         standard,
         "[standard_grids]\n1\nsky.asc sky fillcode = 0 writecode = 1\n",
         {{"sky.asc", fives}},
         26,
         "output sky.asc of grid sky would overwrite the input file sky.asc\n"},
    };
}

// Starts the program itself instead of the probe, so it also covers the way from an exception in a
// step to the exit status of the process.
TEST(StagedSetupRun, AFailureInEachStageReachesTheRun) {
    // Same text as in StageFailures; both have to follow the fixture.
    const std::string tables = "[landuse_table]\n0         # no land-use grid, no land uses\n";
    for (const auto& c : StageFailures()) {
        SCOPED_TRACE(c.stage);
        // A directory of its own for each case keeps the changed files of one case out of the
        // next.
        quelmo_test::TempDir dir;
        quelmo_test::CopyFixture("minimal", dir.path());
        std::string control = quelmo_test::ReadFile(dir / "run.ctl");
        if (!c.from.empty()) control = Replace(control, c.from, c.to);
        // The parameter grids need a land use of the table.
        if (std::string(c.stage).starts_with("14"))
            control = Replace(control, tables,
                              "[landuse_table]\n1\n5 crop { method = VariableDayCount;"
                              " JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 60; LAI = 1 2;"
                              " Z0 = 0.1 0.2; VCF = 0.5 0.6; RootDepth = 0.3 0.4; AltDep = 0 0;"
                              " RootDist = 1; TReduWet = 0.9; HReduDry = 3; }\n");
        // The files are written after the fixture is copied, since the copy would otherwise undo
        // the changes.
        quelmo_test::WriteFile(dir / "run.ctl", control);
        for (const auto& [name, rows] : c.grids)
            quelmo_test::WriteFile(dir / name, setup_test::AsciiGrid(rows));
        // The program runs inside the directory, so the relative names in the control file lead to
        // the files written here.
        const auto result = quelmo_test::RunQuelmo({"run.ctl"}, dir.path());
        EXPECT_EQ(result.status, c.code) << result.console;
        EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
        EXPECT_NE(result.console.find("exceptions in ModellApplication::init() caught!\n"),
                  std::string::npos)
            << result.console;
        // A failed set-up must end the run before the modules are initialised; they would
        // otherwise start on an incomplete pool.
        EXPECT_EQ(result.console.find("initializing module"), std::string::npos);
    }
}

}  // namespace
