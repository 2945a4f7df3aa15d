// Settings of the snow module's glaciers ("[ice_firn]") and permafrost
// ("[permafrost]"), and the per-subbasin glacier records of a step.
#pragma once

#include <string>
#include <vector>

namespace snow {

// Failure codes of the glacier and permafrost sections.
inline constexpr int kGlacierSectionFailure = 80;
inline constexpr int kGlacierInTwoSubbasins = 84;

struct GlacierSettings {
    int glacierMethod = 0;  // 1, 2 static; 11, 12, 13 dynamic; 0 without glaciers
    double DDFice = 0.0;    // [mm/(K d)]
    double DDFfirn = 0.0;
    double DDFsnow = 0.0;
    double MF = 0.0;  // melt factor of the radiation index [mm/(K d)]
    double Aice_min = 0.0;
    double Aice_max = 0.0;
    double Asnow_min = 0.0;
    double Asnow_max = 0.0;
    double kice_els = 0.0;  // storage constants of the linear storages [h]
    double kfirn_els = 0.0;
    double ksnow_els = 0.0;
    int readGlacierGrids = 0;  // 1: the dynamic state is read from files
    int firn_levels = 1;
    double firn_base = 0.0;         // [m]
    double deltafirnper100m = 0.0;  // initial firn per metre above firn_base [mm/m]
    int GMBEvalMonth = 1;
    int GMBEvalDay = 1;
    double VAscaling = 28.5;  // V = c A^gamma [10^6 m3, km2]
    double VAexponent = 1.36;
    int numElevBands = 1;
    int extraWeightFactorBand0 = 0;
    double debrisScaling = 1.0;
    double maxSnowPackToCreateGlacier = 1000.0;  // [mm]
    double relSizeNewGlacier = 0.25;             // [-]
    double iceDensityRatio = 0.85;
};

struct PermafrostSettings {
    int permafrostMethod = 0;
    double Min_Snow_Age_Refreeze = 0.0;  // [d]
    double Max_SWE_SnowFree = 0.0;       // [mm]
    double reducedConductivity = 0.0;    // [m/s], read, not used
};

// One subbasin of the snow model's zones.
struct SubbasinGlacierShare {
    double glacierSum = 0.0;     // sum of the glacier shares of its cells
    double nonGlacierSum = 0.0;  // sum of 1 - share
};

// Area-weighted sums of a step per subbasin (weight w of "RelCellArea", 1
// without), from which the glacier runoff takes its means.
struct GlacierStepSums {
    double weight = 0.0;         // sum w
    double glacierWeight = 0.0;  // sum w g
    double ice = 0.0;            // sum w g ice melt [mm]
    double firn = 0.0;           // sum w g (firn melt + snow melt on firn)
    double snow = 0.0;           // sum w g snow melt on ice
    double iceAndFirn = 0.0;     // sum w g (ice melt + firn melt), without the snow melt
};

// "<stem>_qsgl_<suffix>" from a name "<stem>.<suffix>" cut at its last ".";
// "<name>_qsgl_" for a name without ".".
std::string SnowOnGlacierStatisticsName(const std::string& qglacName);

}  // namespace snow
