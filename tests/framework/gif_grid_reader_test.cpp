#include "framework/gif_grid_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

// Fixtures in tests/fixtures/gif/ come from real encoders; their expected
// index matrices are giflib's own decoding ("gifbuild -d", "giftext -r"),
// checked against ImageMagick's rendering ("convert <file> txt:-") through the
// palette:
//   plain.gif       convert plain.ppm plain.gif
//                   (5 x 3, 16-colour global table with 8-bit colour resolution)
//   interlaced.gif  convert interlaced.ppm -interlace GIF interlaced.gif   (4 x 11)
//   offset.gif      convert offset.ppm -background 'rgb(200,60,30)' -page 8x6+2+1 offset.gif
//                   (a 5 x 3 image at column 2, row 1 of an 8 x 6 screen, background 7)
//   noise.gif       convert -size 90x70 xc: +noise Random -colors 256 noise.gif
//                   (8-bit codes filling the table: widths 9 to 12 and a clear code)
//   noise.raw       giftext -r noise.gif > noise.raw (giflib's decoded indices)
//   multi.gif       gifbuild < multi.gifbuild > multi.gif (comment and graphic control
//                   extensions; a 4 x 3 image with a 2-colour local table, LZW minimum
//                   code size 2, and a second image running past the screen's right edge)
//   classes.gif     gifbuild < classes.gifbuild > classes.gif (256 colours, index 255)

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

using Rows = std::vector<std::vector<double>>;

constexpr double kNodata = -9999.0;
// Cells Decode never reached would keep this value.
constexpr double kUntouched = 777.0;

std::string Fixture(const std::string& name) {
    return std::string(QUELMO_SOURCE_DIR) + "/tests/fixtures/gif/" + name;
}

// A matrix of rows 1..height, columns 1..width; every row is its own
// allocation so that the sanitizer sees a write past a row.
class IndexMatrix {
  public:
    IndexMatrix(int width, int height) : rows(height + 1), pointers(height + 1, nullptr) {
        for (int r = 1; r <= height; ++r) {
            rows[r].assign(width + 1, kUntouched);
            pointers[r] = rows[r].data();
        }
    }
    double** data() { return pointers.data(); }
    // Rows 1..height, columns 1..width.
    Rows Values() const {
        Rows values;
        for (std::size_t r = 1; r < rows.size(); ++r)
            values.emplace_back(rows[r].begin() + 1, rows[r].end());
        return values;
    }

  private:
    std::vector<std::vector<double>> rows;
    std::vector<double*> pointers;
};

// The index matrix of a GIF file read in the caller's order.
Rows DecodeFile(const std::string& path, int* widthOut = nullptr, int* heightOut = nullptr) {
    GifGridReader reader(path);
    int width = 0;
    int height = 0;
    reader.ReadHeader(width, height);
    IndexMatrix matrix(width, height);
    reader.Decode(matrix.data(), width, height);
    if (widthOut != nullptr) *widthOut = width;
    if (heightOut != nullptr) *heightOut = height;
    return matrix.Values();
}

// The failure text of reading `bytes` as a GIF; empty when it is read.
std::string FailureOf(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir / "image.gif";
    WriteFile(path, bytes);
    try {
        DecodeFile(path);
    } catch (const GifGridError& error) {
        return error.what();
    }
    return "";
}

// --- Building GIF files byte by byte ------------------------------------

// Bytes given as numbers (string literals would end at a zero byte).
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

