// Parallel loops over grid rows, shared by every module.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <exception>

#include "framework/diagnostics_log.h"

namespace parallel_rows_detail {

// Runs work(row) for rows first..last in parallel; a row stops at its first
// exception, which is kept for it. Returns the lowest failing row's
// exception (null when no row failed) and sets `failedRow` to that row.
// Fewer rows than this run on the calling thread: the fork and join of a
// team costs more than such a grid's rows, and spinning team threads slow
// a loaded machine down many times over.
inline constexpr int kMinParallelRows = 64;

template <class RowWork, class RowStart>
std::exception_ptr RunRows(int first, int last, const RowWork& work, const RowStart& start,
                           int& failedRow) {
    // Rows rarely fail, so the failing ones meet in a critical section
    // rather than each row keeping a slot that is scanned after every loop.
    int lowest = last + 1;
    std::exception_ptr failure;
#pragma omp parallel for schedule(runtime) if (last - first + 1 >= kMinParallelRows)
    for (int row = first; row <= last; ++row) {
        start(row);
        try {
            work(row);
        } catch (...) {
#pragma omp critical(parallel_rows_failure)
            if (row < lowest) {
                lowest = row;
                failure = std::current_exception();
            }
        }
    }
    failedRow = failure ? lowest : last;
    return failure;
}

}  // namespace parallel_rows_detail

// Runs work(row) for rows first..last, in parallel over rows. A row stops at
// its first exception; after the loop the exception of the lowest failing
// row is rethrown, so the failure that ends the run does not depend on the
// scheduling. For row work that writes no entries into the log; work that
// can write entries (a cell failure's FATAL entry and its context) passes
// the log.
template <class RowWork>
void ForEachRowInParallel(int first, int last, const RowWork& work) {
    if (last < first) return;
    int failedRow = 0;
    const std::exception_ptr failure = parallel_rows_detail::RunRows(
        first, last, work, [](int) {}, failedRow);
    if (failure) std::rethrow_exception(failure);
}

// As above, and what the rows write into `log` is held per row and written
// after the loop in row order, for rows first up to the lowest failing row:
// the failing cell's FATAL entry and its context appear once, the code it
// raised is rethrown, and the log is the same for any number of threads (it
// is the log of a serial loop that stops at the failing row).
template <class RowWork>
void ForEachRowInParallel(DiagnosticsLog& log, int first, int last, const RowWork& work) {
    if (last < first) return;
    // A loop inside a row of another one runs in that row's thread, and its
    // entries are held for that row.
    if (log.CapturingRows()) {
        for (int row = first; row <= last; ++row) work(row);
        return;
    }
    int failedRow = 0;
    log.BeginRowCapture(first, last);
    const std::exception_ptr failure = parallel_rows_detail::RunRows(
        first, last, work, [&log](int row) { log.CaptureRow(row); }, failedRow);
    log.EndRowCapture(failedRow);
    if (failure) std::rethrow_exception(failure);
}

// Whether rows first..last are enough for a team of threads (see
// kMinParallelRows).
inline bool RowsWorthParallel(int first, int last) {
    return last - first + 1 >= parallel_rows_detail::kMinParallelRows;
}

// Splits tasks 0..count-1 into one contiguous group per thread (one group on
// one thread, or when `parallel` is clear) and runs work(begin, end) for
// each group [begin, end) in parallel. For independent serial loops over
// the cells, such as the statistics files of a module: a group adds each of
// its files' cells in row order in one pass (so the files' sums interleave
// on one thread), and a file's sums do not depend on the grouping. The work
// must not throw.
template <class GroupWork>
void ForEachTaskGroupInParallel(int count, bool parallel, const GroupWork& work) {
    const int groups = parallel ? std::min(count, omp_get_max_threads()) : 1;
    if (groups <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    // The whole team, of which threads beyond the groups have nothing to do:
    // a smaller team would make the runtime end the threads it leaves out
    // and start new ones for the next full team, at every step.
#pragma omp parallel for schedule(static, 1)
    for (int g = 0; g < groups; ++g) work(count * g / groups, count * (g + 1) / groups);
}

// The loops of one step that run in one parallel region (RunRowTeam): each
// thread of the team has its own RowTeam and calls the same loops in the
// same order with the same arguments, and each loop shares its rows or
// groups out among the team as a work-sharing loop, with a barrier at its
// end. A row maps to the same work as in ForEachRowInParallel, so results
// do not depend on the team. A row stops at its first exception, which is
// kept; once a loop had a failing row, the later loops of the region are
// skipped, and after the region the exception of the lowest failing row of
// that loop is rethrown.
class RowTeam {
  public:
    // What the threads of one region share.
    struct Shared {
        std::atomic<int> failedLoop{INT_MAX};
        int lowestRow = INT_MAX;
        std::exception_ptr failure;
    };

    explicit RowTeam(Shared& shared) : shared_(shared) {}

    // Runs work(row) for rows first..last, shared out among the team.
    template <class RowWork>
    void ForEachRow(int first, int last, const RowWork& work) {
        if (!Open()) return;
        const int loop = loop_;
#pragma omp for schedule(runtime)
        for (int row = first; row <= last; ++row) {
            try {
                work(row);
            } catch (...) {
                Record(loop, row);
            }
        }
    }

    // Splits tasks 0..count-1 into one contiguous group per thread of the
    // team and runs work(begin, end) for each group [begin, end), as
    // ForEachTaskGroupInParallel does. The work must not throw.
    template <class GroupWork>
    void ForEachTaskGroup(int count, const GroupWork& work) {
        if (!Open() || count <= 0) return;
        const int groups = std::max(1, std::min(count, Threads()));
#pragma omp for schedule(static, 1)
        for (int g = 0; g < groups; ++g) work(count * g / groups, count * (g + 1) / groups);
    }

    // The number of threads of the team.
    static int Threads() { return omp_get_num_threads(); }

  private:
    // Counts the loop and tells whether it runs: no earlier loop of the
    // region failed. A failure of the loop now starting (written while a
    // slower thread reads) does not change the answer, so every thread of
    // the team decides alike.
    bool Open() {
        ++loop_;
        return shared_.failedLoop.load(std::memory_order_relaxed) >= loop_;
    }

    void Record(int loop, int row) {
#pragma omp critical(parallel_rows_failure)
        if (row < shared_.lowestRow) {
            shared_.lowestRow = row;
            shared_.failure = std::current_exception();
            shared_.failedLoop.store(loop, std::memory_order_relaxed);
        }
    }

    Shared& shared_;
    int loop_ = 0;
};

// Runs body(team) on every thread of one parallel region (of one thread
// when `parallel` is clear), the team being that thread's RowTeam. The body
// holds the loops of a step one after the other, and besides them only
// code that neither throws nor writes anything shared (each thread runs
// it). After the region, the exception of the lowest failing row of the
// failing loop is rethrown.
template <class Body>
void RunRowTeam(bool parallel, const Body& body) {
    RowTeam::Shared shared;
#pragma omp parallel if (parallel)
    {
        RowTeam team(shared);
        body(team);
    }
    if (shared.failure) std::rethrow_exception(shared.failure);
}
