// A warm start through the binary from broken storage content files and
// state grids: a generated basin of three subbasins runs its first six hours
// (basin.ctl, writing its state into output/), and each case breaks one
// thing of that state before the warm run (basin_warm.ctl) continues from
// it. A state no run can leave ends the run with its code and a message
// naming the place; a file that may come from an older run or another date
// runs with a WARNING. No case changes an input file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// The warm run's inputs in `dir` by relative path: its control file, the
// basin's grids and station files, and the state the first half wrote.
std::map<std::string, std::string> InputFiles(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), dir).string();
        if (name.starts_with("output/warm/") || name.starts_with("output/grids/")) continue;
        const bool input = name == "basin_warm.ctl" || name == "observed_discharge.txt" ||
                           name.starts_with("grids/") || name.starts_with("stations/") ||
                           name.starts_with("output/");
        if (input) files[name] = ReadFile(entry.path().string());
    }
    return files;
}

// `text` with its first `from` replaced by `to`.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// `text` with the first value of the line that holds `label` replaced.
void ReplaceFirstValueOfLine(std::string& text, const std::string& label,
                             const std::string& value) {
    const auto at = text.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    const auto start = text.rfind('\n', at) + 1;
    const auto end = text.find(' ', start);
    text.replace(start, end - start, value);
}

class StorageFileInput : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
        ASSERT_EQ(quelmo_test::MakeBasin(
                      "--rows 12 --cols 17 --subbasins 3 --seed 5 --start 2001-01-01T00 --end "
                      "2001-01-01T11 --warm-start 2001-01-01T06",
                      base.path(), log / "make.log"),
                  0)
            << ReadFile(log / "make.log");
        const auto first = quelmo_test::RunQuelmo({"basin.ctl"}, base.path());
        ASSERT_EQ(first.status, 0) << first.console;
    }

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // of the copy of the basin
        int status;
        std::string message;       // on the console
        std::string warning = "";  // the beginning of a WARNING entry in the diagnostics file
    };

    // Runs the warm half in a copy of the basin changed by `c`; its directory
    // (in `dir`).
    void RunWarm(const Case& c, const TempDir& dir) {
        SCOPED_TRACE(c.name);
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        c.change(dir.path());
        const auto before = InputFiles(dir.path());
        const auto result = quelmo_test::RunQuelmo({"basin_warm.ctl"}, dir.path());
        ASSERT_NE(result.status, -1) << "killed by a signal\n" << result.console;
        EXPECT_EQ(result.status, c.status % 256) << result.console;
        EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
        if (c.status != 0) {
            EXPECT_NE(result.console.find("Program aborted with exit code " +
                                          std::to_string(c.status) + "\n"),
                      std::string::npos)
                << result.console;
        }
        const std::string diag = ReadFile((dir.path() / "Quelmo_Diag.xml").string());
        if (!c.warning.empty()) {
            EXPECT_NE(diag.find("level=\"2\" description= \"" + c.warning), std::string::npos)
                << diag;
        }
        const auto after = InputFiles(dir.path());
        for (const auto& [name, content] : before) {
            const auto found = after.find(name);
            EXPECT_TRUE(found != after.end() && found->second == content) << name << " changed";
        }
    }

    // A change of the storage content file the first half wrote.
    static std::function<void(const fs::path&)> Stored(std::function<void(std::string&)> edit) {
        return [edit](const fs::path& dir) {
            const std::string path = (dir / "output/storage_content.txt").string();
            std::string text = ReadFile(path);
            edit(text);
            WriteFile(path, text);
        };
    }

    // The state grid `name` replaced by a text grid of `value` in every cell
    // of the basin and `odd` in its first cell.
    std::function<void(const fs::path&)> Grid(const std::string& name, const std::string& value,
                                              const std::string& odd) const {
        return [name, value, odd](const fs::path& dir) {
            std::istringstream lines(ReadFile((dir / "grids/zones.asc").string()));
            std::string grid, line;
            for (int i = 0; i < 6 && std::getline(lines, line); ++i) grid += line + "\n";
            bool first = true;
            while (std::getline(lines, line)) {
                std::istringstream values(line);
                std::string row;
                for (std::string v; values >> v;) {
                    const std::string cell = v == "-9999" ? v : (first ? odd : value);
                    if (v != "-9999") first = false;
                    row += (row.empty() ? "" : " ") + cell;
                }
                grid += row + "\n";
            }
            WriteFile((dir / "output" / name).string(), grid);
        };
    }

    TempDir base;
    TempDir log;
};

