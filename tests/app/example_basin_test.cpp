// The basin generator tools/make-basin and the example basin of examples/:
// the grids and control file the generator writes (checked against the grid
// kind test of the reader and against gdalinfo), its seed and its refusals,
// and the example basin run through the binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quelmo_test::Lines;
using quelmo_test::ReadFile;
using quelmo_test::RunQuelmo;
using quelmo_test::TempDir;

constexpr double kNodata = -9999.0;
// The small basin of these tests: 12 rows, 17 columns, 3 subbasins.
constexpr int kRows = 12;
constexpr int kCols = 17;
const std::string kSmallBasin = "--rows 12 --cols 17 --subbasins 3 --seed 5";
// The options examples/ was written with (its control file quotes them):
// every module on.
const std::string kExampleOptions =
    "--rows 40 --cols 56 --cellsize 100 --subbasins 5 --seed 1 --format ascii "
    "--start 2001-01-01T00 --end 2001-12-31T23 --snow-method 7 --layers 2 "
    "--interception-first --precipitation-blend --sumtrib --glaciers --warm-start 2001-07-01T00";
// The example's grid and terrain with degree-day snow, one vegetation layer
// and station precipitation: the base of the snow module's variants.
const std::string kDegreeDayOptions =
    "--rows 40 --cols 56 --cellsize 100 --subbasins 3 --seed 1 --format ascii "
    "--start 2001-01-01T00 --end 2001-12-31T23 --glaciers";
// The inputs the example basin interpolates from its station files.
const std::vector<std::string> kMeteoNames = {"temperature", "precipitation", "wind_speed",
                                              "air_humidity", "global_radiation"};
const std::vector<std::string> kGridNames = {"zones",
                                             "dem",
                                             "landuse",
                                             "soil",
                                             "zonegrid_soilmodel",
                                             "topographic_faktor",
                                             "flow_times",
                                             "lake_codes",
                                             "ponding_storage",
                                             "max_ponding_storage"};
// The grids of the snow slides and the deposition index (snow method 7).
const std::vector<std::string> kSlideGridNames = {
    "slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4", "deposition_index"};

fs::path SourceDir() { return QUELMO_SOURCE_DIR; }

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs `command` through the shell with its output in `log`; the exit status.
int Shell(const std::string& command, const fs::path& log) {
    const std::string line = command + " > '" + log.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the generator with fixed `options` into `out`; the exit status.
int RunMakeBasin(const std::string& options, const fs::path& out, const fs::path& log) {
    const fs::path script = SourceDir() / "tools" / "make-basin";
    return Shell("python3 '" + script.string() + "' " + options + " --out '" + out.string() + "'",
                 log);
}

struct GridFile {
    std::array<double, 12> header{};  // ASCII: only the six geometry values
    std::vector<double> values;       // row by row, northernmost first
    double at(int row, int col) const { return values[row * kCols + col]; }
};

double Number(const std::string& text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << "'" << text << "'";
    return value;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> pieces(1);
    for (char c : line) {
        if (c == separator) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

// An ASCII grid: its header must read exactly as the model's writer's.
GridFile ReadAsciiGrid(const std::string& path, int rows, int cols) {
    const std::vector<std::string> lines = Lines(ReadFile(path));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(6 + rows)) << path;
    GridFile grid;
    const char* keys[] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
    for (std::size_t k = 0; k < 6 && k < lines.size(); ++k) {
        const std::vector<std::string> pair = Split(lines[k], '\t');
        EXPECT_EQ(pair.size(), 2u) << lines[k];
        EXPECT_EQ(pair[0], keys[k]);
        grid.header[k] = Number(pair.back());
    }
    for (std::size_t r = 6; r < lines.size(); ++r) {
        const std::vector<std::string> cells = Split(lines[r], '\t');
        EXPECT_EQ(cells.size(), static_cast<std::size_t>(cols)) << path << " line " << r + 1;
        for (const std::string& cell : cells) grid.values.push_back(Number(cell));
    }
    return grid;
}

// A little-endian value of `width` bytes at `offset`.
double Decode(const std::string& bytes, std::size_t offset, int width) {
    std::uint64_t bits = 0;
    for (int b = width - 1; b >= 0; --b) {
        bits = (bits << 8) | static_cast<unsigned char>(bytes[offset + b]);
    }
    if (width == 8) return std::bit_cast<double>(bits);
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

// A binary grid of `width`-byte values: twelve header values, then the rows.
GridFile ReadBinaryGrid(const std::string& path, int width) {
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>((12 + kRows * kCols) * width)) << path;
    GridFile grid;
    if (bytes.size() != static_cast<std::size_t>((12 + kRows * kCols) * width)) return grid;
    for (int k = 0; k < 12; ++k) grid.header[k] = Decode(bytes, k * width, width);
    for (int k = 0; k < kRows * kCols; ++k) {
        grid.values.push_back(Decode(bytes, (12 + k) * width, width));
    }
    return grid;
}

// Count, minimum, maximum, sum, mean and standard deviation of the values
// above nodata, the statistics a binary grid header records.
std::array<double, 6> Statistics(const std::vector<double>& values) {
    double count = 0, low = 0, high = 0, sum = 0, squares = 0;
    for (double v : values) {
        if (v <= kNodata + 1) continue;
        low = count == 0 ? v : std::min(low, v);
        high = count == 0 ? v : std::max(high, v);
        count += 1;
        sum += v;
        squares += v * v;
    }
    const double mean = count > 0 ? sum / count : kNodata;
    const double deviation =
        count > 2 ? std::sqrt((squares - sum * sum / count) / (count - 1)) : kNodata;
    return {count, low, high, sum, mean, deviation};
}

struct Format {
    std::string name;
    std::string extension;
    int width;  // bytes per binary value; 0 for ASCII
    GridFileKind kind;
};
const std::vector<Format> kFormats = {
    {"ascii", ".asc", 0, GridFileKind::kAscii},
    {"float", ".bin", 4, GridFileKind::kSingle},
    {"double", ".bin", 8, GridFileKind::kDouble},
};

std::map<std::string, GridFile> ReadGrids(const fs::path& dir, const Format& format) {
    std::map<std::string, GridFile> grids;
    for (const std::string& name : kGridNames) {
        const std::string path = (dir / "grids" / (name + format.extension)).string();
        const std::string head = ReadFile(path).substr(0, kGridKindTestBytes);
        EXPECT_EQ(
            DetectGridFileKind(reinterpret_cast<const unsigned char*>(head.data()), head.size()),
            format.kind)
            << path;
        grids[name] = format.width == 0 ? ReadAsciiGrid(path, kRows, kCols)
                                        : ReadBinaryGrid(path, format.width);
    }
    return grids;
}

// The codes a grid holds on the basin cells.
std::set<double> CodesInBasin(const GridFile& grid, const GridFile& zones) {
    std::set<double> codes;
    for (std::size_t i = 0; i < grid.values.size() && i < zones.values.size(); ++i) {
        if (zones.values[i] != kNodata) codes.insert(grid.values[i]);
    }
    return codes;
}

// The generator's tests need python3 on PATH.
class MakeBasin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quelmo_test::UseTool("python3")) GTEST_SKIP() << "python3 is not on PATH";
    }
};
using ExampleBasinGenerator = MakeBasin;

