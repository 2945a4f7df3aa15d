// The evapotranspiration module's section of the storage content file: what
// its next step takes from the steps before. The relative sunshine of the
// current run of daylight steps ("SSDTemp", a sum while the run lasts, its
// mean after it) with the counters that close the run: hourly night steps
// take their sunshine from it. The "albedo" grid as the last step left it:
// the snow model writes the albedo of its snow cover there after each step.
// Without them the first steps of a warm start would get other radiation.
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/storage_file.h"
#include "water/etpetr.h"

namespace {

constexpr int kStorageFileMissing = 64;
constexpr int kStorageContentFailure = 71;
constexpr const char* kSectionName = "evapotranspiration";

}  // namespace

void verdunstungsmodellklasse::ReadStorageSection(const char* fileName, int readMode) {
    if (flowControl <= 0 || fileName == nullptr) return;
    storageFileName = fileName;
    if (readMode != 1 || sunshineAccumulator.data == nullptr) return;
    std::string path = storageFileName;
    PrefixDirectory(inputDirectory, path);
    StorageFileReader reader;
    if (!reader.Open(path)) {
        log << "FATAL: error opening storage content file " << path << "[end-entry]";
        throw kStorageFileMissing;
    }
    // A file written with the module off, or before the section existed.
    if (!reader.FindSection(kSectionName)) {
        log << "WARNING: [" << kSectionName << "] not found in storage content file " << path
            << ": the sunshine run and the albedo of the evapotranspiration start cold"
            << "[end-entry]";
        return;
    }
    const auto failure = [&] {
        log << "FATAL: error reading storage content file " << path << " (position "
            << reader.Line() << ")"
            << "[end-entry]";
        throw kStorageContentFailure;
    };
    int steps = 0;
    int running = 0;
    if (!reader.ReadInt(steps) || !reader.ReadInt(running)) failure();
    reader.SkipLine();
    int rows = 0;
    int columns = 0;
    if (!reader.ReadInt(rows) || !reader.ReadInt(columns)) failure();
    reader.SkipLine();
    if (rows != nrows) StorageMismatchError("number of rows", nrows, rows);
    if (columns != ncols) StorageMismatchError("number of columns", ncols, columns);
    if (steps < 0 || (running != 0 && running != 1)) failure();
    const auto readGrid = [&](double** grid) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!reader.ReadDouble(grid[r][c])) failure();
            }
        }
        reader.SkipLine();
    };
    readGrid(sunshineAccumulator.data);
    int albedo = 0;
    if (!reader.ReadInt(albedo)) failure();
    reader.SkipLine();
    const int own = albedoGrid != nullptr ? 1 : 0;
    if (albedo != own) StorageMismatchError("albedo grid", own, albedo);
    if (albedoGrid != nullptr) readGrid(albedoGrid);
    daylightStepCount = steps;
    inDaylight = running;
}

void verdunstungsmodellklasse::WriteStorageSection() {
    if (storageFileName.empty() || sunshineAccumulator.data == nullptr) return;
    std::string path = storageFileName;
    PrefixDirectory(outputDirectory, path);
    std::string out = "[evapotranspiration]\n";
    out += std::to_string(daylightStepCount) + ' ' + std::to_string(inDaylight) +
           " (daylight steps and daylight run)\n";
    out += std::to_string(nrows) + ' ' + std::to_string(ncols) + " (rows and columns)\n";
    const auto writeGrid = [&](double** grid) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (c > 1) out += ' ';
                AppendStorageValue(out, grid[r][c]);
            }
            out += '\n';
        }
    };
    writeGrid(sunshineAccumulator.data);
    out += albedoGrid != nullptr ? "1 (albedo)\n" : "0 (no albedo)\n";
    if (albedoGrid != nullptr) writeGrid(albedoGrid);
    out += '\n';
    storageWrite = WriteStorageSectionText(log, path, out, storageAppend);
}

void verdunstungsmodellklasse::StorageMismatchError(const std::string& label, double current,
                                                    double stored) {
    LogStorageMismatch(log, "", label, current, stored);
    throw kStorageContentFailure;
}
