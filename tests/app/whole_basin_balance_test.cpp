// The water balance of a whole run: the example basin is stepped in
// process, and after the last step the precipitation that reached the
// ground (after its correction) and the melt of glacier ice and firn equal
// the evapotranspiration, the water that left through the outlet and the
// change of every storage of the basin, together with the water the model
// books on purpose: the raise of the snow input by the deposition index,
// the routing's shaping of delays and flood shares, the shift of the soil
// water when the roots grow or shrink, and what the glaciers' annual
// updates move. Each module's own balance closes in the same run as well
// (snow with the glaciers, interception, soil, routing with its lakes), from
// the flows between them, and so does each subbasin's runoff into the
// routing, from its soil and its glacier storages. A partly glacierized
// cell's soil, and the snow beside its glacier, take their depths over the
// part of the cell beside the glacier; its canopy over the whole cell.
// Each term is printed, so that a run's account can be read off the test
// output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/modappli.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
using quelmo_test::ReadFile;
using quelmo_test::TempDir;

// What the basin holds [m3], storage by storage.
struct BasinStorage {
    double snow = 0.0;             // solid and liquid snow cover, of both parts of glacier cells
    double glacierStorages = 0.0;  // the three linear storages of the glacier subbasins
    double interception = 0.0;     // canopy stores of every layer
    double soil = 0.0;             // the soil model's water (see SubbasinWater)
    double channels = 0.0;         // delay queues and linear storages of the routing channels
    double reservoirs = 0.0;       // reservoir and lake volumes
    double inTransit = 0.0;        // internal abstractions waiting for the next step's inflow
};

// The run's account [m3], each term summed over the steps.
struct BasinAccount {
    double precipitation = 0.0;           // reaching the ground after the correction
    double evapotranspiration = 0.0;      // "real_transpiration0": transpiration, interception,
                                          // snow and soil evaporation
    double outlet = 0.0;                  // routed discharge leaving the basin's outlets
    double abstractions = 0.0;            // external abstractions, taken out of the basin
    double lakeError = 0.0;               // booked: the lakes' Err terms
    double depositionRaise = 0.0;         // booked: snow input raised by the deposition index
    double routingBooked = 0.0;           // booked: delay and flood-share changes of the channels
    double rootShift = 0.0;               // booked: soil water shifted by root-depth changes
    double rootGrowth = 0.0;              // its steps in which the roots grew in all
    double glacierMelt = 0.0;             // melt of glacier ice and firn
    double glacierSnowEvaporation = 0.0;  // snow evaporation of the glacier parts
    double annualUpdate = 0.0;            // booked: moved by the glaciers' annual updates
    double annualUpdateFirn = 0.0;        //   of which the glacier parts' snow become firn
    long glacierCells = 0;                // cells with a glacier share as the run ended
    double glacierAreaSoil = 0.0;         // booked: soil water of the area the updates gave
                                          // to or took from the glaciers
    long steps = 0;
};

// One subbasin's water [m3], summed over the steps: the runoff the routing
// took from it, and the accounts of its soil and of its glacier storages
// that it comes from.
struct SubbasinAccount {
    double routed = 0.0;         // its column of the per-subbasin runoff, as the routing read it
    double glacierRunoff = 0.0;  // the snow module's glacier runoff in it
    double soilInput = 0.0;      // as ModuleFlows, over its cells
    double soilEvaporation = 0.0;
    double rootShift = 0.0;
    double glacierAreaSoil = 0.0;
    double soilStart = 0.0;      // its soil water as the run began
    double storageInflow = 0.0;  // melt of ice, firn and the glacier part's snow
    double storageStart = 0.0;   // its glacier storages' water as the run began
    double storageUpdate = 0.0;  // booked: their change by the annual updates
};

// The flows between the modules [m3], summed over the steps.
struct ModuleFlows {
    double snowInput = 0.0;                // the snow module's input grid before its step
    double snowOutflow = 0.0;              // "snowcover_outflow" beside the glaciers
    double snowEvaporation = 0.0;          // "snow_evaporation" beside the glaciers
    double glacierSnowMelt = 0.0;          // "SnowMelt_onGlacier" into the glacier storages
    double glacierRunoff = 0.0;            // the glacier storages' runoff into the routing
    double interceptionInput = 0.0;        // precipitation, or the snow cover's outflow
    double throughfall = 0.0;              // "throughfall0"
    double interceptionEvaporation = 0.0;  // "interception_evaporation0"
    double soilInput = 0.0;          // the soil model's input grid before its step, off the lakes
    double soilEvaporation = 0.0;    // the rest of "real_transpiration0" off the lakes
    double runoff = 0.0;             // the subbasins' runoff into the routing
    double soilRunoff = 0.0;         // its part from the soil, without the glacier runoff
    double lakePrecipitation = 0.0;  // the lakes' PREC
    double lakeEvaporation = 0.0;    // the lakes' ETR
};

