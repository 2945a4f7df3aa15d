/*
 * Runs the control-file compiler on small control texts in a temporary directory and compares
 * three results: the compiled copy, the console text and the failure code thrown as an int. The
 * fixture's Compile writes run.ctl, compiles it and returns these results in an Outcome, which the
 * table-driven tests compare with expected literals. The console entries are rebuilt by helper
 * functions and mostly compared as whole strings, so an additional or missing entry also fails a
 * test. The last tests work without the helper or call it twice, to check unopenable files,
 * leftovers of a failed compile and the processing of a single line.
 */
#include "setup/control_file_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

const std::string kRule(59, '-');

// The console text of the undefined-symbol entry and its siblings.
std::string LineError(const std::string& what, long line, const std::string& text) {
    // The text is inserted as it stands. A whole control line brings its own line end, which adds
    // a blank line before the rule, while a symbol value such as "$a//x" has none.
    return "\n" + kRule + "\npossible error in control file!\n" + what + " at line " +
           std::to_string(line) + ":\n" + text + "\n\n" + kRule + "\n\n";
}

std::string Collision(const std::string& first, const std::string& second,
                      const std::string& value) {
    // The first name is the symbol defined earlier, the second the one whose definition triggered
    // the entry.
    return "\n------------------------ WARNING --------------------------\npossible error in "
           "control file!\ncontent of symbol " +
           first + " is the same as symbol " + second + ", \n (which is: " + value +
           ").\nthis may lead to collusions!\n" + kRule + "\n\n";
}

// The default values matter: after a failure the compiled text stays empty, because the copy is
// not read then.
struct Outcome {
    int code = 0;          // failure code, 0 when the compile succeeded
    std::string compiled;  // text of the compiled copy
    std::string messages;  // console text after the "compiling symbols" entry
};

// GoogleTest builds a new fixture object for each test, so tests share no directory object, while
// several Compile calls within one test work on the same directory.
class ControlFileCompilerTest : public ::testing::Test {
  protected:
    // Every call uses the same run.ctl and thus the same run.ctl.$$$, so a copy left by an earlier
    // call in the same test is still there when the next one starts.
    Outcome Compile(const std::string& content) {
        const std::string path = dir / "run.ctl";
        WriteFile(path, content);
        std::ostringstream console;
        Outcome outcome;
        {
            // The inner block ends the log's life before the console text and the compiled copy
            // are examined.
            DiagnosticsLog log(dir / "diag.xml", 4, console);
            try {
                // On success the compiler returns the path of its copy, the control file's path
                // with ".$$$" appended. On failure it throws the code as an int, so this
                // comparison is never reached.
                EXPECT_EQ(CompileControlFile(log, path), path + ".$$$");
            } catch (int code) {
                outcome.code = code;
            }
        }
        const std::string header = "compiling symbols in control file " + path + "\n";
        const std::string text = console.str();
        EXPECT_TRUE(text.starts_with(header)) << text;
        // EXPECT_TRUE does not stop the test when the header is missing, and substr throws if its
        // start lies beyond the end. The minimum keeps a short console text from raising that
        // exception.
        outcome.messages = text.substr(std::min(text.size(), header.size()));
        // A failed compile may leave the copy of an earlier call in place, so reading it
        // regardless would report old text as the result.
        if (outcome.code == 0) outcome.compiled = ReadFile(path + ".$$$");
        return outcome;
    }

    TempDir dir;
};

struct CompileCase {
    const char* name;
    std::string control;
    std::string compiled;
};

