// The potential evapotranspiration step of the evapotranspiration module:
// clear-sky and exposition-corrected global radiation, relative sunshine,
// cloudiness, the day/night temperatures of long steps, and the potential
// transpiration, interception and soil evaporation per vegetation layer
// (Penman-Monteith) or the potential evapotranspiration of Hamon, Wendling
// or Haude.
#include <cmath>
#include <limits>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_cells.h"
#include "parameters/multilayer_landuse.h"
#include "water/etpetr.h"
#include "water/evapotranspiration_kernels.h"
#include "water/penman_monteith.h"

namespace {

// In minutes, like timeStep. Steps above it split the day temperature by the amplitude, and steps
// below it average sunshine over the daylight run. A step of exactly 720 does neither:
// RadiationOfCell then stores the step's own sunshine.
constexpr double kNightTemperatureStep = 720.0;
// Indexed by NodataKind when EndPotentialStep writes its warnings, so the order of the names must
// match the enum below.
constexpr const char* kNodataNames[] = {"temperature", "relative humidity", "vapour pressure",
                                        "wind speed",  "radiation",         "sunshine duration"};
enum NodataKind : int { kTemperature, kHumidity, kVapour, kWind, kRadiation, kSunshine };

// A NaN passes through unchanged, because both comparisons are false for it.
double Bounded(double x, double low, double high) { return x < low ? low : (x > high ? high : x); }

// The monthly tables are read for months 1..12 only; a run without dates
// (-9999) reads January.
int TableMonth(long month) { return month < 1 ? 1 : (month > 12 ? 12 : static_cast<int>(month)); }

}  // namespace

// Sets up the bookkeeping for an input grid that the step overwrites with its own result. The grid
// itself stays the caller's; two arrays of the same size remember the input value and the value
// last written over it.
void verdunstungsmodellklasse::MakeInPlaceGrid(InPlaceGrid& g, double** grid) {
    g.grid = grid;
    g.original = matrix(1, nrows, 1, ncols, 0);
    g.written = matrix(1, nrows, 1, ncols, 0);
    // NaN compares unequal to everything, itself included, so the first OriginalValue call for a
    // cell takes the grid's value as fresh input.
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g.written[r][c] = none;
}

// Tells input from own output by comparing the grid with the value last written there. Input 10 is
// remembered as 10; after WriteChanged has put 13 in the grid, the next step finds 13 == 13 and
// gets 10 back. If new input 12 has arrived meanwhile, 12 replaces the remembered value. Without
// this a correction would be applied again on top of itself in each step.
double verdunstungsmodellklasse::OriginalValue(InPlaceGrid& g, int r, int c) {
    const double value = g.grid[r][c];
    if (value == g.written[r][c]) return g.original[r][c];
    g.original[r][c] = value;
    return value;
}

// Stores the same double twice, so that the exact comparison in OriginalValue holds. Call
// OriginalValue for the cell first, as the input value is lost from the grid here.
void verdunstungsmodellklasse::WriteChanged(InPlaceGrid& g, int r, int c, double value) {
    g.grid[r][c] = value;
    g.written[r][c] = value;
}

// Runs in a fixed order: the step-wide values, then the rows, then in response-unit mode the
// copies from the masters, then the zonal statistics, and last the closing of the outputs. The
// rows read the step-wide members while they may run in parallel, so these must be complete before
// the first row starts.
void verdunstungsmodellklasse::PotentialEvapotranspirationStep(long hour, long day, long month,
                                                               long year) {
    if (flowControl <= 0 || gridPool == nullptr) return;
    BeginPotentialStep(hour, day, month, year);
    // One counter record per row, so that rows running side by side do not add to the same
    // counters. Rows count from 1, hence the extra element; EndPotentialStep sums them up.
    std::vector<NodataCounts> nodata(static_cast<std::size_t>(nrows) + 1, NodataCounts{});
    // The row record lives on the stack of the call, so parallel rows share none of it. The Penman
    // layers are set up for that method alone; the other methods leave them empty.
    const auto cells = [&](int r) {
        PotentialRow row;
        SetUpPotentialRow(r, row);
        if (method == kPenmanMonteith) SetUpPenmanLayers(r, row);
        PotentialCells(row, nodata[r]);
    };
    const std::vector<ZoneCells::Source> sources = PotentialStatisticsSources();
    // In response-unit mode the member cells count with their masters' values.
    const ZoneCells* statisticsCells =
        sources.empty() ? nullptr : &ActiveZoneCells(*sources[0].file);
    const int sourceCount = static_cast<int>(sources.size());
    const bool parallel = RowsWorthParallel(firstRow, lastRow);
    if (masterResponseUnitGrid == nullptr) {
        // The rows and then their statistics in one region.
        RunRowTeam(parallel, [&](RowTeam& team) {
            team.ForEachRow(firstRow, lastRow, cells);
            if (statisticsCells != nullptr)
                statisticsCells->AddSources(sources.data(), sourceCount, team);
        });
    } else {
        // Here the rows cannot share a region with the statistics: PotentialCell computes just the
        // cells that carry a unit, and the copy to the member cells has to come between the two.
        ForEachRowInParallel(firstRow, lastRow, cells);
        std::vector<double**> grids;
        // Layer 0, the totals, is copied along with the single layers.
        for (int l = 0; l <= layerCount; ++l) {
            grids.push_back(potTranspiration[l].data);
            grids.push_back(potInterceptionEvap[l].data);
        }
        grids.insert(grids.end(),
                     {potentialEvaporation.data, correctedRadiation.data, cloudiness.data});
        // Must follow the last computed row and precede AddSources, or the statistics would read
        // member cells that do not yet hold their master's values.
        CopyFromMasters(grids);
        if (statisticsCells != nullptr)
            statisticsCells->AddSources(sources.data(), sourceCount, parallel);
    }
    EndPotentialStep(hour, day, month, year, nodata);
}