// The run of a control file stepped one step at a time, with the pool
// watched at the points of each step.
class WatchedRun : public ModellApplication {
  public:
    explicit WatchedRun(DiagnosticsLog& diagnostics) : ModellApplication(diagnostics) {}

    void Start(DiagnosticsLog& diagnostics, const std::string& control) {
        std::vector<std::string> words = {"quelmo", control};
        std::vector<char*> arguments;
        for (std::string& word : words) arguments.push_back(word.data());
        init(&diagnostics, static_cast<int>(arguments.size()), arguments.data(), 1);
        zones = gridPool[1].data;
        weights = Grid("RelCellArea");
        if (SnowOn()) glacierShares = snowModel->GetGlacierGrid();
        stepShares.assign(Index(settings.nrows, settings.ncols) + 1, 0.0);
        lakeCodes = Grid("lake_codes");
        cubicMetresPerMm = settings.cellsize * settings.cellsize / 1000.0;
        if (SoilOn()) {
            soilZones = soilModel->GetZones().grid;
            subbasins.resize(static_cast<std::size_t>(soilModel->GetZones().count) + 1);
        } else {
            subbasins.resize(1);
        }
        const std::vector<double> soil = SubbasinSoilWater();
        for (std::size_t z = 1; z < subbasins.size(); ++z) {
            subbasins[z].soilStart = soil[z];
            subbasins[z].storageStart = StorageWaterOf(static_cast<int>(z));
        }
        start = Storage();
    }

    // Steps the run to its end.
    void RunToEnd() {
        while (finished == 0) {
            Step();
            AfterStep();
        }
    }

    const BasinAccount& Account() const { return account; }
    // Subbasins 1..n (entry 0 unused).
    const std::vector<SubbasinAccount>& Subbasins() const { return subbasins; }
    // The soil water and the glacier storages' water of subbasin z now [m3].
    double SoilWaterOf(int z) const { return SubbasinSoilWater()[static_cast<std::size_t>(z)]; }
    double StorageWaterOf(int z) const {
        return SnowOn() ? snowModel->GlacierStorageWater(z) * cubicMetresPerMm : 0.0;
    }
    const ModuleFlows& Flows() const { return flows; }
    const BasinStorage& Initial() const { return start; }

    // What the basin holds now.
    BasinStorage Storage() {
        BasinStorage s;
        if (SnowOn()) {
            s.snow = snowModel->SnowCoverWater() * cubicMetresPerMm;
            s.glacierStorages = snowModel->GlacierStorageWater() * cubicMetresPerMm;
        }
        s.interception = CellSum("interception_storage0");
        s.soil = SoilWater();
        if (RoutingOn()) {
            for (int e = 1; e <= routingModel->GetElementCount(); ++e) {
                routingclass& element = routingModel->GetElement(e);
                s.channels += element.GetTotals().storage;
                for (int k = 1; k <= element.GetReservoirCount(); ++k) {
                    s.reservoirs += element.GetReservoir(k).GetVolume();
                }
            }
            s.inTransit = InTransit();
        }
        return s;
    }

    // The routing's water booked by the shaping of delays and flood shares.
    double RoutingBooked() {
        double booked = 0.0;
        if (RoutingOn()) {
            for (int e = 1; e <= routingModel->GetElementCount(); ++e) {
                booked += routingModel->GetElement(e).GetTotals().booked;
            }
        }
        return booked;
    }

    void Finish() {
        account.routingBooked = RoutingBooked();
        if (SnowOn()) {
            account.annualUpdate = snowModel->AnnualUpdateWater() * cubicMetresPerMm;
            account.annualUpdateFirn = snowModel->AnnualUpdateFirnWater() * cubicMetresPerMm;
            for (int r = 1; r <= settings.nrows; ++r) {
                for (int c = 1; c <= settings.ncols; ++c) {
                    if (InBasin(r, c) && GlacierShare(r, c) > 0.0) ++account.glacierCells;
                }
            }
            for (std::size_t z = 1; z < subbasins.size(); ++z) {
                subbasins[z].storageUpdate =
                    snowModel->AnnualUpdateStorageWater(static_cast<int>(z)) * cubicMetresPerMm;
            }
        }
        ClearMemory();
    }

