// A run that fails keeps the rows of the steps it finished in every
// statistics, routed-discharge, reservoir, abstraction and point output file,
// and none of the step that failed: the real binary over a small generated
// basin of 48 hourly steps, failing once between two steps (a station record
// with a wrong date) and once inside a step (after the soil model, in the
// routing).
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// The date of a data row "YYYY\tMM\tDD\tHH\t...", as one comparable number;
// -1 for any other line (headers, efficiency tables).
long RowDate(const std::string& line) {
    long parts[4] = {};
    const char* at = line.data();
    const char* end = line.data() + line.size();
    for (long& part : parts) {
        while (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, part);
        if (error != std::errc() || next == end || *next != '\t') return -1;
        at = next + 1;
    }
    return ((parts[0] * 100 + parts[1]) * 100 + parts[2]) * 100 + parts[3];
}

// The three header lines of a file, then its data rows dated before `cut`.
std::string RowsBefore(const std::string& text, long cut) {
    const std::vector<std::string> lines = Lines(text);
    std::string kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long date = i < 3 ? -1 : RowDate(lines[i]);
        if (i >= 3 && (date < 0 || date >= cut)) break;
        kept += lines[i] + "\n";
    }
    return kept;
}

class FailedRunRows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
        ASSERT_EQ(quelmo_test::MakeBasin("--rows 12 --cols 17 --subbasins 3 --seed 5 "
                                         "--end 2001-01-02T23",
                                         basin.path(), basin / "make.log"),
                  0)
            << ReadFile(basin / "make.log");
        // One point output file: the temperature at a cell of the basin.
        Replace("basin.ctl",
                "[special_output]\n0          # flow control: 0 = module off\n$time      # time "
                "step [min]\n",
                "[special_output]\n1\n$time\nnumfiles = 1;\n{\nfilename = points.txt;\nheader = "
                "stations;\nentity { ID = temperature; Symbol = T; Xcoords = 600850; Ycoords = "
                "200650; }\n}\n");
        full = Run(basin.path(), 0);
    }

    void Replace(const std::string& file, const std::string& from, const std::string& to) {
        std::string text = ReadFile(basin / file);
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        WriteFile(basin / file, text);
    }

    // Runs a copy of `directory` and returns its output files by name (the
    // storage content file and grids left aside).
    std::map<std::string, std::string> Run(const std::filesystem::path& directory, int status) {
        TempDir run;
        std::filesystem::copy(directory, run.path(), std::filesystem::copy_options::recursive);
        const auto result = quelmo_test::RunQuelmo({"basin.ctl"}, run.path());
        EXPECT_EQ(result.status, status) << result.console;
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(run / "output")) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".txt" || name == "storage_content.txt") continue;
            files[name] = ReadFile(entry.path().string());
        }
        return files;
    }

    TempDir basin;
    std::map<std::string, std::string> full;  // the outputs of the whole run
};

TEST_F(FailedRunRows, StationRecordWithAWrongDateKeepsTheFinishedSteps) {
    // The temperature record of step 36 (2 January, hour 11) carries the date
    // of hour 13: the run stops when it reads it, at the end of step 35.
    Replace("stations/temperature.dat", "\n2001\t1\t2\t11\t", "\n2001\t1\t2\t13\t");
    const auto failed = Run(basin.path(), 52);
    ASSERT_EQ(failed.size(), full.size());
    for (const auto& [name, text] : full) {
        SCOPED_TRACE(name);
        ASSERT_EQ(failed.count(name), 1u);
        // Hourly files keep 35 rows, daily ones the row of 1 January.
        EXPECT_EQ(failed.at(name), RowsBefore(text, 2001010211));
        EXPECT_GT(Lines(failed.at(name)).size(), 3u);
    }
}

TEST_F(FailedRunRows, FailureInsideAStepDropsItsRows) {
    // An inflow series that skips hour 3 stops the routing in step 4, after
    // the soil model has stored its rows of that step.
    const std::string ctl = ReadFile(basin / "basin.ctl");
    const auto at = ctl.find("\n  OL 2 (");
    ASSERT_NE(at, std::string::npos);
    const std::string outlet = ctl.substr(at, ctl.find('\n', at + 1) - at);
    Replace("basin.ctl", outlet,
            outlet +
                "\n  ZL 2 (modus = extern inflow.txt 1 1, kh = 2.0, kv = 6.0, Bm = 4.0, Bf = "
                "20.0, hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 300, A = 5.0)");
    std::string inflow = "inflow [m3/s]\nYYYY MM DD HH Q\n";
    for (int h : {0, 1, 2, 4, 5}) inflow += "2001 1 1 " + std::to_string(h) + " 0.5\n";
    WriteFile(basin / "inflow.txt", inflow);
    const auto failed = Run(basin.path(), 36);
    ASSERT_EQ(failed.size(), full.size());
    for (const auto& [name, text] : failed) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = Lines(text);
        ASSERT_GE(lines.size(), 3u);
        std::vector<long> dates;
        for (std::size_t i = 3; i < lines.size(); ++i) dates.push_back(RowDate(lines[i]));
        // Hourly files hold hours 0 to 2; daily files no row yet.
        const std::vector<std::string> reference = Lines(full.at(name));
        const bool hourly = reference.size() > 4 && RowDate(reference[4]) == 2001010101;
        const std::vector<long> expected =
            hourly ? std::vector<long>{2001010100, 2001010101, 2001010102} : std::vector<long>{};
        EXPECT_EQ(dates, expected);
        // The soil model's rows are those of the whole run.
        if (name.starts_with("soil_")) {
            EXPECT_EQ(text, RowsBefore(full.at(name), 2001010103));
        }
    }
}

}  // namespace
