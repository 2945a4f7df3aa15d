/*
 * Runs row loops on several OpenMP threads and checks that they end as a serial loop would: the
 * same console text in row order, the same thrown code, the same numbers. Two helpers run a fixed
 * scenario with a given thread count and return what it left behind, and the tests compare those
 * results with a one-thread run or with literal values. The thread count is a setting that
 * outlives a test, so it is saved before a loop and put back after it.
 */
#include "framework/parallel_rows.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

namespace {

// Added to the row number when a cell fails, so the caught code tells which row's exception came
// out: 157 for row 5, 161 for row 9.
constexpr int kRowFailure = 152;

// What a row loop over rows 1..12 leaves on the console and throws with
// `threads` threads: every row writes a progress entry, rows 5 and 9 fail
// in their third cell with a FATAL entry, and a caller up the row's stack
// adds a context entry, as the cell code of the set-up does.
struct LoopEnd {
    std::string console;
    int code = 0;
    std::vector<int> rowsRun;
};

LoopEnd RunFailingLoop(int threads) {
    quelmo_test::TempDir dir;
    std::ostringstream console;
    LoopEnd end;
    // Indexed by row, entry 0 unused. The elements are int because threads set them at the same
    // time; the packed bits of a vector<bool> would share bytes between rows.
    std::vector<int> ran(13, 0);
    {
        // The block ends the log's life before the console text is read.
        DiagnosticsLog log(dir / "diag.xml", 4, console);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        try {
            ForEachRowInParallel(log, 1, 12, [&](int r) {
                ran[static_cast<std::size_t>(r)] = 1;
                log << "DEBUG: row " << r << " started"
                    << "[end-entry]";
                try {
                    for (int c = 1; c <= 4; ++c) {
                        if ((r == 5 || r == 9) && c == 3) {
#pragma omp critical
                            log << "FATAL: cell failure in row " << r << ", column " << c << " of "
                                << 2.5 * r << "[end-entry]";
                            // Thrown after the critical block has closed, since OpenMP lets no
                            // exception leave a critical region.
                            throw kRowFailure + r;
                        }
                    }
                } catch (int) {
#pragma omp critical
                    log << "FATAL: Coordinates: i=" << r << "[end-entry]";
                    throw;
                }
            });
        } catch (int code) {
            end.code = code;
        }
        omp_set_num_threads(saved);
    }
    end.console = console.str();
    for (int r = 1; r <= 12; ++r) {
        if (ran[static_cast<std::size_t>(r)] != 0) end.rowsRun.push_back(r);
    }
    return end;
}

TEST(ParallelRows, LowestFailingRowReportsOnceWhateverTheThreadCount) {
    const LoopEnd serial = RunFailingLoop(1);
    // Rows 1..5 as a serial loop that stops at row 5 writes them.
    std::string expected;
    // Row 5 fails with 2.5 * 5 = 12.5 in the message. Nothing of rows 6 to 12 may show, although
    // other threads may already have run them, the failing row 9 included.
    for (int r = 1; r <= 4; ++r) expected += "row " + std::to_string(r) + " started\n";
    expected += "row 5 started\ncell failure in row 5, column 3 of 12.5\nCoordinates: i=5\n";
    EXPECT_EQ(serial.console, expected);
    EXPECT_EQ(serial.code, kRowFailure + 5);
    // Thread timing differs from run to run, so one matching run would prove little.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const LoopEnd parallel = RunFailingLoop(8);
        EXPECT_EQ(parallel.console, expected);
        EXPECT_EQ(parallel.code, kRowFailure + 5);
    }
}

