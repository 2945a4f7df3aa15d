/*
 * Carries one control file through its whole run: set-up, time loop and release. init() allocates
 * the grid pool, builds the set-up object, the interpolators and then the modules, which share
 * data through the pool and through grids handed from one to another. run() repeats Step() until
 * an input ends, and every step calls the modules in a fixed order on the date of the first input.
 * Ctrl-C sets a state that is looked at when the next step begins. ClearMemory() must follow a
 * completed run, since it writes the remaining buffers and the storage sections before the objects
 * go. Failures travel as integer codes that are logged and thrown on.
 */
#include "app/modappli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <istream>
#include <new>

#include "framework/pool_output.h"

// The run that Ctrl-C acts on, or null between runs. It does not own the object and is changed
// through SetCurrentApplication.
ModellApplication* currentApplication = nullptr;

// Links and unlinks run and handler in opposite orders: a new run is stored before the handler
// gets its state address, an ending one loses the handler's link first.
void SetCurrentApplication(ModellApplication* application) {
    // The handler's link goes first when a run ends, so that it never
    // writes into a run that is being deleted.
    if (application == nullptr) SetCtrlCTarget(nullptr);
    currentApplication = application;
    if (application != nullptr) SetCtrlCTarget(application->CtrlCStateAddress());
}

namespace {

// The numbers offered here must agree with the menu constants below, which the switch in
// HandleCtrlCMenu compares the answer with.
constexpr const char* kMenuText =
    "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
    "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers "
    "and go on with simulation\n\nchoose one of the above options: ";

// Ctrl-C menu options.
constexpr int kContinue = 0;
constexpr int kCancelAfterStep = 1;
constexpr int kCancelNow = 2;
constexpr int kFlushAndContinue = 3;
// Ctrl-C states beyond the menu options.
constexpr int kCtrlCPressed = 1;
// Replaces the answer 1 once the cancel has been arranged. The answer itself equals kCtrlCPressed,
// so leaving it would open the menu again at the next step.
constexpr int kEndWithThisStep = 99;
// Failure codes of the run.
constexpr int kCodeUsage = 2;
constexpr int kCodeControlFileOpen = 28;
constexpr int kStorageWriteFailure = 64;
constexpr int kCodeManualKill = 98;
constexpr int kCodePoolFull = 12;
// The registry size every constructor receives.
constexpr int kStatisticsRegistrySize = 200;

// Calls the operation on the object itself, or does nothing when the pointer is null. Loops over
// modules can thus run on a set that was built in part.
template <class Object, class Operation>
void IfPresent(const std::unique_ptr<Object>& object, Operation operation) {
    if (object) operation(*object);
}

}  // namespace

// Prepares the run for the argument at controlFileIndex, which must be a valid position in
// arguments. Integer failures are logged and thrown on, while other exceptions pass through
// without the message.
void ModellApplication::init(DiagnosticsLog* diagnostics, int argumentCount, char** arguments,
                             int controlFileIndex) {
    // Every member starts zero or null: a run object serves one control file.
    logger = diagnostics;
    DiagnosticsLog& out = *logger;
    try {
        out << "file "
            << "modappli"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        ctrlCState = 0;
        finished = 0;
        if (argumentCount < 2) {
            out << "FATAL: \nusage: quelmovcz<32|64> <1.cntrl-file> [<2.cntrl-file> ... "
                   "[n.cntrl-file]] [-diagfile:<diagnostics_file> "
                   "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"
                << "[end-entry]";
            throw kCodeUsage;
        }
        controlFile = arguments[controlFileIndex];
        if (controlFile.size() > kMaxPathLength) {
            out << "FATAL: control file name longer than 1200 characters: " << controlFile
                << "[end-entry]";
            throw kCodeControlFileOpen;
        }
        // The order is binding: the set-up object needs the pool, the interpolators need the
        // settings it reads, and the modules need both the settings and the interpolators.
        AllocateGridPool();
        BuildSetup();
        BuildInterpolators();
        BuildModules();
        // The pool grids the modules registered write in the time loop.
        AddPoolOutputs(runFiles, *setup, gridPool.data(), settings.DefaultOutputDirectory, 1);
        // Stands after the last registration, so that the check covers the outputs of all modules
        // and of the pool.
        runFiles.Check(out);
        // Set last: ClearMemoryUnchecked flushes buffers when this is 1 and otherwise switches the
        // writing off.
        initialized = 1;
    } catch (int code) {
        out << "FATAL: exceptions in ModellApplication::init() caught!"
            << "[end-entry]";
        throw code;
    }
}

