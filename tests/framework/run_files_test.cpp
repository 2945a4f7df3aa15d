/*
 * Tests how RunFiles refuses an output that would land on an input file or on another output.
 * Names go in through AddInput and AddOutput, and Check then compares them, throwing an int code
 * and writing a message on a collision. Entries stay in the object after a Check, so a test that
 * needs a fresh start takes a new RunFiles.
 */
#include "framework/run_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

namespace {

class RunFilesTest : public ::testing::Test {
  protected:
    RunFilesTest() : log(dir / "diag.xml", 4, console) {}

    // The code Check throws (0: none) and the console it leaves.
    int CheckCode() {
        // Cleared first, so that the text left afterwards comes from this one check.
        console.str("");
        try {
            files.Check(log);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    std::string Path(const std::string& name) const { return dir / name; }

    // dir and console must stay declared before log: members are built in declaration order, and
    // log is built from both.
    quelmo_test::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    RunFiles files;
};

TEST_F(RunFilesTest, OutputsMeetInputsAsResolvedPaths) {
    std::filesystem::create_directory(dir.path() / "in");
    quelmo_test::WriteFile(Path("in/dem.asc"), "x");
    std::filesystem::create_symlink(Path("in/dem.asc"), Path("link.asc"));
    files.AddInput(Path("in/dem.asc"));
    files.AddOutput("of grid slope", Path("in/slope.asc"));
    // The parts are a stem, a pattern for what follows it and a readable form for messages.
    // t_20010101.024 is one of these names: after t come an underscore, eight digits, a dot and
    // three digits.
    files.AddOutput("of grid t", OutputNames{Path("t"), R"(_\d{8}\.\d{3})", "_YYYYMMDD.HHH"});
    EXPECT_EQ(CheckCode(), 0) << console.str();

    // Added later, an input still meets the outputs checked before.
    files.AddInput(Path("in/../t_20010101.024"));
    // The message gives the output by its resolved name but the input as it was added.
    EXPECT_EQ(CheckCode(), kOutputOverInputFailure);
    EXPECT_EQ(console.str(), "output " + Path("t_20010101.024") +
                                 " of grid t would overwrite the input file " +
                                 Path("in/../t_20010101.024") + "\n");

    RunFiles linked;
    linked.AddInput(Path("in/dem.asc"));
    linked.AddOutput("(point output)", Path("link.asc"));
    console.str("");
    EXPECT_THROW(linked.Check(log), int);
    EXPECT_EQ(console.str(), "output " + Path("link.asc") +
                                 " (point output) would overwrite the input file " +
                                 Path("in/dem.asc") + "\n");
}

TEST_F(RunFilesTest, TwoOutputsOnOneFileAreRefused) {
    struct Case {
        const char* name;
        OutputNames first;
        OutputNames second;
        std::string message;  // empty: no collision
    };
    const std::string d = dir.path().string() + "/";
    // Where a single file meets a pattern, the message shows the real name for both outputs; where
    // two patterns meet, it shows the readable form. Stems t and tt cannot meet, since the pattern
    // must follow directly after the stem.
    const std::vector<Case> cases = {
        {"same file spelled two ways",
         {d + "a.sum", "", ""},
         {d + "x/../a.sum", "", ""},
         "output " + d + "a.sum of A and output " + d +
             "x/../a.sum of B would be written to the "
             "same file\n"},
        {"file among the stamped names",
         {d + "t_20010101.024", "", ""},
         {d + "t", R"(_\d{8}\.\d{3})", "_YYYYMMDD.HHH"},
         "output " + d + "t_20010101.024 of A and output " + d +
             "t_20010101.024 of B would be written to the same file\n"},
        {"stamped names of one stem",
         {d + "t", R"(_\d{8}\.\d{3})", "_YYYYMMDD.HHH"},
         {d + "t", R"(_\d{8}\.\d{3})", "_YYYYMMDD.HHH"},
         "output " + d + "t_YYYYMMDD.HHH of A and output " + d +
             "t_YYYYMMDD.HHH of B would be written to the same file\n"},
        {"stamped names of other stems",
         {d + "t", R"(_\d{8}\.\d{3})", "_YYYYMMDD.HHH"},
         {d + "tt", R"(_\d{8}\.\d{3})", "_YYYYMMDD.HHH"},
         ""},
        {"sums and means of one stem",
         {d + "t", R"(\.sum)", ".sum"},
         {d + "t", R"(\.mit)", ".mit"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files = RunFiles();
        files.AddOutput("of A", c.first);
        files.AddOutput("of B", c.second);
        EXPECT_EQ(CheckCode(), c.message.empty() ? 0 : kOutputOverInputFailure);
        EXPECT_EQ(console.str(), c.message);
    }
    // One output added twice is one output.
    files = RunFiles();
    // The label decides here: one name under the labels A and B collides in the cases above, while
    // the same name under one label passes.
    files.AddOutput("of A", d + "a.asc");
    files.AddOutput("of A", d + "a.asc");
    EXPECT_EQ(CheckCode(), 0);
}

}  // namespace
