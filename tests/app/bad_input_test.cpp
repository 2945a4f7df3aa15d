// The real binary over broken inputs made from the minimal run by small
// edits: each run must end with its fatal entry on the console, its exit
// code, a complete and well-formed diagnostics file, and no crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "snow/glacier_section.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// One text replacement in a file copied from the minimal fixture.
struct Edit {
    // Path relative to the run directory, with any subfolder in front, such as
    // "stations/temperature.dat" in the basin cases.
    std::string file;
    // Must occur in the file byte for byte, blanks and line ends included. Replaced takes the
    // first occurrence, so a text that is not unique needs neighbouring lines added until it is.
    std::string from;
    // May be longer or shorter than the text it replaces, and may hold several lines.
    std::string to;
};

// A file written next to the fixture (new, or replacing a fixture file).
struct File {
    // Relative to the run directory, like the file of an Edit. Files are written after the edits,
    // so a File of the same name wins over an edited fixture file.
    std::string name;
    std::string content;
};

// One broken input and the end it must lead to. The tables below fill it by position in braces, so
// a new member belongs at the end and needs a default value, or the existing rows would shift or
// stop compiling.
struct BadInput {
    // A bare pointer that outlives the tables because the names are string literals. A name built
    // at run time in a std::string would dangle once its function returns.
    const char* name;
    std::vector<Edit> edits;
    std::vector<File> files;
    // The code as the program names it in its message, not as the shell sees it. It may exceed
    // 255: code 1050 arrives as exit status 26, because 1050 - 4 * 256 = 26.
    int status;
    std::string message;  // a distinctive part of the fatal entry
    // The minimal fixture's control file. Cases on the generated basin name "basin.ctl" here, and
    // the case of a control file that does not exist names one that no copy holds.
    std::string control = "run.ctl";
    // A list that is not empty becomes the whole command line, so it has to repeat the control
    // file. The case that passes -diagfile does so.
    std::vector<std::string> arguments = {};  // empty: the control file alone
};

// The measures of the minimal zone grid: 4 x 3 cells of 100. A grid that should get past the
// comparison with the zone grid has to keep these values, since a differing cell size or row count
// already ends the run with code 24.
const std::string kHeader =
    "ncols 4\nnrows 3\nxllcorner 600000\nyllcorner 200000\ncellsize 100\nnodata_value -9999\n";

// Text of the minimal control file that a case replaces.
const std::string kNoStandardGrids = "[standard_grids]\n0";
// These texts are searched in the fixture literally, with the blanks before the comment and the
// line end. A realigned comment in run.ctl would make the edits that use them miss.
const std::string kNoLanduses = "[landuse_table]\n0         # no land-use grid, no land uses\n";
const std::string kNoSoils = "[soil_table]\n0         # no soil grid, no soil types\n";
// The trailing comment belongs to the searched text, so replacing it with "zones.bin" or
// "zones.gif" leaves a bare file name on the line.
const std::string kZoneLine = "zones.asc          # two subbasins";

// A table with the single code 20, the value the land-use grids and the default grid of SnowGrids
// use. The lists with two values go with the two JulDays. AltDep is 0 0, so the altitude does not
// shift those days; the parallel-rows test searches for exactly this text to switch the shift on.
const std::string kOneLanduse =
    "[landuse_table]\n1\n"
    "20 meadow { method = VariableDayCount; JulDays = 100 200; Albedo = 0.2 0.3; rsc = 50 60;"
    " LAI = 1 2; Z0 = 0.1 0.2; VCF = 0.5 0.6; RootDepth = 0.3 0.3; AltDep = 0 0;"
    " RootDist = 1; TReduWet = 0.9; HReduDry = 3; }\n";
// A table with the single code 5. The soil grid of the unknown-code case holds 5 everywhere inside
// the basin except for one 7.
const std::string kOneSoil = "[soil_table]\n1\n5 loam 20 35 2e-06 250\n";

// Shorthand for an edit of the minimal control file. Basin does the same for the control file of
// the generated basin.
Edit Control(const std::string& from, const std::string& to) { return {"run.ctl", from, to}; }

// `count` must equal the number of lines in `lines`, as it is written in front of them. The edit
// consumes the "[standard_grids]\n0" it searches for, so a case can hold one such edit: further
// grids go into the same call, as SnowGrids does it.
Edit StandardGrids(const std::string& lines, int count) {
    return Control(kNoStandardGrids, "[standard_grids]\n" + std::to_string(count) + "\n" + lines);
}

// The minimal zone grid with `rows` in place of its values.
std::string AsciiGrid(const std::string& rows, const std::string& header = kHeader) {
    // Nothing checks `rows` against the header. A case that wants a consistent grid of another
    // size has to pass both, as the one with two rows and "nrows 2" does.
    return header + rows;
}

// The zone grid as a binary grid (12-value header, then the rows), cut to
// `length` bytes.
template <typename Value>
std::string BinaryGrid(std::size_t length) {
    // The first six numbers are those of kHeader, six more complete the header, and the last
    // twelve are the zone rows from the top: -9999 1 1 -9999, then 1 1 2 2, then -9999 2 2 -9999.
    // The same table serves both value types, so the single grid describes the same basin as the
    // double one.
    const double values[] = {4,     3, 600000, 200000, 100, -9999, 8, 1, 2,     12, 1.5, 0.535,
                             -9999, 1, 1,      -9999,  1,   1,     2, 2, -9999, 2,  2,   -9999};
    std::string bytes;
    for (const double value : values) {
        // Narrowing happens per value before the bytes are taken. With float as Value 0.535 is
        // rounded, while the whole numbers of the table are kept exactly.
        const Value narrowed = static_cast<Value>(value);
        char raw[sizeof(Value)];
        // memcpy copies the object's bytes without breaking the aliasing rules. They come out in
        // the byte order of the machine that runs the test, which is also the one that runs the
        // binary.
        std::memcpy(raw, &narrowed, sizeof(Value));
        bytes.append(raw, sizeof(Value));
    }
    // Strictly less, so that the result is really cut. A length of 192 for double or 96 for float
    // would be a complete grid and fails here. It is an EXPECT because the fatal ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_LT(length, bytes.size());
    // The cut is in bytes, not values. 150 bytes of doubles are the 12 header values, 6 grid
    // values and 6 bytes of the next one.
    return bytes.substr(0, length);
}

// plain.gif (5 x 3) with `count` bytes from `offset` replaced by `bytes`.
std::string BrokenGif(std::size_t offset, std::size_t count, const std::string& bytes) {
    std::string gif = ReadFile(std::string(QUELMO_SOURCE_DIR) + "/tests/fixtures/gif/plain.gif");
    // The offsets below are tied to this one file of 94 bytes. A regenerated plain.gif of another
    // size is noticed here, before the cases fail with messages that are harder to read.
    EXPECT_EQ(gif.size(), 94u);
    EXPECT_LE(offset + count, gif.size());
    // The replacement need not have `count` bytes. An empty one together with a range that reaches
    // the end of the file cuts the file off, and a shorter one moves the rest forward.
    return gif.replace(offset, count, bytes);
}

// Byte offsets in plain.gif: the graphic control extension is 21 F9 04 at
// 0x3C; the image descriptor starts at 0x45; the LZW minimum code size is at
// 0x4F, followed by one sub-block of 11 bytes (size byte at 0x50), its 0
// end and the trailer.
constexpr std::size_t kGifExtensionLabel = 0x3D;
// The 0 byte that closes the control extension, directly before the image descriptor. Any other
// value there means the block is not ended.
constexpr std::size_t kGifControlEnd = 0x44;
// First byte of the image descriptor, which the reader uses to tell an image from other blocks.
// The descriptor takes 10 bytes, so 0x45 + 10 gives the code size at 0x4F.
constexpr std::size_t kGifImage = 0x45;
// The byte after it is the size of the sub-block, which is why the case without pixels starts its
// replacement at kGifCodeSize + 1.
constexpr std::size_t kGifCodeSize = 0x4F;
// First of the 11 data bytes, 0x51 to 0x5B. Overwriting exactly 11 bytes leaves the sub-block's
// size, its 0 end and the trailer in place, so the failure comes from the codes alone.
constexpr std::size_t kGifData = 0x51;

// A section goes missing by a new name, not by deleting it: its values stay in the file and the
// searched header is gone. The reader then runs to the end of the file, hence the "(EOF)" in the
// expected message.
std::vector<BadInput> MissingSections() {
    std::vector<BadInput> cases;
    for (const char* section :
         {"[model_time]", "[zone_grid]", "[standard_grids]", "[variable_grids]", "[landuse_table]",
          "[precipitation_correction]"}) {
        // Inserting at size() - 1 puts the suffix before the closing bracket: "[model_time]"
        // becomes "[model_time_removed]". A suffix behind the bracket would leave the old header
        // findable.
        std::string renamed = section;
        renamed.insert(renamed.size() - 1, "_removed");
        // The section name serves three times: as the case's name, as the text to replace and
        // inside the expected message.
        cases.push_back({section,
                         {Control(section, renamed)},
                         {},
                         17,
                         std::string("error in control file, ") + section + "; (EOF)not found!\n"});
    }
    return cases;
}