// Flushes nothing. After ClearMemory the pointers are already null and the resets do nothing;
// after a failure this is where the objects are released. The routing goes before the soil model
// because its arguments point into that model's zone tables.
ModellApplication::~ModellApplication() {
    // Modules may look grids up while they are destroyed; the pool goes last.
    for (auto& interpolator : interpolators) interpolator.reset();
    tracerSetup.reset();
    routingModel.reset();
    soilModel.reset();
    interceptionModel.reset();
    snowModel.reset();
    evapotranspiration.reset();
    radiationCorrection.reset();
    regionalSuperposition.reset();
    precipitationCorrection.reset();
    specialOutput.reset();
    setup.reset();
}

// Turns an exhausted allocation into an integer code, the kind of failure that init() catches and
// logs.
void ModellApplication::AllocateGridPool() {
    try {
        // Records 1..1000 start with level count 1, step count 1, period
        // count and counter -1, persistent and read code 1.
        gridPool = std::vector<GridPoolEntry>(kGridPoolSize);
    } catch (const std::bad_alloc&) {
        *logger << "FATAL: no free grid found in memory(1) \n"
                << "[end-entry]";
        throw kMatrixFailure;
    }
}

// Builds the set-up object, runs its staged initialisation to the end and
// takes over the run settings.
void ModellApplication::BuildSetup() {
    // Constructors report failure through this variable, not by an exception, so it has to be
    // tested before the object is used.
    int error = 0;
    setup = std::make_unique<defaultini>(error, *logger, controlFile, statisticsRegistry.Entries(),
                                         kStatisticsRegistrySize, 1, gridPool.data());
    if (error != 0) throw error;
    // The diagnostics file is open already; no output of the run may go there.
    runFiles.AddOutput("(diagnostics file)", logger->FileName());
    setup->SetRunFiles(&runFiles);
    // The set-up object works in stages and sets done itself; the loop has no other way out except
    // a thrown failure.
    bool done = false;
    while (!done) setup->RunSetupStep(done);
    setup->CreateGridStatistics();
    // The settings are copied out after the last stage. Everything built later reads this copy.
    setup->GetRunSettings(settings);
    compiledControlFile = settings.compiledControlFile;
    setup->SetInitialized(1);
    // The arguments hold a plain pointer to the pool's first record, so the pool must not be
    // resized while a module exists.
    moduleArguments = MakeModuleArguments(settings, gridPool.data());
    moduleArguments.runFiles = &runFiles;
}

// One interpolator per meteorological input, each registering its result
// grid in the first unnamed pool record.
void ModellApplication::BuildInterpolators() {
    // With at least one input the search below overwrites this value; it remains when there are
    // none.
    nextGridIndex = settings.gridCount + 2;
    interpolators.clear();
    // Inputs count from 1, so slot 0 exists but stays null.
    interpolators.resize(static_cast<std::size_t>(settings.meteoCount) + 1);
    for (int i = 1; i <= settings.meteoCount; ++i) {
        nextGridIndex = 0;
        // The search starts at record 1 for every input and stops at the first one without a name.
        // The interpolator built below names its record, which is why the next search moves past
        // it.
        for (int k = 1; k <= kMaxGridIndex && nextGridIndex == 0; ++k) {
            if (!gridPool[k].name) nextGridIndex = k;
        }
        if (nextGridIndex == 0) {
            *logger << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!\n"
                    << "[end-entry]";
            throw kCodePoolFull;
        }
        int error = 0;
        interpolators[i] = std::make_unique<meteointerpol>(
            error, *logger, statisticsRegistry.Entries(), kStatisticsRegistrySize,
            settings.meteoNames[i], moduleArguments, nextGridIndex);
        interpolators[i]->SetSearchRadiusWarnings(settings.searchRadiusWarnings);
        // Converts minutes to hours: 30 becomes 0.5.
        interpolators[i]->SetIntervalEndShift(settings.min_to_int_end / 60.0);
        interpolators[i]->SetInitialized(1);
    }
}

