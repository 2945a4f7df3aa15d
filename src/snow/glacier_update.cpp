// The annual update of dynamic glaciers: the glacier part's snow becomes a
// new firn layer, deep snow packs start new glacier cells, every glacier
// changes its volume by its mass balance and its area by volume-area
// scaling, and the area change is spread over its edge cells by elevation
// band, the lowest band weighted most.
#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/pool_output.h"
#include "snow/snowmod.h"

namespace {

constexpr double kSettled = 1e-5;
constexpr int kMostIterations = 31;
constexpr double kNoElevation = 10000.0;

// The four neighbours north, east, south, west, then the diagonals.
constexpr int kNeighbourRows[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
constexpr int kNeighbourColumns[8] = {0, 1, 0, -1, 1, 1, -1, -1};

}  // namespace

bool schneemodellklasse::IsAnnualUpdateStep() const {
    const snow::GlacierSettings& s = glacierSettings;
    if (glacierGrid == nullptr || !snow::IsDynamicGlacierMethod(s.glacierMethod)) return false;
    if (stepMonth != s.GMBEvalMonth || stepDay != s.GMBEvalDay) return false;
    if (!FindPeriodEnds(CurrentStepDate(), minToIntEndHours, daysPerMonth, endDateKey).day)
        return false;
    // Sub-hourly steps can share the hour that ends the day.
    return stepYear != lastAnnualUpdateYear;
}

void schneemodellklasse::AnnualGlacierUpdate() {
    lastAnnualUpdateYear = stepYear;
    // Snow turned into firn and glacier area won or lost change the water
    // the module holds; the account books it.
    const double waterBefore = SnowCoverWater() + GlacierStorageWater();
    const std::vector<double> storagesBefore = GlacierStorageWaterOfSubbasins();
    const std::vector<double> areasBefore = SubbasinGlacierAreas();
    const std::vector<int> flagsBefore = glacierFlags;
    const std::vector<double> besideBefore = SharesBesideGlaciers();
    MoveSnowIntoFirn();
    const std::vector<double> besideAfterFirn = SharesBesideGlaciers();
    UpdateGlaciers();
    RedistributeMassBalance(-1);
    // The shares the glaciers' area change gave keep the water of each part
    // of a cell and of each subbasin's glacier storages.
    KeepPartVolumes(besideAfterFirn);
    KeepStorageVolumes(areasBefore);
    log << "DEBUG: glaciers changed, updating glaicerlist now..."
        << "[end-entry]";
    for (std::size_t z = 1; z < subbasinGlacierShares.size(); ++z) {
        if (glacierFlags[z] != 0) subbasinGlacierShares[z] = snow::SubbasinGlacierShare{};
    }
    for (int r = 1; r <= nrows; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            const int z = SubbasinOf(r, c);
            if (z == 0 || zoneGrid[r] == nullptr || zoneGrid[r][c] == nodataValue) continue;
            const double share = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            snow::SubbasinGlacierShare& record = subbasinGlacierShares[static_cast<std::size_t>(z)];
            record.glacierSum += share;
            record.nonGlacierSum += 1.0 - share;
            if (share > 0.0) glacierFlags[static_cast<std::size_t>(z)] = 1;
        }
    }
    // A subbasin with its first glacier cell: the soil step adds its part to
    // the glacier runoff, which this step has not written.
    for (int z = 1; z < static_cast<int>(glacierFlags.size()); ++z) {
        if (glacierFlags[static_cast<std::size_t>(z)] != 0 &&
            flagsBefore[static_cast<std::size_t>(z)] == 0 && subbasinRunoff != nullptr) {
            subbasinRunoff[0][z] = 0.0;
        }
    }
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (SubbasinCell(r, c) && glacierGrid[r][c] > 0.0) {
                oldMassBalance[r][c] = massBalance[r][c];
            } else if (massBalance[r][c] != nodataValue) {
                massBalance[r][c] = 0.0;
                oldMassBalance[r][c] = 0.0;
            }
        }
    }
    ClearGlacierFreeCells();
    annualUpdateWater += SnowCoverWater() + GlacierStorageWater() - waterBefore;
    const std::vector<double> storagesAfter = GlacierStorageWaterOfSubbasins();
    annualUpdateStorageWater.resize(storagesAfter.size(), 0.0);
    for (std::size_t j = 1; j < storagesAfter.size(); ++j) {
        annualUpdateStorageWater[j] += storagesAfter[j] - storagesBefore[j];
    }
    KeepStepOutflowVolumes(besideBefore);
    glacierSharesChanged = true;
}