// The section of each module, on or off, must be there.
std::vector<BadInput> MissingModuleSections() {
    std::vector<BadInput> cases;
    for (const char* section :
         {"[RegionalSuperposition]", "[radiation_correction]", "[evapotranspiration]",
          "[snow_model]", "[interception_model]", "[soil_model]", "[routing_model]"}) {
        // Same renaming as in MissingSections. The modules are switched off in the minimal run, so
        // these cases show that a module's header is looked for even when the module does nothing.
        std::string renamed = section;
        renamed.insert(renamed.size() - 1, "_removed");
        cases.push_back({section,
                         {Control(section, renamed)},
                         {},
                         17,
                         std::string("error in control file, ") + section + "; (EOF)not found!\n"});
    }
    return cases;
}

// The messages are compared with the console byte for byte, run-together words such as
// "defaultsnot found" included. A change to the program's wording has to be repeated here. Where
// the expected text begins with a word such as "north" or "first", the program prints the value it
// could not use ahead of the error.
std::vector<BadInput> BadGeneralValues() {
    return {
        {"[output_interval] interval not a number",
         {Control("24        # hours", "daily     # hours")},
         {},
         17,
         "error in control file, output control; not found!\n"},
        {"[output_list] codes not ascending",
         {Control("[output_list]\n0", "[output_list]\n2\n5\n3")},
         {},
         97,
         "\nError in control file: order of subbasin codes in output_list!\n"
         "if output should be written for a specified set of subbasins,\n"},
        {"[coordinates] latitude not a number",
         {Control("47.0      # latitude", "north     # latitude")},
         {},
         17,
         "north\nerror in control file, geographic latitude; defaultsnot found!\n"},
        {"[meteo_data_count] negative",
         {Control("[meteo_data_count]\n0", "[meteo_data_count]\n-1")},
         {},
         17,
         "error in control file, negative number of meteorological variables (-1) in "
         "[meteo_data_count]\n"},
        {"[model_time] start day not a number",
         {Control("[model_time]\n0\n1\n", "[model_time]\n0\nfirst\n")},
         {},
         17,
         "first\nerror in control file, starting day in ; defaultsnot found!\n"},
    };
}

// Both ways to break a grid occur here: an Edit changes one place of a fixture grid, a File brings
// a whole grid. The grids of the wrong-measures cases are well formed in themselves, so that the
// comparison with zones.asc is what fails.
std::vector<BadInput> BadGrids() {
    // The zone values of the fixture, for the grid that differs from zones.asc in its cell size
    // alone. The expected message then shows 100 against 50 and equal pairs elsewhere.
    const std::string zoneRows = "-9999 1 1 -9999\n1 1 2 2\n-9999 2 2 -9999\n";
    // Row and column in the messages count from 1. In the case cut in its values, the last row
    // keeps a single -9999, so the first value that cannot be read is at row 3, col 2. The soil
    // case also supplies valid land-use codes, because an unknown one would end the run with code
    // 31 and not 32.
    return {
        {"zone grid: wrong header word",
         {{"zones.asc", "cellsize", "cellwidth"}},
         {},
         22,
         "error reading ascii grid header of zones.asc: found \"cellwidth\" where \"cellsize\" "
         "was expected\n"},
        {"zone grid: truncated in the values",
         {{"zones.asc", "-9999 2 2 -9999", "-9999"}},
         {},
         22,
         "error reading ascii grid zones.asc in ASCII-Format in row 3, col 2\n"},
        {"zone grid: truncated in the header",
         {},
         {{"zones.asc", "ncols 4\nnrows 3\nxllcorner"}},
         22,
         "error reading zones.asc\n"},
        {"standard grid: other cell size",
         {StandardGrids("other.asc other fillcode = 0", 1)},
         {{"other.asc", AsciiGrid(zoneRows,
                                  "ncols 4\nnrows 3\nxllcorner 600000\nyllcorner "
                                  "200000\ncellsize 50\nnodata_value -9999\n")}},
         24,
         "other.asc has not the specified grid measures (in defaults)!\nzones.asc other.asc\n"
         "4 4\n3 3\n600000 600000\n200000 200000\n100 50\n-9999 -9999\n"},
        {"standard grid: one row less",
         {StandardGrids("other.asc other fillcode = 0", 1)},
         {{"other.asc", AsciiGrid("-9999 1 1 -9999\n1 1 2 2\n",
                                  "ncols 4\nnrows 2\nxllcorner 600000\nyllcorner "
                                  "200000\ncellsize 100\nnodata_value -9999\n")}},
         24,
         "other.asc has not the specified grid measures (in defaults)!\nzones.asc other.asc\n"
         "4 4\n3 2\n"},
        {"unknown land-use code",
         {StandardGrids("landuse.asc landuse fillcode = 0", 1), Control(kNoLanduses, kOneLanduse)},
         {{"landuse.asc", AsciiGrid("-9999 20 20 -9999\n20 20 30 20\n-9999 20 20 -9999\n")}},
         31,
         "land use 30 in grid landuse.asc (landuse)\nis not present in the land use table in the "
         "control file \n"},
        {"unknown soil code",
         {StandardGrids("landuse.asc landuse fillcode = 0\nsoil.asc soil_types fillcode = 0\n"
                        "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2",
                        3),
          Control(kNoLanduses, kOneLanduse), Control(kNoSoils, kOneSoil)},
         {{"landuse.asc", AsciiGrid("-9999 20 20 -9999\n20 20 20 20\n-9999 20 20 -9999\n")},
          {"soil.asc", AsciiGrid("-9999 5 5 -9999\n5 5 5 7\n-9999 5 5 -9999\n")}},
         32,
         "soil type 7 in grid soil.asc (soil_types)\nis not present in the control file \n"},
    };
}

// Binary grids: the full double grid has 192 bytes, the single one 96.
std::vector<BadInput> TruncatedBinaryGrids() {
    // The zone grid is named in the control file, so a binary one needs this edit besides the File
    // that holds its bytes.
    const Edit binaryZones = Control(kZoneLine, "zones.bin");
    // The lengths decide where reading stops. 60 bytes are 15 floats, three values past the 12 of
    // the header, but only 7.5 doubles, still inside it. 30 bytes are 7.5 floats, so the message
    // names value #8. 191 bytes lack a single byte of a double grid. The messages say "double" for
    // single grids as well, since they are matched as the binary prints them.
    return {
        {"double zone grid cut in its values",
         {binaryZones},
         {{"zones.bin", BinaryGrid<double>(150)}},
         22,
         "error reading double grid zones.bin\n"},
        {"single zone grid cut in its values",
         {binaryZones},
         {{"zones.bin", BinaryGrid<float>(60)}},
         22,
         "error reading double grid zones.bin\n"},
        {"double zone grid cut in its header",
         {binaryZones},
         {{"zones.bin", BinaryGrid<double>(60)}},
         22,
         "error reading double value from the header of zones.bin\n"},
        {"single zone grid cut in its header",
         {binaryZones},
         {{"zones.bin", BinaryGrid<float>(30)}},
         22,
         "error reading double value #8 from the header of zones.bin\n"},
        {"double standard grid cut in its values",
         {StandardGrids("other.bin other fillcode = 0", 1)},
         {{"other.bin", BinaryGrid<double>(191)}},
         22,
         "error reading double grid other.bin\n"},
        {"single standard grid cut in its values",
         {StandardGrids("other.bin other fillcode = 1", 1)},
         {{"other.bin", BinaryGrid<float>(70)}},
         22,
         "error reading double grid other.bin\n"},
    };
}

