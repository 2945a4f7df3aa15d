/*
 * Gives sub-models a common life cycle around one section of the control file. The constructor
 * copies the run's values into the object. The derived constructor then has the section header
 * read, which settles the switch and the time step and leaves the file open for the module's own
 * lines. Tracer set-up and the per-step call build on that state: the decay factor needs the time
 * step, and the daylight split needs the date recorded for the step. Failures travel as thrown
 * integer codes, which tracer set-up turns into a returned code.
 */
#include "framework/modules/teilmod.h"

#include <cmath>
#include <cstdio>
#include <iomanip>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/run_files.h"
#include "framework/tracerclass.h"
#include "framework/zonalstatistic.h"

namespace {

// The pointer refers to the text held by the optional, so it is valid only while that optional
// lives unchanged.
const char* OrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

// With a null zone index `active` stays false and neither the run's values nor the name are
// stored, so ReadModuleSection returns at once unless `withoutZones` is set. The run file record
// is taken before this test and is therefore kept in both cases.
teilmodellklasse::teilmodellklasse(DiagnosticsLog& diagnostics, const std::string& title,
                                   const ModuleArguments& args, int extra)
    : modelobject(diagnostics, args.compiledControlFile, args.unused, args.writeAsciiGrids,
                  args.writeDoubleGrids, OrNull(args.inputDirectory), OrNull(args.outputDirectory),
                  args.instanceCellCounts, args.exchangeList1, args.exchangeList2, 0, nullptr),
      extraFlag(extra),
      runFiles(args.runFiles) {
    if (args.zoneIndex == nullptr) return;
    active = true;
    StoreArguments(args);
    name = title;
}

// Defined here and not in the header, because the unique_ptr in ModuleTracerState needs the
// complete zonalstatistic to delete it. The tracer grids are raw pointers that this destructor
// does not free; FreeTracers does.
teilmodellklasse::~teilmodellklasse() = default;

// The path is added first so that the check already covers it.
void teilmodellklasse::NoteInputFile(const std::string& path) {
    if (runFiles == nullptr) return;
    runFiles->AddInput(path);
    runFiles->Check(log);
}

void teilmodellklasse::ClaimOutputFile(const std::string& what, const std::string& path) {
    if (runFiles == nullptr) return;
    runFiles->AddOutput(what, path);
    runFiles->Check(log);
}

void ClaimStatisticsFile(RunFiles* files, DiagnosticsLog& log, const zonalstatistic& statistics,
                         const std::string& owner, const std::string& what) {
    if (files == nullptr || !statistics.IsEnabled()) return;
    files->AddOutput("(statistics file of " + owner + ": " + what + ")", statistics.FileName());
    files->Check(log);
}

void teilmodellklasse::ClaimStatisticsFile(const zonalstatistic& statistics,
                                           const std::string& what) {
    ::ClaimStatisticsFile(runFiles, log, statistics, name, what);
}

void teilmodellklasse::StoreArguments(const ModuleArguments& args) {
    logInterval = args.outputInterval;
    latitude = args.latitude;
    longitude = args.longitude;
    referenceMeridian = args.referenceMeridian;
    minToIntEnd = args.min_to_int_end;
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodataValue = args.nodata_value;
    selectedZoneCount = args.outputListCount;
    selectedZoneCodes = args.outputListCodes;
    // Element 0 of the list carries the number of selected zones. The write goes into the caller's
    // array, as only the pointer was taken over.
    if (selectedZoneCodes != nullptr) selectedZoneCodes[0] = selectedZoneCount;
    gridPool = args.gridPool;
    zoneIndex = args.zoneIndex;
    zoneTable = args.zoneTable;
    rowColumnRanges = args.rowColumnRanges;
    zoneCount = args.zoneCount;
    maxZoneCode = args.maxZoneCode;
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    modelobject::SetEndDate(args.endYear, args.endMonth, args.endDay, args.endHour);
    timeShift = args.timeShift;
    landuseTable = args.landuseTable;
    soilTable = args.soilTable;
    multilayerTable = args.multilayerTable;
    if (gridPool != nullptr) {
        zoneGrid = gridPool[1].data;
        // The grid is optional. Without it relCellArea is null, and RankSoilModelZones counts
        // every cell with weight 1.0.
        const int area = FindGrid("RelCellArea", false);
        relCellArea = area > 0 ? gridPool[area].data : nullptr;
    }
}

// Leaves the control file open only when the module is switched on; the failures of the search and
// of the header values close it before they go on to the caller.
void teilmodellklasse::ReadModuleSection(bool sectionMustExist, bool withoutZones) {
    if (!active && !withoutZones) return;
    log << "DEBUG: initializing module " << name << "[end-entry]";
    if (!OpenControlFile("r")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kModuleControlFileOpen;
    }
    sectionHeader = "[" + name + "]";
    try {
        // When the section may be missing, an integer failure of this search means "module off":
        // the switch becomes 0 and the time step keeps its earlier value.
        FindSection(sectionHeader, true);
    } catch (int code) {
        CloseControlFile();
        if (sectionMustExist) throw code;
        flowControl = 0;
        return;
    }
    try {
        ReadHeaderValues();
    } catch (int) {
        CloseControlFile();
        throw;
    }
    // ReadHeaderValues has rejected a time step that is not above 0, so the division is defined. A
    // step of 60 minutes gives 24 steps per day.
    stepsPerDay = 1440.0 / timeStep;
    if (flowControl <= 0) CloseSectionFile();
}

// The two values are read in the order they have in the section, so the calls must not be swapped.
// The time step is read and checked even when the switch is 0, so a switched-off module still
// needs a valid one.
void teilmodellklasse::ReadHeaderValues() {
    const std::string& title = name;
    ReadControlValue(controlFile, "%d", &flowControl, "flow control parameter for ");
    // Every module treats a switch below 0 as off.
    if (flowControl < 0) flowControl = 0;
    ReadControlValue(controlFile, "%lf", &timeStep, "time interval for ");
    // Written as a negated comparison so that NaN is rejected too.
    if (!(timeStep > 0.0)) {
        log << "FATAL: error in control file, time interval for " << title
            << " must be greater than 0 minutes (" << timeStep << ")[end-entry]";
        throw kControlFileFailure;
    }
    minToIntEndHours = minToIntEnd / 60.0;
    // Both sides are in hours, and the small margin lets equal values pass despite rounding. With
    // a 60 minute step, a shift of 60 passes (1 against 1.00001), while a shift of 1440 fails (24
    // against 1.00001).
    if (minToIntEndHours > timeStep / 60.0 + 0.00001) {
        log << "FATAL: \n-------- error --------\n\nthe time step " << timeStep
            << " minutes as given in the section for the module " << title
            << " \nis shorter than the parameter min_to_int_end with " << minToIntEnd
            << " minutes\nfrom the [program_output]-section which gives the shift from \nthe "
               "hour entry of meteo-data to the time step end\nthis parameter (the 4-th in "
               "the section [program_output])\nshould be set to 0 if the hour markes the end "
               "of the time step\ne.g. like in \"1984 01 01 24\" for daily time steps -> "
               "parameter set to 0\nand it should set to the variable $time, if the hour "
               "marks the time step start\ne.g. like in \"1984 01 01 00\" for daily time "
               "steps -> parameter set to 1440 or $time\n\n-------- error --------"
            << "[end-entry]";
        throw kModuleTimeStepTooShort;
    }
}

void teilmodellklasse::CloseSectionFile() {
    if (controlFile == nullptr) return;
    std::FILE* closing = controlFile;
    // The member is cleared before fclose, because the stream may not be used again even when
    // closing fails. A later call then finds null and returns.
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kModuleControlFileClose;
    }
}

