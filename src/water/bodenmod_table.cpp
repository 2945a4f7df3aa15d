// The per-subbasin parameter table of "[soil_model]": a row of subbasin
// codes, then fourteen rows of one value per listed code. A listed code's
// value also serves the subbasins between the previous listed code and it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/number_text.h"
#include "water/bodenmod.h"

namespace {

constexpr const char* kGroupHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the "
    "first AND the last subbasin code have\nto be specified with all their parameters like "
    "this:\n(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n"
    "0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes "
    "ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

constexpr const char* kRowNames[] = {"m",        "Tkorr",     "Kkorr",  "k_ELS_QD", "SHmax",
                                     "k_ELS_QI", "k_ELS_QBB", "alpha",  "QBBini",   "SUZini",
                                     "SDini",    "Pgrenz",    "Rrueck", "QDsnow"};

// Skips the rest of the current line (at most 1200 characters).
void SkipLine(std::FILE* file) {
    for (int i = 0; i <= 1200; ++i) {
        const int c = std::fgetc(file);
        if (c == '\n' || c == EOF) return;
    }
}

// The next line that holds more than white space, without its newline;
// empty at the end of the file.
std::string NextFilledLine(std::FILE* file) {
    std::string line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) break;
        line.clear();
    }
    if (line.find_first_not_of(" \t\r\v\f") == std::string::npos) line.clear();
    return line;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    for (;;) {
        pos = line.find_first_not_of(" \t\r\v\f\n", pos);
        if (pos == std::string_view::npos) return words;
        const std::size_t end = std::min(line.find_first_of(" \t\r\v\f\n", pos), line.size());
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
}

// True when the whole word is one number (a leading "+" allowed).
bool WholeNumber(std::string_view word, double& value) {
    if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

bool WholeNumber(std::string_view word) {
    double value = 0.0;
    return WholeNumber(word, value);
}

constexpr const char* kShiftHint =
    "; a row too many or too few in the per-subbasin table shifts every row below it";

}  // namespace

void bodenmodellklasse::RaiseTableError(const std::string& what, bool extraLine) {
    log << "FATAL: \n-----------------error------------\n"
        << what << " for " << name << kGroupHint << (extraLine ? "\n" : "") << "[end-entry]";
    throw kSoilTableFailure;
}

void bodenmodellklasse::ReadCodesRow(std::vector<char>& given) {
    const int n = zoneCount;
    given.assign(static_cast<std::size_t>(n) + 1, 0);
    int previous = 0;  // subbasin index of the previous code read
    int lastCode = 0;
    for (;;) {
        int code = 0;
        if (std::fscanf(controlFile, "%d", &code) != 1) {
            RaiseTableError("error reading code[" + std::to_string(lastCode) + "]");
        }
        const int z = code >= 1 && code <= maxZoneCode ? zoneIndex[code] : 0;
        if (z == 0 || z <= previous) {
            std::string what = "error! there is no code " + std::to_string(code) + " (from " +
                               controlFilePath + ") for a subbasin in " + name;
            if (z != 0) {
                what = "error! code " + std::to_string(code) + " (from " + controlFilePath +
                       ") does not follow code " + std::to_string(lastCode) +
                       " in ascending order in " + name;
            }
            log << "FATAL: \n-----------------error------------\n"
                << what << kGroupHint << "[end-entry]";
            throw kSoilTableFailure;
        }
        if (previous == 0 && z != 1) {
            given[1] = 1;  // the first value serves subbasins 1..z
        } else {
            given[static_cast<std::size_t>(z)] = 1;
        }
        previous = z;
        lastCode = code;
        if (code == maxZoneCode) break;
    }
    SkipLine(controlFile);
}

