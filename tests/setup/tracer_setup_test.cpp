/*
 * Runs the tracer set-up on small control files and checks the error code, count, tracer records
 * and console text that result. Substance lines mostly start from one valid line with a piece
 * swapped, so a failing case points at the piece that changed. The set-up reads the file in its
 * constructor, so building the object is the whole action under test. The fixture's result
 * variables keep their values between builds within a test, and console text piles up until it is
 * cleared.
 */
#include "setup/tracer_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/model_object_fixture.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::WriteFile;

// The exact blanks matter, because tests replace pieces such as "250 mg/l" literally. The order
// matters too: without "mg/l", the word after 250 is "soilini" and is taken for the unit.
const std::string kChloride =
    "chloride non_radioactive non_evaporating min_conc = 0 max_conc = 250 mg/l soilini = 10 "
    "gwini = 20 statcode = 0 gridcode = 0 path = out/ statext = sta gridext = grd";

// kChloride with `from` replaced by `to`.
std::string Chloride(const std::string& from, const std::string& to) {
    std::string line = kChloride;
    // Takes the first match, so a search for "radioactive" would hit the inside of
    // "non_radioactive" and leave "non_" standing.
    const std::size_t pos = line.find(from);
    // An unmatched piece would leave the line valid and test nothing. The check is non-fatal
    // because a fatal one cannot stand in a function that returns a value.
    EXPECT_NE(pos, std::string::npos) << from;
    return pos == std::string::npos ? line : line.replace(pos, from.size(), to);
}

class TracerSetupTest : public ModelObjectTest {
  protected:
    // Builds the tracer set-up on a control file with the section
    // "[substance_transport]" holding `count` and `lines`.
    void Build(const std::string& countText, const std::vector<std::string>& lines) {
        // Another section comes first, so the reader has to find its own heading. The count is
        // text, so a test can write "0x3" or a number that does not match the lines.
        std::string text =
            "[output_interval]\n1\n[substance_transport]\n" + countText + " # number of tracers\n";
        for (const std::string& line : lines) text += line + "\n";
        BuildFrom(text + "[end]\n");
    }
    void BuildFrom(const std::string& text) {
        WriteFile(path, text);
        BuildOn(path);
    }
    void BuildOn(const std::string& controlPath) {
        setup = std::make_unique<tracer_ini_class>(error, log, controlPath, 0, count, tracers,
                                                   false, false, std::nullopt, std::nullopt,
                                                   nullptr, nullptr, nullptr, 0, nullptr);
    }

    const std::string path = dir / "run.ctl.$$$";
    // Not 0 at the start, so an expected success proves that the set-up wrote it.
    int error = -1;
    int count = -7;  // unchanged when the set-up fails
    tracerclass* tracers = nullptr;
    // Declared last and so destroyed first, while the variables handed to its constructor still
    // exist.
    std::unique_ptr<tracer_ini_class> setup;
};

TEST_F(TracerSetupTest, ExampleLineGivesEveryField) {
    Build("1", {kChloride});
    ASSERT_EQ(error, 0) << console();
    ASSERT_EQ(count, 1);
    ASSERT_NE(tracers, nullptr);
    // Records count from 1, so the first substance line fills tracers[1].
    const tracerclass& t = tracers[1];
    EXPECT_EQ(t.name, "chl");
    EXPECT_EQ(t.radioactive, 0);
    // A tracer that does not decay has -9999 as its half-life and a decay factor of 0.
    EXPECT_EQ(t.half_time, -9999.0);
    EXPECT_EQ(t.evaporating, 0);
    EXPECT_EQ(t.min_conc, 0.0);
    EXPECT_EQ(t.max_conc, 250.0);
    EXPECT_EQ(t.soilini, 10.0);
    EXPECT_EQ(t.gwini, 20.0);
    EXPECT_EQ(t.statcode, 0);
    EXPECT_EQ(t.gridcode, 0);
    EXPECT_EQ(t.path, "out/");
    EXPECT_EQ(t.statext, "sta");
    EXPECT_EQ(t.gridext, "grd");
    EXPECT_EQ(t.decayFactor, 0.0);
    EXPECT_EQ(console(), "reading parameters for tracer 1 ...\ndone.\n");
    EXPECT_EQ(setup->GetName(), "tracer_ini");
}

TEST_F(TracerSetupTest, CountsFromZeroToNine) {
    struct Case {
        const char* count;  // as written, read with "%i"
        int expected;
    };
    // The prefix sets the base: "0x3" is hexadecimal 3 and "011" is octal 9. A negative count is
    // accepted and reported unchanged, with no lines behind it.
    const Case cases[] = {{"0", 0}, {"-2", -2}, {"1", 1}, {"9", 9}, {"0x3", 3}, {"011", 9}};
    // No two names share their first three letters, since such a pair would be refused.
    const char* names[] = {"alpha", "beta", "gamma", "delta", "eps",
                           "zeta",  "eta",  "theta", "iota"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::string> lines;
        for (int i = 0; i < c.expected; ++i) lines.push_back(Chloride("chloride", names[i]));
        Build(c.count, lines);
        ASSERT_EQ(error, 0) << console();
        EXPECT_EQ(count, c.expected);
        // In the first case the pointer is still null from the fixture, so even a count of 0 has
        // to produce an array.
        ASSERT_NE(tracers, nullptr);
        for (int i = 1; i <= c.expected; ++i)
            EXPECT_EQ(tracers[i].name, std::string(names[i - 1]).substr(0, 3));
        EXPECT_EQ(setup->GetTracerCount(), c.expected);
        ClearConsole();
    }
}

