// The snow module's time step: the cell step over every cell in parallel
// rows, the slides, the statistics and the grid output.
#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "snow/snow_slides.h"
#include "snow/snowmod.h"

// Gathers the module's settings into one plain struct. TimeStep stores the result in
// stepParameters, which RowGrids hands to each row, while PointSnowModel builds its own for each
// call. A setting changed in the middle of a step would therefore reach PointSnowModel but not the
// stored set, which is filled again at the next step.
snow::PointSnowParameters schneemodellklasse::PointParameters() const {
    snow::PointSnowParameters p;
    p.method = snowMethod;
    p.T0R = T0R;
    p.transzone = transzone;
    p.T0 = T0;
    p.C0 = C0;
    p.C1 = C1;
    p.C2 = C2;
    p.CRFR = CRFR;
    p.LWINcorr = LWINcorr;
    p.LWOUTcorr = LWOUTcorr;
    p.EnBalScaling = EnBalScaling;
    p.timeStep = timeStep;
    p.stepsPerDay = stepsPerDay;
    p.nodata = nodataValue;
    return p;
}

namespace {

// The row r of a grid, or null without the grid.
double* RowOf(double** grid, int r) { return grid != nullptr ? grid[r] : nullptr; }

}  // namespace

// Resolves the row pointers once per row, so that the cell loop indexes by column alone. Grids
// fetched through RowOf may be absent and then give null, which the cell code tests before use;
// the grids indexed directly must exist. It reads stepParameters and currentMeltFactor, so
// TimeStep has to set both before the rows run.
schneemodellklasse::SnowRow schneemodellklasse::RowGrids(int r) const {
    SnowRow g;
    g.row = r;
    g.water = waterInput[r];
    g.temperature = temperatureInput[r];
    g.night = nightTemperatureInput[r];
    g.solid = snowStorageSolid[r];
    g.liquid = snowStorageLiquid[r];
    g.total = snowStorageTotal[r];
    g.days = daysSnow[r];
    g.age = snowAge[r];
    g.albedo = albedoGrid[r];
    g.snow = snowFraction[r];
    g.rain = rainFraction[r];
    g.outflow = snowcoverOutflow[r];
    g.melt = meltFromSnowcover[r];
    g.snowTemp = RowOf(snowTemp, r);
    g.surfTemp = RowOf(surfTemp, r);
    g.evaporation = RowOf(snowEvaporationInput, r);
    g.depositionIndex = RowOf(depositionIndex, r);
    g.wind = RowOf(windSpeedInput, r);
    g.vapour = RowOf(vaporPressureInput, r);
    g.radiationCorrection = RowOf(radiationCorrection, r);
    g.humidity = RowOf(airHumidityInput, r);
    g.cloudiness = RowOf(cloudinessInput, r);
    g.radiation = RowOf(globalRadiationInput, r);
    g.surfaceInput = RowOf(surfaceTemperatureInput, r);
    g.elevation = elevationGrid[r];
    // Lake codes and ponding storage are set as a pair, so a non-null lake pointer implies a
    // usable pond pointer.
    if (lakeFlowControl != 0 && lakeCodes != nullptr && pondingStorage != nullptr) {
        g.lake = lakeCodes[r];
        g.pond = pondingStorage[r];
    }
    g.landuse = landuseLayers.size() > 1 ? RowOf(landuseLayers[1], r) : nullptr;
    if (g.landuse != nullptr && !bareAlbedoEntries.empty()) {
        // Columns count from 1, so a row takes ncols + 1 values and its index 0 stays unused. With
        // 10 columns, row 3 starts at 33 and its column 4 lies at 37. BeginBareAlbedoDay sizes
        // both arrays by the same rule.
        const std::size_t first = static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols + 1);
        g.bareAlbedo = bareAlbedos.data() + first;
        g.bareAlbedoEntry = bareAlbedoEntries.data() + first;
    }
    // The sums hold `slots` neighbouring values per cell. With 10 columns and 4 slots, row 3
    // starts at 3 * 11 * 4 = 132, and HourInput finds column 2 at 132 + 2 * 4 = 140 to 143.
    // Without slots or storage recentInput is not set here, and HourInput falls back to the step's
    // own input when it is null.
    if (const int slots = FreshSnowSlots(); slots > 0 && !freshSnowSums.empty()) {
        g.recentInput = freshSnowSums.data() + static_cast<std::size_t>(r) *
                                                   static_cast<std::size_t>(ncols + 1) *
                                                   static_cast<std::size_t>(slots);
        // The minute of the step picks the slot, so a value is overwritten one hour after it was
        // written. At 15-minute steps the minutes 0, 15, 30 and 45 give slots 0, 1, 2 and 3; the
        // modulo keeps the index inside the cell's slots.
        g.inputSlot = static_cast<int>(stepMinute / static_cast<long>(timeStep)) % slots;
        g.inputSlots = slots;
    }
    g.glacier = RowOf(glacierGrid, r);
    g.debris = RowOf(debrisGrid, r);
    g.glacierRadiation = RowOf(glacierRadiationInput, r);
    g.meltFirn = RowOf(meltFromFirn, r);
    g.meltIce = RowOf(meltFromIce, r);
    g.glacierOld = RowOf(glacierGridOld, r);
    g.solidG = RowOf(solidOnGlacier, r);
    g.liquidG = RowOf(liquidOnGlacier, r);
    g.totalG = RowOf(totalOnGlacier, r);
    g.meltG = RowOf(snowMeltOnGlacier, r);
    g.snowTempG = RowOf(snowTempOnGlacier, r);
    g.surfTempG = RowOf(surfTempOnGlacier, r);
    g.evaporationG = RowOf(snowEvaporationOnGlacier, r);
    g.firn = RowOf(firnWE, r);
    g.massBalance = RowOf(massBalance, r);
    // The firn stack has a third dimension, the level, so RowOf does not fit its type and the null
    // test is written out.
    g.stack = firnStack != nullptr ? firnStack[r] : nullptr;
    g.snowFree = RowOf(snowFreeDays, r);
    g.snowCover = RowOf(snowCoverDays, r);
    g.thawCoefficient = RowOf(thawCoefficient, r);
    g.thawDepth = RowOf(thawDepth, r);
    g.rootDepth = RowOf(rootDepth1, r);
    g.params = stepParameters;
    // The step's length in days, 1/24 at 24 steps per day. CellStep adds it to the snow age and
    // stores it as the snow days, so both count in days at any step length.
    g.stepDays = 1.0 / stepsPerDay;
    g.freshSnowLimit = T0R + transzone;
    g.cell.meltFactor = currentMeltFactor;
    g.cell.hasRadiationCorrection = g.radiationCorrection != nullptr;
    g.cell.hasSurfaceTemperatureInput = g.humidity != nullptr && g.surfaceInput != nullptr;
    return g;
}