  protected:
    void Reached(StepPoint point) override {
        switch (point) {
            case StepPoint::kBeforeVegetationUpdate:
                soilBeforeUpdate = SubbasinSoilWater();
                break;
            case StepPoint::kInputsReady: {
                const std::vector<double> soil = SubbasinSoilWater();
                const double shift = soil[0] - soilBeforeUpdate[0];
                account.rootShift += shift;
                if (shift > 0.0) account.rootGrowth += shift;
                for (std::size_t z = 1; z < subbasins.size(); ++z) {
                    subbasins[z].rootShift += soil[z] - soilBeforeUpdate[z];
                }
                account.precipitation += CellSum("precipitation");
                if (InterceptionOn() && interceptionBeforeSnow) {
                    flows.interceptionInput += CellSum("precipitation");
                }
                break;
            }
            case StepPoint::kBeforeSnow:
                // An annual update at the end of the snow step may change the
                // glacier shares: the snow step's own flows are taken over the
                // shares it began with.
                if (glacierShares != nullptr) {
                    for (int r = 1; r <= settings.nrows; ++r) {
                        for (int c = 1; c <= settings.ncols; ++c) {
                            stepShares[Index(r, c)] = GlacierShare(r, c);
                        }
                    }
                }
                soilBeforeSnow = SubbasinSoilWater();
                if (SnowOn()) {
                    account.glacierSnowEvaporation +=
                        snowModel->GlacierSnowEvaporation() * cubicMetresPerMm;
                }
                KeepSnowInput();
                if (InterceptionOn() && interceptionBeforeSnow) {
                    flows.throughfall += CellSum("throughfall0");
                }
                break;
            case StepPoint::kBeforeSoil:
                // The soil model may lower its input grid in place.
                flows.snowOutflow += CellSum("snowcover_outflow", false, Part::kBesideGlacier);
                flows.glacierSnowMelt += CellSum("SnowMelt_onGlacier", false, Part::kGlacier);
                if (InterceptionOn() && !interceptionBeforeSnow) {
                    flows.throughfall += CellSum("throughfall0");
                    flows.interceptionInput +=
                        CellSum(SnowOn() ? "snowcover_outflow" : "precipitation");
                }
                {
                    // Soil of cells whose glacier share the update changed.
                    const std::vector<double> soil = SubbasinSoilWater();
                    account.glacierAreaSoil += soil[0] - soilBeforeSnow[0];
                    for (std::size_t z = 1; z < subbasins.size(); ++z) {
                        subbasins[z].glacierAreaSoil += soil[z] - soilBeforeSnow[z];
                    }
                    const std::vector<double> input =
                        CellSums(SoilInputGrid(), true, Part::kBesideGlacier);
                    flows.soilInput += input[0];
                    for (std::size_t z = 1; z < subbasins.size(); ++z) {
                        subbasins[z].soilInput += input[z];
                    }
                }
                break;
        }
    }

  private:
    double** Grid(const char* gridName) const {
        for (int k = 1; k <= kMaxGridIndex; ++k) {
            const GridPoolEntry& entry = gridPool[static_cast<std::size_t>(k)];
            if (entry.name && *entry.name == gridName) return entry.data;
        }
        return nullptr;
    }

    bool InBasin(int r, int c) const { return zones[r][c] != settings.nodata_value; }
    bool InterceptionOn() const {
        return interceptionModel && interceptionModel->GetFlowControl() > 0;
    }
    bool SnowOn() const { return snowModel && snowModel->GetFlowControl() > 0; }

    // A cell of a lake, whose water the routing's lakes keep.
    bool OnLake(int r, int c) const {
        return lakeCodes != nullptr && routingModel && routingModel->GetLakeFlowControl() != 0 &&
               static_cast<int>(lakeCodes[r][c]) != static_cast<int>(settings.nodata_value);
    }

    // The grid the soil model takes its input from: the first present of its list.
    const char* SoilInputGrid() const {
        const std::vector<const char*> names =
            interceptionBeforeSnow
                ? std::vector<const char*>{"snowcover_outflow", "throughfall0", "precipitation"}
                : std::vector<const char*>{"throughfall0", "snowcover_outflow", "precipitation"};
        for (const char* gridName : names) {
            if (Grid(gridName) != nullptr) return gridName;
        }
        return "precipitation";
    }
    double Weight(int r, int c) const { return weights != nullptr ? weights[r][c] : 1.0; }
    double GlacierShare(int r, int c) const {
        return glacierShares != nullptr ? std::clamp(glacierShares[r][c], 0.0, 1.0) : 0.0;
    }

