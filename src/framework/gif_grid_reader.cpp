/*
 * Decodes a GIF into a 1-based matrix of colour indices, passing over the colours themselves, and
 * turns such a matrix into physical values on a model grid. Decode walks the file's blocks up to
 * the trailer; the bytes of an image become variable-width LZW codes in DecodeImageData, strings
 * in HandleCode and EmitCode, and cells in PutPixel. These steps share the stream, the image
 * descriptor, the code table and the output pointer as member state. ResampleToGrid and MapValues
 * are static and use none of it; they run in that order, because interpolation works on indices
 * and the mapping overwrites them with values.
 */
#include "framework/gif_grid_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

// Codes are at most 12 bits wide, so the table never holds more entries.
constexpr int kMaxCodeWidth = 12;
// 4096 entries, which is also the length of stringBuffer; EmitCode relies on the two matching.
constexpr std::size_t kMaxTableSize = std::size_t{1} << kMaxCodeWidth;
constexpr int kNodataIndex = 255;
// Indices 251 to 254 still take part in the interpolation as plain numbers; only a result above
// 250 is dropped, in MapValues.
constexpr int kLargestMappedIndex = 250;

constexpr unsigned char kTrailer = 0x3B;
constexpr unsigned char kExtensionIntroducer = 0x21;
constexpr unsigned char kImageSeparator = 0x2C;
constexpr unsigned char kGraphicControlLabel = 0xF9;
constexpr unsigned char kPlainTextLabel = 0x01;
constexpr unsigned char kCommentLabel = 0xFE;
constexpr unsigned char kApplicationLabel = 0xFF;

// Six bytes of signature and version, then two each for width and height and one each for the
// packed flags, the background index and the aspect ratio.
constexpr std::size_t kSignatureAndScreenBytes = 13;
// Does not count the separator byte, which Decode has consumed by then.
constexpr std::size_t kImageDescriptorBytes = 9;

// GIF stores words low byte first: the bytes 0x40 0x01 give 64 + 256 = 320.
int ReadWord(const unsigned char* bytes) { return bytes[0] | (bytes[1] << 8); }

// to_chars writes no terminating null, so the end of the text comes from result.ptr.
std::string Decimal(long long value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string Number(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string UpperHex(unsigned value) {
    char text[8];
    const auto result = std::to_chars(text, text + sizeof text, value, 16);
    std::string hex(text, result.ptr);
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return hex;
}

[[noreturn]] void InvalidTypeId(unsigned value) {
    throw GifGridError("invalid extension type ID \"0x" + UpperHex(value) + "\" found");
}

// Row of an image (0-based) that holds the sequence-th row of its data. An
// interlaced image sends every 8th row from row 0, then every 8th from row
// 4, every 4th from row 2 and every 2nd from row 1.
int ImageRow(long long sequence, int height, bool interlaced) {
    if (!interlaced) return static_cast<int>(sequence);
    struct Pass {
        int start;
        int step;
    };
    constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const Pass& pass : kPasses) {
        // Rounds up, so that a pass cut short by the lower edge still counts its last row. With
        // height 10 the passes hold 2, 1, 2 and 5 rows; sequence 4 becomes 2 and then 1 after the
        // first two passes, and gives row 2 + 1 * 4 = 6.
        const long long rows =
            pass.start < height ? (height - pass.start + pass.step - 1) / pass.step : 0;
        if (sequence < rows) return static_cast<int>(pass.start + sequence * pass.step);
        sequence -= rows;
    }
    return height;  // not reached for sequence < height
}

// Index 1..count nearest to `position`; NaN gives 1.
int ClampIndex(double position, int count) {
    // Written as a negation because NaN fails every comparison. Both bounds are tested before the
    // cast, since converting a double outside the range of int is undefined.
    if (!(position >= 1.0)) return 1;
    if (position >= count) return count;
    return static_cast<int>(position);
}

// The nodata value lies below every real index, so later tests can use <= kGifNodata.
double IndexValue(int index) { return index == kNodataIndex ? kGifNodata : index; }

// Neighbouring image columns of a sample point and the weight of the right one.
struct ColumnSample {
    int left = 1;
    int right = 1;
    double weight = 0.0;
};

}  // namespace

// Reserves the largest table once; ResetTable's clear keeps that capacity, so adding codes does
// not reallocate.
GifGridReader::GifGridReader(std::string name) : fileName(std::move(name)) {
    table.reserve(kMaxTableSize);
}

GifGridReader::~GifGridReader() = default;

