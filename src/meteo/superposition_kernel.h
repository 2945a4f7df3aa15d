// The value of one cell of a regional superposition: the inputs of the
// cell weighted by the weights of the cell's regions in up to three
// overlapping region layers, each layer scaled by its transition weight.
#pragma once

// Region and transition weight of one region layer in one grid row.
struct RegionLayerRow {
    const double* codes = nullptr;    // region code of each cell
    const double* weights = nullptr;  // transition weight of each cell [-]
};

// Everything one row of a superposition reads; the row arrays are indexed
// by column.
struct SuperpositionRow {
    double** const* inputs = nullptr;  // inputCount input grids
    int inputCount = 0;
    int row = 0;  // the grid row
    // Weight of input i in region r at regionWeights[r * inputCount + i],
    // regions 1..regionCount.
    const double* regionWeights = nullptr;
    const int* regionIndex = nullptr;  // region code 0..maxRegionCode to region number
    int maxRegionCode = 0;
    RegionLayerRow layers[3];
    int layerCount = 0;                // 0..3
    const double* zone = nullptr;      // zone grid row: a cell inside has a value above nodata
    const double* instance = nullptr;  // "MPIRegions" row, or null when every cell is ours
    int instanceNumber = 0;
    double nodata = -9999.0;
};

// Region number 1..regionCount of a region code; 0 for a code that is no
// region code (outside 0..maxRegionCode or unknown).
inline int RegionNumber(double code, const int* regionIndex, int maxRegionCode) {
    if (regionIndex == nullptr || !(code >= 0.0 && code <= maxRegionCode)) return 0;
    return regionIndex[static_cast<int>(code)];
}

// Writes the superposed value into out[c] for every cell c of first..last
// inside the zone grid that belongs to this instance; other cells keep
// their value. Layer 1 weighs the cell's own region; layers 2 and 3 add the
// neighbouring regions where their code is above 0. A layer whose code
// names no region adds nothing.
void SuperposeRow(const SuperpositionRow& row, int first, int last, double* out);