// The limit is checked before the substance lines are read: one line is supplied for ten tracers,
// yet the message is about the limit and no tracer is announced.
TEST_F(TracerSetupTest, TenTracersFailBeforeAnyLine) {
    Build("10", {kChloride});
    EXPECT_EQ(error, kTooManyTracers);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(tracers, nullptr);
    EXPECT_NE(console().find("not more than 9 tracer species are allowed at one time"),
              std::string::npos)
        << console();
    EXPECT_EQ(console().find("reading parameters"), std::string::npos);
}

// Stored names have exactly three characters. Leading blanks are skipped, long names are cut and
// short ones filled with underscores, so "Cl" becomes "cl_".
TEST_F(TracerSetupTest, NamesAreCutPaddedAndLowerCase) {
    Build("3", {Chloride("chloride", "N"), Chloride("chloride", "Cl"),
                Chloride("chloride", "  SULFATE")});
    ASSERT_EQ(error, 0) << console();
    EXPECT_EQ(tracers[1].name, "n__");
    EXPECT_EQ(tracers[2].name, "cl_");
    EXPECT_EQ(tracers[3].name, "sul");
}

// The shortened names are compared, so "Nitrate" and "nit" clash. With bromide between them, the
// check has to look further back than the previous tracer.
TEST_F(TracerSetupTest, NamesSharingTheirFirstThreeLettersClash) {
    Build("3", {Chloride("chloride", "Nitrate"), Chloride("chloride", "bromide"),
                Chloride("chloride", "nit")});
    EXPECT_EQ(error, kTracerNameClash);
    EXPECT_EQ(count, -7);
    EXPECT_NE(console().find("\n----------- ERROR in substance_transport ---------\n\nsubstance #3 "
                             "and substance #1 have the same\nfirst 3 chars (lowercase) in its "
                             "name (nit <-> nit)\n\n------------------------------------------"
                             "--------\n"),
              std::string::npos)
        << console();
}

