/*
 * Drives a reader of dated text rows through temporary files and checks its cursor, state, dates
 * and values while chunks of records replace each other in memory. The byte budget given at
 * opening decides how many records a chunk holds, so the same rows are read with different
 * budgets. Opening already makes the first record current; SetPosition(-1) followed by Advance
 * visits the rows from the first one on. Trouble shows up as a state, except for an unreadable
 * first data row, which throws an int.
 */
#include "framework/time_series_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Two header lines and five dated rows of two values.
const std::string kTable =
    "YY MM DD HH inflow abstraction\n"
    "-------------------------------\n"
    "2000 1 1 0 1.5 10\n"
    "2000 1 1 1 2.5 20\n"
    "2000 1 1 2 3.5 30\n"
    "2000 1 1 3 4.5 40\n"
    "2000 1 1 4 5.5 50\n";

// Expected outcome of one Advance. The result is 0 when a new chunk was loaded, otherwise the last
// index of the current chunk: chunks of three and two records give 2, 2, 2, 0, 1. State 2 begins
// with the first record of the last chunk, not with the last record. State 4 means past the end,
// where date and values still show the last row.
struct Step {
    long advanceResult;
    int state;
    int hour;
    double firstValue;
};

class TimeSeries : public ::testing::Test {
  protected:
    std::string Write(const std::string& content) {
        const std::string path = dir / "series.txt";
        WriteFile(path, content);
        return path;
    }

    // Positions before the first record and advances through `steps`.
    static void Walk(TimeSeriesFile& reader, const std::vector<Step>& steps) {
        reader.SetPosition(-1);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("advance " + std::to_string(i + 1));
            EXPECT_EQ(reader.Advance(), steps[i].advanceResult);
            EXPECT_EQ(reader.GetState(), steps[i].state);
            // The hour starts at -1 because 0 is an expected hour and would hide a GetDate that
            // writes nothing.
            int year = 0, month = 0, day = 0, hour = -1;
            reader.GetDate(year, month, day, hour);
            EXPECT_EQ(year, 2000);
            EXPECT_EQ(month, 1);
            EXPECT_EQ(day, 1);
            EXPECT_EQ(hour, steps[i].hour);
            EXPECT_EQ(reader.GetValue(0), steps[i].firstValue);
            // Ties the second column of kTable to the first: 1.5 * 10 - 5 = 10, up to 5.5 * 10 - 5
            // = 50.
            EXPECT_EQ(reader.GetValue(1), steps[i].firstValue * 10 - 5);
        }
    }

    TempDir dir;
};

TEST_F(TimeSeries, ChunksOfOneRecordAreReloadedOneByOne) {
    // 48 bytes for records of 2 values: 48 / (2 * 8 + 16) = 1 record per chunk.
    TimeSeriesFile reader(Write(kTable), 0, 48);
    EXPECT_EQ(reader.GetState(), kTimeSeriesMoreData);
    EXPECT_EQ(reader.HeaderLineCount(), 2);
    EXPECT_EQ(reader.ValuesPerRecord(), 2);
    EXPECT_EQ(reader.ChunkSize(), 1);
    Walk(reader, {{0, 1, 0, 1.5},
                  {0, 1, 1, 2.5},
                  {0, 1, 2, 3.5},
                  {0, 1, 3, 4.5},
                  {0, 2, 4, 5.5},
                  {0, 4, 4, 5.5},
                  {0, 4, 4, 5.5}});
}