// Runs the point model for one cell whose storages the caller holds in separate variables: they
// are copied into a state, advanced, and written back through the references. The return value is
// the melt before any melt limit; SnowCoverStep applies that limit itself, so a caller of this
// method has to do so too.
double schneemodellklasse::PointSnowModel(int row, int column, double& snowShare, double& solid,
                                          double& liquid, double temperature, double weight,
                                          double& total, double& snowTemperature,
                                          double& surfaceTemperature, double& sublimation,
                                          bool glacierPart) {
    snow::PointSnowState s{solid, liquid, total, snowTemperature, surfaceTemperature, sublimation};
    const SnowRow g = RowGrids(row);
    const snow::PointSnowCell cell = CellInputs(g, column, g.water[column]);
    snow::PointSnowResult r;
    if (glacierPart) {
        // The glacier part takes the snow and rain the last call without the
        // flag left in "snow_fraction" and "rain_fraction".
        r = snow::PointSnowOfFractions(PointParameters(), cell, temperature, weight, g.snow[column],
                                       g.rain[column], s);
    } else {
        // The ordinary call stores its snow and rain for a later glacier call on the same cell,
        // and raises the water input by the weighted deposition. The glacier call does neither, so
        // the raise is not counted twice. `cell` was filled before the raise and still holds the
        // input as it was.
        r = snow::PointSnow(PointParameters(), cell, temperature, weight, s);
        g.snow[column] = r.snowFraction;
        g.rain[column] = r.rainFraction;
        g.water[column] += weight * r.depositionRaise;
    }
    snowShare = r.snowShare;
    solid = s.solid;
    liquid = s.liquid;
    total = s.total;
    snowTemperature = s.snowTemperature;
    surfaceTemperature = s.surfaceTemperature;
    sublimation = s.sublimation;
    return r.melt;
}

// The snow-free albedo of a cell: its land use's at the date, else the
// albedo grid's value at the start of the step. A land use of fixed sample
// days gives a cell the same value all day, so the cell keeps it for the
// day (rows write only their own cells).
double schneemodellklasse::LanduseAlbedo(const SnowRow& g, int c, double gridAlbedo) const {
    // Entry 0 means that no land use applies, which leads to the grid albedo at the end. It is
    // also the mark for "nothing kept" in bareAlbedoEntry, so a real entry cannot match a cleared
    // cell.
    const int entry = g.landuse != nullptr ? LanduseTableIndex(g.landuse[c], landuseTable) : 0;
    if (entry > 0) {
        const bool keep =
            g.bareAlbedo != nullptr && landuseTable[entry].GetMethod() <= kVariableDayCount;
        // The kept value counts only for the entry it was computed from. If the cell's land use
        // changes within the day, the entries differ and the albedo is looked up again.
        if (keep && g.bareAlbedoEntry[c] == entry) return g.bareAlbedo[c];
        try {
            const double albedo = landuseTable[entry].AlbedoAtDate(
                log, static_cast<int>(stepDay), static_cast<int>(stepMonth),
                static_cast<int>(stepYear), 1, g.row, c, g.elevation[c]);
            // Stored only after the lookup has succeeded. When it throws, nothing is kept, this
            // call returns the grid albedo, and the next call tries the lookup again.
            if (keep) {
                g.bareAlbedo[c] = albedo;
                g.bareAlbedoEntry[c] = entry;
            }
            return albedo;
        } catch (...) {
        }
    }
    return gridAlbedo;
}