TEST_F(MakeBasin, WritesGridsAndControlFileInEachFormat) {
    TempDir dir;
    std::map<std::string, std::map<std::string, GridFile>> byFormat;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const fs::path out = dir.path() / format.name;
        ASSERT_EQ(RunMakeBasin(kSmallBasin + " --format " + format.name, out, dir / "log"), 0)
            << ReadFile(dir / "log");
        EXPECT_TRUE(fs::is_directory(out / "output"));
        const auto grids = ReadGrids(out, format);
        for (const auto& [name, grid] : grids) {
            SCOPED_TRACE(name);
            ASSERT_EQ(grid.values.size(), static_cast<std::size_t>(kRows * kCols));
            const std::array<double, 6> geometry = {kCols, kRows, 600000, 200000, 100, kNodata};
            EXPECT_TRUE(std::equal(geometry.begin(), geometry.end(), grid.header.begin()));
            if (format.width == 0) continue;
            const std::array<double, 6> expected = Statistics(grid.values);
            // A float header holds each statistic narrowed to 4 bytes.
            const double tolerance = format.width == 4 ? 1e-6 : 1e-12;
            for (int k = 0; k < 6; ++k) {
                SCOPED_TRACE("header value " + std::to_string(7 + k));
                EXPECT_NEAR(grid.header[6 + k], expected[k],
                            tolerance * std::max(1.0, std::abs(expected[k])));
            }
        }
        const GridFile& zones = grids.at("zones");
        EXPECT_EQ(CodesInBasin(zones, zones), (std::set<double>{1, 2, 3}));
        EXPECT_EQ(grids.at("zonegrid_soilmodel").values, zones.values);
        EXPECT_EQ(CodesInBasin(grids.at("landuse"), zones), (std::set<double>{211, 231, 312}));
        EXPECT_EQ(CodesInBasin(grids.at("soil"), zones), (std::set<double>{1, 2, 3}));
        // Elevation, land use and soil cover the whole grid.
        for (const char* name : {"dem", "landuse", "soil"}) {
            const auto& values = grids.at(name).values;
            EXPECT_EQ(std::count(values.begin(), values.end(), kNodata), 0) << name;
        }
        // The soil model's grids cover the basin cells; each subbasin has its
        // outlet at flow time 0.
        const auto& index = grids.at("topographic_faktor").values;
        const auto& times = grids.at("flow_times").values;
        std::set<double> outlets;
        for (std::size_t i = 0; i < zones.values.size(); ++i) {
            const bool inBasin = zones.values[i] != kNodata;
            EXPECT_EQ(index[i] != kNodata, inBasin) << i;
            EXPECT_EQ(times[i] != kNodata, inBasin) << i;
            if (inBasin) {
                EXPECT_GE(times[i], 0.0) << i;
            }
            if (inBasin && times[i] == 0.0) outlets.insert(zones.values[i]);
        }
        EXPECT_EQ(outlets, (std::set<double>{1, 2, 3}));
        const auto& dem = grids.at("dem").values;
        const auto [lowest, highest] = std::minmax_element(dem.begin(), dem.end());
        EXPECT_NEAR(*lowest, 450.0, 0.01);
        EXPECT_NEAR(*highest, 1650.0, 0.01);
        byFormat[format.name] = grids;

        const std::string control = ReadFile((out / "basin.ctl").string());
        EXPECT_TRUE(Contains(control, "[zone_grid]\nzones" + format.extension + "\n"));
        EXPECT_TRUE(Contains(control, "[elevation_model]\ndem" + format.extension + "\n"));
        EXPECT_TRUE(
            Contains(control, "WriteAsciiGrids = " + std::string(format.width == 0 ? "1" : "0")));
        EXPECT_TRUE(
            Contains(control, "WriteDoubleGrids = " + std::string(format.width == 8 ? "1" : "0")));
    }
    // One seed, one basin: the binary grids hold the ASCII grids' values.
    for (const std::string& name : kGridNames) {
        for (const char* format : {"float", "double"}) {
            SCOPED_TRACE(name + " " + format);
            const auto& ascii = byFormat["ascii"][name].values;
            const auto& binary = byFormat[format][name].values;
            ASSERT_EQ(binary.size(), ascii.size());
            for (std::size_t i = 0; i < ascii.size(); ++i) {
                ASSERT_NEAR(binary[i], ascii[i], 1e-6 * std::abs(ascii[i])) << "cell " << i;
            }
        }
    }
}

TEST_F(MakeBasin, SubbasinsFollowTheTerrain) {
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kSmallBasin, dir.path(), dir / "log"), 0) << ReadFile(dir / "log");
    const auto grids = ReadGrids(dir.path(), kFormats[0]);
    const GridFile& zones = grids.at("zones");
    const GridFile& dem = grids.at("dem");
    // The outlet, the lowest cell of the basin, lies on the grid's edge in
    // subbasin 1.
    int outlet = -1;
    for (int i = 0; i < kRows * kCols; ++i) {
        if (zones.values[i] != kNodata && (outlet < 0 || dem.values[i] < dem.values[outlet])) {
            outlet = i;
        }
    }
    ASSERT_GE(outlet, 0);
    const int outletRow = outlet / kCols, outletCol = outlet % kCols;
    EXPECT_TRUE(outletRow == 0 || outletRow == kRows - 1 || outletCol == 0 ||
                outletCol == kCols - 1);
    EXPECT_EQ(zones.values[outlet], 1.0);
    // Each subbasin is one piece of the grid and drains into the one before:
    // its lowest cell lies higher than that one's and borders it.
    const auto neighbours = [](int cell) {
        std::vector<int> around;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                const int r = cell / kCols + dr, c = cell % kCols + dc;
                if ((dr != 0 || dc != 0) && r >= 0 && r < kRows && c >= 0 && c < kCols) {
                    around.push_back(r * kCols + c);
                }
            }
        }
        return around;
    };
    int previousLowest = -1;
    for (double code : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(code);
        std::vector<int> cells;
        for (int i = 0; i < kRows * kCols; ++i) {
            if (zones.values[i] == code) cells.push_back(i);
        }
        ASSERT_FALSE(cells.empty());
        const int lowest = *std::min_element(cells.begin(), cells.end(), [&](int a, int b) {
            return dem.values[a] < dem.values[b];
        });
        if (previousLowest >= 0) {
            EXPECT_GT(dem.values[lowest], dem.values[previousLowest]);
            const auto around = neighbours(lowest);
            EXPECT_TRUE(std::any_of(around.begin(), around.end(),
                                    [&](int j) { return zones.values[j] == code - 1; }));
        }
        previousLowest = lowest;
        std::set<int> reached = {cells.front()};
        std::vector<int> open = {cells.front()};
        while (!open.empty()) {
            const int cell = open.back();
            open.pop_back();
            for (int j : neighbours(cell)) {
                if (zones.values[j] == code && reached.insert(j).second) open.push_back(j);
            }
        }
        EXPECT_EQ(reached.size(), cells.size());
    }
}

