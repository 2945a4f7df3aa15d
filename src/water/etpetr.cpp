/*
 * Prepares the evapotranspiration module for a run and takes it down again. Construction reads the
 * control file section into members and a temporary set of file names and codes, checks them,
 * finds which input grids exist, fetches their data pointers, registers the module's own grids in
 * the pool and opens one statistics file per output quantity. The order matters: the input flags
 * found in one step decide which grids the next one requires. Entry 0 of the layered outputs
 * stands beside the layers, which count from 1. Later calls link grids of other modules, flush the
 * statistics and release everything after the storage section is written.
 */
#include "water/etpetr.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"
#include "water/evapotranspiration_kernels.h"
#include "water/layer_names.h"

namespace {

constexpr const char* kRule =
    "\n-----------------------------------------------------------------------\n";
constexpr const char* kModelErrorHead =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
// Steps above this length [min] split the temperature into day and night.
constexpr double kNightTemperatureStep = 720.0;

// The layer number is appended without a separator, so "landuse" with layer 2 gives "landuse2" and
// layer 0 gives names such as "pot_transpiration0". Other modules find the grids by these exact
// names.
std::string WithLayer(const std::string& gridName, int layer) {
    return gridName + std::to_string(layer);
}

}  // namespace

// All steps run inside ModuleConstructionError, whose result goes to the caller through error. The
// section is read even for a module that is switched off; such a module, or one without a grid
// pool, stops there and owns no grids and no statistics.
verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                                   StatisticsRegistryEntry* registry,
                                                   int registrySize, const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "evapotranspiration", args, 1) {
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        if (flowControl <= 0 || gridPool == nullptr) return;
        Construct(registry, registrySize);
    });
}

// The matrices and pool records are given back in ReleaseModule; the destructor has no code of its
// own for them.
verdunstungsmodellklasse::~verdunstungsmodellklasse() = default;

// The order of the steps is fixed. The layer count must be known before ReadSection, because the
// method check uses it. FindInputs needs the method and sets the flags LookUpGrids goes by, and
// the grids and statistics need the names read into values.
void verdunstungsmodellklasse::Construct(StatisticsRegistryEntry* registry, int registrySize) {
    log << "file "
        << "etpetr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Both grids are optional: index 0 from FindGrid means not found, and the pointer then stays
    // as it was. Pointers that are already set are not looked up again.
    if (instanceRegions == nullptr) {
        if (const int regions = FindGrid("MPIRegions", false); regions != 0)
            instanceRegions = gridPool[regions].data;
        if (const int helper = FindGrid("MPIHelper", false); helper != 0)
            instanceHelper = gridPool[helper].data;
    }
    // Entry 0 of the multilayer table is its header; entry 1 gives L.
    layerCount = multilayerTable != nullptr ? multilayerTable[1].GetLayerCount() : 1;
    // A count below 1 is raised to 1, so the layer loops from 1 to layerCount run at least once.
    if (layerCount < 1) layerCount = 1;
    // One entry more than there are layers, because layers are indexed from 1 and entry 0 is kept
    // for the unnumbered outputs. With 3 layers each vector has 4 entries, 0 to 3.
    const std::size_t layers = static_cast<std::size_t>(layerCount) + 1;
    potTranspiration.assign(layers, OwnGrid{});
    realTranspiration.assign(layers, OwnGrid{});
    potInterceptionEvap.assign(layers, OwnGrid{});
    // The entries start as null, and those the chosen method does not need stay null: with a
    // method other than Penman/Monteith only landuse gets pointers in LookUpGrids.
    for (auto* grids : {&landuse, &rootDepth, &leafAreaIndex, &vegetationCover, &canopyResistance,
                        &interceptionResistance, &roughnessLength}) {
        grids->assign(layers, nullptr);
    }
    // Names and write codes are needed only until the grids are registered and the statistics are
    // created, so they live in this local and not in members.
    SectionValues values;
    ReadSection(values);
    CheckCoefficients();
    CloseSection();
    FindInputs();
    LookUpGrids();
    RegisterGrids(values);
    CreateStatistics(values, registry, registrySize);
}

// --- Section ---------------------------------------------------------------