std::vector<BadInput> BrokenGifs() {
    // Shared by the cases of a standard grid. Each of them writes its own sky.gif, and the name
    // decides nothing about how the bytes are broken.
    const Edit gifGrid = StandardGrids("sky.gif sky fillcode = 0", 1);
    // The expected numbers follow from the bytes. Eleven bytes of 0xFF are nothing but 1 bits, so
    // the first 5-bit code is 31. The table has 18 entries at that point: 16 colours plus the
    // clear and the end code. For the image of no pixels, 13 bytes (size byte, 11 data bytes, 0
    // end) shrink to a single 0, an empty data stream, which gives 0 of the 5 x 3 = 15 pixels.
    return {
        // The zone grid is read as ASCII or binary only.
        {"GIF zone grid",
         {Control(kZoneLine, "zones.gif")},
         {{"zones.gif", BrokenGif(kGifData, 11, std::string(11, '\xff'))}},
         22,
         "could not recognise file format (ascii, double or double) for zones.gif\n"},
        {"GIF standard grid cut in its image data",
         {gifGrid},
         {{"sky.gif", BrokenGif(0x55, 94 - 0x55, "")}},
         22,
         "error reading GIF sky.gif (unexpected end of file in the image data)\n"},
        {"GIF standard grid with codes beyond the code table",
         {gifGrid},
         {{"sky.gif", BrokenGif(kGifData, 11, std::string(11, '\xff'))}},
         22,
         "error reading GIF sky.gif (LZW code 31 beyond the code table (18 entries))\n"},
        {"GIF standard grid with a minimum code size of 12",
         {gifGrid},
         {{"sky.gif", BrokenGif(kGifCodeSize, 1, "\x0c")}},
         22,
         "error reading GIF sky.gif (LZW minimum code size 12 out of range (2 to 8))\n"},
        {"GIF standard grid with an image of no pixels",
         {gifGrid},
         {{"sky.gif", BrokenGif(kGifCodeSize + 1, 13, std::string(1, '\0'))}},
         22,
         "error reading GIF sky.gif (image data end after 0 of 15 pixels)\n"},
        {"GIF standard grid with an unknown extension label",
         {gifGrid},
         {{"sky.gif", BrokenGif(kGifExtensionLabel, 1, "\x77")}},
         22,
         "error reading GIF sky.gif (invalid extension type ID \"0x77\" found)\n"},
        {"GIF standard grid with an unknown block introducer",
         {gifGrid},
         {{"sky.gif", BrokenGif(kGifImage, 1, "\x2d")}},
         22,
         "error reading GIF sky.gif (invalid extension type ID \"0x2D\" found)\n"},
        {"GIF standard grid with an unended graphic control block",
         {gifGrid},
         {{"sky.gif", BrokenGif(kGifControlEnd, 1, "\x07")}},
         22,
         "error reading GIF sky.gif (Graphics COntrol extension found, but block end not found "
         "as 0x00 after 4 bytes\n)\n"},
    };
}

// One interpolated input "temperature" of method `method` from `stationFile`.
Edit MeteoInput(const std::string& stationFile, int method = 1) {
    // The searched text spans three neighbouring headers, so it hits the empty name list and
    // nothing else. The new text has to end with "[model_time]" again, or that section would be
    // lost and the run would stop for another reason. Methods 1 to 8 get an extra line "none"
    // after the station file; method 0, which is out of range, gets none.
    return Control("[meteo_data_count]\n0\n[meteo_names]\n[model_time]",
                   "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n[temperature]\n" +
                       std::to_string(method) + "\n" + stationFile + "\n" +
                       (method >= 1 && method <= 8 ? "none\n" : "") +
                       "temperature.asc\n0\n1.0\ntemperature.txt 0\n9999\n2\n0.5\n"
                       "100000\n0\n1\n-60\n-60\n60\n60\n0\n[model_time]");
}

// A station file of two stations whose rows begin at hour 0 of `firstDay`.
File Stations(int firstDay) {
    std::string rows;
    // 30 rows reach past midnight. For hours 24 to 29 the day grows by hour / 24 = 1 and the hour
    // restarts at hour % 24 = 0. The sum is not carried into the next month, which is enough for
    // the first days of January used here.
    for (int hour = 0; hour < 30; ++hour) {
        // The second station holds -9999 in each row, so a single station carries the value 1.5.
        rows += "2001 1 " + std::to_string(firstDay + hour / 24) + " " + std::to_string(hour % 24) +
                " 1.5 -9999\n";
    }
    // The name is fixed, so a case has to pass "t.dat" to MeteoInput. With `firstDay` 2 the file
    // begins a day after the run's start on 1.1.2001 and the start date cannot be found; with 1 it
    // is found and the run gets further.
    return {"t.dat",
            "two stations\nY M D H 500 600\nY M D H 600050 600250\nY M D H 200050 200250\n"
            "Y M D H low high\n" +
                rows};
}

