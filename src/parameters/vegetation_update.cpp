/*
 * Keeps the daily vegetation parameters of the grid cells up to date and moves soil water when the
 * root zone grows or shrinks. With dynamic phenology, a call first adds the step's temperature to
 * a daily mean. When the step ends a day, that mean enters a stack of daily values, the phenology
 * step runs, and the land-use table fills the layer grids. The deepest root depths before and
 * after then rescale the water stores of the cell. Step counter, stack length, looked-up grid
 * indexes and last set root depths persist between calls, so one object must serve the whole run.
 */
#include "parameters/vegetation_update.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "parameters/landuse.h"
#include "parameters/phenology.h"

// Storage and moisture are fractions of their zone's capacity, so amounts of water are products
// such as s * x. The capacity of the root zone scales with its depth, and the zone below gives or
// takes the difference as far as it can.
RootZoneWater MoveRootZoneWater(const RootZoneWater& before, double oldRootDepth,
                                double newRootDepth) {
    RootZoneWater after = before;
    const double x = before.capacity;
    // The tests are negated so that NaN also returns the water unchanged. They also protect the
    // divisions by the old depth and by y below.
    if (!(oldRootDepth > 0.0) || !(newRootDepth > 0.0) || !(x > 0.0)) return after;
    // An unchanged root depth moves nothing: x * d / d need not give x back,
    // and the daily rounding would shift water between the zones.
    if (newRootDepth == oldRootDepth) return after;
    const double y = x * newRootDepth / oldRootDepth;
    const double s = before.storage;
    const double ci = before.inactiveCapacity;
    const double si = before.inactiveMoisture;
    after.capacity = y;
    if (y > x) {
        // With x = 100, ci = 50, y = 120, s = 0.5 and si = 0.8, the root zone gains 20 of capacity
        // holding 16 of water. Its storage becomes 66 / 120 = 0.55 and the zone below keeps a
        // capacity of 30 at an unchanged moisture of 0.8.
        if (y <= ci + x) {
            // The added capacity comes with the water of the zone below.
            after.storage = (s * x + (y - x) * si) / y;
            after.inactiveCapacity = ci - (y - x);
        } else {
            // The zone below is used up; the soil rooted beyond it counts as
            // full, so the root zone keeps the deficit of both zones.
            after.storage = ((s - 1.0) * x + (si - 1.0) * ci + y) / y;
            // With x = 100, ci = 50, y = 200, s = 0.5 and si = 0.8, the deficits are 50 and 10, so
            // the storage above is (200 - 60) / 200 = 0.7.
            after.inactiveCapacity = 0.0;
            after.inactiveMoisture = 1.0;
        }
    } else if (y < x) {
        // The root zone keeps its storage fraction and hands the cut-off part to the zone below,
        // whose moisture becomes the mean weighted by capacity. With x = 100, y = 60, ci = 50, s =
        // 0.5 and si = 0.8, that is (40 + 20) / 90, about 0.67.
        const double capacity = ci + x - y;
        if (capacity > 0.0) after.inactiveMoisture = (si * ci + (x - y) * s) / capacity;
        after.inactiveCapacity = capacity;
    }
    // The unsaturated share times the capacity stays constant. A partition of 0.4 at x = 100
    // leaves 60 unsaturated, so y = 200 gives 0.7; y = 50 would give -0.2, which the clamp raises
    // to 0.
    after.saturatedPartition =
        std::clamp((before.saturatedPartition - 1.0) * x / y + 1.0, 0.0, 1.0);
    return after;
}