// These cases check only the code and the copy, not the warnings. Two traces: in "$n//0" with $n =
// 3 the token ends at "//", which is then removed, giving "30"; in "///" the first pair goes and
// one slash remains.
TEST_F(ControlFileCompilerTest, CompiledCopy) {
    // A line is read in pieces of at most 1199 characters, so "yz" falls into a second piece. The
    // copy must join both without a break between them.
    const std::string long1199(1199, 'x');
    const std::vector<CompileCase> cases = {
        {"no symbols: comments cut, // removed", "a // b\nx//y\nplain\n", "a  b\nxy\nplain\n"},
        {"blank before # becomes the line end", "12 # note\n", "12\n"},
        {"character before # is lost", "12#note\n", "1\n"},
        {"line starting with # vanishes", "# title\nv 1\n#\n", "v 1\n"},
        {"symbol defined before use", "$set $a = 5\nx $a\n", "x 5\n"},
        {"symbol used before its definition", "x $a\n$set $a = 5\n", "x 5\n"},
        {"directory join", "$set $outpath = /data/run1/\n$outpath//rain.asc\n",
         "/data/run1/rain.asc\n"},
        {"value uses an earlier symbol", "$set $a = /d/\n$set $b = $a//sub\nf $b\n", "f /d/sub\n"},
        {"indented definition is kept with its comment cut", "  $set $a = 5 # five\nv $a\n",
         "  $set $a = 5\nv 5\n"},
        {"first of two definitions wins", "$set $a = one\n$set $a = two\nx $a\n", "x one\n"},
        {"own name of a redefinition resolves to the earlier one",
         "$set $a = /d/\n$set $a = $a//x\nx $a\n", "x /d/\n"},
        {"definition with three words has an empty value", "$set $e =\nx$e;y\n", "x;y\n"},
        {"token cut at ; and //", "$set $n = 3\ncount $n; $n//0\n", "count 3; 30\n"},
        {"every // pair goes", "a//b//c\n////\n///\n", "abc\n\n/\n"},
        {"value of a symbol loses its //", "$set $p = a//b\nq $p\n", "q ab\n"},
        {"several uses in one line", "$set $d = /x/\n$set $f = f.asc\n$d//$f $d//g\n",
         "/x/f.asc /x/g\n"},
        {"last line without line end", "$set $a = 1\nv $a", "v 1"},
        {"long line read in pieces", long1199 + "yz\n", long1199 + "yz\n"},
        {"empty file", "", ""},
        // Some editors begin a UTF-8 file with a byte-order mark.
        {"byte-order mark before the first line", "\xEF\xBB\xBF[output_interval]\n24\n",
         "[output_interval]\n24\n"},
        {"byte-order mark before a definition", "\xEF\xBB\xBF$set $a = 5\nx $a\n", "x 5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Compile(c.control);
        // The console text is printed on a mismatch, since it names the line and the reason of an
        // unexpected refusal.
        EXPECT_EQ(outcome.code, 0) << outcome.messages;
        EXPECT_EQ(outcome.compiled, c.compiled);
    }
}

TEST_F(ControlFileCompilerTest, CharacterLostBeforeACommentIsNamed) {
    // The rule stays ("2024# daily" is read as 202), but the line is named
    // once; a blank before "#" or a "#" that begins the line is the usual form.
    const Outcome outcome =
        Compile("[output]\n2024# daily\n12 # note\n# title\n3.#x\nv 1.5# half\n");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.compiled, "[output]\n202\n12\n3\nv 1.\n");
    const std::string path = dir / "run.ctl";
    const auto warning = [&](int line, const std::string& before, const std::string& after) {
        return "control file " + path + ", line " + std::to_string(line) +
               ": the character before \"#\" ends the line, so \"" + before + "\" is read as \"" +
               after + "\"\n";
    };
    EXPECT_EQ(outcome.messages,
              warning(2, "2024", "202") + warning(5, "3.", "3") + warning(6, "v 1.5", "v 1."));
}

// Also used for the collision entries, where the compile succeeds and the messages are warnings.
struct FailureCase {
    const char* name;
    std::string control;
    std::string messages;
};

