/*
 * Moves 3-d grids between memory and stack files. WriteStack fills the object's gridHeader from
 * the model's geometry and hands it to a StackWriter, which streams the cells row by row, with the
 * level varying fastest. ReadStack runs the opposite way through a StackReader: recognise the
 * kind, compare the header with the model, derive the level count, check the file's size, then
 * allocate and fill the matrix. That order matters, because the kind found with the header steers
 * the later steps, and the size check keeps a wrong level count from causing a huge allocation.
 * Failures are logged and then thrown as the codes of the grid files.
 */
#include "framework/stack_file.h"

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/file_handle.h"
#include "framework/grid_pool.h"
#include "framework/number_text.h"

// The binary paths copy values with fread, fwrite and memcpy and never swap bytes, so a big-endian
// host would write files of the wrong byte order and misread existing ones.
static_assert(std::endian::native == std::endian::little,
              "binary stacks are read and written as the host's little-endian values");

namespace {

// The last `count` characters, or the whole text when it is shorter. The size test comes first
// because the unsigned subtraction would wrap around for a short text and substr would throw.
std::string_view Tail(std::string_view text, std::size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}

// Must remain the beginning of the first word in kAsciiHeaderWords: DetectStackFileKind knows an
// ASCII stack by these five leading characters alone.
constexpr std::string_view kAsciiMark = "stack";
// The words of the twelve ASCII header lines, in the order of GridHeader.
constexpr const char* kAsciiHeaderWords[kHeaderFieldCount] = {
    "stack_ncols", "nrows", "xll", "yll", "cs",      "nodata",
    "cnt",         "min",   "max", "sum", "average", "numlevels"};

// What a stack file holds per cell and how many cells.
struct StackShape {
    int ncols;
    int nrows;
    std::size_t levels;  // values per cell: lastLevel + 1
    double nodata;
};

// Gives 8 for anything but kSingle, so the result has a meaning for the two binary kinds only.
std::size_t ValueWidth(StackFileKind kind) { return kind == StackFileKind::kSingle ? 4 : 8; }

// ---------------------------------------------------------------------------
// Writing

class StackWriter {
  public:
    StackWriter(modelobject& object_, std::FILE* file_, const std::string& fileName_,
                double*** stack_, const StackShape& shape_)
        : object(object_), file(file_), fileName(fileName_), stack(stack_), shape(shape_) {}

    void WriteAscii(const GridHeader& header);
    void WriteBinary(const GridHeader& header, bool doublePrecision);

  private:
    void Put(const void* data, std::size_t size, std::size_t count) {
        if (count > 0 && std::fwrite(data, size, count, file) != count) {
            object.RaiseWriteError(fileName, kWriteFailure);
        }
    }
    // The value of a cell, nodata in an absent row.
    double Value(int r, int c, std::size_t k) const {
        // Lets a stack that holds just some of its rows be written in full height: a null row, or
        // a null stack, comes out as nodata, and the file still has nrows rows.
        return stack != nullptr && stack[r] != nullptr ? stack[r][c][k] : shape.nodata;
    }

