// The real binary over copies of the example basin with one impossible (or
// merely unusual) value each: an impossible value ends the run with its
// FATAL entry and code before any result is written, an unusual one runs
// with its WARNING; either way the inputs stay as they were and the
// diagnostics file is complete and well-formed. The runs are a few hours
// of the example's January.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// One text replacement in a file of the example's copy; `from` must occur.
struct Edit {
    // Path relative to the root of the copy, such as "grids/max_ponding_storage.asc"; RunRow joins
    // it to the temporary folder.
    std::string file;
    // RunRow replaces the first occurrence alone, so this text must be long enough that its first
    // match is the intended place. Several rows include the trailing "# ..." comment of the
    // control file for that reason.
    std::string from;
    std::string to;
};

// An aggregate filled in member order. The defaults let a row stop after `message`; a row that
// needs a later member writes nullptr for the ones it skips.
struct Row {
    const char* name;
    std::vector<Edit> edits;
    // Holds the program's own code, which may exceed what a process can return: 408 reaches the
    // parent as 408 % 256 = 152. RunRow compares the remainder with the process status and looks
    // for the full number in the diagnostics file.
    int status;           // 0: the run goes on
    // One of the names LevelNumber knows. With "" the number becomes 4, so the message must then
    // stand in an entry of level 4, as the end-of-simulation line does for runs without a warning.
    std::string level;    // prefix of the entry that carries `message` ("" for none)
    // Written unescaped. RunRow searches the console for it as it stands and the diagnostics file
    // for its escaped form, so it must fit on one line of either.
    std::string message;  // a distinctive part of that entry (console text)
    // Further edits of the copy, and checks of what the run wrote.
    std::function<void(const fs::path&)> prepare = nullptr;
    // Called after the checks common to all rows, with the folder still in place and the text of
    // the diagnostics file without its trailing line breaks. A failed ASSERT in it leaves the
    // callback, not RunRow.
    std::function<void(const fs::path&, const std::string& xml)> inspect = nullptr;
    // A row that sets this replaces the whole list, so it has to name the control file again
    // before its own options.
    std::vector<std::string> arguments = {"basin.ctl"};
};

// Base names without ".dat". Rows that change the time axis go through all five, so that the files
// keep agreeing with one another and the expected entry comes from the time axis itself.
const char* const kStationFiles[] = {"temperature", "precipitation", "wind_speed", "air_humidity",
                                     "global_radiation"};

// Rewrites the lines of station file `input` of the copy in `dir`.
void EditStation(const fs::path& dir, const std::string& input,
                 const std::function<void(std::vector<std::string>&)>& edit) {
    // The name is put together from the folder, the input and ".dat", so `input` must be one of
    // the base names in kStationFiles.
    const std::string path = (dir / "stations" / (input + ".dat")).string();
    std::vector<std::string> lines = quelmo_test::Lines(ReadFile(path));
    // The callback may change, add or remove lines freely, because the file is rewritten from the
    // vector as a whole afterwards.
    edit(lines);
    std::string text;
    // Each line gets its line break back, so the rewritten file ends with one.
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(path, text);
}

// Line index (0-based) of the station row of 1 January 2001, `hour`.
constexpr std::ptrdiff_t RowOfHour(int hour) { return 5 + hour; }

// The copy in `dir` at quarter-hour steps: every station row stands for the
// four quarters of its hour, as 15-minute data carry their hour's stamp.
void QuarterHourSteps(const fs::path& dir) {
    std::string ctl = ReadFile((dir / "basin.ctl").string());
    const std::string hourly = "$set $time = 60";
    const std::size_t at = ctl.find(hourly);
    // A fatal assertion leaves this function alone. The caller's callback goes on with the hourly
    // files, but the test has failed by then.
    ASSERT_NE(at, std::string::npos);
    // `replace` changes `ctl` in place and returns it, so the edited text is written directly. The
    // station files must follow in the same call, or their hourly rows would not fit the new step.
    WriteFile((dir / "basin.ctl").string(), ctl.replace(at, hourly.size(), "$set $time = 15"));
    for (const char* input : kStationFiles) {
        EditStation(dir, input, [](std::vector<std::string>& lines) {
            // The five lines before the first data row are taken over once; repeating them would
            // move the data away from where the header ends.
            std::vector<std::string> quarters(lines.begin(), lines.begin() + RowOfHour(0));
            // Row h of the hourly file ends up at indices 5 + 4h to 8 + 4h: hour 0 at 5 to 8, hour
            // 1 at 9 to 12. From then on RowOfHour(n) means the n-th quarter-hour row, not hour n.
            // Empty lines stay single.
            for (auto row = lines.begin() + RowOfHour(0); row != lines.end(); ++row)
                quarters.insert(quarters.end(), row->empty() ? 1 : 4, *row);
            // The result is built in a second vector because inserting into `lines` during the
            // loop could invalidate the iterators it runs on.
            lines = quarters;
        });
    }
}

