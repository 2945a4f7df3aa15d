/*
 * Checks the exchange of grids and zonal statistics with an outside program: a control file
 * section is parsed, its names are resolved against the grid pool and the statistics registry, and
 * then grids are read in or sums, means and totals are written out. The fixture holds a small
 * model with three registered grids and a context that points into them. Tests call Read, then
 * ResolveExchangeNames, then the accumulate, write or read calls, in that order. Results are
 * checked through files in a temporary directory, the captured console text and the integer codes
 * thrown on failure.
 */
#include "setup/external_coupling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_file.h"
#include "framework/grid_pool.h"
#include "framework/modelobject.h"
#include "framework/statistics_registry.h"
#include "support/test_support.h"

namespace {

using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

constexpr double kNodata = -9999.0;
constexpr int kRows = 3;
constexpr int kCols = 4;
using Values = std::array<std::array<double, kCols>, kRows>;

// The set-up object: a 3 x 4 model grid with a temporary directory for input
// and output.
class SetupObject : public modelobject {
  public:
    SetupObject(DiagnosticsLog& diagnostics, const std::string& directory)
        : modelobject(diagnostics, "", 0, true, true, directory.c_str(), directory.c_str(), nullptr,
                      nullptr, nullptr, 0, nullptr) {
        name = "defaults";
        ncols = kCols;
        nrows = kRows;
        firstRow = 1;
        lastRow = kRows;
        cellsize = 100.0;
        nodataValue = kNodata;
    }
};

// Zones 1 and 2 have five cells each. The nodata cells at [0][2] and [2][0] belong to no zone and
// show where the output masks a grid.
const Values kZones = {{{1, 1, kNodata, 2}, {1, 1, 2, 2}, {kNodata, 1, 2, 2}}};
// Rain has a value in the two cells without a zone as well (3 and 9), so masking them changes the
// output. The fractions are exact in binary, so EXPECT_EQ works on their multiples.
const Values kRain = {{{1.5, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12.25}}};

// The section with the two read grids, the four write grids and one
// statistic; `unit` is the coupling unit line.
std::string Section(const std::string& unit = "D") {
    // The lines are positional: mode, semaphore, interval, unit and time step, then each list with
    // its count in front. Tests alter this text by search and replace, so a change of wording or
    // spacing here has to be made in their search strings as well.
    return "[model_time]\n1\n[ExternalCoupling]\n"
           "1            # coupling mode\n"
           "sem.txt      # semaphore\n"
           "250          # wait interval\n" +
           unit +
           "            # coupling unit\n"
           "60           # external time step\n"
           "2            # read grids\n"
           "gw.asc GWTableExtern 0 0\n"
           "rain_in.asc precipitation 0 1   # renamed after reading\n"
           "4            # write grids\n"
           "out_sum.asc precipitation Sum\n"
           "out_mean.asc precipitation Mean\n"
           "sub/out_total.asc precipitation SumTotal_DMY\n"
           "out_now.asc precipitation sum  # lower case: the current grid\n"
           "1            # statistics\n"
           "stat.txt snow_depth Sum\n"
           "notify.txt   # notify file\n"
           "ready        # notify content\n"
           "[end]\n";
}

class CouplingTest : public ::testing::Test {
  protected:
    CouplingTest()
        : log(dir / "diag.xml", 4, console),
          setup(log, dir.path().string() + "/"),
          coupling(log),
          pool(kGridPoolSize) {
        // The pool has to be attached before AddGrid, since RegisterGrid gets just an index. The
        // set-up holds the address of the vector's data, so the vector must not be resized later.
        setup.SetGridPool(pool.data());
        AddGrid(1, "zone", kZones);
        AddGrid(2, "precipitation", kRain);
        AddGrid(3, "GWTableExtern", Values{});
        context.zoneGrid = pool[1].data;
        context.nrows = kRows;
        context.ncols = kCols;
        context.nodata = kNodata;
        context.zoneCount = 2;
        context.writeAsciiGrids = true;
        context.inputDirectory = dir.path().string() + "/";
        context.outputDirectory = context.inputDirectory;
    }
    ~CouplingTest() override { RestoreDefaultCtrlC(); }

