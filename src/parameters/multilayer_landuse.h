// Multilayer land uses: several land uses of the land-use table stacked as
// vegetation layers over one cell (a tree layer over a ground layer, say),
// from the optional control-file section "[multilayer_landuse]":
//   <n>
//   <code> <name> { Landuse_Layers = <code>, <code>, ...; k_extinct = <x>; LAI_scale = <x>; }
// An entry may run over several lines up to the first line that holds "}";
// its first line holds "Landuse_Layers". Every type has the same number of
// layers, which is the number of vegetation layers of the run.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

inline constexpr std::string_view kMultilayerLanduseSection = "[multilayer_landuse]";
// An entry cannot be read; two types have different layer counts.
inline constexpr int kMultilayerEntryFailure = 110;
inline constexpr int kMultilayerLayerCountFailure = 111;

class multilayerlanduseclass {
  public:
    multilayerlanduseclass() = default;
    explicit multilayerlanduseclass(int typeCode) : code(typeCode) {}

    const std::string& GetName() const { return name; }
    // The multilayer code of the land-use grid; on entry 0 of a table the
    // number of types.
    int GetCode() const { return code; }
    void SetCode(int value) { code = value; }
    // Number of layers L (Landuse_Layers).
    int GetLayerCount() const { return layerCount; }
    // Cells 0..L: cell 0 = L, cells 1..L the layers' land-use codes (the code
    // check rewrites them to land-use table indices).
    std::span<const int> GetLayerCodes() const { return layerCodes; }
    // Cell k (1..L) of the layer codes, or -1 outside.
    int GetLayerCode(int layer) const;
    // Sets cell k (1..L); false outside.
    bool SetLayerCode(int layer, int value);
    // The layer codes as read, unchanged.
    std::span<const int> GetLayerCodesCopy() const { return layerCodesCopy; }
    int GetLayerCodeCopy(int layer) const;
    double GetKExtinct() const { return k_extinct; }  // extinction coefficient of the canopy
    double GetLAIScale() const { return LAI_scale; }

  private:
    friend void ReadMultilayerEntry(multilayerlanduseclass& record, DiagnosticsLog& log,
                                    std::string_view text);

    std::string name;
    int code = 0;
    std::vector<int> layerCodes;
    int layerCount = 1;  // Landuse_Layers
    std::vector<int> layerCodesCopy;
    double k_extinct = 0.3;
    double LAI_scale = 10.0;
};

// Entries 0..n (entry 0 the header); empty when the section is absent.
using MultilayerLanduseTable = std::vector<multilayerlanduseclass>;

// Reads the optional section (controlFile is the reader's open control
// file, searched with reader.FindSection). Absent: an empty table and no
// entry. A section without types, an entry without layer codes, and types
// with different layer counts end the run.
MultilayerLanduseTable ReadMultilayerLanduse(modelobject& reader, std::FILE* controlFile,
                                             DiagnosticsLog& log);

// One entry (its lines joined by "\n") into `record`.
void ReadMultilayerEntry(multilayerlanduseclass& record, DiagnosticsLog& log,
                         std::string_view text);