// Constructs the modules in their fixed order and wires them: later modules
// find in the pool what earlier ones registered.
void ModellApplication::BuildModules() {
    DiagnosticsLog& out = *logger;
    StatisticsRegistryEntry* registry = statisticsRegistry.Entries();
    const ModuleArguments& args = moduleArguments;
    int error = 0;
    // Reads error by reference, so one lambda serves all the constructor calls and ends the build
    // with the code that was reported.
    const auto check = [&error] {
        if (error != 0) throw error;
    };
    tracerSetup = std::make_unique<tracer_ini_class>(
        error, out, settings.compiledControlFile, unreadInt, tracerCount, tracers,
        settings.WriteAsciiGrids, settings.WriteDoubleGrids, settings.InitialStateDirectory,
        settings.DefaultOutputDirectory, settings.instanceCellCounts, settings.exchangeList1,
        settings.exchangeList2, 0, nullptr);
    check();
    // Whatever the tracer section defines, the modules receive no tracer.
    tracerCount = 0;
    tracerSetup->SetInitialized(1);
    regionalSuperposition = std::make_unique<RegionalSuperposition>(
        error, out, registry, kStatisticsRegistrySize, args, settings.regionCount,
        settings.maxRegionCode, settings.regionIndex);
    precipitationCorrection =
        std::make_unique<precicorrclass>(error, out, interpolators, settings.meteoNames, args,
                                         settings.meteoCount, settings.regionCount);
    check();
    // The same condition decides in Step() whether CorrectGrids is called. The two have to stay in
    // agreement, or grids would be corrected without having been prepared.
    if (regionalSuperposition->GetFlowControl() > 0 || precipitationCorrection->UsesGridInput())
        precipitationCorrection->PrepareGridCorrection();
    precipitationCorrection->SetMaxElevation(setup->GetMaxElevation());
    precipitationCorrection->SetInitialized(1);

    radiationCorrection =
        std::make_unique<expokorrklasse>(error, out, registry, kStatisticsRegistrySize, args);
    check();
    radiationCorrection->SetInitialized(1);
    evapotranspiration = std::make_unique<verdunstungsmodellklasse>(error, out, registry,
                                                                    kStatisticsRegistrySize, args);
    check();
    evapotranspiration->LinkSoilStorageGrids();
    evapotranspiration->SetRadiationCorrectionGrid(
        radiationCorrection->GetRadiationCorrectionGrid());
    snowModel =
        std::make_unique<schneemodellklasse>(error, out, registry, kStatisticsRegistrySize, args);
    check();
    snowModel->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
    // Evapotranspiration is built before the snow model, so it gets the snow storage grid and
    // method afterwards, and is marked initialised once it has them.
    evapotranspiration->SetSnowStorageGrid(snowModel->GetSnowStorageGrid());
    evapotranspiration->SetSnowMethod(snowModel->GetSnowMethod());
    evapotranspiration->SetInitialized(1);

    interceptionModel = std::make_unique<interzeptionsmodellklasse>(error, out, registry,
                                                                    kStatisticsRegistrySize, args);
    check();
    const bool interceptionOn = interceptionModel->GetFlowControl() > 0;
    // A module that is switched off counts as method 0, whatever its section says. Method 11 moves
    // interception ahead of snow when the module is on, and not when it is off.
    interceptionMethod = interceptionOn ? interceptionModel->GetMethod() : 0;
    interceptionBeforeSnow = interceptionOn && interceptionMethod >= 11;
    // The snow and soil models choose their input by the flag that orders the modules in Step(). A
    // change to one side alone would make them take the wrong module's output.
    snowModel->SelectInputGrid(interceptionBeforeSnow);
    soilModel = std::make_unique<infiltrationsmodellklasse>(error, out, registry,
                                                            kStatisticsRegistrySize, args);
    check();
    soilModel->SelectInputGrid(interceptionBeforeSnow);

    snowModel->InitTracers(error, tracerCount, tracers, registry, kStatisticsRegistrySize);
    check();
    interceptionModel->InitTracers(error, tracerCount, tracers, registry, kStatisticsRegistrySize);
    check();
    interceptionModel->SetInitialized(1);
    soilModel->InitTracers(error, tracerCount, tracers, registry, kStatisticsRegistrySize);
    check();
    soilModel->SetInitialized(1);
    evapotranspiration->ReadLakeModelSection("[lake_model]");
    snowModel->ReadLakeModelSection("[lake_model]");
    // A warm start holds the vegetation parameters and the usable field
    // capacity of the day before its start; the albedo the last step left
    // and, with the cell states read (read mode 1), the last bits of the
    // capacity follow from the storage file.
    const int readMode = soilModel->GetStorageReadMode();
    if (soilModel->GetStorageFileName() != nullptr && readMode != 0) {
        setup->StartVegetationOnTheDayBefore(true);
        soilModel->RestoreFieldCapacity();
    }
    evapotranspiration->ReadStorageSection(soilModel->GetStorageFileName(),
                                           soilModel->GetStorageReadMode());

    // Needs the finished soil model, which supplies the zones, the subbasin runoff and the storage
    // file's name and read mode.
    BuildRouting();
    // With snow switched off the model gets no storage section and is not marked initialised.
    if (snowModel->GetFlowControl() > 0) {
        snowModel->SetSubbasinRunoff(soilModel->GetSubbasinRunoff());
        // The snow module's glacier cells are every module's, and its
        // glacier subbasins the soil model's.
        evapotranspiration->SetGlacierGrid(snowModel->GetGlacierGrid());
        interceptionModel->SetGlacierGrid(snowModel->GetGlacierGrid());
        soilModel->SetGlacierGrids(snowModel->GetGlacierGrid(),
                                   snowModel->GetGlacierSubbasinFlags());
        snowModel->ReadStorageSection(soilModel->GetStorageFileName(),
                                      soilModel->GetStorageReadMode());
        snowModel->SetInitialized(1);
    }
    specialOutput = std::make_unique<SpecialOutputClass>(error, out, registry,
                                                         kStatisticsRegistrySize, args, 1);
    check();
    // Comes last because the step length is asked of the modules built above.
    HandRecordStepToInputs();
}

