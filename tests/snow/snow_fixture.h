// A small basin of 3 x 4 cells for the snow module: zone structure, grid
// pool with the inputs the tests choose, the module's control section and
// the module with its protected state opened up.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/statistics_registry.h"
#include "snow/snowmod.h"
#include "support/test_support.h"

namespace snow_test {

// Gives the snow tests a module they can look into and a small basin to run it on. The derived
// class republishes inherited members through using-declarations, so tests read and set the
// module's state directly. The fixture's constructor puts the basin's grids into the pool, and
// tests add the further inputs they need. Build then writes the control section to a temporary
// file and constructs the module on pointers to the fixture's own arrays. Tests afterwards change
// the input grids through the pointers they kept, step the module and compare its storages.
class TestSnow : public schneemodellklasse {
  public:
    using schneemodellklasse::ALBsnow_max;
    using schneemodellklasse::daysSnow;
    using schneemodellklasse::deposition;
    using schneemodellklasse::elevOrderCol;
    using schneemodellklasse::elevOrderRow;
    using schneemodellklasse::EnBalScaling;
    using schneemodellklasse::firstStateRow;
    using schneemodellklasse::inputMass;
    using schneemodellklasse::lakeFlowControl;
    using schneemodellklasse::lastStateRow;
    using schneemodellklasse::ReadAndCompareStorageValue;
    using schneemodellklasse::SetUpResponseUnits;
    // Sets the inherited flag by hand; the response unit test calls this after the module is built
    // and before SetUpResponseUnits.
    void SetResponseUnitMode() { responseUnitFlag = 1; }
    using schneemodellklasse::maxDeposition;
    using schneemodellklasse::meltFromSnowcover;
    using schneemodellklasse::mobileMass;
    using schneemodellklasse::rainFraction;
    using schneemodellklasse::schneemodellklasse;
    using schneemodellklasse::snowAge;
    using schneemodellklasse::snowcoverOutflow;
    using schneemodellklasse::snowFraction;
    using schneemodellklasse::snowStorageLiquid;
    using schneemodellklasse::snowStorageSolid;
    using schneemodellklasse::snowStorageTotal;
    using schneemodellklasse::snowTemp;
    using schneemodellklasse::surfTemp;
    using schneemodellklasse::T0R;
    using schneemodellklasse::waterInput;
    // Glaciers and permafrost.
    using schneemodellklasse::AnnualGlacierUpdate;
    using schneemodellklasse::firnStack;
    using schneemodellklasse::firnWE;
    using schneemodellklasse::glacierCodes;
    using schneemodellklasse::glacierFlags;
    using schneemodellklasse::glacierGrid;
    using schneemodellklasse::glacierIndexMap;
    using schneemodellklasse::glacierList;
    using schneemodellklasse::glacierRunoff;
    using schneemodellklasse::glacierSettings;
    using schneemodellklasse::liquidOnGlacier;
    using schneemodellklasse::massBalance;
    using schneemodellklasse::meltFromFirn;
    using schneemodellklasse::meltFromIce;
    using schneemodellklasse::MoveSnowIntoFirn;
    using schneemodellklasse::oldMassBalance;
    using schneemodellklasse::permafrostSettings;
    using schneemodellklasse::Qfirn_slr;
    using schneemodellklasse::Qice_slr;
    using schneemodellklasse::Qsnow_slr;
    using schneemodellklasse::snowCoverDays;
    using schneemodellklasse::snowFreeDays;
    using schneemodellklasse::snowMeltOnGlacier;
    using schneemodellklasse::snowTempOnGlacier;
    using schneemodellklasse::solidOnGlacier;
    using schneemodellklasse::subbasinGlacierShares;
    using schneemodellklasse::surfTempOnGlacier;
    using schneemodellklasse::thawDepth;
    using schneemodellklasse::totalOnGlacier;
    using schneemodellklasse::UpdateGlaciers;
};

// Compared exactly in the tests to leave out cells outside the model area, and passed to the
// module as its nodata value.
inline constexpr double kNodata = -9999.0;
inline constexpr int kRows = 3;
inline constexpr int kCols = 4;

// The lines of "[snow_model]" after its header, in their order; entry 0 is
// the flow control parameter, entry 2 the method, entries 43 on the block
// of the methods above 4.
inline std::vector<std::string> SectionLines(int method, int timeStep = 60) {
    // Tests overwrite entries by index, so inserting or removing one shifts their targets: entry 8
    // is the degree-day factor of 3, entry 31 the outflow statistics and entry 39 the storage
    // statistics.
    std::vector<std::string> lines = {
        "1", std::to_string(timeStep), std::to_string(method), "1", "0", "0", "0.1", "1", "3", "1",
        "1", "0.01", "1", "3", "0.45", "0.9",
        // grids and statistics
        "rain.asc", "0", "rain.sta 0", "snow.asc", "0", "snow.sta 0", "sdays.asc", "0",
        "sdays.sta 0", "sage.asc", "0", "sage.sta 0", "albedo.sta 0", "outflow.asc", "0",
        "outflow.sta 0", "meltonly.asc", "0", "meltonly.sta 0", "solid.asc", "0", "liquid.asc", "0",
        "storage.sta 0", "total.asc", "0", "0"};
    // The common part has 43 entries, 0 to 42. The 22 further ones go behind it, so method 5 gives
    // 65 lines and the lower indices mean the same for every method.
    if (method > 4) {
        const std::vector<std::string> block = {"snowtemp.asc",
                                                "0",
                                                "snowtemp.sta 0",
                                                "surftemp.asc",
                                                "0",
                                                "surftemp.sta 0",
                                                "inmass.asc",
                                                "0",
                                                "inmass.sta 0",
                                                "mobile.asc",
                                                "0",
                                                "mobile.sta 0",
                                                "depo.asc",
                                                "0",
                                                "depo.sta 0",
                                                "55",
                                                "1",
                                                "30",
                                                "0.01",
                                                "1",
                                                "1",
                                                "1"};
        lines.insert(lines.end(), block.begin(), block.end());
    }
    return lines;
}

inline std::string SectionText(const std::vector<std::string>& lines) {
    // Every line ends in a newline, the last one too, so Build can put another section straight
    // after this text.
    std::string text = "[snow_model]\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// An ASCII grid of the basin's geometry.
inline std::string AsciiGrid(const std::vector<double>& values) {
    // The stream keeps its default of six significant digits: 1234.5678 would be written as
    // 1234.57.
    std::ostringstream out;
    // The header spells out 4 columns, 3 rows and the nodata value as text; it has to be changed
    // together with kCols, kRows and kNodata.
    out << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c)
            out << values[r * kCols + c] << (c + 1 < kCols ? " " : "\n");
    }
    return out.str();
}

