// Rule tables: reading and refusing tables, the calendar, column weights
// and the row lookups, against hand values.
#include "routing/rule_tables.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool Parse(const std::string& text, RuleTable& t, std::string& message) {
    return ParseRuleTable(Lines(text), "[r]", t, message);
}

TEST(RuleTables, RefusedTables) {
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"word on the first line", "2 1 100 # rows\n0 0 0\n10 1 1\n", "numbers only"},
        {"no row", "0 1 100\n", "at least one row"},
        {"cut by the end", "3 1 100\n0 0 0\n10 1 1\n", "fewer than 3 rows"},
        {"short row", "2 1 100\n0 0 0\n10 1\n", "row 2 of the rule table needs 3 numbers"},
        {"equal day keys", "1 100 100\n0 1 1\n", "increase strictly"},
        {"empty section", "", "missing"},
        {"weekday list beyond the integers", "1 1 100\n0 1 1\nWeekDays = 4e209 1\n",
         "a value of WeekDays is out of range"},
        {"start hour beyond the integers", "1 1 100\n0 1 1\nstart_hour = 6 -3e9\n",
         "a value of start_hour is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuleTable t;
        std::string message;
        EXPECT_FALSE(Parse(c.text, t, message));
        EXPECT_NE(message.find("FATAL: section [r]: "), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(RuleTables, OptionsAndSlopes) {
    RuleTable t;
    std::string message;
    ASSERT_TRUE(
        Parse("3 1 182\n0 0 0\n100 1 2\n300 5 2\n"
              "TargetCap for the columns = 4 2.5\nWeekDays = 12345 67\n"
              "start_hour = 6 0\nstop_hour = 18 23\nTableIndex = Volume\n\nTargetCap = 9 9\n",
              t, message))
        << message;
    EXPECT_EQ(t.n, 3);
    EXPECT_EQ(t.m, 2);
    EXPECT_EQ(t.columnKeys[2], 182);
    EXPECT_DOUBLE_EQ(t.targetCap[1], 4.0);  // the empty line ended the options
    EXPECT_DOUBLE_EQ(t.targetCap[2], 2.5);
    EXPECT_EQ(t.weekDays[1], 12345);
    EXPECT_EQ(t.weekDays[2], 67);
    EXPECT_EQ(t.startHour[1], 6);
    EXPECT_EQ(t.stopHour[2], 23);
    EXPECT_FALSE(t.flowIndex);
    EXPECT_DOUBLE_EQ(t.Slope(1, 1), 0.01);
    EXPECT_DOUBLE_EQ(t.Slope(1, 2), 0.02);
    EXPECT_DOUBLE_EQ(t.Slope(2, 2), 0.0);
    EXPECT_DOUBLE_EQ(t.Slope(1, 3), 0.0);
    // A sign is no WeekDays character: the value is read again for column 2.
    ASSERT_TRUE(Parse("1 1 9\n0 1 1\nWeekDays = -1 12\nTableIndex = Flow\n", t, message));
    EXPECT_EQ(t.weekDays[1], -1);
    EXPECT_EQ(t.weekDays[2], -1);
    EXPECT_TRUE(t.flowIndex);
    // n alone, or n and one key: one column with key 1.
    ASSERT_TRUE(Parse("1 200\n0 3\n", t, message));
    EXPECT_EQ(t.m, 1);
    EXPECT_EQ(t.columnKeys[1], 1);
}

TEST(RuleTables, Calendar) {
    EXPECT_EQ(RuleDayOfYear(2, 29), 60);
    EXPECT_EQ(RuleDayOfYear(3, 1), 60);
    EXPECT_EQ(RuleDayOfYear(1, 5), 5);
    EXPECT_EQ(RuleDayOfYear(12, 31), 365);
    // 1 January 2000 was a Saturday; hour 0 counts as 23 h of the Friday.
    EXPECT_EQ(RuleWeekDay(2000, 1, 1, 12), 6);
    EXPECT_EQ(RuleWeekDay(2000, 1, 1, 0), 5);
    EXPECT_EQ(RuleWeekDay(2026, 12, 27, 12), 7);  // a Sunday
    EXPECT_EQ(RuleWeekDay(2024, 2, 29, 10), 4);   // a Thursday
    EXPECT_TRUE(WeekDayListed(12345, 5));
    EXPECT_FALSE(WeekDayListed(12345, 6));
    EXPECT_TRUE(WeekDayListed(67, 7));
    EXPECT_TRUE(WeekDayListed(-1, 1));  // the text "-1" holds the digit 1
}

TEST(RuleTables, ColumnWeightsAndLookups) {
    RuleTable t;
    std::string message;
    ASSERT_TRUE(Parse("2 100 200\n10 1 3\n20 2 7\n", t, message)) << message;
    ColumnWeights w = WeighColumns(t, 50);
    EXPECT_EQ(w.i, 1);
    EXPECT_FALSE(w.two);
    w = WeighColumns(t, 150);
    EXPECT_EQ(w.i, 2);
    EXPECT_DOUBLE_EQ(w.wi, 0.5);
    // Day 150 mixes the columns: at x = 15, column 1 gives 1.5 and column 2 gives 5.
    EXPECT_DOUBLE_EQ(LookUpRows(t, w, 15.0), 3.25);
    EXPECT_DOUBLE_EQ(LookUpRows(t, w, 10.0), 0.0);  // at the first key
    EXPECT_DOUBLE_EQ(LookUpRows(t, w, 25.0), 7.0);  // above the last: column i alone
    // After the last key the two last columns are extrapolated: u = 1.5.
    w = WeighColumns(t, 250);
    EXPECT_DOUBLE_EQ(w.wi, 1.5);
    EXPECT_DOUBLE_EQ(LookUpRows(t, w, 15.0), 1.5 * 5.0 - 0.5 * 1.5);
    // Flow flag: the values are searched, the keys returned.
    ASSERT_TRUE(Parse("2 1\n10 1\n20 3\nTableIndex = Flow\n", t, message));
    w = WeighColumns(t, 1);
    EXPECT_DOUBLE_EQ(LookUpRows(t, w, 2.0), 15.0);
    EXPECT_DOUBLE_EQ(LookUpRows(t, w, 0.5), 0.0);
}

TEST(RuleTables, SectionSearchInTheControlFile) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("[a]\n1\n[abstraction_rule_reservoir_3] outflow\n2 1\n0 0\n100 1\n[b]\n", file);
    RuleTable t;
    std::string message;
    EXPECT_TRUE(ReadRuleTable(file, "[abstraction_rule_reservoir_3]", t, message)) << message;
    EXPECT_EQ(t.n, 2);
    EXPECT_FALSE(ReadRuleTable(file, "[abstraction_rule_reservoir_4]", t, message));
    EXPECT_EQ(message, "FATAL: section [abstraction_rule_reservoir_4] not found in control file");
    std::fclose(file);
}

}  // namespace
