/*
 * Checks that stacks, grids with several levels per cell, survive being written by WriteStack and
 * read back by ReadStack as ASCII, double or single precision files. The fixture holds one model
 * object whose geometry goes into the header on writing and is compared with the header on
 * reading, so tests change that geometry between the two calls to provoke or rule out a mismatch.
 * Failures arrive as thrown int codes with a console message, and both are compared exactly. The
 * SIGINT handler is state of the whole process that reading and writing change, so the fixture
 * restores it after each test.
 */
#include "framework/stack_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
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

// A model object of a 3 x 4 model grid reading and writing in `directory`.
class StackObject : public modelobject {
  public:
    StackObject(DiagnosticsLog& diagnostics, const std::string& directory)
        : modelobject(diagnostics, "", 0, true, true, directory.c_str(), directory.c_str(), nullptr,
                      nullptr, nullptr, 0, nullptr) {
        name = "stack_test";
        SetGeometry(4, 3);
        // Chosen so that single precision cannot hold it: singles of this size lie 0.25 apart, so
        // a single precision file stores 3400000.25.
        xllcorner = 3400000.2;
        yllcorner = 5200000.0;
        cellsize = 100.0;
        nodataValue = kNodata;
    }
    // Also makes all rows active, so SetActiveRows has to be called after this, not before.
    void SetGeometry(int columns, int rows) {
        ncols = columns;
        nrows = rows;
        firstRow = 1;
        lastRow = rows;
    }
    void SetCorner(double x) { xllcorner = x; }
    void SetCellsize(double size) { cellsize = size; }
    void SetNodata(double value) { nodataValue = value; }
    void SetActiveRows(int first, int last) {
        firstRow = first;
        lastRow = last;
    }
    int Columns() const { return ncols; }
    int RowCount() const { return nrows; }
};

// With a null new action, sigaction only reports the current handler and changes nothing.
void (*CurrentSigint())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

