/*
 * Builds the evapotranspiration module from generated control-file text and a pool of grids, then
 * checks what the construction leaves behind: the returned code, the registered grids, the
 * statistics headers and the logged text. EtSection supplies a valid section of which a test
 * changes a few values; the fixture's Construct writes it to a file, builds the module on the
 * shared pool and hands back the error code. No time step runs here, and the numeric and file-name
 * helpers are called without the fixture. A module has to be released before the pool it
 * registered in is replaced.
 */
#include "water/etpetr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parameters/multilayer_landuse.h"
#include "support/module_pool_fixture.h"
#include "support/test_support.h"
#include "water/evapotranspiration_kernels.h"
#include "water/layer_names.h"

namespace {

using quelmo_test::ModulePool;
using quelmo_test::ReadFile;
using quelmo_test::TempDir;
using quelmo_test::WriteFile;

// The lines of "[evapotranspiration]" that the tests vary.
struct EtSection {
    int flowControl = 1;
    int step = 60;
    int method = 1;
    std::string pec = "0.1 0.12 0.14 0.16 0.18 0.2 0.2 0.18 0.16 0.14 0.12 0.1";
    std::string fh = "0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2";
    // The four values sum to 1 (0.2 + 0.3 + 0.3 + 0.2) and the first lies within 0.05 ... 0.5; the
    // construction refuses a section that breaks either rule.
    std::string cr = "0.2 0.3 0.3 0.2";
    std::string cs = "0.072 -0.808 1.749 -0.239";
    std::string fractions = "0.7 0.1";
    std::string cloudiness = "cloudiness.stat 1001";
    std::string from;  // a piece of the text replaced by `to`
    std::string to;

    // Replaces the first occurrence of `from` only. `from` must occur in the body: otherwise find
    // gives npos and replace throws std::out_of_range. An empty `from` leaves the body as it is.
    std::string Text() const {
        std::string text = Body();
        if (!from.empty()) text.replace(text.find(from), from.size(), to);
        return text;
    }
    // The PEC line carries no trailing comment, because text after its twelve values makes the
    // construction fail with code 45. An empty `cloudiness` still leaves its line, blank, ahead of
    // "[next]".
    std::string Body() const {
        return "[evapotranspiration]\n" + std::to_string(flowControl) + "\n" +
               std::to_string(step) + "\n" + std::to_string(method) + "   # method\n" + pec + "\n" +
               fh +
               "\n1.0   # fk\n"
               "etp.asc # name\n0\netp.stat 1001\n"
               "etr.asc\n0\netr.stat 1001\n"
               "evap.asc\n0\nevap.stat 1001\n"
               "evar.asc\n0\nevar.stat 1001\n"
               "snowevap\n0\nevrs.stat 1001\n"
               "eip.asc\n0\neip.stat 1001\n"
               "rgex.stat 1001\n" +
               cr + "  # CR\n" + cs + "  # CS\n0.7 0.1  # transmissivity\n1000  # height scale\n" +
               "3 4 5 6 7 8 8 7 6 5 4 3  # amplitudes\n" + fractions +
               "  # fraction, variability\n" + cloudiness + "\n[next]\n";
    }
};

// 3 x 4 cells, (3, 1) outside the area, with the set-up grids of one layer
// and the meteorological inputs of Penman-Monteith.
class Evapotranspiration : public ::testing::Test {
  protected:
    Evapotranspiration() : log(dir / "diag.xml", 4, console), basin(3, 4, {{3, 1}}) {
        AddBasinGrids(basin, 1);
        for (const char* input : {"temperature", "wind_speed", "air_humidity", "global_radiation"})
            basin.Add(input, 1.0);
    }
    ~Evapotranspiration() override { Release(); }