    // Copies a 0-based table into a 1-based model matrix and registers it in pool slot `index`:
    // kRain[1][1] = 6 ends up in grid[2][2].
    void AddGrid(int index, const std::string& gridName, const Values& values) {
        double** grid = setup.matrix(1, kRows, 1, kCols, 0);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) grid[r][c] = values[r - 1][c - 1];
        }
        setup.RegisterGrid(index, gridName + ".grd", grid, nullptr, 1, gridName, 0, 1, kRows);
    }

    void Read(const std::string& text) {
        WriteFile(path, text);
        coupling.GetCouplingParameters(setup, path, context);
    }

    // Registry entry 0 "snow depth" with two zones and the total, entry 1 "runoff".
    void FillRegistry() {
        // Element 0 is a filler, as columns count from 1: {0, 7, 8, 9} gives columnCount 3, with
        // the two zones in columns 1 and 2 and the total in 3. The codes become 0, 10, 20 and 30.
        const auto makeEntry = [](const std::string& label, std::vector<double> values) {
            StatisticsRegistryEntry entry;
            entry.columnCount = static_cast<long>(values.size()) - 1;
            entry.values = std::shared_ptr<double[]>(new double[values.size()]);
            entry.codes = std::shared_ptr<long[]>(new long[values.size()]);
            for (std::size_t i = 0; i < values.size(); ++i) {
                entry.values[i] = values[i];
                entry.codes[i] = static_cast<long>(i) * 10;
            }
            entry.label = label;
            return entry;
        };
        // Runoff goes into slot 0 and snow depth into slot 1; the expected registry index of
        // snow_depth depends on this.
        registry[0] = makeEntry("runoff_submodel:soil", {0, 7, 8, 9});
        registry[1] = makeEntry("snow depth_submodel:snow_model", {0, 1.5, 2.5, 4});
    }

    // Empties the console first, so the text checked afterwards comes from `action` alone. A
    // thrown int becomes the result and -1 means that nothing was thrown; exceptions of other
    // types pass through.
    int CodeOf(const std::function<void()>& action) {
        console.str("");
        try {
            action();
        } catch (int code) {
            return code;
        }
        return -1;
    }

    // The grid file `name` of the output directory.
    Values ReadBack(const std::string& name) {
        // ReadGrid sets the pointer to a new matrix, which has to be freed here after the values
        // are copied back to 0-based indices.
        double** grid = nullptr;
        setup.ReadGrid(name, &grid, 0, true, false, 0.0, false, true, false);
        Values values{};
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) values[r - 1][c - 1] = grid[r][c];
        }
        setup.FreeMatrix(grid, 1, kRows, 1, kCols);
        return values;
    }

    // std::to_string writes six decimals, so a finer value would come back rounded. The header
    // repeats the model's size, because a grid that does not fit is rejected.
    static void WriteGridFile(const std::string& path, const Values& values) {
        std::string text = AsciiGridHeaderText({kCols, kRows, 0.0, 0.0, 100.0, kNodata});
        for (const auto& row : values) {
            for (double v : row) text += std::to_string(v) + " ";
            text += "\n";
        }
        WriteFile(path, text);
    }

    // Members are initialised in the order of declaration: log needs dir and console, setup needs
    // log and dir, and coupling needs log. Destruction runs the other way, so the directory goes
    // last.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    SetupObject setup;
    ExternalCoupling coupling;
    std::vector<GridPoolEntry> pool;
    StatisticsRegistry registry;
    CouplingContext context;
    const std::string path = dir / "run.ctl.$$$";
};

