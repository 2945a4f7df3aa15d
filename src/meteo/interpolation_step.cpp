// The interpolation step of an interpolator: the date check, the progress
// line, the scenario day values, the preludes of the spline and grid
// methods, the parallel cell loop with the kernels and the post-processing,
// the response-unit copy and the statistics; besides them the value at any
// point, the fit of the elevation-dependent regression and the result output.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "meteo/edr_fit.h"
#include "meteo/meteoint.h"
#include "meteo/tsplines.h"

namespace {

using interpolation::Usable;

// Node values of the spline grid that no valid run covers.
constexpr double kSplineMissing = -9999.0;

// Entries of the per-cell station weights an interpolator keeps at most
// (32 MB); beyond, the weights are computed in every step.
constexpr std::size_t kMaxTableEntries = std::size_t{1} << 22;

// The integer part of a cell index computed in double, bounded so that far
// points cannot overflow the conversion.
long IndexPart(double value) {
    // NaN is the one value that differs from itself. Converting it to long is undefined, so it
    // becomes index 0, which ValueAtPoint then clips to a row and column of the grid.
    if (!(value == value)) return 0;
    if (value > 1e9) return 1000000000L;
    if (value < -1e9) return -1000000000L;
    // The cast cuts toward zero, so -0.4 and 0.4 both give 0. A point just outside the lower left
    // corner therefore lands on the edge cell even before it is clipped.
    return static_cast<long>(value);
}

}  // namespace

// --- Views of the interpolator's data for the kernels ---------------------------

interpolation::StationView meteointerpol::StationsOf(int file) const {
    // Builds a view of raw pointers into the station vectors of one file. It stays valid as long
    // as those vectors are not resized, so it is made anew per step or per point. Stations count
    // from 1; entry 0 is not a station.
    const auto f = static_cast<std::size_t>(file);
    interpolation::StationView view;
    view.count = stationCount[f];
    view.value = stationValue[f].data();
    view.x = stationX[f].data();
    view.y = stationY[f].data();
    // Without rotated station coordinates the rotated pointers fall back to the plain ones, so the
    // kernels can read rotX and rotY without a test of their own.
    view.rotX = stationRotX[f].empty() ? view.x : stationRotX[f].data();
    view.rotY = stationRotY[f].empty() ? view.y : stationRotY[f].data();
    view.altitude = stationAltitude[f].data();
    view.nodata = stationNodata;
    return view;
}

interpolation::IdwSettings meteointerpol::IdwOf() const {
    interpolation::IdwSettings idw;
    idw.mode = idwMode;
    idw.weight = idwWeight;
    idw.maxDistance = maxDistance;
    idw.anisotropyRatio = anisotropyRatio;
    return idw;
}

// Bundles the regression members that ComputeEDR sets for methods 10 and 11. The result is a
// separate object, so a step works on the bands as they were when MakeStepKernels ran.
interpolation::RegressionBands meteointerpol::CurrentRegression() const {
    interpolation::RegressionBands bands;
    bands.intercept = regressionIntercept;
    bands.gradient = regressionGradient;
    bands.limitLow = regressionLimitLow;
    bands.limitHigh = regressionLimitHigh;
    bands.trend0 = regressionTrend0;
    bands.trendX = regressionTrendX;
    bands.trendY = regressionTrendY;
    return bands;
}

interpolation::LapseSettings meteointerpol::LapseOf() const {
    interpolation::LapseSettings lapse;
    lapse.lapseRate = upperLapseRate;
    lapse.pType = pTypeLapse;
    // A setting such as -9999 switches the second lapse rate off: both fields then stay as
    // LapseSettings sets them up. Mind the names: the member upperLapseRate goes into lapseRate,
    // and fixedUpperLapseRate into upperLapseRate.
    if (fixedUpperLapseRate > -9998.0) {
        lapse.inversionHeight = upperInversion;
        lapse.upperLapseRate = fixedUpperLapseRate;
    }
    return lapse;
}

interpolation::LookupCorners meteointerpol::CornersAt(int file, int row, int col) const {
    // Each file owns four consecutive lookup grids, counted from 1: file 0 reads 1 to 4, file 1
    // reads 5 to 8.
    const int g = 4 * file;
    return {LookupStation(g + 1, row, col), LookupStation(g + 2, row, col),
            LookupStation(g + 3, row, col), LookupStation(g + 4, row, col)};
}

// A cell counts when it has a zone and belongs to this process. Where the region grid or its row
// is absent, the zone alone decides. ListStepCells, FindResponseUnitMasters and CopyResponseUnits
// all rely on this one test, so they agree on the set of cells.
bool meteointerpol::CellActive(int row, int col) const {
    if (zoneGrid[row][col] == nodataValue) return false;
    return instanceRegionGrid == nullptr || instanceRegionGrid[row] == nullptr ||
           instanceRegionGrid[row][col] == static_cast<double>(processNumber);
}

// Two markers mean a missing spline value: the grid's own nodata value and kSplineMissing. The
// margin of 0.01 absorbs rounding, so everything from -9998.99 downward counts as missing.
bool meteointerpol::SplineMissing(double v) const {
    return v == nodataValue || v <= kSplineMissing + 0.01;
}

// --- Post-processing ------------------------------------------------------------

double meteointerpol::Limit(double v) const {
    // One pass applies at most one replacement, and the replacement itself is not tested. With a
    // lower limit of 5 replaced by 200 and an upper limit of 100, the value 3 becomes 200 and
    // stays 200. NaN fails both comparisons and passes through.
    if (v < lowerLimit) return lowerReplacement;
    if (v > upperLimit) return upperReplacement;
    return v;
}

// Methods 5 and 6 read the monthly grid; the others take the day value of the nearest row of the
// scenario table. UpdateScenario must have run for the step first, since it loads the grid and
// fills column 15.
double meteointerpol::ScenarioValue(int row, int col, double x, double y) {
    if (scenarioMethod == 5 || scenarioMethod == 6) {
        return scenarioGrid != nullptr && scenarioGrid[row] != nullptr ? scenarioGrid[row][col]
                                                                       : 0.0;
    }
    if (scenarioRowCount < 1) return 0.0;
    // The start value is a squared distance, so rows farther away than about 3.16e7 coordinate
    // units are not taken and the result stays 0.
    double best = 1e15;
    double value = 0.0;
    for (int i = 1; i <= scenarioRowCount; ++i) {
        const double dx = x - scenarioTable[i][1];
        const double dy = y - scenarioTable[i][2];
        const double d2 = dx * dx + dy * dy;
        // The comparison includes equality, so of two rows at the same distance the later one in
        // the table wins.
        if (d2 <= best) {
            best = d2;
            value = scenarioTable[i][15];
        }
    }
    return value;
}

