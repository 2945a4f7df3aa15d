// A warm start through the binary continues an uninterrupted run bit for
// bit. Run A covers the whole period of a generated basin with snow,
// interception, soil, infiltration, evapotranspiration and routing on; run
// B its first part, writing the storage content file and every state grid
// in double precision at its end; run C the rest from B's files (read mode
// 1). C's per-step statistics rows (subbasin runoff, routed discharges and
// the others) and its time-stamped grids equal A's of the same steps, and
// the state B leaves is the state C starts from.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::RunQuelmo;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// The cell states of the modules: snow, interception and soil grids and
// the infiltration's saturation flags.
const std::vector<std::string> kStateGrids = {"snowdays.asc",
                                              "snowage.asc",
                                              "snowsolid.asc",
                                              "snowliquid.asc",
                                              "snowtotal.asc",
                                              "interception_storage.asc",
                                              "saturation_deficit.asc",
                                              "unsaturated_zone.asc",
                                              "interflow_storage.asc",
                                              "inactive_moisture.asc",
                                              "inactive_capacity.asc",
                                              "saturated_share.asc",
                                              "infiltration_saturation.asc"};
const std::string kSoilStorageLine =
    "soil_storage.asc  soil_storage  0  0.7   # relative water content of the root zone\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every statistics file a row per step, grids in double precision, and
// every state grid written with `stateCode` (2: each step time-stamped, 3:
// at the end of the run); with `allGrids` every other result grid each step.
std::string Outputs(std::string ctl, int stateCode, bool allGrids, bool readStates) {
    ctl = Replaced(ctl, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
    ctl = Replaced(ctl, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
    ctl = std::regex_replace(ctl, std::regex(R"(\.txt 20\d\d)"), ".txt 2001");
    const std::string code = std::to_string(stateCode);
    for (const std::string& grid : kStateGrids) {
        const std::regex line(std::regex_replace(grid, std::regex(R"(\.)"), R"(\.)") +
                              R"((  # [^\n]*\n)0 )");
        ctl = std::regex_replace(ctl, line, grid + "$01" + code + " ");
    }
    ctl = Replaced(ctl, kSoilStorageLine + "0\n0\n",
                   kSoilStorageLine + code + "\n" + (readStates ? "1" : "0") + "\n");
    if (allGrids)
        ctl = ReplacedAll(ctl, "0          # its write code", "2          # its write code");
    return ctl;
}

// `ctl` with the model time from `start` to `end` (hour, day, month, year).
std::string Period(const std::string& ctl, const std::string& start, const std::string& end) {
    static const std::regex time(R"(\[model_time\]\n(?:[^\n]*\n){8})");
    std::string lines = "[model_time]\n";
    for (const std::string& part : {start, end}) {
        std::istringstream in(part);
        for (std::string value; in >> value;) lines += value + "\n";
    }
    return std::regex_replace(ctl, time, lines, std::regex_constants::format_first_only);
}

// The warm start: read mode 1 of the soil model, the snow and interception
// storages read from their grids, inputs from B's outputs.
std::string Warm(std::string ctl) {
    ctl = Replaced(ctl, "InitialStateDirectory = grids/", "InitialStateDirectory = state/");
    ctl = Replaced(ctl,
                   "0          # read the storage grids from their files (0 = no)\n"
                   "storage_content.txt",
                   "1          # read the storage grids from their files (0 = no)\n"
                   "storage_content.txt");
    ctl = Replaced(ctl, "0          # read the storage grids from their files (0 = no)\n\n",
                   "1          # read the storage grids from their files (0 = no)\n\n");
    return Replaced(ctl, "0          # read the initial storages from their grids (0 = no)",
                    "1          # read the initial storages from their grids (0 = no)");
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `ctl` in a copy of `basin` named `name` under `root`; its directory.
fs::path RunCopy(const fs::path& basin, const fs::path& root, const std::string& name,
                 const std::string& ctl, const fs::path& state = {}) {
    const fs::path dir = root / name;
    fs::copy(basin, dir, fs::copy_options::recursive);
    if (!state.empty()) {
        fs::create_directory(dir / "state");
        for (const fs::path& from : {dir / "grids", state}) {
            for (const auto& entry : fs::directory_iterator(from))
                fs::copy_file(entry.path(), dir / "state" / entry.path().filename());
        }
    }
    WriteFile((dir / "basin.ctl").string(), ctl);
    const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir);
    EXPECT_EQ(result.status, 0) << name << ":\n" << result.console;
    return dir;
}

// The data rows of a statistics file by their date.
std::map<std::string, std::string> RowsByDate(const std::string& path) {
    std::map<std::string, std::string> rows;
    const std::vector<std::string> lines = Lines(ReadFile(path));
    static const std::regex date(R"(^(\d{4}\s+\d+\s+\d+\s+\d+)\s)");
    for (std::size_t i = 3; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, date))
            rows[std::regex_replace(m[1].str(), std::regex(R"(\s+)"), " ")] = lines[i];
    }
    return rows;
}

