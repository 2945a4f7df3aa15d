#include "framework/memory_handling.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "framework/diagnostics_log.h"

namespace {

constexpr std::align_val_t kAlignment{64};
// Bytes the allocator is taken to add to every block.
constexpr std::size_t kAllocatorOverhead = 24;

[[noreturn]] void Fail(DiagnosticsLog& log, const char* message) {
    log << message << "[end-entry]";
    throw kMatrixFailure;
}

// a * b, or false when the product does not fit.
bool Multiply(std::size_t a, std::size_t b, std::size_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Blocks from this size on are mapped from the kernel, which hands out zeroed
// pages as they are first touched: a grid that is read or computed right
// away is then not written twice. Smaller blocks come from the allocator.
constexpr std::size_t kMappedBlockBytes = std::size_t{4} << 20;
// Mapped blocks start on a huge-page boundary, so that the kernel can back
// them with huge pages (fewer page faults and TLB misses).
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` of zeroed memory mapped at a huge-page boundary, or null. The
// mapping's length is returned in `mappedBytes`.
void* MapZeroedBytes(std::size_t bytes, std::size_t& mappedBytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t length = 0;
    std::size_t reserve = 0;
    if (__builtin_add_overflow(bytes, page - 1, &length)) return nullptr;
    length -= length % page;
    if (__builtin_add_overflow(length, kHugePageBytes, &reserve)) return nullptr;
    void* mapped =
        mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Give back the pages before the boundary and after the block.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::size_t head = aligned - start;
    if (head > 0) munmap(mapped, head);
    if (reserve - head > length)
        munmap(reinterpret_cast<void*>(aligned + length), reserve - head - length);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the block is simply made of small ones.
    static_cast<void>(madvise(block, length, MADV_HUGEPAGE));
    mappedBytes = length;
    return block;
}

// A zeroed, 64-byte aligned block of `count` doubles; empty for count 0,
// false when it cannot be had.
bool MakeBlock(std::size_t count, matrix_detail::Block& block) {
    if (count == 0) return true;
    std::size_t bytes = 0;
    if (!Multiply(count, sizeof(double), bytes)) return false;
    if (bytes >= kMappedBlockBytes) {
        std::size_t mappedBytes = 0;
        void* memory = MapZeroedBytes(bytes, mappedBytes);
        if (memory == nullptr) return false;
        block = matrix_detail::Block(static_cast<double*>(memory),
                                     matrix_detail::AlignedFree{mappedBytes});
        return true;
    }
    void* memory = ::operator new(bytes, kAlignment, std::nothrow);
    if (memory == nullptr) return false;
    std::memset(memory, 0, bytes);
    block = matrix_detail::Block(static_cast<double*>(memory), matrix_detail::AlignedFree{});
    return true;
}

// True when a row of ncols + 1 doubles exceeds the single-allocation limit.
bool RowTooLong(long ncols) {
    if (ncols < 0) return false;
    const auto columns = static_cast<std::size_t>(ncols) + 1;
    return columns > (kMaxRowBytes - kAllocatorOverhead) / sizeof(double);
}

// Entries of the row-pointer array: rows 0..max(rowSlots, lastRow).
std::size_t RowSlotCount(long lastRow, long rowSlots) {
    return static_cast<std::size_t>(rowSlots > lastRow ? rowSlots : lastRow) + 1;
}

std::size_t RowCount(long firstRow, long lastRow) {
    return lastRow >= firstRow ? static_cast<std::size_t>(lastRow - firstRow) + 1 : 0;
}

}  // namespace

void matrix_detail::AlignedFree::operator()(double* block) const noexcept {
    if (mappedBytes != 0) {
        munmap(block, mappedBytes);
        return;
    }
    ::operator delete(block, kAlignment);
}

GridStorage& GridStorage::operator=(GridStorage&& other) noexcept {
    if (this != &other) {
        block = std::move(other.block);
        rowPointers = std::move(other.rowPointers);
        view = other.view;
        other.reset();
    }
    return *this;
}

void GridStorage::reset() noexcept {
    block.reset();
    std::vector<double*>().swap(rowPointers);
    view = nullptr;
}

StackStorage& StackStorage::operator=(StackStorage&& other) noexcept {
    if (this != &other) {
        block = std::move(other.block);
        columnPointers = std::move(other.columnPointers);
        rowPointers = std::move(other.rowPointers);
        view = other.view;
        other.reset();
    }
    return *this;
}

void StackStorage::reset() noexcept {
    block.reset();
    std::vector<double*>().swap(columnPointers);
    std::vector<double**>().swap(rowPointers);
    view = nullptr;
}

GridStorage AllocateGrid(DiagnosticsLog& log, long firstRow, long lastRow, long ncols,
                         long rowSlots) {
    if (RowTooLong(ncols)) Fail(log, "FATAL: too long matrix rows");
    if (firstRow < 0 || lastRow < 0 || ncols < 0)
        Fail(log, "FATAL: memory allocation error 1 in matrix()");
    GridStorage storage;
    try {
        storage.rowPointers.assign(RowSlotCount(lastRow, rowSlots), nullptr);
    } catch (const std::exception&) {
        Fail(log, "FATAL: memory allocation error 1 in matrix()");
    }
    const std::size_t rowLength = static_cast<std::size_t>(ncols) + 1;
    const std::size_t rows = RowCount(firstRow, lastRow);
    std::size_t count = 0;
    if (!Multiply(rows, rowLength, count) || !MakeBlock(count, storage.block))
        Fail(log, "FATAL: memory allocation error 2 in matrix()");
    for (std::size_t i = 0; i < rows; ++i)
        storage.rowPointers[static_cast<std::size_t>(firstRow) + i] =
            storage.block.get() + i * rowLength;
    storage.view = storage.rowPointers.data();
    return storage;
}

StackStorage AllocateStack(DiagnosticsLog& log, long firstRow, long lastRow, long /*firstColumn*/,
                           long ncols, long lastLevel, long rowSlots) {
    if (firstRow < 0 || lastRow < 0)
        Fail(log, "FATAL: memory allocation error (1) in 3_d_matrix()");
    StackStorage storage;
    try {
        storage.rowPointers.assign(RowSlotCount(lastRow, rowSlots), nullptr);
    } catch (const std::exception&) {
        Fail(log, "FATAL: memory allocation error (1) in 3_d_matrix()");
    }
    const std::size_t rows = RowCount(firstRow, lastRow);
    if (ncols < 0) Fail(log, "FATAL: memory allocation error (2) in 3_d_matrix()");
    const std::size_t columns = static_cast<std::size_t>(ncols) + 1;
    std::size_t columnCount = 0;
    try {
        if (!Multiply(rows, columns, columnCount)) throw std::bad_alloc();
        storage.columnPointers.assign(columnCount, nullptr);
    } catch (const std::exception&) {
        Fail(log, "FATAL: memory allocation error (2) in 3_d_matrix()");
    }
    if (lastLevel < 0) Fail(log, "FATAL: memory allocation error (3) in 3_d_matrix()");
    const std::size_t levels = static_cast<std::size_t>(lastLevel) + 1;
    std::size_t count = 0;
    if (!Multiply(columnCount, levels, count) || !MakeBlock(count, storage.block))
        Fail(log, "FATAL: memory allocation error (3) in 3_d_matrix()");
    for (std::size_t i = 0; i < rows; ++i) {
        double** rowColumns = storage.columnPointers.data() + i * columns;
        for (std::size_t c = 0; c < columns; ++c)
            rowColumns[c] = storage.block.get() + (i * columns + c) * levels;
        storage.rowPointers[static_cast<std::size_t>(firstRow) + i] = rowColumns;
    }
    storage.view = storage.rowPointers.data();
    return storage;
}

memory_handling::~memory_handling() = default;

double*** memory_handling::Matrix3D(long firstRow, long lastRow, long firstColumn, long ncols,
                                    long lastLevel, long rowSlots) {
    StackStorage storage =
        AllocateStack(log, firstRow, lastRow, firstColumn, ncols, lastLevel, rowSlots);
    double*** stack = storage.rows();
    try {
        ownedStacks.emplace(stack, std::move(storage));
    } catch (const std::exception&) {
        Fail(log, "FATAL: memory allocation error (1) in 3_d_matrix()");
    }
    return stack;
}

void memory_handling::FreeMatrix3D(double*** stack, long /*firstRow*/, long /*lastRow*/) {
    if (stack != nullptr) ownedStacks.erase(stack);
}

double** memory_handling::matrix(long firstRow, long lastRow, long /*firstColumn*/, long ncols,
                                 long rowSlots) {
    GridStorage storage = AllocateGrid(log, firstRow, lastRow, ncols, rowSlots);
    double** grid = storage.rows();
    try {
        ownedGrids.emplace(grid, std::move(storage));
    } catch (const std::exception&) {
        Fail(log, "FATAL: memory allocation error 1 in matrix()");
    }
    return grid;
}

void memory_handling::FreeMatrix(double** grid, long /*firstRow*/, long /*lastRow*/,
                                 long /*firstColumn*/, long ncols) {
    if (grid == nullptr) return;
    if (RowTooLong(ncols)) Fail(log, "FATAL: too long matrix rows");
    ownedGrids.erase(grid);
}

void memory_handling::RaiseMemoryError(int code) {
    // The entry ends right after the code, without a closing parenthesis.
    log << "FATAL: memory allocation error in " << name << " (" << code << "[end-entry]";
    throw kMemoryFailure;
}

double memory_handling::CountHalvings(double x) const {
    if (!(x > 1.0)) return 0.0;
    if (std::isinf(x)) return std::numeric_limits<double>::infinity();
    // x = m * 2^e with 0.5 <= m < 1: e halvings, one fewer when x is 2^(e-1).
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);
    return mantissa == 0.5 ? exponent - 1.0 : static_cast<double>(exponent);
}