template <class T>
std::string Bytes(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// The index counts values of type T, not bytes: index 12 of doubles starts at byte 96. Copying the
// bytes avoids reading a T through a pointer that may not be aligned for it.
template <class T>
T ValueAt(const std::string& bytes, std::size_t index) {
    T value{};
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

// The value the tests put in cell (r, c) at level k; cell (2, 3) holds
// numbers that single precision cannot hold.
double CellValue(int r, int c, int k) {
    // Elsewhere the value spells out its place, so a misplaced cell shows at once: row 3, column
    // 4, level 1 gives 3401.25. The fraction 0.25 is exact in single precision too, which lets one
    // expected value serve all forms.
    if (r == 2 && c == 3) return k == 0 ? 0.1 : -2.5e-7 * k;
    return 1000.0 * r + 100.0 * c + k + 0.25;
}

class StackFiles : public ::testing::Test {
  protected:
    StackFiles()
        : log(dir / "diag.xml", 4, console),
          object(log, dir.path().string() + "/"),
          pool(kGridPoolSize) {
        // The geometry failure message quotes the end of this name, so it is made longer than the
        // part that is quoted.
        pool[1].fileName = "/data/basins/a_rather_long_directory_name/zones_of_the_basin.asc";
        // The pool gets its full size in the constructor and must not grow afterwards, because
        // growing could move the entries away from this pointer.
        object.SetGridPool(pool.data());
    }
    // A failed read or write leaves SIGINT ignored; without this the next test would start in that
    // state.
    ~StackFiles() override { RestoreDefaultCtrlC(); }

    // A stack of the object's geometry with levels 0..lastLevel.
    StackStorage MakeStack(int lastLevel) {
        // Rows and columns count from 1 but levels from 0, so a cell has lastLevel + 1 values. The
        // geometry is taken from the object at this moment, so SetGeometry must come first.
        StackStorage stack = AllocateStack(log, 1, object.RowCount(), 1, object.Columns(),
                                           lastLevel, object.RowCount());
        for (int r = 1; r <= object.RowCount(); ++r) {
            for (int c = 1; c <= object.Columns(); ++c) {
                for (int k = 0; k <= lastLevel; ++k) stack[r][c][k] = CellValue(r, c, k);
            }
        }
        return stack;
    }

    // Runs `action`, which must fail with `code` and write `message`.
    void ExpectFailure(const std::function<void()>& action, int code, const std::string& message) {
        // Emptied so that the comparison below sees the text of this action alone, without what
        // earlier reads and writes reported.
        console.str("");
        try {
            action();
            ADD_FAILURE() << "no failure";
        } catch (int thrown) {
            EXPECT_EQ(thrown, code);
        }
        EXPECT_EQ(console.str(), message);
        // This differs from success, where a write leaves CtrlCHandler installed and a read leaves
        // the default.
        EXPECT_EQ(CurrentSigint(), SIG_IGN);
    }

    // Returns the number of the last level, not the count of levels, and hands the rows over
    // through `stack`.
    int Read(const std::string& fileName, double**** stack, bool readAllRows = true) {
        return object.ReadStack(fileName, stack, readAllRows);
    }

    std::string Path(const std::string& fileName) const { return dir / fileName; }

    // The order of declaration matters: log needs dir and console, and object needs log and dir.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StackObject object;
    std::vector<GridPoolEntry> pool;
};

struct Form {
    const char* label;
    bool ascii;
    bool doublePrecision;
};
const Form kForms[] = {{"ascii", true, false}, {"double", false, true}, {"single", false, false}};

TEST_F(StackFiles, RoundTripsKeepValuesAndLevels) {
    for (const Form& form : kForms) {
        for (int lastLevel : {0, 2}) {
            SCOPED_TRACE(std::string(form.label) + ", last level " + std::to_string(lastLevel));
            StackStorage stack = MakeStack(lastLevel);
            object.WriteStack("round.stk", stack, lastLevel, form.ascii, form.doublePrecision);
            EXPECT_EQ(CurrentSigint(), &CtrlCHandler);
            // The last level travels in the standard deviation slot of the grid header, so it is
            // checked there after writing and again after reading.
            EXPECT_EQ(object.GetGridHeader()[kHeaderStdDev], lastLevel);
            double*** read = nullptr;
            EXPECT_EQ(Read("round.stk", &read), lastLevel);
            EXPECT_EQ(CurrentSigint(), SIG_DFL);
            ASSERT_NE(read, nullptr);
            for (int r = 1; r <= 3; ++r) {
                for (int c = 1; c <= 4; ++c) {
                    for (int k = 0; k <= lastLevel; ++k) {
                        const double value = CellValue(r, c, k);
                        // The single form is expected to return the nearest single, so 0.1 comes
                        // back as about 0.1000000015. ASCII must return the very same double,
                        // which fails if the text is written with too few digits.
                        const double expected =
                            form.ascii || form.doublePrecision ? value : static_cast<float>(value);
                        EXPECT_EQ(read[r][c][k], expected) << r << "/" << c << "/" << k;
                    }
                }
            }
            const GridHeader& header = object.GetGridHeader();
            EXPECT_EQ(header[kHeaderNcols], 4);
            EXPECT_EQ(header[kHeaderNrows], 3);
            EXPECT_EQ(header[kHeaderStdDev], lastLevel);
        }
    }
}

TEST_F(StackFiles, AsciiStackHasTwelveHeaderLinesAndOneValuePerLine) {
    StackStorage stack = MakeStack(0);
    object.WriteStack("one.stk", stack, 0, true, false);
    // numlevels is 0 for a stack of one level because it holds the last level number. The count,
    // minimum, maximum, sum and average stay 0 whatever the cells hold.
    std::string expected =
        "stack_ncols\t4\nnrows\t3\nxll\t3400000.2\nyll\t5200000\ncs\t100\nnodata\t-9999\ncnt\t0\n"
        "min\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t0\n"
        "1100.25\n1200.25\n1300.25\n1400.25\n"
        "2100.25\n2200.25\n0.1\n2400.25\n"
        "3100.25\n3200.25\n3300.25\n3400.25\n";
    EXPECT_EQ(ReadFile(Path("one.stk")), expected);

    stack = MakeStack(2);
    object.WriteStack("three.stk", stack, 2, true, false);
    const std::vector<std::string> lines = Lines(ReadFile(Path("three.stk")));
    // 12 header lines and 36 values. Cell (2, 3) is the seventh cell, so six cells of three levels
    // precede it and its values start at line index 12 + 18 = 30.
    ASSERT_EQ(lines.size(), 12u + 3 * 4 * 3);
    EXPECT_EQ(lines[11], "numlevels\t2");
    // Row 2, column 3: levels 0, 1 and 2.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 12 + 18, lines.begin() + 12 + 21),
              (std::vector<std::string>{"0.1", "-2.5e-07", "-5e-07"}));
}

TEST_F(StackFiles, BinaryStackLayout) {
    StackStorage stack = MakeStack(2);
    for (const Form& form : {kForms[1], kForms[2]}) {
        SCOPED_TRACE(form.label);
        object.WriteStack("layout.stk", stack, 2, false, form.doublePrecision);
        const std::string bytes = ReadFile(Path("layout.stk"));
        const std::size_t width = form.doublePrecision ? 8 : 4;
        // 48 values in all, which makes 384 bytes in double and 192 in single precision, with no
        // padding or markers between them.
        ASSERT_EQ(bytes.size(), width * (12 + 3 * 4 * 3));
        const auto value = [&](std::size_t i) {
            return form.doublePrecision ? ValueAt<double>(bytes, i)
                                        : static_cast<double>(ValueAt<float>(bytes, i));
        };
        // Sends an expected value through single precision when the file did the same, since
        // 3400000.2 would otherwise never equal the stored 3400000.25.
        const auto narrow = [&](double v) {
            return form.doublePrecision ? v : static_cast<double>(static_cast<float>(v));
        };
        const std::vector<double> header = {
            4, 3, narrow(3400000.2), 5200000.0, 100, kNodata, 0, 0, 0, 0, 0, 2};
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(value(i), header[i]) << "header " << i;
        // Row by row, column by column, the levels of a cell together.
        EXPECT_EQ(value(12), narrow(1100.25));
        // Level k of cell (r, c) is value 12 + ((r - 1) * 4 + (c - 1)) * 3 + k. Cell (1, 2)
        // therefore starts at 15, and the last value, 47, is level 2 of cell (3, 4).
        EXPECT_EQ(value(13), narrow(1101.25));
        EXPECT_EQ(value(15), narrow(1200.25));
        EXPECT_EQ(value(12 + 3 * 4 * 3 - 1), narrow(3402.25));
    }
}

TEST_F(StackFiles, AbsentRowsAreWrittenAsNodata) {
    StackStorage stack = MakeStack(1);
    // `rows` points at the row pointers of `stack` itself, so clearing an entry takes the row out
    // of the stack. The pointer is kept in `second` and put back at the end.
    double*** rows = stack;
    double** second = rows[2];
    rows[2] = nullptr;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.label);
        object.WriteStack("absent.stk", stack, 1, form.ascii, form.doublePrecision);
        double*** read = nullptr;
        Read("absent.stk", &read);
        EXPECT_EQ(read[2][1][0], kNodata);
        EXPECT_EQ(read[2][4][1], kNodata);
        // Row 3 has its own values only if the absent row still takes up its full length in the
        // file.
        EXPECT_EQ(read[3][1][1], 3101.25);
    }
    rows[2] = second;
}