// The number of steps that make up an hour: 6 at 10 minutes, 4 at 15. Steps of an hour or longer
// give 0, which tells the callers to use the step's input without a buffer. The quotient is
// rounded, so 7 minutes (8.57) give 9 slots.
int schneemodellklasse::FreshSnowSlots() const {
    if (!(timeStep > 0.0) || timeStep >= 60.0) return 0;
    return static_cast<int>(std::lround(60.0 / timeStep));
}

// Sizes the buffer for all cells and slots. It is cleared only when its size changes, so the
// inputs of the last hour survive from one step to the next, as do restored ones of the right
// size.
void schneemodellklasse::EnsureFreshSnowSums() {
    const int slots = FreshSnowSlots();
    const std::size_t size = static_cast<std::size_t>(nrows + 1) *
                             static_cast<std::size_t>(ncols + 1) * static_cast<std::size_t>(slots);
    if (freshSnowSums.size() != size) freshSnowSums.assign(size, 0.0);
}

// Sums the cell's input over the last hour. The present input replaces the value in its slot
// before all slots are added, so a second call in the same step does not count it twice. At
// 15-minute steps the inputs 0.3, 0.4, 0.2 and 0.3 mm give 1.2 mm, enough for fresh snow although
// no single step exceeds 1 mm.
double schneemodellklasse::HourInput(const SnowRow& g, int c, double p) {
    if (g.recentInput == nullptr) return p;
    const int slots = g.inputSlots;
    double* cell = g.recentInput + static_cast<std::size_t>(c) * static_cast<std::size_t>(slots);
    cell[g.inputSlot] = p;
    double sum = 0.0;
    for (int k = 0; k < slots; ++k) sum += cell[k];
    return sum;
}

void schneemodellklasse::BeginFreshSnowStep() {
    if (FreshSnowSlots() == 0) return;
    EnsureFreshSnowSums();
    // A negative minute means that no restored content is waiting to be checked.
    if (restoredFreshSnowMinute < 0) return;
    const long dt = static_cast<long>(timeStep);
    // Restored inputs are usable only if this step directly follows the restored one. Content
    // ending at minute 45 with 15-minute steps expects (45 + 15) % 60 = 0; a start at minute 30
    // would mix inputs of different hours, so the sums are cleared.
    const long expected = (restoredFreshSnowMinute + dt) % 60;
    if (stepMinute != expected) {
        log << "WARNING: " << name << ": the storage content file ends at minute "
            << restoredFreshSnowMinute << " of its hour, this run starts at minute " << stepMinute
            << ": the water input of the last hour that decides fresh snow starts again at 0"
            << "[end-entry]";
        std::fill(freshSnowSums.begin(), freshSnowSums.end(), 0.0);
    }
    // Ends the check after the first step that follows a restore. Otherwise later steps would be
    // compared with the old minute and lose their sums.
    restoredFreshSnowMinute = -1;
}

// Forgets the kept snow-free albedos when the step starts a new day.
void schneemodellklasse::BeginBareAlbedoDay() {
    if (landuseLayers.size() <= 1 || landuseLayers[1] == nullptr) return;
    // Gives each date its own number, since months stay below 13 and days below 32. For 5 March
    // 2001 it is (2001 * 13 + 3) * 32 + 5 = 832517.
    const long day = (stepYear * 13 + stepMonth) * 32 + stepDay;
    const std::size_t cells =
        static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1);
    // The size test also catches the first call and a changed grid size, where the arrays must be
    // laid out anew even on the same day.
    if (day == bareAlbedoDay && bareAlbedoEntries.size() == cells) return;
    bareAlbedoDay = day;
    bareAlbedos.assign(cells, 0.0);
    // Clearing the entries is what invalidates the kept albedos, as LanduseAlbedo compares the
    // entry before it reads the value.
    bareAlbedoEntries.assign(cells, 0);
}

namespace {

// Below this many cells the step runs without a parallel team. The count is rows times columns of
// the whole grid, not of the cells with a zone: 64 by 64 just reaches it.
constexpr long kLeastParallelCells = 4096;

}  // namespace

// Lets the albedo fall exponentially from ALBsnow_max at age 0 towards ALBsnow_min, with a rate
// per day of age that depends on the sign of the temperature. With limits 0.4 and 0.9, an age of
// 10 days and t = 2 the exponent is -0.5, and the result 0.4 + 0.5 * 0.607 = 0.70.
double schneemodellklasse::SnowAlbedo(const SnowRow& g, double age, double t) const {
    const double k = t > 0.0 ? -0.05 : -0.12;
    const double x = k * age;
    // Keeps the last exponential, as neighbouring cells often share age and temperature sign. The
    // exact comparison means the result equals a fresh computation. The memo lives in the SnowRow,
    // which CellRowsOf creates per row, so rows running in parallel do not share it.
    if (x != g.albedoExponent) {
        g.albedoExponent = x;
        g.albedoExp = std::exp(x);
    }
    return ALBsnow_min + (ALBsnow_max - ALBsnow_min) * g.albedoExp;
}