// Scaling, limits, scenario and scaling grid; the limits apply once more
// only where the scenario or the scaling grid changed the value, so a
// replacement value is never tested against the opposite limit. A kernel's
// no-value marker is neither scaled nor combined: only the limits, which
// replace it as configured, act on it.
double meteointerpol::PostProcess(double v, int row, int col) {
    // The marker must leave here before the scaling: multiplied by a factor it would no longer be
    // recognised as a missing value.
    if (!Usable(v, stationNodata)) return Limit(v);
    const double limited = Limit(v * scalingFactor);
    v = limited;
    if (scenarioUse == 1) {
        const double s = ScenarioValue(row, col, coordX[row][col], coordY[row][col]);
        // Methods 1 and 6 add the scenario value, the others multiply by it. With a limited value
        // of 90 and a scenario value of 20, method 1 gives 110; an upper limit of 100 then
        // replaces it in the last line.
        v = (scenarioMethod == 1 || scenarioMethod == 6) ? v + s : v * s;
    }
    if (scalingGrid != nullptr) v *= scalingGrid[row][col];
    return v != limited ? Limit(v) : v;
}

// --- The step ------------------------------------------------------------------

void meteointerpol::Interpolate(long hour, long day, long month, long year) {
    // The order below matters: the scenario, region grid and work state come before the mode is
    // chosen, the prelude fills the grids the kernels read, and the kernels and station tables are
    // complete before the rows run in parallel and share them.
    if (!active) return;
    CheckStepDate(hour, day, month, year);
    // Inside a parallel region the line is left out, so interpolators stepped side by side do not
    // write their progress into the log at the same time.
    if (!omp_in_parallel()) WriteProgressLine();
    if (scenarioUse == 1) UpdateScenario();
    // The lookup in the pool happens once. It has to precede PrepareStepState, whose cell lists
    // are built with CellActive and so depend on this grid.
    if (instanceRegionGrid == nullptr)
        instanceRegionGrid = gridPool[RequireGrid("MPIRegions")].data;
    PrepareStepState();

    const StepMode mode = ChooseStepMode();
    if (mode == StepMode::kKeep) {
        // Keeping is possible only after an earlier step has filled lastResult. In the first step
        // the matrix holds no results yet, so the run stops here instead of passing on meaningless
        // values.
        if (!hasLastResult) {
            log << "FATAL: no valid station value of " << name << " at " << stepDay << "."
                << stepMonth << "." << stepYear << " " << stepHour
                << ". h and no values of an earlier step to keep"
                << "[end-entry]";
            throw kMeteoStepFailure;
        }
        log << "WARNING: no valid station value of " << name << " at " << stepDay << "."
            << stepMonth << "." << stepYear << " " << stepHour
            << ". h: the cells keep the values of the last step"
            << "[end-entry]";
    } else if (!(mode == StepMode::kUniform && method == 7)) {
        // Skipped in two cases: when the cells keep their values, and for method 7 with one
        // uniform value, where no cell reads a spline. Method 8 is never uniform, and method 9 is
        // always in kernel mode, so its grid is read in each step.
        RunPrelude();
    }

    // The statistics of a step are framed by BeginStep and EndStep, with the cells added in
    // between. With statisticsAtWrite set, WriteResultGrid does all three instead.
    if (!statisticsAtWrite) statistics->BeginStep();
    // The row lists are emptied before the threads start; otherwise WriteRowWarnings would count
    // the cells of earlier steps again.
    for (auto& warnings : rowWarnings) warnings.clear();
    const StepKernels kernels = MakeStepKernels();
    // Uniform and keeping steps need no tables. Tables made earlier stay valid through such steps,
    // because the next kernel step compares the usable stations again.
    if (mode == StepMode::kKernel) UpdateStationTables(kernels);
    const auto row = [&](int r) {
        // Each thread works in its own station buffer, so the kernels need no lock. The buffers
        // are counted with omp_get_max_threads when the state is prepared; a larger team later on
        // would index past them.
        const auto thread = static_cast<std::size_t>(omp_get_thread_num());
        InterpolateRow(r, mode, threadBuffers[thread].data(), kernels);
    };
    const bool addStatistics = !statisticsAtWrite && statistics->IsEnabled();
    // Summing in the same region works only without response units: their member cells get their
    // results after all rows are done, so the statistics have to wait for the copy in the other
    // branch.
    if (responseUnitMaster == nullptr && addStatistics) {
        // The statistics sum the rows' results in the same region; the
        // rows' warnings, which the statistics do not touch, follow it.
        const ZoneCells::Source source{statistics.get(), resultGrid};
        RunRowTeam(RowsWorthParallel(firstRow, lastRow), [&](RowTeam& team) {
            team.ForEachRow(firstRow, lastRow, row);
            statisticsCells.AddSources(&source, 1, team);
        });
        WriteRowWarnings();
    } else {
        // The barrier at the end of the loop matters here, because a member cell may take its
        // value from a master cell in a row that another thread computes.
        ForEachRowInParallel(firstRow, lastRow, row);
        WriteRowWarnings();
        if (responseUnitMaster != nullptr || addStatistics) {
            CopyResponseUnitsAndAddStatistics(addStatistics);
        }
    }
    if (!statisticsAtWrite) statistics->EndStep(stepYear, stepMonth, stepDay, stepHour);
    // Set last, after all that can throw, so that a failed first step does not count as a result
    // to keep.
    hasLastResult = true;
}

void meteointerpol::CheckStepDate(long hour, long day, long month, long year) {
    // The arguments are the date of the leading data set, the step members that of this
    // interpolator's own record. All four parts must agree, or the step would mix stations of
    // different times.
    if (hour == stepHour && day == stepDay && month == stepMonth && year == stepYear) return;
    log << "FATAL: "
           "-----------------------------------------------------------------------------\n"
           "error in date columns of "
        << name << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
        << day << "." << month << "." << year << " " << hour << ". h\n\nbut in " << name << ":\n"
        << stepDay << "." << stepMonth << "." << stepYear << " " << stepHour
        << ". h\n\n"
           "-----------------------------------------------------------------------------\n"
        << "[end-entry]";
    throw kMeteoStepFailure;
}

