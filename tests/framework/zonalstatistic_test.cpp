/*
 * Feeds cell values through interval statistics over zones and compares the resulting text files,
 * registry entries and console messages. WriteHeader creates the file and takes a registry entry;
 * BeginStep, AddValue and EndStep then collect the values of a step, and the step that completes
 * an interval produces a row in memory. Rows reach the file through FlushBuffer, a full buffer or
 * Finish. The objects of a test share the log, registry and console of the fixture, which also
 * resets the SIGINT handler because writing files changes it.
 */
#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;

// A zone table of the given codes and relative areas, record 0 first.
std::vector<ZoneRecord> MakeZones(const std::vector<int>& codes,
                                  const std::vector<double>& relativeAreas) {
    // Record 0 holds the total area, which the statistics do not use.
    std::vector<ZoneRecord> zones = {ZoneRecord{0.0, 0.0, 0.0, 12.5, 0.0}};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The zone index that AddValue takes is the position in this table, not the code: with the
        // default options index 1 is code 7 and index 2 is code 12.
        zones.push_back(ZoneRecord{1.0, 1.0, static_cast<double>(codes[i]), relativeAreas[i], 1.0});
    }
    return zones;
}

void (*CurrentSigint())(int) {
    struct sigaction current {};
    // A null second argument makes sigaction report the handler without changing it.
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// One statistics file in a temporary directory with its log.
class StatisticsFile : public ::testing::Test {
  protected:
    StatisticsFile() : log(dir / "diag.xml", 4, console) {}
    // The handler belongs to the whole process, so a SIG_IGN or CtrlCHandler left by one test
    // would still be in force in the next one.
    ~StatisticsFile() override { RestoreDefaultCtrlC(); }

    struct Options {
        // The thousands select the mode and the rest is the number of steps in an interval: 2002
        // is mode 2 over two steps, 4003 mode 4 over three. Mode 1 writes the total alone, mode 2
        // zone means and total, mode 4 sums of the step means, mode 5 the selected zones and the
        // total.
        int code = 2002;
        int precision = 3;
        std::vector<int> codes = {7, 12};
        std::vector<double> areas = {0.25, 0.75};
        double** weights = nullptr;
        int weightRows = 0;
        int weightColumns = 0;
        std::vector<int> selected;  // 1-based codes are built from this
        std::string fileName = "stat.txt";
    };

    // Without errorOut a failed construction counts as a test failure; a test that expects one
    // passes a pointer and checks the value itself.
    std::unique_ptr<zonalstatistic> Make(const Options& options, int* errorOut = nullptr) {
        // Every object keeps its own zone table for its life.
        std::vector<ZoneRecord>& zones =
            zoneTables.emplace_back(MakeZones(options.codes, options.areas));
        // Element 0 holds the count and the codes follow from index 1: a selection of 9 and 12
        // becomes 2, 9, 12, and no selection becomes a single 0.
        selectedCodes.assign(1, static_cast<int>(options.selected.size()));
        selectedCodes.insert(selectedCodes.end(), options.selected.begin(), options.selected.end());
        // The constructor reports 0 or 1 here, so -1 would reveal that it set nothing.
        int error = -1;
        const std::string outputDirectory = dir.path().string() + "/";
        auto statistics = std::make_unique<zonalstatistic>(
            error, log, registry.Entries(), registry.Size(), options.weights, options.weightRows,
            options.weightColumns, zones.data(), static_cast<int>(options.codes.size()),
            options.code, options.precision, options.fileName, outputDirectory.c_str(),
            static_cast<int>(options.selected.size()), selectedCodes.data());
        if (errorOut != nullptr) {
            *errorOut = error;
        } else {
            EXPECT_EQ(error, 0);
        }
        return statistics;
    }

    // One step: every (zone index, value) pair with weight 1 at cell (1, 1).
    void Step(zonalstatistic& statistics, const std::vector<std::pair<int, double>>& cells,
              long hour) {
        statistics.BeginStep();
        for (const auto& [zone, value] : cells) statistics.AddValue(1, 1, zone, value, 1.0);
        statistics.EndStep(2024, 6, 1, hour);
    }

    std::string Path(const std::string& name = "stat.txt") const { return dir / name; }

    // The order of these members matters: log is built from dir and console, so both must be
    // declared before it, and they are destroyed after it.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticsRegistry registry;
    // A list leaves its elements in place when another is added, so the table pointers handed to
    // earlier objects stay valid.
    std::list<std::vector<ZoneRecord>> zoneTables;
    std::vector<int> selectedCodes;
};

TEST_F(StatisticsFile, MeansOfTwoZonesOverTwoStepIntervals) {
    auto statistics = Make({});
    EXPECT_EQ(statistics->WriteHeader("runoff", "soil_model", registry.Entries(), registry.Size()),
              0);
    // Interval 1: zone 7 gets 1, 3 and 3, 5; zone 12 gets 10 and 20.
    Step(*statistics, {{1, 1.0}, {1, 3.0}, {2, 10.0}}, 1);
    Step(*statistics, {{1, 3.0}, {1, 5.0}, {2, 20.0}}, 2);
    // Interval 2: zone 7 has no cell at all.
    Step(*statistics, {{2, 2.0}}, 3);
    Step(*statistics, {{2, 4.0}}, 4);
    Step(*statistics, {{2, 100.0}}, 5);  // an open interval is never written
    statistics->Finish();
    // Zone 7 has step means 2 and 4, hence 3. The total weighs cells, not zone areas: (1 + 3 + 10
    // + 3 + 5 + 20) / 6 = 7, where the areas would give 0.25 * 3 + 0.75 * 15 = 12. A row carries
    // the date of the last step of its interval, and a zone without cells in the interval shows
    // 0.000.
    EXPECT_EQ(ReadFile(Path()),
              "YY\tMM\tDD\tHH\t\"7\"\t\"12\"\ttot_average\n"
              "runoff_submodel:soil_model\n"
              "--\t--\t--\t--\t0.2500000\t0.7500000\t1.0000\n"
              "2024\t 6\t 1\t 2\t3.000\t15.000\t7.000\n"
              "2024\t 6\t 1\t 4\t0.000\t3.000\t3.000\n");
}

TEST_F(StatisticsFile, SumModeAddsTheStepMeans) {
    Options options;
    options.code = 4003;
    auto statistics = Make(options);
    statistics->WriteHeader("storage", "snow_model", registry.Entries(), registry.Size());
    // Zone 7 has two cells with step means 2, 2, 2; zone 12 one cell of 5.
    Step(*statistics, {{1, 1.0}, {1, 3.0}, {2, 5.0}}, 1);
    Step(*statistics, {{1, 2.0}, {1, 2.0}, {2, 5.0}}, 2);
    Step(*statistics, {{1, 0.0}, {1, 4.0}, {2, 5.0}}, 3);
    statistics->Finish();
    const auto lines = Lines(ReadFile(Path()));
    ASSERT_EQ(lines.size(), 4u);
    // The total divides the interval's value sums by the weights of the last step.
    EXPECT_EQ(lines[3], "2024\t 6\t 1\t 3\t6.000\t15.000\t9.000");
}

TEST_F(StatisticsFile, TotalOnlyWithWeightGridAndGeneralFormat) {
    // A 3 x 4 weight grid; -9999 and positions outside the grid weigh 1.
    std::vector<double> cells(4 * 5, 0.0);
    std::vector<double*> rows(4, nullptr);
    // Rows and columns count from 1: rows[0] stays null and column 0 is unused, which is why a 3 x
    // 4 grid needs 4 x 5 cells.
    for (int r = 1; r <= 3; ++r) rows[r] = &cells[r * 5];
    rows[1][1] = 2.0;
    rows[1][2] = -9999.0;
    Options options;
    options.code = 1001;
    // Selects the general format with six significant digits instead of fixed decimals: 6.25 gets
    // no trailing zeros and 1.23456789 becomes 1.23457.
    options.precision = 99;
    options.weights = rows.data();
    options.weightRows = 3;
    options.weightColumns = 4;
    auto statistics = Make(options);
    statistics->WriteHeader("temperature", "", registry.Entries(), registry.Size());
    statistics->BeginStep();
    statistics->AddValue(1, 1, 1, 10.0, 1.0);
    statistics->AddValue(1, 2, 1, 4.0, 1.0);
    // Row 5 lies outside the three rows, so this cell weighs 1. The step total is (2 * 10 + 1 * 4
    // + 1 * 1) / (2 + 1 + 1) = 6.25.
    statistics->AddValue(5, 1, 2, 1.0, 1.0);
    statistics->EndStep(2024, 12, 31, 24);
    statistics->BeginStep();
    statistics->AddValue(1, 1, 1, 1.23456789, 1.0);
    statistics->EndStep(2025, 1, 1, 1);
    statistics->Finish();
    EXPECT_EQ(ReadFile(Path()),
              "YY\tMM\tDD\tHH\ttot_average\n"
              "temperature_submodel:\n"
              "--\t--\t--\t--\t1.0000\n"
              "2024\t12\t31\t24\t6.25\n"
              "2025\t 1\t 1\t 1\t1.23457\n");
}

TEST_F(StatisticsFile, ZoneWithoutWeightWritesNodata) {
    std::vector<double> cells(4 * 5, 1.0);
    std::vector<double*> rows(4, nullptr);
    for (int r = 1; r <= 3; ++r) rows[r] = &cells[r * 5];
    rows[2][3] = 0.0;  // the only cell of zone 12 carries no area
    Options options;
    options.code = 2001;
    options.precision = 2;
    options.weights = rows.data();
    options.weightRows = 3;
    options.weightColumns = 4;
    auto statistics = Make(options);
    statistics->WriteHeader("x", "m", registry.Entries(), registry.Size());
    statistics->BeginStep();
    statistics->AddValue(1, 1, 1, 4.0, 1.0);
    statistics->AddValue(2, 3, 2, 8.0, 1.0);
    statistics->EndStep(2024, 6, 1, 1);
    statistics->Finish();
    // A zone whose cells weigh nothing in sum has no mean and gets -9999, printed with the chosen
    // precision. The total leaves that cell out through its weight: (1 * 4 + 0 * 8) / 1 = 4.
    EXPECT_EQ(Lines(ReadFile(Path())).back(), "2024\t 6\t 1\t 1\t4.00\t-9999.00\t4.00");
}

TEST_F(StatisticsFile, SelectedZones) {
    Options options;
    options.code = 5001;
    options.codes = {7, 9, 12};
    options.areas = {0.2, 0.3, 0.5};
    options.selected = {9, 12};
    auto statistics = Make(options);
    statistics->WriteHeader("d", "m", registry.Entries(), registry.Size());
    Step(*statistics, {{1, 1.0}, {2, 2.0}, {3, 4.0}}, 1);
    statistics->Finish();
    // The selection limits the columns but not the total, which still includes zone 7: (1 + 2 + 4)
    // / 3 = 2.333.
    EXPECT_EQ(ReadFile(Path()),
              "YY\tMM\tDD\tHH\t\"9\"\t\"12\"\ttot_average\n"
              "d_submodel:m\n"
              "--\t--\t--\t--\t0.3000000\t0.5000000\t1.0000\n"
              "2024\t 6\t 1\t 1\t2.000\t4.000\t2.333\n");
}

TEST_F(StatisticsFile, SelectedCodeWithoutZoneFails) {
    // The search for 7 starts at the position of 7 in the list (2), past zone 7.
    Options options;
    options.code = 5001;
    // Selected codes have to follow the order of the zone table: 9, 12 is found among 7, 9, 12 in
    // the test above, but 12, 7 is not found among 7, 12.
    options.selected = {12, 7};
    int error = -1;
    auto statistics = Make(options, &error);
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(statistics->IsConstructed());
    EXPECT_FALSE(statistics->IsEnabled());
    EXPECT_EQ(console.str(),
              "\n\n ------ error ------\n\n there is a code in the output list which no zone "
              "exists for (7)\n");
    // After a failed construction WriteHeader is still callable: it returns -1 and creates no
    // file.
    EXPECT_EQ(statistics->WriteHeader("d", "m", registry.Entries(), registry.Size()), -1);
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(StatisticsFile, CodesDisableOrNeverCompleteAnInterval) {
    struct Case {
        int code;
        bool enabled;
        int mode;
        int interval;
        // Rows that fit into the buffer of 2097152 bytes, each taking 32 bytes plus 8 per value:
        // 2097152 / 48 = 43690 for two values and 2097152 / 56 = 37449 for three.
        unsigned long capacity;
        std::size_t fileLines;  // after four steps and Finish; 0: no file
    };
    const std::vector<Case> cases = {
        {1000, false, -1, 0, 0, 0},   {1001, true, 1, 1, 43690, 7},  {2000, true, 2, 0, 37449, 3},
        {3002, true, 3, 2, 43690, 5}, {4024, true, 4, 24, 37449, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The cases share one file name, so without this the existence check could see the file of
        // an earlier case.
        std::filesystem::remove(Path());
        Options options;
        options.code = c.code;
        auto statistics = Make(options);
        EXPECT_TRUE(statistics->IsConstructed());
        EXPECT_EQ(statistics->IsEnabled(), c.enabled);
        EXPECT_EQ(statistics->Mode(), c.mode);
        EXPECT_EQ(statistics->Interval(), c.interval);
        EXPECT_EQ(statistics->Capacity(), c.capacity);
        const int index = statistics->WriteHeader("d", "m", registry.Entries(), registry.Size());
        EXPECT_EQ(index >= 0, c.enabled);
        // Four steps complete four intervals of one step or two intervals of two, which makes 3 +
        // 4 = 7 and 3 + 2 = 5 lines. An interval of 0 or 24 is not completed and leaves the three
        // header lines.
        for (long hour = 1; hour <= 4; ++hour) Step(*statistics, {{1, 1.0}, {2, 2.0}}, hour);
        statistics->Finish();
        if (c.fileLines == 0) {
            EXPECT_FALSE(std::filesystem::exists(Path()));
        } else {
            EXPECT_EQ(Lines(ReadFile(Path())).size(), c.fileLines);
        }
    }
}

TEST_F(StatisticsFile, RowsStayBufferedUntilFlush) {
    auto statistics = Make({});
    statistics->WriteHeader("d", "m", registry.Entries(), registry.Size());
    // A successful WriteHeader leaves the default action in place, while the flush further down
    // leaves CtrlCHandler installed.
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
    const std::string header = ReadFile(Path());
    for (long hour = 1; hour <= 4; ++hour) Step(*statistics, {{1, 1.0}, {2, 2.0}}, hour);
    EXPECT_EQ(ReadFile(Path()), header);
    EXPECT_EQ(statistics->RowCount(), 2u);
    // Drops earlier output so that the comparison below sees the message of the flush alone.
    console.str("");
    statistics->FlushBuffer();
    EXPECT_EQ(CurrentSigint(), &CtrlCHandler);
    // Two rows of a date and three values: 2 x (32 + 3 x 8) bytes.
    EXPECT_EQ(console.str(), "write " + Path() + "(112 of 2097152 buffer-bytes)\n");
    EXPECT_EQ(Lines(ReadFile(Path())).size(), 5u);
    console.str("");
    // The buffer is empty now, so a second flush neither prints a message nor adds lines.
    statistics->FlushBuffer();
    EXPECT_EQ(console.str(), "");
    Step(*statistics, {{1, 1.0}, {2, 2.0}}, 5);
    Step(*statistics, {{1, 1.0}, {2, 2.0}}, 6);
    statistics->Finish();
    const auto lines = Lines(ReadFile(Path()));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "2024\t 6\t 1\t 6\t1.000\t2.000\t1.500");
    // Finished objects are inert.
    Step(*statistics, {{1, 1.0}}, 7);
    statistics->FlushBuffer();
    EXPECT_EQ(Lines(ReadFile(Path())).size(), 6u);
}

TEST_F(StatisticsFile, FullBufferIsAppendedAtOnce) {
    // 32767 zones: a row takes 32 + 8 x 32768 bytes, so the buffer holds 7 rows.
    Options options;
    options.code = 2001;
    options.precision = 0;
    options.codes.clear();
    options.areas.clear();
    for (int code = 1; code <= 32767; ++code) {
        options.codes.push_back(code);
        options.areas.push_back(1.0 / 32767);
    }
    auto statistics = Make(options);
    // 2097152 / (32 + 8 * 32768) is just under 8 and is cut to 7 whole rows.
    EXPECT_EQ(statistics->Capacity(), 7u);
    statistics->WriteHeader("d", "m", registry.Entries(), registry.Size());
    for (long hour = 1; hour <= 6; ++hour) Step(*statistics, {{5, 1.0}}, hour);
    EXPECT_EQ(Lines(ReadFile(Path())).size(), 3u);
    // The seventh row fills the buffer, so this EndStep appends all seven without a flush call: 3
    // header lines + 7 rows = 10 lines, and the count starts again at 0.
    Step(*statistics, {{5, 1.0}}, 7);
    EXPECT_EQ(Lines(ReadFile(Path())).size(), 10u);
    EXPECT_EQ(statistics->RowCount(), 0u);
    statistics->Finish();
}

// Thousands of buffered rows are formatted in blocks on several threads:
// the file holds them in order, the same text as on one thread.
TEST_F(StatisticsFile, ManyRowsAreWrittenInOrderForAnyThreadCount) {
    // The thread count set below outlives the test, so the old value is kept and put back after
    // the loop.
    const int threadsBefore = omp_get_max_threads();
    std::vector<std::string> texts;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Options options;
        options.code = 2001;
        options.fileName = "stat" + std::to_string(threads) + ".txt";
        auto statistics = Make(options);
        statistics->WriteHeader("d", "m", registry.Entries(), registry.Size());
        // Every step gives a row, and 3001 rows stay below the capacity of 37449, so Finish writes
        // them all in one go.
        for (long hour = 1; hour <= 3001; ++hour) {
            Step(*statistics, {{1, 0.001 * static_cast<double>(hour)}, {2, 1.0 / hour}}, hour);
        }
        statistics->Finish();
        texts.push_back(ReadFile(Path(options.fileName)));
    }
    omp_set_num_threads(threadsBefore);
    EXPECT_EQ(texts[0], texts[1]);
    const auto lines = Lines(texts[1]);
    ASSERT_EQ(lines.size(), 3u + 3001u);
    for (std::size_t row = 0; row < 3001; ++row) {
        const std::string hour = std::to_string(row + 1);
        // Hours are padded to a width of two, so 1 appears with a leading blank while 10 and 3001
        // appear as they are.
        const std::string stamp =
            "2024\t 6\t 1\t" + std::string(hour.size() < 2 ? " " : "") + hour + "\t";
        // Searching backwards from position 0 can only match at the start of the line, so this
        // tests for the prefix.
        if (lines[3 + row].rfind(stamp, 0) != 0) {
            ADD_FAILURE() << "row " << row << ": " << lines[3 + row];
            // One misplaced row would usually shift all that follow; stopping here reports the
            // first one only.
            break;
        }
    }
    // 0.001 * 3001 = 3.001, 1 / 3001 rounds to 0.000, and the mean of the two cells, about
    // 1.50067, rounds to 1.501.
    EXPECT_EQ(lines.back(), "2024\t 6\t 1\t3001\t3.001\t0.000\t1.501");
}

TEST_F(StatisticsFile, RegistryShowsTheLatestRow) {
    auto first = Make({});
    EXPECT_EQ(first->WriteHeader("runoff", "soil_model", registry.Entries(), registry.Size()), 0);
    Options other;
    other.code = 1001;
    other.fileName = "other.txt";
    auto second = Make(other);
    EXPECT_EQ(second->WriteHeader("b", "m", registry.Entries(), registry.Size()), 1);
    // A registry whose usable entries are all taken registers nothing.
    Options third;
    third.fileName = "third.txt";
    auto unregistered = Make(third);
    // A size of 2 limits the search to entries 0 and 1, which the first two objects hold. Failing
    // to register does not stop the header from being written.
    EXPECT_EQ(unregistered->WriteHeader("c", "m", registry.Entries(), 2), -1);
    EXPECT_TRUE(std::filesystem::exists(Path("third.txt")));

    first->BeginStep();
    first->AddValue(1, 1, 1, 2.0, 1.0);
    first->AddValue(1, 1, 2, 6.0, 1.0);
    first->EndStep(2024, 6, 1, 1);
    EXPECT_EQ(first->RowCount(), 0u);  // interval 2 not complete
    first->BeginStep();
    first->AddValue(1, 1, 1, 4.0, 1.0);
    first->AddValue(1, 1, 2, 6.0, 1.0);
    first->EndStep(2024, 6, 1, 2);
    const StatisticsRegistryEntry& entry = registry[0];
    EXPECT_EQ(entry.columnCount, 3);
    EXPECT_EQ(entry.label, "runoff_submodel:soil_model");
    // Packs the date into one number: 2024, 6, 1 and hour 2 become 2024060102.
    EXPECT_EQ(entry.year * 1000000 + entry.month * 10000 + entry.day * 100 + entry.hour,
              2024060102);
    // Values, codes and areas are stored from index 1: here zone 7, zone 12 and then the total,
    // whose column has code 0 and area 1. The numbers are (2 + 4) / 2 = 3, (6 + 6) / 2 = 6 and (2
    // + 6 + 4 + 6) / 4 = 4.5.
    const std::vector<double> values(entry.values.get() + 1, entry.values.get() + 4);
    EXPECT_EQ(values, (std::vector<double>{3.0, 6.0, 4.5}));
    EXPECT_EQ(entry.codes[1], 7);
    EXPECT_EQ(entry.codes[2], 12);
    EXPECT_EQ(entry.codes[3], 0);
    EXPECT_EQ(entry.areas[2], 0.75);
    EXPECT_EQ(entry.areas[3], 1.0);
    EXPECT_EQ(registry[1].columnCount, 2);
    EXPECT_TRUE(registry[2].IsFree());
    // The entry keeps its row after the object is gone.
    first->Finish();
    first.reset();
    // The registry keeps the values alive itself, so they can still be read after the statistics
    // object is destroyed.
    EXPECT_EQ(registry[0].values[3], 4.5);
    second->Finish();
    unregistered->Finish();
}

// An absolute name is kept as given, a relative one is put under the output directory. The name is
// settled by the constructor, before a header is written.
TEST_F(StatisticsFile, RelativeNamesGoUnderTheOutputDirectory) {
    Options options;
    options.fileName = (dir.path() / "abs.txt").string();
    auto absolute = Make(options);
    EXPECT_EQ(absolute->FileName(), Path("abs.txt"));
    options.fileName = "sub.txt";
    auto relative = Make(options);
    EXPECT_EQ(relative->FileName(), Path("sub.txt"));
}

// A failed opening throws 15 and a failed closing throws 16, each after its message. The flush
// case calls no WriteHeader, which shows that a flush opens the file itself.
TEST_F(StatisticsFile, OpenAndCloseFailures) {
    struct Case {
        const char* name;
        std::string fileName;
        std::function<void(zonalstatistic&)> act;
        int code;
        std::string message;
    };
    const std::string missing = Path("missing/stat.txt");
    const std::vector<Case> cases = {
        {"header into a missing directory", missing,
         [this](zonalstatistic& s) {
             s.WriteHeader("d", "m", registry.Entries(), registry.Size());
         },
         15, "error opening \n" + missing + "\n"},
        {"header onto a full device", "/dev/full",
         [this](zonalstatistic& s) {
             s.WriteHeader("d", "m", registry.Entries(), registry.Size());
         },
         16, "cannot close /dev/full\n"},
        {"flush into a missing directory", missing,
         [this](zonalstatistic& s) {
             Step(s, {{1, 1.0}}, 1);
             // The second step completes the interval of the default code 2002; without a finished
             // row the flush would have nothing to write and would not fail.
             Step(s, {{1, 1.0}}, 2);
             s.FlushBuffer();
         },
         15, "write " + missing + "error opening \n" + missing + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.fileName = c.fileName;
        // Construction succeeds even for a path that cannot be opened, since the file is first
        // touched by the action of the case.
        auto statistics = Make(options);
        console.str("");
        try {
            c.act(*statistics);
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(console.str(), c.message);
        // The exception leaves SIGINT ignored; the destructor of the fixture brings back the
        // default.
        EXPECT_EQ(CurrentSigint(), SIG_IGN);
    }
}

}  // namespace
