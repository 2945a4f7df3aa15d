#include "meteo/superposition_kernel.h"

#include <vector>

void SuperposeRow(const SuperpositionRow& row, int first, int last, double* out) {
    // The inputs' rows and the row's settings as locals: the stores below
    // cannot change them.
    std::vector<const double*> inputs(static_cast<std::size_t>(row.inputCount));
    for (int i = 0; i < row.inputCount; ++i)
        inputs[static_cast<std::size_t>(i)] = row.inputs[i][row.row];
    const int inputCount = row.inputCount;
    const int layerCount = row.layerCount;
    const RegionLayerRow* layers = row.layers;
    const double* zone = row.zone;
    const double* instance = row.instance;
    const double own = row.instanceNumber;
    const double nodata = row.nodata;
    for (int c = first; c <= last; ++c) {
        if (!(zone[c] > nodata)) continue;
        if (instance != nullptr && instance[c] != own) continue;
        double value = 0.0;
        for (int l = 0; l < layerCount; ++l) {
            const double code = layers[l].codes[c];
            // Layers 2 and 3 hold 0 where the cell has no neighbouring region.
            if (l > 0 && !(code > 0.0 && inputCount > 0)) continue;
            const int region = RegionNumber(code, row.regionIndex, row.maxRegionCode);
            if (region == 0) continue;
            // Sum over the inputs of value times the region's weight.
            const double* weight = row.regionWeights + static_cast<long>(region) * inputCount;
            double sum = 0.0;
            for (int i = 0; i < inputCount; ++i)
                sum += inputs[static_cast<std::size_t>(i)][c] * weight[i];
            value += sum * layers[l].weights[c];
        }
        out[c] = value;
    }
}