TEST_F(TracerSetupTest, DecayAndEvaporationWords) {
    struct Case {
        std::string line;
        int radioactive;
        double halfTime;
        int evaporating;
    };
    // The second case shows that half_time needs no blanks around "=" or before the unit. In the
    // third both decay words are present, "non_radioactive" wins and no half_time is needed.
    const Case cases[] = {
        {Chloride("non_radioactive", "radioactive half_time = 30 d"), 1, 30.0, 0},
        {Chloride("non_radioactive", "radioactive half_time=2.5d"), 1, 2.5, 0},
        // Every "non_radioactive" contains "radioactive".
        {Chloride("non_radioactive", "radioactive non_radioactive"), 0, -9999.0, 0},
        {Chloride("non_evaporating", "evaporating"), 0, -9999.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Build("1", {c.line});
        ASSERT_EQ(error, 0) << console();
        EXPECT_EQ(tracers[1].radioactive, c.radioactive);
        EXPECT_EQ(tracers[1].half_time, c.halfTime);
        EXPECT_EQ(tracers[1].evaporating, c.evaporating);
    }
}

TEST_F(TracerSetupTest, MaximumConcentrationUnits) {
    struct Case {
        std::string line;
        double maximum;
    };
    // The unit is checked without converting the number, so 3 g/l is stored as 3.0, and its letter
    // case is ignored. The fourth case moves max_conc to the end of the line, where no unit is
    // demanded. In the fifth the number is missing, which gives 0 and no error.
    const Case cases[] = {
        {Chloride("250 mg/l", "3 g/l"), 3.0},
        {Chloride("250 mg/l", "0.5 Kg/Kg"), 0.5},
        {Chloride("250 mg/l", "7kg/kg"), 7.0},
        // Without a unit as the last value of the line, and unreadable.
        {Chloride("max_conc = 250 mg/l ", "") + " max_conc = 12", 12.0},
        {Chloride("250 mg/l", "mg/l"), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Build("1", {c.line});
        ASSERT_EQ(error, 0) << console();
        EXPECT_EQ(tracers[1].max_conc, c.maximum);
    }
}

TEST_F(TracerSetupTest, LongPathIsCutTo299Characters) {
    // 320 characters go in and 299 are kept, and the keys after the path must still be found.
    const std::string longPath(320, 'p');
    Build("1", {Chloride("out/", longPath)});
    ASSERT_EQ(error, 0) << console();
    EXPECT_EQ(tracers[1].path, longPath.substr(0, 299));
    EXPECT_EQ(tracers[1].statext, "sta");
}

TEST_F(TracerSetupTest, EveryMissingOrUnreadableValue) {
    struct Case {
        std::string line;
        std::string message;  // console text of the failure entry
    };
    // A line lacking several values gets the message for the first failure, as the short "chl"
    // lines show. A half_time with nothing after the 30 and one with "days" both lack the unit "d"
    // but give different messages. Unlike half_time, statcode and gridcode need a blank before
    // "=", so "statcode=5" counts as a missing key word.
    const Case cases[] = {
        {Chloride("non_radioactive ", ""),
         "error reading parameters for tracer 1:\n need a key word \"radioactive\" or "
         "\"non_radioactive\"\n(may be, the number of tracers (1) is wrong?\n\n"},
        {Chloride("non_radioactive", "radioactive"),
         "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!\n"},
        {"chl radioactive non_evaporating half_time",
         "error reading half_time for tracer 1: no \"half_time =\" found!\n"},
        {Chloride("non_radioactive", "radioactive half_time = d"),
         "error reading half_time for tracer 1\n"},
        {Chloride("non_radioactive", "radioactive") + " half_time = 30",
         "error reading half_time for tracer 1\n"},
        {Chloride("non_radioactive", "radioactive half_time = 30 days"),
         "error reading half_time for tracer 1: no \"d\" for measure found!\n"},
        {Chloride("non_radioactive", "radioactive half_time = 0 d"),
         "error in half_time for tracer 1: must be greater than 0!\n"},
        {Chloride("non_evaporating ", ""),
         "error reading parameters for tracer 1:\n need a key word \"evaporating\" or "
         "\"non_evaporating\"\n(may be, the number of tracers (1) is wrong?\n"},
        {Chloride("min_conc = 0", "min = 0"),
         "error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\"\n"},
        {"chl non_radioactive non_evaporating min_conc",
         "error reading min_conc for tracer 1: no \"min_conc =\" found!\n"},
        {Chloride("min_conc = 0", "min_conc = x"), "error reading min_conc for tracer 1\n"},
        {Chloride("max_conc", "max"),
         "error reading parameters for tracer 1:\nneed a key word \"max_conc = xxxx\"\n"},
        {Chloride("mg/l", "mol/l"),
         "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
         "measure are allowed!)\nread here: mol/l\n"},
        {Chloride("250 mg/l", "250"),
         "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
         "measure are allowed!)\nread here: soilini\n"},
        {Chloride("soilini = 10", "soil = 10"),
         "error reading parameters for tracer 1:\nneed a key word \"soilini = xxxx\"\n"},
        {Chloride("soilini = 10", "soilini = ten"), "error reading soilini for tracer 1!\n"},
        {Chloride("gwini = 20", "gwini = -"), "error reading gwini for tracer 1!\n"},
        {Chloride("statcode = 0", "statcode=5"),
         "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\"\n"},
        {Chloride("statcode = 0", "statcode = x"), "error reading statcode for tracer 1!\n"},
        {Chloride("gridcode = 0", "gridcode= 0"),
         "error reading gridcode for tracer 1:\nneed a key word \"gridcode = xxxx\"\n"},
        {Chloride("path = out/", "directory = out/"),
         "error reading path for tracer 1:\nneed a key word \"path = xxxx\"\n"},
        {Chloride("statext = sta", "stat_ext = sta"),
         "error reading statext for tracer 1:\nneed a key word \"statext = xxxx\"\n"},
        {Chloride("gridext = grd", "gridext ="), "error reading gridext for tracer 1!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ClearConsole();
        Build("1", {c.line});
        // These failures share one code, so the console text tells them apart. It is compared in
        // full and therefore cleared before each build.
        EXPECT_EQ(error, kTracerValueFailure);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(console(), "reading parameters for tracer 1 ...\n" + c.message);
    }
}

TEST_F(TracerSetupTest, TooFewLinesForTheCount) {
    // The next line after the single substance is "[end]", which has no decay word. The message
    // repeats the count, here 2, as a hint that it may be too high.
    Build("2", {kChloride});
    EXPECT_EQ(error, kTracerValueFailure);
    EXPECT_NE(console().find("(may be, the number of tracers (2) is wrong?"), std::string::npos)
        << console();
}

TEST_F(TracerSetupTest, FileAndSectionFailures) {
    // A file that cannot be opened has its own code, while a missing section and a count that is
    // not a number share another.
    BuildOn(dir / "missing.$$$");
    EXPECT_EQ(error, kTracerOpenFailure);
    EXPECT_NE(console().find("error opening " + (dir / "missing.$$$")), std::string::npos);

    BuildFrom("[output_interval]\n1\n");
    EXPECT_EQ(error, kControlFileFailure);
    BuildFrom("[substance_transport]\nnone\n");
    EXPECT_EQ(error, kControlFileFailure);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(tracers, nullptr);
}

TEST_F(TracerSetupTest, ReleaseFreesTheRecords) {
    Build("1", {kChloride});
    ASSERT_EQ(error, 0);
    // The test leaves the tracers pointer alone after this call and asks the object for its count
    // instead.
    setup->ReleaseModule();
    EXPECT_EQ(setup->GetTracerCount(), 0);
    EXPECT_NE(console().find("deleting module tracer_ini"), std::string::npos);
}

}  // namespace