    std::size_t Index(int r, int c) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(settings.ncols + 1) +
               static_cast<std::size_t>(c);
    }

    // The part of each cell a grid's depths are taken over: the whole cell,
    // the part beside the glacier (1 - share; the soil and what it gives or
    // takes, the snow of that part), that part as the snow step began, or
    // the glacier part (share).
    enum class Part { kCell, kBesideGlacier, kBesideGlacierAsTheStepBegan, kGlacier };
    double PartOf(Part part, int r, int c) const {
        switch (part) {
            case Part::kBesideGlacier:
                return 1.0 - GlacierShare(r, c);
            case Part::kBesideGlacierAsTheStepBegan:
                return glacierShares != nullptr ? 1.0 - stepShares[Index(r, c)] : 1.0;
            case Part::kGlacier:
                return GlacierShare(r, c);
            case Part::kCell:
                break;
        }
        return 1.0;
    }

    // The soil-model subbasin 1..n of a cell, 0 for none.
    int SoilSubbasin(int r, int c) const {
        if (soilZones == nullptr || soilZones[r][c] == settings.nodata_value) return 0;
        const int code = static_cast<int>(soilZones[r][c]);
        const std::vector<int>& index = soilModel->GetZones().index;
        return code >= 0 && static_cast<std::size_t>(code) < index.size()
                   ? index[static_cast<std::size_t>(code)]
                   : 0;
    }

    // The weighted sums of a pool grid over the basin's cells (or those off
    // the lakes), each over the part of it given [m3]: entry 0 over the
    // basin, entry z over soil-model subbasin z; 0 when the pool has no such
    // grid.
    std::vector<double> CellSums(const char* gridName, bool offLakes = false,
                                 Part part = Part::kCell) const {
        std::vector<double> sums(subbasins.size(), 0.0);
        double** grid = Grid(gridName);
        if (grid == nullptr) return sums;
        for (int r = 1; r <= settings.nrows; ++r) {
            for (int c = 1; c <= settings.ncols; ++c) {
                if (offLakes && OnLake(r, c)) continue;
                if (InBasin(r, c) && grid[r][c] != settings.nodata_value) {
                    const double v = Weight(r, c) * PartOf(part, r, c) * grid[r][c];
                    sums[0] += v;
                    sums[static_cast<std::size_t>(SoilSubbasin(r, c))] += v;
                }
            }
        }
        // Entry 0 is the basin's, whether or not a cell lies in a subbasin.
        for (std::size_t z = 1; z < sums.size(); ++z) sums[z] *= cubicMetresPerMm;
        sums[0] *= cubicMetresPerMm;
        return sums;
    }
    double CellSum(const char* gridName, bool offLakes = false, Part part = Part::kCell) const {
        return CellSums(gridName, offLakes, part)[0];
    }

    bool SoilOn() const { return soilModel && soilModel->GetFlowControl() > 0; }

    // The soil model's water (see SubbasinWater) [m3]: entry 0 of the
    // basin, entry z of subbasin z.
    std::vector<double> SubbasinSoilWater() const {
        std::vector<double> water(subbasins.size(), 0.0);
        if (!SoilOn()) return water;
        for (std::size_t z = 1; z < water.size(); ++z) {
            water[z] = soilModel->SubbasinWater(static_cast<int>(z)) * cubicMetresPerMm;
            water[0] += water[z];
        }
        return water;
    }
    double SoilWater() const { return SubbasinSoilWater()[0]; }

    // The snow module raises its input grid in place by the deposition
    // index; its input before the step is kept to find the raise.
    void KeepSnowInput() {
        snowInput.clear();
        if (!SnowOn()) return;
        const char* inputName =
            interceptionBeforeSnow && Grid("throughfall0") ? "throughfall0" : "precipitation";
        flows.snowInput += CellSum(inputName);
        double** input = Grid(inputName);
        for (int r = 1; r <= settings.nrows; ++r) {
            for (int c = 1; c <= settings.ncols; ++c) {
                snowInput.push_back(InBasin(r, c) ? input[r][c] : settings.nodata_value);
            }
        }
    }

    void AfterStep() {
        ++account.steps;
        // The interception works over the whole cell, the soil and the snow
        // beside the glacier over the part beside it.
        account.evapotranspiration +=
            CellSum("interception_evaporation0") +
            CellSum("real_transpiration0", false, Part::kBesideGlacier) -
            CellSum("interception_evaporation0", false, Part::kBesideGlacier);
        if (SnowOn()) {
            account.glacierMelt += snowModel->StepGlacierMelt() * cubicMetresPerMm;
            for (std::size_t z = 1; z < subbasins.size(); ++z) {
                subbasins[z].storageInflow +=
                    snowModel->StepGlacierStorageInflow(static_cast<int>(z)) * cubicMetresPerMm;
            }
        }
        // The snow evaporation left the snow beside the glacier as the step
        // began; the rest of "real_transpiration0" comes from the soil.
        const double snowEvaporation =
            CellSum("snow_evaporation", false, Part::kBesideGlacierAsTheStepBegan);
        flows.snowEvaporation += snowEvaporation;
        account.evapotranspiration +=
            snowEvaporation - CellSum("snow_evaporation", false, Part::kBesideGlacier);
        flows.interceptionEvaporation += CellSum("interception_evaporation0");
        const std::vector<double> total =
            CellSums("real_transpiration0", true, Part::kBesideGlacier);
        const std::vector<double> canopy =
            CellSums("interception_evaporation0", true, Part::kBesideGlacier);
        const std::vector<double> sublimation =
            CellSums("snow_evaporation", true, Part::kBesideGlacier);
        for (std::size_t z = 0; z < subbasins.size(); ++z) {
            const double soil = total[z] - canopy[z] - sublimation[z];
            if (z == 0) {
                flows.soilEvaporation += soil;
            } else {
                subbasins[z].soilEvaporation += soil;
            }
        }
        if (SoilOn()) {
            double** runoff = soilModel->GetSubbasinRunoff();
            for (int z = 1; z <= soilModel->GetZones().count; ++z) {
                const double m3 = soilModel->SubbasinWeight(z) * cubicMetresPerMm;
                const double glacier = SnowOn() ? snowModel->StepGlacierRunoff(z) : 0.0;
                flows.runoff += runoff[0][z] * m3;
                flows.soilRunoff += (runoff[0][z] - glacier) * m3;
                flows.glacierRunoff += glacier * m3;
                SubbasinAccount& s = subbasins[static_cast<std::size_t>(z)];
                s.routed += runoff[0][z] * m3;
                s.glacierRunoff += glacier * m3;
            }
        }
        if (!snowInput.empty()) {
            double** snow = Grid("snow_fraction");
            double** rain = Grid("rain_fraction");
            double raise = 0.0;
            std::size_t i = 0;
            for (int r = 1; r <= settings.nrows; ++r) {
                for (int c = 1; c <= settings.ncols; ++c, ++i) {
                    if (snowInput[i] == settings.nodata_value) continue;
                    raise += Weight(r, c) * (snow[r][c] + rain[r][c] - snowInput[i]);
                }
            }
            account.depositionRaise += raise * cubicMetresPerMm;
        }
        if (RoutingOn()) RoutingStep();
    }

    bool RoutingOn() const { return routingModel && routingModel->GetFlowControl() > 0; }

    int Zone(int code) const { return soilModel->GetZones().index[static_cast<std::size_t>(code)]; }

    // The step's water leaving the basin through the outlets and the
    // external abstractions, and the lakes' Err.
    void RoutingStep() {
        double** S = routingModel->GetStepValues();
        for (int e = 1; e <= routingModel->GetElementCount(); ++e) {
            routingclass& element = routingModel->GetElement(e);
            // The element's own column: mm per step over Ae / f.
            const double cubicMetres = element.GetArea() / element.GetFactor() * 1000.0;
            const int zone = Zone(element.GetTgCode());
            if (routingModel->GetDownstreamZone(zone) == 0)
                account.outlet += S[0][zone] * cubicMetres;
            for (int k = 1; k <= element.GetAbstractionCount(); ++k) {
                const AL_class& abstraction = element.GetAbstraction(k);
                if (abstraction.WritesFile()) {
                    account.abstractions += abstraction.GetStepAmount() * cubicMetres;
                }
            }
            for (int k = 1; k <= element.GetReservoirCount(); ++k) {
                const SP_class& reservoir = element.GetReservoir(k);
                account.lakeError += reservoir.GetTerm(kTermErr);
                flows.lakePrecipitation += reservoir.GetTerm(kTermPREC);
                flows.lakeEvaporation += reservoir.GetTerm(kTermETR);
            }
        }
    }

    // An internal abstraction hands its discharge [m3/s] to the column of
    // its internal inflow; an inflow whose element is routed before the
    // abstraction's takes it up in the next step [m3].
    double InTransit() {
        double** S = routingModel->GetStepValues();
        const int zoneCount = soilModel->GetZones().count;
        const double seconds = 60.0 * routingModel->GetTimeStep();
        double volume = 0.0;
        for (int e = 1; e <= routingModel->GetElementCount(); ++e) {
            routingclass& element = routingModel->GetElement(e);
            for (int k = 1; k <= element.GetAbstractionCount(); ++k) {
                const AL_class& abstraction = element.GetAbstraction(k);
                if (!abstraction.IsInternal() || !abstraction.IsConnected()) continue;
                for (int before = 1; before < e; ++before) {
                    routingclass& receiver = routingModel->GetElement(before);
                    for (int z = 1; z <= receiver.GetInflowCount(); ++z) {
                        if (receiver.GetInflowMode(z) == kInflowIntern &&
                            receiver.GetInflowNumber(z) == abstraction.GetNumber()) {
                            volume += S[0][zoneCount + abstraction.GetNumber()] * seconds;
                        }
                    }
                }
            }
        }
        return volume;
    }

    double** zones = nullptr;
    double** weights = nullptr;
    double** lakeCodes = nullptr;
    double** glacierShares = nullptr;
    double** soilZones = nullptr;    // "zonegrid_soilmodel"
    std::vector<double> stepShares;  // the glacier shares as the snow step began, at Index(r, c)
    double cubicMetresPerMm = 0.0;
    BasinStorage start;
    BasinAccount account;
    ModuleFlows flows;
    std::vector<SubbasinAccount> subbasins;
    std::vector<double> soilBeforeUpdate;  // per subbasin as SubbasinSoilWater
    std::vector<double> soilBeforeSnow;
    double SnowCoverWaterNow() {
        return SnowOn() ? snowModel->SnowCoverWater() * cubicMetresPerMm : 0.0;
    }
    std::vector<double> snowInput;  // per cell, row by row
};