// A missing section and mode 0 lead to the same state. In the second text the mode ends the
// reading, so the line after it is not taken as a semaphore name.
TEST_F(CouplingTest, WithoutSectionOrWithModeZeroNothingIsRead) {
    for (const std::string& text :
         {std::string("[model_time]\n1\n"),
          std::string("[ExternalCoupling]\n0 # off\nthe rest is never read\n")}) {
        SCOPED_TRACE(text);
        Read(text);
        EXPECT_FALSE(coupling.IsCoupled());
        EXPECT_EQ(coupling.GetCouplingMode(), 0);
        EXPECT_EQ(coupling.GetWaitInterval(), 100);
        EXPECT_EQ(coupling.GetCouplingUnit(), 'I');
        EXPECT_TRUE(coupling.ReadGrids().empty());
        EXPECT_FALSE(coupling.ReadsExternalGroundwaterTable());
    }
    EXPECT_EQ(console.str(), "");
}

TEST_F(CouplingTest, FullSectionIsReadAndValidated) {
    Read(Section());
    EXPECT_TRUE(coupling.IsCoupled());
    EXPECT_EQ(coupling.GetSemaphoreFileName(), "sem.txt");
    EXPECT_EQ(coupling.GetWaitInterval(), 250);
    EXPECT_EQ(coupling.GetCouplingUnit(), 'D');
    EXPECT_EQ(coupling.GetExternalTimeStep(), 60);
    EXPECT_EQ(coupling.GetNotifyFileName(), "notify.txt");
    EXPECT_EQ(coupling.GetNotifyContent(), "ready");
    EXPECT_TRUE(coupling.ReadsExternalGroundwaterTable());

    const auto& reads = coupling.ReadGrids();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].fileName, "rain_in.asc");
    EXPECT_EQ(reads[1].entity, "precipitation");
    EXPECT_EQ(reads[1].fillCode, 0);
    EXPECT_EQ(reads[1].renameCode, 1);
    const auto& writes = coupling.WriteGrids();
    ASSERT_EQ(writes.size(), 4u);
    // Sum, Mean and SumTotal_DMY get a matrix for their running sums. The last grid has "sum" in
    // lower case, which does not count as Sum, so its matrix stays null.
    const bool aggregated[] = {true, true, true, false};
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(writes[i].writeWord);
        EXPECT_EQ(writes[i].aggregate.rows() != nullptr, aggregated[i]);
    }
    ASSERT_EQ(coupling.Statistics().size(), 1u);
    EXPECT_EQ(coupling.Statistics()[0].entity, "snow_depth");

    FillRegistry();
    coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
    EXPECT_EQ(coupling.ReadGrids()[0].poolIndex, 3);
    EXPECT_EQ(coupling.WriteGrids()[0].poolIndex, 2);
    // The label's blank counts as "_".
    EXPECT_EQ(coupling.Statistics()[0].registryIndex, 1);
    EXPECT_EQ(console.str(), "");
}

// The unit must be the first character of its line: "D" passes, while " D" fails on the blank.
// Lower case is refused as well.
TEST_F(CouplingTest, EveryUnitLetterAndNoOther) {
    for (const char* unit : {"I", "H", "D", "M", "Y"}) {
        Read(Section(unit));
        EXPECT_EQ(coupling.GetCouplingUnit(), unit[0]);
    }
    const std::string tail =
        "defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the "
        "parameter block\n";
    for (const char* unit : {" D", "d", "X"}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(CodeOf([&] { Read(Section(unit)); }), kCouplingListFailure);
        EXPECT_EQ(console.str(),
                  "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or "
                  "Y) for external gw table grid " +
                      tail);
    }
}

