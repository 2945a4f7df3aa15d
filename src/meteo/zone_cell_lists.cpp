#include "meteo/zone_cell_lists.h"

#include <algorithm>

namespace interpolation {

std::vector<int> ZoneCellLists::GroupBounds(int threads) const {
    const int zones = static_cast<int>(zoneStart.size()) - 1;
    const int groups = std::max(1, std::min(threads, zones));
    const std::size_t total = zoneStart.back();
    std::vector<int> bounds{0};
    int z = 0;
    for (int g = 1; g < groups; ++g) {
        // The group ends at the first zone boundary at or past its share.
        const std::size_t share = total * static_cast<std::size_t>(g) / groups;
        while (z < zones && zoneStart[z + 1] <= share) ++z;
        if (z > bounds.back()) bounds.push_back(z);
    }
    bounds.push_back(zones);
    return bounds;
}

}  // namespace interpolation
