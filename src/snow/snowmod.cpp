/*
 * Sets the snow model up, connects it to the rest of the run and takes it down again. The
 * constructor reads the settings from the control file, and the chosen method then decides which
 * input grids are looked up in the shared grid pool, which state grids are created or read from
 * files, and which statistics are opened. Set-up errors are logged and thrown as int codes. Grids
 * the model makes itself are listed in ownedGrids, which ReleaseModule uses to free them.
 * SetSubbasinRunoff marks the model as initialized, and only then does ReleaseModule write the
 * storage section.
 */
#include "snow/snowmod.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/storage_file.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"

using snow::IsDepositionMethod;
using snow::IsEnergyBalanceMethod;
using snow::IsSlideMethod;

// Runs the whole set-up inside ModuleConstructionError, whose result becomes the error code for
// the caller. A module that is switched off stops after its section has been read, which is why
// the public methods test IsOn first. The state rows start as this instance's own rows; Construct
// widens them for the slide methods.
schneemodellklasse::schneemodellklasse(int& error, DiagnosticsLog& diagnostics,
                                       StatisticsRegistryEntry* registry, int registrySize,
                                       const ModuleArguments& args)
    : teilmodellklasse(diagnostics, "snow_model", args, 1) {
    firstStateRow = firstRow;
    lastStateRow = lastRow;
    error = ModuleConstructionError([&] {
        ReadModuleSection(true);
        if (!IsOn()) return;
        try {
            Construct(registry, registrySize);
        } catch (...) {
            // Construct closes the file itself once the settings are read; this covers an
            // exception thrown before that point.
            CloseControlFile();
            throw;
        }
    });
}

schneemodellklasse::~schneemodellklasse() = default;

// The order matters: the settings come first because the method steers nearly everything after
// them, and the section file must stay open until the last settings line is read. Inputs are
// looked up before the state grids are built, since the slide order needs the slope grid.
void schneemodellklasse::Construct(StatisticsRegistryEntry* registry, int registrySize) {
    log << "file "
        << "snowmod"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Elevation is taken from the fixed pool index 2 and not looked up by name. BuildSlideOrder
    // sorts the cells by it.
    elevationGrid = gridPool[2].data;
    RankSoilModelZones(subbasins);
    // Both grids are optional. FindGrid gives 0 when there is none, and the pointer then stays as
    // it is.
    if (instanceRegions == nullptr) {
        const int regions = FindGrid("MPIRegions", false);
        const int helper = FindGrid("MPIHelper", false);
        if (regions != 0) instanceRegions = gridPool[regions].data;
        if (helper != 0) instanceHelper = gridPool[helper].data;
    }
    // Without a multilayer table there is a single layer. Layers count from 1 to match the pool
    // names landuse1, landuse2 and so on, so entry 0 stays null.
    landuseLayerCount = multilayerTable != nullptr ? multilayerTable[1].GetLayerCount() : 1;
    landuseLayers.assign(static_cast<std::size_t>(landuseLayerCount) + 1, nullptr);
    ReadSettings();
    // The slide methods walk the cells of the whole grid in order of elevation, so their states
    // must cover all rows and not just this instance's own. This has to be settled before
    // BuildStateGrids allocates them.
    if (IsSlideMethod(snowMethod)) {
        wholeGridRows = true;
        firstStateRow = 1;
        lastStateRow = nrows;
    }
    if (snowMethod > 4) ReadEnergyBalanceLines();
    CloseSectionFile();
    BuildStatistics(registry, registrySize);
    // Turns the two limits into a mean and an amplitude for SeasonalMeltFactor. With limits 1 and
    // 3 both the mean and the amplitude are 2 and 1, so a sine of -1 gives 1 and a sine of +1
    // gives 3.
    rmfMean = RMFMIN + (RMFMAX - RMFMIN) * 0.5;
    rmfAmplitude = (RMFMAX - RMFMIN) * 0.5;
    albedoGrid = gridPool[RequireGrid("albedo")].data;
    // An optional input: without the grid the pointer keeps its initial value, unlike the albedo
    // and landuse grids, which are required.
    if (const int i = FindGrid("snow_evaporation", false); i != 0) {
        snowEvaporationInput = gridPool[i].data;
    }
    for (int k = 1; k <= landuseLayerCount; ++k) {
        landuseLayers[static_cast<std::size_t>(k)] =
            gridPool[RequireGrid("landuse" + std::to_string(k))].data;
    }
    SetUpGlacierSection(registry, registrySize);
    LookUpInputs();
    BuildStateGrids();
    BuildGlacierGrids();
    BuildPermafrost(registry, registrySize);
    // Contradicting thresholds do not stop the run: T0R is raised to T0. With T0 at 1.0 and T0R at
    // 0.5, the run goes on with 1.0 for both.
    if (T0 > T0R) {
        log << "ERROR: \n-----------------------------------------------------------------------\n"
            << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
            << "   because these thresholds are contradicting each other, T0R was set to T0!       "
               "             \n"
            << "-----------------------------------------------------------------------"
            << "[end-entry]";
        T0R = T0;
    }
    // Stays 0 until SetSubbasinRunoff is called, so that a run ended before then writes no storage
    // section.
    initialized = 0;
    if (responseUnitFlag != 0) SetUpResponseUnits();
}

