/*
 * Splices the layer number in ahead of the last dot, so "a.b.asc" with layer 2 becomes
 * "a.b_Layer_2.asc".
 */
#include "water/layer_names.h"

std::string LayerFileName(const std::string& layerZeroName, int layer) {
    const std::size_t dot = layerZeroName.rfind('.');
    const std::string suffix = "_Layer_" + std::to_string(layer);
    if (dot == std::string::npos) return layerZeroName + suffix;
    return layerZeroName.substr(0, dot) + suffix + layerZeroName.substr(dot);
}
