// Grid files: ASCII grids with a six-line header and binary grids of double
// or single precision (IEEE 754, little-endian) with a twelve-value header;
// GIF images are recognised and handed to the GIF reader.
//
// modelobject::ReadGrid, WriteGrid and WriteMaskedGrid (grid_file.cpp) use
// the pieces declared here.
#pragma once

#include <cstddef>
#include <string>

#include "framework/modelobject.h"
#include "framework/number_text.h"

class DiagnosticsLog;

// Failure codes of the grid files.
inline constexpr int kModuleLogFailure = 5;
inline constexpr int kGridOpenFailure = 21;
inline constexpr int kGridReadFailure = 22;
inline constexpr int kGridCloseFailure = 23;
inline constexpr int kGridGeometryFailure = 24;
inline constexpr int kGridHoleFailure = 25;
inline constexpr int kGridCreateFailure = 26;
inline constexpr int kGridWrittenCloseFailure = 27;

// Opening a grid is tried this often, with a wait between the attempts.
inline constexpr int kGridOpenAttempts = 6;
inline constexpr int kGridRetryWaitMs = 200;
// Binary grids: twelve header values, then the rows.
inline constexpr int kBinaryHeaderValues = 12;
// The largest search distance of the neighbour fill.
inline constexpr int kLargestFillDistance = 10;

enum class GridFileKind { kAscii, kDouble, kSingle, kGif, kUnknown };

// Bytes the kind test looks at: a whole double-precision header.
inline constexpr std::size_t kGridKindTestBytes = kBinaryHeaderValues * sizeof(double);

// The kind of a grid file from its first `length` bytes, tested in this
// order: "ncol" (ASCII); a sixth 8-byte value of exactly -9999 or the
// model's nodata (double); the same as a sixth 4-byte value (single); "GIF8"
// (GIF). A file shorter than a binary header is not of that kind.
GridFileKind DetectGridFileKind(const unsigned char* head, std::size_t length,
                                double modelNodata = -9999.0);

// The model grid a file must match.
struct GridFileGeometry {
    int ncols = 0;
    int nrows = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = 0.0;
};

// The lines "<model> <file>" of ncols, nrows, xllcorner, yllcorner,
// cellsize and nodata that a geometry mismatch shows, each number in the
// shortest text that reads back exactly, so that what differs shows.
std::string GeometryPairsText(const GridFileGeometry& model, const GridHeader& header);

// The six header lines the writer puts before the rows of an ASCII grid, each
// number in the shortest text that reads back exactly.
std::string AsciiGridHeaderText(const GridFileGeometry& geometry);

// Room FormatAsciiGridRow needs for a row of ncols values.
inline std::size_t AsciiGridRowRoom(int ncols) {
    return static_cast<std::size_t>(ncols > 0 ? ncols : 0) * (kGeneralTextMax + 1) + 1;
}

// Writes row[1..ncols] at `out` as an ASCII grid row: "%g" values separated
// by one tab, ended by a line feed; returns the end of the text.
char* FormatAsciiGridRow(char* out, const double* row, int ncols);

// Hook of the GIF reader: decodes the image `fileName` and maps it onto rows
// 1..nrows of `grid` with `settings`. Until the reader exists, a GIF grid is
// refused with kGridReadFailure.
void ReadGifGrid(DiagnosticsLog& log, const std::string& fileName, const GifSettings& settings,
                 const GridFileGeometry& model, double** grid);
