#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "meteo/meteoint.h"

namespace {

const char* OrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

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
    interpolators.assign(static_cast<std::size_t>(meteoCount) + 1, nullptr);
    for (int i = 1; i <= meteoCount && i < static_cast<int>(interpolators_.size()); ++i)
        interpolators[i] = interpolators_[i].get();
    error = 0;
    // Without the run's values (no zone index) nothing is read and the
    // correction is off, as for the modules.
    if (args.zoneIndex == nullptr || gridPool == nullptr) {
        doIt = 0;
        return;
    }
    try {
        ReadSection();
        if (doIt > 0) DecideMode(meteoNames);
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
    CloseControlFile();
}

void precicorrclass::ReadSection() {
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kPrecipCorrectionOpen;
    }
    FindSection("[precipitation_correction]", true);
    ReadControlValue(controlFile, "%d", &doIt, "do_it fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.thresholdTemperature, "Grenztemperatur fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.rainConstant, "Konstante Regen fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.rainSlope, "Anstieg Regen fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.snowConstant, "Konstante Schnee fuer ");
    ReadControlValue(controlFile, "%lf", &parameters.snowSlope, "Anstieg Schnee fuer ");
    const int closed = std::fclose(controlFile);
    controlFile = nullptr;
    if (closed != 0) {
        log << "FATAL: error closing" << controlFilePath << "[end-entry]";
        throw kPrecipCorrectionClose;
    }
}

int precicorrclass::FindName(const std::vector<std::string>& meteoNames,
                             const std::string& variable) const {
    for (int i = 1; i <= meteoCount && i < static_cast<int>(meteoNames.size()); ++i) {
        if (meteoNames[i] == variable) return i;
    }
    return 0;
}

meteointerpol* precicorrclass::Interpolator(int index) const {
    return index >= 1 && index <= meteoCount ? interpolators[index] : nullptr;
}

// Grid mode when precipitation is not interpolated, when temperature or
// wind speed exists only as a pool grid, or when any of the three is read
// from grids (method 9): then there are no station values to correct.
void precicorrclass::DecideMode(const std::vector<std::string>& meteoNames) {
    precipIndex = FindName(meteoNames, "precipitation");
    if (precipIndex == 0) {
        gridMode = 1;
        precipIndex = meteoCount;
    }
    precipitationGrid = gridPool[RequireGrid("precipitation")].data;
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
    if (gridMode != 0 || precipitation == nullptr) return;
    stationCount =
        precipMethod == 2 || precipMethod == 10 ? 1 : precipitation->GetStationArrays(0).count;
    const std::size_t entries = static_cast<std::size_t>(std::max(stationCount, 0)) + 1;
    work.temperature = AllocateChecked<double>(entries, 1);
    work.wind = AllocateChecked<double>(entries, 1);
}

void precicorrclass::CorrectStationData() {
    if (doIt <= 0 || gridMode != 0) return;
}

void precicorrclass::CorrectGrids() {
    if (doIt <= 0 || precipitationGrid == nullptr) return;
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
        PrecipCorrectionRow row = shared;
        row.precipitation = precipitationGrid[r];
        row.temperature = temperatureGrid != nullptr ? temperatureGrid[r] : nullptr;
        row.wind = windGrid != nullptr ? windGrid[r] : nullptr;
        row.instance = instanceRegions != nullptr ? instanceRegions[r] : nullptr;
        const RowColumnRange range =
            rowColumnRanges != nullptr ? rowColumnRanges[r] : RowColumnRange{1, ncols};
        if (row.precipitation == nullptr) return;
        CorrectPrecipitationRow(parameters, row, std::max(range.first, 1),
                                std::min(range.last, ncols));
    });
}

void precicorrclass::SetMaxElevation(double elevation) { maxElevation = elevation; }

void precicorrclass::ReleaseModule() {
    if (doIt > 0) {
        work = StationCorrectionWork{};
        interpolators.clear();
    }
    modelobject::ReleaseModule();
}
