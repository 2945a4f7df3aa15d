// Ranking of a module's own zones from the pool grid "zonegrid_soilmodel":
// zone indices follow the ascending zone codes.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modules/teilmod.h"

void teilmodellklasse::RankSoilModelZones(ModuleZones& zones) {
    zones = ModuleZones{};
    const int gridIndex = RequireGrid("zonegrid_soilmodel");
    const GridPoolEntry& entry = gridPool[gridIndex];
    zones.grid = entry.data;
    // Processes other than 0 get the grid pointer only; their table and index stay empty and the
    // count 0.
    if (processNumber != 0) return;
    const std::string fileName = entry.fileName.value_or(std::string());
    log << "ranking zones from " << fileName << " for " << name << "[end-entry]";

    // Both ends of a range are included. Both passes must visit the same cells, or pass 2 could
    // meet a code that has no index.
    const auto columnsOf = [&](int row) {
        if (rowColumnRanges == nullptr) return RowColumnRange{1, ncols};
        return rowColumnRanges[row];
    };
    // Zone code of a cell; -1 for nodata. Codes are the values rounded to the
    // nearest integer, in both passes.
    const auto codeOf = [&](double value) -> long {
        if (value == nodataValue) return -1;
        // The upper bound excludes values that would round to 32768, one past the end of `seen`.
        // Infinite values and NaN other than nodata are refused here as well, before lround.
        if (!std::isfinite(value) || value < -0.5 || value >= kMaxZoneCode + 0.5) {
            log << "FATAL: wrong zone index in " << fileName << "!\n Zones have to range from 0 to "
                << kMaxZoneCode << "!"
                << "[end-entry]";
            throw kWrongZoneCode;
        }
        return std::lround(value);
    };

    // Pass 1: every code seen gets the next index.
    std::vector<int> codes;  // by first appearance
    std::vector<int> seen(kMaxZoneCode + 1, 0);
    for (int row = 1; row <= nrows; ++row) {
        if (zones.grid[row] == nullptr) continue;
        const RowColumnRange range = columnsOf(row);
        for (int col = range.first; col <= range.last; ++col) {
            const long code = codeOf(zones.grid[row][col]);
            if (code < 0 || seen[code] != 0) continue;
            if (static_cast<int>(codes.size()) >= kMaxZoneCodes) {
                log << "FATAL: too much zones in " << fileName << ", (max. " << kMaxZoneCodes
                    << "!)"
                    << "[end-entry]";
                throw kTooManyZones;
            }
            codes.push_back(static_cast<int>(code));
            seen[code] = static_cast<int>(codes.size());
            zones.largestCode = std::max(zones.largestCode, static_cast<int>(code));
        }
    }
    // Sorting makes the indices independent of where a code first appears. Cells 7, 3, 7 give the
    // codes 7, 3 and, sorted, 3, 7: code 3 becomes zone 1 and code 7 zone 2. The unused codes 4 to
    // 6 keep index 0.
    std::sort(codes.begin(), codes.end());
    zones.count = static_cast<int>(codes.size());
    zones.table.assign(static_cast<std::size_t>(zones.count) + 1, ZoneRecord{});
    zones.index.assign(static_cast<std::size_t>(zones.largestCode) + 1, 0);
    for (int k = 1; k <= zones.count; ++k) {
        zones.table[k].code = codes[k - 1];
        zones.index[codes[k - 1]] = k;
    }

    // Pass 2: counts and weights.
    for (int row = 1; row <= nrows; ++row) {
        if (zones.grid[row] == nullptr) continue;
        const RowColumnRange range = columnsOf(row);
        for (int col = range.first; col <= range.last; ++col) {
            const long code = codeOf(zones.grid[row][col]);
            if (code < 0) continue;
            ZoneRecord& zone = zones.table[zones.index[code]];
            // Areas are counted in cells here: three cells with weights 1, 1 and 0.5 give 2.5.
            const double weight = relCellArea != nullptr ? relCellArea[row][col] : 1.0;
            zone.cellCount += 1.0;
            zone.area += weight;
            zone.weightSum += weight;
        }
    }
    double total = 0.0;
    for (int k = 1; k <= zones.count; ++k) total += zones.table[k].area;
    // The total is also 0 when all weights are 0; stopping here protects the division below.
    if (zones.count == 0 || total == 0.0) {
        log << "FATAL: all cells in " << fileName << " are NODATA!"
            << "[end-entry]";
        throw kNoValidZoneCell;
    }
    for (int k = 1; k <= zones.count; ++k)
        zones.table[k].relativeArea = zones.table[k].area / total;
    // Record 0 holds the total area instead of a share. With cells of 100 m, a total of 400 gives
    // 4 square kilometres.
    zones.table[0].relativeArea = total * cellsize * cellsize / 1000000.0;
    // This limit is lower than the one of pass 1, so 10001 to 16000 zones are ranked completely
    // and refused only here, with their exact number in the message.
    if (zones.count > kMaxModuleZones) {
        log << "FATAL: too much subbasins (" << zones.count << ") in " << name << " (max. "
            << kMaxModuleZones << "). Ende!"
            << "[end-entry]";
        throw kTooManyZones;
    }
}
