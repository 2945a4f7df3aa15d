// The general settings of a run, read from the sections "[output_interval]",
// "[output_list]", "[coordinates]", "[meteo_data_count]" and "[meteo_names]".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Failure code of "[output_list]" codes that are not strictly ascending.
inline constexpr int kOutputListOrderFailure = 97;
// Longest name of a meteorological input.
inline constexpr std::size_t kMaxMeteoNameLength = 200;

struct GeneralSettings {
    int outputInterval = 0;                  // [h] between the modules' progress lines
    int searchRadiusWarnings = 0;            // 0 or 1
    int outputMeasure = 0;                   // 0 mm per subbasin, 1 m3/s
    double min_to_int_end = 0.0;             // [min], not negative
    int meteoCount = 0;                      // not negative
    double latitude = 0.0;                   // [deg]
    double longitude = 0.0;                  // [deg]
    double referenceMeridian = 0.0;          // [deg]
    double timeShift = 0.0;                  // [h]
    std::vector<std::string> meteoNames{1};  // entries 1..meteoCount
    int outputListCount = 0;                 // not negative
    std::vector<int> outputListCodes;        // entries 0..outputListCount; empty without codes
};