void meteointerpol::WriteProgressLine() {
    if (logInterval <= 0) return;
    const long shifted = stepHour + static_cast<long>(intervalEndShift);
    // The shift moves the hour before the test. With an interval of 24 and a shift of 1, the line
    // is written at hour 23, since 24 % 24 is 0. An interval of 1 writes in every step.
    if (logInterval != 1 && shifted % logInterval != 0) return;
    log << std::setw(20) << name << " " << stepDay << "." << stepMonth << "." << stepYear << " "
        << stepHour << ". h ";
    if (scenarioUse == 1) log << "using scenarios!";
    log << "[end-entry]";
}

void meteointerpol::UpdateScenario() {
    if (scenarioMethod == 5 || scenarioMethod == 6) {
        // A month's grid is read once and serves until the month changes. A month outside 1 to 12
        // leaves the present grid in place, which also protects the index into the file list
        // below.
        if (stepMonth == scenarioMonth || stepMonth < 1 || stepMonth > 12) return;
        scenarioMonth = static_cast<int>(stepMonth);
        // The old matrix is freed and its pool entry released before the new one is read and
        // registered under the same index variable. The pointer is set to null in between, a state
        // for which ScenarioValue returns 0.
        FreeMatrix(scenarioGrid, firstRow, lastRow, 1, ncols);
        scenarioGrid = nullptr;
        ReleaseGrid(scenarioGridIndex);
        const std::string& file = scenarioGridFiles[static_cast<std::size_t>(scenarioMonth)];
        ReadGrid(file, &scenarioGrid, 0, true, true, 0.0, false, false, false);
        RegisterGrid(scenarioGridIndex, file, scenarioGrid, nullptr, 1, scenarioGridName, 0,
                     firstRow, lastRow);
        return;
    }
    // The table methods are refreshed at each call, as the value depends on the day too. The
    // source values start at column 3 and the result goes to column 15, where ScenarioValue looks
    // it up.
    for (int i = 1; i <= scenarioRowCount; ++i) {
        scenarioTable[i][15] =
            interpolation::ScenarioDayValue(&scenarioTable[i][3], static_cast<int>(stepMonth),
                                            static_cast<int>(stepDay), daysPerMonth.data());
    }
}

// The per-step work state, made once: one station buffer per thread, the
// warnings of every row and the copy of the last result.
void meteointerpol::PrepareStepState() {
    // lastResult doubles as the sign that the state exists. ReleaseStepState sets it back to null,
    // so the next step builds everything here again.
    if (lastResult != nullptr) return;
    const int threads = omp_get_max_threads();
    // One buffer serves the stations of both files, so the larger count decides; the extra entry
    // is there because stations count from 1. Counts of 12 and 20 give a length of 21.
    const std::size_t bufferLength =
        static_cast<std::size_t>(std::max(stationCount[0], stationCount[1])) + 1;
    threadBuffers.assign(static_cast<std::size_t>(threads), std::vector<double>(bufferLength));
    // An empty row range, with lastRow below firstRow, gives no entries instead of a negative
    // count that would turn into a huge size.
    rowWarnings.assign(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)), {});
    lastResult = matrix(firstRow, lastRow, 1, ncols, nrows);
    // The unit grids must be in place before ListStepCells runs, because a cell whose master value
    // is nodata is left out of the computed cells.
    if (responseUnitFlag != 0) {
        responseUnitGrid = gridPool[RequireGrid("HydrologicResponseUnits")].data;
        responseUnitMaster = gridPool[RequireGrid("MasterHydrologicResponseUnits")].data;
        FindResponseUnitMasters();
    }
    ListStepCells();
}

// The cells the step computes (the others are nodata) and, by zone, the
// cells of the statistics.
void meteointerpol::ListStepCells() {
    // The columns of all rows lie in one long list, and the start array marks where each row
    // begins. If a row's range is 3 to 6 and columns 4 and 5 are computed, stepColumns gains 4 and
    // 5 and gapColumns gains 3 and 6.
    stepColumns.clear();
    gapColumns.clear();
    const std::size_t rows = static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0));
    stepCellStart.assign(rows + 1, 0);
    gapStart.assign(rows + 1, 0);
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const bool computed = CellActive(r, c) && !(responseUnitMaster != nullptr &&
                                                        responseUnitMaster[r][c] == nodataValue);
            (computed ? stepColumns : gapColumns).push_back(c);
        }
        // Entry r + 1 is the end of row r and the start of the next, which is why the start arrays
        // are one longer than the number of rows. A row without cells has equal start and end.
        stepCellStart[static_cast<std::size_t>(r - firstRow) + 1] = stepColumns.size();
        gapStart[static_cast<std::size_t>(r - firstRow) + 1] = gapColumns.size();
    }
    // The zone test here uses CellActive alone, so the member cells of response units count in the
    // statistics although the step does not compute them.
    if (statistics) {
        statisticsCells.Build(
            firstRow, lastRow, rowColumnRanges, zoneCount, *statistics, [&](int r, int c) {
                return CellActive(r, c) ? ZoneIndexOf(zoneGrid[r][c], zoneIndex, maxZoneCode) : -1;
            });
    }
    // The tables are indexed by position in stepColumns; with a new list their entries would
    // belong to other cells.
    tablesValid = false;
}

// Methods whose cells take inverse distance or the nearest station in
// every step of the kernels; methods 7 and 8 fall back to inverse distance
// only where the splines leave a cell without a value.
bool meteointerpol::UsesStationTables() const {
    // These two methods store a single station number per cell, so the size limit for weights does
    // not concern them.
    if (method == 4 || method == 12) return true;
    if (method != 1 && method != 3 && method != 11) return false;
    // The station count is rounded up to a multiple of 4: 10 stations take 12 entries per cell, so
    // the tables are used for up to 349525 cells. UpdateStationTables computes its stride by the
    // same rule; change both together.
    const std::size_t stride = (static_cast<std::size_t>(stationCount[0]) + 3) / 4 * 4;
    return stride * stepColumns.size() <= kMaxTableEntries;
}