// gdalinfo reads the ASCII grids as Arc/Info ASCII grids with our geometry
// and finds the statistics that the double-precision headers record.
TEST_F(MakeBasin, GdalReadsTheAsciiGridsWithTheBinaryHeaderStatistics) {
    if (!quelmo_test::UseTool("gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed";
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kSmallBasin + " --format ascii", dir.path() / "ascii", dir / "log"), 0);
    ASSERT_EQ(RunMakeBasin(kSmallBasin + " --format double", dir.path() / "double", dir / "log"),
              0);
    const auto binary = ReadGrids(dir.path() / "double", kFormats[2]);
    for (const std::string name : {"zones", "dem", "landuse", "soil"}) {
        SCOPED_TRACE(name);
        const fs::path grid = dir.path() / "ascii" / "grids" / (name + ".asc");
        ASSERT_EQ(Shell("gdalinfo -stats '" + grid.string() + "'", dir / "gdal"), 0);
        const std::string info = ReadFile(dir / "gdal");
        EXPECT_TRUE(Contains(info, "Driver: AAIGrid/"));
        EXPECT_TRUE(Contains(info, "Size is 17, 12\n"));
        EXPECT_TRUE(Contains(info, "Origin = (600000.000000000000000,201200.000000000000000)"));
        EXPECT_TRUE(Contains(info, "Pixel Size = (100.000000000000000,-100.000000000000000)"));
        EXPECT_TRUE(Contains(info, "NoData Value=-9999\n"));
        const auto value = [&](const std::string& key) {
            const std::size_t at = info.find(key + "=");
            EXPECT_NE(at, std::string::npos) << key;
            return at == std::string::npos
                       ? 0.0
                       : std::strtod(info.c_str() + at + key.size() + 1, nullptr);
        };
        const std::array<double, 12>& header = binary.at(name).header;
        EXPECT_NEAR(value("STATISTICS_VALID_PERCENT"), 100.0 * header[6] / (kRows * kCols), 0.01);
        EXPECT_NEAR(value("STATISTICS_MINIMUM"), header[7], 1e-3);
        EXPECT_NEAR(value("STATISTICS_MAXIMUM"), header[8], 1e-3);
        EXPECT_NEAR(value("STATISTICS_MEAN"), header[10], 1e-4 * header[10]);
        // GDAL gives the population deviation, the header the sample one.
        const double n = header[6];
        EXPECT_NEAR(value("STATISTICS_STDDEV"), header[11] * std::sqrt((n - 1) / n),
                    1e-4 * header[11]);
    }
}

TEST_F(MakeBasin, TheSeedDecidesTheBasin) {
    TempDir dir;
    for (const char* run : {"a", "b"}) {
        ASSERT_EQ(RunMakeBasin(kSmallBasin, dir.path() / run, dir / "log"), 0);
    }
    ASSERT_EQ(
        RunMakeBasin("--rows 12 --cols 17 --subbasins 3 --seed 6", dir.path() / "c", dir / "log"),
        0);
    for (const std::string file :
         {"basin.ctl", "grids/zones.asc", "grids/dem.asc", "grids/landuse.asc", "grids/soil.asc"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadFile(dir / ("a/" + file)), ReadFile(dir / ("b/" + file)));
    }
    EXPECT_NE(ReadFile(dir / "a/grids/dem.asc"), ReadFile(dir / "c/grids/dem.asc"));
}

TEST_F(MakeBasin, RefusesOptionsItCannotBuild) {
    struct Case {
        std::string options;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--rows 2", 2, "at least 3 rows and 3 columns"},
        {"--subbasins 0", 2, "0 is not a positive number"},
        {"--cellsize -5", 2, "-5 is not a positive number"},
        {"--format gif", 2, "invalid choice: 'gif'"},
        {"--start 2001-02-30", 2, "day is out of range for month"},
        {"--start 2001-03-01 --end 2001-02-28", 2, "--end lies before --start"},
        {"--rows 12 --cols 17 --subbasins 40", 1, "too few for 40 subbasins"},
        {"--subbasins 3 --sumtrib", 2, "--sumtrib needs at least 4 subbasins"},
        {"--superposition --precipitation-blend", 2, "--precipitation-blend needs the station"},
        {"--snow-method 5", 2, "invalid choice: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        EXPECT_EQ(RunMakeBasin(c.options, dir.path() / "basin", dir / "log"), c.status);
        EXPECT_TRUE(Contains(ReadFile(dir / "log"), c.message)) << ReadFile(dir / "log");
        EXPECT_FALSE(fs::exists(dir.path() / "basin"));
    }
}

// The slide grids of snow method 7: every basin cell sends its sliding snow
// to its lower neighbours only (shares in [0, 1] summing to 1, or none at a
// cell without a lower neighbour), and the deposition index stays within
// +-0.3; cells outside the basin hold nodata.
TEST_F(MakeBasin, SlideGridsShareTheSnowAmongLowerNeighbours) {
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kSmallBasin + " --snow-method 7", dir.path(), dir / "log"), 0)
        << ReadFile(dir / "log");
    const GridFile zones = ReadAsciiGrid(dir / "grids/zones.asc", kRows, kCols);
    const GridFile dem = ReadAsciiGrid(dir / "grids/dem.asc", kRows, kCols);
    const GridFile deposition = ReadAsciiGrid(dir / "grids/deposition_index.asc", kRows, kCols);
    std::vector<GridFile> shares;
    for (int k = 1; k <= 4; ++k) {
        shares.push_back(ReadAsciiGrid(dir / ("grids/slidefraction" + std::to_string(k) + ".asc"),
                                       kRows, kCols));
    }
    // North, west, east, south, as the snow model reads the four grids.
    const int offsets[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    int sliding = 0;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c));
            if (zones.at(r, c) == kNodata) {
                for (const GridFile& g : shares) EXPECT_EQ(g.at(r, c), kNodata);
                EXPECT_EQ(deposition.at(r, c), kNodata);
                continue;
            }
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double share = shares[k].at(r, c);
                const int rr = r + offsets[k][0], cc = c + offsets[k][1];
                const bool lower =
                    rr >= 0 && rr < kRows && cc >= 0 && cc < kCols && dem.at(rr, cc) < dem.at(r, c);
                EXPECT_GE(share, 0.0);
                if (!lower) {
                    EXPECT_EQ(share, 0.0);
                }
                sum += share;
            }
            if (sum > 0.0) {
                ++sliding;
                EXPECT_NEAR(sum, 1.0, 2e-4);
            }
            EXPECT_LE(std::fabs(deposition.at(r, c)), 0.3);
        }
    }
    EXPECT_GT(sliding, 0);
}

// examples/ holds exactly what the generator writes with the options its
// control file quotes.
TEST_F(ExampleBasinGenerator, WritesExactlyTheExamples) {
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kExampleOptions, dir.path(), dir / "log"), 0) << ReadFile(dir / "log");
    const fs::path examples = SourceDir() / "examples";
    EXPECT_TRUE(Contains(ReadFile(examples / "basin.ctl"), "tools/make-basin " + kExampleOptions));
    std::vector<std::string> grids = kGridNames;
    grids.insert(grids.end(), kSlideGridNames.begin(), kSlideGridNames.end());
    for (const std::string& name : grids) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(examples / "grids" / (name + ".asc")),
                  ReadFile(dir / ("grids/" + name + ".asc")));
    }
    EXPECT_EQ(ReadFile(examples / "observed_discharge.txt"),
              ReadFile(dir / "observed_discharge.txt"));
    EXPECT_EQ(ReadFile(examples / "basin.ctl"), ReadFile(dir / "basin.ctl"));
    EXPECT_EQ(ReadFile(examples / "basin_warm.ctl"), ReadFile(dir / "basin_warm.ctl"));
    for (const std::string& name : kMeteoNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(examples / "stations" / (name + ".dat")),
                  ReadFile(dir / ("stations/" + name + ".dat")));
    }
}