// Starts at the first byte again, so Decode can follow ReadHeader, and also copes with a stream
// that an exception left open.
void GifGridReader::Open() {
    if (stream.is_open()) stream.close();
    stream.clear();
    stream.open(fileName, std::ios::binary);
    if (!stream.is_open()) throw GifGridError("file cannot be opened");
}

// `part` completes the error message with the place where the data ran out. The test uses gcount,
// so a request for 0 bytes, as for an empty extension block, succeeds.
void GifGridReader::ReadBytes(unsigned char* target, std::size_t count, const char* part) {
    stream.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(stream.gcount()) != count)
        throw GifGridError(std::string("unexpected end of file ") + part);
}

unsigned char GifGridReader::ReadByte(const char* part) {
    unsigned char byte = 0;
    ReadBytes(&byte, 1, part);
    return byte;
}

void GifGridReader::ReadScreenDescriptor() {
    unsigned char bytes[kSignatureAndScreenBytes];
    ReadBytes(bytes, sizeof bytes, "in the logical screen descriptor");
    // bytes 0..5 hold the signature and version, which the caller has seen.
    screenWidth = ReadWord(bytes + 6);
    screenHeight = ReadWord(bytes + 8);
    screenPacked = bytes[10];
    backgroundIndex = bytes[11];
    if (screenWidth == 0 || screenHeight == 0)
        throw GifGridError("zero width or height of the logical screen (" + Decimal(screenWidth) +
                           " x " + Decimal(screenHeight) + ")");
}

void GifGridReader::ReadHeader(int& width, int& height) {
    Open();
    ReadScreenDescriptor();
    stream.close();
    width = screenWidth;
    height = screenHeight;
}

void GifGridReader::SkipColourTable(unsigned char packed, const char* part) {
    // Bit 7 tells whether a table follows at all; without it no byte may be consumed.
    if ((packed & 0x80) == 0) return;
    // Bits 0-2 give the size; the colour resolution bits do not matter.
    unsigned char colours[3 * 256];
    // A size field of n means 2 << n colours of three bytes: n = 0 gives 6 bytes, n = 7 gives 768,
    // which just fills the buffer.
    ReadBytes(colours, 3 * (std::size_t{2} << (packed & 0x07)), part);
}

void GifGridReader::SkipSubBlocks(const char* part) {
    // A sub-block states its length in one byte, so 255 is the most it can hold; length 0 ends the
    // chain.
    unsigned char block[255];
    for (unsigned char size = ReadByte(part); size != 0; size = ReadByte(part))
        ReadBytes(block, size, part);
}

void GifGridReader::Decode(double** indices, int width, int height) {
    if (indices == nullptr) throw GifGridError("no index matrix given");
    Open();
    ReadScreenDescriptor();
    // PutPixel checks against the screen size only, so a matrix of another size would be written
    // out of bounds or left partly unset.
    if (screenWidth != width || screenHeight != height)
        throw GifGridError("logical screen of " + Decimal(screenWidth) + " x " +
                           Decimal(screenHeight) + " does not match the index matrix of " +
                           Decimal(width) + " x " + Decimal(height));
    for (int row = 1; row <= screenHeight; ++row)
        if (indices[row] == nullptr) throw GifGridError("index matrix lacks row " + Decimal(row));
    SkipColourTable(screenPacked, "in the global colour table");
    // PutPixel writes through this pointer, so it is set only after the row pointers have been
    // checked. The matrix stays the caller's.
    output = indices;
    const double background = IndexValue(backgroundIndex);
    for (int row = 1; row <= screenHeight; ++row)
        std::fill(output[row] + 1, output[row] + 1 + screenWidth, background);
    // Only the trailer ends the loop; a file that stops after its last image without one raises
    // the end-of-file error.
    for (;;) {
        const unsigned char introducer = ReadByte("before the trailer");
        if (introducer == kTrailer) break;
        if (introducer == kExtensionIntroducer) {
            ReadExtension();
        } else if (introducer == kImageSeparator) {
            ReadImage();
        } else {
            InvalidTypeId(introducer);
        }
    }
    stream.close();
    output = nullptr;
}