std::vector<double> schneemodellklasse::SharesBesideGlaciers() const {
    std::vector<double> beside(static_cast<std::size_t>(nrows + 1) * (ncols + 1), 1.0);
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            beside[static_cast<std::size_t>(r) * (ncols + 1) + c] =
                1.0 - std::clamp(glacierGrid[r][c], 0.0, 1.0);
        }
    }
    return beside;
}

// The step's snow outflow left the part of each cell beside its glacier as
// the step began, and the soil takes it over that part as the update left
// it: its depth (with its melt-only part) follows the change of the part so
// that its volume stays. Where no part beside the glacier is left, the water
// joins the liquid snow of the glacier part, which holds it.
void schneemodellklasse::KeepStepOutflowVolumes(const std::vector<double>& besideBefore) {
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nodataValue) continue;
            const double before = besideBefore[static_cast<std::size_t>(r) * (ncols + 1) + c];
            const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            const double after = 1.0 - g;
            if (after == before) continue;
            double& outflow = snowcoverOutflow[r][c];
            if (after > 0.0) {
                outflow *= before / after;
                meltFromSnowcover[r][c] *= before / after;
                continue;
            }
            if (outflow > 0.0 && liquidOnGlacier != nullptr) {
                liquidOnGlacier[r][c] += before * outflow / g;
                if (totalOnGlacier != nullptr) totalOnGlacier[r][c] += before * outflow / g;
            }
            outflow = 0.0;
            meltFromSnowcover[r][c] = 0.0;
        }
    }
}

// A cell whose glacier share the area change raised hands the snow of the
// area it gave to its glacier part, at the depth of its part beside the
// glacier; a cell whose share fell hands the glacier part's snow of the
// freed area to the part beside it. The depths of the part that stays keep
// their value, so the snow of the cell keeps its volume. The firn of a
// glacier part that stays spreads over the part's new area.
void schneemodellklasse::KeepPartVolumes(const std::vector<double>& besideBefore) {
    const int n = glacierSettings.firn_levels;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nodataValue || !SubbasinCell(r, c)) continue;
            const double v0 = 1.0 - besideBefore[static_cast<std::size_t>(r) * (ncols + 1) + c];
            const double v1 = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            if (v1 == v0) continue;
            if (totalOnGlacier != nullptr && solidOnGlacier != nullptr &&
                liquidOnGlacier != nullptr) {
                const std::pair<double*, double*> parts[3] = {
                    {&snowStorageTotal[r][c], &totalOnGlacier[r][c]},
                    {&snowStorageSolid[r][c], &solidOnGlacier[r][c]},
                    {&snowStorageLiquid[r][c], &liquidOnGlacier[r][c]}};
                for (const auto& [beside, onGlacier] : parts) {
                    if (v1 > v0) {
                        *onGlacier = (v0 * *onGlacier + (v1 - v0) * *beside) / v1;
                    } else {
                        *beside = ((1.0 - v0) * *beside + (v0 - v1) * *onGlacier) / (1.0 - v1);
                    }
                }
            }
            if (firnStack != nullptr && v0 > 0.0 && v1 > 0.0) {
                const double spread = v0 / v1;
                double* levels = firnStack[r][c];
                for (int k = 0; k <= n; ++k) {
                    if (levels[k] != nodataValue) levels[k] *= spread;
                }
                if (firnWE[r][c] != nodataValue) firnWE[r][c] *= spread;
            }
        }
    }
}

// The three glacier storages of a subbasin hold their water per unit of its
// glacier area: where the area changed, their outflows follow so that the
// water stays. A subbasin left without glacier area cannot hold it; its
// storages empty in the next step.
void schneemodellklasse::KeepStorageVolumes(const std::vector<double>& areasBefore) {
    if (Qice_slr.empty()) return;
    const std::vector<double> areas = SubbasinGlacierAreas();
    for (std::size_t j = 1; j < areas.size() && j < Qice_slr.size(); ++j) {
        if (!(areasBefore[j] > 0.0) || !(areas[j] > 0.0) || areas[j] == areasBefore[j]) continue;
        const double factor = areasBefore[j] / areas[j];
        Qice_slr[j] *= factor;
        Qfirn_slr[j] *= factor;
        Qsnow_slr[j] *= factor;
    }
}

