// The general sections of the compiled control file, read in the first
// set-up step.
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/diagnostics_log.h"
#include "framework/number_text.h"
#include "setup/control_text.h"
#include "setup/defltuzr.h"

namespace {

// The value text of a key line: what follows its first "=", or the whole
// line without one.
std::string KeyValueText(const std::string& line) {
    const std::size_t equals = line.find('=');
    return equals == std::string::npos ? line : line.substr(equals + 1);
}

std::string FirstWord(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && IsControlSpace(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !IsControlSpace(text[end])) ++end;
    return text.substr(start, end - start);
}

// 0 gives false, any other number true, a text that is no number false.
bool KeyFlag(const std::string& valueText) {
    int value = 0;
    return ParseLeadingInteger(valueText, value) && value != 0;
}

// A directory value with "~" expanded as in file names. The value is put in
// front of file names as it stands, so a directory without a trailing "/"
// makes "<value><name>" files beside it: that gets a warning.
std::string DirectoryValue(DiagnosticsLog& log, const char* key, std::string value) {
    ExpandHomeDirectory(value);
    std::error_code error;
    if (!value.empty() && value.back() != '/' && std::filesystem::is_directory(value, error)) {
        log << "WARNING: " << key << " " << value
            << " names a directory but does not end in \"/\": file names are joined to it "
               "as they stand, so files are named "
            << value << "<name>"
            << "[end-entry]";
    }
    return value;
}

bool IsEmptyLine(const std::string& line) { return line.empty() || line == "\n" || line == "\r\n"; }

}  // namespace

void defaultini::ReadGeneralSettings(const std::string& compiledFile, GeneralSettings& settings) {
    CloseControlFile();
    controlFile = std::fopen(compiledFile.c_str(), "r");
    if (controlFile == nullptr) {
        log << "FATAL: Error opening " + compiledFile + "[end-entry]";
        throw kSetupOpenFailure;
    }
    ReadOutputInterval(settings);
    ReadOutputList(settings);
    ReadCoordinates(settings);
    ReadMeteoNames(settings);
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " + compiledFile + "[end-entry]";
        throw kSetupCloseFailure;
    }
}

void defaultini::ReadOutputInterval(GeneralSettings& settings) {
    settings.searchRadiusWarnings = 0;
    FindSection("[output_interval]", true);
    long value = 0;
    if (!ScanInteger(controlFile, value) || value < INT_MIN || value > INT_MAX)
        RaiseControlFileError("output control", "");
    settings.outputInterval = static_cast<int>(value);
    SkipRestOfLine(controlFile);

    // The next three values are optional: an unreadable one counts as 0.
    value = 0;
    const bool warningsRead = ScanInteger(controlFile, value);
    settings.searchRadiusWarnings = warningsRead && value != 0 ? 1 : 0;
    SkipRestOfLine(controlFile);
    value = 0;
    const bool measureRead = ScanInteger(controlFile, value);
    settings.outputMeasure = measureRead && value == 1 ? 1 : 0;
    SkipRestOfLine(controlFile);
    double shift = 0.0;
    if (!ScanReal(controlFile, shift) || !std::isfinite(shift) || shift < 0.0) shift = 0.0;
    settings.min_to_int_end = shift;
    SkipRestOfLine(controlFile);

    ReadOutputKeys();
}

