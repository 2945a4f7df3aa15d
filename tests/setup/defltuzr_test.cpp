/*
 * Drives the model's set-up object through its life: construction, repeated set-up steps until it
 * reports done, hand-over of the settings, and release. The fixture supplies the log, grid pool
 * and statistics registry that the object works with, and the control file and grids are written
 * to a temporary directory. Expected settings follow from the control text defined here, whose
 * symbols and comments are resolved by the first step before later steps read the compiled copy.
 * Other tests break the control file between steps or register a grid by hand, to check the
 * failure codes and the emptying of the pool.
 */
#include "setup/defltuzr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// A complete control file of the sections the set-up reads so far, with
// symbols and comments.
const std::string kControl =
    "$set $out = /tmp/run/\n"
    "$set $shift = 60\n"
    "[output_interval]\n"
    "6        # progress lines\n"
    "0        warnings off\n"
    "1        m3/s\n"
    "$shift   shift to the end of the step\n"
    "DefaultOutputDirectory = $out//results/\n"
    "\n"
    "[output_list]\n"
    "2\n"
    "3\n"
    "8\n"
    "[coordinates]\n"
    "46.9\n"
    "7.4\n"
    "15.0\n"
    "1.0\n"
    "[meteo_data_count]\n"
    "1\n"
    "[meteo_names]\n"
    "temperature # station data\n"
    "[model_time]\n"
    "0\n"
    "1\n"
    "1\n"
    "99\n"
    "24\n"
    "31\n"
    "12\n"
    "2000\n";

// The set-up object works on the fixture's log, pool and registry. The tests hold it in a local
// pointer, so it is destroyed before these members.
class SetupObjectTest : public ::testing::Test {
  protected:
    std::unique_ptr<defaultini> MakeSetup(const std::string& controlPath) {
        // Starts at a value other than 0, so the check below passes only if the constructor really
        // sets it.
        int error = -1;
        auto setup = std::make_unique<defaultini>(error, log, controlPath, registry.Entries(),
                                                  registry.Size(), 1, pool.data());
        EXPECT_EQ(error, 0);
        return setup;
    }

    TempDir dir;
    std::ostringstream console;
    // Must be declared after dir and console, because members are initialised in order of
    // declaration and the log uses both.
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    // The object keeps the address of the first entry, so the vector must not be resized while a
    // set-up object exists.
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    StatisticsRegistry registry;
};

