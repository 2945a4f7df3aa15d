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

// The weight w of a cell: its "RelCellArea", 1 without.
double schneemodellklasse::CellWeight(int r, int c) const {
    const double* weights = RowOf(relCellArea, r);
    return weights != nullptr && weights[c] > zonalstatistic::kWeightThreshold ? weights[c] : 1.0;
}

// Sum over the cells of the model area of w times value(r, c, g).
template <class Value>
double schneemodellklasse::WeightedCellSum(Value value) const {
    if (!IsOn()) return 0.0;
    const double nd = nodataValue;
    double sum = 0.0;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nd) continue;
            const double w = CellWeight(r, c);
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

// Per subbasin the area of its glaciers, the sum of w g over its cells.
std::vector<double> schneemodellklasse::SubbasinGlacierAreas() const {
    std::vector<double> areas(static_cast<std::size_t>(subbasins.count) + 1, 0.0);
    if (glacierGrid == nullptr) return areas;
    WeightedCellSum([&](int r, int c, double g) {
        areas[static_cast<std::size_t>(SubbasinOf(r, c))] += CellWeight(r, c) * g;
        return 0.0;
    });
    areas[0] = 0.0;
    return areas;
}

std::vector<double> schneemodellklasse::GlacierStorageWaterOfSubbasins() const {
    if (glacierGrid == nullptr || Qice_slr.empty()) {
        return std::vector<double>(static_cast<std::size_t>(subbasins.count) + 1, 0.0);
    }
    const snow::GlacierSettings& s = glacierSettings;
    const double a[3] = {snow::StorageRecession(s.kice_els, timeStep),
                         snow::StorageRecession(s.kfirn_els, timeStep),
                         snow::StorageRecession(s.ksnow_els, timeStep)};
    // Each subbasin's storages hold their water per unit of its glacier area.
    std::vector<double> water = SubbasinGlacierAreas();
    for (std::size_t j = 1; j < water.size(); ++j) {
        water[j] *= snow::LinearStorageContent(Qice_slr[j], a[0]) +
                    snow::LinearStorageContent(Qfirn_slr[j], a[1]) +
                    snow::LinearStorageContent(Qsnow_slr[j], a[2]);
    }
    return water;
}

double schneemodellklasse::GlacierStorageWater(int subbasin) const {
    const std::vector<double> water = GlacierStorageWaterOfSubbasins();
    if (subbasin != 0) {
        const std::size_t j = static_cast<std::size_t>(subbasin);
        return j < water.size() ? water[j] : 0.0;
    }
    double sum = 0.0;
    for (const double w : water) sum += w;
    return sum;
}

double schneemodellklasse::AnnualUpdateStorageWater(int subbasin) const {
    const std::size_t j = static_cast<std::size_t>(subbasin);
    return j < annualUpdateStorageWater.size() ? annualUpdateStorageWater[j] : 0.0;
}

// From the step's own sums, taken with the shares the step began with
// (an annual update at the end of the step may change them).
template <class Term>
double schneemodellklasse::StepGlacierSum(int subbasin, Term term) const {
    if (glacierGrid == nullptr) return 0.0;
    double sum = 0.0;
    for (std::size_t j = 1; j < glacierStepSums.size(); ++j) {
        if (subbasin == 0 || j == static_cast<std::size_t>(subbasin)) {
            sum += term(glacierStepSums[j]);
        }
    }
    return sum;
}

double schneemodellklasse::StepGlacierMelt(int subbasin) const {
    return StepGlacierSum(subbasin, [](const snow::GlacierStepSums& s) { return s.iceAndFirn; });
}

double schneemodellklasse::StepGlacierStorageInflow(int subbasin) const {
    return StepGlacierSum(subbasin,
                          [](const snow::GlacierStepSums& s) { return s.ice + s.firn + s.snow; });
}

double schneemodellklasse::GlacierSnowEvaporation() const {
    if (snowEvaporationOnGlacier == nullptr) return 0.0;
    return WeightedCellSum(
        [&](int r, int c, double g) { return g > 0.0 ? g * snowEvaporationOnGlacier[r][c] : 0.0; });
}