    modelobject& object;
    std::FILE* file;
    // A reference, like `object`: the caller's string has to outlive the writer.
    const std::string& fileName;
    double*** stack;
    StackShape shape;
};

// Header lines have the form word, tab, number. They go out in one piece, followed by the cells
// with levels innermost, then columns, then rows, which is the order ReadAsciiCells expects.
void StackWriter::WriteAscii(const GridHeader& header) {
    std::string text;
    for (int i = 0; i < kHeaderFieldCount; ++i) {
        text += kAsciiHeaderWords[i];
        text += '\t';
        // The geometry keeps every digit; the statistics keep "%g".
        if (i <= kHeaderNodata)
            AppendShortest(text, header[static_cast<std::size_t>(i)]);
        else
            AppendGeneral(text, header[static_cast<std::size_t>(i)]);
        text += '\n';
    }
    Put(text.data(), 1, text.size());
    // One value per line, gathered in large pieces.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // The fill level is tested after each value, so a value starts at most at kChunk - 1. The
    // extra kGeneralTextMax + 1 characters take that value's text and its newline without running
    // over the end.
    std::vector<char> chunk(kChunk + kGeneralTextMax + 1);
    char* out = chunk.data();
    for (int r = 1; r <= shape.nrows; ++r) {
        for (int c = 1; c <= shape.ncols; ++c) {
            for (std::size_t k = 0; k < shape.levels; ++k) {
                out = FormatGeneral(out, Value(r, c, k));
                *out++ = '\n';
                if (out >= chunk.data() + kChunk) {
                    Put(chunk.data(), 1, static_cast<std::size_t>(out - chunk.data()));
                    out = chunk.data();
                }
            }
        }
    }
    // Writes what is left since the last full piece; without it the end of the grid would be
    // missing.
    Put(chunk.data(), 1, static_cast<std::size_t>(out - chunk.data()));
}

void StackWriter::WriteBinary(const GridHeader& header, bool doublePrecision) {
    const std::size_t rowValues = static_cast<std::size_t>(shape.ncols) * shape.levels;
    std::vector<double> row(doublePrecision ? rowValues : 0);
    constexpr std::size_t kHeaderValues = kHeaderFieldCount;
    // In single precision this buffer first carries the twelve header values and then each row,
    // hence the larger of the two sizes. With 2 columns and 3 levels a row has 6 values, but the
    // header still needs 12.
    std::vector<float> narrow(doublePrecision ? kHeaderValues : std::max(rowValues, kHeaderValues));
    if (doublePrecision) {
        Put(header.data(), sizeof(double), kHeaderFieldCount);
    } else {
        for (int i = 0; i < kHeaderFieldCount; ++i) {
            narrow[static_cast<std::size_t>(i)] =
                static_cast<float>(header[static_cast<std::size_t>(i)]);
        }
        Put(narrow.data(), sizeof(float), kHeaderFieldCount);
    }
    for (int r = 1; r <= shape.nrows; ++r) {
        std::size_t i = 0;
        for (int c = 1; c <= shape.ncols; ++c) {
            // The index i runs on across the columns, so a row is packed without gaps. With 10
            // columns and 3 levels, column 4, level 1 lands at 3 * 3 + 1 = 10.
            for (std::size_t k = 0; k < shape.levels; ++k, ++i) {
                const double value = Value(r, c, k);
                if (doublePrecision) {
                    row[i] = value;
                } else {
                    narrow[i] = static_cast<float>(value);
                }
            }
        }
        if (doublePrecision) {
            Put(row.data(), sizeof(double), rowValues);
        } else {
            Put(narrow.data(), sizeof(float), rowValues);
        }
    }
}

// ---------------------------------------------------------------------------
// Reading

struct RowRange {
    // Both ends are 1-based and belong to the range.
    int first;
    int last;
};

// Reads one open stack file. ReadHeader has to come first, since it sets `kind` and, for ASCII,
// creates the scanner that the cell reading continues with; LastLevel then gives the level count
// needed for the shape that CheckFileHoldsCells and ReadCells take. The file handle and the name
// are borrowed and must outlive the reader.
class StackReader {
  public:
    StackReader(DiagnosticsLog& log_, std::FILE* file_, const std::string& fileName_)
        : log(log_), file(file_), fileName(fileName_) {}

    // Recognises the kind and reads the header.
    StackFileKind ReadHeader(GridHeader& header, double modelNodata);
    // The highest level index the header gives.
    int LastLevel(const GridHeader& header) const;
    // Refuses, before anything is allocated, a header whose cells the file
    // cannot hold: with the entry the reading would give at the first
    // missing value.
    void CheckFileHoldsCells(const StackShape& shape, RowRange rows);
    void ReadCells(double*** stack, const StackShape& shape, RowRange rows);

