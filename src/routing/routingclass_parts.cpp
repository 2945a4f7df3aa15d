// The abstraction and reservoir parts of a routing element: their creation
// from the description, their rule tables, the lake grids of the reservoirs
// and their share of the element's step.
#include <algorithm>
#include <limits>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "routing/routing_description.h"
#include "routing/routingclass.h"

void routingclass::WireLakes(const ModuleArguments& args) {
    LakeGrids g;
    g.lakeCodes = gridPool[RequireGrid("lake_codes")].data;
    int ponding = FindGrid("ponding_storage", false);
    if (ponding == 0) ponding = RequireGrid("ponding_storage_top");
    g.ponding = gridPool[ponding].data;
    g.maxPonding = gridPool[RequireGrid("max_ponding_storage")].data;
    g.zones = gridPool[RequireGrid("zonegrid_soilmodel")].data;
    // Pool record 2 is the elevation model.
    g.dem = gridPool[2].data;
    g.evaporation = gridPool[RequireGrid("real_transpiration0")].data;
    if (const int i = FindGrid("interception_evaporation0", false); i != 0)
        g.interceptionEvaporation = gridPool[i].data;
    if (const int s = FindGrid("snow_evaporation", false); s != 0)
        g.snowEvaporation = gridPool[s].data;
    if (const int q = FindGrid("q_downext", false); q != 0) g.qDown = gridPool[q].data;
    if (const int b = FindGrid("baseflow", false); b != 0) g.baseflow = gridPool[b].data;
    g.precipitation =
        precOnLakes != nullptr ? precOnLakes : gridPool[RequireGrid("PrecOnLakes")].data;
    if (const int w = FindGrid("RelCellArea", false); w != 0) g.cellWeights = gridPool[w].data;
    // The tracers' concentrations of the lake cells (the stacks of the soil model).
    g.tracerStacks.assign(static_cast<std::size_t>(T) + 1, nullptr);
    for (int t = 1; t <= T; ++t) {
        const std::string stackName = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        double*** stack = gridPool[RequireGrid(stackName)].stack;
        if (stack == nullptr) {
            log << "FATAL: " << name << ": the grid " << stackName
                << " holds no levels for the lake tracers"
                << "[end-entry]";
            throw kGridMissingFailure;
        }
        g.tracerStacks[static_cast<std::size_t>(t)] = stack;
    }
    g.readgrids = readgrids;
    g.ranges = args.rowColumnRanges;
    g.nrows = args.nrows;
    g.cellsize = args.cellsize;
    g.nodata = args.nodata_value;
    g.zoneIndex = args.zoneIndex;
    g.maxZoneCode = args.maxZoneCode;
    for (int k = 1; k <= spCount; ++k) reservoirs[static_cast<std::size_t>(k)].SetLakeGrids(g);
}

void routingclass::SetSpeicherParams(int k, const std::string& text, std::size_t pos) {
    int r = 0;
    if (!ReadIntegerAt(text, pos, r)) {
        log << "FATAL: routing description of TG " << tgCode << ": no reservoir number after \"SP\""
            << "[end-entry]";
        throw kReservoirKeyFailure;
    }
    SP_class& reservoir = reservoirs[static_cast<std::size_t>(k)];
    reservoir.ReadDescription(r, text, pos);
    reservoir.MakeLevelVolumeTable();
    reservoir.WriteBalanceHeader();
    if (readgrids != 0)
        reservoir.InitVolumeFromGrids();
    else
        reservoir.SetLakeLevel(reservoir.GetVolume());
}

void routingclass::ReadReservoirRules(std::FILE* file) {
    for (int k = 1; k <= spCount; ++k) {
        SP_class& reservoir = reservoirs[static_cast<std::size_t>(k)];
        reservoir.ReadRules(file);
        reservoir.SetInitialOutflow(startDate[0], startDate[1], startDate[2], startDate[3], dt);
    }
}

void routingclass::SetAblaufModus(int k, const std::string& text, std::size_t pos, long year,
                                  long month, long day, long hour) {
    int a = 0;
    if (!ReadIntegerAt(text, pos, a)) {
        log << "FATAL: routing description of TG " << tgCode
            << ": no abstraction number after \"AL\""
            << "[end-entry]";
        throw kAbstractionModeFailure;
    }
    abstractions[static_cast<std::size_t>(k)].ReadDescription(a, text, pos, year, month, day, hour);
}

