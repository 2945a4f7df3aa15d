/*
 * Runs the point output module from control file to finished text files. A test writes a control
 * file and constructs the module, which reads its section, turns coordinates into rows and columns
 * and creates the output files with three header lines. CollectStepValues then stores rows in
 * memory, and FlushBuffers, or a buffer that becomes full, appends them to the files. The module
 * reads the grids through pointers in the pool, so a test changes what is recorded by writing to a
 * fixture grid between two steps. Flushing also changes the SIGINT handling of the whole process,
 * which the fixture resets.
 */
#include "framework/modules/special_output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "support/test_support.h"

namespace {

using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// Passing a null new action makes sigaction report the current handler without changing it.
void (*CurrentSigint())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// The two sizes differ, so exchanged rows and columns show up as wrong cells or as points outside
// the grid.
constexpr int kRows = 3;
constexpr int kColumns = 4;

// A 3 x 4 grid, rows and columns 1-based.
struct TestGrid {
    std::vector<double> cells = std::vector<double>((kRows + 1) * (kColumns + 1), 0.0);
    // Row pointers into cells, with entry 0 left null because rows start at 1. Cell (2, 3) is
    // element 2 * 5 + 3 = 13. A copied grid would still point into the cells of the original, so
    // pass grids on by data() and do not copy or resize them.
    std::vector<double*> rows = std::vector<double*>(kRows + 1, nullptr);
    TestGrid() {
        for (int r = 1; r <= kRows; ++r) rows[r] = &cells[r * (kColumns + 1)];
    }
    double** data() { return rows.data(); }
};

// A 3 x 4 stack with levels 0..2.
struct TestStack {
    static constexpr int kLevels = 3;
    std::vector<double> cells = std::vector<double>((kRows + 1) * (kColumns + 1) * kLevels, 0.0);
    // One pointer for a row and column, leading to that cell's levels, which lie next to each
    // other. Level 1 of cell (2, 3) is element (2 * 5 + 3) * 3 + 1 = 40 of the 60 in cells.
    std::vector<double*> columns = std::vector<double*>((kRows + 1) * (kColumns + 1), nullptr);
    std::vector<double**> rows = std::vector<double**>(kRows + 1, nullptr);
    TestStack() {
        for (int r = 1; r <= kRows; ++r) {
            rows[r] = &columns[r * (kColumns + 1)];
            for (int c = 0; c <= kColumns; ++c) rows[r][c] = &cells[(r * (kColumns + 1) + c) * 3];
        }
    }
    double*** data() { return rows.data(); }
};

// The model grid: 3 rows x 4 columns of 100 m from (1000, 2000), so x runs
// from 1000 to 1400 and y from 2000 (row 3) to 2300 (row 1). The pool holds
// the zone grid, "MPIRegions" (0 on every cell but row 2, column 4, which
// lies outside the basin), "temperature" (10 r + c), the stack
// "soil_moisture" (100 r + 10 c + level) and "baseflow".
class PointOutput : public ::testing::Test {
  protected:
    PointOutput() : log(dir / "diag.xml", 4, console) {
        Register(1, "zone_grid", zone.data());
        Register(2, "MPIRegions", regions.data());
        Register(3, "temperature", temperature.data());
        // This 2-d grid stays at zero while the stack gets its own values, so a zero in the output
        // would mean that the stack was not used.
        Register(4, "soil_moisture", moistureLevel1.data());
        pool[4].stack = moisture.data();
        // This is the highest level number, not the number of levels: the stack has levels 0 to 2,
        // and the tests expect level 2 to be read and level 3 to give -9999.
        pool[4].levelCount = 2;
        Register(5, "baseflow", baseflow.data());
        // The temperature in this cell is 24 like the formula says, yet a point here must give
        // -9999, because the region grid decides whether a cell belongs to the basin.
        regions.rows[2][4] = -9999.0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                temperature.rows[r][c] = 10 * r + c;
                for (int k = 0; k < 3; ++k) moisture.rows[r][c][k] = 100 * r + 10 * c + k;
            }
        }
    }
    // A flush leaves either CtrlCHandler installed or, after a failure, SIGINT ignored. Without
    // this reset the state would carry over into the tests that follow in the same process.
    ~PointOutput() override { RestoreDefaultCtrlC(); }

    // The pool entry gets the pointer and not the values, so the grid must live as long as the
    // pool is used.
    void Register(int index, const std::string& gridName, double** data) {
        pool[index].name = gridName;
        pool[index].fileName = "";
        pool[index].data = data;
    }

    ModuleArguments Arguments() {
        ModuleArguments args;
        args.compiledControlFile = dir / "run.ctl";
        args.zoneIndex = zoneIndex;
        args.gridPool = pool.data();
        args.outputInterval = 1;
        args.ncols = kColumns;
        args.nrows = kRows;
        args.firstRow = 1;
        args.lastRow = kRows;
        args.xllcorner = 1000.0;
        args.yllcorner = 2000.0;
        args.cellsize = 100.0;
        args.outputDirectory = dir.path().string() + "/";
        return args;
    }

    // Constructs the module from `control`; returns its error.
    int Construct(const std::string& control, int subStepCount = 1) {
        // The constructor reads the control file, so the file has to be complete before the module
        // is made.
        WriteFile(dir / "run.ctl", control);
        // The start value -1 is none of the expected codes, so a constructor that never set its
        // error would be noticed.
        int error = -1;
        // When called in a loop, the new module is fully constructed before the assignment
        // destroys the previous one.
        module = std::make_unique<SpecialOutputClass>(error, log, registry, 200, Arguments(),
                                                      subStepCount);
        return error;
    }

    // A section with the file blocks `blocks`.
    static std::string Section(int numfiles, const std::string& blocks) {
        // The 1 after the section name is the flow control that switches the module on. numfiles
        // is given separately from the blocks so that a test can announce more blocks than it
        // supplies.
        return "[special_output]\n1\n60\nnumfiles = " + std::to_string(numfiles) + ";\n" + blocks;
    }

    static std::string Block(const std::string& fileName, const std::string& entities,
                             const std::string& header = "stations") {
        return "{\nfilename = " + fileName + ";\nheader = " + header + ";\n" + entities + "}\n";
    }

    // The order of the members matters. The log is constructed from dir and console, so both must
    // stand before it, and the module comes last so that it is destroyed before the log, the
    // registry and the grids it was given.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticsRegistryEntry registry[2] = {};
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    int zoneIndex[4] = {};
    TestGrid zone;
    TestGrid regions;
    TestGrid temperature;
    TestGrid moistureLevel1;
    TestStack moisture;
    TestGrid baseflow;
    std::unique_ptr<SpecialOutputClass> module;
};

