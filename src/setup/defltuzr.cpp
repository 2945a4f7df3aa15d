/*
 * Sets up a run from its control file, hands the results to the run and gives everything back at
 * the end. ReadModelTime checks the simulated period, GetRunSettings copies values and pointers
 * into the settings, and UpdateVegetationParameters passes each step on to the vegetation update.
 * The grids are reached through the shared grid pool, whose entries count from 1. ReleaseModule
 * has to come last, as it empties containers that the settings still point into.
 */
#include "setup/defltuzr.h"

#include <array>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "framework/grid_pool.h"
#include "framework/zonalstatistic.h"

// Failures inside the body come back through error, with 0 for success, so the caller has to test
// it before using the object. The base class is constructed outside the try block, and an
// exception from there still reaches the caller.
defaultini::defaultini(int& error, DiagnosticsLog& diagnostics, const std::string& controlPath,
                       StatisticsRegistryEntry* registry, int registrySize, int variant,
                       GridPoolEntry* pool)
    : modelobject(diagnostics, controlPath, 0, false, false, nullptr, nullptr, nullptr, nullptr,
                  nullptr, 0, nullptr) {
    error = 0;
    try {
        log << "file "
            << "defltuzr"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        name = "defaults";
        statisticsRegistry = registry;
        statisticsRegistrySize = registrySize;
        modelVariant = variant;
        SetGridPool(pool);
        compiledPath.emplace();
        setupStep = 0;
        // Entry 0 is a placeholder, so a size below 2 means that there are no land-use grids;
        // UpdateVegetationParameters relies on this.
        landuseLayerGrids.assign(1, nullptr);
    } catch (int code) {
        error = code;
    } catch (const std::bad_alloc&) {
        error = kMemoryFailure;
    } catch (...) {
        error = kUnexpectedFailure;
    }
}

defaultini::~defaultini() = default;

void defaultini::CompileControlFile(const std::string& controlPath, std::string& compiled) {
    // The leading "::" selects the free function; without it the name would find this member
    // instead.
    compiled = ::CompileControlFile(log, controlPath);
}

std::string& defaultini::ProcessControlLine(std::string& line, long lineNumber,
                                            const ControlSymbols& symbols, int count) {
    // The two defaulted arguments suit a line of the file: index 0 stands for no symbol being
    // defined, and the length limit is kMaxLineLength.
    return ::ProcessControlLine(log, line, lineNumber, symbols, count);
}