void verdunstungsmodellklasse::BeginPotentialStep(long hour, long day, long month, long year) {
    // The sun and the daylight split see the hour shifted to local time;
    // the outputs get the plain hour again (EndPotentialStep).
    stepHour = static_cast<long>(static_cast<double>(hour) + timeShift);
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteProgressLine("pot. evaptranspir.", hour, day, month, year);
    // Read by PrepareAmplitude further down, so it has to be set before that call.
    dayOfYear = DayOfYear(day, month);
    for (int l = 0; l <= layerCount; ++l) {
        potTranspirationStats[l].file->BeginStep();
        potInterceptionStats[l].file->BeginStep();
    }
    potentialEvaporationStats.file->BeginStep();
    correctedRadiationStats.file->BeginStep();
    cloudinessStats.file->BeginStep();
    // Gives the day and night fractions that nightStep, PrepareDaylight and AccumulateSunshineRuns
    // below decide by, so it runs before them.
    ComputeDaylightFraction();
    // Hamon and Haude use no radiation and are therefore treated as night whatever the hour:
    // RadiationOfCell then writes corrected radiation 0 and cloudiness 0.5 and skips the clear-sky
    // work. For the other methods a step with less than 5 percent daylight counts as night.
    nightStep = daylight.allNight != 0 || daylight.dayFraction < 0.05 || method == kHamon ||
                method == kHaude;
    PrepareDaylight(month, day);
    if (timeStep < kNightTemperatureStep) AccumulateSunshineRuns();
    if (method == kPenmanMonteith && timeStep > kNightTemperatureStep) PrepareAmplitude(day, month);
    // Allocated once, at the first Penman-Monteith step, with one memo per layer, row and column,
    // and kept over the steps. It has to happen here, before the rows start, because they take
    // pointers into the vector that a later resize would invalidate.
    if (method == kPenmanMonteith && layerMemos.empty() && lastRow >= firstRow) {
        layerMemos.resize(static_cast<std::size_t>(layerCount) *
                          static_cast<std::size_t>(lastRow - firstRow + 1) *
                          static_cast<std::size_t>(ncols));
    }
    // The monthly factors are taken as mid-month values and interpolated to the day. Day 1 lies
    // between day -15 (the month before) and day 15 (this month), 16/30 of the way. January reads
    // entry 0 and December entry 13, so the table needs both beside 1 to 12.
    if (method == kHamon) {
        const int m = TableMonth(month);
        hamonFactorOfDay = day > 15
                               ? InterpolateLinear(16.0, hamonFactors[m], daysPerMonth[m] + 16.0,
                                                   hamonFactors[m + 1], static_cast<double>(day))
                               : InterpolateLinear(-15.0, hamonFactors[m - 1], 15.0,
                                                   hamonFactors[m], static_cast<double>(day));
    }
}

// Cuts the step's daylight into slices of about an hour and stores the sine of the sun's elevation
// at the middle of each, once for the whole area. The cells then derive their clear-sky radiation
// from these shared values.
void verdunstungsmodellklasse::PrepareDaylight(long month, long day) {
    // Reset first, so that each early return below leaves 0 and the cells skip the clear-sky
    // radiation instead of using slices of an earlier step.
    subIntervalCount = 0;
    // With sunshine and radiation both given, the cells need no clear-sky value: the relative
    // radiation follows from the sunshine and the amount from the measurement.
    const bool bothGiven = sunshineGrid != nullptr && radiationGrid != nullptr;
    if (nightStep || bothGiven) return;
    const double hours = timeStep / 60.0 * daylight.dayFraction;
    // Subtracting 0.001 keeps rounding noise from adding a slice: 12.0000001 hours give 12 slices,
    // while 12.3 hours give 13 slices of about 0.946 hours. Daylight of 0.001 hours or less gives
    // none.
    const int n = static_cast<int>(std::ceil(hours - 0.001));
    if (n < 1) return;
    // As many sub-intervals as the step's daylight needs, also beyond 24.
    if (static_cast<int>(solarElevationSines.size()) < n)
        solarElevationSines.resize(static_cast<std::size_t>(n));
    subIntervalCount = n;
    subIntervalHours = hours / n;
    // Hour at which the daylight within the step begins: the end of the step, less its length,
    // plus the dark hours before sunrise.
    const double start = static_cast<double>(stepHour) + static_cast<double>(stepMinute) / 60.0 +
                         minToIntEndHours - timeStep / 60.0 + daylight.darkBefore;
    // The sun is taken at the middle of each slice: with a start at 8 and slices of one hour, the
    // first is evaluated at 8.5.
    for (int i = 0; i < n; ++i) {
        double azimuth = 0.0;
        double elevation = 0.0;
        ComputeSolarPosition(day, month, azimuth, elevation, latitude, longitude,
                             start + (i + 0.5) * subIntervalHours);
        // The cosine of the zenith angle, which equals the sine of the elevation.
        solarElevationSines[static_cast<std::size_t>(i)] = std::cos(pi / 2.0 - elevation);
    }
    // The argument approximates the days since about 21 December: 21 December gives 21 + 10 +
    // 335.5 = 366.5, a cosine near 1, and 21 June gives 183.5, a cosine near -1. The amplitude is
    // thus added in full in midwinter and subtracted in full in midsummer.
    transmissivityOfDay =
        transmissivityMean +
        transmissivityAmplitude * std::cos((day + 10 + (month - 1) * 30.5) * 2.0 * pi / 365.0);
    // Formed once per step because ClearSkyRadiation takes the logarithm for each cell. The
    // transmissivity must be above 0 for it to be finite.
    logTransmissivityOfDay = std::log(transmissivityOfDay);
}