void verdunstungsmodellklasse::ReadSection(SectionValues& v) {
    // The section is read by position: every call takes up where the previous one stopped in the
    // control file. The order of the calls is therefore the file format, and moving, adding or
    // dropping one shifts all values after it.
    std::FILE* f = controlFile;
    ReadControlValue(f, "%d", &method, "Methode fuer ");
    // Checked as soon as the method is known, so that an impossible choice ends the construction
    // before the rest of the section is read.
    CheckMethodAndStep();
    ReadMonthlyTable(hamonFactors, "PEC-parameter for \nHAMON-evaporation");
    ReadMonthlyTable(haudeFactors, "fh-parameter for \nHAUDE-evaporation");
    ReadControlValue(f, "%lf", &coastFactor, "fk - Coastfactor (WENDLING) for");
    // A grid takes two separate control values, the file name and then the write code, while a
    // statistics file takes name and code as one pair.
    const auto grid = [&](GridFile& g, const char* nameLabel, const char* codeLabel) {
        ReadControlValue(f, "%s", &g.name, nameLabel);
        ReadControlValue(f, "%d", &g.writeCode, codeLabel);
    };
    const auto statistics = [&](StatisticsFile& s, const char* label) {
        ReadControlPair(f, "%s%d", &s.name, &s.code, label);
    };
    grid(v.potTranspiration, "Name of the ETP-Grids for ", "Writegrid ETP for ");
    statistics(v.potTranspirationStats, "Name of ETP-stat.file for ");
    grid(v.realTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ");
    statistics(v.realTranspirationStats, "Name of the ETR-stat.file for ");
    grid(v.potentialEvaporation, "Name of the evaporation_potential-grid for ",
         "Writegrid EVAP for    ");
    statistics(v.potentialEvaporationStats, "Name of the evaporation_potential-stat.files for ");
    grid(v.realEvaporation, "Name of the evaporation_real grid for ",
         "Writegrid evaporation real for    ");
    statistics(v.realEvaporationStats, "Name of the evaporation_real-stat.files for ");
    grid(v.snowEvaporation, "Name of the snow evaporation grid for ",
         "Writegrid snow evaporation for    ");
    statistics(v.snowEvaporationStats, "Name of the evaporation_real-stat.files for ");
    grid(v.potInterception, "Name of the EIP-Grids for ", "Writegrid ETP for ");
    statistics(v.potInterceptionStats, "Name of EIP-stat.file for ");
    statistics(v.correctedRadiationStats, "Name of the RGEX-stat.file for ");
    ReadRadiationAndTemperatureLines(v);
}

// Methods above 1 work with a single vegetation layer and with steps of a day or more. Method 1
// passes both tests with any layer count and step. The caller must have set layerCount and
// timeStep.
void verdunstungsmodellklasse::CheckMethodAndStep() {
    if (method > 1 && layerCount > 1) {
        log << kModelErrorHead
            << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
               "for unlayered Vegetation. Actual parameters: method: "
            << method << ", number of layers: " << layerCount << "\n"
            << kRule << "[end-entry]";
        throw kEvapotranspirationMethodFailure;
    }
    // The step is in minutes, and a step of exactly one day passes: method 2 is accepted with 1440
    // and refused with 60.
    if (method > 1 && timeStep < 1440.0) {
        log << kModelErrorHead
            << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
               "for daily time steps or larger. The actual time step is less than 1440 min.\n"
               "actual parameters: method: "
            << method << ", timestep: " << timeStep << " minutes\n"
            << kRule << "[end-entry]";
        throw kEvapotranspirationMethodFailure;
    }
}

// Twelve monthly values, January to December; entry 0 becomes December and
// entry 13 January.
void verdunstungsmodellklasse::ReadMonthlyTable(std::array<double, 14>& table, const char* what) {
    // The values go to entries 1 to 12, so that the index is the number of the month. Fewer than
    // 12 readable numbers end the construction.
    if (ReadDirectNumbers(&table[1], 12) < 12) {
        log << kModelErrorHead << "there have to be 12 (monthly) values for the " << what
            << " in the control file.\n"
            << kRule << "[end-entry]";
        throw kEvapotranspirationMonthlyFailure;
    }
    // The two outer entries let code that looks at the month before or after the current one use
    // month - 1 and month + 1 without a special case for January and December.
    table[0] = table[12];
    table[13] = table[1];
}

// These lines hold plain numbers that may be followed by other text. ReadDirectNumbers stops
// directly behind the last number it needs, so each group is followed by SkipRestOfLine to bring
// the file to the start of the next line. The radiation and sunshine coefficients are checked
// later in CheckCoefficients.
void verdunstungsmodellklasse::ReadRadiationAndTemperatureLines(SectionValues& v) {
    ReadDirectNumbers(radiationCoefficients.data(), 4);
    SkipRestOfLine();
    ReadDirectNumbers(sunshineCoefficients.data(), 4);
    SkipRestOfLine();
    double transmissivity[2] = {0.0, 0.0};
    ReadDirectNumbers(transmissivity, 2);
    transmissivityMean = transmissivity[0];
    transmissivityAmplitude = transmissivity[1];
    SkipRestOfLine();
    ReadDirectNumbers(&amplitudeHeightScale, 1);
    SkipRestOfLine();
    ReadDirectNumbers(&monthlyAmplitudes[1], 12);
    // The same wrap around the year as in ReadMonthlyTable: entry 0 repeats December and entry 13
    // January.
    monthlyAmplitudes[0] = monthlyAmplitudes[12];
    monthlyAmplitudes[13] = monthlyAmplitudes[1];
    SkipRestOfLine();
    double fractions[2] = {0.0, 0.0};
    // Both fractions have to be there. Their count is checked here; the range of the first one is
    // checked in CheckCoefficients.
    if (ReadDirectNumbers(fractions, 2) < 2) {
        log << "FATAL: error reading fraction for temperature amplitude for day/night\n"
               "or the annual variability\n"
            << "[end-entry]";
        throw kEvapotranspirationValueFailure;
    }
    amplitudeFractionDay = fractions[0];
    annualVariability = fractions[1];
    SkipRestOfLine();
    // The cloudiness statistics: a line of 3 or more characters holds name
    // and code, otherwise there is no statistics file.
    std::string line;
    // The line is read by character and keeps its newline, which counts in the length test below.
    // An empty line has length 1 and so means no statistics file. Reading also stops at
    // kMaxPathLength characters or at the end of the file.
    for (int c = std::fgetc(controlFile); c != EOF; c = std::fgetc(controlFile)) {
        line.push_back(static_cast<char>(c));
        if (c == '\n' || line.size() >= kMaxPathLength) break;
    }
    // The default, name "cloudiness" with code 0, stays in force when the line is too short or
    // holds nothing but white space.
    v.cloudinessStats = StatisticsFile{"cloudiness", 0};
    if (line.size() >= 3) {
        std::size_t p = 0;
        const auto space = [&] {
            while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
        };
        space();
        // For the line "cloud.dat 8" the name runs from 0 to 9, the next call of space moves p to
        // 10, and the code becomes 8.
        const std::size_t start = p;
        while (p < line.size() && !std::isspace(static_cast<unsigned char>(line[p]))) ++p;
        if (p > start) {
            v.cloudinessStats.name = line.substr(start, p - start);
            space();
            int code = 0;
            // If the line ends behind the name, first points at the terminating null of the
            // string, which may be read. from_chars then gets an empty range and leaves code at 0.
            const char* first = line.data() + p;
            // from_chars does not accept a leading plus sign, so it is stepped over.
            if (*first == '+') ++first;
            std::from_chars(first, line.data() + line.size(), code);
            v.cloudinessStats.code = code;
        }
    }
}

// Returns how many numbers were read, which is less than count as soon as something that is not a
// number turns up; entries from that index on keep their old values. White space before a number
// includes line ends, so a group of numbers may run over several lines.
int verdunstungsmodellklasse::ReadDirectNumbers(double* values, int count) {
    for (int i = 0; i < count; ++i) {
        int c = std::fgetc(controlFile);
        while (c != EOF && std::isspace(c)) c = std::fgetc(controlFile);
        std::string text;
        // Only characters that can belong to a number are collected, so a number also ends at a
        // comma or a letter such as 'x'. The limit of 64 characters bounds the text.
        while (c != EOF && text.size() < 64 &&
               (std::isdigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
            text.push_back(static_cast<char>(c));
            c = std::fgetc(controlFile);
        }
        // The character that ended the number goes back to the stream. If it is the newline,
        // SkipRestOfLine must still find it; otherwise that call would swallow the whole next
        // line.
        if (c != EOF) std::ungetc(c, controlFile);
        const char* first = text.c_str();
        if (!text.empty() && text[0] == '+') ++first;
        double value = 0.0;
        // from_chars ignores the locale, so the decimal sign is the point on every system.
        const auto [end, status] = std::from_chars(first, text.c_str() + text.size(), value);
        // The whole text must have been used up. "1.5-2" is collected as one text, but the
        // conversion stops at the minus sign, so it does not count as a number. Empty text and
        // values outside the range of double end the reading in the same way.
        if (text.empty() || status != std::errc() || end != text.c_str() + text.size()) return i;
        values[i] = value;
    }
    return count;
}

// Consumes the newline too, so the next read starts on the following line. At the end of the file
// it returns without an error.
void verdunstungsmodellklasse::SkipRestOfLine() {
    for (int c = std::fgetc(controlFile); c != EOF && c != '\n'; c = std::fgetc(controlFile)) {
    }
}

// Runs after the whole section is read. Besides refusing bad values it derives two members, the
// night fraction and the sunshine threshold, which are set only if the checks before them pass.
void verdunstungsmodellklasse::CheckCoefficients() {
    if (amplitudeFractionDay < 0.0 || amplitudeFractionDay > 1.0) {
        log << "FATAL: \n---------------------------- error in control file --------------------\n"
               "\nThe splitting of the temperature amplitude between day and night\nhas to be "
               "done in a way that the fraction for the bright day is between 0..1\nread: "
               "amplitude_fraction_day: "
            << amplitudeFractionDay << "\n"
            << kRule << "[end-entry]";
        throw kEvapotranspirationValueFailure;
    }
    // The night gets what the day leaves: a day fraction of 0.7 gives 0.3. The range check above
    // keeps this result between 0 and 1 as well.
    amplitudeFractionNight = 1.0 - amplitudeFractionDay;
    const auto& cr = radiationCoefficients;
    if (cr[0] < 0.05 || cr[0] > 0.5) {
        log << (cr[0] < 0.05 ? "FATAL: fraction of diffuse radiation is too small: "
                             : "FATAL: fraction of diffuse radiation is too large: ")
            << cr[0] << " (should be 0.05 ... 0.5)\n"
            << "[end-entry]";
        throw kEvapotranspirationValueFailure;
    }
    const double sum = cr[0] + cr[1] + cr[2] + cr[3];
    // The sum may miss 1 by up to 0.01, which leaves room for rounded coefficients: 1.005 passes
    // and 1.02 does not.
    if (std::fabs(sum - 1.0) > 0.01) {
        log << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in "
               "ihrer Summe 1 ergeben\n"
            << " derzeitige Summe: " << cr[0] << " + " << cr[1] << " + " << cr[2] << " + " << cr[3]
            << " = " << sum << "[end-entry]";
        throw kEvapotranspirationValueFailure;
    }
    const auto& cs = sunshineCoefficients;
    // The search reports its failures as a status, and the two cases below turn them into log
    // entries. The value is taken only after both have been ruled out.
    const evapotranspiration::SunshineThreshold threshold =
        evapotranspiration::FindSunshineThreshold(cs);
    // Returns the log itself, so that both messages can print the coefficients and go on with
    // their own text in one chain.
    const auto values = [&](DiagnosticsLog& out) -> DiagnosticsLog& {
        return out << "CS[0]=" << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2]
                   << ", CS[3]=" << cs[3];
    };
    if (threshold.status == evapotranspiration::ThresholdStatus::kNotLinear) {
        log << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must "
               "be at minimum a linear relationship\nbetween radiation and sunshine duration\n";
        values(log) << "\n\n"
                    << "[end-entry]";
        throw kEvapotranspirationValueFailure;
    }
    if (threshold.status == evapotranspiration::ThresholdStatus::kNoRootInRange) {
        log << "FATAL: \n----------------------------!! Error !! -----------------------\nThe "
               "coefficients for sunshine duration modelling are wrong!\nNo null point (root) "
               "was found between 0 and 1!\n";
        values(log) << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                       "----------------------------------------------------------------"
                    << "[end-entry]";
        throw kEvapotranspirationValueFailure;
    }
    sunshineThreshold = threshold.value;
}

void verdunstungsmodellklasse::CloseSection() {
    // The member is cleared before fclose, because the stream must not be used or closed again
    // even when fclose reports a failure. Without an open file the method does nothing.
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (closing != nullptr && std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

// --- Inputs and grids --------------------------------------------------------

void verdunstungsmodellklasse::FindInputs() {
    // FindGrid returns 0 for a name that is not in the pool. This step only notes in inputFlags
    // which inputs exist; their pointers are fetched in LookUpGrids.
    const auto found = [this](const char* gridName) { return FindGrid(gridName, false) != 0; };
    if (method == kPenmanMonteith) {
        if (found("air_pressure")) inputFlags |= kAirPressureInput;
        if (found("wind_speed")) inputFlags |= kWindSpeedInput;
        if (found("air_humidity")) inputFlags |= kHumidityInput;
        if (found("vapor_pressure")) inputFlags |= kVapourPressureInput;
    }
    if (method == kHaude) {
        if (found("air_humidity_14")) inputFlags |= kHumidityInput;
        if (found("vapor_pressure_14")) inputFlags |= kVapourPressureInput;
    }
    if (method == kPenmanMonteith || method == kWendling) {
        // Net radiation takes precedence when both radiation grids exist. Either one sets the same
        // flag, so netRadiationGiven is what tells later which of the two radiationGrid holds.
        if (found("net_radiation")) {
            netRadiationGiven = 1;
            inputFlags |= kRadiationInput;
        } else if (found("global_radiation")) {
            inputFlags |= kRadiationInput;
        }
        if (found("sunshine_duration")) inputFlags |= kSunshineInput;
    }
    // Penman/Monteith and Wendling need radiation or sunshine, and one of them is enough. The
    // flags are never set for the other two methods, so these must be exempt here or they would
    // always fail.
    if ((inputFlags & (kSunshineInput | kRadiationInput)) == 0 && method != kHamon &&
        method != kHaude) {
        log << "FATAL: --------------------------- ERROR ----------------------------------------\n"
               "Evapotranspiration requires at least one of the following entities\n"
               "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
               "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
               "-------------------------------------------------------------------\n"
            << "[end-entry]";
        throw kEvapotranspirationInputFailure;
    }
    // Vapour pressure and relative humidity can stand in for each other, so only the absence of
    // both is an error. For Haude the flags refer to the 14-h grids.
    if ((inputFlags & (kVapourPressureInput | kHumidityInput)) == 0 &&
        (method == kPenmanMonteith || method == kHaude)) {
        log << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
               "Evapotranspiration requires at least one of the following entities\n"
               "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
               "-------------------------------------------------------------------\n"
            << "[end-entry]";
        throw kEvapotranspirationInputFailure;
    }
    int temperature = 0;
    // Haude with relative humidity insists on the 14-h temperature. In all other cases
    // corr_temperature is asked for first and temperature after it; the name is given twice
    // because the function takes three.
    if (method == kHaude && (inputFlags & kHumidityInput) != 0) {
        temperature = RequireGrid("temperature_14");
    } else {
        temperature = RequireAnyOfThreeGrids("corr_temperature", "temperature", "temperature");
    }
    temperatureDay = gridPool[temperature].data;
    inputFlags |= kTemperatureInput;
    if (method == kHaude) {
        // Haude's formula is in the 14-h temperature.
        if (const int t14 = FindGrid("temperature_14", false); t14 != 0) {
            haudeTemperature = gridPool[t14].data;
        } else {
            // Reached only when Haude works from vapor_pressure_14 alone, since with
            // air_humidity_14 the 14-h temperature has already been required above.
            haudeTemperature = temperatureDay;
            log << "WARNING: no temperature_14 found for the method of HAUDE in " << name
                << ", the temperature " << *gridPool[temperature].name << " is used instead"
                << "[end-entry]";
        }
    }
}

// The pointer is borrowed from the pool: the matrix belongs to whoever registered it, and this
// module must not free it.
double** verdunstungsmodellklasse::Require(const std::string& gridName) {
    return gridPool[RequireGrid(gridName)].data;
}

// Needs the method and the flags from FindInputs. A grid is required only if the method uses it or
// its flag says it exists, so the remaining pointers stay null and have to be tested before use.
void verdunstungsmodellklasse::LookUpGrids() {
    elevationGrid = Require("[elevation_model]");
    // The unnumbered land use grid is asked for only with several layers; with one layer entry 0
    // stays null and landuse[1] is the one to use.
    if (layerCount > 1) landuse[0] = Require("landuse");
    for (int k = 1; k <= layerCount; ++k) landuse[k] = Require(WithLayer("landuse", k));
    if (method == kPenmanMonteith) {
        windSpeedGrid = Require("wind_speed");
        for (int k = 1; k <= layerCount; ++k) {
            leafAreaIndex[k] = Require(WithLayer("leaf_area_index", k));
            rootDepth[k] = Require(WithLayer("root_depth", k));
            vegetationCover[k] = Require(WithLayer("vegetation_coverage_degree", k));
            canopyResistance[k] = Require(WithLayer("SurfaceCanopyResistance", k));
            interceptionResistance[k] = Require(WithLayer("SurfaceIntercepResistance", k));
            roughnessLength[k] = Require(WithLayer("RoughnessLength", k));
        }
        soilEvaporationResistance = Require("SurfaceEvaporationResistance");
    }
    // For Hamon and Haude the pointer stays null, and the storage section then records that it
    // holds no albedo grid. A warm start must use a method that agrees with that mark.
    if (method == kPenmanMonteith || method == kWendling) albedoGrid = Require("albedo");
    // Up to and including 720 minutes, and for the other methods, the night temperature is the
    // same matrix as the day temperature. With a step of 1440 minutes Penman/Monteith gets a
    // separate grid.
    temperatureNight = temperatureDay;
    if (timeStep > kNightTemperatureStep && method == kPenmanMonteith)
        temperatureNight = Require("temperature_night");
    if ((inputFlags & kRadiationInput) != 0)
        radiationGrid = Require(netRadiationGiven != 0 ? "net_radiation" : "global_radiation");
    // With net radiation, the relative radiation, sunshine and the corrected
    // global radiation still come from global radiation when it is there.
    if (netRadiationGiven != 0) {
        netRadiationGrid = radiationGrid;
        if (const int global = FindGrid("global_radiation", false); global != 0)
            globalRadiationGrid = gridPool[global].data;
    } else {
        globalRadiationGrid = radiationGrid;
    }
    if ((inputFlags & kSunshineInput) != 0) sunshineGrid = Require("sunshine_duration");
    if ((inputFlags & kVapourPressureInput) != 0)
        vapourPressureGrid = Require(method == kHaude ? "vapor_pressure_14" : "vapor_pressure");
    if ((inputFlags & kHumidityInput) != 0)
        humidityGrid = Require(method == kHaude ? "air_humidity_14" : "air_humidity");
    if ((inputFlags & kAirPressureInput) != 0) airPressureGrid = Require("air_pressure");
    // The condition is the same as for temperature_night above, so the two pointers name different
    // grids here. If they were the same matrix, two in-place records would compete for it.
    if (method == kPenmanMonteith && timeStep > kNightTemperatureStep) {
        MakeInPlaceGrid(dayTemperatureChange, temperatureDay);
        MakeInPlaceGrid(nightTemperatureChange, temperatureNight);
    }
    if (responseUnitFlag != 0) SetUpResponseUnits();
}

// Links each response unit to its master cell, for the active cells in the row and column range of
// this module. CopyFromMasters relies on this table and on both grids.
void verdunstungsmodellklasse::SetUpResponseUnits() {
    responseUnitGrid = Require("HydrologicResponseUnits");
    masterResponseUnitGrid = Require("MasterHydrologicResponseUnits");
    responseUnitMasters.Build(firstRow, lastRow, rowColumnRanges, responseUnitGrid,
                              masterResponseUnitGrid, nodataValue,
                              [this](int r, int c) { return IsActiveCell(r, c); });
}

void verdunstungsmodellklasse::CopyFromMasters(const std::vector<double**>& grids) {
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            // A cell without a value in the master grid is not a master and receives a copy.
            // Master cells are skipped as targets and keep their own values.
            if (!IsActiveCell(r, c) || masterResponseUnitGrid[r][c] != nodataValue) continue;
            // A unit without a master cell leaves its cells as they are.
            const auto [mr, mc] = responseUnitMasters.MasterOf(responseUnitGrid[r][c]);
            // Rows count from 1, so row 0 can serve as the sign for a unit without a master.
            if (mr == 0) continue;
            for (double** g : grids) g[r][c] = g[mr][mc];
        }
    }
}

// Allocates a full matrix for rows and columns from 1 and enters it in the pool under gridName.
// Active cells get activeValue and all others nodataValue. The returned pair of pointer and index
// is what ReleaseModule needs to free the matrix and the record.
verdunstungsmodellklasse::OwnGrid verdunstungsmodellklasse::RegisterOwnGrid(
    int index, const std::string& fileName, const std::string& gridName, int writeCode,
    double activeValue) {
    OwnGrid grid;
    grid.data = matrix(1, nrows, 1, ncols, 0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            grid.data[r][c] = IsActiveCell(r, c) ? activeValue : nodataValue;
        }
    }
    grid.index = index;
    RegisterGrid(index, fileName, grid.data, nullptr, 1, gridName, writeCode, 1, nrows);
    return grid;
}

