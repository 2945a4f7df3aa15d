// The glacier branch of the snow module's cell step: the snow of the
// glacier part and of the rest of the cell, and the melt of ice and firn
// below a snow-free glacier surface.
#include <algorithm>

#include "snow/snowmod.h"

using snow::IsDynamicGlacierMethod;

snow::GlacierMeltParameters schneemodellklasse::GlacierParameters() const {
    const snow::GlacierSettings& s = glacierSettings;
    snow::GlacierMeltParameters p;
    p.method = s.glacierMethod;
    p.T0 = T0;
    p.DDFsnow = s.DDFsnow;
    p.DDFfirn = s.DDFfirn;
    p.DDFice = s.DDFice;
    p.MF = s.MF;
    p.currentAsnow = currentAsnow;
    p.currentAice = currentAice;
    p.debrisScaling = s.debrisScaling;
    p.stepsPerDay = stepsPerDay;
    return p;
}

// A cell with glacier share > 0. Dynamic glaciers keep the glacier part's
// snow (Sg, Lg) apart from the snow of the rest of the cell (S, L), both per
// unit of their own area; a static glacier cell holds its snow in S and L,
// and its outflow drains through the glacier storages. Returns the snow
// share of the water input; `solid` and `liquid` are S and L after the step.
double schneemodellklasse::GlacierCellStep(const SnowRow& g, int c, double /*share*/, double& p,
                                           double& solid, double& liquid) const {
    const snow::GlacierSettings& s = glacierSettings;
    const snow::GlacierMeltParameters& mp = glacierStepParameters;
    const bool dynamic = IsDynamicGlacierMethod(s.glacierMethod);
    const double t = g.temperature[c];
    const double radiation = g.glacierRadiation != nullptr ? g.glacierRadiation[c] : 0.0;
    double snowShare = 0.0;
    double glacierSnowMelt = 0.0;  // F: melt taken from the glacier part's snow
    double glacierSolid = 0.0;     // the glacier part's solid snow after its melt
    if (s.glacierMethod != 13) {
        snowShare = snow::SnowShare(stepParameters, t, false);
        const double snowIn = snowShare * p;
        const double rainIn = (1.0 - snowShare) * p;
        const double totalBefore = g.total[c];
        solid = g.solid[c] + snowIn;
        liquid = g.liquid[c] + rainIn;
        // Both parts melt their snow at the same rate.
        const double rate = snow::GlacierSnowMelt(mp, t, radiation);
        const double m = totalBefore > 0.0 ? rate : 0.0;
        const snow::MeltLimitResult limit = snow::MeltLimit(solid, liquid, m, CWH);
        if (!dynamic) {
            g.meltG[c] = limit.outflow;
            glacierSnowMelt = limit.taken;
            glacierSolid = solid;
        } else {
            g.outflow[c] = limit.outflow;
            if (limit.taken > 0.0) g.melt[c] = limit.outflow;
            const double totalGBefore = g.totalG[c];
            double sg = g.solidG[c] + snowIn;
            double lg = g.liquidG[c] + rainIn;
            const double mg = totalGBefore > 0.0 ? rate : 0.0;
            const snow::MeltLimitResult onGlacier = snow::MeltLimit(sg, lg, mg, CWH);
            g.meltG[c] = onGlacier.outflow;
            glacierSnowMelt = onGlacier.taken;
            g.solidG[c] = sg;
            g.liquidG[c] = lg;
            glacierSolid = sg;
        }
    } else {
        // The snow model's own melt on both parts, the glacier part second.
        double input = p;
        snowShare = SnowCoverStep(g, c, input, solid, liquid);
        const bool energyBalance = g.snowTemp != nullptr;
        snow::PointSnowCell cell = CellInputs(g, c, p);
        snow::PointSnowState sg{g.solidG[c], g.liquidG[c], g.totalG[c], 0.0, 0.0, 0.0};
        if (energyBalance) {
            sg.snowTemperature = g.snowTempG[c];
            sg.surfaceTemperature = g.surfTempG[c];
            sg.sublimation = g.evaporationG[c];
        }
        double melt = 0.0;
        double sublimation = 0.0;
        bool sublimated = false;
        const auto call = [&](double temperature, double weight) {
            const snow::PointSnowResult res =
                snow::PointSnow(stepParameters, cell, temperature, weight, sg);
            melt += res.melt;
            if (res.sublimationSet) {
                sublimation += sg.sublimation;
                sublimated = true;
            }
        };
        if (timeStep > 720.0) {
            call(g.night[c], daylight.nightFraction);
            call(t, daylight.dayFraction);
        } else {
            call(t, 1.0);
        }
        if (energyBalance) {
            g.snowTempG[c] = sg.snowTemperature;
            g.surfTempG[c] = sg.surfaceTemperature;
            if (sublimated) g.evaporationG[c] = sublimation;
        }
        const snow::MeltLimitResult onGlacier = snow::MeltLimit(sg.solid, sg.liquid, melt, CWH);
        g.meltG[c] = onGlacier.outflow;
        glacierSnowMelt = std::max(0.0, onGlacier.taken);
        g.solidG[c] = sg.solid;
        g.liquidG[c] = sg.liquid;
        glacierSolid = sg.solid;
        p = input;
    }
    if (t > T0 && glacierSolid <= 0.0) {
        const double nd = nodataValue;
        const double debris = g.debris != nullptr && g.debris[c] > nd + 1.0 ? g.debris[c] : 1.0;
        double* levels = g.stack != nullptr ? g.stack[c] : nullptr;
        const int code = dynamic ? 0 : static_cast<int>(g.glacier[c]);
        const snow::IceFirnMelt m = snow::GlacierIceAndFirn(
            mp, t, radiation, debris, glacierSnowMelt, code, levels, s.firn_levels, nd);
        g.meltIce[c] = m.ice;
        g.meltFirn[c] = m.firn;
        if (levels != nullptr) g.firn[c] = levels[0];
    }
    if (g.massBalance != nullptr) {
        // The glacier's mass balance: the input less the melt and the snow
        // evaporation of the glacier part (the slides add theirs after).
        double& gmb = g.massBalance[c];
        gmb += p - g.meltG[c] - g.meltFirn[c] - g.meltIce[c];
        if (g.evaporationG != nullptr) gmb -= g.evaporationG[c];
    }
    return snowShare;
}
