/*
 * Writes, reads and refuses small grid files through a model object, and compares text, bytes,
 * header numbers, console lines and error codes with exact expectations. The fixture works in a
 * temporary directory, captures the console in a string and puts a zone grid in pool entry 1,
 * which decides where nodata holes are filled. A typical test builds a Grid counted from row 1 and
 * column 1, lets the object write it, reads it back with Read and passes the result to ExpectGrid.
 * The SIGINT handler, working directory and thread count outlive a test, so they are put back.
 */
#include "framework/grid_file.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

constexpr double kNodata = -9999.0;
constexpr int kCols = 4;
constexpr int kRows = 3;

// A model object with the geometry of a 4 x 3 model grid whose input and
// output directory is a temporary directory.
class GridObject : public modelobject {
  public:
    GridObject(DiagnosticsLog& diagnostics, const std::string& directory)
        : modelobject(diagnostics, "", 0, true, true, directory.c_str(), directory.c_str(), nullptr,
                      nullptr, nullptr, 0, nullptr) {
        // The name turns up in expected messages, such as "(in test_object)" after a geometry
        // failure.
        name = "test_object";
        ncols = kCols;
        nrows = kRows;
        firstRow = 1;
        lastRow = kRows;
        // The fraction separates the corner as given from the corner in the header after a read,
        // which is rounded down to 3400000. As a float it becomes 3400000.25, since floats of this
        // size are 0.25 apart.
        xllcorner = 3400000.2;
        yllcorner = 5200000.0;
        cellsize = 100.0;
        nodataValue = kNodata;
    }
    void SetCorner(double x, double y) {
        xllcorner = x;
        yllcorner = y;
    }
    void SetCellsize(double size) { cellsize = size; }
    void SetNodata(double value) { nodataValue = value; }
    // Changes the count alone. A grid written afterwards needs rows of this length, or null in
    // their place.
    void SetColumns(int columns) { ncols = columns; }
    // The last active row moves along with the row count, so the whole grid stays active while
    // firstRow is 1.
    void SetRows(int rows) {
        nrows = rows;
        lastRow = rows;
    }
    void SetActiveRows(int first, int last) {
        firstRow = first;
        lastRow = last;
    }
    // Entries are indexed by row number, so the tests put an unused {0, -1} at index 0. The same
    // pair at a real row means that it has no valid column. The array belongs to the test and has
    // to outlive the writes that use it.
    void SetRanges(RowColumnRange* ranges) { rowColumnRanges = ranges; }
    void SetRelCellArea(double** grid) { relCellArea = grid; }
};

// A 3 x 4 grid with its own storage; rows can be removed (null).
class Grid {
  public:
    // Index 0 of both rows and columns is spare, hence the extra one in each dimension. Row 0
    // stays null, so a loop that starts at 0 by mistake meets a null row and not plausible values.
    explicit Grid(const std::array<std::array<double, kCols>, kRows>& values)
        : cells((kRows + 1) * (kCols + 1), 0.0), rows(kRows + 1, nullptr) {
        for (int r = 1; r <= kRows; ++r) {
            // Rows lie one after another in cells, 5 apart: row 2, column 3 is cells[2 * 5 + 3] =
            // cells[13] and gets values[1][2]. The pointers stay valid as long as cells is not
            // resized.
            rows[r] = &cells[r * (kCols + 1)];
            for (int c = 1; c <= kCols; ++c) rows[r][c] = values[r - 1][c - 1];
        }
    }
    // Hands out the storage itself, not a copy. WriteMaskedGrid changes cells through it, so a
    // test that needs the original values again builds a new Grid.
    double** data() { return rows.data(); }
    // Drops just the pointer; the numbers stay in cells but can no longer be reached through
    // data().
    void RemoveRow(int r) { rows[r] = nullptr; }

  private:
    std::vector<double> cells;
    std::vector<double*> rows;
};

using Values = std::array<std::array<double, kCols>, kRows>;

// The values are picked up again in several expectations: -3 is the minimum, 4e5 the maximum, and
// row 2, column 2 is nodata, which leaves 11 valid cells of 12. Just 0.001 changes when narrowed
// to float; the others are exact in single precision.
const Values kValues = {
    {{1.5, 2.25, -3.0, 4e5}, {0.001, kNodata, 7.0, 8.0}, {9.0, 10.0, 11.125, 12.0}}};

// Passing null as the new action makes sigaction a plain query, so asking for the handler does not
// alter it.
void (*CurrentSigint())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// Both first and count are in values, not bytes: first = 6 starts at byte 48 in double and byte 24
// in single precision. The memcpy avoids reading at an unaligned address, and floats are widened
// so that callers compare doubles in both cases. The string must reach to first + count values, as
// no length is checked here.
std::vector<double> BinaryValues(const std::string& bytes, bool doublePrecision, std::size_t first,
                                 std::size_t count) {
    std::vector<double> values;
    for (std::size_t i = first; i < first + count; ++i) {
        if (doublePrecision) {
            double v = 0.0;
            std::memcpy(&v, bytes.data() + i * 8, 8);
            values.push_back(v);
        } else {
            float v = 0.0f;
            std::memcpy(&v, bytes.data() + i * 4, 4);
            values.push_back(v);
        }
    }
    return values;
}

