// A small model area with the set-up grids an interpolator needs, a writer
// of interpolator sections and station files, and an interpolator with its
// protected state opened up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "meteo/meteoint.h"
#include "support/test_support.h"

namespace quelmo_test {

class TestInterpolator : public meteointerpol {
  public:
    using meteointerpol::additionalColumns;
    using meteointerpol::AllocateStationBlock;
    using meteointerpol::anisotropyRatio;
    using meteointerpol::anisotropySlope;
    using meteointerpol::avgHorizontalDistance;
    using meteointerpol::avgVerticalDistance;
    using meteointerpol::cellX;
    using meteointerpol::cellY;
    using meteointerpol::clusterRange;
    using meteointerpol::coordX;
    using meteointerpol::fileCount;
    using meteointerpol::fixedUpperLapseRate;
    using meteointerpol::gifSettings;
    using meteointerpol::gridListFile;
    using meteointerpol::idwMode;
    using meteointerpol::lapseOption;
    using meteointerpol::LookupStation;
    using meteointerpol::lowerInversion;
    using meteointerpol::lowerLimit;
    using meteointerpol::lowerReplacement;
    using meteointerpol::maxDistance;
    using meteointerpol::meteointerpol;
    using meteointerpol::overlap;
    using meteointerpol::pTypeLapse;
    using meteointerpol::regressionIsText;
    using meteointerpol::rotXGridIndex;
    using meteointerpol::rotYGridIndex;
    using meteointerpol::scenarioGridIndex;
    using meteointerpol::scenarioTable;
    using meteointerpol::stationCount;
    using meteointerpol::stationFileName;
    using meteointerpol::stationRotX;
    using meteointerpol::stationRotY;
    using meteointerpol::stationValue;
    using meteointerpol::stationX;
    using meteointerpol::stationY;
    using meteointerpol::tolerance;
    using meteointerpol::uniformValues;
    using meteointerpol::upperInversion;
    using meteointerpol::upperLapseRate;
    using meteointerpol::upperLimit;
    using meteointerpol::upperReplacement;
    // The interpolation step.
    using meteointerpol::idwFraction;
    using meteointerpol::meshColumns;
    using meteointerpol::meshRows;
    using meteointerpol::PostProcess;
    using meteointerpol::responseUnitFlag;
    using meteointerpol::scalingFactor;
    using meteointerpol::scalingGrid;
    using meteointerpol::scenarioMethod;
    using meteointerpol::scenarioRowCount;
    using meteointerpol::scenarioUse;
};

// The lines of an interpolator section; `methodLines` are the lines after
// the station file lines (the regression file name or the method's own line).
struct SectionSpec {
    std::string name = "temperature";
    int method = 1;
    std::vector<std::string> stationLines = {"stations.dat"};
    std::vector<std::string> methodLines = {"regression.dat"};
    std::string nodata = "9999";
    std::string idwWeight = "2";
    std::string slope = "0";
    std::string ratio = "1";
    // Lower limit of the results, the value below it, upper limit, the value above it.
    std::string limits = "-40\n-41\n60\n61";
    std::vector<std::string> scenarioLines = {"0"};

    std::string Text() const;
};

// One row of a station file: date, then values.
struct StationRow {
    long year, month, day, hour;
    std::vector<std::string> values;
};

class MeteoTest : public ::testing::Test {
  protected:
    MeteoTest(int rows = 3, int cols = 4);
    ~MeteoTest() override;

    // Builds the interpolator of `section` (written as the control file)
    // with its result grid at pool record `resultIndex`.
    std::unique_ptr<TestInterpolator> Build(const SectionSpec& section, int resultIndex = 7);
    // The code that building `section` throws, -1 when none.
    int CodeOf(const SectionSpec& section, int resultIndex = 7);
    static int CodeOf(const std::function<void()>& action);

    // A station file of stations at (x, y) with altitudes, followed by rows.
    std::string WriteStations(const std::string& file, const std::vector<double>& altitude,
                              const std::vector<double>& x, const std::vector<double>& y,
                              const std::vector<StationRow>& rows, int additionalColumns = 0);
    std::string Path(const std::string& file) const { return dir / file; }
    std::string console() const { return consoleStream.str(); }

    int gridRows;
    int gridCols;
    TempDir dir;
    std::ostringstream consoleStream;
    DiagnosticsLog log;
    StatisticsRegistry registry;
    std::vector<GridPoolEntry> pool;
    std::vector<GridStorage> grids;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndexMap;
    std::vector<RowColumnRange> ranges;
    ModuleArguments args;
};

}  // namespace quelmo_test