// Hourly steps: the mean relative sunshine of a day's daylight steps is what
// the night steps after them use.
void verdunstungsmodellklasse::AccumulateSunshineRuns() {
    double** ssd = sunshineAccumulator.data;
    if (daylight.dayFraction > 0.05) {
        // The first daylight step after darkness clears the sums. This runs before the cells,
        // which add their sunshine in RadiationOfCell, so the count of 1 already includes the
        // present step.
        if (inDaylight == 0) {
            ForEachRowInParallel(firstRow, lastRow, [&](int r) {
                for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c)
                    if (IsActiveCell(r, c)) ssd[r][c] = 0.0;
            });
            daylightStepCount = 1;
            inDaylight = 1;
        } else {
            ++daylightStepCount;
        }
    } else if (inDaylight != 0) {
        // The first dark step turns the sums into means in place: 0.2, 0.6 and 0.7 over three
        // steps give 1.5 / 3 = 0.5. Clearing inDaylight afterwards keeps the following dark steps
        // from dividing the mean again.
        const int count = daylightStepCount;
        ForEachRowInParallel(firstRow, lastRow, [&](int r) {
            // A count below 1 gives a middling 0.5 instead of a division by zero.
            for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c)
                if (IsActiveCell(r, c)) ssd[r][c] = count < 1 ? 0.5 : ssd[r][c] / count;
        });
        inDaylight = 0;
    }
}

// Interpolates the monthly temperature amplitude to the day, between points near mid-month. As
// with the Hamon factors, January reaches back to entry 0 and December on to entry 13.
void verdunstungsmodellklasse::PrepareAmplitude(long day, long month) {
    const int m = TableMonth(month);
    const double d = static_cast<double>(day);
    amplitudeOfDay =
        day > 15
            ? InterpolateLinear(16.0, monthlyAmplitudes[m], daysPerMonth[m] + 15.0,
                                monthlyAmplitudes[m + 1], d)
            : InterpolateLinear(-15.5, monthlyAmplitudes[m - 1], 15.0, monthlyAmplitudes[m], d);
    // Largest at the turn of the year and smallest at midsummer for a positive variability.
    // SplitDayTemperature adds it to the day's fraction and takes it from the night's.
    annualAmplitudeTerm = std::cos(2.0 * pi * dayOfYear / 365.0) * annualVariability;
}

// The inputs a cell's nodata is looked for in, and what each counts as.
void verdunstungsmodellklasse::SetUpNodataChecks(PotentialRow& row) const {
    // Up to eight checks can be entered: three temperatures, one humidity input, wind, two
    // radiations and sunshine. The array in the row record must have room for them.
    row.nodataCheckCount = 0;
    const auto check = [&](const double* values, NodataKind kind) {
        if (values == nullptr) return;
        row.nodataChecks[static_cast<std::size_t>(row.nodataCheckCount++)] = {values, kind};
    };
    check(row.temperatureDay, kTemperature);
    // The grids are compared by address: where two inputs are the same grid, a missing value in it
    // must be counted once, not twice.
    if (temperatureNight != temperatureDay) check(row.temperatureNight, kTemperature);
    if (haudeTemperature != temperatureDay) check(row.haudeTemperature, kTemperature);
    // The humidity input the method uses: vapour pressure before relative
    // humidity, except for Haude.
    const bool vapourUsed =
        vapourPressureGrid != nullptr && (method != kHaude || humidityGrid == nullptr);
    // Haude reads the vapour pressure just when no relative humidity is given, as OneFormulaCell
    // does. A gap in the input that the method leaves unread therefore does not set the cell to 0.
    if (vapourUsed) {
        check(row.vapourPressure, kVapour);
    } else {
        check(row.humidity, kHumidity);
    }
    check(row.windSpeed, kWind);
    check(row.radiation, kRadiation);
    if (globalRadiationGrid != radiationGrid) check(row.globalRadiation, kRadiation);
    check(row.sunshine, kSunshine);
}

bool verdunstungsmodellklasse::HasNodataInput(const PotentialRow& row, int c,
                                              NodataCounts& nodata) const {
    const double none = nodataValue;
    bool missing = false;
    // Goes on after the first hit, so that a cell lacking both wind and sunshine shows up in both
    // counts and the warnings name each missing input.
    for (int i = 0; i < row.nodataCheckCount; ++i) {
        const PotentialRow::NodataCheck& check = row.nodataChecks[static_cast<std::size_t>(i)];
        if (check.values[c] == none) {
            ++nodata[static_cast<std::size_t>(check.kind)];
            missing = true;
        }
    }
    return missing;
}

// Gives layer 0 and all the land-use layers the same potential value. The real transpiration is
// set to 0 whatever the value, so that nothing of the last step remains in it.
void verdunstungsmodellklasse::SetCellPotentials(int r, int c, double value) {
    for (int l = 0; l <= layerCount; ++l) {
        potTranspiration[l].data[r][c] = value;
        potInterceptionEvap[l].data[r][c] = value;
        realTranspiration[l].data[r][c] = 0.0;
    }
}