// GoogleTest creates a new fixture for each test, but a test that builds several modules in a loop
// keeps the same pool. Grid values from one case therefore last into the next unless they are
// filled again.
class SnowFixture : public ::testing::Test {
  protected:
    SnowFixture() {
        // Zones 1 (west) and 2 (east); two cells outside the model area.
        zone = AddGrid("zone_grid", {1, 1, 2, 2,  //
                                     1, 1, 2, 2,  //
                                     kNodata, 1, 2, kNodata});
        elevation = AddGrid("elevation_model", {900, 800, 700, 600,  //
                                                850, 750, 650, 550,  //
                                                0, 500, 450, 0});
        AddGrid("zonegrid_soilmodel", {1, 1, 2, 2, 1, 1, 2, 2, kNodata, 1, 2, kNodata});
        albedo = AddGrid("albedo", 0.2);
        AddGrid("landuse1", 0.0);
        precipitation = AddGrid("precipitation", 0.0);
        temperature = AddGrid("temperature", 0.0);
        zoneTable[0] = {8, 8, 0, 1, 8};
        zoneTable[1] = {4, 4, 1, 0.5, 4};
        zoneTable[2] = {4, 4, 2, 0.5, 4};
        // Each row spans all columns, so the two nodata corners of row 3 lie inside its range and
        // only the zone grid excludes them.
        for (auto& range : ranges) range = {1, kCols};
    }