void Print(const char* what, double volume, double precipitation) {
    std::printf("  %-46s %16.3f m3  %12.8f of the precipitation\n", what, volume,
                precipitation != 0.0 ? volume / precipitation : 0.0);
}

// Each module's own balance in the same run: what entered it less what
// left it, less the change of its storages, plus what it books.
void CheckModuleBalances(const ModuleFlows& f, const BasinAccount& account, const BasinStorage& a,
                         const BasinStorage& b, double tolerance) {
    const double P = account.precipitation;
    struct Module {
        const char* name;
        double residual;
    };
    const std::vector<Module> modules = {
        {"snow and glaciers",
         f.snowInput + account.depositionRaise + account.glacierMelt - f.snowOutflow -
             f.snowEvaporation - account.glacierSnowEvaporation - f.glacierRunoff -
             (b.snow - a.snow) - (b.glacierStorages - a.glacierStorages) + account.annualUpdate},
        {"interception", f.interceptionInput - f.throughfall - f.interceptionEvaporation -
                             (b.interception - a.interception)},
        {"soil", f.soilInput + account.rootShift + account.glacierAreaSoil - f.soilRunoff -
                     f.soilEvaporation - (b.soil - a.soil)},
        {"routing", f.runoff + f.lakePrecipitation - f.lakeEvaporation + account.routingBooked +
                        account.lakeError - account.outlet - account.abstractions -
                        (b.channels - a.channels) - (b.reservoirs - a.reservoirs) -
                        (b.inTransit - a.inTransit)},
    };
    std::printf("Each module's balance in the same run:\n");
    Print("snow input (before the raise)", f.snowInput, P);
    Print("snow cover outflow", f.snowOutflow, P);
    Print("snow evaporation", f.snowEvaporation, P);
    Print("snow melt of the glacier parts", f.glacierSnowMelt, P);
    Print("runoff of the glacier storages", f.glacierRunoff, P);
    Print("interception input", f.interceptionInput, P);
    Print("throughfall", f.throughfall, P);
    Print("interception evaporation", f.interceptionEvaporation, P);
    Print("soil input (off the lakes)", f.soilInput, P);
    Print("evaporation from the soil (off the lakes)", f.soilEvaporation, P);
    Print("runoff of the subbasins", f.runoff, P);
    Print("  of which from the soil", f.soilRunoff, P);
    Print("precipitation on the lakes", f.lakePrecipitation, P);
    Print("evaporation from the lakes", f.lakeEvaporation, P);
    for (const Module& m : modules) {
        Print((std::string("residual of the ") + m.name).c_str(), m.residual, P);
        EXPECT_LE(std::abs(m.residual), tolerance * P) << "the " << m.name << " does not close";
    }
}

