// Records of dynamic glaciers: a glacier with its area, its volume by
// volume-area scaling and its elevation bands, each band holding its cells'
// glacier shares and codes (references into the module's grids).
#pragma once

#include <vector>

namespace snow {

// Smallest glacier area [km2]; smaller glaciers keep it and its volume.
inline constexpr double kLeastGlacierArea = 0.001;

// V = c A^gamma [10^6 m3] of an area A [km2], A raised to the floor first.
double VolumeOfArea(double area, double VAscaling, double VAexponent);
// The inverse A = (V / c)^(1 / gamma).
double AreaOfVolume(double volume, double VAscaling, double VAexponent);

struct ElevationBandRecord {
    double lower = 0.0;  // [m]
    double upper = 0.0;  // [m]
    double width = 0.0;  // [m]
    long cellCount = 0;
    std::vector<double*> cellShares;  // the cells' "GlacierizedCells" values
    std::vector<double*> cellCodes;   // the cells' "GlacierCodes" values
    std::vector<int> fixed;           // 1: not to change in this update

    void ClearCells();
    void AddCell(double* share, double* code);
    bool ContainsElevation(double elevation) const {
        return lower <= elevation && elevation < upper;
    }
    // Cells that can change in direction x (x > 0: share < 1, x < 0: share
    // > 0); every other cell becomes fixed. A fixed cell stays fixed.
    long CountChangeableCells(double x);
    // Spreads rate times the band's changeable cells over them in at most
    // five passes; cells that lose their whole share leave the glacier (code
    // -9999). Returns what could not be placed.
    double DistributeChange(double rate);
};

struct GlacierRecord {
    GlacierRecord() = default;
    GlacierRecord(int code, int numElevBands, int extraWeightFactorBand0, int subbasin,
                  double VAscaling, double VAexponent, double volume, double area, double cellSize);

    int code = 0;
    double cellSize = 100.0;  // [m]
    long cellCount = 0;
    double area = 0.0;    // [km2]
    double volume = 0.0;  // [10^6 m3]
    double referenceArea = 0.0;
    double referenceVolume = 0.0;
    double VAscaling = 28.5;
    double VAexponent = 1.36;
    double minElevation = 10000.0;   // [m]
    double maxElevation = -10000.0;  // [m]
    int numElevBands = 1;
    double cellsToChange = 0.0;
    double remainder = 0.0;
    long bandCellCount = 0;
    int extraWeightFactorBand0 = 0;
    int subbasin = 0;
    double removedBalance = 0.0;
    double removedShare = 0.0;
    double currentShare = 0.0;
    double balanceShare = 0.0;
    std::vector<ElevationBandRecord> bands;  // lowest first

    // Counts a cell of `share` and cell area [m2]; the first cell sets the
    // elevation range, later ones widen it when `widen` is set.
    void AddCell(bool widen, double share, double elevation, double cellArea);
    void ResetCount();
    void MakeBands();
    void ClearBandCells();
    void AddCellToBand(double* share, double* code, double elevation);
    void VolumeFromArea();
    // The area of the volume, the floor kept.
    void AreaFromVolume();
    void ComputeCellsToChange();
    // Changeable cells of every band for direction x; per band in `counts`.
    long CountChangeableCells(double x, std::vector<long>& counts);
    // Change per cell and weight: G over the weighted count of the bands.
    double CellChangePerWeight(double G, const std::vector<long>& counts) const;
};

}  // namespace snow