// Copies the memory of the elements as it is, in the byte order of the machine, so T has to be a
// plain number type.
template <class T>
std::string Bytes(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

class GridFiles : public ::testing::Test {
  protected:
    // The two nodata cells of the zone grid, row 1 column 4 and row 3 column 1, lie outside the
    // catchment. The fill tests put 50 and 60 there to see what becomes of them. The previous
    // directory is taken before the body changes it.
    GridFiles()
        : log(dir / "diag.xml", 4, console),
          object(log, dir.path().string() + "/"),
          pool(kGridPoolSize),
          zoneGrid({{{1, 1, 1, kNodata}, {1, 1, 1, 1}, {kNodata, 1, 1, 1}}}),
          previousDirectory(std::filesystem::current_path()) {
        // The nodata filling writes its log into the working directory.
        std::filesystem::current_path(dir.path());
        // Longer than 35 characters, so that the geometry failure shows just its end,
        // "rectory_name/zones_of_the_basin.asc".
        pool[1].fileName = "/data/basins/a_rather_long_directory_name/zones_of_the_basin.asc";
        pool[1].data = zoneGrid.data();
        object.SetGridPool(pool.data());
    }
    // The body runs before the members are destroyed, so the process has left the temporary
    // directory by the time dir goes. The handler is reset because a write leaves CtrlCHandler
    // installed and a failure leaves SIGINT ignored, which would carry over into the next test.
    ~GridFiles() override {
        std::filesystem::current_path(previousDirectory);
        RestoreDefaultCtrlC();
    }

    // Reads `name` into a new matrix.
    double** Read(const std::string& name, int fillcode = 0, bool neighbourFill = false,
                  double defaultValue = 0.0, bool readAllRows = true, bool extendRows = false) {
        // Starts as null because ReadGrid is asked, by the first true below, to make the matrix
        // itself. The false after it keeps progress lines off the console, whose text
        // ExpectFailure compares whole.
        double** grid = nullptr;
        object.ReadGrid(name, &grid, fillcode, true, false, defaultValue, neighbourFill,
                        readAllRows, extendRows);
        return grid;
    }

    // Runs `action`, which must fail with `code` and write `message` to the console.
    void ExpectFailure(const std::function<void()>& action, int code, const std::string& message) {
        // Emptied first so that the comparison covers the text of this action alone. Failures are
        // thrown as int codes; an exception of another type passes through and fails the test.
        // ADD_FAILURE does not throw, so the console and handler are checked even when nothing was
        // thrown.
        console.str("");
        try {
            action();
            ADD_FAILURE() << "no failure";
        } catch (int thrown) {
            EXPECT_EQ(thrown, code);
        }
        EXPECT_EQ(console.str(), message);
        // A failure leaves SIGINT ignored, unlike a successful read, after which the default
        // action is back.
        EXPECT_EQ(CurrentSigint(), SIG_IGN);
    }

    // The code `action` throws; 0 when it throws none.
    static int CodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // Compares exactly, nodata cells included, so expectations for single precision files must be
    // narrowed to float beforehand. The assertion covers the matrix pointer and leaves only this
    // function; the three row pointers have to be set.
    void ExpectGrid(double** grid, const Values& expected) {
        ASSERT_NE(grid, nullptr);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                EXPECT_EQ(grid[r][c], expected[r - 1][c - 1]) << "row " << r << ", column " << c;
            }
        }
    }

    std::string Path(const std::string& name) const { return dir / name; }

    // The order of these members matters: log is built from dir and console, and object from log
    // and dir. C++ initialises members in the order of declaration and destroys them in reverse,
    // so log and object are gone before the stream and directory they use.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    GridObject object;
    std::vector<GridPoolEntry> pool;
    Grid zoneGrid;
    std::filesystem::path previousDirectory;
};

// Numbers take their short form, 400000 for 4e5 and -3 for -3.0, with tabs between them. The
// header takes six lines, so row r of a written grid is element 6 + r - 1 when the text is split
// into lines.
const char kAsciiText[] =
    "ncols\t4\nnrows\t3\nxllcorner\t3400000.2\nyllcorner\t5200000\ncellsize\t100\n"
    "nodata_value\t-9999\n"
    "1.5\t2.25\t-3\t400000\n0.001\t-9999\t7\t8\n9\t10\t11.125\t12\n";

TEST_F(GridFiles, AsciiGridIsWrittenWithItsExactText) {
    Grid grid(kValues);
    object.WriteGrid("out.asc", grid.data(), true, false);
    EXPECT_EQ(ReadFile(Path("out.asc")), kAsciiText);
    // The handler is checked between the two calls because they leave different ones: the write
    // leaves CtrlCHandler installed, the read ends with the default action.
    EXPECT_EQ(CurrentSigint(), &CtrlCHandler);
    ExpectGrid(Read("out.asc"), kValues);
    EXPECT_EQ(CurrentSigint(), SIG_DFL);
}

// A grid of many rows is formatted a few rows per thread at a time: the
// file is the same for any thread count, its rows in order.
TEST_F(GridFiles, AsciiGridOfManyRowsIsTheSameForAnyThreadCount) {
    constexpr int kManyRows = 150;
    object.SetRows(kManyRows);
    std::vector<double> cells((kManyRows + 1) * (kCols + 1), 0.0);
    std::vector<double*> rows(kManyRows + 1, nullptr);
    for (int r = 1; r <= kManyRows; ++r) {
        rows[r] = &cells[static_cast<std::size_t>(r) * (kCols + 1)];
        // Eighths are exact in binary and print with at most three decimals, so the expected lines
        // can be spelled out: row 69 gives 69.125 to 69.5.
        for (int c = 1; c <= kCols; ++c) rows[r][c] = r + c / 8.0;
    }
    // An absent row amid the others has to keep its place as a line of nodata; if it were dropped,
    // the later rows would move up.
    rows[70] = nullptr;
    // The setting would otherwise stay in force for the tests that run afterwards.
    const int threadsBefore = omp_get_max_threads();
    std::vector<std::string> texts;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        const std::string name = "many" + std::to_string(threads) + ".asc";
        object.WriteGrid(name, rows.data(), true, false);
        texts.push_back(ReadFile(Path(name)));
    }
    omp_set_num_threads(threadsBefore);
    EXPECT_EQ(texts[0], texts[1]);
    const auto lines = Lines(texts[1]);
    ASSERT_EQ(lines.size(), 6u + kManyRows);
    EXPECT_EQ(lines[6], "1.125\t1.25\t1.375\t1.5");
    EXPECT_EQ(lines[6 + 68], "69.125\t69.25\t69.375\t69.5");
    EXPECT_EQ(lines[6 + 69], "-9999\t-9999\t-9999\t-9999");
    EXPECT_EQ(lines[6 + 149], "150.125\t150.25\t150.375\t150.5");
}