// The data rows of a statistics file (those that begin with a year), split
// at tabs.
std::vector<std::vector<std::string>> DataRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(text)) {
        if (line.size() < 4 || !std::all_of(line.begin(), line.begin() + 4, ::isdigit)) continue;
        rows.push_back(Split(line, '\t'));
    }
    return rows;
}

// The sum over the year of a statistics file's basin column (its last),
// scaled by `factor` (24 turns daily means of hourly values into sums).
double YearTotal(const fs::path& file, double factor) {
    double total = 0.0;
    for (const auto& row : DataRows(ReadFile(file.string()))) total += Number(row.back());
    return total * factor;
}

// Linear R-square (Nash-Sutcliffe efficiency) of the routed discharge at the
// outlet against the observed record, pairing equal dates, over the pairs
// with an observed value above 0.
double OutletRSquare(const fs::path& gauges, const fs::path& observedFile) {
    std::map<std::array<int, 4>, double> observed;
    for (const std::string& line : Lines(ReadFile(observedFile.string()))) {
        std::istringstream in(line);
        std::array<int, 4> date{};
        double value = 0.0;
        if (in >> date[0] >> date[1] >> date[2] >> date[3] >> value) observed[date] = value;
    }
    std::vector<std::pair<double, double>> pairs;
    for (const auto& row : DataRows(ReadFile(gauges.string()))) {
        if (row.size() < 5) continue;
        std::array<int, 4> date{};
        for (int k = 0; k < 4; ++k) date[k] = std::stoi(row[k]);
        const auto o = observed.find(date);
        if (o != observed.end() && o->second > 0.0) pairs.emplace_back(Number(row[4]), o->second);
    }
    double mean = 0.0;
    for (const auto& [sim, obs] : pairs) mean += obs / static_cast<double>(pairs.size());
    double errors = 0.0, spread = 0.0;
    for (const auto& [sim, obs] : pairs) {
        errors += (sim - obs) * (sim - obs);
        spread += (obs - mean) * (obs - mean);
    }
    EXPECT_GT(pairs.size(), 4000u);  // half a year of hours
    return 1.0 - errors / spread;
}

TEST(ExampleBasin, RunsThroughSetupAndTimeLoop) {
    // A year of steps, each with short parallel loops: threads that spin
    // while they wait make the run crawl on a machine with every core busy.
    setenv("OMP_WAIT_POLICY", "passive", 0);
    TempDir dir;
    const fs::path examples = SourceDir() / "examples";
    fs::copy(examples / "basin.ctl", dir.path());
    fs::copy(examples / "grids", dir.path() / "grids", fs::copy_options::recursive);
    fs::copy(examples / "stations", dir.path() / "stations", fs::copy_options::recursive);
    fs::copy(examples / "observed_discharge.txt", dir.path());
    fs::create_directory(dir.path() / "output");
    fs::copy(examples / "basin_warm.ctl", dir.path());
    fs::create_directories(dir.path() / "output" / "warm");
    fs::create_directories(dir.path() / "output" / "grids");
    // The first half of the year, then the second from the state it left.
    for (const char* control : {"basin.ctl", "basin_warm.ctl"}) {
        SCOPED_TRACE(control);
        const auto result = RunQuelmo({control, "-diagfile:diag.xml"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.console;
        EXPECT_TRUE(Contains(result.console, "exitcode 0\no.k.\n\nthe end.\n")) << result.console;
        const std::string xml = ReadFile(dir / "diag.xml");
        EXPECT_FALSE(Contains(xml, "level=\"0\"")) << "a FATAL entry:\n" << xml;
        EXPECT_TRUE(Contains(xml, "</Diag>"));
        if (quelmo_test::UseTool("xmllint")) {
            EXPECT_EQ(Shell("xmllint --noout '" + (dir / "diag.xml") + "'", dir / "xmllint"), 0)
                << ReadFile(dir / "xmllint");
        }
    }
    // The set-up writes its derived grids into the output directory.
    EXPECT_TRUE(fs::exists(dir.path() / "output" / "zones.$w1"));
    // The snow module runs through the year: a row of daily means per day,
    // 181 in the first half, 184 in the second.
    const std::vector<std::string> snow = Lines(ReadFile(dir / "output/snowstorage.txt"));
    ASSERT_EQ(snow.size(), 3u + 181u);
    EXPECT_EQ(snow[1], "snow_storage_in_mm____submodel:snow_model");
    const std::vector<std::string> warm = Lines(ReadFile(dir / "output/warm/snowstorage.txt"));
    ASSERT_EQ(warm.size(), 3u + 184u);
    EXPECT_EQ(warm[3].rfind("2001\t 7\t 1\t", 0), 0u) << warm[3];
    // The headwater drains through a lake; subbasin 2 supplies water out of
    // the basin. Both write a row per hour, in each half of the year; the
    // lake's table lies in the working directory.
    EXPECT_TRUE(fs::exists(dir.path() / "W_V_Table_01.dat"));
    for (const auto& [half, hours] : {std::pair<std::string, std::size_t>{"output/", 4344u},
                                      std::pair<std::string, std::size_t>{"output/warm/", 4416u}}) {
        SCOPED_TRACE(half);
        const std::vector<std::string> lake = Lines(ReadFile(dir / (half + "reservoir_1.txt")));
        ASSERT_EQ(lake.size(), 3u + hours);
        EXPECT_EQ(lake[1], "reservoir_1");
        for (std::size_t i = 3; i < lake.size(); ++i) {
            std::istringstream row(lake[i]);
            double y, m, d, h, W, A, V, qinVolume, qinDepth, qinRate, qoutVolume;
            row >> y >> m >> d >> h >> W >> A >> V >> qinVolume >> qinDepth >> qinRate >>
                qoutVolume;
            ASSERT_GE(V, 0.0) << lake[i];
            ASSERT_GT(W, 700.0) << lake[i];
            ASSERT_GT(A, 0.0) << lake[i];
            ASSERT_GE(qoutVolume, 0.0) << lake[i];
        }
        const std::vector<std::string> supply = Lines(ReadFile(dir / (half + "abstraction_2.txt")));
        ASSERT_EQ(supply.size(), 3u + hours);
        EXPECT_EQ(supply[1], "abstraction_2");
    }

    // The year's water (both halves) is that of a wet pre-alpine basin: corrected
    // precipitation above the stations' (wind and snow), an evapotranspiration
    // below its potential, runoff of most of the rest, and what is left over
    // (the snow at the end of the year, the soil's storage, the deposition
    // index's raise of snowfall) a small part of the precipitation [mm].
    const fs::path out = dir.path() / "output";
    const auto yearTotal = [&](const char* name, double factor) {
        return YearTotal(out / name, factor) + YearTotal(out / "warm" / name, factor);
    };
    const double stations = yearTotal("precipitation_idw.txt", 24.0);
    const double precipitation = yearTotal("precipitation_blend.txt", 24.0);
    const double potential = yearTotal("etp.txt", 24.0);
    const double evapotranspiration = yearTotal("etr.txt", 24.0);
    const double runoff = yearTotal("soil_qg.txt", 1.0);
    auto snowRows = DataRows(ReadFile(out / "snowstorage.txt"));
    for (auto& row : DataRows(ReadFile(out / "warm/snowstorage.txt"))) snowRows.push_back(row);
    const double snowAtEnd = Number(snowRows.back().back());
    EXPECT_GT(stations, 800.0);
    EXPECT_LT(stations, 2000.0);
    EXPECT_GT(precipitation, 1.05 * stations);
    EXPECT_LT(precipitation, 1.6 * stations);
    EXPECT_GT(evapotranspiration, 300.0);
    EXPECT_LT(evapotranspiration, potential);
    EXPECT_GT(runoff, 0.3 * precipitation);
    EXPECT_LT(std::fabs(precipitation - evapotranspiration - runoff - snowAtEnd),
              0.1 * precipitation);
    // Snow builds up in winter and is gone by late summer (rows are days).
    double winterMost = 0.0, lateSummerMost = 0.0;
    for (std::size_t day = 0; day < snowRows.size(); ++day) {
        const double storage = Number(snowRows[day].back());
        if (day < 90) winterMost = std::max(winterMost, storage);
        if (day >= 230 && day < 270) lateSummerMost = std::max(lateSummerMost, storage);
    }
    EXPECT_GT(winterMost, 100.0);
    EXPECT_LT(lateSummerMost, 1.0);

    // Each half's gauge file's R-square at shift 0, recomputed from its
    // routed column at the outlet and the observed file, to the table's
    // decimals.
    for (const fs::path& file : {out / "routed_discharge.txt", out / "warm/routed_discharge.txt"}) {
        SCOPED_TRACE(file.string());
        const std::string gauges = ReadFile(file.string());
        const auto at = gauges.find("\nLIN. R-SQUARE\t0\t");
        ASSERT_NE(at, std::string::npos) << gauges.substr(gauges.size() - 2000);
        const std::string table = gauges.substr(at + 1, gauges.find('\n', at + 1) - at - 1);
        const double rSquare = Number(Split(table, '\t')[2]);
        EXPECT_NEAR(OutletRSquare(file, dir.path() / "observed_discharge.txt"), rSquare, 0.5e-4);
    }
}

// Station files: one row per hour from the start to the end, the same
// stations in every file, the values of a seed always the same.
TEST_F(MakeBasin, StationFilesCoverTheModelTime) {
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kSmallBasin + " --start 2001-03-01T05 --end 2001-03-03T02", dir.path(),
                           dir / "log"),
              0)
        << ReadFile(dir / "log");
    const std::string control = ReadFile(dir / "basin.ctl");
    EXPECT_TRUE(Contains(control, "[meteo_data_count]\n5\n[meteo_names]\ntemperature\n"));
    std::vector<std::string> header;
    // Temperature by inverse distance and the fitted elevation regression,
    // wind speed from the nearest station, the others by inverse distance.
    const std::map<std::string, std::string> methods = {{"temperature", "11"}, {"wind_speed", "4"}};
    for (const std::string& name : kMeteoNames) {
        SCOPED_TRACE(name);
        const auto method = methods.find(name);
        EXPECT_TRUE(Contains(
            control, "[" + name + "]\n" + (method == methods.end() ? "1" : method->second) + " "));
        const std::vector<std::string> lines = Lines(ReadFile(dir / ("stations/" + name + ".dat")));
        ASSERT_EQ(lines.size(), 5u + 46u);
        EXPECT_EQ(lines[5].rfind("2001\t3\t1\t5\t", 0), 0u);
        EXPECT_EQ(lines.back().rfind("2001\t3\t3\t2\t", 0), 0u);
        const std::vector<std::string> stations(lines.begin() + 1, lines.begin() + 4);
        if (header.empty()) header = stations;
        EXPECT_EQ(stations, header);
    }
}