void verdunstungsmodellklasse::RegisterGrids(const SectionValues& v) {
    // Each grid takes the next free record; the records of one layer must
    // all be there.
    const auto nextFree = [this](const char* message, const char* end = "") {
        // The search does not reserve the record. RegisterOwnGrid has to fill it before the next
        // search, so the indices cannot be collected in advance. The search runs while the
        // arguments are evaluated, so a full pool throws before a matrix is allocated.
        const int index = FindFreeGridIndex();
        if (index > kMaxGridIndex) {
            log << message << 1000 << end << "[end-entry]";
            throw kPoolFullFailure;
        }
        return index;
    };
    constexpr const char* kNoneLeft = "FATAL: no free grid left";
    // Entry 0 uses the file name as read, the layers a name made from it and their number. With a
    // single layer there are still two grids of each kind, 0 and 1.
    for (int l = 0; l <= layerCount; ++l) {
        const auto file = [&](const GridFile& g) {
            return l == 0 ? g.name : LayerFileName(g.name, l);
        };
        potTranspiration[l] =
            RegisterOwnGrid(nextFree(kNoneLeft), file(v.potTranspiration),
                            WithLayer("pot_transpiration", l), v.potTranspiration.writeCode, 0.0);
        realTranspiration[l] = RegisterOwnGrid(
            nextFree("FATAL: no free grid left of ", "!\n"), file(v.realTranspiration),
            WithLayer("real_transpiration", l), v.realTranspiration.writeCode, 0.0);
        potInterceptionEvap[l] = RegisterOwnGrid(
            nextFree("FATAL: no free ghrid left of ", "!\n"), file(v.potInterception),
            WithLayer("potential_InterceptionEvap", l), v.potInterception.writeCode, 0.0);
    }
    potentialEvaporation =
        RegisterOwnGrid(nextFree(kNoneLeft), v.potentialEvaporation.name, "potential_evaporation",
                        v.potentialEvaporation.writeCode, 0.0);
    realEvaporation = RegisterOwnGrid(nextFree(kNoneLeft), v.realEvaporation.name,
                                      "real_evaporation", v.realEvaporation.writeCode, 0.0);
    snowEvaporation = RegisterOwnGrid(nextFree(kNoneLeft), v.snowEvaporation.name,
                                      "snow_evaporation", v.snowEvaporation.writeCode, 0.0);
    // This grid and the next two have no grid entry in the section, so their names are fixed and
    // their write code is 0.
    correctedRadiation = RegisterOwnGrid(nextFree(kNoneLeft), "correctedradiation",
                                         "AspectCorrectedGlobalRadiation", 0, 0.0);
    cloudiness = RegisterOwnGrid(nextFree(kNoneLeft), "cloudiness", "cloudiness", 0, 0.0);
    // Active cells start with a relative sunshine of 0.5, which holds until a stored state
    // replaces it or the steps of the run write to it.
    sunshineAccumulator = RegisterOwnGrid(nextFree(kNoneLeft), "SSDTemp", "SSDTemp", 0, 0.5);
}