struct Split {
    const char* name;
    int stepMinutes;
    std::string lastOfB;   // hour day month year
    std::string firstOfC;  // hour day month year
};

// Compares the per-step outputs in `warmOutput` with those of the run in
// `whole`; the number of files compared.
int CompareWithUninterrupted(const fs::path& whole, const fs::path& warmOutput) {
    int compared = 0;
    static const std::regex stamped(R"(_\d{8}\.\d{3}$)");
    for (const auto& entry : fs::directory_iterator(warmOutput)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const fs::path other = whole / "output" / name;
        if (name.ends_with(".txt") && name != "storage_content.txt") {
            SCOPED_TRACE(name);
            const auto warmRows = RowsByDate(entry.path().string());
            const auto wholeRows = RowsByDate(other.string());
            EXPECT_FALSE(warmRows.empty());
            for (const auto& [date, row] : warmRows) {
                const auto found = wholeRows.find(date);
                EXPECT_TRUE(found != wholeRows.end() && row == found->second)
                    << date << "\nwarm:  " << row
                    << "\nwhole: " << (found != wholeRows.end() ? found->second : "none");
            }
            ++compared;
        } else if (std::regex_search(name, stamped)) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(fs::exists(other) &&
                        ReadFile(entry.path().string()) == ReadFile(other.string()));
            ++compared;
        }
    }
    return compared;
}

TEST(WarmStart, ContinuesTheUninterruptedRunBitForBit) {
    setenv("OMP_WAIT_POLICY", "passive", 0);
    TempDir dir;
    const fs::path script = fs::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    const std::vector<Split> splits = {
        {"hourly steps split at midnight", 60, "23 2 1 2001", "0 3 1 2001"},
        {"hourly steps split at noon", 60, "11 3 1 2001", "12 3 1 2001"},
        {"daily steps split at a day boundary", 1440, "0 4 1 2001", "0 5 1 2001"},
        // The last hour's water input that decides fresh snow spans the split.
        {"quarter-hour steps split at an hour", 15, "11 3 1 2001", "12 3 1 2001"},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(split.name);
        const fs::path root = dir.path() / std::to_string(&split - splits.data());
        const fs::path basin = root / "basin";
        fs::create_directories(root);
        const bool dailySteps = split.stepMinutes == 1440;
        const std::string end = dailySteps ? "2001-01-08T00" : "2001-01-04T23";
        const std::string step = split.stepMinutes == 15 ? " --step 15" : "";
        ASSERT_EQ(
            Shell("python3 '" + script.string() +
                  "' --rows 12 --cols 17 --subbasins 3 --seed 5 --start 2001-01-01T00 --end " +
                  end + step + " --out '" + basin.string() + "' > '" + (root / "log").string() +
                  "' 2>&1"),
            0);
        std::string ctl = ReadFile((basin / "basin.ctl").string());
        if (dailySteps) {
            ctl = Replaced(ctl, "$set $time = 60", "$set $time = 1440");
            // Daily station rows: the first of every day.
            for (const auto& entry : fs::directory_iterator(basin / "stations")) {
                std::string daily;
                for (const std::string& line : Lines(ReadFile(entry.path().string()))) {
                    std::istringstream in(line);
                    std::string year, month, day, hour;
                    in >> year >> month >> day >> hour;
                    if (year.size() == 4 && std::isdigit(year[0]) && hour != "0") continue;
                    daily += line + "\n";
                }
                WriteFile(entry.path().string(), daily);
            }
        }
        const std::string start = "0 1 1 2001";
        const std::string last = dailySteps ? "0 8 1 2001" : "23 4 1 2001";
        const fs::path a =
            RunCopy(basin, root, "A", Period(Outputs(ctl, 2, true, false), start, last));
        const fs::path b =
            RunCopy(basin, root, "B", Period(Outputs(ctl, 3, false, false), start, split.lastOfB));
        const fs::path c =
            RunCopy(basin, root, "C",
                    Warm(Period(Outputs(ctl, 2, true, true), split.firstOfC, last)), b / "output");
        EXPECT_GT(CompareWithUninterrupted(a, c / "output"), 100);
        // At quarter-hour steps B hands C the water input of its last hour,
        // and the date of the states and the fresh-snow sums name the same
        // minute: that of B's last step, whose end is C's start.
        if (split.stepMinutes == 15) {
            const std::string stored = ReadFile((b / "output/storage_content.txt").string());
            EXPECT_NE(stored.find("\n4\t45 (steps per hour"), std::string::npos);
            EXPECT_NE(stored.find("[date_of_the_states]\n2001 1 3 11 45 (year month day hour"),
                      std::string::npos)
                << stored;
        }
        // C starts where B's states hold: no WARNING about their date.
        const std::string warmDiagnostics = ReadFile((c / "diag.xml").string());
        EXPECT_EQ(warmDiagnostics.find("hold at the end of the step of"), std::string::npos)
            << warmDiagnostics;
        EXPECT_EQ(warmDiagnostics.find("the storage content file ends at minute"),
                  std::string::npos)
            << warmDiagnostics;
        // What B's storages hold is what C starts from: B's end-of-run state
        // grids are A's grids of B's last step, and C writes at its end the
        // storage content file A writes at the same date.
        EXPECT_EQ(ReadFile((a / "output/storage_content.txt").string()),
                  ReadFile((c / "output/storage_content.txt").string()));
    }
}