void defaultini::ReadModelTime() {
    FindSection("[model_time]", true);
    // Filled as a local and stored at the very end, so a failed read or check leaves modelTime as
    // it was.
    ModelTime time;
    ReadControlValue(controlFile, "%ld", &time.startHour, "starting hour in ");
    ReadControlValue(controlFile, "%ld", &time.startDay, "starting day in ");
    ReadControlValue(controlFile, "%ld", &time.startMonth, "starting month in ");
    ReadControlValue(controlFile, "%ld", &time.startYear, "starting year in ");
    ReadControlValue(controlFile, "%ld", &time.endHour, "end hour in ");
    ReadControlValue(controlFile, "%ld", &time.endDay, "and day in ");
    ReadControlValue(controlFile, "%ld", &time.endMonth, "end month in ");
    ReadControlValue(controlFile, "%ld", &time.endYear, "end year in ");
    // Runs before the order check, so that the comparison and the stored period both use the
    // corrected values.
    CorrectModelTime(time, daysPerMonth);
    // An end before the start would run no step and still end with success.
    const auto key = [](long year, long month, long day, long hour) {
        // Arrays compare element by element, so the largest unit has to come first: hour 0 on
        // 1.1.2001 is later than hour 23 on 31.12.2000 because 2001 against 2000 already decides.
        return std::array<long, 4>{year, month, day, hour};
    };
    // The comparison is strict, so an end equal to the start is accepted.
    if (key(time.endYear, time.endMonth, time.endDay, time.endHour) <
        key(time.startYear, time.startMonth, time.startDay, time.startHour)) {
        log << "FATAL: error in control file, the end of the model time (hour " << time.endHour
            << " of " << time.endDay << "." << time.endMonth << "." << time.endYear
            << ") lies before its start (hour " << time.startHour << " of " << time.startDay << "."
            << time.startMonth << "." << time.startYear << ") in [model_time]"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    modelTime = time;
}

// Vectors are handed over as raw pointers into this object, not as copies. The pointers last until
// the vectors are changed or ReleaseModule clears them. The compiled path is given up at the end,
// so a second call would deliver an empty one.
void defaultini::GetRunSettings(RunSettings& settings) {
    settings.compiledControlFile = compiledPath.value_or(std::string());
    settings.outputInterval = general.outputInterval;
    settings.searchRadiusWarnings = general.searchRadiusWarnings;
    settings.outputMeasure = general.outputMeasure;
    settings.min_to_int_end = general.min_to_int_end;
    settings.meteoCount = general.meteoCount;
    settings.latitude = general.latitude;
    settings.longitude = general.longitude;
    settings.referenceMeridian = general.referenceMeridian;
    settings.timeShift = general.timeShift;
    settings.meteoNames = general.meteoNames;
    settings.outputListCount = general.outputListCount;
    // An empty list is passed as a null pointer, because data() of an empty vector need not be
    // null.
    settings.outputListCodes =
        general.outputListCodes.empty() ? nullptr : general.outputListCodes.data();
    settings.gridCount = gridCount;
    settings.zoneIndex = zoneIndex;
    settings.zoneTable = zoneTable;
    settings.rowColumnRanges = rowColumnRanges;
    settings.zoneCount = zoneCount;
    settings.maxZoneCode = maxZoneCode;
    settings.regionCentroids = regionCentroids.empty() ? nullptr : regionCentroids.data();
    settings.regionCount = regionCount;
    settings.maxRegionCode = maxRegionCode;
    settings.regionIndex = regionIndex.empty() ? nullptr : regionIndex.data();
    settings.ncols = ncols;
    settings.nrows = nrows;
    settings.firstRow = firstRow;
    settings.lastRow = lastRow;
    settings.xllcorner = xllcorner;
    settings.yllcorner = yllcorner;
    settings.cellsize = cellsize;
    settings.nodata_value = nodataValue;
    settings.startHour = modelTime.startHour;
    settings.startDay = modelTime.startDay;
    settings.startMonth = modelTime.startMonth;
    settings.startYear = modelTime.startYear;
    // Unlike the start, the end comes from the object's own end members, so changing modelTime
    // alone does not alter it here.
    settings.endHour = endHour;
    settings.endDay = endDay;
    settings.endMonth = endMonth;
    settings.endYear = endYear;
    settings.landuseTable = landuseTable;
    settings.soilTable = soilTable;
    // Only a model variant 2 hands its irrigation table to the modules.
    settings.irrigationTable =
        modelVariant == 2 && !irrigationTable.empty() ? irrigationTable.data() : nullptr;
    settings.multilayerTable = multilayerTable;
    settings.WriteAsciiGrids = writeAsciiGrids;
    settings.WriteDoubleGrids = writeDoubleGrids;
    settings.InitialStateDirectory = inputDirectory;
    settings.DefaultOutputDirectory = outputDirectory;
    settings.instanceCellCounts = instanceCellCounts;
    settings.exchangeList1 = exchangeList1;
    settings.exchangeList2 = exchangeList2;
    // The object's own control-file path keeps the compiled path.
    compiledPath.reset();
}

namespace {

// Forgets the references to the per-layer parameter grids, which the pool
// release frees.
void ClearLayerParameterGrids(LayerParameterGrids& grids) {
    // Empties the inner lists but keeps the outer containers, so access by kind stays valid.
    for (auto& kind : grids.grids) kind.clear();
    for (auto& indices : grids.poolIndex) indices.clear();
    grids.sampleDayStacks.clear();
    grids.sampleDayIndex.clear();
    grids.albedo = nullptr;
    grids.evaporationResistance = nullptr;
    grids.evaporationResistanceIndex = 0;
    grids.temperatureAverage = nullptr;
    grids.temperatureAverageIndex = 0;
    grids.leafFallStart = nullptr;
    grids.weekTemperature = nullptr;
    grids.weekTemperatureStack = nullptr;
    grids.weekTemperatureIndex = 0;
    grids.layerCount = 0;
    // Index 0 means that there is no stack to write; WriteEndOfRunStack must therefore run before
    // this reset.
    grids.endOfRunStackIndex = 0;
    grids.newGridCount = 0;
}

}  // namespace

void defaultini::ReleaseModule() {
    if (coupling.GetCouplingMode() != 0) coupling.Release();
    ReleaseTables();
    // The end-of-run stack lives in the pool until its entries are released.
    WriteEndOfRunStack();
    // With this list empty, a later UpdateVegetationParameters call returns at once.
    landuseLayerGrids.clear();
    landuseLayerCount = 0;
    ClearLayerParameterGrids(layerParameterGrids);
    variableGridFlags.clear();
    // Comes after the end-of-run stack is written and before gridStatistics is emptied, since it
    // still calls Finish on the statistics of the pool entries.
    ReleasePoolEntries();
    gridStatistics.clear();
    statisticsZoneTables.clear();
    prepared = PreparedGrids{};
    instanceGrids = InstanceGrids{};
    instanceRegions = nullptr;
    instanceHelper = nullptr;
    relCellArea = nullptr;
    zoneGrid = nullptr;
    soilStorage = nullptr;
    regionGrids = RegionGrids{};
    zoneTable = nullptr;
    zoneIndex = nullptr;
    rowColumnRanges = nullptr;
    zoneRecords.clear();
    zoneIndexEntries.clear();
    rowRanges.clear();
    regionIndex.clear();
    regionCentroids.clear();
    inputDirectory.reset();
    outputDirectory.reset();
    // The base class releases its part last, when the set-up's own references are gone.
    modelobject::ReleaseModule();
}

void defaultini::ReleaseTables() {
    multilayerTable = nullptr;
    landuseTable = nullptr;
    soilTable = nullptr;
    multilayerLanduse.clear();
    landuseRecords.clear();
    soilRecords.clear();
    // This also ends the life of the irrigation pointer that GetRunSettings handed out for variant
    // 2.
    irrigationTable.clear();
}

// The layer-1 "MultipleStartTimes" stack the per-layer parameter grids made,
// with all its levels, as "<file name>_End".
void defaultini::WriteEndOfRunStack() {
    const int index = layerParameterGrids.endOfRunStackIndex;
    // Both bounds are checked before the index is used on the pool; 0 is the normal case of a run
    // without such a stack.
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex) return;
    const GridPoolEntry& entry = gridPool[index];
    if (entry.stack == nullptr) return;
    WriteStack(entry.fileName.value_or(std::string()) + "_End", entry.stack, entry.levelCount,
               writeAsciiGrids, writeDoubleGrids);
}