void verdunstungsmodellklasse::SetUpPotentialRow(int r, PotentialRow& row) {
    // An absent optional grid becomes a null row pointer, and the cell code tests the pointer to
    // choose its formula. Wind speed, soil resistance and elevation are read without such a test
    // by PenmanMonteithCell, so that method needs them.
    const auto rowOf = [r](double** grid) -> double* {
        return grid != nullptr ? grid[r] : nullptr;
    };
    row.r = r;
    row.zone = zoneGrid[r];
    row.regions = rowOf(instanceRegions);
    row.masterUnits = rowOf(masterResponseUnitGrid);
    row.temperatureDay = rowOf(temperatureDay);
    row.temperatureNight = rowOf(temperatureNight);
    row.haudeTemperature = rowOf(haudeTemperature);
    row.elevation = rowOf(elevationGrid);
    row.windSpeed = rowOf(windSpeedGrid);
    row.soilResistance = rowOf(soilEvaporationResistance);
    row.vapourPressure = rowOf(vapourPressureGrid);
    row.humidity = rowOf(humidityGrid);
    row.airPressure = rowOf(airPressureGrid);
    row.radiation = rowOf(radiationGrid);
    row.globalRadiation = rowOf(globalRadiationGrid);
    row.sunshine = rowOf(sunshineGrid);
    row.netRadiation = rowOf(netRadiationGrid);
    row.radiationCorrection = rowOf(radiationCorrection);
    row.albedo = rowOf(albedoGrid);
    // Both lake pointers are set together or not at all. RadiationOfCell relies on this: it tests
    // the lake codes alone before it reads the ponding.
    const bool lakes = lakeFlowControl != 0 && lakeCodes != nullptr && pondingGrid != nullptr;
    row.lakeCodes = lakes ? lakeCodes[r] : nullptr;
    row.ponding = lakes ? pondingGrid[r] : nullptr;
    row.sunshineAccumulator = sunshineAccumulator.data[r];
    row.correctedRadiation = correctedRadiation.data[r];
    row.cloudiness = cloudiness.data[r];
    row.realEvaporation = realEvaporation.data[r];
    row.snowEvaporation = snowEvaporation.data[r];
    // The three pointers to layer 0 receive the cell totals of Penman-Monteith; the single layers
    // have their own pointers in row.layers.
    row.potTranspiration = potTranspiration[0].data[r];
    row.potInterception = potInterceptionEvap[0].data[r];
    row.realTranspiration = realTranspiration[0].data[r];
    row.potentialEvaporation = potentialEvaporation.data[r];
    // Has to come last, as it collects the row pointers set above.
    SetUpNodataChecks(row);
}

void verdunstungsmodellklasse::SetUpPenmanLayers(int r, PotentialRow& row) {
    // These terms depend on the length of the part and not on the cell, so they are formed once
    // per row and handed to the layer kernel.
    row.nightTerms = penman_monteith::TermsOfPart(daylight.nightFraction, timeStep);
    row.dayTerms = penman_monteith::TermsOfPart(daylight.dayFraction, timeStep);
    // The land use of layer 0 selects the entry of the multilayer table. With a single layer or no
    // table the pointer is null and CanopyTermsOfCell returns its defaults.
    row.multilayerLanduse = layerCount > 1 && multilayerTable != nullptr ? landuse[0][r] : nullptr;
    row.layers.resize(static_cast<std::size_t>(layerCount));
    // Layers count from 1 in the grids and from 0 in the vector, so layer k is kept at index k -
    // 1.
    for (int k = 1; k <= layerCount; ++k) {
        PenmanLayerRow& layer = row.layers[static_cast<std::size_t>(k - 1)];
        layer.landuse = landuse[k][r];
        layer.leafAreaIndex = leafAreaIndex[k][r];
        layer.cover = vegetationCover[k][r];
        layer.canopyResistance = canopyResistance[k][r];
        layer.interceptionResistance = interceptionResistance[k][r];
        layer.roughness = roughnessLength[k][r];
        layer.potTranspiration = potTranspiration[k].data[r];
        layer.potInterception = potInterceptionEvap[k].data[r];
        layer.realTranspiration = realTranspiration[k].data[r];
        // Points at the memo of column 1; the cell loop adds c - 1 to reach its own.
        layer.memo = LayerMemoOf(k, r, 1);
    }
}

