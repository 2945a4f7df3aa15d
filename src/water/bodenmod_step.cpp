// The time step of the soil model: the cell loop over the soil-model
// subbasins, then per subbasin the delay line, the reservoirs and the runoff.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "water/bodenmod.h"
#include "water/row_switches.h"

namespace {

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

// Row r's step, with the loop instantiated for the run's switches (glacier
// shares on the row, more than one root-depth layer, the stability index,
// cell weights on the row), so that a cell reads only the grids its case
// needs.
void bodenmodellklasse::StepRow(int r, RowSums& sums) const {
    WithSwitches(
        [&]<bool kGlacier, bool kLayers, bool kStability, bool kWeights> {
            StepRowOf<kGlacier, kLayers, kStability, kWeights>(r, sums);
        },
        glacierShare != nullptr && glacierShare[r] != nullptr, layerCount > 1, stability,
        relCellArea != nullptr && relCellArea[r] != nullptr);
}

template <bool kGlacier, bool kLayers, bool kStability, bool kWeights>
void bodenmodellklasse::StepRowOf(int r, RowSums& sums) const {
    sums.Clear();
    // The row's cells of every grid, resolved once.
    double* SD = grids[kSD][r];
    double* SUZ = grids[kSUZ][r];
    double* SIF = grids[kSIF][r];
    double* SBia = grids[kSBia][r];
    double* nFKia = grids[kNFKia][r];
    double* SSP = grids[kSSP][r];
    double* SBold = grids[kSBold][r];
    double* QD = grids[kDirectflow][r];
    double* QI = grids[kInterflow][r];
    double* peak = grids[kPeakflow][r];
    double* SB = soilStorage[r];
    double* X = inputGrid[r];
    const double* nFK = fieldCapacity[r];
    const double* TIprime = topographicIndex[r];
    const double* K = conductivity[r];
    const double* rd1 = rootDepth[1][r];
    const double* rd2 = kLayers ? rootDepth[2][r] : nullptr;
    const double* snow = snowStorage != nullptr ? snowStorage[r] : nullptr;
    double* excess = excessGrid != nullptr ? excessGrid[r] : nullptr;
    const double* glacier = kGlacier ? glacierShare[r] : nullptr;
    const double* weights = kWeights ? relCellArea[r] : nullptr;
    double* stabilityRow = kStability ? stabilityIndex[r] : nullptr;
    const int* subbasins = cellSubbasin.data() + Cell(r, 0);
    const int* records = cellRecord.data() + Cell(r, 0);
    const double* porosity = cellPorosity.data() + Cell(r, 0);
    const int layers = layerCount;
    const double nodata = nodataValue;
    // The subbasin of the cells in hand, its values of the step and its
    // sums, kept here and stored when the subbasin or the row ends (the
    // same additions in the same order as adding into the row's entries).
    int z = 0;
    const SoilSubbasinParameters* p = nullptr;
    double sdMean = 0.0;
    bool saturatedZone = true;
    RowSums::Subbasin current{0, 0.0, 0.0, 0.0, 0.0};
    RowSums::Record record{0, 0, 0.0};
    const auto storeSubbasin = [&] {
        if (current.z != 0) sums.subbasins.push_back(current);
    };
    const auto storeRecord = [&] {
        if (record.z != 0) sums.records.push_back(record);
    };
    // A copy: the calls of the loop would otherwise reload its last column.
    const RowColumnRange range = rowColumnRanges[r];
    for (int c = range.first; c <= range.last; ++c) {
        const int zs = subbasins[c];
        if (zs == 0) continue;
        const double g = kGlacier ? std::clamp(glacier[c], 0.0, 1.0) : 0.0;
        if (zs < 0 || (kGlacier && g >= kAllGlacierShare)) {
            // Lakes and glaciers keep no soil water.
            if (excess != nullptr) excess[c] = 0.0;
            QD[c] = peak[c] = QI[c] = 0.0;
            SB[c] = 1.0;
            SUZ[c] = SD[c] = SIF[c] = 0.0;
            nFKia[c] = SBia[c] = SBold[c] = SSP[c] = 1.0;
            if constexpr (kStability) stabilityRow[c] = 0.0;
            continue;
        }
        if (zs != z) {
            z = zs;
            p = &parameters[z];
            // In a subbasin with glaciers the deficits of the cells beside
            // them average SDmean: their TI' are taken from its mean over them.
            sdMean = HasGlacier(z) ? SDmean[z] + glacierLand[static_cast<std::size_t>(z)].offset
                                   : SDmean[z];
            saturatedZone = !WithoutLand(z);
        }
        double input = X[c];
        if (input == nodata) {
            ++sums.nodataInputs;
            input = 0.0;
        }
        double rd = rd1[c];
        if constexpr (kLayers) {
            if (rd2[c] > nodata) rd = std::max(rd, rd2[c]);
            for (int k = 3; k <= layers; ++k) {
                const double depth = rootDepth[static_cast<std::size_t>(k)][r][c];
                if (depth > nodata) rd = std::max(rd, depth);
            }
        }
        SoilCellInput in{};
        in.SDmean = sdMean;
        in.TIprime = TIprime[c];
        in.K = K[c];
        in.nFK = nFK[c];
        in.ne = porosity[c];
        in.rootDepth = rd;
        in.input = input;
        in.snowCovered = snow != nullptr && snow[c] > kSnowRunoffThreshold;
        in.excess = excess != nullptr ? excess[c] : 0.0;
        in.saturatedZone = saturatedZone;
        SoilCellState s{SB[c], SBold[c], SUZ[c], SIF[c], SSP[c], nFKia[c], SBia[c]};
        const SoilCellFluxes f = SoilCellWater(*p, in, s);
        // What the percolation does not change is stored and summed before
        // it, so that fewer values are kept across its exponential.
        SB[c] = s.SB;
        SBold[c] = s.SBold;
        SIF[c] = s.SIF;
        SSP[c] = s.SSP;
        nFKia[c] = s.nFKia;
        SBia[c] = s.SBia;
        SD[c] = f.SD;
        if (f.input != input) X[c] = f.input;
        QD[c] = f.QD;
        QI[c] = f.QI;
        peak[c] = std::max(peak[c], f.QD);
        if constexpr (kStability) {
            stabilityRow[c] = SlopeStabilityIndex(
                soilDepth[r][c], wetDensity[r][c], slopeAngle[r][c], frictionAngle[r][c],
                rootCohesion[r][c], soilCohesion[r][c], f.SD, in.ne);
        }
        // Without glacier shares the factor is w itself, w (1 - 0) exactly,
        // and 1 without weights.
        const double w = kWeights ? weights[c] : 1.0;
        const double wf = kGlacier ? w * (1.0 - g) : w;
        if (current.z != z) {
            storeSubbasin();
            current = {z, 0.0, 0.0, 0.0, 0.0};
            storeRecord();
            record = {0, 0, 0.0};
        }
        current.deficit += wf * f.SD;
        current.interflow += wf * f.QI;
        const int k = records[c];
        if (record.z != z || record.k != k) {
            storeRecord();
            record = {z, k, 0.0};
        }
        record.sx += wf * f.QD;
        double suz = s.SUZ;
        const SoilCellPercolation q = Percolate(*p, in.K, f.SD, suz);
        SUZ[c] = suz;
        current.percolation += wf * q.percolation;
        current.recharge += wf * q.recharge;
    }
    storeSubbasin();
    storeRecord();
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
    saturatedWeights.resize(static_cast<std::size_t>(n) + 1, 0.0);
    for (int z = 1; z <= n; ++z) {
        const double W = subbasinWeight[z];
        const double Ws = SaturatedWeight(z);
        const FlowTimeZoneRecord& first = zoneFZT[z][1];
        SoilSubbasinSums& s = sums[z];
        QDzone[z] = first.RelCellSum > 0.0 ? first.sx / first.RelCellSum : 0.0;
        s.directInflow = QDzone[z];
        s.interflow = W > 0.0 ? s.interflow / W : 0.0;
        s.percolation = W > 0.0 ? s.percolation / W : 0.0;
        s.recharge = W > 0.0 ? s.recharge / W : 0.0;
        s.deficit = Ws > 0.0 ? s.deficit / Ws : 0.0;
        s.areaRatio = Ws > 0.0 ? W / Ws : 0.0;
        const bool glacier = HasGlacier(z);
        // The baseflow of the part beside the glaciers over the whole
        // subbasin, with lambda the mean topographic index of that part.
        const double baseflowFactor =
            glacier && W > 0.0 ? std::exp(-glacierLand[static_cast<std::size_t>(z)].offset / m[z]) *
                                     (W - (soilWeight[z] - Ws)) / W
                               : 1.0;
        SoilSubbasinState state{SDmean[z], QDout[z], QBB[z]};
        const SoilSubbasinRunoff runoff = SoilSubbasinStep(
            parameters[z], glacier ? QB0[z] * baseflowFactor : QB0[z], std::exp(-dt / k_ELS_QD[z]),
            std::exp(-dt / k_ELS_QBB[z]), WithoutLand(z), s, state);
        SDmean[z] = state.SDmean;
        saturatedWeights[static_cast<std::size_t>(z)] = WithoutLand(z) ? 0.0 : Ws;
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

// Starts the step of the enabled per-cell files and returns them as
// sources, summed with the rows of the step (each adds its cells in row
// order); their rows are stored in the order of the files by
// WriteStatistics.
std::vector<ZoneCells::Source> bodenmodellklasse::BeginCellStatistics() {
    struct CellTask {
        Statistic statistic;
        double** grid;
    };
    std::vector<CellTask> cellTasks;
    for (const CellTask& t : {CellTask{kStatSUZ, grids[kSUZ]}, CellTask{kStatSIF, grids[kSIF]},
                              CellTask{kStatSB, soilStorage}}) {
        if (!statistics[t.statistic] || !statistics[t.statistic]->IsEnabled()) continue;
        statistics[t.statistic]->BeginStep();
        cellTasks.push_back(t);
    }
    std::vector<ZoneCells::Source> sources;
    if (cellTasks.empty()) return sources;
    for (const CellTask& t : cellTasks) sources.push_back({statistics[t.statistic].get(), t.grid});
    if (!statisticsCells.Built()) {
        // Every cell of a soil-model subbasin, lakes included.
        statisticsCells.Build(1, nrows, rowColumnRanges, zoneCount, *sources[0].file,
                              [&](int r, int c) {
                                  const int zs = cellSubbasin[Cell(r, c)];
                                  return zs == 0 ? -1 : (zs < 0 ? -zs : zs);
                              });
    }
    return sources;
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
    const auto perCell = [&](Statistic s, double**) {
        if (!statistics[s] || !statistics[s]->IsEnabled()) return;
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

bodenmodellklasse::LandCheck bodenmodellklasse::PrepareLandCheck() {
    LandCheck check;
    check.findLand = glacierLand.empty();
    if (glacierSubbasin != nullptr && !check.findLand) {
        for (int z = 1; z <= zoneCount; ++z) {
            if (glacierSubbasin[z] != glacierFlagsSeen[static_cast<std::size_t>(z)]) {
                check.findLand = true;
            }
        }
    }
    check.checkRows = glacierShare != nullptr && !steppedShares.empty();
    if (check.checkRows) landRowMoved.assign(static_cast<std::size_t>(nrows) + 1, 0);
    return check;
}

void bodenmodellklasse::CheckLand(RowTeam& team, const LandCheck& check) {
    if (check.checkRows && !check.rowsMarked) {
        team.ForEachRow(firstRow, lastRow, [&](int r) { MarkMovedLandRow(r); });
    }
    bool moved = check.findLand;
    if (check.checkRows) {
        for (int r = firstRow; r <= lastRow; ++r) moved = moved || landRowMoved[r] != 0;
    }
    // Every thread decides alike: the marks are complete after the loop.
    if (moved) team.ForEachTaskGroup(1, [&](int, int) { MoveGlacierLand(); });
}

// Marks row r when the glacier share of one of its soil cells differs from
// the share the soil last stepped over (a share that moved without moving
// the part beside the glacier leaves nothing for the land to do).
void bodenmodellklasse::MarkMovedLandRow(int r) {
    const double* share = glacierShare[r];
    const int* subbasins = cellSubbasin.data() + Cell(r, 0);
    const double* last = steppedShares.data() + Cell(r, 0);
    const RowColumnRange& range = rowColumnRanges[r];
    for (int c = range.first; c <= range.last; ++c) {
        if (subbasins[c] > 0 && share[c] != last[c]) {
            landRowMoved[static_cast<std::size_t>(r)] = 1;
            return;
        }
    }
}

// An annual glacier update may have moved the shares since the last step.
// A cell whose part beside the glacier changed keeps the water of its soil:
// its depths follow the part's area (the root zone's overflow going to the
// unsaturated zone); a cell freed from a whole glacier starts dry, and the
// water of a cell the glacier took whole goes to its subbasin's saturated
// zone (the returned gains [mm times weight] per subbasin).
std::vector<double> bodenmodellklasse::KeepLandVolumes() {
    std::vector<double> gains;
    if (glacierShare == nullptr) return gains;
    const bool first = steppedShares.empty();
    if (first) steppedShares.assign(Cell(nrows, ncols) + 1, 0.0);
    gains.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!first && landRowMoved[static_cast<std::size_t>(r)] == 0) continue;
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const std::size_t i = Cell(r, c);
            const int z = cellSubbasin[i];
            if (z <= 0) continue;
            const double share = glacierShare[r][c];
            const double a1 = LandShareOf(share);
            const double a0 = LandShareOf(steppedShares[i]);
            steppedShares[i] = share;
            if (first || a1 == a0) continue;
            double& SB = soilStorage[r][c];
            double& SBold = grids[kSBold][r][c];
            double& SUZ = grids[kSUZ][r][c];
            double& SIF = grids[kSIF][r][c];
            double& nFKia = grids[kNFKia][r][c];
            double& SBia = grids[kSBia][r][c];
            const double nFK = fieldCapacity[r][c];
            if (a0 > 0.0 && a1 > 0.0) {
                const double k = a0 / a1;
                SUZ *= k;
                SIF *= k;
                nFKia *= k;
                SB *= k;
                SBold = std::min(SBold * k, 1.0);
                if (SB > 1.0) {
                    SUZ += (SB - 1.0) * nFK;
                    SB = 1.0;
                }
            } else if (a0 > 0.0) {
                gains[static_cast<std::size_t>(z)] +=
                    Weight(r, c) * a0 * (SB * nFK + SUZ + SIF - (1.0 - SBia) * nFKia);
            } else {
                SB = SBold = 0.0;
                SUZ = SIF = nFKia = 0.0;
                SBia = 1.0;
            }
        }
    }
    return gains;
}

// The saturated zone of a subbasin whose land changed keeps its water over
// the new land, with what the cells the glacier took gave it; a subbasin
// left without land cannot hold it.
void bodenmodellklasse::KeepSaturatedZoneVolumes(const std::vector<double>& gains) {
    if (gains.empty() || saturatedWeights.empty()) return;
    for (int z = 1; z <= zoneCount; ++z) {
        const double before = saturatedWeights[static_cast<std::size_t>(z)];
        const double now = WithoutLand(z) ? 0.0 : SaturatedWeight(z);
        const double gain = gains[static_cast<std::size_t>(z)];
        if ((now == before && gain == 0.0) || !(now > 0.0)) continue;
        SDmean[z] = (before * SDmean[z] - gain) / now;
    }
}

// The land beside the glaciers of every subbasin with glacier cells, from
// the shares of the step (an annual glacier update may change them).
void bodenmodellklasse::FindGlacierSubbasinLand() {
    glacierLand.assign(static_cast<std::size_t>(zoneCount) + 1, GlacierSubbasinLand{});
    if (glacierSubbasin != nullptr) {
        glacierFlagsSeen.assign(static_cast<std::size_t>(zoneCount) + 1, 0);
        for (int z = 1; z <= zoneCount; ++z)
            glacierFlagsSeen[static_cast<std::size_t>(z)] = glacierSubbasin[z];
    }
    if (glacierSubbasin == nullptr || glacierShare == nullptr) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        const int* subbasins = cellSubbasin.data() + Cell(r, 0);
        for (int c = range.first; c <= range.last; ++c) {
            const int z = subbasins[c];
            if (z <= 0 || !HasGlacier(z)) continue;
            const double g = std::clamp(glacierShare[r][c], 0.0, 1.0);
            if (g >= kAllGlacierShare) continue;
            const double wf = Weight(r, c) * (1.0 - g);
            GlacierSubbasinLand& land = glacierLand[static_cast<std::size_t>(z)];
            land.weight += wf;
            land.offset += wf * topographicIndex[r][c];
        }
    }
    for (GlacierSubbasinLand& land : glacierLand) {
        land.offset = land.weight > 0.0 ? land.offset / land.weight : 0.0;
    }
}

void bodenmodellklasse::TimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    BeginSoilStep(hour, day, month, year);
    const LandCheck check = PrepareLandCheck();
    const std::vector<ZoneCells::Source> cellSources = PrepareSoilRows();
    RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
        CheckLand(team, check);
        SoilRows(team, cellSources);
    });
    EndSoilStep(hour, day, month, year);
}