// The dates of the station records advance by the model time step, the
// step the positions within the hour are counted with.
void ModellApplication::HandRecordStepToInputs() {
    const double step = StepMinutes();
    for (const auto& interpolator : interpolators) {
        if (interpolator) interpolator->SetRecordStep(step);
    }
}

// The routing works on the soil model's own subbasins and starts at the
// start date.
void ModellApplication::BuildRouting() {
    // Works on a copy, so the changed zones and date do not reach the arguments of the other
    // modules.
    ModuleArguments routingArgs = moduleArguments;
    ModuleZones& soilZones = soilModel->GetZones();
    // An empty table is passed as null, since data() of an empty vector need not be null.
    // Otherwise the pointers refer to the soil model's own vectors and hold as long as those are
    // neither resized nor destroyed.
    routingArgs.zoneIndex = soilZones.index.empty() ? nullptr : soilZones.index.data();
    routingArgs.zoneTable = soilZones.table.empty() ? nullptr : soilZones.table.data();
    routingArgs.zoneCount = soilZones.count;
    routingArgs.maxZoneCode = soilZones.largestCode;
    // The end date fields carry the start date here.
    routingArgs.endHour = settings.startHour;
    routingArgs.endDay = settings.startDay;
    routingArgs.endMonth = settings.startMonth;
    routingArgs.endYear = settings.startYear;
    int error = 0;
    routingModel = std::make_unique<abflussmodellklasse>(
        error, *logger, statisticsRegistry.Entries(), kStatisticsRegistrySize, routingArgs,
        soilModel->GetStorageReadMode());
    if (error != 0) throw error;
    routingModel->InitLakeGrids(interceptionBeforeSnow);
    // The lake grids above are set up in either case, while the rest of the wiring is for a
    // routing that is switched on.
    if (routingModel->GetFlowControl() > 0) {
        routingModel->SetSubbasinRunoff(soilModel->GetSubbasinRunoff());
        routingModel->InitRouting();
        routingModel->SetRiverflowTable(nullptr);
        routingModel->ReadStorageSection(soilModel->GetStorageFileName(),
                                         soilModel->GetStorageReadMode());
        routingModel->SetInitialized(1);
    }
}

// The first interpolator's date is the date of the whole step. Without inputs every part becomes
// -9999.
void ModellApplication::ReadMasterDate() {
    if (MeteoCount() >= 1 && interpolators[1]) {
        interpolators[1]->GetCurrentDate(hour, day, month, year);
    } else {
        hour = day = month = year = -9999;
    }
}

// Returns 0 after an ordinary run and 99 after a cancel with menu option 1. A Ctrl-C pressed
// during the last step leaves 1, because no further step opens the menu.
int ModellApplication::run() {
    try {
        while (finished == 0) Step();
        WriteEndOfRunIfDataEnded();
    } catch (int code) {
        // The files then show where the run stopped.
        if (!cancelledWithoutSaving) HandleAllRowBuffers(RowBufferAction::kFlushFinishedSteps);
        *logger << "FATAL: Exception in Modellapplication::run() caught!"
                << "[end-entry]";
        throw code;
    }
    return ctrlCState;
}

void ModellApplication::HandleAllRowBuffers(RowBufferAction action) {
    const auto handle = [action](auto& m) {
        // Marking belongs to a running step, so a failure here is passed on and ends the run.
        if (action == RowBufferAction::kMarkFinishedStep) {
            m.HandleRowBuffers(action);
            return;
        }
        // After a failure every owner writes what it can: a file that cannot
        // take its rows reports that itself, and the run's own failure and
        // code stay the result.
        try {
            m.HandleRowBuffers(action);
        } catch (int) {
        }
    };
    // The radiation and precipitation corrections are not among the owners visited.
    for (int i = 1; i <= MeteoCount(); ++i) IfPresent(interpolators[i], handle);
    IfPresent(regionalSuperposition, handle);
    IfPresent(evapotranspiration, handle);
    IfPresent(snowModel, handle);
    IfPresent(interceptionModel, handle);
    IfPresent(soilModel, handle);
    IfPresent(routingModel, handle);
    IfPresent(specialOutput, handle);
    IfPresent(setup, handle);
}