// Inlined into the cell, so that its record stays in registers.
[[gnu::always_inline]] inline verdunstungsmodellklasse::CellRadiation
verdunstungsmodellklasse::RadiationOfCell(const PotentialRow& row, int c, double t) {
    const int r = row.r;
    CellRadiation x;
    // A cell is open water while it has a lake code and water stands on it; a lake cell fallen dry
    // keeps the albedo of its land use.
    x.openWater = row.lakeCodes != nullptr && row.lakeCodes[c] > 0.0 && row.ponding[c] > 0.0;
    x.albedo = x.openWater ? openWaterAlbedo : (row.albedo != nullptr ? row.albedo[c] : 0.0);
    const double* shortwave = row.globalRadiation != nullptr ? row.globalRadiation : row.radiation;
    const auto& cr = radiationCoefficients;
    // A dark step takes its sunshine from the accumulator, which by then holds the mean of the
    // past daylight steps, or with long steps the value of the last daylight one. The accumulator
    // is read and not changed here.
    if (nightStep) {
        x.sunshine = row.sunshineAccumulator[c];
        row.correctedRadiation[c] = 0.0;
        row.cloudiness[c] = 0.5;
        if (row.netRadiation != nullptr) x.netRadiation = row.netRadiation[c];
        return x;
    }
    double rg0 = 0.0;
    const int n = subIntervalCount;
    // The middle slice stands for the highest sun of the step. Below a sine of 0.017, roughly one
    // degree of elevation, the clear-sky radiation stays 0, which also avoids dividing the
    // measurement by a tiny value further down.
    if (n > 0 && solarElevationSines[static_cast<std::size_t>(n / 2)] > 0.017) {
        const double p = row.airPressure != nullptr
                             ? row.airPressure[c]
                             : penman_monteith::AirPressure(row.elevation[c], t);
        rg0 = evapotranspiration::ClearSkyRadiation(solarElevationSines.data(), n, subIntervalHours,
                                                    logTransmissivityOfDay, p);
        // Kept together with its temperature, so that PenmanMonteithCell can reuse the pressure
        // when it needs the same temperature.
        x.pressure = p;
        x.pressureTemperature = t;
    }
    double measured = 0.0;
    if (shortwave != nullptr) {
        // The corrected radiation is written back into this grid below, so the measured value must
        // come from OriginalValue; otherwise an unchanged input would be corrected anew at each
        // step.
        measured =
            radiationChange.grid != nullptr ? OriginalValue(radiationChange, r, c) : shortwave[c];
    }
    if (row.sunshine != nullptr) {
        x.sunshine = row.sunshine[c];
        x.relative = evapotranspiration::Cubic(cr, x.sunshine);
    } else if (rg0 > 0.0) {
        // Measured over clear-sky radiation, held to 0..1: 450 of 600 gives 0.75, and a
        // measurement above the clear-sky value gives 1. The sunshine is then derived from this
        // ratio, with 0 up to the threshold.
        const double ratio = measured / rg0;
        x.relative = ratio < 0.0 ? 0.0 : (ratio < 1.0 ? ratio : 1.0);
        x.sunshine =
            x.relative <= sunshineThreshold
                ? 0.0
                : Bounded(evapotranspiration::Cubic(sunshineCoefficients, x.relative), 0.0, 1.0);
    }
    const double s = x.sunshine;
    double g = 0.0;
    if (shortwave != nullptr) {
        g = measured;
        if (row.radiationCorrection != nullptr) {
            // The exposition factor acts on the direct part, which grows with the sunshine, and
            // leaves the diffuse share cr[0] alone. With cr[0] = 0.2, sunshine 0.5 and a factor of
            // 1.25 this gives 0.8 * 0.5 * 0.25 + 1 = 1.1, so 500 becomes 550. A factor of 1, or no
            // sunshine, changes nothing.
            g = ((1.0 - cr[0]) * s * (row.radiationCorrection[c] - 1.0) + 1.0) * measured;
            WriteChanged(radiationChange, r, c, g);
        }
    } else if (row.radiationCorrection != nullptr) {
        // Without a measurement the amount comes from the clear-sky value: the terms that grow
        // with sunshine take the exposition factor, while the diffuse term cr[0] does not.
        g = (s * (cr[1] + s * (cr[2] + s * cr[3])) * row.radiationCorrection[c] + cr[0]) * rg0;
    } else {
        g = x.relative * rg0;
    }
    // With long steps a daylight step holds its own sunshine, so that the
    // value stays within 0..1.
    if (timeStep >= kNightTemperatureStep) {
        row.sunshineAccumulator[c] = s;
    } else {
        // Short steps add up here; the first dark step divides the sum by the number of daylight
        // steps.
        row.sunshineAccumulator[c] += s;
    }
    // Upper limit in proportion to the daylight hours: 1260 for an hour of full daylight, 15120
    // for a day with a daylight fraction of 0.5. It bounds the result handed on, not the value
    // written back to the input grid above.
    const double cap = 1260.0 * timeStep / 60.0 * daylight.dayFraction;
    x.corrected = g < cap ? g : cap;
    row.correctedRadiation[c] = x.corrected;
    x.netShortwave = x.corrected * (1.0 - x.albedo);
    row.cloudiness[c] = evapotranspiration::Cloudiness(x.relative);
    if (row.netRadiation != nullptr) x.netRadiation = row.netRadiation[c];
    return x;
}

void verdunstungsmodellklasse::PotentialCells(const PotentialRow& row, NodataCounts& nodata) {
    // A part shorter than 1 percent of the step is left out. For the other methods both flags are
    // false, since their formulas know no parts.
    const bool night = method == kPenmanMonteith && daylight.nightFraction >= 0.01;
    const bool day = method == kPenmanMonteith && daylight.dayFraction >= 0.01;
    // The parts and the layer count are chosen once per row and passed as template arguments, so
    // that the cell loop does not test them again. One and two layers get their own instances; 0
    // stands for any other number and reads layerCount at run time.
    if (layerCount == 1) {
        PotentialCellsOfParts<1>(night, day, row, nodata);
    } else if (layerCount == 2) {
        PotentialCellsOfParts<2>(night, day, row, nodata);
    } else {
        PotentialCellsOfParts<0>(night, day, row, nodata);
    }
}

template <int Layers>
void verdunstungsmodellklasse::PotentialCellsOfParts(bool night, bool day, const PotentialRow& row,
                                                     NodataCounts& nodata) {
    if (night && day) {
        PotentialCellsOfKind<true, true, Layers>(row, nodata);
    } else if (night) {
        PotentialCellsOfKind<true, false, Layers>(row, nodata);
    } else if (day) {
        PotentialCellsOfKind<false, true, Layers>(row, nodata);
    } else {
        PotentialCellsOfKind<false, false, Layers>(row, nodata);
    }
}

template <bool Night, bool Day, int Layers>
void verdunstungsmodellklasse::PotentialCellsOfKind(const PotentialRow& row, NodataCounts& nodata) {
    const RowColumnRange range = rowColumnRanges[row.r];
    for (int c = range.first; c <= range.last; ++c)
        PotentialCell<Night, Day, Layers>(row, c, nodata);
}