// Inputs whose data end before the end date, on different rows: the run
// ends normally after the step of the first end, and writes the grids due
// at the end of the run.
TEST_F(MakeBasin, InputsEndingEarlyEndTheRunWithItsEndOutputs) {
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kSmallBasin + " --end 2001-01-03T23", dir.path(), dir / "log"), 0)
        << ReadFile(dir / "log");
    const auto cut = [&](const std::string& name, std::size_t rows) {
        std::vector<std::string> lines = Lines(ReadFile(dir / ("stations/" + name + ".dat")));
        lines.resize(5 + rows);
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        quelmo_test::WriteFile(dir / ("stations/" + name + ".dat"), text);
    };
    cut("wind_speed", 13);
    cut("temperature", 30);
    // The temperature grid is written at the end of the run (write code 3).
    std::string control = ReadFile(dir / "basin.ctl");
    const std::string line = "0                    # write code of the result grid";
    control.replace(control.find(line), 1, "3");
    quelmo_test::WriteFile(dir / "basin.ctl", control);
    const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_FALSE(Contains(ReadFile(dir / "diag.xml"), "level=\"0\"")) << result.console;
    EXPECT_TRUE(fs::exists(dir.path() / "output" / "temperature.asc")) << result.console;
}

// The superposition variant: two precipitation grids of 0.2 and 0.3 mm
// mixed 0.6/0.4 into "precipitation" over the basin's region, then
// corrected on the grid; the January night is below the threshold of 0 C,
// so the calm snow factor 1.2 applies: 0.24 -> 0.288 mm. Its temperature
// stations step the run through the whole model time, 24 hours.
TEST_F(MakeBasin, SuperpositionVariantRunsAndCorrectsTheMixedGrid) {
    TempDir dir;
    ASSERT_EQ(
        RunMakeBasin(kSmallBasin + " --superposition --end 2001-01-01T23", dir.path(), dir / "log"),
        0)
        << ReadFile(dir / "log");
    EXPECT_TRUE(Contains(ReadFile(dir / "basin.ctl"), " --superposition\n"));
    const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.console;
    EXPECT_FALSE(Contains(ReadFile(dir / "diag.xml"), "level=\"0\""));
    const std::vector<std::string> lines =
        Lines(ReadFile(dir / "output/precipitation_superposed.txt"));
    ASSERT_EQ(lines.size(), 3u + 24u);
    EXPECT_EQ(lines[1], "precipitation_submodel:RegionalSuperposition");
    EXPECT_TRUE(lines[3].starts_with("2001\t 1\t 1\t 0\t")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with("\t0.2880\t0.2880\t0.2880\t0.2880")) << lines[3];
    EXPECT_TRUE(lines.back().starts_with("2001\t 1\t 1\t23\t")) << lines.back();
    // With precipitation the soil model runs: one row of runoff per subbasin.
    const std::vector<std::string> runoff = Lines(ReadFile(dir / "output/soil_qg.txt"));
    ASSERT_EQ(runoff.size(), 3u + 24u);
    EXPECT_EQ(runoff[1],
              "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und "
              "QD)_submodel:soil_model");
    EXPECT_TRUE(Contains(ReadFile(dir / "modell.log"), "Fliesszeitverteilung:\nTG\t   1\t("));
    // The routing takes the soil model's runoff to the outlet, subbasin 1.
    const std::vector<std::string> routed = Lines(ReadFile(dir / "output/routed_discharge.txt"));
    ASSERT_GE(routed.size(), 4u);
    EXPECT_EQ(routed[1], "routed discharge [ m3 per sec ] _submodel:routing_model");
    EXPECT_TRUE(fs::exists(dir.path() / "wq_table.002"));
    EXPECT_TRUE(Contains(ReadFile(dir / "output/routed_discharge.txt"), "LIN. R-SQUARE\t0\t"));
}

