// The snow module's time step: the cell step over every cell in parallel
// rows, the slides, the statistics and the grid output.
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "snow/snow_slides.h"
#include "snow/snowmod.h"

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

snow::PointSnowCell schneemodellklasse::CellInputs(int r, int c, double p) const {
    snow::PointSnowCell cell;
    cell.precipitation = p;
    cell.pondedLake = lakeFlowControl != 0 && lakeCodes != nullptr && pondingStorage != nullptr &&
                      lakeCodes[r][c] > 0.0 && pondingStorage[r][c] > 0.0;
    cell.meltFactor = currentMeltFactor;
    if (depositionIndex != nullptr) cell.depositionIndex = depositionIndex[r][c];
    if (windSpeedInput != nullptr) cell.windSpeed = windSpeedInput[r][c];
    if (vaporPressureInput != nullptr) cell.vaporPressure = vaporPressureInput[r][c];
    if (radiationCorrection != nullptr && radiationCorrection[r] != nullptr) {
        cell.hasRadiationCorrection = true;
        cell.radiationCorrection = radiationCorrection[r][c];
    }
    if (snow::IsEnergyBalanceMethod(snowMethod)) {
        cell.airHumidity = airHumidityInput[r][c];
        cell.cloudiness = cloudinessInput[r][c];
        cell.globalRadiation = globalRadiationInput[r][c];
        cell.albedo = albedoGrid[r][c];
        cell.elevation = elevationGrid[r][c];
        if (surfaceTemperatureInput != nullptr) {
            cell.hasSurfaceTemperatureInput = true;
            cell.surfaceTemperatureInput = surfaceTemperatureInput[r][c];
        }
    }
    return cell;
}