template <bool Night, bool Day, int Layers>
void verdunstungsmodellklasse::PotentialCell(const PotentialRow& row, int c, NodataCounts& nodata) {
    const int r = row.r;
    // IsActiveCell, and in response-unit mode a cell of a unit.
    const bool isActive = row.zone[c] != nodataValue &&
                          (row.regions == nullptr || row.regions[c] == processNumber) &&
                          (row.masterUnits == nullptr || row.masterUnits[c] != nodataValue);
    if (!isActive) {
        // Inactive cells get nodata instead of 0, so that they can be told from active cells
        // without demand.
        for (int l = 0; l <= layerCount; ++l) {
            potTranspiration[l].data[r][c] = nodataValue;
            potInterceptionEvap[l].data[r][c] = nodataValue;
        }
        return;
    }
    // Cleared before the nodata check, so that a cell left early holds no evaporation from the
    // step before.
    row.potentialEvaporation[c] = 0.0;
    row.realEvaporation[c] = 0.0;
    row.snowEvaporation[c] = 0.0;
    if (HasNodataInput(row, c, nodata)) {
        // Without its inputs the cell demands nothing this step.
        SetCellPotentials(r, c, 0.0);
        // The same pair of values that RadiationOfCell writes for a dark step.
        row.correctedRadiation[c] = 0.0;
        row.cloudiness[c] = 0.5;
        return;
    }
    // The day temperature before this step's change decides the pressure.
    const double before = dayTemperatureChange.grid != nullptr
                              ? OriginalValue(dayTemperatureChange, r, c)
                              : row.temperatureDay[c];
    // Comes before the method's own part for two reasons: the temperature split needs the relative
    // radiation formed here, and it overwrites the day temperature that the pressure is taken
    // from.
    const CellRadiation radiation = RadiationOfCell(row, c, before);
    if (method == kPenmanMonteith) {
        PenmanMonteithCell<Night, Day, Layers>(row, c, radiation);
    } else {
        OneFormulaCell(r, c, radiation);
    }
}

// Long steps: the day's temperature split into the day and night parts by
// the daily amplitude, written back in place.
void verdunstungsmodellklasse::SplitDayTemperature(int r, int c, double z, double relative,
                                                   double& dayT, double& nightT) {
    // The amplitude shrinks with cloud and with height. For a relative radiation of 0.5, an
    // amplitude of 10 and a height equal to the scale height it is 0.5 * 10 * 0.368 = 1.84.
    const double a = relative * amplitudeOfDay * std::exp(-z / amplitudeHeightScale);
    // Reads the remembered input directly, which is current because PotentialCell has called
    // OriginalValue for this cell just before. The night temperature has had no such call, so the
    // next statement makes it.
    dayT = dayTemperatureChange.original[r][c] + (amplitudeFractionDay + annualAmplitudeTerm) * a;
    nightT = OriginalValue(nightTemperatureChange, r, c) -
             (amplitudeFractionNight - annualAmplitudeTerm) * a;
    WriteChanged(dayTemperatureChange, r, c, dayT);
    WriteChanged(nightTemperatureChange, r, c, nightT);
}

// The canopy terms of the cell's multilayer land use, else the defaults.
[[gnu::always_inline]] inline verdunstungsmodellklasse::CanopyTerms
verdunstungsmodellklasse::CanopyTermsOfCell(const PotentialRow& row, int c) const {
    CanopyTerms terms;
    if (row.multilayerLanduse == nullptr) return terms;
    const int entry = static_cast<int>(row.multilayerLanduse[c]);
    // Entry 0 of the table carries the number of entries as its code. Land-use values outside 1 to
    // that number, nodata among them, keep the defaults instead of reading past the table.
    if (entry >= 1 && entry <= multilayerTable[0].GetCode()) {
        terms.extinction = multilayerTable[entry].GetKExtinct();
        terms.leafAreaScale = multilayerTable[entry].GetLAIScale();
    }
    return terms;
}

// The lowest layer, which alone gives the soil evaporation, is the present
// layer with no present layer below it, also across a gap; 0 for none.
[[gnu::always_inline]] inline int verdunstungsmodellklasse::LowestPresentLayer(
    const PotentialRow& row, int c, int layers) const {
    // Searches from the bottom up: with layers 1 and 3 present and 2 absent the answer is 3, with
    // layer 1 alone it is 1.
    for (int k = layers; k >= 1; --k) {
        if (row.layers[static_cast<std::size_t>(k - 1)].landuse[c] != nodataValue) return k;
    }
    return 0;
}