TEST_F(CouplingTest, IncompleteListLines) {
    struct Case {
        std::string from, to;
        std::string what;
    };
    // In the first case a letter stands in the place of the rename code. In the second the count
    // asks for three read grids where two follow, so the line "4 # write grids" is taken as the
    // third and has no numbers where the two codes belong.
    const Case cases[] = {
        {"gw.asc GWTableExtern 0 0", "gw.asc GWTableExtern 0 x",
         "error reading external (read) grid name/entity/fill code/rename code "},
        {"2            # read grids", "3            # read grids",
         "error reading external (read) grid name/entity/fill code/rename code "},
        {"[end]\n", "", "error reading external (write) Statfile name/entity/writecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = Section();
        text.replace(text.find(c.from), c.from.size(), c.to);
        // The empty replacement marks the third case; removing [end] alone would leave the lists
        // complete.
        if (c.to.empty()) {
            // The statistic's line holds only its file name, at the end of the file.
            text = text.substr(0, text.find("stat.txt")) + "stat.txt\n";
        }
        EXPECT_EQ(CodeOf([&] { Read(text); }), kCouplingListFailure);
        EXPECT_EQ(console.str(), "-----------------error------------\n" + c.what +
                                     "defaults\npossible reason: parameter missing or a "
                                     "linefeed \nbefore the end of the parameter block\n");
    }
    // A write grid line that ends the file early.
    const std::string text = "[ExternalCoupling]\n1\ns\n1\nD\n60\n0\n1\nonly_a_name\n";
    EXPECT_EQ(CodeOf([&] { Read(text); }), kCouplingListFailure);
    EXPECT_NE(console.str().find("error reading external (write) grid name/entity/Writecode"),
              std::string::npos);
}

TEST_F(CouplingTest, OpenPositionalAndInstanceFailures) {
    EXPECT_EQ(CodeOf([&] { coupling.GetCouplingParameters(setup, dir / "none.$$$", context); }),
              kCouplingOpenFailure);
    EXPECT_EQ(console.str(), "error opening " + (dir / "none.$$$") + "\n");

    std::string text = Section();
    // Replaces just the digits "250", so the line keeps its place. A bad interval gives
    // kControlFileFailure, whereas a bad unit or list line gives kCouplingListFailure.
    text.replace(text.find("250 "), 3, "abc");
    EXPECT_EQ(CodeOf([&] { Read(text); }), kControlFileFailure);
    EXPECT_NE(console.str().find("wait interval for scanning for external grids "),
              std::string::npos);

    // The count stays at 2 for the rest of the test, so this check has to come last.
    context.instanceCount = 2;
    EXPECT_EQ(CodeOf([&] { Read(Section()); }), kCouplingInstanceFailure);
    EXPECT_NE(console.str().find("external coupling does not work when running in MPI mode"),
              std::string::npos);
}

// Wrong names pass the parser and fail in ResolveExchangeNames. The code tells which list the name
// stands in, and the message repeats the name as written.
TEST_F(CouplingTest, UnknownNamesFailToResolve) {
    FillRegistry();
    struct Case {
        std::string from, to;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"gw.asc GWTableExtern", "gw.asc GWTable", kCouplingMissingReadGrid,
         "-----------------error------------\nerror looking for internal grid to read from gw.asc, "
         "with internal name \"GWTable\"\npossible reason: internal name of the grid is wrong "
         "(case sensitive!)\n"},
        {"out_mean.asc precipitation", "out_mean.asc Precipitation", kCouplingMissingWriteGrid,
         "-----------------error------------\nerror looking for internal grid to write to "
         "out_mean.asc with internal name \"Precipitation\"\npossible reason: internal name of "
         "the grid is wrong (case sensitive!)\n"},
        {"snow_depth", "snow_height", kCouplingMissingStatistic,
         "-----------------error------------\nerror looking for zonal statistic with internal "
         "name \"snow_height\"\npossible reason: name of the statistic entity is wrong (case "
         "sensitive!)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = Section();
        text.replace(text.find(c.from), c.from.size(), c.to);
        Read(text);
        EXPECT_EQ(CodeOf([&] {
                      coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
                  }),
                  c.code);
        EXPECT_EQ(console.str(), c.message);
    }
    // Entries after the first free one are not searched.
    Read(Section());
    // Snow depth is still in slot 1, but the empty slot 0 ends the search before it.
    registry[0] = StatisticsRegistryEntry{};
    EXPECT_EQ(
        CodeOf([&] { coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size()); }),
        kCouplingMissingStatistic);
}