namespace {

bool IsCalendarDate(long day, long month, long year) {
    // The month is checked first because it indexes the table of month lengths below.
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long length = month == 2 && leap ? 29 : landuseclass::kMonthLengths[month];
    return day <= length;
}

// The pool grid `gridName` with its data; a missing one ends the run (33).
int RequireDataGrid(const ParameterGridContext& context, const char* gridName) {
    const int index = context.setup.RequireGrid(gridName);
    // A grid can be registered in the pool without data, so finding its index is not enough;
    // callers dereference the data without a further test.
    if (context.setup.GetGridPool()[index].data == nullptr) {
        context.log << "FATAL: " << gridName << " holds no grid data (needed within "
                    << context.setup.GetName() << ")"
                    << "[end-entry]";
        throw kGridMissingFailure;
    }
    return index;
}

void WriteProgressEntry(const ParameterGridContext& context, const StepDate& step,
                        const StepDate& stored) {
    // Intervals below 1 count as 1, which also keeps the modulo below from dividing by zero.
    const long interval = context.setup.GetLogInterval() < 1 ? 1 : context.setup.GetLogInterval();
    const auto shift = static_cast<long>(context.setup.GetIntervalEndShift());
    if (interval == 1) {
        // With an interval of 1 the entry carries the date of the step; with a longer one it
        // carries the stored date, and only if the shifted hour is a multiple of the interval.
        // With a shift of 1 and an interval of 24, a stored hour of 23 is logged.
        context.log << "INFO: " << std::setw(20) << "actual parameters"
                    << " " << step.day << "." << step.month << "." << step.year << " " << step.hour
                    << ". h"
                    << "[end-entry]";
    } else if ((stored.hour + shift) % interval == 0) {
        context.log << "INFO: " << std::setw(20) << "actual parameters"
                    << " " << stored.day << "." << stored.month << "." << stored.year << " "
                    << stored.hour << ". h "
                    << "(time of meteo data)"
                    << "[end-entry]";
    }
}

// The vegetation-period outputs of the pool grids are reset, or written, on
// the land-use table's reset day and write day.
void FlagVegetationPeriodOutput(const ParameterGridContext& context, const StepDate& stored) {
    if (context.landuseTable == nullptr) return;
    // The stored date is whatever the caller holds when no parameter update has replaced it, so it
    // is checked before it is turned into a day of the year.
    if (!IsCalendarDate(stored.day, stored.month, stored.year)) return;
    const int day =
        landuseclass::DayOfYear(static_cast<int>(stored.day), static_cast<int>(stored.month),
                                static_cast<int>(stored.year));
    // Record 0 of the land-use table supplies the reset and write days for all pool grids, while
    // the layers use the reset day of their own land use.
    const landuseclass& header = context.landuseTable[0];
    const bool reset = day == header.GetJDVegetationResetForBalance();
    const bool write = day == header.GetJDVegetationWriteForBalance();
    GridPoolEntry* pool = context.setup.GetGridPool();
    // The walk ends at the first entry without a name, so named entries must follow one another
    // from index 1. The flags are only raised here, not cleared.
    for (int i = 1; i <= kMaxGridIndex && pool[i].name; ++i) {
        if (reset) pool[i].vegPeriodResetPending = 1;
        if (write) pool[i].vegPeriodWritePending = 1;
    }
}

// The date of the step as the requests take it.
struct DayOfStep {
    int dayOfYear;
    int day;
    int month;
    int year;
};

void SetEmptyLayer(const ParameterGridContext& context, const LayerParameterGrids& grids, int layer,
                   int r, int c) {
    // The vegetation duration is not in this list and keeps its value.
    for (LayerGrid kind :
         {kRootDepth, kLeafAreaIndex, kVegetationCoverage, kCanopyResistance,
          kInterceptionResistance, kRoughnessLength, kVegetationStart, kVegetationStop})
        grids.Grid(kind, layer)[r][c] = context.nodata;
}

// The parameters of the day of one layer of land use `lu`; parameters whose
// mask bit is clear come from the user and keep their values. The requests
// share `at`, where the day falls among the land use's sample days.
void SetLayerParameters(const ParameterGridContext& context, const LayerParameterGrids& grids,
                        int layer, int r, int c, const landuseclass& lu, double altitude,
                        const DayOfStep& date, landuseclass::DayPosition& at) {
    DiagnosticsLog& log = context.log;
    const int d = date.dayOfYear;
    const auto cell = [&](LayerGrid kind) -> double& { return grids.Grid(kind, layer)[r][c]; };
    if (lu.UsesInternalParameter(kInternalRootDepth))
        cell(kRootDepth) = lu.RootDepthAt(log, at, d, layer, r, c, altitude);
    if (lu.UsesInternalParameter(kInternalLAI))
        cell(kLeafAreaIndex) = lu.LAIAt(log, at, d, layer, r, c, altitude);
    if (lu.UsesInternalParameter(kInternalVCF))
        cell(kVegetationCoverage) = lu.VCFAt(log, at, d, layer, r, c, altitude);
    if (lu.UsesInternalParameter(kInternalRsc)) {
        cell(kCanopyResistance) =
            lu.RscAt(log, at, date.day, date.month, date.year, d, layer, r, c, altitude);
    }
    if (lu.UsesInternalParameter(kInternalRsInterception)) {
        cell(kInterceptionResistance) =
            lu.RsInterceptionAt(log, at, date.day, date.month, date.year, d, layer, r, c, altitude);
    }
    if (lu.UsesInternalParameter(kInternalZ0))
        cell(kRoughnessLength) = lu.Z0At(log, at, d, layer, r, c, altitude);
    // The reset comes before the two tests below, so the negative start and stop are requested
    // again on the same day. A value that is not negative is then kept until the next reset day; a
    // negative one is requested again at the next update.
    if (d == lu.GetJDVegetationResetForBalance()) {
        cell(kVegetationStart) = -1.0;
        cell(kVegetationStop) = -1.0;
        cell(kVegetationDuration) = 0.0;
    }
    if (cell(kVegetationStart) < 0.0)
        cell(kVegetationStart) = lu.VegetationStartAt(log, at, d, layer, r, c, altitude);
    if (cell(kVegetationStop) < 0.0)
        cell(kVegetationStop) = lu.VegetationStopAt(log, at, d, layer, r, c, altitude);
    // Runs after all assignments, so values supplied by the user pass through it too. The caller
    // reads the root depth back from the grid afterwards and so gets the limited value.
    LimitLayerParameters(grids, layer, r, c);
}

// Depth [m] of the root zone before and after the update: the root depth of
// the deepest layer on each day (the deepest layer can change with the day).
struct RootDepths {
    double before;
    double after;
};

// The depth of each layer of one cell that the update set the day before:
// layer k at depths[k * stride], NaN where there is none yet.
struct SetRootDepths {
    const double* depths;
    std::size_t stride;
};

// The parameters of the day of one valid cell, every layer. The root zone
// before the update is judged by the depths the update set the day before,
// not by the grid, which the permafrost lowers between the updates.
RootDepths SetCellParameters(const ParameterGridContext& context, const LayerParameterGrids& grids,
                             int r, int c, double altitude, const DayOfStep& date,
                             const SetRootDepths& set) {
    const landuseclass* table = context.landuseTable;
    // Index 0 stands for no land use. Albedo and evaporation resistance exist once per cell and
    // follow layer 1 alone.
    const int first = LanduseTableIndex(context.landuseLayers[1][r][c], table);
    // Layer 1's requests and those of the cell share where the day falls.
    landuseclass::DayPosition firstAt;
    if (first != 0) {
        const landuseclass& lu = table[first];
        if (lu.UsesInternalParameter(kInternalAlbedo)) {
            grids.albedo[r][c] =
                lu.AlbedoAt(context.log, firstAt, date.dayOfYear, 1, r, c, altitude);
        }
        if (lu.UsesInternalParameter(kInternalRsEvaporation)) {
            grids.evaporationResistance[r][c] =
                lu.RsEvaporationAt(context.log, firstAt, date.day, date.month, date.year,
                                   date.dayOfYear, 1, r, c, altitude);
        }
    } else {
        grids.albedo[r][c] = context.nodata;
        grids.evaporationResistance[r][c] = context.nodata;
    }
    const auto previous = [&](int k) {
        // Where no depth has been kept, the grid is the fallback, so this must be called for a
        // layer before its new depth is written.
        const double depth = set.depths[static_cast<std::size_t>(k) * set.stride];
        return std::isnan(depth) ? grids.Grid(kRootDepth, k)[r][c] : depth;
    };
    // The old depth starts from layer 1 even if that layer has no land use now. Old depths of 0.3
    // and 1.2 give 1.2 before, and new ones of 0.4 and 1.0 give 1.0 after, if both layers hold a
    // land use.
    RootDepths zone{previous(1), 0.0};
    bool firstValid = false;
    for (int k = 1; k <= grids.layerCount; ++k) {
        const int u =
            LanduseTableIndex(context.landuseLayers[static_cast<std::size_t>(k)][r][c], table);
        if (u == 0) {
            SetEmptyLayer(context, grids, k, r, c);
            continue;
        }
        zone.before = std::max(zone.before, previous(k));
        landuseclass::DayPosition layerAt;
        SetLayerParameters(context, grids, k, r, c, table[u], altitude, date,
                           k == 1 ? firstAt : layerAt);
        const double depth = grids.Grid(kRootDepth, k)[r][c];
        // The first layer with a land use replaces the initial 0.0 instead of being compared with
        // it, so the result is always a depth from a grid.
        zone.after = firstValid ? std::max(zone.after, depth) : depth;
        firstValid = true;
    }
    // Layer 1 counts as the root zone when no layer holds a land use.
    if (!firstValid) zone.after = grids.Grid(kRootDepth, 1)[r][c];
    return zone;
}

}  // namespace