// A coordinate on the line between two cells belongs to the cell on its left or above it. With x =
// 1100, (1100 - 1000) / 100 is exactly 1 and gives column 1; with y = 2100, (2300 - 2100) / 100 is
// exactly 2 and gives row 2, counted from the top.
TEST_F(PointOutput, FilesByteForByte) {
    const std::string control = Section(
        2, Block("points.txt",
                 // Inside, on the lower right corner, on the left edge of
                 // column 2 (column 1) and on the lower edge of row 2 (row 2).
                 "entity { ID = temperature; Symbol = T; Xcoords = 1050.5, 1400, 1100;\n"
                 "         Ycoords = 2250, 2000, 2100; }\n"
                 // A grid the pool does not hold, and a cell outside the basin.
                 "entity {\n ID = no_such_grid; Symbol = N; Xcoords = 1150; Ycoords = 2150; }\n"
                 "entity { ID = temperature; Symbol = X; Xcoords = 1350; Ycoords = 2150; }\n") +
               "\n" +
               Block(dir / "levels.txt",  // absolute: no directory put in front
                                          // Levels of a stack (2 exists, 3 does not), and levels on
                                          // a grid without a stack, which give its 2-d values.
                     "entity { ID = soil_moisture; Symbol = SM; Xcoords = 1250 1250;"
                     " Ycoords = 2150 2150; Level = 2, 3; }\n"
                     "entity { ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 2050;"
                     " Level = 5; }\n",
                     "layers"));
    ASSERT_EQ(Construct(control), 0) << console.str();
    ASSERT_EQ(module->FileCount(), 2);
    // The first header line names a point by symbol, column and row, the third by symbol and the
    // coordinates as given. The unknown grid and the cell outside the basin keep their columns, so
    // the layout does not depend on which grids exist.
    const std::string header1 =
        "YY\tMM\tDD\tHH\tT/1/1\tT/4/3\tT/1/2\tN/2/2\tX/4/2\n"
        "stations\n"
        "YY\tMM\tDD\tHH\tT/1050.5/2250\tT/1400/2000\tT/1100/2100\tN/1150/2150\tX/1350/2150\n";
    // An entity with levels adds the level as a last part, even where the grid has no stack and
    // the level has no effect on the value.
    const std::string header2 =
        "YY\tMM\tDD\tHH\tSM/3/2/2\tSM/3/2/3\tT/1/3/5\n"
        "layers\n"
        "YY\tMM\tDD\tHH\tSM/1250/2150/2\tSM/1250/2150/3\tT/1050/2050/5\n";
    // The headers are already in the files after construction, before a step has been collected.
    EXPECT_EQ(ReadFile(dir / "points.txt"), header1);
    EXPECT_EQ(ReadFile(dir / "levels.txt"), header2);

    // The arguments run hour, day, month, year, while the row is written as year, month, day,
    // hour.
    module->CollectStepValues(23, 31, 12, 2023, 0, 0);
    // The first row must keep 11 and only the second show 0.125, which proves that values are
    // copied when the step is collected and not when the buffer is written.
    temperature.rows[1][1] = 0.125;
    module->CollectStepValues(24, 31, 12, 2023, 0, 0);
    // Rows stay in memory until the buffers are flushed.
    EXPECT_EQ(ReadFile(dir / "points.txt"), header1);
    module->FlushBuffers();
    // After a successful flush SIGINT is handled by CtrlCHandler, whatever was installed before.
    EXPECT_EQ(CurrentSigint(), CtrlCHandler);
    // The values are 11 from row 1, column 1, then 34 from row 3, column 4, and 21 from row 2,
    // column 1. The two -9999 stand for the grid missing from the pool and for the cell outside
    // the basin.
    EXPECT_EQ(ReadFile(dir / "points.txt"), header1 +
                                                "2023\t12\t31\t23\t11\t34\t21\t-9999\t-9999\n"
                                                "2023\t12\t31\t24\t0.125\t34\t21\t-9999\t-9999\n");
    // The point (1250, 2150) lies in row 2, column 3, so level 2 gives 200 + 30 + 2 = 232. Level 3
    // does not exist and gives -9999, and temperature ignores its level and gives 31.
    EXPECT_EQ(ReadFile(dir / "levels.txt"), header2 +
                                                "2023\t12\t31\t23\t232\t-9999\t31\n"
                                                "2023\t12\t31\t24\t232\t-9999\t31\n");
    // The reported size counts 8 bytes per value and 32 per row: 2 rows of 5 points make 2 * (5 *
    // 8 + 32) = 144.
    EXPECT_NE(
        console.str().find("write " + (dir / "points.txt") + "\n(144 of 2097152 buffer-bytes)\n"),
        std::string::npos)
        << console.str();
    // A second flush without new rows writes nothing.
    console.str("");
    module->FlushBuffers();
    EXPECT_EQ(console.str().find("write "), std::string::npos);
}