double schneemodellklasse::PointSnowModel(int row, int column, double& snowShare, double& solid,
                                          double& liquid, double temperature, double weight,
                                          double& total, double& snowTemperature,
                                          double& surfaceTemperature, double& sublimation,
                                          bool /*glacierPart*/) {
    snow::PointSnowState s{solid, liquid, total, snowTemperature, surfaceTemperature, sublimation};
    const snow::PointSnowResult r =
        snow::PointSnow(PointParameters(), CellInputs(row, column, waterInput[row][column]),
                        temperature, weight, s);
    snowFraction[row][column] = r.snowFraction;
    rainFraction[row][column] = r.rainFraction;
    waterInput[row][column] += weight * r.depositionRaise;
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
// albedo grid's value at the start of the step.
double schneemodellklasse::LanduseAlbedo(int r, int c, long day, long month, long year,
                                         double gridAlbedo) const {
    double** layer = landuseLayers.size() > 1 ? landuseLayers[1] : nullptr;
    const int entry = layer != nullptr ? LanduseTableIndex(layer[r][c], landuseTable) : 0;
    if (entry > 0) {
        try {
            return landuseTable[entry].AlbedoAtDate(log, static_cast<int>(day),
                                                    static_cast<int>(month), static_cast<int>(year),
                                                    1, r, c, elevationGrid[r][c]);
        } catch (...) {
        }
    }
    return gridAlbedo;
}

namespace {

constexpr long kLeastParallelCells = 4096;

double SnowAlbedo(double minimum, double maximum, double age, double t) {
    const double k = t > 0.0 ? -0.05 : -0.12;
    return minimum + (maximum - minimum) * std::exp(k * age);
}

}  // namespace

// One cell of the step: albedo, point model (night and day parts of long
// steps), melt limit and outflow, snow days, snow age and albedo after.
void schneemodellklasse::CellStep(int r, int c, long day, long month, long year,
                                  NodataCount& nodataCell) {
    const double nd = nodataValue;
    double p = waterInput[r][c];
    const double t = temperatureInput[r][c];
    const bool split = timeStep > 720.0;
    const double tNight = split ? nightTemperatureInput[r][c] : t;
    snowcoverOutflow[r][c] = 0.0;
    meltFromSnowcover[r][c] = 0.0;
    if (p == nd || t == nd || tNight == nd) {
        if (p == nd) ++nodataCell.input;
        if (t == nd || tNight == nd) ++nodataCell.temperature;
        return;
    }
    double& solid = snowStorageSolid[r][c];
    double& liquid = snowStorageLiquid[r][c];
    // The snow-free albedo of the cell, looked up once when needed: the
    // albedo grid is overwritten below.
    const double gridAlbedo = albedoGrid[r][c];
    double bare = -1.0;
    const auto bareAlbedo = [&] {
        if (bare < 0.0) bare = LanduseAlbedo(r, c, day, month, year, gridAlbedo);
        return bare;
    };
    albedoGrid[r][c] = solid + liquid > 2.5 ? SnowAlbedo(ALBsnow_min, ALBsnow_max, snowAge[r][c], t)
                                            : bareAlbedo();

    const snow::PointSnowParameters params = PointParameters();
    const snow::PointSnowCell cell = CellInputs(r, c, p);
    snow::PointSnowState s{solid, liquid, snowStorageTotal[r][c], 0.0, 0.0, 0.0};
    const bool energyBalance = snow::IsEnergyBalanceMethod(snowMethod);
    if (energyBalance) {
        s.snowTemperature = snowTemp[r][c];
        s.surfaceTemperature = surfTemp[r][c];
        if (snowEvaporationInput != nullptr) s.sublimation = snowEvaporationInput[r][c];
    }
    double melt = 0.0;
    double raise = 0.0;
    double share = 0.0;
    const auto call = [&](double temperature, double weight) {
        const snow::PointSnowResult res = snow::PointSnow(params, cell, temperature, weight, s);
        melt += res.melt;
        raise += weight * res.depositionRaise;
        share = res.snowShare;
    };
    if (split) {
        call(tNight, daylight.nightFraction);
        call(t, daylight.dayFraction);
    } else {
        call(t, 1.0);
    }
    if (energyBalance) {
        snowTemp[r][c] = s.snowTemperature;
        surfTemp[r][c] = s.surfaceTemperature;
        if (snowEvaporationInput != nullptr) snowEvaporationInput[r][c] = s.sublimation;
    }
    solid = s.solid;
    liquid = s.liquid;
    // Melt limit: a negative melt (refreezing of the combination methods)
    // moves at most the liquid water into the solid storage.
    const double m = std::max(-liquid, std::min(solid, melt));
    liquid += m;
    solid -= m;
    if (liquid > CWH * solid) {
        const double excess = liquid - CWH * solid;
        snowcoverOutflow[r][c] += excess;
        if (m > 0.0) meltFromSnowcover[r][c] += excess;
        liquid = CWH * solid;
    }
    p += raise;
    waterInput[r][c] = p;
    snowFraction[r][c] = p * share;
    rainFraction[r][c] = (1.0 - share) * p;

    const double held = solid + liquid;
    daysSnow[r][c] = held > 5.0 ? 1.0 / stepsPerDay : 0.0;
    if (t <= T0R + transzone && p > 1.0 && held > 5.0) {
        snowAge[r][c] = 0.0;
    } else {
        snowAge[r][c] += 1.0 / stepsPerDay;
    }
    albedoGrid[r][c] =
        held > 5.0 ? SnowAlbedo(ALBsnow_min, ALBsnow_max, snowAge[r][c], t) : bareAlbedo();
    snowStorageTotal[r][c] = held;
}

void schneemodellklasse::CellLoop(long day, long month, long year,
                                  std::vector<NodataCount>& nodataCells) {
    const double nd = nodataValue;
    nodataCells.assign(static_cast<std::size_t>(nrows) + 1, NodataCount{});
    const auto row = [&](int r) {
        const RowColumnRange range = rowColumnRanges[r];
        NodataCount& count = nodataCells[static_cast<std::size_t>(r)];
        for (int c = range.first; c <= range.last; ++c) {
            if (zoneGrid[r][c] == nd) continue;
            if (instanceRegions != nullptr && instanceRegions[r][c] != processNumber) continue;
            if (masterResponseUnits != nullptr && masterResponseUnits[r][c] == nd) continue;
            CellStep(r, c, day, month, year, count);
        }
    };
    // Small grids stay on the calling thread: a parallel region costs more
    // than their cells. Rows are independent, so the results are the same.
    if (static_cast<long>(nrows) * ncols < kLeastParallelCells) {
        for (int r = firstRow; r <= lastRow; ++r) row(r);
    } else {
        ForEachRowInParallel(firstRow, lastRow, row);
    }
}

void schneemodellklasse::SlidePhase() {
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
    g.solid = snowStorageSolid;
    g.liquid = snowStorageLiquid;
    g.total = snowStorageTotal;
    g.inputMass = inputMass;
    g.mobileMass = mobileMass;
    g.deposition = deposition;
    snow::SlideSnow(g, minSlideSlope, slideMassFrac, slideScratch);
}

std::vector<schneemodellklasse::Statistics*> schneemodellklasse::BeginOrderStatistics() {
    std::vector<Statistics*> list = {&storageStats, &outflowStats, &meltOnlyStats, &snowDaysStats,
                                     &snowAgeStats, &snowStats,    &rainStats,     &albedoStats};
    for (Statistics* s :
         {&snowTempStats, &surfTempStats, &inputMassStats, &mobileMassStats, &depositionStats}) {
        if (s->file) list.push_back(s);
    }
    return list;
}

void schneemodellklasse::AddStatistics() {
    const double nd = nodataValue;
    const bool temperatures = snowTempStats.file != nullptr;
    const bool slides = inputMassStats.file != nullptr;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = rowColumnRanges[r].first; c <= rowColumnRanges[r].last; ++c) {
            if (zoneGrid[r][c] == nd) continue;
            if (instanceRegions != nullptr && instanceRegions[r][c] != processNumber) continue;
            const int code = static_cast<int>(zoneGrid[r][c]);
            const int z = code >= 0 && code <= maxZoneCode ? zoneIndex[code] : 0;
            const auto add = [&](Statistics& s, double value) {
                s.file->AddValue(r, c, z, value, 1.0);
            };
            add(storageStats, snowStorageSolid[r][c] + snowStorageLiquid[r][c]);
            add(outflowStats, snowcoverOutflow[r][c]);
            add(meltOnlyStats, meltFromSnowcover[r][c]);
            add(snowDaysStats, daysSnow[r][c]);
            add(snowAgeStats, snowAge[r][c]);
            add(snowStats, snowFraction[r][c]);
            add(rainStats, rainFraction[r][c]);
            add(albedoStats, albedoGrid[r][c]);
            if (temperatures) {
                if (snowTemp[r][c] > nd + 1.0) add(snowTempStats, snowTemp[r][c]);
                if (surfTemp[r][c] > nd + 1.0) add(surfTempStats, surfTemp[r][c]);
            }
            if (slides) {
                add(inputMassStats, inputMass[r][c]);
                add(mobileMassStats, mobileMass[r][c]);
                add(depositionStats, deposition[r][c]);
            }
        }
    }
}

void schneemodellklasse::WriteGrids() {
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

void schneemodellklasse::TimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::TimeStep(hour, day, month, year);
    if (!IsOn()) return;
    currentMeltFactor = SeasonalMeltFactor(day, month);
    currentAsnow = SeasonalSnowRadiationFactor(day, month);
    currentAice = SeasonalIceRadiationFactor(day, month);
    ComputeDaylightFraction();
    const std::vector<Statistics*> statistics = BeginOrderStatistics();
    for (Statistics* s : statistics) s->file->BeginStep();
    std::vector<NodataCount> nodataCells;
    CellLoop(day, month, year, nodataCells);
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
    if (masterResponseUnits == nullptr && snow::IsSlideMethod(snowMethod)) SlidePhase();
    AddStatistics();
    for (Statistics* s : statistics) s->file->EndStep(year, month, day, hour);
    WriteGrids();
}
