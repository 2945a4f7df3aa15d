/*
 * Checks how irrigation entries are read from control file text and how a grid of irrigation codes
 * is then renumbered to table positions. The first fixture writes each case to a file, runs
 * ReadIrrigationTable on it and compares the entries, or the code thrown and the exact console
 * text. The second builds two small grids and a table in memory and runs check_irrig_Codes on
 * them. Both rely on element 0 of a table being a header whose code is the number of entries, with
 * the entries themselves from 1 on.
 */
#include "parameters/irrigation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/model_object_fixture.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ModelObjectTest;
using quelmo_test::TestObject;
using quelmo_test::WriteFile;

// Marks the cells outside the model area in the zone grid, and is handed on as the last value of
// the geometry.
constexpr double ND = -9999.0;
// The set-up's days per month of a run ending in a leap year.
constexpr std::array<int, 13> kLeapYear = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Element 0 is a filler, so a month number 1 to 12 is used as the index directly.
constexpr std::array<int, 13> kCommonYear = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Event {
    long month;
    long day;
    double amount;
    bool operator==(const Event&) const = default;
};

// Takes the events from 1 to count, since element 0 of the three arrays holds no event. The result
// is an ordinary vector from 0 that can be compared in one go.
std::vector<Event> Events(const irrigationclass& entry) {
    std::vector<Event> events;
    for (int k = 1; k <= entry.count; ++k)
        events.push_back({entry.months[k], entry.days[k], entry.amounts[k]});
    return events;
}

// Each read gets its own control file and set-up object, so the sections of one case can't leak
// into the next.
class IrrigationTest : public ModelObjectTest {
  protected:
    // Reads the sections of `text` as the set-up would, with `variant`.
    IrrigationTable Read(const std::string& text, int variant = 2,
                         const std::array<int, 13>& days = kCommonYear) {
        const std::string path = dir / "run.ctl.$$$";
        WriteFile(path, text);
        TestObject setup(log, path);
        EXPECT_TRUE(setup.OpenControlFile("r"));
        IrrigationTable table =
            ReadIrrigationTable(setup, setup.controlFile, log, variant, days, irrigationSwitch);
        setup.CloseControlFile();
        return table;
    }
    // One table entry given by `entry` (the text after the count).
    irrigationclass ReadOne(const std::string& entry,
                            const std::array<int, 13>& days = kCommonYear) {
        // The fixed text switches irrigation on and announces one entry, so `entry` has to supply
        // exactly one, beginning with its code.
        IrrigationTable table = Read("[irrigation]\n1\n[irrigation_table]\n1\n" + entry, 2, days);
        EXPECT_EQ(table.size(), 2u);
        // The size check above doesn't stop the helper, so a table of another size gives an empty
        // entry here instead of an access beyond its end.
        return table.size() == 2 ? table[1] : irrigationclass{};
    }
    // Returns the code thrown while the entry is read. The console is emptied first, so a
    // following console() shows what this entry alone wrote.
    int Fails(const std::string& entry) {
        ClearConsole();
        return CodeOf([&] { ReadOne(entry); });
    }

    // Starts at a value that the control files here never give, so a switch that was not read
    // differs from one read as 0 or 1.
    int irrigationSwitch = -1;
};

// One entry for each method 1 to 4, in the order code, name, method, origin. Methods 1 to 3 go on
// with the dry and wet suction, method 4 with a ratio only. Method 1 then has a count and that
// many triples of month, day and amount, which may run on without line breaks; method 2 has a rule
// in words.
const std::string kTable =
    "[irrigation]\n1 # switch\n"
    "[irrigation_table]\n4 # entries\n"
    "12 sprinkler 1 2 20 3.45\n 3  5 1 10.5  6 15 20  8 31 5\n"
    "7 rules 2 1 15 2.5 starting from 5 30 with 10 mm 3 times every 2 days\n"
    "3 demand_psi 3 1 25 4\n"
    "9 demand_ratio 4 2 0.7\n";

