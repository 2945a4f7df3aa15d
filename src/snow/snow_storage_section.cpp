// The snow model's section of the storage content file: the per-subbasin
// outflows of the three linear storages of the glacier runoff.
#include <cmath>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/storage_file.h"
#include "snow/snowmod.h"

namespace {

constexpr int kStorageContentFailure = 71;

const char* const kGlacierLabels[] = {"(TG code and Qice_slr value)\n",
                                      "(TG code and Qfirn_slr value)\n",
                                      "(TG code and Qsnow_slr value)\n"};

}  // namespace

void schneemodellklasse::ReadStorageSection(const char* fileName, int readMode) {
    if (!IsOn() || fileName == nullptr || readMode == 2 || readMode == 4) return;
    storageNameKept = true;
    storageFileName = fileName;
    std::vector<double>* storages[] = {&Qice_slr, &Qfirn_slr, &Qsnow_slr};
    if (readMode == 0) return;
    for (const std::vector<double>* values : storages) {
        if (values->empty()) return;
    }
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
    std::vector<double> restored[3] = {Qice_slr, Qfirn_slr, Qsnow_slr};
    for (int i = 1; i <= subbasins.count; ++i) {
        for (std::vector<double>& values : restored) {
            int index = 0;
            if (!reader.ReadInt(index)) failure();
            if (index != i) StorageMismatchError("subbasin code", i, index);
            if (!reader.ReadDouble(values[static_cast<std::size_t>(i)])) failure();
            reader.SkipLine();
        }
    }
    Qice_slr = restored[0];
    Qfirn_slr = restored[1];
    Qsnow_slr = restored[2];
}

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
            AppendStorageValue(out, values.empty() ? 0.0 : values[static_cast<std::size_t>(i)]);
            out += kGlacierLabels[s];
        }
    }
    out += '\n';
    storageWrite = WriteStorageSectionText(log, path, out, append);
}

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
    const bool differs =
        stored != 0.0 ? std::fabs((stored - current) / stored) > 1e-5 : current != 0.0;
    if (differs) StorageMismatchError(label, current, stored);
}