void schneemodellklasse::KeepGlacierSharesOfTheStep() {
    glacierSharesChanged = false;
    if (glacierGridOld == nullptr) return;
    for (int r = firstStateRow; r <= lastStateRow; ++r) {
        for (int c = 1; c <= ncols; ++c) glacierGridOld[r][c] = glacierGrid[r][c];
    }
}

void schneemodellklasse::ClearGlacierFreeCells() {
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!SubbasinCell(r, c) || glacierGrid[r][c] > 0.0) continue;
            for (double** grid : {solidOnGlacier, liquidOnGlacier, totalOnGlacier,
                                  snowMeltOnGlacier, meltFromFirn, meltFromIce}) {
                if (grid != nullptr) grid[r][c] = 0.0;
            }
        }
    }
}

// The glacier part's snow becomes firn level 1; snow beyond the threshold on
// the rest of a partly glacierized cell moves to its glacier part, and a deep
// pack on a cell without glacier starts a new glacier cell.
void schneemodellklasse::MoveSnowIntoFirn() {
    const snow::GlacierSettings& s = glacierSettings;
    const double nd = nodataValue;
    const double T = s.maxSnowPackToCreateGlacier;
    const int n = s.firn_levels;
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* regions = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nd) continue;
            if (regions != nullptr && regions[c] != processNumber) continue;
            double& Z = snowStorageTotal[r][c];
            double& S = snowStorageSolid[r][c];
            double& L = snowStorageLiquid[r][c];
            double& Zg = totalOnGlacier[r][c];
            double& Sg = solidOnGlacier[r][c];
            double& Lg = liquidOnGlacier[r][c];
            double* levels = firnStack[r][c];
            const double v = glacierGrid[r][c];
            // Moves the excess X = Z - T to a glacier part of share `part`.
            const auto moveExcess = [&](double part) {
                const double X = Z - T;
                const double scale = (1.0 - part) / part * X;
                Zg += scale;
                Sg += scale * S / Z;
                Lg += scale * L / Z;
                const double before = Z;
                S -= X * S / before;
                L -= X * L / before;
                Z -= X;
                return scale;
            };
            if (v > 0.0) {
                if (v < 1.0 && Z > T) {
                    massBalance[r][c] += moveExcess(v);
                } else if (v >= 1.0) {
                    Z = L = S = 0.0;
                }
                glacierCodesOld[r][c] = glacierCodes[r][c];
                double sum = 0.0;
                for (int k = n; k >= 2; --k) {
                    levels[k] = levels[k - 1] == nd ? 0.0 : levels[k - 1];
                    sum += levels[k];
                }
                levels[1] = Zg;
                sum += levels[1];
                levels[0] = sum;
                firnWE[r][c] = sum;
                annualUpdateFirnWater -= CellWeight(r, c) * std::min(v, 1.0) * Zg;
                Zg = Sg = Lg = 0.0;
            } else if (Z > T) {
                if (glacierCodes[r][c] <= 0.0) {
                    glacierCodes[r][c] = -1.0;
                } else {
                    glacierCodesOld[r][c] = glacierCodes[r][c];
                }
                const double part = s.relSizeNewGlacier;
                glacierGrid[r][c] = part;
                glacierGridOld[r][c] = part;
                Zg = Z;
                Lg = L;
                Sg = S;
                moveExcess(part);
                for (int k = 2; k <= n; ++k) levels[k] = 0.0;
                levels[1] = Zg;
                levels[0] = Zg;
                firnWE[r][c] = Zg;
                annualUpdateFirnWater -= CellWeight(r, c) * part * Zg;
                Zg = Sg = Lg = 0.0;
                oldMassBalance[r][c] = massBalance[r][c] = firnWE[r][c];
            }
        }
    }
}