std::string Word(int value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Signature and logical screen descriptor without a global colour table.
std::string Screen(int width, int height, int background = 0) {
    return std::string("GIF89a") + Word(width) + Word(height) + '\x00' +
           static_cast<char>(background) + '\x00';
}

// Packs (code, width) pairs least significant bit first.
std::string PackCodes(const std::vector<std::pair<int, int>>& codes) {
    std::string bytes;
    unsigned buffer = 0;
    int count = 0;
    for (const auto& [code, width] : codes) {
        buffer |= static_cast<unsigned>(code) << count;
        count += width;
        while (count >= 8) {
            bytes += static_cast<char>(buffer & 0xFF);
            buffer >>= 8;
            count -= 8;
        }
    }
    if (count > 0) bytes += static_cast<char>(buffer & 0xFF);
    return bytes;
}

// Data as one sub-block: its size byte, then the data.
std::string Sized(const std::string& data) { return static_cast<char>(data.size()) + data; }

// Data in one sub-block, then the terminator.
std::string SubBlocks(const std::string& data) { return Sized(data) + '\x00'; }

// Image descriptor (no local table), minimum code size and data sub-blocks.
std::string Image(int width, int height, int minimumCodeSize, const std::string& blocks,
                  int left = 0, int top = 0) {
    return '\x2C' + Word(left) + Word(top) + Word(width) + Word(height) + '\x00' +
           static_cast<char>(minimumCodeSize) + blocks;
}

const std::string kTrailer = "\x3B";

// A 3 x 2 image of colour 1 with minimum code size 2, written as the
// encoder of GIF89a's Appendix F does: clear 4, then 1, then 6 = "11" and
// 7 = "111", each code while it is being defined; entry 7 fills the 3-bit
// codes, so the end code 5 takes 4 bits.
const std::string kOnesData = PackCodes({{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}});

// --- Real encoders --------------------------------------------------------

TEST(GifGridReaderDecode, MatchesGiflibOnRealEncoderFiles) {
    const double b = 7;  // offset.gif's background index
    const struct {
        const char* file;
        Rows expected;
    } cases[] = {
        {"plain.gif", {{0, 5, 7, 9, 8}, {11, 12, 13, 14, 2}, {3, 4, 6, 10, 1}}},
        {"interlaced.gif",
         {{19, 19, 17, 16},
          {23, 21, 21, 20},
          {29, 27, 27, 26},
          {31, 31, 25, 24},
          {35, 35, 34, 33},
          {40, 39, 38, 37},
          {43, 43, 41, 32},
          {2, 2, 1, 0},
          {7, 6, 5, 4},
          {15, 15, 13, 12},
          {10, 10, 9, 8}}},
        {"offset.gif",
         {{b, b, b, b, b, b, b, b},
          {b, b, 0, 1, 4, 9, 11, b},
          {b, b, 2, 3, 5, 10, 12, b},
          {b, b, 6, 7, 8, 13, 14, b},
          {b, b, b, b, b, b, b, b},
          {b, b, b, b, b, b, b, b}}},
        // Background 2; image 1 (local table) at column 1, row 1; image 2 at
        // column 4, row 2 overwrites it and loses its last column to the
        // screen's edge.
        {"multi.gif",
         {{2, 2, 2, 2, 2, 2, 2},
          {2, 0, 1, 0, 0, 2, 2},
          {2, 1, 1, 0, 9, 10, 11},
          {2, 0, 0, 0, 13, 14, 15},
          {2, 2, 2, 2, 1, 2, 3}}},
        {"classes.gif", {{0, 10, 127, 128}, {20, 30, 250, 251}, {40, kNodata, 50, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int width = 0;
        int height = 0;
        const Rows indices = DecodeFile(Fixture(c.file), &width, &height);
        EXPECT_EQ(height, static_cast<int>(c.expected.size()));
        EXPECT_EQ(width, static_cast<int>(c.expected[0].size()));
        EXPECT_EQ(indices, c.expected);
    }
}

TEST(GifGridReaderDecode, FullCodeTableMatchesGiflibRaster) {
    int width = 0;
    int height = 0;
    const Rows indices = DecodeFile(Fixture("noise.gif"), &width, &height);
    ASSERT_EQ(width, 90);
    ASSERT_EQ(height, 70);
    const std::string raster = ReadFile(Fixture("noise.raw"));
    ASSERT_EQ(raster.size(), 90u * 70u);
    int differences = 0;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int index = static_cast<unsigned char>(raster[r * width + c]);
            const double expected = index == 255 ? kNodata : index;
            if (indices[r][c] != expected) ++differences;
        }
    }
    EXPECT_EQ(differences, 0);
}

// --- Hand-made streams ------------------------------------------------------

TEST(GifGridReaderDecode, ReadsHandMadeStreams) {
    const struct {
        const char* name;
        std::string bytes;
        Rows expected;
    } cases[] = {
        {"codes defined by their own use",
         Screen(3, 2) + Image(3, 2, 2, SubBlocks(kOnesData)) + kTrailer,
         {{1, 1, 1}, {1, 1, 1}}},
        // 0, 1, 6 = "01", then 8 = "010" while it is being defined: its
        // last byte is the first of "01", not the last.
        {"code defined by its own use after a longer string",
         Screen(7, 1) +
             Image(7, 1, 2,
                   SubBlocks(PackCodes({{4, 3}, {0, 3}, {1, 3}, {6, 3}, {8, 4}, {5, 4}}))) +
             kTrailer,
         {{0, 1, 0, 1, 0, 1, 0}}},
        // 0 1 | clear | 2 3 0 1 (entry 7 fills the 3-bit codes); after the
        // end code the rest of its sub-block and a further sub-block are
        // not decoded.
        {"clear code inside the stream, data after the end code",
         Screen(3, 2) +
             Image(3, 2, 2,
                   Sized(PackCodes({{4, 3},
                                    {0, 3},
                                    {1, 3},
                                    {4, 3},
                                    {2, 3},
                                    {3, 3},
                                    {0, 3},
                                    {1, 4},
                                    {5, 4},
                                    {6, 4}})) +
                       SubBlocks(Bytes({0xFF, 0xFF}))) +
             kTrailer,
         {{0, 1, 2}, {3, 0, 1}}},
        {"pixels beyond the image are dropped",
         Screen(3, 2) +
             Image(3, 2, 2,
                   SubBlocks(PackCodes({{4, 3}, {1, 3}, {6, 3}, {7, 3}, {7, 4}, {5, 4}}))) +
             kTrailer,
         {{1, 1, 1}, {1, 1, 1}}},
        // A 2 x 1 image at column 2 of row 1: its second pixel lies beyond
        // the 3 x 2 screen; the other cells keep the background 3.
        {"image beyond the screen is clipped",
         Screen(3, 2, 3) +
             Image(2, 1, 2, SubBlocks(PackCodes({{4, 3}, {1, 3}, {1, 3}, {5, 3}})), 2, 1) +
             kTrailer,
         {{3, 3, 3}, {3, 3, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "image.gif", c.bytes);
        EXPECT_EQ(DecodeFile(dir / "image.gif"), c.expected);
    }
}

TEST(GifGridReaderDecode, FullTableWithoutClearCodeKeepsItsEntries) {
    // Minimum code size 2; the colour codes 0 1 2 3 0 1 ... each define an
    // entry of two bytes until the table holds 4096 entries (the 4091st
    // code defines entry 4095). GIF89a lets an encoder go on without a
    // clear code: the table then stays full and the codes keep 12 bits.
    std::vector<std::pair<int, int>> codes = {{4, 3}};
    int tableSize = 6;
    int width = 3;
    std::vector<double> pixels;
    for (int i = 0; i < 4091; ++i) {
        codes.emplace_back(i % 4, width);
        pixels.push_back(i % 4);
        if (i > 0) ++tableSize;  // entry {previous, this colour}
        if (tableSize == (1 << width) && width < 12) ++width;
    }
    ASSERT_EQ(tableSize, 4096);
    ASSERT_EQ(width, 12);
    // Entry 4000 was defined by codes 3994 and 3995, entry 4095 by codes
    // 4089 and 4090; then a colour and the end code.
    for (int code : {4000, 4095, 2}) codes.emplace_back(code, 12);
    codes.emplace_back(5, 12);
    for (int i : {3994, 3995, 4089, 4090}) pixels.push_back(i % 4);
    pixels.push_back(2);
    ASSERT_EQ(pixels.size(), 4096u);

    std::string data = PackCodes(codes);
    std::string blocks;
    for (std::size_t at = 0; at < data.size(); at += 255) blocks += Sized(data.substr(at, 255));
    blocks += '\x00';
    TempDir dir;
    WriteFile(dir / "image.gif", Screen(128, 32) + Image(128, 32, 2, blocks) + kTrailer);
    const Rows indices = DecodeFile(dir / "image.gif");
    std::vector<double> decoded;
    for (const auto& row : indices) decoded.insert(decoded.end(), row.begin(), row.end());
    EXPECT_EQ(decoded, pixels);
}

TEST(GifGridReaderDecode, MalformedFilesGiveTheirTexts) {
    const std::string screen = Screen(3, 2);
    const std::string image = Image(3, 2, 2, SubBlocks(kOnesData));
    const std::string pixelsAndEnd = PackCodes({{4, 3}, {1, 3}, {5, 3}});
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"graphic control block not ended by 0",
         screen + Bytes({0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x05}) + image + kTrailer,
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"unknown extension label", screen + Bytes({0x21, 0x02, 0x00}) + image + kTrailer,
         "invalid extension type ID \"0x2\" found"},
        {"unknown extension label with letters",
         screen + Bytes({0x21, 0xAB, 0x00}) + image + kTrailer,
         "invalid extension type ID \"0xAB\" found"},
        {"unknown block introducer", screen + image + '\x00' + kTrailer,
         "invalid extension type ID \"0x0\" found"},
        {"unknown block introducer with letters", screen + Bytes({0x3A}) + image + kTrailer,
         "invalid extension type ID \"0x3A\" found"},
        {"code beyond the table",
         screen + Image(3, 2, 2, SubBlocks(PackCodes({{4, 3}, {1, 3}, {7, 3}}))) + kTrailer,
         "LZW code 7 beyond the code table (6 entries)"},
        {"first code not a colour",
         screen + Image(3, 2, 2, SubBlocks(PackCodes({{4, 3}, {6, 3}}))) + kTrailer,
         "LZW code 6 beyond the code table (6 entries)"},
        {"end code before the last pixel",
         screen + Image(3, 2, 2, SubBlocks(pixelsAndEnd)) + kTrailer,
         "image data end after 1 of 6 pixels"},
        {"sub-blocks end before the last pixel",
         screen + Image(3, 2, 2, SubBlocks(PackCodes({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}}))) +
             kTrailer,
         "image data end after 4 of 6 pixels"},
        {"sub-block cut short", screen + Image(3, 2, 2, Bytes({0x05}) + kOnesData.substr(0, 2)),
         "unexpected end of file in the image data"},
        {"no trailer", screen + image, "unexpected end of file before the trailer"},
        {"no minimum code size", screen + image.substr(0, 10),
         "unexpected end of file in the image data"},
        {"image descriptor cut short", screen + image.substr(0, 6),
         "unexpected end of file in the image descriptor"},
        {"comment cut short", screen + Bytes({0x21, 0xFE, 0x05, 'a', 'b'}),
         "unexpected end of file in the extension"},
        {"global colour table cut short",
         std::string("GIF89a") + Word(3) + Word(2) + '\xF3' + '\x00' + '\x00' +
             std::string(47, '\x00'),
         "unexpected end of file in the global colour table"},
        {"local colour table cut short",
         screen + '\x2C' + Word(0) + Word(0) + Word(3) + Word(2) + '\x81' + std::string(11, '\x00'),
         "unexpected end of file in the local colour table"},
        {"logical screen cut short", std::string("GIF89a") + Bytes({0x03}),
         "unexpected end of file in the logical screen descriptor"},
        {"zero screen width", Screen(0, 2) + image + kTrailer,
         "zero width or height of the logical screen (0 x 2)"},
        {"zero screen height", Screen(3, 0) + image + kTrailer,
         "zero width or height of the logical screen (3 x 0)"},
        {"zero image height", screen + Image(3, 0, 2, SubBlocks(kOnesData)) + kTrailer,
         "zero width or height of an image (3 x 0)"},
        {"zero image width", screen + Image(0, 2, 2, SubBlocks(kOnesData)) + kTrailer,
         "zero width or height of an image (0 x 2)"},
        {"minimum code size 0", screen + Image(3, 2, 0, SubBlocks(kOnesData)) + kTrailer,
         "LZW minimum code size 0 out of range (2 to 8)"},
        {"minimum code size 1", screen + Image(3, 2, 1, SubBlocks(kOnesData)) + kTrailer,
         "LZW minimum code size 1 out of range (2 to 8)"},
        {"minimum code size 9", screen + Image(3, 2, 9, SubBlocks(kOnesData)) + kTrailer,
         "LZW minimum code size 9 out of range (2 to 8)"},
        {"minimum code size 255", screen + Image(3, 2, 255, SubBlocks(kOnesData)) + kTrailer,
         "LZW minimum code size 255 out of range (2 to 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureOf(c.bytes), c.text);
    }
}

TEST(GifGridReaderDecode, RefusesAMissingFileAndAMatrixOfAnotherSize) {
    GifGridReader missing("/nonexistent/image.gif");
    int width = 0;
    int height = 0;
    try {
        missing.ReadHeader(width, height);
        ADD_FAILURE() << "no failure";
    } catch (const GifGridError& error) {
        EXPECT_STREQ(error.what(), "file cannot be opened");
    }

    GifGridReader reader(Fixture("plain.gif"));
    IndexMatrix matrix(4, 3);
    try {
        reader.Decode(matrix.data(), 4, 3);
        ADD_FAILURE() << "no failure";
    } catch (const GifGridError& error) {
        EXPECT_STREQ(error.what(),
                     "logical screen of 5 x 3 does not match the index matrix of 4 x 3");
    }
    EXPECT_EQ(matrix.Values(), Rows(3, std::vector<double>(4, kUntouched)));
}

// --- Resampling ----------------------------------------------------------

// A model grid of rows 1..nrows, columns 1..ncols.
class ModelGrid {
  public:
    ModelGrid(int ncols, int nrows, double fill = 0.0) : matrix(ncols, nrows) {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) matrix.data()[r][c] = fill;
    }
    double** data() { return matrix.data(); }
    Rows Values() const { return matrix.Values(); }

  private:
    IndexMatrix matrix;
};

// The 4 x 3 image of the resampling tests: its lower-left corner at (0, 0),
// cells of 10, so the centres lie at x = 5, 15, 25, 35 and y = 25 (row 1),
// 15 and 5 (row 3).
class ImageOfFourByThree {
  public:
    explicit ImageOfFourByThree(const Rows& values) : matrix(4, 3) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) matrix.data()[r][c] = values[r - 1][c - 1];
    }
    // The value sampled at (x, y): the lower-left corner of a 1 x 1 model grid.
    double At(double x, double y, const GifSettings& settings) {
        ModelGrid grid(1, 1);
        GifGridReader::ResampleToGrid(matrix.data(), 4, 3, settings,
                                      GridFileGeometry{1, 1, x, y, 1.0, kNodata}, grid.data());
        return grid.data()[1][1];
    }
    double** data() { return matrix.data(); }

  private:
    IndexMatrix matrix;
};