// Builds the link between response units and their master units for this instance's own rows,
// counting only cells inside the zone grid. Both grids are required once response units are
// switched on.
void schneemodellklasse::SetUpResponseUnits() {
    const double nd = nodataValue;
    responseUnitGrid = gridPool[RequireGrid("HydrologicResponseUnits")].data;
    masterResponseUnitGrid = gridPool[RequireGrid("MasterHydrologicResponseUnits")].data;
    responseUnitMasters.Build(firstRow, lastRow, rowColumnRanges, responseUnitGrid,
                              masterResponseUnitGrid, nd,
                              [this](int r, int c) { return ZoneCell(r, c); });
}

// Takes the values one after the other from the open control file, so the order of the calls is
// the order of the file's lines. Adding, dropping or moving a call shifts every value behind it.
void schneemodellklasse::ReadSettings() {
    std::FILE* f = controlFile;
    ReadControlValue(f, "%d", &snowMethod, "method for ");
    ReadControlValue(f, "%lf", &transzone, "transzone for ");
    ReadControlValue(f, "%lf", &T0R, "T0R for ");
    ReadControlValue(f, "%lf", &T0, "T0 for ");
    ReadControlValue(f, "%lf", &CWH, "CWH for ");
    ReadControlValue(f, "%lf", &CRFR, "CRFR for ");
    ReadControlValue(f, "%lf", &C0, "C0 for ");
    ReadControlValue(f, "%lf", &C1, "C1 for ");
    ReadControlValue(f, "%lf", &C2, "C2 for ");
    ReadControlValue(f, "%lf", &z0, "z0 for ");
    ReadControlValue(f, "%lf", &RMFMIN, "RMFMIN for ");
    ReadControlValue(f, "%lf", &RMFMAX, "RMFMAX for ");
    ReadControlValue(f, "%lf", &ALBsnow_min, "ALBsnow_min for ");
    ReadControlValue(f, "%lf", &ALBsnow_max, "ALBsnow_max for ");
    // Checked before the output lines are read, so an impossible method or albedo ends the set-up
    // before any grid or statistics file depends on it.
    CheckSettings();
    const auto grid = [&](GridOutput& g, const char* nameLabel, const char* codeLabel) {
        ReadControlValue(f, "%s", &g.file, nameLabel);
        ReadControlValue(f, "%d", &g.writeCode, codeLabel);
    };
    const auto stats = [&](StatisticsOutput& s, const char* label) {
        ReadControlPair(f, "%s%d", &s.file, &s.code, label);
    };
    grid(rainGrid, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
    stats(rainOut, "Name of the rain statistics for ");
    grid(snowGrid, "Name of the snow grid for ", "Writegrid of the snow grid for ");
    stats(snowOut, "Name of the snow statistics for ");
    grid(snowDaysGrid, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
    stats(snowDaysOut, "Name of the snowdays statistics for ");
    grid(snowAgeGrid, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
    stats(snowAgeOut, "Name of the snow age statistics for ");
    // Albedo has statistics but no grid lines here, because its grid already exists in the pool
    // and is looked up by Construct.
    stats(albedoOut, "name of the albedo statistics for ");
    grid(outflowGrid, "Name of the snow outflow grid for ",
         "Writegrid of the snow outflow grid for ");
    stats(outflowOut, "Name of the snow outflow statistics for ");
    grid(meltOnlyGrid, "Name of the snow melt only outflow grid for ",
         "Writegrid of the snow melt only outflow grid for ");
    stats(meltOnlyOut, "Name of the snow melt only outflow statistics for ");
    // The solid and the liquid storage have a grid each but no statistics of their own; only the
    // total has them.
    grid(solidGrid, "Name of the snow storage grids for ",
         "Writegrid of the snow storage grids for ");
    grid(liquidGrid, "Name of the liquid storage grids for ",
         "Writegrid of the liquid storage grids for ");
    stats(storageOut, "Name of the total snow storage statistics for ");
    grid(totalGrid, "name of the total snow storage grid for ",
         "Writegrid of the total snow storage grid for ");
    // A value of 1 makes BuildStateGrids read the states from the files named above; with any
    // other value they start fresh.
    ReadControlValue(f, "%d", &storageReadMode, "readgrid forr storage grids for ");
}

// Values no snow cover can have: an unknown method, a negative liquid
// water holding capacity, albedos outside 0..1 or a minimum above the
// maximum.
void schneemodellklasse::CheckSettings() {
    // Logs the value and throws, so the checks below need no return. The thrown code is shared
    // with some checks of the energy-balance block, so the log line tells which setting was
    // refused.
    const auto refuse = [&](const std::string& what, double value) {
        log << "FATAL: [snow_model]: " << what << ". Here: " << value << "[end-entry]";
        throw kSnowSlideFraction;
    };
    if (snowMethod < 1 || snowMethod > 14) {
        refuse("method not within parameter bounds of [1...14]", snowMethod);
    }
    // Written as a negated condition so that NaN is refused too: each comparison with NaN is
    // false, and a plain test for CWH below 0 would let it pass. The albedo checks follow the same
    // pattern.
    if (!(CWH >= 0.0)) refuse("CWH not within parameter bounds of [0...inf)", CWH);
    if (!(ALBsnow_min >= 0.0 && ALBsnow_min <= 1.0)) {
        refuse("ALBsnow_min not within parameter bounds of [0...1]", ALBsnow_min);
    }
    if (!(ALBsnow_max >= 0.0 && ALBsnow_max <= 1.0)) {
        refuse("ALBsnow_max not within parameter bounds of [0...1]", ALBsnow_max);
    }
    // Both values are known to lie in 0..1 here, so a plain comparison is enough. Equal limits are
    // allowed.
    if (ALBsnow_min > ALBsnow_max) {
        log << "FATAL: [snow_model]: ALBsnow_min must not exceed ALBsnow_max. Here: " << ALBsnow_min
            << " and " << ALBsnow_max << "[end-entry]";
        throw kSnowSlideFraction;
    }
}

// The energy-balance and slide block of the methods above 4.
void schneemodellklasse::ReadEnergyBalanceLines() {
    std::FILE* f = controlFile;
    char line[kMaxPathLength + 1] = {};
    // The length includes the line end, so a blank line or a single character counts as missing,
    // while a name of two characters plus line end has length 3 and passes.
    if (std::fgets(line, sizeof line, f) == nullptr || std::strlen(line) < 3) {
        log << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from "
            << controlFilePath << "[end-entry]";
        throw kSnowEnergyBalanceLines;
    }
    // The first word of the line is the pack temperature grid's file name;
    // a line longer than the buffer leaves its rest unread, so skip it.
    if (std::strchr(line, '\n') == nullptr) {
        for (int ch = std::fgetc(f); ch != EOF && ch != '\n'; ch = std::fgetc(f)) {
        }
    }
    // Skips leading blanks and copies up to the next one, so that a remark behind the name is
    // dropped: "  tsnow.grd  remark" gives "tsnow.grd".
    const char* begin = line + std::strspn(line, " \t\r\n");
    snowTempGrid.file.assign(begin, std::strcspn(begin, " \t\r\n"));
    ReadControlValue(f, "%d", &snowTempGrid.writeCode,
                     "Writegrid of the snow pack temperature grid for ");
    ReadControlPair(f, "%s%d", &snowTempOut.file, &snowTempOut.code,
                    "Name of the snow pack temperature statistics for ");
    ReadControlValue(f, "%s", &surfTempGrid.file, "Name of the snow surface temperature grid for ");
    ReadControlValue(f, "%d", &surfTempGrid.writeCode,
                     "Writegrid of the snow surface temperature grid for ");
    ReadControlPair(f, "%s%d", &surfTempOut.file, &surfTempOut.code,
                    "Name of the snow surface temperature statistics for ");
    // Reads the three entries that each slide quantity has: grid name, write code and statistics.
    // The label strings are temporaries that live until the end of the call they are passed to.
    const auto slideGrid = [&](GridOutput& g, StatisticsOutput& s, const char* what) {
        const std::string w = what;
        ReadControlValue(f, "%s", &g.file, ("Name of the " + w + " grid for ").c_str());
        ReadControlValue(f, "%d", &g.writeCode, ("Writegrid of the " + w + " grid for ").c_str());
        ReadControlPair(f, "%s%d", &s.file, &s.code,
                        ("Name of the " + w + " statistics for ").c_str());
    };
    slideGrid(inputMassGrid, inputMassOut, "input mass");
    slideGrid(mobileMassGrid, mobileMassOut, "mobile mass");
    slideGrid(depositionGrid, depositionOut, "deposition");
    // Throws the given code unless the condition holds. The conditions state the allowed range, so
    // NaN makes them false and is refused.
    const auto check = [&](bool ok, const char* message, double value, int code) {
        if (ok) return;
        log << message << value << "[end-entry]";
        throw code;
    };
    // A slope of 0 passes here. BuildSlideOrder refuses it only if it has to compute the maximum
    // deposition itself, because it then divides by this value.
    ReadControlValue(f, "%lf", &maxDepositionSlope, "maximum slope for deposition for ");
    check(maxDepositionSlope >= 0.0 && maxDepositionSlope <= 90.0,
          "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ",
          maxDepositionSlope, kSnowDepositionSlope);
    ReadControlValue(f, "%lf", &maxDepositionFactor, "maximum deposition factor for ");
    check(maxDepositionFactor > 0.0,
          "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
          maxDepositionFactor, kSnowDepositionFactor);
    ReadControlValue(f, "%lf", &minSlideSlope, "minimum slope for slides for ");
    check(minSlideSlope >= 0.0 && minSlideSlope <= 90.0,
          "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope,
          kSnowSlideSlope);
    // A fraction of 0 is refused and 1 is allowed, unlike the slope limits, where both ends are
    // allowed.
    ReadControlValue(f, "%lf", &slideMassFrac, "slide mass fraction for ");
    check(slideMassFrac > 0.0 && slideMassFrac <= 1.0,
          "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac,
          kSnowSlideFraction);
    ReadControlValue(f, "%lf", &LWINcorr, "incoming long wave radiation correction factor for ");
    check(LWINcorr > 0.0 && LWINcorr <= 3.0,
          "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
          "bounds of (0...3.0]. Here: ",
          LWINcorr, kSnowSlideFraction);
    ReadControlValue(f, "%lf", &LWOUTcorr, "outgoing long wave radiation correction factor for ");
    check(LWOUTcorr > 0.0 && LWOUTcorr <= 3.0,
          "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
          "bounds of (0...3.0]. Here: ",
          LWOUTcorr, kSnowSlideFraction);
    // Must be the last read, because it consumes the next line that is not blank even when it
    // holds no number.
    ReadEnergyBalanceScaling();
}

// The optional scaling of the energy balance: a number on the next line
// (blank lines skipped), else 1.0 with a warning. The rest of the line is
// skipped either way.
void schneemodellklasse::ReadEnergyBalanceScaling() {
    std::FILE* f = controlFile;
    // The loop ends on the first character that is not blank, or at the end of the file. That
    // character is still in ch and becomes the first one of text.
    int ch = std::fgetc(f);
    while (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') ch = std::fgetc(f);
    std::string text;
    for (; ch != EOF && ch != '\n'; ch = std::fgetc(f)) text.push_back(static_cast<char>(ch));
    const char* first = text.c_str();
    const char* last = first + text.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over.
    if (first != last && *first == '+') ++first;
    double value = 0.0;
    const auto [end, failure] = std::from_chars(first, last, value);
    // The conversion stops at the first character that does not belong to the number, so "1.2
    // remark" gives 1.2. Text that does not start with a number, or a number out of range, reports
    // an error and leads to the warning.
    if (failure == std::errc() && end != first) {
        EnBalScaling = value;
        return;
    }
    // EnBalScaling is not assigned on this path and keeps the value it had. The literal is split
    // after \xF6 because a hex escape takes in all hex digits that follow, and the "a" of "ance"
    // would become part of it.
    log << "WARNING: \n------------- warning: -------------\n"
        << "Could not read the optional parameter EnBalScaling (double),\n"
        << "for snow melt methods with energy ba\xF6"
           "ance that will be used for scaling the energy balance (i.e. affect melt rates)\n"
        << "Setting default values of 1.0"
        << "[end-entry]";
}

// Gives one output its own zone records and opens its statistics file. The records must be
// complete before the file object is made, because it is handed a pointer to them.
void schneemodellklasse::MakeStatistics(Statistics& s, const StatisticsOutput& output,
                                        const char* description, int precision,
                                        StatisticsRegistryEntry* registry, int registrySize) {
    // Entry 0 is there in addition to the zones 1 to zoneCount. Each statistic has its own copy of
    // the zone table with area and cell count set back to 0, so it does not share these with other
    // statistics. Without a zone table the records stay blank.
    s.zones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    for (int k = 0; k <= zoneCount && zoneTable != nullptr; ++k) {
        s.zones[k] = zoneTable[k];
        s.zones[k].area = 0.0;
        s.zones[k].cellCount = 0.0;
    }
    int error = 0;
    s.file = std::make_unique<zonalstatistic>(
        error, log, registry, registrySize, relCellArea, nrows, ncols, s.zones.data(), zoneCount,
        output.code, precision, output.file, outputDirectory ? outputDirectory->c_str() : nullptr,
        selectedZoneCount, selectedZoneCodes);
    // The constructor reports failure through its error argument; from here on it travels as an
    // exception like the other set-up errors.
    if (error != 0) throw error;
    ClaimStatisticsFile(*s.file, description);
    s.file->WriteHeader(description, name, registry, registrySize);
}

// Eight statistics are opened for each method. The others exist only for the methods that compute
// them and otherwise keep a null file, which StepStatistics uses to leave them out.
void schneemodellklasse::BuildStatistics(StatisticsRegistryEntry* registry, int registrySize) {
    const auto make = [&](Statistics& s, const StatisticsOutput& o, const char* d, int p) {
        MakeStatistics(s, o, d, p, registry, registrySize);
    };
    make(outflowStats, outflowOut, "snow_melt_(effective_outflow_from_snow_cover)___", 4);
    make(meltOnlyStats, meltOnlyOut, "snow_melt_only(effective_outflow_from_snow_cover)___", 4);
    make(storageStats, storageOut, "snow_storage_in_mm___", 3);
    make(snowDaysStats, snowDaysOut, "snow_days____", 3);
    make(snowAgeStats, snowAgeOut, "snow_age____", 3);
    make(snowStats, snowOut, "p_snow____", 3);
    make(rainStats, rainOut, "p_rain____", 3);
    make(albedoStats, albedoOut, "albedo____", 3);
    if (IsEnergyBalanceMethod(snowMethod)) {
        make(snowTempStats, snowTempOut, "snowtemp____", 3);
        make(surfTempStats, surfTempOut, "surftemp____", 3);
    }
    if (IsSlideMethod(snowMethod)) {
        make(inputMassStats, inputMassOut, "input_mass____", 3);
        make(mobileMassStats, mobileMassOut, "mobile_mass____", 3);
        make(depositionStats, depositionOut, "deposition____", 3);
    }
}

// Finds a pool index for a new grid and turns a full pool into a thrown error. RegisterOwnGrid and
// ReadOwnGrid ask for the index directly before they register under it.
int schneemodellklasse::NextFreeIndex() {
    const int index = FindFreeGridIndex();
    if (index > kMaxGridIndex) {
        log << "FATAL: no free grid left. Please contact the author to set the number of "
               "available grids to a larger number "
            << 1000 << "[end-entry]";
        throw kPoolFullFailure;
    }
    return index;
}

// Collects pointers to grids that others have put into the pool; they are not entered in
// ownedGrids and so are not freed here. Grids that only some methods need are required only for
// those, so that the other methods run without them.
void schneemodellklasse::LookUpInputs() {
    const auto grid = [&](const char* poolName) { return gridPool[RequireGrid(poolName)].data; };
    if (snowMethod == 4) vaporPressureInput = grid("vapor_pressure");
    if (snow::NeedsWindSpeed(snowMethod)) windSpeedInput = grid("wind_speed");
    const int temperature =
        RequireAnyOfThreeGrids("corr_temperature", "temperature", "temperature_14");
    temperatureInput = gridPool[temperature].data;
    temperatureName = gridPool[temperature].name.value_or("");
    // Only with a time step above 720 is a separate night grid required. At 720 or below, the
    // night pointer is the same grid as the temperature, so code using it needs no special case.
    nightTemperatureInput = timeStep > 720.0 ? grid("temperature_night") : temperatureInput;
    nextPoolIndex = NextFreeIndex();
    if (IsSlideMethod(snowMethod)) {
        slideFraction1 = grid("slidefraction1");
        slideFraction2 = grid("slidefraction2");
        slideFraction3 = grid("slidefraction3");
        slideFraction4 = grid("slidefraction4");
        slopeAngle = grid("slope_angle");
    }
    if (IsDepositionMethod(snowMethod)) depositionIndex = grid("deposition_index");
    if (IsEnergyBalanceMethod(snowMethod)) {
        cloudinessInput = grid("cloudiness");
        airHumidityInput = grid("air_humidity");
        globalRadiationInput = grid("AspectCorrectedGlobalRadiation");
        // Optional even for the energy-balance methods; surfaceTemperatureInput is left untouched
        // if the grid is not there.
        if (const int i = FindGrid("surfacetemperature", false); i != 0) {
            surfaceTemperatureInput = gridPool[i].data;
        }
    }
}

// Decides for this class whether a cell takes part. The null tests come first so that a missing
// zone grid or a row without data counts as outside instead of being dereferenced. The storage
// section reader and writer rely on it for giving the same cells in the same order.
bool schneemodellklasse::ZoneCell(int r, int c) const {
    return zoneGrid != nullptr && zoneGrid[r] != nullptr && zoneGrid[r][c] != nodataValue;
}

// Creates a grid for the rows first to last and all columns, fills it by zone membership and puts
// it into the pool under the given name.
double** schneemodellklasse::RegisterOwnGrid(const std::string& poolName, const GridOutput& output,
                                             long first, long last, double insideValue,
                                             double outsideValue) {
    double** data = matrix(first, last, 1, ncols, nrows);
    for (long r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            data[r][c] = ZoneCell(static_cast<int>(r), c) ? insideValue : outsideValue;
        }
    }
    const int index = NextFreeIndex();
    // The row range is kept with the pointer because ReleaseModule has to free the matrix with the
    // same bounds it was created with.
    ownedGrids.push_back({data, index, first, last});
    RegisterGrid(index, output.file, data, nullptr, 1, poolName, output.writeCode, first, last);
    return data;
}

// The counterpart of RegisterOwnGrid for a grid that starts from a file. The name in output is
// both the file read here and the name it is registered with. The grid covers rows 1 to nrows,
// whatever the state rows are.
double** schneemodellklasse::ReadOwnGrid(const std::string& poolName, const GridOutput& output,
                                         bool fillHoles) {
    double** data = nullptr;
    ReadGrid(output.file, &data, fillHoles ? 1 : 0, true, true, 0.0, true, true, false);
    const int index = NextFreeIndex();
    ownedGrids.push_back({data, index, 1, nrows});
    RegisterGrid(index, output.file, data, nullptr, 1, poolName, output.writeCode, 1, nrows);
    return data;
}

// Creates the grids that carry the snow cover from step to step and those that take the results of
// a step. Only the states can come from files; slide and result grids start at 0 in each run.
void schneemodellklasse::BuildStateGrids() {
    const double nd = nodataValue;
    const bool read = storageReadMode == 1;
    // Picks the source for each state: the file in read mode 1, otherwise 0 inside the zones and
    // nodata outside.
    const auto state = [&](const char* poolName, const GridOutput& output) {
        if (read) return ReadOwnGrid(poolName, output, true);
        return RegisterOwnGrid(poolName, output, firstStateRow, lastStateRow, 0.0, nd);
    };
    snowStorageSolid = state("snowstorage_solid", solidGrid);
    snowStorageLiquid = state("snowstorage_liquid", liquidGrid);
    snowStorageTotal = state("snow_storage_total", totalGrid);
    // Only grids from files need this check, since fresh ones hold just 0 or nodata. The first
    // storage with an impossible cell is logged with its file and pool name and ends the set-up.
    if (read) {
        const std::pair<double**, const GridOutput*> storages[] = {{snowStorageSolid, &solidGrid},
                                                                   {snowStorageLiquid, &liquidGrid},
                                                                   {snowStorageTotal, &totalGrid}};
        const char* poolNames[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total"};
        for (int k = 0; k < 3; ++k) {
            const auto cell = FindImpossibleCell(storages[k].first, nrows, ncols, nd, 0.0,
                                                 std::numeric_limits<double>::infinity());
            if (!cell) continue;
            LogImpossibleCell(log, storages[k].second->file, poolNames[k], *cell,
                              "a snow storage is not below 0");
            throw kSnowStateGridFailure;
        }
    }
    daysSnow = state("days_snow", snowDaysGrid);
    snowAge = state("snow_age", snowAgeGrid);
    if (IsEnergyBalanceMethod(snowMethod)) {
        const auto temperature = [&](const char* poolName, const GridOutput& output) {
            // A nodata temperature is a cell without a snow pack temperature
            // yet; it stays so, as in the run that wrote the grid.
            if (read) return ReadOwnGrid(poolName, output, false);
            // Fresh temperatures start as nodata inside the zones too, because 0 would be a valid
            // temperature and could not mark a missing one.
            return RegisterOwnGrid(poolName, output, firstStateRow, lastStateRow, nd, nd);
        };
        snowTemp = temperature("snowtemp", snowTempGrid);
        surfTemp = temperature("surftemp", surfTempGrid);
    }
    if (IsSlideMethod(snowMethod)) {
        // Needs the slope grid from LookUpInputs and the elevation grid from Construct, so both
        // must have been set.
        BuildSlideOrder();
        inputMass =
            RegisterOwnGrid("input_mass", inputMassGrid, firstStateRow, lastStateRow, 0.0, nd);
        mobileMass =
            RegisterOwnGrid("mobile_mass", mobileMassGrid, firstStateRow, lastStateRow, 0.0, nd);
        deposition =
            RegisterOwnGrid("deposition", depositionGrid, firstStateRow, lastStateRow, 0.0, nd);
    }
    // The result grids cover firstRow to lastRow even for the slide methods, where the state grids
    // above span the whole grid.
    snowFraction = RegisterOwnGrid("snow_fraction", snowGrid, firstRow, lastRow, 0.0, nd);
    rainFraction = RegisterOwnGrid("rain_fraction", rainGrid, firstRow, lastRow, 0.0, nd);
    snowcoverOutflow =
        RegisterOwnGrid("snowcover_outflow", outflowGrid, firstRow, lastRow, 0.0, nd);
    meltFromSnowcover =
        RegisterOwnGrid("melt_from_snowcover", meltOnlyGrid, firstRow, lastRow, 0.0, nd);
}

namespace {

// A cell's position together with its elevation, so that the position survives the sorting.
struct ElevationRecord {
    int row;
    int column;
    double elevation;
};

}  // namespace

// "max_deposition" and the order grids that walk the cells from the highest
// down; among equal elevations the cell later in row-major order comes first.
void schneemodellklasse::BuildSlideOrder() {
    const double nd = nodataValue;
    // A grid already in the pool takes precedence and is used as it is; the slope and factor
    // settings are then not used here. It stays with its owner and is not freed by this module.
    if (const int i = FindGrid("max_deposition", false); i != 0) {
        maxDeposition = gridPool[i].data;
    } else {
        if (maxDepositionSlope == 0.0) {
            log << "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: "
                << maxDepositionSlope << "[end-entry]";
            throw kSnowDepositionSlope;
        }
        maxDeposition = RegisterOwnGrid("max_deposition", GridOutput{}, 1, nrows, 0.0, nd);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!ZoneCell(r, c)) continue;
                // Falls linearly with the slope, from the full factor on flat ground to 0 at the
                // maximum slope. With factor 2, maximum slope 60 and a cell slope of 15, the
                // result is 2 * (1 - 0.25) = 1.5.
                maxDeposition[r][c] =
                    maxDepositionFactor * (1.0 - slopeAngle[r][c] / maxDepositionSlope);
            }
        }
    }
    // Together these two grids form a list: the n-th zone cell in row-major order holds the row
    // and the column of the n-th highest cell, not its own. Cells outside the zones stay nodata.
    elevOrderRow = RegisterOwnGrid("elev_order_row", GridOutput{}, 1, nrows, nd, nd);
    elevOrderCol = RegisterOwnGrid("elev_order_col", GridOutput{}, 1, nrows, nd, nd);
    std::vector<ElevationRecord> records;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (ZoneCell(r, c)) records.push_back({r, c, elevationGrid[r][c]});
        }
    }
    // Sorted upwards and then read from the back. For the elevations A 500, B 700, C 500 the
    // sorted order is A, C, B and the walk is B, C, A. A stable downward sort would give B, A, C
    // and so change the order among equal cells.
    std::stable_sort(records.begin(), records.end(),
                     [](const ElevationRecord& a, const ElevationRecord& b) {
                         return a.elevation < b.elevation;
                     });
    // The records were collected with the same ZoneCell test as this loop uses, so there is
    // exactly one record for each cell visited and the iterator does not run past the end.
    auto next = records.rbegin();
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!ZoneCell(r, c)) continue;
            elevOrderRow[r][c] = next->row;
            elevOrderCol[r][c] = next->column;
            ++next;
        }
    }
}