bool schneemodellklasse::IsEdgeCell(int r, int c, int code) const {
    for (int k = 0; k < 4; ++k) {
        const int rr = r + kNeighbourRows[k];
        const int cc = c + kNeighbourColumns[k];
        if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
        if (glacierCodes[rr][cc] != static_cast<double>(code)) return true;
    }
    return false;
}

snow::GlacierRecord& schneemodellklasse::EnterGlacier(int code, int subbasin) {
    const snow::GlacierSettings& s = glacierSettings;
    glacierIndexMap[code] = glacierList.size();
    glacierList.emplace_back(code, s.numElevBands, s.extraWeightFactorBand0, subbasin, s.VAscaling,
                             s.VAexponent, 0.0, 0.0, cellsize);
    return glacierList.back();
}

void schneemodellklasse::RebuildGlacierList() {
    glacierList.clear();
    BuildGlacierList();
}

// The glacier list from "GlacierCodes", each glacier's reference volume and
// area from its area, its bands and their cells.
void schneemodellklasse::BuildGlacierList() {
    const snow::GlacierSettings& s = glacierSettings;
    glacierList.clear();
    glacierIndexMap.clear();
    const double cellArea = cellsize * cellsize;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (!SubbasinCell(r, c)) continue;
            const double share = glacierGrid[r][c];
            if (!(share > 0.0) || !(glacierCodes[r][c] > 0.0)) continue;
            const int code = static_cast<int>(glacierCodes[r][c]);
            const int subbasin = static_cast<int>(subbasins.grid[r][c]);
            const auto found = glacierIndexMap.find(code);
            snow::GlacierRecord& g = found == glacierIndexMap.end() ? EnterGlacier(code, subbasin)
                                                                    : glacierList[found->second];
            if (g.subbasin != subbasin) {
                log << "FATAL: \n\n=======================================\n"
                    << "!!!! ERROR !!!! \n\n"
                    << "glacier " << code << " is located in more than one subbasin:\n"
                    << "First cell was found in subbasin " << g.subbasin << ",\n"
                    << "whereas the cell in row " << r << " and col " << c
                    << " belongs to subbasin " << subbasins.grid[r][c]
                    << ".\nPlease make sure that each single glacier belongs to one specific "
                       "subbasin only."
                    << "[end-entry]";
                throw snow::kGlacierInTwoSubbasins;
            }
            g.AddCell(firnWE[r][c] == 0.0, share, elevationGrid[r][c], cellArea);
            g.referenceVolume +=
                cellArea * (oldMassBalance[r][c] - massBalance[r][c]) * share / 1000.0 / 1e6;
        }
    }
    const double least = snow::VolumeOfArea(snow::kLeastGlacierArea, s.VAscaling, s.VAexponent);
    for (snow::GlacierRecord& g : glacierList) {
        g.VolumeFromArea();
        g.referenceVolume = g.volume;
        if (g.referenceVolume <= least) {
            g.referenceVolume = least;
            g.referenceArea = snow::kLeastGlacierArea;
        } else {
            g.referenceArea = snow::AreaOfVolume(g.referenceVolume, s.VAscaling, s.VAexponent);
        }
        g.MakeBands();
    }
    AssignBandCells(-1);
}

// The band cells of glacier `code` (-1: of every glacier): its edge cells
// and its partly glacierized cells without firn; a glacier without such
// cells takes its edge cells and partly glacierized cells with firn.
void schneemodellklasse::AssignBandCells(int code) {
    for (snow::GlacierRecord& g : glacierList) {
        if (code == -1 || g.code == code) g.ClearBandCells();
    }
    const auto scan = [&](int only, bool firstScan) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
                if (!SubbasinCell(r, c)) continue;
                const double e = glacierGrid[r][c];
                const double f = glacierCodes[r][c];
                if (!(f > 0.0)) continue;
                const int fc = static_cast<int>(f);
                if (only != -1 && fc != only) continue;
                const auto found = glacierIndexMap.find(fc);
                if (found == glacierIndexMap.end()) continue;
                bool joins = false;
                if (firstScan) {
                    joins = e > 0.0 && firnWE[r][c] <= 0.0 && (IsEdgeCell(r, c, fc) || e < 1.0);
                } else {
                    joins = IsEdgeCell(r, c, fc) || (e >= 0.0 && e < 1.0);
                }
                if (joins) {
                    glacierList[found->second].AddCellToBand(
                        &glacierGrid[r][c], &glacierCodes[r][c], elevationGrid[r][c]);
                }
            }
        }
    };
    scan(code, true);
    for (snow::GlacierRecord& g : glacierList) {
        if ((code == -1 || g.code == code) && g.bandCellCount == 0) scan(g.code, false);
    }
}