void bodenmodellklasse::BeginSoilStep(long hour, long day, long month, long year) {
    // The step's minute within its hour is the position the run hands every
    // module, the one the snow section's fresh-snow sums carry too.
    lastStep = {year, month, day, hour, static_cast<double>(GetStepMinute())};
    teilmodellklasse::TimeStep(hour, day, month, year);
    if (inputGrid == nullptr) SelectInputGrid(interceptionBeforeSnow);
    AdvanceDelayLines();
}

// Land that moved keeps its volumes, and its subbasins' land is found anew.
// On one thread: the sums over the cells are those of one loop in row order.
void bodenmodellklasse::MoveGlacierLand() {
    const std::vector<double> gains = KeepLandVolumes();
    FindGlacierSubbasinLand();
    KeepSaturatedZoneVolumes(gains);
}

std::vector<ZoneCells::Source> bodenmodellklasse::PrepareSoilRows() {
    rowSums.resize(static_cast<std::size_t>(nrows) + 1);
    return BeginCellStatistics();
}

// Rows are independent and add their own per-subbasin sums, which are then
// added in row order: the same sums for any number of threads. The
// per-cell statistics, which read only the rows' cells, follow in the same
// region.
void bodenmodellklasse::SoilRows(RowTeam& team, const std::vector<ZoneCells::Source>& cellSources) {
    team.ForEachRow(firstRow, lastRow,
                    [&](int r) { StepRow(r, rowSums[static_cast<std::size_t>(r)]); });
    statisticsCells.AddSources(cellSources.data(), static_cast<int>(cellSources.size()), team);
}

void bodenmodellklasse::EndSoilStep(long hour, long day, long month, long year) {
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