TEST_F(CouplingTest, ExchangeOutputByWriteWord) {
    std::filesystem::create_directory(dir.path() / "sub");
    Read(Section());
    FillRegistry();
    coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
    coupling.AccumulateExchange(setup, context);
    EXPECT_EQ(coupling.GetExchangeStepCount(), 1);
    // Adds the current step itself before writing, so Sum covers two steps. The numbers are day,
    // month and year, and the three flags mark the ends of those periods.
    coupling.WriteExchangeOutput(setup, context, 3, 2, 2001, true, true, true);
    EXPECT_EQ(coupling.GetExchangeStepCount(), 0);

    // Valid cells get the exchange value, the others nodata.
    const auto expect = [&](const std::string& name, double factor) {
        SCOPED_TRACE(name);
        const Values values = ReadBack(name);
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                // Cell [0][0] lies in zone 1, so with factor 2 it must hold 2 * 1.5 = 3. Cell
                // [0][2] has rain 3 but no zone and must hold nodata.
                EXPECT_EQ(values[r][c], kZones[r][c] > kNodata ? factor * kRain[r][c] : kNodata)
                    << r << " " << c;
            }
        }
    };
    expect("out_sum.asc", 2.0);  // the accumulated step and the current one
    expect("out_mean.asc", 1.0);
    expect("sub/out_total.asc", 1.0);  // "SumTotal" grids are not accumulated per step
    expect("sub/SumTotal_EndOf_Day_2001_02_03_out_total.asc", 1.0);
    expect("sub/SumTotal_EndOf_Month_2001_02_out_total.asc", 1.0);
    expect("sub/SumTotal_EndOf_Year_2001_out_total.asc", 1.0);
    EXPECT_EQ(ReadBack("out_now.asc"), kRain);  // the whole current grid

    // Snow depth counts twice, like the Sum grid: 1.5 + 1.5 = 3 for code 10 and 2.5 + 2.5 = 5 for
    // code 20. The total in column 3 is not written.
    EXPECT_EQ(ReadFile(dir / "stat.txt"),
              "snow depth_submodel:snow_model; 2 zones\n10\t3.000000\n20\t5.000000\n");

    // "Sum" starts again from 0, "SumTotal" keeps its sum.
    coupling.WriteExchangeOutput(setup, context, 4, 2, 2001, false, false, false);
    // The step count went back to 0, so this output covers one step and the mean divides by 1.
    // SumTotal now holds 1.5 + 1.5 = 3 in the first cell; the end of the year in the earlier call
    // did not reset it.
    expect("out_sum.asc", 1.0);
    expect("out_mean.asc", 1.0);
    expect("sub/out_total.asc", 2.0);
    EXPECT_EQ(ReadFile(dir / "stat.txt"),
              "snow depth_submodel:snow_model; 2 zones\n10\t1.500000\n20\t2.500000\n");
}