void routingclass::ReadAbstractionRules(std::FILE* file) {
    for (int k = 1; k <= alCount; ++k) abstractions[static_cast<std::size_t>(k)].ReadRules(file);
}

void routingclass::FlushBuffers() {
    for (int k = 1; k <= alCount; ++k) abstractions[static_cast<std::size_t>(k)].FlushBuffers(1);
    for (int k = 1; k <= spCount; ++k) reservoirs[static_cast<std::size_t>(k)].FlushBuffers(1);
}

void routingclass::HandleRowBuffers(RowBufferAction action) {
    for (int k = 1; k <= alCount; ++k) abstractions[static_cast<std::size_t>(k)].HandleRows(action);
    for (int k = 1; k <= spCount; ++k) reservoirs[static_cast<std::size_t>(k)].HandleRows(action);
}

int routingclass::GetFirstTributaryZone() const {
    return olCount > 0 ? Zone(ChannelAt(1).code) : 0;
}

// The discharge [m3/s] of an internal abstraction goes to the column of its
// inflow, where a "ZL" channel of another element takes it up.
// The concentrations `tracers` [1..T] go with it.
void routingclass::WriteInternalInflow(const AL_class& abstraction, double q,
                                       const double* tracers) {
    if (!abstraction.IsConnected()) return;
    const int column = zoneCount + abstraction.GetNumber();
    stepValues[0][column] = q;
    for (int k = 1; k <= nsub; ++k) subIntervalValues[0][k][column] = q;
    for (int t = 1; t <= T; ++t) {
        stepValues[t][column] = tracers[t];
        for (int k = 1; k <= nsub; ++k) subIntervalValues[t][k][column] = tracers[t];
    }
}

// Abstractions of modes 3 to 7 from the element's outflow, or from its last
// reservoir's volume when it has reservoirs. The volume the amounts are
// computed from is that at the end of the last step; what the reservoir can
// give is known after its balance, so there the amounts are handed on by
// HandOnReservoirAbstractions.
void routingclass::RouteAbstractions(long year, long month, long day, long hour) {
    if (alCount == 0) return;
    double** S = stepValues;
    double*** W = subIntervalValues;
    const double area = Ae / f;
    stepAbstraction = 0.0;
    const double M =
        spCount == 0
            ? S[0][tgZone]
            : ConvertToMm(reservoirs[static_cast<std::size_t>(spCount)].GetVolume() / dt / 60.0,
                          area);
    // The abstracted water has the concentrations of the last reservoir, or
    // of the element's outflow without reservoir.
    for (int t = 1; t <= T; ++t)
        record[static_cast<std::size_t>(t)] =
            spCount == 0 ? S[t][tgZone] : reservoirs[static_cast<std::size_t>(spCount)].GetState(t);
    for (int k = 1; k <= alCount; ++k) {
        AL_class& abstraction = abstractions[static_cast<std::size_t>(k)];
        if (abstraction.GetMode() == kAbstractFromReservoir) continue;
        const double a = abstraction.ComputeAmount(S, stepAbstraction, M, year, month, day, hour);
        // The initial passes leave the volume as it is and take the amounts whole.
        if (spCount > 0 && year != 0) continue;
        HandOnAbstraction(abstraction, a, year, month, day, hour);
        if (spCount == 0 && a > 0.0) {
            // The sub-intervals fall in proportion, so none becomes negative.
            const double before = S[0][tgZone];
            if (before > 0.0) {
                for (int kk = 1; kk <= nsub; ++kk)
                    W[0][kk][tgZone] -= a * W[0][kk][tgZone] / before;
                S[0][tgZone] = std::max(0.0, before - a);
            }
        }
    }
}

// The amount `a` [mm] of an abstraction of modes 3 to 7 to its file or its
// internal inflow.
void routingclass::HandOnAbstraction(AL_class& abstraction, double a, long year, long month,
                                     long day, long hour) {
    const double q = ConvertToDischarge(a, Ae / f);
    record[0] = q;
    if (year != 0) abstraction.StoreOutputRow(year, month, day, hour, record.data());
    if (abstraction.GetMode() == kAbstractIntern || abstraction.GetMode() == kAbstractInternRule)
        WriteInternalInflow(abstraction, q, record.data());
}