// Writes only in state 1 and then moves to state 2, so one setting of the state gives one entry.
// The next call finds 2, writes nothing and returns the state to 0.
void teilmodellklasse::ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                 double a4, double a5) {
    if (fpeState != 1) {
        fpeState = 0;
        return;
    }
    log << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
        << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " "
        << "[end-entry]";
    fpeState = 2;
}

double teilmodellklasse::ComputeSolarDeclination(long day, long month) const {
    return solar::Declination(static_cast<int>(day), static_cast<int>(month));
}

double teilmodellklasse::ComputeEquationOfTime(long day, long month) const {
    return solar::EquationOfTime(static_cast<int>(day), static_cast<int>(month));
}

// Latitude and longitude come from the caller, but the reference meridian is the module's own, so
// the hour must refer to that meridian also for a place elsewhere.
double teilmodellklasse::ComputeSolarElevation(long day, long month, double latitudeDeg,
                                               double longitudeDeg, double hour) const {
    return solar::SolarElevation(static_cast<int>(day), static_cast<int>(month), latitudeDeg,
                                 longitudeDeg, referenceMeridian, hour);
}

void teilmodellklasse::ComputeSolarPosition(long day, long month, double& azimuth,
                                            double& elevation, double latitudeDeg,
                                            double longitudeDeg, double hour) const {
    const solar::Position p =
        solar::SolarPosition(static_cast<int>(day), static_cast<int>(month), latitudeDeg,
                             longitudeDeg, referenceMeridian, hour);
    azimuth = p.azimuth;
    elevation = p.elevation;
}