// The set-up's pool entries: the zone grid, the elevation model and the
// grids the set-up registered after them.
void defaultini::ReleasePoolEntries() {
    if (gridPool == nullptr) return;
    // Two entries come on top of gridCount, so 10 grids give the entries 1 to 12; the cap keeps
    // the loops within the pool.
    const int last = gridCount + 2 < kMaxGridIndex ? gridCount + 2 : kMaxGridIndex;
    // A loop of its own, so that all statistics are finished before the first grid is freed. It
    // starts at 2, leaving out entry 1.
    for (int k = 2; k <= last; ++k) {
        if (gridPool[k].statistics != nullptr) gridPool[k].statistics->Finish();
    }
    for (int k = 1; k <= last; ++k) {
        GridPoolEntry& entry = gridPool[k];
        // The data and the stack span the entry's own row range, while the saved copy spans all
        // rows from 1 to nrows. The frees read these pointers and bounds from the entry and so
        // come before ReleaseGrid.
        FreeMatrix(entry.data, entry.firstRow, entry.lastRow, 1, ncols);
        FreeMatrix(entry.savedData, 1, nrows, 1, ncols);
        entry.savedData = nullptr;
        FreeMatrix3D(entry.stack, entry.firstRow, entry.lastRow);
        ReleaseGrid(k);
        entry.statfile.reset();
        entry.outname.reset();
    }
}

void defaultini::UpdateVegetationParameters(long hour, long day, long month, long year,
                                            int /*stepLength*/, double** soilStorageOld,
                                            double** saturatedSoilPartition,
                                            double** inactiveFieldCapacity,
                                            double** inactiveSoilMoisture) {
    // Nothing to update in a run without land-use grids.
    if (landuseLayerGrids.size() < 2) return;
    // The update keeps the date of the previous step as the set-up's step date.
    StepDate stored{stepYear, stepMonth, stepDay, stepHour};
    // The minute and the end-of-hour setting are not arguments; they come from the object's
    // current step state.
    const StepDate step{year, month, day, hour, stepMinute, stepEndsHour};
    vegetationUpdate.UpdateVegetationParameters(
        MakeParameterGridContext(), layerParameterGrids, step,
        SoilModelGrids{soilStorageOld, saturatedSoilPartition, inactiveFieldCapacity,
                       inactiveSoilMoisture},
        stored);
    // Written back after the call returns, so an exception from the update leaves the previous
    // step date in place.
    stepYear = stored.year;
    stepMonth = stored.month;
    stepDay = stored.day;
    stepHour = stored.hour;
}

// ReadPeriodicGrids, WriteSetupGrids, WriteVariableGrids, BeginStatisticsStep,
// AddStatisticsValues, EndStatisticsStep and FlushBuffers: setup_grid_services.cpp.
