// The snow model's section of the storage content file: the per-subbasin
// outflows of the three linear storages of the glacier runoff and, at steps
// shorter than an hour, every cell's water input of the last hour's steps
// that decides fresh snow.
#include <cmath>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/storage_file.h"
#include "snow/snowmod.h"

namespace {

// The int that the storage-section errors of this file throw; the reason itself goes to the log
// just before.
constexpr int kStorageContentFailure = 71;

// In the order ice, firn, snow, which must match the storages arrays of the reader and the writer.
// Each text ends its line in the file; ReadStorageSection skips it unread, so only the order ties
// a value to its storage.
const char* const kGlacierLabels[] = {"(TG code and Qice_slr value)\n",
                                      "(TG code and Qfirn_slr value)\n",
                                      "(TG code and Qsnow_slr value)\n"};

}  // namespace

// Restores what WriteStorageSection wrote. Read modes 2 and 4 return before the file name is kept,
// so this call gives the writer no name; mode 0 keeps the name but restores nothing; other modes
// go on to read. A missing file or section only warns and leaves the cold start values, while an
// error inside the section throws.
void schneemodellklasse::ReadStorageSection(const char* fileName, int readMode) {
    if (!IsOn() || fileName == nullptr || readMode == 2 || readMode == 4) return;
    storageNameKept = true;
    storageFileName = fileName;
    std::vector<double>* storages[] = {&Qice_slr, &Qfirn_slr, &Qsnow_slr};
    if (readMode == 0) return;
    bool glaciers = true;
    // Glaciers count as modelled only if all three vectors have been sized. Without them and
    // without fresh snow slots there is nothing to restore, so the file is not opened.
    for (const std::vector<double>* values : storages) glaciers = glaciers && !values->empty();
    if (!glaciers && FreshSnowSlots() == 0) return;
    std::string path = storageFileName;
    PrefixDirectory(inputDirectory, path);
    const char* coldStart =
        "WARNING: glacier model will be run with cold start initialization values";
    StorageFileReader reader;
    if (!reader.Open(path)) {
        log << "WARNING: in snow/glacier model: error opening storage content file " << path
            << "[end-entry]";
        log << coldStart << "[end-entry]";
        return;
    }
    if (!reader.FindSection("snow_model")) {
        log << "WARNING: in snow/glacier model: [snow_model] not found in storage content file "
            << path << "[end-entry]";
        log << coldStart << "[end-entry]";
        return;
    }
    // Captures by reference, so reader.Line() gives the position at the moment of the failure.
    // ReadFreshSnowSums gets the same lambda. It throws, so callers need no return after it.
    const auto failure = [&] {
        log << "FATAL: (snow model) error reading storage content file " << path << " (position "
            << reader.Line() << ")"
            << "[end-entry]";
        throw kStorageContentFailure;
    };
    int stored = 0;
    if (!reader.ReadInt(stored)) failure();
    reader.SkipLine();
    if (stored != subbasins.count)
        StorageMismatchError("number of subbasins", subbasins.count, stored);
    // Values go into local copies first, so an error anywhere in the glacier lines throws with the
    // member vectors unchanged. Index 0 is unused, because subbasins count from 1.
    std::vector<double> restored[3];
    for (std::vector<double>& values : restored)
        values.assign(static_cast<std::size_t>(subbasins.count) + 1, 0.0);
    // Each subbasin has three lines in a row, so two subbasins give the leading codes 1, 1, 1, 2,
    // 2, 2. The code on each line is compared with i to catch a file with another order or a
    // missing line.
    for (int i = 1; i <= subbasins.count; ++i) {
        for (std::vector<double>& values : restored) {
            int index = 0;
            if (!reader.ReadInt(index)) failure();
            if (index != i) StorageMismatchError("subbasin code", i, index);
            double& outflow = values[static_cast<std::size_t>(i)];
            if (!reader.ReadDouble(outflow)) failure();
            if (outflow < 0.0) {
                log << "FATAL: (snow model) error reading storage content file " << path
                    << " (position " << reader.Line() << "): the glacier storage outflow of "
                    << "subbasin " << i << " is " << outflow << ", below 0"
                    << "[end-entry]";
                throw kStorageContentFailure;
            }
            reader.SkipLine();
        }
    }
    // The glacier lines are read even if no glacier is modelled, because the fresh snow block
    // follows them; the values are then dropped.
    if (glaciers) {
        Qice_slr = restored[0];
        Qfirn_slr = restored[1];
        Qsnow_slr = restored[2];
    }
    if (FreshSnowSlots() > 0) ReadFreshSnowSums(reader, path, failure);
}

