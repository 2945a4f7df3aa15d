#include "framework/zone_cells.h"

#include <algorithm>

std::vector<int> ZoneCells::GroupBounds(int threads) const {
    const int zoneTotal = static_cast<int>(begins.size()) - 1;
    if (zoneTotal <= 0) return {0, 0};
    const int groups = std::max(1, std::min(threads, zoneTotal));
    const std::size_t total = begins.back();
    std::vector<int> bounds{0};
    int z = 0;
    for (int g = 1; g < groups; ++g) {
        // The group ends at the first zone boundary at or past its share.
        const std::size_t share = total * static_cast<std::size_t>(g) / groups;
        while (z < zoneTotal && begins[static_cast<std::size_t>(z) + 1] <= share) ++z;
        if (z > bounds.back()) bounds.push_back(z);
    }
    bounds.push_back(zoneTotal);
    return bounds;
}