// --- Statistics ---------------------------------------------------------------

void verdunstungsmodellklasse::MakeStatistics(Statistics& statistics, const StatisticsFile& file,
                                              const std::string& description,
                                              const std::string& moduleName, int precision,
                                              StatisticsRegistryEntry* registry, int registrySize) {
    // The object sums into its own copy of the zone table: the first two
    // fields start at 0, the others are copied.
    statistics.zones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    // Without a zone table the copies keep the default values. Entry 0 is copied as well, which is
    // why the vector has zoneCount + 1 entries.
    for (int k = 0; k <= zoneCount && zoneTable != nullptr; ++k) {
        statistics.zones[k].code = zoneTable[k].code;
        statistics.zones[k].relativeArea = zoneTable[k].relativeArea;
        statistics.zones[k].weightSum = zoneTable[k].weightSum;
    }
    int error = 0;
    // The object is given the address of the zone copy, so zones must not be resized or cleared
    // while the object is in use. ReleaseModule therefore destroys the object first.
    statistics.file = std::make_unique<zonalstatistic>(
        error, log, registry, registrySize, relCellArea, nrows, ncols, statistics.zones.data(),
        zoneCount, file.code, precision, file.name,
        outputDirectory ? outputDirectory->c_str() : nullptr, selectedZoneCount, selectedZoneCodes);
    // The constructor reports through error instead of throwing. The code is passed on here,
    // before a header is written for a file that failed.
    if (error != 0) throw error;
    ClaimStatisticsFile(*statistics.file, description);
    statistics.file->WriteHeader(description, moduleName, registry, registrySize);
}

