// The values every module constructor receives from the run, taken from the
// run settings. The routing module gets the soil model's zone structure and
// the start date in place of the set-up's zones and the end date.
#pragma once

#include <optional>
#include <string>

#include "framework/run_settings.h"
#include "framework/zone_structure.h"

struct GridPoolEntry;
class RunFiles;
class tracerclass;

struct ModuleArguments {
    std::string compiledControlFile;
    int unused = 0;                  // handed on, read by no module
    int outputInterval = 1;          // [h] between progress lines
    double latitude = 0.0;           // [deg]
    double longitude = 0.0;          // [deg]
    double referenceMeridian = 0.0;  // [deg]
    double min_to_int_end = 0.0;     // [min]
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata_value = -9999.0;
    int outputListCount = 0;
    int* outputListCodes = nullptr;  // entry 0 receives the count
    GridPoolEntry* gridPool = nullptr;
    ZoneIndexMap zoneIndex = nullptr;  // null: the module stays off
    ZoneTable zoneTable = nullptr;
    RowColumnRange* rowColumnRanges = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    long startHour = 0;  // start of the run ("[model_time]")
    long startDay = 0;
    long startMonth = 0;
    long startYear = 0;
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;
    double timeShift = 0.0;  // [h] from data time to local time
    landuseclass* landuseTable = nullptr;
    soilclass* soilTable = nullptr;
    multilayerlanduseclass* multilayerTable = nullptr;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    std::optional<std::string> inputDirectory;
    std::optional<std::string> outputDirectory;
    const long* instanceCellCounts = nullptr;
    const InstanceExchangeList* exchangeList1 = nullptr;
    const InstanceExchangeList* exchangeList2 = nullptr;
    // The run's files: a module adds the files of its section there and
    // checks them before it writes (null: no check, as in tests).
    RunFiles* runFiles = nullptr;
    // Tracers carried by the routing (definitions 1..count); the run hands none.
    int tracerCount = 0;
    tracerclass* tracers = nullptr;
};

// The module arguments of a run.
inline ModuleArguments MakeModuleArguments(const RunSettings& s, GridPoolEntry* pool) {
    ModuleArguments a;
    a.compiledControlFile = s.compiledControlFile;
    a.outputInterval = s.outputInterval;
    a.latitude = s.latitude;
    a.longitude = s.longitude;
    a.referenceMeridian = s.referenceMeridian;
    a.min_to_int_end = s.min_to_int_end;
    a.xllcorner = s.xllcorner;
    a.yllcorner = s.yllcorner;
    a.cellsize = s.cellsize;
    a.nodata_value = s.nodata_value;
    a.outputListCount = s.outputListCount;
    a.outputListCodes = s.outputListCodes;
    a.gridPool = pool;
    a.zoneIndex = s.zoneIndex;
    a.zoneTable = s.zoneTable;
    a.rowColumnRanges = s.rowColumnRanges;
    a.zoneCount = s.zoneCount;
    a.maxZoneCode = s.maxZoneCode;
    a.ncols = s.ncols;
    a.nrows = s.nrows;
    a.firstRow = s.firstRow;
    a.lastRow = s.lastRow;
    a.startHour = s.startHour;
    a.startDay = s.startDay;
    a.startMonth = s.startMonth;
    a.startYear = s.startYear;
    a.endHour = s.endHour;
    a.endDay = s.endDay;
    a.endMonth = s.endMonth;
    a.endYear = s.endYear;
    a.timeShift = s.timeShift;
    a.landuseTable = s.landuseTable;
    a.soilTable = s.soilTable;
    a.multilayerTable = s.multilayerTable;
    a.writeAsciiGrids = s.WriteAsciiGrids;
    a.writeDoubleGrids = s.WriteDoubleGrids;
    a.inputDirectory = s.InitialStateDirectory;
    a.outputDirectory = s.DefaultOutputDirectory;
    a.instanceCellCounts = s.instanceCellCounts;
    a.exchangeList1 = s.exchangeList1;
    a.exchangeList2 = s.exchangeList2;
    return a;
}
