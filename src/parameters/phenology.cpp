#include "parameters/phenology.h"

#include <algorithm>
#include <cmath>

#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "parameters/landuse.h"

double ForcingRate(double temperature, double baseTemperature) {
    if (!(temperature > baseTemperature)) return 0.0;
    return 28.4 / (1.0 + std::exp(-0.185 * (temperature - baseTemperature - 18.4)));
}

double ChillingUnits(double temperature, double offset1, double maxChilling, double offset2) {
    if (temperature <= offset1 || temperature >= offset2) return 0.0;
    if (temperature <= maxChilling) return (temperature - offset1) / (maxChilling - offset1);
    return (temperature - offset2) / (maxChilling - offset2);
}

int CurrentSampleDay(std::span<const double> sampleDays, int day, double nodata) {
    const int depth = static_cast<int>(sampleDays.size()) - 1;
    int m = 1;
    while (m < depth && sampleDays[m] < day && sampleDays[m] > 0.0 &&
           sampleDays[m + 1] > nodata + 1.0)
        ++m;
    return m;
}

namespace {

bool HasSampleDays(const PhenologyState& state) { return state.sampleDays.size() >= 2; }

// Forcing is summed from `forcingStart` on. A start found after the reset
// day would belong to no season (and block the next one), so from the reset
// day to the year's end no forcing is summed, unless the reset day comes
// before the forcing window opens.
bool InForcingWindow(int day, int forcingStart, int resetDay) {
    return day >= forcingStart && (resetDay <= forcingStart || day < resetDay);
}

// Last sample day the land use and the cell's stack both hold.
int SampleDayLimit(const landuseclass& landuse, const PhenologyState& state) {
    return std::min(landuse.GetSampleDayCount(), static_cast<int>(state.sampleDays.size()) - 1);
}

// Back to the land use's own sample days.
void ResetSampleDays(const landuseclass& landuse, PhenologyState& state) {
    for (int m = 1; m <= SampleDayLimit(landuse, state); ++m)
        state.sampleDays[m] = landuse.GetJulDay(m);
}

// The start found today becomes the current sample day; the sample day
// after it counts its days from the start. A current sample day without a
// successor moves alone.
void StartSampleDays(const landuseclass& landuse, int day, double nodata, PhenologyState& state) {
    if (!HasSampleDays(state)) return;
    const int m = CurrentSampleDay(state.sampleDays, day, nodata);
    state.sampleDays[m] = day;
    if (m + 1 <= SampleDayLimit(landuse, state))
        state.sampleDays[m + 1] = day + landuse.GetJulDay(m + 1);
}

// DynamicPhenology_1 (method 3); also the rule of a land use under its start
// limit, for which `movesSampleDays` (DynamicPhenology_4) moves the sample
// days with the start.
void DynamicPhenology1Day(const landuseclass& lu, int day, double nodata, bool movesSampleDays,
                          PhenologyCell& cell, PhenologyState& state) {
    if (state.start < 0.0 && InForcingWindow(day, lu.GetDP1_t1_dorm(), lu.GetJDReset_TStart())) {
        state.forcingSum += ForcingRate(cell.temperature, lu.GetDP1_T_Bf());
        if (state.forcingSum > lu.GetForcingThresholdStar()) {
            state.start = day;
            if (movesSampleDays) StartSampleDays(lu, day, nodata, state);
        }
    }
    if (day == lu.GetJDReset_TStart()) {
        state.forcingSum = 0.0;
        state.start = -1.0;
        cell.leafFallStart = 0.0;
        if (HasSampleDays(state)) ResetSampleDays(lu, state);
    }
}

// DynamicPhenology_2 (method 4): the forcing threshold follows the chilling
// collected during dormancy.
void DynamicPhenology2Day(const landuseclass& lu, int day, const PhenologyCell& cell,
                          PhenologyState& state) {
    const int t0 = lu.GetDP2_t0_dorm();
    const int t1 = lu.GetDP2_t1_dorm();
    if (state.start < 0.0 && InForcingWindow(day, t1, lu.GetJDReset_TStart())) {
        state.forcingSum += ForcingRate(cell.temperature, lu.GetDP2_T_Bf());
        if (state.forcingSum > state.forcingThreshold) state.start = day;
    }
    if (day >= t0 || day < t1) {
        state.chillingSum += ChillingUnits(cell.temperature, lu.GetDP2_Offset_1(), lu.GetDP2_T_Bc(),
                                           lu.GetDP2_Offset_2());
    }
    if (day == lu.GetJDReset_TStart()) {
        state.forcingSum = 0.0;
        state.start = -1.0;
    }
    if (day == t0 - 1) state.chillingSum = 0.0;
    if (day == t1 - 1)
        state.forcingThreshold =
            lu.GetDP2_Par_a() * std::exp(lu.GetDP2_Par_b() * state.chillingSum);
}

// DynamicPhenology_3 (method 5): each sample day opens when the linear
// degree days reach its forcing threshold, or on its fixed day.
void DynamicPhenology3Day(const landuseclass& lu, int day, double nodata, const PhenologyCell& cell,
                          PhenologyState& state) {
    const double base = lu.GetDP1_T_Bf();
    if (!HasSampleDays(state)) {
        state.forcingSum += std::max(cell.temperature - base, 0.0);
        if (day == 1) state.forcingSum = 0.0;
        return;
    }
    std::span<double> st = state.sampleDays;
    const int n = lu.GetSampleDayCount();
    const int m = CurrentSampleDay(st, day, nodata);
    if (m <= n && day >= lu.GetJulDay(m) && lu.GetForcingThresholdAt(m) > 0.0) {
        st[m] = lu.GetJulDay(m);
        st[0] = lu.GetForcingThresholdAt(m);
    }
    if (cell.temperature > base) state.forcingSum += cell.temperature - base;
    if (st[m] < 0.0) {
        if (m <= n && state.forcingSum >= lu.GetForcingThresholdAt(m)) {
            st[m] = day;
            st[0] = lu.GetForcingThresholdAt(m);
        } else if (m > n && state.forcingSum >= -1.0) {
            st[m] = day;
            st[0] = -1.0;
        }
    }
    if (day == 1) {
        state.forcingSum = 0.0;
        st[0] = 0.0;
        for (int i = 1; i <= SampleDayLimit(lu, state); ++i) {
            const bool fixed = lu.GetForcingThresholdAt(i) < 0.0 || lu.GetJulDay(i) < 2;
            st[i] = fixed ? lu.GetJulDay(i) : -1.0;
        }
    }
}

// Start of leaf fall: sample day DP4_SPSLF moves to today, the one after it
// by the same number of days, and earlier sample days that would now lie
// after it or out of order come just before today.
void MoveLeafFallSampleDay(const landuseclass& lu, int day, PhenologyState& state) {
    const int k = lu.GetDP4_SPSLF();
    const int last = SampleDayLimit(lu, state);
    if (!HasSampleDays(state) || k < 1 || k > last) return;
    std::span<double> st = state.sampleDays;
    if (k + 1 <= last) st[k + 1] += day - st[k];
    st[k] = day;
    for (int x = 1; x < k; ++x) {
        if (st[x] > day || st[x] < 0.0 || st[x] < st[x - 1]) st[x] = day - 1;
    }
}

void LeafFallDay(const landuseclass& lu, int day, PhenologyCell& cell, PhenologyState& state) {
    if (day < lu.GetDP4_t_xs1() || cell.leafFallStart > 0.0 || !(state.start > 0.0)) return;
    if (!cell.coldDaysCounted) {
        cell.coldDaysCounted = true;
        cell.coldDays = cell.weekTemperature < lu.GetDP4_T_xylstop() ? cell.coldDays + 1.0 : 0.0;
    }
    const int k = lu.GetDP4_SPSLF();
    const int n = lu.GetSampleDayCount();
    // A DP4_SPSLF naming no sample day starts leaf fall without moving one.
    const bool noSampleDay = k < 1 || k > n;
    const bool fixedDay = !noSampleDay && day >= lu.GetJulDay(k);
    if (cell.coldDays >= kLeafFallColdDays || noSampleDay || fixedDay) {
        MoveLeafFallSampleDay(lu, day, state);
        cell.leafFallStart = day;
    }
}

// DynamicPhenology_4 (method 6): chilling days set the forcing threshold;
// the 7-day mean temperature starts leaf fall.
void DynamicPhenology4Day(const landuseclass& lu, int day, double nodata, PhenologyCell& cell,
                          PhenologyState& state) {
    const int t0 = lu.GetDP4_t0_dorm();
    const int t1 = lu.GetDP4_t1_dorm();
    if (state.start < 0.0 && InForcingWindow(day, t1, lu.GetJDReset_TStart())) {
        if (cell.temperature >= lu.GetDP4_T1())
            state.forcingSum += cell.temperature - lu.GetDP4_T1();
        if (state.forcingSum > state.forcingThreshold) {
            state.start = day;
            StartSampleDays(lu, day, nodata, state);
        }
    }
    if ((day >= t0 || state.start < 0.0) && cell.temperature <= lu.GetDP4_T0())
        state.chillingSum += 1.0;
    if (day == lu.GetJDReset_TStart()) {
        state.forcingSum = 0.0;
        state.start = -1.0;
        cell.leafFallStart = 0.0;
        if (HasSampleDays(state)) ResetSampleDays(lu, state);
    }
    if (day == t0 - 1) state.chillingSum = 0.0;
    if (day >= t1 - 1 && state.start < 0.0) {
        state.forcingThreshold =
            state.chillingSum > 0.0
                ? lu.GetDP4_Par_a() + lu.GetDP4_Par_b() * std::log(state.chillingSum)
                : lu.GetDP4_Par_a();
    }
    LeafFallDay(lu, day, cell, state);
}

}  // namespace