// The text holds a complete table, yet variant 1 must leave even the switch at its start value of
// -1.
TEST_F(IrrigationTest, ModelVariantOneReadsNothing) {
    const IrrigationTable table = Read(kTable, 1);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(irrigationSwitch, -1);
    EXPECT_EQ(console(), "");
}

// The text has no [irrigation_table] section, which is accepted only because the switch is 0;
// SectionsAndCount shows the same gap failing with a switch of 1.
TEST_F(IrrigationTest, SwitchOffReadsNoTable) {
    const IrrigationTable table = Read("[irrigation]\n0\n");
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(irrigationSwitch, 0);
}

TEST_F(IrrigationTest, TableOfEveryMethod) {
    const IrrigationTable table = Read(kTable);
    EXPECT_EQ(irrigationSwitch, 1);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].code, 4);

    const irrigationclass& schedule = table[1];
    EXPECT_EQ(schedule.code, 12);
    EXPECT_EQ(schedule.name, "sprinkler");
    EXPECT_EQ(schedule.method, 1);
    EXPECT_EQ(schedule.origin, 2);
    EXPECT_EQ(schedule.psi_dry, 20.0);
    EXPECT_EQ(schedule.psi_wet, 3.45);
    EXPECT_EQ(Events(schedule), (std::vector<Event>{{5, 1, 10.5}, {6, 15, 20}, {8, 31, 5}}));

    // 30 May, then 1 and 3 June.
    EXPECT_EQ(table[2].code, 7);
    EXPECT_EQ(table[2].psi_dry, 15.0);
    EXPECT_EQ(table[2].psi_wet, 2.5);
    // May has 31 days, so 30 May plus 2 days is day 32, which becomes 1 June.
    EXPECT_EQ(Events(table[2]), (std::vector<Event>{{5, 30, 10}, {6, 1, 10}, {6, 3, 10}}));

    EXPECT_EQ(table[3].method, 3);
    EXPECT_EQ(table[3].psi_dry, 25.0);
    EXPECT_EQ(table[3].psi_wet, 4.0);
    EXPECT_EQ(table[3].count, 0);

    // The text of this entry gives the ratio 0.7 and no suctions, so the 20.0 and 3.45 expected
    // below are not read from it. The entries just before it hold other suctions, so they are not
    // carried over from there either.
    EXPECT_EQ(table[4].method, 4);
    EXPECT_EQ(table[4].minRatio, 0.7);
    EXPECT_EQ(table[4].psi_dry, 20.0);
    EXPECT_EQ(table[4].psi_wet, 3.45);
    EXPECT_EQ(table[4].count, 0);
    EXPECT_EQ(console(), "");
}

