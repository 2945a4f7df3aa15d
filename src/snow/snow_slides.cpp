#include "snow/snow_slides.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

namespace snow {

namespace {

bool Inside(const SlideGrids& g, int r, int c) {
    return r >= 1 && r <= g.rows && c >= 1 && c <= g.columns && g.zone[r][c] != g.nodata &&
           (g.area == nullptr || g.area[r][c] > 0.0);
}

// Depth [mm] on cell (r, c) of a depth on cell (fromRow, fromColumn).
double OnCell(const SlideGrids& g, double depth, int fromRow, int fromColumn, int r, int c) {
    return g.area == nullptr ? depth : depth * g.area[fromRow][fromColumn] / g.area[r][c];
}

bool HasGlacierPart(const SlideGrids& g) {
    return g.glacierShare != nullptr && g.glacierTotal != nullptr;
}

// The glacier share of a cell in [0, 1]; 0 without glacier storages.
double GlacierShare(const SlideGrids& g, int r, int c) {
    return HasGlacierPart(g) ? std::clamp(g.glacierShare[r][c], 0.0, 1.0) : 0.0;
}

bool Releases(const SlideGrids& g, int r, int c, double minSlideSlope) {
    return (g.total[r][c] > 0.0 || (HasGlacierPart(g) && g.glacierTotal[r][c] > 0.0)) &&
           g.slope[r][c] >= minSlideSlope;
}

// What one part's storage keeps after its own release [mm].
double KeptAfterRelease(double z, bool releases, double slideMassFrac) {
    return releases ? z - slideMassFrac * z : std::max(z, 0.0);
}

// Releases slideMassFrac of a part's snow, keeping its liquid share; returns
// the released depth over that part.
double ReleasePart(double& solid, double& liquid, double& total, double slideMassFrac) {
    const double z = total;
    const double after = z - slideMassFrac * z;
    liquid = after * (liquid / z);
    solid = after - liquid;
    total = after;
    return z * slideMassFrac;
}

// Adds `share` to the deposition of cell (r, c) up to its capacity; the rest
// moves on as mobile mass. The capacity never takes more snow than the cell
// keeps after its own release, so no storage turns negative.
void Deposit(const SlideGrids& g, int r, int c, double share, double kept) {
    const double capacity = std::max(g.maxDeposition[r][c] * g.stepHours, -kept);
    g.deposition[r][c] += share;
    if (g.deposition[r][c] > capacity) {
        g.mobileMass[r][c] += g.deposition[r][c] - capacity;
        g.deposition[r][c] = capacity;
    }
}

// Adds the arriving mass a to a cell's storages, keeping its liquid share.
void AddArrivingMass(double& solid, double& liquid, double& total, double a) {
    if (total > 0.0) {
        const double old = total;
        total += a;
        liquid *= total / old;
        solid = total - liquid;
    } else {
        liquid = 0.0;
        total = a;
        solid = a;
    }
}

}  // namespace

double SlideShareOfStep(double slideMassFrac, double dt) {
    if (dt == 60.0) return slideMassFrac;
    if (!(slideMassFrac < 1.0)) return 1.0;
    return 1.0 - std::pow(1.0 - slideMassFrac, dt / 60.0);
}

void SlideSnow(const SlideGrids& g, double minSlideSlope, double slideMassFrac,
               std::vector<double>& kept) {
    SlideWalk walk;
    SlideSnow(g, minSlideSlope, slideMassFrac, kept, walk);
}

namespace {

// The cell's slide fractions as its grids hold them now.
void ReadFractions(const SlideGrids& g, int r, int c, double (&fraction)[4]) {
    fraction[0] = g.north[r][c];
    fraction[1] = g.west[r][c];
    fraction[2] = g.east[r][c];
    fraction[3] = g.south[r][c];
}

// The shares of a walk cell from its slide fractions.
void BuildShares(const SlideGrids& g, SlideWalk::Cell& cell) {
    const int r = cell.row;
    const int c = cell.column;
    const double code = g.zone[r][c];
    const int nr[4] = {r - 1, r, r, r + 1};
    const int nc[4] = {c, c - 1, c + 1, c};
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        double& weight = cell.share[k];
        weight = cell.fraction[k];
        if (!Inside(g, nr[k], nc[k]) || g.zone[nr[k]][nc[k]] != code) weight = 0.0;
        sum += weight;
    }
    if (sum > 0.0) {
        for (double& weight : cell.share) weight /= sum;
    }
    cell.passes = sum > 0.0;
}

}  // namespace

void FollowFractions(const SlideGrids& g, SlideWalk& walk, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        SlideWalk::Cell& cell = walk.cells[i];
        double now[4];
        ReadFractions(g, cell.row, cell.column, now);
        if (std::equal(std::begin(now), std::end(now), std::begin(cell.fraction))) continue;
        std::copy(std::begin(now), std::end(now), std::begin(cell.fraction));
        BuildShares(g, cell);
    }
}

void BuildSlideWalk(const SlideGrids& g, SlideWalk& walk) {
    walk.cells.clear();
    for (int pr = 1; pr <= g.rows; ++pr) {
        for (int pc = g.ranges[pr].first; pc <= g.ranges[pr].last; ++pc) {
            if (g.zone[pr][pc] == g.nodata) continue;
            SlideWalk::Cell cell;
            cell.row = static_cast<int>(g.orderRow[pr][pc]);
            cell.column = static_cast<int>(g.orderColumn[pr][pc]);
            ReadFractions(g, cell.row, cell.column, cell.fraction);
            BuildShares(g, cell);
            walk.cells.push_back(cell);
        }
    }
    walk.built = true;
}