void schneemodellklasse::FollowAddedArea(snow::GlacierRecord& g, double share) {
    if (!(g.volume > 0.0)) return;
    const double area = g.referenceArea + cellsize * cellsize * share / 1e6;
    const double volume = snow::VolumeOfArea(area, g.VAscaling, g.VAexponent);
    g.volume = g.volume + volume - g.referenceVolume;
    g.referenceVolume = volume;
    g.referenceArea = area;
}

// The code of a new glacier cell: that of its first neighbour of the same
// subbasin with a glacier, else a new code above every code in use.
int schneemodellklasse::NewGlacierCode(int r, int c, int& largestCode) const {
    for (int k = 0; k < 8; ++k) {
        const int rr = r + kNeighbourRows[k];
        const int cc = c + kNeighbourColumns[k];
        if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || !SubbasinCell(rr, cc)) continue;
        if (glacierCodes[rr][cc] > 0.0 && subbasins.grid[rr][cc] == subbasins.grid[r][c]) {
            return static_cast<int>(glacierCodes[rr][cc]);
        }
    }
    if (largestCode < 0) {
        // Above every code of the list and of the grid, 1 on an empty map.
        largestCode = glacierIndexMap.empty() ? 0 : glacierIndexMap.rbegin()->first;
        for (int rr = 1; rr <= nrows; ++rr) {
            for (int cc = 1; cc <= ncols; ++cc) {
                if (glacierCodes[rr][cc] > largestCode && glacierCodes[rr][cc] < 1e9) {
                    largestCode = static_cast<int>(glacierCodes[rr][cc]);
                }
            }
        }
    }
    return ++largestCode;
}

// Counts the cells of glacier `code` (-1: of every glacier) and gives new
// glacier cells (code -1) their glacier.
void schneemodellklasse::RecountGlacier(int code, bool fullRange) {
    const double nd = nodataValue;
    const double r0 = glacierSettings.relSizeNewGlacier;
    const double cellArea = cellsize * cellsize;
    int largestCode = -1;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (!SubbasinCell(r, c)) continue;
            const double d = glacierCodes[r][c];
            if (d < -1.0) continue;
            double& share = glacierGrid[r][c];
            if (d == -1.0) {
                // New cells of the snow move join a glacier in the count of all.
                if (code != -1) continue;
                const int newCode = NewGlacierCode(r, c, largestCode);
                glacierCodes[r][c] = newCode;
                glacierCodesOld[r][c] = newCode;
                share = r0;
                const auto found = glacierIndexMap.find(newCode);
                snow::GlacierRecord& g =
                    found == glacierIndexMap.end()
                        ? EnterGlacier(newCode, static_cast<int>(subbasins.grid[r][c]))
                        : glacierList[found->second];
                FollowAddedArea(g, share);
                g.AddCell(firnWE[r][c] == 0.0, share, elevationGrid[r][c], cellArea);
                continue;
            }
            const int dc = static_cast<int>(d);
            if (code != -1 && dc != code) continue;
            const auto found = glacierIndexMap.find(dc);
            if (found == glacierIndexMap.end()) continue;
            snow::GlacierRecord& g = glacierList[found->second];
            if (share == nd) {
                glacierCodesOld[r][c] = d;
                share = r0;
                g.AddCell(fullRange, share, elevationGrid[r][c], cellArea);
                FollowAddedArea(g, share);
            } else {
                g.AddCell(fullRange, share, elevationGrid[r][c], cellArea);
            }
        }
    }
}