// A split inside an infiltration-excess event: soils of low conductivity
// and suction give excess on 2 June from 7 h to 11 h, and the run is split
// after 7 h, when cells end their step saturated. The warm run starts them
// saturated as the uninterrupted run continues them, and every per-step row,
// every time-stamped grid and the storage content file at the end are the
// same.
TEST(WarmStart, ContinuesAnInfiltrationExcessEventBitForBit) {
    if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    setenv("OMP_WAIT_POLICY", "passive", 0);
    TempDir dir;
    const fs::path script = fs::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    const fs::path basin = dir.path() / "basin";
    ASSERT_EQ(Shell("python3 '" + script.string() +
                    "' --rows 12 --cols 17 --subbasins 3 --seed 5 --start 2001-06-01T00 --end "
                    "2001-06-02T23 --out '" +
                    basin.string() + "' > '" + (dir / "log") + "' 2>&1"),
              0)
        << ReadFile(dir / "log");
    std::string ctl = ReadFile((basin / "basin.ctl").string());
    ctl = std::regex_replace(ctl, std::regex(R"(ksat_topmodel = [0-9.e+-]+;)"),
                             "ksat_topmodel = 2e-7;");
    ctl = std::regex_replace(ctl, std::regex(R"(suction = [0-9.]+;)"), "suction = 20;");
    const std::string start = "0 1 6 2001";
    const std::string last = "23 2 6 2001";
    const fs::path a =
        RunCopy(basin, dir.path(), "A", Period(Outputs(ctl, 2, true, false), start, last));
    // The split lies inside the event: excess in the last step of B and in
    // the first of C.
    const auto excess = RowsByDate((a / "output/soil_infex.txt").string());
    for (const char* date : {"2001 6 2 7", "2001 6 2 8"}) {
        ASSERT_TRUE(excess.count(date)) << date;
        std::istringstream values(excess.at(date));
        double total = 0.0;
        for (double v = 0.0; values >> v;) total = v;
        EXPECT_GT(total, 0.001) << date;
    }
    const fs::path b =
        RunCopy(basin, dir.path(), "B", Period(Outputs(ctl, 3, false, false), start, "7 2 6 2001"));
    const fs::path c =
        RunCopy(basin, dir.path(), "C",
                Warm(Period(Outputs(ctl, 2, true, true), "8 2 6 2001", last)), b / "output");
    EXPECT_GT(CompareWithUninterrupted(a, c / "output"), 100);
    EXPECT_EQ(ReadFile((a / "output/storage_content.txt").string()),
              ReadFile((c / "output/storage_content.txt").string()));
}