// No control file is written here: the constructor succeeds without one, and a missing file is
// noticed only in step 0.
TEST_F(SetupObjectTest, ConstructorEntryAndName) {
    const auto setup = MakeSetup(dir / "run.ctl");
    EXPECT_EQ(setup->GetName(), "defaults");
    EXPECT_EQ(setup->GetMaxElevation(), 0.0);
    EXPECT_EQ(setup->GetGridPool(), pool.data());
    const std::string text = console.str();
    // The rest of the entry varies with the build, so only its beginning is compared. The count of
    // line ends then shows that it is the only entry.
    EXPECT_TRUE(text.starts_with("file defltuzr, compiled at ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The grid sections, with the grids in the test's directory.
std::string GridSections(const TempDir& dir) {
    // Both grids have 3 rows of 4 cells with nodata in the same four corners. The zone codes 3 and
    // 8 leave gaps on purpose, so that a code and its position in the zone table differ.
    WriteFile(dir / "zones.asc",
              "ncols 4\nnrows 3\nxllcorner 600000\nyllcorner 200000\ncellsize 100\n"
              "nodata_value -9999\n-9999 3 3 -9999\n3 3 8 8\n-9999 8 8 -9999\n");
    WriteFile(dir / "dem.asc",
              "ncols 4\nnrows 3\nxllcorner 600000\nyllcorner 200000\ncellsize 100\n"
              "nodata_value -9999\n-9999 520 515 -9999\n530 525 510 505\n-9999 512 500 "
              "-9999\n");
    return "[zone_grid]\n" + dir / "zones.asc" + "\n[elevation_model]\n" + dir / "dem.asc" +
           "\n[standard_grids]\n0\n[radiation_correction]\n0\n[variable_grids]\n0\n"
           "[region_transition_distance]\n100\n[landuse_table]\n0\n[soil_table]\n0\n";
}

TEST_F(SetupObjectTest, StagedInitialisationHandsOverTheSettings) {
    const std::string path = dir / "run.ctl";
    WriteFile(path, kControl + GridSections(dir));
    const auto setup = MakeSetup(path);
    int calls = 0;
    bool done = false;
    // The limit of 100 ends the loop if done is never set. The count checked afterwards is 24, so
    // a step added to or removed from the set-up changes it.
    while (!done && calls < 100) {
        setup->RunSetupStep(done);
        ++calls;
    }
    EXPECT_EQ(calls, 24);
    EXPECT_EQ(setup->GetLogInterval(), 1);
    // The 60 given through $shift comes back as 1.0 here and unchanged as 60.0 in min_to_int_end.
    EXPECT_EQ(setup->GetIntervalEndShift(), 1.0);
    EXPECT_EQ(setup->GetControlFilePath(), path + ".$$$");

    RunSettings settings;
    setup->GetRunSettings(settings);
    EXPECT_EQ(settings.compiledControlFile, path + ".$$$");
    EXPECT_EQ(settings.outputInterval, 6);
    EXPECT_EQ(settings.searchRadiusWarnings, 0);
    EXPECT_EQ(settings.outputMeasure, 1);
    EXPECT_EQ(settings.min_to_int_end, 60.0);
    // $out//results/ becomes "/tmp/run///results/" on substitution, and removing one pair of
    // slashes leaves a single one.
    EXPECT_EQ(settings.DefaultOutputDirectory, std::optional<std::string>("/tmp/run/results/"));
    EXPECT_FALSE(settings.InitialStateDirectory.has_value());
    // The first number of [output_list] is the count, the codes follow. They are stored from index
    // 1, like the meteo names below, whose entry 0 is an empty string.
    ASSERT_EQ(settings.outputListCount, 2);
    ASSERT_NE(settings.outputListCodes, nullptr);
    EXPECT_EQ(settings.outputListCodes[1], 3);
    EXPECT_EQ(settings.outputListCodes[2], 8);
    EXPECT_EQ(settings.latitude, 46.9);
    EXPECT_EQ(settings.longitude, 7.4);
    EXPECT_EQ(settings.meteoCount, 1);
    EXPECT_EQ(settings.meteoNames, (std::vector<std::string>{"", "temperature"}));
    // The start year is written as 99 in the control file and read as 1999, while the four-digit
    // end year is kept.
    EXPECT_EQ(settings.startYear, 1999);
    EXPECT_EQ(settings.endYear, 2000);
    // The instance grids, the seven derived grids, the region grid and its weights.
    EXPECT_EQ(settings.gridCount, 12);
    EXPECT_EQ(settings.ncols, 4);
    EXPECT_EQ(settings.nrows, 3);
    EXPECT_EQ(settings.firstRow, 1);
    EXPECT_EQ(settings.lastRow, 3);
    EXPECT_EQ(settings.xllcorner, 600000.0);
    EXPECT_EQ(settings.yllcorner, 200000.0);
    EXPECT_EQ(settings.cellsize, 100.0);
    EXPECT_EQ(settings.nodata_value, -9999.0);
    EXPECT_EQ(settings.zoneCount, 2);
    EXPECT_EQ(settings.maxZoneCode, 8);
    ASSERT_NE(settings.zoneTable, nullptr);
    // The table is addressed by position and the index by zone code: position 2 holds code 8, and
    // index entry 8 leads back to 2.
    EXPECT_EQ(settings.zoneTable[2].code, 8.0);
    ASSERT_NE(settings.zoneIndex, nullptr);
    EXPECT_EQ(settings.zoneIndex[8], 2);
    ASSERT_NE(settings.rowColumnRanges, nullptr);
    // Row 3 of the zone grid is "-9999 8 8 -9999", so its first valid column, counted from 1, is
    // 2.
    EXPECT_EQ(settings.rowColumnRanges[3].first, 2);
    EXPECT_EQ(settings.regionCount, 1);
    EXPECT_EQ(settings.irrigationTable, nullptr);
    EXPECT_EQ(settings.multilayerTable, nullptr);
    // The weights keep dates in order: 31 * 250 = 7750 per month and 12 * 7750 = 93000 per year.
    // For hour 24 of 31 December 2000 the key is 186000000 + 93000 + 7750 + 24 = 186100774.
    EXPECT_EQ(setup->GetEndDateKey(), 2000 * 93000 + 12 * 7750 + 31 * 250 + 24);

    // The set-up's copy of the compiled path goes to the run.
    RunSettings again;
    // The first hand-over emptied the path, so GetRunSettings cannot be repeated to get it again,
    // whereas GetControlFilePath still answers.
    setup->GetRunSettings(again);
    EXPECT_EQ(again.compiledControlFile, "");
    EXPECT_EQ(setup->GetControlFilePath(), path + ".$$$");

    // The release empties every entry the set-up filled.
    setup->ReleaseModule();
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(pool[k].name.has_value());
        EXPECT_EQ(pool[k].data, nullptr);
    }
}

TEST_F(SetupObjectTest, ControlFileFailuresOfTheSteps) {
    // Step 0: the control file itself.
    const std::string missing = dir / "missing.ctl";
    auto setup = MakeSetup(missing);
    bool done = false;
    try {
        setup->RunSetupStep(done);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_NE(console.str().find("\nerror opening " + missing + "\n"), std::string::npos)
        << console.str();
    // A step that throws does not advance the step counter.
    EXPECT_EQ(setup->GetSetupStep(), 0);

    // Step 1: the compiled copy, gone after step 0.
    const std::string path = dir / "run.ctl";
    // The grid sections are left out, since only the first two steps run here.
    WriteFile(path, kControl);
    setup = MakeSetup(path);
    setup->RunSetupStep(done);
    // Step 0 has just written this copy. Removing it makes step 1 fail on a file that existed a
    // moment before.
    std::filesystem::remove(path + ".$$$");
    // The console is emptied so that the whole text of step 1 can be compared, not just searched.
    console.str("");
    try {
        setup->RunSetupStep(done);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_EQ(console.str(), "error opening " + path + ".$$$\n");
    EXPECT_FALSE(done);
}

TEST_F(SetupObjectTest, ReleaseEmptiesTheSetupEntries) {
    const auto setup = MakeSetup(dir / "run.ctl");
    // The grid is registered by hand, without running a step, so the release is tested apart from
    // the initialisation.
    double** zones = setup->matrix(1, 3, 1, 4, 0);
    setup->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zones", 0, 1, 3);
    // Makes sure the entry is filled before the release. Without this, the checks for empty fields
    // would also pass if the registration had done nothing.
    ASSERT_EQ(setup->FindGrid("zones", false), 1);
    console.str("");
    setup->ReleaseModule();
    EXPECT_FALSE(pool[1].name.has_value());
    EXPECT_FALSE(pool[1].fileName.has_value());
    EXPECT_EQ(pool[1].data, nullptr);
    EXPECT_EQ(console.str(), "deleting module defaults\n");
}

}  // namespace