TEST(ParallelRows, EntriesOfRowsWithoutFailureComeInRowOrder) {
    quelmo_test::TempDir dir;
    std::ostringstream console;
    {
        DiagnosticsLog log(dir / "diag.xml", 4, console);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(8);
        ForEachRowInParallel(log, 1, 30, [&](int r) {
            if (r % 7 == 0) log << "WARNING: row " << r << "[end-entry]";
        });
        omp_set_num_threads(saved);
        // Entries after the loop are written at once again.
        log << "after"
            << "[end-entry]";
    }
    EXPECT_EQ(console.str(), "row 7\nrow 14\nrow 21\nrow 28\nafter\n");
    const std::string xml = quelmo_test::ReadFile(dir / "diag.xml");
    EXPECT_NE(xml.find("<line level=\"2\" description= \"row 7\"/>\n\t<line level=\"2\" "
                       "description= \"row 14\"/>"),
              std::string::npos)
        << xml;
}

TEST(ParallelRows, LoopWithoutLogRethrowsTheLowestFailingRow) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(8);
    int code = 0;
    try {
        ForEachRowInParallel(1, 40, [](int r) {
            // Rows 17, 21, 25, 29, 33 and 37 throw their own number; 17 has to win whichever
            // thread throws first.
            if (r >= 17 && r % 4 == 1) throw r;
        });
    } catch (int thrown) {
        code = thrown;
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(code, 17);
    int calls = 0;
    // A last row below the first is an empty range: the body is not called and nothing is thrown.
    ForEachRowInParallel(3, 2, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// A row loop, a second row loop reading the first one's results from
// other rows, and a task-group loop summing them, all in one region with
// `threads` threads.
std::vector<double> TeamLoops(int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::vector<double> first(101, 0.0);
    std::vector<double> second(101, 0.0);
    std::vector<double> sums(10, 0.0);
    RunRowTeam(true, [&](RowTeam& team) {
        team.ForEachRow(1, 100, [&](int r) { first[static_cast<std::size_t>(r)] = 1.0 / r; });
        // Row r also reads entry 101 - r, which another thread may have filled, so the first loop
        // must be complete before this one starts.
        team.ForEachRow(1, 100, [&](int r) {
            second[static_cast<std::size_t>(r)] =
                first[static_cast<std::size_t>(r)] + first[static_cast<std::size_t>(101 - r)];
        });
        team.ForEachTaskGroup(10, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                // Task t sums rows 10t + 1 to 10t + 10, so task 0 takes 1 to 10 and task 9 takes
                // 91 to 100. Only its own entry is written, in ascending row order, which keeps
                // the rounding independent of the grouping.
                for (int r = 1 + 10 * t; r <= 10 * (t + 1); ++r)
                    sums[static_cast<std::size_t>(t)] += second[static_cast<std::size_t>(r)];
            }
        });
    });
    omp_set_num_threads(saved);
    std::vector<double> all = second;
    all.insert(all.end(), sums.begin(), sums.end());
    return all;
}

TEST(ParallelRows, LoopsOfOneRegionGiveTheSameResultsForAnyThreadCount) {
    const std::vector<double> serial = TeamLoops(1);
    // Row 1 adds first[1] = 1 and first[100] = 1/100.
    EXPECT_EQ(serial[1], 1.0 + 0.01);
    EXPECT_EQ(TeamLoops(4), serial);
}

TEST(ParallelRows, FailingRowOfATeamLoopIsRethrownAfterTheRegion) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::vector<int> laterRows(41, 0);
        int groupsRun = 0;
        int code = 0;
        try {
            RunRowTeam(true, [&](RowTeam& team) {
                team.ForEachRow(1, 40, [](int r) {
                    if (r >= 17 && r % 4 == 1) throw r;
                });
                // The loops after a failing one do not run.
                team.ForEachRow(1, 40, [&](int r) { laterRows[static_cast<std::size_t>(r)] = 1; });
                team.ForEachTaskGroup(4, [&](int, int) {
#pragma omp atomic
                    // Atomic because groups, if they ran, could count from several threads at
                    // once.
                    ++groupsRun;
                });
            });
        } catch (int thrown) {
            code = thrown;
        }
        omp_set_num_threads(saved);
        EXPECT_EQ(code, 17);
        EXPECT_EQ(std::count(laterRows.begin(), laterRows.end(), 1), 0);
        EXPECT_EQ(groupsRun, 0);
    }
}

}  // namespace