// Data rows of the routed discharge file (after its three header lines, up
// to the efficiency table).
std::vector<std::string> DischargeRows(const fs::path& dir) {
    // Depends on the run having the copy as its working folder, since the control file names its
    // outputs relative to it.
    const std::vector<std::string> lines =
        quelmo_test::Lines(ReadFile((dir / "output" / "routed_discharge.txt").string()));
    std::vector<std::string> rows;
    // A file of three lines or fewer gives an empty result, so callers check the size before they
    // use back(). The "---" line ends the rows, which keeps the efficiency table out of the count.
    for (std::size_t k = 3; k < lines.size() && !lines[k].starts_with("---"); ++k)
        rows.push_back(lines[k]);
    return rows;
}

// The search resumes one character after each hit, so overlapping occurrences would count
// separately. The phrases counted here cannot overlap themselves, which makes the result the
// number of entries holding them.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Shorthand for an edit of the control file, which most rows change.
Edit Control(const std::string& from, const std::string& to) { return {"basin.ctl", from, to}; }

// The example's end of [model_time] and the few hours the rows run instead.
const std::string kYearEnd = "23         # end hour\n30         # end day\n6         # end month";
// The run covers the hours 0 to 5 of 1 January, that is 6 hourly steps or 24 quarter-hour steps.
// The expected counts further down rest on this, for instance the 6 warnings about the search
// radius.
const std::string kShortEnd = "5          # end hour\n1          # end day\n1          # end month";

// QUELMO_SOURCE_DIR has to be a string literal defined by the build. The path is therefore
// independent of the folder the test is started in.
fs::path ExampleDir() { return fs::path(QUELMO_SOURCE_DIR) / "examples"; }

// Every regular file below `root` with its content.
std::map<std::string, std::string> FilesIn(const fs::path& root) {
    // Keyed by the path relative to `root`, so that two snapshots of one folder can be compared
    // entry by entry. Contents are held in full, which is affordable because the example is small.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are skipped; an empty folder leaves no trace in the map.
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
    }
    return files;
}

// A copy of the example's inputs with an empty output folder, its model
// time cut to the first hours.
void CopyExample(const fs::path& dir) {
    // The inputs are named one by one, so results lying in the example's own output folder do not
    // get into the copy and cannot pass for output of the run. The recursive option serves the
    // folders and does no harm to the single files.
    for (const char* name : {"basin.ctl", "grids", "stations", "observed_discharge.txt"}) {
        fs::copy(ExampleDir() / name, dir / name, fs::copy_options::recursive);
    }
    // Created here because the copy list leaves it out, while the control file sends results to
    // output/.
    fs::create_directories(dir / "output");
    std::string ctl = ReadFile((dir / "basin.ctl").string());
    const std::size_t at = ctl.find(kYearEnd);
    // If the example's end date is reworded, this fails with a clear place instead of letting each
    // row simulate the longer period unnoticed.
    ASSERT_NE(at, std::string::npos);
    WriteFile((dir / "basin.ctl").string(), ctl.replace(at, kYearEnd.size(), kShortEnd));
}

// The level of the diagnostics file of an entry prefix ("" for none).
int LevelNumber(const std::string& level) {
    // The position in this array is the number written to the file, so the order must match the
    // levels of the log: FATAL is 0, ERROR 1, WARNING 2, INFO 3.
    const char* levels[] = {"FATAL", "ERROR", "WARNING", "INFO"};
    for (int k = 0; k < 4; ++k) {
        if (level == levels[k]) return k;
    }
    // Reached for "" and for any misspelt level, so a typing error in a row makes HasEntry look
    // among the level 4 entries.
    return 4;
}