TEST_F(StackFiles, BinaryStackReadForTheActiveRowsKeepsRowNumbers) {
    object.SetGeometry(4, 6);
    StackStorage stack = MakeStack(1);
    object.WriteStack("rows.stk", stack, 1, false, true);
    // Set after the stack is made and written, so that the file covers all six rows while the
    // reader wants only the last two.
    object.SetActiveRows(5, 6);
    double*** read = nullptr;
    EXPECT_EQ(Read("rows.stk", &read, false), 1);
    // Rows outside the active range are null pointers, not rows of nodata, so code using such a
    // stack must stay within firstRow and lastRow.
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(read[r], nullptr) << r;
    EXPECT_EQ(read[5][2][1], 5201.25);
    EXPECT_EQ(read[6][4][0], 6400.25);
    // All rows when asked for, and always for an ASCII stack.
    EXPECT_EQ(Read("rows.stk", &read, true), 1);
    EXPECT_EQ(read[1][1][0], 1100.25);
    object.WriteStack("rows.txt", stack, 1, true, false);
    // Row 2 is in this file although only rows 5 and 6 were active when it was written.
    Read("rows.txt", &read, false);
    EXPECT_EQ(read[2][1][1], 2101.25);
}

TEST_F(StackFiles, CornersAreTheModelsExactly) {
    struct Case {
        const char* label;
        bool ascii;
        bool doublePrecision;
        double written;   // xllcorner of the writing model
        double readBack;  // xllcorner of the reading model
        double cellsize;
        bool fits;
    };
    // Double corners must agree closely: even a tenth of a unit is refused. The last three cases
    // must fit despite the file format: six significant digits would turn 3456789 into 3456790,
    // and a single stores 3456789.99 as 3456790, so the comparison has to allow for what a single
    // can hold.
    const std::vector<Case> cases = {
        // A grid file would pass with this offset; a stack does not.
        {"corner half a unit apart", false, true, 3400000.7, 3400000.2, 100.0, false},
        {"corner a tenth of a unit apart", false, true, 3400000.3, 3400000.2, 100.0, false},
        {"corner a unit apart", false, true, 3400001.2, 3400000.2, 100.0, false},
        {"ascii corner with seven digits", true, false, 3456789.0, 3456789.0, 100.0, true},
        {"ascii cell size with many digits", true, false, 3400000.0, 3400000.0, 12.3456789, true},
        {"single corner and cell size", false, false, 3456789.99, 3456789.99, 0.1, true},
    };
    StackStorage stack = MakeStack(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        object.SetCellsize(c.cellsize);
        object.SetCorner(c.written);
        object.WriteStack("geometry.stk", stack, 0, c.ascii, c.doublePrecision);
        object.SetCorner(c.readBack);
        double*** read = nullptr;
        int code = 0;
        try {
            Read("geometry.stk", &read);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.fits ? 0 : 24);
    }
    // The cases changed the corner and cell size, so both go back to the fixture's values before
    // the message is checked.
    object.SetCellsize(100.0);
    object.SetCorner(3400000.2);
    object.WriteStack("cellsize.stk", stack, 0, false, true);
    object.SetCellsize(100.5);
    const std::string name = Path("cellsize.stk");
    // The message quotes the last 35 characters of the pool's file name and of the stack's name,
    // then pairs of measures with the model's value first: 100.5 is the model's cell size and 100
    // the file's. No stack pointer is needed, since the refusal comes before a stack is handed
    // over.
    ExpectFailure([&] { Read("cellsize.stk", nullptr); }, kGridGeometryFailure,
                  "reading " + name + " for stack_test...\n" + name +
                      " has not the specified grid measures (in stack_test)\n" +
                      "rectory_name/zones_of_the_basin.asc " + name.substr(name.size() - 35) +
                      "\n4 4\n3 3\n3400000.2 3400000.2\n5200000 5200000\n100.5 100\n-9999 -9999\n");
}