  private:
    void ReadAsciiHeader(GridHeader& header);
    [[noreturn]] void FailHeader();
    [[noreturn]] void FailAsciiValue(int r, int c, std::size_t k);
    [[noreturn]] void FailBinaryValue(int r, int c);
    void ReadAsciiCells(double*** stack, const StackShape& shape);
    void ReadBinaryCells(double*** stack, const StackShape& shape, RowRange rows);
    // Reads the ASCII values without keeping them, up to the first one that
    // cannot be read.
    [[noreturn]] void FailAtMissingAsciiValue(const StackShape& shape);
    std::uint64_t FileSize();

    DiagnosticsLog& log;
    std::FILE* file;
    const std::string& fileName;
    StackFileKind kind = StackFileKind::kUnknown;
    // Set for ASCII stacks only and null for binary ones. The same scanner serves header and
    // cells, so the cells continue right behind the twelfth header number.
    std::unique_ptr<NumberScanner> scanner;
};

void StackReader::FailHeader() {
    log << "FATAL: error reading from " << fileName << "[end-entry]";
    throw kGridReadFailure;
}

StackFileKind StackReader::ReadHeader(GridHeader& header, double modelNodata) {
    // Room for a double-precision header, 12 * 8 = 96 bytes. A single-precision header fills only
    // the first 48, so a short read is not yet an error; DetectStackFileKind judges it by
    // `length`.
    unsigned char head[kHeaderFieldCount * sizeof(double)];
    const std::size_t length = std::fread(head, 1, sizeof head, file);
    kind = DetectStackFileKind(head, length, modelNodata);
    switch (kind) {
        case StackFileKind::kAscii:
            // The detection has already consumed up to 96 bytes, and the scanner must start at the
            // first header word. The binary kinds need no rewind because ReadBinaryCells seeks to
            // an absolute offset.
            std::rewind(file);
            ReadAsciiHeader(header);
            break;
        case StackFileKind::kDouble:
            std::memcpy(header.data(), head, sizeof head);
            break;
        case StackFileKind::kSingle:
            for (std::size_t i = 0; i < kHeaderFieldCount; ++i) {
                float value = 0.0f;
                std::memcpy(&value, head + i * sizeof value, sizeof value);
                // Widening keeps the rounding of the float: a cell size of 0.1 arrives as about
                // 0.1000000015. StackFitsModel allows for this.
                header[i] = value;
            }
            break;
        case StackFileKind::kTooShort:
            FailHeader();
        case StackFileKind::kUnknown:
            log << "FATAL: could not recognise file format (ascii, double or double) for stack "
                << fileName << "[end-entry]";
            throw kGridReadFailure;
    }
    return kind;
}

// Twelve word-number pairs. The words are not compared with the writer's,
// but a "word" that is a number means a header line is missing, and the
// values would be read shifted.
void StackReader::ReadAsciiHeader(GridHeader& header) {
    scanner = std::make_unique<NumberScanner>(file);
    std::string word;
    for (std::size_t i = 0; i < kHeaderFieldCount; ++i) {
        double value = 0.0;
        if (!scanner->NextWord(word) || !scanner->NextNumber(value)) FailHeader();
        const char first = word[0];
        // With one line missing, the twelfth "word" would be the first cell value, such as 3.5 or
        // -9999, and its first character gives it away.
        if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
            FailHeader();
        }
        header[i] = value;
    }
}

// In stacks the kHeaderStdDev slot carries the highest level index, not a count: 2 stands for the
// three levels 0 to 2. A fraction is cut by floor. The condition is negated as a whole so that
// NaN, which fails both comparisons, is refused too, and the upper bound keeps the cast to int
// defined.
int StackReader::LastLevel(const GridHeader& header) const {
    const double levels = std::floor(header[kHeaderStdDev]);
    if (!(levels >= 0.0 && levels < static_cast<double>(INT_MAX))) {
        log << "FATAL: invalid number of levels " << header[kHeaderStdDev] << " in stack "
            << fileName << "[end-entry]";
        throw kGridReadFailure;
    }
    return static_cast<int>(levels);
}

