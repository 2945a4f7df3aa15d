#include "parameters/soil.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>

static_assert(soilclass::kSuctionLadder[soilclass::kLadderLength] == 150.0,
              "the suction ladder has 30 steps up to 150");

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative saturation at suction psi >= 0.
double RelativeSaturation(double alpha, double n, double m, double psi) {
    return std::pow(1.0 / (std::pow(alpha * psi, n) + 1.0), m);
}

// Mualem relative conductivity at relative saturation se.
double RelativeConductivity(double se, double m, double tau) {
    const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    return std::pow(se, tau) * inner * inner;
}

// h with table[h + 1] <= value < table[h] for a table falling with the index
// over 1..last; needs table[last] <= value < table[1].
int FallingBracket(const std::vector<double>& table, double value, int last) {
    int low = 1;
    int high = last;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        if (table[mid] > value) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

// h with table[h] < value <= table[h + 1] for a table rising with the index
// over 1..last; needs table[1] < value <= table[last].
int RisingBracket(const std::vector<double>& table, double value, int last) {
    int low = 1;
    int high = last;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        if (table[mid] < value) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

// Interpolates `table` (entries 0..steps) at the step position x = j + f,
// j = trunc(x); below the table the pair 0, 1 and above it the pair
// steps - 1, steps is used with the same f. The truncated position is
// compared as a double, so no out-of-range value is converted to an index.
double InterpolateSteps(const std::vector<double>& table, int steps, double x) {
    if (std::isnan(x)) {
        return kNaN;
    }
    const double whole = std::trunc(x);
    const double f = x - whole;
    int low = 0;
    if (whole < 0.0) {
        low = 0;
    } else if (whole >= steps) {
        low = steps - 1;
    } else {
        low = static_cast<int>(whole);
    }
    return f * table[low + 1] + (1.0 - f) * table[low];
}

}  // namespace

soilclass::soilclass() = default;

soilclass::soilclass(int soilCode) : code(soilCode) {}

void soilclass::CheckLayer(int layer) const {
    if (layer < 0 || layer > soilLayerCount) {
        throw std::out_of_range("soil layer index out of range");
    }
    const auto size = static_cast<std::size_t>(layer);
    if (theta_sat.size() <= size || theta_res.size() <= size || alpha.size() <= size ||
        Par_n.size() <= size || Par_m.size() <= size || Par_tau.size() <= size) {
        throw std::out_of_range("soil layer without van Genuchten parameters");
    }
}

void soilclass::CheckLayerSpan(std::size_t size, const char* what) const {
    if (size < static_cast<std::size_t>(soilLayerCount) + 1) {
        throw std::invalid_argument(std::string("per-layer array too short: ") + what);
    }
}

const std::vector<double>& soilclass::TableOf(const LayerTables& tables, int layer,
                                              std::size_t entries) {
    if (layer < 0 || static_cast<std::size_t>(layer) >= tables.size() ||
        tables[static_cast<std::size_t>(layer)].size() != entries) {
        throw std::logic_error("soil layer table not built");
    }
    return tables[static_cast<std::size_t>(layer)];
}

void soilclass::BuildSuctionTables(int layer) {
    CheckLayer(layer);
    conductivityTableLength = kLadderLength;
    ladderLength = kLadderLength;
    const auto layers = static_cast<std::size_t>(soilLayerCount) + 1;
    for (LayerTables* tables :
         {&thetaTable, &relativeConductivityTable, &thetaLadder, &suctionLadder}) {
        if (tables->size() < layers) {
            tables->resize(layers);
        }
    }
    const auto index = static_cast<std::size_t>(layer);
    const double thetaS = theta_sat[index];
    const double thetaR = theta_res[index];
    const double a = alpha[index];
    const double n = Par_n[index];
    const double m = Par_m[index];
    const double tau = Par_tau[index];

    std::vector<double>& theta = thetaTable[index];
    std::vector<double>& conductivity = relativeConductivityTable[index];
    std::vector<double>& ladderTheta = thetaLadder[index];
    std::vector<double>& ladderSuction = suctionLadder[index];
    theta.assign(kLadderLength + 1, 0.0);
    conductivity.assign(kLadderLength + 1, 0.0);
    ladderTheta.assign(kLadderLength + 1, 0.0);
    ladderSuction.assign(kSuctionLadder.begin(), kSuctionLadder.end());

    ladderTheta[0] = thetaS;
    theta[0] = thetaS;
    theta[1] = thetaS;
    conductivity[0] = 1.0;  // not used: suction 0
    for (int i = 1; i < kLadderLength; ++i) {
        const double se = RelativeSaturation(a, n, m, kSuctionLadder[i]);
        ladderTheta[i] = thetaR + (thetaS - thetaR) * se;
        theta[i] = ladderTheta[i];
        conductivity[i] = RelativeConductivity(se, m, tau);
    }
    // The last step is residual water content by definition.
    ladderTheta[kLadderLength] = thetaR;
    theta[kLadderLength] = thetaR;
    conductivity[kLadderLength] = 0.0;
}

double soilclass::SuctionAtTheta(int layer, double theta) const {
    const std::vector<double>& ladderTheta = TableOf(thetaLadder, layer, kLadderLength + 1);
    const std::vector<double>& ladderSuction = TableOf(suctionLadder, layer, kLadderLength + 1);
    if (std::isnan(theta)) {
        return kNaN;
    }
    if (theta <= ladderTheta[kLadderLength]) {
        return ladderSuction[kLadderLength];
    }
    if (theta >= ladderTheta[1]) {
        return 0.0;
    }
    const int h = FallingBracket(ladderTheta, theta, kLadderLength);
    const double f = (theta - ladderTheta[h + 1]) / (ladderTheta[h] - ladderTheta[h + 1]);
    return (1.0 - f) * ladderSuction[h + 1] + f * ladderSuction[h];
}

double soilclass::ThetaAtSuction(int layer, double psi) const {
    const std::vector<double>& ladderTheta = TableOf(thetaLadder, layer, kLadderLength + 1);
    const std::vector<double>& ladderSuction = TableOf(suctionLadder, layer, kLadderLength + 1);
    if (std::isnan(psi)) {
        return kNaN;
    }
    if (psi >= ladderSuction[kLadderLength]) {
        return ladderTheta[kLadderLength];
    }
    if (psi <= ladderSuction[1]) {
        return ladderTheta[1];  // no suction below 0: water content at suction 0
    }
    const int h = RisingBracket(ladderSuction, psi, kLadderLength);
    const double step = ladderSuction[h + 1] - ladderSuction[h];
    if (step < 0.001) {
        return ladderTheta[h];
    }
    const double f = (psi - ladderSuction[h]) / step;
    return f * ladderTheta[h + 1] + (1.0 - f) * ladderTheta[h];
}

double soilclass::RelativeConductivityAtTheta(int layer, double thetaA, double thetaB) const {
    const std::vector<double>& theta = TableOf(thetaTable, layer, kLadderLength + 1);
    const std::vector<double>& conductivity =
        TableOf(relativeConductivityTable, layer, kLadderLength + 1);
    if (std::isnan(thetaA) || std::isnan(thetaB)) {
        return kNaN;
    }
    const double w = std::min(thetaA, thetaB);
    if (w < theta[kLadderLength]) {
        return conductivity[kLadderLength];
    }
    if (w >= theta[1]) {
        return 1.0;
    }
    const int h = FallingBracket(theta, w, kLadderLength);
    const double f = (w - theta[h + 1]) / (theta[h] - theta[h + 1]);
    return (1.0 - f) * conductivity[h + 1] + f * conductivity[h];
}

void soilclass::BuildFreezingTables(int layer, double scale) {
    CheckLayer(layer);
    if (freezingSteps < 2 || !(freezingLowerBound < 0.0) || !std::isfinite(scale)) {
        throw std::invalid_argument("freezing tables need 2 steps or more below 0 degC");
    }
    const auto layers = static_cast<std::size_t>(soilLayerCount) + 1;
    for (LayerTables* tables :
         {&liquidFractionTable, &liquidFractionSlopeTable, &freezingOffsetTable}) {
        if (tables->size() < layers) {
            tables->resize(layers);
        }
    }
    const auto index = static_cast<std::size_t>(layer);
    const double a = alpha[index];
    const double n = Par_n[index];
    const double m = Par_m[index];
    const int steps = freezingSteps;
    const double delta = freezingLowerBound / steps;

    std::vector<double>& liquid = liquidFractionTable[index];
    std::vector<double>& slope = liquidFractionSlopeTable[index];
    std::vector<double>& offset = freezingOffsetTable[index];
    liquid.assign(static_cast<std::size_t>(steps) + 1, 0.0);
    slope.assign(static_cast<std::size_t>(steps) + 1, 0.0);
    offset.assign(static_cast<std::size_t>(steps) + 1, 0.0);

    liquid[0] = 1.0;
    slope[0] = 0.0;
    double slopeMax = -std::numeric_limits<double>::infinity();
    double peakTemperature = delta;
    for (int i = 1; i <= steps; ++i) {
        const double temperature = i * delta;
        const double b = std::fabs(temperature * scale * a);
        liquid[i] = RelativeSaturation(a, n, m, std::fabs(temperature * scale));
        slope[i] =
            n * m * a * scale * std::pow(b, n - 1.0) * std::pow(std::pow(b, n) + 1.0, -m - 1.0);
        if (slope[i] > slopeMax) {  // the first of equal maxima
            slopeMax = slope[i];
            peakTemperature = temperature;
        }
    }

    // For each share k/steps of the largest slope: the temperature on the
    // cold side of the peak where the slope has fallen to that share.
    for (int k = 0; k <= steps; ++k) {
        const double target = (static_cast<double>(k) / steps) * slopeMax;
        double found = peakTemperature;
        if (slope[steps] >= target) {
            found = steps * delta;
        } else {
            for (int j = steps - 1; j >= 1; --j) {
                if (slope[j] >= target) {
                    const double f = (target - slope[j + 1]) / (slope[j] - slope[j + 1]);
                    found = delta * (f * j + (1.0 - f) * (j + 1));
                    break;
                }
            }
        }
        // The two sloped pieces meet at 1.3 times the peak temperature.
        if (found >= peakTemperature) {
            offset[k] = 0.0;
        } else if (found >= 1.2999999999999998 * peakTemperature) {
            offset[k] = 0.5 * (found - peakTemperature);
        } else {
            offset[k] = found - 1.15 * peakTemperature;
        }
    }
}

double soilclass::FreezingOffsetAt(int layer, double relativeSaturation) const {
    const std::vector<double>& offset =
        TableOf(freezingOffsetTable, layer, static_cast<std::size_t>(freezingSteps) + 1);
    const double x = relativeSaturation * freezingSteps;
    if (std::isnan(x)) {
        return kNaN;
    }
    const double whole = std::trunc(x);
    if (whole < 0.0) {
        return std::fabs(offset[0]);
    }
    if (whole >= freezingSteps) {
        return std::fabs(offset[static_cast<std::size_t>(freezingSteps)]);
    }
    const int j = static_cast<int>(whole);
    const double f = x - whole;
    return std::fabs((1.0 - f) * offset[j] + f * offset[j + 1]);
}

double soilclass::OffsetTemperature(int layer, double temperature, double theta) const {
    const auto index = static_cast<std::size_t>(layer);
    const double saturation = (theta - theta_res[index]) / (theta_sat[index] - theta_res[index]);
    return temperature + FreezingOffsetAt(layer, saturation);
}

double soilclass::FreezingTableAt(const std::vector<double>& table, double temperature) const {
    return InterpolateSteps(table, freezingSteps, temperature * freezingSteps / freezingLowerBound);
}

void soilclass::LiquidFractions(std::span<double> out, std::span<const double> temperature,
                                std::span<const double> theta) const {
    if (temperature.empty()) {
        return;
    }
    CheckLayerSpan(out.size(), "out");
    CheckLayerSpan(temperature.size(), "temperature");
    CheckLayerSpan(theta.size(), "theta");
    const auto entries = static_cast<std::size_t>(freezingSteps) + 1;
    for (int i = 1; i <= soilLayerCount; ++i) {
        CheckLayer(i);
        const double t = temperature[i];
        if (t > 0.0) {
            out[i] = 1.0;
        } else if (t <= freezingLowerBound) {
            out[i] = 0.0;
        } else {
            const double shifted = OffsetTemperature(i, t, theta[i]);
            out[i] = shifted >= 0.0
                         ? 1.0
                         : FreezingTableAt(TableOf(liquidFractionTable, i, entries), shifted);
        }
    }
}

void soilclass::LiquidFractionSlopes(std::span<double> out, std::span<const double> temperature,
                                     std::span<const double> theta) const {
    if (temperature.empty()) {
        return;
    }
    CheckLayerSpan(out.size(), "out");
    CheckLayerSpan(temperature.size(), "temperature");
    CheckLayerSpan(theta.size(), "theta");
    const auto entries = static_cast<std::size_t>(freezingSteps) + 1;
    for (int i = 1; i <= soilLayerCount; ++i) {
        CheckLayer(i);
        const double t = temperature[i];
        if (t > 0.0 || t < freezingLowerBound) {
            out[i] = 0.0;
        } else {
            const double shifted = OffsetTemperature(i, t, theta[i]);
            out[i] = shifted >= 0.0
                         ? 0.0
                         : FreezingTableAt(TableOf(liquidFractionSlopeTable, i, entries), shifted);
        }
    }
}

void soilclass::FrozenConductivities(std::span<double> out, std::span<const double> liquidFraction,
                                     std::span<const double> theta,
                                     std::span<const double> reference) const {
    CheckLayerSpan(out.size(), "out");
    CheckLayerSpan(ksat.size(), "ksat");
    if (liquidFraction.empty()) {
        for (int i = 1; i <= soilLayerCount; ++i) {
            out[i] = ksat[i];
        }
        return;
    }
    CheckLayerSpan(liquidFraction.size(), "liquidFraction");
    CheckLayerSpan(theta.size(), "theta");
    CheckLayerSpan(reference.size(), "reference");
    for (int i = 1; i <= soilLayerCount; ++i) {
        double filling = theta[i] / reference[i];
        if (!(filling > 0.0)) {
            filling = 0.001;
        } else if (filling > 1.0) {
            filling = 1.0;
        }
        const double w = std::min(theta[i], 1.0);
        double k = RelativeConductivityAtTheta(i, w, w) * ksat[i];
        if (!(k > 0.0)) {
            k = 1e-23;
        }
        const double frozen = filling * (1.0 - liquidFraction[i]);
        out[i] = std::exp(std::log(k) * (1.0 - frozen) + frozen * logKMinFrozenSoil);
    }
}

void soilclass::LayerHeatCapacities(std::span<const double> temperature, std::span<double> out,
                                    std::span<const double> share, std::span<const double> extra,
                                    std::span<const double> weight, double factor,
                                    double liquidValue, double valueAt0,
                                    double valueAtMinus20) const {
    CheckLayerSpan(temperature.size(), "temperature");
    CheckLayerSpan(out.size(), "out");
    CheckLayerSpan(share.size(), "share");
    CheckLayerSpan(extra.size(), "extra");
    CheckLayerSpan(weight.size(), "weight");
    CheckLayerSpan(DryDensity.size(), "DryDensity");
    CheckLayerSpan(DryHeatCapacity.size(), "DryHeatCapacity");
    for (int i = 1; i <= soilLayerCount; ++i) {
        const double t = temperature[i];
        double frozenValue = valueAt0;
        if (t < -20.0) {
            frozenValue = valueAtMinus20;
        } else if (t < 0.0) {
            frozenValue = (t / 20.0 + 1.0) * valueAt0 + (t / -20.0) * valueAtMinus20;
        }
        out[i] = DryDensity[i] * DryHeatCapacity[i] +
                 (share[i] * liquidValue + frozenValue * (1.0 - share[i])) * weight[i] * factor +
                 extra[i];
    }
}

void soilclass::AllocateLayerArrays(int layers) {
    soilLayerCount = layers;
    const auto size = static_cast<std::size_t>(layers) + 1;
    for (LayerArray* values : {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha}) {
        values->assign(size, 0.0);
    }
    Par_tau.assign(size, 0.5);
    k_recession.assign(size, 1.0);
    DryHeatCapacity.assign(size, -1.0);
    DryDensity.assign(size, -1.0);
    DryThermalConduct.assign(size, -1.0);
}

void soilclass::BuildAllTables() {
    conductivityTableLength = kLadderLength;
    ladderLength = kLadderLength;
    for (int layer = 0; layer <= soilLayerCount; ++layer) {
        BuildSuctionTables(layer);
        BuildFreezingTables(layer, kFreezingSuctionPerKelvin);
    }
}

void soilclass::ReduceConductivityWithDepth() {
    int layer = 0;
    double depth = 0.0;              // middle of the layer below the surface [m]
    double previousThickness = 0.0;  // of the layer above [m]
    for (int horizon = 1; horizon <= horizonCount; ++horizon) {
        double horizonDepth = 0.0;  // middle of the layer below the top of its horizon [m]
        for (int k = 1; k <= horizonLayerCounts[horizon]; ++k) {
            ++layer;
            const double t = thickness[layer];
            depth = layer == 1 ? 0.5 * t : depth + 0.5 * previousThickness + 0.5 * t;
            horizonDepth = k == 1 ? 0.5 * t : horizonDepth + 0.5 * previousThickness + 0.5 * t;
            previousThickness = t;
            if (depth > MaxInterflowDepth) {
                return;  // this and all deeper layers keep their conductivity
            }
            ksat[layer] *= std::pow(k_recession[layer], horizonDepth);
        }
    }
}
