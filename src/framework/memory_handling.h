// Matrices of the model and checked allocation.
//
// A 2-d grid is an array of row pointers over one contiguous, 64-byte
// aligned block of rows; rows and columns are used from 1, row 0 and column
// 0 exist but carry nothing, and row pointers outside the allocated row
// range are null, so a matrix of some rows can be indexed with global row
// numbers. A 3-d matrix (stack) is indexed [row][column][level].
//
// Every matrix is owned: by the object that made it (`memory_handling`
// keeps the storage of each matrix it returns and frees what is left when it
// is destroyed) or by a `GridStorage`/`StackStorage` value. A release of a
// matrix the object did not make does nothing, so a matrix can never be
// freed twice or by the wrong owner.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class DiagnosticsLog;

// Failure code of every matrix allocation failure.
inline constexpr int kMatrixFailure = 1;
// Failure code of a failed checked allocation.
inline constexpr int kMemoryFailure = 81;
// No single row may take more bytes than this (with 24 bytes of overhead).
inline constexpr std::size_t kMaxRowBytes = 2147480000;

namespace matrix_detail {
// Releases a block: a mapping of `mappedBytes` when that is not 0, else an
// aligned allocation.
struct AlignedFree {
    std::size_t mappedBytes = 0;
    void operator()(double* block) const noexcept;
};
using Block = std::unique_ptr<double[], AlignedFree>;
}  // namespace matrix_detail

// Owner of one 2-d matrix. Converts to the row-pointer array, so an owner
// can stand wherever a `double**` grid is read: storage[row][column]. An
// empty owner converts to null.
class GridStorage {
  public:
    GridStorage() = default;
    GridStorage(GridStorage&& other) noexcept { *this = std::move(other); }
    GridStorage& operator=(GridStorage&& other) noexcept;

    double** rows() const noexcept { return view; }
    operator double**() const noexcept { return view; }
    void reset() noexcept;

  private:
    friend GridStorage AllocateGrid(DiagnosticsLog&, long, long, long, long);
    matrix_detail::Block block;
    std::vector<double*> rowPointers;
    double** view = nullptr;
};

// Owner of one 3-d matrix [row][column][level]; an empty owner converts to null.
class StackStorage {
  public:
    StackStorage() = default;
    StackStorage(StackStorage&& other) noexcept { *this = std::move(other); }
    StackStorage& operator=(StackStorage&& other) noexcept;

    double*** rows() const noexcept { return view; }
    operator double***() const noexcept { return view; }
    void reset() noexcept;

  private:
    friend StackStorage AllocateStack(DiagnosticsLog&, long, long, long, long, long, long);
    matrix_detail::Block block;
    std::vector<double*> columnPointers;
    std::vector<double**> rowPointers;
    double*** view = nullptr;
};

// A zeroed 2-d matrix with rows firstRow..lastRow of columns 0..ncols; the
// row-pointer array covers rows 0..max(rowSlots, lastRow). Failures write
// their FATAL entry to `log` and throw kMatrixFailure.
GridStorage AllocateGrid(DiagnosticsLog& log, long firstRow, long lastRow, long ncols,
                         long rowSlots);
// A zeroed 3-d matrix: rows as for AllocateGrid, every column 0..ncols of an
// allocated row addresses its own levels 0..lastLevel. `firstColumn` is
// accepted for the callers' sake; every column is set up.
StackStorage AllocateStack(DiagnosticsLog& log, long firstRow, long lastRow, long firstColumn,
                           long ncols, long lastLevel, long rowSlots);

// Root base class of every model object and of the run.
class memory_handling {
  public:
    explicit memory_handling(DiagnosticsLog& diagnostics) : log(diagnostics) {}
    virtual ~memory_handling();

    memory_handling(const memory_handling&) = delete;
    memory_handling& operator=(const memory_handling&) = delete;

    // A new zeroed 3-d matrix owned by this object (see AllocateStack).
    double*** Matrix3D(long firstRow, long lastRow, long firstColumn, long ncols, long lastLevel,
                       long rowSlots);
    // Frees a 3-d matrix made by this object; null or foreign matrices are ignored.
    void FreeMatrix3D(double*** stack, long firstRow, long lastRow);
    // A new zeroed 2-d matrix owned by this object (see AllocateGrid).
    // Callers pass (1, nrows, 1, ncols, 0) or an instance's row range with
    // rowSlots = nrows; firstColumn is accepted and not used.
    double** matrix(long firstRow, long lastRow, long firstColumn, long ncols, long rowSlots);
    // Frees a 2-d matrix made by this object; null or foreign matrices are
    // ignored. Arguments naming a row too long to exist are still refused.
    void FreeMatrix(double** grid, long firstRow, long lastRow, long firstColumn, long ncols);

    // `count` value-initialised elements; when they cannot be had,
    // RaiseMemoryError(code).
    template <class T>
    std::vector<T> AllocateChecked(std::size_t count, int code) {
        try {
            return std::vector<T>(count);
        } catch (const std::bad_alloc&) {
            RaiseMemoryError(code);
        } catch (const std::length_error&) {
            RaiseMemoryError(code);
        }
    }
    // "FATAL: memory allocation error in <name> (<code>" and kMemoryFailure.
    [[noreturn]] void RaiseMemoryError(int code);
    // How many times x must be halved until it is at most 1 (0 for x <= 1).
    double CountHalvings(double x) const;

    const std::string& GetName() const { return name; }

  protected:
    int initialized = 0;  // 1 once the run has constructed and wired the object
    DiagnosticsLog& log;
    std::string name;  // the object's name (module title), used in messages

  private:
    std::unordered_map<double**, GridStorage> ownedGrids;
    std::unordered_map<double***, StackStorage> ownedStacks;
};
