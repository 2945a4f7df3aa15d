/*
 * Checks how the general sections of a control file become RunSettings. The fixture's Read writes
 * a control text, builds a fresh set-up object on it, runs the first set-up step and returns the
 * settings, the console text and the thrown code, with 0 for success. The tests join the section
 * constants, change one part and compare the outcome, so each constant must stay valid by itself.
 * The last test calls ReadGeneralSettings directly, to reach the failure for a compiled file that
 * does not exist.
 */
#include "setup/general_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "setup/defltuzr.h"
#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// The first four lines are read by position, then key lines follow up to an empty line. The values
// 5, 7 and -30 come out as 1, 0 and 0.0, and WriteDoubleGrids stands below the empty line and has
// no effect.
const std::string kOutputInterval =
    "[output_interval]\n"
    "24      # progress lines every 24 hours\n"
    "5       search-radius warnings\n"
    "7       unit of routed discharge\n"
    "-30     shift to the end of the step\n"
    "WriteAsciiGrids = 1\n"
    "\tDefaultOutputDirectory = /tmp/out/ trailing words\n"
    "  InitialStateDirectory=/data/in/\n"
    "\n"
    "WriteDoubleGrids = 1\n";
// A count and that many ascending codes, which may share lines: 3 is the count, followed by 4, 9
// and 12.
const std::string kOutputList = "[output_list]\n3 4\n9\n12 # last\n";
const std::string kCoordinates =
    "[coordinates]\n47.5 latitude\n8.25 longitude\n15 meridian\n1 shift\n";
const std::string kMeteoCount = "[meteo_data_count]\n2\n";
const std::string kMeteoNames = "[meteo_names]\ntemperature  # interpolated\nprecipitation\n";

struct Outcome {
    int code = 0;
    RunSettings settings;
    std::string console;
};

class GeneralSettingsTest : public ::testing::Test {
  protected:
    // The first set-up step (compile and general settings) on `control`.
    Outcome Read(const std::string& control) {
        const std::string path = dir / "run.ctl";
        WriteFile(path, control);
        std::vector<GridPoolEntry> pool(kGridPoolSize);
        StatisticsRegistry registry;
        std::ostringstream console;
        Outcome outcome;
        {
            // The inner block ends the life of the set-up and the log before the console text is
            // copied below.
            DiagnosticsLog log(dir / "diag.xml", 4, console);
            int error = -1;
            defaultini setup(error, log, path, registry.Entries(), registry.Size(), 1, pool.data());
            EXPECT_EQ(error, 0);
            try {
                // Starts as true, so the check proves that the step cleared it: one step does not
                // finish the set-up.
                bool done = true;
                setup.RunSetupStep(done);
                EXPECT_FALSE(done);
                setup.GetRunSettings(outcome.settings);
                // The run keeps references into the set-up's arrays only while
                // it exists; the test keeps the values.
                if (outcome.settings.outputListCodes != nullptr) {
                    // Takes outputListCount + 1 values, because slot 0 is a filler: a list of 3
                    // codes gives {0, 4, 9, 12}.
                    codes.assign(
                        outcome.settings.outputListCodes,
                        outcome.settings.outputListCodes + outcome.settings.outputListCount + 1);
                }
            } catch (int code) {
                // The throw skips GetRunSettings, so the settings in the outcome keep their
                // initial values.
                outcome.code = code;
            }
        }
        outcome.console = console.str();
        return outcome;
    }

    TempDir dir;
    // Assigned only when a list was read, so after a count of 0 it still holds the codes of an
    // earlier Read. Tests use it in place of settings.outputListCodes, which must not be followed
    // once Read has returned.
    std::vector<int> codes;
};