template <bool Night, bool Day, int Layers>
void verdunstungsmodellklasse::PenmanMonteithCell(const PotentialRow& row, int c,
                                                  const CellRadiation& x) {
    const int r = row.r;
    double dayT = row.temperatureDay[c];
    double nightT = row.temperatureNight[c];
    const double z = row.elevation[c];
    if (timeStep > kNightTemperatureStep) SplitDayTemperature(r, c, z, x.relative, dayT, nightT);
    // The saturation vapour pressure and the air pressure of each part,
    // formed first, as their exp calls would otherwise make the cell keep
    // its inputs on the stack. Both parts of a short step share their
    // temperature, and the pressure formed for the radiation is kept.
    struct PartAir {
        double saturationPressure = 0.0;
        double pressure = 0.0;
    };
    // NaN equals no temperature, so the first airOf call always computes.
    double lastTemperature = std::numeric_limits<double>::quiet_NaN();
    double pressureTemperature = x.pressureTemperature;
    PartAir air{0.0, x.pressure};
    // Returns the air values for a temperature and recomputes them just when it differs from the
    // last one. With 12 degrees by night and by day the second call costs nothing; after a split
    // both parts are formed anew. The negated comparisons also count a NaN as different.
    const auto airOf = [&](double temperature) __attribute__((always_inline)) {
        if (!(temperature == lastTemperature)) {
            lastTemperature = temperature;
            air.saturationPressure = evapotranspiration::SaturationVapourPressure(temperature);
            if (!(temperature == pressureTemperature)) {
                air.pressure = row.airPressure != nullptr
                                   ? row.airPressure[c]
                                   : penman_monteith::AirPressure(z, temperature);
                pressureTemperature = temperature;
            }
        }
        return air;
    };
    PartAir nightAir;
    PartAir dayAir;
    if constexpr (Night) nightAir = airOf(nightT);
    if constexpr (Day) dayAir = airOf(dayT);
    const CanopyTerms canopy = CanopyTermsOfCell(row, c);
    penman_monteith::LayerInputs in;
    in.extinction = canopy.extinction;
    in.leafAreaScale = canopy.leafAreaScale;
    in.stepMinutes = timeStep;
    // A negative wind speed is taken as calm.
    in.windSpeed = row.windSpeed[c] > 0.0 ? row.windSpeed[c] : 0.0;
    in.openWaterRoughness = openWaterRoughness;
    in.netRadiationGiven = netRadiationGrid != nullptr;
    in.netShortwave = x.netShortwave;
    in.relativeSunshine = x.sunshine;
    in.diffuseFraction = radiationCoefficients[0];
    in.soilResistance = row.soilResistance[c];
    const bool openWater = x.openWater;
    // Set for each present layer in the loop below before the part is run, since the kernel
    // dereferences it.
    penman_monteith::LayerMemo* memo = nullptr;
    // One part of the step (night or day) of the layer set up in `in`,
    // inlined with the layer's kernel into the layer loop.
    const auto part = [&](bool day, penman_monteith::LayerState& state)
        __attribute__((always_inline)) {
        in.day = day;
        in.temperature = day ? dayT : nightT;
        in.fraction = day ? daylight.dayFraction : daylight.nightFraction;
        const double es = day ? dayAir.saturationPressure : nightAir.saturationPressure;
        const double pressure = day ? dayAir.pressure : nightAir.pressure;
        in.saturationPressure = es;
        // Given vapour pressure goes before humidity. The humidity is a fraction, held to 0..1, so
        // the result cannot exceed the saturation pressure of the same part.
        in.vapourPressure = row.vapourPressure != nullptr ? row.vapourPressure[c]
                                                          : es * Bounded(row.humidity[c], 0.0, 1.0);
        in.pressure = pressure;
        // Given net radiation is shared between the parts by their lengths.
        in.netRadiation = x.netRadiation * in.fraction;
        return penman_monteith::Layer(in, day ? row.dayTerms : row.nightTerms, state, *memo);
    };
    // Declared outside the layer loop and passed by reference, so what the kernel leaves in it
    // reaches the next part and the next layer. The order, night before day and top layer first,
    // therefore matters.
    penman_monteith::LayerState state;
    double evaporation = 0.0;
    double transpirationSum = 0.0;
    double interceptionSum = 0.0;
    const PenmanLayerRow* above = nullptr;  // the present layer above
    // With one layer, a present layer is the top and the lowest one.
    const int layers = Layers > 0 ? Layers : layerCount;
    const int lowest = Layers == 1 ? 1 : LowestPresentLayer(row, c, layers);
    for (int k = 1; k <= layers; ++k) {
        const PenmanLayerRow& layer = row.layers[static_cast<std::size_t>(k - 1)];
        // An absent layer gets 0 instead of nodata and is passed over before it can become the
        // layer above, so its leaf area shades nothing.
        if (layer.landuse[c] == nodataValue) {
            layer.potTranspiration[c] = 0.0;
            layer.potInterception[c] = 0.0;
            layer.realTranspiration[c] = 0.0;
            continue;
        }
        // Adds the leaf area of the nearest present layer above to the sum so far. With leaf areas
        // 3, absent and 1, the third layer adds the 3 of the first.
        if (Layers != 1 && above != nullptr) in.leafAreaAbove += above->leafAreaIndex[c];
        in.top = Layers == 1 || above == nullptr;
        in.lowest = k == lowest;
        // Open water takes the place of the ground, so just the lowest present layer is treated as
        // such.
        in.openWater = openWater && in.lowest;
        in.leafAreaIndex = layer.leafAreaIndex[c];
        in.cover = layer.cover[c];
        in.canopyResistance = layer.canopyResistance[c];
        in.interceptionResistance = layer.interceptionResistance[c];
        in.roughness = layer.roughness[c];
        memo = layer.memo + (c - 1);
        penman_monteith::LayerResult night;
        penman_monteith::LayerResult day;
        // A part that is compiled out leaves its default result, which then enters the sums below.
        if constexpr (Night) night = part(false, state);
        if constexpr (Day) day = part(true, state);
        const double transpiration = night.transpiration + day.transpiration;
        const double interception = night.interception + day.interception;
        // The bound is applied to the sum of both parts, not to each: a night of -0.1 and a day of
        // 0.5 give 0.4, while a sum of -0.2 gives 0.
        layer.potTranspiration[c] = transpiration > 0.0 ? transpiration : 0.0;
        layer.potInterception[c] = interception > 0.0 ? interception : 0.0;
        layer.realTranspiration[c] = 0.0;
        evaporation += night.soilEvaporation + day.soilEvaporation;
        // Sums the bounded values, so that layer 0 agrees with what the single layers hold.
        transpirationSum += layer.potTranspiration[c];
        interceptionSum += layer.potInterception[c];
        above = &layer;
    }
    // Stays at 0 where the cell has no present layer.
    row.potentialEvaporation[c] = evaporation;
    // Layer 0 holds the totals, the soil evaporation counted once.
    row.potTranspiration[c] = transpirationSum + evaporation;
    row.potInterception[c] = interceptionSum;
    row.realTranspiration[c] = 0.0;
}

