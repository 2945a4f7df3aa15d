// Reader of the control-file section "[soil_table]": the number of soil
// types, then one entry per soil type, either an old one-line entry
//   <code> <name> <FCap> <mSB> <ksat_topmodel> <suction>
// or a block of key = values; items describing a profile by horizons:
//   <code> <name> { method = MultipleHorizons; layers = 2 3; ksat = ...; }
#pragma once

#include <cstdio>

#include "parameters/soil.h"

class DiagnosticsLog;
class modelobject;

// Failure code of a soil table entry that cannot be read.
inline constexpr int kSoilTableFailure = 29;
// Failure code of soil types with different layer counts, and of the old
// single-layer profile entries of model variant 2.
inline constexpr int kSoilLayerFailure = 30;
// Most layers one soil type may have.
inline constexpr int kMaxSoilLayers = 1000;

// Finds the required section "[soil_table]" with `setup`'s section search
// (failure code 17 when it is missing) on the compiled control file `file`
// that `setup` reads, and reads the soil table from it.
SoilTable ReadSoilTable(modelobject& setup, std::FILE* file, DiagnosticsLog& log, int modelVariant);

// Reads `count` entries from `file`, which stands on the line after the
// count, into records 1..count; record 0 holds `count` as its code. Blank
// lines between entries are passed over.
SoilTable ReadSoilEntries(DiagnosticsLog& log, std::FILE* file, int count, int modelVariant);
