#include "framework/grid_file.h"

#include "framework/gif_grid_reader.h"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/file_handle.h"
#include "framework/grid_pool.h"
#include "framework/number_text.h"
#include "framework/parallel_rows.h"

static_assert(std::endian::native == std::endian::little,
              "binary grids are read and written as the host's little-endian values");

namespace {

// The last `count` characters of `text` (all of it when shorter).
std::string_view Tail(std::string_view text, std::size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The words of the six ASCII header lines, compared without regard to case
// (GDAL writes "NODATA_value"); a corner may be given as a cell centre.
struct AsciiHeaderWord {
    const char* word;
    const char* centreWord;  // null: none
};
constexpr AsciiHeaderWord kAsciiHeaderWords[6] = {
    {"ncols", nullptr},         {"nrows", nullptr},    {"xllcorner", "xllcenter"},
    {"yllcorner", "yllcenter"}, {"cellsize", nullptr}, {"nodata_value", nullptr},
};

// ---------------------------------------------------------------------------
// Reading

class GridFileReader {
  public:
    GridFileReader(DiagnosticsLog& log_, const std::string& fileName_)
        : log(log_), fileName(fileName_) {}

    void Open();
    GridFileKind DetectKind(double modelNodata);
    // The header into `header`; a GIF image takes the model's geometry.
    void ReadHeader(GridHeader& header, const GridFileGeometry& model);
    // Rows first..last into columns 1..ncols of `grid`; every row exists.
    void ReadRows(double** grid, int first, int last, const GridFileGeometry& model);
    void Close();

  private:
    void ReadAsciiHeader(GridHeader& header);
    void ReadDoubleHeader(GridHeader& header);
    void ReadSingleHeader(GridHeader& header);
    void ReadAsciiRows(double** grid, const GridFileGeometry& model);
    void ReadBinaryRows(double** grid, int first, int last, int ncols);
    [[noreturn]] void FailAsciiHeader(int pair);

    DiagnosticsLog& log;
    const std::string& fileName;
    FileHandle file;
    GridFileKind kind = GridFileKind::kUnknown;
    std::unique_ptr<NumberScanner> scanner;
};

void GridFileReader::Open() {
    for (int attempt = 1;; ++attempt) {
        file.reset(std::fopen(fileName.c_str(), "rb"));
        if (file) return;
        if (attempt == kGridOpenAttempts) {
            log << "FATAL: still error opening " << fileName << " - no retry."
                << "[end-entry]";
            throw kGridOpenFailure;
        }
        log << "FATAL: error opening " << fileName << ". Will try again in " << kGridRetryWaitMs
            << " ms... (retriesleft = " << kGridOpenAttempts - attempt << ")"
            << "[end-entry]";
        std::this_thread::sleep_for(std::chrono::milliseconds(kGridRetryWaitMs));
    }
}

GridFileKind GridFileReader::DetectKind(double modelNodata) {
    unsigned char head[kGridKindTestBytes];
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    kind = DetectGridFileKind(head, length, modelNodata);
    if (kind == GridFileKind::kUnknown) {
        log << "FATAL: could not recognise file format (neither ascii, nor single, double, or "
               "GIF) for "
            << fileName << "[end-entry]";
        throw kGridReadFailure;
    }
    std::rewind(file.get());
    return kind;
}

void GridFileReader::ReadHeader(GridHeader& header, const GridFileGeometry& model) {
    switch (kind) {
        case GridFileKind::kAscii:
            ReadAsciiHeader(header);
            break;
        case GridFileKind::kDouble:
            ReadDoubleHeader(header);
            break;
        case GridFileKind::kSingle:
            ReadSingleHeader(header);
            break;
        default:
            // A GIF image carries no header of this kind; it always fits.
            header.fill(0.0);
            header[kHeaderNcols] = model.ncols;
            header[kHeaderNrows] = model.nrows;
            header[kHeaderXllcorner] = model.xllcorner;
            header[kHeaderYllcorner] = model.yllcorner;
            header[kHeaderCellsize] = model.cellsize;
            header[kHeaderNodata] = model.nodata;
            break;
    }
}

void GridFileReader::FailAsciiHeader(int pair) {
    log << "FATAL: error reading ascii value #" << pair << " from " << fileName << "[end-entry]";
    throw kGridReadFailure;
}

// Six word-number pairs. A header whose words are not those of an ASCII grid
// is refused: a file without its nodata line would otherwise be read shifted
// by one value.
void GridFileReader::ReadAsciiHeader(GridHeader& header) {
    scanner = std::make_unique<NumberScanner>(file.get());
    header.fill(0.0);
    bool centre[6] = {};
    std::string word;
    for (int i = 0; i < 6; ++i) {
        double value = 0.0;
        if (!scanner->NextWord(word) || !scanner->NextNumber(value)) FailAsciiHeader(i + 1);
        const AsciiHeaderWord& expected = kAsciiHeaderWords[i];
        centre[i] = expected.centreWord != nullptr && EqualsIgnoringCase(word, expected.centreWord);
        if (!centre[i] && !EqualsIgnoringCase(word, expected.word)) {
            log << "FATAL: error reading ascii grid header of " << fileName << ": found \""
                << std::string(word.substr(0, 40)) << "\" where \"" << expected.word << "\"";
            if (expected.centreWord != nullptr) log << " or \"" << expected.centreWord << "\"";
            log << " was expected"
                << "[end-entry]";
            throw kGridReadFailure;
        }
        header[i] = value;
    }
    if (centre[kHeaderXllcorner]) header[kHeaderXllcorner] -= 0.5 * header[kHeaderCellsize];
    if (centre[kHeaderYllcorner]) header[kHeaderYllcorner] -= 0.5 * header[kHeaderCellsize];
}

void GridFileReader::ReadDoubleHeader(GridHeader& header) {
    if (std::fread(header.data(), sizeof(double), kBinaryHeaderValues, file.get()) !=
        kBinaryHeaderValues) {
        log << "FATAL: error reading double value from the header of " << fileName << "[end-entry]";
        throw kGridReadFailure;
    }
}

void GridFileReader::ReadSingleHeader(GridHeader& header) {
    for (int k = 0; k < kBinaryHeaderValues; ++k) {
        float value = 0.0f;
        if (std::fread(&value, sizeof value, 1, file.get()) != 1) {
            log << "FATAL: error reading double value #" << k + 1 << " from the header of "
                << fileName << "[end-entry]";
            throw kGridReadFailure;
        }
        header[k] = value;
    }
}

void GridFileReader::ReadRows(double** grid, int first, int last, const GridFileGeometry& model) {
    if (kind == GridFileKind::kAscii) {
        ReadAsciiRows(grid, model);
    } else {
        ReadBinaryRows(grid, first, last, model.ncols);
    }
}

void GridFileReader::ReadAsciiRows(double** grid, const GridFileGeometry& model) {
    NumberScanner& numbers = *scanner;
    std::string text;
    for (int r = 1; r <= model.nrows; ++r) {
        double* row = grid[r];
        for (int c = 1; c <= model.ncols; ++c) {
            if (!numbers.NextWholeNumber(row[c], text)) {
                log << "FATAL: error reading ascii grid " << fileName << " in ASCII-Format in row "
                    << r << ", col " << c;
                if (!text.empty())
                    log << ": could not read \"" << std::string(text.substr(0, 40)) << "\"";
                log << "[end-entry]";
                throw kGridReadFailure;
            }
        }
    }
    // More values than the header announces would be read shifted row by row.
    if (numbers.NextWord(text)) {
        log << "FATAL: error reading ascii grid " << fileName << ": the file holds more than "
            << model.ncols << " x " << model.nrows << " values"
            << "[end-entry]";
        throw kGridReadFailure;
    }
}

// The file holds all rows after its header; a row range that starts below
// row 1 is reached by seeking, so every row holds the file's row of its number.
void GridFileReader::ReadBinaryRows(double** grid, int first, int last, int ncols) {
    const bool single = kind == GridFileKind::kSingle;
    const off_t width = single ? 4 : 8;
    const std::size_t count = static_cast<std::size_t>(ncols);
    const off_t offset = width * kBinaryHeaderValues + width * ncols * off_t{first - 1};
    bool ok = fseeko(file.get(), offset, SEEK_SET) == 0;
    std::vector<float> buffer(single ? count + 1 : 0);
    for (int r = first; ok && r <= last; ++r) {
        double* row = grid[r];
        if (!single) {
            ok = std::fread(row + 1, sizeof(double), count, file.get()) == count;
            continue;
        }
        ok = std::fread(buffer.data() + 1, sizeof(float), count, file.get()) == count;
        const float* values = buffer.data();
        for (std::size_t c = 1; c <= count; ++c) row[c] = values[c];
    }
    if (!ok) {
        log << "FATAL: error reading double grid " << fileName << "[end-entry]";
        throw kGridReadFailure;
    }
}

void GridFileReader::Close() {
    if (!CloseChecked(file)) {
        log << "FATAL: error closing grid " << fileName << "[end-entry]";
        throw kGridCloseFailure;
    }
}

// The corners count in whole units of the coordinate system: the header's
// corners are replaced by their floor. They must also lie within half a cell
// of the model's, which on metric grids refuses nothing more, but on a grid
// in degrees refuses a corner almost a unit away. A single-precision file
// holds the model's cell size and corners narrowed to float, which fit as
// well.
bool FitsModel(GridHeader& header, const GridFileGeometry& model, bool singlePrecision) {
    const double halfCell = 0.5 * model.cellsize;
    const bool cornersNear = std::abs(header[kHeaderXllcorner] - model.xllcorner) <= halfCell &&
                             std::abs(header[kHeaderYllcorner] - model.yllcorner) <= halfCell;
    header[kHeaderXllcorner] = std::floor(header[kHeaderXllcorner]);
    header[kHeaderYllcorner] = std::floor(header[kHeaderYllcorner]);
    const auto narrowed = [](double value) { return double(float(value)); };
    const auto cornerFits = [&](double fileCorner, double modelCorner) {
        return fileCorner == std::floor(modelCorner) ||
               (singlePrecision && fileCorner == std::floor(narrowed(modelCorner)));
    };
    const double cellsize = header[kHeaderCellsize];
    return cornersNear && std::floor(header[kHeaderNcols]) == model.ncols &&
           std::floor(header[kHeaderNrows]) == model.nrows &&
           cornerFits(header[kHeaderXllcorner], model.xllcorner) &&
           cornerFits(header[kHeaderYllcorner], model.yllcorner) &&
           (cellsize == model.cellsize ||
            (singlePrecision && cellsize == narrowed(model.cellsize))) &&
           header[kHeaderNodata] <= model.nodata;
}

void ReportGeometryMismatch(DiagnosticsLog& log, const std::string& fileName,
                            const std::string& objectName, const std::string& zoneGridName,
                            const GridFileGeometry& model, const GridHeader& header) {
    log << "FATAL: " << fileName << " has not the specified grid measures (in " << objectName
        << ")!\n"
        << std::string(Tail(zoneGridName, 35)) << " " << std::string(Tail(fileName, 35)) << "\n"
        << GeometryPairsText(model, header) << "[end-entry]";
}

struct RowRange {
    int first;
    int last;
};

// Cells holding the file's nodata take the model's, with or without a fill
// code: an elevation model with -32768 must not keep it as an elevation.
void MapFileNodata(double** grid, RowRange rows, const GridFileGeometry& model, double fileNodata) {
    if (fileNodata == model.nodata) return;
    for (int r = rows.first; r <= rows.last; ++r) {
        double* row = grid[r];
        for (int c = 1; c <= model.ncols; ++c) {
            if (row[c] == fileNodata) row[c] = model.nodata;
        }
    }
}

// All rows, except for a binary file read without filling and without
// readAllRows: the active rows, widened by one on each side with extendRows.
RowRange ChooseRows(GridFileKind kind, int fillcode, bool readAllRows, bool extendRows,
                    int activeFirst, int activeLast, int nrows) {
    const bool binary = kind == GridFileKind::kDouble || kind == GridFileKind::kSingle;
    // An object without a valid active range reads every row.
    if (!binary || fillcode != 0 || readAllRows || activeFirst < 1 || activeLast > nrows ||
        activeFirst > activeLast) {
        return {1, nrows};
    }
    RowRange rows{activeFirst, activeLast};
    if (extendRows) {
        if (rows.first >= 2) --rows.first;
        if (rows.last < nrows) ++rows.last;
    }
    return rows;
}

// The matrix a read fills: a new one (handed to the caller only when the read
// succeeded, freed otherwise) or the caller's.
class TargetGrid {
  public:
    // A new matrix starts with nodata in every cell; `prefill` may be false
    // when the read sets every cell of it (or fails, and the matrix is freed).
    TargetGrid(modelobject& owner_, DiagnosticsLog& log, const std::string& fileName,
               double*** callerGrid, bool allocate, bool prefill, RowRange rows_,
               const GridFileGeometry& model)
        : owner(owner_), rows(rows_), ncols(model.ncols) {
        if (allocate) {
            grid = owner.matrix(rows.first, rows.last, 1, ncols, model.nrows);
            owned = true;
            for (int r = rows.first; prefill && r <= rows.last; ++r) {
                std::fill(grid[r] + 1, grid[r] + ncols + 1, model.nodata);
            }
            return;
        }
        if (callerGrid == nullptr || *callerGrid == nullptr) {
            log << "FATAL: error reading grid " << fileName
                << " no memory allocated (pointer given to function is NULL)"
                << "[end-entry]";
            throw kGridReadFailure;
        }
        grid = *callerGrid;
        for (int r = rows.first; r <= rows.last; ++r) {
            if (grid[r] == nullptr) {
                log << "FATAL: error reading grid " << fileName << " no memory allocated for row "
                    << r << " (row pointer given to function is NULL)"
                    << "[end-entry]";
                throw kGridReadFailure;
            }
        }
    }
    ~TargetGrid() {
        if (owned) owner.FreeMatrix(grid, rows.first, rows.last, 1, ncols);
    }
    TargetGrid(const TargetGrid&) = delete;
    TargetGrid& operator=(const TargetGrid&) = delete;

    double** Rows() const { return grid; }
    void HandTo(double*** callerGrid) {
        if (!owned) return;
        if (callerGrid != nullptr) {
            *callerGrid = grid;
            owned = false;
        }
    }

  private:
    modelobject& owner;
    RowRange rows;
    int ncols;
    double** grid = nullptr;
    bool owned = false;
};

// ---------------------------------------------------------------------------
// Filling the nodata holes inside the catchment

struct FillRequest {
    int fillcode;
    double defaultValue;
    bool neighbourFill;
    bool logReading;
};

struct FillContext {
    DiagnosticsLog& log;
    const std::string& fileName;
    const GridFileGeometry& model;
    double** grid;
    double** zoneGrid;
    std::FILE* moduleLog;
};

bool InsideCatchment(const FillContext& fill, int r, int c) {
    return fill.zoneGrid[r] != nullptr && fill.zoneGrid[r][c] != fill.model.nodata;
}

// The first value other than nodata in the triangle windows d = 1..10 above
// and around the hole: rows r - d .. r + d, in the k-th of them the columns
// c - k .. c + k. Reads the grid, so values filled in this pass never serve.
bool FindNeighbourValue(const FillContext& fill, int r, int c, double& found) {
    for (int d = 1; d <= kLargestFillDistance; ++d) {
        for (int k = 0; k <= 2 * d; ++k) {
            const int row = r - d + k;
            if (row < 1 || row > fill.model.nrows) continue;
            for (int column = std::max(1, c - k); column <= std::min(fill.model.ncols, c + k);
                 ++column) {
                const double value = fill.grid[row][column];
                if (value != fill.model.nodata) {
                    found = value;
                    return true;
                }
            }
        }
    }
    return false;
}

void FillFromNeighbours(const FillContext& fill, int r, int c, double& copyCell) {
    const double old = fill.grid[r][c];
    double value = 0.0;
    if (!FindNeighbourValue(fill, r, c, value)) {
        fill.log << "FATAL: In " << fill.fileName << " is a too big hole at x/y = " << c << "/" << r
                 << "!"
                 << "[end-entry]";
        std::string line = "In " + fill.fileName +
                           " is a too big hole at x/y = " + std::to_string(c) + "/" +
                           std::to_string(r) + "\n!\n";
        std::fputs(line.c_str(), fill.moduleLog);
        throw kGridHoleFailure;
    }
    copyCell = value;
    fill.log << "DEBUG: "
             << "y: " << r << " x: " << c << "in " << fill.fileName << ": " << old
             << " replaced by " << value << "[end-entry]";
    std::string line =
        "y: " + std::to_string(r) + " x: " + std::to_string(c) + "  in " + fill.fileName + " ";
    AppendFixed(line, old, 6);
    line += " replaced by ";
    AppendFixed(line, value, 6);
    line += "!\n";
    std::fputs(line.c_str(), fill.moduleLog);
}

// Second pass: holes inside the catchment are filled in the copy, values
// outside it become nodata there. Returns the number of holes.
long FillHoles(const FillContext& fill, const FillRequest& request, double** copy) {
    long holes = 0;
    const double nodata = fill.model.nodata;
    for (int r = 1; r <= fill.model.nrows; ++r) {
        for (int c = 1; c <= fill.model.ncols; ++c) {
            const bool inside = InsideCatchment(fill, r, c);
            const double value = fill.grid[r][c];
            if (value == nodata && inside) {
                ++holes;
                if (request.fillcode == 1 && request.neighbourFill) {
                    FillFromNeighbours(fill, r, c, copy[r][c]);
                } else {
                    copy[r][c] = request.defaultValue;
                }
            } else if (value != nodata && !inside) {
                copy[r][c] = nodata;
            }
        }
    }
    return holes;
}

void FillNodataHoles(DiagnosticsLog& log, const std::string& fileName,
                     const GridFileGeometry& model, double headerNodata, double** grid,
                     double** zoneGrid, const FillRequest& request) {
    if (request.logReading) {
        log << "... " << fileName << " checking nodata values and replace"
            << "[end-entry]";
    }
    const std::string logName = "modell_0.log";
    FileHandle moduleLog(std::fopen(logName.c_str(), "a"));
    if (!moduleLog) {
        log << "FATAL: error opening log file " << logName << "[end-entry]";
        throw kModuleLogFailure;
    }
    if (zoneGrid == nullptr) {
        log << "FATAL: error reading grid " << fileName
            << ": the zone grid must be read before nodata values can be replaced"
            << "[end-entry]";
        throw kGridReadFailure;
    }
    GridStorage copy = AllocateGrid(log, 1, model.nrows, model.ncols, 0);
    for (int r = 1; r <= model.nrows; ++r) {
        for (int c = 1; c <= model.ncols; ++c) {
            if (grid[r][c] == headerNodata) grid[r][c] = model.nodata;
            copy[r][c] = grid[r][c];
        }
    }
    const FillContext fill{log, fileName, model, grid, zoneGrid, moduleLog.get()};
    const long holes = FillHoles(fill, request, copy);
    if (holes > 0) {
        log << "DEBUG: In " << fileName << ": " << holes << " nodata values replaced!"
            << "[end-entry]";
        const std::string line =
            "in " + fileName + ": " + std::to_string(holes) + " nodata values replaced!\n\n";
        std::fputs(line.c_str(), moduleLog.get());
        for (int r = 1; r <= model.nrows; ++r) {
            std::copy(copy[r] + 1, copy[r] + model.ncols + 1, grid[r] + 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

// Enters the cells first..last of a row into the object's value statistics,
// each with weights[c] (null: 1); with `narrow`, also stores each of these
// cells as float at narrow[c], in the same pass over the row.
using RowStatistics = std::function<void(const double* row, int first, int last,
                                         const double* weights, float* narrow)>;

struct GridWriteJob {
    const std::string& fileName;
    RowStatistics accumulate;
    GridFileGeometry model;
    double** grid;
    const RowColumnRange* ranges;  // null: no ranges known
    double** relCellArea;          // null: every cell weighs 1
};

// Sets the cells of every present row outside the row's column range to
// nodata: all of them in a row without valid columns.
void MaskOutsideRanges(double** grid, const RowColumnRange* ranges, const GridFileGeometry& model) {
    if (grid == nullptr || ranges == nullptr) return;
    const int ncols = model.ncols;
    for (int r = 1; r <= model.nrows; ++r) {
        double* row = grid[r];
        if (row == nullptr) continue;
        const RowColumnRange range = ranges[r];
        if (range.last < 1) {
            std::fill(row + 1, row + ncols + 1, model.nodata);
            continue;
        }
        const int first = std::clamp(range.first, 1, ncols + 1);
        const int last = std::clamp(range.last, 0, ncols);
        std::fill(row + 1, row + first, model.nodata);
        if (last < ncols) std::fill(row + last + 1, row + ncols + 1, model.nodata);
    }
}

// Rows of the grid that are absent (or a grid that is absent) are written as
// nodata rows.
bool RowPresent(const GridWriteJob& job, int r) {
    return job.grid != nullptr && job.grid[r] != nullptr;
}

void WriteRowText(modelobject& object, std::FILE* file, const char* text, const char* end,
                  const std::string& fileName) {
    const auto size = static_cast<std::size_t>(end - text);
    if (std::fwrite(text, 1, size, file) != size) object.RaiseWriteError(fileName, kWriteFailure);
}

// Rows of a pass per thread: each pass formats its rows side by side on the
// run's threads, then writes them in row order, so the text is that of a
// row-by-row loop while the buffer stays a few rows per thread.
constexpr int kFormatRowsPerThread = 8;

void WriteAscii(modelobject& object, std::FILE* file, const GridWriteJob& job) {
    const int ncols = std::max(job.model.ncols, 0);
    const int nrows = job.model.nrows;
    const std::string header = AsciiGridHeaderText(job.model);
    WriteRowText(object, file, header.data(), header.data() + header.size(), job.fileName);
    const std::size_t room = AsciiGridRowRoom(ncols);
    std::vector<double> nodataRow(static_cast<std::size_t>(ncols) + 1, job.model.nodata);
    std::vector<char> absentRow(room);
    const char* absentEnd = FormatAsciiGridRow(absentRow.data(), nodataRow.data(), ncols);
    const int threads = RowsWorthParallel(1, nrows) ? std::max(1, omp_get_max_threads()) : 1;
    const int passRows = std::max(1, std::min(nrows, threads * kFormatRowsPerThread));
    std::vector<char> text(room * static_cast<std::size_t>(passRows));
    std::vector<const char*> ends(static_cast<std::size_t>(passRows));
    const auto slot = [&](int first, int r) {
        return text.data() + room * static_cast<std::size_t>(r - first);
    };
    const auto format = [&](int first, int r) {
        if (RowPresent(job, r)) {
            ends[static_cast<std::size_t>(r - first)] =
                FormatAsciiGridRow(slot(first, r), job.grid[r], ncols);
        }
    };
    for (int first = 1; first <= nrows; first += passRows) {
        const int last = std::min(nrows, first + passRows - 1);
        if (threads > 1) {
#pragma omp parallel for schedule(static)
            for (int r = first; r <= last; ++r) format(first, r);
        } else {
            for (int r = first; r <= last; ++r) format(first, r);
        }
        for (int r = first; r <= last; ++r) {
            if (RowPresent(job, r)) {
                WriteRowText(object, file, slot(first, r),
                             ends[static_cast<std::size_t>(r - first)], job.fileName);
            } else {
                WriteRowText(object, file, absentRow.data(), absentEnd, job.fileName);
            }
        }
    }
}

// The value statistics of a grid being written; minimum and maximum hold an
// accepted value already.
struct RunningStatistics {
    double& count;
    double& sum;
    double& squares;
    double& minimum;
    double& maximum;
};

// Enters the cells c..last of a row above `threshold`, each with weights[c]
// (Weighted) or 1, by the rule of modelobject::AccumulateStatistics and in
// the same order of additions, so that the sums are those of value by value.
// With Narrowing, every cell is stored as float at narrow[c] as well, which
// costs next to nothing while the loop waits for its additions. Kept out of
// line: inlined next to the object's adjacent statistics members, the
// compiler packs pairs of sums into vector registers and the loop then waits
// on the shuffles as well.
template <bool Weighted, bool Narrowing>
[[gnu::noinline]] void AccumulateRun(const RunningStatistics& statistics, const double* row, int c,
                                     int last, double threshold, const double* weights,
                                     float* narrow) {
    // Local copies, so that the sums stay in registers.
    double count = statistics.count;
    double sum = statistics.sum;
    double squares = statistics.squares;
    double minimum = statistics.minimum;
    double maximum = statistics.maximum;
    for (; c <= last; ++c) {
        const double value = row[c];
        if constexpr (Narrowing) narrow[c] = static_cast<float>(value);
        if (!(value > threshold)) continue;
        if constexpr (Weighted) {
            const double weight = weights[c];
            count += weight;
            sum += value * weight;
            squares += value * value * weight;
        } else {
            count += 1.0;
            sum += value;
            squares += value * value;
        }
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    statistics.count = count;
    statistics.sum = sum;
    statistics.squares = squares;
    statistics.minimum = minimum;
    statistics.maximum = maximum;
}

// AccumulateRun for weights (null: every cell weighs 1) and narrow (null:
// no floats wanted).
void AccumulateCells(const RunningStatistics& statistics, const double* row, int c, int last,
                     double threshold, const double* weights, float* narrow) {
    if (weights == nullptr && narrow == nullptr) {
        AccumulateRun<false, false>(statistics, row, c, last, threshold, weights, narrow);
    } else if (weights == nullptr) {
        AccumulateRun<false, true>(statistics, row, c, last, threshold, weights, narrow);
    } else if (narrow == nullptr) {
        AccumulateRun<true, false>(statistics, row, c, last, threshold, weights, narrow);
    } else {
        AccumulateRun<true, true>(statistics, row, c, last, threshold, weights, narrow);
    }
}

// row[first..last] as floats at narrow[first..last].
void NarrowColumns(const double* row, int first, int last, float* narrow) {
    for (int c = first; c <= last; ++c) narrow[c] = static_cast<float>(row[c]);
}

// A present row enters the statistics: every column with weight 1 when the
// row has no valid column (or no range is known), else the columns of its
// range, each weighted by its relative cell area when the pool holds one.
// With `narrow`, every column 1..ncols of the row is stored there as float.
void AccumulateRow(const GridWriteJob& job, int r, float* narrow) {
    const double* row = job.grid[r];
    const int ncols = job.model.ncols;
    if (job.ranges == nullptr || job.ranges[r].last < 1) {
        job.accumulate(row, 1, ncols, nullptr, narrow);
        return;
    }
    const int first = std::max(job.ranges[r].first, 1);
    const int last = std::min(job.ranges[r].last, ncols);
    if (narrow != nullptr) {
        // The columns the statistics do not pass over.
        NarrowColumns(row, 1, std::min(first - 1, ncols), narrow);
        NarrowColumns(row, std::max(first, last + 1), ncols, narrow);
    }
    job.accumulate(row, first, last, job.relCellArea != nullptr ? job.relCellArea[r] : nullptr,
                   narrow);
}

// Collects the bytes of a binary grid and writes them in large blocks at
// block-aligned offsets: the file system then keeps the file in large pages,
// which makes writing it, and truncating it when it is written again, several
// times faster than writing row by row.
class BlockWriter {
  public:
    explicit BlockWriter(std::FILE* file_)
        : file(file_), block(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes)) {}

    // False when a write failed.
    bool Put(const void* data, std::size_t bytes) {
        const auto* from = static_cast<const unsigned char*>(data);
        while (bytes > 0) {
            const std::size_t part = std::min(bytes, kBlockBytes - used);
            std::memcpy(block.get() + used, from, part);
            used += part;
            from += part;
            bytes -= part;
            if (used == kBlockBytes && !Flush()) return false;
        }
        return true;
    }
    // Writes what is collected; false when that fails.
    bool Flush() {
        const std::size_t bytes = used;
        used = 0;
        return std::fwrite(block.get(), 1, bytes, file) == bytes;
    }

  private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    std::FILE* file;
    std::unique_ptr<unsigned char[]> block;
    std::size_t used = 0;
};

// Writes `count` values from `values` with the file's width.
bool WriteValues(std::FILE* file, const double* values, std::size_t count, bool doublePrecision,
                 std::vector<float>& narrow) {
    if (doublePrecision) return std::fwrite(values, sizeof(double), count, file) == count;
    narrow.resize(count);
    for (std::size_t i = 0; i < count; ++i) narrow[i] = static_cast<float>(values[i]);
    return std::fwrite(narrow.data(), sizeof(float), count, file) == count;
}

void WriteBinaryStatistics(modelobject& object, std::FILE* file, GridHeader& header,
                           bool doublePrecision, const std::string& fileName) {
    object.GetStatistics(header[kHeaderCount], header[kHeaderMinimum], header[kHeaderMaximum],
                         header[kHeaderSum], header[kHeaderMean], header[kHeaderStdDev]);
    const off_t width = doublePrecision ? 8 : 4;
    if (fseeko(file, width * kHeaderCount, SEEK_SET) != 0) {
        object.RaiseWriteError(fileName, kWriteFailure);
    }
    std::vector<float> narrow;
    if (doublePrecision) {
        if (!WriteValues(file, &header[kHeaderCount], 6, true, narrow)) {
            object.RaiseWriteError(fileName, kWriteFailure);
        }
        return;
    }
    for (int k = kHeaderCount; k < kHeaderFieldCount; ++k) {
        if (!WriteValues(file, &header[k], 1, false, narrow)) {
            object.RaiseWriteError(fileName, kWriteFailure);
        }
    }
}

// Reserves the blocks of a binary grid of known size at once, which spares
// the file system work per written page; where that is not supported the
// writes allocate as usual.
void ReserveFileSize(std::FILE* file, const GridFileGeometry& model, bool doublePrecision) {
    const off_t width = doublePrecision ? 8 : 4;
    const off_t size = width * (kBinaryHeaderValues + off_t{model.nrows} * off_t{model.ncols});
    if (size > 0) static_cast<void>(fallocate(fileno(file), 0, 0, size));
}

// The twelve header values with the file's width.
bool PutHeader(BlockWriter& writer, const GridHeader& header, bool doublePrecision) {
    if (doublePrecision) return writer.Put(header.data(), kBinaryHeaderValues * sizeof(double));
    float narrow[kBinaryHeaderValues];
    for (int k = 0; k < kBinaryHeaderValues; ++k) narrow[k] = static_cast<float>(header[k]);
    return writer.Put(narrow, sizeof narrow);
}

void WriteBinary(modelobject& object, std::FILE* file, GridHeader& header, const GridWriteJob& job,
                 bool doublePrecision) {
    const GridFileGeometry& model = job.model;
    ReserveFileSize(file, model, doublePrecision);
    header.fill(0.0);
    header[kHeaderNcols] = model.ncols;
    header[kHeaderNrows] = model.nrows;
    header[kHeaderXllcorner] = model.xllcorner;
    header[kHeaderYllcorner] = model.yllcorner;
    header[kHeaderCellsize] = model.cellsize;
    header[kHeaderNodata] = model.nodata;
    BlockWriter writer(file);
    bool ok = PutHeader(writer, header, doublePrecision);
    object.ResetStatistics(model.nodata);
    const std::size_t count = static_cast<std::size_t>(std::max(model.ncols, 0));
    // Absent rows are written as nodata; single-precision rows go through a
    // float row filled while the statistics pass over it.
    const std::vector<double> nodataRow(count + 1, model.nodata);
    const std::vector<float> narrowNodataRow(doublePrecision ? 0 : count + 1,
                                             static_cast<float>(model.nodata));
    std::vector<float> narrowRow(doublePrecision ? 0 : count + 1);
    float* narrow = doublePrecision ? nullptr : narrowRow.data();
    for (int r = 1; ok && r <= model.nrows; ++r) {
        const bool present = RowPresent(job, r);
        if (present) AccumulateRow(job, r, narrow);
        if (doublePrecision) {
            const double* values = present ? job.grid[r] : nodataRow.data();
            ok = writer.Put(values + 1, count * sizeof(double));
        } else {
            const float* values = present ? narrow : narrowNodataRow.data();
            ok = writer.Put(values + 1, count * sizeof(float));
        }
    }
    if (!ok || !writer.Flush()) object.RaiseWriteError(job.fileName, kWriteFailure);
    WriteBinaryStatistics(object, file, header, doublePrecision, job.fileName);
}

void WriteGridFile(modelobject& object, DiagnosticsLog& log, GridHeader& header,
                   const GridWriteJob& job, bool ascii, bool doublePrecision) {
    FileHandle file(std::fopen(job.fileName.c_str(), ascii ? "w" : "wb"));
    if (!file) {
        log << "FATAL: error creating " << job.fileName << " for writing in "
            << (ascii ? "text" : "binary") << " mode."
            << "[end-entry]";
        throw kGridCreateFailure;
    }
    if (ascii) {
        WriteAscii(object, file.get(), job);
    } else {
        WriteBinary(object, file.get(), header, job, doublePrecision);
    }
    if (!CloseChecked(file)) {
        log << "FATAL: error closing " << job.fileName << "[end-entry]";
        throw kGridWrittenCloseFailure;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

GridFileKind DetectGridFileKind(const unsigned char* head, std::size_t length, double modelNodata) {
    if (length >= 4 && std::memcmp(head, "ncol", 4) == 0) return GridFileKind::kAscii;
    if (length >= kBinaryHeaderValues * sizeof(double)) {
        double nodata = 0.0;
        std::memcpy(&nodata, head + kHeaderNodata * sizeof(double), sizeof nodata);
        if (nodata == -9999.0 || nodata == modelNodata) return GridFileKind::kDouble;
    }
    if (length >= kBinaryHeaderValues * sizeof(float)) {
        float nodata = 0.0f;
        std::memcpy(&nodata, head + kHeaderNodata * sizeof(float), sizeof nodata);
        if (nodata == -9999.0f || nodata == static_cast<float>(modelNodata))
            return GridFileKind::kSingle;
    }
    if (length >= 4 && std::memcmp(head, "GIF8", 4) == 0) return GridFileKind::kGif;
    return GridFileKind::kUnknown;
}

std::string GeometryPairsText(const GridFileGeometry& model, const GridHeader& header) {
    std::string pairs;
    const auto pair = [&pairs](double modelValue, double fileValue, const char* end) {
        AppendShortest(pairs, modelValue);
        pairs += ' ';
        AppendShortest(pairs, fileValue);
        pairs += end;
    };
    pair(model.ncols, header[kHeaderNcols], "\n");
    pair(model.nrows, header[kHeaderNrows], "\n");
    pair(model.xllcorner, header[kHeaderXllcorner], "\n");
    pair(model.yllcorner, header[kHeaderYllcorner], "\n");
    pair(model.cellsize, header[kHeaderCellsize], "\n");
    pair(model.nodata, header[kHeaderNodata], "");
    return pairs;
}

std::string AsciiGridHeaderText(const GridFileGeometry& geometry) {
    std::string text = "ncols\t" + std::to_string(geometry.ncols) + "\nnrows\t" +
                       std::to_string(geometry.nrows) + "\nxllcorner\t";
    AppendShortest(text, geometry.xllcorner);
    text += "\nyllcorner\t";
    AppendShortest(text, geometry.yllcorner);
    text += "\ncellsize\t";
    AppendShortest(text, geometry.cellsize);
    text += "\nnodata_value\t";
    AppendShortest(text, geometry.nodata);
    text += '\n';
    return text;
}

char* FormatAsciiGridRow(char* out, const double* row, int ncols) {
    for (int c = 1; c <= ncols; ++c) {
        out = FormatGeneral(out, row[c]);
        *out++ = '\t';
    }
    // The last value has no tab after it.
    if (ncols > 0) --out;
    *out++ = '\n';
    return out;
}

// Largest logical screen a GIF grid may have (64 Mi cells, 512 MiB of indices).
constexpr long long kMaxGifScreenCells = 1LL << 26;

void ReadGifGrid(DiagnosticsLog& log, const std::string& fileName, const GifSettings& settings,
                 const GridFileGeometry& model, double** grid) {
    try {
        int width = 0;
        int height = 0;
        GridStorage indices;
        {
            GifGridReader reader(fileName);
            reader.ReadHeader(width, height);
            // The whole logical screen is decoded into memory; a header can
            // claim up to 65535 x 65535 pixels, so a damaged one must not
            // make the run take many gigabytes.
            if (static_cast<long long>(width) * height > kMaxGifScreenCells) {
                throw GifGridError("logical screen of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels is larger than " +
                                   std::to_string(kMaxGifScreenCells) + " cells");
            }
            indices = AllocateGrid(log, 1, height, width, 0);
            reader.Decode(indices, width, height);
        }
        GifGridReader::ResampleToGrid(indices, width, height, settings, model, grid);
        GifGridReader::MapValues(grid, model.ncols, model.nrows, settings);
    } catch (const GifGridError& error) {
        log << "FATAL: error reading GIF " << fileName << " (" << error.what() << ")"
            << "[end-entry]";
        throw kGridReadFailure;
    }
}

void modelobject::ReadGrid(const std::string& path, double*** grid, int fillcode, bool allocate,
                           bool logReading, double defaultValue, bool neighbourFill,
                           bool readAllRows, bool extendRows) {
    IgnoreCtrlC();
    std::string fileName = path;
    PrefixDirectory(inputDirectory, fileName);
    const GridFileGeometry model{ncols, nrows, xllcorner, yllcorner, cellsize, nodataValue};
    GridFileReader reader(log, fileName);
    reader.Open();
    const GridFileKind kind = reader.DetectKind(nodataValue);
    if (logReading)
        log << "reading " << fileName << " for " << name << "..."
            << "[end-entry]";
    reader.ReadHeader(gridHeader, model);
    // The message shows the file's corners as they stand, not their floor.
    const GridHeader fileHeader = gridHeader;
    if (!FitsModel(gridHeader, model, kind == GridFileKind::kSingle)) {
        const bool zoneGridNamed = gridPool != nullptr && gridPool[1].fileName.has_value();
        ReportGeometryMismatch(log, fileName, name, zoneGridNamed ? *gridPool[1].fileName : "",
                               model, fileHeader);
        reader.Close();
        throw kGridGeometryFailure;
    }
    const RowRange rows =
        ChooseRows(kind, fillcode, readAllRows, extendRows, firstRow, lastRow, nrows);
    // Text and binary rows are read whole, so their cells need no nodata first.
    TargetGrid target(*this, log, fileName, grid, allocate, kind == GridFileKind::kGif, rows,
                      model);
    if (kind == GridFileKind::kGif) {
        ReadGifGrid(log, fileName, gifSettings, model, target.Rows());
    } else {
        reader.ReadRows(target.Rows(), rows.first, rows.last, model);
        MapFileNodata(target.Rows(), rows, model, gridHeader[kHeaderNodata]);
    }
    reader.Close();
    if (fillcode == 1 || fillcode == 2) {
        FillNodataHoles(log, fileName, model, gridHeader[kHeaderNodata], target.Rows(),
                        gridPool != nullptr ? gridPool[1].data : nullptr,
                        FillRequest{fillcode, defaultValue, neighbourFill, logReading});
    }
    target.HandTo(grid);
    RestoreDefaultCtrlC();
}

void modelobject::WriteGrid(const std::string& path, double** grid, bool ascii,
                            bool doublePrecision) {
    IgnoreCtrlC();
    std::string fileName = path;
    PrefixDirectory(outputDirectory, fileName);
    // The rule of AccumulateStatistics, applied to a run of cells at once so
    // that a large grid does not pay a call per cell.
    const auto accumulate = [this](const double* row, int first, int last, const double* weights,
                                   float* narrow) {
        const double threshold = statThreshold + 1.0;
        int c = first;
        // Minimum and maximum start from the first accepted value.
        for (; !statHasValue && c <= last; ++c) {
            const double value = row[c];
            if (narrow != nullptr) narrow[c] = static_cast<float>(value);
            if (!(value > threshold)) continue;
            const double weight = weights != nullptr ? weights[c] : 1.0;
            statCount += weight;
            statSum += value * weight;
            statSumSquares += value * value * weight;
            statMinimum = value;
            statMaximum = value;
            statHasValue = true;
        }
        AccumulateCells({statCount, statSum, statSumSquares, statMinimum, statMaximum}, row, c,
                        last, threshold, weights, narrow);
    };
    const GridWriteJob job{
        fileName, accumulate,      {ncols, nrows, xllcorner, yllcorner, cellsize, nodataValue},
        grid,     rowColumnRanges, relCellArea};
    WriteGridFile(*this, log, gridHeader, job, ascii, doublePrecision);
    InstallCtrlCHandler();
}

// Masking the whole grid first and then writing it gives the file, the
// statistics and the masked caller's grid of masking each row before it is
// written ("%lg" is "%g").
void modelobject::WriteMaskedGrid(const std::string& path, double** grid, bool ascii,
                                  bool doublePrecision) {
    MaskOutsideRanges(grid, rowColumnRanges,
                      {ncols, nrows, xllcorner, yllcorner, cellsize, nodataValue});
    WriteGrid(path, grid, ascii, doublePrecision);
}
