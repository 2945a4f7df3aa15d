// The zone grid's header, which fixes the model grid, and the reading of the
// zone grid itself in set-up step 6.
#include "setup/zone_grid.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/file_handle.h"
#include "framework/grid_pool.h"
#include "framework/number_text.h"
#include "setup/defltuzr.h"

namespace {

// Failure codes of the zone grid file.
constexpr int kZoneGridOpenFailure = 21;
constexpr int kZoneGridReadFailure = 22;
constexpr int kZoneGridCloseFailure = 23;

constexpr int kHeaderValues = 12;
constexpr double kBinaryNodataMark = -9999.0;

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Six word-number pairs; the words are not checked, except that a corner
// given as a cell centre is moved to the corner, as the grid reader does.
void ReadAsciiHeader(DiagnosticsLog& log, std::FILE* file, const std::string& fileName,
                     GridHeader& header) {
    NumberScanner scanner(file);
    bool centre[6] = {};
    std::string word;
    for (int i = 0; i < 6; ++i) {
        if (!scanner.NextWord(word) || !scanner.NextNumber(header[i])) {
            log << "FATAL: error reading " << fileName << "[end-entry]";
            throw kZoneGridReadFailure;
        }
        centre[i] = EqualsIgnoringCase(word, i == kHeaderXllcorner   ? "xllcenter"
                                             : i == kHeaderYllcorner ? "yllcenter"
                                                                     : "");
    }
    if (centre[kHeaderXllcorner]) header[kHeaderXllcorner] -= 0.5 * header[kHeaderCellsize];
    if (centre[kHeaderYllcorner]) header[kHeaderYllcorner] -= 0.5 * header[kHeaderCellsize];
}

// True when the file is a double-precision grid; its header is then read.
bool ReadDoubleHeader(DiagnosticsLog& log, std::FILE* file, const std::string& fileName,
                      GridHeader& header) {
    std::rewind(file);
    double values[kHeaderValues] = {};
    const std::size_t count = std::fread(values, sizeof(double), kHeaderValues, file);
    if (count <= kHeaderNodata || values[kHeaderNodata] != kBinaryNodataMark) return false;
    if (count < kHeaderValues) {
        log << "FATAL: error reading double value from the header of " << fileName << "[end-entry]";
        throw kZoneGridReadFailure;
    }
    for (int k = 0; k < kHeaderValues; ++k) header[k] = values[k];
    return true;
}

// True when the file is a single-precision grid; its header is then read.
bool ReadSingleHeader(DiagnosticsLog& log, std::FILE* file, const std::string& fileName,
                      GridHeader& header) {
    std::rewind(file);
    float values[6] = {};
    if (std::fread(values, sizeof(float), 6, file) != 6 ||
        values[kHeaderNodata] != static_cast<float>(kBinaryNodataMark)) {
        return false;
    }
    std::rewind(file);
    for (int k = 0; k < kHeaderValues; ++k) {
        float value = 0.0f;
        if (std::fread(&value, sizeof value, 1, file) != 1) {
            log << "FATAL: error reading double value #" << k + 1 << " from the header of "
                << fileName << "[end-entry]";
            throw kZoneGridReadFailure;
        }
        header[k] = value;
    }
    return true;
}

// The header must give a grid that can exist: at least one row and column
// whose counts fit an int, and a positive cell size. Anything else would
// make every later loop and division of the set-up meaningless.
void CheckGeometry(DiagnosticsLog& log, const std::string& fileName, const GridHeader& header) {
    const auto countFits = [](double value) {
        return std::isfinite(value) && value >= 1.0 && value < static_cast<double>(INT_MAX);
    };
    const bool fits = countFits(header[kHeaderNcols]) && countFits(header[kHeaderNrows]) &&
                      std::isfinite(header[kHeaderXllcorner]) &&
                      std::isfinite(header[kHeaderYllcorner]) &&
                      std::isfinite(header[kHeaderCellsize]) && header[kHeaderCellsize] > 0.0 &&
                      std::isfinite(header[kHeaderNodata]);
    if (!fits) {
        log << "FATAL: error reading " << fileName
            << ": the header gives no valid grid (ncols and nrows at least 1, a positive "
               "cellsize, finite corners and nodata value)"
            << "[end-entry]";
        throw kZoneGridReadFailure;
    }
}

}  // namespace