// Inputs whose data end before the end date end the run early (at steps
// below an hour, before the end hour's last step); the outputs due at the
// end date are written then from what the run has.
void ModellApplication::WriteEndOfRunIfDataEnded() {
    // The step date members still hold the last simulated step: reading the next records moves the
    // interpolators on but not these.
    if (MeteoCount() < 1 || !setup || gridPool.empty()) return;
    // Both conditions are needed below an hour. With 15-minute steps, a run that stops after the
    // third step of the end hour has reached the end date key, yet that step does not end its
    // hour, so the outputs are still written.
    if (setup->DateKey(year, month, day, hour) >= setup->GetEndDateKey() && stepPosition.endsHour)
        return;
    // One warning is enough, so the loop stops at the first input that has finished.
    for (int index = 1; index <= MeteoCount(); ++index) {
        const meteointerpol* interpolator = interpolators[index].get();
        if (interpolator == nullptr || interpolator->IsFinished() == 0) continue;
        *logger << "WARNING: the data of " << interpolator->GetInputName()
                << " end before the end date of [model_time]: the last date simulated is " << day
                << "." << month << "." << year << " " << hour << " h"
                << (stepPosition.endsHour
                        ? std::string()
                        : " (its step at minute " + std::to_string(stepPosition.minute) + ")")
                << ", the end date is " << settings.endDay << "." << settings.endMonth << "."
                << settings.endYear << " " << settings.endHour << " h"
                << "[end-entry]";
        break;
    }
    // Goes through every pool record, whether or not the loop above found a finished input.
    for (int index = 1; index <= kMaxGridIndex; ++index) setup->WritePoolEndOfRun(index);
}

// Simulates one interval: date and position, inputs and their corrections, the modules, the
// outputs, and last the next records. A module sees what earlier ones computed in this step, so
// moving a call changes which values the later ones work with.
void ModellApplication::Step() {
    // Looked at between steps, so a cancel or flush never meets a half computed step.
    if (ctrlCState == kCtrlCPressed) HandleCtrlCMenu();
    // Has to precede the position, which is counted by comparing this date with that of the step
    // before.
    ReadMasterDate();
    SetStepPositionEverywhere();
    const int meteoCount = MeteoCount();
    for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
        meteointerpol* interpolator = interpolators[loopIndex].get();
        // A missing interpolator counts as method 0 and so skips the call below.
        const int method = interpolator ? interpolator->GetInterpolationMethod() : 0;
        if (method == 10 || method == 11) interpolator->ComputeEDR(0);
    }
    const bool superpositionOn =
        regionalSuperposition && regionalSuperposition->GetFlowControl() > 0;
    // Station values have to be corrected before they are interpolated. With superposition on, the
    // correction waits for the combined grids further down. With superposition off and grid input
    // in use, both corrections run.
    if (!superpositionOn)
        IfPresent(precipitationCorrection, [](auto& p) { p.CorrectStationData(); });
    for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
        if (interpolators[loopIndex]) interpolators[loopIndex]->Interpolate(hour, day, month, year);
    }
    IfPresent(regionalSuperposition, [&](auto& r) { r.TimeStep(hour, day, month, year); });
    if (precipitationCorrection && (superpositionOn || precipitationCorrection->UsesGridInput())) {
        precipitationCorrection->CorrectGrids();
    }
    // Set-up grid services run at the evapotranspiration step, or daily when
    // evapotranspiration is off.
    int stepLength = 1440;
    // The default of 1440 minutes is one day. The module's own step replaces it and loses any
    // fraction in the cast.
    if (evapotranspiration && evapotranspiration->GetFlowControl() > 0) {
        stepLength = static_cast<int>(evapotranspiration->GetTimeStep());
    }
    if (setup) {
        setup->ReadPeriodicGrids(hour, day, month, year, stepLength);
        Reached(StepPoint::kBeforeVegetationUpdate);
        // Without a soil model the structure is passed on as it was constructed.
        SoilVegetationGrids soil;
        if (soilModel) soil = soilModel->GetVegetationGrids();
        setup->UpdateVegetationParameters(hour, day, month, year, stepLength, soil.soilStorageOld,
                                          soil.saturatedSoilPartition, soil.inactiveFieldCapacity,
                                          soil.inactiveSoilMoisture);
    }
    Reached(StepPoint::kInputsReady);
    // Written after the corrections, so the result grids contain the corrected values and not the
    // raw interpolation.
    for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
        if (interpolators[loopIndex]) interpolators[loopIndex]->WriteResultGrid();
    }
    IfPresent(regionalSuperposition, [](auto& r) { r.WriteStatistics(); });
    IfPresent(radiationCorrection, [&](auto& r) { r.TimeStep(hour, day, month, year); });
    // The potential rates are computed ahead of interception, snow and soil; the real
    // evapotranspiration follows the soil step below.
    IfPresent(evapotranspiration, [&](auto& e) {
        e.PotentialEvapotranspirationStep(hour, day, month, year);
        e.SnowEvaporationStep(hour, day, month, year);
    });
    // Both branches run the same two modules and differ in their order, which must match the input
    // grids chosen in BuildModules.
    if (interceptionBeforeSnow) {
        IfPresent(interceptionModel, [&](auto& m) { m.TimeStep(hour, day, month, year); });
        Reached(StepPoint::kBeforeSnow);
        IfPresent(snowModel, [&](auto& m) { m.TimeStep(hour, day, month, year); });
    } else {
        Reached(StepPoint::kBeforeSnow);
        IfPresent(snowModel, [&](auto& m) { m.TimeStep(hour, day, month, year); });
        IfPresent(interceptionModel, [&](auto& m) { m.TimeStep(hour, day, month, year); });
    }
    Reached(StepPoint::kBeforeSoil);
    IfPresent(soilModel, [&](auto& m) { m.TimeStep(hour, day, month, year); });
    IfPresent(evapotranspiration,
              [&](auto& e) { e.RealEvapotranspirationStep(hour, day, month, year); });
    // Routing follows the soil step, whose subbasin runoff it was given in BuildRouting.
    IfPresent(routingModel, [&](auto& m) { m.TimeStep(hour, day, month, year); });
    // Runs after the modules, so the grids and statistics written here belong to this step. The
    // statistics values go between the begin and the end call.
    IfPresent(setup, [&](auto& s) {
        s.WriteSetupGrids(hour, day, month, year);
        s.WriteVariableGrids(hour, day, month, year);
        s.BeginStatisticsStep(hour, day, month, year);
        s.AddStatisticsValues(hour, day, month, year);
        s.EndStatisticsStep(hour, day, month, year);
    });
    IfPresent(specialOutput, [&](auto& s) { s.CollectStepValues(hour, day, month, year, 0, 0); });
    // Every output of the step is stored: a failure from here on (reading
    // the next records) keeps this step's rows.
    HandleAllRowBuffers(RowBufferAction::kMarkFinishedStep);
    // Without inputs there is no record to advance the date, so the run consists of this one step.
    if (meteoCount == 0) {
        finished = 1;
        return;
    }
    // Every input is advanced before any is tested, so they stay on a common date when one of them
    // ends.
    for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
        if (interpolators[loopIndex]) interpolators[loopIndex]->ReadNextRecord();
    }
    // The run ends with the step in which the first input ends: the
    // others have no data beyond it to step with.
    for (loopIndex = 1; loopIndex <= meteoCount; ++loopIndex) {
        if (interpolators[loopIndex] && interpolators[loopIndex]->IsFinished() != 0) finished = 1;
    }
}

