// Permafrost: the thaw depth grows with the square root of the snow-free
// time, d = alpha sqrt(t), and starts again from 0 after a long enough
// snow cover; the first root depth never reaches below it. Pure kernel.
#pragma once

namespace snow {

struct PermafrostCell {
    double snowFreeDays = 0.0;   // [d]
    double snowCoverDays = 0.0;  // [d]
    double thawDepth = 0.0;      // [m]
    double rootDepth = 0.0;      // [m]
};

// One step of `stepsPerDay` for a cell holding `snow` [mm] after the step,
// thaw coefficient alpha [m d^-1/2]: snow above maxSnowFree counts as snow
// cover, and a cover of minSnowAgeRefreeze days or more refreezes the soil.
void PermafrostStep(double snow, double alpha, double stepsPerDay, double minSnowAgeRefreeze,
                    double maxSnowFree, PermafrostCell& cell);

}  // namespace snow