// The key lines right below the values, up to the first empty line.
void defaultini::ReadOutputKeys() {
    std::string line;
    while (ReadControlLine(controlFile, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        line.erase(0, start == std::string::npos ? line.size() : start);
        // A line of blanks without a line end (at the end of the file)
        // counts as empty too.
        if (IsEmptyLine(line)) break;
        const std::string valueText = KeyValueText(line);
        if (line.find("WriteAsciiGrids") != std::string::npos) {
            writeAsciiGrids = KeyFlag(valueText);
        } else if (line.find("WriteDoubleGrids") != std::string::npos) {
            writeDoubleGrids = KeyFlag(valueText);
        } else if (line.find("InitialStateDirectory") != std::string::npos) {
            inputDirectory = DirectoryValue(log, "InitialStateDirectory", FirstWord(valueText));
        } else if (line.find("DefaultOutputDirectory") != std::string::npos) {
            outputDirectory = DirectoryValue(log, "DefaultOutputDirectory", FirstWord(valueText));
        }
    }
}

void defaultini::ReadOutputList(GeneralSettings& settings) {
    static constexpr const char* kCountLabel = "number of subbasins in output list";
    FindSection("[output_list]", true);
    // The count's line is not skipped: the first code may stand on it.
    long count = 0;
    if (!ScanInteger(controlFile, count) || count > INT_MAX)
        RaiseControlFileError(kCountLabel, name);
    if (count < 0) {
        log << "FATAL: error in control file, negative " << kCountLabel << " (" << count
            << ") in [output_list]"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    settings.outputListCount = static_cast<int>(count);
    settings.outputListCodes.clear();
    if (count == 0) return;
    // The codes are taken as they are read, so a count far beyond the codes
    // given fails at the first missing code rather than on memory.
    settings.outputListCodes.push_back(0);
    for (long i = 1; i <= count; ++i) {
        int code = 0;
        ReadControlValue(controlFile, "%d", &code, "codes in output-list");
        settings.outputListCodes.push_back(code);
    }
    for (long i = 2; i <= count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (settings.outputListCodes[k] <= settings.outputListCodes[k - 1]) {
            log << "FATAL: \nError in control file: order of subbasin codes in output_list!\nif "
                   "output should be written for a specified set of subbasins,\n(specified by a "
                   "statcode of 5 for averaging in time or 6 for summing in time)\nthan the "
                   "codes has to be arranged in ascendend order\n.look in [output_list]\n"
                << "[end-entry]";
            throw kOutputListOrderFailure;
        }
    }
}

void defaultini::ReadCoordinates(GeneralSettings& settings) {
    FindSection("[coordinates]", true);
    ReadControlValue(controlFile, "%lf", &settings.latitude, "geographic latitude");
    if (!(settings.latitude >= -90.0 && settings.latitude <= 90.0)) {
        std::string value;
        AppendShortest(value, settings.latitude);
        log << "FATAL: error in control file, geographic latitude " << value
            << " outside -90..90 in [coordinates]"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    ReadControlValue(controlFile, "%lf", &settings.longitude, "geographic longitude");
    ReadControlValue(controlFile, "%lf", &settings.referenceMeridian, "reference meridian");
    ReadControlValue(controlFile, "%lf", &settings.timeShift,
                     "time shift of data time to lokal time");
}

void defaultini::ReadMeteoNames(GeneralSettings& settings) {
    static constexpr const char* kCountLabel = "number of meteorological variables";
    FindSection("[meteo_data_count]", true);
    int count = 0;
    ReadControlValue(controlFile, "%d", &count, kCountLabel);
    if (count < 0) {
        log << "FATAL: error in control file, negative " << kCountLabel << " (" << count
            << ") in [meteo_data_count]"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    settings.meteoCount = count;
    FindSection("[meteo_names]", true);
    settings.meteoNames.assign(1, std::string());
    for (int i = 1; i <= count; ++i) {
        std::string word;
        // A name the file does not hold would make an input without a
        // section; it is a failure rather than an empty name.
        if (!ScanWord(controlFile, word))
            RaiseControlFileError("meteorological variable name " + std::to_string(i), name);
        if (word.size() > kMaxMeteoNameLength) {
            log << "FATAL: error in control file, meteorological variable name " +
                       std::to_string(i) + " longer than 200 characters in [meteo_names]: " +
                       word.substr(0, kMaxMeteoNameLength) + "...[end-entry]";
            throw kControlFileFailure;
        }
        SkipRestOfLine(controlFile);
        settings.meteoNames.push_back(std::move(word));
    }
}
