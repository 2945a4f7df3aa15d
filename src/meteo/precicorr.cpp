/*
 * Scales precipitation by factors that are linear in the wind speed, with one pair of constants
 * for rain and one for snow, either on station values or on the pool grid. The constructor reads
 * the control section, settles the mode and refuses negative factors; the later calls rely on the
 * doIt, gridMode and indices it leaves behind. CorrectStationData returns at once in grid mode,
 * whereas CorrectGrids does not test the mode, so the caller decides whether it runs.
 * Interpolators and pool grids are held as plain pointers and must outlive their use here. The
 * arithmetic itself is done by CorrectStations and CorrectPrecipitationRow.
 */
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "meteo/meteoint.h"

namespace {

// The pointer refers to the string inside the optional, so it holds only while that string lives
// and is unchanged.
const char* OrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// An interpolator as the station correction sees it (CorrectStations).
class InterpolatorStations {
  public:
    explicit InterpolatorStations(meteointerpol& interpolator_) : interpolator(interpolator_) {
        // The arrays are fetched once here and then used by the accessors. CorrectStationData
        // builds a new adapter on every call, so nothing fetched in an earlier step is reused.
        for (int f = 0; f < kMaxStationFiles; ++f) files[f] = interpolator.GetStationArrays(f);
    }
    int Method() const { return interpolator.GetInterpolationMethod(); }
    double Nodata() const { return interpolator.GetStationNodata(); }
    // The two comparisons together form the condition: methods 6 and 8 work with two station
    // files, every other method with one.
    int FileCount() const { return Method() == 6 || Method() == 8 ? 2 : 1; }
    int StationCount(int file) const { return files[file].count; }
    double* Values(int file) { return files[file].values; }
    double X(int file, int k) const { return files[file].x[k]; }
    double Y(int file, int k) const { return files[file].y[k]; }
    double Altitude(int file, int k) const { return files[file].altitude[k]; }
    double ValueAtPoint(double* buffer, double x, double y, double z) {
        return interpolator.ValueAtPoint(buffer, x, y, z);
    }
    // Record entries 1..11: a1, b1, h1, a2, b2, h2, a3, b3, c0, cx, cy.
    RegressionBands Bands() const {
        const std::array<double, 12> c = interpolator.GetRegressionCoefficients();
        RegressionBands bands;
        bands.a[1] = c[1];
        bands.b[1] = c[2];
        bands.h1 = c[3];
        bands.a[2] = c[4];
        bands.b[2] = c[5];
        bands.h2 = c[6];
        bands.a[3] = c[7];
        bands.b[3] = c[8];
        bands.c0 = c[9];
        return bands;
    }
    // Everything but h1 and the trend gradients is written back.
    void SetBands(const RegressionBands& bands) {
        // Starting from the current record lets the entries that are not assigned below (0, 3, 10
        // and 11) go back unchanged.
        std::array<double, 12> c = interpolator.GetRegressionCoefficients();
        c[1] = bands.a[1];
        c[2] = bands.b[1];
        c[4] = bands.a[2];
        c[5] = bands.b[2];
        c[6] = bands.h2;
        c[7] = bands.a[3];
        c[8] = bands.b[3];
        c[9] = bands.c0;
        interpolator.SetRegressionCoefficients(c);
    }
    void UpdateUniformFlags() {
        for (int f = 0; f < FileCount(); ++f) interpolator.UpdateUniformFlag(f);
    }

  private:
    meteointerpol& interpolator;
    StationArrays files[kMaxStationFiles];
};

}  // namespace