TEST_F(PointOutput, FullBufferIsWrittenInTheStepThatFillsIt) {
    ASSERT_EQ(Construct(Section(1, Block("one.txt",
                                         "entity { ID = temperature; Symbol = T; "
                                         "Xcoords = 1050; Ycoords = 2050; }\n"))),
              0);
    const SpecialOutputFile& file = *module->Files()[0];
    // floor(2097152 / (8 * 1 + 40)) rows for one point.
    ASSERT_EQ(file.Capacity(), 43690);
    // This loop makes 43689 calls, one short of the capacity, so the file must still hold only its
    // three header lines.
    for (long step = 1; step < 43690; ++step) module->CollectStepValues(1, 1, 1, 2000, 0, 0);
    EXPECT_EQ(Lines(ReadFile(dir / "one.txt")).size(), 3u);
    // The row that fills the buffer is stored first and then written with the rest in the same
    // call, which leaves the buffer empty for the next step.
    module->CollectStepValues(1, 1, 1, 2000, 0, 0);
    EXPECT_EQ(file.RowsUsed(), 0);
    const auto lines = Lines(ReadFile(dir / "one.txt"));
    EXPECT_EQ(lines.size(), 3u + 43690u);
    EXPECT_EQ(lines.back(), "2000\t1\t1\t1\t31");
    // 43690 rows at 8 + 32 = 40 bytes are 1747600. The capacity is worked out with 48 bytes per
    // row, so even a full buffer is reported below its limit.
    EXPECT_NE(console.str().find("(1747600 of 2097152 buffer-bytes)"), std::string::npos);
}