// New cells for glacier `code` next to its full cells, share 0 to start
// with: firn-free cells first, then any glacier-free cell (taking over the
// neighbour's firn), then cells without a share.
long schneemodellklasse::GrowGlacier(int code) {
    const auto found = glacierIndexMap.find(code);
    if (found == glacierIndexMap.end()) return 0;
    snow::GlacierRecord& g = glacierList[found->second];
    const int n = glacierSettings.firn_levels;
    g.ClearBandCells();
    const auto neighbour = [&](int r, int c, bool firnFree, int& nr, int& nc) {
        for (int k = 0; k < 4; ++k) {
            const int rr = r + kNeighbourRows[k];
            const int cc = c + kNeighbourColumns[k];
            if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || !SubbasinCell(rr, cc)) continue;
            if (subbasins.grid[rr][cc] != subbasins.grid[r][c]) continue;
            if (glacierGrid[rr][cc] != 1.0 || glacierCodes[rr][cc] != code) continue;
            if (firnFree && !(firnWE[rr][cc] < 1e-4)) continue;
            nr = rr;
            nc = cc;
            return true;
        }
        return false;
    };
    const auto scan = [&](int kind) {
        long added = 0;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
                if (!SubbasinCell(r, c)) continue;
                const double share = glacierGrid[r][c];
                const double cellCode = glacierCodes[r][c];
                const bool candidate = kind == 1   ? cellCode < 0.0 && share == 0.0
                                       : kind == 2 ? share == 0.0
                                                   : cellCode < 0.0 && share <= 0.0;
                int nr = 0;
                int nc = 0;
                if (!candidate || !neighbour(r, c, kind != 2, nr, nc)) continue;
                glacierGrid[r][c] = 0.0;
                glacierCodes[r][c] = code;
                double* levels = firnStack[r][c];
                const double h = kind == 2 ? firnWE[nr][nc] : 0.0;
                firnWE[r][c] = h;
                levels[0] = h;
                for (int k = 1; k <= n; ++k) levels[k] = h / n;
                const long before = g.bandCellCount;
                g.AddCellToBand(&glacierGrid[r][c], &glacierCodes[r][c], elevationGrid[r][c]);
                added += g.bandCellCount - before;
            }
        }
        return added;
    };
    long added = scan(1);
    if (added == 0) added = scan(2);
    if (added == 0) added = scan(3);
    return added;
}

// Spreads the mass balance that cells lost with their share over the cells
// that stay with the glacier.
void schneemodellklasse::RedistributeMassBalance(int code) {
    for (snow::GlacierRecord& g : glacierList) {
        if (code != -1 && g.code != code) continue;
        g.removedBalance = g.removedShare = g.currentShare = 0.0;
    }
    const auto glacierOf = [&](double value) -> snow::GlacierRecord* {
        if (!(value >= 0.0)) return nullptr;
        const auto found = glacierIndexMap.find(static_cast<int>(value));
        if (found == glacierIndexMap.end()) return nullptr;
        snow::GlacierRecord& g = glacierList[found->second];
        return code == -1 || g.code == code ? &g : nullptr;
    };
    for (int r = 1; r <= nrows; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (!SubbasinCell(r, c)) continue;
            if (snow::GlacierRecord* g = glacierOf(glacierCodesOld[r][c])) {
                const double old = glacierGridOld[r][c];
                if (glacierCodesOld[r][c] != glacierCodes[r][c]) {
                    g->removedBalance += massBalance[r][c] * old;
                } else {
                    g->removedBalance += (old - glacierGrid[r][c]) * massBalance[r][c];
                }
                g->removedShare += old;
            }
            if (snow::GlacierRecord* g = glacierOf(glacierCodes[r][c])) {
                g->currentShare += glacierGrid[r][c];
            }
        }
    }
    for (snow::GlacierRecord& g : glacierList) {
        if (code != -1 && g.code != code) continue;
        g.balanceShare = g.currentShare > 0.0 ? g.removedBalance / g.currentShare : 0.0;
    }
    for (int r = 1; r <= nrows; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (!SubbasinCell(r, c)) continue;
            if (snow::GlacierRecord* g = glacierOf(glacierCodes[r][c])) {
                massBalance[r][c] += g->balanceShare;
            }
        }
    }
}