// Replaces the first `from` in `text` by `to`.
std::string ReplacedOnce(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Runs the control file "basin.ctl" of `dir` with `threads` OpenMP threads
// and the runtime schedule `schedule`; every file the run wrote, by its path
// relative to `dir`. The diagnostics file keeps its entries without the
// wall-clock time stamps of its first and last.
std::map<std::string, std::string> RunAndCollectOutputs(const fs::path& dir, const char* threads,
                                                        const char* schedule) {
    std::set<fs::path> inputs;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) inputs.insert(entry.path());
    setenv("OMP_NUM_THREADS", threads, 1);
    setenv("OMP_SCHEDULE", schedule, 1);
    const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir);
    unsetenv("OMP_NUM_THREADS");
    unsetenv("OMP_SCHEDULE");
    EXPECT_EQ(result.status, 0) << result.console;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || inputs.count(entry.path()) != 0) continue;
        files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
    }
    std::string& diagnostics = files["diag.xml"];
    for (const char* stamped : {"Quelmo start at ", "Quelmo finished at "}) {
        const auto at = diagnostics.find(stamped);
        EXPECT_NE(at, std::string::npos) << stamped;
        if (at != std::string::npos) diagnostics.erase(at, std::string(stamped).size() + 19);
    }
    return files;
}

// Every run of `outputs` wrote the same files as the first, byte for byte.
void ExpectSameOutputs(const std::vector<std::map<std::string, std::string>>& outputs) {
    for (std::size_t k = 1; k < outputs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k + 1));
        for (const auto& [name, content] : outputs[0]) {
            const auto other = outputs[k].find(name);
            if (other == outputs[k].end()) {
                ADD_FAILURE() << name << " is missing";
            } else if (other->second != content) {
                ADD_FAILURE() << name << " differs";
            }
        }
        EXPECT_EQ(outputs[k].size(), outputs[0].size());
    }
}