void PhenologyDay(const landuseclass& landuse, int day, double nodata, PhenologyCell& cell,
                  PhenologyState& state) {
    switch (landuse.GetMethod()) {
        case kDynamicPhenology1:
            DynamicPhenology1Day(landuse, day, nodata, false, cell, state);
            break;
        case kDynamicPhenology2:
            if (landuse.GetPhenologyLimitReached())
                DynamicPhenology1Day(landuse, day, nodata, false, cell, state);
            else
                DynamicPhenology2Day(landuse, day, cell, state);
            break;
        case kDynamicPhenology3:
            DynamicPhenology3Day(landuse, day, nodata, cell, state);
            break;
        case kDynamicPhenology4:
            if (landuse.GetPhenologyLimitReached())
                DynamicPhenology1Day(landuse, day, nodata, true, cell, state);
            else
                DynamicPhenology4Day(landuse, day, nodata, cell, state);
            break;
        default:
            break;
    }
}

void ClearPhenologyLimits(landuseclass* table, int day) {
    if (table == nullptr) return;
    const int count = table[0].GetCode();
    for (int i = 1; i <= count; ++i) {
        landuseclass& lu = table[i];
        if ((lu.GetMethod() == kDynamicPhenology2 && lu.GetDP2_t0_dorm() == day) ||
            (lu.GetMethod() == kDynamicPhenology4 && lu.GetDP4_t0_dorm() == day))
            lu.SetPhenologyLimitReached(false);
    }
}

