// Snow slides and deposition: snow released on steep cells moves to the
// neighbours of the same zone by the slide fractions, walking the cells from
// the highest down; what a neighbour cannot deposit moves on as mobile mass.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/zone_structure.h"

namespace snow {

// The grids of one slide phase, all [row][column] over rows 1..rows.
struct SlideGrids {
    int rows = 0;
    int columns = 0;
    double nodata = -9999.0;
    const RowColumnRange* ranges = nullptr;  // valid columns of rows 1..rows
    double** zone = nullptr;                 // zone grid, the model area's mask
    double** orderRow = nullptr;             // cells in descending elevation
    double** orderColumn = nullptr;
    double** north = nullptr;  // slide fractions to the four neighbours [-]
    double** west = nullptr;
    double** east = nullptr;
    double** south = nullptr;
    double** slope = nullptr;          // [deg]
    double** maxDeposition = nullptr;  // deposition capacity [mm per hour]
    double stepHours = 1.0;            // length of the step [h]: the capacity of a step
    double** solid = nullptr;          // snow storages [mm]
    double** liquid = nullptr;
    double** total = nullptr;
    double** inputMass = nullptr;   // released by the cell [mm]
    double** mobileMass = nullptr;  // passed through or stranded [mm]
    double** deposition = nullptr;  // deposited on the cell [mm]
    // Relative area of every cell ("RelCellArea"); absent: all alike. Mass
    // moving between cells of different area keeps its volume.
    double** area = nullptr;
    // Dynamic glaciers: the glacier share of every cell [0, 1] and the snow
    // storages of its glacier part [mm over the glacier part]; absent: all
    // snow lies on the cell's own storages.
    double** glacierShare = nullptr;
    double** glacierSolid = nullptr;
    double** glacierLiquid = nullptr;
    double** glacierTotal = nullptr;
};

// The walk of the slides from the highest cell down, each cell with the
// shares of its four neighbours (north, west, east, south): 0 where the
// neighbour lies outside the model area or in another zone, the others
// scaled to sum 1. The order depends on the elevation only and is built
// once; the slide fractions may be periodic grids, so a cell's shares are
// built again in a phase whose fractions differ from those they came from.
struct SlideWalk {
    struct Cell {
        int row = 0;
        int column = 0;
        bool passes = false;  // the shares sum to more than 0
        double share[4] = {0.0, 0.0, 0.0, 0.0};
        double fraction[4] = {0.0, 0.0, 0.0, 0.0};  // the slide fractions the shares came from
    };
    std::vector<Cell> cells;
    bool built = false;
};
void BuildSlideWalk(const SlideGrids& g, SlideWalk& walk);

// The share of a cell's snow released in a step of `dt` minutes, from
// `slideMassFrac`, the share per hour: f itself at 60 minutes, otherwise
// 1 - (1 - f)^(dt/60), so that steps of any length release alike per hour.
double SlideShareOfStep(double slideMassFrac, double dt);

// One slide phase, releasing `slideMassFrac` of the snow (the share of the
// step). `kept` is scratch of (rows + 1) * (columns + 1) values;
// `walk` is built at the first phase.
void SlideSnow(const SlideGrids& g, double minSlideSlope, double slideMassFrac,
               std::vector<double>& kept, SlideWalk& walk);
// Its parts, in this order; the row parts touch only their row's cells, so
// rows may run in any order or in parallel:
// - the walk built at the first phase and `kept` sized;
void BeginSlidePhase(const SlideGrids& g, std::vector<double>& kept, SlideWalk& walk);
// - the shares of walk cells begin..end-1 built again where their slide
//   fractions changed since (a periodic re-read or the restore of the set-up
//   values); the cells are independent, so ranges may run in parallel;
void FollowFractions(const SlideGrids& g, SlideWalk& walk, std::size_t begin, std::size_t end);
// - each row: the slide grids and the row of `kept` cleared, and what each
//   cell keeps after its release in `kept`;
void ReleaseRow(const SlideGrids& g, int r, double minSlideSlope, double slideMassFrac,
                std::vector<double>& kept);
// - the walk from the highest cell down (serial);
void WalkSlides(const SlideGrids& g, double minSlideSlope, double slideMassFrac,
                const std::vector<double>& kept, const SlideWalk& walk);
// - each row: the deposition and mobile mass added to the cells' storages.
void AddArrivingRow(const SlideGrids& g, int r);
// The same with a walk of its own.
void SlideSnow(const SlideGrids& g, double minSlideSlope, double slideMassFrac,
               std::vector<double>& kept);

}  // namespace snow