// Restores the read position afterwards, which the ASCII scanner depends on. When the size cannot
// be found it returns UINT64_MAX, so the size comparison lets the file pass and a missing value
// shows up during the reading itself.
std::uint64_t StackReader::FileSize() {
    const off_t here = ftello(file);
    if (fseeko(file, 0, SEEK_END) != 0) return UINT64_MAX;
    const off_t size = ftello(file);
    if (here < 0 || size < 0 || fseeko(file, here, SEEK_SET) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(size);
}

void StackReader::CheckFileHoldsCells(const StackShape& shape, RowRange rows) {
    const std::uint64_t size = FileSize();
    const std::uint64_t levels = shape.levels;
    const std::uint64_t ncols = static_cast<std::uint64_t>(shape.ncols);
    if (kind == StackFileKind::kAscii) {
        // Every number takes a character and all but the first one more to
        // part it from the one before.
        std::uint64_t values = 0;
        // n values need at least 2n - 1 characters, so a file of 5 characters can hold 3 values,
        // and 5 / 2 + 1 = 3. The header's own characters are not deducted, so this is only a rough
        // upper limit; a file that passes can still end early, which ReadAsciiCells then reports.
        const bool fits = !__builtin_mul_overflow(static_cast<std::uint64_t>(shape.nrows) * ncols,
                                                  levels, &values) &&
                          (values == 0 || values <= size / 2 + 1);
        if (!fits) FailAtMissingAsciiValue(shape);
        return;
    }
    const std::uint64_t width = ValueWidth(kind);
    const std::uint64_t headerBytes = width * kHeaderFieldCount;
    std::uint64_t cellBytes = 0;
    std::uint64_t needed = 0;
    // Counts the rows from 1 up to rows.last, even if reading starts later, because the file also
    // stores the rows before the range. A product that overflows counts as too large, and the min
    // keeps the subtraction from wrapping when the file is shorter than its header.
    if (!__builtin_mul_overflow(levels, width, &cellBytes) &&
        !__builtin_mul_overflow(cellBytes, ncols * static_cast<std::uint64_t>(rows.last),
                                &needed) &&
        needed <= size - std::min(size, headerBytes)) {
        return;
    }
    // The first cell of the chosen rows the file does not hold whole.
    const std::uint64_t whole =
        cellBytes == 0 ? 0 : (size - std::min(size, headerBytes)) / cellBytes;
    // Turns the number of whole cells into a position within the chosen rows. With 10 columns,
    // rows 3 to 5 and 34 whole cells, 20 are skipped and 14 remain, which gives row 3 + 1 = 4 and
    // column 4 + 1 = 5.
    const std::uint64_t skipped = ncols * static_cast<std::uint64_t>(rows.first - 1);
    const std::uint64_t cell = whole > skipped ? whole - skipped : 0;
    FailBinaryValue(rows.first + static_cast<int>(cell / ncols),
                    static_cast<int>(cell % ncols) + 1);
}

void StackReader::FailAsciiValue(int r, int c, std::size_t k) {
    log << "FATAL: error reading ascii stack " << fileName << "at row " << r << ", column " << c
        << ", level " << static_cast<long>(k) << "[end-entry]";
    throw kGridReadFailure;
}

void StackReader::FailBinaryValue(int r, int c) {
    log << "FATAL: error reading " << (kind == StackFileKind::kSingle ? "float" : "double")
        << " stack " << fileName << "at row " << r << ", column " << c << "[end-entry]";
    throw kGridReadFailure;
}

void StackReader::FailAtMissingAsciiValue(const StackShape& shape) {
    double value = 0.0;
    for (int r = 1; r <= shape.nrows; ++r) {
        for (int c = 1; c <= shape.ncols; ++c) {
            for (std::size_t k = 0; k < shape.levels; ++k) {
                if (!scanner->NextNumber(value)) FailAsciiValue(r, c, k);
            }
        }
    }
    // Not reached: the file is too short for the values.
    FailAsciiValue(shape.nrows, shape.ncols, shape.levels - 1);
}

// `rows` counts for binary stacks only. Text has no fixed width to seek by, so ReadAsciiCells
// fills rows 1 to nrows, and the stack passed in must have all of them allocated.
void StackReader::ReadCells(double*** stack, const StackShape& shape, RowRange rows) {
    if (kind == StackFileKind::kAscii) {
        ReadAsciiCells(stack, shape);
    } else {
        ReadBinaryCells(stack, shape, rows);
    }
}

void StackReader::ReadAsciiCells(double*** stack, const StackShape& shape) {
    NumberScanner& numbers = *scanner;
    for (int r = 1; r <= shape.nrows; ++r) {
        for (int c = 1; c <= shape.ncols; ++c) {
            double* cell = stack[r][c];
            for (std::size_t k = 0; k < shape.levels; ++k) {
                if (!numbers.NextNumber(cell[k])) FailAsciiValue(r, c, k);
            }
        }
    }
}

// The file holds all rows after its header; the first chosen row is reached
// by seeking, so every row holds the file's row of its number. A row moves in
// one read.
void StackReader::ReadBinaryCells(double*** stack, const StackShape& shape, RowRange rows) {
    const bool single = kind == StackFileKind::kSingle;
    const std::size_t rowValues = static_cast<std::size_t>(shape.ncols) * shape.levels;
    const off_t width = static_cast<off_t>(ValueWidth(kind));
    // Header bytes plus the rows before the first chosen one. In single precision with 10 columns,
    // 3 levels and first row 4, that is 4 * 12 + 4 * 30 * 3 = 408.
    const off_t offset =
        width * kHeaderFieldCount + width * static_cast<off_t>(rowValues) * off_t{rows.first - 1};
    if (fseeko(file, offset, SEEK_SET) != 0) FailBinaryValue(rows.first, 1);
    std::vector<double> wide(single ? 0 : rowValues);
    std::vector<float> narrow(single ? rowValues : 0);
    for (int r = rows.first; r <= rows.last; ++r) {
        const std::size_t got = single ? std::fread(narrow.data(), sizeof(float), rowValues, file)
                                       : std::fread(wide.data(), sizeof(double), rowValues, file);
        // A short read is traced to the first incomplete cell: 14 values at 3 levels are 4 whole
        // cells, so column 5 is reported.
        if (got != rowValues) FailBinaryValue(r, static_cast<int>(got / shape.levels) + 1);
        std::size_t i = 0;
        for (int c = 1; c <= shape.ncols; ++c) {
            double* cell = stack[r][c];
            for (std::size_t k = 0; k < shape.levels; ++k, ++i) {
                cell[k] = single ? narrow[i] : wide[i];
            }
        }
    }
}

// A header fits the model when its values are the model's or those the
// writer of this kind makes (single precision) or made (ASCII "%g" text) of
// them. Unlike grid files, corners are not rounded: a stack's corners are the
// model's exactly.
bool StackFitsModel(const GridHeader& header, const GridFileGeometry& model, StackFileKind kind) {
    // Sends the model's value through the same loss as the file's kind. For single precision that
    // is a cast to float and back; for ASCII it is the "%g" text parsed again, where a corner of
    // 3456789.5 becomes 3.45679e+06 and so 3456790. Doubles lose nothing.
    const auto written = [kind](double value) {
        if (kind == StackFileKind::kSingle) return static_cast<double>(static_cast<float>(value));
        if (kind != StackFileKind::kAscii) return value;
        char text[kGeneralTextMax];
        const char* end = FormatGeneral(text, value);
        double parsed = value;
        std::from_chars(text, end, parsed);
        return parsed;
    };
    const auto same = [&](double file, double modelValue) {
        return file == modelValue || file == written(modelValue);
    };
    // The header stores counts as floating point, so a fraction is dropped before comparing. The
    // second test covers counts that the kind cannot hold exactly, such as 1234567 in six-digit
    // text.
    const auto count = [&](double file, int modelValue) {
        return std::floor(file) == modelValue || file == written(modelValue);
    };
    // Only the geometry and nodata decide; the statistics fields are not compared.
    return count(header[kHeaderNcols], model.ncols) && count(header[kHeaderNrows], model.nrows) &&
           same(header[kHeaderXllcorner], model.xllcorner) &&
           same(header[kHeaderYllcorner], model.yllcorner) &&
           same(header[kHeaderCellsize], model.cellsize) &&
           same(header[kHeaderNodata], model.nodata);
}

// Only logs; ReadStack closes the file and throws afterwards. The names are cut to their last 35
// characters, which keeps the file name visible when the directory is long.
void ReportGeometryMismatch(DiagnosticsLog& log, const std::string& fileName,
                            const std::string& objectName, const std::string& zoneGridName,
                            const GridFileGeometry& model, const GridHeader& header) {
    log << "FATAL: " << fileName << " has not the specified grid measures (in " << objectName
        << ")\n"
        << std::string(Tail(zoneGridName, 35)) << " " << std::string(Tail(fileName, 35)) << "\n"
        << GeometryPairsText(model, header) << "[end-entry]";
}

}  // namespace