std::vector<BadInput> BadControlFiles() {
    return {
        {"station file that does not exist",
         {MeteoInput("nosuch.dat")},
         {},
         49,
         "reading station description for temperature from nosuch.dat ...\nerror opening "
         "nosuch.dat\n"},
        {"station file without the start date",
         {MeteoInput("t.dat")},
         {Stations(2)},
         51,
         "looking for starting date 1.1.2001 for temperature in t.dat\nfile t.dat dosnt contain "
         "date 1.1.2001, hour 0(feof)!\n"},
        {"interpolation method 0",
         {MeteoInput("t.dat", 0)},
         {Stations(1)},
         53,
         "error! interpolation method has to range from 1..12 (here: 0)\n"},
        {"undefined symbol",
         {Control("$time     # time step [min]", "$nosuch   # time step [min]")},
         {},
         17,
         "\n-----------------------------------------------------------\npossible error in "
         "control file!\nundefined symbol at line 36:\n$nosuch"},
        {"superposition on without NumberOfEntities",
         {Control("[RegionalSuperposition]\n0         # module off",
                  "[RegionalSuperposition]\n1         # module on")},
         {},
         133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n"},
        {"superposition weights of a region not summing to 1",
         {StandardGrids("zones.asc rain fillcode = 0", 1),
          Control("[RegionalSuperposition]\n0         # module off\n$time\n",
                  "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 1;\nmix {\n"
                  "  entityinputgrid = rain;\n  regions = 1;\n  weights = 0.5;\n"
                  "  outputgrid = mix.asc;\n  writecode = 0;\n  outputtable = mix.txt;\n"
                  "  statcode = 0;\n}\n")},
         {},
         135,
         "error reading weights for regions in RegionalSuperposition\nentity: mix\nregion 1: The "
         "sum of all weights is not 1.0 but 0.5"},
        {"precipitation correction on without precipitation",
         {Control("[precipitation_correction]\n0         # correction off",
                  "[precipitation_correction]\n1         # correction on")},
         {},
         33,
         "precipitation not found in memory,\nThese data are needed within "
         "precipitation_correction"},
        {"infiltration on without the soil model",
         {Control("[infiltration_model]\n0         # module off",
                  "[infiltration_model]\n1         # module on")},
         {},
         47,
         "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\nauch das Bodenmodell "
         "ausgefuehrt wird."},
        {"infiltration section missing",
         {Control("[infiltration_model]\n0         # module off",
                  "[infiltration_modell]\n0         # module off")},
         {},
         17,
         "error in control file, [infiltration_model]; (EOF)not found!"},
        {"routing on without the soil model",
         {Control("[routing_model]\n0         # module off",
                  "[routing_model]\n1         # module on")},
         {},
         43,
         "No valid discharges for discharge routing!\nYou have to run the model including at "
         "least precipitation interpolation and soil model\nif discharges are wished."},
        {"control file that does not exist",
         {},
         {},
         28,
         "error opening nosuch.ctl\n",
         "nosuch.ctl"},
    };
}

// Inputs as real data bring them: grids written by other programs, degrees,
// dates and places typed by hand.
std::vector<BadInput> RealInputs() {
    // For the case in degrees both grids have to be changed. With one of them left in metres the
    // difference would be huge and would not show whether a small one is noticed.
    const std::string degreeHeader = "xllcorner 8\nyllcorner 47\ncellsize 0.01";
    // These three header lines are searched in zones.asc and in dem.asc, so both fixture grids
    // have to keep them together in this order and form.
    const std::string metricHeader = "xllcorner 600000\nyllcorner 200000\ncellsize 100";
    // The 0.9 degrees are a small number but 90 cells of 0.01, so the two grids do not overlap at
    // all with 4 columns. In the case of the end before the start, the four lines are hour 23, day
    // 2, month 1 and year; the year alone changes, which puts the end at 2.1.2000 against a start
    // of 1.1.2001.
    return {
        {"zone grid with more values than ncols x nrows",
         {{"zones.asc", "-9999 2 2 -9999", "-9999 2 2 -9999 7"}},
         {},
         22,
         "error reading ascii grid zones.asc: the file holds more than 4 x 3 values\n"},
        {"elevation value with a unit",
         {{"dem.asc", "505", "505m"}},
         {},
         22,
         "error reading ascii grid dem.asc in ASCII-Format in row 2, col 4: could not read "
         "\"505m\"\n"},
        {"elevation model in degrees 0.9 degrees off",
         {{"zones.asc", metricHeader, degreeHeader},
          {"dem.asc", metricHeader, "xllcorner 8.9\nyllcorner 47\ncellsize 0.01"}},
         {},
         24,
         "dem.asc has not the specified grid measures (in defaults)!\nzones.asc dem.asc\n"
         "4 4\n3 3\n8 8.9\n47 47\n0.01 0.01\n-9999 -9999\n"},
        {"[model_time] end before start",
         {Control("23\n2\n1\n2001", "23\n2\n1\n2000")},
         {},
         17,
         "error in control file, the end of the model time (hour 23 of 2.1.2000) lies before its "
         "start (hour 0 of 1.1.2001) in [model_time]\n"},
        {"[coordinates] latitude beyond the pole",
         {Control("47.0      # latitude", "95.5      # latitude")},
         {},
         17,
         "error in control file, geographic latitude 95.5 outside -90..90 in [coordinates]\n"},
    };
}

// One broken value in the section of each module that reads its values.
std::vector<BadInput> BadModuleSections() {
    // The modules are off in the minimal run, so a case replaces the switched-off section by a
    // complete one with a single broken value. The values before it have to stay readable, or the
    // run stops earlier. The lake section is inserted ahead of "[substance_transport]", whose
    // header the new text repeats so that it stays in the file. In the evapotranspiration case 0.2
    // + 0.3 + 0.3 + 0.3 gives 1.1 where 1 is required.
    return {
        {"[radiation_correction] no splittings",
         {Control("[radiation_correction]\n0         # module off\n",
                  "[radiation_correction]\n1\n$time\n2\ntkorr\n0\n1.0\nexkorr\n0\nshape\n0\n1\n"
                  "0         # splittings\n")},
         {},
         17,
         "error in control file, number of splittings for radiation_correction must be at least "
         "1 (0)"},
        {"[evapotranspiration] coefficients of the global radiation",
         {Control("[evapotranspiration]\n0         # module off\n$time\n",
                  "[evapotranspiration]\n1\n$time\n1\n"
                  "1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\netp\n0\netp.s 0\n"
                  "etr\n0\netr.s 0\nev\n0\nev.s 0\ner\n0\ner.s 0\nes\n0\nes.s 0\n"
                  "eip\n0\neip.s 0\nrg.s 0\n0.2 0.3 0.3 0.3\n0.072 -0.808 1.749 -0.239\n"
                  "0.7 0.1\n1000\n3 4 5 6 7 8 8 7 6 5 4 3\n0.7 0.1\n\n")},
         {},
         10,
         "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
         "ergeben\n derzeitige Summe: 0.2 + 0.3 + 0.3 + 0.3 = 1.1"},
        {"[lake_model] roughness of open water 0",
         {StandardGrids("zones.asc lake_codes fillcode = 0\nzones.asc ponding_storage fillcode = 0",
                        2),
          Control("[substance_transport]",
                  "[lake_model]\n1         # lakes on\n1\n0.08      # albedo\n0         # z0\n0\n"
                  "[substance_transport]")},
         {},
         211,
         "z0_OpenWater must be above 0 and Albedo_OpenWater within 0..1 (z0_OpenWater 0, "
         "Albedo_OpenWater 0.08)"},
    };
}

// "[snow_model]" on with `method`; `changes` replace lines by their index
// after the header (0 flow control, 2 method, 43 on the block of the
// methods above 4).
Edit SnowSection(int method, const std::vector<std::pair<std::size_t, std::string>>& changes) {
    // A complete section of 65 lines, indices 0 to 64. Cases address lines by index, so a line
    // inserted in the middle shifts the targets of BadSnowSections. The block from 43 on begins
    // with snowtemp.asc, and its parameters follow the last statistics line: maxDepositionSlope is
    // 58, maxDepositionFactor 59, minSlideSlope 60, slideMassFrac 61 and LWOUTcorr 63.
    std::vector<std::string> lines = {"1",
                                      "$time",
                                      std::to_string(method),
                                      "1",
                                      "0",
                                      "0",
                                      "0.1",
                                      "1",
                                      "3",
                                      "1",
                                      "1",
                                      "0.01",
                                      "1",
                                      "3",
                                      "0.45",
                                      "0.9",
                                      "rain.asc",
                                      "0",
                                      "rain.sta 0",
                                      "snow.asc",
                                      "0",
                                      "snow.sta 0",
                                      "sdays.asc",
                                      "0",
                                      "sdays.sta 0",
                                      "sage.asc",
                                      "0",
                                      "sage.sta 0",
                                      "albedo.sta 0",
                                      "outflow.asc",
                                      "0",
                                      "outflow.sta 0",
                                      "meltonly.asc",
                                      "0",
                                      "meltonly.sta 0",
                                      "solid.asc",
                                      "0",
                                      "liquid.asc",
                                      "0",
                                      "storage.sta 0",
                                      "total.asc",
                                      "0",
                                      "0",
                                      "snowtemp.asc",
                                      "0",
                                      "snowtemp.sta 0",
                                      "surftemp.asc",
                                      "0",
                                      "surftemp.sta 0",
                                      "inmass.asc",
                                      "0",
                                      "inmass.sta 0",
                                      "mobile.asc",
                                      "0",
                                      "mobile.sta 0",
                                      "depo.asc",
                                      "0",
                                      "depo.sta 0",
                                      "55",
                                      "1",
                                      "30",
                                      "0.01",
                                      "1",
                                      "1",
                                      "1"};
    // Methods up to 4 do not have the block from index 43, and the section ends with the line at
    // 42. Left in, those lines would stand where the next section is expected.
    if (method <= 4) lines.resize(43);
    // Applied after the shortening and without a bounds check: an index has to be below 43 for
    // methods up to 4 and below 65 for the others. A changed line can be empty, which still leaves
    // its line end in the file.
    for (const auto& [index, text] : changes) lines[index] = text;
    std::string section = "[snow_model]\n";
    for (const std::string& line : lines) section += line + "\n";
    // The line "$time" is part of the searched text because the new section brings its own at
    // index 1.
    return Control("[snow_model]\n0         # module off\n$time\n", section);
}

// Standard grids of a snow run on the minimal basin, built from default values.
Edit SnowGrids(const std::vector<std::string>& more) {
    // The first grid reuses the zone file of the fixture. The files a.asc to d.asc are not written
    // by a case: their entries carry a default value instead. The land use becomes 20 throughout,
    // so a case with these grids also has to bring kOneLanduse.
    std::vector<std::string> grids = {
        "zones.asc zonegrid_soilmodel fillcode = 0",
        "a.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2",
        "b.asc temperature fillcode = 0 readcode = 0 defaultValue = 1",
        "c.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0",
        "d.asc landuse fillcode = 0 readcode = 0 defaultValue = 20"};
    grids.insert(grids.end(), more.begin(), more.end());
    std::string text;
    for (const std::string& g : grids) text += g + "\n";
    // The count comes from the list, so additions through `more` cannot get out of step with it.
    // Without additions it is 5.
    return StandardGrids(text, static_cast<int>(grids.size()));
}

// An interpolated temperature: the names and, at the end of the control
// file, its section (method, input file, method line).
std::vector<Edit> Interpolation(int method, const std::string& input,
                                const std::string& methodLine) {
    // `methodLine` stands between the input file and the output grid and depends on the method:
    // "none" for the station methods used here, "1 0 127 1 0" for the grid list of method 9.
    const std::string section = "[temperature]\n" + std::to_string(method) + "\n" + input + "\n" +
                                methodLine +
                                "\ntemperature.asc\n0\n1.0\ntemperature.txt 0\n9999\n2\n0.5\n"
                                "100000\n0\n1\n-60\n-60\n60\n60\n0\n";
    // Two edits, since the count and the name stand ahead of the model time while the section
    // itself goes behind "[substance_transport]". The result fills the edits of a case by itself.
    return {Control("[meteo_data_count]\n0\n[meteo_names]\n",
                    "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n"),
            Control("[substance_transport]\n0         # no tracers",
                    "[substance_transport]\n0         # no tracers\n" + section)};
}

// A station file of the start day with `values` at the stations (x, y).
std::string StationFile(const std::vector<std::pair<int, int>>& xy, const std::string& values) {
    // The three header lines start with the same four date words and gain one column per station.
    // All stations lie at 500, so altitude plays no part in these cases.
    std::string z = "Y M D H", x = z, y = z;
    for (const auto& [sx, sy] : xy) {
        z += " 500";
        x += " " + std::to_string(sx);
        y += " " + std::to_string(sy);
    }
    std::string rows;
    // One row for each hour of 1.1.2001 with the same values. `values` has to hold as many numbers
    // as there are stations in `xy`; nothing compares the two.
    for (int h = 0; h < 24; ++h) rows += "2001 1 1 " + std::to_string(h) + " " + values + "\n";
    return "stations\n" + z + "\n" + x + "\n" + y + "\nY M D H names\n" + rows;
}

std::vector<BadInput> BadInterpolations() {
    // Two x and three y coordinates would need 2 x 3 = 6 stations for a full mesh. The point
    // (600000, 200200) is left out, so the five cannot be arranged as a grid.
    const std::vector<std::pair<int, int>> mesh = {
        {600000, 200000}, {600000, 200100}, {600100, 200000}, {600100, 200100}, {600100, 200200}};
    // Three stations inside the basin that lie on no common line. The fault of their case is in
    // the values, -9999 for each station at each hour, and not in the places.
    const std::vector<std::pair<int, int>> three = {
        {600050, 200050}, {600250, 200150}, {600350, 200250}};
    // A well-formed grid with the right measures and no valid cell. Filling its holes finds no
    // value to start from, which the run reports as "too big hole".
    const std::string emptyGrid = kHeader +
                                  "-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n"
                                  "-9999 -9999 -9999 -9999\n";
    // Head of a grid list: the same shape as a station file with one column, whose rows then hold
    // a grid name in place of a number.
    const std::string list = "grids\nY M D H 100\nY M D H 600000\nY M D H 200000\nnames\n";
    // The code 1050 reaches the shell as 26, which the cases of OutputsOverInputs also expect. The
    // two are told apart by the message that names the code in full.
    return {
        {"bicubic spline: stations that form no mesh",
         Interpolation(7, "stations.dat", "none"),
         {{"stations.dat", StationFile(mesh, "1 2 3 4 5")}},
         70,
         "Error converting the station coordinates into a grid"},
        {"no valid station value at the first step",
         Interpolation(1, "stations.dat", "none"),
         {{"stations.dat", StationFile(three, "-9999 -9999 -9999")}},
         52,
         "no valid station value of temperature at 1.1.2001 0. h"},
        {"grid list: -9999 before any grid",
         Interpolation(9, "list.txt", "1 0 127 1 0"),
         {{"list.txt", list + "2001 1 1 0 -9999\n2001 1 1 1 -9999\n"}},
         1050,
         "no valid grid name was found (-9999 as input)"},
        {"grid list: a grid without a value to fill its holes from",
         Interpolation(9, "list.txt", "1 0 127 1 0"),
         {{"list.txt", list + "2001 1 1 0 empty.asc\n2001 1 1 1 empty.asc\n"},
          {"empty.asc", emptyGrid}},
         25,
         "too big hole"},
    };
}

// "[snow_model]" with method 1 followed by "[ice_firn]" of `method` with
// line `line` replaced (or by `more`), on a basin wholly glacierized.
std::vector<Edit> GlacierRun(int method, std::size_t line, const std::string& value,
                             const std::string& more = "") {
    // The default lines come from the helper shared with the snow tests and differ with the
    // method, so an index is valid for one method only: 24 to 26 are used here with methods 11 to
    // 13.
    std::vector<std::string> lines = snow_test::IceFirnLines(method);
    // An index past the end leaves the section unchanged. Callers pass 99 for that when the fault
    // lies in `more` or in the grids. A mistyped index has the same effect and then shows up as a
    // run that does not fail as expected.
    if (line < lines.size()) lines[line] = value;
    Edit section = SnowSection(1, {});
    // The glacier section is appended to the replacement text of the snow edit, so it follows
    // "[snow_model]" directly. `more` comes behind it.
    section.to += snow_test::IceFirnText(lines) + more;
    // Methods below 10 read one grid, those from 10 on read two. The default value 1 applies to
    // the whole grid, so with the newer methods glacier 1 covers both subbasins of the minimal
    // basin.
    const std::vector<std::string> grids =
        method < 10 ? std::vector<std::string>{"e.asc ice_firn fillcode = 0 readcode = 0 "
                                               "defaultValue = 1"}
                    : std::vector<std::string>{
                          "e.asc GlacierizedCells fillcode = 0 readcode = 0 defaultValue = 1",
                          "g.asc GlacierCodes fillcode = 0 readcode = 0 defaultValue = 1"};
    // BadGlacierSections replaces the element at index 1, so the grids have to stay in second
    // place.
    return {Control(kNoLanduses, kOneLanduse), SnowGrids(grids), section};
}

std::vector<BadInput> BadGlacierSections() {
    const std::string section = "[ice_firn] of snow_model: ";
    std::vector<Edit> permafrost = GlacierRun(1, 99, "", snow_test::PermafrostText("2"));
    // The grids are exchanged as a whole, not added, because a second edit of the standard grids
    // would no longer find its text. The ice_firn entry is dropped with that.
    permafrost[1] =
        SnowGrids({"e.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 "
                   "defaultValue = 0.1",
                   "f.asc PermafrostThawDepth fillcode = 0 readcode = 0 "
                   "defaultValue = 0",
                   "g.asc root_depth1 fillcode = 0 readcode = 0 defaultValue = 1"});
    // Most of these cases put one value just outside its range, such as 13 for a month of 1..12 or
    // 0 for a day of 1..31. The lines with several values are replaced completely, so the
    // neighbours have to stay valid: in "28.5 1.36 0 0" the third number is the one at fault. The
    // case of one glacier in two subbasins changes no line: its fault is the code grid that holds
    // 1 everywhere.
    return {
        {"glacier: method 3", GlacierRun(1, 0, "3"), {}, 80, "Method for glacier melt must be 1"},
        {"glacier: negative kice_els",
         GlacierRun(1, 9, "-1"),
         {},
         80,
         section + "\"kice_els for \" must be 0 or above. Here: -1\n"},
        {"glacier: negative ksnow_els",
         GlacierRun(11, 11, "-3"),
         {},
         80,
         section + "\"ksnow_els for \" must be 0 or above. Here: -3\n"},
        {"glacier: two values for three firn parameters",
         GlacierRun(11, 24, "3 2000"),
         {},
         80,
         "Could not read the three parameters firn_levels (int),\nfirn_base (double)"},
        {"glacier: VAscaling 0",
         GlacierRun(11, 26, "0 1.36 3 0"),
         {},
         80,
         section + "\"VAscaling\" must be above 0. Here: 0\n"},
        {"glacier: VAexponent below 0",
         GlacierRun(12, 26, "28.5 -2 3 0"),
         {},
         80,
         section + "\"VAexponent\" must be above 0. Here: -2\n"},
        {"glacier: no firn level",
         GlacierRun(11, 24, "0 2000 1"),
         {},
         80,
         section + "\"firn_levels\" must be 1 or above. Here: 0\n"},
        {"glacier: no elevation band",
         GlacierRun(11, 26, "28.5 1.36 0 0"),
         {},
         80,
         section + "\"numElevBands\" must be 1 or above. Here: 0\n"},
        {"glacier: negative extra weight of the lowest band",
         GlacierRun(11, 26, "28.5 1.36 3 -1"),
         {},
         80,
         section + "\"extraWeightFactorBand0\" must be 0 or above. Here: -1\n"},
        {"glacier: month 13",
         GlacierRun(13, 25, "13 1"),
         {},
         80,
         section + "\"GMBEvalMonth\" must lie in 1..12. Here: 13\n"},
        {"glacier: day 0",
         GlacierRun(11, 25, "9 0"),
         {},
         80,
         section + "\"GMBEvalDay\" must lie in 1..31. Here: 0\n"},
        {"glacier: one glacier in two subbasins",
         GlacierRun(11, 99, ""),
         {},
         84,
         "glacier 1 is located in more than one subbasin:"},
        {"permafrost: method 2",
         permafrost,
         {},
         80,
         "method for permafrost melt must be 1 (alpha*sqrt(time))"},
    };
}

std::vector<BadInput> BadSnowSections() {
    const Edit landuse = Control(kNoLanduses, kOneLanduse);
    // The captured `landuse` is a local, so the lambda must not leave this function. It varies
    // what differs between the cases: the method, the changed lines and the additional grids.
    const auto snow = [&](int method, std::vector<std::pair<std::size_t, std::string>> changes,
                          std::vector<std::string> grids = {}) {
        return std::vector<Edit>{landuse, SnowGrids(grids), SnowSection(method, changes)};
    };
    // The bracket that follows shows whether a limit belongs to the range: "(0...1.0]" excludes 0
    // and includes 1. The cases with the value 0 test such an excluded limit itself.
    const std::string bounds = " not within parameter bounds of ";
    // The parameter cases give neither wind_speed nor cloudiness, so they rely on the parameters
    // being checked before the inputs are looked for. The last case has valid parameters and
    // wind_speed, and so gets as far as the missing cloudiness. Code 408 occurs for two
    // parameters, which their messages tell apart.
    return {
        {"snow: no energy-balance block",
         snow(5, {{43, ""}}),
         {},
         404,
         "cannot read additional parameters for snow model methods 5 to 11 from "},
        {"snow: maxDepositionSlope",
         snow(5, {{58, "91"}}),
         {},
         405,
         "maxDepositionSlope" + bounds + "[0...90] Here: 91\n"},
        {"snow: maxDepositionFactor",
         snow(5, {{59, "0"}}),
         {},
         406,
         "maxDepositionFactor" + bounds + "(0...inf). Here: 0\n"},
        {"snow: minSlideSlope",
         snow(5, {{60, "90.5"}}),
         {},
         407,
         "minSlideSlope" + bounds + "[0...90]. Here: 90.5\n"},
        {"snow: slideMassFrac",
         snow(5, {{61, "0"}}),
         {},
         408,
         "slideMassFrac" + bounds + "(0...1.0]. Here: 0\n"},
        {"snow: LWOUTcorr",
         snow(5, {{63, "3.5"}}),
         {},
         408,
         "outgoing long wave radiation correction factor LWOUTcorr" + bounds +
             "(0...3.0]. Here: 3.5\n"},
        {"snow: energy-balance input missing",
         snow(5, {}, {"f.asc wind_speed fillcode = 0 readcode = 0 defaultValue = 2"}),
         {},
         33,
         "cloudiness not found in memory"},
    };
}

// Outputs that would fall on an input or on another output: refused before
// the first file is written, so every input stays as it was.
std::vector<BadInput> OutputsOverInputs() {
    // The zone values as a grid with the right measures, so that the inputs of these cases are
    // valid and the clash of names is what stops the run.
    const std::string grid = AsciiGrid("-9999 1 1 -9999\n1 1 2 2\n-9999 2 2 -9999\n");
    // A point output that is complete apart from its file name, which is that of the elevation
    // model. The point at 600150, 200150 lies in the middle of a cell.
    const std::string pointOutput =
        "[special_output]\n1\n60\nnumfiles = 1;\n{\nfilename = dem.asc;\nheader = points;\n"
        "entity { ID = elevation; Symbol = E; Xcoords = 600150; Ycoords = 200150; }\n}\n";
    // The clashing name is not always written in the control file. Write code 8 adds ".filled" to
    // the outname res.asc, and write code 10 turns both a.asc and a.bin into a.sum. The grid a.bin
    // is made of 191 bytes and one more, as BinaryGrid refuses the full length of 192. With
    // -diagfile:run.ctl the refusal has to land in Quelmo_Diag.xml, where RunBadInput looks for
    // it, and run.ctl has to survive.
    return {
        {"filled grid of write code 8 over an input",
         {StandardGrids("other.asc other fillcode = 0 writecode = 8 outname = res.asc\n"
                        "res.asc.filled second fillcode = 0",
                        2)},
         {{"other.asc", grid}, {"res.asc.filled", grid}},
         26,
         "output res.asc.filled of grid other would overwrite the input file res.asc.filled\n"},
        {"statistics file named like the elevation model",
         {StandardGrids("other.asc other fillcode = 0 statfile = dem.asc statcode = 2001", 1)},
         {{"other.asc", grid}},
         26,
         "output dem.asc (statistics file of grid other) would overwrite the input file dem.asc\n"},
        {"point output named like the elevation model",
         {Control("[substance_transport]\n0         # no tracers",
                  "[substance_transport]\n0\n" + pointOutput)},
         {},
         26,
         "output dem.asc (point output) would overwrite the input file dem.asc\n"},
        {"diagnostics file named like the control file",
         {},
         {},
         26,
         "output run.ctl (diagnostics file) would overwrite the input file run.ctl\n",
         "run.ctl",
         {"run.ctl", "-diagfile:run.ctl"}},
        {"two grids of one stem with sums over the run",
         {StandardGrids("a.asc first fillcode = 0 writecode = 10\n"
                        "a.bin second fillcode = 0 writecode = 10",
                        2)},
         {{"a.asc", grid}, {"a.bin", BinaryGrid<double>(191) + std::string(1, '\0')}},
         26,
         "output a.sum of grid first and output a.sum of grid second would be written to the "
         "same file\n"},
        {"statistics file named like the diagnostics file",
         {StandardGrids("other.asc other fillcode = 0 statfile = Quelmo_Diag.xml statcode = 2001",
                        1)},
         {{"other.asc", grid}},
         26,
         "output Quelmo_Diag.xml (diagnostics file) and output Quelmo_Diag.xml (statistics file "
         "of grid other) would be written to the same file\n"},
    };
}

std::string Replaced(std::string text, const Edit& edit) {
    // The first occurrence counts. Later ones stay as they are.
    const auto at = text.find(edit.from);
    // A text that is not found means that the fixture and the case have drifted apart. It is
    // reported with file and text, and the unchanged input still runs, so more failures of the
    // same case follow.
    EXPECT_NE(at, std::string::npos) << edit.file << ": " << edit.from;
    if (at != std::string::npos) text.replace(at, edit.from.size(), edit.to);
    return text;
}

// Every file in `dir` (recursively) with its content.
std::map<std::string, std::string> FilesIn(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Whole contents are kept, not times or sizes, so a file rewritten with the same bytes
        // counts as unchanged. The key includes the directory, which makes two snapshots of one
        // directory comparable.
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    }
    return files;
}