TEST_F(StackFiles, HeaderWordsAreNotCompared) {
    WriteFile(Path("words.stk"),
              "stack 4\nrows 3\nx 3400000\ny 5200000\nsize 100\nnd -9999\nc 0\nmi 0\nma 0\ns 0\n"
              "a 0\nlevels 0\n" +
                  std::string("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"));
    double*** read = nullptr;
    // The file gives 3400000 for the corner while the model has 3400000.2, and the read must still
    // succeed: a text header is held to a looser match than a double one.
    EXPECT_EQ(Read("words.stk", &read), 0);
    EXPECT_EQ(read[3][4][0], 12.0);
}

// A small model: a single-precision stack shorter than a double-precision
// header, and a model nodata value other than -9999.
TEST_F(StackFiles, EveryStackTheModelWritesIsRead) {
    object.SetGeometry(3, 2);
    StackStorage stack = MakeStack(0);
    object.WriteStack("small.stk", stack, 0, false, false);
    // 72 bytes are 12 header values and 6 cells of 4 bytes, while a double header alone takes 96.
    // Recognising the format must not depend on those 96 bytes being there.
    ASSERT_EQ(ReadFile(Path("small.stk")).size(), 72u);
    double*** read = nullptr;
    EXPECT_EQ(Read("small.stk", &read), 0);
    EXPECT_EQ(read[2][3][0], static_cast<float>(0.1));
    // Changed before both the write and the read, so the header and the model agree on the new
    // value.
    object.SetNodata(-999.0);
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.label);
        object.WriteStack("nodata.stk", stack, 0, form.ascii, form.doublePrecision);
        EXPECT_EQ(Read("nodata.stk", &read), 0);
        EXPECT_EQ(read[1][1][0], 1100.25);
    }
}