    // Takes the pool as a parameter so that tests which swap in a new ModulePool can fill it
    // again. The unnumbered "landuse" grid is added only for two or more layers; three layers give
    // 7 x 3 = 21 numbered grids.
    static void AddBasinGrids(ModulePool& pool, int layers) {
        pool.Add("[elevation_model]", 500.0);
        pool.Add("albedo", 0.2);
        pool.Add("SurfaceEvaporationResistance", 150.0);
        pool.Add("soil_storage", 0.5);
        pool.Add("available_soil_moisture", 100.0);
        if (layers > 1) pool.Add("landuse", 1.0);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            for (const char* g :
                 {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                  "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"}) {
                pool.Add(g + n, 1.0);
            }
        }
    }
    // Can be repeated: after the first call module is null, so the destructor may call it again
    // after a test has done so. ReleaseModule has to come before reset, while the object still
    // exists.
    void Release() {
        if (module) module->ReleaseModule();
        module.reset();
    }
    // Returns the code the constructor writes to `error`. A failed construction still leaves an
    // object in module, which the next Release handles. The earlier module goes first, so that its
    // grids do not stay in the pool beside the new ones.
    int Construct(const std::string& section, multilayerlanduseclass* multilayer = nullptr) {
        Release();
        WriteFile(dir / "run.ctl", section);
        ModuleArguments args = basin.Arguments(dir / "run.ctl");
        args.multilayerTable = multilayer;
        args.outputDirectory = dir.path().string() + "/";
        // Drops the text of earlier constructions and table reads, so that Logged sees only what
        // this construction writes.
        console.str("");
        int error = -1;
        module = std::make_unique<verdunstungsmodellklasse>(error, log, basin.registry.Entries(),
                                                            200, args);
        return error;
    }
    bool Logged(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    // Declaration order is initialisation order: the log is built from dir and console, so both
    // must stand above it. Destruction runs the other way, so the module goes before the pool and
    // the log it was given.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    ModulePool basin;
    std::unique_ptr<verdunstungsmodellklasse> module;
};

TEST(EvapotranspirationKernels, SunshineThreshold) {
    using evapotranspiration::ThresholdStatus;
    // Rows with a non-zero cubic coefficient look for a stationary point, not for a zero of the
    // curve: the last polynomial is 0 at r = 0, yet no root is expected. With that coefficient at
    // 0 the zero itself counts: 0.1 / 0.5 = 0.2 in the second row, and -0.6 / 0.5 = -1.2, outside
    // [0, 1], in the third.
    const struct {
        std::array<double, 4> cs;
        ThresholdStatus status;
        double value;
    } cases[] = {
        // The smaller stationary point; the larger, 4.636, lies outside [0, 1].
        {{0.072, -0.808, 1.749, -0.239}, ThresholdStatus::kFound, 0.2431},
        {{-0.1, 0.5, 0.0, 0.0}, ThresholdStatus::kFound, 0.2},
        {{0.6, 0.5, 0.0, 0.0}, ThresholdStatus::kNoRootInRange, 0.0},
        // Roots 0.2 and 0.5 of (r - 0.2)(r - 0.5): the larger one.
        {{0.1, -0.7, 1.0, 0.0}, ThresholdStatus::kFound, 0.5},
        {{0.5, 0.0, 0.0, 0.0}, ThresholdStatus::kNotLinear, 0.0},
        // No stationary point: s' = 1 + 3 r^2 has no real root.
        {{0.0, 1.0, 0.0, 1.0}, ThresholdStatus::kNoRootInRange, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cs[0]);
        const auto t = evapotranspiration::FindSunshineThreshold(c.cs);
        EXPECT_EQ(t.status, c.status);
        EXPECT_NEAR(t.value, c.value, 1e-4);
    }
    // The arguments are the linear and the constant coefficient, the leading one being 1. r^2 - 2
    // r + 1 = (r - 1)^2 has the double root 1, reported once; r^2 + 1 has no real root.
    const auto roots = evapotranspiration::SolveQuadratic(-2.0, 1.0);
    EXPECT_EQ(roots.count, 1);
    EXPECT_EQ(roots.r1, 1.0);
    EXPECT_EQ(evapotranspiration::SolveQuadratic(0.0, 1.0).count, 0);
}

TEST(EvapotranspirationKernels, LayerFileNames) {
    EXPECT_EQ(LayerFileName("a.b", 1), "a_Layer_1.b");
    EXPECT_EQ(LayerFileName("out/etp.v1.asc", 3), "out/etp.v1_Layer_3.asc");
    EXPECT_EQ(LayerFileName("etp", 2), "etp_Layer_2");
}

TEST_F(Evapotranspiration, ConstructionOneLayer) {
    ASSERT_EQ(Construct(EtSection().Text()), 0) << console.str();
    EXPECT_TRUE(Logged("file etpetr, compiled at "));
    EXPECT_EQ(module->GetLayerCount(), 1);
    EXPECT_NEAR(module->GetSunshineThreshold(), 0.2431, 1e-4);
    EXPECT_EQ(module->GetInputFlags(), 128 | 32 | 16 | 4);
    EXPECT_EQ(module->GetNetRadiationGiven(), 0);
    for (const char* grid :
         {"pot_transpiration0", "real_transpiration0", "potential_InterceptionEvap0",
          "pot_transpiration1", "real_transpiration1", "potential_InterceptionEvap1",
          "potential_evaporation", "real_evaporation", "snow_evaporation",
          "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"}) {
        SCOPED_TRACE(grid);
        double** g = basin.Find(grid);
        ASSERT_NE(g, nullptr);
        // Grids are indexed from 1, and (3, 1) is the one cell outside the area, so it has to hold
        // nodata while (2, 2) holds a start value. SSDTemp starts at 0.5, the number AddBasinGrids
        // puts into soil_storage, the others at 0.
        EXPECT_EQ(g[3][1], -9999.0);
        EXPECT_EQ(g[2][2], std::string(grid) == "SSDTemp" ? 0.5 : 0.0);
    }
    // Layer grids get the layer number in their file name even when there is one layer. The snow
    // grid keeps the name from the section; the corrected radiation has no grid file name there,
    // so the module brings its own.
    EXPECT_EQ(basin.pool[basin.IndexOf("pot_transpiration1")].fileName, "etp_Layer_1.asc");
    EXPECT_EQ(basin.pool[basin.IndexOf("snow_evaporation")].fileName, "snowevap");
    EXPECT_EQ(basin.pool[basin.IndexOf("AspectCorrectedGlobalRadiation")].fileName,
              "correctedradiation");
    // Statistics headers: the description and the module name.
    const std::string etp = ReadFile(dir / "etp.stat");
    EXPECT_NE(etp.find("pot_transpiration0(Penman/Monteith)__submodel:evapotranspiration"),
              std::string::npos)
        << etp;
    EXPECT_NE(ReadFile(dir / "etr.stat")
                  .find("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "etr_Layer_1.stat").find("real_transpiration1_submodel:"),
              std::string::npos);
    // The line break right after the colon is part of the check: this header ends without a module
    // name, unlike those of etp.stat and rgex.stat.
    EXPECT_NE(ReadFile(dir / "evap.stat").find("potential_evaporation_submodel:\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "rgex.stat")
                  .find("Global_Radiation_corrected_by_Exposition__submodel:evapotranspiration"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "cloudiness.stat").find("cloudiness_submodel:evapotranspiration"),
              std::string::npos);
    // The release empties every record the module registered.
    Release();
    for (const char* grid : {"pot_transpiration0", "SSDTemp", "cloudiness"})
        EXPECT_EQ(basin.Find(grid), nullptr) << grid;
}

TEST_F(Evapotranspiration, ThreeLayersAndNetRadiation) {
    basin = ModulePool(3, 4, {{3, 1}});
    AddBasinGrids(basin, 3);
    for (const char* input : {"temperature", "wind_speed", "vapor_pressure", "net_radiation",
                              "global_radiation", "air_pressure", "sunshine_duration"})
        basin.Add(input, 1.0);
    std::vector<multilayerlanduseclass> table(2);
    ReadMultilayerEntry(table[1], log, "400 forest { Landuse_Layers = 1, 2, 3; }");
    EtSection section;
    section.cloudiness = "";
    ASSERT_EQ(Construct(section.Text(), table.data()), 0) << console.str();
    EXPECT_EQ(module->GetLayerCount(), 3);
    EXPECT_EQ(module->GetNetRadiationGiven(), 1);
    EXPECT_EQ(module->GetInputFlags(), 128 | 64 | 16 | 8 | 4 | 1);
    for (int l = 0; l <= 3; ++l) {
        SCOPED_TRACE(l);
        for (const char* g :
             {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"})
            EXPECT_NE(basin.Find(g + std::to_string(l)), nullptr) << g;
    }
    EXPECT_EQ(basin.pool[basin.IndexOf("real_transpiration3")].fileName, "etr_Layer_3.asc");
    EXPECT_EQ(basin.pool[basin.IndexOf("potential_InterceptionEvap2")].fileName, "eip_Layer_2.asc");
    EXPECT_NE(ReadFile(dir / "eip_Layer_2.stat").find("potential_InterceptionEvap2_submodel:"),
              std::string::npos);
    // A cloudiness line shorter than 3 characters: no cloudiness statistics.
    EXPECT_FALSE(std::filesystem::exists(dir / "cloudiness"));
}

TEST_F(Evapotranspiration, ConstructionFailures) {
    struct Case {
        const char* name;
        EtSection section;
        int code;
        std::string message;
    };
    std::vector<Case> cases;
    // Each case starts from the valid defaults, so its code can only come from what `change`
    // alters. `auto` accepts the lambdas although each has its own type.
    const auto add = [&](const char* name, auto change, int code, const std::string& message) {
        EtSection s;
        change(s);
        cases.push_back({name, s, code, message});
    };
    add(
        "Hamon below a day", [](EtSection& s) { s.method = 2; }, 44,
        "for daily time steps or larger. The actual time step is less than 1440 min.\nactual "
        "parameters: method: 2, timestep: 60 minutes\n");
    add(
        "method 5 hourly", [](EtSection& s) { s.method = 5; }, 44, "method: 5, timestep: 60");
    add(
        "method 5 daily", [](EtSection& s) { s.method = 5, s.step = 1440; }, 46,
        "erlative sunshine duration (SSD, in 1/1)  or global radiation");
    add(
        "method 0", [](EtSection& s) { s.method = 0; }, 46, "or net radiation (RN, in Wh/m^2)");
    add(
        "eleven PEC values", [](EtSection& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 # PEC"; }, 45,
        "there have to be 12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in "
        "the control file.\n");
    // All twelve PEC values are present here, yet the error names the fh values: the text left on
    // the PEC line is met by the next read.
    add(
        "comment after PEC", [](EtSection& s) { s.pec += "  # PEC"; }, 45,
        "fh-parameter for \nHAUDE-evaporation");
    add(
        "one value of the amplitude line", [](EtSection& s) { s.fractions = "0.7"; }, 10,
        "error reading fraction for temperature amplitude for day/night\nor the annual "
        "variability\n");
    add(
        "day fraction above 1", [](EtSection& s) { s.fractions = "1.2 0.1"; }, 10,
        "fraction for the bright day is between 0..1\nread: amplitude_fraction_day: 1.2");
    // The values still sum to 1 (0.01 + 0.3 + 0.3 + 0.39), as they do in the next case, so only
    // the range of the first value can be at issue.
    add(
        "diffuse fraction too small", [](EtSection& s) { s.cr = "0.01 0.3 0.3 0.39"; }, 10,
        "fraction of diffuse radiation is too small: 0.01 (should be 0.05 ... 0.5)");
    add(
        "diffuse fraction too large", [](EtSection& s) { s.cr = "0.6 0.1 0.1 0.2"; }, 10,
        "fraction of diffuse radiation is too large: 0.6");
    add(
        "CR sum 1.1", [](EtSection& s) { s.cr = "0.2 0.3 0.3 0.3"; }, 10,
        " derzeitige Summe: 0.2 + 0.3 + 0.3 + 0.3 = 1.1");
    add(
        "CS without slope", [](EtSection& s) { s.cs = "0.5 0 0 0"; }, 10,
        "There must be at minimum a linear relationship\nbetween radiation and sunshine "
        "duration\nCS[0]=0.5, CS[1]=0, CS[2]=0, CS[3]=0");
    add(
        "CS root outside", [](EtSection& s) { s.cs = "0.6 0.5 0 0"; }, 10,
        "No null point (root) was found between 0 and 1!\nCS[0]=0.6, CS[1]=0.5");
    add(
        "unreadable CR", [](EtSection& s) { s.cr = "x"; }, 10, "too small: 0");
    add(
        "missing write code",
        [](EtSection& s) {
            // Removing the "0" puts the line "evrs.stat 1001" where the number after the file name
            // is expected.
            s.from = "snowevap\n0\n";
            s.to = "snowevap\n";
        },
        17, "error in control file, Writegrid snow evaporation for    ; evapotranspiration");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Construct(c.section.Text()), c.code) << console.str();
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << console.str();
        }
    }
}

TEST_F(Evapotranspiration, MethodsAndInputs) {
    struct Case {
        const char* name;
        int method;
        std::vector<const char*> inputs;
        int code;
        std::string message;
    };
    // Code 46 stands for a missing choice among several inputs, 33 for a grid not found under the
    // names looked up. A row with code 0 can still expect a message: Haude with vapour pressure is
    // accepted without temperature_14 and only logs its absence.
    const std::vector<Case> cases = {
        {"Penman-Monteith without humidity",
         1,
         {"temperature", "wind_speed", "global_radiation"},
         46,
         "vapor pressure (e, in mbar) or relative air humidity"},
        {"Penman-Monteith without wind",
         1,
         {"temperature", "air_humidity", "sunshine_duration"},
         33,
         "wind_speed not found in memory"},
        {"without any temperature",
         3,
         {"sunshine_duration"},
         33,
         "Wether corr_temperature, temperature or temperature \nwhere found in memory"},
        {"Wendling", 3, {"temperature", "global_radiation"}, 0, ""},
        {"Hamon", 2, {"temperature"}, 0, ""},
        {"Haude with humidity needs temperature_14",
         4,
         {"temperature", "air_humidity_14"},
         33,
         "temperature_14 not found in memory"},
        {"Haude with vapour pressure",
         4,
         {"temperature", "vapor_pressure_14"},
         0,
         "no temperature_14 found for the method of HAUDE"},
        {"Haude without humidity",
         4,
         {"temperature_14", "air_humidity"},
         46,
         "vapor pressure (e, in mbar)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the pool is replaced: the module registered its grids in the old
        // pool, and the Release inside Construct would run only after that pool is gone.
        Release();
        basin = ModulePool(3, 4, {{3, 1}});
        AddBasinGrids(basin, 1);
        for (const char* input : c.inputs) basin.Add(input, 1.0);
        EtSection section;
        section.method = c.method;
        // Only Penman-Monteith gets hourly steps here; Hamon, for one, ends with 44 at 60 minutes,
        // whatever inputs the row lists.
        section.step = c.method == 1 ? 60 : 1440;
        EXPECT_EQ(Construct(section.Text()), c.code) << console.str();
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << console.str();
        }
    }
    // Several layers allow Penman-Monteith only.
    Release();
    basin = ModulePool(3, 4);
    AddBasinGrids(basin, 2);
    basin.Add("temperature", 1.0);
    std::vector<multilayerlanduseclass> table(2);
    ReadMultilayerEntry(table[1], log, "400 forest { Landuse_Layers = 1, 2; }");
    EtSection section;
    // The daily step rules out the step check, which gives 44 too, so the code comes from the two
    // layers.
    section.method = 3;
    section.step = 1440;
    EXPECT_EQ(Construct(section.Text(), table.data()), 44);
    EXPECT_TRUE(
        Logged("for unlayered Vegetation. Actual parameters: method: 3, number of "
               "layers: 2"));
}

TEST_F(Evapotranspiration, OffAndFullPool) {
    EtSection off;
    off.flowControl = 0;
    ASSERT_EQ(Construct(off.Text()), 0);
    EXPECT_EQ(basin.Find("pot_transpiration0"), nullptr);
    off.flowControl = -2;
    ASSERT_EQ(Construct(off.Text()), 0);
    EXPECT_EQ(basin.Find("pot_transpiration0"), nullptr);
    module->FlushBuffers();
    basin.Fill();
    // Construct first releases the switched-off module, which gives no place back, so the new one
    // finds the pool full.
    EXPECT_EQ(Construct(EtSection().Text()), 12);
    EXPECT_TRUE(Logged("no free grid left1000"));
}

}  // namespace