TEST_F(GridFiles, RoundTripsKeepValuesAndWriteHeaderStatistics) {
    struct Case {
        const char* name;
        bool ascii;
        bool doublePrecision;
        double cellsize;
        double xllcorner;
    };
    const std::vector<Case> cases = {
        {"ascii", true, false, 100.0, 3400000.2},
        {"double", false, true, 100.0, 3400000.2},
        {"single", false, false, 100.0, 3400000.2},
        // Neither the cell size nor the corner is a float.
        {"single, narrowed geometry", false, false, 0.1, 3456789.99},
    };
    // Statistics over the column ranges: row 1 all, row 2 columns 2..4, row 3 columns 1..3.
    std::vector<RowColumnRange> ranges = {{0, -1}, {1, 4}, {2, 4}, {1, 3}};
    // What the ranges leave of kValues: all four cells of row 1, then 7 and 8 of row 2, then 9, 10
    // and 11.125 of row 3. The ranges cut off 0.001 and 12, and the nodata cell in row 2 is
    // skipped although it lies within its range.
    const std::vector<double> counted = {1.5, 2.25, -3.0, 4e5, 7.0, 8.0, 9.0, 10.0, 11.125};
    double sum = 0.0;
    double squares = 0.0;
    for (double v : counted) {
        sum += v;
        squares += v * v;
    }
    const double n = static_cast<double>(counted.size());
    // Stored as count, minimum, maximum, sum, mean and sample standard deviation. Here the count
    // is 9, the sum 400045.875 and the mean about 44449.54; the deviation divides by n - 1 = 8.
    const std::vector<double> statistics = {
        n, -3.0, 4e5, sum, sum / n, std::sqrt((squares - sum * sum / n) / (n - 1))};
    object.SetRanges(ranges.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object.SetCellsize(c.cellsize);
        object.SetCorner(c.xllcorner, 5200000.0);
        Grid grid(kValues);
        object.WriteGrid("round.grd", grid.data(), c.ascii, c.doublePrecision);
        double** read = Read("round.grd");
        Values expected = kValues;
        // A single precision file gives back the nearest floats, so the expectation takes the same
        // detour. In practice this alters 0.001.
        if (!c.ascii && !c.doublePrecision) {
            for (auto& row : expected) {
                for (double& v : row) v = static_cast<float>(v);
            }
        }
        ExpectGrid(read, expected);
        // The text header ends with the nodata value and carries no statistics, so the byte checks
        // below concern binary files.
        if (c.ascii) continue;
        const std::string bytes = ReadFile(Path("round.grd"));
        const std::size_t width = c.doublePrecision ? 8 : 4;
        // Twelve header values and twelve cells make 24 values: 192 bytes in double, 96 in single
        // precision.
        ASSERT_EQ(bytes.size(), width * (12 + kRows * kCols));
        const std::vector<double> header = BinaryValues(bytes, c.doublePrecision, 0, 6);
        // Takes a value through the precision of the file and back to double. For the cell size
        // 0.1 this gives a slightly different number, which is what the header holds.
        const auto narrow = [&](double v) {
            return c.doublePrecision ? v : static_cast<double>(static_cast<float>(v));
        };
        EXPECT_EQ(header, (std::vector<double>{4, 3, narrow(c.xllcorner), 5200000.0,
                                               narrow(c.cellsize), kNodata}));
        // The first six header values describe the geometry, the next six are the statistics.
        const std::vector<double> written = BinaryValues(bytes, c.doublePrecision, 6, 6);
        for (std::size_t i = 0; i < 6; ++i) {
            // The tolerance is relative, as the expected figures are rounded and summed
            // separately. For the sum 400045.875 it is about 0.04, a little more than one float
            // step of 0.03125 at that size.
            EXPECT_NEAR(written[i], narrow(statistics[i]), std::abs(statistics[i]) * 1e-7) << i;
        }
        // The header of the object holds them too, with the corners as read.
        EXPECT_EQ(object.GetGridHeader()[kHeaderXllcorner], std::floor(narrow(c.xllcorner)));
    }
}

TEST_F(GridFiles, AbsentRowsAreWrittenAsNodata) {
    Grid grid(kValues);
    grid.RemoveRow(2);
    object.WriteGrid("absent.asc", grid.data(), true, false);
    EXPECT_EQ(Lines(ReadFile(Path("absent.asc")))[7], "-9999\t-9999\t-9999\t-9999");
    object.WriteGrid("absent.grd", grid.data(), false, true);
    double** read = Read("absent.grd");
    Values expected = kValues;
    expected[1] = {kNodata, kNodata, kNodata, kNodata};
    ExpectGrid(read, expected);
    // A binary grid of nodata cells only.
    grid.RemoveRow(1);
    grid.RemoveRow(3);
    object.WriteGrid("empty.grd", grid.data(), false, true);
    // With no valid cell, count, minimum, maximum and sum are 0, while mean and deviation are
    // nodata, since there is no count to divide by.
    EXPECT_EQ(BinaryValues(ReadFile(Path("empty.grd")), true, 6, 6),
              (std::vector<double>{0, 0, 0, 0, -9999, -9999}));
}

TEST_F(GridFiles, MaskedGridLeavesTheCallersGridMasked) {
    // Row 1 is kept whole. Row 2 keeps columns 2 and 3, of which column 2 was nodata already, so 7
    // remains. Row 3 has no valid column and becomes nodata throughout.
    std::vector<RowColumnRange> ranges = {{0, -1}, {1, 4}, {2, 3}, {0, -1}};
    object.SetRanges(ranges.data());
    Grid grid(kValues);
    object.WriteMaskedGrid("masked.asc", grid.data(), true, false);
    const Values masked = {{{1.5, 2.25, -3.0, 4e5},
                            {kNodata, kNodata, 7.0, kNodata},
                            {kNodata, kNodata, kNodata, kNodata}}};
    ExpectGrid(grid.data(), masked);
    ExpectGrid(Read("masked.asc"), masked);
    // The first call has overwritten cells of the other grid, so the binary write starts from
    // fresh values.
    Grid again(kValues);
    object.WriteMaskedGrid("masked.grd", again.data(), false, true);
    const std::vector<double> statistics = BinaryValues(ReadFile(Path("masked.grd")), true, 6, 4);
    // Five cells survive the mask, four of row 1 and the 7. Row 3 adds nothing although a row
    // without valid columns counts whole in the statistics, because its cells are nodata.
    EXPECT_EQ(statistics, (std::vector<double>{5, -3.0, 4e5, 1.5 + 2.25 - 3.0 + 4e5 + 7.0}));
}

TEST_F(GridFiles, RelativeCellAreasWeightTheStatistics) {
    std::vector<RowColumnRange> ranges = {{0, -1}, {1, 2}, {0, -1}, {3, 3}};
    object.SetRanges(ranges.data());
    // The 9s mark cells whose weight must not be used: those outside a range, and the whole of row
    // 2. One of them slipping in would show at once in the count.
    Grid weights({{{0.5, 0.25, 9, 9}, {9, 9, 9, 9}, {9, 9, 2.0, 9}}});
    object.SetRelCellArea(weights.data());
    Grid grid(kValues);
    object.WriteGrid("weighted.grd", grid.data(), false, true);
    // Row 2 has no valid column: all its columns count with weight 1.
    const double count = 0.5 + 0.25 + 3 + 2.0;
    // The parts are 0.75 + 0.5625 + 15.001 + 22.25 = 38.5635, over a count of 5.75. The count is
    // exact in binary and compared as such; the sum may round differently with the grouping used
    // here, so it gets a few units of slack.
    const double sum = 1.5 * 0.5 + 2.25 * 0.25 + (0.001 + 7 + 8) + 11.125 * 2.0;
    const std::vector<double> statistics = BinaryValues(ReadFile(Path("weighted.grd")), true, 6, 5);
    EXPECT_EQ(statistics[0], count);
    EXPECT_DOUBLE_EQ(statistics[3], sum);
    EXPECT_DOUBLE_EQ(statistics[4], sum / count);
    // Bit for bit what the object's own value statistics give for the same
    // cells in the same order.
    object.ResetStatistics(kNodata);
    // Pairs of value and weight, row by row. The nodata cell is passed in as well and has to be
    // skipped, or the count would be 6.75 instead of 5.75.
    const std::vector<std::pair<double, double>> cells = {
        {1.5, 0.5}, {2.25, 0.25}, {0.001, 1}, {kNodata, 1}, {7, 1}, {8, 1}, {11.125, 2.0}};
    for (const auto& [value, weight] : cells) object.AccumulateStatistics(value, weight);
    std::vector<double> expected(6);
    object.GetStatistics(expected[0], expected[1], expected[2], expected[3], expected[4],
                         expected[5]);
    EXPECT_EQ(BinaryValues(ReadFile(Path("weighted.grd")), true, 6, 6), expected);
}

