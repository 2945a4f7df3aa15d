/*
 * Builds a small synthetic model area and turns section and station descriptions into the text
 * files an interpolator reads. The constructor fills grids, zone tables and row ranges, and `args`
 * keeps raw pointers into them. Build and the section form of CodeOf write the section to the one
 * control file named in `args`, then construct an interpolator from it. A test therefore changes
 * `args` first and builds afterwards.
 */
#include "meteo/meteo_fixture.h"

#include "framework/ctrl_c.h"

namespace quelmo_test {

// The lines carry no keys, so their order is their meaning. `limits` brings its own line breaks:
// the default adds four lines, -40, -41, 60 and 61.
std::string SectionSpec::Text() const {
    std::string text = "[" + name + "]\n" + std::to_string(method) + "\n";
    for (const auto& line : stationLines) text += line + "\n";
    for (const auto& line : methodLines) text += line + "\n";
    text += name + ".asc\n0\n1.0\n" + name + ".stat 1001\n" + nodata + "\n" + idwWeight +
            "\n0.5\n50000\n" + slope + "\n" + ratio + "\n" + limits + "\n";
    for (const auto& line : scenarioLines) text += line + "\n";
    return text;
}

// The log opens its file inside `dir` and writes to `consoleStream`, so both must stay declared
// before it in the class.
MeteoTest::MeteoTest(int r, int c)
    : gridRows(r), gridCols(c), log(dir / "diag.xml", 4, consoleStream), pool(kGridPoolSize) {
    const double cellsize = 100.0;
    // Grids are 1-based in rows and columns. `grids` keeps the storage while the pool entry gets
    // the pointer. Records 1 to 6 are filled here, which leaves 7, the default result index, free.
    const auto add = [&](int index, const std::string& gridName, auto value) {
        grids.push_back(AllocateGrid(log, 1, gridRows, gridCols, gridRows));
        double** g = grids.back();
        for (int i = 1; i <= gridRows; ++i) {
            for (int j = 1; j <= gridCols; ++j) g[i][j] = value(i, j);
        }
        pool[index].data = g;
        pool[index].name = gridName;
        pool[index].fileName = gridName + ".asc";
    };
    add(1, "zones", [](int, int) { return 1.0; });
    add(2, "dem", [](int i, int j) { return 400.0 + 10.0 * i + j; });
    add(3, "RelCellArea", [](int, int) { return 1.0; });
    // Lower-left corners of the cells; row 1 is the northern row.
    add(4, "CoordX", [&](int, int j) { return (j - 1) * cellsize; });
    // With three rows, row 1 lies at 200 and row 3 at 0.
    add(5, "CoordY", [&](int i, int) { return (gridRows - i) * cellsize; });
    add(6, "MPIRegions", [](int, int) { return 0.0; });
    zones = {ZoneRecord{static_cast<double>(gridRows * gridCols),
                        static_cast<double>(gridRows * gridCols), 0.0, 1.0, 0.0},
             ZoneRecord{static_cast<double>(gridRows * gridCols),
                        static_cast<double>(gridRows * gridCols), 1.0, 1.0, 0.0}};
    zoneIndexMap = {0, 1};
    // One element more than there are rows, so that a row number from 1 on is a valid index.
    ranges.assign(static_cast<std::size_t>(gridRows) + 1, RowColumnRange{1, gridCols});
    args.compiledControlFile = dir / "control.$$$";
    args.outputInterval = 24;
    args.xllcorner = 0.0;
    args.yllcorner = 0.0;
    args.cellsize = cellsize;
    args.nodata_value = -9999.0;
    // These pointers go stale if a test resizes the vectors.
    args.gridPool = pool.data();
    args.zoneIndex = zoneIndexMap.data();
    args.zoneTable = zones.data();
    args.rowColumnRanges = ranges.data();
    args.zoneCount = 1;
    args.maxZoneCode = 1;
    args.ncols = gridCols;
    args.nrows = gridRows;
    args.firstRow = 1;
    args.lastRow = gridRows;
    args.startHour = 0;
    args.startDay = 1;
    args.startMonth = 1;
    args.startYear = 2001;
    args.endHour = 23;
    args.endDay = 31;
    args.endMonth = 12;
    args.endYear = 2001;
    args.outputDirectory = dir.path().string() + "/";
}

MeteoTest::~MeteoTest() { RestoreDefaultCtrlC(); }

// A code thrown by the constructor is not caught here and reaches the test; CodeOf is the call for
// sections expected to fail.
std::unique_ptr<TestInterpolator> MeteoTest::Build(const SectionSpec& section, int resultIndex) {
    WriteFile(args.compiledControlFile, section.Text());
    int error = 0;
    auto interpolator = std::make_unique<TestInterpolator>(error, log, registry.Entries(), 200,
                                                           section.name, args, resultIndex);
    EXPECT_EQ(error, 0);
    return interpolator;
}

int MeteoTest::CodeOf(const SectionSpec& section, int resultIndex) {
    WriteFile(args.compiledControlFile, section.Text());
    int error = 0;
    try {
        TestInterpolator interpolator(error, log, registry.Entries(), 200, section.name, args,
                                      resultIndex);
    } catch (int code) {
        // The constructor reports a failure twice, by the thrown code and through `error`, and the
        // two must agree.
        EXPECT_EQ(code, error);
        return code;
    }
    return -1;
}

int MeteoTest::CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (int code) {
        return code;
    }
    return -1;
}

std::string MeteoTest::WriteStations(const std::string& file, const std::vector<double>& altitude,
                                     const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<StationRow>& data, int additionalColumns) {
    std::string extra;
    for (int k = 0; k < additionalColumns; ++k) extra += " col";
    const auto headerLine = [&](const std::vector<double>& values) {
        std::ostringstream line;
        line << "YYYY MM DD HH" << extra;
        // The stream prints six significant digits, so a header value that needs more would be
        // rounded in the file.
        for (double v : values) line << " " << v;
        return line.str() + "\n";
    };
    std::string text =
        "stations of a test\n" + headerLine(altitude) + headerLine(x) + headerLine(y);
    text += "YYYY MM DD HH" + extra;
    for (std::size_t s = 0; s < altitude.size(); ++s) text += " s" + std::to_string(s + 1);
    text += "\n";
    for (const auto& row : data) {
        text += std::to_string(row.year) + " " + std::to_string(row.month) + " " +
                std::to_string(row.day) + " " + std::to_string(row.hour) + extra;
        // The number of values is not compared with the number of stations, which lets a test
        // write a row that is too short.
        for (const auto& v : row.values) text += " " + v;
        text += "\n";
    }
    const std::string path = Path(file);
    WriteFile(path, text);
    return path;
}

}  // namespace quelmo_test
