/*
 * Computes per grid cell how much radiation its slope receives in a time step relative to a
 * horizontal surface, and optionally a temperature corrected with that factor. Construction reads
 * the settings, looks up the input grids, registers the output grids and prepares the slope terms
 * and the list of valid cells that the row loops depend on. A computing step splits its interval
 * into sub-intervals, finds the sun for each, clears and traces the shadows, adds up the radiation
 * per cell and finally divides by the horizontal sum. Steps between two computations keep the
 * factors and renew only the temperatures.
 */
#include "meteo/expokorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"

namespace {

// Correction methods: exposition and shading, plus the temperature
// correction; exposition only, plus the temperature correction.
constexpr int kShading = 1;
constexpr int kShadingAndTemperature = 2;
constexpr int kExpositionOnly = 3;
constexpr int kExpositionAndTemperature = 4;
// Steps above this length [min] get a night temperature.
constexpr double kNightTemperatureStep = 720.0;

}  // namespace

// The order matters: the section supplies the method, file names and write codes used to register
// the grids, and the lookups supply the aspect, slope and response unit grids that the slope terms
// and the cell list are made from. The radiation grids exist only with flowControl above 0, while
// the night temperature is set up regardless of it.
expokorrklasse::expokorrklasse(int& error, DiagnosticsLog& diagnostics,
                               StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                               const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "radiation_correction", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        if (gridPool == nullptr) return;
        if (const int regions = FindGrid("MPIRegions", false); regions != 0)
            instanceRegions = gridPool[regions].data;
        if (const int helper = FindGrid("MPIHelper", false); helper != 0)
            instanceHelper = gridPool[helper].data;
        if (flowControl > 0) ReadSection();
        LookUpGrids();
        if (flowControl > 0) {
            radiationCorrection =
                RegisterOwnGrid("radiation_correction", radiationCorrectionFile,
                                radiationCorrectionWriteCode, radiationCorrectionIndex);
            shadowGrid = RegisterOwnGrid("Shadow", shadowFile, shadowWriteCode, shadowIndex);
            ieffMaxGrid = RegisterOwnGrid("Ieff_max", "Ieff_max", 0, ieffMaxIndex);
            // Without a temperature grid, methods 2 and 4 get no corrected grid either; the later
            // code tests the pointer rather than the method.
            const bool withTemperature = correctionMethod == kShadingAndTemperature ||
                                         correctionMethod == kExpositionAndTemperature;
            if (withTemperature && temperatureGrid != nullptr) {
                correctedTemperatureGrid =
                    RegisterOwnGrid("corr_temperature", correctedTemperatureFile,
                                    correctedTemperatureWriteCode, correctedTemperatureIndex);
            }
            PrepareSlopeTerms();
            ListValidCells();
        }
        // A step of exactly 720 minutes still shares the temperature grid, while a daily step of
        // 1440 gets a grid of its own. ownNightTemperature records which case holds, because a
        // shared grid must be neither copied onto itself nor freed here.
        if (timeStep > kNightTemperatureStep && temperatureGrid != nullptr) {
            nightTemperatureGrid = RegisterOwnGrid("temperature_night", "$$temperature_night$$", 0,
                                                   nightTemperatureIndex);
            ownNightTemperature = true;
        } else {
            nightTemperatureGrid = temperatureGrid;
        }
    });
}