TEST_F(GridFiles, KindTest) {
    std::vector<double> doubleHeader(12, 0.0);
    // The nodata value is the sixth header value, at byte 40 in double and byte 20 in single
    // precision. The kind test tells the two binary formats apart by where it finds -9999.
    doubleHeader[5] = kNodata;
    std::vector<float> singleHeader(12, 0.0f);
    singleHeader[5] = -9999.0f;
    std::vector<double> otherNodata = doubleHeader;
    otherNodata[5] = -99.0;
    struct Case {
        const char* name;
        std::string head;
        GridFileKind kind;
    };
    // The gif head is built from a C literal, so it ends before its first zero byte; those seven
    // bytes are enough for kGif. The text case shows that the leading word has to be in lower
    // case. One byte less than the 48 of a single header makes the kind unknown.
    const std::vector<Case> cases = {
        {"ascii", "ncols 4\n", GridFileKind::kAscii},
        {"double", Bytes(doubleHeader), GridFileKind::kDouble},
        {"single", Bytes(singleHeader), GridFileKind::kSingle},
        {"gif", "GIF89a\x04\x00\x03\x00", GridFileKind::kGif},
        {"binary nodata other than -9999", Bytes(otherNodata), GridFileKind::kUnknown},
        {"text", "NCOLS 4\n", GridFileKind::kUnknown},
        {"empty", "", GridFileKind::kUnknown},
        // -9999 as a sixth float, in a file too short for a double header.
        {"single header only", Bytes(singleHeader).substr(0, 48), GridFileKind::kSingle},
        {"shorter than a single header", Bytes(singleHeader).substr(0, 47), GridFileKind::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectGridFileKind(reinterpret_cast<const unsigned char*>(c.head.data()),
                                     c.head.size()),
                  c.kind);
    }
    WriteFile(Path("unknown.grd"), Bytes(otherNodata));
    ExpectFailure([&] { Read("unknown.grd"); }, kGridReadFailure,
                  "could not recognise file format (neither ascii, nor single, double, or GIF) "
                  "for " +
                      Path("unknown.grd") + "\n");
    // The signature is enough for the kind test, so the file gets as far as the GIF reader and
    // fails there, with a different message from that of an unknown kind.
    WriteFile(Path("image.gif"), "GIF89a\x04");
    ExpectFailure([&] { Read("image.gif"); }, kGridReadFailure,
                  "error reading GIF " + Path("image.gif") +
                      " (unexpected end of file in the logical screen descriptor)\n");
}

TEST_F(GridFiles, GifScreenTooLargeIsRefusedBeforeAllocating) {
    // 15 bytes that claim a 28515 x 28515 screen (found by fuzzing).
    WriteFile(Path("huge.gif"), std::string("GIF89a\x63\x6f\x63\x6f\x00\x00\x00,", 14));
    // GIF sizes are little-endian: bytes 63 6f are 0x6f63 = 28515. Squared that is 813105225
    // cells, far over the limit of 67108864. The length given with the literal keeps its zero
    // bytes in the file.
    ExpectFailure([&] { Read("huge.gif"); }, kGridReadFailure,
                  "error reading GIF " + Path("huge.gif") +
                      " (logical screen of 28515 x 28515 pixels is larger than 67108864 cells)\n");
}

TEST_F(GridFiles, GifImageThroughTheGridReader) {
    // A 5 x 3 image made by a real encoder, placed cell on cell over the model
    // grid; index v below the threshold maps to f1 exp(x1 v), above it to
    // f2 exp(x2 v), and index 0 stays 0.
    std::filesystem::copy_file(
        std::filesystem::path(QUELMO_SOURCE_DIR) / "tests/fixtures/gif/plain.gif",
        Path("plain.gif"));
    // The image has five columns; its three rows match the object already.
    object.SetColumns(5);
    GifSettings& gif = object.GetGifSettings();
    // Model cells are sampled at their lower-left corners, image cells at
    // their centres: half a cell apart.
    gif.originX = 3400000.2 - 50.0;
    gif.originY = 5200000.0 - 50.0;
    gif.cellSize = 100.0;
    // With exponents of 0 the exponential is 1, so f1 and f2 come out unchanged: a cell reads 2
    // below the threshold and 3 above it. The expected table therefore shows which branch a pixel
    // took, and 0 shows that index 0 bypasses both.
    gif.f1 = 2.0;
    gif.x1 = 0.0;
    gif.threshold = 7;
    gif.f2 = 3.0;
    gif.x2 = 0.0;
    double** grid = Read("plain.gif");
    const double expected[3][5] = {{0, 2, 2, 3, 3}, {3, 3, 3, 3, 2}, {2, 2, 2, 3, 2}};
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 5; ++c) EXPECT_EQ(grid[r][c], expected[r - 1][c - 1]) << r << "," << c;
    }
}