// Runs the binary on one case in a fresh copy of the minimal fixture and
// checks its end; every file that was there before the run is unchanged
// after it. `console` (when given) receives the console.
void RunBadInput(const BadInput& c, std::string* console = nullptr,
                 const std::filesystem::path& base = {}) {
    // Adds the case's name to each failure below. The tests run their cases in a loop, so without
    // it the line of a failure would not tell which case it was.
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty base means the minimal fixture. The basin tests pass their generated directory,
    // which is copied and so stays unchanged for the next case.
    if (base.empty()) {
        quelmo_test::CopyFixture("minimal", dir.path());
    } else {
        std::filesystem::copy(base, dir.path(), std::filesystem::copy_options::recursive);
    }
    // Edits go through the disk one by one: each reads the result of the one before. Several edits
    // of one control file therefore add up, and an edit must not search for a text that an earlier
    // one has removed.
    for (const auto& edit : c.edits)
        WriteFile(dir / edit.file, Replaced(ReadFile(dir / edit.file), edit));
    for (const auto& file : c.files) WriteFile(dir / file.name, file.content);
    // Taken after the edits and files are in place and before the run, so the broken inputs
    // themselves are what has to survive.
    const std::map<std::string, std::string> before = FilesIn(dir.path());

    const auto result = quelmo_test::RunQuelmo(
        c.arguments.empty() ? std::vector<std::string>{c.control} : c.arguments, dir.path());
    // Copied before the first ASSERT, which would leave the function, so the caller gets the
    // console of a failed case too.
    if (console != nullptr) *console = result.console;
    // A fatal check: after a crash there is no orderly end to examine, and the checks that follow
    // would only hide the cause.
    ASSERT_NE(result.status, -1) << "killed by a signal\n" << result.console;
    // The exit status keeps the code's low byte; the message names it whole.
    EXPECT_EQ(result.status, c.status % 256) << result.console;
    EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
    // Used for the console and again for the diagnostics file, so both have to name the same code.
    const std::string aborted = "Program aborted with exit code " + std::to_string(c.status);
    // The line end closes the number. Without it the text for code 17 would also be found in one
    // for code 170.
    EXPECT_NE(result.console.find(aborted + "\n"), std::string::npos) << result.console;
    EXPECT_EQ(result.console.find("end of simulation reached successfully!"), std::string::npos);

    // The default name in the working directory. A case that asks for another diagnostics file
    // still has to leave its entry here.
    const std::string diagnostics = dir / "Quelmo_Diag.xml";
    ASSERT_TRUE(std::filesystem::exists(diagnostics));
    std::string xml = ReadFile(diagnostics);
    // The closing "/> behind the text shows that the entry was written to its end and not just
    // begun.
    EXPECT_NE(xml.find("description= \"" + aborted + "\"/>"), std::string::npos) << xml;
    while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r')) xml.pop_back();
    // Line ends at the end of the file were removed above, so the closing tag has to be the last
    // thing in it. A file cut off by the abort fails here even where xmllint is not installed.
    EXPECT_TRUE(xml.ends_with("</Diag>")) << xml;
    if (quelmo_test::UseTool("xmllint")) {
        const std::string check = "xmllint --noout '" + diagnostics + "'";
        // xmllint exits with 0 for a well-formed document, and --noout keeps it from printing the
        // document. The command quotes the path for the shell.
        EXPECT_EQ(std::system(check.c_str()), 0) << xml;
    }
    const std::map<std::string, std::string> after = FilesIn(dir.path());
    // The loop goes over the earlier files, so outputs the run has added, such as the diagnostics,
    // are allowed. A deleted file counts as changed.
    for (const auto& [path, content] : before) {
        const auto found = after.find(path);
        EXPECT_TRUE(found != after.end() && found->second == content) << path << " was changed";
    }
}