// The values are read strictly in the order they stand in the control file, so a new setting has
// to be inserted at the same place in both.
void expokorrklasse::ReadSection() {
    log << "file "
        << "expokorr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    std::FILE* f = controlFile;
    ReadControlValue(f, "%d", &correctionMethod, "methode of correction for ");
    ReadControlValue(f, "%s", &correctedTemperatureFile, "name of the TKORR-Grid for");
    ReadControlValue(f, "%d", &correctedTemperatureWriteCode, "Writegrid EXKORR for ");
    ReadControlValue(f, "%lf", &temperatureScaling, "scaling factor for Tkorr for ");
    ReadControlValue(f, "%s", &radiationCorrectionFile, "name of the EXKORR-Grids for");
    ReadControlValue(f, "%d", &radiationCorrectionWriteCode, "Writegrid EXKORR for ");
    ReadControlValue(f, "%s", &shadowFile, "name of the SHAPE-Grid for");
    ReadControlValue(f, "%d", &shadowWriteCode, "Writegrid SHAPE for ");
    ReadControlValue(f, "%d", &stepsPerUpdate, "number if timesteps for ");
    ReadControlValue(f, "%d", &splittings, "number of splittings for ");
    // A method outside 1..4, such as 0 or 7, is replaced by 2 without a message.
    if (correctionMethod < kShading || correctionMethod > kExpositionAndTemperature)
        correctionMethod = kShadingAndTemperature;
    // Starting with a full counter makes the first active TimeStep compute the factors instead of
    // waiting for an interval to pass.
    stepCounter = stepsPerUpdate;
    // ComputeStep divides by the number of splittings and runs one pass for each, so 0 or less
    // cannot be accepted. The file is closed before the throw.
    if (splittings < 1) {
        CloseControlFile();
        log << "FATAL: error in control file, number of splittings for " << name
            << " must be at least 1 (" << splittings << ")[end-entry]";
        throw kControlFileFailure;
    }
    // The member is cleared before fclose because the stream may not be used again even when
    // closing fails; no later clean-up can then close it twice.
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing control file " << controlFilePath << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

void expokorrklasse::LookUpGrids() {
    elevationGrid = gridPool[RequireGrid("[elevation_model]")].data;
    aspectGrid = gridPool[RequireGrid("slope_aspect")].data;
    slopeGrid = gridPool[RequireGrid("slope_angle")].data;
    // With response units the master grid also narrows the valid cells, and ShadesTerrain switches
    // off the ray tracing.
    if (responseUnitFlag != 0) {
        responseUnitGrid = gridPool[RequireGrid("HydrologicResponseUnits")].data;
        masterResponseUnitGrid = gridPool[RequireGrid("MasterHydrologicResponseUnits")].data;
    }
    if (const int sunshine = FindGrid("sunshine_duration", false); sunshine != 0)
        sunshineGrid = gridPool[sunshine].data;
    // The 14 o'clock grid stands in only where no grid named "temperature" is found. Having
    // neither is accepted: the temperature steps are then skipped.
    int temperature = FindGrid("temperature", false);
    if (temperature == 0) temperature = FindGrid("temperature_14", false);
    if (temperature != 0) temperatureGrid = gridPool[temperature].data;
}

// Allocates a 1-based grid for the whole model area and enters it in the pool. The slot number
// goes back through `index`, which later updates and the release need. A full pool throws before
// anything is allocated.
double** expokorrklasse::RegisterOwnGrid(const std::string& gridName, const std::string& fileName,
                                         int writeCode, int& index) {
    index = FindFreeGridIndex();
    if (index > kMaxGridIndex) {
        log << "FATAL: no free grid left" << 1000 << "[end-entry]";
        throw kPoolFullFailure;
    }
    double** grid = matrix(1, nrows, 1, ncols, 0);
    // Cells outside the zones get their nodata here once, since the later row loops write only to
    // the listed valid cells.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            grid[r][c] = zoneGrid[r][c] == nodataValue ? nodataValue : 0.0;
        }
    }
    RegisterGrid(index, fileName, grid, nullptr, 1, gridName, writeCode, 1, nrows);
    return grid;
}

// Aspect and slope are turned into terms once, as they do not depend on the sun. Row 0 and column
// 0 stay unused so that the 1-based indices fit: with 100 columns the width is 101 and cell (2, 5)
// lies at 2 * 101 + 5 = 207.
void expokorrklasse::PrepareSlopeTerms() {
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    slopeTerms.assign((static_cast<std::size_t>(nrows) + 1) * width, radiation::SlopeTerms{});
    const double toRadians = pi / 180.0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            slopeTerms[r * width + c] = radiation::MakeSlopeTerms(aspectGrid[r][c] * toRadians,
                                                                  slopeGrid[r][c] * toRadians);
        }
    }
}