    // A pool grid of the basin, constant or with the values row by row.
    double** AddGrid(const std::string& gridName, const std::vector<double>& values) {
        storage.push_back(AllocateGrid(log, 1, kRows, kCols, kRows));
        // The deque owns the memory; the pool entry and the returned pointer only borrow it.
        double** data = storage.back();
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                // A single value fills the whole grid. Otherwise the 1-based cell is turned into a
                // 0-based list index: row 2, column 3 reads values[6], which is 650 in the
                // elevation model.
                data[r][c] = values.size() == 1 ? values[0] : values[(r - 1) * kCols + c - 1];
            }
        }
        while (pool[static_cast<std::size_t>(nextEntry)].name) ++nextEntry;
        // Entries that already have a name are skipped, so none is overwritten. Counting starts at
        // 1, which leaves index 0 free to mean "not found" in Find.
        GridPoolEntry& entry = pool[static_cast<std::size_t>(nextEntry++)];
        entry.name = gridName;
        entry.fileName = gridName + ".asc";
        entry.data = data;
        return data;
    }
    double** AddGrid(const std::string& gridName, double value) {
        // The braces make a list of one element holding the value; parentheses would take the
        // number as a size.
        return AddGrid(gridName, std::vector<double>{value});
    }

    // Returned by value, so a test can alter single settings, such as min_to_int_end, before
    // constructing a module itself.
    ModuleArguments Arguments() {
        ModuleArguments args;
        args.compiledControlFile = dir / "run.ctl";
        args.gridPool = pool.data();
        args.zoneIndex = zoneIndex;
        args.zoneTable = zoneTable;
        args.zoneCount = 2;
        args.maxZoneCode = 2;
        args.rowColumnRanges = ranges;
        args.ncols = kCols;
        args.nrows = kRows;
        args.firstRow = 1;
        args.lastRow = kRows;
        args.cellsize = 100.0;
        args.nodata_value = kNodata;
        args.outputInterval = 1;
        args.latitude = 46.95;
        args.longitude = 7.44;
        args.referenceMeridian = 15.0;
        args.inputDirectory = dir.path().string() + "/";
        args.outputDirectory = dir.path().string() + "/";
        return args;
    }

    // Constructs the module from the section text (and `more` after it).
    int Build(const std::string& section, const std::string& more = "") {
        // The section follows an unrelated one, so the module has to find it by its header.
        quelmo_test::WriteFile(dir / "run.ctl", "[other]\n0\n60\n" + section + more);
        int error = 0;
        // On a second call the new module is constructed while the old one still exists, and the
        // old one is destroyed by the assignment. The error code comes back through the argument,
        // so a test must check it before using the module.
        snow = std::make_unique<TestSnow>(error, log, registry.Entries(), registry.Size(),
                                          Arguments());
        return error;
    }
    int Build(int method) { return Build(SectionText(SectionLines(method))); }

    // The console shows entries without their level prefix.
    bool Logged(std::string text) const {
        // Only a prefix at the very start is removed: "WARNING: snow_model: nodata" is searched as
        // "snow_model: nodata". A match therefore says nothing about the level.
        for (const char* level : {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: "}) {
            if (text.rfind(level, 0) == 0) text.erase(0, std::string(level).size());
        }
        // The console text accumulates over the whole test, so a message from an earlier module in
        // the same test also matches.
        return console.str().find(text) != std::string::npos;
    }
    int Find(const std::string& gridName) const {
        for (int i = 1; i <= kMaxGridIndex; ++i) {
            // Entries are taken to be filled without gaps, so the first unnamed one ends the
            // search.
            if (!pool[i].name) return 0;
            if (*pool[i].name == gridName) return i;
        }
        return 0;
    }

    quelmo_test::TempDir dir;
    std::ostringstream console;
    // Declared after the directory and the console because it uses both, and so destroyed before
    // them.
    DiagnosticsLog log{dir / "diag.xml", 4, console};
    // Sized once; the module receives its data pointer, which a resize would invalidate.
    std::vector<GridPoolEntry> pool = std::vector<GridPoolEntry>(kGridPoolSize);
    std::deque<GridStorage> storage;
    int nextEntry = 1;
    int zoneIndex[3] = {0, 1, 2};
    ZoneRecord zoneTable[3] = {};
    // Rows count from 1, hence the extra element.
    RowColumnRange ranges[kRows + 1] = {};
    StatisticsRegistry registry;
    double** zone = nullptr;
    double** elevation = nullptr;
    double** albedo = nullptr;
    double** precipitation = nullptr;
    double** temperature = nullptr;
    // Declared last so that it is destroyed first, while the grids, registry and log it was given
    // still exist.
    std::unique_ptr<TestSnow> snow;
};

}  // namespace snow_test
