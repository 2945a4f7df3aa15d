/*
 * Builds the table of volume over water level for a lake and interpolates in such falling columns.
 * One helper turns the depth into row counts, so the reported size and the built table agree.
 */
#include "routing/lake_table.h"

#include <cmath>
#include <cstddef>

namespace {

struct RowCounts {
    int m1 = 0;  // 0.01 m rows
    int m2 = 0;  // 0.02 m rows
    int m3 = 0;  // 0.05 m rows
};

RowCounts CountRows(double g) {
    RowCounts r;
    if (g < 4.0) {
        r.m1 = static_cast<int>(std::trunc(g / 0.01));
    } else if (g < 14.0) {
        r.m1 = 400;
        r.m2 = static_cast<int>(std::trunc((g - 4.0) / 0.02));
    } else {
        r.m1 = 400;
        r.m2 = 500;
        // Rounding up keeps the last 0.05 m step above the bottom: a depth of 14.12 gives 400 +
        // 500 + 3 rows, the last at 14.10, and the closing bottom row makes 904.
        r.m3 = static_cast<int>(std::ceil((g - 14.0) / 0.05));
    }
    // A depth below 0.01 m still gets a crest row beside the bottom row, since the interpolation
    // reads two rows.
    if (r.m1 == 0) r.m1 = 1;
    return r;
}

}  // namespace

int LakeTableRowCount(double depth) {
    const RowCounts r = CountRows(depth);
    return r.m1 + r.m2 + r.m3 + 1;
}

LevelVolumeTable MakeLevelVolume(const std::vector<LakeCell>& cells, double top, double bottom,
                                 double cellArea) {
    const RowCounts r = CountRows(top - bottom);
    const std::size_t N = static_cast<std::size_t>(r.m1 + r.m2 + r.m3 + 1);
    LevelVolumeTable t;
    t.level.assign(N, 0.0);
    t.volume.assign(N, 0.0);
    std::size_t at = 0;
    for (int i = 0; i < r.m1; ++i) t.level[at++] = top - 0.01 * i;
    for (int i = 0; i < r.m2; ++i) t.level[at++] = top - 4.0 - 0.02 * i;
    for (int i = 0; i < r.m3; ++i) t.level[at++] = top - 14.0 - 0.05 * i;
    t.level[N - 1] = bottom;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        double v = 0.0;
        for (const LakeCell& cell : cells)
            if (t.level[i] > cell.dem) v += (t.level[i] - cell.dem) * cellArea * cell.weight;
        t.volume[i] = v;
    }
    t.volume[N - 1] = 0.0;
    return t;
}

double InterpolateFalling(const std::vector<double>& s, const std::vector<double>& u, double x) {
    const std::size_t N = s.size();
    std::size_t hi = 1;
    // The search stops at the last row, so an x below it extrapolates along the last pair.
    if (!(s[1] <= x) && N > 2) {
        for (hi = 2; hi < N - 1 && !(s[hi] <= x); ++hi) {
        }
    }
    const std::size_t lo = hi - 1;
    return (u[lo] * (x - s[hi]) + u[hi] * (s[lo] - x)) / (s[lo] - s[hi]);
}
