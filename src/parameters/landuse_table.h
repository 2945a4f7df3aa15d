// Reader of the control-file section "[landuse_table]": the number of land
// uses n, then n entries, each either one line of the old form (code, name,
// albedo, twelve monthly rsc values, four sample days and four values each
// of LAI, Z0, VCF and RootDepth) or a block
//   <code> <name> { method = <method name>; key = value(s); ... }
// over one or more lines, ending at the first line that holds "}".
//
// Every failure writes an entry naming the land use and the key, then
// "FATAL: landuse table code <code>: some values could not be read", and
// throws kLanduseTableFailure.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "parameters/landuse.h"

class DiagnosticsLog;
class modelobject;

inline constexpr std::string_view kLanduseTableSection = "[landuse_table]";

// Finds the required section with reader.FindSection (controlFile is the
// reader's open control file; a missing section is its failure, code 17) and
// reads the table: entries 1..n in control-file order and the header entry
// 0. Model variant 2 also reads RootDist and HReduDry of one-line entries.
LanduseTable ReadLanduseTable(modelobject& reader, std::FILE* controlFile, DiagnosticsLog& log,
                              int modelVariant);

// The method name that makes `firstLine` the first line of a block (it
// holds the name, "method" and "{"); empty for a line of the old form.
std::string LanduseBlockMethod(std::string_view firstLine);

// One entry of the old form into `record` (method 1, four sample days).
void ReadOldLanduseEntry(landuseclass& record, DiagnosticsLog& log, std::string_view line,
                         int modelVariant);
// One block entry into `record`; `methodName` is the block's method name.
void ReadLanduseBlock(landuseclass& record, DiagnosticsLog& log, std::string_view blockText,
                      std::string_view methodName);

// Header entry 0 of entries 1..n: code n, and the reset and write days of
// the vegetation-period balance of the first land use giving one (at least
// 1), else 1 and 365.
void SetLanduseTableHeader(LanduseTable& table);
