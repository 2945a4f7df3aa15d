// The water the snow module holds and the glaciers give, for a whole-run
// account: the snow of both parts of every cell, the three glacier storages,
// the melt of glacier ice and firn of the step and what the annual update
// moved into the glaciers.
#include <algorithm>

#include "framework/zonalstatistic.h"
#include "snow/snowmod.h"

namespace {

double* RowOf(double** grid, int r) { return grid != nullptr ? grid[r] : nullptr; }

}  // namespace

// Sum over the cells of the model area of w times value(r, c, g).
template <class Value>
double schneemodellklasse::WeightedCellSum(Value value) const {
    if (!IsOn()) return 0.0;
    const double nd = nodataValue;
    double sum = 0.0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* weights = RowOf(relCellArea, r);
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nd) continue;
            const double w = weights != nullptr && weights[c] > zonalstatistic::kWeightThreshold
                                 ? weights[c]
                                 : 1.0;
            const double g = glacierGrid != nullptr ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
            sum += w * value(r, c, g);
        }
    }
    return sum;
}

double schneemodellklasse::SnowCoverWater() const {
    const bool parts = totalOnGlacier != nullptr;
    return WeightedCellSum([&](int r, int c, double g) {
        const double held = snowStorageSolid[r][c] + snowStorageLiquid[r][c];
        if (!parts) return held;
        return (1.0 - g) * held + g * (solidOnGlacier[r][c] + liquidOnGlacier[r][c]);
    });
}

double schneemodellklasse::GlacierStorageWater() const {
    if (glacierGrid == nullptr || Qice_slr.empty()) return 0.0;
    const snow::GlacierSettings& s = glacierSettings;
    const double a[3] = {snow::StorageRecession(s.kice_els), snow::StorageRecession(s.kfirn_els),
                         snow::StorageRecession(s.ksnow_els)};
    std::vector<double> glacierWeight(static_cast<std::size_t>(subbasins.count) + 1, 0.0);
    WeightedCellSum([&](int r, int c, double g) {
        glacierWeight[static_cast<std::size_t>(SubbasinOf(r, c))] += g;
        return 0.0;
    });
    double water = 0.0;
    for (std::size_t j = 1; j < glacierWeight.size(); ++j) {
        water += glacierWeight[j] * (snow::LinearStorageContent(Qice_slr[j], a[0]) +
                                     snow::LinearStorageContent(Qfirn_slr[j], a[1]) +
                                     snow::LinearStorageContent(Qsnow_slr[j], a[2]));
    }
    return water;
}

double schneemodellklasse::StepGlacierMelt() const {
    if (glacierGrid == nullptr) return 0.0;
    return WeightedCellSum([&](int r, int c, double g) {
        return g > 0.0 ? g * (meltFromIce[r][c] + meltFromFirn[r][c]) : 0.0;
    });
}

double schneemodellklasse::GlacierSnowEvaporation() const {
    if (snowEvaporationOnGlacier == nullptr) return 0.0;
    return WeightedCellSum(
        [&](int r, int c, double g) { return g > 0.0 ? g * snowEvaporationOnGlacier[r][c] : 0.0; });
}
