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
#include "framework/tracerclass.h"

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
// The longest path or extension kept.
inline constexpr std::size_t kMaxTracerPathLength = 299;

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
