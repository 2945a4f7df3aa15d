/*
 * Checks how a grid file's header is recognised and read, how file names are derived and model
 * cells told from nodata, and how the set-up takes its geometry from the zone grid. The header
 * tests write a file, read it back as twelve numbers and compare them, or catch the error code and
 * look at the console. The last tests run the set-up steps on a control file and then inspect the
 * set-up's fields, the shared grid pool and the console text.
 */
#include "setup/zone_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "setup/setup_fixture.h"

namespace {

using quelmo_test::WriteFile;
using setup_test::ND;

template <class T>
std::string BinaryText(const std::vector<T>& values) {
    // Copies the raw memory of the values, in the byte order of the machine. The explicit length
    // keeps zero bytes: twelve doubles give 96 bytes, twelve floats 48.
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

TEST(DerivedGridFileName, CutsAtTheLastDotOfTheFileName) {
    struct Case {
        const char* fileName;
        const char* suffix;
        const char* expected;
    };
    // A dot in a directory name does not count: "/data/v1.2/basin" keeps its whole path and just
    // gains the suffix. With two dots in the file name, the part after the last one is replaced.
    const std::vector<Case> cases = {
        {"basin.asc", ".$r1", "basin.$r1"},
        {"basin", ".$r1", "basin.$r1"},
        {"basin.$r1", ".$w1", "basin.$w1"},
        {"/data/v1.2/basin", ".$w1", "/data/v1.2/basin.$w1"},
        {"/data/v1.2/basin.tar.asc", ".$w2", "/data/v1.2/basin.tar.$w2"},
        {"grids.d/zones", ".$r3", "grids.d/zones.$r3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(DerivedGridFileName(c.fileName, c.suffix), c.expected);
    }
}

// The comparison is strictly greater, so values below nodata are outside the model too, and NaN
// fails because comparisons with it are false.
TEST(ModelCell, GreaterThanNodataOnly) {
    EXPECT_TRUE(IsModelCell(0.0, -9999.0));
    EXPECT_TRUE(IsModelCell(-9998.5, -9999.0));
    EXPECT_FALSE(IsModelCell(-9999.0, -9999.0));
    EXPECT_FALSE(IsModelCell(-10000.0, -9999.0));
    EXPECT_FALSE(IsModelCell(std::nan(""), -9999.0));
}

class GridHeaderTest : public setup_test::SetupTest {
  protected:
    GridHeader Read(const std::string& content) {
        WriteFile(dir / "zones.grd", content);
        return ReadGridFileHeader(log, dir / "zones.grd");
    }
};

TEST_F(GridHeaderTest, AsciiDoubleAndSingleHeaders) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<double> expected;  // the twelve header values
    };
    const std::vector<double> binary = {4, 3, 600000.5, 200000, 25, -9999, 9, 1, 8, 40, 4.4, 2.5};
    // 4.4 has no exact float form, so the single precision case expects these rounded values
    // widened back to double.
    std::vector<float> single(binary.begin(), binary.end());
    // An ASCII header fills the first six values and leaves the other six at 0. Its key words are
    // not checked, except that a centre coordinate is moved by half a cell: 600050 - 100 / 2 =
    // 600000. The row count stays a double here, so 3.9 is not cut.
    const std::vector<Case> cases = {
        {"ascii",
         "ncols 4\nnrows 3\nxllcorner 600000\nyllcorner 200000\ncellsize 100\n"
         "nodata_value -9999\n1 2 3 4\n",
         {4, 3, 600000, 200000, 100, -9999, 0, 0, 0, 0, 0, 0}},
        {"misspelt words are read by position",
         "ncolumns 4\nrows 3.9\nx 600000\ny 200000\nsize 100\nNODATA -1\n",
         {4, 3.9, 600000, 200000, 100, -1, 0, 0, 0, 0, 0, 0}},
        {"cell centres become corners",
         "ncols 4\nnrows 3\nXLLCENTER 600050\nyllcenter 200050\ncellsize 100\n"
         "nodata_value -9999\n",
         {4, 3, 600000, 200000, 100, -9999, 0, 0, 0, 0, 0, 0}},
        {"double precision", BinaryText(binary), binary},
        {"single precision", BinaryText(single), std::vector<double>(single.begin(), single.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GridHeader header = Read(c.content);
        for (int k = 0; k < kHeaderFieldCount; ++k) EXPECT_EQ(header[k], c.expected[k]) << k;
    }
}

// A header GDAL wrote (upper-case "NODATA_value", many decimals).
TEST_F(GridHeaderTest, GdalAsciiGrid) {
    const GridHeader header = ReadGridFileHeader(
        log, std::string(QUELMO_SOURCE_DIR) + "/tests/fixtures/gdal_aaigrid.asc");
    EXPECT_EQ(header[kHeaderNcols], 4);
    EXPECT_EQ(header[kHeaderNrows], 3);
    EXPECT_EQ(header[kHeaderXllcorner], 3400000);
    EXPECT_EQ(header[kHeaderYllcorner], 5200000);
    EXPECT_EQ(header[kHeaderCellsize], 100);
    EXPECT_EQ(header[kHeaderNodata], -9999);
}

TEST_F(GridHeaderTest, Failures) {
    // Complete except for its nodata value of -1. Binary headers are recognised by -9999 in that
    // place, so this one is refused as an unknown format. The two short headers below do hold
    // -9999 there and fail later, when the values run out; with eight floats present, the message
    // names #9.
    std::vector<float> singleNodata1 = {4, 3, 0, 0, 100, -1, 0, 0, 0, 0, 0, 0};
    std::vector<float> singleShort = {4, 3, 0, 0, 100, -9999, 0, 0};
    std::vector<double> doubleShort = {4, 3, 0, 0, 100, -9999, 0};
    const std::string path = dir / "zones.grd";
    struct Case {
        const char* name;
        std::string content;
        int code;
        std::string message;
    };
    // The last three headers can be read but describe no usable grid: 0 rows, a negative cell
    // size, and 1e12 columns, which is more than an int holds.
    const std::vector<Case> cases = {
        {"ascii value missing", "ncols 4\nnrows 3\nxllcorner x\n", 22, "error reading " + path},
        {"double header too short", BinaryText(doubleShort), 22,
         "error reading double value from the header of " + path},
        {"single header too short", BinaryText(singleShort), 22,
         "error reading double value #9 from the header of " + path},
        {"binary nodata other than -9999", BinaryText(singleNodata1), 22,
         "could not recognise file format (ascii, double or double) for " + path},
        {"GIF image", "GIF89a\x04\x00\x03\x00\x80\x00\x00", 22,
         "could not recognise file format (ascii, double or double) for " + path},
        {"empty file", "", 22,
         "could not recognise file format (ascii, double or double) for " + path},
        {"no rows",
         "ncols 4\nnrows 0\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n", 22,
         "error reading " + path + ": the header gives no valid grid"},
        {"negative cell size",
         "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize -100\nnodata_value -9999\n", 22,
         "error reading " + path + ": the header gives no valid grid"},
        {"columns beyond int",
         "ncols 1e12\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n", 22,
         "error reading " + path + ": the header gives no valid grid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, because the message has to stand at the very start of the text.
        console.str("");
        EXPECT_EQ(CodeOf([&] { Read(c.content); }), c.code);
        EXPECT_TRUE(Console().starts_with(c.message)) << Console();
    }
    console.str("");
    // A file that cannot be opened gives 21, apart from the 22 for unusable content.
    EXPECT_EQ(CodeOf([&] { ReadGridFileHeader(log, dir / "missing.asc"); }), 21);
    EXPECT_EQ(Console(), "error opening " + dir / "missing.asc" + "\n");
}

// Set-up step 6: the header fixes the geometry, a relative name gets the
// input directory, and SIGINT gets its default action back.
TEST_F(GridHeaderTest, SetupReadsTheZoneGridAndRiverLinks) {
    std::filesystem::create_directory(dir / "in");
    quelmo_test::WriteFile(dir / "in/zones.asc",
                           setup_test::AsciiGrid(setup_test::kZones, 50.0, 1000.0, 2000.0));
    // Same cell size and corner as the zone grid. The nodata cell in the middle row lies inside
    // the model area and is there to be filled with the default value.
    quelmo_test::WriteFile(dir / "in/links.asc",
                           setup_test::AsciiGrid({{ND, 1, 0, ND}, {0, ND, 2, 0}, {ND, 0, 0, ND}},
                                                 50.0, 1000.0, 2000.0));
    auto setup = MakeSetup(
        "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n1\n"
        "links.asc river_links fillcode = 2 defaultValue = 7 writecode = 4\n"
        "[radiation_correction]\n0\n" +
        setup_test::kEmptyTables);
    // The input directory comes with the general keys.
    std::string control = quelmo_test::ReadFile(dir / "run.ctl");
    // 19 is the length of "WriteAsciiGrids = 1". If that text were not in the control file,
    // replace would throw on the position that find returns.
    control.replace(control.find("WriteAsciiGrids = 1"), 19,
                    "InitialStateDirectory = " + dir / "in/");
    quelmo_test::WriteFile(dir / "run.ctl", control);
    // Without a handler installed first, the default action would be in place anyway and the check
    // below would prove nothing.
    InstallCtrlCHandler();
    ASSERT_EQ(RunSteps(*setup, 7), 0) << Console();
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    EXPECT_EQ(setup->ncols, 4);
    EXPECT_EQ(setup->nrows, 3);
    EXPECT_EQ(setup->xllcorner, 1000.0);
    EXPECT_EQ(setup->yllcorner, 2000.0);
    EXPECT_EQ(setup->cellsize, 50.0);
    EXPECT_EQ(setup->nodataValue, -9999.0);
    EXPECT_EQ(setup->firstRow, 1);
    EXPECT_EQ(setup->lastRow, 3);
    EXPECT_EQ(setup->GetGridHeader()[kHeaderCellsize], 50.0);
    ASSERT_NE(pool[1].data, nullptr);
    // The same array, not a copy, so a change through either pointer shows in both.
    EXPECT_EQ(setup->zoneGrid, pool[1].data);
    EXPECT_EQ(pool[1].data[2][3], 8.0);
    EXPECT_EQ(pool[1].writeMode, 0);
    // "river_links" is read in step 6 with its fill code and write code.
    ASSERT_NE(pool[3].data, nullptr);
    // Row 2, column 2, counted from 1, was nodata in the links file and now holds defaultValue.
    EXPECT_EQ(pool[3].data[2][2], 7.0);
    EXPECT_EQ(pool[3].writeMode, 4);
    EXPECT_TRUE(ConsoleHas("reading " + dir / "in/zones.asc" + " for defaults...\n")) << Console();
    // The instance grids follow; cells with a river link above 0 are river cells.
    EXPECT_EQ(pool[4].name, std::optional<std::string>("MPIRegions"));
    EXPECT_EQ(pool[5].name, std::optional<std::string>("MPIHelper"));
    EXPECT_EQ(pool[6].name, std::optional<std::string>("MPIHalo"));
    // River cells are the links 1 and 2 and the cell filled with 7. The five zeros are regular
    // cells, and the four nodata corners are not counted, which gives 8.
    EXPECT_TRUE(
        ConsoleHas("\nMPI regular cells: 5\nMPI river cells: 3\n"
                   "MPI num cells: 8 for instance: 0\n"))
        << Console();
}

TEST_F(GridHeaderTest, SetupRefusesAGifZoneGrid) {
    WriteFile(dir / "zones.gif", "GIF89a\x04\x00\x03\x00\x80\x00\x00");
    auto setup = MakeSetup(
        "[zone_grid]\nzones.gif\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"
        "[radiation_correction]\n0\n" +
        setup_test::kEmptyTables);
    // The header reader's code comes through the set-up steps unchanged.
    EXPECT_EQ(RunSteps(*setup, 7), 22);
    EXPECT_TRUE(
        ConsoleHas("could not recognise file format (ascii, double or double) for "
                   "zones.gif\n"))
        << Console();
}

}  // namespace