// Packs the valid columns of all rows into one list; row r owns the entries from validStart[r -
// firstRow] up to the next start. Rows with 2, 0 and 4 valid cells give starts 0, 2, 2, 6, so the
// empty row has equal bounds and its loops do nothing. An empty row range leaves a single start of
// 0.
void expokorrklasse::ListValidCells() {
    validColumns.clear();
    validStart.assign(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) + 1, 0);
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            if (IsValidCell(r, c)) validColumns.push_back(c);
        }
        validStart[static_cast<std::size_t>(r - firstRow) + 1] = validColumns.size();
    }
}

// A region or master response unit grid that is null sets no condition. The list of valid cells is
// built from this test once, so a later change of these grids would not reach the row loops that
// use the list.
bool expokorrklasse::IsValidCell(int row, int column) const {
    if (zoneGrid[row][column] == nodataValue) return false;
    if (instanceRegions != nullptr && instanceRegions[row][column] != processNumber) return false;
    if (masterResponseUnitGrid != nullptr && masterResponseUnitGrid[row][column] == nodataValue)
        return false;
    return true;
}

// Only flowControl 1 hands the grid out; callers must expect null for any other value, even a
// positive one for which the factors are computed.
double** expokorrklasse::GetRadiationCorrectionGrid() {
    return flowControl == 1 ? radiationCorrection : nullptr;
}

void expokorrklasse::TimeStep(long hour, long day, long month, long year) {
    // Comes before the flowControl test because the night grid also exists, and needs its values,
    // when the radiation correction is switched off.
    if (ownNightTemperature) CopyNightTemperature();
    if (flowControl <= 0) return;
    // The date and the progress line every step, so that the grid updates
    // of the steps between computations carry their own date.
    teilmodellklasse::TimeStep(hour, day, month, year);
    // With stepsPerUpdate 3, the first step computes and sets the counter to 1, the next two raise
    // it to 2 and 3, and the fourth computes again. A value of 1 or less computes every step.
    if (stepCounter < stepsPerUpdate) {
        ++stepCounter;
        // The temperature may change every step, so it is corrected anew with the factors and the
        // sunWasUp flag of the last computation.
        UpdateCorrectedTemperature();
        UpdateStepGrids(true);
        return;
    }
    stepCounter = 1;
    ComputeStep(hour, day, month);
}

void expokorrklasse::CopyNightTemperature() {
    ForEachRowInParallel(firstRow, lastRow, [&](int r) {
        const RowColumnRange range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            if (IsValidCell(r, c)) nightTemperatureGrid[r][c] = temperatureGrid[r][c];
        }
    });
}

void expokorrklasse::ComputeStep(long hour, long day, long month) {
    const solar::SunTimes sun = solar::SunriseSunset(static_cast<int>(day), static_cast<int>(month),
                                                     latitude, longitude, referenceMeridian);
    // The sub-intervals add to this sum, so it has to start at 0 for every computed step.
    horizontalSum = 0.0;
    const double stepHours = timeStep / 60.0;
    const double length = stepHours / splittings;
    // A step shorter than an hour ends its own part of the hour.
    const double first = static_cast<double>(hour) + static_cast<double>(stepMinute) / 60.0 +
                         minToIntEndHours - (1.0 - 0.5 / splittings) * stepHours + timeShift;
    // One sub-interval without terrain shading needs no rays and knows its horizontal sum before
    // the cells are visited, so a single pass over the rows does everything.
    if (splittings == 1 && !ShadesTerrain()) {
        ComputeUnshadedStep(day, month, sun, first, length);
        UpdatePoolGrid(shadowIndex, 1, 0);
        UpdateStepGrids(false);
        return;
    }
    // `first` is the middle of the first sub-interval, counted back from the step's end. For a
    // one-hour step with 4 splittings it lies 1 - 0.125 = 0.875 h before the end, and the others
    // follow at 0.625, 0.375 and 0.125 h.
    for (int i = 0; i < splittings; ++i) {
        const bool last = i + 1 == splittings;
        AddSubInterval(day, month, sun, first + i * length, length, i == 0, last);
        UpdatePoolGrid(shadowIndex, 1, last ? 0 : 1);
    }
    // The shadow grid was already updated after each sub-interval, before the next one cleared it,
    // so it is left out here.
    UpdateStepGrids(false);
}