// The ordinary branch: the point model on the cell's storages (night and
// day parts of long steps), then the melt limit and the outflow.
template <int M, int Split>
double schneemodellklasse::SnowCoverStep(const SnowRow& g, int c, double& p, double& solid,
                                         double& liquid) const {
    const double t = g.temperature[c];
    // Split is 1 or 0 where the caller fixed the case at compile time, and -1 where the step
    // length decides here. The limit of 720 minutes must match the one in CellRows, or the two
    // forms would treat the same step differently.
    const bool split = Split < 0 ? timeStep > 720.0 : Split > 0;
    const double tNight = split ? g.night[c] : t;
    const snow::PointSnowCell& cell = CellInputs<M>(g, c, p);
    snow::PointSnowState s{g.solid[c], g.liquid[c], g.total[c], 0.0, 0.0, 0.0};
    // The surface temperature is read and written under this one test, so snowTemp and surfTemp
    // must exist together.
    if (g.snowTemp != nullptr) {
        s.snowTemperature = g.snowTemp[c];
        s.surfaceTemperature = g.surfTemp[c];
        if (g.evaporation != nullptr) s.sublimation = g.evaporation[c];
    }
    double melt = 0.0;
    double raise = 0.0;
    double share = 0.0;
    // The snow share of a split step weights both parts, as the storages
    // receive them.
    double weightedShare = 0.0;
    // The sublimation of a split step is that of both parts.
    double sublimation = 0.0;
    bool sublimated = false;
    // Runs the model for one part of the step. The state `s` is captured by reference, so a second
    // call continues from what the first left, while melt, raise and sublimation add up over the
    // calls.
    const auto call = [&](double temperature, double weight) {
        const snow::PointSnowResult res =
            snow::PointSnow<M>(g.params, cell, temperature, weight, s);
        melt += res.melt;
        raise += weight * res.depositionRaise;
        share = res.snowShare;
        weightedShare += weight * res.snowShare;
        if (res.sublimationSet) {
            sublimation += s.sublimation;
            sublimated = true;
        }
    };
    if (split) {
        // Night comes first, and the day part starts from the night's storages; swapping them
        // changes the result. If the night weighs 0.4 with a snow share of 1 and the day 0.6 with
        // 0.5, the share of the step is 0.4 + 0.3 = 0.7.
        call(tNight, daylight.nightFraction);
        call(t, daylight.dayFraction);
        share = weightedShare;
    } else {
        call(t, 1.0);
    }
    if (g.snowTemp != nullptr) {
        g.snowTemp[c] = s.snowTemperature;
        g.surfTemp[c] = s.surfaceTemperature;
        // Written only when the model set a sublimation; otherwise the grid keeps the value it
        // came with instead of turning 0.
        if (g.evaporation != nullptr && sublimated) g.evaporation[c] = sublimation;
    }
    solid = s.solid;
    liquid = s.liquid;
    // Melt limit: a negative melt (refreezing of the combination methods)
    // moves at most the liquid water into the solid storage.
    const snow::MeltLimitResult limit = snow::MeltLimit(solid, liquid, melt, CWH);
    // CellStep has set outflow and melt to 0, so a cell without outflow needs no write here. When
    // some snow was taken, the melt grid gets the whole outflow; otherwise it stays 0 and the
    // outflow counts as no melt.
    if (limit.outflow > 0.0) {
        g.outflow[c] = limit.outflow;
        if (limit.taken > 0.0) g.melt[c] = limit.outflow;
    }
    // `p` is the caller's water input. CellStep writes the raised value back to the grid and
    // splits it into snow and rain, so the raise has to be in it before the return.
    p += raise;
    return share;
}

// The form for any method and step, as the glacier branch calls it.
template double schneemodellklasse::SnowCoverStep<0, -1>(const SnowRow& g, int c, double& p,
                                                         double& solid, double& liquid) const;