TEST_F(GridFiles, GeometryCheck) {
    struct Case {
        const char* name;
        std::string header;
        bool fits;
    };
    const std::string rest = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
    // The corner is compared by its integer part as well as by distance: 3400000.7 fits 3400000.2,
    // while 3400001 is refused although 0.8 is little against a cell of 100. A file's nodata may
    // be lower than the model's but not higher, and the cell size has no slack even for 0.0001.
    const std::vector<Case> cases = {
        {"same integer part of the corner",
         "ncols 4\nnrows 3\nxllcorner 3400000.7\nyllcorner 5200000\ncellsize 100\nnodata_value "
         "-9999\n",
         true},
        {"lower nodata value",
         "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nnodata_value "
         "-99999\n",
         true},
        {"other cell size",
         "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100.0001\nnodata_value "
         "-9999\n",
         false},
        {"other corner",
         "ncols 4\nnrows 3\nxllcorner 3400001\nyllcorner 5200000\ncellsize 100\nnodata_value "
         "-9999\n",
         false},
        {"higher nodata value",
         "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nnodata_value 0\n",
         false},
        {"more columns",
         "ncols 5\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nnodata_value "
         "-9999\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("g.asc"), c.header + rest);
        if (c.fits) {
            EXPECT_NE(Read("g.asc"), nullptr);
            // The header keeps the corner rounded down, also for the file that says 3400000.7.
            EXPECT_EQ(object.GetGridHeader()[kHeaderXllcorner], 3400000.0);
        } else {
            EXPECT_THROW(Read("g.asc"), int);
        }
    }
    WriteFile(Path("g.asc"),
              "ncols 5\nnrows 3\nxllcorner 3400000.7\nyllcorner 5200000\ncellsize 100.5\n"
              "nodata_value -9999\n" +
                  rest);
    // The last 35 characters of the zone grid's and of the file's name.
    const std::string name = Path("g.asc");
    const auto tail = [](const std::string& text) {
        return text.size() > 35 ? text.substr(text.size() - 35) : text;
    };
    // Each pair of numbers gives the model's value first and the file's second. Columns and cell
    // size are what differ here; the corners would pass. The header asks for 15 values and the
    // file has 12, yet geometry is what is reported, so it is checked before the cells are read.
    ExpectFailure([&] { Read("g.asc"); }, kGridGeometryFailure,
                  name + " has not the specified grid measures (in test_object)!\n" +
                      "rectory_name/zones_of_the_basin.asc " + tail(name) +
                      "\n4 5\n3 3\n3400000.2 3400000.7\n5200000 5200000\n100 100.5\n-9999 -9999\n");
}

TEST_F(GridFiles, AsciiHeaderWords) {
    const std::string rows = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
    // Words in any case after the leading "ncol" of the kind test, corners
    // given as cell centres.
    WriteFile(Path("centre.asc"),
              "ncols 4\nNROWS 3\nXLLCENTER 3400050.5\nyllcenter 5200050\nCellSize 100\n"
              "NODATA_value -9999\n" +
                  rows);
    double** grid = Read("centre.asc");
    // The last cell being right shows that the header took exactly its own words and left the
    // values unshifted.
    EXPECT_EQ(grid[3][4], 12.0);
    // Half a cell is taken off a centre: 3400050.5 - 50 = 3400000.5, which the header rounds down
    // to 3400000.
    EXPECT_EQ(object.GetGridHeader()[kHeaderXllcorner], 3400000.0);
    EXPECT_EQ(object.GetGridHeader()[kHeaderYllcorner], 5200000.0);

    struct Case {
        const char* name;
        std::string text;
        std::string message;  // after the file name
    };
    // The message quotes the word met in place of the expected one. Without the nodata line that
    // word is the first cell value, "1".
    const std::vector<Case> cases = {
        {"missing nodata line",
         "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\n" + rows,
         ": found \"1\" where \"nodata_value\" was expected\n"},
        {"other corner word",
         "ncols 4\nnrows 3\nxll 3400000\nyllcorner 5200000\ncellsize 100\nnodata_value -9999\n" +
             rows,
         ": found \"xll\" where \"xllcorner\" or \"xllcenter\" was expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("words.asc"), c.text);
        ExpectFailure([&] { Read("words.asc"); }, kGridReadFailure,
                      "error reading ascii grid header of " + Path("words.asc") + c.message);
    }
}

TEST_F(GridFiles, UnreadableContent) {
    const std::string header =
        "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nnodata_value "
        "-9999\n";
    // A valid double file: the first six values match the model and carry its nodata value, so
    // kind and geometry pass and the short body is what fails. The 1.0 left in the statistics and
    // cells has no bearing on the case.
    std::vector<double> binary(12 + kRows * kCols, 1.0);
    binary[0] = kCols;
    binary[1] = kRows;
    binary[2] = 3400000.0;
    binary[3] = 5200000.0;
    binary[4] = 100.0;
    binary[5] = kNodata;
    std::vector<double*> nullRows(kRows + 1, nullptr);
    // ReadGrid takes the address of the matrix pointer, so a named pointer is needed. The matrix
    // exists but its rows are null, which is a different failure from giving no matrix.
    double** nullRowGrid = nullRows.data();
    struct Case {
        const char* name;
        std::string content;
        std::function<void()> read;
        std::string message;  // {} stands for the file name
    };
    // Header numbers are counted from 1, so #1 is ncols and #3 is xllcorner; cell positions count
    // from 1 too. Twenty doubles are the header and two full rows, so the binary case lacks row 3.
    // The last two cases hold a header alone, since the missing memory is reported before a cell
    // is needed.
    const std::vector<Case> cases = {
        {"header number", "ncols x\n", [&] { Read("bad"); },
         "error reading ascii value #1 from {}\n"},
        {"header cut short", "ncols 4\nnrows 3\n", [&] { Read("bad"); },
         "error reading ascii value #3 from {}\n"},
        {"value", header + "1 2 3 4\n5 6 x 8\n9 10 11 12\n", [&] { Read("bad"); },
         "error reading ascii grid {} in ASCII-Format in row 2, col 3: could not read \"x\"\n"},
        // Once read as 7 and -8 from one word, which shifted every later cell.
        {"two numbers in one word", header + "1 2 3 4\n5 6 7-8 8\n9 10 11 12\n",
         [&] { Read("bad"); },
         "error reading ascii grid {} in ASCII-Format in row 2, col 3: could not read \"7-8\"\n"},
        {"number with a unit", header + "1 2 3 4\n5 6 7 8\n9 10 11 12m\n", [&] { Read("bad"); },
         "error reading ascii grid {} in ASCII-Format in row 3, col 4: could not read \"12m\"\n"},
        {"more values than ncols x nrows", header + "1 2 3 4 0\n5 6 7 8 0\n9 10 11 12 0\n",
         [&] { Read("bad"); },
         "error reading ascii grid {}: the file holds more than 4 x 3 values\n"},
        {"text after the last value", header + "1 2 3 4\n5 6 7 8\n9 10 11 12\nend\n",
         [&] { Read("bad"); },
         "error reading ascii grid {}: the file holds more than 4 x 3 values\n"},
        {"too few values", header + "1 2 3 4\n5 6 7 8\n9 10\n", [&] { Read("bad"); },
         "error reading ascii grid {} in ASCII-Format in row 3, col 3\n"},
        {"binary rows cut short", Bytes(binary).substr(0, 8 * 20), [&] { Read("bad"); },
         "error reading double grid {}\n"},
        {"no matrix given", header,
         [&] { object.ReadGrid("bad", nullptr, 0, false, false, 0.0, false, true, false); },
         "error reading grid {} no memory allocated (pointer given to function is NULL)\n"},
        {"null row of the caller's matrix", header,
         [&] { object.ReadGrid("bad", &nullRowGrid, 0, false, false, 0.0, false, true, false); },
         "error reading grid {} no memory allocated for row 1 (row pointer given to function is "
         "NULL)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("bad"), c.content);
        std::string message = c.message;
        // Replaces the first {} and needs one in the message: without it find gives npos and
        // replace throws.
        message.replace(message.find("{}"), 2, Path("bad"));
        ExpectFailure(c.read, kGridReadFailure, message);
    }
}

TEST_F(GridFiles, BinaryGridReadForTheActiveRows) {
    Grid grid(kValues);
    object.WriteGrid("rows.grd", grid.data(), false, false);
    // With row 2 alone active, the read yields just that row; extendRows adds one on either side,
    // which makes rows 1 to 3.
    object.SetActiveRows(2, 2);
    struct Case {
        bool extendRows;
        int first;
        int last;
    };
    for (const Case& c : {Case{false, 2, 2}, Case{true, 1, 3}}) {
        SCOPED_TRACE(c.extendRows);
        double** read = Read("rows.grd", 0, false, 0.0, false, c.extendRows);
        for (int r = 1; r <= kRows; ++r) {
            if (r < c.first || r > c.last) {
                // Rows that are not read stay null in the matrix, so callers have to keep to the
                // rows they asked for.
                EXPECT_EQ(read[r], nullptr) << r;
                continue;
            }
            ASSERT_NE(read[r], nullptr);
            for (int col = 1; col <= kCols; ++col) {
                EXPECT_EQ(read[r][col], static_cast<float>(kValues[r - 1][col - 1]));
            }
        }
    }
    // An ASCII grid is always read whole.
    object.WriteGrid("rows.asc", grid.data(), true, false);
    ExpectGrid(Read("rows.asc", 0, false, 0.0, false, false), kValues);
}

TEST_F(GridFiles, OpenRetries) {
    const std::string name = Path("late.asc");
    std::string retries;
    // The count in the message runs from 5 down to 1, one line per wait, and a sixth failed
    // attempt ends the matter.
    for (int left = 5; left >= 1; --left) {
        retries += "error opening " + name +
                   ". Will try again in 200 ms... (retriesleft = " + std::to_string(left) + ")\n";
    }
    const auto start = std::chrono::steady_clock::now();
    ExpectFailure([&] { Read("late.asc"); }, kGridOpenFailure,
                  retries + "still error opening " + name + " - no retry.\n");
    // Five waits of 200 ms make at least one second. No upper limit is set, as a busy machine may
    // take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    // A file that appears after the second attempt is read.
    console.str("");
    // Attempts fall at about 0, 200 and 400 ms, so a file that appears at 300 ms is normally found
    // by the third.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteFile(Path("late.tmp"), kAsciiText);
        // The text is written under another name and then renamed within the directory. The reader
        // therefore finds either no file or the complete one, not a half-written text.
        std::filesystem::rename(Path("late.tmp"), name);
    });
    double** grid = nullptr;
    // An exception must not get past this line, because destroying a thread that has not been
    // joined ends the process.
    EXPECT_NO_THROW(grid = Read("late.asc"));
    writer.join();
    ExpectGrid(grid, kValues);
    // At least the first attempt failed; how many more did depends on timing.
    const auto lines = Lines(console.str());
    const auto expected = Lines(retries);
    ASSERT_GE(lines.size(), 1u);
    // Two lines are usual; up to four leave room for a writer that starts late. Whatever their
    // number, they have to be the first lines of the full sequence.
    ASSERT_LE(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

}  // namespace

namespace {

// Ends right after "nodata_value ", so a case adds its own nodata value and then the rows.
const std::string kFillHeader =
    "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nnodata_value ";

TEST_F(GridFiles, NodataHolesInsideTheCatchmentAreFilled) {
    const std::string holes = "5 -9999 7 50\n-9999 2 3 4\n60 8 -9999 9\n";
    constexpr double N = kNodata;
    struct Case {
        const char* name;
        std::string file;
        int fillcode;
        bool neighbourFill;
        Values expected;
    };
    // Holes are nodata cells where the zone grid has a value. Filling them also turns 50 and 60,
    // which lie outside the zone, into nodata; in the case without holes both survive. Fill code 2
    // takes the default even though neighbours are allowed. In the last case -99999 is a hole at
    // row 2, column 1 and becomes 0.5, while at row 1, column 4 it lies outside and becomes the
    // model's -9999.
    const std::vector<Case> cases = {
        {"neighbours",
         kFillHeader + "-9999\n" + holes,
         1,
         true,
         {{{5, 5, 7, N}, {5, 2, 3, 4}, {N, 8, 3, 9}}}},
        {"fill code 1 without neighbours takes the default",
         kFillHeader + "-9999\n" + holes,
         1,
         false,
         {{{5, 0.5, 7, N}, {0.5, 2, 3, 4}, {N, 8, 0.5, 9}}}},
        {"fill code 2 takes the default",
         kFillHeader + "-9999\n" + holes,
         2,
         true,
         {{{5, 0.5, 7, N}, {0.5, 2, 3, 4}, {N, 8, 0.5, 9}}}},
        {"no hole keeps the values outside",
         kFillHeader + "-9999\n5 6 7 50\n1 2 3 4\n60 8 9 9\n",
         1,
         true,
         {{{5, 6, 7, 50}, {1, 2, 3, 4}, {60, 8, 9, 9}}}},
        {"the file's own nodata value",
         kFillHeader + "-99999\n5 6 7 -99999\n-99999 2 3 4\n60 8 9 9\n",
         2,
         false,
         {{{5, 6, 7, N}, {0.5, 2, 3, 4}, {N, 8, 9, 9}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("fill.asc"), c.file);
        ExpectGrid(Read("fill.asc", c.fillcode, c.neighbourFill, 0.5), c.expected);
    }
}

TEST_F(GridFiles, NeighbourFillEntriesAndModuleLog) {
    WriteFile(Path("fill.asc"), kFillHeader + "-9999\n5 -9999 7 50\n-9999 2 3 4\n60 8 -9999 9\n");
    const std::string name = Path("fill.asc");
    double** grid = nullptr;
    object.ReadGrid("fill.asc", &grid, 1, true, true, 0.0, true, false, false);
    // Here y is the row and x the column, both from 1, in row order. The hole at row 3, column 3
    // gets 3 from the cell right above it; the one at row 1, column 2 has no row above and gets 5
    // from its left.
    EXPECT_EQ(console.str(), "reading " + name + " for test_object...\n... " + name +
                                 " checking nodata values and replace\n" + "y: 1 x: 2in " + name +
                                 ": -9999 replaced by 5\n" + "y: 2 x: 1in " + name +
                                 ": -9999 replaced by 5\n" + "y: 3 x: 3in " + name +
                                 ": -9999 replaced by 3\n" + "In " + name +
                                 ": 3 nodata values replaced!\n");
    // The same replacements go to the log file in another form: values with six decimals, and
    // other spacing and line ends. Both texts are compared whole, so a change to one format does
    // not carry over to the other.
    EXPECT_EQ(ReadFile(Path("modell_0.log")),
              "y: 1 x: 2  in " + name + " -9999.000000 replaced by 5.000000!\n" + "y: 2 x: 1  in " +
                  name + " -9999.000000 replaced by 5.000000!\n" + "y: 3 x: 3  in " + name +
                  " -9999.000000 replaced by 3.000000!\n" + "in " + name +
                  ": 3 nodata values replaced!\n\n");
}

TEST_F(GridFiles, NeighbourSearchScansATriangleFromAbove) {
    Grid everywhere({{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}});
    // With values in the whole zone grid, no cell counts as outside and each nodata cell is a
    // hole. The entry points at a local grid, which has to live until the last read of this test.
    pool[1].data = everywhere.data();
    // The hole at row 2, column 2 finds 33 below-left before 100 above-left:
    // its window at distance 1 holds column 2 of row 1, columns 1..3 of row 2
    // and columns 1..4 of row 3.
    WriteFile(Path("tri.asc"),
              kFillHeader +
                  "-9999\n100 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n33 -9999 "
                  "-9999 -9999\n");
    double** grid = Read("tri.asc", 1, true);
    EXPECT_EQ(grid[1][2], 100.0);
    EXPECT_EQ(grid[2][1], 100.0);
    // Also shows that filled holes do not serve as sources. Row 1, column 2 and row 2, column 1
    // both end up as 100 and lie in this window ahead of the 33, but they were nodata in the file.
    EXPECT_EQ(grid[2][2], 33.0);
    // Within distance 1 of this cell the file has no value, so the window has to grow before it
    // reaches the 100 in column 1.
    EXPECT_EQ(grid[1][3], 100.0);

    WriteFile(Path("hole.asc"),
              kFillHeader +
                  "-9999\n-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n-9999 "
                  "-9999 -9999 -9999\n");
    const std::string name = Path("hole.asc");
    // With no value in the whole file the search fails at the first hole, row 1, column 1, and the
    // read is given up.
    ExpectFailure([&] { Read("hole.asc", 1, true); }, kGridHoleFailure,
                  "In " + name + " is a too big hole at x/y = 1/1!\n");
    EXPECT_NE(
        ReadFile(Path("modell_0.log")).find("In " + name + " is a too big hole at x/y = 1/1\n!\n"),
        std::string::npos);
    // Without the neighbour search the same hole takes the default value.
    double** filled = Read("hole.asc", 1, false, 2.5);
    EXPECT_EQ(filled[2][3], 2.5);
}

TEST_F(GridFiles, WriteFailures) {
    Grid grid(kValues);
    const std::string missing = Path("missing/out.grd");
    struct Case {
        const char* name;
        std::string path;
        bool ascii;
        int columns;
        int code;
        std::string message;
    };
    // Writes to /dev/full fail as on a full disk, but only once buffered text is passed on. Three
    // short text rows stay in the buffer until the file is closed, so the close reports the
    // failure; a row of 4000 columns outgrows the buffer and fails at its own write. The absolute
    // path is used as given, without the object's directory in front.
    const std::vector<Case> cases = {
        {"ascii file cannot be created", missing, true, kCols, kGridCreateFailure,
         "error creating " + missing + " for writing in text mode.\n"},
        {"binary file cannot be created", missing, false, kCols, kGridCreateFailure,
         "error creating " + missing + " for writing in binary mode.\n"},
        {"buffered ascii text fails at the close", "/dev/full", true, kCols,
         kGridWrittenCloseFailure, "error closing /dev/full\n"},
        // Going back to the statistics in the header writes out the buffer.
        {"binary values fail when the statistics are written", "/dev/full", false, kCols,
         kWriteFailure, "write error /dev/full ! (18)\n"},
        {"a long row fails at its write", "/dev/full", true, 4000, kWriteFailure,
         "write error /dev/full ! (18)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, since the object is shared and the last case needs 4000 columns.
        object.SetColumns(c.columns);
        ExpectFailure(
            [&] {
                // The Grid has rows of four columns, so the case with 4000 passes null instead of
                // letting the writer run past its storage.
                object.WriteGrid(c.path, c.columns == kCols ? grid.data() : nullptr, c.ascii, true);
            },
            c.code, c.message);
    }
}

TEST_F(GridFiles, GridWrittenByGdalIsRead) {
    double** grid = Read(std::string(QUELMO_SOURCE_DIR) + "/tests/fixtures/gdal_aaigrid.asc");
    // GDAL writes the float32 value nearest to 0.001 with all its digits.
    Values expected = kValues;
    expected[1][0] = static_cast<float>(0.001);
    ExpectGrid(grid, expected);
}

// Runs a shell command, standard output into `output`; false when it failed.
bool RunCommand(const std::string& command, const std::string& output) {
    // Standard error goes to the same file, so a failed assertion can print what the tool said.
    // The shell gets both strings unquoted, so paths in them must be free of spaces.
    return std::system((command + " > " + output + " 2>&1").c_str()) == 0;
}

TEST_F(GridFiles, GdalReadsTheWrittenAsciiGrid) {
    if (!quelmo_test::UseTool("gdalinfo") || !quelmo_test::UseTool("gdal_translate")) {
        GTEST_SKIP() << "GDAL is not installed";
    }
    Grid grid(kValues);
    object.WriteGrid("ours.asc", grid.data(), true, false);
    ASSERT_TRUE(RunCommand("gdal_translate -q -of XYZ " + Path("ours.asc") + " " + Path("ours.xyz"),
                           Path("translate.txt")))
        << ReadFile(Path("translate.txt"));
    // Cell centres, row 1 (the northernmost) first.
    std::istringstream xyz(ReadFile(Path("ours.xyz")));
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
            double x = 0.0;
            double y = 0.0;
            double z = 0.0;
            ASSERT_TRUE(xyz >> x >> y >> z) << "row " << r << ", column " << c;
            // The first cell has its centre at x = 3400050.2 and y = 5200000 + 2.5 * 100 =
            // 5200250. The .2 has no exact binary form, hence the tolerance for x, while y is a
            // whole number. Values are compared as floats because of 0.001.
            EXPECT_NEAR(x, 3400000.2 + (c - 0.5) * 100.0, 1e-6);
            EXPECT_EQ(y, 5200000.0 + (kRows - r + 0.5) * 100.0);
            EXPECT_FLOAT_EQ(z, kValues[r - 1][c - 1]);
        }
    }
    ASSERT_TRUE(RunCommand("gdalinfo -stats " + Path("ours.asc"), Path("info.txt")));
    const std::string info = ReadFile(Path("info.txt"));
    EXPECT_NE(info.find("Minimum=-3.000, Maximum=400000.000"), std::string::npos) << info;
    EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
    // Eleven of twelve cells are valid, 91.67 percent, so GDAL has recognised the nodata cell.
    EXPECT_NE(info.find("STATISTICS_VALID_PERCENT=91.67"), std::string::npos) << info;
}

// Projected coordinates with seven significant digits and more: the header
// must carry them exactly, or the grid is shifted against its inputs and
// the model refuses its own output.
TEST_F(GridFiles, GeoreferenceOfProjectedCoordinatesIsWrittenExactly) {
    object.SetCorner(3456789.5, 5432101.25);
    object.SetCellsize(12.5);
    Grid grid(kValues);
    object.WriteGrid("geo.asc", grid.data(), true, false);
    const std::string text = ReadFile(Path("geo.asc"));
    EXPECT_TRUE(
        text.starts_with("ncols\t4\nnrows\t3\nxllcorner\t3456789.5\nyllcorner\t5432101.25\n"
                         "cellsize\t12.5\nnodata_value\t-9999\n1.5\t2.25\t-3\t400000\n"))
        << text;
    ExpectGrid(Read("geo.asc"), kValues);
    EXPECT_EQ(object.GetGridHeader()[kHeaderCellsize], 12.5);
    // The skip comes after the checks that need no tool, so the text and the read are tested on a
    // machine without GDAL too.
    if (!quelmo_test::UseTool("gdalinfo")) GTEST_SKIP() << "GDAL is not installed";
    ASSERT_TRUE(RunCommand("gdalinfo " + Path("geo.asc"), Path("info.txt")));
    const std::string info = ReadFile(Path("info.txt"));
    // Upper-left corner: 5432101.25 + 3 rows of 12.5 m.
    EXPECT_NE(info.find("Origin = (3456789.500000000000000,5432138.750000000000000)"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Pixel Size = (12.500000000000000,-12.500000000000000)"), std::string::npos)
        << info;
}

// Grids in degrees: a corner almost a whole unit away has the same floor,
// but lies 90 cells off; half a cell is the most a corner may differ.
TEST_F(GridFiles, CornersMustAgreeWithinHalfACell) {
    object.SetCorner(8.0, 47.0);
    object.SetCellsize(0.01);
    const std::string rows = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
    struct Case {
        const char* name;
        const char* corners;
        bool fits;
    };
    // A corner has to pass both rules. 8.004 is 0.004 off, under the half cell of 0.005, and fits.
    // 47.0051 has the same integer part as 47 but is 0.0051 off and is refused.
    const std::vector<Case> cases = {
        {"same corners", "xllcorner 8\nyllcorner 47\n", true},
        {"x within half a cell", "xllcorner 8.004\nyllcorner 47\n", true},
        {"x 0.9 degrees off", "xllcorner 8.9\nyllcorner 47\n", false},
        {"y just beyond half a cell", "xllcorner 8\nyllcorner 47.0051\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("deg.asc"), std::string("ncols 4\nnrows 3\n") + c.corners +
                                       "cellsize 0.01\nnodata_value -9999\n" + rows);
        EXPECT_EQ(CodeOf([&] { Read("deg.asc"); }), c.fits ? 0 : kGridGeometryFailure);
    }
}

// Cells holding the file's own nodata take the model's on every read, with
// or without a fill code.
TEST_F(GridFiles, FileNodataBecomesTheModelsNodata) {
    // Both values are below -9999, so the geometry check lets them pass. They are kept as text so
    // that header and cells carry the same characters and give the same number when read.
    for (const char* nodata : {"-32768", "-3.4028235e+38"}) {
        SCOPED_TRACE(nodata);
        const std::string n = nodata;
        WriteFile(Path("dem.asc"),
                  "ncols 4\nnrows 3\nxllcorner 3400000.2\nyllcorner 5200000\n"
                  "cellsize 100\nnodata_value " +
                      n + "\n" + n + " 410 420 " + n + "\n430 440 450 460\n" + n +
                      " 470 480 490\n");
        ExpectGrid(
            Read("dem.asc"),
            {{{kNodata, 410, 420, kNodata}, {430, 440, 450, 460}, {kNodata, 470, 480, 490}}});
    }
}

// A model whose nodata is not -9999 reads back the binary grids it writes.
TEST_F(GridFiles, BinaryGridsOfAModelWithAnotherNodata) {
    object.SetNodata(-32768.0);
    Values values = kValues;
    // The nodata cell has to change along with the model, or -9999 would be written as an ordinary
    // value.
    values[1][1] = -32768.0;
    for (const bool doublePrecision : {true, false}) {
        SCOPED_TRACE(doublePrecision ? "double" : "single");
        Grid grid(values);
        object.WriteGrid("other.bin", grid.data(), false, doublePrecision);
        const std::string head = ReadFile(Path("other.bin")).substr(0, kGridKindTestBytes);
        const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
        const GridFileKind kind = doublePrecision ? GridFileKind::kDouble : GridFileKind::kSingle;
        // The kind test looks for the nodata value it is given, and for -9999 when none is given.
        // The same bytes are therefore a known kind for this model and unknown by default, so the
        // reader has to pass on the model's value for the read below to work.
        EXPECT_EQ(DetectGridFileKind(bytes, head.size(), -32768.0), kind);
        EXPECT_EQ(DetectGridFileKind(bytes, head.size()), GridFileKind::kUnknown);
        Values expected = values;
        if (!doublePrecision) expected[1][0] = static_cast<float>(0.001);
        ExpectGrid(Read("other.bin"), expected);
    }
}

}  // namespace