// ---------------------------------------------------------------------------

StackFileKind DetectStackFileKind(const unsigned char* head, std::size_t length,
                                  double modelNodata) {
    if (length >= kAsciiMark.size() &&
        std::memcmp(head, kAsciiMark.data(), kAsciiMark.size()) == 0) {
        return StackFileKind::kAscii;
    }
    // The sixth value lies at bytes 40 to 47 in double precision and at bytes 20 to 23 in single
    // precision, so each width is tested at its own place. memcpy is used because `head` is a byte
    // buffer without guaranteed alignment.
    if (length >= kHeaderFieldCount * sizeof(double)) {
        double nodata = 0.0;
        std::memcpy(&nodata, head + kHeaderNodata * sizeof(double), sizeof nodata);
        if (nodata == -9999.0 || nodata == modelNodata) return StackFileKind::kDouble;
    }
    if (length >= kHeaderFieldCount * sizeof(float)) {
        float nodata = 0.0f;
        std::memcpy(&nodata, head + kHeaderNodata * sizeof(float), sizeof nodata);
        // The model's nodata is narrowed just as WriteBinary does it; otherwise a value without an
        // exact float form would never match.
        if (nodata == -9999.0f || nodata == static_cast<float>(modelNodata)) {
            return StackFileKind::kSingle;
        }
    }
    return length < kHeaderFieldCount * sizeof(double) ? StackFileKind::kTooShort
                                                       : StackFileKind::kUnknown;
}

