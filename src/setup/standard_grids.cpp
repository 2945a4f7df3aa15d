// "[zone_grid]", "[elevation_model]" and "[standard_grids]": the definitions
// of the basin's input grids (set-up step 1) and the reading of their data
// (set-up step 8).
#include "setup/standard_grids.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "setup/control_text.h"
#include "setup/defltuzr.h"
#include "setup/zone_grid.h"

namespace {

// Longest definition line.
constexpr std::size_t kMaxDefinitionLineLength = 1200;
// The periodic re-read starts a new unit at the first step of a run.
constexpr int kNoTimeValueYet = 9999;

// Tests the character range directly: std::isdigit is undefined for the negative values a plain
// char can have.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads words and numbers from a text the way the scanf conversions "%s",
// "%d" and "%lf" read them; a conversion that fails consumes nothing.
class LineScanner {
  public:
    // Keeps only a view, so the line must outlive the scanner.
    explicit LineScanner(std::string_view line) : text(line) {}

    // The number readers and Word call this first, so white space before a value is passed over
    // even when the read then fails.
    void SkipSpace() {
        while (pos < text.size() && IsControlSpace(text[pos])) ++pos;
    }
    // Takes everything up to the next white space. At the end of the text it leaves `word` empty
    // and returns false.
    bool Word(std::string& word) {
        SkipSpace();
        const std::size_t start = pos;
        while (pos < text.size() && !IsControlSpace(text[pos])) ++pos;
        word.assign(text.substr(start, pos - start));
        return pos > start;
    }
    // An optional sign and digits; a value beyond int is clamped.
    bool Integer(int& value) {
        SkipSpace();
        // Works on a local cursor and moves `pos` only once a digit is found. For "-x" the sign
        // stays unread and `value` keeps what it held, which is how optional settings retain their
        // defaults.
        std::size_t p = pos;
        const bool negative = p < text.size() && text[p] == '-';
        if (p < text.size() && (text[p] == '-' || text[p] == '+')) ++p;
        if (p >= text.size() || !IsDigit(text[p])) return false;
        long long magnitude = 0;
        for (; p < text.size() && IsDigit(text[p]); ++p) {
            // Stops growing past INT_MAX but still consumes the remaining digits, so the long long
            // cannot overflow and the next read starts after the whole number. "99999999999" stops
            // at 9999999999 after ten digits, and the clamp below makes it 2147483647.
            if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (text[p] - '0');
        }
        const long long signedValue = negative ? -magnitude : magnitude;
        value = static_cast<int>(std::clamp<long long>(signedValue, INT_MIN, INT_MAX));
        pos = p;
        return true;
    }
    bool Real(double& value) {
        SkipSpace();
        std::size_t consumed = 0;
        // The rest of the line is copied into a string for the conversion, and `consumed` tells
        // how far to advance. Zero means no number was found: neither `value` nor the position
        // after the white space changes.
        const double result = ConvertRealPrefix(std::string(text.substr(pos)), consumed);
        if (consumed == 0) return false;
        value = result;
        pos += consumed;
        return true;
    }
    // "true"/"false" in any case, or an integer (0 false, else true).
    bool Flag(bool& value) {
        // The integer form is tried first, so "0" gives false and "2" gives true. Since a failed
        // Integer leaves any word unread, the same text can then be tried as "true" or "false".
        int number = 0;
        if (Integer(number)) {
            value = number != 0;
            return true;
        }
        const std::size_t start = pos;
        std::string word;
        Word(word);
        std::transform(word.begin(), word.end(), word.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (word == "true" || word == "false") {
            value = word == "true";
            return true;
        }
        // Puts an unrecognised word back, so a failed Flag leaves it for the next read.
        pos = start;
        return false;
    }
    // Offset into the text given to the constructor; ParseStandardGridLine uses it to cut off the
    // part that holds the keys.
    std::size_t Position() const { return pos; }

  private:
    std::string_view text;
    std::size_t pos = 0;
};

// What may stand directly before a key, so keys can be divided by white space, semicolons or
// commas.
bool IsKeySeparator(char c) { return IsControlSpace(c) || c == ';' || c == ','; }

// Where the value of the whole-word `key` begins in `rest`: just after the
// first "=" that follows the key. Absent key: nullopt; a key without "="
// after it: the end of the text, where no value can be read.
std::optional<std::size_t> FindKeyValue(std::string_view rest, std::string_view key) {
    // Tries each occurrence until one stands as a whole word. In "xfillcode=1 fillcode=2" the
    // first hit is rejected because of the "x" before it, and the search goes on one character
    // later.
    for (std::size_t at = rest.find(key); at != std::string_view::npos;
         at = rest.find(key, at + 1)) {
        const std::size_t after = at + key.size();
        const bool startsWord = at == 0 || IsKeySeparator(rest[at - 1]);
        // A longer name that merely begins with the key, such as "fillcode1", does not count.
        const bool endsWord =
            after == rest.size() || IsControlSpace(rest[after]) || rest[after] == '=';
        if (!startsWord || !endsWord) continue;
        const std::size_t equals = rest.find('=', after);
        // In "fillcode = 1" the "=" is at 9, so 10 is returned and the scanner skips the space
        // itself. Returning the text's size when there is no "=" makes the value read fail, so the
        // key is reported as unreadable instead of being taken as absent.
        return equals == std::string_view::npos ? rest.size() : equals + 1;
    }
    return std::nullopt;
}

// Reads the values of the keys present in `rest` into `grid`.
class KeyReader {
  public:
    // Holds a view of the text and a reference to the result; both must outlive the reader.
    KeyReader(std::string_view rest, GridLineResult& outcome) : text(rest), result(outcome) {}