double teilmodellklasse::ComputeIncidenceCosine(double azimuth1, double angle1, double azimuth2,
                                                double angle2) const {
    return solar::IncidenceCosine(azimuth1, angle1, azimuth2, angle2);
}

void teilmodellklasse::ComputeSunriseSunset(long day, long month, double& sunriseHour,
                                            double& sunsetHour, double latitudeDeg,
                                            double longitudeDeg) const {
    const solar::SunTimes t = solar::SunriseSunset(static_cast<int>(day), static_cast<int>(month),
                                                   latitudeDeg, longitudeDeg, referenceMeridian);
    sunriseHour = t.sunrise;
    sunsetHour = t.sunset;
}

// Works on the date members, which TimeStep sets, so that call has to come first in a step. The
// whole split is kept for GetDaylight; only its all-night flag is returned. Hour 10 with minute 30
// enters as 10.5.
int teilmodellklasse::ComputeDaylightFraction() {
    // A step shorter than an hour ends its own part of the hour.
    const double hour = static_cast<double>(stepHour) + static_cast<double>(stepMinute) / 60.0;
    daylight =
        solar::DaylightFraction(static_cast<int>(stepDay), static_cast<int>(stepMonth), hour,
                                timeStep, minToIntEndHours, latitude, longitude, referenceMeridian);
    return daylight.allNight;
}

// c is the weight of a, and d the weight of b: a = 2, b = 4, c = 1, d = 3 gives (12 + 2) / 4 =
// 3.5.
double teilmodellklasse::ComputeWeightedMean(double a, double b, double c, double d) const {
    return c + d == 0.0 ? 0.0 : (b * d + a * c) / (c + d);
}

// For a = 6, b = 3, c = 1 the result is 18 / 2 = 9.
double teilmodellklasse::ComputeScaledRatio(double a, double b, double c) const {
    return b == c ? 0.0 : a * b / (b - c);
}

namespace {

// "<path><name:3><module:5>.<extension:3>", the name of a tracer's files.
std::string TracerFileName(const tracerclass& tracer, const std::string& module,
                           const std::string& extension) {
    // Longer parts are cut and shorter ones kept whole: name "tracer1", module "soilmodel" and
    // extension "stat" give "trasoilm.sta" after the path. Tracers sharing a path need names that
    // differ in the first three characters to get separate files.
    return tracer.path + tracer.name.substr(0, 3) + module.substr(0, 5) + "." +
           extension.substr(0, 3);
}

}  // namespace

// Tracers count from 1, so element 0 of the states stays unused. Clearing the list does not
// release grids, so FreeTracers has to run before a second call. A failure stops the loop, and
// tracers already set up keep their state.
void teilmodellklasse::InitTracers(int& error, int count, tracerclass* definitions,
                                   StatisticsRegistryEntry* registry, int registrySize) {
    tracerCount = count > 0 ? count : 0;
    tracerDefinitions = definitions;
    tracerStates.clear();
    tracerStates.resize(static_cast<std::size_t>(tracerCount) + 1);
    error = ModuleConstructionError([&] {
        for (int j = 1; j <= tracerCount; ++j) InitTracer(j, registry, registrySize);
    });
}