TEST_F(StorageFileInput, BrokenStorageFilesAndStateGrids) {
    const std::string queueHeader = "0 3 (tracer/flow index and tributary subbasin)\n";
    const auto queueEnd = [&](const std::string& text) {
        auto end = text.rfind('\n', text.find("(wqtab[", text.find(queueHeader)));
        while (text[end - 1] == '\n') --end;
        return end;
    };
    const std::vector<Case> cases = {
        {"nan for an outflow of the soil section",
         Stored([](std::string& t) { ReplaceFirstValueOfLine(t, " (QD[1])", "nan"); }), 71,
         "error reading storage content file output/storage_content.txt (position "},
        {"inf in a routing queue",
         Stored([&](std::string& t) { Replace(t, queueHeader, queueHeader + "inf "); }), 71,
         "error reading queue value in file output/storage_content.txt (position "},
        {"a routing queue one value longer",
         Stored([&](std::string& t) { t.insert(queueEnd(t), " 0.01"); }), 71,
         "does not fit the routing description of TG 2, channel 1 (OL 3): a translation queue "
         "of "},
        {"a routing queue one value shorter", Stored([&](std::string& t) {
             const auto first = t.find(queueHeader) + queueHeader.size();
             t.erase(first, t.find(' ', first) + 1 - first);
         }),
         71, "error reading queue value in file output/storage_content.txt"},
        {"a negative reservoir volume",
         Stored([](std::string& t) { ReplaceFirstValueOfLine(t, " (reservoir 1)", "-100"); }), 71,
         "error reading reservoir state in file output/storage_content.txt (position 2): TG "
         "3 holds -100, a flow or volume below 0"},
        // Far above the top of the lake's level-volume table: a flood.
        {"a huge reservoir volume",
         Stored([](std::string& t) { ReplaceFirstValueOfLine(t, " (reservoir 1)", "1e15"); }), 0,
         "end of simulation reached successfully!"},
        {"a relative soil content of 3", Grid("soil_storage.asc", "0.5", "3"), 1,
         "the state grid soil_storage.asc (soil_storage) holds 3 in row "},
        {"a negative snow storage", Grid("snowsolid.asc", "0", "-5"), 409,
         "the state grid snowsolid.asc (snowstorage_solid) holds -5 in row "},
        {"a negative interception storage", Grid("interception_storage.asc", "0", "-0.1"), 19,
         "the state grid interception_storage.asc (interception_storage0) holds -0.1 in row "},
        {"a saturation flag of 0.5", Grid("infiltration_saturation.asc", "0", "0.5"), 1,
         "holds 0.5 in row "},
        {"no saturation-flag grid",
         [](const fs::path& dir) { fs::remove(dir / "output/infiltration_saturation.asc"); }, 0,
         "the saturation-flag grid output/infiltration_saturation.asc of [infiltration_model] "
         "cannot be read: every cell's surface starts unsaturated",
         "the saturation-flag grid output/infiltration_saturation.asc"},
        {"no evapotranspiration section",
         Stored([](std::string& t) { Replace(t, "[evapotranspiration]", "[other_section]"); }), 0,
         "[evapotranspiration] not found in storage content file output/storage_content.txt: the "
         "sunshine run and the albedo of the evapotranspiration start cold",
         "[evapotranspiration] not found"},
        {"a date that does not fit",
         Stored([](std::string& t) { Replace(t, "\n2001 1 1 5 0 (year", "\n2001 1 1 3 0 (year"); }),
         0,
         "the states of the storage content file output/storage_content.txt hold at the end of "
         "the step of 1.1.2001 3:00, but the run starts at 1.1.2001 6:00, not one step (60 "
         "minutes) later",
         "the states of the storage content file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunWarm(c, dir);
    }
}

// The unchanged state runs without a word; a file without the date of its
// states (written before it was kept) too, with the same results; a changed
// soil table writes its WARNING and changes the warm run.
TEST_F(StorageFileInput, UnchangedAndOlderFilesRunWithoutWarningAChangedSoilTableDiffers) {
    TempDir unchanged, older, changed;
    RunWarm({"unchanged", [](const fs::path&) {}, 0, "end of simulation reached successfully!"},
            unchanged);
    RunWarm({"without the date of the states", Stored([](std::string& t) {
                 const auto at = t.find("[date_of_the_states]\n");
                 ASSERT_NE(at, std::string::npos);
                 t.erase(at, t.find("\n\n", at) + 2 - at);
             }),
             0, "end of simulation reached successfully!"},
            older);
    RunWarm({"a changed soil table",
             [](const fs::path& dir) {
                 std::string ctl = ReadFile((dir / "basin_warm.ctl").string());
                 Replace(ctl, "FCap = 24;", "FCap = 26;");
                 WriteFile((dir / "basin_warm.ctl").string(), ctl);
             },
             0,
             " cells the usable field capacity (available_soil_moisture) of the storage content "
             "file output/storage_content.txt differs by more than 1e-5 (relative) from the one "
             "the soil table and the root depth give",
             "in "},
            changed);
    for (const TempDir* dir : {&unchanged, &older}) {
        const std::string diag = ReadFile((dir->path() / "Quelmo_Diag.xml").string());
        EXPECT_EQ(diag.find("level=\"2\""), std::string::npos) << diag;
    }
    const std::string sb = "output/warm/soil_sb.txt";
    EXPECT_EQ(ReadFile((unchanged.path() / sb).string()), ReadFile((older.path() / sb).string()));
    EXPECT_NE(ReadFile((unchanged.path() / sb).string()), ReadFile((changed.path() / sb).string()));
}

}  // namespace
