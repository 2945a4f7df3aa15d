// Definitions of the basin's input grids in "[standard_grids]" and
// "[variable_grids]": one line per grid, read whole and then scanned, so a
// line with too few words never takes words from the next line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Longest grid identifier and longest periodicity unit.
inline constexpr std::size_t kMaxGridIdentifierLength = 100;
inline constexpr std::size_t kMaxPeriodUnitLength = 99;

// One line of "[standard_grids]": file name, identifier, then the fill code
// as a third word (old form) and/or "key = value" items (new form).
struct StandardGridDefinition {
    std::string fileName;
    std::string identifier;
    int fillcode = 0;  // 0 none, 1 from neighbours, 2 with the default value
    int readcode = 1;  // above 0: read the file, else build the grid from defaultValue
    double defaultValue = 0.0;
    int writecode = 0;
    std::optional<std::string> outname;   // absent: the file name
    std::optional<std::string> statfile;  // absent: no statistics
    int statcode = 0;
    int periodCount = -1;  // -1: no periodic re-read
    std::string periodicityUnit;
    int periodStep = -1;
    bool persistent = true;
    int persistSteps = 0;
};

// Why a standard-grid line was refused.
enum class GridLineFault {
    kNone,
    kNameOrIdentifier,  // fewer than two words
    kFillcode,          // new form without "fillcode"
    kKeyValue,          // a key whose value cannot be read; `key` names it
    kTooLong,           // a word longer than its field; `key` names the field
};

struct GridLineResult {
    GridLineFault fault = GridLineFault::kNone;
    std::string key;  // the key or field of kKeyValue and kTooLong
};

// Scans one standard-grid line (its line end may be present). A key is a
// whole word; its value is read after the first "=" that follows it. The
// keys are applied in the order fillcode, readcode, defaultValue, writecode,
// outname, statfile, statcode, periodicity and, only with periodicity,
// persistent; a key overrides the old form's fill code.
GridLineResult ParseStandardGridLine(const std::string& line, StandardGridDefinition& grid);

// The first line of one "[variable_grids]" entry: file name, identifier,
// fill code and default value. False when fewer than four values can be read.
struct VariableGridDefinition {
    std::string fileName;
    std::string identifier;
    int fillcode = 0;
    double defaultValue = 0.0;
};
bool ParseVariableGridLine(const std::string& line, VariableGridDefinition& grid);

// Reads the next line of the control file that holds more than white space,
// without its line end. False at the end of the file; `tooLong` is set (and
// the line is read past) when it holds more than 1200 characters.
bool ReadDefinitionLine(std::FILE* file, std::string& line, bool& tooLong);