void VegetationParameterUpdate::UpdateVegetationParameters(const ParameterGridContext& context,
                                                           LayerParameterGrids& grids,
                                                           const StepDate& step,
                                                           const SoilModelGrids& soil,
                                                           StepDate& storedDate) {
    // Layers are numbered from 1 and slot 0 is left out, so the vector needs more entries than
    // there are layers.
    const bool layers = grids.layerCount >= 1 &&
                        context.landuseLayers.size() > static_cast<std::size_t>(grids.layerCount);
    if (layers || grids.dynamicPhenology) RequireZoneAndElevation(context);
    // The order matters here: the last step of the day must be in the mean, and the starting
    // depths must be kept, before the end of the day uses the one and replaces the other.
    if (grids.dynamicPhenology) AccumulateTemperature(context, grids);
    if (layers && rootDepthSet.empty()) KeepStartRootDepths(context, grids);
    const PeriodEnds ends = FindPeriodEnds(step, context.setup.GetIntervalEndShift(),
                                           context.daysPerMonth, context.setup.GetEndDateKey());
    if (ends.day) EndOfDay(context, grids, step, soil, storedDate);
    if (layers) CountVegetationDuration(context, grids);
}

// The root depth of every layer and cell as the run starts, before any
// module has stepped: the old depths of the first root-zone move.
void VegetationParameterUpdate::KeepStartRootDepths(const ParameterGridContext& context,
                                                    const LayerParameterGrids& grids) {
    // Rows, columns and layers count from 1, so each dimension has one spare slot. With 2 rows and
    // 3 columns a row takes 4 values and a layer 12; layer 1, row 2, column 3 lies at 12 + 8 + 3 =
    // 23.
    const std::size_t columns = static_cast<std::size_t>(context.ncols) + 1;
    rootDepthLayerStride = (static_cast<std::size_t>(context.nrows) + 1) * columns;
    rootDepthSet.assign((static_cast<std::size_t>(grids.layerCount) + 1) * rootDepthLayerStride,
                        std::numeric_limits<double>::quiet_NaN());
    for (int r = 1; r <= context.nrows; ++r) {
        const RowColumnRange range = ValidColumns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            const std::size_t cell =
                static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(c);
            for (int k = 1; k <= grids.layerCount; ++k) {
                rootDepthSet[static_cast<std::size_t>(k) * rootDepthLayerStride + cell] =
                    grids.Grid(kRootDepth, k)[r][c];
            }
        }
    }
}

