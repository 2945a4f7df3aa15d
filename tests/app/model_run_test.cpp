// One run of the real binary on the smallest complete control file: the
// order in which the modules are built, the release messages, and failures
// of a module's section reaching the process result.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::RunQuelmo;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Positions of `parts` in `text`, in order; npos where one is missing.
std::vector<std::size_t> Positions(const std::string& text, const std::vector<std::string>& parts) {
    std::vector<std::size_t> at;
    // Each search starts at the beginning of `text` and yields the first occurrence, so this keeps
    // the order of `parts` but does not check it; the caller compares neighbouring positions.
    for (const auto& part : parts) at.push_back(text.find(part));
    return at;
}

// Changes the first occurrence only. Without a match the text comes back as it was, which the
// caller detects by comparing it with its input.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// GoogleTest builds a new fixture object for each test, so each one works on its own copy of the
// minimal input in its own temporary directory, and an edited run.ctl cannot reach another test.
class ModelRun : public ::testing::Test {
  protected:
    void SetUp() override { quelmo_test::CopyFixture("minimal", dir.path()); }
    // Reads the file anew on each call, so after a WriteFile it gives the changed text.
    std::string Control() { return ReadFile(dir / "run.ctl"); }
    TempDir dir;
};

TEST_F(ModelRun, ModulesAreBuiltInTheirOrderAndReleased) {
    const auto result = RunQuelmo({"run.ctl"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.console;
    // The texts must match the console exactly, line breaks included. The last two both finish
    // with "the end."; the words before it keep them apart, since a search for the shared tail
    // alone would find the same place twice.
    const auto at = Positions(result.console, {
                                                  "file defltuzr, compiled at ",
                                                  "initializing module RegionalSuperposition\n",
                                                  "initializing module radiation_correction\n",
                                                  "initializing module evapotranspiration\n",
                                                  "initializing module snow_model\n",
                                                  "initializing module interception_model\n",
                                                  "initializing module soil_model\n",
                                                  "initialisieren infiltration_model\n",
                                                  "initializing module special_output\n",
                                                  "end of simulation reached successfully!\n",
                                                  "free memory ...\n",
                                                  "meteointerpolators are freed...\n",
                                                  "o.k.\nnow removing modules...o.k.\n\nthe end.\n",
                                                  "exitcode 0\no.k.\n\nthe end.\n",
                                              });
    for (std::size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(i);
        // npos is the largest std::size_t, so a missing part would pass the order check below as a
        // very late one; the test therefore ends here.
        ASSERT_NE(at[i], std::string::npos) << result.console;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]);
        }
    }
    // The control file is compiled next to itself.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "run.ctl.$$$"));
    // Every module is off: no progress line.
    EXPECT_EQ(result.console.find("(time of meteo data)"), std::string::npos);
    const std::string xml = ReadFile(dir / "Quelmo_Diag.xml");
    EXPECT_NE(xml.find("description= \"initializing module snow_model\"/>"), std::string::npos);
}

TEST_F(ModelRun, ModuleSectionFailuresStopTheRun) {
    // `from` and `to` are the edit of the control file; `status` is the expected exit status and
    // `message` a text the console must contain.
    struct Case {
        const char* name;
        std::string from, to;
        int status;
        std::string message;
    };
    // The second case matches across two lines so that the `$time` of the interception section is
    // the one replaced by 0. In the third, 1441 minutes exceeds the 60-minute step its message
    // names.
    const std::vector<Case> cases = {
        {"missing required module section", "[snow_model]", "[snow_modell]", 17, "[snow_model]"},
        {"module time step of 0", "[interception_model]\n0         # module off\n$time",
         "[interception_model]\n0\n0", 17,
         "time interval for interception_model must be greater than 0 minutes (0)"},
        {"shift longer than a module's step", "0         # shift from the data's hour",
         "1441      # shift from the data's hour", 63, "the time step 60 minutes as given"},
    };
    const std::string original = Control();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the original text each time, so the edits do not add up over the cases.
        const std::string changed = Replace(original, c.from, c.to);
        // If the fixture's wording or spacing no longer matches `from`, the unchanged file would
        // run and test nothing.
        ASSERT_NE(changed, original);
        WriteFile(dir / "run.ctl", changed);
        const auto result = RunQuelmo({"run.ctl"}, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
        EXPECT_NE(result.console.find("exceptions in ModellApplication::init() caught!\n"),
                  std::string::npos);
        EXPECT_EQ(result.console.find("end of simulation reached successfully!"),
                  std::string::npos);
    }
}

TEST_F(ModelRun, MissingSpecialOutputSectionKeepsTheRunGoing) {
    // The minimal control file has no "[special_output]": the search's entry
    // is in the log and the module is off.
    ASSERT_EQ(Control().find("[special_output]"), std::string::npos);
    const auto result = RunQuelmo({"run.ctl"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // The control file does not hold this name, so it cannot be an echo of the input.
    EXPECT_NE(result.console.find("[special_output]"), std::string::npos);
}

}  // namespace