TEST_F(GeneralSettingsTest, CompleteSections) {
    // The sections may stand in any order.
    const Outcome outcome =
        Read(kMeteoNames + kCoordinates + kOutputInterval + kMeteoCount + kOutputList);
    ASSERT_EQ(outcome.code, 0) << outcome.console;
    const RunSettings& s = outcome.settings;
    EXPECT_EQ(s.outputInterval, 24);
    EXPECT_EQ(s.searchRadiusWarnings, 1);
    EXPECT_EQ(s.outputMeasure, 0);
    EXPECT_EQ(s.min_to_int_end, 0.0);
    EXPECT_TRUE(s.WriteAsciiGrids);
    EXPECT_FALSE(s.WriteDoubleGrids);  // stands after the empty line
    // The directory ends at the first blank, so "trailing words" is dropped. The keys may be
    // indented by a tab or by blanks.
    EXPECT_EQ(s.DefaultOutputDirectory, std::optional<std::string>("/tmp/out/"));
    EXPECT_EQ(s.InitialStateDirectory, std::optional<std::string>("/data/in/"));
    EXPECT_EQ(s.outputListCount, 3);
    EXPECT_EQ(codes, (std::vector<int>{0, 4, 9, 12}));
    EXPECT_EQ(s.latitude, 47.5);
    EXPECT_EQ(s.longitude, 8.25);
    EXPECT_EQ(s.referenceMeridian, 15.0);
    EXPECT_EQ(s.timeShift, 1.0);
    EXPECT_EQ(s.meteoCount, 2);
    EXPECT_EQ(s.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
    EXPECT_EQ(s.compiledControlFile, dir / "run.ctl.$$$");
}

TEST_F(GeneralSettingsTest, OptionalOutputValues) {
    struct Case {
        const char* values;  // values 2 to 4 of [output_interval]
        int warnings;
        int measure;
        double shift;
    };
    // A number other than 0 switches the warnings on, even -1 or one too large for an integer. The
    // measure is 1 just for the value 1. A negative shift becomes 0, while 1440.5 passes
    // unchanged. Words such as "x" count as 0 without a failure, and text behind a number is
    // ignored.
    const std::vector<Case> cases = {
        {"0\n0\n0\n", 0, 0, 0.0},
        {"1\n1\n60\n", 1, 1, 60.0},
        {"-1\n-1\n1440.5\n", 1, 0, 1440.5},
        {"2\n2\n-0.5\n", 1, 0, 0.0},
        {"x\ny\nz\n", 0, 0, 0.0},
        {"99999999999999999999\n1 m3/s\n30 minutes\n", 1, 1, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        const Outcome outcome = Read("[output_interval]\n6\n" + std::string(c.values) + "\n" +
                                     kOutputList + kCoordinates + kMeteoCount + kMeteoNames);
        ASSERT_EQ(outcome.code, 0) << outcome.console;
        EXPECT_EQ(outcome.settings.outputInterval, 6);
        EXPECT_EQ(outcome.settings.searchRadiusWarnings, c.warnings);
        EXPECT_EQ(outcome.settings.outputMeasure, c.measure);
        EXPECT_EQ(outcome.settings.min_to_int_end, c.shift);
    }
}

TEST_F(GeneralSettingsTest, KeyLines) {
    struct Case {
        const char* name;
        std::string keys;  // lines right below value 4
        bool ascii;
        bool doubles;
        // No value means that the key was absent; an empty string means that the key stood there
        // without a word after it.
        std::optional<std::string> input;
        std::optional<std::string> output;
    };
    // A flag is true for a number other than 0, as 2 shows, and false for text. A line without "="
    // is taken as its own value, so "WriteAsciiGrids" alone is no number and gives false. A line
    // of blanks ends the keys, but an unknown line is passed over.
    const std::vector<Case> cases = {
        {"no keys", "\n", false, false, {}, {}},
        {"flags and directories",
         "WriteDoubleGrids = 2\nInitialStateDirectory = in/\n"
         "DefaultOutputDirectory = out/\n\n",
         false, true, "in/", "out/"},
        {"zero and text are false",
         "WriteAsciiGrids = 0\nWriteDoubleGrids = yes\n\n",
         false,
         false,
         {},
         {}},
        {"line without = is its own value", "WriteAsciiGrids\n\n", false, false, {}, {}},
        {"key in an indented line", " \t WriteAsciiGrids = 1\n\n", true, false, {}, {}},
        {"blank line ends the keys", "   \nWriteAsciiGrids = 1\n", false, false, {}, {}},
        {"other lines are passed over",
         "something else\nWriteAsciiGrids = 1\n\n",
         true,
         false,
         {},
         {}},
        {"directory key without a word", "DefaultOutputDirectory =\n\n", false, false, {}, ""},
        {"blanks without line end at the end of the file",
         "WriteAsciiGrids = 1\n \t",
         true,
         false,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // [output_interval] comes last here, so the final case reaches the end of the file without
        // an empty line.
        const Outcome outcome = Read(kOutputList + kCoordinates + kMeteoCount + kMeteoNames +
                                     "[output_interval]\n24\n1\n0\n0\n" + c.keys);
        ASSERT_EQ(outcome.code, 0) << outcome.console;
        EXPECT_EQ(outcome.settings.WriteAsciiGrids, c.ascii);
        EXPECT_EQ(outcome.settings.WriteDoubleGrids, c.doubles);
        EXPECT_EQ(outcome.settings.InitialStateDirectory, c.input);
        EXPECT_EQ(outcome.settings.DefaultOutputDirectory, c.output);
    }
}

// A directory value is put in front of file names as it stands; one that
// names a directory without its "/" gets a warning. "~" is the home
// directory, as in file names.
TEST_F(GeneralSettingsTest, DirectoryValues) {
    // Just "out" is created. The name "output", made from out + "put" below, does not exist and so
    // gives no warning, although it has no "/" at its end.
    std::filesystem::create_directory(dir.path() / "out");
    const std::string out = dir / "out";
    const char* savedHome = std::getenv("HOME");
    // Copies the text, because the pointer from getenv may no longer be valid after setenv.
    const std::string home = savedHome != nullptr ? savedHome : "";
    setenv("HOME", dir.path().c_str(), 1);
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
        bool warning;
    };
    // A lone "~" becomes the temporary directory, which exists and has no "/" at the end, so it
    // brings the warning.
    const std::vector<Case> cases = {
        {"directory with its slash", out + "/", out + "/", false},
        {"directory without its slash", out, out, true},
        {"name that is no directory", out + "put", out + "put", false},
        {"home directory", "~/out/", out + "/", false},
        {"home directory itself", "~", dir.path().string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome =
            Read(kOutputList + kCoordinates + kMeteoCount + kMeteoNames +
                 "[output_interval]\n24\n1\n0\n0\nDefaultOutputDirectory = " + c.value +
                 "\nInitialStateDirectory = " + c.value + "\n\n");
        ASSERT_EQ(outcome.code, 0) << outcome.console;
        EXPECT_EQ(outcome.settings.DefaultOutputDirectory, c.expected);
        EXPECT_EQ(outcome.settings.InitialStateDirectory, c.expected);
        const std::string warning =
            " names a directory but does not end in \"/\": file names are joined to it as they "
            "stand, so files are named " +
            c.expected + "<name>\n";
        // The search result must equal the flag, so a warning that should not appear fails the
        // case too.
        EXPECT_EQ(outcome.console.find("DefaultOutputDirectory " + c.expected + warning) !=
                      std::string::npos,
                  c.warning)
            << outcome.console;
        EXPECT_EQ(outcome.console.find("InitialStateDirectory " + c.expected + warning) !=
                      std::string::npos,
                  c.warning)
            << outcome.console;
    }
    // Puts the environment back for later tests. A HOME that was not set is removed again instead
    // of being left empty.
    if (savedHome != nullptr)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(GeneralSettingsTest, ListsAndCounts) {
    Outcome outcome = Read(kOutputInterval + "[output_list]\n0\n" + kCoordinates +
                           "[meteo_data_count]\n0\n[meteo_names]\n");
    ASSERT_EQ(outcome.code, 0) << outcome.console;
    // A count of 0 is valid and leaves the code pointer null, while the names still hold their
    // filler at index 0.
    EXPECT_EQ(outcome.settings.outputListCount, 0);
    EXPECT_EQ(outcome.settings.outputListCodes, nullptr);
    EXPECT_EQ(outcome.settings.meteoCount, 0);
    EXPECT_EQ(outcome.settings.meteoNames, std::vector<std::string>{""});

    // One code, and names separated by an empty line.
    const std::string name200(200, 'n');
    // A negative code is accepted, and a single one cannot break the ascending order. The first
    // name has exactly 200 characters, the longest allowed, as 201 fail in the cases below. The "
    // x" behind it and the empty line are skipped.
    outcome = Read(kOutputInterval + "[output_list]\n1\n-7\n" + kCoordinates +
                   "[meteo_data_count]\n2\n[meteo_names]\n" + name200 + " x\n\nrain\n");
    ASSERT_EQ(outcome.code, 0) << outcome.console;
    EXPECT_EQ(codes, (std::vector<int>{0, -7}));
    EXPECT_EQ(outcome.settings.meteoNames, (std::vector<std::string>{"", name200, "rain"}));
}

struct FailureCase {
    const char* name;
    std::string control;
    int code;
    // Searched for as a part of the console text, so a case may give just the beginning of a long
    // message.
    std::string message;  // console text of the failure entry
};

TEST_F(GeneralSettingsTest, Failures) {
    const std::string sections[5] = {kOutputInterval, kOutputList, kCoordinates, kMeteoCount,
                                     kMeteoNames};
    // Joins the five sections in a fixed order with `replacement` in the place of one, so a
    // failure comes from that section. An empty replacement removes it.
    const auto allBut = [&](int skipped, const std::string& replacement) {
        std::string control;
        for (int i = 0; i < 5; ++i) control += i == skipped ? replacement : sections[i];
        return control;
    };
    // In these cases 17 is the code for a missing section or an unusable value, and 97 for codes
    // that do not strictly ascend: 4, 4, 9 fails as well as 9, 4. With a count of 2 and the single
    // code 4, the next word is the header [coordinates], which is no number. [meteo_names] comes
    // last, so there the file ends instead.
    const std::vector<FailureCase> cases = {
        {"no [output_interval]", allBut(0, ""), 17,
         "error in control file, [output_interval]; (EOF)not found!\n"},
        {"no [output_list]", allBut(1, ""), 17,
         "error in control file, [output_list]; (EOF)not found!\n"},
        {"no [coordinates]", allBut(2, ""), 17,
         "error in control file, [coordinates]; (EOF)not found!\n"},
        {"no [meteo_data_count]", allBut(3, ""), 17,
         "error in control file, [meteo_data_count]; (EOF)not found!\n"},
        {"no [meteo_names]", allBut(4, ""), 17,
         "error in control file, [meteo_names]; (EOF)not found!\n"},
        {"header only inside a line", allBut(4, "names [meteo_names]\nrain\nsnow\n"), 17,
         "error in control file, [meteo_names]; (EOF)not found!\n"},
        {"output interval not a number", allBut(0, "[output_interval]\nday\n"), 17,
         "error in control file, output control; not found!\n"},
        {"output-list count not a number", allBut(1, "[output_list]\nall\n"), 17,
         "error in control file, number of subbasins in output list; defaultsnot found!\n"},
        {"output-list code missing", allBut(1, "[output_list]\n2\n4\n"), 17,
         "error in control file, codes in output-list; defaultsnot found!\n"},
        {"output-list codes repeated", allBut(1, "[output_list]\n3\n4\n4\n9\n"), 97,
         "\nError in control file: order of subbasin codes in output_list!\nif output should "
         "be written for a specified set of subbasins,\n(specified by a statcode of 5 for "
         "averaging in time or 6 for summing in time)\nthan the codes has to be arranged in "
         "ascendend order\n.look in [output_list]\n\n"},
        {"output-list codes descending", allBut(1, "[output_list]\n2 9\n4\n"), 97,
         "\nError in control file: order of subbasin codes"},
        {"negative output-list count", allBut(1, "[output_list]\n-2\n"), 17,
         "error in control file, negative number of subbasins in output list (-2) in "
         "[output_list]\n"},
        {"latitude not a number", allBut(2, "[coordinates]\nnorth\n8\n15\n1\n"), 17,
         "error in control file, geographic latitude; defaultsnot found!\n"},
        {"longitude missing", allBut(2, "[coordinates]\n47\n"), 17,
         "error in control file, geographic longitude; defaultsnot found!\n"},
        {"reference meridian not a number", allBut(2, "[coordinates]\n47\n8\nm\n1\n"), 17,
         "error in control file, reference meridian; defaultsnot found!\n"},
        {"time shift not a number", allBut(2, "[coordinates]\n47\n8\n15\nx\n"), 17,
         "error in control file, time shift of data time to lokal time; defaultsnot found!\n"},
        {"meteo count not a number", allBut(3, "[meteo_data_count]\ntwo\n"), 17,
         "error in control file, number of meteorological variables; defaultsnot found!\n"},
        {"negative meteo count", allBut(3, "[meteo_data_count]\n-1\n"), 17,
         "error in control file, negative number of meteorological variables (-1) in "
         "[meteo_data_count]\n"},
        {"meteo name missing", allBut(4, "[meteo_names]\nrain\n"), 17,
         "error in control file, meteorological variable name 2; defaultsnot found!\n"},
        {"meteo name of 201 characters",
         allBut(4, "[meteo_names]\nrain\n" + std::string(201, 'n') + "\n"), 17,
         "error in control file, meteorological variable name 2 longer than 200 characters "
         "in [meteo_names]: " +
             std::string(200, 'n') + "...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Read(c.control);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_NE(outcome.console.find(c.message), std::string::npos) << outcome.console;
    }
}

TEST_F(GeneralSettingsTest, ValueThatCannotBeReadIsShown) {
    // 47 is read as the latitude, then "west" stands where the longitude belongs. The message
    // shows that word without the 8 behind it.
    const Outcome outcome = Read(kOutputInterval + kOutputList + "[coordinates]\n47\nwest 8\n" +
                                 kMeteoCount + kMeteoNames);
    EXPECT_EQ(outcome.code, 17);
    EXPECT_NE(outcome.console.find("--> In .\n  Next line in Quelmo control file: \nwest\nerror "
                                   "in control file, geographic longitude; defaultsnot found!\n"),
              std::string::npos)
        << outcome.console;
}

TEST_F(GeneralSettingsTest, CompiledFileMissing) {
    std::ostringstream console;
    DiagnosticsLog log(dir / "diag.xml", 4, console);
    std::vector<GridPoolEntry> pool(kGridPoolSize);
    StatisticsRegistry registry;
    int error = -1;
    // RunSetupStep is left out, so no compiled file is made, and ReadGeneralSettings gets the name
    // of a file that does not exist.
    defaultini setup(error, log, dir / "run.ctl", registry.Entries(), registry.Size(), 1,
                     pool.data());
    GeneralSettings settings;
    const std::string missing = dir / "none.ctl.$$$";
    try {
        setup.ReadGeneralSettings(missing, settings);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_NE(console.str().find("\nError opening " + missing + "\n"), std::string::npos)
        << console.str();
}

}  // namespace