void verdunstungsmodellklasse::CreateStatistics(const SectionValues& v,
                                                StatisticsRegistryEntry* registry,
                                                int registrySize) {
    // Indexed by the method number, which starts at 1, so entry 0 is only a filler. Method 1 and
    // layer 2 give the description "pot_transpiration2(Penman/Monteith)_".
    static constexpr const char* kMethodNames[] = {"", "(Penman/Monteith)_", "(HAMON)_",
                                                   "(WENDLING)_", "(HAUDE)_"};
    const std::size_t layers = static_cast<std::size_t>(layerCount) + 1;
    // The vectors get their final size before the first file is opened, so the elements are not
    // moved while they are being filled.
    potTranspirationStats.resize(layers);
    realTranspirationStats.resize(layers);
    potInterceptionStats.resize(layers);
    for (int l = 0; l <= layerCount; ++l) {
        const auto file = [&](const StatisticsFile& s) {
            return l == 0 ? s : StatisticsFile{LayerFileName(s.name, l), s.code};
        };
        MakeStatistics(potTranspirationStats[l], file(v.potTranspirationStats),
                       WithLayer("pot_transpiration", l) + kMethodNames[method], name, 5, registry,
                       registrySize);
        // In this group entry 0 is described as the total of evapotranspiration, with
        // interception, soil and snow evaporation included; the numbered entries are the
        // transpiration of one layer.
        MakeStatistics(realTranspirationStats[l], file(v.realTranspirationStats),
                       l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                              : WithLayer("real_transpiration", l),
                       name, 5, registry, registrySize);
        MakeStatistics(potInterceptionStats[l], file(v.potInterceptionStats),
                       WithLayer("potential_InterceptionEvap", l), name, 5, registry, registrySize);
    }
    MakeStatistics(potentialEvaporationStats, v.potentialEvaporationStats, "potential_evaporation",
                   "", 5, registry, registrySize);
    MakeStatistics(realEvaporationStats, v.realEvaporationStats, "real_evaporation", "", 5,
                   registry, registrySize);
    MakeStatistics(snowEvaporationStats, v.snowEvaporationStats, "snow_evaporation", "", 5,
                   registry, registrySize);
    MakeStatistics(correctedRadiationStats, v.correctedRadiationStats,
                   "Global_Radiation_corrected_by_Exposition_", name, 2, registry, registrySize);
    MakeStatistics(cloudinessStats, v.cloudinessStats, "cloudiness", name, 2, registry,
                   registrySize);
}

