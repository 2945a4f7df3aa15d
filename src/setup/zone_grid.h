// The zone grid: the rule for the model area, its file header and the
// names of the grids the set-up derives from it.
#pragma once

#include <string>

#include "framework/modelobject.h"

class DiagnosticsLog;

// A cell belongs to the model area when its zone-grid value is greater than
// the nodata value. Every set-up loop over valid cells asks this.
inline bool IsModelCell(double zoneValue, double nodata) { return zoneValue > nodata; }

// `fileName` up to the last "." of its file part (after the last "/")
// followed by `suffix`; the whole name followed by `suffix` when the file
// part has no ".": "basin.asc" gives "basin.$r1", "/data/v1.2/basin" gives
// "/data/v1.2/basin.$r1".
std::string DerivedGridFileName(const std::string& fileName, const std::string& suffix);

// Reads the header of the grid file `fileName` (ASCII by its first bytes
// "ncol", else binary of double or single precision, told by a sixth value
// of exactly -9999). ASCII values are taken by position; a centre corner
// ("xllcenter", "yllcenter") is turned into the corner. Unused fields of an
// ASCII header are 0. Failures write their FATAL entry and throw 21, 22 or 23.
GridHeader ReadGridFileHeader(DiagnosticsLog& log, const std::string& fileName);
