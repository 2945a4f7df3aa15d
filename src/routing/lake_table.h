// Level-volume table of a lake: levels from the crest down to the bottom in
// steps of 0.01 m (first 4 m), 0.02 m (down to 14 m) and 0.05 m, with the
// volume below each level over the lake cells, and linear interpolation
// between the rows of two falling columns. Pure functions, no logging.
#pragma once

#include <vector>

struct LakeCell {
    int row = 0;
    int col = 0;
    double dem = 0.0;     // bottom of the cell [m]
    double weight = 1.0;  // its relative area ("RelCellArea") [-]
};

struct LevelVolumeTable {
    std::vector<double> level;   // [m], falling from the crest to the bottom
    std::vector<double> volume;  // [m3], falling to 0 at the bottom
};

// Rows of the table for a lake of depth g = crest - bottom [m].
int LakeTableRowCount(double depth);

// The table for the cells `cells`, crest `top` and bottom `bottom` [m],
// cells of `cellArea` [m2] times their weights.
LevelVolumeTable MakeLevelVolume(const std::vector<LakeCell>& cells, double top, double bottom,
                                 double cellArea);

// Linear interpolation (and extrapolation beyond the first and the last
// row) of `u` at `x` in `s`; both columns fall with the index.
double InterpolateFalling(const std::vector<double>& s, const std::vector<double>& u, double x);