// Makes the tables again when a station of the first file became usable
// or unusable since they were made, and puts the step's station values
// where the weighted means read them.
void meteointerpol::UpdateStationTables(const StepKernels& kernels) {
    if (!UsesStationTables()) return;
    const int n = stationCount[0];
    const double* values = kernels.first.value;
    // Starting from tablesValid forces a build when no tables exist yet, whatever the comparison
    // of the stations says.
    bool same = tablesValid;
    tableUsable.resize(static_cast<std::size_t>(n) + 1, 0);
    // The loop runs through all stations even after a difference is found, because it also records
    // the new state for the next step. The old flag is compared before it is overwritten.
    for (int k = 1; k <= n; ++k) {
        const char usable = Usable(values[k], stationNodata) ? 1 : 0;
        same = same && tableUsable[static_cast<std::size_t>(k)] == usable;
        tableUsable[static_cast<std::size_t>(k)] = usable;
    }
    const bool weights = method == 1 || method == 3 || method == 11;
    // The station values change from step to step while the weights usually do not, so the values
    // are copied before the early return. They move from numbering from 1 to numbering from 0, and
    // the padding up to the stride holds 0.
    if (weights) {
        tableStride = (n + 3) / 4 * 4;
        stepValues.assign(static_cast<std::size_t>(tableStride), 0.0);
        for (int k = 1; k <= n; ++k) stepValues[static_cast<std::size_t>(k) - 1] = values[k];
    }
    if (same) return;
    const std::size_t cells = stepColumns.size();
    if (weights) {
        // Zeros in the padding matter: entries past the last station keep the weight 0 and add
        // nothing to a weighted sum over the full stride.
        cellWeights.assign(cells * static_cast<std::size_t>(tableStride), 0.0);
        cellWeightSums.assign(cells, 0.0);
        cellMeans.assign(cells, 0.0);
    } else {
        cellStation.assign(cells, 0);
    }
    // The rows can be filled in parallel because each one writes just the table entries between
    // its own start and end.
    ForEachRowInParallel(firstRow, lastRow, [&](int row) {
        const auto thread = static_cast<std::size_t>(omp_get_thread_num());
        FillStationTablesOfRow(row, threadBuffers[thread].data(), kernels);
    });
    // FillRow trusts this flag alone to choose the tables, so it is set after the last row has
    // been filled.
    tablesValid = true;
}

void meteointerpol::FillStationTablesOfRow(int row, double* buffer, const StepKernels& kernels) {
    const std::size_t begin = stepCellStart[static_cast<std::size_t>(row - firstRow)];
    const std::size_t end = stepCellStart[static_cast<std::size_t>(row - firstRow) + 1];
    const std::size_t stride = static_cast<std::size_t>(tableStride);
    const int n = stationCount[0];
    // The index i counts the computed cells of all rows together, so the tables and stepColumns
    // share it.
    for (std::size_t i = begin; i < end; ++i) {
        const int col = stepColumns[i];
        // The station number 0 stands for no station; InterpolateTabledRow tests for it before it
        // reads a value for method 4.
        if (method == 4) {
            cellStation[i] =
                interpolation::ThiessenStation(kernels.first, coordX[row][col], coordY[row][col]);
        } else if (method == 12) {
            cellStation[i] = interpolation::ThiessenLapseStation(kernels.first, coordX[row][col],
                                                                 coordY[row][col]);
        } else {
            cellWeightSums[i] = interpolation::IdwWeightsOfFrame(kernels.first, kernels.idw, buffer,
                                                                 cellX[row][col], cellY[row][col]);
            // Cell i owns the entries from i * stride on: with a stride of 12, cell 3 owns 36 to
            // 47. The kernel numbers the buffer from 1, the table starts at 0, hence the shift by
            // one.
            double* weights = &cellWeights[i * stride];
            for (int k = 1; k <= n; ++k) weights[k - 1] = buffer[k];
        }
    }
}

// Decides how the cells get their values: from the last result, from one common value or from the
// kernels. Only the first file's stations are examined; for methods 6 and 8, CellValue tests the
// part of the second file itself.
meteointerpol::StepMode meteointerpol::ChooseStepMode() {
    const double m = stationNodata;
    // These methods use no station value in the cells, so the intercept of the first band tells
    // whether the step has a usable regression.
    if (method == 2 || method == 10) {
        return Usable(regressionIntercept[1], m) ? StepMode::kKernel : StepMode::kKeep;
    }
    if (method == 9) return StepMode::kKernel;
    // The values of the record decide, also for the start record, whose
    // uniform flag the reader leaves at 0.
    const std::vector<double>& values = stationValue[0];
    // first is both the index of the first usable station and the sign that there is one, since no
    // station has number 0.
    int first = 0;
    bool uniform = true;
    for (int k = 1; k <= stationCount[0]; ++k) {
        const double v = values[static_cast<std::size_t>(k)];
        if (!Usable(v, m)) continue;
        if (first == 0) {
            first = k;
        } else if (v != values[static_cast<std::size_t>(first)]) {
            uniform = false;
        }
    }
    if (first == 0) return StepMode::kKeep;
    if (!uniform) return StepMode::kKernel;
    uniformValue = values[static_cast<std::size_t>(first)];
    // Only these methods take the value itself; the others would lose their
    // regression, elevation term or lapse rate.
    const bool shortcut = method == 1 || method == 4 || method == 5 || method == 7;
    return shortcut ? StepMode::kUniform : StepMode::kKernel;
}

// Fills the result grids with what the kernels of methods 7, 8 and 9 read back in CellValue; for
// the other methods it does nothing.
void meteointerpol::RunPrelude() {
    if (method == 7 || method == 8) {
        // Both files share the mesh matrices, so the first file must be filled, fitted and
        // interpolated completely before the second overwrites them. The surfaces survive in two
        // separate grids.
        FillMeshValues(0);
        splines->FitColumns(meshValues, meshSecondDerivatives);
        splines->Interpolate(meshValues, meshSecondDerivatives, resultGrid);
        if (method == 8) {
            FillMeshValues(1);
            splines->FitColumns(meshValues, meshSecondDerivatives);
            splines->Interpolate(meshValues, meshSecondDerivatives, secondResultGrid);
        }
        return;
    }
    if (method != 9) return;
    // The program's own Ctrl-C handling is suspended while the grid is read and put back at the
    // end of this method.
    RestoreDefaultCtrlC();
    if (gridListFile == "-9999") {
        if (lastGridListFile.empty()) {
            log << "FATAL: interpolation method 9 (read from grid) no valid grid name was found "
                   "(-9999 as input) and no last valid grid name present (i.e., simulation "
                   "starts, when input list file contains -9999 only)"
                << "[end-entry]";
            throw kMeteoNoLastGrid;
        }
        // The file is read again even though it was used before, because the step overwrites
        // resultGrid with post-processed values. With a scaling factor of 0.5, a 10 from the file
        // has become 5 and would shrink to 2.5 on reuse.
        ReadGrid(lastGridListFile, &resultGrid, 1, false, false, nodataValue, true, false, false);
    } else {
        ReadGrid(gridListFile, &resultGrid, 1, false, false, nodataValue, true, false, false);
        // Remembered after the read, so a name whose read ends in an exception does not become the
        // one to fall back on.
        lastGridListFile = gridListFile;
    }
    InstallCtrlCHandler();
}