// Reads character by character, so that a long word is consumed to its end and its tail is not
// taken for the next answer.
int ModellApplication::ReadMenuAnswer() {
    // A stream set in menuInput takes the place of standard input.
    std::istream& in = menuInput != nullptr ? *menuInput : std::cin;
    // One whitespace-delimited word, of which at most 300 characters are
    // kept; end of input counts as 0 (continue).
    std::string answer;
    int c = in.get();
    while (c != std::char_traits<char>::eof() && std::isspace(c)) c = in.get();
    while (c != std::char_traits<char>::eof() && !std::isspace(c)) {
        if (answer.size() < kMaxAnswerLength) answer.push_back(static_cast<char>(c));
        c = in.get();
    }
    // Leading digits are enough, so "3x" gives 3. A word without a number, a leading plus sign or
    // a number too large for int gives 0. A negative number is returned and falls into the menu's
    // default case.
    int number = 0;
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), number);
    static_cast<void>(end);
    return error == std::errc() ? number : 0;
}

// Asks what to do after Ctrl-C and acts on it before the step begins. Option 2 leaves by an
// exception; the other answers return to Step(), which then simulates the interval.
void ModellApplication::HandleCtrlCMenu() {
    // Cleared before the question, so the press that opened the menu is used up.
    ctrlCState = 0;
    *logger << kMenuText << "[end-entry]";
    const int answer = ReadMenuAnswer();
    ctrlCState = answer;
    switch (answer) {
        case kContinue:
            break;
        case kCancelAfterStep:
            for (int i = 1; i <= MeteoCount(); ++i) {
                if (interpolators[i]) interpolators[i]->SetEndToCurrentDate();
            }
            // The members still hold the previous step's date, because Step() opens the menu
            // before it reads the new one. Without this call the modules would end one step too
            // early.
            ReadMasterDate();
            SetEndDateEverywhere();
            ctrlCState = kEndWithThisStep;
            break;
        case kCancelNow:
            *logger << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
                       "[end-entry]";
            // Must be set before the throw: the handler in run() tests it and then skips the flush
            // it otherwise makes after a failure.
            cancelledWithoutSaving = true;
            throw kCodeManualKill;
        case kFlushAndContinue:
            for (int i = 1; i <= MeteoCount(); ++i) {
                if (interpolators[i]) interpolators[i]->FlushBuffers();
            }
            IfPresent(regionalSuperposition, [](auto& m) { m.FlushBuffers(); });
            IfPresent(evapotranspiration, [](auto& m) { m.FlushBuffers(); });
            IfPresent(snowModel, [](auto& m) { m.FlushBuffers(); });
            IfPresent(interceptionModel, [](auto& m) { m.FlushBuffers(); });
            IfPresent(soilModel, [](auto& m) { m.FlushBuffers(); });
            IfPresent(routingModel, [](auto& m) { m.FlushBuffers(); });
            IfPresent(specialOutput, [](auto& m) { m.FlushBuffers(); });
            IfPresent(setup, [](auto& m) { m.FlushBuffers(); });
            ctrlCState = 0;
            break;
        default:
            // Any other number continues the run, as 0 does.
            ctrlCState = 0;
            break;
    }
    // Reached by every answer but 2, so the next Ctrl-C is handled again.
    InstallCtrlCHandler();
}