// Statistics, storage grid and flux grid of tracer j (definitions 1..count).
void teilmodellklasse::InitTracer(int j, StatisticsRegistryEntry* registry, int registrySize) {
    tracerclass& tracer = tracerDefinitions[j];
    ModuleTracerState& state = tracerStates[static_cast<std::size_t>(j)];
    // The factor is the share left after one step, so the time step must have been read before.
    // With a step of 1440 minutes and a half_time of 1 it is exp(-0.693), about 0.5, which shows
    // that half_time counts days.
    if (tracer.radioactive == 1 && tracer.half_time > 0.0) {
        tracer.decayFactor =
            std::exp(-(timeStep / 60.0 / 24.0) / (1.442695041111 * tracer.half_time));
    }
    state.zones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    // Codes and area shares are copied into the tracer's own records, record 0 included; the other
    // fields keep their defaults.
    for (int k = 0; k <= zoneCount && zoneTable != nullptr; ++k) {
        state.zones[k].code = zoneTable[k].code;
        state.zones[k].relativeArea = zoneTable[k].relativeArea;
    }
    state.statisticsFile = TracerFileName(tracer, name, tracer.statext);
    // The claim comes before the statistics object exists, so the path is built by the static
    // function instead of being asked from the object.
    if (tracer.statcode > 1000) {
        ClaimOutputFile(
            "(statistics file of tracer " + tracer.name + ")",
            zonalstatistic::FilePath(state.statisticsFile,
                                     outputDirectory ? outputDirectory->c_str() : nullptr));
    }
    int statisticsError = 0;
    state.statistics = std::make_unique<zonalstatistic>(
        statisticsError, log, registry, registrySize, relCellArea, nrows, ncols, state.zones.data(),
        zoneCount, tracer.statcode, 99, state.statisticsFile,
        outputDirectory ? outputDirectory->c_str() : nullptr, selectedZoneCount, selectedZoneCodes);
    // The constructor reports failure through its argument. Throwing the code ends the set-up and
    // lets InitTracers return it.
    if (statisticsError != 0) throw statisticsError;
    const std::string description =
        "tracer concentration for tracer " + std::to_string(j) + " (" + tracer.name + ") ";
    state.statistics->WriteHeader(description, name, registry, registrySize);

    state.storageFile = TracerFileName(tracer, name, tracer.gridext);
    // Each lookup is followed by the registration of its grid before the next lookup starts. Keep
    // these pairs together, so that the second search sees the first entry as taken.
    const auto freeEntry = [this] {
        const int index = FindFreeGridIndex();
        if (index > kMaxGridIndex) {
            log << "FATAL: no free grid left. Please contact the author to set the number of "
                   "available grids to a larger value "
                << 1000 << "[end-entry]";
            throw kPoolFullFailure;
        }
        return index;
    };
    state.concstorIndex = freeEntry();
    if (storageReadMode == 1) {
        ReadGrid(state.storageFile, &state.concstor, 0, true, true, 0.0, false, true, false);
    } else {
        state.concstor = matrix(1, nrows, 1, ncols, 0);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // A cell without a zone gets nodata, a zone cell starts at 0. If the zone grid or
                // one of its rows is null, all cells concerned become nodata.
                const bool zoneCell =
                    zoneGrid != nullptr && zoneGrid[r] != nullptr && zoneGrid[r][c] > nodataValue;
                state.concstor[r][c] = zoneCell ? 0.0 : nodataValue;
            }
        }
    }
    // The pool name contains tracer number and module name, which keeps the grids of different
    // tracers and modules apart.
    RegisterGrid(state.concstorIndex, state.storageFile, state.concstor, nullptr, 1,
                 "concstor_tracer_" + std::to_string(j) + "_" + name, tracer.gridcode, 1, nrows);
    state.concfluxIndex = freeEntry();
    state.concflux = matrix(1, nrows, 1, ncols, 0);
    RegisterGrid(state.concfluxIndex, state.storageFile, state.concflux, nullptr, 1,
                 "concflux_tracer_" + std::to_string(j) + "_" + name, 0, 1, nrows);
}

// The checks let this run after an incomplete set-up and skip the unused element 0. Pool entries
// are released before their matrices are freed, so that no entry points to freed memory. The
// bounds must equal those used for the allocation.
void teilmodellklasse::FreeTracers() {
    for (ModuleTracerState& state : tracerStates) {
        if (state.concstorIndex > 0) ReleaseGrid(state.concstorIndex);
        if (state.concfluxIndex > 0) ReleaseGrid(state.concfluxIndex);
        if (state.concstor != nullptr) FreeMatrix(state.concstor, 1, nrows, 1, ncols);
        if (state.concflux != nullptr) FreeMatrix(state.concflux, 1, nrows, 1, ncols);
        if (state.statistics) state.statistics->Finish();
    }
    tracerStates.clear();
    tracerCount = 0;
}

// A switched-off module keeps its previous date, as it returns before the members are set.
void teilmodellklasse::TimeStep(long hour, long day, long month, long year) {
    if (flowControl <= 0) return;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // An interval below 1 is taken as 1, so that no progress line divides by 0.
    const long interval = logInterval < 1 ? 1 : logInterval;
    // The shift is cut to whole hours. With an interval of 24 and a shift of 1 hour, hour 23 gives
    // 24 and writes the line, while hour 12 gives 13 and does not.
    const long shifted = hour + static_cast<long>(minToIntEndHours);
    if (interval == 1 || shifted % interval == 0) {
        log << std::setw(20) << name << " " << day << "." << month << "." << year << " " << hour
            << ". h "
            << "(time of meteo data)"
            << "[end-entry]";
    }
}