// A subbasin's water as the run ended [m3].
struct SubbasinEnd {
    double soil = 0.0;
    double storages = 0.0;
};

// The runoff the routing took from each subbasin is what its soil and its
// glacier storages gave: the soil's part is its input less its
// evaporation and the change of its water (with the water the root-depth
// changes and the glaciers' updates shifted), the glacier storages' part
// the melt that reached them less the change of their water (with what the
// updates changed). A partly glacierized subbasin's runoff holds both.
void CheckSubbasinRunoff(const std::vector<SubbasinAccount>& subbasins,
                         const std::vector<SubbasinEnd>& ends, double tolerance) {
    std::printf("Runoff of each subbasin into the routing, and its sources:\n");
    for (std::size_t z = 1; z < subbasins.size(); ++z) {
        const SubbasinAccount& s = subbasins[z];
        const double soil = s.soilInput + s.rootShift + s.glacierAreaSoil - s.soilEvaporation -
                            (ends[z].soil - s.soilStart);
        const double glacier =
            s.storageInflow + s.storageUpdate - (ends[z].storages - s.storageStart);
        std::printf(
            "  subbasin %zu: routed %.3f m3, from its soil %.3f m3, from its glacier "
            "storages %.3f m3 (their runoff %.3f m3)\n",
            z, s.routed, soil, glacier, s.glacierRunoff);
        EXPECT_NEAR(s.routed, soil + glacier, tolerance) << "subbasin " << z;
        EXPECT_NEAR(s.glacierRunoff, glacier, tolerance) << "subbasin " << z;
    }
}