void VegetationParameterUpdate::AccumulateTemperature(const ParameterGridContext& context,
                                                      const LayerParameterGrids& grids) {
    GridPoolEntry* pool = context.setup.GetGridPool();
    // Index 0 means not looked up yet. The search succeeds once and its index is reused, while the
    // data pointer is fetched from the pool on each call.
    if (temperatureIndex == 0) {
        const int index = context.setup.FindGrid("temperature", false);
        if (index == 0 || pool[index].data == nullptr) {
            context.log << "FATAL: could not find grid with label \""
                        << "temperature"
                        << "\". \nThis grid must be present (either by interpolating "
                        << "or by reading or as standard grid) for using dynamic phenology"
                        << "[end-entry]";
            throw kPhenologyTemperatureFailure;
        }
        temperatureIndex = index;
    }
    double** temperature = pool[temperatureIndex].data;
    double** zone = pool[1].data;
    double** average = grids.temperatureAverage;
    // A running mean over the steps of the day, whatever their length.
    ++stepsToday;
    // Temperatures of 10 and 14 give 10 with weight 1, then 10 + 4 / 2 = 12. The counter is raised
    // before the parallel loop, so all rows use the same weight.
    const double weight = 1.0 / stepsToday;
    ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
        const RowColumnRange range = ValidColumns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            if (zone[r][c] > context.nodata)
                average[r][c] += (temperature[r][c] - average[r][c]) * weight;
        }
    });
}

