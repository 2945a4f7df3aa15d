// The interpolator's control section, result grid, scenario grids and
// statistics file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "framework/zonalstatistic.h"
#include "meteo/meteo_fixture.h"

namespace {

using quelmo_test::MeteoTest;
using quelmo_test::ReadFile;
using quelmo_test::SectionSpec;
using quelmo_test::StationRow;
using quelmo_test::TestInterpolator;
using quelmo_test::WriteFile;

// Feeds hand-made control sections to the interpolator and checks what comes out: parsed fields,
// stop codes, console messages, grid pool records, scenario data and the header of the statistics
// file. A test takes a spec from Section(), alters the lines it cares about, and passes it to
// Build for a live object or to CodeOf for the code with which construction stops. The pool and
// the console text are shared by all builds within a test, so records are released or reset, and
// text is cleared, where a later check depends on it.
class ControlSection : public MeteoTest {
  protected:
    ControlSection() {
        stations = WriteStations("s.dat", {500, 600}, {0, 100}, {0, 0},
                                 {{2001, 1, 1, 0, {"1", "2"}}, {2001, 1, 1, 1, {"3", "4"}}});
        // Same positions and hours as s.dat but values 5 to 8 instead of 1 to 4, so a test can
        // tell which file a value came from. Its path is not kept; tests rebuild it with
        // Path("s1.dat").
        WriteStations("s1.dat", {500, 600}, {0, 100}, {0, 0},
                      {{2001, 1, 1, 0, {"5", "6"}}, {2001, 1, 1, 1, {"7", "8"}}}, 1);
    }
    // Sets only the method, the station line and the method lines. Everything else keeps the
    // defaults of SectionSpec, which a test may overwrite before building.
    SectionSpec Section(int method, std::vector<std::string> methodLines) {
        SectionSpec section;
        section.method = method;
        section.stationLines = {stations};
        section.methodLines = std::move(methodLines);
        return section;
    }
    // An ASCII grid of the model area with every cell `value`.
    std::string WriteGrid(const std::string& file, double value) {
        // The header's 4 columns and 3 rows must agree with the loop bounds below.
        std::string text =
            "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
            "NODATA_value -9999\n";
        for (int r = 0; r < 3; ++r) {
            // std::to_string writes six decimals, so month 1 becomes "1.000000", with a blank
            // after each cell as separator.
            for (int c = 0; c < 4; ++c) text += std::to_string(value) + " ";
            text += "\n";
        }
        WriteFile(Path(file), text);
        return Path(file);
    }
    std::string stations;
};

// The lines that follow the station file lines, by method.
TEST_F(ControlSection, MethodLines) {
    struct Case {
        std::string label;
        int method;
        std::vector<std::string> lines;
        // -1 means the section must build and check is run. Any other value is the expected stop
        // code, and check may then be null because it is not called.
        int code;
        std::function<void(TestInterpolator&)> check;
    };
    const std::vector<Case> cases = {
        {"10, six values",
         10,
         {"500 1500 0.1 2 300 -0.004"},
         -1,
         [](TestInterpolator& t) {
             // The values are taken in the order of the line. Only the sixth is optional: five
             // values leave the upper lapse rate at -9999, while four stop with code 49.
             EXPECT_EQ(t.lowerInversion, 500.0);
             EXPECT_EQ(t.upperInversion, 1500.0);
             EXPECT_EQ(t.tolerance, 0.1);
             EXPECT_EQ(t.overlap, 2);
             EXPECT_EQ(t.clusterRange, 300.0);
             EXPECT_EQ(t.upperLapseRate, -0.004);
         }},
        {"11, five values",
         11,
         {"500 1500 0.1 2 300"},
         -1,
         [](TestInterpolator& t) { EXPECT_EQ(t.upperLapseRate, -9999.0); }},
        {"10, four values", 10, {"500 1500 0.1 2"}, 49, nullptr},
        {"12, the lapse rate alone",
         12,
         {"-0.0065"},
         -1,
         [](TestInterpolator& t) {
             // With a single value the inversion height and the fixed rate stay at -9999. They
             // come as a pair, so the next case, which gives a height of 1500 without a rate,
             // stops with 49.
             EXPECT_EQ(t.upperLapseRate, -0.0065);
             EXPECT_EQ(t.upperInversion, -9999.0);
             EXPECT_EQ(t.fixedUpperLapseRate, -9999.0);
             EXPECT_EQ(t.pTypeLapse, 0);
         }},
        {"12, two values", 12, {"-0.0065 1500"}, 49, nullptr},
        {"12, three values",
         12,
         {"-0.0065 1500 -0.002"},
         -1,
         [](TestInterpolator& t) {
             EXPECT_EQ(t.upperInversion, 1500.0);
             EXPECT_EQ(t.fixedUpperLapseRate, -0.002);
             EXPECT_EQ(t.pTypeLapse, 0);
         }},
        {"12, with the option word",
         12,
         {"-0.0065 1500 -0.002 use-P-type-lapse"},
         -1,
         [](TestInterpolator& t) {
             // The word is stored as read, and this one switches the flag to 1. The next case
             // shows that a different word, "linear", is accepted but leaves the flag at 0.
             EXPECT_EQ(t.lapseOption, "use-P-type-lapse");
             EXPECT_EQ(t.pTypeLapse, 1);
         }},
        {"12, another option word",
         12,
         {"-0.0065 1500 -0.002 linear"},
         -1,
         [](TestInterpolator& t) { EXPECT_EQ(t.pTypeLapse, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SectionSpec section = Section(c.method, c.lines);
        if (c.code >= 0) {
            EXPECT_EQ(CodeOf(section), c.code);
            continue;
        }
        auto t = Build(section);
        c.check(*t);
        t->ReleaseModule();
    }
    // The console text piles up over the loop, so both messages from the failing cases can be
    // looked up once at the end.
    EXPECT_NE(console().find("error reading the required parameter \"lapse rate\" and/or optional "
                             "parameters inversion_hight and fix upper lapse rate for "
                             "interpolation of temperature"),
              std::string::npos);
    EXPECT_NE(console().find("error reading the required 5 or 6 regression parameters"),
              std::string::npos);
}

TEST_F(ControlSection, TwoStationLinesAndTheirAdditionalColumns) {
    SectionSpec section = Section(6, {"regression.dat"});
    // Text after the first file name is ignored and gives 0 additional columns. In the second line
    // the number after the keyword is read and the trailing x is ignored.
    section.stationLines = {stations + "   free text", Path("s1.dat") + " AdditionalColumns= 1 x"};
    auto t = Build(section);
    EXPECT_EQ(t->fileCount, 2);
    EXPECT_EQ(t->additionalColumns[0], 0);
    EXPECT_EQ(t->additionalColumns[1], 1);
    EXPECT_EQ(t->stationFileName[1], Path("s1.dat"));
    // Stations count from 1, so entry 0 is only a filler of -10000; 5 and 6 are the first data row
    // of s1.dat.
    EXPECT_EQ(t->stationValue[1], (std::vector<double>{-10000, 5, 6}));
}

TEST_F(ControlSection, ValuesAndTheSearchRadius) {
    struct Case {
        std::string weight;
        double radius;
    };
    // A weight of 2 makes the stored radius the square, 50000 · 50000 = 2.5e9. For 2.0001 the mode
    // is floor(2000.1) = 2000, the same as for 2, so it is squared too; 2.001 and 1 keep the plain
    // 50000.
    for (const Case& c : {Case{"2", 50000.0 * 50000.0}, Case{"2.0001", 50000.0 * 50000.0},
                          Case{"2.001", 50000.0}, Case{"1", 50000.0}}) {
        SCOPED_TRACE(c.weight);
        SectionSpec section = Section(1, {"regression.dat"});
        section.idwWeight = c.weight;
        auto t = Build(section);
        EXPECT_EQ(t->maxDistance, c.radius);
        // Uses floating-point floor on the parsed weight, so the expected mode is cut off rather
        // than rounded.
        EXPECT_EQ(t->idwMode, static_cast<int>(std::floor(1000.0 * std::stod(c.weight))));
        EXPECT_EQ(t->lowerLimit, -40.0);
        EXPECT_EQ(t->lowerReplacement, -41.0);
        EXPECT_EQ(t->upperLimit, 60.0);
        EXPECT_EQ(t->upperReplacement, 61.0);
        t->ReleaseModule();
    }
}

// Each value missing at the end of the section stops with its label.
TEST_F(ControlSection, MissingValuesNameTheirLabel) {
    // The order is that in which the values are read, since the index of a label decides how many
    // lines the file keeps.
    const std::vector<std::string> labels = {
        "name of the result grid in ",
        "grid write code for result grid in ",
        "scaling factor for ",
        "name of the statistic result file in ",
        "nodata value in ",
        "idw-weight in ",
        "fraction of idw on weighted interpolation (method 3)",
        "maximum distance in ",
        "slope of the main axis of the anisotropy ellipse in ",
        "anisotropy b/a in ",
        "lower limit of results in ",
        "upper limit of results in ",
        "lower replacement for limit-exceeding results in ",
        "upper replacement for limit-exceeding results in ",
        "SzenUse in ",
    };
    const std::vector<std::string> lines = quelmo_test::Lines(Section(1, {"r.dat"}).Text());
    // Lines 1..4: header, method, station file, regression file.
    for (std::size_t k = 0; k < labels.size(); ++k) {
        SCOPED_TRACE(labels[k]);
        std::string text;
        // Keeps the four leading lines plus k values, so the first one missing is labels[k]. For k
        // = 0 the file ends right before the result grid's name.
        for (std::size_t i = 0; i < 4 + k; ++i) text += lines[i] + "\n";
        // The statistics line with its name but no code.
        if (k == 3) text += "temperature.stat\n";
        WriteFile(args.compiledControlFile, text);
        // Without this, a message from an earlier round could satisfy the search below.
        consoleStream.str("");
        int error = 0;
        // Constructed directly, because the truncated control file has already been written by
        // hand.
        EXPECT_EQ(CodeOf([&] {
                      TestInterpolator t(error, log, registry.Entries(), 200, "temperature", args,
                                         7);
                  }),
                  17);
        EXPECT_NE(console().find("error in control file, " + labels[k] + "; temperaturenot found!"),
                  std::string::npos)
            << console();
    }
    // Here the section itself is absent: the search for [temperature] runs to the end of the file
    // and stops with the same code 17, naming the header as the missing item.
    WriteFile(args.compiledControlFile, "[rain]\n1\n");
    int error = 0;
    EXPECT_EQ(CodeOf([&] {
                  TestInterpolator t(error, log, registry.Entries(), 200, "temperature", args, 7);
              }),
              17);
    EXPECT_NE(console().find("error in control file, [temperature]; (EOF)not found!"),
              std::string::npos);
}

TEST_F(ControlSection, MethodsOutsideTheRangeStopAfterTheResultGrid) {
    // The nearest values on either side of the valid range 1..12.
    for (int method : {0, 13}) {
        SCOPED_TRACE(method);
        // Starts each round with an empty record, so the check below speaks only of this build.
        pool[7] = GridPoolEntry{};
        SectionSpec section = Section(method, {});
        EXPECT_EQ(CodeOf(section), 53);
        // The check comes after the result grid, before the statistics file;
        // the record of the grid that went with the object is free again.
        EXPECT_FALSE(pool[7].name.has_value());
        EXPECT_FALSE(std::filesystem::exists(Path("temperature.stat")));
        EXPECT_NE(console().find("error! interpolation method has to range from 1..12 (here: " +
                                 std::to_string(method) + ")\n"),
                  std::string::npos);
    }
    pool[7] = GridPoolEntry{};
    // Overwrites the name of record 3, so the relative cell area grid can no longer be found by
    // name. The method is valid here, and the stop has its own code, 74.
    pool[3].name = "Area";
    EXPECT_EQ(CodeOf(Section(1, {"regression.dat"})), 74);
    EXPECT_NE(console().find("no longer works without a RelCellArea-Grid."), std::string::npos);
    EXPECT_FALSE(pool[7].name.has_value());
}

TEST_F(ControlSection, ResultGridAndStatistics) {
    std::vector<int> codes = {0, 1};
    args.outputListCount = 1;
    // args holds a raw pointer into the vector, so codes must stay alive and must not be resized
    // while the interpolator may use it.
    args.outputListCodes = codes.data();
    auto t = Build(Section(1, {"regression.dat"}), 7);
    EXPECT_EQ(codes[0], 1);  // the count goes into entry 0
    ASSERT_TRUE(pool[7].HasName("temperature"));
    EXPECT_EQ(pool[7].fileName, "temperature.asc");
    // Compares addresses: the pool record points to the interpolator's own array and not to a
    // copy.
    EXPECT_EQ(pool[7].data, t->GetResultGrid());
    // Rows and columns count from 1. No interpolation has run yet, so every cell still holds
    // nodata.
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(pool[7].data[r][c], -9999.0);
    }
    // The header may still sit in a buffer, so it has to be flushed before the file is read.
    t->FlushBuffers();
    const std::string header = ReadFile(Path("temperature.stat"));
    // rfind with position 0 returns 0 only if the line begins with this text, so whatever follows
    // it is left open.
    EXPECT_EQ(quelmo_test::Lines(header).at(1).rfind(
                  "temperature interpolated with idw from " + stations +
                      ", zones from zones.asc, weighting =  2.0,  maxentf =    50000, control "
                      "file " +
                      args.compiledControlFile + ", additional columns: 0",
                  0),
              0u)
        << header;
    t->ReleaseModule();
    EXPECT_FALSE(pool[7].name.has_value());
    EXPECT_NE(console().find("deleting interpolator for temperature"), std::string::npos);
}

TEST_F(ControlSection, MonthlyScenarioGrids) {
    std::vector<std::string> scenario = {"1", "5"};
    // Each grid is filled with its month number, so the 1.0 checked below shows that the January
    // grid is the one loaded after construction.
    for (int month = 1; month <= 12; ++month)
        scenario.push_back(WriteGrid("m" + std::to_string(month) + ".asc", month));
    SectionSpec section = Section(1, {"regression.dat"});
    section.scenarioLines = scenario;
    auto t = Build(section, 7);
    // The result grid has record 7, so the scenario grid takes the next free one, 8.
    EXPECT_EQ(t->scenarioGridIndex, 8);
    EXPECT_TRUE(pool[8].HasName("scenariogrid_temperature"));
    EXPECT_EQ(pool[8].data[2][3], 1.0);
    t->ReleaseModule();
    // A named record after the result grid is kept: the first free one is taken.
    pool[8].name = "taken";
    pool[8].fileName = "taken";
    auto next = Build(section, 7);
    EXPECT_EQ(next->scenarioGridIndex, 9);
    EXPECT_TRUE(pool[8].HasName("taken"));
    next->ReleaseModule();
    // Drops m12.asc: months 1 to 11 are still found and the stop names month 12.
    section.scenarioLines.pop_back();
    EXPECT_EQ(CodeOf(section), 17);
    EXPECT_NE(console().find("scenario grid for month 12 in temperature not found!"),
              std::string::npos);
}

TEST_F(ControlSection, ScenarioRows) {
    SectionSpec section = Section(1, {"regression.dat"});
    // Each row has two coordinates and twelve monthly percentages; the third line, 2, matches the
    // number of rows. Text after the fourteenth number is ignored.
    section.scenarioLines = {"1", "3", "2", "100 200 10 20 30 40 50 60 70 80 90 100 110 120 rest",
                             "300 400 -10 0 0 0 0 0 0 0 0 0 0 0"};
    auto t = Build(section);
    EXPECT_EQ(t->scenarioTable[1][1], 100.0);
    EXPECT_EQ(t->scenarioTable[1][2], 200.0);
    // Percentages are stored as factors, 1 + p / 100, in columns 3 to 14: 10 gives 1.1, 120 gives
    // 2.2 and -10 gives 0.9. Columns 1 and 2 keep the coordinates unchanged.
    EXPECT_DOUBLE_EQ(t->scenarioTable[1][3], 1.1);
    EXPECT_DOUBLE_EQ(t->scenarioTable[1][14], 2.2);
    EXPECT_DOUBLE_EQ(t->scenarioTable[2][3], 0.9);
    t->ReleaseModule();
    // The x is the fifth field of the only row, which is why the message names row 1, column 5.
    section.scenarioLines = {"1", "1", "1", "100 200 10 20 x"};
    EXPECT_EQ(CodeOf(section), 48);
    EXPECT_NE(console().find("error! scenario-data row 1, column 5 in temperature: read error!"),
              std::string::npos);
}

}  // namespace
