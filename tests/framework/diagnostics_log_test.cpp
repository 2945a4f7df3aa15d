/*
 * Exercises DiagnosticsLog by streaming texts into it and comparing what reaches a console stream
 * with what ends up in the XML file. The table test builds a fresh log for each case, lets the
 * case's callback write to it, closes it and only then reads the file back. The other tests cover
 * the XML around the entries, including an entry still open at destruction, and the default file
 * used when the requested one cannot be opened.
 */
#include "framework/diagnostics_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;

// The <line> elements of a diagnostics file without the start and finish lines.
std::vector<std::string> EntryLines(const std::string& xml) {
    std::vector<std::string> entries;
    for (const auto& line : Lines(xml)) {
        // Matching line by line works because a newline inside an entry is written to the file as
        // a semicolon, so an element never spans two lines.
        if (line.starts_with("\t<line") && line.find("Quelmo start at") == std::string::npos &&
            line.find("Quelmo finished at") == std::string::npos) {
            entries.push_back(line);
        }
    }
    return entries;
}

// The threshold limits only the file: console holds the complete expected console text, file the
// expected elements in order.
struct EntryCase {
    const char* name;
    int threshold;
    std::function<void(DiagnosticsLog&)> write;
    std::string console;
    std::vector<std::string> file;
};

