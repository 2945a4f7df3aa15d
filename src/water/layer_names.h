// File names of the per-layer pool grids and statistics files.
#pragma once

#include <string>

// The name of layer `layer` formed from the layer-0 name: the part before
// the last '.', "_Layer_" and the layer number, then the part from that '.'
// on ("et.asc" -> "et_Layer_2.asc"); a name without '.' gets "_Layer_<n>"
// appended.
std::string LayerFileName(const std::string& layerZeroName, int layer);

// "<base><layer>", the pool name of a per-layer grid ("throughfall0").
inline std::string LayerGridName(const char* base, int layer) {
    return base + std::to_string(layer);
}