std::string DerivedGridFileName(const std::string& fileName, const std::string& suffix) {
    const std::size_t slash = fileName.rfind('/');
    const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < fileStart) return fileName + suffix;
    return fileName.substr(0, dot) + suffix;
}

GridHeader ReadGridFileHeader(DiagnosticsLog& log, const std::string& fileName) {
    FileHandle file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        log << "FATAL: error opening " << fileName << "[end-entry]";
        throw kZoneGridOpenFailure;
    }
    GridHeader header{};
    char head[4] = {};
    const bool ascii = std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
                       std::memcmp(head, "ncol", 4) == 0;
    if (ascii) {
        std::rewind(file.get());
        ReadAsciiHeader(log, file.get(), fileName, header);
    } else if (!ReadDoubleHeader(log, file.get(), fileName, header) &&
               !ReadSingleHeader(log, file.get(), fileName, header)) {
        // A GIF image carries no geometry and is refused here too.
        log << "FATAL: could not recognise file format (ascii, double or double) for " << fileName
            << "[end-entry]";
        throw kZoneGridReadFailure;
    }
    if (std::fclose(file.release()) != 0) {
        log << "FATAL: error closing grid " << fileName << "[end-entry]";
        throw kZoneGridCloseFailure;
    }
    CheckGeometry(log, fileName, header);
    return header;
}

void defaultini::ReadGridHeader(int& columns, int& rows, double& xLowerLeft, double& yLowerLeft,
                                double& size, double& nodata) {
    IgnoreCtrlC();
    std::string fileName = gridPool[1].fileName.value_or(std::string());
    PrefixDirectory(inputDirectory, fileName);
    gridHeader = ReadGridFileHeader(log, fileName);
    columns = static_cast<int>(gridHeader[kHeaderNcols]);
    rows = static_cast<int>(gridHeader[kHeaderNrows]);
    xLowerLeft = gridHeader[kHeaderXllcorner];
    yLowerLeft = gridHeader[kHeaderYllcorner];
    size = gridHeader[kHeaderCellsize];
    nodata = gridHeader[kHeaderNodata];
    RestoreDefaultCtrlC();
}

// Set-up step 6: the header fixes the model grid, then the zone grid and, when
// the pool names one, the grid "river_links" are read and registered.
void defaultini::ReadZoneGrid() {
    zoneGrid = nullptr;
    ReadGridHeader(ncols, nrows, xllcorner, yllcorner, cellsize, nodataValue);
    // The system runs as one instance, which handles every row.
    firstRow = 1;
    lastRow = nrows;

    GridPoolEntry& zones = gridPool[1];
    const std::string zoneFile = zones.fileName.value_or(std::string());
    double** data = nullptr;
    ReadGrid(zoneFile, &data, 0, true, true, zones.defaultValue, false, true, false);
    NoteInputFile(zoneFile);
    RegisterGrid(1, zoneFile, data, nullptr, 1, zones.name.value_or(std::string()), 0, 1, nrows);
    zoneGrid = data;

    const int links = FindGrid("river_links", true);
    if (links == 0) return;
    GridPoolEntry& entry = gridPool[links];
    const std::string linksFile = entry.fileName.value_or(std::string());
    double** linksData = nullptr;
    ReadGrid(linksFile, &linksData, entry.fillcode, true, true, entry.defaultValue, true, true,
             false);
    NoteInputFile(linksFile);
    RegisterGrid(links, linksFile, linksData, nullptr, 1, "river_links",
                 StandardGridWriteCode(links), 1, nrows);
}
