/*
 * Checks how a pool of grid entries is filled, searched and emptied through a model object. The
 * fixture owns the pool as a vector and hands the object a raw pointer to it, so a test can call
 * the object and then read or alter the same entries directly. Registration splits a write code
 * into digits and makes aggregate grids from them, release undoes most of that, and the lookups
 * walk the entries from index 1 upwards. Failures are caught as exit codes and compared together
 * with the exact console text, so the console has to be cleared between checks that compare whole
 * messages.
 */
#include "framework/grid_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/model_object_fixture.h"

namespace {

using quelmo_test::ModelObjectTest;

// A 3 x 4 model grid and an empty pool.
class GridPool : public ModelObjectTest {
  protected:
    // The vector gets its full size before its address is taken. The object works on that raw
    // pointer, so whatever replaces or resizes the vector later must be followed by another
    // SetGridPool call.
    GridPool() : pool(kGridPoolSize) {
        object.ncols = 4;
        object.nrows = 3;
        object.SetGridPool(pool.data());
        // Rows 1 to 3 and columns 1 to 4. The tests register this one matrix under many indices,
        // so releasing an entry must leave it usable for the others.
        grid = object.matrix(1, 3, 1, 4, 0);
    }

    // Fills entry i as a layout case describes it.
    struct Layout {
        const char* name;  // null: no name
        bool file;
        bool data;
        bool stack;
    };
    // Item i goes to pool[i + 1], because grid indices start at 1. A missing name or file name
    // leaves the entry's old value in place, so the pool has to be fresh before each call.
    void Fill(const std::vector<Layout>& layout) {
        for (std::size_t i = 0; i < layout.size(); ++i) {
            GridPoolEntry& e = pool[i + 1];
            if (layout[i].name) e.name = layout[i].name;
            // An entry without a name still gets a file name, "noname.grd", so that the two can be
            // present independently of each other.
            if (layout[i].file)
                e.fileName = std::string(layout[i].name ? layout[i].name : "noname") + ".grd";
            e.data = layout[i].data ? grid : nullptr;
            // The address serves only as a non-null mark. It does not point to a real three-level
            // array, so it must not be followed.
            e.stack = layout[i].stack ? reinterpret_cast<double***>(&stackCell) : nullptr;
        }
    }

    // Builds the whole text that a failed RequireGrid prints, with the wanted name in it twice. It
    // is compared character by character, so line breaks and trailing spaces count.
    std::string MissingMessage(const std::string& gridName) const {
        return "\n---------------- !!! ERROR !!!  --------------------------\n" + gridName +
               " not found in memory,\nThese data are needed within test_module \nif they are "
               "interpolated data, please specify an interpolator for\n" +
               gridName +
               " in the control file or read it in as a standardfile,\n"
               "-----------------------------------------------------------\n\n";
    }

    std::vector<GridPoolEntry> pool;
    double** grid = nullptr;
    double stackCell = 0.0;
};

// The code is read from its last digit: 1335 gives writeMode 5, sumPeriod 3, extremes 3 and
// vegPeriodMode 1. An extremes digit of 1 keeps the minimum, 2 the maximum and 3 both; 4 and 9
// keep neither.
TEST(WriteCode, DigitsOfTheCode) {
    struct Case {
        int code;
        int writeMode, sumPeriod, extremes, vegPeriodMode;
        bool keepMin, keepMax;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, false, false},    {8, 8, 0, 0, 0, false, false},
        {21, 1, 2, 0, 0, false, false},   {100, 0, 0, 1, 0, true, false},
        {200, 0, 0, 2, 0, false, true},   {300, 0, 0, 3, 0, true, true},
        {400, 0, 0, 4, 0, false, false},  {1335, 5, 3, 3, 1, true, true},
        {2000, 0, 0, 0, 2, false, false}, {9999, 9, 9, 9, 9, false, false},
        {12345, 5, 4, 3, 2, true, true},  // digits beyond the thousands are not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const WriteCodeDigits d = DecomposeWriteCode(c.code);
        EXPECT_EQ(d.writeMode, c.writeMode);
        EXPECT_EQ(d.sumPeriod, c.sumPeriod);
        EXPECT_EQ(d.extremes, c.extremes);
        EXPECT_EQ(d.vegPeriodMode, c.vegPeriodMode);
        EXPECT_EQ(d.keepMin, c.keepMin);
        EXPECT_EQ(d.keepMax, c.keepMax);
    }
}