// The routing's failures through the binary, on the variant in which the
// soil model runs: each run ends with its code and FATAL entry.
TEST_F(MakeBasin, RoutingFailuresEndTheRunWithTheirCode) {
    TempDir dir;
    ASSERT_EQ(
        RunMakeBasin(kSmallBasin + " --superposition --end 2001-01-01T05", dir.path(), dir / "log"),
        0)
        << ReadFile(dir / "log");
    const std::string ctl = ReadFile(dir / "basin.ctl");
    const std::string observed = ReadFile(dir / "observed_discharge.txt");
    struct Case {
        const char* what;
        std::string control;
        std::string observed;
        int status;
        std::string message;
    };
    const std::size_t descriptionsEnd = ctl.find("\n", ctl.find("  OL 2 (")) + 1;
    const std::vector<Case> cases = {
        {"unknown TG code", ReplacedOnce(ctl, "TG 3 (", "TG 9 ("), observed, 41,
         "there is no subbasin with code 9"},
        {"description cut by the end of the file", ctl.substr(0, descriptionsEnd), observed, 38,
         "error reading a routing description from control file! (eof reached)."},
        {"observed file with a short row", ctl,
         ReplacedOnce(observed, "2001 1 1 2 ", "2001 1 1 2\n2001 1 1 2 "), 203,
         "at row 3 or before"},
        {"soil model at switch 2",
         ReplacedOnce(ctl, "1          # flow control: 1 = on\n$time      # time step [min]\n2 ",
                      "2          # flow control: 1 = on\n$time      # time step [min]\n2 "),
         observed, 43, "No valid discharges for discharge routing!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quelmo_test::WriteFile(dir / "run.ctl", c.control);
        quelmo_test::WriteFile(dir / "observed_discharge.txt", c.observed);
        const auto result = RunQuelmo({"run.ctl", "-diagfile:diag.xml"}, dir.path());
        EXPECT_EQ(result.status, c.status) << result.console;
        EXPECT_TRUE(Contains(result.console, c.message)) << result.console;
        EXPECT_TRUE(Contains(ReadFile(dir / "diag.xml"), "</Diag>"));
    }
}

// The example's terrain (written with kDegreeDayOptions) over its first two
// days with the snow module on and its inputs as constant standard grids.
std::string SnowVariant(int method, std::string ctl) {
    // The inputs come from the standard grids below, not from the stations.
    ctl = ReplacedOnce(ctl, "[meteo_data_count]\n5\n", "[meteo_data_count]\n0\n");
    // The snow module alone: the modules that need the interpolated inputs are off.
    for (const char* module : {"evapotranspiration", "interception_model", "soil_model"}) {
        ctl = ReplacedOnce(ctl, "[" + std::string(module) + "]\n1          # flow control: 1 = on",
                           "[" + std::string(module) + "]\n0");
    }
    ctl = ReplacedOnce(ctl, "[infiltration_model]\n1          # switch: 1 = on",
                       "[infiltration_model]\n0");
    ctl = ReplacedOnce(ctl, "[routing_model]\n1          # flow control: 1 = on",
                       "[routing_model]\n0          # flow control: 1 = on");
    // The snow takes the precipitation grid as it is, uncorrected.
    ctl = ReplacedOnce(ctl, "[precipitation_correction]\n1 ", "[precipitation_correction]\n0 ");
    // The end of the first day after the start (the example's first half,
    // or a whole year) becomes 2 January.
    ctl = std::regex_replace(ctl, std::regex(R"(\n\d+( +# end day\n)\d+( +# end month))"),
                             "\n2$011$02", std::regex_constants::format_first_only);
    std::vector<std::string> grids = {
        "t.asc temperature fillcode = 0 readcode = 0 defaultValue = -2",
        "p.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0.5",
        "u.asc wind_speed fillcode = 0 readcode = 0 defaultValue = 2",
        "c.asc cloudiness fillcode = 0 readcode = 0 defaultValue = 0.5",
        "h.asc air_humidity fillcode = 0 readcode = 0 defaultValue = 0.8",
        "g.asc AspectCorrectedGlobalRadiation fillcode = 0 readcode = 0 defaultValue = 150",
        "s.asc slope_angle fillcode = 0 readcode = 0 defaultValue = 35",
        "d.asc deposition_index fillcode = 0 readcode = 0 defaultValue = 0.1"};
    for (int k = 1; k <= 4; ++k) {
        grids.push_back("f.asc slidefraction" + std::to_string(k) +
                        " fillcode = 0 readcode = 0 defaultValue = 0.25");
    }
    std::string lines;
    for (const std::string& g : grids) lines += g + "\n";
    // The example's own standard grids, the lake grids among them, stay.
    const std::size_t header = ctl.find("[standard_grids]\n") + 17;
    const std::size_t countEnd = ctl.find('\n', header);
    const int count = std::stoi(ctl.substr(header, countEnd - header));
    ctl.replace(header, countEnd + 1 - header,
                std::to_string(count + static_cast<int>(grids.size())) + "\n" + lines);
    std::string section = "[snow_model]\n1\n$time\n" + std::to_string(method) +
                          "\n1\n0\n0\n0.1\n1\n3\n1\n1\n0.01\n1\n3\n0.45\n0.9\n";
    for (const char* name : {"rain", "snow", "sdays", "sage"}) {
        section += std::string(name) + ".asc\n0\n" + name + ".sta 2001\n";
    }
    section += "albedo.sta 2001\noutflow.asc\n0\noutflow.sta 2001\nmelt.asc\n0\nmelt.sta 2001\n";
    section += "solid.asc\n1\nliquid.asc\n1\nstorage.sta 2001\ntotal.asc\n1\n0\n";
    if (method > 4) {
        section += "snowtemp.asc\n1\nsnowtemp.sta 2001\nsurftemp.asc\n1\nsurftemp.sta 2001\n";
        for (const char* name : {"inmass", "mobile", "depo"}) {
            section += std::string(name) + ".asc\n1\n" + name + ".sta 2001\n";
        }
        section += "55\n1\n30\n0.01\n1\n1\n1\n";
    }
    // The glacier grids are written every step (the run makes one).
    for (auto at = ctl.find("\n3          # its write code"); at != std::string::npos;
         at = ctl.find("\n3          # its write code", at + 1)) {
        ctl[at + 1] = '1';
    }
    // The section runs from its header to the blank line after it.
    const auto at = ctl.find("[snow_model]\n");
    const auto end = ctl.find("\n\n", at);
    EXPECT_NE(end, std::string::npos);
    if (at != std::string::npos && end != std::string::npos) ctl.replace(at, end + 1 - at, section);
    return ctl;
}

TEST_F(MakeBasin, RunsTheExampleTerrainWithTheSnowModuleOn) {
    TempDir basin;
    ASSERT_EQ(RunMakeBasin(kDegreeDayOptions, basin.path(), basin / "log"), 0);
    for (int method : {1, 7}) {
        SCOPED_TRACE(method);
        TempDir dir;
        quelmo_test::WriteFile(dir / "basin.ctl",
                               SnowVariant(method, ReadFile(basin / "basin.ctl")));
        fs::copy(basin / "grids", dir.path() / "grids", fs::copy_options::recursive);
        fs::create_directory(dir.path() / "output");
        const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.console;
        EXPECT_TRUE(Contains(result.console, "file snowmod, compiled at")) << result.console;
        EXPECT_FALSE(Contains(ReadFile(dir / "diag.xml"), "level=\"0\""));
        // Without meteorological inputs the run makes one step: 0.5 mm of
        // snow at -2 C on every cell, raised by the deposition index 0.1 in
        // method 7 (less its sublimation, slides keep the basin's total).
        const std::vector<std::string> rows = Lines(ReadFile(dir / "output/storage.sta"));
        ASSERT_GE(rows.size(), 4u);
        EXPECT_TRUE(Contains(rows[1], "snow_storage_in_mm____submodel:snow_model"));
        const std::vector<std::string> fields = Split(rows.back(), '\t');
        const double total = Number(fields.back());
        if (method == 1) {
            EXPECT_DOUBLE_EQ(total, 0.5);
        } else {
            EXPECT_GT(total, 0.5);
            EXPECT_LE(total, 0.55);
        }
        EXPECT_TRUE(fs::exists(dir.path() / "output" / (method == 1 ? "solid.asc" : "depo.asc")));
    }
}

// Every output file of the snow module, the glacier grids among them, is the
// same with 1 and 4 threads and either schedule, on the example basin and on a
// basin large enough for the parallel cell loop (method 7: energy balance,
// slides and deposition).
TEST_F(MakeBasin, SnowOutputsDoNotDependOnTheThreads) {
    TempDir large;
    ASSERT_EQ(RunMakeBasin("--rows 70 --cols 80 --subbasins 3 --seed 5 --glaciers", large.path(),
                           large / "log"),
              0)
        << ReadFile(large / "log");
    TempDir example;
    ASSERT_EQ(RunMakeBasin(kDegreeDayOptions, example.path(), example / "log"), 0);
    const fs::path examples = example.path();
    struct Basin {
        const char* name;
        fs::path ctl;
        fs::path grids;
        int method;
    };
    const std::vector<Basin> basins = {
        {"example, method 1", examples / "basin.ctl", examples / "grids", 1},
        {"example, method 7", examples / "basin.ctl", examples / "grids", 7},
        {"70 x 80, method 7", large.path() / "basin.ctl", large.path() / "grids", 7}};
    for (const Basin& basin : basins) {
        SCOPED_TRACE(basin.name);
        std::vector<std::map<std::string, std::string>> outputs;
        for (const char* threads : {"1", "4"}) {
            for (const char* schedule : {"static", "dynamic,1"}) {
                TempDir dir;
                quelmo_test::WriteFile(dir / "basin.ctl",
                                       SnowVariant(basin.method, ReadFile(basin.ctl)));
                fs::copy(basin.grids, dir.path() / "grids", fs::copy_options::recursive);
                fs::create_directory(dir.path() / "output");
                const auto files = RunAndCollectOutputs(dir.path(), threads, schedule);
                EXPECT_GT(files.count("output/solid.asc") + files.count("output/depo.asc"), 0u);
                // The glacier grids are among them.
                EXPECT_GT(files.count("output/gmb.asc") * files.count("output/firnstack.asc"), 0u);
                outputs.push_back(files);
            }
        }
        ExpectSameOutputs(outputs);
    }
}

// Every output file of the example basin (statistics, grids, gauge and
// reservoir balance files, storage content file, w-q tables, logs) is the
// same with 1, 4 and 8 threads and each schedule. The example's 40 rows run
// their row loops on the calling thread, so every pair of thread count and
// schedule also runs ten days of a generated basin of 72 rows with the
// example's modules, whose row loops run in parallel. Every result grid is
// written with a time stamp (monthly in the example, daily in the generated
// basin), with its sum over the run, its minimum and its maximum.
TEST_F(MakeBasin, EveryOutputIsTheSameForAnyThreadCountAndSchedule) {
    setenv("OMP_WAIT_POLICY", "passive", 0);
    struct Run {
        const char* threads;
        const char* schedule;
    };
    const std::vector<Run> eachCountAndSchedule = {
        {"1", "static"}, {"4", "dynamic,1"}, {"8", "guided"}};
    const std::vector<Run> everyPair = {{"1", "static"},    {"4", "static"},    {"8", "static"},
                                        {"4", "dynamic,1"}, {"8", "dynamic,1"}, {"4", "guided"},
                                        {"8", "guided"}};
    const fs::path examples = SourceDir() / "examples";
    std::string exampleCtl = ReadFile(examples / "basin.ctl");
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers a few days keep the runs short.
    exampleCtl =
        std::regex_replace(exampleCtl, std::regex(R"(\n\d+( +# end day\n)\d+( +# end month))"),
                           "\n3$011$02", std::regex_constants::format_first_only);
    const std::string generatedEnd = "2001-03-02T23";
#else
    const std::string generatedEnd = "2001-03-10T23";
#endif
    TempDir example;
    for (const char* input : {"grids", "stations", "observed_discharge.txt"}) {
        fs::copy(examples / input, example.path() / input, fs::copy_options::recursive);
    }
    fs::create_directory(example.path() / "output");
    quelmo_test::WriteFile(example / "basin.ctl", exampleCtl);
    TempDir generated;
    ASSERT_EQ(RunMakeBasin("--rows 72 --cols 64 --subbasins 3 --seed 2 --start 2001-03-01T00 "
                           "--end " +
                               generatedEnd,
                           generated.path(), generated / "log"),
              0)
        << ReadFile(generated / "log");
    fs::remove(generated / "log");
    struct Basin {
        fs::path dir;
        std::vector<Run> runs;
        const char* writeCode;
    };
    const std::vector<Basin> basins = {{example.path(), eachCountAndSchedule, "316"},
                                       {generated.path(), everyPair, "315"}};
    for (const auto& [basin, runs, writeCode] : basins) {
        SCOPED_TRACE(basin);
        std::string ctl = ReadFile((basin / "basin.ctl").string());
        for (const std::string code : {"0          # its write code",
                                       "0                    # write code of the result grid"}) {
            for (auto at = ctl.find("\n" + code); at != std::string::npos;
                 at = ctl.find("\n" + code, at + 1)) {
                ctl.replace(at + 1, 3, writeCode);
            }
        }
        std::vector<std::map<std::string, std::string>> outputs;
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(run.threads) + " threads, " + run.schedule);
            TempDir dir;
            fs::copy(basin, dir.path(), fs::copy_options::recursive);
            quelmo_test::WriteFile(dir / "basin.ctl", ctl);
            outputs.push_back(RunAndCollectOutputs(dir.path(), run.threads, run.schedule));
            const auto& files = outputs.back();
            for (const char* name :
                 {"output/storage_content.txt", "output/routed_discharge.txt",
                  "output/reservoir_1.txt", "output/soil_qg.txt", "output/peakflow.asc",
                  "output/snowstorage.txt", "output/throughfall.txt", "wq_table.002", "modell.log",
                  "diag.xml"}) {
                EXPECT_EQ(files.count(name), 1u) << name;
            }
        }
        ExpectSameOutputs(outputs);
    }
}