// With response units in use, methods 1 and 2 therefore treat shadows just as methods 3 and 4 do.
bool expokorrklasse::ShadesTerrain() const {
    const bool shading = correctionMethod == kShading || correctionMethod == kShadingAndTemperature;
    return shading && responseUnitFlag == 0;
}

expokorrklasse::SubIntervalSun expokorrklasse::SunOfSubInterval(long day, long month,
                                                                const solar::SunTimes& times,
                                                                double middle,
                                                                double length) const {
    // On both night returns only `night` is set for the caller's use, so it must be tested before
    // the angles, sun terms or beam are read.
    SubIntervalSun s;
    s.night = times.polar == solar::kPolarNight;
    if (s.night) return s;
    const radiation::SubIntervalLight light =
        radiation::SplitSubInterval(times.sunrise, times.sunset, middle, length);
    s.night = radiation::IsNightSubInterval(light.nightFraction);
    if (s.night) return s;
    double azimuth = 0.0;
    double elevation = 0.0;
    // The sun's position is taken at the middle of the daylit part, not of the whole sub-interval,
    // and the beam is given the daylit share: a nightFraction of 0.25 passes 0.75.
    ComputeSolarPosition(day, month, azimuth, elevation, latitude, longitude, light.daylitMiddle);
    s.azimuth = azimuth;
    s.elevation = elevation;
    s.sun = radiation::MakeSunTerms(azimuth, pi / 2.0 - elevation);
    s.beam = radiation::ClearSkyBeam(elevation, length, 1.0 - light.nightFraction);
    return s;
}

// The first sub-interval also starts the step's sums; the last one also
// turns them into the step's factors and temperatures. The shadows are
// cleared, the rays traced and the radiation added in one parallel region.
void expokorrklasse::AddSubInterval(long day, long month, const solar::SunTimes& times,
                                    double middle, double length, bool first, bool last) {
    const SubIntervalSun s = SunOfSubInterval(day, month, times, middle, length);
    // horizontalSum and sunWasUp are settled before the parallel region starts, because FinishRow
    // and the temperature correction read them on every thread.
    if (!s.night) horizontalSum += s.beam * s.sun.cosZenith;
    if (last) sunWasUp = horizontalSum > 0.0;
    const bool lit = !s.night && s.beam > 0.0;
    const radiation::ShadowGrid grid = ShadowGridOfModel();
    radiation::RayDirection direction;
    std::vector<radiation::RayStart> starts;
    // At night or without shading the list of starts stays empty, the ray loop runs from 0 to -1,
    // and the cleared shadow grid leaves every cell lit.
    if (!s.night && ShadesTerrain()) {
        direction = radiation::MakeRayDirection(s.azimuth, s.elevation, grid);
        starts = radiation::RayStarts(direction, grid);
    }
    const int rays = static_cast<int>(starts.size());
    // Each loop has to be complete before the next begins: a row cleared after a ray has marked it
    // would lose that shadow, and radiation added before all rays are traced could miss one.
    RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
        team.ForEachRow(firstRow, lastRow, [&](int r) { ClearRow(r, first); });
        // The rays only ever mark cells, so their order does not matter.
        team.ForEachRow(0, rays - 1, [&](int i) {
            radiation::TraceShadowRay(direction, grid, starts[static_cast<std::size_t>(i)],
                                      shadowGrid);
        });
        if (last) {
            // Finishing needs only the row's own sums, so it can follow the adding row by row. It
            // must run even when the last sub-interval is dark, or the earlier sums would never
            // become factors.
            team.ForEachRow(firstRow, lastRow, [&](int r) {
                if (lit) AccumulateRow(r, s.sun, s.beam);
                FinishRow(r);
            });
        } else if (lit) {
            team.ForEachRow(firstRow, lastRow, [&](int r) { AccumulateRow(r, s.sun, s.beam); });
        }
    });
}

