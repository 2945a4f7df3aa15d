// The lake side of a reservoir: its cells on the ponding grid, the
// level-volume table, the flat level spread on the cells and the lake's
// exchange with the vertical water balance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "routing/sp_class.h"

// The copied struct holds pointers to the grids, which have to stay valid as long as the lake is
// used. Setting the switch is not enough: MakeLevelVolumeTable has to fill the cells and the table
// before levels can be looked up.
void SP_class::SetLakeGrids(const LakeGrids& lakeGrids) {
    grids = lakeGrids;
    lake = true;
}

void SP_class::CrestFailure(int row, int col, double dem, double firstCrest) {
    *log << "FATAL: \n============== ERROR ====================\n"
         << "Error in initialization for lake " << number << "."
         << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
         << "Value at row " << row << ", col " << col << " is " << dem << "\n"
         << "but first value of dhm for this lake was " << firstCrest << "\n"
         << "\n\n=======================================\n"
         << "[end-entry]";
    throw kLakeCellFailure;
}

void SP_class::MakeLevelVolumeTable() {
    if (!lake) return;
    const LakeGrids& g = grids;
    const double code = number;
    // The fallbacks differ, -1 here and -2 for a cell below, so two codes outside the index do not
    // pass as the same subbasin.
    const int ownZone =
        subbasinCode >= 0 && subbasinCode <= g.maxZoneCode ? g.zoneIndex[subbasinCode] : -1;
    cells.clear();
    double firstCrest = 0.0;
    double bottom = 0.0;
    double top = 0.0;
    bool anyPonding = false;
    for (int r = 1; r <= g.nrows; ++r) {
        const RowColumnRange range = g.ranges[r];
        for (int c = range.first; c <= range.last; ++c) {
            if (g.zones[r][c] == g.nodata || g.lakeCodes[r][c] != code) continue;
            const double dem = g.dem[r][c];
            const double crest = dem + g.maxPonding[r][c] / 1000.0;
            if (cells.empty()) {
                firstCrest = crest;
                bottom = dem;
                top = crest;
            }
            // A bottom of 431.5 m with 2500 mm of ponding has its crest at 434.0 m. Later crests
            // are compared with the first cell's, so 434.005 passes and 434.02 throws.
            if (std::fabs(crest - firstCrest) > 0.01) CrestFailure(r, c, dem, firstCrest);
            const double z = std::trunc(g.zones[r][c]);
            // The range is checked on the double, because converting a value that int cannot hold
            // is undefined.
            const int zone = z >= 0.0 && z <= g.maxZoneCode ? g.zoneIndex[static_cast<int>(z)] : -2;
            if (zone != ownZone) {
                *log << "FATAL:  error in routing description or LAKE grid:\n"
                     << " Lake " << number << " must be located completely within subbasin "
                     << subbasinCode << "."
                     << "[end-entry]";
                throw kLakeSubbasinFailure;
            }
            const double weight = g.cellWeights != nullptr && g.cellWeights[r][c] != g.nodata
                                      ? g.cellWeights[r][c]
                                      : 1.0;
            cells.push_back(LakeCell{r, c, dem, weight});
            bottom = std::min(bottom, dem);
            top = std::max(top, crest);
            if (g.maxPonding[r][c] > 0.0) anyPonding = true;
        }
    }
    // Without cells or without any depth the table would divide by zero.
    if (cells.empty() || !anyPonding) {
        *log << "FATAL: Error in initialization for lake " << number << ": "
             << (cells.empty() ? "no cell of \"lake_codes\" in subbasin " +
                                     std::to_string(subbasinCode) + " carries its number"
                               : std::string("every cell has a maximum ponding of 0"))
             << "[end-entry]";
        throw kLakeCellFailure;
    }
    table = MakeLevelVolume(cells, top, bottom, g.cellsize * g.cellsize);
    // Reads the table just built, so it has to follow MakeLevelVolume. EvaluateRules uses this
    // volume to decide when a lake releases at least its inflow.
    spillVolume = VolumeFromLevel(top + 0.5);
    char name[40];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", number);
    std::ostringstream text;
    text << "waterlevel-volume-table lake " << number << "\n"
         << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (std::size_t i = 0; i < table.level.size(); ++i)
        text << table.level[i] << "\t" << table.volume[i] << "\n";
    const std::string content = text.str();
    std::FILE* file = std::fopen(name, "w");
    bool written =
        file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Buffered output can fail as late as the close, so that result counts too. The file is closed
    // even after a short write.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) {
        *log << "FATAL: error opening " << name
             << " for writing the waterlevel-volume-relation to disk."
             << "[end-entry]";
        throw kLakeTableFileFailure;
    }
}

double SP_class::LevelFromVolume(double volume) const {
    if (!lake) return 0.0;
    return InterpolateFalling(table.volume, table.level, volume);
}

double SP_class::VolumeFromLevel(double level) const {
    if (!lake) return 0.0;
    return InterpolateFalling(table.level, table.volume, level);
}