// The letters after "SumTotal_" choose the dated copies: D for the day, M for the month, Y for the
// year. Without letters there are no copies, and the further X in DMYX changes nothing.
TEST_F(CouplingTest, EndOfPeriodCopiesBySumTotalWord) {
    struct Case {
        const char* word;
        bool day, month, year;
    };
    const Case cases[] = {{"SumTotal_DMY", true, true, true}, {"SumTotal_DM", true, true, false},
                          {"SumTotal_MY", false, true, true}, {"SumTotal", false, false, false},
                          {"SumTotal_Y", false, false, true}, {"SumTotal_D", true, false, false},
                          {"SumTotal_M", false, true, false}, {"SumTotal_DMYX", true, true, true}};
    // A new file name per case, t1.asc to t8.asc, keeps the existence checks from finding copies
    // of an earlier case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string file = "t" + std::to_string(++n) + ".asc";
        Read("[ExternalCoupling]\n1\ns\n1\nH\n60\n0\n1\n" + file + " precipitation " + c.word +
             "\n0\nn\nc\n");
        coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
        // The first call adds a step without ending a period. The second adds another and ends all
        // three, so a copy holds both steps.
        coupling.WriteExchangeOutput(setup, context, 31, 12, 1999, false, false, false);
        coupling.WriteExchangeOutput(setup, context, 31, 12, 1999, true, true, true);
        EXPECT_EQ(std::filesystem::exists(dir / ("SumTotal_EndOf_Day_1999_12_31_" + file)), c.day);
        EXPECT_EQ(std::filesystem::exists(dir / ("SumTotal_EndOf_Month_1999_12_" + file)), c.month);
        EXPECT_EQ(std::filesystem::exists(dir / ("SumTotal_EndOf_Year_1999_" + file)), c.year);
        if (c.year) {
            const Values values = ReadBack("SumTotal_EndOf_Year_1999_" + file);
            EXPECT_EQ(values[1][1], 2.0 * kRain[1][1]);
        }
    }
}

// The divisor is the number of accumulated steps plus the step that the output call adds, here 3 +
// 1.
TEST_F(CouplingTest, MeanDividesByTheStepsSinceTheLastOutput) {
    Read(
        "[ExternalCoupling]\n1\ns\n1\nY\n60\n0\n1\nm.asc precipitation Mean\n1\nst.txt "
        "runoff Mean\nn\nc\n");
    FillRegistry();
    coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
    for (int step = 0; step < 3; ++step) coupling.AccumulateExchange(setup, context);
    pool[2].data[2][2] = 26.0;  // the current step differs from the accumulated ones
    registry[0].values[1] = 15.0;
    coupling.WriteExchangeOutput(setup, context, 1, 1, 2000, false, false, false);
    // The grid gives (3 * 6 + 26) / 4 = 11. For the statistic, zone 1 gives (3 * 7 + 15) / 4 = 9
    // and zone 2 stays at 8.
    EXPECT_EQ(ReadBack("m.asc")[1][1], (3 * kRain[1][1] + 26.0) / 4);
    EXPECT_EQ(ReadFile(dir / "st.txt"),
              "runoff_submodel:soil; 2 zones\n10\t9.000000\n20\t8.000000\n");
}

// The label of 124 characters is cut to 100 in the output file but searched at full length: "x_y"
// matches the "x y" behind the 120 letters.
TEST_F(CouplingTest, LongDescriptionIsCut) {
    Read("[ExternalCoupling]\n1\ns\n1\nY\n60\n0\n0\n1\nst.txt x_y Other\nn\nc\n");
    // Two columns mean one zone and the total, so a single value line follows the header.
    registry[0].columnCount = 2;
    registry[0].values = std::shared_ptr<double[]>(new double[3]{0, 2.5, 0});
    registry[0].label = std::string(120, 'a') + " x y";
    coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
    coupling.WriteExchangeOutput(setup, context, 1, 1, 2000, false, false, false);
    EXPECT_EQ(ReadFile(dir / "st.txt"), std::string(100, 'a') + "...; 2 Gebiete\n0\t2.500000\n");
}