// For Hamon, Wendling and Haude, which give one value for the whole cell and know neither layers
// nor interception resistances.
void verdunstungsmodellklasse::OneFormulaCell(int r, int c, const CellRadiation& x) {
    const double t = temperatureDay[r][c];
    double etp = 0.0;
    if (method == kHamon) {
        etp = evapotranspiration::Hamon(hamonFactorOfDay, daylight.dayFraction, t);
    } else if (method == kWendling) {
        etp = evapotranspiration::Wendling(coastFactor, x.corrected, x.albedo, t);
    } else {
        // Haude works with its own temperature input, and the saturation pressure must be taken at
        // that same temperature.
        const double t14 = haudeTemperature[r][c];
        double factor = 0.0;
        if (humidityGrid != nullptr) {
            factor = 1.0 - Bounded(humidityGrid[r][c], 0.0, 1.0);
        } else {
            const double q =
                vapourPressureGrid[r][c] / evapotranspiration::HaudeSaturationPressure(t14);
            // The saturation deficit as a fraction, held to 0..1 like the humidity branch: a
            // vapour pressure of 8 against a saturation of 20 gives q = 0.4 and a factor of 0.6.
            factor = q < 0.0 ? 1.0 : (q > 1.0 ? 0.0 : 1.0 - q);
        }
        etp = evapotranspiration::Haude(
            t14, haudeFactors[static_cast<std::size_t>(TableMonth(stepMonth))], factor);
    }
    // The formulas give mm per day.
    if (timeStep > 1440.0) etp *= timeStep / 1440.0;
    // Negative results, and NaN as well, become 0.
    const double value = etp > 0.0 ? etp : 0.0;
    // The same value goes to the totals in layer 0 and to layer 1, for transpiration and
    // interception alike, so layer 1 must exist with these methods too.
    potTranspiration[0].data[r][c] = value;
    potInterceptionEvap[0].data[r][c] = value;
    potTranspiration[1].data[r][c] = value;
    potInterceptionEvap[1].data[r][c] = value;
    realTranspiration[0].data[r][c] = 0.0;
    realTranspiration[1].data[r][c] = 0.0;
}

// The enabled statistics files of the potential step; each zone adds its
// cells in row order, the zones side by side. A layer's value counts 0
// where it is absent. The rows have just written 0 there, so only the
// values copied from a response unit's master need the layer's land use of
// the cell itself.
std::vector<ZoneCells::Source> verdunstungsmodellklasse::PotentialStatisticsSources() {
    std::vector<ZoneCells::Source> sources;
    const bool copied = masterResponseUnitGrid != nullptr;
    const auto source = [&](Statistics& s, double** values, int layer) {
        // With no file enabled the list stays empty, and the caller then skips the zone cells
        // altogether.
        if (!s.file->IsEnabled()) return;
        ZoneCells::Source& added = sources.emplace_back();
        added.file = s.file.get();
        added.grid = values;
        if (layer > 0 && copied) added.presence = landuse[layer];
        added.nodata = nodataValue;
    };
    // The other methods repeat the total in layer 1, so their layer statistics are not gathered.
    if (method == kPenmanMonteith) {
        for (int k = 1; k <= layerCount; ++k) {
            source(potTranspirationStats[k], potTranspiration[k].data, k);
            source(potInterceptionStats[k], potInterceptionEvap[k].data, k);
        }
    }
    source(potTranspirationStats[0], potTranspiration[0].data, 0);
    source(potInterceptionStats[0], potInterceptionEvap[0].data, 0);
    source(potentialEvaporationStats, potentialEvaporation.data, 0);
    source(correctedRadiationStats, correctedRadiation.data, 0);
    source(cloudinessStats, cloudiness.data, 0);
    return sources;
}

void verdunstungsmodellklasse::EndPotentialStep(long hour, long day, long month, long year,
                                                const std::vector<NodataCounts>& nodata) {
    // Undoes the time shift made in BeginPotentialStep, so that code running after this step sees
    // the hour of the model clock.
    stepHour = hour;
    // Closes the files that BeginPotentialStep opened, with the same layers from 0 to layerCount.
    // It runs after AddSources, as the step's values have to be in the files by then.
    for (int l = 0; l <= layerCount; ++l) {
        potTranspirationStats[l].file->EndStep(year, month, day, hour);
        UpdatePoolGrid(potTranspiration[l].index, 1, 0);
        potInterceptionStats[l].file->EndStep(year, month, day, hour);
        UpdatePoolGrid(potInterceptionEvap[l].index, 1, 0);
    }
    potentialEvaporationStats.file->EndStep(year, month, day, hour);
    UpdatePoolGrid(potentialEvaporation.index, 1, 0);
    correctedRadiationStats.file->EndStep(year, month, day, hour);
    cloudinessStats.file->EndStep(year, month, day, hour);
    // The counts of the rows are merged here, after the rows are done, so the counting itself
    // needs no lock.
    NodataCounts total{};
    for (const NodataCounts& row : nodata)
        for (int k = 0; k < kNodataKinds; ++k) total[k] += row[k];
    // One warning per kind of input instead of one per cell. A cell that lacks several inputs is
    // counted under each, so the numbers may add up to more than the cells concerned.
    for (int k = 0; k < kNodataKinds; ++k) {
        if (total[k] == 0) continue;
        log << "WARNING: " << total[k] << " cells of the model area without a value of "
            << kNodataNames[k] << " in " << day << "." << month << "." << year << " " << hour
            << " h: their potential evapotranspiration is 0 in this step"
            << "[end-entry]";
    }
}