// The example basin corrects its station precipitation. Against a run with
// the correction off, each step's zone means grow by a mean of the
// stations' factors: at least the calm rain factor 1.05 (snow's is higher),
// at most the snow factor at the highest wind the results allow (60 m/s).
TEST_F(MakeBasin, ExampleCorrectsItsStationPrecipitation) {
    TempDir dir;
    ASSERT_EQ(RunMakeBasin(kSmallBasin + " --end 2001-01-01T03", dir.path(), dir / "log"), 0)
        << ReadFile(dir / "log");
    // Four wet hours at the stations (the generated series begin dry).
    std::vector<std::string> rows = Lines(ReadFile(dir / "stations/precipitation.dat"));
    ASSERT_EQ(rows.size(), 5u + 4u);
    std::string stations;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        stations +=
            i < 5 ? rows[i] : "2001\t1\t1\t" + std::to_string(i - 5) + "\t2.0\t3.5\t0.5\t1.2";
        stations += "\n";
    }
    quelmo_test::WriteFile(dir / "stations/precipitation.dat", stations);
    const std::string generated = ReplacedOnce(ReadFile(dir / "basin.ctl"),
                                               "precipitation.txt 2024", "precipitation.txt 2001");
    EXPECT_TRUE(Contains(generated, "[precipitation_correction]\n1 "));
    const auto run = [&](const std::string& control) {
        quelmo_test::WriteFile(dir / "basin.ctl", control);
        const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.console;
        return Lines(ReadFile(dir / "output/precipitation.txt"));
    };
    const std::vector<std::string> on = run(generated);
    const std::vector<std::string> off = run(ReplacedOnce(
        generated, "[precipitation_correction]\n1 ", "[precipitation_correction]\n0 "));
    ASSERT_EQ(on.size(), 3u + 4u);
    ASSERT_EQ(off.size(), on.size());
    int wet = 0;
    for (std::size_t i = 3; i < on.size(); ++i) {
        SCOPED_TRACE(on[i]);
        std::istringstream a(on[i]);
        std::istringstream b(off[i]);
        double dateA = 0, dateB = 0;
        for (int k = 0; k < 4; ++k) {
            a >> dateA;
            b >> dateB;
            EXPECT_EQ(dateA, dateB);
        }
        for (double x = 0, y = 0; a >> x && b >> y;) {
            if (y <= 0.001) continue;  // the files keep three decimals
            ++wet;
            EXPECT_GE(x, 1.05 * y - 0.002);
            EXPECT_LE(x, (1.2 + 0.1 * 60) * y + 0.002);
        }
    }
    EXPECT_GT(wet, 0);
}

}  // namespace

// The storage content file through the binary, on the variant in which the
// soil model and the routing run: the routing's section starts the file and
// the soil section follows; a later run reads both; a file that cannot be
// written is a FATAL entry and exit 64 after every other output.
TEST_F(MakeBasin, StorageContentFileCarriesTheRunIntoTheNext) {
    TempDir dir;
    ASSERT_EQ(
        RunMakeBasin(kSmallBasin + " --superposition --end 2001-01-01T05", dir.path(), dir / "log"),
        0)
        << ReadFile(dir / "log");
    const std::string ctl = ReadFile(dir / "basin.ctl");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto result = RunQuelmo({"basin.ctl", "-diagfile:diag.xml"}, dir.path());
        ASSERT_EQ(result.status, 0) << result.console;
        // The second run truncates the first run's file.
        const std::string text = ReadFile(dir / "output/storage_content.txt");
        EXPECT_EQ(text.rfind("[routing_model]\n", 0), 0u) << text;
        EXPECT_EQ(text.find("[routing_model]", 1), std::string::npos);
        EXPECT_NE(text.find("\n[soil_model]\n"), std::string::npos);
    }
    // A warm start from the section alone (read mode 3) takes the file from
    // the input directory.
    fs::copy_file(dir.path() / "output/storage_content.txt", dir.path() / "grids/warm.txt");
    quelmo_test::WriteFile(
        dir / "run.ctl",
        ReplacedOnce(ctl,
                     "0          # read the storage grids from their files (0 = no)\n"
                     "storage_content.txt",
                     "3          # read the storage grids from their files (0 = no)\nwarm.txt"));
    auto result = RunQuelmo({"run.ctl", "-diagfile:diag.xml"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.console;
    // Another zone grid: the soil section no longer fits.
    std::string other = ReadFile(dir / "grids/warm.txt");
    other.replace(other.find(" (number of subasins)") - 1, 1, "7");
    quelmo_test::WriteFile(dir / "grids/warm.txt", other);
    result = RunQuelmo({"run.ctl", "-diagfile:diag.xml"}, dir.path());
    EXPECT_EQ(result.status, 71) << result.console;
    EXPECT_TRUE(Contains(result.console, "number of subbasins")) << result.console;
    fs::remove(dir.path() / "grids/warm.txt");
    result = RunQuelmo({"run.ctl", "-diagfile:diag.xml"}, dir.path());
    EXPECT_EQ(result.status, 64) << result.console;
    EXPECT_TRUE(Contains(result.console, "error opening storage content file ")) << result.console;
    // Through a regular file no one can write, not even the super-user.
    quelmo_test::WriteFile(dir / "output/blocker", "a regular file");
    fs::remove(dir.path() / "output/routed_discharge.txt");
    quelmo_test::WriteFile(dir / "run.ctl", ReplacedOnce(ctl, "storage_content.txt  # storage",
                                                         "blocker/storage.txt  # storage"));
    result = RunQuelmo({"run.ctl", "-diagfile:diag.xml"}, dir.path());
    EXPECT_EQ(result.status, 64) << result.console;
    EXPECT_TRUE(Contains(result.console, "couldn\xB4t open file \"")) << result.console;
    EXPECT_TRUE(fs::exists(dir.path() / "output/routed_discharge.txt"));
    EXPECT_TRUE(Contains(ReadFile(dir / "diag.xml"), "</Diag>"));
}