// True when the diagnostics file has an entry of `level` holding `message`.
bool HasEntry(const std::string& xml, const std::string& level, const std::string& message) {
    // The closing quote belongs to the search text, so that the number has to match as a whole.
    const std::string start = "<line level=\"" + std::to_string(LevelNumber(level)) + "\"";
    // Messages contain quotes and ">=", which may look different in XML. Using the log's own
    // escaping keeps the comparison in step with what it writes.
    const std::string text = DiagnosticsLog::EscapeForFile(message);
    // Goes through the entries of the level until one holds the text. An empty message is found in
    // any of them, so HasEntry(xml, "FATAL", "") asks whether there is a FATAL entry at all.
    for (std::size_t at = xml.find(start); at != std::string::npos; at = xml.find(start, at + 1)) {
        // An entry is taken to reach to the end of its line, which ties level and message to the
        // same entry. Without a further line break `end` is npos and substr simply runs to the end
        // of the text.
        const std::size_t end = xml.find('\n', at);
        if (xml.substr(at, end - at).find(text) != std::string::npos) return true;
    }
    return false;
}

// Runs one row in a fresh copy of the example and checks its end; the
// console of the run goes to `console` when given.
void RunRow(const Row& row, std::string* console = nullptr) {
    // Names the row in each failure below. The ASSERTs leave RunRow only, so the loops in the
    // tests go on with the next row.
    SCOPED_TRACE(row.name);
    // A new folder for each row, removed from the reach of the others, so no row sees the edits or
    // results of an earlier one.
    TempDir dir;
    CopyExample(dir.path());
    // The file is read again for each edit, so a later edit of the same file builds on the earlier
    // ones, as in the row that changes both "SHmax" and "Rrueck".
    for (const Edit& edit : row.edits) {
        std::string text = ReadFile(dir / edit.file);
        const std::size_t at = text.find(edit.from);
        // Stops the row when the example no longer contains the text; otherwise the unedited basin
        // would run and the failure would point at the wrong cause.
        ASSERT_NE(at, std::string::npos) << edit.from;
        WriteFile(dir / edit.file, text.replace(at, edit.from.size(), edit.to));
    }
    // Must come before the snapshot: what `prepare` changes belongs to the inputs the run has to
    // leave alone.
    if (row.prepare) row.prepare(dir.path());
    const std::map<std::string, std::string> before = FilesIn(dir.path());

    // The copy is the working folder, so relative paths in the arguments and in the control file
    // stay inside it.
    const auto result = quelmo_test::RunQuelmo(row.arguments, dir.path());
    // Stored before the first check of the result, so the caller has the text even when an
    // assertion ends the row.
    if (console != nullptr) *console = result.console;
    // Checked first because a killed process has no exit code to compare.
    ASSERT_NE(result.status, -1) << "killed by a signal\n" << result.console;
    // Exit codes keep 8 bits: 17 stays 17, but 408 arrives as 152.
    EXPECT_EQ(result.status, row.status % 256) << result.console;
    EXPECT_NE(result.console.find(row.message), std::string::npos) << result.console;
    const bool refused = row.status != 0;
    // Compares two truth values: the success line must be missing from a refused run and present
    // in a run that goes on. A refusal that still reports success fails here.
    EXPECT_EQ(result.console.find("end of simulation reached successfully!") == std::string::npos,
              refused)
        << result.console;

    // The default name, also for the row that passes -diagfile, since that refused run is expected
    // to log here.
    const std::string diagnostics = dir / "Quelmo_Diag.xml";
    ASSERT_TRUE(fs::exists(diagnostics));
    std::string xml = ReadFile(diagnostics);
    EXPECT_TRUE(HasEntry(xml, row.level, row.message)) << xml;
    if (refused) {
        // The full code is checked here, which tells apart codes that look alike after the
        // division by 256.
        EXPECT_TRUE(
            HasEntry(xml, "FATAL", "Program aborted with exit code " + std::to_string(row.status)));
    } else {
        // The empty message matches any entry, so a run that goes on may not have logged a single
        // FATAL one.
        EXPECT_FALSE(HasEntry(xml, "FATAL", "")) << xml;
    }
    while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r')) xml.pop_back();
    // The closing tag must be the last text of the file for refused runs too, so the log has to be
    // finished before the program exits.
    EXPECT_TRUE(xml.ends_with("</Diag>"));
    // An optional extra check: without xmllint on the PATH the row rests on the closing tag alone.
    if (quelmo_test::UseTool("xmllint")) {
        // The single quotes keep spaces in the temporary path from splitting it in the shell.
        const std::string check = "xmllint --noout '" + diagnostics + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
    if (row.inspect) row.inspect(dir.path(), xml);
    // Loops over the files known before the run, so new results and logs are allowed, while an
    // input that was changed or deleted fails.
    const std::map<std::string, std::string> after = FilesIn(dir.path());
    for (const auto& [path, content] : before) {
        const auto found = after.find(path);
        EXPECT_TRUE(found != after.end() && found->second == content) << path << " was changed";
    }
}

TEST(ImpossibleInput, ModuleParameters) {
    // Holds two values of one soil because a row may concern their relation: 30 over 20 breaks it,
    // 36 over 36 is the limit that still runs. With 120 over 36 both rules are broken, and the
    // range message is the one expected.
    const std::string soil = "FCap = 24;  mSB = 36;";
    // Messages carry derived numbers that must be updated with the edits: with constant 1.2, slope
    // -0.1 and the upper wind limit of 60 m/s, the snow factor is 1.2 - 0.1 * 60 = -4.8. The
    // refused rows come first, then those at or beyond a limit that still run.
    const std::vector<Row> rows = {
        {"usable field capacity above 100 volume per cent",
         {Control(soil, "FCap = 120;  mSB = 36;")},
         29,
         "FATAL",
         "Soil table code 1 (silt_loam): [soil_table]: \"FCap\" is 120; allowed are values from "
         "0 to 100 (volume per cent)"},
        {"usable field capacity above the fillable porosity",
         {Control(soil, "FCap = 30;  mSB = 20;")},
         29,
         "FATAL",
         "[soil_table]: \"FCap\" (30) must not exceed \"mSB\" (20)"},
        {"saturated water content above 1",
         {Control("theta_sat = 0.45    0.43;", "theta_sat = 0.45    1.43;")},
         29,
         "FATAL",
         "[soil_table]: \"theta_sat\" is 1.43; allowed are values from 0 to 1"},
        {"land-use albedo above 1",
         {Control("Albedo    = 0.25  0.20  0.20  0.25;", "Albedo    = 0.25  1.20  0.20  0.25;")},
         29,
         "FATAL",
         "[landuse_table]: parameter \"Albedo\" of land use 211 (arable) is 1.2 at sample day 2; "
         "allowed are values from 0 to 1"},
        {"negative interception capacity",
         {Control("0.35       # storage capacity", "-0.35      # storage capacity")},
         17,
         "FATAL",
         "[interception_model]: the maximum water layer thickness (storage capacity per unit leaf "
         "area index) is -0.35 mm; allowed are values >= 0 mm"},
        {"return flow share of 5",
         {Control("0.05\t0.05\t# Rrueck", "5\t0.05\t# Rrueck")},
         10,
         "FATAL",
         "[soil_model]: \"Rrueck\" of subbasin 1 is 5; allowed are values from 0 to 1 (a share)"},
        {"negative interflow capacity",
         {Control("40\t40\t# SHmax", "40\t-1\t# SHmax")},
         10,
         "FATAL",
         "[soil_model]: \"SHmax\" of subbasin 5 is -1; allowed are values >= 0 [mm]"},
        {"macropore share above 1",
         {Control("0.1        # share of the excess", "1.5        # share of the excess")},
         17,
         "FATAL",
         "[infiltration_model]: the share of the excess entering the soil through macropores is "
         "1.5; allowed are values from 0 to 1 (a share)"},
        {"unknown snow method",
         {Control("7          # method: 7 energy", "99         # method: 7 energy")},
         408,
         "FATAL",
         "[snow_model]: method not within parameter bounds of [1...14]. Here: 99"},
        {"negative liquid water holding capacity",
         {Control("0.1        # CWH", "-0.1       # CWH")},
         408,
         "FATAL",
         "[snow_model]: CWH not within parameter bounds of [0...inf). Here: -0.1"},
        {"least snow albedo above the greatest",
         {Control("0.45       # ALBsnow_min", "0.95       # ALBsnow_min")},
         408,
         "FATAL",
         "[snow_model]: ALBsnow_min must not exceed ALBsnow_max. Here: 0.95 and 0.9"},
        {"negative maximum ponding in a cell",
         {{"grids/max_ponding_storage.asc", "-9999\t0\t", "-9999\t-0.5\t"}},
         10,
         "FATAL",
         "[lake_model]: the grid max_ponding_storage (max_ponding_storage.asc) holds -0.5 m "
         "at row 1, column 19"},
        {"snow correction factor below 0 at the wind's upper limit",
         {Control("0.1        # snow: slope", "-0.1       # snow: slope")},
         17,
         "FATAL",
         "[precipitation_correction]: the snow factor (constant 1.2 + slope -0.1 * wind speed) is "
         "-4.8 at the wind speed 60 m/s (the upper limit of [wind_speed])"},
        {"negative abstraction fraction",
         {Control("intern 0.05 0.3 0.4 m3/s", "intern 0.05 -0.3 0.4 m3/s")},
         44,
         "FATAL",
         "abstraction 1 (intern): the fraction is -0.3; allowed are values >= 0"},
        // Unusual values that a hydrologist may well write still run.
        {"usable field capacity equal to the fillable porosity",
         {Control(soil, "FCap = 36;  mSB = 36;")},
         0,
         "",
         "end of simulation reached successfully!"},
        {"no interflow storage and no return flow",
         {Control("40\t40\t# SHmax", "0\t0\t# SHmax"),
          Control("0.05\t0.05\t# Rrueck", "0\t0\t# Rrueck")},
         0,
         "",
         "end of simulation reached successfully!"},
        {"a switch below 0 is off",
         {Control("1          # flow control: 1 = on\n$time      # time step [min]\n11",
                  "-1         # flow control: 1 = on\n$time      # time step [min]\n11")},
         0,
         "",
         "end of simulation reached successfully!"},
    };
    // RunRow does its own reporting, so a failing row does not keep the later ones from running.
    for (const Row& row : rows) RunRow(row);
}

// The rows of the soil model's per-subbasin table carry no labels: a row
// too many or too few shows in the row count or in the lines after it.
TEST(ImpossibleInput, ShiftedSoilModelTable) {
    // Includes the line break, so that doubling the text adds a complete row and moves what
    // follows down by one line.
    const std::string rrueck =
        "0.05\t0.05\t# Rrueck: return flow (a share per hour) and capillary rise\n";
    // The last row of the table, number 14. One row too many puts it where the read mode is
    // expected ("0.2\t0.2" is read); removing it puts the read mode line, "0", in its place.
    const std::string qdsnow = "0.2\t0.2\t# QDsnow: share of snow melt running off directly\n";
    const std::vector<Row> rows = {
        {"one row too many",
         {Control(rrueck, rrueck + rrueck)},
         10,
         "FATAL",
         "[soil_model]: the line after the per-subbasin table must hold the read mode of the "
         "storage grids, one integer and nothing else but a comment (line read: \"0.2\t0.2\")"},
        {"one row too few",
         {Control(qdsnow, "")},
         10,
         "FATAL",
         "[soil_model]: the row \"QDsnow\" (row 14 of the per-subbasin table) must hold one number "
         "for each of the 2 given subbasins, but holds fewer (line read: \"0\")"},
        {"a value too many in a row",
         {Control("1.0\t1.0\t# Kkorr", "1.0\t1.0\t1.0\t# Kkorr")},
         10,
         "FATAL",
         "the row \"Kkorr\" (row 3 of the per-subbasin table) must hold one number for each of the "
         "2 given subbasins, but holds more"},
    };
    for (const Row& row : rows) RunRow(row);
}

TEST(ImpossibleInput, StationData) {
    const std::vector<Row> rows = {
        {"one hour missing from every station file",
         {},
         52,
         "FATAL",
         "the station file stations/temperature.dat of temperature, line 8: the date jumps from "
         "1.1.2001 1 h to 1.1.2001 3 h, but with the time step of 60 minutes the dates must follow "
         "one another step by step",
         [](const fs::path& dir) {
             // All inputs lose the same hour, so comparing the files with one another could not
             // reveal the gap; the time step has to.
             for (const char* input : kStationFiles) {
                 EditStation(dir, input, [](std::vector<std::string>& lines) {
                     // Hour 2 is removed, and the row of hour 3 follows that of hour 1.
                     lines.erase(lines.begin() + RowOfHour(2));
                 });
             }
         },
         // No discharge of a step after the gap.
         [](const fs::path& dir, const std::string&) {
             // Hours 0 and 1 may have been written before the gap was met; the missing hour and
             // the one after it must not appear. The blanks before the numbers belong to the
             // output's column format.
             for (const std::string& written : DischargeRows(dir)) {
                 EXPECT_FALSE(written.starts_with("2001\t 1\t 1\t 2\t") ||
                              written.starts_with("2001\t 1\t 1\t 3\t"))
                     << written;
             }
         }},
        {"two rows of the temperature file swapped",
         {},
         52,
         "FATAL",
         "the station file stations/temperature.dat of temperature, line 7: the date jumps from "
         "1.1.2001 0 h to 1.1.2001 2 h",
         [](const fs::path& dir) {
             EditStation(dir, "temperature", [](std::vector<std::string>& lines) {
                 std::swap(lines[RowOfHour(1)], lines[RowOfHour(2)]);
             });
         }},
        {"an empty field in the temperature file",
         {},
         52,
         "FATAL",
         "the station file stations/temperature.dat of temperature, line 9: the date jumps from "
         "1.1.2001 1 h to 1.1.2001 3 h",
         [](const fs::path& dir) {
             EditStation(dir, "temperature", [](std::vector<std::string>& lines) {
                 std::string& line = lines[RowOfHour(1)];
                 line.erase(line.rfind('\t'));
             });
         },
         [](const fs::path&, const std::string& xml) {
             // The jump alone would not lead a user to the short row, so the entry that names it
             // is required as well.
             EXPECT_NE(xml.find("the row of 1.1.2001 1 h in the station file "
                                "stations/temperature.dat holds fewer values than stations"),
                       std::string::npos);
         }},
        // Quarter-hour rows follow the steps' positions within the hour.
        {"five quarter-hour rows stamped with one hour",
         {},
         52,
         "FATAL",
         "the station file stations/temperature.dat of temperature, line 14: the date jumps from "
         "1.1.2001 1 h to 1.1.2001 1 h, but with the time step of 15 minutes the dates must "
         "follow one another step by step (4 rows of each hour)",
         [](const fs::path& dir) {
             // Has to run before the edit below, whose indices count quarter-hour rows.
             QuarterHourSteps(dir);
             EditStation(dir, "temperature", [](std::vector<std::string>& lines) {
                 lines.insert(lines.begin() + RowOfHour(8), lines[RowOfHour(4)]);
             });
         }},
        // The run's first step is its start hour's first quarter.
        {"a start hour of three quarter-hour rows",
         {},
         52,
         "FATAL",
         "the station file stations/temperature.dat of temperature, line 9: the date jumps from "
         "1.1.2001 0 h to 1.1.2001 1 h, but with the time step of 15 minutes",
         [](const fs::path& dir) {
             QuarterHourSteps(dir);
             for (const char* input : kStationFiles) {
                 EditStation(dir, input, [](std::vector<std::string>& lines) {
                     lines.erase(lines.begin() + RowOfHour(0));
                 });
             }
         }},
        // Unusual data run with a warning.
        {"station data that end before the end date",
         {},
         0,
         "WARNING",
         "the data of temperature end before the end date of [model_time]: the last date "
         "simulated is 1.1.2001 3 h, the end date is 1.1.2001 5 h",
         [](const fs::path& dir) {
             for (const char* input : kStationFiles) {
                 EditStation(dir, input, [](std::vector<std::string>& lines) {
                     // Keeps the header and the rows of hours 0 to 3, two hours short of the end
                     // date.
                     lines.resize(static_cast<std::size_t>(RowOfHour(4)));
                 });
             }
         },
         [](const fs::path& dir, const std::string&) {
             const std::vector<std::string> written = DischargeRows(dir);
             // Fatal, because back() on an empty vector is undefined. Four rows stand for the
             // hours 0 to 3.
             ASSERT_EQ(written.size(), 4u);
             EXPECT_TRUE(written.back().starts_with("2001\t 1\t 1\t 3\t")) << written.back();
         }},
        // The run's end outputs are due after the end hour's last quarter.
        {"quarter-hour data that end inside the end hour",
         {},
         0,
         "WARNING",
         "the data of temperature end before the end date of [model_time]: the last date "
         "simulated is 1.1.2001 5 h (its step at minute 15), the end date is 1.1.2001 5 h",
         [](const fs::path& dir) {
             QuarterHourSteps(dir);
             for (const char* input : kStationFiles) {
                 EditStation(dir, input, [](std::vector<std::string>& lines) {
                     // Keeps 22 quarter-hour rows: 5 * 4 for the hours 0 to 4 and two for hour 5,
                     // at minutes 0 and 15. The last date therefore equals the end date although
                     // two steps are missing.
                     lines.resize(static_cast<std::size_t>(RowOfHour(22)));
                 });
             }
         },
         [](const fs::path& dir, const std::string&) {
             EXPECT_EQ(DischargeRows(dir).size(), 22u);
             // This grid is written at the end of the run, so its presence shows that the end
             // outputs came even though the end hour's last quarter was not reached.
             EXPECT_TRUE(fs::exists(dir / "output" / "infiltration_saturation.asc"));
         }},
        {"temperatures in Kelvin",
         {},
         0,
         "WARNING",
         "temperature: 2 station values of the run lie outside the limits of the results (-60 to "
         "60), which replace them; the first is 265.72 at station 1 on 1.1.2001 1 h",
         [](const fs::path& dir) {
             EditStation(dir, "temperature", [](std::vector<std::string>& lines) {
                 // Two values above 60, station 1 at hour 1 and station 3 at hour 3, give the
                 // count of 2 in the message and make the first of them the one it quotes.
                 lines[RowOfHour(1)] = "2001\t1\t1\t1\t265.72\t-8.33\t-8.73\t-9.78";
                 lines[RowOfHour(3)] = "2001\t1\t1\t3\t-7.5\t-8.3\t264.1\t-9.7";
             });
         },
         [](const fs::path&, const std::string& xml) {
             // One entry sums up both values; an entry for each would make this 2.
             EXPECT_EQ(Count(xml, "station values of the run lie outside"), 1u);
         }},
        {"no station within the search radius",
         {Control("0          # warnings when no station", "1          # warnings when no station"),
          Control("100000               # search radius [m]\n0                    # slope of "
                  "the main axis of the anisotropy ellipse [degrees]\n1                    # "
                  "anisotropy b/a (1 = none)\n-60",
                  "1                    # search radius [m]\n0                    # slope of "
                  "the main axis of the anisotropy ellipse [degrees]\n1                    # "
                  "anisotropy b/a (1 = none)\n-60")},
         0,
         "WARNING",
         "no station within the specified search radius! (temperature, 1.1.2001 0 h: ",
         nullptr,
         // One entry per step of the input.
         [](const fs::path&, const std::string& xml) {
             // The steps are the hours 0 to 5, hence six entries.
             EXPECT_EQ(Count(xml, "no station within the specified search radius!"), 6u);
         }},
    };
    for (const Row& row : rows) RunRow(row);
}

TEST(ImpossibleInput, RoutingNetworks) {
    const std::string ol5 =
        "OL 5 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, hb = 0.5, km = 30.0, kf = 12.0, I = 0.01";
    // The whole block of subbasin 1 with its one inflow channel. Dropping the OL 2 line leaves
    // subbasin 2 without a way on, so both 1 and 2 are reported as outlets.
    const std::string outlet =
        "TG 1 (AE = 13.7400, AK = 1.0)\n"
        "  OL 2 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, hb = 0.5, km = 30.0, kf = 12.0, I = "
        "0.01, "
        "L = 3135, A = 9.8300)\n";
    // An "OL n" line below "TG m" routes subbasin n into m. The example already has OL 2 below TG
    // 1, so adding OL 1 below TG 2 closes the circle. The unusual values are picked to lie clearly
    // beyond their limits: 50000 m3 over a table ending at 29700 m3.
    const std::vector<Row> rows = {
        {"subbasin 2 routes 1 while 1 routes 2",
         {Control("TG 2 (AE = 9.8300, AK = 1.0)\n",
                  "TG 2 (AE = 9.8300, AK = 1.0)\n  OL 1 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, "
                  "hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 3135, A = 13.74)\n")},
         41,
         "FATAL",
         "routing_model: the routing descriptions form a cycle, which would count its water more "
         "than once: subbasin 1 is routed into subbasin 2, which is routed into subbasin 1"},
        {"negative slope",
         {Control(ol5,
                  "OL 5 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, hb = 0.5, km = 30.0, "
                  "kf = 12.0, I = -0.01")},
         17,
         "FATAL",
         "routing_model: TG 4, channel OL 5: I = -0.01 is impossible; a channel value must be >= "
         "0"},
        {"negative initial lake volume",
         {Control("V0 = 21600", "V0 = -5")},
         35,
         "FATAL",
         "for reservoir 1: \"V0\" (the initial volume) is -5 m3; a volume must be >= 0"},
        // Unusual networks and values run, with a warning.
        {"no description of the outlet",
         {Control(outlet, "TG 1 (AE = 13.7400, AK = 1.0)\n")},
         0,
         "WARNING",
         "routing_model: the outflow of 2 subbasins is taken further by no routing description, so "
         "each of them is an outlet of its own: subbasins 1, 2"},
        {"a channel without flood plain",
         {Control(ol5,
                  "OL 5 (kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 0, hb = 0.5, km = 30.0, "
                  "kf = 12.0, I = 0.01")},
         0,
         "WARNING",
         "routing_model: TG 4, channel OL 5: the default is used for a value of 0: Bf = 0 takes "
         "0.1 m"},
        {"an area far from the zone grid's",
         {Control("TG 3 (AE = 0.9000", "TG 3 (AE = 1.9000")},
         0,
         "WARNING",
         "Basin 3: the area in the control file (AE = 1.9 km2) differs from the zone grid's (0.9 "
         "km2) by more than 1 %; the zone grid's area is used"},
        {"initial lake volume above its table",
         {Control("V0 = 21600", "V0 = 50000")},
         0,
         "WARNING",
         "reservoir 1: \"V0\" 50000 m3 lies above the top volume of "
         "[abstraction_rule_reservoir_1], 29700 m3"},
    };
    for (const Row& row : rows) RunRow(row);
}

// Every module claims its statistics files through the run's output check.
TEST(ImpossibleInput, TwoOutputsOnOneFile) {
    // The edits give two outputs the same name, and the expected code is 26 throughout. In the
    // last row the clash is with an input grid; RunRow's comparison of the files before and after
    // shows that the grid was left alone.
    const std::vector<Row> rows = {
        {"two statistics files of the snow module with one name",
         {Control("snow.txt 2024  # its statistics file", "rain.txt 2024  # its statistics file")},
         26,
         "FATAL",
         "output/rain.txt (statistics file of snow_model: ",
         nullptr,
         [](const fs::path&, const std::string& xml) {
             // The row's message stops before the second output's name, so the reason for the
             // refusal is looked for separately.
             EXPECT_NE(xml.find("would be written to the same file"), std::string::npos);
         }},
        {"two interpolators' statistics files with one name",
         {Control("wind_speed.txt 2024  # statistics file",
                  "temperature.txt 2024  # statistics file")},
         26,
         "FATAL",
         "output output/temperature.txt (statistics file of temperature: interpolated values) and "
         "output output/temperature.txt (statistics file of wind_speed: interpolated values) would "
         "be written to the same file"},
        {"a superposition entity's statistics file named like an interpolator's",
         {Control("outputtable = precipitation_blend.txt;", "outputtable = temperature.txt;")},
         26,
         "FATAL",
         "output output/temperature.txt (statistics file of temperature: interpolated values) and "
         "output output/temperature.txt (statistics file of RegionalSuperposition: entity "
         "precipitation) would be written to the same file"},
        // The log goes to the default file, the grid stays as it was.
        {"the diagnostics file named like an input grid",
         {},
         26,
         "FATAL",
         "output grids/dem.asc (diagnostics file) would overwrite the file grids/dem.asc, which is "
         "no diagnostics file",
         nullptr,
         nullptr,
         {"basin.ctl", "-diagfile:grids/dem.asc"}},
    };
    for (const Row& row : rows) RunRow(row);
}

}  // namespace
