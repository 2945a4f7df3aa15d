// The time step of the soil model: the cell loop over the soil-model
// subbasins, then per subbasin the delay line, the reservoirs and the runoff.
#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "water/bodenmod.h"

namespace {

// A cell with at least this glacier share is all glacier.
constexpr double kAllGlacier = 0.99999;
// Grids of fewer rows than this are stepped serially.
constexpr int kParallelRows = 64;
// Solid snow above which melt partly runs off directly [mm].
constexpr double kSnowRunoffThreshold = 10.0;

}  // namespace

// Moves every subbasin's delay line on by one step: the runoff of record j
// now lies in record j - 1; the cells then add this step's runoff.
void bodenmodellklasse::AdvanceDelayLines() {
    for (int z = 1; z <= zoneCount; ++z) {
        std::vector<FlowTimeZoneRecord>& records = zoneFZT[z];
        const int last = static_cast<int>(maxzeit[z]);
        for (int j = 2; j <= last; ++j) {
            records[j - 1].n = records[j].n;
            records[j - 1].sx = records[j].sx;
            records[j - 1].RelCellSum = records[j].RelCellSum;
        }
        if (last >= 1) {
            records[last].n = 0.0;
            records[last].sx = 0.0;
            records[last].RelCellSum = 0.0;
        }
        for (int j = 1; j <= last; ++j) {
            records[j].n += recordCells[z][j];
            records[j].RelCellSum += recordWeights[z][j];
        }
    }
}

void bodenmodellklasse::StepRow(int r, RowSums& sums) const {
    sums.Clear();
    double** SD = grids[kSD];
    double** SUZ = grids[kSUZ];
    double** SIF = grids[kSIF];
    double** SBia = grids[kSBia];
    double** nFKia = grids[kNFKia];
    double** SSP = grids[kSSP];
    double** SBold = grids[kSBold];
    double** QD = grids[kDirectflow];
    double** QI = grids[kInterflow];
    double** peak = grids[kPeakflow];
    RowSums::Subbasin* current = nullptr;
    RowSums::Record* record = nullptr;
    const RowColumnRange& range = rowColumnRanges[r];
    for (int c = range.first; c <= range.last; ++c) {
        const std::size_t cell = Cell(r, c);
        const int zs = cellSubbasin[cell];
        if (zs == 0) continue;
        const int z = zs < 0 ? -zs : zs;
        const double g = glacierShare != nullptr ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
        if (zs < 0 || g >= kAllGlacier) {
            // Lakes and glaciers keep no soil water.
            if (excessGrid != nullptr) excessGrid[r][c] = 0.0;
            QD[r][c] = peak[r][c] = QI[r][c] = 0.0;
            soilStorage[r][c] = 1.0;
            SUZ[r][c] = SD[r][c] = SIF[r][c] = 0.0;
            nFKia[r][c] = SBia[r][c] = SBold[r][c] = SSP[r][c] = 1.0;
            if (stability) stabilityIndex[r][c] = 0.0;
            continue;
        }
        double X = inputGrid[r][c];
        if (X == nodataValue) {
            ++sums.nodataInputs;
            X = 0.0;
        }
        double rd = rootDepth[1][r][c];
        for (int k = 2; k <= layerCount; ++k) {
            const double depth = rootDepth[static_cast<std::size_t>(k)][r][c];
            if (depth > nodataValue) rd = std::max(rd, depth);
        }
        SoilCellInput in{};
        in.SDmean = SDmean[z];
        in.TIprime = topographicIndex[r][c];
        in.K = conductivity[r][c];
        in.nFK = fieldCapacity[r][c];
        in.ne = cellPorosity[cell];
        in.rootDepth = rd;
        in.input = X;
        in.snowCovered = snowStorage != nullptr && snowStorage[r][c] > kSnowRunoffThreshold;
        in.excess = excessGrid != nullptr ? excessGrid[r][c] : 0.0;
        SoilCellState s{soilStorage[r][c], SBold[r][c], SUZ[r][c], SIF[r][c],
                        SSP[r][c],         nFKia[r][c], SBia[r][c]};
        const SoilCellFluxes f = SoilCellStep(parameters[z], in, s);
        soilStorage[r][c] = s.SB;
        SBold[r][c] = s.SBold;
        SUZ[r][c] = s.SUZ;
        SIF[r][c] = s.SIF;
        SSP[r][c] = s.SSP;
        nFKia[r][c] = s.nFKia;
        SBia[r][c] = s.SBia;
        SD[r][c] = f.SD;
        if (f.input != X) inputGrid[r][c] = f.input;
        QD[r][c] = f.QD;
        QI[r][c] = f.QI;
        peak[r][c] = std::max(peak[r][c], f.QD);
        if (stability) {
            stabilityIndex[r][c] = SlopeStabilityIndex(
                soilDepth[r][c], wetDensity[r][c], slopeAngle[r][c], frictionAngle[r][c],
                rootCohesion[r][c], soilCohesion[r][c], f.SD, in.ne);
        }
        const double w = Weight(r, c);
        const double wf = w * (1.0 - g);
        if (current == nullptr || current->z != z) {
            sums.subbasins.push_back({z, 0.0, 0.0, 0.0, 0.0});
            current = &sums.subbasins.back();
            record = nullptr;
        }
        current->deficit += w * f.SD;
        current->interflow += wf * f.QI;
        current->percolation += wf * f.percolation;
        current->recharge += wf * f.recharge;
        const int k = cellRecord[cell];
        if (record == nullptr || record->z != z || record->k != k) {
            sums.records.push_back({z, k, 0.0});
            record = &sums.records.back();
        }
        record->sx += wf * f.QD;
    }
}

