#include "meteo/superposition_kernel.h"

namespace {

// Sum over the inputs of value times the region's weight.
inline double WeightedInputs(const SuperpositionRow& row, int region, int c) {
    const double* weight = row.regionWeights + static_cast<long>(region) * row.inputCount;
    double sum = 0.0;
    for (int i = 0; i < row.inputCount; ++i) sum += row.inputs[i][row.row][c] * weight[i];
    return sum;
}

}  // namespace

void SuperposeRow(const SuperpositionRow& row, int first, int last, double* out) {
    for (int c = first; c <= last; ++c) {
        if (!(row.zone[c] > row.nodata)) continue;
        if (row.instance != nullptr && row.instance[c] != row.instanceNumber) continue;
        double value = 0.0;
        for (int l = 0; l < row.layerCount; ++l) {
            const RegionLayerRow& layer = row.layers[l];
            const double code = layer.codes[c];
            // Layers 2 and 3 hold 0 where the cell has no neighbouring region.
            if (l > 0 && !(code > 0.0 && row.inputCount > 0)) continue;
            const int region = RegionNumber(code, row.regionIndex, row.maxRegionCode);
            if (region == 0) continue;
            value += WeightedInputs(row, region, c) * layer.weights[c];
        }
        out[c] = value;
    }
}