TEST_F(ControlFileCompilerTest, RefusedLines) {
    // 299 characters is the longest accepted name or value. One character put in front, the "$" of
    // a name or the "w" of a value, makes 300 and is refused.
    const std::string value299(299, 'v');
    std::string symbols2000;
    // The values are all different numbers, so no collision entry can appear before the expected
    // error.
    for (int i = 1; i <= 2000; ++i)
        symbols2000 += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // Lengths are tested while substitution is running, with "//" still in the text: $a//$a grows
    // to 200 + 2 + 200 = 402 characters, above 299. In the line case the fourth replacement gives
    // 2 + 4 * 299 + 3 blanks + " $a" and the line end = 1205, above 1200, so the fifth $a is still
    // unreplaced in the message.
    const std::vector<FailureCase> cases = {
        {"undefined symbol", "a\nb $x c\n", LineError("undefined symbol", 2, "b $x c\n")},
        {"$ without any symbol", "cost 5$\n", LineError("undefined symbol", 1, "cost 5$\n")},
        {"single slash keeps one token", "$set $outpath = /d/\n$outpath/rain.asc\n",
         LineError("undefined symbol", 2, "$outpath/rain.asc\n")},
        {"text of the line as far as substituted", "$set $a = A\n$a $b\n",
         LineError("undefined symbol", 2, "A $b\n")},
        {"undefined symbol in a value", "$set $b = $a//x\n",
         LineError("undefined symbol", 1, "$a//x")},
        {"definition in a comment does not count", "v 1 # $set $b = 2\nw $b\n",
         LineError("undefined symbol", 2, "w $b\n")},
        {"line numbers count the pieces of a long line", std::string(1199, 'x') + "$q\n",
         LineError("undefined symbol", 2, "$q\n")},
        {"value using its own symbol", "$set $a = $a//x\n",
         LineError("symbol $a used in its own definition", 1, "$a//x")},
        {"2001 symbols", symbols2000 + "$set $last = z\n",
         LineError("more than 2000 symbols", 2001, "$set $last = z\n")},
        {"name of 300 characters", "$set $" + value299 + " = 1\n",
         LineError("symbol name longer than 299 characters", 1, "$set $" + value299 + " = 1\n")},
        {"value of 300 characters", "$set $v = w" + value299 + "\n",
         LineError("symbol value longer than 299 characters", 1, "$set $v = w" + value299 + "\n")},
        {"value growing beyond 299 characters",
         "$set $a = " + std::string(200, 'a') + "\n$set $b = $a//$a\n",
         LineError("text longer than 299 characters after symbol substitution", 2,
                   std::string(200, 'a') + "//" + std::string(200, 'a'))},
        {"line growing beyond 1200 characters", "$set $a = " + value299 + "\nx $a $a $a $a $a\n",
         LineError("text longer than 1200 characters after symbol substitution", 2,
                   "x " + value299 + " " + value299 + " " + value299 + " " + value299 + " $a\n")},
        // A value that contains "$set" is kept raw; using it brings its "$" back.
        {"substitution without end", "$set $p = a$setb\n$set $setb = $setb\nz $p\n",
         LineError("symbol substitution without end", 3, "z a$setb\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Compile(c.control);
        // All refusals share one code, so only the message tells them apart.
        EXPECT_EQ(outcome.code, kCompilerSymbolFailure);
        EXPECT_EQ(outcome.messages, c.messages);
    }
}

// Counterpart of the refusals: exactly 2000 symbols, and a name and a value of exactly 299
// characters, must pass.
TEST_F(ControlFileCompilerTest, LimitsThemselvesAreAccepted) {
    std::string control;
    for (int i = 1; i <= 2000; ++i)
        control += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // The "$" counts towards the length of the name, hence 298 letters after it.
    const std::string name299 = "$" + std::string(298, 'n');
    const std::string value299(299, 'v');
    control += "x $s2000 $s1\n";
    Outcome outcome = Compile(control);
    EXPECT_EQ(outcome.code, 0) << outcome.messages;
    EXPECT_EQ(outcome.compiled, "x 2000 1\n");

    outcome = Compile("$set " + name299 + " = " + value299 + "\n" + name299 + "\n");
    EXPECT_EQ(outcome.code, 0) << outcome.messages;
    EXPECT_EQ(outcome.compiled, value299 + "\n");
}

// A new value is compared with every earlier one, so a third equal value yields two entries, in
// order of definition. Values are compared after substitution: $b//x with $b = /d/ becomes
// "/d///x", loses one pair of slashes and equals "/d/x".
TEST_F(ControlFileCompilerTest, CollisionEntries) {
    const std::vector<FailureCase> cases = {
        {"equal text values", "$set $a = /d/\n$set $b = /d/\n", Collision("$a", "$b", "/d/")},
        {"each earlier equal value named", "$set $a = x\n$set $b = x\n$set $c = x\n",
         Collision("$a", "$b", "x") + Collision("$a", "$c", "x") + Collision("$b", "$c", "x")},
        {"equal after substitution", "$set $a = /d/x\n$set $b = /d/\n$set $c = $b//x\n",
         Collision("$a", "$c", "/d/x")},
        {"numbers never collide", "$set $a = 12.5\n$set $b = 12.5\n", ""},
        {"texts with inf never collide", "$set $a = /data/info/\n$set $b = /data/info/\n", ""},
        {"NaN spelled Nan never collides", "$set $a = Nan\n$set $b = Nan\n", ""},
        {"empty values never collide", "$set $a =\n$set $b =\n", ""},
        {"different values", "$set $a = /d/\n$set $b = /e/\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Compile(c.control);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.messages, c.messages);
        // A collision is only a warning. The copy is empty because definition lines starting in
        // the first column are not written to it.
        EXPECT_EQ(outcome.compiled, "");
    }
}

// Calls the compiler directly, because Compile would first create the control file that has to be
// missing here.
TEST_F(ControlFileCompilerTest, FileFailures) {
    std::ostringstream console;
    DiagnosticsLog log(dir / "diag.xml", 4, console);
    const std::string missing = dir / "missing.ctl";
    try {
        CompileControlFile(log, missing);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, kCompilerFileFailure);
    }
    EXPECT_NE(console.str().find("\nerror opening " + missing + "\n"), std::string::npos)
        << console.str();

    // The compiled copy cannot take the place of a directory.
    const std::string path = dir / "blocked.ctl";
    WriteFile(path, "v 1\n");
    // A directory under the copy's name makes the last stage fail although the control file itself
    // is readable and valid.
    std::filesystem::create_directory(path + ".$$$");
    // Clears the entries of the first failure, so the search below can only find text of the
    // second.
    console.str("");
    try {
        CompileControlFile(log, path);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, kCompilerFileFailure);
    }
    EXPECT_NE(console.str().find("\nerror opening " + path + ".$$$\n"), std::string::npos)
        << console.str();
}

// A failed compile must not damage the result of an earlier successful one.
TEST_F(ControlFileCompilerTest, FailedCompileLeavesEarlierCopyAndNoTemporaryFile) {
    Outcome outcome = Compile("$set $a = 1\nv $a\n");
    ASSERT_EQ(outcome.code, 0);
    outcome = Compile("v 2\nw $undefined\n");
    EXPECT_EQ(outcome.code, kCompilerSymbolFailure);
    EXPECT_EQ(ReadFile(dir / "run.ctl.$$$"), "v 1\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no specified order, so they are sorted before the
    // comparison. The exact list also shows that no further file remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"diag.xml", "run.ctl", "run.ctl.$$$"}));
}

// Checks the single-line step without files. The symbol table is filled by hand with two entries
// of the same name, and the lookup must take the first.
TEST_F(ControlFileCompilerTest, ProcessControlLineOnItsOwn) {
    std::ostringstream console;
    DiagnosticsLog log(dir / "diag.xml", 4, console);
    ControlSymbols symbols;
    symbols.Add("$in", "/data/");
    symbols.Add("$in", "/other/");
    std::string line = "$in//a.asc $in//b.asc # files\n";
    EXPECT_EQ(ProcessControlLine(log, line, 1, symbols, symbols.Count()),
              "/data/a.asc /data/b.asc\n");
    // Only symbols 1..count take part.
    line = "$in\n";
    // With a count of 0 even a symbol present in the table is undefined. A caller can thus limit a
    // line to the symbols defined so far.
    try {
        ProcessControlLine(log, line, 7, symbols, 0);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, kCompilerSymbolFailure);
    }
    // A definition line is left as it is, "//" included.
    line = "$set $x = $in//y\n";
    EXPECT_EQ(ProcessControlLine(log, line, 1, symbols, symbols.Count()), "$set $x = $in//y\n");
}

}  // namespace
