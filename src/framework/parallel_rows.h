// Parallel loops over grid rows, shared by every module.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

// Runs work(row) for rows first..last, in parallel over rows. A row stops at
// its first exception; after the loop the exception of the lowest failing
// row is rethrown, so the failure that ends the run does not depend on the
// scheduling.
template <class RowWork>
void ForEachRowInParallel(int first, int last, const RowWork& work) {
    if (last < first) return;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(last - first + 1));
#pragma omp parallel for schedule(dynamic)
    for (int row = first; row <= last; ++row) {
        try {
            work(row);
        } catch (...) {
            failures[static_cast<std::size_t>(row - first)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}
