// The zone structure built from the zone grid, shared by the set-up, every
// module and the statistics files.
#pragma once

// One zone (subbasin). Record 0 of a zone table stands for the whole model
// area. A statistics file reuses area, cellCount and weightSum of its own
// copy of the table as per-step sums.
struct ZoneRecord {
    double area;          // area weight of the zone (cell count or sum of "RelCellArea")
    double cellCount;     // number of valid cells
    double code;          // zone code
    double relativeArea;  // area / total area; record 0: the total area [km2]
    double weightSum;     // sum of the cell weights
};

// Records 0..zone count, zones in ascending order of their codes.
using ZoneTable = ZoneRecord*;

// Zone code 0..largest code to zone index 1..zone count (0: no such zone).
using ZoneIndexMap = int*;

// First and last valid column (1-based) of a grid row; {0, -1} for a row
// without valid cells.
struct RowColumnRange {
    int first;
    int last;
};