// One cell of the step: albedo, the glacier or the ordinary branch, snow
// days, snow age and albedo after, and the permafrost. Flattened: the
// ordinary branch and the point model are inlined into it.
template <int M, bool Split>
[[gnu::flatten]] void schneemodellklasse::CellStep(const SnowRow& g, int c,
                                                   NodataCount& nodataCell) const {
    const double nd = nodataValue;
    double p = g.water[c];
    const double t = g.temperature[c];
    // Without a split the night temperature is the step's own, so the nodata test below needs no
    // night grid.
    const double tNight = Split ? g.night[c] : t;
    // Glacier shares outside 0 to 1 are clamped, and a missing grid counts as no glacier. The
    // result selects the branch for the whole cell.
    const double share = g.glacier != nullptr ? std::clamp(g.glacier[c], 0.0, 1.0) : 0.0;
    // Cleared before the nodata exit, so that a skipped cell reports no outflow or melt from the
    // step before, while its storages, age and albedo stay.
    g.outflow[c] = 0.0;
    g.melt[c] = 0.0;
    // The glacier grids of a cell without glacier hold 0 (ClearGlacierFreeCells).
    if (share > 0.0) {
        if (g.meltG != nullptr) g.meltG[c] = 0.0;
        g.meltFirn[c] = 0.0;
        g.meltIce[c] = 0.0;
    }
    if (p == nd || t == nd || tNight == nd) {
        // A cell lacking both inputs counts in both totals, but missing day and night temperatures
        // count once.
        if (p == nd) ++nodataCell.input;
        if (t == nd || tNight == nd) ++nodataCell.temperature;
        return;
    }
    // The snow-free albedo of the cell, looked up once when needed: the
    // albedo grid is overwritten below.
    const double gridAlbedo = g.albedo[c];
    // A negative value means "not looked up yet". The lambda does the lookup at first use, so a
    // cell that needs the bare albedo both before and after the model pays for it once.
    double bare = -1.0;
    const auto bareAlbedo = [&] {
        if (bare < 0.0) bare = LanduseAlbedo(g, c, gridAlbedo);
        return bare;
    };
    // Only the energy-balance methods read the albedo before it is set
    // again below.
    if (!(g.solid[c] + g.liquid[c] > 2.5)) {
        // The albedo the model sees switches at 2.5 mm of stored snow, whereas the one left at the
        // end of the step switches at 5 mm. A cell holding 4 mm throughout can thus run with a
        // snow albedo and still end with the bare one.
        g.albedo[c] = bareAlbedo();
    } else if (g.humidity != nullptr) {
        g.albedo[c] = SnowAlbedo(g, g.age[c], t);
    }
    double solid = 0.0;
    double liquid = 0.0;
    double snowShare = 0.0;
    if (share > 0.0) {
        snowShare = GlacierCellStep(g, c, share, p, solid, liquid);
    } else {
        snowShare = SnowCoverStep < M, Split ? 1 : 0 > (g, c, p, solid, liquid);
    }
    // Written before the split into snow and rain, which uses the same raised `p`, so the two add
    // up to the stored input. With p = 4 mm and a share of 0.25 they are 1 and 3 mm.
    g.water[c] = p;
    g.snow[c] = p * snowShare;
    g.rain[c] = (1.0 - snowShare) * p;

    const double held = solid + liquid;
    // A value for this step alone, the step's length or 0, and not a running count.
    g.days[c] = held > 5.0 ? g.stepDays : 0.0;
    // Fresh snow: more than 1 mm of input within the hour (within the step
    // at hourly and longer steps), so that the age means the same at every
    // step length.
    const double hourInput = HourInput(g, c, p);
    // The hour's input is computed ahead of this test on purpose: inside the condition a warm cell
    // would skip HourInput, and its slot would keep the value of an hour ago.
    if (t <= g.freshSnowLimit && hourInput > 1.0 && held > 5.0) {
        g.age[c] = 0.0;
    } else {
        g.age[c] += g.stepDays;
    }
    // Uses the age just updated, so fresh snow shows the highest albedo in the same step.
    g.albedo[c] = held > 5.0 ? SnowAlbedo(g, g.age[c], t) : bareAlbedo();
    // The storages are replaced at the end, as the tests and branches above work on the values
    // from the start of the step. The total is stored as the sum of both and has to stay so.
    g.solid[c] = solid;
    g.liquid[c] = liquid;
    g.total[c] = held;
    if (g.totalG != nullptr && share > 0.0) g.totalG[c] = g.solidG[c] + g.liquidG[c];
    if (g.snowFree != nullptr) PermafrostCellStep(g, c, held);
}

// Takes the decision on night and day parts once per step, so the cell loop carries no test for
// it.
void schneemodellklasse::CellRows(RowTeam& team, std::vector<NodataCount>& nodataCells) const {
    if (timeStep > 720.0) {
        CellRowsOfStep<true>(team, nodataCells);
    } else {
        CellRowsOfStep<false>(team, nodataCells);
    }
}

namespace {

// The snow methods that have a kernel of their own.
using KernelMethods = std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14>;

}  // namespace

// Turns the run-time snow method into a compile-time one. The fold tries the methods in turn and
// stops at the first match, because `||` does not evaluate further: with method 5, 1 to 4 give
// false, 5 runs all rows and yields true. A method outside the list runs the general kernel 0.
template <bool Split>
void schneemodellklasse::CellRowsOfStep(RowTeam& team,
                                        std::vector<NodataCount>& nodataCells) const {
    const auto run = [&]<int... Ms>(std::integer_sequence<int, Ms...>) {
        const bool made =
            ((snowMethod == Ms ? (CellRowsOf<Ms, Split>(team, nodataCells), true) : false) || ...);
        if (!made) CellRowsOf<0, Split>(team, nodataCells);
    };
    run(KernelMethods{});
}

