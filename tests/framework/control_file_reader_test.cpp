/*
 * Checks how a model object finds section headers in a control file and reads typed values from
 * the lines that follow. A test passes its text to Load, which writes it to disk and opens it, and
 * then calls FindSection, ReadControlValue or ReadControlPair on the resulting object. Successful
 * reads are judged by the converted value and by what remains in lineBuffer. Failures are judged
 * by the code 17 that CodeOf returns and by the exact console text, so the console is cleared
 * after loading and before a call that is meant to fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/model_object_fixture.h"
#include "framework/modelobject.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::TestObject;
using quelmo_test::WriteFile;

// A model object whose control file holds `content`.
class ControlFile : public ModelObjectTest {
  protected:
    // Can be called repeatedly in one test: the file is rewritten and a new object replaces the
    // previous one, so no read position or lineBuffer carries over between table cases. Binary
    // mode matters for the CR LF case, where the carriage return must survive on Windows too. A
    // failed ASSERT_TRUE leaves just this function; the calling test goes on.
    void Load(const std::string& content) {
        const std::string path = dir / "run.ctl.$$$";
        WriteFile(path, content);
        control = std::make_unique<TestObject>(log, path);
        ASSERT_TRUE(control->OpenControlFile("rb"));
    }
    // Fetches the handle from the current object at each call, because a handle kept from before a
    // Load would belong to the replaced object. Needs a prior Load, as control is null until then.
    std::FILE* file() const { return control->controlFile; }

    std::unique_ptr<TestObject> control;
};

// Console text expected ahead of the fatal message when a single value can't be read. The failure
// cases append the offending word and a line end to it.
const std::string kPreliminary = "--> In .\n  Next line in Quelmo control file: \n";

TEST_F(ControlFile, FindSection) {
    // Longer than the 1200 characters that a value's comment may have, to show that the header
    // search isn't bound by that limit.
    const std::string longLine(1500, 'x');
    struct Case {
        const char* what;
        std::string content;
        const char* header;
        bool mustExist;
        int result;     // 1 found, 0 not found, 17 failure
        // 0 means that no value is read afterwards, so a case can't use 0 as its expected value.
        // The case without a line end needs this: its header is found, but nothing follows it.
        int nextValue;  // the value on the line after the header
        std::string message;
    };
    const Case cases[] = {
        {"first line", "[snow_model]\n1\n", "[snow_model]", true, 1, 1, ""},
        {"after other sections", "[a]\n5\n[snow_model] comment\n2 # x\n", "[snow_model]", true, 1,
         2, ""},
        {"indented header", "  \t[snow_model]\n3\n", "[snow_model]", true, 1, 3, ""},
        {"blank lines around", "\n\n[snow_model]\n\n4\n", "[snow_model]", true, 1, 4, ""},
        {"a long line and a long word before it",
         longLine + "\n" + longLine + " [snow_model]\n[snow_model]\n5\n", "[snow_model]", true, 1,
         5, ""},
        {"header only inside a line", "x [snow_model]\n1\n", "[snow_model]", false, 0, 0, ""},
        {"header as part of a word", "[snow_model]x\n1\n", "[snow_model]", false, 0, 0, ""},
        {"case matters", "[Snow_Model]\n1\n", "[snow_model]", false, 0, 0, ""},
        {"optional section absent", "[a]\n1\n", "[snow_model]", false, 0, 0, ""},
        {"required section absent", "[a]\n1\n", "[snow_model]", true, 17, 0,
         "error in control file, [snow_model]; (EOF)not found!\n"},
        {"empty file", "", "[snow_model]", true, 17, 0,
         "error in control file, [snow_model]; (EOF)not found!\n"},
        {"header without line end", "[a]\n[snow_model]", "[snow_model]", false, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.content);
        ClearConsole();
        int result = -1;
        // A fatal failure leaves result unassigned, so the required-section cases check the code
        // alone. CodeOf gives -1 when the call returns normally.
        const int code = CodeOf([&] { result = control->FindSection(c.header, c.mustExist); });
        if (c.result == 17) {
            EXPECT_EQ(code, 17);
        } else {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(console(), c.message);
        if (c.nextValue != 0) {
            int value = 0;
            control->ReadControlValue(file(), "%d", &value, "value ");
            EXPECT_EQ(value, c.nextValue);
        }
    }
}

// [b] stands before [a], so after [a] is found the read position is already past it. A search that
// went on from there would reach the end of the file; reading 2 proves that it restarted and
// stopped right after [b].
TEST_F(ControlFile, FindSectionSearchesFromTheStartAgain) {
    Load("[b]\n2\n[a]\n1\n");
    ASSERT_EQ(control->FindSection("[a]", true), 1);
    ASSERT_EQ(control->FindSection("[b]", true), 1);
    int value = 0;
    control->ReadControlValue(file(), "%d", &value, "value ");
    EXPECT_EQ(value, 2);
}

TEST_F(ControlFile, ReadControlValueConverts) {
    struct Case {
        const char* what;
        const char* format;
        std::string content;
        // Text lets one table cover all target types. Doubles and floats go through a stream with
        // default formatting, so 60.0 is expected as "60" and 1.5e3 as "1500".
        std::string value;  // the value as text
        std::string rest;   // the rest of its line
    };
    const Case cases[] = {
        {"int with comment", "%d", "5  flow control parameter\n", "5", "  flow control parameter"},
        {"blank lines before the value", "%d", "\n\n   7\n", "7", ""},
        {"negative int", "%d", "-12;x\n", "-12", ";x"},
        {"int stops at the point", "%d", "3.7 x\n", "3", ".7 x"},
        {"long", "%ld", "20001231 end\n", "20001231", " end"},
        {"hexadecimal with %i", "%i", "0x1F\n", "31", ""},
        {"octal with %i", "%i", "010\n", "8", ""},
        {"double", "%lf", "60.0 time interval\n", "60", " time interval"},
        {"double with exponent", "%lf", "1.5e3\n", "1500", ""},
        {"double without leading digit", "%lf", "-.25;\n", "-0.25", ";"},
        {"incomplete exponent stays in the comment", "%lf", "2e+x\n", "2", "e+x"},
        {"float", "%f", "0.5\n", "0.5", ""},
        {"word", "%s", "  data/zone.grd  zone grid\n", "data/zone.grd", "  zone grid"},
        {"last line without line end", "%d", "9", "9", ""},
        {"CR LF line end", "%d", "4 c\r\n", "4", " c\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.content);
        std::string text;
        const std::string format = c.format;
        // Both formats need an int target but differ in base: %i follows the prefix, so 0x1F gives
        // 31 and 010 gives 8.
        if (format == "%d" || format == "%i") {
            int v = 0;
            EXPECT_EQ(control->ReadControlValue(file(), c.format, &v, "label "), 1);
            text = std::to_string(v);
        } else if (format == "%ld") {
            long v = 0;
            control->ReadControlValue(file(), c.format, &v, "label ");
            text = std::to_string(v);
        } else if (format == "%lf") {
            double v = 0;
            control->ReadControlValue(file(), c.format, &v, "label ");
            std::ostringstream out;
            out << v;
            text = out.str();
        } else if (format == "%f") {
            float v = 0;
            control->ReadControlValue(file(), c.format, &v, "label ");
            std::ostringstream out;
            out << v;
            text = out.str();
        } else {
            control->ReadControlValue(file(), c.format, &text, "label ");
        }
        EXPECT_EQ(text, c.value);
        // The rest begins directly after the last converted character, with its leading blanks
        // kept and the line feed dropped. For "2e+x" the conversion ends after 2, which leaves
        // "e+x".
        EXPECT_EQ(control->lineBuffer, c.rest);
        EXPECT_EQ(console(), "");
    }
}

TEST_F(ControlFile, ValuesAreReadOnePerLine) {
    Load("[snow_model]\n1 6 7\n60.0\nfile.grd 3 comment\nname\n");
    control->FindSection("[snow_model]", true);
    int flow = 0;
    double interval = 0;
    std::string fileName;
    int code = 0;
    char buffer[8];
    std::string rest;
    // Takes 1 and drops " 6 7" with its line; otherwise the next read would yield 6 instead of
    // 60.0.
    control->ReadControlValue(file(), "%d", &flow, "flow control parameter for ");
    control->ReadControlValue(file(), "%lf", &interval, "time interval for ", &rest);
    EXPECT_EQ(control->ReadControlPair(file(), "%s%d", &fileName, &code, "file for "), 2);
    // A char array has to come with its size. "name" and its terminator take 5 of the 8 bytes.
    control->ReadControlValue(file(), "%s", ControlTarget(buffer, sizeof buffer), "name ");
    EXPECT_EQ(flow, 1);
    EXPECT_EQ(interval, 60.0);
    EXPECT_EQ(fileName, "file.grd");
    EXPECT_EQ(code, 3);
    EXPECT_STREQ(buffer, "name");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(control->lineBuffer, "");
}

TEST_F(ControlFile, ReadControlValueFailures) {
    const std::string label = "flow control parameter for ";
    // The label ends in a blank and the module name runs straight into "not found!", so the odd
    // spacing is part of the expected text.
    const std::string fatal = "error in control file, " + label + "; test_modulenot found!\n";
    const std::string name101(101, 'n');
    struct Case {
        const char* what;
        const char* format;
        std::string content;
        std::size_t maxLength;  // of a "%s" target
        std::string message;
    };
    // The preliminary lines appear when the value itself is missing or unusable; at end of file
    // the quoted word is empty. In the last case 1 converts well, but the rest is a blank plus
    // 1200 characters, 1201 in all, so the fatal message stands alone.
    const Case cases[] = {
        {"a word where an int is wanted", "%d", "abc def\n", 0, kPreliminary + "abc\n" + fatal},
        {"a sign without digits", "%d", "-x 1\n", 0, kPreliminary + "-x\n" + fatal},
        {"int out of range", "%d", "99999999999\n", 0, kPreliminary + "99999999999\n" + fatal},
        {"a word where a double is wanted", "%lf", "\n  none\n", 0,
         kPreliminary + "none\n" + fatal},
        {"end of file", "%lf", "\n\n", 0, kPreliminary + "\n" + fatal},
        {"a name longer than its 100 characters", "%s", name101 + " x\n", kMaxNameLength,
         kPreliminary + name101 + "\n" + fatal},
        {"a comment longer than 1200 characters", "%d", "1 " + std::string(1200, 'c') + "\n", 0,
         fatal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.content);
        ClearConsole();
        int i = 0;
        double d = 0;
        std::string word;
        const std::string format = c.format;
        // The target's pointer type is fixed at compile time, hence one branch per format.
        const int code = CodeOf([&] {
            if (format == "%d")
                control->ReadControlValue(file(), c.format, &i, label.c_str());
            else if (format == "%lf")
                control->ReadControlValue(file(), c.format, &d, label.c_str());
            else
                control->ReadControlValue(file(), c.format, ControlTarget(&word, c.maxLength),
                                          label.c_str());
        });
        EXPECT_EQ(code, 17);
        EXPECT_EQ(console(), c.message);
    }
}

// Counterpart to the two length failures above: a name of exactly 100 characters and a rest of
// exactly 1200, the blank plus 1199, still pass without a message.
TEST_F(ControlFile, LimitsAreInclusive) {
    const std::string name100(100, 'n');
    Load(name100 + " " + std::string(1199, 'c') + "\n");
    std::string word;
    control->ReadControlValue(file(), "%s", ControlTarget(&word, kMaxNameLength), "name ");
    EXPECT_EQ(word, name100);
    EXPECT_EQ(control->lineBuffer.size(), 1200u);
    EXPECT_EQ(console(), "");
}

TEST_F(ControlFile, ReadControlPairFailures) {
    const std::string fatal =
        "error in control file, statistics file for ; test_modulenot found!\n";
    // In turn: a second value that is no int, a missing second value, an empty file, and a valid
    // pair whose rest has 1202 characters.
    const std::string cases[] = {"stat.txt abc\n", "stat.txt\n", "",
                                 "stat.txt 1 " + std::string(1201, 'c')};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.substr(0, 20));
        Load(content);
        ClearConsole();
        std::string fileName;
        int code = 0;
        EXPECT_EQ(CodeOf([&] {
                      control->ReadControlPair(file(), "%s%d", &fileName, &code,
                                               "statistics file for ");
                  }),
                  17);
        // A pair failure has no preliminary entries.
        EXPECT_EQ(console(), fatal);
    }
}

// The content "1" would convert, so the failure comes from pairing %d with a double target. The
// second "value" in the message is the label passed in.
TEST_F(ControlFile, FormatThatDoesNotFitItsTarget) {
    Load("1\n");
    double d = 0;
    EXPECT_EQ(CodeOf([&] { control->ReadControlValue(file(), "%d", &d, "value "); }), 17);
    EXPECT_EQ(console(), "the format %d does not fit the value value test_module\n");
}

}  // namespace
