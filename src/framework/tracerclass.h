// One tracer species of the substance-transport section, as the tracer
// set-up reads it and the modules' tracer hooks use it.
#pragma once

#include <cstddef>
#include <string>

// Length of a tracer name.
inline constexpr std::size_t kTracerNameLength = 3;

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
