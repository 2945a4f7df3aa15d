// GIF images read as grids: the image's pixels are colour indices standing
// for classes of a physical value (radar composites, for example). The
// reader decodes a GIF file into a matrix of colour indices of the logical
// screen's size; ResampleToGrid interpolates that matrix bilinearly onto the
// model grid with the image's own origin and cell size, and MapValues turns
// each index into a value with two exponential branches.
//
// Use, in this order: construct; ReadHeader; allocate the index matrix
// (rows 1..height, columns 1..width); Decode; destroy the reader;
// ResampleToGrid; MapValues; free the index matrix. A malformed file, or
// settings with which the image cannot be placed, raise GifGridError.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/grid_file.h"
#include "framework/modelobject.h"

// Value of a cell without data in the index matrix and in the mapped grid;
// colour index 255 stands for it in the image.
inline constexpr double kGifNodata = -9999.0;

// The reason why a GIF image could not be read as a grid (what() is the
// text the caller puts into its failure entry).
class GifGridError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One entry of the LZW code table: the string of `prefix` followed by
// `suffix`; a root entry has prefix -1.
struct GifCodeEntry {
    std::int32_t prefix = -1;
    std::uint8_t suffix = 0;
};

class GifGridReader {
  public:
    explicit GifGridReader(std::string fileName);
    ~GifGridReader();

    GifGridReader(const GifGridReader&) = delete;
    GifGridReader& operator=(const GifGridReader&) = delete;

    // Reads the logical screen descriptor and returns the screen's size; a
    // file that cannot be opened, is too short or has a zero width or height
    // raises GifGridError. The file is closed again.
    void ReadHeader(int& width, int& height);

    // Decodes the whole file into indices[1..height][1..width], which must
    // be the screen's size as ReadHeader gave it. Every cell first takes the
    // background colour index; each image then overwrites its own rectangle
    // of the screen (interlaced rows in their order), cells of an image
    // beyond the screen are dropped. Index 255 is stored as kGifNodata.
    void Decode(double** indices, int width, int height);

    // Interpolates indices[1..height][1..width] bilinearly onto rows
    // 1..nrows, columns 1..ncols of `grid`, sampling at the lower-left
    // corner of each model cell. The image's lower-left corner is
    // settings.originX/originY and its cell size settings.cellSize; outside
    // the image the edge values are continued. A cell whose mask value is at
    // most -9999 takes the mask value; a cell with a nodata index among its
    // four image cells becomes -9999. Settings that cannot place the image
    // (cell size not positive, origin not finite) raise GifGridError.
    static void ResampleToGrid(const double* const* indices, int width, int height,
                               const GifSettings& settings, const GridFileGeometry& model,
                               double** grid);

    // Maps rows 1..nrows, columns 1..ncols of `grid` from colour indices to
    // values: nodata stays, 0 stays 0, up to the threshold
    // f1 * exp(x1 * v), up to 250 f2 * exp(x2 * v), above 250 -9999.
    static void MapValues(double** grid, int ncols, int nrows, const GifSettings& settings);

  private:
    void Open();
    void ReadBytes(unsigned char* target, std::size_t count, const char* part);
    unsigned char ReadByte(const char* part);
    void ReadScreenDescriptor();
    void SkipColourTable(unsigned char packed, const char* part);
    void SkipSubBlocks(const char* part);
    void ReadExtension();
    void ReadImage();
    void DecodeImageData();
    // Handles one LZW code; true at the end-of-information code.
    bool HandleCode(int code);

    // LZW table operations.
    void ResetTable();
    void AddCode(int prefix, std::uint8_t suffix);
    std::uint8_t GetFirstByte(int code) const;
    // Writes the code's string to the output; returns its first byte.
    std::uint8_t EmitCode(int code);
    void PutPixel(std::uint8_t index);

    std::string fileName;
    std::ifstream stream;

    // Logical screen.
    int screenWidth = 0;
    int screenHeight = 0;
    unsigned char screenPacked = 0;
    unsigned char backgroundIndex = 0;

    // Image descriptor of the current image.
    int imageLeft = 0;
    int imageTop = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    bool interlaced = false;

    // LZW state.
    std::vector<GifCodeEntry> table;
    int minimumCodeSize = 0;
    int codeWidth = 0;
    int largestCode = 0;  // largest code of the current width
    int clearCode = 0;
    int endCode = 0;
    int previousCode = -1;  // -1: the next code is the first after a reset
    std::array<std::uint8_t, 4096> stringBuffer{};

    // Output.
    double** output = nullptr;
    long long pixelCount = 0;  // pixels of the current image delivered so far
};