// The example basin's year is two runs: basin.ctl the first half, writing
// its state, and basin_warm.ctl the second half from that state. Every
// per-step row of both (statistics, routed discharges, the reservoir's
// balance) equals the row of the uninterrupted year of the same basin, and
// the warm run ends with the year's storage content file. The glacier and
// the permafrost take part: the first half writes their state grids and
// the standard grids the snow module changes, the warm run reads them. The
// vegetation of the example has no dynamic phenology. Under the sanitizers,
// where a year is too slow, the same basin runs January split on the 16th.
TEST(WarmStart, TheExampleYearEqualsItsTwoHalves) {
    if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    setenv("OMP_WAIT_POLICY", "passive", 0);
    // Three runs of half a year or more: one thread each, as the outputs do
    // not depend on the thread count, keeps them from waiting on busy cores.
    const char* threads = std::getenv("OMP_NUM_THREADS");
    const std::string previous = threads != nullptr ? threads : "";
    setenv("OMP_NUM_THREADS", "1", 1);
    TempDir dir;
    const fs::path examples = fs::path(QUELMO_SOURCE_DIR) / "examples";
    const fs::path script = fs::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    const std::string header = Lines(ReadFile((examples / "basin.ctl").string()))[2];
    const auto options = header.find("--rows");
    const auto split = header.find(" --warm-start");
    ASSERT_NE(options, std::string::npos);
    ASSERT_NE(split, std::string::npos);
    // The example's options without the split (a later --end overrides).
#if defined(__SANITIZE_ADDRESS__)
    const std::string unsplit = header.substr(options, split - options) + " --end 2001-01-31T23";
#else
    const std::string unsplit = header.substr(options, split - options);
#endif
    const auto generate = [&](const std::string& arguments, const fs::path& out) {
        return Shell("python3 '" + script.string() + "' " + arguments + " --out '" + out.string() +
                     "' > '" + (dir / "log") + "' 2>&1");
    };
    const fs::path halves = dir.path() / "halves";
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_EQ(generate(unsplit + " --warm-start 2001-01-16T00", halves), 0)
        << ReadFile(dir / "log");
#else
    fs::create_directories(halves);
    for (const char* part : {"grids", "stations"})
        fs::copy(examples / part, halves / part, fs::copy_options::recursive);
    for (const char* file : {"basin.ctl", "basin_warm.ctl", "observed_discharge.txt"})
        fs::copy_file(examples / file, halves / file);
#endif
    for (const char* output : {"output/warm", "output/grids"})
        fs::create_directories(halves / output);
    const fs::path year = dir.path() / "year";
    ASSERT_EQ(generate(unsplit, year), 0) << ReadFile(dir / "log");
    // The year runs while the two halves run one after the other.
    auto whole = std::async(std::launch::async, [&] {
        return RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, year);
    });
    for (const char* control : {"basin.ctl", "basin_warm.ctl"}) {
        const auto result = RunQuelmo({control, "-diagfile:diag.xml"}, halves);
        EXPECT_EQ(result.status, 0) << control << ":\n" << result.console;
    }
    const auto result = whole.get();
    ASSERT_EQ(result.status, 0) << result.console;
    EXPECT_GT(CompareWithUninterrupted(year, halves / "output" / "warm"), 40);
    EXPECT_GT(CompareWithUninterrupted(year, halves / "output"), 40);
    EXPECT_EQ(ReadFile((year / "output/storage_content.txt").string()),
              ReadFile((halves / "output/warm/storage_content.txt").string()));
    if (threads != nullptr) {
        setenv("OMP_NUM_THREADS", previous.c_str(), 1);
    } else {
        unsetenv("OMP_NUM_THREADS");
    }
}