template <int M, bool Split>
void schneemodellklasse::CellRowsOf(RowTeam& team, std::vector<NodataCount>& nodataCells) const {
    const double nd = nodataValue;
    // Flattened: the cell step and what it calls are inlined into the row.
    team.ForEachRow(
        firstRow, lastRow, [&](int r) __attribute__((flatten)) {
            const RowColumnRange range = rowColumnRanges[r];
            // Each row counts in its own element, so parallel rows need no lock; TimeStep adds
            // them up after the region.
            NodataCount& count = nodataCells[static_cast<std::size_t>(r)];
            const SnowRow g = RowGrids(r);
            const double* zone = zoneGrid[r];
            const double* regions = RowOf(instanceRegions, r);
            const double* master = RowOf(masterResponseUnitGrid, r);
            const double process = processNumber;
            for (int c = range.first; c <= range.last; ++c) {
                // Skips cells without a zone, cells of another instance's region and, with
                // response units, the cells that are no master. CopyResponseUnitRows fills the
                // latter afterwards from their masters.
                if (zone[c] == nd) continue;
                if (regions != nullptr && regions[c] != process) continue;
                if (master != nullptr && master[c] == nd) continue;
                CellStep<M, Split>(g, c, count);
            }
        });
}

// Lists the grids a member cell takes over from its master. A new grid written per cell must be
// added here, or member cells keep their old values in it. Absent optional grids are left out,
// since the copy loop uses each entry without a test.
std::vector<double**> schneemodellklasse::ResponseUnitGrids() const {
    std::vector<double**> grids = {
        snowStorageTotal, snowStorageSolid, snowStorageLiquid, daysSnow,         snowAge,
        snowFraction,     rainFraction,     albedoGrid,        snowcoverOutflow, meltFromSnowcover};
    for (double** g :
         {snowTemp, surfTemp, inputMass, mobileMass, deposition, meltFromFirn, meltFromIce, firnWE,
          massBalance, oldMassBalance, solidOnGlacier, liquidOnGlacier, totalOnGlacier,
          snowMeltOnGlacier, snowTempOnGlacier, surfTempOnGlacier, snowEvaporationOnGlacier}) {
        if (g != nullptr) grids.push_back(g);
    }
    return grids;
}

// Needs the cell step finished for all rows, because a master may lie in another row. Master cells
// themselves are skipped, so the values being read are not written during the loop and the rows
// stay independent.
void schneemodellklasse::CopyResponseUnitRows(RowTeam& team,
                                              const std::vector<double**>& grids) const {
    const double nd = nodataValue;
    // The last level is included: firn_levels = 3 copies the four levels 0 to 3. Without a firn
    // stack -1 keeps the loop from running.
    const int levels = firnStack != nullptr ? glacierSettings.firn_levels : -1;
    team.ForEachRow(firstRow, lastRow, [&](int r) {
        const double* regions = RowOf(instanceRegions, r);
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nd || masterResponseUnitGrid[r][c] != nd) continue;
            if (regions != nullptr && regions[c] != processNumber) continue;
            // A unit without a master cell leaves its cells as they are.
            const auto [mr, mc] = responseUnitMasters.MasterOf(responseUnitGrid[r][c]);
            // Rows count from 1, so row 0 can stand for "no master".
            if (mr == 0) continue;
            for (double** g : grids) g[r][c] = g[mr][mc];
            // The member cell takes its master's firn levels by value.
            for (int k = 0; k <= levels; ++k) firnStack[r][c][k] = firnStack[mr][mc][k];
        }
    });
}

// Hands the slides pointers and not copies, so they change the module's own storages in place.
snow::SlideGrids schneemodellklasse::SlideGridsOfStep() const {
    snow::SlideGrids g;
    g.rows = nrows;
    g.columns = ncols;
    g.nodata = nodataValue;
    g.ranges = rowColumnRanges;
    g.zone = zoneGrid;
    g.orderRow = elevOrderRow;
    g.orderColumn = elevOrderCol;
    g.north = slideFraction1;
    g.west = slideFraction2;
    g.east = slideFraction3;
    g.south = slideFraction4;
    g.slope = slopeAngle;
    g.maxDeposition = maxDeposition;
    // Converts the hourly deposition capacity to the step: at 30 minutes the factor is 0.5, and 20
    // mm per hour allow 10 mm.
    g.stepHours = timeStep / 60.0;
    g.solid = snowStorageSolid;
    g.liquid = snowStorageLiquid;
    g.total = snowStorageTotal;
    g.inputMass = inputMass;
    g.mobileMass = mobileMass;
    g.deposition = deposition;
    g.area = relCellArea;
    // The slides recognise a glacier part by its share and total alone, and then also use its
    // solid and liquid storages. All four are therefore set together or not at all.
    if (glacierGrid != nullptr && totalOnGlacier != nullptr && solidOnGlacier != nullptr &&
        liquidOnGlacier != nullptr) {
        g.glacierShare = glacierGrid;
        g.glacierSolid = solidOnGlacier;
        g.glacierLiquid = liquidOnGlacier;
        g.glacierTotal = totalOnGlacier;
    }
    return g;
}

