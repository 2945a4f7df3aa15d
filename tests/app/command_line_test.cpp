// The command line run against the real binary: console, diagnostics file
// and exit status.
#include <gtest/gtest.h>

#include "app/entry_point.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::RunQuelmo;
using quelmo_test::TempDir;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(CommandLine, NoArgumentGivesUsageAndCode2) {
    TempDir dir;
    const auto result = RunQuelmo({}, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(Contains(result.console, "Quelmo-Orla (OpenMP) \n64-bit Version on Linux \n"));
    EXPECT_TRUE(Contains(result.console, "\nusage: quelmovc[o]<32|64> <1st cntrl-file>"));
    EXPECT_TRUE(Contains(result.console,
                         "Execption 2 caught at top level!\nProgram aborted with exit code 2\n"));
    // The diagnostics file is expected even though the run fails. The line break before "usage:"
    // on the console shows up as ";" in the description attribute, and the closing tag proves the
    // file was finished on the error path.
    const std::string xml = ReadFile(dir / "Quelmo_Diag.xml");
    EXPECT_TRUE(Contains(xml, "<line level=\"0\" description= \";usage: quelmovc[o]"));
    EXPECT_TRUE(Contains(xml, "description= \"Execption 2 caught at top level!\"/>"));
    EXPECT_TRUE(Contains(xml, "</Diag>"));
}

TEST(CommandLine, BannerHasNoRevisionDollars) {
    TempDir dir;
    const auto result = RunQuelmo({"-diaglevel:INFO"}, dir.path());
    const auto lines = quelmo_test::Lines(result.console);
    // ASSERT rather than EXPECT: the test must stop here if there are fewer than four lines,
    // because lines[3] is indexed below.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(76, '-'));
    EXPECT_TRUE(lines[3].starts_with("Version: "));
    EXPECT_FALSE(Contains(lines[3], "$"));
    EXPECT_TRUE(Contains(result.console, "Best wishes for your application!\n\n"));
    EXPECT_TRUE(Contains(result.console, std::string(75, '-') + "\n"));
}

TEST(CommandLine, OptionsAloneRunNothing) {
    TempDir dir;
    const auto result = RunQuelmo({"-diaglevel:INFO"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(Contains(result.console, "exitcode 0\no.k.\n\nthe end.\n"));
    // A run of a control file prints its "file modappli" line, so the absence of that word shows
    // that no model was started.
    EXPECT_FALSE(Contains(result.console, "modappli"));
    const std::string xml = ReadFile(dir / "Quelmo_Diag.xml");
    // Threshold 3: the level-4 banner entries stay out of the file.
    EXPECT_FALSE(Contains(xml, "Quelmo-Orla"));
}

TEST(CommandLine, LevelWords) {
    struct Case {
        std::string word;
        int threshold;
    };
    // The whole word must match, in upper or lower case. An empty word, an unknown one and one
    // with a trailing blank all give 4, the same threshold as DEBUG.
    const std::vector<Case> cases = {
        {"FATAL", 0}, {"error", 1}, {"WARNING", 2}, {"warning", 2}, {"WaRnInG", 2},
        {"Info", 3},  {"DEBUG", 4}, {"", 4},        {"verbose", 4}, {"WARNING ", 4},
    };
    for (const auto& c : cases) {
        // The quotes make the empty word and the trailing blank visible in a failure message.
        SCOPED_TRACE("word '" + c.word + "'");
        EXPECT_EQ(DiagnosticsThresholdFromWord(c.word), c.threshold);
    }
    // The argument is changed in place and also returned, so both are checked. Digits, the hyphen
    // and the non-ASCII letter must come through unchanged.
    std::string text = "aBz-9ä";
    EXPECT_EQ(UpperCaseLetters(text), "ABZ-9ä");
    EXPECT_EQ(text, "ABZ-9ä");
}

TEST(CommandLine, ThresholdFiltersTheFileButNotTheConsole) {
    TempDir dir;
    quelmo_test::CopyFixture("minimal", dir.path());
    const auto result = RunQuelmo({"run.ctl", "-diaglevel:warning"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(Contains(result.console, "file modappli, compiled at "));
    const std::string xml = ReadFile(dir / "Quelmo_Diag.xml");
    // The console printed this entry, so its absence here comes from threshold 2 and not from a
    // run that never happened.
    EXPECT_FALSE(Contains(xml, "modappli"));
    EXPECT_FALSE(Contains(xml, "exitcode"));
    EXPECT_TRUE(Contains(xml, "Quelmo finished at"));
}

// The option prefix is case-sensitive, unlike the level word after it. In capitals the argument
// counts as a control file name, and opening it fails with code 28.
TEST(CommandLine, PrefixInCapitalsIsAControlFile) {
    TempDir dir;
    const auto result = RunQuelmo({"-DIAGLEVEL:INFO"}, dir.path());
    EXPECT_EQ(result.status, 28);
    EXPECT_TRUE(Contains(result.console, "error opening -DIAGLEVEL:INFO\n"));
    EXPECT_TRUE(Contains(result.console, "exceptions in ModellApplication::init() caught!\n"));
    EXPECT_TRUE(Contains(result.console, "Program aborted with exit code 28\n"));
}

TEST(CommandLine, EmptyFileOptionUsesDefaultName) {
    TempDir dir;
    const auto result = RunQuelmo({"-diagfile:"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Quelmo_Diag.xml"));
}

TEST(CommandLine, RepeatedFileOptionLastWinsEarlierIsAControlFile) {
    TempDir dir;
    quelmo_test::CopyFixture("minimal", dir.path());
    const auto result =
        RunQuelmo({"-diagfile:first.xml", "-diagfile:second.xml", "run.ctl"}, dir.path());
    // Only the last -diagfile: argument acts as the option. The first one becomes the first
    // control file, so the run fails on it with code 28.
    EXPECT_EQ(result.status, 28);
    EXPECT_TRUE(Contains(result.console, "error opening -diagfile:first.xml\n"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "second.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "first.xml"));
}

TEST(CommandLine, UnopenableDiagnosticsFiles) {
    TempDir dir;
    // The default name is a directory here, so the fallback fails as well.
    std::filesystem::create_directory(dir.path() / "Quelmo_Diag.xml");
    const auto result = RunQuelmo({"-diagfile:no/such/dir.xml"}, dir.path());
    // An exit status holds only the low eight bits, so code 320 arrives as 64.
    EXPECT_EQ(result.status, 320 & 0xFF);
    EXPECT_TRUE(Contains(result.console,
                         "(mpi-rank  0) Error opening diagnostics output file "
                         "Quelmo_Diag.xml\n"));
    // The failure comes before the banner is printed.
    EXPECT_FALSE(Contains(result.console, "Quelmo-Orla"));
}

TEST(CommandLine, RunsEveryControlFileUntilOneFails) {
    TempDir dir;
    quelmo_test::CopyFixture("minimal", dir.path());
    const auto result = RunQuelmo({"run.ctl", "missing.ctl", "run.ctl"}, dir.path());
    EXPECT_EQ(result.status, 28);
    // The first run completed and was released; the third never started.
    EXPECT_EQ(CountOf(result.console, "file modappli, compiled at "), 2u);
    // Both run.ctl and missing.ctl print the "file modappli" line, which gives two, but only the
    // completed run reaches the module removal, which gives one. A third run would raise the first
    // count to 3.
    EXPECT_EQ(CountOf(result.console, "now removing modules...o.k.\n\nthe end.\n"), 1u);
    EXPECT_TRUE(Contains(result.console, "error opening missing.ctl\n"));
    EXPECT_FALSE(Contains(result.console, "exitcode"));
}

TEST(CommandLine, TwoGoodRunsEndWithZero) {
    TempDir dir;
    quelmo_test::CopyFixture("minimal", dir.path());
    // Naming the same file twice checks that a second run can follow a completed one in the same
    // process and directory.
    const auto result = RunQuelmo({"run.ctl", "run.ctl"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(CountOf(result.console, "end of simulation reached successfully!\n"), 2u);
    EXPECT_TRUE(Contains(result.console, "exitcode 0\no.k.\n\nthe end.\n"));
}

TEST(ExitStatus, LowBitsAndNeverZeroForFailures) {
    // The status is the low eight bits of the code: 320 - 256 = 64, and -1 gives 255. Codes 256
    // and 512 have low bits of zero, which would read as success, so they become 255. Only code 0
    // may yield 0.
    const std::vector<std::pair<int, int>> cases = {
        {0, 0}, {2, 2}, {98, 98}, {99, 99}, {320, 64}, {256, 255}, {512, 255}, {-1, 255},
    };
    for (const auto& [code, status] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ExitStatusFromCode(code), status);
    }
}

}  // namespace