TEST_F(IrrigationTest, ScheduleRules) {
    struct Case {
        std::string rules;
        std::vector<Event> events;
        // Only the leap year case sets this; the others fall back to the common year.
        const std::array<int, 13>* days = &kCommonYear;
    };
    // Amounts are interpolated over the events, not over the dates: 10 to 20 mm in three events
    // gives 10, 15, 20, and the last event on 6 11 gets the full 20 even if the end date is 6 12.
    // Two days after 27 February is day 29, a real day in the leap year but 1 March in the common
    // one. Forty days after 1 May is day 41, less 31 gives 10 June. Rules separated by a semicolon
    // add their events one after the other.
    const Case cases[] = {
        {"starting from 6 1 with 10 mm to 6 11 with 20 mm every 5 day",
         {{6, 1, 10}, {6, 6, 15}, {6, 11, 20}}},
        // The end date need not be met exactly.
        {"starting from 6 1 with 10 mm to 6 12 with 20 mm every 5 days",
         {{6, 1, 10}, {6, 6, 15}, {6, 11, 20}}},
        {"starting from 2 27 with 4mm 2 times every 2 days", {{2, 27, 4}, {3, 1, 4}}},
        {"starting from 2 27 with 4mm 2 times every 2 days", {{2, 27, 4}, {2, 29, 4}}, &kLeapYear},
        // A day beyond its month carries over; December is followed by January.
        {"starting from 4 31 with 1 mm 1 times every 1 days", {{5, 1, 1}}},
        {"starting from 12 30 with 8 mm to 1 3 with 4 mm every 2 days",
         {{12, 30, 8}, {1, 1, 6}, {1, 3, 4}}},
        {"starting from 5 1 with 2 mm 2 times every 40 days; starting from 9 1 with 3 mm to 9 3 "
         "with 5 mm every 1 day",
         {{5, 1, 2}, {6, 10, 2}, {9, 1, 3}, {9, 2, 4}, {9, 3, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        const irrigationclass entry = ReadOne("1 r 2 1 20 3 " + c.rules + "\n", *c.days);
        EXPECT_EQ(Events(entry), c.events);
        // The arrays hold one element more than there are events, because element 0 is kept free.
        EXPECT_EQ(static_cast<int>(entry.months.size()), entry.count + 1);
    }
}

// The console text of the rule error of entry 1.
std::string RuleError() {
    // The text is compared character by character, so a changed space or line break in the message
    // has to be repeated here. The number 1 is fixed because the wrong rules are all tested on an
    // entry with code 1.
    return "irrigation description for irrigation type 1 is wrong there are 4 possible ways to "
           "define irrigation rules:\ntwo schedule variants:\n1.: \"starting from MM DD with XX "
           "mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from MM DD with XX mm AA times "
           "every ZZ days\"\n where MM and DD are Month and day, XX is the first irrigation "
           "amount \n per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),"
           "\n YY is the last irrigation amount in mm/day (it is linearly interpolated)\n and AA "
           "is a repeat counter (only in the secound format).\n The model recognises both "
           "formats by the different formats by analysing the\n key-words \"starting from\", "
           "\"to\" and \"times\"\n note: there may be defined multiple irrigation schemes in one "
           "row,\n but they have to be of the same type (1. or 2.) \n and they have to be "
           "seperated by a semicolon (;)\n 3.: irrigation control by demand (1): suction (psi) "
           "for start and end of irrigation must be provided\n 4.: irrigation control by demand "
           "(2): ratio between ETR and ETP for irrigation start must be provided\n\n";
}

// An unreadable rule gives just the general explanation, while numbers out of range, a missing
// keyword or a single event that can't be interpolated put a line of their own in front of it.
TEST_F(IrrigationTest, WrongRules) {
    struct Case {
        std::string rules;
        std::string before;  // the entry before the rule error
    };
    // In the case of every 7 days, the second event would be on 5 8, after the end on 5 3. One
    // event remains, and there is no step between a first and a last amount to spread 2 to 4 mm
    // over. The last case begins with a sound rule, but a broken one after the semicolon still
    // rejects the whole entry.
    const Case cases[] = {
        {"from 5 1 with 2 mm 3 times every 2 days", ""},
        {"starting from 5 1 at 2 mm 3 times every 2 days", ""},
        {"starting from 5 1 with 2 mm thrice every 2 days",
         "none of the keywords \"to\" or \"times\" could be found!\n\n"},
        {"starting from 5 x with 2 mm 3 times every 2 days", ""},
        {"starting from 5 1 with 2 mm 3 times each 2 days", ""},
        {"starting from 5 1 with 2 mm to 6 1 with 3 mm every", ""},
        {"starting from 5 1 with 2 mm 3 times every 0 days",
         "irrigation rule of irrigation type 1: the step of every 0 days is not in 1..365\n"},
        {"starting from 5 1 with 2 mm to 6 1 with 3 mm every -2 days",
         "irrigation rule of irrigation type 1: the step of every -2 days is not in 1..365\n"},
        {"starting from 5 1 with 2 mm 0 times every 2 days",
         "irrigation rule of irrigation type 1: the repeat counter 0 is not in 1..365\n"},
        {"starting from 13 1 with 2 mm 3 times every 2 days",
         "irrigation rule of irrigation type 1: month 13 is not in 1..12\n"},
        {"starting from 5 0 with 2 mm 3 times every 2 days",
         "irrigation rule of irrigation type 1: day 0 is not in 1..365\n"},
        {"starting from 5 1 with 2 mm to 5 3 with 4 mm every 7 days",
         "irrigation rule of irrigation type 1: the rule gives a single irrigation event, so no "
         "amounts can be interpolated from the first to the last amount\n"},
        {"starting from 5 1 with 2 mm 3 times every 2 days; starting from", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        EXPECT_EQ(Fails("1 r 2 1 20 3 " + c.rules + "\n"), kIrrigationTableFailure);
        EXPECT_EQ(console(), c.before + RuleError());
    }
    // The rule itself is well formed; the 1200 blanks after it are what makes the entry fail, and
    // they bring only the general explanation.
    EXPECT_EQ(Fails("1 r 2 1 20 3 starting from 5 1 with 2 mm 3 times every 2 days " +
                    std::string(1200, ' ') + "\n"),
              kIrrigationTableFailure);
    EXPECT_EQ(console(), RuleError());
}

// Values are taken from left to right, and the message names the group in which the first
// unreadable one stands.
TEST_F(IrrigationTest, UnreadableEntries) {
    struct Case {
        std::string entry;
        std::string message;
    };
    // A number has to be readable as a whole, so "3e" is refused rather than taken as 3. In the
    // last case two events are announced, but the second stops after its month 6, so the message
    // carries index 2.
    const Case cases[] = {
        {"x r 1 1 20 3 0\n",
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n\n"},
        {"1 " + std::string(51, 'n') + " 1 1 20 3 0\n",
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n\n"},
        {"1 r 1\n",
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n\n"},
        {"1 r 4 1 none\n", "for irrigation code 1: min(ETR/ETP) could not be read correctly\n\n"},
        {"1 r 3 1 20\n",
         "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n\n"},
        {"1 r 1 1 20 3e\n",
         "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n\n"},
        {"1 r 1 1 20 3 many\n", "for irrigation code 1: tabcnt could not be read correctly\n\n"},
        {"1 r 1 1 20 3 -1\n", "for irrigation code 1: tabcnt could not be read correctly\n\n"},
        {"1 r 1 1 20 3 2 5 1 10 6\n",
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(Fails(c.entry), kIrrigationTableFailure);
        EXPECT_EQ(console(), c.message);
    }
    // A name of 50 characters is still accepted.
    EXPECT_EQ(ReadOne("1 " + std::string(50, 'n') + " 3 1 20 3\n").name, std::string(50, 'n'));
}

// A section that is absent or a switch that is no number counts as a control file failure, whereas
// a negative count has the failure code of the table. A count of 0 is valid and leaves only the
// header.
TEST_F(IrrigationTest, SectionsAndCount) {
    EXPECT_EQ(CodeOf([&] { Read("[model_time]\n1\n"); }), kControlFileFailure);
    EXPECT_EQ(CodeOf([&] { Read("[irrigation]\n1\n"); }), kControlFileFailure);
    EXPECT_EQ(CodeOf([&] { Read("[irrigation]\non\n[irrigation_table]\n0\n"); }),
              kControlFileFailure);
    EXPECT_EQ(Read("[irrigation]\n1\n[irrigation_table]\n0\n").size(), 1u);
    ClearConsole();
    EXPECT_EQ(CodeOf([&] { Read("[irrigation]\n1\n[irrigation_table]\n-1\n"); }),
              kIrrigationTableFailure);
    EXPECT_EQ(console(),
              "the number of irrigation types in [irrigation_table] must not be negative "
              "(read: -1)\n");
}

// Sets up a grid of 3 rows and 4 columns in which each code in the model area is known to the
// table, so each test needs to change just the one thing it is about.
class IrrigationCodes : public ModelObjectTest {
  protected:
    // The pool is a member because the object keeps working with the memory behind pool.data();
    // resizing the vector later would move it.
    IrrigationCodes() : pool(kGridPoolSize) {
        object.SetGridPool(pool.data());
        zone = Grid({{{1, 1, 1, ND}, {1, 1, 1, 1}, {ND, 1, 1, 1}}});
        // The two 7s are in no table entry and lie exactly on the two ND cells of the zone grid.
        // The 0 and the 2.5 show how a cell without irrigation and a fractional code are treated.
        codes = Grid({{{2, 3, 1, 7}, {0, 2.5, 3, 1}, {7, 1, 2, 3}}});
        object.RegisterGrid(1, "zones.asc", zone, nullptr, 1, "zone", 0, 1, 3);
        object.RegisterGrid(2, "irrig.asc", codes, nullptr, 1, "irrigation_codes", 0, 1, 3);
        geometry = {zone, 3, 4, ND};
        // Entry k has code table[k].code; 2 -> 1, 3 -> 2 and 1 -> 3.
        table.resize(4);
        table[0].code = 3;
        table[1].code = 2;
        table[2].code = 3;
        table[3].code = 1;
    }
    // Rows and columns of the returned grid count from 1, those of the array from 0, hence the
    // shift by one.
    double** Grid(const std::array<std::array<double, 4>, 3>& values) {
        double** grid = object.matrix(1, 3, 1, 4, 0);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) grid[r][c] = values[r - 1][c - 1];
        }
        return grid;
    }

    std::vector<GridPoolEntry> pool;
    double** zone = nullptr;
    double** codes = nullptr;
    CodeGridGeometry geometry;
    IrrigationTable table;
};

// The replacements form a ring: 2 becomes 1, 1 becomes 3 and 3 becomes 2. Replacing in place, one
// code after the other, would turn a 2 into 1 and then on into 3. The 2.5 ends as 1, just like a
// 2, and the 0 stays.
TEST_F(IrrigationCodes, RenumberedOnceEach) {
    check_irrig_Codes(object, log, 2, table, geometry);
    // Every cell is renumbered from its code as read, so none twice; the 7s
    // lie outside the model area.
    const std::array<std::array<double, 4>, 3> expected = {
        {{1, 2, 3, 7}, {0, 1, 2, 3}, {7, 3, 1, 2}}};
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(codes[r][c], expected[r - 1][c - 1]) << r << c;
    }
    EXPECT_EQ(console(),
              "1.: checking codes in irrigation grid\n2.:replacing codes in irrigation grid "
              "irrig.asc\n2 replaced by 1 ...\n3 replaced by 2 ...\n1 replaced by 3 ...\n");
}

// The 8 stands on a cell inside the model area, so it is an error, unlike the 7s outside. The
// console shows only the first step, since the check has to be through before any cell is
// replaced.
TEST_F(IrrigationCodes, UnknownCodeInTheModelArea) {
    codes[2][2] = 8.0;
    EXPECT_EQ(CodeOf([&] { check_irrig_Codes(object, log, 2, table, geometry); }),
              kIrrigationCodeFailure);
    EXPECT_EQ(console(),
              "1.: checking codes in irrigation grid\n\n---------------------------------------"
              "--------------------------------\nirrigation type 8 in grid irrig.asc "
              "(irrigation_codes)\nis not present in the irrigation table in the control file "
              "\n-----------------------------------------------------------------------\n\n\n");
    EXPECT_EQ(codes[1][1], 2.0);  // nothing renumbered
}

// Grid number 0 stands for no irrigation grid, so neither the grids nor the console may change,
// although a table is given.
TEST_F(IrrigationCodes, WithoutGridNothingIsDone) {
    check_irrig_Codes(object, log, 0, table, geometry);
    EXPECT_EQ(codes[1][1], 2.0);
    EXPECT_EQ(console(), "");
}

}  // namespace