void GifGridReader::ReadExtension() {
    const unsigned char label = ReadByte("in the extension");
    // The block's content is discarded, so a transparent colour gets no special treatment: its
    // pixels overwrite the cells like any others.
    if (label == kGraphicControlLabel) {
        const unsigned char size = ReadByte("in the graphic control extension");
        unsigned char block[255];
        ReadBytes(block, size, "in the graphic control extension");
        if (ReadByte("in the graphic control extension") != 0)
            throw GifGridError(
                "Graphics COntrol extension found, but block end not found as 0x00 after " +
                Decimal(size) + " bytes\n");
    } else if (label == kPlainTextLabel || label == kCommentLabel || label == kApplicationLabel) {
        // The fixed leading part of these extensions has a length byte too, so it is passed over
        // as the first sub-block.
        SkipSubBlocks("in the extension");
    } else {
        InvalidTypeId(label);
    }
}

void GifGridReader::ReadImage() {
    unsigned char bytes[kImageDescriptorBytes];
    ReadBytes(bytes, sizeof bytes, "in the image descriptor");
    imageLeft = ReadWord(bytes);
    imageTop = ReadWord(bytes + 2);
    imageWidth = ReadWord(bytes + 4);
    imageHeight = ReadWord(bytes + 6);
    const unsigned char packed = bytes[8];
    interlaced = (packed & 0x40) != 0;
    if (imageWidth == 0 || imageHeight == 0)
        throw GifGridError("zero width or height of an image (" + Decimal(imageWidth) + " x " +
                           Decimal(imageHeight) + ")");
    // Bit 7 and the low three bits mean the same here as in the screen's packed byte. The table
    // must be passed over before the code size can be read.
    SkipColourTable(packed, "in the local colour table");
    DecodeImageData();
}

void GifGridReader::DecodeImageData() {
    minimumCodeSize = ReadByte("in the image data");
    // GIF89a allows 2 to 8 bits (two-colour images use 2).
    if (minimumCodeSize < 2 || minimumCodeSize > 8)
        throw GifGridError("LZW minimum code size " + Decimal(minimumCodeSize) +
                           " out of range (2 to 8)");
    // With a minimum code size of 2 the colours are codes 0 to 3, clear is 4 and end is 5.
    // ResetTable needs these values set first.
    clearCode = 1 << minimumCodeSize;
    endCode = clearCode + 1;
    ResetTable();
    pixelCount = 0;
    std::uint32_t bitBuffer = 0;  // never holds more than 12 + 8 bits
    int bitCount = 0;
    bool ended = false;
    unsigned char block[255];
    for (unsigned char size = ReadByte("in the image data"); size != 0;
         size = ReadByte("in the image data")) {
        ReadBytes(block, size, "in the image data");
        // After the end-of-information code the remaining sub-blocks are
        // read past.
        for (std::size_t i = 0; i < size && !ended; ++i) {
            // Codes are packed from the lowest bit up and may straddle bytes and sub-blocks, so
            // leftover bits are carried along. With 3-bit codes, byte 0x8C (10001100) gives 4,
            // then 1, and leaves two bits waiting for the next byte.
            bitBuffer |= static_cast<std::uint32_t>(block[i]) << bitCount;
            bitCount += 8;
            // codeWidth is read afresh for every code, because HandleCode can widen it or reset it
            // in the middle of a byte.
            while (!ended && bitCount >= codeWidth) {
                const int code = static_cast<int>(bitBuffer & ((1u << codeWidth) - 1u));
                bitBuffer >>= codeWidth;
                bitCount -= codeWidth;
                ended = HandleCode(code);
            }
        }
    }
    const long long total = static_cast<long long>(imageWidth) * imageHeight;
    // Too few pixels are an error, while surplus ones are dropped in PutPixel.
    if (pixelCount < total)
        throw GifGridError("image data end after " + Decimal(pixelCount) + " of " + Decimal(total) +
                           " pixels");
}

bool GifGridReader::HandleCode(int code) {
    if (code == clearCode) {
        ResetTable();
        return false;
    }
    if (code == endCode) return true;
    const int size = static_cast<int>(table.size());
    if (previousCode < 0) {
        // The first code after a reset must be a colour index.
        if (code >= clearCode)
            throw GifGridError("LZW code " + Decimal(code) + " beyond the code table (" +
                               Decimal(size) + " entries)");
        // No entry is added here, as there is no previous string to extend.
        EmitCode(code);
    } else if (code < size) {
        // EmitCode runs first as an argument and returns the first byte of this string, which
        // completes the entry begun by the previous code.
        AddCode(previousCode, EmitCode(code));
    } else if (code == size) {
        // The code being defined: the previous string and its own first byte.
        AddCode(previousCode, GetFirstByte(previousCode));
        // The entry must exist before it can be emitted. After a reset with minimum code size 2
        // the table has 6 entries; code 1 followed by code 6 defines entry 6 as "1 1" and emits
        // both bytes.
        EmitCode(code);
    } else {
        throw GifGridError("LZW code " + Decimal(code) + " beyond the code table (" +
                           Decimal(size) + " entries)");
    }
    previousCode = code;
    return false;
}