TEST_F(TimeSeries, ChunksOfSeveralRecords) {
    struct Case {
        unsigned long budget;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // 64 bytes: two records per chunk, the last chunk holds one.
        {64,
         {{1, 1, 0, 1.5},
          {1, 1, 1, 2.5},
          {0, 1, 2, 3.5},
          {1, 1, 3, 4.5},
          {0, 2, 4, 5.5},
          {0, 4, 4, 5.5}}},
        // 96 bytes: three and two.
        {96,
         {{2, 1, 0, 1.5},
          {2, 1, 1, 2.5},
          {2, 1, 2, 3.5},
          {0, 2, 3, 4.5},
          {1, 2, 4, 5.5},
          {1, 4, 4, 5.5}}},
        // The whole table in one chunk.
        {1000000,
         {{4, 2, 0, 1.5},
          {4, 2, 1, 2.5},
          {4, 2, 2, 3.5},
          {4, 2, 3, 4.5},
          {4, 2, 4, 5.5},
          {4, 4, 4, 5.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        TimeSeriesFile reader(Write(kTable), 0, c.budget);
        Walk(reader, c.steps);
    }
}

TEST_F(TimeSeries, EndsOfTheFile) {
    struct Case {
        const char* what;
        std::string content;
        int records;
    };
    const Case cases[] = {
        {"last line without line end", "2000 1 1 0 1.5 10\n2000 1 1 1 2.5 20", 2},
        {"last line of fewer than 10 bytes without line end", "2000 1 1 0 5\n1 2 3 4 5", 2},
        {"line end and blanks after the last line", "2000 1 1 0 1 2\n2000 1 1 1 3 4\n   \n\n  ", 2},
        {"blank line between the rows", "2000 1 1 0 1 2\n\n2000 1 1 1 3 4\n", 2},
        {"CR LF line ends", "2000 1 1 0 1 2\r\n2000 1 1 1 3 4\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One record per chunk, and all records in one chunk.
        for (unsigned long budget : {24ul, 1000000ul}) {
            SCOPED_TRACE(budget);
            // A record of one value takes 8 + 16 = 24 bytes. Records of two values need 32, above
            // the small budget, but a chunk still takes one whole record.
            TimeSeriesFile reader(Write(c.content), 0, budget);
            EXPECT_EQ(reader.HeaderLineCount(), 0);
            int records = 0;
            reader.SetPosition(-1);
            for (reader.Advance(); reader.GetState() != kTimeSeriesPastEnd; reader.Advance()) {
                // Ends the test if the past-end state never comes, for instance after a read
                // error; the loop would otherwise not stop.
                ASSERT_LT(records, 10);
                ++records;
            }
            EXPECT_EQ(records, c.records);
        }
    }
}

TEST_F(TimeSeries, LinesLongerThanTheBudgetAreReadWhole) {
    // 600 values: a line of over 2048 bytes and a record above the budget.
    std::string line1 = "2000 1 1 0";
    std::string line2 = "2000 1 1 1";
    for (int i = 0; i < 600; ++i) {
        line1 += " 1.250000";
        line2 += " " + std::to_string(i) + ".5";
    }
    // Each record needs 600 * 8 + 16 = 4816 bytes against a budget of 100. In the second row a
    // value is its column index plus 0.5, so 599.5 shows that the line was read to its last
    // column.
    TimeSeriesFile reader(Write(line1 + "\n" + line2 + "\n"), 0, 100);
    EXPECT_EQ(reader.ValuesPerRecord(), 600);
    EXPECT_EQ(reader.ChunkSize(), 1);
    EXPECT_EQ(reader.GetValue(599), 1.25);
    EXPECT_EQ(reader.Advance(), 0);
    EXPECT_EQ(reader.GetValue(599), 599.5);
    EXPECT_EQ(reader.GetState(), kTimeSeriesEndInChunk);
    reader.Advance();
    EXPECT_EQ(reader.GetState(), kTimeSeriesPastEnd);
}

TEST_F(TimeSeries, FilesWithoutData) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
        int state;
    };
    const Case cases[] = {
        {"missing file", nullptr, kTimeSeriesCannotOpen},
        {"empty file", "", kTimeSeriesReadError},
        {"header lines only", "YY MM DD HH q\n--\n", kTimeSeriesReadError},
        {"header without line end", "YY MM DD HH q", kTimeSeriesReadError},
        {"indented data lines count as header", "  2000 1 1 0 5\n", kTimeSeriesReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.content ? Write(c.content) : dir / "missing.txt";
        TimeSeriesFile reader;
        EXPECT_EQ(reader.Open(path, 0, 1000), c.state);
        EXPECT_EQ(reader.GetState(), c.state);
        // With no record loaded, reading a value gives -9999.0 instead of failing.
        EXPECT_EQ(reader.GetValue(0), -9999.0);
    }
}

TEST_F(TimeSeries, FirstDataLineThatCannotBeRead) {
    for (const char* content : {"2000 1 1\n", "2000 1 1 0 abc\n", "2000 1 x 0 5\n"}) {
        SCOPED_TRACE(content);
        int code = 0;
        try {
            // The throw leaves the constructor, so no reader exists afterwards; code stays 0 if
            // nothing is thrown.
            TimeSeriesFile reader(Write(content), 0, 1000);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, kTimeSeriesFirstLineFailure);
    }
}

TEST_F(TimeSeries, ARowThatCannotBeReadIsAReadErrorThatStays) {
    const std::string content = "2000 1 1 0 1 2\n2000 1 1 1 3\n2000 1 1 2 4 5\n";
    for (unsigned long budget : {32ul, 1000000ul}) {
        SCOPED_TRACE(budget);
        TimeSeriesFile reader(Write(content), 0, budget);
        reader.SetPosition(-1);
        // Four advances go beyond the three rows, so the past-end state would show here if it
        // could replace the error. With 32 bytes the short row is met on a reload, with the large
        // budget among the rows of the first chunk.
        for (int i = 0; i < 4; ++i) reader.Advance();
        EXPECT_EQ(reader.GetState(), kTimeSeriesReadError);
    }
}

TEST_F(TimeSeries, CursorAndValueBounds) {
    TimeSeriesFile reader(Write(kTable), 0, 1000000);
    // The budget has room for 1000000 / 32 = 31250 records; the size counts the five that the file
    // holds.
    ASSERT_EQ(reader.ChunkSize(), 5);
    EXPECT_EQ(reader.GetPosition(), 0);
    EXPECT_EQ(reader.GetValue(-1), -9999.0);
    EXPECT_EQ(reader.GetValue(2), -9999.0);
    reader.SetPosition(3);
    EXPECT_EQ(reader.GetValue(0), 4.5);
    // For five records the cursor may go from -1 to 5. Targets outside are ignored, not clamped,
    // and the same holds for MovePosition below: 1 + 10 leaves it at 1.
    for (long outside : {-2L, 6L}) {
        reader.SetPosition(outside);
        EXPECT_EQ(reader.GetPosition(), 3);
    }
    reader.MovePosition(-2);
    EXPECT_EQ(reader.GetValue(0), 2.5);
    reader.MovePosition(10);
    EXPECT_EQ(reader.GetPosition(), 1);
    reader.SetPosition(5);  // one past the last record: no record to read
    EXPECT_EQ(reader.GetValue(0), -9999.0);
    int a = 1, b = 1, c = 1, d = 1;
    reader.GetDate(a, b, c, d);
    EXPECT_EQ(a + b + c + d, 0);
}

TEST_F(TimeSeries, OpenOnlyOnceAndRelease) {
    TimeSeriesFile reader(Write(kTable), 7, 1000000);
    // The second Open does nothing but return the current state. The other file does not exist, so
    // a real attempt would give kTimeSeriesCannotOpen.
    EXPECT_EQ(reader.Open(dir / "other.txt", 0, 10), kTimeSeriesEndInChunk);
    EXPECT_EQ(reader.FileName(), dir / "series.txt");
    reader.ReleaseBuffers();
    EXPECT_EQ(reader.GetValue(0), -9999.0);
    EXPECT_EQ(reader.ChunkSize(), 0);
}

}  // namespace