// The cases all register index 3 without a release in between. Each registration must therefore
// also remove the aggregates of the one before: after 1335 has made all four, code 20 may leave
// only the sum grid.
TEST_F(GridPool, RegisterSplitsTheWriteCodeAndMakesTheAggregates) {
    struct Case {
        int code;
        bool sum, min, max, veg;
    };
    // A non-zero tens digit asks for the sum grid and a non-zero thousands digit for the
    // vegetation period grid. In 2201 the tens digit is 0, the hundreds digit 2 and the thousands
    // digit 2, so just the maximum and vegetation period grids are made.
    const Case cases[] = {
        {0, false, false, false, false},  {1335, true, true, true, true},
        {20, true, false, false, false},  {100, false, true, false, false},
        {2201, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        object.RegisterGrid(3, "out/tempr.grd", grid, nullptr, 0, "tempr", c.code, 1, 3);
        const GridPoolEntry& e = pool[3];
        EXPECT_EQ(e.fileName, std::optional<std::string>("out/tempr.grd"));
        EXPECT_EQ(e.name, std::optional<std::string>("tempr"));
        EXPECT_EQ(e.data, grid);
        EXPECT_EQ(e.stepCount, 0.0);
        // The expected digits come from plain arithmetic on the code, independent of
        // DecomposeWriteCode: 1335 % 10 is 5 and 1335 / 10 % 10 is 3.
        EXPECT_EQ(e.writeMode, c.code % 10);
        EXPECT_EQ(e.sumPeriod, c.code / 10 % 10);
        EXPECT_EQ(e.vegPeriodMode, c.code / 1000 % 10);
        // References let one loop check the four pairs of grid and file name while the grids stay
        // in the entry.
        const struct {
            const GridStorage& grid;
            const std::string& fileName;
            bool wanted;
        } aggregates[] = {{e.sumGrid, e.sumFileName, c.sum},
                          {e.minGrid, e.minFileName, c.min},
                          {e.maxGrid, e.maxFileName, c.max},
                          {e.vegPeriodGrid, e.vegPeriodFileName, c.veg}};
        for (const auto& a : aggregates) {
            if (!a.wanted) {
                EXPECT_TRUE(a.grid == nullptr);
                EXPECT_EQ(a.fileName, "");
                continue;
            }
            // Stops the test here if the grid is missing, as the next lines index into it.
            ASSERT_TRUE(a.grid != nullptr);
            EXPECT_EQ(a.fileName, "out/tempr.grd");
            // Row 0 lies outside the registered rows 1 to 3, so its slot exists but holds no row.
            // Column 0, in contrast, is real storage and is checked for zero below.
            EXPECT_EQ(a.grid[0], nullptr);
            for (int r = 1; r <= 3; ++r)
                for (int col = 0; col <= 4; ++col) EXPECT_EQ(a.grid[r][col], 0.0);
        }
        EXPECT_EQ(e.keepMin, c.min ? 1 : 0);
        EXPECT_EQ(e.keepMax, c.max ? 1 : 0);
    }
    EXPECT_EQ(console(), "");
}

TEST_F(GridPool, AggregatesHaveTheRowsOfTheRegistration) {
    // Code 20 asks for a sum grid only. With rows 2 to 3 registered, slot 1 of that grid stays
    // null, and code that walks the aggregate must start at firstRow.
    object.RegisterGrid(1, "z.grd", grid, nullptr, 0, "[zone_grid]", 20, 2, 3);
    const GridPoolEntry& e = pool[1];
    EXPECT_EQ(e.firstRow, 2);
    EXPECT_EQ(e.lastRow, 3);
    EXPECT_EQ(e.sumGrid[1], nullptr);
    EXPECT_NE(e.sumGrid[2], nullptr);
    EXPECT_NE(e.sumGrid[3], nullptr);
}

TEST_F(GridPool, RegisteringAgainKeepsTheOutnameAndReplacesTheAggregates) {
    pool[2].outname = "custom.grd";  // as the set-up's key "outname" sets it
    object.RegisterGrid(2, "a.grd", grid, nullptr, 0, "a", 1335, 1, 3);
    // Entry 3 has no outname yet, so it takes this first file name and is marked as owning it. The
    // second registration changes fileName to "c.grd" but finds an outname present and keeps
    // "b.grd".
    object.RegisterGrid(3, "b.grd", grid, nullptr, 0, "b", 20, 1, 3);
    object.RegisterGrid(3, "c.grd", grid, nullptr, 0, "c", 0, 1, 3);
    EXPECT_EQ(pool[2].outname, std::optional<std::string>("custom.grd"));
    // A zero here tells a name set from outside from one that registration made. Release relies on
    // the difference: it clears the second kind and keeps the first.
    EXPECT_EQ(pool[2].outnameOwned, 0);
    EXPECT_EQ(pool[3].outname, std::optional<std::string>("b.grd"));
    EXPECT_EQ(pool[3].outnameOwned, 1);
    EXPECT_EQ(pool[3].fileName, std::optional<std::string>("c.grd"));
    EXPECT_TRUE(pool[3].sumGrid == nullptr) << "the earlier registration's sum grid is freed";
}

TEST_F(GridPool, IndicesOutsideTheGridEntriesAreRefused) {
    // Valid indices run from 1 to 999. The list takes both sides of that range, and 1000 is
    // refused even though the pool has an entry there.
    for (int index : {0, -1, 1000, 1001}) {
        SCOPED_TRACE(index);
        // The console collects text across calls, so without this the second index would be
        // compared with two messages.
        ClearConsole();
        EXPECT_EQ(
            CodeOf([&] { object.RegisterGrid(index, "a.grd", grid, nullptr, 0, "a", 0, 1, 3); }),
            12);
        EXPECT_EQ(console(), "no free grid in memory,(max. 1000)!\n");
    }
}

TEST_F(GridPool, ReleaseEmptiesTheEntryAndKeepsTheOwnersData) {
    object.RegisterGrid(1, "a.grd", grid, nullptr, 0, "a", 1335, 1, 3);
    // Set before registering, so entry 2 keeps a foreign outname while entry 1 gets one from its
    // file name. The two releases then show both outcomes.
    pool[2].outname = "custom.grd";
    object.RegisterGrid(2, "b.grd", grid, nullptr, 0, "b", 0, 1, 3);
    object.ReleaseGrid(1);
    object.ReleaseGrid(2);
    const GridPoolEntry& e = pool[1];
    EXPECT_EQ(e.fileName, std::nullopt);
    EXPECT_EQ(e.name, std::nullopt);
    EXPECT_EQ(e.outname, std::nullopt);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.writeMode, 0);
    EXPECT_EQ(e.levelCount, 0);
    EXPECT_TRUE(e.sumGrid == nullptr);
    EXPECT_TRUE(e.minGrid == nullptr);
    EXPECT_TRUE(e.maxGrid == nullptr);
    EXPECT_TRUE(e.vegPeriodGrid == nullptr);
    // The tens, hundreds and thousands digits keep their values.
    EXPECT_EQ(e.sumPeriod, 3);
    EXPECT_EQ(e.keepMin, 1);
    EXPECT_EQ(e.vegPeriodMode, 1);
    EXPECT_EQ(pool[2].outname, std::optional<std::string>("custom.grd"));
    // The registrant's grid is untouched; releasing again or outside the
    // grid entries does nothing.
    grid[3][4] = 1.0;
    EXPECT_EQ(grid[3][4], 1.0);
    // Index 1 has already been released, and -3 would address memory before the vector, so the
    // range has to be checked before the entry is touched.
    for (int index : {1, 0, 1000, 5000, -3}) object.ReleaseGrid(index);
    EXPECT_EQ(console(), "");
}

