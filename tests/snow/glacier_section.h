// The lines of "[ice_firn]" and "[permafrost]" for tests: entry 0 is the
// glacier method; entries 22 on are read for dynamic glaciers only.
#pragma once

#include <string>
#include <vector>

namespace snow_test {

inline std::vector<std::string> IceFirnLines(int method) {
    std::vector<std::string> lines = {
        std::to_string(method),
        "6",                              // DDFice [mm/(K d)]
        "4",                              // DDFfirn
        "3",                              // DDFsnow
        "2",                              // MF
        "0.01", "0.02", "0.005", "0.01",  // Aice_min, Aice_max, Asnow_min, Asnow_max
        "5", "10", "2",                   // kice_els, kfirn_els, ksnow_els [steps]
        "0", "0", "0",                    // initial outflows
        "firnmelt.asc", "0", "qfirn.sta 0", "icemelt.asc", "0", "qice.sta 0", "qglac.sta 0",
        // dynamic glaciers
        "qsnowglac.sta 0", "0", "3 2000 0.5", "9 30", "28.5 1.36 3 0", "firnstack.asc", "0",
        "firn.sta 0", "gmb.asc", "0", "gmbold.asc", "0", "gmb1.sta 0", "gmb2.sta 0", "1",
        "snownoglac.sta 0", "solidg.asc", "0", "liquidg.asc", "0", "totalg.asc", "0", "meltg.asc",
        "0", "surftempg.asc", "0", "snowtempg.asc", "0", "evapg.asc", "0", "1000 0.25"};
    if (method < 10) lines.resize(22);
    return lines;
}

inline std::string IceFirnText(const std::vector<std::string>& lines) {
    std::string text = "[ice_firn]\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// "[permafrost]": method, Min_Snow_Age_Refreeze, Max_SWE_SnowFree, the
// thaw depth statistics, reduced k_sat.
inline std::string PermafrostText(const std::string& method = "1",
                                  const std::string& refreeze = "10") {
    return "[permafrost]\n" + method + "\n" + refreeze + "\n5\nthaw.sta 0\n1e-9\n";
}

}  // namespace snow_test