void PhenologyStep(const ParameterGridContext& context, const LayerParameterGrids& grids, int day,
                   int layerCount) {
    if (!grids.dynamicPhenology || context.landuseTable == nullptr) return;
    RequireZoneAndElevation(context);
    const int layers = std::min(
        {layerCount, grids.layerCount, static_cast<int>(context.landuseLayers.size()) - 1});
    ClearPhenologyLimits(context.landuseTable, day);
    double** zone = context.setup.GetGridPool()[1].data;
    const auto depth = static_cast<std::size_t>(grids.sampleDayDepth) + 1;
    ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
        const RowColumnRange range = ValidColumns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!(zone[r][c] > context.nodata)) continue;
            PhenologyCell cell;
            cell.temperature = grids.temperatureAverage[r][c];
            cell.weekTemperature = grids.weekTemperature[r][c];
            cell.coldDays = grids.weekTemperatureStack[r][c][0];
            cell.leafFallStart = grids.leafFallStart[r][c];
            for (int k = 1; k <= layers; ++k) {
                const auto layer = static_cast<std::size_t>(k);
                const int u =
                    LanduseTableIndex(context.landuseLayers[layer][r][c], context.landuseTable);
                if (u == 0) continue;
                const landuseclass& lu = context.landuseTable[u];
                if (lu.GetMethod() < kDynamicPhenology1 || lu.GetMethod() > kDynamicPhenology4)
                    continue;
                PhenologyState state;
                state.start = grids.Grid(kPhenologyStart, k)[r][c];
                state.forcingSum = grids.Grid(kForcingSum, k)[r][c];
                state.chillingSum = grids.Grid(kChillingSum, k)[r][c];
                state.forcingThreshold = grids.Grid(kForcingThreshold, k)[r][c];
                if (grids.cellSampleDays)
                    state.sampleDays = std::span<double>(grids.sampleDayStacks[layer][r][c], depth);
                PhenologyDay(lu, day, context.nodata, cell, state);
                grids.Grid(kPhenologyStart, k)[r][c] = state.start;
                grids.Grid(kForcingSum, k)[r][c] = state.forcingSum;
                grids.Grid(kChillingSum, k)[r][c] = state.chillingSum;
                grids.Grid(kForcingThreshold, k)[r][c] = state.forcingThreshold;
            }
            grids.weekTemperatureStack[r][c][0] = cell.coldDays;
            grids.leafFallStart[r][c] = cell.leafFallStart;
        }
    });
}