// Shadows belong to one sub-interval and are cleared each time, while the other two grids carry
// values for the whole step and are reset only at its first sub-interval.
void expokorrklasse::ClearRow(int r, bool first) {
    const std::size_t row = static_cast<std::size_t>(r - firstRow);
    double* shadow = shadowGrid[r];
    double* factor = radiationCorrection[r];
    double* ieff = ieffMaxGrid[r];
    for (std::size_t i = validStart[row]; i < validStart[row + 1]; ++i) {
        const int c = validColumns[i];
        shadow[c] = 0.0;
        if (first) {
            factor[c] = 0.0;
            ieff[c] = 0.0;
        }
    }
}

void expokorrklasse::ComputeUnshadedStep(long day, long month, const solar::SunTimes& times,
                                         double middle, double length) {
    const SubIntervalSun s = SunOfSubInterval(day, month, times, middle, length);
    if (!s.night) horizontalSum += s.beam * s.sun.cosZenith;
    const double sum = horizontalSum;
    sunWasUp = sum > 0.0;
    const bool lit = !s.night && s.beam > 0.0;
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    ForEachRowInParallel(firstRow, lastRow, [&](int r) {
        const std::size_t row = static_cast<std::size_t>(r - firstRow);
        const radiation::SlopeTerms* terms = &slopeTerms[r * width];
        const double* sunshine = sunshineGrid != nullptr ? sunshineGrid[r] : nullptr;
        double* shadow = shadowGrid[r];
        double* factor = radiationCorrection[r];
        double* ieff = ieffMaxGrid[r];
        for (std::size_t i = validStart[row]; i < validStart[row + 1]; ++i) {
            const int c = validColumns[i];
            shadow[c] = 0.0;
            double received = 0.0;
            if (lit) {
                // A missing sunshine grid or a nodata value does not count as overcast; a value of
                // 0.05 does, 0.1 does not.
                const bool overcast =
                    sunshine != nullptr && sunshine[c] != nodataValue && sunshine[c] < 0.1;
                received += radiation::LitCellRadiation(radiation::IncidenceCosine(terms[c], s.sun),
                                                        s.sun.cosZenith, overcast, s.beam);
            }
            ieff[c] = received;
            // A cell receiving 600 where the horizontal sum is 400 gets the factor 1.5. Without
            // sun the factor is 0, which also avoids dividing by 0.
            factor[c] = sum > 0.0 ? received / sum : 0.0;
        }
        // The correction reads the row's factors, so it has to wait until the loop above has
        // filled them.
        CorrectRowTemperature(r);
    });
}

radiation::ShadowGrid expokorrklasse::ShadowGridOfModel() const {
    radiation::ShadowGrid grid;
    grid.elevation = elevationGrid;
    grid.zone = zoneGrid;
    grid.nodata = nodataValue;
    grid.nrows = nrows;
    grid.ncols = ncols;
    grid.cellsize = cellsize;
    return grid;
}

// During the sub-intervals the factor grid serves as the running sum of radiation; it holds no
// ratio until FinishRow has run.
void expokorrklasse::AccumulateRow(int r, const radiation::SunTerms& sun, double beam) {
    const std::size_t row = static_cast<std::size_t>(r - firstRow);
    const radiation::SlopeTerms* terms = &slopeTerms[r * (static_cast<std::size_t>(ncols) + 1)];
    const double* shadow = shadowGrid[r];
    const double* sunshine = sunshineGrid != nullptr ? sunshineGrid[r] : nullptr;
    double* factor = radiationCorrection[r];
    for (std::size_t i = validStart[row]; i < validStart[row + 1]; ++i) {
        const int c = validColumns[i];
        // A shaded cell adds nothing, yet the horizontal sum keeps the full amount. With two
        // sub-intervals of 300 each, a cell that receives 300 in one and is shaded in the other
        // ends at 300 / 600 = 0.5.
        if (shadow[c] >= 0.5) continue;
        const bool overcast =
            sunshine != nullptr && sunshine[c] != nodataValue && sunshine[c] < 0.1;
        const double incidence = radiation::IncidenceCosine(terms[c], sun);
        factor[c] += radiation::LitCellRadiation(incidence, sun.cosZenith, overcast, beam);
    }
}