void VegetationParameterUpdate::EndOfDay(const ParameterGridContext& context,
                                         LayerParameterGrids& grids, const StepDate& step,
                                         const SoilModelGrids& soil, StepDate& storedDate) {
    WriteProgressEntry(context, step, storedDate);
    // Must run before the daily mean is set to zero further down.
    if (grids.dynamicPhenology) UpdateWeekTemperature(context, grids);
    const bool layers = grids.layerCount >= 1 &&
                        context.landuseLayers.size() > static_cast<std::size_t>(grids.layerCount);
    if (layers && soil.Complete()) {
        // Taken from the stored date before the next line overwrites it with the current step, so
        // phenology works with the earlier date and the parameters with the new one.
        const int phenologyDay =
            SetupDayOfYear(context.daysPerMonth, storedDate.day, storedDate.month);
        storedDate = step;
        if (grids.dynamicPhenology) PhenologyStep(context, grids, phenologyDay, grids.layerCount);
        ParametersOfTheDay(context, grids, step, soil);
    }
    if (grids.dynamicPhenology) {
        double** zone = context.setup.GetGridPool()[1].data;
        ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
            const RowColumnRange range = ValidColumns(context, r);
            for (int c = range.first; c <= range.last; ++c) {
                if (zone[r][c] > context.nodata) grids.temperatureAverage[r][c] = 0.0;
            }
        });
    }
    // Goes together with zeroing the mean: the next step again gets weight 1. Without it the new
    // day would be averaged as a continuation of the old one.
    stepsToday = 0;
    FlagVegetationPeriodOutput(context, storedDate);
}

void VegetationParameterUpdate::UpdateWeekTemperature(const ParameterGridContext& context,
                                                      const LayerParameterGrids& grids) {
    // Counts the days held in the stack until it is full, so that the first days are not divided
    // by the full length.
    if (weekDays < kWeekTemperatureLastLevel) ++weekDays;
    double** zone = context.setup.GetGridPool()[1].data;
    ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
        const RowColumnRange range = ValidColumns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!(zone[r][c] > context.nodata)) continue;
            double* levels = grids.weekTemperatureStack[r][c];
            // Shifts from the oldest level down, so each value is copied before it is overwritten;
            // the oldest one drops out.
            for (int level = kWeekTemperatureLastLevel; level >= 2; --level)
                levels[level] = levels[level - 1];
            levels[1] = grids.temperatureAverage[r][c];
            double sum = 0.0;
            for (int level = 1; level <= kWeekTemperatureLastLevel; ++level) sum += levels[level];
            // The sum covers all levels, so those not yet filled must hold zero. On the third day,
            // daily means of 9, 12 and 15 give 36 / 3 = 12.
            grids.weekTemperature[r][c] = sum / weekDays;
        }
    });
    context.setup.UpdatePoolGrid(grids.weekTemperatureIndex, 1, 0);
}