void meteointerpol::InterpolateRow(int row, StepMode mode, double* buffer,
                                   const StepKernels& kernels) {
    double* out = resultGrid[row];
    double* kept = lastResult[row];
    const std::size_t r = static_cast<std::size_t>(row - firstRow);
    const std::size_t begin = stepCellStart[r];
    const std::size_t end = stepCellStart[r + 1];
    const int* columns = stepColumns.data();
    // The cells of the range that the step does not compute are nodata.
    for (std::size_t i = gapStart[r]; i < gapStart[r + 1]; ++i) {
        // Member cells of response units are among these gaps. They stay nodata until
        // CopyResponseUnits gives them the result of their master cell.
        out[gapColumns[i]] = kept[gapColumns[i]] = nodataValue;
    }
    // Every computed cell is also kept: a later step without usable
    // stations keeps it (the non-master cells of response units get theirs
    // with the unit copy).
    if (mode == StepMode::kKeep) {
        // The kept values have already been through the post-processing, so they are copied as
        // they are; a second pass would scale them twice.
        for (std::size_t i = begin; i < end; ++i) out[columns[i]] = kept[columns[i]];
        return;
    }
    const CellPost post = MakeCellPost();
    // The choice is made once per row. Each branch hands FillRow its own callable type, and the
    // template is compiled separately for both, so the simple case carries no test for scenario or
    // scaling grid per cell.
    if (post.plain) {
        const auto finish = [out, kept, &post](int col, double v) {
            out[col] = kept[col] = post.Plain(v);
        };
        FillRow(row, mode, buffer, kernels, finish);
    } else {
        const auto finish = [&](int col, double v) {
            out[col] = kept[col] = PostProcess(v, row, col);
        };
        FillRow(row, mode, buffer, kernels, finish);
    }
}

// The step's values of the computed cells of `row`, each handed with its
// column to finish(col, value).
template <class Finish>
void meteointerpol::FillRow(int row, StepMode mode, double* buffer, const StepKernels& kernels,
                            const Finish& finish) {
    const std::size_t r = static_cast<std::size_t>(row - firstRow);
    const std::size_t begin = stepCellStart[r];
    const std::size_t end = stepCellStart[r + 1];
    const int* columns = stepColumns.data();
    // The uniform case comes first because tablesValid may still be true from an earlier step,
    // whose tables play no part here.
    if (mode == StepMode::kUniform) {
        const double v = uniformValue;
        for (std::size_t i = begin; i < end; ++i) finish(columns[i], v);
    } else if (tablesValid) {
        InterpolateTabledRow(row, begin, end, kernels, finish);
    } else {
        for (std::size_t i = begin; i < end; ++i) {
            finish(columns[i], CellValue(row, columns[i], buffer, kernels));
        }
    }
}

meteointerpol::CellPost meteointerpol::MakeCellPost() const {
    CellPost post;
    // The simple path needs both conditions: scenario and scaling grid depend on the cell's
    // position, while the factor and the limits copied below are the same for the whole step.
    post.plain = scenarioUse != 1 && scalingGrid == nullptr;
    post.m = stationNodata;
    post.scale = scalingFactor;
    post.lowerLimit = lowerLimit;
    post.lowerReplacement = lowerReplacement;
    post.upperLimit = upperLimit;
    post.upperReplacement = upperReplacement;
    return post;
}

// CellValue from the station tables for cells begin..end-1 of `row`: the
// same values, without a pass over the stations.
template <class Finish>
void meteointerpol::InterpolateTabledRow(int row, std::size_t begin, std::size_t end,
                                         const StepKernels& k, const Finish& finish) {
    // Must give the same values as CellValue for methods 1, 3, 4, 11 and 12; a change to one of
    // these methods there has to be made here too.
    const double m = stationNodata;
    const int* columns = stepColumns.data();
    const int* station = cellStation.data();
    const double* values = k.first.value;
    const double* z = elevationGrid[row];
    if (method == 4) {
        const double none = interpolation::NoValue(m);
        for (std::size_t i = begin; i < end; ++i)
            finish(columns[i], station[i] != 0 ? values[station[i]] : none);
        return;
    }
    if (method == 12) {
        for (std::size_t i = begin; i < end; ++i) {
            const int col = columns[i];
            finish(col, interpolation::LapseValue(k.first, station[i], k.lapse, z[col]));
        }
        return;
    }
    double* means = cellMeans.data();
    // The means of the whole row are computed in one call before any cell is finished; warnings,
    // regression and output then read them from cellMeans at the same index i.
    interpolation::IdwMeansOfWeights(
        &cellWeights[begin * static_cast<std::size_t>(tableStride)], &cellWeightSums[begin],
        tableStride, static_cast<int>(end - begin), stepValues.data(), m, &means[begin]);
    const bool warn = searchRadiusWarnings != 0;
    const char form = method == 1 ? 'A' : 'B';
    if (warn) {
        for (std::size_t i = begin; i < end; ++i) {
            const int col = columns[i];
            // Tested on the mean itself, before the regression can fill the gap, so a cell is
            // reported even if it gets a value in the end.
            if (!Usable(means[i], m)) AddWarning(row, form, cellX[row][col], cellY[row][col]);
        }
    }
    // Without a usable first band methods 3 and 11 have no regression and fall back to inverse
    // distance alone, as in CellValue.
    if (method == 1 || !Usable(regressionIntercept[1], m)) {
        for (std::size_t i = begin; i < end; ++i) finish(columns[i], means[i]);
        return;
    }
    const double* px = coordX[row];
    const double* py = coordY[row];
    // A copy: the stores of the cells cannot change it.
    const interpolation::RegressionBands bands = k.bands;
    const double gridNodata = nodataValue;
    const double share = idwFraction;
    for (std::size_t i = begin; i < end; ++i) {
        const int col = columns[i];
        const double w = means[i];
        const double r =
            interpolation::RegressionValue(bands, m, gridNodata, px[col], py[col], z[col]);
        // CombineIdwAndRegression.
        double v = w;
        // The blend is written out in place, so it has to follow any change to
        // CombineIdwAndRegression. If neither part is usable, v keeps the marker from the weighted
        // mean.
        if (Usable(w, m) && Usable(r, m)) {
            v = share * w + (1.0 - share) * r;
        } else if (Usable(r, m)) {
            v = r;
        }
        finish(col, v);
    }
}