// Concentrations are weighted by cell volume: 200 mm on a 100 m cell of weight 0.5 are 1000 m3,
// and 2 in these with 4 in another 3000 m3 gives 14000 / 4000 = 3.5. `out` needs an entry for the
// volume and one per tracer; a dry lake gives zeros.
double SP_class::SumLakeVolume(std::vector<double>& out) const {
    std::fill(out.begin(), out.end(), 0.0);
    if (!lake) return 0.0;
    const double area = grids.cellsize * grids.cellsize;
    // Without tracer stacks this is -1, and the tracer loops do not run.
    const int tracers = static_cast<int>(grids.tracerStacks.size()) - 1;
    for (const LakeCell& cell : cells) {
        const double p = grids.ponding[cell.row][cell.col];
        if (!(p > 0.0)) continue;
        const double v = p / 1000.0 * area * cell.weight;
        out[0] += v;
        for (int t = 1; t <= tracers; ++t)
            out[static_cast<std::size_t>(t)] += grids.tracerStacks[t][cell.row][cell.col][0] * v;
    }
    for (int t = 1; t <= tracers; ++t)
        out[static_cast<std::size_t>(t)] =
            out[0] > 0.0 ? out[static_cast<std::size_t>(t)] / out[0] : 0.0;
    return out[0];
}

// At a level of 433.2 m a cell with its bottom at 431.5 m gets 1700 mm, and one at 433.5 m falls
// dry with concentration 0. Wet cells take the concentrations held in state, overwriting those in
// the grid.
double SP_class::SetLakeLevel(double volume) {
    if (!lake) return volume;
    const double W = LevelFromVolume(volume);
    const int tracers = static_cast<int>(grids.tracerStacks.size()) - 1;
    for (const LakeCell& cell : cells) {
        const bool wet = W > cell.dem;
        grids.ponding[cell.row][cell.col] = wet ? (W - cell.dem) * 1000.0 : 0.0;
        for (int t = 1; t <= tracers; ++t)
            grids.tracerStacks[t][cell.row][cell.col][0] =
                wet ? state[static_cast<std::size_t>(t)] : 0.0;
    }
    return W;
}

// Replaces the volume and concentrations from the description. The lake is taken as flat, so the
// first wet cell speaks for all; if every cell is dry, the state stays 0.
void SP_class::InitVolumeFromGrids() {
    if (!lake) return;
    std::fill(state.begin(), state.end(), 0.0);
    for (const LakeCell& cell : cells) {
        const double p = grids.ponding[cell.row][cell.col];
        if (p > 0.0) {
            state[0] = VolumeFromLevel(cell.dem + p / 1000.0);
            for (int t = 1; t < static_cast<int>(grids.tracerStacks.size()) && t <= T; ++t)
                state[static_cast<std::size_t>(t)] = grids.tracerStacks[t][cell.row][cell.col][0];
            return;
        }
    }
}

// The lake's terms of the vertical water balance: the evaporation drawn
// from its cells, the groundwater exchange of the wet cells, then the step's precipitation on
// every lake cell, which the soil model leaves to the lake; the lake's
// water is then summed from the grid and spread flat again. A cell counts
// with its relative area.
void SP_class::TakeLakeGrids(double vol[], double stepSeconds) {
    const LakeGrids& g = grids;
    for (const LakeCell& cell : cells) {
        const double area = g.cellsize * g.cellsize * cell.weight;
        double& p = g.ponding[cell.row][cell.col];
        // The evaporation of a lake cell less what its canopy and snow cover
        // gave is what left the lake, also from a cell it left dry.
        double e = g.evaporation[cell.row][cell.col];
        if (g.interceptionEvaporation != nullptr)
            e -= g.interceptionEvaporation[cell.row][cell.col];
        if (g.snowEvaporation != nullptr) e -= g.snowEvaporation[cell.row][cell.col];
        // Only booked, as the ponding is not lowered here: 4 mm less 1.5 mm from canopy and snow
        // are 2.5 mm, or 25 m3 on 10000 m2.
        vol[kTermETR] += e * area / 1000.0;
        // Tested before the rain is added, so a cell that only this step's rain wets has no
        // groundwater exchange. A positive term is a gain in the balance; baseflow, used when q is
        // nearly 0, enters with the opposite sign.
        if (p > 0.0) {
            if (g.qDown != nullptr && g.baseflow != nullptr) {
                const double q = g.qDown[cell.row][cell.col];
                if (std::fabs(q) > 1e-10)
                    vol[kTermQGW] += q * area * stepSeconds;
                else
                    vol[kTermQGW] -= g.baseflow[cell.row][cell.col] * area * stepSeconds;
            }
        }
        const double rain = g.precipitation != nullptr ? g.precipitation[cell.row][cell.col] : 0.0;
        if (rain > 0.0) {
            // The depth takes the rain in full; the cell's relative area enters only the volume.
            p += rain;
            vol[kTermPREC] += rain * area / 1000.0;
        }
    }
    SumLakeVolume(work);
    SetLakeLevel(work[0]);
    // Counted after the water is spread flat, so A covers the cells that are wet at the new level.
    double wet = 0.0;
    for (const LakeCell& cell : cells)
        wet += g.ponding[cell.row][cell.col] > 0.0 ? cell.weight : 0.0;
    A = g.cellsize * g.cellsize * wet;
    // The old state has to be saved before the sums replace it, because the balance error is
    // measured against it.
    previous = state;
    state = work;
}