// Volume by the mass balance, area by volume-area scaling, and the area
// change over the edge cells of every glacier.
void schneemodellklasse::UpdateGlaciers() {
    const snow::GlacierSettings& s = glacierSettings;
    for (snow::GlacierRecord& g : glacierList) {
        g.ResetCount();
        g.volume = g.referenceVolume;
    }
    RecountGlacier(-1, false);
    for (snow::GlacierRecord& g : glacierList) {
        if (g.minElevation == kNoElevation) {
            g.ResetCount();
            RecountGlacier(g.code, true);
        }
    }
    for (snow::GlacierRecord& g : glacierList) g.MakeBands();
    AssignBandCells(-1);
    const double cellArea = cellsize * cellsize;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (!SubbasinCell(r, c)) continue;
            const double f = glacierGrid[r][c];
            const double d = glacierCodes[r][c];
            if (!(f >= 0.0) || !(d >= 0.0)) continue;
            const auto found = glacierIndexMap.find(static_cast<int>(d));
            if (found == glacierIndexMap.end()) continue;
            glacierList[found->second].volume += cellArea * f *
                                                 (massBalance[r][c] - oldMassBalance[r][c]) /
                                                 s.iceDensityRatio / 1000.0 / 1e6;
        }
    }
    log << "DEBUG: Glacierbalance\n"
        << "[end-entry]";
    for (std::size_t i = 0; i < glacierList.size(); ++i) {
        DistributeGlacierChange(glacierList[i], static_cast<int>(i));
    }
}

void schneemodellklasse::DistributeGlacierChange(snow::GlacierRecord& g, int index) {
    if (g.volume == 0.0) {
        g.volume = snow::VolumeOfArea(g.area > 0.0 ? g.area : snow::kLeastGlacierArea, g.VAscaling,
                                      g.VAexponent);
        g.referenceArea = g.area;
        g.referenceVolume = g.volume;
    }
    g.AreaFromVolume();
    g.ComputeCellsToChange();
    log << "DEBUG: "
        << "Glacier:\t" << index << "\n"
        << "Old Volume:\t" << g.referenceVolume << "\n"
        << "New Volume:\t" << g.volume << "\n"
        << "Old Area:\t" << g.referenceArea << "\n"
        << "New Area:\t" << g.area << "\n"
        << "[end-entry]";
    double G = g.cellsToChange;
    std::vector<long> counts;
    int iteration = 0;
    const int n = static_cast<int>(g.bands.size());
    while (std::fabs(G) > kSettled) {
        const long changeable = g.CountChangeableCells(G, counts);
        if (changeable > 0) {
            const double perCell = g.CellChangePerWeight(G, counts);
            log << "DEBUG: "
                << "number of cells to add: \t" << G << "\n"
                << "number of changeable cells: \t" << changeable << "\n"
                << "fraction of cells to add per iteration: \t" << perCell << "[end-entry]";
            double remainder = 0.0;
            for (int k = 0; k < n; ++k) {
                for (int b = 0; b <= k; ++b) {
                    snow::ElevationBandRecord& band = g.bands[static_cast<std::size_t>(b)];
                    remainder += band.DistributeChange(perCell);
                    if (b == 0) {
                        for (int e = 0; e < g.extraWeightFactorBand0; ++e) {
                            remainder += band.DistributeChange(perCell);
                        }
                    }
                }
            }
            G = remainder;
        }
        if (changeable == 0 || std::fabs(G) > kSettled) {
            g.ResetCount();
            long grown = 0;
            if (G > 0.0) {
                log << "DEBUG: "
                    << "growing the glacier..."
                    << "[end-entry]";
                grown = GrowGlacier(g.code);
            } else {
                log << "DEBUG: "
                    << "shrinking the glacier..."
                    << "[end-entry]";
            }
            RecountGlacier(g.code, false);
            if (g.minElevation == kNoElevation) {
                g.ResetCount();
                RecountGlacier(g.code, true);
            }
            // The cells the glacier grew into (share 0) are the ones the next
            // pass raises: rebuilt bands would not hold them.
            if (grown == 0) {
                g.MakeBands();
                AssignBandCells(g.code);
            }
        }
        ++iteration;
        if (iteration >= kMostIterations && std::fabs(G) > kSettled) {
            log << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations "
                   "when trying to remove or add glacier areas for glacier"
                << index << "\n-----------------------------\n"
                << "[end-entry]";
            break;
        }
    }
    log << "DEBUG: "
        << "---------------------------------\n\n"
        << "[end-entry]";
    g.referenceArea = g.area;
    g.referenceVolume = g.volume;
}