// Collects what all cells of the step have in common, so the threads read one constant set. The
// second view is filled only with two files; methods 6 and 8 depend on it.
meteointerpol::StepKernels meteointerpol::MakeStepKernels() const {
    StepKernels k;
    k.first = StationsOf(0);
    if (fileCount > 1) k.second = StationsOf(1);
    k.idw = IdwOf();
    k.bands = CurrentRegression();
    k.lapse = LapseOf();
    return k;
}

double meteointerpol::CellValue(int row, int col, double* buffer, const StepKernels& k) {
    const double m = stationNodata;
    // Two sets of coordinates are in play: cellX and cellY go to inverse distance and the bilinear
    // method, coordX and coordY to the nearest station and the regression. Mixing them up would go
    // unnoticed without anisotropy.
    const double x = cellX[row][col];
    const double y = cellY[row][col];
    const double px = coordX[row][col];
    const double py = coordY[row][col];
    const double z = elevationGrid[row][col];
    const interpolation::StationView& first = k.first;
    // Wrapped in a lambda so that the pass over all stations runs just for the methods, and the
    // spline gaps, that need it.
    auto idw = [&] { return interpolation::IdwValueOfFrame(first, k.idw, buffer, x, y); };
    switch (method) {
        case 1: {
            const double v = idw();
            if (!Usable(v, m) && searchRadiusWarnings) AddWarning(row, 'A', x, y);
            return v;
        }
        case 2:
        case 10:
            return interpolation::RegressionValue(k.bands, m, nodataValue, px, py, z);
        case 3:
        case 11: {
            const double w = idw();
            if (!Usable(w, m) && searchRadiusWarnings) AddWarning(row, 'B', x, y);
            if (!Usable(regressionIntercept[1], m)) return w;
            const double r = interpolation::RegressionValue(k.bands, m, nodataValue, px, py, z);
            return CombineIdwAndRegression(w, r);
        }
        case 4:
            return interpolation::ThiessenValue(first, buffer, px, py);
        case 5:
            return interpolation::BilinearValue(first, k.idw, CornersAt(0, row, col), buffer, x, y);
        case 6: {
            const double a =
                interpolation::BilinearValue(first, k.idw, CornersAt(0, row, col), buffer, x, y);
            const double b =
                interpolation::BilinearValue(k.second, k.idw, CornersAt(1, row, col), buffer, x, y);
            if (!Usable(a, m) || !Usable(b, m)) return interpolation::NoValue(m);
            // The first file gives the value at altitude 0 and the second the change per unit of
            // altitude: 12 and -0.006 at an altitude of 500 give 12 - 3 = 9. One part without the
            // other has no meaning, so both must be usable.
            return a + b * z;
        }
        case 7:
            // The prelude left the spline surface in resultGrid. It is read here before the
            // finished value of the same cell replaces it, so a cell must be computed just once
            // per step.
            return SplineMissing(resultGrid[row][col]) ? idw() : resultGrid[row][col];
        case 8: {
            // Each file where its spline leaves the cell without a value
            // falls back to its own inverse distance; the two combine alike.
            const double a = SplineMissing(resultGrid[row][col]) ? idw() : resultGrid[row][col];
            const double b = SplineMissing(secondResultGrid[row][col])
                                 ? interpolation::IdwValueOfFrame(k.second, k.idw, buffer, x, y)
                                 : secondResultGrid[row][col];
            if (!Usable(a, m) || !Usable(b, m)) return interpolation::NoValue(m);
            return a + b * z;
        }
        case 9:
            return resultGrid[row][col];
        // All remaining method numbers end here, among them 12, when the station tables are not in
        // use.
        default:
            return interpolation::ThiessenLapseValue(first, k.lapse, px, py, z);
    }
}

// The share idwFraction of inverse distance and the rest of regression; a
// part without a value leaves the other alone.
double meteointerpol::CombineIdwAndRegression(double w, double r) const {
    const double m = stationNodata;
    // With a share of 0.75, an inverse distance value of 10 and a regression value of 14 give 7.5
    // + 3.5 = 11. If both parts are missing, w is returned and passes its marker on.
    if (Usable(w, m) && Usable(r, m)) return idwFraction * w + (1.0 - idwFraction) * r;
    return Usable(r, m) ? r : w;
}

void meteointerpol::AddWarning(int row, char form, double x, double y) {
    // The list belongs to the row, and a row is handled by one thread, so no lock is needed and
    // the cells stay in column order.
    rowWarnings[static_cast<std::size_t>(row - firstRow)].push_back({form, x, y});
}

// The search-radius warnings of the step in one entry: the first cell in
// row order (so the log does not depend on the scheduling) and the number
// of cells. One entry per cell would write gigabytes over a year.
void meteointerpol::WriteRowWarnings() {
    const RadiusWarning* first = nullptr;
    long cells = 0;
    for (const auto& warnings : rowWarnings) {
        // The lists stand in row order, so the front of the first one that is not empty is the
        // first cell of the step, whichever thread found it.
        if (first == nullptr && !warnings.empty()) first = &warnings.front();
        cells += static_cast<long>(warnings.size());
    }
    if (first == nullptr) return;
    log << (first->form == 'A' ? "WARNING:  at x=" : "WARNING: at x=") << first->x
        << ", y=" << first->y << " "
        << "no station within the specified search radius! (" << name << ", " << stepDay << "."
        << stepMonth << "." << stepYear << " " << stepHour << " h: " << cells
        << (cells == 1 ? " cell" : " cells") << " of this step, the first of them here)"
        << "[end-entry]";
}

// The master cell of every response unit, from the unit grids: the cell of
// the unit whose master value is not nodata.
void meteointerpol::FindResponseUnitMasters() {
    // Needs the region grid and both unit grids in place. The predicate leaves out the cells of
    // other processes, so a unit's master must lie among this process's active cells.
    responseUnitCells.Build(firstRow, lastRow, rowColumnRanges, responseUnitGrid,
                            responseUnitMaster, nodataValue,
                            [this](int r, int c) { return CellActive(r, c); });
}