// Rows that were not flushed are lost on release, so a caller has to call FlushBuffers before
// ReleaseModule. Setting the end date to the very step just collected does not trigger a write
// either.
TEST_F(PointOutput, EndDateAndReleaseWriteNothing) {
    ASSERT_EQ(Construct(Section(1, Block("p.txt",
                                         "entity { ID = temperature; Symbol = T; "
                                         "Xcoords = 1050; Ycoords = 2050; }\n"))),
              0);
    module->CollectStepValues(1, 1, 1, 2000, 0, 0);
    module->SetEndDate(2000, 1, 1, 1);
    EXPECT_EQ(Lines(ReadFile(dir / "p.txt")).size(), 3u);
    module->ReleaseModule();
    EXPECT_TRUE(module->Files().empty());
    // With the files gone there is nothing left to write, and the call has to return without an
    // error.
    module->FlushBuffers();
    EXPECT_EQ(Lines(ReadFile(dir / "p.txt")).size(), 3u);
}

// A module that is switched off or has no files is not an error: construction returns 0, and the
// step and flush calls remain allowed and do nothing. With numfiles = 0 the flow control still
// stays 1.
TEST_F(PointOutput, ModuleOff) {
    struct Case {
        const char* name;
        std::string control;
        int flowControl;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no section", "[other]\n1\n60\n", 0, "error in control file, [special_output]; "},
        {"flow control 0", "[special_output]\n0\n60\nnumfiles = 1;\n{\nfilename = x.txt;\n}\n", 0,
         ""},
        {"no files", Section(0, ""), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        EXPECT_EQ(Construct(c.control), 0);
        EXPECT_EQ(module->GetFlowControl(), c.flowControl);
        EXPECT_TRUE(module->Files().empty());
        module->CollectStepValues(1, 1, 1, 2000, 0, 0);
        module->FlushBuffers();
        EXPECT_FALSE(std::filesystem::exists(dir / "x.txt"));
        // An empty expected message is found in any text, so this line checks something only for
        // the case without a section.
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

// The constructor hands failures back through its error argument and does not throw. Some codes
// are shared, 1007 for example by a wrong level count and a file that cannot be created, so the
// message has to be checked as well.
TEST_F(PointOutput, SectionFailures) {
    const std::string section = "FATAL: Error in section [special_output]: ";
    struct Case {
        const char* name;
        std::string control;
        int code;
        std::string message;  // console text, without the prefix "FATAL: "
    };
    // Builds a section with one file and one temperature entity, so that a case states only the
    // coordinates and levels it is about.
    const auto entity = [](const std::string& body) {
        return Section(1,
                       Block("f.txt", "entity { ID = temperature; Symbol = T; " + body + " }\n"));
    };
    const std::string outside = "Error in section [special_output]: ";
    // The left and upper borders are outside, since x = 1000 would give column 0 and y = 2300 row
    // 0. In the case with x = 1401 in point 1 and y = 1999 in point 0 the x is reported, so the x
    // values are checked before the y values. Messages count points from 0 but file blocks and
    // entities from 1, and a coordinate that is not a number is reported as outside the grid.
    const std::vector<Case> cases = {
        {"X and Y counts differ", entity("Xcoords = 1050, 1150; Ycoords = 2050;"), 1006,
         outside + "count of X coordinates dos not match the number of Y coordinates for entity "
                   "temperature\n"},
        {"level count differs", entity("Xcoords = 1050, 1150; Ycoords = 2050, 2050; Level = 1;"),
         1007,
         outside + "number of levels dos not match the number of X and Y coordinates for entity "
                   "temperature. EIther each point has a level or none has.\n"},
        {"x on the left border", entity("Xcoords = 1000; Ycoords = 2050;"), 1008,
         outside + "x-coordinate 1000, defined as point 0 for entity temperature, is located "
                   "outside the actual grid.\n"},
        {"y on the upper border", entity("Xcoords = 1050, 1050; Ycoords = 2050, 2300;"), 1008,
         outside + "y-coordinate 2300, defined as point 1 for entity temperature, is located "
                   "outside the actual grid.\n"},
        {"columns before rows", entity("Xcoords = 1050, 1401; Ycoords = 1999, 2050;"), 1008,
         outside + "x-coordinate 1401, defined as point 1 for entity temperature"},
        {"far away", entity("Xcoords = 1e300; Ycoords = 2050;"), 1008,
         outside + "x-coordinate 1e+300, defined as point 0"},
        {"not a number", entity("Xcoords = 1050, east; Ycoords = 2050, 2050;"), 1008,
         ", defined as point 1 for entity temperature, is located outside the actual grid."},
        {"file cannot be created", Section(1, Block("no_dir/f.txt", "")), 1007,
         "error opening file for special output of file\n" + (dir / "no_dir/f.txt") +
             "\n-> check file name, disk space or user rights\n"},
        {"no header", Section(1, "{\nfilename = f.txt;\n}\n"), 104,
         outside + "key header is missing in file block 1\n"},
        {"no ID", Section(1, Block("f.txt", "entity { Symbol = T; }\n")), 104,
         outside + "key ID is missing in entity 1 of file block 1\n"},
        {"entity without braces", Section(1, Block("f.txt", "entity ID = t;\n")), 104,
         outside + "no { after the word entity in entity 1 of file block 1\n"},
        {"no numfiles", "[special_output]\n1\n60\nfiles = 1;\n", 104,
         outside + "key numfiles is missing\n"},
        {"end before a block", Section(2, Block("f.txt", "")), 104,
         outside + "the control file ends before file block 2\n"},
        {"end inside a block", Section(1, "{\nfilename = f.txt;\nheader = h;\n"), 104,
         outside + "the control file ends inside file block 1\n"},
        {"block without brace", Section(1, "filename = f.txt;\n"), 104,
         outside + "file block 1 does not begin with {\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        EXPECT_EQ(Construct(c.control), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        // No file object may remain after a failure, not even when an earlier block was complete,
        // as in the case that ends before block 2.
        EXPECT_TRUE(module->Files().empty());
    }
}

// Keys are whole words followed by "=": a symbol that holds "ID", the word
// entity in values, values over several lines and blank lines do not
// confuse the reading.
TEST_F(PointOutput, KeysAsWholeWords) {
    // Here the file name and the header begin with the word entity, the symbol contains ID, and
    // the values are separated by a comma with a line end or by a line end alone.
    const std::string control = Section(
        1,
        "\n{\nfilename = entity.txt;\nheader = entity_list;\n"
        "entity\n{\nSymbol = ID_B;\nID = baseflow;\nXcoords = 1350,\n 1050;\nYcoords = 2250\n"
        " 2050;\n}\n}\n");
    ASSERT_EQ(Construct(control), 0) << console.str();
    ASSERT_EQ(module->Files().size(), 1u);
    const SpecialOutputFile& file = *module->Files()[0];
    EXPECT_EQ(file.FileName(), dir / "entity.txt");
    EXPECT_EQ(file.Header(), "entity_list");
    ASSERT_EQ(file.Entities().size(), 1u);
    const SpecialOutputEntity& e = file.Entities()[0];
    EXPECT_EQ(e.ID, "baseflow");
    EXPECT_EQ(e.Symbol, "ID_B");
    // Points keep the order of the control file: x = 1350 and 1050 give columns 4 and 1, y = 2250
    // and 2050 give rows 1 and 3.
    EXPECT_EQ(e.columns, (std::vector<int>{4, 1}));
    EXPECT_EQ(e.rows, (std::vector<int>{1, 3}));
    // The index is the slot under which the fixture registered baseflow, found by the grid's name.
    EXPECT_EQ(e.gridIndex, 5);
    EXPECT_EQ(e.fluxFlag, 0);  // one sub-step: no flux entity
}

// With sub-steps, flux grids are summed over the sub-steps of their pass;
// the other grids take the value of the pass that ends the row.
TEST_F(PointOutput, FluxesAreSummedOverSubSteps) {
    ASSERT_EQ(Construct(Section(1, Block("flux.txt",
                                         "entity { ID = baseflow; Symbol = Q; Xcoords = 1050; "
                                         "Ycoords = 2250; }\n"
                                         "entity { ID = temperature; Symbol = T; Xcoords = 1050; "
                                         "Ycoords = 2250; }\n")),
                        3),
              0);
    // Only baseflow is treated as a flux, and only because the module was constructed with three
    // sub-steps; with one sub-step the same grid has the flag 0.
    EXPECT_EQ(module->Files()[0]->Entities()[0].fluxFlag, 1);
    EXPECT_EQ(module->Files()[0]->Entities()[1].fluxFlag, 0);
    // The sub-steps contribute 0.5, 1.0 and 1.5, so the flux column must show 3. These passes
    // carry a 1 and the sub-step number as the last two arguments; the call with 0, 0 afterwards
    // completes the row.
    for (int subStep = 1; subStep <= 3; ++subStep) {
        baseflow.rows[1][1] = 0.5 * subStep;
        module->CollectStepValues(1, 2, 3, 2004, 1, subStep);
    }
    baseflow.rows[1][1] = 100.0;  // not stored in the pass that ends the row
    module->CollectStepValues(1, 2, 3, 2004, 0, 0);
    module->FlushBuffers();
    EXPECT_EQ(Lines(ReadFile(dir / "flux.txt")).back(), "2004\t3\t2\t1\t3\t11");
}

TEST_F(PointOutput, FileThatCannotBeAppendedTo) {
    ASSERT_EQ(Construct(Section(1, Block("gone.txt",
                                         "entity { ID = temperature; Symbol = T; "
                                         "Xcoords = 1050; Ycoords = 2050; }\n"))),
              0);
    // A row must be waiting in the buffer, because a flush without new rows does not open the
    // file.
    module->CollectStepValues(1, 1, 1, 2000, 0, 0);
    std::filesystem::remove(dir / "gone.txt");
    // A directory under the same name makes opening for append fail whatever rights the user has,
    // which removing write permission would not do for a privileged user.
    std::filesystem::create_directory(dir / "gone.txt");
    // The code stays 0 when nothing is thrown, so a flush that wrongly succeeds fails the
    // comparison with 65.
    int code = 0;
    try {
        module->FlushBuffers();
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 65);
    EXPECT_NE(console.str().find("\nerror opening file " + (dir / "gone.txt") + "\n"),
              std::string::npos);
    // A failed write leaves SIGINT ignored.
    EXPECT_EQ(CurrentSigint(), SIG_IGN);
}

}  // namespace