precicorrclass::precicorrclass(int& error, DiagnosticsLog& diagnostics,
                               const std::vector<std::unique_ptr<meteointerpol>>& interpolators_,
                               const std::vector<std::string>& meteoNames,
                               const ModuleArguments& args, int meteoCount_, int regionCount_)
    : modelobject(diagnostics, args.compiledControlFile, args.unused, args.writeAsciiGrids,
                  args.writeDoubleGrids, OrNull(args.inputDirectory), OrNull(args.outputDirectory),
                  args.instanceCellCounts, args.exchangeList1, args.exchangeList2, 0, nullptr),
      meteoCount(std::max(0, meteoCount_)),
      regionCount(std::max(1, regionCount_)) {
    name = "precipitation_correction";
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodataValue = args.nodata_value;
    rowColumnRanges = args.rowColumnRanges;
    gridPool = args.gridPool;
    // Entry 0 stays null, so an index found in the names can be used here directly. The pointers
    // do not own the interpolators, and positions beyond a shorter input list stay null too.
    interpolators.assign(static_cast<std::size_t>(meteoCount) + 1, nullptr);
    for (int i = 1; i <= meteoCount && i < static_cast<int>(interpolators_.size()); ++i)
        interpolators[i] = interpolators_[i].get();
    error = 0;
    // Without the run's values (no zone index) nothing is read and the
    // correction is off, as for the modules.
    if (args.zoneIndex == nullptr || gridPool == nullptr) {
        // doIt starts at 1, so it has to be cleared here for the later calls to return early.
        doIt = 0;
        return;
    }
    try {
        ReadSection();
        // With do_it at 0 or below, no pool grid is looked up and the factors are not checked.
        if (doIt > 0) {
            DecideMode(meteoNames);
            CheckFactors(meteoNames);
        }
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
    // Failures arrive here as well, which covers a throw while ReadSection still has the file
    // open. After a complete read controlFile is already null.
    CloseControlFile();
}

void precicorrclass::ReadSection() {
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kPrecipCorrectionOpen;
    }
    FindSection("[precipitation_correction]", true);
    // The values are read one after another, so these calls must keep the order of the section.
    // All are read even when do_it switches the correction off.
    ReadControlValue(controlFile, "%d", &doIt, "do_it fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.thresholdTemperature, "Grenztemperatur fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.rainConstant, "Konstante Regen fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.rainSlope, "Anstieg Regen fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.snowConstant, "Konstante Schnee fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.snowSlope, "Anstieg Schnee fuer ");
    const int closed = std::fclose(controlFile);
    // Cleared before the result is tested: the stream is gone even when fclose fails, and a second
    // close would be invalid.
    controlFile = nullptr;
    if (closed != 0) {
        log << "FATAL: error closing" << controlFilePath << "[end-entry]";
        throw kPrecipCorrectionClose;
    }
}

int precicorrclass::FindName(const std::vector<std::string>& meteoNames,
                             const std::string& variable) const {
    // The search starts at 1 because 0 means absent; with duplicate names the first one wins.
    for (int i = 1; i <= meteoCount && i < static_cast<int>(meteoNames.size()); ++i) {
        if (meteoNames[i] == variable) return i;
    }
    return 0;
}

meteointerpol* precicorrclass::Interpolator(int index) const {
    // Both 0 (not interpolated) and -1 (exists nowhere) give null, so callers can pass an index
    // without testing it first.
    return index >= 1 && index <= meteoCount ? interpolators[index] : nullptr;
}

// Grid mode when precipitation is not interpolated, when temperature or
// wind speed exists only as a pool grid, or when any of the three is read
// from grids (method 9): then there are no station values to correct.
void precicorrclass::DecideMode(const std::vector<std::string>& meteoNames) {
    precipIndex = FindName(meteoNames, "precipitation");
    precipInterpolated = precipIndex != 0;
    if (precipIndex == 0) {
        gridMode = 1;
        // The index now names the last interpolator, which belongs to another variable; it still
        // supplies gridMagnitude below. precipInterpolated keeps the two cases apart.
        precipIndex = meteoCount;
    }
    precipitationGrid = gridPool[RequireGrid("precipitation")].data;
    // Sorts a variable into one of three cases: interpolated (index 1 or more), present only as a
    // pool grid (index 0, which forces grid mode), or found nowhere (index -1 and the missing flag
    // set). An interpolated variable that also has a pool grid keeps both its index and its grid.
    const auto variable = [&](const char* gridName, int& index, int& missing, double**& grid) {
        index = FindName(meteoNames, gridName);
        const int pooled = FindGrid(gridName, false);
        if (index == 0 && pooled != 0) gridMode = 1;
        if (index == 0 && pooled == 0) {
            index = -1;
            missing = 1;
        }
        grid = pooled != 0 ? gridPool[pooled].data : nullptr;
        const meteointerpol* interpolator = Interpolator(index);
        if (interpolator != nullptr && interpolator->GetInterpolationMethod() == 9) gridMode = 1;
    };
    variable("temperature", temperatureIndex, noTemperature, temperatureGrid);
    variable("wind_speed", windIndex, noWind, windGrid);
    meteointerpol* precipitation = Interpolator(precipIndex);
    // The grid correction's validity bound is that of the interpolator at
    // precipIndex; without any interpolator the grid's nodata magnitude.
    gridMagnitude =
        precipitation != nullptr ? precipitation->GetStationNodata() : std::fabs(nodataValue);
    if (gridMode == 0 && precipitation != nullptr) {
        precipMethod = precipitation->GetInterpolationMethod();
        if (precipMethod == 9) gridMode = 1;
    }
    // The work arrays below serve the station correction only, so grid mode leaves them empty.
    if (gridMode != 0 || precipitation == nullptr) return;
    stationCount =
        precipMethod == 2 || precipMethod == 10 ? 1 : precipitation->GetStationArrays(0).count;
    // One entry more than there are stations: 40 stations give 41 entries, and a count of 0 or
    // less still gives 1.
    const std::size_t entries = static_cast<std::size_t>(std::max(stationCount, 0)) + 1;
    work.temperature = AllocateChecked<double>(entries, 1);
    work.wind = AllocateChecked<double>(entries, 1);
}

// A negative factor would turn precipitation into a loss. The factors are
// linear in the wind speed, so checking them at the wind speeds that bound
// what the wind interpolator can give (its limits and their replacement
// values, and calm, which stands in for a missing value) covers every wind
// speed of the run. Without temperature only the rain factor is used.
void precicorrclass::CheckFactors(const std::vector<std::string>& meteoNames) {
    // Calm is in the list in every case, so a negative constant is refused whatever the slope.
    std::vector<std::pair<double, std::string>> winds = {{0.0, "calm or missing wind speed"}};
    if (const meteointerpol* wind = Interpolator(windIndex); wind != nullptr) {
        const std::string section = "[" + meteoNames[static_cast<std::size_t>(windIndex)] + "]";
        const meteointerpol::ResultLimits limits = wind->GetResultLimits();
        winds.emplace_back(limits.lower, "the lower limit of " + section);
        winds.emplace_back(limits.lowerReplacement,
                           "the value below the lower limit of " + section);
        winds.emplace_back(limits.upper, "the upper limit of " + section);
        winds.emplace_back(limits.upperReplacement,
                           "the value above the upper limit of " + section);
    }
    const auto check = [&](const char* phase, double constant, double slope) {
        for (const auto& [w, where] : winds) {
            // With constant 1.0 and slope -0.02, an upper limit of 40 m/s gives 0.2 and passes,
            // while 60 m/s gives -0.2 and stops the run.
            const double factor = slope * w + constant;
            // A factor of exactly 0 passes. Written this way round, the test also refuses NaN,
            // which a test for factor < 0 would let through.
            if (factor >= 0.0) continue;
            log << "FATAL: [precipitation_correction]: the " << phase << " factor (constant "
                << constant << " + slope " << slope << " * wind speed) is " << factor
                << " at the wind speed " << w << " m/s (" << where
                << "); a correction factor must be at least 0 at every wind speed of the run"
                << "[end-entry]";
            throw kControlFileFailure;
        }
    };
    check("rain", parameters.rainConstant, parameters.rainSlope);
    if (noTemperature == 0) check("snow", parameters.snowConstant, parameters.snowSlope);
}

void precicorrclass::CorrectStationData() {
    if (doIt <= 0 || gridMode != 0) return;
    meteointerpol* precipitation = Interpolator(precipIndex);
    if (precipitation == nullptr) return;
    regionCount = 1;
    InterpolatorStations stations(*precipitation);
    // These stay empty when the variable has no interpolator, and CorrectStations then receives a
    // null pointer. They live on the stack, so the pointers are good for this call only.
    std::optional<InterpolatorStations> temperature;
    std::optional<InterpolatorStations> wind;
    if (meteointerpol* t = Interpolator(temperatureIndex)) temperature.emplace(*t);
    if (meteointerpol* w = Interpolator(windIndex)) wind.emplace(*w);
    CorrectStations(parameters, stations, temperature ? &*temperature : nullptr,
                    wind ? &*wind : nullptr, nodataValue, maxElevation, work);
}

// A precipitation grid that nothing rewrites in a step keeps the value the
// correction wrote; the correction then starts again from the kept original.
void precicorrclass::KeepUncorrectedValues() {
    // For example, 10 mm corrected by 1.2 is written as 12 mm. If the next step still finds 12,
    // the correction starts from the kept 10 again and does not compound to 14.4.
    if (writtenPrecipitation) return;
    uncorrectedPrecipitation = AllocateGrid(log, firstRow, lastRow, ncols, nrows);
    writtenPrecipitation = AllocateGrid(log, firstRow, lastRow, ncols, nrows);
    // NaN equals nothing, so no cell can pass for one already written before the first correction.
    // The fill covers columns 0 to ncols, hence the + 1.
    for (int r = firstRow; r <= lastRow; ++r)
        std::fill(writtenPrecipitation[r], writtenPrecipitation[r] + ncols + 1,
                  std::numeric_limits<double>::quiet_NaN());
}

void precicorrclass::CorrectGrids() {
    if (doIt <= 0 || precipitationGrid == nullptr) return;
    // Runs before the parallel loop because all rows share these grids; it does nothing if
    // PrepareGridCorrection has already made them.
    KeepUncorrectedValues();
    // A separate flag is needed because a null instanceRegions is also a valid outcome; testing
    // the pointer would repeat the lookup in every step when the grid is absent.
    if (!instanceLookedUp) {
        const int index = FindGrid("MPIRegions", true);
        instanceRegions = index != 0 ? gridPool[index].data : nullptr;
        instanceLookedUp = true;
    }
    PrecipCorrectionRow shared;
    shared.instanceNumber = processNumber;
    shared.nodata = nodataValue;
    shared.m = gridMagnitude;
    ForEachRowInParallel(firstRow, lastRow, [&](int r) {
        // Each row works on its own copy, so parallel rows never write to the shared record.
        PrecipCorrectionRow row = shared;
        row.precipitation = precipitationGrid[r];
        row.original = uncorrectedPrecipitation[r];
        row.written = writtenPrecipitation[r];
        row.temperature = temperatureGrid != nullptr ? temperatureGrid[r] : nullptr;
        row.wind = windGrid != nullptr ? windGrid[r] : nullptr;
        row.instance = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
        const RowColumnRange range =
            rowColumnRanges != nullptr ? rowColumnRanges[r] : RowColumnRange{1, ncols};
        // Leaves only this row out; the other rows go on.
        if (row.precipitation == nullptr) return;
        // The range is clipped to the columns 1 to ncols: with 100 columns, a range of 0 to 120
        // becomes 1 to 100.
        CorrectPrecipitationRow(parameters, row, std::max(range.first, 1),
                                std::min(range.last, ncols));
    });
}

// CorrectStationData passes this value on, so it has to be set before that call; until then it is
// 0.
void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }

void precicorrclass::PrepareGridCorrection() {
    if (doIt <= 0 || precipitationGrid == nullptr) return;
    KeepUncorrectedValues();
    // Without this return, precipIndex could point to the interpolator of another variable, whose
    // statistics would then be switched.
    if (!precipInterpolated) return;
    if (meteointerpol* precipitation = Interpolator(precipIndex))
        precipitation->SetStatisticsAtWrite(true);
}

void precicorrclass::ReleaseModule() {
    // The last correction must be over by now, since the kept original values are dropped.
    // Clearing interpolators discards the pointers only, not the objects.
    if (doIt > 0) {
        work = StationCorrectionWork{};
        uncorrectedPrecipitation.reset();
        writtenPrecipitation.reset();
        interpolators.clear();
    }
    modelobject::ReleaseModule();
}