GifSettings Placement(double originX, double originY, double cellSize) {
    GifSettings settings;
    settings.originX = originX;
    settings.originY = originY;
    settings.cellSize = cellSize;
    return settings;
}

TEST(GifGridReaderResample, InterpolatesBilinearlyAndContinuesTheEdges) {
    ImageOfFourByThree image({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}});
    const GifSettings settings = Placement(0.0, 0.0, 10.0);
    const struct {
        const char* name;
        double x;
        double y;
        double expected;
    } cases[] = {
        {"centre of the lower-left cell", 5, 5, 90},
        {"between two columns", 10, 5, 95},
        {"between four cells", 10, 10, 75},
        // cx = 0.7, cy = 0.8 between rows 2 and 1 of columns 1 and 2:
        // 50*0.3*0.2 + 60*0.7*0.2 + 10*0.3*0.8 + 20*0.7*0.8
        {"weighted four cells", 12, 23, 25},
        {"beyond the right edge: in y only", 50, 10, 100},
        {"beyond the upper-left corner", -20, 100, 10},
        {"below the lower edge", 25, -7, 110},
        {"corner of the image", 0, 0, 90},
        {"upper-right corner cell", 35, 25, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(image.At(c.x, c.y, settings), c.expected, 1e-12);
    }
}