// --- Coupling with the run -------------------------------------------------------

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
    if (IsOn()) radiationCorrection = grid;
}

// Hands out the solid storage only, not the total; the result is null when the module is off, so
// callers must test it.
double** schneemodellklasse::GetSnowStorageGrid() { return IsOn() ? snowStorageSolid : nullptr; }

// Valid methods start at 1, so 0 clearly means that the module is off.
int schneemodellklasse::GetSnowMethod() const { return IsOn() ? snowMethod : 0; }

// The flag follows each call, but the input grid is chosen once: after the first successful call
// waterInput is set and later calls keep it.
void schneemodellklasse::SelectInputGrid(bool interceptionFirst) {
    if (!IsOn()) return;
    interceptionBeforeSnow = interceptionFirst;
    if (waterInput != nullptr) return;
    // Only the first two names are real choices; the third fills the remaining argument. Without
    // interception before the snow, precipitation is the one name accepted.
    const int index = interceptionFirst ? RequireAnyOfThreeGrids("throughfall0", "precipitation",
                                                                 "ungueltiger_Name")
                                        : RequireGrid("precipitation");
    waterInput = gridPool[index].data;
    waterInputName = gridPool[index].name.value_or("");
}

// The base class goes first, because it sets up the tracer states that the loop below completes
// with their input fluxes. Its error is passed on and skips the loop.
void schneemodellklasse::InitTracers(int& error, int count, tracerclass* definitions,
                                     StatisticsRegistryEntry* registry, int registrySize) {
    error = 0;
    if (flowControl == 0) return;
    teilmodellklasse::InitTracers(error, count, definitions, registry, registrySize);
    if (error != 0) return;
    error = ModuleConstructionError([&] {
        // Tracers count from 1. For tracer 2 the accepted names are concflux_tracer_2_irrigation
        // and concflux_tracer_2_input; the third argument is a filler.
        for (int j = 1; j <= tracerCount; ++j) {
            char first[64];
            char second[64];
            std::snprintf(first, sizeof first, "concflux_tracer_%1d_%s", j, "irrigation");
            std::snprintf(second, sizeof second, "concflux_tracer_%1d_%s", j, "input");
            tracerStates[static_cast<std::size_t>(j)].inputFlux =
                gridPool[RequireAnyOfThreeGrids(first, second, "!!_no_entry_!!")].data;
        }
    });
}