// Writes the full nrows by ncols grid, with nodata for absent rows. `doublePrecision` has no
// effect when `ascii` is set. The object's gridHeader is overwritten, so values from an earlier
// read are gone afterwards.
void modelobject::WriteStack(const std::string& path, double*** stack, int lastLevel, bool ascii,
                             bool doublePrecision) {
    IgnoreCtrlC();
    std::string fileName = path;
    PrefixDirectory(outputDirectory, fileName);
    FileHandle file(std::fopen(fileName.c_str(), ascii ? "w" : "wb"));
    if (!file) {
        log << "FATAL: error opening " << fileName << "[end-entry]";
        throw kGridCreateFailure;
    }
    // Clearing first leaves the count, minimum, maximum, sum and average at 0, as no statistics
    // are computed for stacks.
    gridHeader.fill(0.0);
    gridHeader[kHeaderNcols] = ncols;
    gridHeader[kHeaderNrows] = nrows;
    gridHeader[kHeaderXllcorner] = xllcorner;
    gridHeader[kHeaderYllcorner] = yllcorner;
    gridHeader[kHeaderCellsize] = cellsize;
    gridHeader[kHeaderNodata] = nodataValue;
    gridHeader[kHeaderStdDev] = lastLevel;
    // A lastLevel below 0 gives zero levels, and the file then consists of the header alone.
    const StackShape shape{ncols, nrows, static_cast<std::size_t>(std::max(lastLevel, -1) + 1),
                           nodataValue};
    StackWriter writer(*this, file.get(), fileName, stack, shape);
    if (ascii) {
        writer.WriteAscii(gridHeader);
    } else {
        writer.WriteBinary(gridHeader, doublePrecision);
    }
    // Buffered data may reach the disk only on closing, so a full disk can show up here after all
    // the writes seemed to succeed.
    if (!CloseChecked(file)) {
        log << "FATAL: error closing " << fileName << "[end-entry]";
        throw kGridWrittenCloseFailure;
    }
    InstallCtrlCHandler();
}