// The fatal checks in RunBadInput leave that function and not this loop, so one failing case does
// not hide the ones after it. The same holds for the other table tests.
TEST(BadInput, MissingRequiredSections) {
    for (const auto& c : MissingSections()) RunBadInput(c);
}

TEST(BadInput, MissingModuleSections) {
    for (const auto& c : MissingModuleSections()) RunBadInput(c);
}

TEST(BadInput, BadValueInEachGeneralSection) {
    for (const auto& c : BadGeneralValues()) RunBadInput(c);
}

TEST(BadInput, BrokenOrMismatchedAsciiGrids) {
    for (const auto& c : BadGrids()) RunBadInput(c);
}

TEST(BadInput, TruncatedBinaryGrids) {
    for (const auto& c : TruncatedBinaryGrids()) RunBadInput(c);
}

TEST(BadInput, GifWithABrokenStream) {
    for (const auto& c : BrokenGifs()) RunBadInput(c);
}

TEST(BadInput, RealInputsThatLostOrShiftedData) {
    for (const auto& c : RealInputs()) RunBadInput(c);
}

// The altitude correction fails in every row of an elevation model in
// centimetres: one FATAL entry with its context, the same with 1 and 8
// threads.
TEST(BadInput, CellFailureInParallelRowsIsReportedOnce) {
    std::string meadow = kOneLanduse;
    // "AltDep = 0 0" has 12 characters, the count given here. With 0.1 per unit of altitude,
    // elevations of about 50000 move the day 100 by thousands of days, far beyond a year.
    meadow.replace(meadow.find("AltDep = 0 0"), 12, "AltDep = 0.1 0.1");
    // Valid in form throughout, so the run passes the input checks and fails later, inside the
    // computation of the cells.
    const BadInput c{
        "elevation model in centimetres",
        {StandardGrids("landuse.asc landuse fillcode = 0\n"
                       "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2",
                       2),
         Control(kNoLanduses, meadow)},
        {{"landuse.asc", AsciiGrid("-9999 20 20 -9999\n20 20 20 20\n-9999 20 20 -9999\n")},
         {"dem.asc", AsciiGrid("-9999 52000 51500 -9999\n53000 52500 51000 50500\n"
                               "-9999 51200 50000 -9999\n")}},
        152,
        "altitude correction resulted in a Julian day of 5260 for fix point 1"};
    // Kept for both runs, because they are compared with each other at the end.
    std::vector<std::string> consoles;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string("threads: ") + threads);
        // The binary is started as a child process and takes the number of threads from the
        // environment it inherits, so it has to be set before the run.
        setenv("OMP_NUM_THREADS", threads, 1);
        // emplace_back returns a reference to the new string, and its address stays good during
        // the call because the vector does not grow meanwhile.
        RunBadInput(c, &consoles.emplace_back());
        // Removed again so that later tests in this process run with the default number of
        // threads.
        unsetenv("OMP_NUM_THREADS");
        const std::string& console = consoles.back();
        std::size_t count = 0;
        // The search resumes one character behind each hit, so it moves on and counts repeated
        // messages. With 8 threads several rows fail, and each could report for itself.
        for (std::size_t at = console.find("altitude correction resulted"); at != std::string::npos;
             at = console.find("altitude correction resulted", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << console;
        // The context names one particular cell, so it also shows that the same cell is reported
        // whichever thread gets there first.
        EXPECT_NE(console.find("Coordinates: i=1, j=2\n"), std::string::npos) << console;
    }
    // The whole console has to match, not just the fatal entry: the number of threads must leave
    // no trace in the output.
    EXPECT_EQ(consoles[0], consoles[1]);
}

