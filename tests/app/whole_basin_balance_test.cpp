// The water balance of a whole run: the example basin is stepped in
// process, and after the last step the precipitation that reached the
// ground (after its correction) equals the evapotranspiration, the water
// that left through the outlet and the change of every storage of the
// basin, together with the water the model books on purpose: the raise of
// the snow input by the deposition index, the routing's shaping of delays
// and flood shares, and the shift of the soil water when the roots grow or
// shrink. Each term is printed, so that a run's account can be read off the
// test output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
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
    double snow = 0.0;          // solid and liquid snow cover
    double interception = 0.0;  // canopy stores of every layer
    double soil = 0.0;          // the soil model's water (see SubbasinWater)
    double channels = 0.0;      // delay queues and linear storages of the routing channels
    double reservoirs = 0.0;    // reservoir and lake volumes
    double inTransit = 0.0;     // internal abstractions waiting for the next step's inflow
};

// The run's account [m3], each term summed over the steps.
struct BasinAccount {
    double precipitation = 0.0;       // reaching the ground after the correction
    double evapotranspiration = 0.0;  // "real_transpiration0": transpiration, interception,
                                      // snow and soil evaporation
    double outlet = 0.0;              // routed discharge leaving the basin's outlets
    double abstractions = 0.0;        // external abstractions, taken out of the basin
    double lakeError = 0.0;           // booked: the lakes' Err terms
    double depositionRaise = 0.0;     // booked: snow input raised by the deposition index
    double routingBooked = 0.0;       // booked: delay and flood-share changes of the channels
    double rootShift = 0.0;           // booked: soil water shifted by root-depth changes
    long steps = 0;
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
    const BasinStorage& Initial() const { return start; }

    // What the basin holds now.
    BasinStorage Storage() {
        BasinStorage s;
        s.snow = CellSum("snowstorage_solid") + CellSum("snowstorage_liquid");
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
        ClearMemory();
    }

  protected:
    void Reached(StepPoint point) override {
        switch (point) {
            case StepPoint::kBeforeVegetationUpdate:
                soilBeforeUpdate = SoilWater();
                break;
            case StepPoint::kInputsReady:
                account.rootShift += SoilWater() - soilBeforeUpdate;
                account.precipitation += CellSum("precipitation");
                break;
            case StepPoint::kBeforeSnow:
                KeepSnowInput();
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
    double Weight(int r, int c) const { return weights != nullptr ? weights[r][c] : 1.0; }

    // The weighted sum of a pool grid over the basin's cells [m3]; 0 when
    // the pool has no such grid.
    double CellSum(const char* gridName) const {
        double** grid = Grid(gridName);
        if (grid == nullptr) return 0.0;
        double sum = 0.0;
        for (int r = 1; r <= settings.nrows; ++r) {
            for (int c = 1; c <= settings.ncols; ++c) {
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
        if (!snowModel || snowModel->GetFlowControl() <= 0) return;
        double** input = interceptionBeforeSnow ? Grid("throughfall0") : nullptr;
        if (input == nullptr) input = Grid("precipitation");
        for (int r = 1; r <= settings.nrows; ++r) {
            for (int c = 1; c <= settings.ncols; ++c) {
                snowInput.push_back(InBasin(r, c) ? input[r][c] : settings.nodata_value);
            }
        }
    }

    void AfterStep() {
        ++account.steps;
        account.evapotranspiration += CellSum("real_transpiration0");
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
                account.lakeError += element.GetReservoir(k).GetTerm(kTermErr);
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
    double cubicMetresPerMm = 0.0;
    BasinStorage start;
    BasinAccount account;
    double soilBeforeUpdate = 0.0;
    std::vector<double> snowInput;  // per cell, row by row
};

void Print(const char* what, double volume, double precipitation) {
    std::printf("  %-46s %16.3f m3  %12.8f of the precipitation\n", what, volume,
                precipitation != 0.0 ? volume / precipitation : 0.0);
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
        const double booked =
            account.depositionRaise + account.routingBooked + account.rootShift + account.lakeError;
        const double change = (b.snow - a.snow) + (b.interception - a.interception) +
                              (b.soil - a.soil) + (b.channels - a.channels) +
                              (b.reservoirs - a.reservoirs) + (b.inTransit - a.inTransit);
        const double residual = P + booked - account.evapotranspiration - account.outlet -
                                account.abstractions - change;
        std::printf("Water balance of %s over %ld steps:\n", controlFile.c_str(), account.steps);
        Print("precipitation after correction", P, P);
        Print("evapotranspiration (real_transpiration0)", account.evapotranspiration, P);
        Print("outlet discharge", account.outlet, P);
        Print("abstractions out of the basin", account.abstractions, P);
        Print("change of the snow cover", b.snow - a.snow, P);
        Print("change of the interception stores", b.interception - a.interception, P);
        Print("change of the soil water W'", b.soil - a.soil, P);
        Print("change of the channel storage", b.channels - a.channels, P);
        Print("change of the reservoirs and lakes", b.reservoirs - a.reservoirs, P);
        Print("change of the internal abstractions on their way", b.inTransit - a.inTransit, P);
        Print("booked: raise by the deposition index", account.depositionRaise, P);
        Print("booked: routing delay and flood-share changes", account.routingBooked, P);
        Print("booked: soil water shift of root-depth changes", account.rootShift, P);
        Print("booked: Err of the lakes", account.lakeError, P);
        Print("residual", residual, P);
        EXPECT_GT(P, 0.0);
        EXPECT_LE(std::abs(residual), tolerance * P)
            << "the basin's water does not close: " << residual << " m3 of " << P << " m3";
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

// The example's year; under the sanitizers its first month.
TEST(WholeBasinBalance, ExampleBasinClosesOverItsRun) {
    TempDir dir;
    CopyExample(dir.path());
    if (kSanitized) {
        quelmo_test::WriteFile(
            dir / "basin.ctl",
            ReplacedOnce(ReadFile(dir / "basin.ctl"), "12         # end month", "1  # end"));
    }
    const BasinAccount account = CheckWholeRunBalance(dir.path(), "basin.ctl", 1e-6);
    EXPECT_GT(account.evapotranspiration, 0.0);
    EXPECT_GT(account.outlet, 0.0);
}

}  // namespace
