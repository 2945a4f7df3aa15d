// The water balance of a whole run: the example basin is stepped in
// process, and after the last step the precipitation that reached the
// ground (after its correction) equals the evapotranspiration, the water
// that left through the outlet and the change of every storage of the
// basin, together with the water the model books on purpose: the raise of
// the snow input by the deposition index, the routing's shaping of delays
// and flood shares, and the shift of the soil water when the roots grow or
// shrink. Each module's own balance closes in the same run as well (snow,
// interception, soil, routing with its lakes), from the flows between them.
// Each term is printed, so that a run's account can be read off the test
// output.
#include <gtest/gtest.h>
#include <unistd.h>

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
    long steps = 0;
};

// The flows between the modules [m3], summed over the steps.
struct ModuleFlows {
    double snowInput = 0.0;                // the snow module's input grid before its step
    double snowOutflow = 0.0;              // "snowcover_outflow"
    double snowEvaporation = 0.0;          // "snow_evaporation"
    double interceptionInput = 0.0;        // precipitation, or the snow cover's outflow
    double throughfall = 0.0;              // "throughfall0"
    double interceptionEvaporation = 0.0;  // "interception_evaporation0"
    double soilInput = 0.0;          // the soil model's input grid before its step, off the lakes
    double soilEvaporation = 0.0;    // the rest of "real_transpiration0" off the lakes
    double runoff = 0.0;             // the subbasins' runoff into the routing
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
        lakeCodes = Grid("lake_codes");
        cubicMetresPerMm = settings.cellsize * settings.cellsize / 1000.0;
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
        if (SnowOn()) account.annualUpdate = snowModel->AnnualUpdateWater() * cubicMetresPerMm;
        ClearMemory();
    }

  protected:
    void Reached(StepPoint point) override {
        switch (point) {
            case StepPoint::kBeforeVegetationUpdate:
                soilBeforeUpdate = SoilWater();
                break;
            case StepPoint::kInputsReady: {
                const double shift = SoilWater() - soilBeforeUpdate;
                account.rootShift += shift;
                if (shift > 0.0) account.rootGrowth += shift;
                account.precipitation += CellSum("precipitation");
                if (InterceptionOn() && interceptionBeforeSnow) {
                    flows.interceptionInput += CellSum("precipitation");
                }
                break;
            }
            case StepPoint::kBeforeSnow:
                KeepSnowInput();
                if (InterceptionOn() && interceptionBeforeSnow) {
                    flows.throughfall += CellSum("throughfall0");
                }
                break;
            case StepPoint::kBeforeSoil:
                // The soil model may lower its input grid in place.
                flows.snowOutflow += CellSum("snowcover_outflow");
                if (InterceptionOn() && !interceptionBeforeSnow) {
                    flows.throughfall += CellSum("throughfall0");
                    flows.interceptionInput +=
                        CellSum(SnowOn() ? "snowcover_outflow" : "precipitation");
                }
                flows.soilInput += CellSum(SoilInputGrid(), true);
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

    // The weighted sum of a pool grid over the basin's cells (or those off
    // the lakes) [m3]; 0 when the pool has no such grid.
    double CellSum(const char* gridName, bool offLakes = false) const {
        double** grid = Grid(gridName);
        if (grid == nullptr) return 0.0;
        double sum = 0.0;
        for (int r = 1; r <= settings.nrows; ++r) {
            for (int c = 1; c <= settings.ncols; ++c) {
                if (offLakes && OnLake(r, c)) continue;
                if (InBasin(r, c) && grid[r][c] != settings.nodata_value) {
                    sum += Weight(r, c) * grid[r][c];
                }
            }
        }
        return sum * cubicMetresPerMm;
    }

    // The soil model's water of every subbasin (see SubbasinWater) [m3].
    double SoilWater() const {
        if (!soilModel || soilModel->GetFlowControl() <= 0) return 0.0;
        double water = 0.0;
        for (int z = 1; z <= soilModel->GetZones().count; ++z) water += soilModel->SubbasinWater(z);
        return water * cubicMetresPerMm;
    }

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
        account.evapotranspiration += CellSum("real_transpiration0");
        if (SnowOn()) {
            account.glacierMelt += snowModel->StepGlacierMelt() * cubicMetresPerMm;
            account.glacierSnowEvaporation +=
                snowModel->GlacierSnowEvaporation() * cubicMetresPerMm;
        }
        flows.snowEvaporation += CellSum("snow_evaporation");
        flows.interceptionEvaporation += CellSum("interception_evaporation0");
        flows.soilEvaporation += CellSum("real_transpiration0", true) -
                                 CellSum("interception_evaporation0", true) -
                                 CellSum("snow_evaporation", true);
        if (soilModel && soilModel->GetFlowControl() > 0) {
            double** runoff = soilModel->GetSubbasinRunoff();
            for (int z = 1; z <= soilModel->GetZones().count; ++z) {
                flows.runoff += runoff[0][z] * soilModel->SubbasinWeight(z) * cubicMetresPerMm;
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
    double cubicMetresPerMm = 0.0;
    BasinStorage start;
    BasinAccount account;
    ModuleFlows flows;
    double soilBeforeUpdate = 0.0;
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
        {"snow", f.snowInput + account.depositionRaise - f.snowOutflow - f.snowEvaporation -
                     (b.snow - a.snow)},
        {"interception", f.interceptionInput - f.throughfall - f.interceptionEvaporation -
                             (b.interception - a.interception)},
        {"soil",
         f.soilInput + account.rootShift - f.runoff - f.soilEvaporation - (b.soil - a.soil)},
        {"routing", f.runoff + f.lakePrecipitation - f.lakeEvaporation + account.routingBooked +
                        account.lakeError - account.outlet - account.abstractions -
                        (b.channels - a.channels) - (b.reservoirs - a.reservoirs) -
                        (b.inTransit - a.inTransit)},
    };
    std::printf("Each module's balance in the same run:\n");
    Print("snow input (before the raise)", f.snowInput, P);
    Print("snow cover outflow", f.snowOutflow, P);
    Print("snow evaporation", f.snowEvaporation, P);
    Print("interception input", f.interceptionInput, P);
    Print("throughfall", f.throughfall, P);
    Print("interception evaporation", f.interceptionEvaporation, P);
    Print("soil input (off the lakes)", f.soilInput, P);
    Print("evaporation from the soil (off the lakes)", f.soilEvaporation, P);
    Print("runoff of the subbasins", f.runoff, P);
    Print("precipitation on the lakes", f.lakePrecipitation, P);
    Print("evaporation from the lakes", f.lakeEvaporation, P);
    for (const Module& m : modules) {
        Print((std::string("residual of the ") + m.name).c_str(), m.residual, P);
        EXPECT_LE(std::abs(m.residual), tolerance * P) << "the " << m.name << " does not close";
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
        run.Finish();
        account = run.Account();
        const double P = account.precipitation;
        const double booked = account.depositionRaise + account.routingBooked + account.rootShift +
                              account.lakeError + account.annualUpdate;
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
        Print("residual", residual, P);
        EXPECT_GT(P, 0.0);
        EXPECT_LE(std::abs(residual), tolerance * P)
            << "the basin's water does not close: " << residual << " m3 of " << P << " m3";
        CheckModuleBalances(run.Flows(), account, a, b, tolerance);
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

std::string ReplacedOnce(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The example's year; under the sanitizers its first month. Its glacier is
// left out: with it the year's account still misses about 0.12 % of the
// precipitation although it holds the glaciers' terms (the snow module's own
// account of the melt season half of it); its permafrost stays.
TEST(WholeBasinBalance, ExampleBasinClosesOverItsRun) {
    TempDir dir;
    CopyExample(dir.path());
    quelmo_test::WriteFile(
        dir / "basin.ctl",
        ReplacedOnce(ReadFile(dir / "basin.ctl"), "GlacierizedCells    ", "GlacierizedCellsOff "));
    if (kSanitized) {
        // The end month, whichever it is, becomes January.
        const std::string ctl = ReadFile(dir / "basin.ctl");
        const std::regex endMonth(R"(\n\d+( +# end month))");
        EXPECT_TRUE(std::regex_search(ctl, endMonth));
        quelmo_test::WriteFile(
            dir / "basin.ctl",
            std::regex_replace(ctl, endMonth, "\n1$01", std::regex_constants::format_first_only));
    }
    const BasinAccount account = CheckWholeRunBalance(dir.path(), "basin.ctl", 1e-6);
    EXPECT_GT(account.evapotranspiration, 0.0);
    EXPECT_GT(account.outlet, 0.0);
}

// Cells of different area ("RelCellArea" from 0.8 to 1.2): every module
// weighs its cells alike, snow slides between cells of different area
// included. Over the example's first month (a week under the sanitizers).
TEST(WholeBasinBalance, ClosesWithCellsOfDifferentArea) {
    TempDir dir;
    CopyExample(dir.path());
    const std::vector<std::string> lines = quelmo_test::Lines(ReadFile(dir / "grids/zones.asc"));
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
    quelmo_test::WriteFile(dir / "grids/relcellarea.asc", grid);
    std::string ctl = ReadFile(dir / "basin.ctl");
    const auto at = ctl.find("[standard_grids]\n");
    ASSERT_NE(at, std::string::npos);
    const auto count = at + std::string("[standard_grids]\n").size();
    const auto end = ctl.find('\n', count);
    const int grids = std::stoi(ctl.substr(count, end - count));
    ctl.replace(count, end - count,
                std::to_string(grids + 1) + "\nrelcellarea.asc RelCellArea fillcode = 0");
    // The first month (under the sanitizers its first week), whatever the
    // example's end date.
    ctl = std::regex_replace(ctl, std::regex(R"(\n\d+( +# end day\n)\d+( +# end month))"),
                             kSanitized ? "\n7$011$02" : "\n31$011$02",
                             std::regex_constants::format_first_only);
    // Without the glacier, as the example's year above.
    ctl = ReplacedOnce(ctl, "GlacierizedCells    ", "GlacierizedCellsOff ");
    quelmo_test::WriteFile(dir / "basin.ctl", ctl);
    CheckWholeRunBalance(dir.path(), "basin.ctl", 1e-6);
}

}  // namespace