void meteointerpol::CopyResponseUnitsAndAddStatistics(bool addStatistics) {
    // The copy comes first; otherwise the statistics would sum the nodata values that the member
    // cells hold until then.
    if (responseUnitMaster != nullptr) CopyResponseUnits();
    if (!addStatistics || !statistics->IsEnabled()) return;
    statisticsCells.AddGrid(*statistics, resultGrid, RowsWorthParallel(firstRow, lastRow));
}

// A member cell of a response unit takes its master cell's result.
void meteointerpol::CopyResponseUnits() {
    for (int r = firstRow; r <= lastRow; ++r) {
        const RowColumnRange& range = rowColumnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            // Master cells are passed over and never written in this loop, so the order in which
            // the members are visited does not matter.
            if (!CellActive(r, c) || responseUnitMaster[r][c] != nodataValue) continue;
            const double unit = responseUnitGrid[r][c];
            const auto [mr, mc] = responseUnitCells.MasterOf(unit);
            // Row 0 is the answer for a unit without a master, as grid rows count from 1. Stopping
            // here avoids reading a row that does not exist.
            if (mr == 0) {
                log << "FATAL: the cell at row " << r << ", column " << c << " of " << name
                    << " belongs to response unit " << unit << ", which has no master cell"
                    << "[end-entry]";
                throw kMeteoResponseUnitFailure;
            }
            resultGrid[r][c] = resultGrid[mr][mc];
            // The kept copy must follow, since InterpolateRow has set it to nodata for this cell.
            lastResult[r][c] = resultGrid[r][c];
        }
    }
}

// --- Output, regression fit, value at a point -------------------------------------

void meteointerpol::WriteResultGrid() {
    if (!active) return;
    // In this mode Interpolate has left the statistics alone; they are taken from the result grid
    // as it stands at the time of writing, after the members have been copied from their masters
    // once more.
    if (statisticsAtWrite) {
        statistics->BeginStep();
        CopyResponseUnitsAndAddStatistics(true);
        statistics->EndStep(stepYear, stepMonth, stepDay, stepHour);
    }
    UpdatePoolGrid(resultGridIndex, 1, 0);
}

// Fits the regression for methods 10 and 11 and stores it in the members that CurrentRegression
// bundles. It has to run after the station values are loaded and before Interpolate, which would
// otherwise use the bands of the previous fit.
void meteointerpol::ComputeEDR(int file) {
    if (!active || (method != 10 && method != 11) || file < 0 || file >= fileCount) return;
    interpolation::EdrSettings settings;
    settings.lowerInversion = lowerInversion;
    settings.upperInversion = upperInversion;
    settings.tolerance = tolerance;
    settings.overlap = overlap;
    settings.clusterRange = clusterRange;
    settings.upperLapseRate = upperLapseRate;
    const interpolation::RegressionBands r =
        interpolation::FitElevationDependentRegression(StationsOf(file), settings);
    // The intercept of the first band also steers the step: if it is unusable, method 10 keeps the
    // last values and method 11 uses inverse distance alone.
    regressionIntercept = r.intercept;
    regressionGradient = r.gradient;
    regressionLimitLow = r.limitLow;
    regressionLimitHigh = r.limitHigh;
    regressionTrend0 = r.trend0;
    regressionTrendX = r.trendX;
    regressionTrendY = r.trendY;
}

double meteointerpol::ValueAtPoint(double* buffer, double x, double y, double z) {
    const double m = stationNodata;
    // The day values of the table are brought up to date here, so a point can be asked for before
    // the step has run. The grid methods 5 and 6 use whatever month's grid is loaded.
    if (scenarioUse == 1 && scenarioMethod != 5 && scenarioMethod != 6) UpdateScenario();
    double rx = x;
    double ry = y;
    // Turns the point about the lower left corner by the negative slope. A point 100 to the right
    // of the corner, with a slope of 90 degrees in radians, ends 100 below it. Coordinates equal
    // to nodata stay as they are.
    if (anisotropyRatio < 1.0 && x != nodataValue && y != nodataValue) {
        const double dx = x - xllcorner;
        const double dy = y - yllcorner;
        const double r = std::sqrt(dx * dx + dy * dy);
        // The vertical direction is set directly, as plus or minus half of pi. For the corner
        // itself the angle is arbitrary: r is 0, so the point stays put.
        const double angle =
            dx == 0.0 ? (dy > 0.0 ? 1.570796326795 : -1.570796326795) : std::atan2(dy, dx);
        rx = xllcorner + r * std::cos(angle - anisotropySlope);
        ry = yllcorner + r * std::sin(angle - anisotropySlope);
    }
    // The point's cell, clipped to the rows and columns the grids hold.
    long row = nrows - IndexPart((y - yllcorner) / cellsize);
    // Columns count from 1 at the left, rows from 1 at the top. With 100 rows and a cell size of
    // 50, a point 120 above and 120 to the right of the corner has row 100 - 2 = 98 and column 2 +
    // 1 = 3.
    long col = IndexPart((x - xllcorner) / cellsize) + 1;
    row = std::clamp<long>(row, std::max(firstRow, 1), std::max(std::min(lastRow, nrows), 1));
    // std::clamp requires a lower bound that does not exceed the upper one; the inner maximum
    // ensures that even if ncols is 0.
    col = std::clamp<long>(col, 1, std::max(ncols, 1));
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(col);

    const interpolation::StationView first = StationsOf(0);
    const interpolation::IdwSettings idw = IdwOf();
    auto idwValue = [&] {
        return anisotropyRatio < 1.0
                   ? interpolation::IdwValueAnisotropic(first, idw, buffer, rx, ry)
                   : interpolation::IdwValue(first, idw, buffer, x, y);
    };
    auto regression = [&] {
        return interpolation::RegressionValue(CurrentRegression(), m, nodataValue, x, y, z);
    };
    // Starting from the marker means that a branch without a result reports no value instead of an
    // arbitrary number.
    double v = interpolation::NoValue(m);
    switch (method) {
        case 1:
            v = idwValue();
            break;
        case 2:
        case 10:
            v = regression();
            break;
        case 3:
        case 11:
            v = CombineIdwAndRegression(idwValue(), regression());
            break;
        case 4:
        case 7:
            v = interpolation::ThiessenValue(first, buffer, x, y);
            break;
        case 8: {
            const double a = SplineValueAtPoint(0, buffer, x, y, rx, ry);
            const double b = SplineValueAtPoint(1, buffer, x, y, rx, ry);
            // Here the second file's part is multiplied by the altitude z that the caller passes
            // in, and both parts must be usable.
            v = Usable(a, m) && Usable(b, m) ? a + b * z : interpolation::NoValue(m);
            break;
        }
        case 5:
            v = interpolation::BilinearValue(first, idw, CornersAt(0, r, c), buffer, rx, ry);
            break;
        case 6: {
            const double a =
                interpolation::BilinearValue(first, idw, CornersAt(0, r, c), buffer, rx, ry);
            const double b = interpolation::BilinearValue(StationsOf(1), idw, CornersAt(1, r, c),
                                                          buffer, rx, ry);
            v = Usable(a, m) && Usable(b, m) ? a + b * elevationGrid[r][c]
                                             : interpolation::NoValue(m);
            break;
        }
        case 9:
            v = resultGrid[r][c];
            break;
        default:
            v = interpolation::ThiessenLapseValue(first, LapseOf(), x, y, z);
            break;
    }
    // A point without a value goes back to the caller with its marker untouched, so the caller has
    // to test for it; in PostProcess the limits act on the marker as well.
    if (!Usable(v, m)) return v;
    const double limited = Limit(v * scalingFactor);
    v = limited;
    if (scenarioUse == 1) {
        const double s = ScenarioValue(r, c, x, y);
        v = (scenarioMethod == 1 || scenarioMethod == 6) ? v + s : v * s;
    }
    return v != limited ? Limit(v) : v;
}