void bodenmodellklasse::ReadParameterRow(const char* rowName, const std::vector<char>& given,
                                         std::vector<double>& target, int row) {
    const int n = zoneCount;
    const double dt = timeStep;
    target.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // A row is one line of exactly one number per given subbasin: the rows
    // carry no labels, so a row that is too long or too short is the sign
    // of a shifted table.
    std::string line = NextFilledLine(controlFile);
    line.erase(line.find_last_not_of(" \t\r\v\f") + 1);
    const std::vector<std::string_view> words = Words(line);
    const auto needed = static_cast<std::size_t>(std::count(given.begin() + 1, given.end(), 1));
    const auto raiseCount = [&](const char* what) {
        log << "FATAL: [soil_model]: the row \"" << rowName << "\" (row " << row + 1
            << " of the per-subbasin table) must hold one number for each of the " << needed
            << " given subbasins, " << what << " (line read: \"" << line << "\")" << kShiftHint
            << "[end-entry]";
        throw kSoilTableFailure;
    };
    if (words.size() > needed && WholeNumber(words[needed])) raiseCount("but holds more");
    std::size_t next = 0;
    for (int z = 1; z <= n; ++z) {
        if (given[static_cast<std::size_t>(z)] == 0) {
            target[z] = target[z - 1];
            continue;
        }
        const int code = static_cast<int>(zoneTable[z].code);
        if (next == words.size()) raiseCount("but holds fewer");
        double value = 0.0;
        if (!WholeNumber(words[next++], value)) {
            RaiseTableError(
                "error reading " + std::string(rowName) + "[" + std::to_string(code) + "]",
                row == 0);
        }
        CheckParameterRange(rowName, row, code, value);
        switch (row) {
            case 0:  // m [m] to mm
                if (!(value > 0.0)) {
                    log << "FATAL: recession parameter m for subbasin " << code << " is negative! ("
                        << value << ")"
                        << "[end-entry]";
                    throw kSoilParameterFailure;
                }
                value *= 1000.0;
                break;
            case 1:  // Tkorr
                if (!(value >= 0.0)) {
                    log << "FATAL: transmissivity parameter Tkorr for subbasin " << code
                        << " is negative! (" << value << ")"
                        << "[end-entry]";
                    throw kSoilParameterFailure;
                }
                break;
            case 3:  // k_ELS_QD [h] to min
            case 6:  // k_ELS_QBB [h] to min
                value = value >= 0.001 ? value * 60.0 : 60.0;
                break;
            case 5:  // k_ELS_QI [h]: kept as the recession factor of a step
                value = std::exp(-dt / (value >= 0.001 ? value * 60.0 : 60.0));
                break;
            case 7:  // alpha [mm/h] to mm per step
            case 8:  // QBBini [mm/h] to mm per step
                value *= dt / 60.0;
                break;
            case 11:  // Pgrenz [mm/h] to the step
                value *= std::pow(dt / 60.0, 0.6);
                break;
            default:
                break;
        }
        target[z] = value;
    }
}

// SHmax is a capacity (0 leaves no interflow storage); Rrueck and QDsnow
// are shares of a flux.
void bodenmodellklasse::CheckParameterRange(const char* rowName, int row, int code, double value) {
    const bool share = row == 12 || row == 13;
    const bool capacity = row == 4;
    if ((share && !(value >= 0.0 && value <= 1.0)) || (capacity && !(value >= 0.0))) {
        log << "FATAL: [soil_model]: \"" << rowName << "\" of subbasin " << code << " is " << value
            << "; allowed are " << (share ? "values from 0 to 1 (a share)" : "values >= 0 [mm]")
            << "[end-entry]";
        throw kSoilTableFailure;
    }
}

void bodenmodellklasse::ReadParameterTable() {
    std::vector<char> given;
    ReadCodesRow(given);
    std::vector<double> QBBini;
    std::vector<double>* rows[] = {&m,        &Tkorr,     &Kkorr,  &k_ELS_QD, &SHmax,
                                   &k_ELS_QI, &k_ELS_QBB, &alpha,  &QBBini,   &SUZini,
                                   &SDini,    &Pgrenz,    &Rrueck, &QDsnow};
    for (int row = 0; row < 14; ++row) ReadParameterRow(kRowNames[row], given, *rows[row], row);
    QBB = QBBini;
    const int n = zoneCount;
    codes.assign(static_cast<std::size_t>(n) + 1, 0.0);
    parameters.assign(static_cast<std::size_t>(n) + 1, SoilSubbasinParameters{});
    for (int z = 1; z <= n; ++z) {
        codes[z] = zoneTable[z].code;
        SoilSubbasinParameters& p = parameters[z];
        p.m = m[z];
        p.Kkorr = Kkorr[z];
        p.SHmax = SHmax[z];
        p.kI = k_ELS_QI[z];
        p.Pgrenz = Pgrenz[z];
        p.Rrueck = Rrueck[z];
        p.returnShare = ReturnSharePerStep(Rrueck[z], timeStep);
        p.QDsnow = QDsnow[z];
        p.alpha = alpha[z];
        p.delayedBaseflow = method == 2;
    }
}

// Line 29 (the storage read mode) and line 30 (the storage content file).
// Only a comment may follow the read mode, and the file name is no number:
// either would show a table shifted by a row too many or too few.
void bodenmodellklasse::ReadStorageSettings() {
    const char* label = "read control parameter for storage grids for ";
    std::string rest;
    ReadControlValue(controlFile, "%d", &storageReadMode, label, &rest);
    const std::vector<std::string_view> words = Words(rest);
    if ((!rest.empty() && !IsScanSpace(rest[0])) || (!words.empty() && WholeNumber(words[0]))) {
        log << "FATAL: [soil_model]: the line after the per-subbasin table must hold the read "
               "mode of the storage grids, one integer and nothing else but a comment (line read: "
               "\""
            << storageReadMode << rest << "\")" << kShiftHint << "[end-entry]";
        throw kSoilTableFailure;
    }
    ReadControlValue(controlFile, "%s", &storageFileName, "name of the storage content file ");
    if (WholeNumber(storageFileName)) {
        log << "FATAL: [soil_model]: the name of the storage content file must not be a number "
               "(line read: \""
            << storageFileName << "\")" << kShiftHint << "[end-entry]";
        throw kSoilTableFailure;
    }
}