void BeginSlidePhase(const SlideGrids& g, std::vector<double>& kept, SlideWalk& walk) {
    if (!walk.built) BuildSlideWalk(g, walk);
    const std::size_t stride = static_cast<std::size_t>(g.columns) + 1;
    kept.resize((static_cast<std::size_t>(g.rows) + 1) * stride, 0.0);
}

[[gnu::flatten]] void ReleaseRow(const SlideGrids& g, int r, double minSlideSlope,
                                 double slideMassFrac, std::vector<double>& kept) {
    const std::size_t stride = static_cast<std::size_t>(g.columns) + 1;
    const auto row =
        kept.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * stride);
    std::fill(row, row + static_cast<std::ptrdiff_t>(stride), 0.0);
    for (int c = g.ranges[r].first; c <= g.ranges[r].last; ++c) {
        if (g.zone[r][c] == g.nodata) {
            g.deposition[r][c] = g.inputMass[r][c] = g.mobileMass[r][c] = g.nodata;
            continue;
        }
        g.deposition[r][c] = g.inputMass[r][c] = g.mobileMass[r][c] = 0.0;
        // Arriving mass is added to each part the cell has, so the least
        // that either keeps bounds what may be taken from it.
        const bool releases = Releases(g, r, c, minSlideSlope);
        const double v = GlacierShare(g, r, c);
        double least = v < 1.0 ? KeptAfterRelease(g.total[r][c], releases, slideMassFrac)
                               : std::numeric_limits<double>::infinity();
        if (HasGlacierPart(g) && v > 0.0) {
            least =
                std::min(least, KeptAfterRelease(g.glacierTotal[r][c], releases, slideMassFrac));
        }
        kept[static_cast<std::size_t>(r) * stride + c] = least;
    }
}

// Flattened: the small per-cell helpers are inlined into the walk.
[[gnu::flatten]] void WalkSlides(const SlideGrids& g, double minSlideSlope, double slideMassFrac,
                                 const std::vector<double>& kept, const SlideWalk& walk) {
    const std::size_t stride = static_cast<std::size_t>(g.columns) + 1;
    for (const SlideWalk::Cell& cell : walk.cells) {
        const int r = cell.row;
        const int c = cell.column;
        const int nr[4] = {r - 1, r, r, r + 1};
        const int nc[4] = {c, c - 1, c + 1, c};
        if (Releases(g, r, c, minSlideSlope)) {
            // Each part releases its share over the whole cell.
            const double v = GlacierShare(g, r, c);
            double released = 0.0;
            if (v < 1.0 && g.total[r][c] > 0.0) {
                released += (1.0 - v) * ReleasePart(g.solid[r][c], g.liquid[r][c], g.total[r][c],
                                                    slideMassFrac);
            }
            if (HasGlacierPart(g) && v > 0.0 && g.glacierTotal[r][c] > 0.0) {
                released += v * ReleasePart(g.glacierSolid[r][c], g.glacierLiquid[r][c],
                                            g.glacierTotal[r][c], slideMassFrac);
            }
            g.inputMass[r][c] = released;
        } else {
            g.inputMass[r][c] = 0.0;
        }
        if (cell.passes) {
            const double moving = g.inputMass[r][c] + g.mobileMass[r][c];
            g.mobileMass[r][c] = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double share = cell.share[k] * moving;
                if (share > 0.0) {
                    Deposit(g, nr[k], nc[k], OnCell(g, share, r, c, nr[k], nc[k]),
                            kept[static_cast<std::size_t>(nr[k]) * stride + nc[k]]);
                }
            }
        } else {
            g.mobileMass[r][c] += g.inputMass[r][c];
        }
    }
}

[[gnu::flatten]] void AddArrivingRow(const SlideGrids& g, int r) {
    for (int c = g.ranges[r].first; c <= g.ranges[r].last; ++c) {
        if (g.zone[r][c] == g.nodata) continue;
        // A depth over the whole cell is that depth over each of its parts.
        const double arriving = g.deposition[r][c] + g.mobileMass[r][c];
        const double v = GlacierShare(g, r, c);
        if (v < 1.0) AddArrivingMass(g.solid[r][c], g.liquid[r][c], g.total[r][c], arriving);
        if (HasGlacierPart(g) && v > 0.0) {
            AddArrivingMass(g.glacierSolid[r][c], g.glacierLiquid[r][c], g.glacierTotal[r][c],
                            arriving);
        }
    }
}

void SlideSnow(const SlideGrids& g, double minSlideSlope, double slideMassFrac,
               std::vector<double>& kept, SlideWalk& walk) {
    BeginSlidePhase(g, kept, walk);
    FollowFractions(g, walk, 0, walk.cells.size());
    for (int r = 1; r <= g.rows; ++r) ReleaseRow(g, r, minSlideSlope, slideMassFrac, kept);
    WalkSlides(g, minSlideSlope, slideMassFrac, kept, walk);
    for (int r = 1; r <= g.rows; ++r) AddArrivingRow(g, r);
}

}  // namespace snow