TEST_F(GridPool, FirstFreeIndex) {
    EXPECT_EQ(object.FindFreeGridIndex(), 1);
    object.RegisterGrid(1, "a.grd", grid, nullptr, 0, "a", 0, 1, 3);
    object.RegisterGrid(2, "b.grd", grid, nullptr, 0, "b", 0, 1, 3);
    EXPECT_EQ(object.FindFreeGridIndex(), 3);
    // A name alone does not occupy an entry: index 3 is still reported as free.
    pool[3].name = "named only";
    EXPECT_EQ(object.FindFreeGridIndex(), 3);
    // The search starts from the bottom, so the gap at 1 is found before the free entry at 3.
    object.ReleaseGrid(1);
    EXPECT_EQ(object.FindFreeGridIndex(), 1);
    for (int i = 1; i <= kMaxGridIndex; ++i)
        object.RegisterGrid(i, "g.grd", grid, nullptr, 0, "g" + std::to_string(i), 0, 1, 3);
    // A full pool is reported as 1000, one past the last valid index. RegisterGrid refuses that
    // value, so a caller can pass the result on and get the "no free grid" failure.
    EXPECT_EQ(object.FindFreeGridIndex(), 1000);
}

// The searches compare names from entry 1 upwards and give up at the first entry that looks
// unused, but they differ in what counts as unused. FindGrid ends at an entry without a file name,
// RequireGrid at one without a name. FindGrid reports a miss as 0, which is no valid index, while
// RequireGrid fails with code 33.
TEST_F(GridPool, LookupStopRules) {
    struct Case {
        const char* what;
        std::vector<Layout> layout;  // entries 1, 2, ...
        const char* name;
        int findGrid;        // FindGrid without stacks
        int findWithStacks;  // FindGrid with stacks
        int requireGrid;     // 0: RequireGrid fails
    };
    // In the third case "c" is entry 3 and entry 2 has a stack but no data. FindGrid without
    // stacks ends at entry 2 and returns 0; with stacks it passes on and returns 3, as does
    // RequireGrid.
    const Case cases[] = {
        {"duplicate names: the lower index wins",
         {{"x", true, true, false}, {"b", true, true, false}, {"b", true, true, false}},
         "b",
         2,
         2,
         2},
        {"a gap ends every search",
         {{"a", true, true, false}, {nullptr, false, false, false}, {"c", true, true, false}},
         "c",
         0,
         0,
         0},
        {"a stack-only entry hides the later ones unless stacks are asked for",
         {{"a", true, true, false}, {"s", true, false, true}, {"c", true, true, false}},
         "c",
         0,
         3,
         3},
        {"the stack-only entry itself",
         {{"a", true, true, false}, {"s", true, false, true}},
         "s",
         0,
         2,
         2},
        {"entry 1 is compared whatever it holds", {{"a", false, false, false}}, "a", 1, 1, 1},
        {"a name without a file name stops FindGrid only",
         {{"a", true, true, false}, {"b", false, true, false}, {"c", true, true, false}},
         "c",
         0,
         0,
         3},
        {"a file name without a name stops RequireGrid only",
         {{"a", true, true, false}, {nullptr, true, true, false}, {"c", true, true, false}},
         "c",
         3,
         3,
         0},
        {"absent name", {{"a", true, true, false}, {"b", true, true, false}}, "q", 0, 0, 0},
        {"empty pool", {}, "a", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fill does not clear names, so each case starts from new entries. The new vector can have
        // its storage elsewhere, hence the SetGridPool call before any lookup.
        pool = std::vector<GridPoolEntry>(kGridPoolSize);
        object.SetGridPool(pool.data());
        Fill(c.layout);
        EXPECT_EQ(object.FindGrid(c.name, false), c.findGrid);
        EXPECT_EQ(object.FindGrid(c.name, true), c.findWithStacks);
        ClearConsole();
        int index = -1;
        // CodeOf returns only the exit code, so the found index leaves the lambda through a
        // captured variable. A code of -1 means the call came back without failing.
        const int code = CodeOf([&] { index = object.RequireGrid(c.name); });
        if (c.requireGrid == 0) {
            EXPECT_EQ(code, 33);
            EXPECT_EQ(console(), MissingMessage(c.name));
        } else {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(index, c.requireGrid);
        }
    }
}

TEST_F(GridPool, LookupsEndAtTheLastGridEntry) {
    for (int i = 1; i <= kMaxGridIndex; ++i)
        object.RegisterGrid(i, "g.grd", grid, nullptr, 0, "g" + std::to_string(i), 0, 1, 3);
    // Entry 1000 is made to look like a complete grid, and the 999 entries before it leave no gap.
    // Only the upper limit of the search can then keep "beyond" from being found.
    pool[1000].name = "beyond";
    pool[1000].fileName = "beyond.grd";
    pool[1000].data = grid;
    EXPECT_EQ(object.FindGrid("g999", false), 999);
    EXPECT_EQ(object.RequireGrid("g999"), 999);
    EXPECT_EQ(object.FindGrid("beyond", true), 0);
    EXPECT_EQ(CodeOf([&] { object.RequireGrid("beyond"); }), 33);
}

TEST_F(GridPool, AnyOfSeveralNamesInArgumentOrder) {
    Fill({{"c", true, true, false}, {"a", true, true, false}, {"d", true, true, false}});
    // The order of the arguments decides, not that of the pool: "a" in entry 2 wins although "c"
    // sits in entry 1. Missing names are skipped, so the next call falls through to "c" and
    // returns 1.
    EXPECT_EQ(object.RequireAnyOfThreeGrids("a", "b", "c"), 2);
    EXPECT_EQ(object.RequireAnyOfThreeGrids("b", "x", "c"), 1);
    EXPECT_EQ(object.RequireAnyOfFourGrids("x", "y", "z", "d"), 3);
    EXPECT_EQ(object.RequireAnyOfFourGrids("d", "c", "a", "x"), 3);

    // Only when none of the names is found does the call fail, with one message that lists them
    // all twice. The single-name message of RequireGrid must not appear for the names tried on the
    // way.
    EXPECT_EQ(CodeOf([&] { object.RequireAnyOfThreeGrids("p", "q", "r"); }), 33);
    EXPECT_EQ(console(),
              "\n---------------- !!! ERROR !!!  ------------------------------------\n"
              "Wether p, q or r \nwhere found in memory,\n"
              "One of these data sets has to be present within test_module \n"
              "If the data are to be interpolated, please specify an interpolatior for\n"
              "p, q or r in the control file,\n"
              "or read it as a standard grid \n"
              "-----------------------------------------------------------------------\n\n");
    ClearConsole();
    EXPECT_EQ(CodeOf([&] { object.RequireAnyOfFourGrids("p", "q", "r", "s"); }), 33);
    EXPECT_EQ(console(),
              "\n---------------- !!! ERROR !!!  ------------------------------------\n"
              "Wether p, q, r or s \nwhere found in memory,\n"
              "One of these data sets has to be present within test_module \n"
              "If the data are to be interpolated, please specify an interpolatior for\n"
              "p, q, r or s in the control file,\n"
              "or read it as a standard grid \n"
              "-----------------------------------------------------------------------\n\n");
}

}  // namespace