// Collects the statistics that TimeStep opens and closes around the step. The first eight are used
// without a test for a file, so they must have one; the others join only with a file.
std::vector<schneemodellklasse::Statistics*> schneemodellklasse::BeginOrderStatistics() {
    std::vector<Statistics*> list = {&storageStats, &outflowStats, &meltOnlyStats, &snowDaysStats,
                                     &snowAgeStats, &snowStats,    &rainStats,     &albedoStats};
    for (Statistics* s :
         {&snowTempStats, &surfTempStats, &inputMassStats, &mobileMassStats, &depositionStats,
          &snowWithoutGlaciersStats, &qfirnStats, &qiceStats, &qglacStats, &qSnowOnGlacStats,
          &firnStats, &gmbStats1, &gmbStats2, &thawDepthStats}) {
        if (s->file) list.push_back(s);
    }
    return list;
}

std::vector<ZoneCells::Source> schneemodellklasse::StatisticsSources() {
    // The statistics that write a file, each with its grid (null: the snow
    // storage S + L), each zone's cells in row order, the zones side by side.
    std::vector<ZoneCells::Source> sources;
    // Registers a statistic if its file is enabled. Because a null grid means the snow storage, a
    // grid that may be absent needs a test before the call, as the thaw depth has below.
    const auto use = [&](Statistics& s, double** grid, bool validOnly = false) {
        if (!s.file || !s.file->IsEnabled()) return;
        ZoneCells::Source& added = sources.emplace_back();
        added.file = s.file.get();
        added.grid = grid != nullptr ? grid : snowStorageSolid;
        added.addend = grid != nullptr ? nullptr : snowStorageLiquid;
        added.nodata = nodataValue;
        added.validOnly = validOnly;
    };
    use(storageStats, nullptr);
    use(outflowStats, snowcoverOutflow);
    use(meltOnlyStats, meltFromSnowcover);
    use(snowDaysStats, daysSnow);
    use(snowAgeStats, snowAge);
    use(snowStats, snowFraction);
    use(rainStats, rainFraction);
    use(albedoStats, albedoGrid);
    use(snowTempStats, snowTemp, true);
    use(surfTempStats, surfTemp, true);
    use(inputMassStats, inputMass);
    use(mobileMassStats, mobileMass);
    use(depositionStats, deposition);
    // The snow storage without glaciers counts a cell's glacier share as 0.
    if (glacierGrid != nullptr) {
        // `use` may add nothing, in which case the last source belongs to another statistic.
        // Comparing the sizes keeps the glacier share off it.
        const std::size_t before = sources.size();
        use(snowWithoutGlaciersStats, nullptr);
        if (sources.size() > before) sources.back().share = glacierGrid;
    }
    if (thawDepth != nullptr) use(thawDepthStats, thawDepth);
    // The cell lists are built once, at the first step with a source, and used again later, so
    // zones and regions are taken as fixed from then on.
    if (!sources.empty() && !statisticsCells.Built()) {
        // A cell of the instance's region with a zone code counts, a code
        // without a zone in zone 0.
        const double nd = nodataValue;
        statisticsCells.Build(firstRow, lastRow, rowColumnRanges, zoneCount, *sources[0].file,
                              [&](int r, int c) {
                                  const double code = zoneGrid[r][c];
                                  if (code == nd) return -1;
                                  const double* regions = RowOf(instanceRegions, r);
                                  if (regions != nullptr && regions[c] != processNumber) return -1;
                                  const int z = static_cast<int>(code);
                                  // The range test comes before the lookup, so a code beyond the
                                  // table goes to zone 0 instead of reading outside it.
                                  return z >= 0 && z <= maxZoneCode ? zoneIndex[z] : 0;
                              });
    }
    return sources;
}

void schneemodellklasse::WriteGrids() {
    // Finds a grid's pool index by comparing pointers; a grid not among the owned ones gives 0.
    const auto index = [&](double** grid) {
        for (const OwnedGrid& g : ownedGrids) {
            if (g.data == grid) return g.index;
        }
        return 0;
    };
    std::vector<double**> order = {
        snowStorageTotal, snowStorageSolid, snowStorageLiquid, daysSnow,          snowAge,
        snowFraction,     rainFraction,     snowcoverOutflow,  meltFromSnowcover, inputMass,
        mobileMass,       deposition,       snowTemp,          surfTemp};
    for (double** grid : order) {
        if (grid != nullptr) UpdatePoolGrid(index(grid), 1, 0);
    }
}