// The spline surface of one file's current values at the point (rotated
// coordinates rx, ry), else its nearest station at (x, y).
double meteointerpol::SplineValueAtPoint(int file, double* buffer, double x, double y, double rx,
                                         double ry) {
    // Works in the mesh matrices that RunPrelude also uses and overwrites them. Two threads must
    // therefore not run it on the same interpolator at once, nor may it run during the prelude.
    if (splines) {
        FillMeshValues(file);
        // The second derivatives must be fitted to the current mesh values before ValueAt reads
        // both; those left from another file or step would not match.
        splines->FitColumns(meshValues, meshSecondDerivatives);
        const double s = splines->ValueAt(meshValues, meshSecondDerivatives, rx, ry);
        if (!SplineMissing(s)) return s;
    }
    return interpolation::ThiessenValue(StationsOf(file), buffer, x, y);
}

// --- Station mesh of the spline methods --------------------------------------------

void meteointerpol::BuildSplineMesh(int file) {
    const auto f = static_cast<std::size_t>(file);
    // The mesh is laid out in the rotated frame if the stations have one, matching the rotated
    // point that ValueAtPoint passes to the splines.
    const double* rx = stationRotX[f].empty() ? stationX[f].data() : stationRotX[f].data();
    const double* ry = stationRotY[f].empty() ? stationY[f].data() : stationRotY[f].data();
    const StationMesh mesh = BuildStationMesh(log, rx, ry, stationCount[f], avgHorizontalDistance,
                                              avgVerticalDistance, meshWindow);
    meshRows = mesh.rows;
    meshColumns = mesh.columns;
    // All mesh matrices count from 1 in both directions and have the same size; ReleaseStepState
    // frees them with these same bounds, so meshRows and meshColumns must not change in between.
    meshValues = matrix(1, meshRows, 1, meshColumns, 0);
    meshStation = matrix(1, meshRows, 1, meshColumns, 0);
    meshSecondDerivatives = matrix(1, meshRows, 1, meshColumns, 0);
    meshX = matrix(1, meshRows, 1, meshColumns, 0);
    meshY = matrix(1, meshRows, 1, meshColumns, 0);
    for (int i = 1; i <= meshRows; ++i) {
        for (int j = 1; j <= meshColumns; ++j) {
            const int s = mesh.At(i, j);
            meshX[i][j] = rx[s];
            meshY[i][j] = ry[s];
            // The station number is stored as a double, which holds whole numbers of this size
            // exactly; FillMeshValues casts it back to an index.
            meshStation[i][j] = s;
        }
    }
    // Only method 8 has a second surface; for the others the pointer is left alone.
    if (method == 8) secondResultGrid = matrix(firstRow, lastRow, 1, ncols, nrows);
    splines = std::make_unique<TSplines>(
        log, meshX, meshY, cellX, cellY, meshRows, meshX[meshRows][1], meshY[meshRows][1],
        avgHorizontalDistance, avgVerticalDistance, kSplineMissing, xllcorner, yllcorner, cellsize,
        meshColumns, nrows, ncols, nodataValue, anisotropySlope, 1.0, 0, zoneGrid);
}

// Puts a file's current values on the mesh nodes. The mesh is built from one file's stations, yet
// method 8 uses it for both, so a station must have the same number in both files.
void meteointerpol::FillMeshValues(int file) {
    const std::vector<double>& values = stationValue[static_cast<std::size_t>(file)];
    for (int i = 1; i <= meshRows; ++i) {
        for (int j = 1; j <= meshColumns; ++j) {
            const double v = values[static_cast<std::size_t>(meshStation[i][j])];
            // Invalid station values are missing nodes of the splines.
            meshValues[i][j] = Usable(v, stationNodata) ? v : kSplineMissing;
        }
    }
}

void meteointerpol::ReleaseStepState() {
    // The spline object was built on the mesh matrices, so it goes before the memory it was given
    // is freed.
    splines.reset();
    FreeMatrix(meshValues, 1, meshRows, 1, meshColumns);
    FreeMatrix(meshStation, 1, meshRows, 1, meshColumns);
    FreeMatrix(meshSecondDerivatives, 1, meshRows, 1, meshColumns);
    FreeMatrix(meshX, 1, meshRows, 1, meshColumns);
    FreeMatrix(meshY, 1, meshRows, 1, meshColumns);
    // Cleared so that no pointer to freed memory remains.
    meshValues = meshStation = meshSecondDerivatives = meshX = meshY = nullptr;
    FreeMatrix(secondResultGrid, firstRow, lastRow, 1, ncols);
    secondResultGrid = nullptr;
    FreeMatrix(lastResult, firstRow, lastRow, 1, ncols);
    lastResult = nullptr;
    // Without kept values the next step needs at least one usable station again, or Interpolate
    // stops with its fatal message.
    hasLastResult = false;
    // Swapping with an empty vector gives the memory back; clear would drop the elements but keep
    // the capacity.
    std::vector<std::vector<double>>().swap(threadBuffers);
    std::vector<std::vector<RadiusWarning>>().swap(rowWarnings);
}
