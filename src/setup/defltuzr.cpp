#include "setup/defltuzr.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "framework/grid_pool.h"
#include "framework/zonalstatistic.h"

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
        landuseLayerGrids.assign(1, nullptr);
    } catch (int code) {
        error = code;
    } catch (const std::bad_alloc&) {
        error = kMemoryFailure;
    } catch (...) {
        error = kUnexpectedFailure;
    }
}

void defaultini::RunSetupStep(bool& done) {
    done = false;
    // The step's own tables are vectors; running out of memory for them is
    // the set-up's memory failure, not an unknown exception.
    try {
        if (setupStep == 23) {
            FinishSetup(done);
            return;
        }
        RunStep(setupStep);
    } catch (const std::bad_alloc&) {
        RaiseMemoryError(setupStep);
    } catch (const std::length_error&) {
        RaiseMemoryError(setupStep);
    }
    ++setupStep;
}

void defaultini::RunStep(int step) {
    switch (step) {
        case 0: {
            const std::string controlPath = controlFilePath;
            std::string compiled;
            CompileControlFile(controlPath, compiled);
            // From here on every reader reads the compiled copy.
            controlFilePath = compiled;
            compiledPath = compiled;
            ReadGeneralSettings(compiled, general);
            minToIntEnd = general.min_to_int_end;
            minToIntEndHours = general.min_to_int_end / 60.0;
            break;
        }
        case 1:
            if (!OpenControlFile("r")) {
                log << "FATAL: error opening " + controlFilePath + "[end-entry]";
                throw kSetupOpenFailure;
            }
            ReadStandardGrids();
            break;
        case 2:
            ReadModelTime();
            modelobject::SetEndDate(modelTime.endYear, modelTime.endMonth, modelTime.endDay,
                                    modelTime.endHour);
            break;
        case 5:
            ReadRadiationCorrectionSwitch();
            CloseControlFileChecked();
            break;
        case 6:
            ReadZoneGrid();
            break;
        case 7:
            // No weight grid yet: the set-up's zone areas are cell counts.
            RankZones(gridPool, ncols, nrows, nodataValue);
            break;
        case 8:
            ReadSetupGridData();
            log << "before reading variable grids" << processNumber << "[end-entry]";
            ReadVariableGrids();
            break;
        case 20:
            log << "MakeRegionWeightGrids..."
                << "[end-entry]";
            MakeRegionWeightGrids();
            log << "...ok"
                << "[end-entry]";
            break;
        default:
            // Steps whose work is still to come (tables, grid preparation).
            break;
    }
}

void defaultini::FinishSetup(bool& done) {
    CloseControlFileChecked();
    SetLogInterval(1);
    done = true;
}

void defaultini::CompileControlFile(const std::string& controlPath, std::string& compiled) {
    compiled = ::CompileControlFile(log, controlPath);
}

std::string& defaultini::ProcessControlLine(std::string& line, long lineNumber,
                                            const ControlSymbols& symbols, int count) {
    return ::ProcessControlLine(log, line, lineNumber, symbols, count);
}

void defaultini::ReadModelTime() {
    FindSection("[model_time]", true);
    ModelTime time;
    ReadControlValue(controlFile, "%ld", &time.startHour, "starting hour in ");
    ReadControlValue(controlFile, "%ld", &time.startDay, "starting day in ");
    ReadControlValue(controlFile, "%ld", &time.startMonth, "starting month in ");
    ReadControlValue(controlFile, "%ld", &time.startYear, "starting year in ");
    ReadControlValue(controlFile, "%ld", &time.endHour, "end hour in ");
    ReadControlValue(controlFile, "%ld", &time.endDay, "and day in ");
    ReadControlValue(controlFile, "%ld", &time.endMonth, "end month in ");
    ReadControlValue(controlFile, "%ld", &time.endYear, "end year in ");
    CorrectModelTime(time, daysPerMonth);
    modelTime = time;
}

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
    settings.endHour = endHour;
    settings.endDay = endDay;
    settings.endMonth = endMonth;
    settings.endYear = endYear;
    settings.landuseTable = landuseTable;
    settings.soilTable = soilTable;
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

void defaultini::ReleaseModule() {
    landuseLayerGrids.clear();
    variableGridFlags.clear();
    ReleasePoolEntries();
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
    modelobject::ReleaseModule();
}

// The set-up's pool entries: the zone grid, the elevation model and the
// grids the set-up registered after them.
void defaultini::ReleasePoolEntries() {
    if (gridPool == nullptr) return;
    const int last = gridCount + 2 < kMaxGridIndex ? gridCount + 2 : kMaxGridIndex;
    for (int k = 2; k <= last; ++k) {
        if (gridPool[k].statistics != nullptr) gridPool[k].statistics->Finish();
    }
    for (int k = 1; k <= last; ++k) {
        GridPoolEntry& entry = gridPool[k];
        FreeMatrix(entry.data, entry.firstRow, entry.lastRow, 1, ncols);
        FreeMatrix(entry.savedData, 1, nrows, 1, ncols);
        entry.savedData = nullptr;
        FreeMatrix3D(entry.stack, entry.firstRow, entry.lastRow);
        ReleaseGrid(k);
        entry.statfile.reset();
        entry.outname.reset();
    }
}

void defaultini::ReadPeriodicGrids(long /*hour*/, long /*day*/, long /*month*/, long /*year*/,
                                   int /*stepLength*/) {}

void defaultini::UpdateVegetationParameters(long /*hour*/, long /*day*/, long /*month*/,
                                            long /*year*/, int /*stepLength*/,
                                            double** /*soilStorageOld*/,
                                            double** /*saturatedSoilPartition*/,
                                            double** /*inactiveFieldCapacity*/,
                                            double** /*inactiveSoilMoisture*/) {}

void defaultini::WriteSetupGrids(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::WriteVariableGrids(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::BeginStatisticsStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::AddStatisticsValues(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::EndStatisticsStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void defaultini::FlushBuffers() {}