// Returns the highest level index. With a non-null `stack` the caller takes over the matrix and
// must free it with the same row bounds; with null the file is still read and checked in full, and
// the matrix is freed here.
int modelobject::ReadStack(const std::string& path, double**** stack, bool readAllRows) {
    IgnoreCtrlC();
    std::string fileName = path;
    PrefixDirectory(inputDirectory, fileName);
    // Opened in binary mode for all kinds, since the kind is known only after the first bytes have
    // been examined.
    FileHandle file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        log << "FATAL: error opening " << fileName << "[end-entry]";
        throw kGridOpenFailure;
    }
    log << "reading " << fileName << " for " << name << "..."
        << "[end-entry]";
    StackReader reader(log, file.get(), fileName);
    const StackFileKind kind = reader.ReadHeader(gridHeader, nodataValue);
    const GridFileGeometry model{ncols, nrows, xllcorner, yllcorner, cellsize, nodataValue};
    if (!StackFitsModel(gridHeader, model, kind)) {
        const bool zoneGridNamed = gridPool != nullptr && gridPool[1].fileName.has_value();
        ReportGeometryMismatch(log, fileName, name, zoneGridNamed ? *gridPool[1].fileName : "",
                               model, gridHeader);
        // The file is closed before the throw, so a failed close is reported in place of the
        // geometry failure.
        if (!CloseChecked(file)) {
            log << "FATAL: error closing stack (1) " << fileName << "[end-entry]";
            throw kGridCloseFailure;
        }
        throw kGridGeometryFailure;
    }
    const int lastLevel = reader.LastLevel(gridHeader);
    const StackShape shape{ncols, nrows, static_cast<std::size_t>(lastLevel) + 1, nodataValue};
    // An object without a valid active range reads every row.
    RowRange rows{1, nrows};
    // Restricts binary reading to the object's active rows: with nrows 100, firstRow 21 and
    // lastRow 40, just those 20 rows are allocated and read. ASCII stacks keep the full range
    // because ReadAsciiCells stores into every row.
    if (kind != StackFileKind::kAscii && !readAllRows && firstRow >= 1 && lastRow <= nrows &&
        firstRow <= lastRow) {
        rows = {firstRow, lastRow};
    }
    reader.CheckFileHoldsCells(shape, rows);
    double*** target = Matrix3D(rows.first, rows.last, 1, ncols, lastLevel, nrows);
    // `target` is a raw allocation, so a failure while reading or closing has to free it before
    // the exception travels on.
    try {
        reader.ReadCells(target, shape, rows);
        if (!CloseChecked(file)) {
            log << "FATAL: error closing stack (3) " << fileName << "[end-entry]";
            throw kGridCloseFailure;
        }
    } catch (...) {
        FreeMatrix3D(target, rows.first, rows.last);
        throw;
    }
    if (stack != nullptr) {
        *stack = target;
    } else {
        FreeMatrix3D(target, rows.first, rows.last);
    }
    RestoreDefaultCtrlC();
    return lastLevel;
}