// Reads the block in the same row-major order and with the same ZoneCell test as the writer. Row
// and column stand before the values of each cell, so a different zone grid shows up as a mismatch
// instead of shifting values to other cells.
template <class Failure>
void schneemodellklasse::ReadFreshSnowSums(StorageFileReader& reader, const std::string& path,
                                           const Failure& failure) {
    const int slots = FreshSnowSlots();
    int stored = 0;
    int minute = 0;
    if (!reader.ReadInt(stored)) {
        log << "WARNING: (snow model) storage content file " << path
            << " holds no water input of the last hour (written at hourly or longer steps): "
               "fresh snow is decided from this run's steps only"
            << "[end-entry]";
        return;
    }
    // The values are stored by their position within the hour, so they only fit a run with the
    // same number of steps per hour.
    if (stored != slots) StorageMismatchError("steps per hour", slots, stored);
    if (!reader.ReadInt(minute)) failure();
    reader.SkipLine();
    // Must come before FreshSnowCell, which returns a pointer into freshSnowSums.
    EnsureFreshSnowSums();
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!ZoneCell(r, c)) continue;
            int row = 0;
            int column = 0;
            if (!reader.ReadInt(row) || !reader.ReadInt(column)) failure();
            if (row != r) StorageMismatchError("row of a cell", r, row);
            if (column != c) StorageMismatchError("column of a cell", c, column);
            double* cell = FreshSnowCell(r, c);
            for (int k = 0; k < slots; ++k) {
                if (!reader.ReadDouble(cell[k])) failure();
            }
            reader.SkipLine();
        }
    }
    // Set last, so the restored minute is only there once every cell has been read.
    restoredFreshSnowMinute = minute;
}

// Each cell owns a block of slots consecutive values, with row 0 and column 0 left as unused room.
// With ncols 3 and 6 slots, row 2, column 1 starts at (2 * 4 + 1) * 6 = 54 and ends at 59. The
// pointer is valid only until freshSnowSums is resized.
double* schneemodellklasse::FreshSnowCell(int r, int c) {
    const std::size_t slots = static_cast<std::size_t>(FreshSnowSlots());
    return freshSnowSums.data() +
           (static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols + 1) +
            static_cast<std::size_t>(c)) *
               slots;
}

// Builds the whole section in memory and then hands it over in one call. Does nothing unless
// ReadStorageSection has kept a name; the directory here is the output one, while the reader uses
// the input one.
void schneemodellklasse::WriteStorageSection(bool append) {
    if (!storageNameKept) return;
    std::string path = storageFileName;
    PrefixDirectory(outputDirectory, path);
    const std::vector<double>* storages[] = {&Qice_slr, &Qfirn_slr, &Qsnow_slr};
    std::string out =
        "[snow_model]\n" + std::to_string(subbasins.count) + " (number of subasins)\n";
    for (int i = 1; i <= subbasins.count; ++i) {
        for (int s = 0; s < 3; ++s) {
            const std::vector<double>& values = *storages[s];
            out += std::to_string(i) + '\t';
            // An empty vector is written as 0, so the file has three lines per subbasin with or
            // without glaciers, as the reader expects.
            AppendStorageValue(out, values.empty() ? 0.0 : values[static_cast<std::size_t>(i)]);
            out += kGlacierLabels[s];
        }
    }
    if (const int slots = FreshSnowSlots(); slots > 0) {
        EnsureFreshSnowSums();
        // The reader takes the two numbers and skips the rest of this line; the minute comes back
        // as restoredFreshSnowMinute.
        out += std::to_string(slots) + '\t' + std::to_string(stepMinute) +
               " (steps per hour and the minute of the last step within its hour; then per cell "
               "its row, column and water input of the last hour's steps [mm] by position)\n";
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!ZoneCell(r, c)) continue;
                out += std::to_string(r) + '\t' + std::to_string(c);
                const double* cell = FreshSnowCell(r, c);
                for (int k = 0; k < slots; ++k) {
                    out += '\t';
                    AppendStorageValue(out, cell[k]);
                }
                out += '\n';
            }
        }
    }
    out += '\n';
    storageWrite = WriteStorageSectionText(log, path, out, append);
}

// Throws after logging, so code behind a failed comparison never runs. Counts and codes are passed
// as double to share one signature.
void schneemodellklasse::StorageMismatchError(const std::string& label, double current,
                                              double stored) {
    LogStorageMismatch(log, "(snow model) ", label, current, stored);
    throw kStorageContentFailure;
}

void schneemodellklasse::ReadAndCompareStorageValue(StorageFileReader& reader,
                                                    const std::string& path, double current,
                                                    const std::string& label) {
    double stored = 0.0;
    if (!reader.ReadDouble(stored)) {
        log << "FATAL: (snow model) error reading storage content file " << path << " (position "
            << reader.Line() << ")"
            << "[end-entry]";
        throw kStorageContentFailure;
    }
    // The tolerance is relative to the stored value: for 200, a current value of 200.001 is off by
    // 0.000005 and passes, while 200.01 is off by 0.00005 and differs. A stored 0 cannot be
    // divided by, so the current value must then be exactly 0.
    const bool differs =
        stored != 0.0 ? std::fabs((stored - current) / stored) > 1e-5 : current != 0.0;
    if (differs) StorageMismatchError(label, current, stored);
}