    // A scanner at the key's value, or null when the key is absent.
    std::optional<LineScanner> At(const char* key) {
        const std::optional<std::size_t> start = FindKeyValue(text, key);
        if (!start) return std::nullopt;
        // Remembered so that Fail can name the key; callers must therefore report a failure before
        // they look up another key.
        current = key;
        return LineScanner(text.substr(*start));
    }
    // Records that the value of the current key cannot be read.
    bool Fail() {
        // Returns false so that ReadKeys can record the fault and leave in one statement.
        result.fault = GridLineFault::kKeyValue;
        result.key = current;
        return false;
    }

  private:
    std::string_view text;
    GridLineResult& result;
    const char* current = "";
};

// Looks each key up in the whole text, so their order on the line does not matter. Absent keys
// leave the defaults in `grid`, while a key whose value cannot be read ends the parse at the first
// such fault.
bool ReadKeys(std::string_view rest, bool oldFormFill, StandardGridDefinition& grid,
              GridLineResult& result) {
    KeyReader keys(rest, result);
    // The key wins over an old-form number: "a.grd slope 1 fillcode = 2" ends with fill code 2.
    // The old form only makes the key optional.
    if (auto value = keys.At("fillcode")) {
        if (!value->Integer(grid.fillcode)) return keys.Fail();
    } else if (!oldFormFill) {
        result.fault = GridLineFault::kFillcode;
        return false;
    }
    if (auto value = keys.At("readcode"); value && !value->Integer(grid.readcode))
        return keys.Fail();
    if (auto value = keys.At("defaultValue"); value && !value->Real(grid.defaultValue))
        return keys.Fail();
    if (auto value = keys.At("writecode"); value && !value->Integer(grid.writecode))
        return keys.Fail();
    std::string word;
    // Read through a local string because the definition's field is optional and must stay unset
    // when the key is absent.
    if (auto value = keys.At("outname")) {
        if (!value->Word(word)) return keys.Fail();
        grid.outname = word;
    }
    if (auto value = keys.At("statfile")) {
        if (!value->Word(word)) return keys.Fail();
        grid.statfile = word;
    }
    if (auto value = keys.At("statcode"); value && !value->Integer(grid.statcode))
        return keys.Fail();
    auto period = keys.At("periodicity");
    // Without "periodicity" the parse ends here, so "persistent" is not looked at and keeps its
    // default.
    if (!period) return true;
    // Three values in a fixed order, count, unit and step: "periodicity = 1 D 5" gives 1, "D" and
    // 5.
    if (!period->Integer(grid.periodCount) || !period->Word(grid.periodicityUnit) ||
        !period->Integer(grid.periodStep)) {
        return keys.Fail();
    }
    if (grid.periodicityUnit.size() > kMaxPeriodUnitLength) {
        result.fault = GridLineFault::kTooLong;
        result.key = "periodicity unit";
        return false;
    }
    // The flag must be followed by a step count: "persistent = true 3" sets both fields, and a
    // missing number is a fault.
    if (auto value = keys.At("persistent");
        value && (!value->Flag(grid.persistent) || !value->Integer(grid.persistSteps))) {
        return keys.Fail();
    }
    return true;
}

}  // namespace

// Reads file name and identifier by position and the rest by key. `grid` is reset first, but after
// a fault it holds whatever was read up to then, so the caller must check the result before using
// it.
GridLineResult ParseStandardGridLine(const std::string& line, StandardGridDefinition& grid) {
    GridLineResult result;
    grid = StandardGridDefinition{};
    LineScanner scanner(line);
    if (!scanner.Word(grid.fileName) || !scanner.Word(grid.identifier)) {
        result.fault = GridLineFault::kNameOrIdentifier;
        return result;
    }
    if (grid.identifier.size() > kMaxGridIdentifierLength) {
        result.fault = GridLineFault::kTooLong;
        result.key = "identifier";
        return result;
    }
    // Old form: the fill code as the third word; the keys may follow it.
    const bool oldFormFill = scanner.Integer(grid.fillcode);
    // In "a.grd slope 1 writecode = 3" the scanner stands at 13, just after the "1". Without the
    // number it stands at the first key. Either way a key word inside the file name or identifier
    // cannot be mistaken for a key.
    const std::string_view rest = std::string_view(line).substr(scanner.Position());
    ReadKeys(rest, oldFormFill, grid, result);
    return result;
}

// Four values by position, without keys. The && chain fixes the reading order and stops at the
// first failure; values already read stay in `grid`.
bool ParseVariableGridLine(const std::string& line, VariableGridDefinition& grid) {
    LineScanner scanner(line);
    return scanner.Word(grid.fileName) && scanner.Word(grid.identifier) &&
           scanner.Integer(grid.fillcode) && scanner.Real(grid.defaultValue);
}

// Returns the next line that is not blank, without its newline; false means the file ended first.
// An overlong line also returns true, so callers must test `tooLong` as well.
bool ReadDefinitionLine(std::FILE* file, std::string& line, bool& tooLong) {
    tooLong = false;
    for (;;) {
        line.clear();
        bool readAny = false;
        int c = EOF;
        while ((c = std::getc(file)) != EOF) {
            // Tells an empty line, which is skipped, from the end of the file, which ends the
            // search.
            readAny = true;
            if (c == '\n') break;
            // Characters beyond the limit are consumed but not stored, so the file stands at the
            // next line afterwards and the string stays bounded.
            if (line.size() < kMaxDefinitionLineLength)
                line.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        if (!readAny) return false;
        if (tooLong) return true;
        if (std::any_of(line.begin(), line.end(), [](char ch) { return !IsControlSpace(ch); }))
            return true;
        // A blank last line without a newline ends the search; one with text has already been
        // returned above.
        if (c == EOF) return false;
    }
}

// ---------------------------------------------------------------------------

int defaultini::StandardGridWriteCode(int index) const {
    // Pool entry 5 is standard grid 3. Entry 2, the elevation model, gives 0 and so has no write
    // code, as do entries beyond the standard grids.
    const int i = index - 2;
    if (i < 1 || i >= static_cast<int>(standardGridWriteCodes.size())) return 0;
    return standardGridWriteCodes[static_cast<std::size_t>(i)];
}

void defaultini::ReadStandardGrids() {
    if (gridPool == nullptr) {
        log << "FATAL: no free grid in memory,(max. " << kMaxGridIndex + 1 << ")!"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    // Uses the section header, brackets included, as the entry's name.
    const auto readName = [this](const char* header, int index) {
        FindSection(header, true);
        std::string fileName;
        ReadControlValue(controlFile, "%s", ControlTarget(&fileName, kMaxPathLength), " Name for ");
        gridPool[index].fileName = fileName;
        gridPool[index].name = header;
    };
    readName("[zone_grid]", 1);
    readName("[elevation_model]", 2);

    static constexpr const char* kCountLabel = "couner/number of grids ";
    FindSection("[standard_grids]", true);
    int count = 0;
    ReadControlValue(controlFile, "%d", &count, kCountLabel);
    if (count < 0) {
        log << "FATAL: error in control file, negative number of standard grids (" << count
            << ") in [standard_grids]"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    // Entries 3..count + 2 must lie in the pool.
    if (count > kMaxGridIndex - 2) {
        log << "FATAL: no free grid in memory,(max. " << kMaxGridIndex + 1 << ")!"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    // Standard grids only at this point; later steps add the grids they register.
    gridCount = count;
    // One element more than there are grids, because the lines are numbered from 1; element 0 is
    // unused.
    standardGridWriteCodes.assign(static_cast<std::size_t>(count) + 1, 0);
    for (int i = 1; i <= count; ++i) ReadStandardGridLine(i);
}

// The soil model converts these grids in place when it is set up (units,
// index offsets, flow-time zones); a periodic re-read would put the file's
// raw values back under the converted ones.
namespace {

void RefuseRereadOfConvertedGrid(DiagnosticsLog& log, const StandardGridDefinition& grid,
                                 const std::string& number) {
    static constexpr std::array<const char*, 4> kConvertedInPlace = {
        "hydraulic_conductivity", "topographic_faktor", "flow_times", "max_ponding_storage"};
    // An empty unit means the line had no "periodicity", since a successful read never gives an
    // empty word.
    if (grid.periodicityUnit.empty()) return;
    for (const char* converted : kConvertedInPlace) {
        if (grid.identifier != converted) continue;
        log << "FATAL: error in control file, standard grid " << number << " (" << grid.identifier
            << ") cannot have the key \"periodicity\": the soil model converts this grid in "
               "place when it is set up, so it cannot be re-read during the run"
            << "[end-entry]";
        throw kControlFileFailure;
    }
}

}  // namespace

// Parses and checks the whole line before touching the pool, so a refused line leaves its entry
// unchanged.
void defaultini::ReadStandardGridLine(int i) {
    const std::string number = std::to_string(i);
    std::string line;
    bool tooLong = false;
    if (!ReadDefinitionLine(controlFile, line, tooLong))
        RaiseControlFileError("\nerror reading a grid name or identifier " + number + " in\n",
                              name);
    if (tooLong) {
        log << "FATAL: error in control file, the line of standard grid " << number
            << " is longer than " << static_cast<int>(kMaxDefinitionLineLength) << " characters"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    StandardGridDefinition grid;
    const GridLineResult result = ParseStandardGridLine(line, grid);
    switch (result.fault) {
        case GridLineFault::kNone:
            break;
        case GridLineFault::kNameOrIdentifier:
            RaiseControlFileError("\nerror reading a grid name or identifier " + number + " in\n",
                                  name);
        case GridLineFault::kFillcode:
            RaiseControlFileError("\nerror reading the fillcode for standard grid " + number +
                                      " (found neither in old nor in new style standard grid "
                                      "definition) in\n",
                                  name);
        case GridLineFault::kKeyValue:
            RaiseControlFileError("\nerror reading the value of " + result.key +
                                      " for standard grid " + number + " in\n",
                                  name);
        case GridLineFault::kTooLong:
            log << "FATAL: error in control file, the " << result.key << " of standard grid "
                << number << " is too long: " << line << "[end-entry]";
            throw kControlFileFailure;
    }
    RefuseRereadOfConvertedGrid(log, grid, number);
    // Entries 1 and 2 belong to the zone grid and the elevation model, so grid 1 goes to entry 3.
    GridPoolEntry& entry = gridPool[i + 2];
    entry.fileName = grid.fileName;
    entry.name = grid.identifier;
    entry.fillcode = grid.fillcode;
    entry.readcode = grid.readcode;
    entry.defaultValue = grid.defaultValue;
    // Without "outname" the grid is written under its input file name.
    entry.outname = grid.outname.value_or(grid.fileName);
    entry.outnameOwned = 0;
    entry.statfile = grid.statfile;
    entry.statcode = grid.statcode;
    entry.periodCount = grid.periodCount;
    entry.periodicityUnit = grid.periodicityUnit;
    entry.periodStep = grid.periodStep;
    entry.persistent = grid.persistent;
    entry.persistSteps = grid.persistSteps;
    entry.periodCounter = 0;
    entry.stepCounter = 0;
    entry.lastTimeValue = kNoTimeValueYet;
    entry.restorePending = false;
    // Kept outside the pool entry until ReadSetupGridData passes it to RegisterGrid together with
    // the data.
    standardGridWriteCodes[static_cast<std::size_t>(i)] = grid.writecode;
}

// Needs the zone grid, which set-up step 6 reads before step 8 comes here. Cells outside the model
// area get nodata, not the default.
double** defaultini::MakeDefaultValueGrid(double value) {
    double** grid = matrix(1, nrows, 1, ncols, 0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c)
            grid[r][c] = IsModelCell(zoneGrid[r][c], nodataValue) ? value : nodataValue;
    }
    return grid;
}

// Set-up step 8, first part: the data of the elevation model and of every
// standard grid not read yet, from its file or from its default value.
void defaultini::ReadSetupGridData() {
    // By now gridCount also includes the grids MakeMPIRegions added in step 6. The minimum keeps
    // the loop inside the pool.
    const int last = std::min(gridCount + 2, kMaxGridIndex);
    for (int k = 2; k <= last; ++k) {
        GridPoolEntry& entry = gridPool[k];
        // Entries that already have data are not read again, and "river_links" is passed over by
        // name even when it has none.
        if (entry.data != nullptr || entry.HasName("river_links")) continue;
        const std::string fileName = entry.fileName.value_or(std::string());
        double** data = nullptr;
        if (entry.readcode > 0) {
            ReadGrid(fileName, &data, entry.fillcode, true, true, entry.defaultValue, true, true,
                     false);
            // Only files really read are noted; FinishSetup later checks the run's outputs against
            // these inputs.
            NoteInputFile(fileName);
        } else {
            // With a read code of 0 or less the file is not opened, though its name is still
            // registered with the grid.
            data = MakeDefaultValueGrid(entry.defaultValue);
        }
        RegisterGrid(k, fileName, data, nullptr, 1, entry.name.value_or(std::string()),
                     StandardGridWriteCode(k), 1, nrows);
        // A grid that is not persistent gets these values back after its
        // periodic re-reads.
        if (!entry.persistent) {
            // A separate copy, since re-reads change the grid's own data.
            entry.savedData = matrix(1, nrows, 1, ncols, 0);
            // Copies ncols + 1 values per row, so column 0 is kept along with cells 1 to ncols.
            for (int r = 1; r <= nrows; ++r)
                std::copy(data[r], data[r] + ncols + 1, entry.savedData[r]);
        }
    }
}