// The first module that is switched on, in this order, gives the step for the whole run. If
// evapotranspiration is off and snow is on, the snow step counts. With all of them off the result
// is 0.
double ModellApplication::StepMinutes() const {
    const auto on = [](const auto& m) { return m && m->GetFlowControl() > 0; };
    if (on(evapotranspiration)) return evapotranspiration->GetTimeStep();
    if (on(snowModel)) return snowModel->GetTimeStep();
    if (on(interceptionModel)) return interceptionModel->GetTimeStep();
    if (on(soilModel)) return soilModel->GetTimeStep();
    if (on(routingModel)) return routingModel->GetTimeStep();
    if (on(radiationCorrection)) return radiationCorrection->GetTimeStep();
    return 0.0;
}

void ModellApplication::SetStepPositionEverywhere() {
    // Combines the date into one number, so that two steps in the same hour compare equal.
    const long key = year * modelobject::kYearMultiplier + month * modelobject::kMonthMultiplier +
                     day * modelobject::kDayMultiplier + hour * modelobject::kHourMultiplier;
    // Counts the steps that share a date. With 15-minute steps the four of hour 7 get 0, 1, 2 and
    // 3, and the first of hour 8 starts again at 0.
    stepInHour = key == previousDateKey ? stepInHour + 1 : 0;
    previousDateKey = key;
    stepPosition = StepPositionInHour(stepInHour, StepMinutes());
    // Hands the position to the interpolators and modules before any of them runs, so that they
    // agree on whether this step ends the hour.
    const auto set = [&](auto& m) {
        m.SetStepPosition(stepPosition.minute, stepPosition.endsHour);
    };
    for (int i = 1; i <= MeteoCount(); ++i) {
        if (interpolators[i]) set(*interpolators[i]);
    }
    IfPresent(radiationCorrection, set);
    IfPresent(regionalSuperposition, set);
    IfPresent(precipitationCorrection, set);
    IfPresent(evapotranspiration, set);
    IfPresent(snowModel, set);
    IfPresent(interceptionModel, set);
    IfPresent(soilModel, set);
    IfPresent(routingModel, set);
    IfPresent(setup, set);
    IfPresent(specialOutput, set);
}

// The arguments go from year to hour, the reverse of the TimeStep calls. The interpolators are
// missing here because the menu sets their end through SetEndToCurrentDate.
void ModellApplication::SetEndDateEverywhere() {
    const auto setEnd = [&](auto& m) { m.SetEndDate(year, month, day, hour); };
    IfPresent(radiationCorrection, setEnd);
    IfPresent(regionalSuperposition, setEnd);
    IfPresent(evapotranspiration, setEnd);
    IfPresent(snowModel, setEnd);
    IfPresent(interceptionModel, setEnd);
    IfPresent(soilModel, setEnd);
    IfPresent(routingModel, setEnd);
    IfPresent(setup, setEnd);
    IfPresent(specialOutput, setEnd);
}

// Adds a log entry to an integer failure and throws the same code on, which lets the caller end
// with it.
void ModellApplication::ClearMemory() {
    try {
        ClearMemoryUnchecked();
    } catch (int code) {
        *logger << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
                << "[end-entry]";
        throw code;
    }
}