void expokorrklasse::FinishRow(int r) {
    const std::size_t row = static_cast<std::size_t>(r - firstRow);
    const double sum = horizontalSum;
    double* factor = radiationCorrection[r];
    double* ieff = ieffMaxGrid[r];
    for (std::size_t i = validStart[row]; i < validStart[row + 1]; ++i) {
        const int c = validColumns[i];
        // The sum must be saved to the Ieff_max grid before the next line overwrites it with the
        // ratio.
        ieff[c] = factor[c];
        factor[c] = sum > 0.0 ? ieff[c] / sum : 0.0;
    }
    CorrectRowTemperature(r);
}

void expokorrklasse::UpdateCorrectedTemperature() {
    if (correctedTemperatureGrid == nullptr || temperatureGrid == nullptr) return;
    ForEachRowInParallel(firstRow, lastRow, [&](int r) { CorrectRowTemperature(r); });
}

// Works on one row so that the computing loops can call it from inside their own parallel region.
// It is also reached for methods without temperature correction, hence the null test.
void expokorrklasse::CorrectRowTemperature(int r) {
    if (correctedTemperatureGrid == nullptr || temperatureGrid == nullptr) return;
    const std::size_t row = static_cast<std::size_t>(r - firstRow);
    const double* temperature = temperatureGrid[r];
    const double* sunshine = sunshineGrid != nullptr ? sunshineGrid[r] : nullptr;
    const double* factor = radiationCorrection[r];
    double* corrected = correctedTemperatureGrid[r];
    // Locals: the stores of the loop cannot change them.
    const double nodata = nodataValue;
    const double scaling = temperatureScaling;
    const bool sunUp = sunWasUp;
    for (std::size_t i = validStart[row]; i < validStart[row + 1]; ++i) {
        const int c = validColumns[i];
        const double t = temperature[c];
        // Nodata is passed on unchanged rather than corrected as if it were a temperature.
        if (t == nodata) {
            corrected[c] = nodata;
            continue;
        }
        // Without a sunshine value the relative sunshine counts as 0.5.
        double relative = 0.5;
        if (sunshine != nullptr && sunshine[c] != nodata) relative = sunshine[c];
        corrected[c] = radiation::CorrectTemperature(t, factor[c], relative, scaling, sunUp);
    }
}

// `withShadow` is set only by the steps between computations; a computing step has already updated
// the shadow grid itself.
void expokorrklasse::UpdateStepGrids(bool withShadow) {
    if (withShadow) UpdatePoolGrid(shadowIndex, 1, 0);
    UpdatePoolGrid(radiationCorrectionIndex, 1, 0);
    if (correctedTemperatureGrid != nullptr) UpdatePoolGrid(correctedTemperatureIndex, 1, 0);
}

void expokorrklasse::ReleaseModule() {
    // Clearing the pointer and the index lets a repeated call find nothing left to release, and
    // the null test covers a corrected temperature grid that was never created.
    const auto release = [this](double**& grid, int& index) {
        if (grid != nullptr) FreeMatrix(grid, 1, nrows, 1, ncols);
        if (index > 0) ReleaseGrid(index);
        grid = nullptr;
        index = 0;
    };
    // Where the night temperature merely points to the temperature grid, it is not this module's
    // to free.
    if (ownNightTemperature) {
        release(nightTemperatureGrid, nightTemperatureIndex);
        ownNightTemperature = false;
    }
    if (flowControl > 0) {
        release(correctedTemperatureGrid, correctedTemperatureIndex);
        release(shadowGrid, shadowIndex);
        release(radiationCorrection, radiationCorrectionIndex);
        release(ieffMaxGrid, ieffMaxIndex);
    }
    teilmodellklasse::ReleaseModule();
}