// Prepares the values shared by all cells, runs the cells, then the slides or the response-unit
// copies, then the statistics, and last the glacier work and the output. The seasonal factors, the
// daylight and stepParameters must be set before the rows start, because these read them without
// computing them.
void schneemodellklasse::TimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::TimeStep(hour, day, month, year);
    if (!IsOn()) return;
    currentMeltFactor = SeasonalMeltFactor(day, month);
    currentAsnow = SeasonalSnowRadiationFactor(day, month);
    currentAice = SeasonalIceRadiationFactor(day, month);
    ComputeDaylightFraction();
    BeginBareAlbedoDay();
    BeginFreshSnowStep();
    const std::vector<Statistics*> statistics = BeginOrderStatistics();
    for (Statistics* s : statistics) s->file->BeginStep();
    stepParameters = PointParameters();
    if (glacierGrid != nullptr) glacierStepParameters = GlacierParameters();
    if (glacierSharesChanged) KeepGlacierSharesOfTheStep();
    if (rootDepthToStartThaw) LimitRootDepthToStartThawDepth();
    // One parallel region for the cells, the response-unit copies and the
    // statistics, unless the slides' walk (serial) comes between the cells
    // and the statistics: then the slides' row parts run in the regions
    // before and after it.
    const bool unitMode = masterResponseUnitGrid != nullptr;
    // With response units only master cells are computed, so the slides, which move snow between
    // neighbouring cells, are left out.
    const bool slides = !unitMode && snow::IsSlideMethod(snowMethod);
    const std::vector<double**> unitGrids =
        unitMode ? ResponseUnitGrids() : std::vector<double**>{};
    const std::vector<ZoneCells::Source> sources = StatisticsSources();
    const bool glacierStatistics = BeginGlacierSums();
    const auto statisticsLoops = [&](RowTeam& team) {
        if (!sources.empty()) {
            statisticsCells.AddSources(sources.data(), static_cast<int>(sources.size()), team);
        }
        if (glacierGrid != nullptr) GlacierSumsAndStatistics(team, glacierStatistics);
    };
    // The cast comes first so that the product is formed as a long.
    const bool parallel = static_cast<long>(nrows) * ncols >= kLeastParallelCells &&
                          RowsWorthParallel(firstRow, lastRow);
    const snow::SlideGrids slideGrids = slides ? SlideGridsOfStep() : snow::SlideGrids{};
    // The share is given per hour and scaled to the step: 0.1 at 30 minutes gives 1 - 0.9^0.5 =
    // 0.051, and two such steps release 0.1 again.
    const double slideShare = snow::SlideShareOfStep(slideMassFrac, timeStep);
    // Stays outside the parallel region because it may build the walk and resize the scratch,
    // which all rows share; the task loop below also needs the number of walk cells.
    if (slides) snow::BeginSlidePhase(slideGrids, slideScratch, slideWalk);
    std::vector<NodataCount> nodataCells(static_cast<std::size_t>(nrows) + 1);
    RunRowTeam(parallel, [&](RowTeam& team) {
        CellRows(team, nodataCells);
        if (unitMode) CopyResponseUnitRows(team, unitGrids);
        if (slides) {
            team.ForEachTaskGroup(
                static_cast<int>(slideWalk.cells.size()), [&](int begin, int end) {
                    snow::FollowFractions(slideGrids, slideWalk, static_cast<std::size_t>(begin),
                                          static_cast<std::size_t>(end));
                });
            // Follows the cell rows, since what a cell keeps after its release is worked out from
            // the storages they have just written.
            team.ForEachRow(1, nrows, [&](int r) {
                snow::ReleaseRow(slideGrids, r, minSlideSlope, slideShare, slideScratch);
            });
        } else {
            statisticsLoops(team);
        }
    });
    NodataCount skipped;
    for (const NodataCount& n : nodataCells) {
        skipped.input += n.input;
        skipped.temperature += n.temperature;
    }
    const auto warn = [&](long count, const std::string& grid) {
        if (count == 0) return;
        log << "WARNING: " << name << ": nodata in " << grid << " at " << count
            << " cells of the model area; their snow is left unchanged for the step"
            << "[end-entry]";
    };
    warn(skipped.input, waterInputName);
    warn(skipped.temperature, temperatureName);
    if (slides) {
        // Serial, because a cell passes on the mobile mass it received from cells earlier in the
        // walk.
        snow::WalkSlides(slideGrids, minSlideSlope, slideShare, slideScratch, slideWalk);
        RunRowTeam(parallel, [&](RowTeam& team) {
            // The arriving snow is added before the statistics run, so they see the storages after
            // the slides.
            team.ForEachRow(1, nrows, [&](int r) { snow::AddArrivingRow(slideGrids, r); });
            statisticsLoops(team);
        });
    }
    if (glacierGrid != nullptr) AddGlacierRowSums();
    for (Statistics* s : statistics) {
        // qglacStats is begun with the others but not ended here; the glacier runoff is still to
        // come.
        if (s != &qglacStats) s->file->EndStep(year, month, day, hour);
    }
    GlacierRunoff(hour, day, month, year);
    // Runs after the statistics above are closed, so they show the state before the annual update,
    // whereas the grids written next show the state after it.
    if (IsAnnualUpdateStep()) AnnualGlacierUpdate();
    WriteGrids();
    WriteGlacierGrids();
}
