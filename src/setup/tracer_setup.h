// The substance-transport set-up: reads the section "[substance_transport]"
// of the compiled control file, which defines up to nine tracer species
// (substances carried with the water), and hands their count and records to
// the run. One tracer per line, its values as "key = value" items, e.g.
//   chloride non_radioactive non_evaporating min_conc = 0 max_conc = 250 mg/l
//   soilini = 10 gwini = 20 statcode = 0 gridcode = 0 path = out/ statext = sta
//   gridext = grd
// (all on one line).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class DiagnosticsLog;

// Failure codes of the tracer set-up.
inline constexpr int kTracerOpenFailure = 28;
inline constexpr int kTracerCloseFailure = 11;
inline constexpr int kTracerValueFailure = 56;
inline constexpr int kTooManyTracers = 58;
inline constexpr int kTracerNameClash = 59;
inline constexpr int kTracerUnexpectedFailure = 103;
// Most tracer species of one run.
inline constexpr int kMaxTracers = 9;
// Length of a tracer name, and the longest path or extension kept.
inline constexpr std::size_t kTracerNameLength = 3;
inline constexpr std::size_t kMaxTracerPathLength = 299;

// One tracer species.
class tracerclass {
  public:
    std::string name;  // 3 characters: first word of the line, cut or padded with "_", lower case
    int radioactive = 0;       // 1 radioactive, 0 not
    int evaporating = 0;       // 1 evaporates with the water, 0 stays behind
    double min_conc = 0.0;     // minimum concentration
    double max_conc = 0.0;     // maximum concentration (its unit is checked, not kept)
    double half_time = 0.0;    // [d]; -9999 when not radioactive
    double gwini = 0.0;        // initial concentration in groundwater
    double soilini = 0.0;      // initial concentration in the soil
    double decayFactor = 0.0;  // decay per module time step, set by the modules' tracer hooks
    std::string path;          // directory of the tracer output, at most 299 characters
    std::string statext;       // extension of the tracer statistics files
    std::string gridext;       // extension of the tracer grid files
    int statcode = 0;          // statistics code of the tracer statistics
    int gridcode = 0;          // write code of the tracer grids
};

class tracer_ini_class : public modelobject {
  public:
    // Reads "[substance_transport]" from `compiledControlFile`. On success
    // `tracerCount` gets the count as read (0 or less: no tracer) and
    // `tracers` the records 0..count (record 0 empty), owned by this object;
    // on failure both stay unchanged and `error` gets the failure code (103
    // for anything that is not one). `unused` is accepted and not read; the
    // other arguments go to the model object base.
    tracer_ini_class(int& error, DiagnosticsLog& diagnostics,
                     const std::string& compiledControlFile, int unused, int& tracerCount,
                     tracerclass*& tracers, bool writeAsciiGrids, bool writeDoubleGrids,
                     const std::optional<std::string>& initialStateDirectory,
                     const std::optional<std::string>& defaultOutputDirectory,
                     const long* instanceCellCounts, const InstanceExchangeList* exchangeList1,
                     const InstanceExchangeList* exchangeList2, int responseUnitFlag,
                     const ResponseUnitRecord* responseUnits);

    // Frees the tracer records, then releases the base.
    void ReleaseModule() override;

    int GetTracerCount() const { return tracerCount; }

  private:
    void ReadSection();
    void ReadTracer(int i);
    void CloseChecked();

    int tracerCount = 0;
    std::vector<tracerclass> tracers;  // records 0..tracerCount, record 0 empty
};