void bodenmodellklasse::StepSubbasins(const std::vector<RowSums>& rows) {
    const int n = zoneCount;
    std::vector<SoilSubbasinSums> sums(static_cast<std::size_t>(n) + 1, SoilSubbasinSums{});
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowSums& row = rows[static_cast<std::size_t>(r)];
        for (const RowSums::Subbasin& s : row.subbasins) {
            sums[s.z].deficit += s.deficit;
            sums[s.z].interflow += s.interflow;
            sums[s.z].percolation += s.percolation;
            sums[s.z].recharge += s.recharge;
        }
        for (const RowSums::Record& rec : row.records) zoneFZT[rec.z][rec.k].sx += rec.sx;
    }
    const double dt = timeStep;
    for (int z = 1; z <= n; ++z) {
        const double W = subbasinWeight[z];
        const double Ws = soilWeight[z];
        const FlowTimeZoneRecord& first = zoneFZT[z][1];
        SoilSubbasinSums& s = sums[z];
        QDzone[z] = first.RelCellSum > 0.0 ? first.sx / first.RelCellSum : 0.0;
        s.directInflow = QDzone[z];
        s.interflow = W > 0.0 ? s.interflow / W : 0.0;
        s.percolation = W > 0.0 ? s.percolation / W : 0.0;
        s.recharge = W > 0.0 ? s.recharge / W : 0.0;
        s.deficit = Ws > 0.0 ? s.deficit / Ws : 0.0;
        s.areaRatio = Ws > 0.0 ? W / Ws : 0.0;
        const bool glacier = glacierSubbasin != nullptr && glacierSubbasin[z] != 0;
        SoilSubbasinState state{SDmean[z], QDout[z], QBB[z]};
        const SoilSubbasinRunoff runoff =
            SoilSubbasinStep(parameters[z], QB0[z], std::exp(-dt / k_ELS_QD[z]),
                             std::exp(-dt / k_ELS_QBB[z]), glacier, s, state);
        SDmean[z] = state.SDmean;
        QDout[z] = state.QDout;
        QBB[z] = state.QBB;
        QB[z] = runoff.QB;
        QBBrech[z] = runoff.QBBrech;
        Rech[z] = runoff.recharge;
        QIzone[z] = runoff.QI;
        // A glacier subbasin's entry holds the snow module's glacier runoff
        // of this step; the soil part adds to it.
        subbasinRunoff[0][z] = glacier ? subbasinRunoff[0][z] + runoff.total : runoff.total;
    }
}

void bodenmodellklasse::WriteStatistics(long hour, long day, long month, long year) {
    const auto perSubbasin = [&](Statistic s, auto value) {
        if (!statistics[s]) return;
        statistics[s]->BeginStep();
        std::vector<ZoneRecord>& table = statisticsZones[s];
        for (int z = 1; z <= zoneCount; ++z) {
            table[z].area += 1.0;
            table[z].cellCount += value(z);
            table[z].weightSum += 1.0;
        }
        statistics[s]->EndStep(year, month, day, hour);
    };
    const auto perCell = [&](Statistic s, double** grid) {
        if (!statistics[s] || !statistics[s]->IsEnabled()) return;
        statistics[s]->BeginStep();
        for (int r = 1; r <= nrows; ++r) {
            const RowColumnRange& range = rowColumnRanges[r];
            for (int c = range.first; c <= range.last; ++c) {
                const int zs = cellSubbasin[Cell(r, c)];
                if (zs != 0) statistics[s]->AddValue(r, c, zs < 0 ? -zs : zs, grid[r][c], 1.0);
            }
        }
        statistics[s]->EndStep(year, month, day, hour);
    };
    perSubbasin(kStatQD, [&](int z) { return QDout[z]; });
    perSubbasin(kStatQI, [&](int z) { return QIzone[z] + QB[z] + QBB[z]; });
    perSubbasin(kStatQB, [&](int z) { return QB[z] + QBB[z]; });
    perSubbasin(kStatQBB, [&](int z) { return QBB[z]; });
    perSubbasin(kStatQg, [&](int z) { return subbasinRunoff[0][z]; });
    perCell(kStatSUZ, grids[kSUZ]);
    perCell(kStatSIF, grids[kSIF]);
    perSubbasin(kStatSD, [&](int z) { return SDmean[z]; });
    perCell(kStatSB, soilStorage);
}

void bodenmodellklasse::TimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    teilmodellklasse::TimeStep(hour, day, month, year);
    if (inputGrid == nullptr) SelectInputGrid(interceptionBeforeSnow);
    AdvanceDelayLines();
    rowSums.resize(static_cast<std::size_t>(nrows) + 1);
    const auto row = [&](int r) { StepRow(r, rowSums[static_cast<std::size_t>(r)]); };
    if (lastRow - firstRow + 1 >= kParallelRows) {
        ForEachRowInParallel(firstRow, lastRow, row);
    } else {
        for (int r = firstRow; r <= lastRow; ++r) row(r);
    }
    long nodataInputs = 0;
    for (int r = firstRow; r <= lastRow; ++r) nodataInputs += rowSums[r].nodataInputs;
    if (nodataInputs > 0) {
        log << "WARNING: " << name << ": nodata in the water input grid "
            << gridPool[inputGridIndex].name.value_or("") << " at " << nodataInputs
            << " cells, taken as 0"
            << "[end-entry]";
    }
    StepSubbasins(rowSums);
    WriteStatistics(hour, day, month, year);
    for (StateGrid g : {kSUZ, kSIF, kSSP, kSD, kDirectflow, kInterflow, kSBia, kNFKia}) {
        UpdatePoolGrid(gridIndices[g], 1, 0);
    }
}
