// Kernels of the set-up's grid preparation: the cell sizes and relative cell
// area of one cell, slope and aspect from the elevations of a cell's four
// neighbours, the filling of a cell from its eight neighbours, and the code
// lookup of the land-use and soil code grids. Plain numbers in, results out;
// the set-up object loops over the grids and reports the failures.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

// Failure codes of the grid preparation.
inline constexpr int kCellSizeFailure = 66;
inline constexpr int kLanduseCodeFailure = 31;
inline constexpr int kMultilayerCodeFailure = 311;
inline constexpr int kLayerCodeFailure = 312;
inline constexpr int kSoilCodeFailure = 32;
// Largest difference of a given relative cell area from the one of the two
// given cell sizes.
inline constexpr double kCellAreaTolerance = 1e-5;
// Degrees per radian.
inline constexpr double kDegreesPerRadian = 57.29577951307855;

// --- Cell sizes ------------------------------------------------------------

// The three cell-size values of one valid cell; which of them the control
// file gave decides which are computed.
struct CellSizes {
    double x = 0.0;             // cell size in x direction ("CellSizeX")
    double y = 0.0;             // cell size in y direction ("CellSizeY")
    double relativeArea = 0.0;  // area relative to cellsize² ("RelCellArea")
};

enum class CellSizeFault { kNone, kZeroX, kZeroY, kInconsistent };

// Completes `sizes` of a valid cell. With X given, X = 0 is a fault; with X
// and Y and the relative area given they must agree within 1e-5; with X and
// Y given the area follows from them, with X alone Y follows from X and the
// area; with Y alone (Y = 0 a fault) X follows from Y and the area; with
// neither both are sqrt(cellsize² · area).
CellSizeFault CompleteCellSizes(bool xGiven, bool yGiven, bool areaGiven, double cellsize,
                                CellSizes& sizes);

// --- Slope and aspect --------------------------------------------------------

struct SlopeAspect {
    double slope = 0.0;   // [degrees] from the horizontal
    double aspect = 0.0;  // [degrees] direction the slope faces: 0 north, 90 east, 180 south
};

// Slope and aspect of a cell from the elevations of the cells north, south,
// west and east of it (central differences of Zevenbergen and Thorne); a
// flat cell has slope 0 and aspect 0.
SlopeAspect LocalSlopeAndAspect(double north, double south, double west, double east,
                                double cellsize);

// --- Filling from neighbours -------------------------------------------------

// The mean of the values other than `nodata` among the up to eight
// neighbours of (row, column) inside rows 1..nrows and columns 1..ncols;
// nothing when none has a value.
std::optional<double> NeighbourMean(double** grid, int row, int column, int nrows, int ncols,
                                    double nodata);
// The same for directions in degrees: the circular mean of the neighbours
// (the direction of the sum of their unit vectors), in 0..360, so 350 and 10
// give 0. Opposite directions whose vectors cancel give 0.
std::optional<double> NeighbourCircularMean(double** grid, int row, int column, int nrows,
                                            int ncols, double nodata);

// --- Code grids ----------------------------------------------------------------

// The codes of a parameter table (entries 1..n) and the entry of each code.
// A cell value names the entry whose code equals the value's integer part;
// of a code listed twice the last entry counts, as when the entries are
// renumbered one after the other.
class CodeEntryIndex {
  public:
    // entryCodes[k] is the code of entry k (entryCodes[0] is not used).
    explicit CodeEntryIndex(const std::vector<int>& entryCodes);

    // The entry 1..n of the integer part of `value`; 0 when there is none
    // (NaN, values beyond the int range and codes not in the table).
    int EntryOf(double value) const;
    int Size() const { return static_cast<int>(codes.size()) - 1; }
    int CodeOfEntry(int entry) const { return codes[static_cast<std::size_t>(entry)]; }

  private:
    std::vector<int> codes;
    std::unordered_map<int, int> entries;
};

// The table the values of a code grid are codes of.
enum class CodeTable { kLanduse, kMultilayerLanduse, kSoil };

// The grids derived from the soil table.
enum class SoilGridKind {
    kAvailableSoilMoisture,  // FCap [vol-%] times root depth [m] times 10: [mm]
    kHydraulicConductivity,  // ksat_topmodel
    kFillablePorosity,       // mSB [vol-%] times 0.01
};

// Sets every cell (rows 1..nrows, columns 1..ncols) of `grid` whose value in
// `original` names an entry of `table` to that entry's number, so each cell
// is renumbered once, by the value it had before, and ends as a whole entry
// number. Other cells keep their value.
void RenumberCodes(double** grid, double** original, const CodeEntryIndex& table, int nrows,
                   int ncols);