TEST(DiagnosticsLog, EntriesOnConsoleAndInFile) {
    // The dash case follows from the remainders: 76 = 3 * 25 + 1 leaves one dash, 2 stays two and
    // 4 leaves one, while the console shows every dash.
    const std::vector<EntryCase> cases = {
        {"fatal entry of several texts",
         4,
         [](DiagnosticsLog& log) {
             // The prefix sets level 0 and is dropped from both outputs. The marker ends the entry
             // and becomes the console's newline, so the blank before it is kept in both.
             log << "FATAL: error opening " << std::string("in/q.dat") << " for inflow "
                 << "[end-entry]";
         },
         "error opening in/q.dat for inflow \n",
         {"\t<line level=\"0\" description= \"error opening in/q.dat for inflow \"/>"}},
        {"text without prefix is level 4",
         4,
         [](DiagnosticsLog& log) { log << "plain[end-entry]"; },
         "plain\n",
         {"\t<line level=\"4\" description= \"plain\"/>"}},
        {"level 4 left out by threshold 3",
         3,
         [](DiagnosticsLog& log) { log << "plain[end-entry]"; },
         "plain\n",
         {}},
        {"threshold 0 keeps only fatal entries",
         0,
         [](DiagnosticsLog& log) {
             // An entry reaches the file when its level is at most the threshold, so with 0 only
             // the level 0 entry stays.
             log << "ERROR: e[end-entry]"
                 << "WARNING: w[end-entry]"
                 << "FATAL: f[end-entry]"
                 << "INFO: i[end-entry]";
         },
         "e\nw\nf\ni\n",
         {"\t<line level=\"0\" description= \"f\"/>"}},
        {"levels of every prefix",
         4,
         [](DiagnosticsLog& log) {
             log << "ERROR: e[end-entry]"
                 << "WARNING: w[end-entry]"
                 << "INFO: i[end-entry]"
                 << "DEBUG: d[end-entry]";
         },
         "e\nw\ni\nd\n",
         {"\t<line level=\"1\" description= \"e\"/>", "\t<line level=\"2\" description= \"w\"/>",
          "\t<line level=\"3\" description= \"i\"/>", "\t<line level=\"4\" description= \"d\"/>"}},
        {"escaping in order",
         4,
         [](DiagnosticsLog& log) { log << "a<b&c\"d'e\nf>[end-entry]"; },
         "a<b&c\"d'e\nf>\n",
         {"\t<line level=\"4\" description= \"a&lt;b&amp;c&quot;d&apos;e;f&gt;\"/>"}},
        {"dash runs keep n mod 3",
         4,
         [](DiagnosticsLog& log) { log << std::string(76, '-') << " x -- y ---- z[end-entry]"; },
         std::string(76, '-') + " x -- y ---- z\n",
         {"\t<line level=\"4\" description= \"- x -- y - z\"/>"}},
        {"open entry ended by a prefix",
         4,
         [](DiagnosticsLog& log) {
             // A new prefix ends the open element in the file but adds no newline on the console,
             // hence two elements and one console line.
             log << "WARNING: first "
                 << "INFO: second[end-entry]";
         },
         "first second\n",
         {"\t<line level=\"2\" description= \"first \"/>",
          "\t<line level=\"3\" description= \"second\"/>"}},
        {"isolated marker",
         4,
         [](DiagnosticsLog& log) { log << "[end-entry]"; },
         "\n",
         {"\t<line level=\"4\" description= \"\"/>"}},
        {"skip entry only on the console and ends an open element",
         4,
         [](DiagnosticsLog& log) {
             // SKIP closes the INFO element without opening one of its own, so "menu" must not
             // appear in the file.
             log << "INFO: open "
                 << "SKIP: menu[end-entry]";
         },
         "open menu\n",
         {"\t<line level=\"3\" description= \"open \"/>"}},
        {"numbers open and continue an entry",
         4,
         [](DiagnosticsLog& log) { log << 42 << " and " << 2.5 << " and " << 7L << "[end-entry]"; },
         "42 and 2.5 and 7\n",
         {"\t<line level=\"4\" description= \"42 and 2.5 and 7\"/>"}},
        {"doubles keep six significant digits",
         4,
         [](DiagnosticsLog& log) { log << "v " << 3.14159265 << " " << 1e-7 << "[end-entry]"; },
         "v 3.14159 1e-07\n",
         {"\t<line level=\"4\" description= \"v 3.14159 1e-07\"/>"}},
        {"field width applies to the next item",
         4,
         [](DiagnosticsLog& log) {
             // The width pads the 10 characters of "snow_model" with 10 blanks and is then used
             // up, leaving the date unpadded.
             log << std::setw(20) << "snow_model"
                 << " 1.1.2000[end-entry]";
         },
         "          snow_model 1.1.2000\n",
         {"\t<line level=\"4\" description= \"          snow_model 1.1.2000\"/>"}},
        {"bytes XML cannot hold become ?",
         4,
         [](DiagnosticsLog& log) {
             // The literal is split because a hex escape takes all hex digits that follow: "\x01b"
             // would be the single byte 0x1B. The pair C3 A4 is valid UTF-8 and stays, while 01
             // and FF are replaced in the file only.
             log << std::string(
                        "a\x01"
                        "b\xff"
                        "c\xc3\xa4[end-entry]")
                 << '<' << "[end-entry]";
         },
         std::string("a\x01"
                     "b\xff"
                     "c\xc3\xa4\n<\n"),
         {"\t<line level=\"4\" description= \"a?b?c\xc3\xa4\"/>",
          "\t<line level=\"4\" description= \"&lt;\"/>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ostringstream console;
        const std::string path = dir / "diag.xml";
        {
            DiagnosticsLog log(path, c.threshold, console);
            c.write(log);
            // Closing comes before the file is read; the destructor then runs on an already closed
            // log.
            log.Close();
        }
        // The exact comparison also shows that the start and finish lines do not go to the
        // console.
        EXPECT_EQ(console.str(), c.console);
        EXPECT_EQ(EntryLines(ReadFile(path)), c.file);
    }
}

TEST(DiagnosticsLog, FileFrameIsWellFormed) {
    TempDir dir;
    std::ostringstream console;
    const std::string path = dir / "diag.xml";
    {
        DiagnosticsLog log(path, 4, console);
        log << "FATAL: a < b & \"c\"\n" << 3 << "[end-entry]";
        log << "open without marker";
    }  // the destructor closes the file and ends the open element
    const auto lines = Lines(ReadFile(path));
    // Stops the test here if lines are missing, since the fixed indices below would run past the
    // end.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
    EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
    EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    EXPECT_EQ(lines[3],
              "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
              "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
    EXPECT_TRUE(lines[4].starts_with("\t<line level=\"3\" description= \"Quelmo start at 20"));
    // The time varies, so only its length is checked: 19 characters, without fraction or zone.
    EXPECT_EQ(lines[4].size(), std::string("\t<line level=\"3\" description= \"Quelmo start at "
                                           "YYYY-MM-DDThh:mm:ss\"/>")
                                   .size());
    EXPECT_TRUE(lines[lines.size() - 2].find("Quelmo finished at ") != std::string::npos);
    EXPECT_EQ(lines.back(), "</Diag>");
    // Checks well-formedness only, as no schema is passed; an exit status of 0 means the file
    // parsed.
    if (quelmo_test::UseTool("xmllint")) {
        const std::string command = "xmllint --noout '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(DiagnosticsLog, UnopenableFileFallsBackToDefaultName) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The default name is relative, so the working directory decides where the file lands. It is
    // process-wide and has to be restored for later tests.
    std::filesystem::current_path(dir.path());
    std::ostringstream console;
    {
        // The parent directories do not exist, which makes opening fail.
        DiagnosticsLog log(dir / "missing/dir/diag.xml", 4, console);
        EXPECT_EQ(log.FileName(), "Quelmo_Diag.xml");
    }
    std::filesystem::current_path(previous);
    // The message is checked in two pieces, leaving out the text between them.
    EXPECT_NE(console.str().find("(mpi-rank  0) \n ----- Warning -----\n error opening "
                                 "diagnostics output file "),
              std::string::npos);
    EXPECT_NE(console.str().find("(mpi-rank  0) \nusing default name Quelmo_Diag.xml in actual "
                                 "working directory\n -------------------\n\n\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Quelmo_Diag.xml"));
}

}  // namespace