TEST(BadInput, BadValueInEachModuleSection) {
    for (const auto& c : BadModuleSections()) RunBadInput(c);
}

TEST(BadInput, BadInterpolations) {
    for (const auto& c : BadInterpolations()) RunBadInput(c);
}

TEST(BadInput, BadSnowSections) {
    for (const auto& c : BadSnowSections()) RunBadInput(c);
}

TEST(BadInput, BadGlacierSections) {
    for (const auto& c : BadGlacierSections()) RunBadInput(c);
}

TEST(BadInput, OutputsOverInputsOrOverEachOther) {
    for (const auto& c : OutputsOverInputs()) RunBadInput(c);
}

TEST(BadInput, BrokenControlFiles) {
    for (const auto& c : BadControlFiles()) RunBadInput(c);
}

// A generated basin of three subbasins whose control file runs every module
// it has on, over six hourly steps from its station files; the cases break
// one module section or one input file of it.
class BasinBadInput : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the tests below may assume that the basin
        // exists.
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
        const std::string script = std::string(QUELMO_SOURCE_DIR) + "/tools/make-basin";
        // The fixed seed makes the generated files repeatable, which the tests need because they
        // search them for given numbers and expect given ones in the messages. The end at 05 h
        // gives the steps 0 to 5.
        const std::string command = "python3 '" + script +
                                    "' --rows 12 --cols 17 --subbasins 3 --seed 5 "
                                    "--end 2001-01-01T05 --out '" +
                                    base.path().string() + "' > '" + (log / "make.log") + "' 2>&1";
        // The log of the generator is shown as the reason of a failure. It lies in a directory of
        // its own, so it is not copied into the runs together with the basin.
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(log / "make.log");
    }
    // The file `name` of the basin.
    std::string Read(const std::string& name) const { return ReadFile(base / name); }
    // The storage content file a run of the unchanged basin writes.
    std::string StorageContent() const {
        // The run works on a copy, since its outputs would otherwise end up in `base` and be
        // copied into each later case.
        TempDir run;
        std::filesystem::copy(base.path(), run.path(), std::filesystem::copy_options::recursive);
        const auto result = quelmo_test::RunQuelmo({"basin.ctl"}, run.path());
        EXPECT_EQ(result.status, 0) << result.console;
        // The run writes the file below output/. The cases place its text in grids/, where a warm
        // start reads it.
        return ReadFile(run / "output/storage_content.txt");
    }
    // The storage content file of a basin generated with other subbasins.
    std::string StorageContentOfAnotherZoneGrid() const {
        // Size and seed are those of SetUp, and 2 subbasins take the place of 3. The result is a
        // valid file in itself that does not fit the basin under test. The generator's log can
        // stay in this directory because it serves for this one run.
        TempDir run;
        const std::string script = std::string(QUELMO_SOURCE_DIR) + "/tools/make-basin";
        const std::string command = "python3 '" + script +
                                    "' --rows 12 --cols 17 --subbasins 2 --seed 5 "
                                    "--end 2001-01-01T05 --out '" +
                                    run.path().string() + "' > '" + (run / "make.log") + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(run / "make.log");
        const auto result = quelmo_test::RunQuelmo({"basin.ctl"}, run.path());
        EXPECT_EQ(result.status, 0) << result.console;
        return ReadFile(run / "output/storage_content.txt");
    }
    // The line of `text` that begins with `start` and the `count` - 1 lines
    // after it, without the last line end.
    static std::string LineStarting(const std::string& text, const std::string& start,
                                    int count = 1) {
        // The line end in front ties `start` to the beginning of a line, so the same text in the
        // middle of a line is not taken. It also means that the first line of a text cannot be
        // found.
        const auto at = text.find("\n" + start);
        EXPECT_NE(at, std::string::npos) << start;
        if (at == std::string::npos) return start;
        auto end = at;
        // Each round moves `end` to the next line end, so `count` rounds cover `count` lines. If
        // the text stops before that, `end` is npos and substr returns the rest.
        for (int k = 0; k < count && end != std::string::npos; ++k) end = text.find('\n', end + 1);
        return text.substr(at + 1, end - at - 1);
    }
    // The generated basin, made anew for each test of this class and copied for each of its cases.
    TempDir base;
    TempDir log;
};

Edit Basin(const std::string& from, const std::string& to) { return {"basin.ctl", from, to}; }