// A generated basin with a dynamic glacier and permafrost, split after the
// glacier's annual update of 30 September: the warm run starts from the
// glacier extent, firn and mass balance the update left and from the
// permafrost's thaw depth, and every per-step row, the storage content file
// and every state grid at the end equal those of the run over the whole
// period (the peak-flow grid, a maximum over the run, excepted).
TEST(WarmStart, TheGlacierAndThePermafrostContinueAfterTheAnnualUpdate) {
    if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    setenv("OMP_WAIT_POLICY", "passive", 0);
    TempDir dir;
    const fs::path script = fs::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    const fs::path basin = dir.path() / "basin";
    ASSERT_EQ(Shell("python3 '" + script.string() +
                    "' --rows 20 --cols 28 --subbasins 3 --seed 3 --start 2001-09-28T00 --end "
                    "2001-10-03T23 --snow-method 7 --layers 2 --glaciers --warm-start "
                    "2001-10-01T00 --out '" +
                    basin.string() + "' > '" + (dir / "log") + "' 2>&1"),
              0)
        << ReadFile(dir / "log");
    const std::string first = ReadFile((basin / "basin.ctl").string());
    const fs::path whole =
        RunCopy(basin, dir.path(), "whole", Period(first, "0 28 9 2001", "23 3 10 2001"));
    const fs::path halves = dir.path() / "halves";
    fs::copy(basin, halves, fs::copy_options::recursive);
    for (const char* control : {"basin.ctl", "basin_warm.ctl"}) {
        const auto result = RunQuelmo({control, "-diagfile:diag.xml"}, halves);
        ASSERT_EQ(result.status, 0) << control << ":\n" << result.console;
        EXPECT_EQ(
            ReadFile((halves / "diag.xml").string()).find("glaciers changed") != std::string::npos,
            std::string(control) == "basin.ctl")
            << control;
    }
    EXPECT_GT(CompareWithUninterrupted(whole, halves / "output" / "warm"), 40);
    int grids = 0;
    for (const auto& entry : fs::directory_iterator(halves / "output" / "warm")) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.ends_with(".txt") || name == "peakflow.asc") continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadFile(entry.path().string()) ==
                    ReadFile((whole / "output" / name).string()));
        ++grids;
    }
    EXPECT_GT(grids, 20);
    EXPECT_EQ(ReadFile((whole / "output/storage_content.txt").string()),
              ReadFile((halves / "output/warm/storage_content.txt").string()));
}

// A storage content file that cannot be written (its directory is a
// regular file, which stops the super-user too) is a FATAL entry and exit
// 64 once every module is released: every other output is written as in a
// run that can write it.
TEST(WarmStart, StorageContentFileThatCannotBeWrittenEndsWith64AfterEveryOutput) {
    if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    TempDir dir;
    const fs::path script = fs::path(QUELMO_SOURCE_DIR) / "tools" / "make-basin";
    const fs::path basin = dir.path() / "basin";
    ASSERT_EQ(Shell("python3 '" + script.string() +
                    "' --rows 12 --cols 17 --subbasins 3 --seed 5 --end 2001-01-01T05 --out '" +
                    basin.string() + "' > '" + (dir / "log") + "' 2>&1"),
              0);
    const std::string ctl = ReadFile((basin / "basin.ctl").string());
    const fs::path writable = RunCopy(basin, dir.path(), "writable", ctl);
    const fs::path blocked = dir.path() / "blocked";
    fs::copy(basin, blocked, fs::copy_options::recursive);
    WriteFile((blocked / "output/blocker").string(), "a regular file");
    WriteFile((blocked / "basin.ctl").string(),
              Replaced(ctl, "storage_content.txt  # storage", "blocker/storage.txt  # storage"));
    const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, blocked);
    EXPECT_EQ(result.status, 64) << result.console;
    EXPECT_NE(result.console.find("couldn\xB4t open file \"output/blocker/storage.txt\""),
              std::string::npos)
        << result.console;
    const std::string xml = ReadFile((blocked / "diag.xml").string());
    EXPECT_NE(xml.find("level=\"0\" description= \"couldn?t open file &quot;output/blocker/"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("</Diag>"), std::string::npos);
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(writable / "output")) {
        const std::string name = entry.path().filename().string();
        if (name == "storage_content.txt") continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadFile(entry.path().string()) ==
                    ReadFile((blocked / "output" / name).string()));
        ++outputs;
    }
    EXPECT_GT(outputs, 30);
}

}  // namespace