// Runs `controlFile` in `directory` (the working directory of the run),
// prints its account and checks that it closes to `tolerance` of the
// precipitation; the account is returned.
BasinAccount CheckWholeRunBalance(const fs::path& directory, const std::string& controlFile,
                                  double tolerance) {
    const fs::path workingDirectory = fs::current_path();
    fs::current_path(directory);
    std::ostringstream console;
    BasinAccount account;
    {
        DiagnosticsLog diagnostics("diag.xml", 4, console);
        WatchedRun run(diagnostics);
        try {
            run.Start(diagnostics, controlFile);
            run.RunToEnd();
        } catch (int code) {
            ADD_FAILURE() << "the run ended with " << code << "\n" << console.str();
            fs::current_path(workingDirectory);
            return account;
        }
        const BasinStorage a = run.Initial();
        const BasinStorage b = run.Storage();
        std::vector<SubbasinEnd> ends(run.Subbasins().size());
        for (std::size_t z = 1; z < ends.size(); ++z) {
            ends[z] = {run.SoilWaterOf(static_cast<int>(z)),
                       run.StorageWaterOf(static_cast<int>(z))};
        }
        run.Finish();
        account = run.Account();
        const double P = account.precipitation;
        const double booked = account.depositionRaise + account.routingBooked + account.rootShift +
                              account.lakeError + account.annualUpdate + account.glacierAreaSoil;
        const double change = (b.snow - a.snow) + (b.glacierStorages - a.glacierStorages) +
                              (b.interception - a.interception) + (b.soil - a.soil) +
                              (b.channels - a.channels) + (b.reservoirs - a.reservoirs) +
                              (b.inTransit - a.inTransit);
        const double residual = P + account.glacierMelt + booked - account.evapotranspiration -
                                account.glacierSnowEvaporation - account.outlet -
                                account.abstractions - change;
        std::printf("Water balance of %s over %ld steps:\n", controlFile.c_str(), account.steps);
        Print("precipitation after correction", P, P);
        Print("melt of glacier ice and firn", account.glacierMelt, P);
        Print("evapotranspiration (real_transpiration0)", account.evapotranspiration, P);
        Print("snow evaporation of the glacier parts", account.glacierSnowEvaporation, P);
        Print("outlet discharge", account.outlet, P);
        Print("abstractions out of the basin", account.abstractions, P);
        Print("change of the snow cover", b.snow - a.snow, P);
        Print("change of the glacier storages", b.glacierStorages - a.glacierStorages, P);
        Print("change of the interception stores", b.interception - a.interception, P);
        Print("change of the soil water W'", b.soil - a.soil, P);
        Print("change of the channel storage", b.channels - a.channels, P);
        Print("change of the reservoirs and lakes", b.reservoirs - a.reservoirs, P);
        Print("change of the internal abstractions on their way", b.inTransit - a.inTransit, P);
        Print("booked: raise by the deposition index", account.depositionRaise, P);
        Print("booked: routing delay and flood-share changes", account.routingBooked, P);
        Print("booked: soil water shift of root-depth changes", account.rootShift, P);
        Print("  of which in steps of growing roots", account.rootGrowth, P);
        Print("booked: Err of the lakes", account.lakeError, P);
        Print("booked: the glaciers' annual updates", account.annualUpdate, P);
        Print("  of which the glacier parts' snow become firn", account.annualUpdateFirn, P);
        Print("booked: soil of the area they gave or took", account.glacierAreaSoil, P);
        Print("residual", residual, P);
        EXPECT_GT(P, 0.0);
        EXPECT_LE(std::abs(residual), tolerance * P)
            << "the basin's water does not close: " << residual << " m3 of " << P << " m3";
        CheckModuleBalances(run.Flows(), account, a, b, tolerance);
        CheckSubbasinRunoff(run.Subbasins(), ends, tolerance * P);
    }
    fs::current_path(workingDirectory);
    return account;
}

// A copy of the example basin in `directory`.
void CopyExample(const fs::path& directory) {
    const fs::path examples = fs::path(QUELMO_SOURCE_DIR) / "examples";
    for (const char* input : {"basin.ctl", "grids", "stations", "observed_discharge.txt"}) {
        fs::copy(examples / input, directory / input, fs::copy_options::recursive);
    }
    fs::create_directory(directory / "output");
}

// The control file's start and end dates set to day 1 of `startMonth` and
// to `endDay` of `endMonth`, whatever the example's dates.
std::string WithPeriod(const std::string& ctl, int startMonth, int endDay, int endMonth) {
    const std::regex startDate(R"(\n\d+( +# start day\n)\d+( +# start month))");
    const std::regex endDate(R"(\n\d+( +# end day\n)\d+( +# end month))");
    EXPECT_TRUE(std::regex_search(ctl, startDate));
    EXPECT_TRUE(std::regex_search(ctl, endDate));
    const std::string start = "\n1$01" + std::to_string(startMonth) + "$2";
    const std::string end = "\n" + std::to_string(endDay) + "$01" + std::to_string(endMonth) + "$2";
    return std::regex_replace(
        std::regex_replace(ctl, startDate, start, std::regex_constants::format_first_only), endDate,
        end, std::regex_constants::format_first_only);
}