TEST(GifGridReaderResample, SamplesLowerLeftCornersRowOneNorth) {
    ImageOfFourByThree image({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}});
    // Model cells of 10 whose lower-left corners are the image's centres.
    ModelGrid grid(4, 3);
    GifGridReader::ResampleToGrid(image.data(), 4, 3, Placement(0.0, 0.0, 10.0),
                                  GridFileGeometry{4, 3, 5.0, 5.0, 10.0, kNodata}, grid.data());
    EXPECT_EQ(grid.Values(), (Rows{{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}}));
}

TEST(GifGridReaderResample, NodataIndicesAndMaskGiveNodata) {
    ImageOfFourByThree image({{10, 20, 30, 40}, {50, kNodata, 70, 80}, {90, 100, 110, 120}});
    const GifSettings settings = Placement(0.0, 0.0, 10.0);
    const struct {
        const char* name;
        double x;
        double y;
        double expected;
    } cases[] = {
        {"nodata cell itself", 15, 15, kNodata},
        {"nodata among the four lower-left", 10, 10, kNodata},
        {"nodata among the four upper-right", 20, 20, kNodata},
        {"nodata neighbour with weight 0 still counts", 5, 15, kNodata},
        {"four cells without nodata", 30, 10, 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.At(c.x, c.y, settings), c.expected);
    }

    // A 2 x 1 model grid on the image's centres 1 and 2 of row 1.
    ModelGrid mask(2, 1);
    mask.data()[1][1] = -10000.0;
    mask.data()[1][2] = 0.0;
    GifSettings masked = Placement(0.0, 0.0, 10.0);
    masked.mask = mask.data();
    ModelGrid grid(2, 1);
    GifGridReader::ResampleToGrid(image.data(), 4, 3, masked,
                                  GridFileGeometry{2, 1, 5.0, 25.0, 10.0, kNodata}, grid.data());
    EXPECT_EQ(grid.Values(), (Rows{{-10000.0, 20.0}}));
}