TEST_F(StackFiles, ReadFailuresNameFileAndPlace) {
    StackStorage stack = MakeStack(1);
    object.WriteStack("double.stk", stack, 1, false, true);
    // Keeps the header, rows 1 and 2 and the first cell of row 3, two levels each, plus 5 bytes of
    // the next double. Reading therefore breaks off at row 3, column 2.
    std::filesystem::resize_file(Path("double.stk"), 8 * (12 + 2 * (4 + 4 + 1)) + 5);
    object.WriteStack("float.stk", stack, 1, false, false);
    // Here one level of the first cell in row 3 remains, so its second level is the first value
    // missing.
    std::filesystem::resize_file(Path("float.stk"), 4 * (12 + 2 * 8 + 1));
    object.WriteStack("ascii.stk", stack, 1, true, false);
    std::string text = ReadFile(Path("ascii.stk"));
    // Drops the last line, which is level 1 of cell (3, 4).
    WriteFile(Path("ascii.stk"), text.substr(0, text.size() - std::string("3401.25\n").size()));
    // Levels the file cannot hold.
    std::vector<double> header = {4, 3, 3400000.2, 5200000, 100, kNodata, 0, 0, 0, 0, 0, 1e9};
    // Twelve values would do for one level, but the header asks for levels up to 1e9, about 96 GB
    // of doubles. The values run out inside the first cell, and the read must report that place;
    // in the text file they fill levels 0 to 11, so level 12 is named.
    std::vector<double> cells(12, 1.0);
    WriteFile(Path("levels.stk"), Bytes(header) + Bytes(cells));
    WriteFile(
        Path("levels.txt"),
        "stack_ncols 4\nnrows 3\nxll 3400000.2\nyll 5200000\ncs 100\nnodata -9999\ncnt 0\n"
        "min 0\nmax 0\nsum 0\naverage 0\nnumlevels 1e9\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    header[11] = -1;
    WriteFile(Path("negative.stk"), Bytes(header) + Bytes(cells));
    header[11] = std::numeric_limits<double>::quiet_NaN();
    WriteFile(Path("nan.stk"), Bytes(header) + Bytes(cells));
    // The level number is still NaN from the file before, yet the expected message is about the
    // format. The format is thus settled, with the help of the nodata value, before the levels are
    // looked at.
    header[5] = -9998;
    WriteFile(Path("unknown.stk"), Bytes(header) + Bytes(cells));
    // 60 bytes could hold twelve singles but not twelve doubles; the expected result is a read
    // error, not an unrecognised format.
    WriteFile(Path("short.stk"), std::string(60, '\0'));
    // The average line is left out, so the first cell value stands where the twelfth header line
    // belongs.
    WriteFile(Path("missing_line.stk"),
              "stack_ncols 4\nnrows 3\nxll 3400000.2\nyll 5200000\ncs 100\nnodata -9999\ncnt 0\n"
              "min 0\nmax 0\nsum 0\nnumlevels 0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    struct Case {
        const char* file;
        int code;
        std::string message;  // after the file name
        const char* before = "";
    };
    const std::vector<Case> cases = {
        {"none.stk", 21, "\n", "error opening "},
        {"unknown.stk", 22, "\n",
         "could not recognise file format (ascii, double or double) for stack "},
        {"short.stk", 22, "\n", "error reading from "},
        {"missing_line.stk", 22, "\n", "error reading from "},
        {"double.stk", 22, "at row 3, column 2\n", "error reading double stack "},
        {"float.stk", 22, "at row 3, column 1\n", "error reading float stack "},
        {"ascii.stk", 22, "at row 3, column 4, level 1\n", "error reading ascii stack "},
        {"levels.stk", 22, "at row 1, column 1\n", "error reading double stack "},
        {"levels.txt", 22, "at row 1, column 1, level 12\n", "error reading ascii stack "},
        {"negative.stk", 22, "\n", "invalid number of levels -1 in stack "},
        {"nan.stk", 22, "\n", "invalid number of levels nan in stack "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        double*** read = nullptr;
        const std::string name = Path(c.file);
        // Code 21 means the file could not be opened, which happens before the line announcing the
        // read is written; the other failures come after it.
        ExpectFailure([&] { Read(c.file, &read); }, c.code,
                      (c.code == 21 ? "" : "reading " + name + " for stack_test...\n") + c.before +
                          name + c.message);
        // A failed read must leave the caller's pointer as it was, even when some rows had been
        // read.
        EXPECT_EQ(read, nullptr);
    }
}

TEST_F(StackFiles, WriteFailures) {
    StackStorage stack = MakeStack(0);
    ExpectFailure([&] { object.WriteStack("no/such/dir.stk", stack, 0, true, false); }, 26,
                  "error opening " + Path("no/such/dir.stk") + "\n");
    // On Linux, writes to this device fail as if the disk were full. Its absolute path is used as
    // it stands, not placed under the output directory. Where the device is missing, the open
    // failure above has still been tested.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The few bytes of a small stack reach the device when the file is closed.
    ExpectFailure([&] { object.WriteStack("/dev/full", stack, 0, false, true); }, 27,
                  "error closing /dev/full\n");
    // A large stack fails while it is written.
    StackStorage large = MakeStack(2000);
    // 12 cells of 2001 levels make about 192 kB in binary, too much to wait in a stream buffer
    // until closing, so the error appears during writing and gives 18 instead of 27.
    for (bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        ExpectFailure([&] { object.WriteStack("/dev/full", large, 2000, ascii, true); }, 18,
                      "write error /dev/full ! (18)\n");
    }
}

}  // namespace