// The example's year with its glacier and permafrost (the example itself
// stops at midyear for its warm start), under the sanitizers its first
// month. The year holds the glacier's melt season and its annual update.
TEST(WholeBasinBalance, ExampleBasinClosesOverItsRun) {
    TempDir dir;
    CopyExample(dir.path());
    quelmo_test::WriteFile(dir / "basin.ctl",
                           WithPeriod(ReadFile(dir / "basin.ctl"), 1, 31, kSanitized ? 1 : 12));
    const BasinAccount account = CheckWholeRunBalance(dir.path(), "basin.ctl", 1e-6);
    EXPECT_GT(account.evapotranspiration, 0.0);
    EXPECT_GT(account.outlet, 0.0);
}

// The example in `directory` with cells of different area, run from the
// first to `endDay` of `month`.
void WriteWithCellAreas(const fs::path& directory, int month, int endDay) {
    const std::vector<std::string> lines =
        quelmo_test::Lines(ReadFile(directory / "grids/zones.asc"));
    std::string grid;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < 6) {
            grid += lines[i] + "\n";
            continue;
        }
        std::istringstream cells(lines[i]);
        std::string cell;
        for (int c = 0; cells >> cell; ++c) {
            const int k = static_cast<int>((i * 7 + static_cast<std::size_t>(c) * 13) % 11);
            grid += (c > 0 ? "\t" : "") + (cell == "-9999" ? cell : std::to_string(0.8 + 0.04 * k));
        }
        grid += "\n";
    }
    quelmo_test::WriteFile(directory / "grids/relcellarea.asc", grid);
    std::string ctl = ReadFile(directory / "basin.ctl");
    const auto at = ctl.find("[standard_grids]\n");
    ASSERT_NE(at, std::string::npos);
    const auto count = at + std::string("[standard_grids]\n").size();
    const auto end = ctl.find('\n', count);
    const int grids = std::stoi(ctl.substr(count, end - count));
    ctl.replace(count, end - count,
                std::to_string(grids + 1) + "\nrelcellarea.asc RelCellArea fillcode = 0");
    quelmo_test::WriteFile(directory / "basin.ctl", WithPeriod(ctl, month, endDay, month));
}

// Cells of different area ("RelCellArea" from 0.8 to 1.2): every module
// weighs its cells alike, snow slides between cells of different area and
// the glacier's melt and runoff included. Over January, with its snow, and
// over June, with the glacier's melt, each started cold (a week of each
// under the sanitizers).
TEST(WholeBasinBalance, ClosesWithCellsOfDifferentArea) {
    for (const int month : {1, 6}) {
        SCOPED_TRACE(month);
        TempDir dir;
        CopyExample(dir.path());
        WriteWithCellAreas(dir.path(), month, kSanitized ? 7 : (month == 6 ? 30 : 31));
        const BasinAccount account = CheckWholeRunBalance(dir.path(), "basin.ctl", 1e-6);
        if (month == 6) {
            EXPECT_GT(account.glacierMelt, 0.0);
        }
    }
}

// A constant -5 °C year of the example (under the sanitizers September and
// the update on its last day):
// nothing melts, the snow piles up and the annual update grows the glacier
// far over the deep packs. The update moves water between the parts of the
// cells and the glacier storages and creates none: all it books is the
// glacier parts' snow that became firn, which the account keeps out with
// the ice; the soil keeps its water over the land the glaciers leave it.
TEST(WholeBasinBalance, ColdYearGrowsTheGlacierAndCloses) {
    TempDir dir;
    CopyExample(dir.path());
    std::string temperature;
    for (const std::string& line : quelmo_test::Lines(ReadFile(dir / "stations/temperature.dat"))) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.size() < 5 || !std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
            temperature += line + "\n";
            continue;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            temperature += (i > 0 ? "\t" : "") + (i < 4 ? fields[i] : std::string("-5"));
        }
        temperature += "\n";
    }
    quelmo_test::WriteFile(dir / "stations/temperature.dat", temperature);
    quelmo_test::WriteFile(dir / "basin.ctl",
                           WithPeriod(ReadFile(dir / "basin.ctl"), kSanitized ? 9 : 1,
                                      kSanitized ? 3 : 31, kSanitized ? 10 : 12));
    const BasinAccount account = CheckWholeRunBalance(dir.path(), "basin.ctl", 1e-6);
    EXPECT_LT(account.annualUpdateFirn, 0.0);
    EXPECT_NEAR(account.annualUpdate, account.annualUpdateFirn, 1e-9 * account.precipitation);
    EXPECT_NEAR(account.glacierAreaSoil, 0.0, 1e-9 * account.precipitation);
    EXPECT_EQ(account.glacierMelt, 0.0);
    std::printf("glacier cells at the end: %ld\n", account.glacierCells);
    EXPECT_GT(account.glacierCells, kSanitized ? 0 : 200);
}

}  // namespace