TEST_F(BasinBadInput, BrokenModuleSectionsAndInputFiles) {
    const std::string ctl = Read("basin.ctl");
    const std::string temperature = Read("stations/temperature.dat");
    // Line 3 of a station file: the x coordinates after the four date words.
    const std::string xLine = LineStarting(temperature, "YYYY\tMM\tDD\tHH\t6");
    std::string brokenX = xLine;
    // Replaces what follows the last tab, the coordinate of the last station. The expected message
    // calls it station 4.
    brokenX.replace(brokenX.rfind('\t') + 1, std::string::npos, "east");
    const std::string firstRows = LineStarting(temperature, "2001\t1\t1\t2\t");
    // Drops the last value together with its tab. An empty field at the end would be a different
    // fault from a missing one.
    const std::string shortRow = firstRows.substr(0, firstRows.rfind('\t'));
    // A regression of temperature on elevation per step, cut in its last
    // record: the section's method, station file and method line change.
    const std::string temperatureSection = LineStarting(ctl, "[temperature]", 4);
    std::string regression = "jr mo dy hr intercept gradient limits trend\n";
    for (int h = 0; h <= 3; ++h)
        regression += "2001 1 1 " + std::to_string(h) + " 12.5 -0.0065 -60 60 0 0 0 0 0 0 0\n";
    // A record has 15 fields and ends with seven zeros. Taking 12 characters off the end leaves
    // one of them, so the record of hour 3 keeps 9 fields while those of hours 0 to 2 are whole.
    regression.resize(regression.size() - 12);
    // A constant inflow of 0.5 m3/s into the outlet's subbasin (number 2 beside the
    // internal inflow 1 of the basin), whose file lacks the hour 3.
    const std::string outletChannel = LineStarting(ctl, "  OL 2 (");
    const std::string inflowChannel =
        "  ZL 2 (modus = extern inflow.txt 1 1, kh = 2.0, kv = 6.0, Bm = 4.0, Bf = 20.0, "
        "hb = 0.5, km = 30.0, kf = 12.0, I = 0.01, L = 300, A = 5.0)";
    std::string inflow = "inflow [m3/s]\nYYYY MM DD HH Q\n";
    // After hour 2 comes hour 4, which gives the "read: 4. h, should be: 3. h." of the expected
    // message.
    for (int h : {0, 1, 2, 4, 5}) inflow += "2001 1 1 " + std::to_string(h) + " 0.5\n";
    // The mode is the first character, so substr(1) keeps the rest and a case puts its own digit
    // in front. The file name on the second line makes this the entry of the storage content file.
    const std::string readMode =
        "0          # read the storage grids from their files (0 = no)\nstorage_content.txt";
    // The row of the recession parameter m, found by its first value. The cases exchange that
    // value, which belongs to subbasin 1, and keep the others.
    const std::string mRow = LineStarting(ctl, "0.025\t");
    // A row of the maximum ponding with a lake cell, that cell's crest 0.5 m higher.
    const std::string maxPonding = Read("grids/max_ponding_storage.asc");
    std::string lakeRow, higherRow;
    {
        std::istringstream lines(maxPonding);
        std::string line;
        // Skips the six header lines, whose positive numbers would otherwise be taken for ponding
        // heights.
        for (int i = 0; i < 6; ++i) std::getline(lines, line);
        while (lakeRow.empty() && std::getline(lines, line)) {
            std::istringstream values(line);
            std::string value, row;
            bool changed = false;
            while (values >> value) {
                const double x = std::stod(value);
                // The first positive value of the row alone is raised. Cells without ponding (0)
                // and those outside the basin (negative) are passed over. Raising the whole row
                // could leave the cells of a lake level with each other.
                if (!changed && x > 0.0) {
                    value = std::to_string(x + 0.5);
                    changed = true;
                }
                row += (row.empty() ? "" : "\t") + value;
            }
            if (changed) {
                // The untouched line is kept as the text to search for, since the rebuilt row may
                // differ in its separators. Once it is set, the loop over the rows ends.
                lakeRow = line;
                higherRow = row;
            }
        }
    }

    // Several searched texts run over two or three lines, because "$time" or "# method" alone
    // would first match in another section. For the storage content case the binary runs once on
    // the unchanged basin while this list is built. That file holds m as 25 for 0.025, and the
    // edited control file asks for 0.03, which is 30 in the same unit.
    const std::vector<BadInput> cases = {
        {"[interception_model] method not a number",
         {Basin("$time      # time step [min]\n1          # method\nthroughfall",
                "$time      # time step [min]\nfirst      # method\nthroughfall")},
         {},
         17,
         "error in control file,  method for ; interception_modelnot found!",
         "basin.ctl"},
        {"[infiltration_model] interval of its own",
         {Basin("1          # switch: 1 = on\n$time", "1          # switch: 1 = on\n30")},
         {},
         17,
         "the interval of [infiltration_model] (30 minutes) differs from that of [soil_model] "
         "(60 minutes)",
         "basin.ctl"},
        {"[soil_model] m of 0",
         {Basin(mRow, "0" + mRow.substr(mRow.find('\t')))},
         {},
         1,
         "recession parameter m for subbasin 1 is negative! (0)",
         "basin.ctl"},
        {"rule table with a word on its first line",
         {Basin("[abstraction_rule_reservoir_1]\n5 1 182\n",
                "[abstraction_rule_reservoir_1]\n5 1 182 days\n")},
         {},
         34,
         "section [abstraction_rule_reservoir_1]: the first line of the rule table must hold "
         "numbers only",
         "basin.ctl"},
        {"reservoir sub-step of 0 s",
         {Basin("dTmin = 60)", "dTmin = 0)")},
         {},
         35,
         "for reservoir 1: \"dTmin\" must be at least 1 s, not 0",
         "basin.ctl"},
        {"lake with differing crest levels",
         {{"grids/max_ponding_storage.asc", lakeRow, higherRow}},
         {},
         213,
         "Error in initialization for lake 1.All Cells for a lake must have the same Altitude "
         "value for DEM + MAXPOND",
         "basin.ctl"},
        {"[routing_model] area factor 0",
         {Basin("AK = 1.0)\n  OL 3", "AK = 0)\n  OL 3")},
         {},
         17,
         "factor (greater than 0) of the routing description of TG 2; routing_model not found!",
         "basin.ctl"},
        {"[precipitation_correction] rain factor not a number",
         {Basin("1.05       # rain: constant", "wet        # rain: constant")},
         {},
         17,
         "error in control file, Konstante Regen fuer ; precipitation_correctionnot found!",
         "basin.ctl"},
        {"station file: a coordinate that is no number",
         {{"stations/temperature.dat", xLine, brokenX}},
         {},
         49,
         "error reading the station description of temperature in stations/temperature.dat: "
         "the x coordinate of station 4 is \"east\", not a number",
         "basin.ctl"},
        {"station file: a short row",
         {{"stations/temperature.dat", firstRows, shortRow}},
         {},
         52,
         "the row of 1.1.2001 2 h in the station file stations/temperature.dat holds fewer "
         "values than stations",
         "basin.ctl"},
        {"regression file cut inside a record",
         {Basin(temperatureSection,
                "[temperature]\n2\nstations/temperature.dat\nregression.txt\n")},
         {{"regression.txt", regression}},
         52,
         "error reading regression file regression.txt: a record holds",
         "basin.ctl"},
        {"inflow file skipping a step",
         {Basin(outletChannel + "\n", outletChannel + "\n" + inflowChannel + "\n")},
         {{"inflow.txt", inflow}},
         36,
         "error comparing dates in inflow.txt:\n     read: 2001.1.1, 4. h,\nshould be: "
         "2001.1.1, 3. h.",
         "basin.ctl"},
        {"storage content file of another configuration",
         {Basin(readMode, "2" + readMode.substr(1)), Basin(mRow, "0.03" + mRow.substr(5))},
         {{"grids/storage_content.txt", StorageContent()}},
         71,
         "error in storage file content reading m:\nvalue in actual control is:   30\nbut value "
         "in storage file is: 25",
         "basin.ctl"},
    };
    // The console is not needed here; nullptr is passed to reach the third argument, the directory
    // to copy in place of the minimal fixture.
    for (const auto& c : cases) RunBadInput(c, nullptr, base.path());
}

// A warm start that finds no storage content file, or one another zone grid
// wrote. (Storage content files and state grids that are broken otherwise
// are the table of the storage file input test.)
TEST_F(BasinBadInput, StorageContentFileMissingOrOfAnotherZoneGrid) {
    // Same entry as in the test above; the first character selects the read mode, 1 or 3 in the
    // two cases.
    const std::string readMode =
        "0          # read the storage grids from their files (0 = no)\nstorage_content.txt";
    // Read mode 1 reads the soil model's state grids before the file: 0 in
    // every cell of the basin.
    std::string zeros;
    {
        std::istringstream lines(Read("grids/zones.asc"));
        std::string line;
        // The header is taken over unchanged, so the grids made here have the measures of the zone
        // grid.
        for (int i = 0; i < 6 && std::getline(lines, line); ++i) zeros += line + "\n";
        while (std::getline(lines, line)) {
            std::istringstream values(line);
            std::string row;
            // -9999 is compared as text and kept, so the basin's outline stays the same. Other
            // zone codes turn into 0.
            for (std::string value; values >> value;)
                row += (row.empty() ? "" : " ") + (value == "-9999" ? value : std::string("0"));
            zeros += row + "\n";
        }
    }
    // With these grids in place, read mode 1 gets through the state grids, and the missing storage
    // content file is what ends the run.
    std::vector<File> stateGrids;
    for (const char* grid : {"saturation_deficit", "unsaturated_zone", "interflow_storage",
                             "inactive_moisture", "inactive_capacity", "saturated_share"})
        stateGrids.push_back({std::string("grids/") + grid + ".asc", zeros});
    // The second case needs no state grids. Its file was written for 2 subbasins and is compared
    // with the 3 of the control file, which are the two numbers in the expected message.
    const std::vector<BadInput> cases = {
        {"read mode 1 without a storage content file",
         {Basin(readMode, "1" + readMode.substr(1))},
         stateGrids,
         64,
         "error opening storage content file grids/storage_content.txt",
         "basin.ctl"},
        {"storage content file of another zone grid",
         {Basin(readMode, "3" + readMode.substr(1))},
         {{"grids/storage_content.txt", StorageContentOfAnotherZoneGrid()}},
         71,
         "error in storage file content reading number of subbasins:\nvalue in actual control "
         "is:   3\nbut value in storage file is: 2",
         "basin.ctl"},
    };
    for (const auto& c : cases) RunBadInput(c, nullptr, base.path());
}

}  // namespace