void VegetationParameterUpdate::ParametersOfTheDay(const ParameterGridContext& context,
                                                   const LayerParameterGrids& grids,
                                                   const StepDate& step,
                                                   const SoilModelGrids& soil) {
    DayOfStep date{0, static_cast<int>(step.day), static_cast<int>(step.month),
                   static_cast<int>(step.year)};
    // Uses the year of the step, unlike the phenology day, which comes from the setup's days per
    // month.
    date.dayOfYear = landuseclass::DayOfYear(date.day, date.month, date.year);
    if (soilCapacityIndex == 0)
        soilCapacityIndex = RequireDataGrid(context, "available_soil_moisture");
    if (soilStorageIndex == 0) soilStorageIndex = RequireDataGrid(context, "soil_storage");
    GridPoolEntry* pool = context.setup.GetGridPool();
    double** zone = pool[1].data;
    double** elevation = pool[2].data;
    double** capacity = pool[soilCapacityIndex].data;
    double** storage = pool[soilStorageIndex].data;
    const std::size_t columns = static_cast<std::size_t>(context.ncols) + 1;
    ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
        const RowColumnRange range = ValidColumns(context, r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!(zone[r][c] > context.nodata)) continue;
            // Points at the cell's slot in the unused layer 0; adding k strides reaches layer k.
            // Threads work on different rows and so write different slots.
            double* set = rootDepthSet.data() + static_cast<std::size_t>(r) * columns +
                          static_cast<std::size_t>(c);
            const RootDepths depths = SetCellParameters(context, grids, r, c, elevation[r][c], date,
                                                        {set, rootDepthLayerStride});
            // Kept only after the cell's update has read the old depths. These become the old
            // depths of the next day's move, whatever happens to the grid in between.
            for (int k = 1; k <= grids.layerCount; ++k)
                set[static_cast<std::size_t>(k) * rootDepthLayerStride] =
                    grids.Grid(kRootDepth, k)[r][c];
            RootZoneWater water;
            water.capacity = capacity[r][c];
            water.storage = storage[r][c];
            water.inactiveCapacity = soil.inactiveFieldCapacity[r][c];
            water.inactiveMoisture = soil.inactiveSoilMoisture[r][c];
            water.saturatedPartition = soil.saturatedSoilPartition[r][c];
            water = MoveRootZoneWater(water, depths.before, depths.after);
            capacity[r][c] = water.capacity;
            storage[r][c] = water.storage;
            soil.inactiveFieldCapacity[r][c] = water.inactiveCapacity;
            soil.inactiveSoilMoisture[r][c] = water.inactiveMoisture;
            soil.saturatedSoilPartition[r][c] = water.saturatedPartition;
            // The old storage gets the moved value as well, so a difference between the two does
            // not contain the shift of water between the zones.
            soil.soilStorageOld[r][c] = water.storage;
        }
    });
}

// Runs on every call with layers, not just at the end of a day, so the duration counts model
// steps: a day of hourly steps adds 24. Coming after the end-of-day work, it already sees a start
// set in the same step.
void VegetationParameterUpdate::CountVegetationDuration(const ParameterGridContext& context,
                                                        const LayerParameterGrids& grids) const {
    double** zone = context.setup.GetGridPool()[1].data;
    const double nodata = context.nodata;
    ForEachRowInParallel(context.log, 1, context.nrows, [&](int r) {
        const RowColumnRange range = ValidColumns(context, r);
        const double* zones = zone[r];
        for (int k = 1; k <= grids.layerCount; ++k) {
            double* duration = grids.Grid(kVegetationDuration, k)[r];
            const double* start = grids.Grid(kVegetationStart, k)[r];
            const double* stop = grids.Grid(kVegetationStop, k)[r];
            for (int c = range.first; c <= range.last; ++c) {
                if (!(zones[c] > nodata)) {
                    duration[c] = nodata;
                } else if (start[c] >= 0.0 && stop[c] <= 0.0) {
                    // Counting needs a start that is not negative and a stop that is not positive;
                    // the stop value -1 set on the reset day therefore means still growing.
                    duration[c] += 1.0;
                }
            }
        }
    });
}