TEST(GifGridReaderResample, RefusesPlacementsThatCannotBeComputed) {
    ImageOfFourByThree image({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        GifSettings settings;
        std::string text;
    } cases[] = {
        {"cell size 0 (settings never set)", Placement(0, 0, 0),
         "cell size of the image 0 is not positive"},
        {"negative cell size", Placement(0, 0, -2.5),
         "cell size of the image -2.5 is not positive"},
        {"cell size not a number", Placement(0, 0, nan),
         "cell size of the image nan is not positive"},
        {"infinite cell size", Placement(0, 0, inf), "cell size of the image inf is not positive"},
        {"origin not a number", Placement(nan, 0, 10),
         "origin of the image is not a finite number"},
        {"infinite origin", Placement(0, -inf, 10), "origin of the image is not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            image.At(10, 10, c.settings);
            ADD_FAILURE() << "no failure";
        } catch (const GifGridError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

TEST(GifGridReaderResample, FarAwayModelCellsTakeTheNearestEdge) {
    // Offsets far beyond any int: the clamping happens before a conversion.
    ImageOfFourByThree image({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}});
    const GifSettings tiny = Placement(0.0, 0.0, 1e-300);
    EXPECT_EQ(image.At(1e300, 1e300, tiny), 40);
    EXPECT_EQ(image.At(-1e300, -1e300, tiny), 90);
}

// --- Value mapping ----------------------------------------------------------

// The usual parameters of radar composites.
GifSettings UsualMapping() {
    GifSettings settings;
    settings.f1 = 8.916787e-5;
    settings.x1 = 0.0767528404;
    settings.threshold = 127;
    settings.f2 = 6.00e-006;
    settings.x2 = 0.098;
    return settings;
}

TEST(GifGridReaderMapValues, ChoosesTheBranchByIndex) {
    // Expected values: f * exp(x * v) evaluated independently (Python).
    const struct {
        double index;
        double expected;
    } cases[] = {
        {kNodata, kNodata},
        {-10000.0, -10000.0},
        {0.0, 0.0},
        {1.0, 9.628125168560085e-05},
        {63.5, 0.011664742834477085},
        {127.0, 1.5259557662921017},
        {128.0, 1.6824463774377516},
        {250.0, 262039.0745858785},
        {250.5, kNodata},
        {251.0, kNodata},
        {254.0, kNodata},
    };
    // One row of a 3 x 4 grid per case, the other cells hold 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ModelGrid grid(4, 3);
        grid.data()[2][3] = c.index;
        GifGridReader::MapValues(grid.data(), 4, 3, UsualMapping());
        EXPECT_DOUBLE_EQ(grid.data()[2][3], c.expected);
        grid.data()[2][3] = 0.0;
        EXPECT_EQ(grid.Values(), Rows(3, std::vector<double>(4, 0.0)));
    }
}

// --- The caller's whole sequence ---------------------------------------------

TEST(GifGridReaderSequence, DecodesResamplesAndMapsAFile) {
    // classes.gif: rows {0 10 127 128} {20 30 250 251} {40 255 50 60},
    // placed with cells of 1 from (0, 0).
    int width = 0;
    int height = 0;
    std::optional<IndexMatrix> indices;
    {
        GifGridReader reader(Fixture("classes.gif"));
        reader.ReadHeader(width, height);
        indices.emplace(width, height);
        reader.Decode(indices->data(), width, height);
    }
    GifSettings settings = UsualMapping();
    settings.originX = 0.0;
    settings.originY = 0.0;
    settings.cellSize = 1.0;
    // Model cells of 0.5 from (0.5, 0.5): the corners of the odd columns
    // and rows lie on image centres, the others halfway between them.
    ModelGrid grid(7, 5);
    GifGridReader::ResampleToGrid(indices->data(), width, height, settings,
                                  GridFileGeometry{7, 5, 0.5, 0.5, 0.5, kNodata}, grid.data());
    const double n = kNodata;
    const Rows resampled = {
        {0, 5, 10, 68.5, 127, 127.5, 128},  {10, 15, 20, 104.25, 188.5, 189, 189.5},
        {20, 25, 30, 140, 250, 250.5, 251}, {n, n, n, n, 150, 152.75, 155.5},
        {n, n, n, n, 50, 55, 60},
    };
    EXPECT_EQ(grid.Values(), resampled);

    // Mapping after interpolation: 0 stays, L = f1 exp(x1 v) up to 127,
    // H = f2 exp(x2 v) up to 250, N = nodata.
    const char* branches[] = {"0LLLLHH", "LLLLHHH", "LLLHHNN", "NNNNHHH", "NNNNLLL"};
    GifGridReader::MapValues(grid.data(), 7, 5, settings);
    const Rows mapped = grid.Values();
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 7; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r + 1 << " column " << c + 1);
            const double v = resampled[r][c];
            double expected = n;
            if (branches[r][c] == '0') expected = 0.0;
            if (branches[r][c] == 'L') expected = 8.916787e-5 * std::exp(0.0767528404 * v);
            if (branches[r][c] == 'H') expected = 6.00e-006 * std::exp(0.098 * v);
            EXPECT_DOUBLE_EQ(mapped[r][c], expected);
        }
    }
}

}  // namespace