// --- Operations of the run -----------------------------------------------------

void verdunstungsmodellklasse::LinkSoilStorageGrids() {
    // These two grids are looked up apart from the construction, so they must be in the pool by
    // the time of this call. A module that is off ignores it.
    if (flowControl <= 0 || gridPool == nullptr) return;
    soilStorage = Require("soil_storage");
    availableSoilMoisture = Require("available_soil_moisture");
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
    if (flowControl <= 0 || gridPool == nullptr) return;
    radiationCorrection = grid;
    // The corrected radiation is written back into the radiation input.
    double** shortwave = globalRadiationGrid != nullptr ? globalRadiationGrid : radiationGrid;
    // The in-place record is made once, with the first grid that is not null. Later calls only
    // exchange the correction grid, since a second record would replace the pointers to the first
    // copies. With sunshine as the only input there is no radiation grid to change and nothing is
    // made.
    if (grid != nullptr && shortwave != nullptr && radiationChange.grid == nullptr)
        MakeInPlaceGrid(radiationChange, shortwave);
}

void verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
    if (flowControl > 0) snowStorage = grid;
}

void verdunstungsmodellklasse::SetSnowMethod(int snow) { snowMethod = snow; }

void verdunstungsmodellklasse::FlushBuffers() {
    if (flowControl <= 0) return;
    const auto flush = [](Statistics& s) {
        if (s.file) s.file->FlushBuffer();
    };
    // The second bound covers a construction that ended before the statistics were created: the
    // vectors are then empty although layerCount is already set. The test for the file inside
    // flush covers entries that were not opened.
    for (int l = 0; l <= layerCount && l < static_cast<int>(potTranspirationStats.size()); ++l) {
        flush(potTranspirationStats[l]);
        flush(potInterceptionStats[l]);
        flush(realTranspirationStats[l]);
    }
    flush(correctedRadiationStats);
    flush(cloudinessStats);
    flush(realEvaporationStats);
    flush(potentialEvaporationStats);
    flush(snowEvaporationStats);
}