// Keeps an entry's position equal to its code, so table.size() is the next code to be defined. For
// minimum code size 2 that is 6, with codeWidth 3 and largestCode 7.
void GifGridReader::ResetTable() {
    table.clear();
    for (int i = 0; i < clearCode; ++i)
        table.push_back(GifCodeEntry{-1, static_cast<std::uint8_t>(i)});
    // The clear and end-of-information codes take their places but are
    // never part of a string.
    table.push_back(GifCodeEntry{-1, 0});
    table.push_back(GifCodeEntry{-1, 0});
    codeWidth = minimumCodeSize + 1;
    largestCode = (1 << codeWidth) - 1;
    previousCode = -1;
}

void GifGridReader::AddCode(int prefix, std::uint8_t suffix) {
    // A full table stays as it is until the next clear code (codes of 12
    // bits cannot name further entries).
    if (table.size() >= kMaxTableSize) return;
    table.push_back(GifCodeEntry{prefix, suffix});
    // Widens as soon as the table has used up the current width: with 3-bit codes, adding entry 7
    // makes the size 8, and the next code is read with 4 bits. At 12 bits the width stays.
    if (static_cast<int>(table.size()) == largestCode + 1 && codeWidth < kMaxCodeWidth) {
        ++codeWidth;
        largestCode = (1 << codeWidth) - 1;
    }
}

std::uint8_t GifGridReader::GetFirstByte(int code) const {
    // Every prefix is smaller than its entry, so the walk ends at a root.
    while (table[static_cast<std::size_t>(code)].prefix >= 0)
        code = table[static_cast<std::size_t>(code)].prefix;
    return table[static_cast<std::size_t>(code)].suffix;
}

std::uint8_t GifGridReader::EmitCode(int code) {
    // The string is collected last byte first; a chain is never longer than
    // the table, which is never longer than the buffer.
    std::size_t length = 0;
    for (int c = code; c >= 0 && length < stringBuffer.size();
         c = table[static_cast<std::size_t>(c)].prefix)
        stringBuffer[length++] = table[static_cast<std::size_t>(c)].suffix;
    // Following the prefixes yields the string backwards, so it is delivered from the end of the
    // buffer.
    for (std::size_t i = length; i > 0; --i) PutPixel(stringBuffer[i - 1]);
    // The last byte collected belongs to the root and is the string's first; length is at least 1,
    // since callers pass codes that are in the table.
    return stringBuffer[length - 1];
}

void GifGridReader::PutPixel(std::uint8_t index) {
    const long long total = static_cast<long long>(imageWidth) * imageHeight;
    if (pixelCount >= total) return;  // pixels beyond the image are dropped
    // Position in screen coordinates, 0-based. For an image 4 wide at left 5, pixel 6 is in data
    // row 1 at column 5 + 2 = 7, stored in matrix column 8.
    const long long row = imageTop + ImageRow(pixelCount / imageWidth, imageHeight, interlaced);
    const long long column = imageLeft + pixelCount % imageWidth;
    // Counted before the screen test, so that pixels off the screen still advance the position and
    // count towards the image's total.
    ++pixelCount;
    if (row >= screenHeight || column >= screenWidth) return;  // beyond the screen
    output[row + 1][column + 1] = IndexValue(index);
}