// Unlike HandleAllRowBuffers it catches nothing: the first failure stops the flush and reaches the
// caller.
void ModellApplication::FlushAllBuffers() {
    for (int i = 1; i <= MeteoCount(); ++i) {
        if (interpolators[i]) interpolators[i]->FlushBuffers();
    }
    IfPresent(evapotranspiration, [](auto& m) { m.FlushBuffers(); });
    IfPresent(snowModel, [](auto& m) { m.FlushBuffers(); });
    IfPresent(interceptionModel, [](auto& m) { m.FlushBuffers(); });
    IfPresent(soilModel, [](auto& m) { m.FlushBuffers(); });
    IfPresent(routingModel, [](auto& m) { m.FlushBuffers(); });
    IfPresent(regionalSuperposition, [](auto& m) { m.FlushBuffers(); });
    IfPresent(specialOutput, [](auto& m) { m.FlushBuffers(); });
    IfPresent(setup, [](auto& m) { m.FlushBuffers(); });
}

// Releases in stages: flush the buffers, let the modules write and free their contents, delete the
// objects, then the pool. The objects must still exist during the second stage, because their
// storage sections are written there.
void ModellApplication::ClearMemoryUnchecked() {
    DiagnosticsLog& out = *logger;
    out << "end of simulation reached successfully!"
        << "[end-entry]";
    out << "free memory ..."
        << "[end-entry]";
    if (initialized != 0) {
        FlushAllBuffers();
    } else {
        // Objects of a run that never completed its set-up write no results.
        const auto off = [](auto& m) { m.SetInitialized(0); };
        for (int i = 1; i <= MeteoCount(); ++i) IfPresent(interpolators[i], off);
        IfPresent(evapotranspiration, off);
        IfPresent(snowModel, off);
        IfPresent(interceptionModel, off);
        IfPresent(soilModel, off);
        IfPresent(routingModel, off);
        IfPresent(radiationCorrection, off);
        IfPresent(regionalSuperposition, off);
        IfPresent(precipitationCorrection, off);
        IfPresent(specialOutput, off);
        IfPresent(setup, off);
    }
    for (int j = MeteoCount(); j >= 1; --j)
        IfPresent(interpolators[j], [](auto& m) { m.ReleaseModule(); });
    out << "meteointerpolators are freed..."
        << "[end-entry]";
    IfPresent(snowModel, [](auto& m) { m.FreeTracers(); });
    IfPresent(interceptionModel, [](auto& m) { m.FreeTracers(); });
    IfPresent(soilModel, [](auto& m) { m.FreeTracers(); });
    // The first section written truncates the storage content file (the
    // routing's when it is on); the later ones are appended.
    const auto release = [](auto& m) { m.ReleaseModule(); };
    bool sectionWritten = false;
    bool sectionFailed = false;
    // The append mode must be set before the release that writes the section. If routing writes
    // its section, soil, snow and evapotranspiration append. If routing writes none,
    // sectionWritten is still false and the soil model starts the file. A failed section is
    // remembered and does not stop the others.
    const auto releaseWithSection = [&](auto& m) {
        m.SetStorageAppend(sectionWritten);
        m.ReleaseModule();
        sectionWritten = sectionWritten || m.GetStorageWrite() == StorageWrite::kWritten;
        sectionFailed = sectionFailed || m.GetStorageWrite() == StorageWrite::kFailed;
    };
    IfPresent(routingModel, releaseWithSection);
    IfPresent(soilModel, releaseWithSection);
    IfPresent(interceptionModel, release);
    IfPresent(snowModel, releaseWithSection);
    IfPresent(evapotranspiration, releaseWithSection);
    IfPresent(radiationCorrection, release);
    IfPresent(regionalSuperposition, release);
    IfPresent(precipitationCorrection, release);
    IfPresent(tracerSetup, release);
    IfPresent(specialOutput, release);
    IfPresent(setup, release);
    out << "o.k."
        << "[end-entry]";
    // Opens an entry that the closing text below ends.
    out << "now removing modules...";
    for (int j = MeteoCount(); j >= 1; --j) interpolators[j].reset();
    // Leaves just the unused slot 0.
    interpolators.resize(1);
    tracerSetup.reset();
    tracers = nullptr;
    // Routing is deleted before the soil model, whose zone tables its arguments point into.
    routingModel.reset();
    soilModel.reset();
    interceptionModel.reset();
    snowModel.reset();
    evapotranspiration.reset();
    radiationCorrection.reset();
    regionalSuperposition.reset();
    precipitationCorrection.reset();
    specialOutput.reset();
    setup.reset();
    // After the objects, so that no destructor can reach a released pool.
    gridPool.clear();
    // clear() destroys the records but keeps the memory; this asks for it to be given back.
    gridPool.shrink_to_fit();
    initialized = 0;
    out << "o.k.\n\nthe end."
        << "[end-entry]";
    // Everything is released; a missing section still fails the run.
    if (sectionFailed) throw kStorageWriteFailure;
}