// Hands the same action to every open statistics file, with the same bounds as in FlushBuffers. A
// new statistics member has to be added here, in FlushBuffers and in ReleaseModule.
void verdunstungsmodellklasse::HandleRowBuffers(RowBufferAction action) {
    if (flowControl <= 0) return;
    const auto handle = [action](Statistics& s) {
        if (s.file) s.file->HandleRows(action);
    };
    for (int l = 0; l <= layerCount && l < static_cast<int>(potTranspirationStats.size()); ++l) {
        handle(potTranspirationStats[l]);
        handle(potInterceptionStats[l]);
        handle(realTranspirationStats[l]);
    }
    handle(correctedRadiationStats);
    handle(cloudinessStats);
    handle(realEvaporationStats);
    handle(potentialEvaporationStats);
    handle(snowEvaporationStats);
}

void verdunstungsmodellklasse::ReleaseModule() {
    if (flowControl > 0) {
        // Must come first: the section is written from the sunshine grid, which is freed further
        // down, and is skipped without it.
        if (initialized != 0) WriteStorageSection();
        // The order inside is Finish, then the object, then its zones, because the object was
        // given the address of the zone records.
        const auto finish = [](Statistics& s) {
            if (s.file) s.file->Finish();
            s.file.reset();
            s.zones.clear();
        };
        finish(correctedRadiationStats);
        finish(cloudinessStats);
        finish(potentialEvaporationStats);
        finish(realEvaporationStats);
        finish(snowEvaporationStats);
        for (std::size_t l = 0; l < potTranspirationStats.size(); ++l) {
            finish(potTranspirationStats[l]);
            finish(potInterceptionStats[l]);
            finish(realTranspirationStats[l]);
        }
        // An entry that was never registered has a null pointer and index 0, and both are passed
        // over. Resetting the entry afterwards means that a second release finds nothing left to
        // free.
        const auto release = [this](OwnGrid& grid) {
            if (grid.data != nullptr) FreeMatrix(grid.data, 1, nrows, 1, ncols);
            if (grid.index > 0) ReleaseGrid(grid.index);
            grid = OwnGrid{};
        };
        for (std::size_t l = 0; l < potTranspiration.size(); ++l) {
            release(potTranspiration[l]);
            release(realTranspiration[l]);
            release(potInterceptionEvap[l]);
        }
        release(potentialEvaporation);
        release(realEvaporation);
        release(snowEvaporation);
        release(correctedRadiation);
        release(cloudiness);
        release(sunshineAccumulator);
        // Only the two copies belong to this module. The grid they were made for is a borrowed
        // pool grid and is left alone.
        for (InPlaceGrid* g : {&dayTemperatureChange, &nightTemperatureChange, &radiationChange}) {
            FreeMatrix(g->original, 1, nrows, 1, ncols);
            FreeMatrix(g->written, 1, nrows, 1, ncols);
            *g = InPlaceGrid{};
        }
        // These vectors hold borrowed pointers, so they are emptied without freeing the matrices
        // behind them.
        for (auto* grids : {&landuse, &rootDepth, &leafAreaIndex, &vegetationCover,
                            &canopyResistance, &interceptionResistance, &roughnessLength}) {
            grids->clear();
        }
    }
    // The base class part runs for a module that is off as well, and last, after the module's own
    // grids and files have been given back.
    teilmodellklasse::ReleaseModule();
}