// What the last reservoir gave of the `asked` volume [m3] of the step's
// abstractions, `given`, to them in their order: each takes its amount
// while the water lasts.
void routingclass::HandOnReservoirAbstractions(double asked, double given, long year, long month,
                                               long day, long hour) {
    double left = given < asked ? ConvertToMm(given / (60.0 * dt), Ae / f)
                                : std::numeric_limits<double>::infinity();
    stepAbstraction = 0.0;
    for (int k = 1; k <= alCount; ++k) {
        AL_class& abstraction = abstractions[static_cast<std::size_t>(k)];
        if (abstraction.GetMode() == kAbstractFromReservoir) continue;
        const double a = std::max(0.0, std::min(abstraction.GetStepAmount(), left));
        left -= a;
        stepAbstraction += a;
        abstraction.SetStepAmount(a);
        HandOnAbstraction(abstraction, a, year, month, day, hour);
    }
}

// The element's outflow passes its reservoirs in order; the last one's
// outflow leaves the element.
void routingclass::RouteReservoirs(long year, long month, long day, long hour) {
    if (spCount == 0) return;
    double** S = stepValues;
    double*** W = subIntervalValues;
    const double area = Ae / f;
    for (int s = 1; s <= spCount; ++s) {
        SP_class& reservoir = reservoirs[static_cast<std::size_t>(s)];
        const double Qin = ConvertToDischarge(S[0][tgZone], area);
        const bool last = s == spCount;
        const double abstraction =
            last && year != 0 ? 60.0 * dt * ConvertToDischarge(stepAbstraction, area) : 0.0;
        // The inflow's concentrations are those of the element's own column.
        for (int t = 1; t <= T; ++t) record[static_cast<std::size_t>(t)] = S[t][tgZone];
        reservoir.WaterBalanceStep(Qin, dt, 0.0, abstraction, year, month, day, hour,
                                   record.data());
        for (int t = 1; t <= T; ++t) record[static_cast<std::size_t>(t)] = reservoir.GetState(t);
        if (last && year != 0) {
            HandOnReservoirAbstractions(abstraction, reservoir.GetGivenAbstraction(), year, month,
                                        day, hour);
        }
        if (last) {
            for (int k = 1; k <= alCount; ++k) {
                AL_class& a = abstractions[static_cast<std::size_t>(k)];
                if (a.GetMode() != kAbstractFromReservoir) continue;
                WriteInternalInflow(a, a.GetValue(), record.data());
            }
        }
        S[0][tgZone] = ConvertToMm(reservoir.GetOutflow(), area);
        for (int k = 1; k <= nsub; ++k) W[0][k][tgZone] = S[0][tgZone];
        for (int t = 1; t <= T; ++t) {
            S[t][tgZone] = reservoir.GetState(t);
            for (int k = 1; k <= nsub; ++k) W[t][k][tgZone] = S[t][tgZone];
        }
    }
    if (year == 0) return;
    const SP_class& lastReservoir = reservoirs[static_cast<std::size_t>(spCount)];
    if (reservoirContent1 != nullptr) {
        reservoirContent1[0][tgZone] = ConvertToMm(lastReservoir.GetVolume() / 60.0 / dt, area);
        for (int t = 1; t <= T; ++t) reservoirContent1[t][tgZone] = lastReservoir.GetState(t);
    }
    for (int s = 1; s <= spCount; ++s)
        reservoirs[static_cast<std::size_t>(s)].StoreBalanceRow(year, month, day, hour);
}

void routingclass::SetRiverflowTable(double** table, int index) {
    riverflowTable = table;
    riverflowRow = index;
}

void routingclass::FillRiverflowTable() {
    if (riverflowTable == nullptr || stepValues == nullptr) return;
    double* row = riverflowTable[riverflowRow];
    row[0] = ConvertToDischarge(stepValues[0][tgZone], Ae / f);
    for (int t = 1; t <= T; ++t) row[t] = stepValues[t][tgZone];
}