void GifGridReader::ResampleToGrid(const double* const* indices, int width, int height,
                                   const GifSettings& settings, const GridFileGeometry& model,
                                   double** grid) {
    const double size = settings.cellSize;
    // The negated comparison also refuses NaN.
    if (!(size > 0.0) || !std::isfinite(size))
        throw GifGridError("cell size of the image " + Number(size) + " is not positive");
    if (!std::isfinite(settings.originX) || !std::isfinite(settings.originY))
        throw GifGridError("origin of the image is not a finite number");
    if (indices == nullptr || width < 1 || height < 1) throw GifGridError("no index matrix given");
    // Rows are checked before the parallel loop, because an exception must not leave an OpenMP
    // region.
    for (int row = 1; row <= model.nrows; ++row) {
        if (grid == nullptr || grid[row] == nullptr)
            throw GifGridError("model grid lacks row " + Decimal(row));
        if (settings.mask != nullptr && settings.mask[row] == nullptr)
            throw GifGridError("mask grid lacks row " + Decimal(row));
    }
    // The sample point of a model cell is its lower-left corner. Where the
    // clamped neighbours coincide (outside the image) their weight is 0, so
    // the edge value is continued exactly.
    std::vector<ColumnSample> columns(static_cast<std::size_t>(std::max(model.ncols, 0)) + 1);
    // The horizontal neighbours are the same for each model row, so they are worked out once and
    // only read by the threads.
    for (int col = 1; col <= model.ncols; ++col) {
        const double x = model.xllcorner + (col - 1) * model.cellsize;
        // Image values belong to cell centres, column n lying at originX + (n - 0.5) * size. With
        // origin 0, size 2 and x = 4, v is floor(1.5) + 1 = 2: the neighbours are columns 2 and 3,
        // and the weight is (4 - 3) / 2 = 0.5.
        const double v = std::floor((x - (settings.originX + 0.5 * size)) / size) + 1.0;
        ColumnSample& sample = columns[static_cast<std::size_t>(col)];
        sample.left = ClampIndex(v, width);
        sample.right = ClampIndex(v + 1.0, width);
        if (sample.left != sample.right)
            sample.weight = (x - (settings.originX + (sample.left - 0.5) * size)) / size;
    }
#pragma omp parallel for schedule(static)
    for (int row = 1; row <= model.nrows; ++row) {
        // Row 1 is the northernmost, so the lower edge of a row rises as its number falls.
        const double y = model.yllcorner + (model.nrows - row) * model.cellsize;
        const double u = std::floor((y - (settings.originY + 0.5 * size)) / size);
        // u counts cell centres upwards from the image's bottom row, while matrix rows count
        // downwards. With height 4, origin 0, size 2 and y = 4, u is 1, lower is row 3, upper is
        // row 2 and cy is 0.5.
        const int lower = ClampIndex(height - u, height);
        const int upper = ClampIndex(height - u - 1.0, height);
        const double cy =
            lower == upper ? 0.0 : (y - (settings.originY + (height - lower + 0.5) * size)) / size;
        const double* lowerRow = indices[lower];
        const double* upperRow = indices[upper];
        for (int col = 1; col <= model.ncols; ++col) {
            // The mask goes first, so a masked cell keeps its own code whatever the image holds
            // there.
            if (settings.mask != nullptr && settings.mask[row][col] <= kGifNodata) {
                grid[row][col] = settings.mask[row][col];
                continue;
            }
            const ColumnSample& sample = columns[static_cast<std::size_t>(col)];
            const double lowerLeft = lowerRow[sample.left];
            const double lowerRight = lowerRow[sample.right];
            const double upperLeft = upperRow[sample.left];
            const double upperRight = upperRow[sample.right];
            // A single nodata neighbour voids the cell even at weight 0; blending -9999 in would
            // give a number that looks like an index.
            if (lowerLeft <= kGifNodata || lowerRight <= kGifNodata || upperLeft <= kGifNodata ||
                upperRight <= kGifNodata) {
                grid[row][col] = kGifNodata;
                continue;
            }
            const double cx = sample.weight;
            // The four weights add up to 1, so the result stays within the range of the four
            // indices.
            grid[row][col] = lowerLeft * (1.0 - cx) * (1.0 - cy) + lowerRight * cx * (1.0 - cy) +
                             upperLeft * (1.0 - cx) * cy + upperRight * cx * cy;
        }
    }
}

void GifGridReader::MapValues(double** grid, int ncols, int nrows, const GifSettings& settings) {
#pragma omp parallel for schedule(static)
    for (int row = 1; row <= nrows; ++row) {
        for (int col = 1; col <= ncols; ++col) {
            double& v = grid[row][col];
            // Mask codes below -9999 pass through here too. An exact 0 is kept, since the
            // exponential would turn it into f1.
            if (v <= kGifNodata || v == 0.0) continue;
            // The threshold is tested before the limit of 250, so a threshold above 250 extends
            // the first branch beyond it.
            if (v <= settings.threshold) {
                v = settings.f1 * std::exp(settings.x1 * v);
            } else if (v <= kLargestMappedIndex) {
                v = settings.f2 * std::exp(settings.x2 * v);
            } else {
                // Takes fractional results just over the limit as well, such as 250.4, and also
                // NaN, which fails the comparisons above.
                v = kGifNodata;
            }
        }
    }
}
