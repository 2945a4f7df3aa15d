// The values the set-up hands to the run once it is done, and that the run
// passes on to the constructors of the interpolators and modules. Arrays,
// tables and grids stay owned by the set-up object, which lives until the
// end of the run, and the record points to them; texts are copies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/zone_structure.h"

class landuseclass;
class soilclass;
class irrigationclass;
class multilayerlanduseclass;
struct InstanceExchangeList;

// Centre of one regression region, in 1-based grid rows and columns.
struct RegionCentroid {
    int row = 0;             // mean row of the region's cells, truncated
    int col = 0;             // mean column, truncated
    double rowMean = 0.0;    // mean row
    double colMean = 0.0;    // mean column
    double cellCount = 0.0;  // number of cells
};

struct RunSettings {
    std::string compiledControlFile;  // "<control file>.$$$", the file every object reads
    int outputInterval = 0;           // [h] between the modules' progress lines
    int searchRadiusWarnings = 0;     // 1: interpolators warn of cells without a station in reach
    int outputMeasure = 0;            // routed discharge output: 0 mm per subbasin, 1 m3/s
    double min_to_int_end = 0.0;      // [min] from the data's hour entry to the end of the step
    int meteoCount = 0;               // number of meteorological inputs
    double latitude = 0.0;            // [deg]
    double longitude = 0.0;           // [deg]
    double referenceMeridian = 0.0;   // [deg]
    double timeShift = 0.0;           // [h] from data time to local time
    std::vector<std::string> meteoNames{1};  // entries 1..meteoCount
    int outputListCount = 0;
    int* outputListCodes = nullptr;  // entries 1..outputListCount, ascending; null without codes
    int gridCount = 0;               // set-up grids registered from pool entry 3 on
    ZoneIndexMap zoneIndex = nullptr;
    ZoneTable zoneTable = nullptr;
    RowColumnRange* rowColumnRanges = nullptr;  // entries 1..nrows
    int zoneCount = 0;
    int maxZoneCode = 0;
    RegionCentroid* regionCentroids = nullptr;  // entries 0..regionCount
    int regionCount = 0;
    int maxRegionCode = 0;
    int* regionIndex = nullptr;  // region code 0..maxRegionCode to region index
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata_value = 0.0;
    long startHour = 0;
    long startDay = 0;
    long startMonth = 0;
    long startYear = 0;
    long endHour = 0;
    long endDay = 0;
    long endMonth = 0;
    long endYear = 0;
    landuseclass* landuseTable = nullptr;
    soilclass* soilTable = nullptr;
    irrigationclass* irrigationTable = nullptr;
    multilayerlanduseclass* multilayerTable = nullptr;
    bool WriteAsciiGrids = false;
    bool WriteDoubleGrids = false;  // binary grids in double instead of single precision
    std::optional<std::string> InitialStateDirectory;   // prefix of relative input names
    std::optional<std::string> DefaultOutputDirectory;  // prefix of relative output names
    const long* instanceCellCounts = nullptr;
    const InstanceExchangeList* exchangeList1 = nullptr;
    const InstanceExchangeList* exchangeList2 = nullptr;
};
