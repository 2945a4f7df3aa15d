// Base class of every sub-model: reads the module's section header (the
// flow control parameter, 0 = module off, and the time step), records the
// date of each step and writes the progress line, ranks a module's own
// zones, holds the per-tracer state and offers the solar geometry.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/modules/module_arguments.h"
#include "framework/modules/solar_geometry.h"

class tracerclass;
class zonalstatistic;
class DiagnosticsLog;
class RunFiles;
struct StatisticsRegistryEntry;

// Failure codes of the module base.
inline constexpr int kModuleControlFileOpen = 28;
inline constexpr int kModuleControlFileClose = 11;
inline constexpr int kModuleTimeStepTooShort = 63;
inline constexpr int kWrongZoneCode = 3;
inline constexpr int kTooManyZones = 4;
inline constexpr int kNoValidZoneCell = 7;
// Codes a zone grid can hold, and the zones a module table holds.
inline constexpr int kMaxZoneCode = 32767;
inline constexpr int kMaxZoneCodes = 16000;
inline constexpr int kMaxModuleZones = 10000;

// Per-tracer state of a module; no tracer reaches a module in this system.
struct ModuleTracerState {
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> statistics;
    std::string statisticsFile;
    std::string storageFile;
    int concstorIndex = 0;
    int concfluxIndex = 0;
    double** concstor = nullptr;
    double** inputFlux = nullptr;
    double** concflux = nullptr;
};

// A module's own zone structure, ranked from "zonegrid_soilmodel".
struct ModuleZones {
    double** grid = nullptr;
    std::vector<ZoneRecord> table;  // records 0..count
    std::vector<int> index;         // code 0..largest code to zone index
    int count = 0;
    int largestCode = 0;
};

// Runs a module constructor's work and returns its failure code: the
// integer raised, 103 for any other exception, 0 on success.
template <class Work>
int ModuleConstructionError(Work&& work) {
    try {
        work();
    } catch (int code) {
        return code;
    } catch (...) {
        return 103;
    }
    return 0;
}

// Claims the file of `statistics`, when it writes one, as an output of the
// run in `files` (null: none kept) before its header is written: it must not
// be an input of the run nor another output (FATAL, code 26). The message
// names it "(statistics file of <owner>: <what>)".
void ClaimStatisticsFile(RunFiles* files, DiagnosticsLog& log, const zonalstatistic& statistics,
                         const std::string& owner, const std::string& what);

class teilmodellklasse : public modelobject {
  public:
    // Takes the run's values; with a null zone index in `args` the module
    // keeps nothing and stays off. The derived constructor then reads its
    // section through ReadModuleSection.
    teilmodellklasse(DiagnosticsLog& diagnostics, const std::string& title,
                     const ModuleArguments& args, int extraFlag);
    ~teilmodellklasse() override;

    // Module switch: 0 = off.
    virtual int GetFlowControl() const { return flowControl; }
    // Time step of the module [min], the fraction cut off.
    virtual int GetTimeStep() const { return static_cast<int>(timeStep); }
    virtual int GetExtraFlag() const { return extraFlag; }
    virtual void SetExtraFlag(int flag) { extraFlag = flag; }
    virtual void ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                           double a4, double a5);

    // Solar geometry at the module's place (thread-safe except
    // ComputeDaylightFraction, which fills the module's day/night values).
    virtual double ComputeSolarDeclination(long day, long month) const;
    virtual double ComputeEquationOfTime(long day, long month) const;
    virtual double ComputeSolarElevation(long day, long month, double latitudeDeg,
                                         double longitudeDeg, double hour) const;
    virtual void ComputeSolarPosition(long day, long month, double& azimuth, double& elevation,
                                      double latitudeDeg, double longitudeDeg, double hour) const;
    virtual double ComputeIncidenceCosine(double azimuth1, double angle1, double azimuth2,
                                          double angle2) const;
    virtual void ComputeSunriseSunset(long day, long month, double& sunriseHour, double& sunsetHour,
                                      double latitudeDeg, double longitudeDeg) const;
    virtual int ComputeDaylightFraction();

    virtual void InitTracers(int& error, int count, tracerclass* definitions,
                             StatisticsRegistryEntry* registry, int registrySize);
    virtual double ComputeProduct(double a, double b) const { return a * b; }
    // (b d + a c) / (c + d); 0 when c + d = 0.
    virtual double ComputeWeightedMean(double a, double b, double c, double d) const;
    // a b / (b - c); 0 when b = c.
    virtual double ComputeScaledRatio(double a, double b, double c) const;
    virtual void FreeTracers();
    // Records the date of the step and writes the progress line.
    virtual void TimeStep(long hour, long day, long month, long year);

    // Ranks the zones of the pool grid "zonegrid_soilmodel".
    void RankSoilModelZones(ModuleZones& zones);

    const solar::DaylightSplit& GetDaylight() const { return daylight; }
    double GetStepsPerDay() const { return stepsPerDay; }

  protected:
    // Reads the flow control parameter and the time step of "[title]" and
    // checks the time step against min_to_int_end. A missing section is
    // fatal unless `sectionMustExist` is false, when the module is off. With
    // the module on, the control file stays open at the line after the time
    // step for the derived constructor; with it off, the file is closed.
    // `withoutZones` reads the header also when the run gave no zones (the
    // derived constructor has set the name).
    void ReadModuleSection(bool sectionMustExist, bool withoutZones = false);
    // Closes the control file, reporting a failure to close (code 11).
    void CloseSectionFile();
    // A file of the module's section the run reads (a station file, say),
    // as it is opened; it is checked against the outputs of the run.
    void NoteInputFile(const std::string& path);
    // Before the module creates the file `path`: it must not be an input of
    // the run nor another output (FATAL, code 26). `what` follows the name
    // in the message ("(point output)").
    void ClaimOutputFile(const std::string& what, const std::string& path);
    // Claims the file of `statistics`, when it writes one, as an output of
    // the module before its header is written; `what` names the variable.
    void ClaimStatisticsFile(const zonalstatistic& statistics, const std::string& what);
    // The run's inputs and outputs, for the parts of the module that claim
    // their own files (null: none kept).
    RunFiles* GetRunFiles() const { return runFiles; }

    int tracerCount = 0;
    tracerclass* tracerDefinitions = nullptr;
    std::vector<ModuleTracerState> tracerStates;  // entries 1..tracerCount
    int flowControl = 0;
    int storageReadMode = 0;  // 1: InitTracers reads the concstor grids from files
    int fpeState = 0;
    double timeStep = 0.0;     // [min]
    double stepsPerDay = 0.0;  // 1440 / time step
    int extraFlag = 0;
    double latitude = 0.0;           // [deg]
    double longitude = 0.0;          // [deg]
    double referenceMeridian = 0.0;  // [deg]
    solar::DaylightSplit daylight{};
    double pi = solar::kPi;
    double degreesPerRadian = 180.0 / solar::kPi;
    double** zoneGrid = nullptr;  // data of pool entry 1
    double timeShift = 0.0;       // [h] from data time to local time

  private:
    void StoreArguments(const ModuleArguments& args);
    void InitTracer(int j, StatisticsRegistryEntry* registry, int registrySize);
    void ReadHeaderValues();

    bool active = false;  // the run's values were given (a zone index exists)
    RunFiles* runFiles = nullptr;
};