// The last number of a read line decides what happens to the file after reading: 0 deletes it, 1
// renames it and 2 keeps it.
TEST_F(CouplingTest, ExternalGridsAreReadThenRenamedDeletedOrKept) {
    std::string text = Section();
    // The 25 characters replaced are the whole count line without its line end. With the line
    // inserted next, the order becomes gw.asc, kept.asc, rain_in.asc.
    text.replace(text.find("2            # read grids"), 25, "3            # read grids");
    text.replace(text.find("rain_in.asc"), 0, "kept.asc precipitation 0 2\n");
    Read(text);
    FillRegistry();
    coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
    const Values external = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
    WriteGridFile(dir / "gw.asc", external);
    WriteGridFile(dir / "rain_in.asc", kZones);
    WriteGridFile(dir / "kept.asc", external);
    WriteFile(dir / "sem.txt", "go");
    const std::filesystem::path previous = std::filesystem::current_path();
    // sem.txt is named without a directory, so the working directory must be the one that holds
    // it. The grids are found through the input directory.
    std::filesystem::current_path(dir.path());
    coupling.ReadExternalGrids(setup, context, 2001, 2, 3, 4);
    std::filesystem::current_path(previous);

    // external[1][2] = 7 goes to the 1-based cell [2][3]. The other two files both fill
    // precipitation, so the 7 of kept.asc gives way to the 2 of kZones.
    EXPECT_EQ(pool[3].data[2][3], 7.0);
    EXPECT_EQ(pool[2].data[2][3], 2.0);  // rain_in.asc was read after kept.asc
    EXPECT_FALSE(std::filesystem::exists(dir / "gw.asc"));
    EXPECT_FALSE(std::filesystem::exists(dir / "rain_in.asc"));
    EXPECT_TRUE(std::filesystem::exists(dir / "kept.asc"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sem.txt"));
    // The new name goes on after the time stamp with a part the test leaves open, so files are
    // counted by prefix. The arguments 2001, 2, 3, 4 become 2001_02_03_04.
    int renamed = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
        if (item.path().filename().string().starts_with("rain_in.asc_2001_02_03_04_")) ++renamed;
    }
    EXPECT_EQ(renamed, 1);

    // Without the semaphore file.
    WriteGridFile(dir / "gw.asc", external);
    // The first call removed gw.asc and renamed rain_in.asc, so both must be written again;
    // kept.asc is still there.
    WriteGridFile(dir / "rain_in.asc", kZones);
    std::filesystem::current_path(dir.path());
    const int code = CodeOf([&] { coupling.ReadExternalGrids(setup, context, 2001, 2, 3, 5); });
    std::filesystem::current_path(previous);
    EXPECT_EQ(code, kCouplingReadGridFailure);
    EXPECT_NE(console.str().find("error deleting semaphore file sem.txt\n"), std::string::npos);

    // A grid that does not fit the model keeps the grid reader's code.
    WriteFile(dir / "gw.asc", AsciiGridHeaderText({5, kRows, 0.0, 0.0, 100.0, kNodata}));
    // The header gives 5 columns where the model has 4. No cell values follow, so the header alone
    // leads to this code.
    EXPECT_EQ(CodeOf([&] { coupling.ReadExternalGrids(setup, context, 2001, 2, 3, 6); }),
              kGridGeometryFailure);
}

TEST_F(CouplingTest, ExternalGridThatCannotBeDeleted) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
    Read("[ExternalCoupling]\n1\ns\n1\nY\n60\n1\ngw.asc GWTableExtern 0 0\n0\n0\nn\nc\n");
    coupling.ResolveExchangeNames(setup, registry.Entries(), registry.Size());
    // The grid lies in a directory without write permission, so it cannot be removed.
    const std::string readOnly = (dir.path() / "ro").string() + "/";
    std::filesystem::create_directory(readOnly);
    WriteGridFile(readOnly + "gw.asc", Values{});
    context.inputDirectory = readOnly;
    // A second set-up object is needed because the directory is passed to the constructor. It
    // shares the pool, so the resolved pool indices stay valid.
    SetupObject reader(log, readOnly);
    reader.SetGridPool(pool.data());
    // On POSIX systems, removing a file needs write permission on its directory, not on the file,
    // so the grid can still be read.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    const int code = CodeOf([&] { coupling.ReadExternalGrids(reader, context, 2001, 1, 1, 1); });
    // This line is reached after a failure too, since CodeOf catches the code. Without it the
    // temporary directory could not be emptied.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(code, kCouplingFileFailure);
    EXPECT_NE(console.str().find("error deleting external grid " + readOnly + "gw.asc\n"),
              std::string::npos)
        << console.str();
}

}  // namespace
