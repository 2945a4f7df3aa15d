/*
 * Checks the allocation of two- and three-dimensional matrices that are reached through arrays of
 * row pointers, and their release. An object makes matrices as raw pointers and releases only its
 * own, while AllocateGrid and AllocateStack return storage that owns its memory and can be moved.
 * The shape tests write a distinct value to each cell before reading any back, so overlapping rows
 * would show. The failure cases compare exit codes and exact messages, and the last tests cover a
 * checked vector allocation and a halving count.
 */
#include "framework/memory_handling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/model_object_fixture.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::TestObject;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The remainder of the address modulo 64 is zero exactly on a 64-byte boundary.
bool Aligned64(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

class Matrices : public ModelObjectTest {};

// The row-pointer array reaches up to the larger of lastRow and rowSlots, plus one for slot 0.
// Rows 2 to 3 with 5 row slots give 6 readable pointers; rows 1 to 4 with 2 give 5.
TEST_F(Matrices, ShapesOfTwoDimensionalMatrices) {
    struct Case {
        const char* what;
        long firstRow, lastRow, ncols, rowSlots;
        long slots;  // row-pointer entries expected to be readable
    };
    const Case cases[] = {
        {"one cell", 1, 1, 1, 0, 2},
        {"whole 3 x 4 grid", 1, 3, 4, 0, 4},
        {"rows 2..3 inside 5 row slots", 2, 3, 4, 5, 6},
        {"row range beyond the row slots is still covered", 1, 4, 3, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double** m = object.matrix(c.firstRow, c.lastRow, 1, c.ncols, c.rowSlots);
        ASSERT_NE(m, nullptr);
        for (long r = 0; r < c.slots; ++r) {
            SCOPED_TRACE(r);
            // Slots outside the row range must be readable and null, so that code can test a row
            // pointer before using it.
            if (r < c.firstRow || r > c.lastRow) {
                EXPECT_EQ(m[r], nullptr);
                continue;
            }
            ASSERT_NE(m[r], nullptr);
            // Each row holds ncols + 1 doubles because column 0 is stored too: with 4 columns the
            // next row begins 5 doubles further on. The first row is left out, as the slot before
            // it is null.
            if (r > c.firstRow) {
                EXPECT_EQ(m[r], m[r - 1] + c.ncols + 1) << "rows are contiguous";
            }
            for (long col = 0; col <= c.ncols; ++col) EXPECT_EQ(m[r][col], 0.0);
        }
        // Only the start of the block is checked. With rows of 5 doubles, the second begins 40
        // bytes later and so is not on a 64-byte boundary.
        EXPECT_TRUE(Aligned64(m[c.firstRow]));
        // Every cell is its own: write them all, then read them back.
        for (long r = c.firstRow; r <= c.lastRow; ++r)
            for (long col = 0; col <= c.ncols; ++col)
                m[r][col] = static_cast<double>(r * 100 + col);
        for (long r = c.firstRow; r <= c.lastRow; ++r)
            for (long col = 0; col <= c.ncols; ++col)
                EXPECT_EQ(m[r][col], static_cast<double>(r * 100 + col));
        object.FreeMatrix(m, c.firstRow, c.lastRow, 1, c.ncols);
    }
}

TEST_F(Matrices, ShapesOfThreeDimensionalMatrices) {
    struct Case {
        const char* what;
        long firstRow, lastRow, firstColumn, ncols, lastLevel, rowSlots;
    };
    const Case cases[] = {
        {"one level per cell", 1, 3, 1, 4, 0, 0},
        {"three levels", 1, 3, 1, 4, 2, 0},
        {"rows 2..3 of 5, columns from 2", 2, 3, 2, 4, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double*** s =
            object.Matrix3D(c.firstRow, c.lastRow, c.firstColumn, c.ncols, c.lastLevel, c.rowSlots);
        ASSERT_NE(s, nullptr);
        // Same rule as for two dimensions: the larger of lastRow and rowSlots, plus slot 0.
        const long slots = std::max(c.lastRow, c.rowSlots) + 1;
        // Levels count from 0, so a lastLevel of 2 means 3 doubles per column, and column 4 starts
        // 12 doubles after column 0.
        const long stride = c.lastLevel + 1;
        for (long r = 0; r < slots; ++r) {
            SCOPED_TRACE(r);
            if (r < c.firstRow || r > c.lastRow) {
                EXPECT_EQ(s[r], nullptr);
                continue;
            }
            ASSERT_NE(s[r], nullptr);
            // Column c addresses the row's block start plus c levels strides,
            // column 0 and columns before firstColumn included.
            for (long col = 0; col <= c.ncols; ++col) {
                EXPECT_EQ(s[r][col], s[r][0] + col * stride);
                for (long level = 0; level <= c.lastLevel; ++level)
                    EXPECT_EQ(s[r][col][level], 0.0);
            }
        }
        EXPECT_TRUE(Aligned64(s[c.firstRow][0]));
        // The value encodes its position, for example 30402 for row 3, column 4, level 2, so a
        // wrong stride would make two cells share one value.
        for (long r = c.firstRow; r <= c.lastRow; ++r)
            for (long col = 0; col <= c.ncols; ++col)
                for (long level = 0; level <= c.lastLevel; ++level)
                    s[r][col][level] = static_cast<double>(r * 10000 + col * 100 + level);
        for (long r = c.firstRow; r <= c.lastRow; ++r)
            for (long col = 0; col <= c.ncols; ++col)
                for (long level = 0; level <= c.lastLevel; ++level)
                    EXPECT_EQ(s[r][col][level], static_cast<double>(r * 10000 + col * 100 + level));
        object.FreeMatrix3D(s, c.firstRow, c.lastRow);
    }
}

TEST_F(Matrices, ReleaseIgnoresNullAndForeignMatrices) {
    object.FreeMatrix(nullptr, 1, 3, 1, 4);
    object.FreeMatrix3D(nullptr, 1, 3);

    // It writes to the same log as the fixture's object, so the console check at the end covers
    // both.
    TestObject other(log);
    double** grid = other.matrix(1, 3, 1, 4, 0);
    double*** stack = other.Matrix3D(1, 3, 1, 4, 2, 0);
    // Not made by `object`: its release must leave the matrices intact.
    object.FreeMatrix(grid, 1, 3, 1, 4);
    object.FreeMatrix3D(stack, 1, 3);
    grid[3][4] = 7.0;
    stack[3][4][2] = 8.0;
    EXPECT_EQ(grid[3][4], 7.0);
    EXPECT_EQ(stack[3][4][2], 8.0);
    // The owner's release, given twice, frees once.
    other.FreeMatrix(grid, 1, 3, 1, 4);
    // The pointer is already invalid at this point, so the release may compare it but must not
    // follow it.
    other.FreeMatrix(grid, 1, 3, 1, 4);
    other.FreeMatrix3D(stack, 1, 3);
    other.FreeMatrix3D(stack, 1, 3);
    EXPECT_EQ(console(), "");
}

TEST_F(Matrices, OwnedStorageConvertsToTheGrid) {
    GridStorage storage = AllocateGrid(log, 1, 3, 4, 0);
    // The conversion hands out the row pointers while the storage keeps ownership, so this pointer
    // must not be freed separately.
    double** grid = storage;
    ASSERT_NE(grid, nullptr);
    storage[2][3] = 5.0;
    EXPECT_EQ(grid[2][3], 5.0);
    // The move passes on the same row-pointer array, so addresses taken earlier stay valid until
    // the new owner is reset.
    GridStorage moved = std::move(storage);
    EXPECT_EQ(static_cast<double**>(moved), grid);
    moved.reset();
    EXPECT_TRUE(moved == nullptr);
}

TEST_F(Matrices, LargeMatricesAreZeroedAlignedAndContiguous) {
    // Above a few MiB the block comes from the kernel; it must behave like a
    // small one. 700 x 999 doubles and a 300 x 199 x 9 stack are such blocks.
    const long rows = 700, cols = 999;
    // Column 0 makes each row 1000 doubles long, so the block takes 700 x 1000 x 8 bytes, about
    // 5.6 MB.
    GridStorage storage = AllocateGrid(log, 1, rows, cols, 0);
    double** grid = storage;
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(Aligned64(&grid[1][0]));
    for (long r = 1; r <= rows; ++r) {
        if (r > 1) {
            ASSERT_EQ(grid[r], grid[r - 1] + cols + 1);
        }
        // An assertion ends the test at the first wrong cell, where an expectation could report up
        // to 700000 of them.
        for (long c = 0; c <= cols; ++c) ASSERT_EQ(grid[r][c], 0.0);
    }
    grid[rows][cols] = 7.0;
    GridStorage moved = std::move(storage);
    EXPECT_EQ(static_cast<double**>(moved)[rows][cols], 7.0);
    moved.reset();

    // Columns 0 to 199 and levels 0 to 8 give 300 x 200 x 9 doubles, about 4.3 MB.
    StackStorage stack = AllocateStack(log, 1, 300, 1, 199, 8, 0);
    double*** levels = stack;
    ASSERT_NE(levels, nullptr);
    for (long r = 1; r <= 300; ++r) {
        for (long c = 0; c <= 199; ++c) {
            for (long l = 0; l <= 8; ++l) ASSERT_EQ(levels[r][c][l], 0.0);
        }
    }
    levels[300][199][8] = 1.0;
    EXPECT_EQ(levels[300][199][8], 1.0);
}

// The row limit is tested at its edge: 268434998 x 8 + 24 is 2147480008, just above the limit,
// while one column fewer gives exactly 2147480000 and would pass.
TEST_F(Matrices, AllocationFailures) {
    // (ncols + 1) * 8 + 24 > 2147480000 from ncols = 268434997 on.
    const long tooLong = 268434997;
    // With a 64-bit long this is about 2^61 pointers of 8 bytes, close to 2^64 bytes in total,
    // which cannot be allocated. Taking a quarter leaves room to add to the slot count without
    // overflowing the long.
    const long huge = std::numeric_limits<long>::max() / 4;
    struct Case {
        const char* what;
        // The object is passed in, so one loop can run each action. The lambdas capture tooLong
        // and huge by reference, which works because both outlive the table.
        std::function<void(TestObject&)> action;
        std::string message;
        int code;
        bool asksTheAllocator = false;  // for more memory than exists
    };
    const Case cases[] = {
        {"row just too long", [&](TestObject& o) { o.matrix(1, 3, 1, tooLong, 0); },
         "too long matrix rows\n", 1},
        {"release names a row too long",
         [&](TestObject& o) {
             // These rows were not made by the object and would otherwise be ignored. The expected
             // failure shows that the row length is checked before ownership.
             double cell = 0.0;
             double* rows[] = {&cell};
             o.FreeMatrix(rows, 1, 3, 1, tooLong);
         },
         "too long matrix rows\n", 1},
        {"negative row", [](TestObject& o) { o.matrix(-1, 3, 1, 4, 0); },
         "memory allocation error 1 in matrix()\n", 1},
        {"row-pointer array too large", [&](TestObject& o) { o.matrix(1, 3, 1, 4, huge); },
         "memory allocation error 1 in matrix()\n", 1},
        // About 1.5 PB of rows: more than any address space holds.
        {"row block too large", [](TestObject& o) { o.matrix(1, 1L << 20, 1, 200000000, 0); },
         "memory allocation error 2 in matrix()\n", 1, true},
        {"3-d row-pointer array too large", [&](TestObject& o) { o.Matrix3D(1, 3, 1, 4, 0, huge); },
         "memory allocation error (1) in 3_d_matrix()\n", 1},
        {"3-d column pointers too large",
         [](TestObject& o) { o.Matrix3D(1, 2, 1, 1L << 61, 0, 0); },
         "memory allocation error (2) in 3_d_matrix()\n", 1},
        {"3-d data block too large", [](TestObject& o) { o.Matrix3D(1, 1, 1, 1000, 1L << 50, 0); },
         "memory allocation error (3) in 3_d_matrix()\n", 1, true},
        // The entry ends right after the code.
        {"checked allocation",
         [](TestObject& o) {
             // Half the largest size_t, times 8 bytes per double, does not fit in a size_t, so the
             // request must fail rather than wrap to a small size. The 7 comes back in the
             // message, and the exit code is 81 instead of 1.
             o.AllocateChecked<double>(std::numeric_limits<std::size_t>::max() / 2, 7);
         },
         "memory allocation error in test_module (7\n", 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The address sanitizer ends the process instead of failing such requests.
        if (c.asksTheAllocator && kAddressSanitizer) continue;
        ClearConsole();
        // CodeOf turns the failure into a number and the loop goes on with the same object, so a
        // failed allocation must leave it usable.
        EXPECT_EQ(CodeOf([&] { c.action(object); }), c.code);
        EXPECT_EQ(console(), c.message);
    }
}

TEST_F(Matrices, CheckedAllocationIsZeroed) {
    const std::vector<int> values = object.AllocateChecked<int>(12, 1);
    ASSERT_EQ(values.size(), 12u);
    for (int v : values) EXPECT_EQ(v, 0);
}

// Counts how often x must be halved until it is at most 1: 3 goes to 1.5 and 0.75, which makes 2,
// and 4.5 needs 3. Values of 1 or less, negative ones included, need none. One more than 2^40
// needs a 41st halving, so the count must not be rounded down.
TEST_F(Matrices, CountHalvings) {
    const struct {
        double x;
        double halvings;
    } cases[] = {
        {-3.0, 0.0},
        {0.0, 0.0},
        {0.5, 0.0},
        {1.0, 0.0},
        {1.5, 1.0},
        {2.0, 1.0},
        {3.0, 2.0},
        {4.0, 2.0},
        {4.5, 3.0},
        {1e6, 20.0},
        {1099511627776.0, 40.0},  // 2^40
        {1099511627777.0, 41.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(object.CountHalvings(c.x), c.halvings);
    }
    // NaN compares false with everything, so it counts as needing no halving. Infinity stays
    // infinite when halved, so a plain loop would not end; the expected count is infinite too.
    EXPECT_EQ(object.CountHalvings(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_TRUE(std::isinf(object.CountHalvings(std::numeric_limits<double>::infinity())));
}

}  // namespace