// Uses the same condition as InitTracers, so the base class frees tracers only where it was asked
// to create them.
void schneemodellklasse::FreeTracers() {
    if (flowControl != 0) teilmodellklasse::FreeTracers();
}

// Reads how the model treats lakes from a section of its own, opening the control file again since
// Construct has closed it. Without a lake grid the method returns before touching the file, and
// lakeFlowControl keeps its value.
void schneemodellklasse::ReadLakeModelSection(const char* sectionName) {
    if (FindGrid("lake_codes", false) == 0) {
        log << "INFO: no LAKE-grid was found in " << name << "\n"
            << "Lake modelling is switched off for " << name << "."
            << "[end-entry]";
        return;
    }
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    try {
        FindSection(sectionName, true);
        ReadControlValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ");
        if (lakeFlowControl < 0) lakeFlowControl = 0;  // below 0 is off
        // Response units switch lake modelling off whatever the file says. The ponding grid is
        // then neither looked up nor required.
        if (responseUnitFlag != 0) {
            lakeFlowControl = 0;
        } else if (lakeFlowControl != 0) {
            lakeCodes = gridPool[FindGrid("lake_codes", false)].data;
            // Either of two pool names will do, with ponding_storage tried first. If lakes are on
            // and neither exists, the set-up ends with an error.
            int pond = FindGrid("ponding_storage", false);
            if (pond == 0) pond = FindGrid("ponding_storage_top", false);
            if (pond == 0) {
                log << "FATAL: \n\n=======================================\n"
                    << "!!!! ERROR !!!! \n\n"
                    << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                    << "\nboth grids as well as the MAXPOND grid must be present."
                    << "\n\n=======================================\n"
                    << "[end-entry]";
                throw kModuleControlFileOpen;
            }
            pondingStorage = gridPool[pond].data;
        }
    } catch (...) {
        CloseControlFile();
        throw;
    }
    // The member is cleared before closing, because a stream must not be used again after fclose,
    // even if that fails. The exception below then leaves no stale pointer behind.
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath
            << "after reading initialization method for " << sectionName << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

// Part of the start of a run: besides storing the pointer it sets initialized, without which
// ReleaseModule writes no storage section.
void schneemodellklasse::SetSubbasinRunoff(double** runoff) {
    if (!IsOn()) return;
    subbasinRunoff = runoff;
    initialized = 1;
}

void schneemodellklasse::FlushBuffers() {
    if (!IsOn()) return;
    for (Statistics* s : StepStatistics()) s->file->FlushBuffer();
    for (ModuleTracerState& t : tracerStates) {
        if (t.statistics) t.statistics->FlushBuffer();
    }
}

// Passes the action to the statistics in the order of StepStatistics and then to the tracers'
// statistics. Entries without a file are skipped.
void schneemodellklasse::HandleRowBuffers(RowBufferAction action) {
    if (!IsOn()) return;
    for (Statistics* s : StepStatistics()) {
        if (s->file) s->file->HandleRows(action);
    }
    for (ModuleTracerState& t : tracerStates) {
        if (t.statistics) t.statistics->HandleRows(action);
    }
}

// The module's statistics in their fixed order (those of its method only).
std::vector<schneemodellklasse::Statistics*> schneemodellklasse::StepStatistics() {
    // The first eight are listed without a test because BuildStatistics opens them for each
    // method. The method-dependent ones and the thaw depth are added only if their file exists.
    std::vector<Statistics*> list = {&outflowStats, &meltOnlyStats, &storageStats, &snowDaysStats,
                                     &snowAgeStats, &snowStats,     &rainStats,    &albedoStats};
    for (Statistics* s :
         {&snowTempStats, &surfTempStats, &inputMassStats, &mobileMassStats, &depositionStats}) {
        if (s->file) list.push_back(s);
    }
    for (Statistics* s : GlacierStatistics()) list.push_back(s);
    if (thawDepthStats.file) list.push_back(&thawDepthStats);
    return list;
}

// Takes down in an order that keeps everything valid while it is still needed: the storage section
// is written first, while the state vectors are still filled. The base class comes last and is
// also called when the module is off.
void schneemodellklasse::ReleaseModule() {
    if (IsOn()) {
        if (initialized != 0) WriteStorageSection(storageAppend);
        for (Statistics* s : StepStatistics()) {
            // Finish comes before the file object is destroyed, and the zone records are cleared
            // only after that, because the object was given a pointer to them.
            s->file->Finish();
            s->file.reset();
            s->zones.clear();
        }
        // Goes backwards, so the grid created last is released first. Each pool entry is released
        // before its matrix is freed, so that the pool does not refer to freed memory.
        for (auto it = ownedGrids.rbegin(); it != ownedGrids.rend(); ++it) {
            ReleaseGrid(it->index);
            FreeMatrix(it->data, it->firstRow, it->lastRow, 1, ncols);
        }
        ownedGrids.clear();
        if (firnStack != nullptr) FreeMatrix3D(firnStack, firnStackFirstRow, firnStackLastRow);
        firnStack = nullptr;
        glacierList.clear();
        glacierIndexMap.clear();
    }
    teilmodellklasse::ReleaseModule();
}

// --- Seasonal factors ---------------------------------------------------------------

double schneemodellklasse::SeasonalMeltFactor(long day, long month) const {
    return rmfMean + rmfAmplitude * snow::SeasonalSine(static_cast<int>(day),
                                                       static_cast<int>(month),
                                                       daysPerMonth.data());
}

// The same curve as SeasonalMeltFactor, with the mean and amplitude for ice; the next method does
// it for snow.
double schneemodellklasse::SeasonalIceRadiationFactor(long day, long month) const {
    return aIceMean + aIceAmplitude * snow::SeasonalSine(static_cast<int>(day),
                                                         static_cast<int>(month),
                                                         daysPerMonth.data());
}

double schneemodellklasse::SeasonalSnowRadiationFactor(long day, long month) const {
    return aSnowMean + aSnowAmplitude * snow::SeasonalSine(static_cast<int>(day),
                                                           static_cast<int>(month),
                                                           daysPerMonth.data());
}

double schneemodellklasse::SaturationVapourPressureIce(double t) const {
    return snow::CombinationVapourPressure(t);
}
