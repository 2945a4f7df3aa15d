// The routing step: the soil model's runoff into the flow arrays, every
// element in control-file order, the comparison with observed discharges
// and the gauge statistics; the initial routing and the end of the run.
#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/routstatistic.h"
#include "framework/time_series_file.h"
#include "framework/zonalstatistic.h"
#include "routing/abfluss.h"
#include "routing/series_stepping.h"

namespace {

constexpr int kWindowRows = 21;
constexpr int kCurrentRow = 10;
// The current row holds a record while at most this many reader moves
// went past the end of the data.
constexpr int kLastComparedCount = kWindowRows - kCurrentRow;

}  // namespace

void abflussmodellklasse::SetSubbasinRunoff(double** runoff) {
    if (flowControl <= 0) return;
    if (runoff == nullptr || !zonesGiven) {
        log << "FATAL: No valid discharges for discharge routing!\nYou have to run the model "
               "including at least precipitation interpolation and soil model\nif discharges "
               "are wished."
            << "[end-entry]";
        throw kRoutingNoRunoff;
    }
    soilRunoff = runoff;
}

void abflussmodellklasse::SetRiverflowTable(double** table) {
    if (flowControl <= 0) return;
    for (std::size_t i = 0; i < elements.size(); ++i)
        elements[i]->SetRiverflowTable(table, static_cast<int>(i + 1));
}

RoutingTopology abflussmodellklasse::GetTopology() const {
    if (flowControl <= 0) return {};
    return {upstreamList, downstream, elementOfZone};
}

const RoutingAreas* abflussmodellklasse::GetSubbasinAreas() const {
    return flowControl > 0 ? &areas : nullptr;
}

void abflussmodellklasse::SetOutputMeasure(int measure) {
    if (flowControl > 0) outputMeasure = measure;
}

void abflussmodellklasse::SetCouplingRecord(double* record) {
    if (flowControl <= 0) return;
    for (const auto& element : elements) element->SetCouplingRecord(record);
}

double* const* abflussmodellklasse::GetRoutedDischarge() const {
    return flowControl > 0 && !stepRows.empty() ? stepRows.data() : nullptr;
}

double* const* abflussmodellklasse::GetReservoirContent() const {
    return flowControl > 0 && !reservoirContentRows.empty() ? reservoirContentRows.data() : nullptr;
}

void abflussmodellklasse::FlushBuffers() {
    if (flowControl <= 0 || soilRunoff == nullptr) return;
    if (statistics) statistics->FlushBuffer();
    for (int t = 1; t <= tracerCount; ++t) {
        ModuleTracerState& tracer = tracerStates[static_cast<std::size_t>(t)];
        if (tracer.statistics) tracer.statistics->FlushBuffer();
    }
    for (const auto& element : elements) element->FlushBuffers();
}

void abflussmodellklasse::HandleRowBuffers(RowBufferAction action) {
    if (flowControl <= 0 || soilRunoff == nullptr) return;
    if (statistics) statistics->HandleRows(action);
    for (const auto& element : elements) element->HandleRowBuffers(action);
}

// The soil model's runoff array holds one row per tracer 0..T.
void abflussmodellklasse::CopyRunoff() {
    for (int t = 0; t <= tracerCount; ++t)
        for (int c = 1; c <= zoneCount; ++c)
            stepRows[static_cast<std::size_t>(t)][c] = soilRunoff[t][c];
}

void abflussmodellklasse::FillSubIntervals() {
    for (int t = 0; t <= tracerCount; ++t) {
        const double* S = stepRows[static_cast<std::size_t>(t)];
        double** W = subIntervalTracers[static_cast<std::size_t>(t)];
        for (int k = 1; k <= subIntervals; ++k) std::copy(S + 1, S + columnsTotal + 1, W[k] + 1);
    }
}

void abflussmodellklasse::RouteElements(long year, long month, long day, long hour) {
    for (const auto& element : elements) element->Route(year, month, day, hour);
}

// Every internal inflow ("ZL ... intern") takes the water of exactly one
// internal abstraction (modes 3, 6 and 8) of the same number in another
// element; the pairs are linked here.
void abflussmodellklasse::CheckInternalInflows() {
    log << "checking connection of internal inflows and abstractions"
        << "[end-entry]";
    const char* first =
        "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    for (std::size_t e = 0; e < elements.size(); ++e) {
        routingclass& element = *elements[e];
        for (int z = 1; z <= element.GetInflowCount(); ++z) {
            if (element.GetInflowMode(z) != kInflowIntern) continue;
            const int number = element.GetInflowNumber(z);
            bool found = false;
            for (std::size_t j = 0; j < elements.size(); ++j) {
                routingclass& source = *elements[j];
                for (int k = 1; k <= source.GetAbstractionCount(); ++k) {
                    AL_class& a = source.GetAbstraction(k);
                    if (!a.IsInternal() || a.GetNumber() != number) continue;
                    if (found) {
                        log << first << "in routing description " << static_cast<int>(j + 1)
                            << " for TG " << source.GetTgCode() << ":\n"
                            << "Inflow " << number
                            << " is already connected to an internal abstraction.\n"
                            << "Each abstaction (AL-element) must be conencted to exactly one "
                               "internal inflow(ZL-element)\n"
                            << "[end-entry]";
                        throw kInflowConnectedTwice;
                    }
                    if (j == e) {
                        log << first << "Abstraction AL " << number << " from routing description "
                            << static_cast<int>(j + 1) << " and inflow ZL " << number
                            << " are both defined for the same routing-subbasin TG "
                            << element.GetTgCode() << ".\n"
                            << "this is not allowed\n"
                            << "[end-entry]";
                        throw kInflowInOwnElement;
                    }
                    found = true;
                    // TargetCap limits read the limit column over its own area.
                    const int limit = element.GetFirstTributaryZone();
                    const std::size_t c = static_cast<std::size_t>(limit);
                    const double limitArea =
                        limit > 0 ? areas.relA[0] * areas.relA[c] / areas.fac[c] : 0.0;
                    a.ConnectInternalInflow(element.GetZone(), limit, element.GetArea(),
                                            element.GetFactor(), limitArea);
                }
            }
            if (!found) {
                log << first << "in routing description " << static_cast<int>(e + 1) << " for TG "
                    << element.GetTgCode() << ":\n"
                    << "Internal Inflow ZL " << number
                    << " has no conenction to an internal abstraction.\n"
                    << "this is not allowed\n"
                    << "[end-entry]";
                throw kInflowWithoutAbstraction;
            }
        }
    }
    for (std::size_t j = 0; j < elements.size(); ++j) {
        routingclass& source = *elements[j];
        for (int k = 1; k <= source.GetAbstractionCount(); ++k) {
            const AL_class& a = source.GetAbstraction(k);
            if (!a.IsInternal() || a.IsConnected()) continue;
            log << first << "in routing description " << static_cast<int>(j + 1) << " for TG "
                << source.GetTgCode() << ":\n"
                << "Internal abstraction AL " << a.GetNumber()
                << " is not connected to any internal inflow.\n"
                << "[end-entry]";
            throw kAbstractionWithoutInflow;
        }
    }
}

// Initial passes: the sum over the elements of the largest whole-hour
// travel time at the smallest discharge, in steps, at least 1.
int abflussmodellklasse::CountInitialPasses() const {
    double hours = 0.0;
    for (const auto& element : elements) {
        double largest = 0.0;
        for (int j = 1; j <= element->GetChannelCount(); ++j)
            largest = std::max(largest, std::trunc(element->GetSlowestTravelTime(j)));
        hours += largest;
    }
    const double passes = std::ceil(hours / timeStep * 60.0);
    // A pass count beyond the int range could never finish; it is bounded.
    return passes > 1.0 ? static_cast<int>(std::min(passes, 1e9)) : 1;
}

void abflussmodellklasse::InitRouting() {
    if (flowControl <= 0 || soilRunoff == nullptr) return;
    CopyRunoff();
    for (int t = 0; t <= tracerCount; ++t) {
        double* S = stepRows[static_cast<std::size_t>(t)];
        std::fill(S + zoneCount + 1, S + columnsTotal + 1, 0.0);
    }
    double** window = observedOpen ? windowRows.data() : nullptr;
    for (const auto& element : elements)
        element->SetFlowArrays(stepRows.data(), subIntervalTracers.data(), queueRows.data(), window,
                               obsColumn.data());
    FillSubIntervals();
    CheckInternalInflows();
    for (const auto& element : elements) element->InitChannelStorage();
    initialPasses = CountInitialPasses();
    if (readgrids != 0) return;
    log << "routing the initialization discharges (" << initialPasses << " times)"
        << "[end-entry]";
    const std::size_t width = static_cast<std::size_t>(columnsTotal) + 1;
    for (int pass = 0; pass < initialPasses; ++pass) {
        for (int t = 0; t <= tracerCount; ++t) {
            const double* S = stepRows[static_cast<std::size_t>(t)];
            std::copy(S, S + width, savedStep.begin() + static_cast<long>(t * width));
        }
        FillSubIntervals();
        RouteElements(0, 0, 0, 0);
        log << ".";
        for (int t = 0; t <= tracerCount; ++t) {
            const auto saved = savedStep.begin() + static_cast<long>(t * width);
            std::copy(saved + 1, saved + zoneCount + 1, stepRows[static_cast<std::size_t>(t)] + 1);
        }
    }
    log << "[end-entry]";
}

double abflussmodellklasse::RoutedValue(int i) const {
    const double x = stepData[static_cast<std::size_t>(i)];
    if (outputMeasure != 1) return x;
    const std::size_t z = static_cast<std::size_t>(i);
    return x * areas.relA[0] * areas.relA[z] * 16.6666667 / timeStep / areas.fac[z];
}

void abflussmodellklasse::TimeStep(long hour, long day, long month, long year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    if (lakeFlowControl != 0) FillPrecipitationOnLakes();
    if (flowControl <= 0 || soilRunoff == nullptr) return;
    teilmodellklasse::TimeStep(hour, day, month, year);
    CopyRunoff();
    for (const auto& element : elements)
        element->ReadExternalInflows(stepRows.data(), year, month, day, hour);
    FillSubIntervals();
    RouteElements(year, month, day, hour);
    if (observedOpen) HandObservedToStatistics();
    if (observedOpen && pastEndCount <= kLastComparedCount) CompareObserved();
    if (observedOpen) AdvanceObservedWindow();
    WriteGaugeStep(year, month, day, hour);
}

// The statistics' observed values of the step; a step without an
// observation gives the nodata value.
void abflussmodellklasse::HandObservedToStatistics() {
    if (statIndex <= 0 || !registry[statIndex].values) return;
    const double* current = windowRows[kCurrentRow];
    double* observed = registry[statIndex].values.get();
    const bool everyGauge =
        (statCode >= 2000 && statCode <= 2999) || (statCode >= 4000 && statCode <= 4999);
    const bool selected = statCode >= 5000 && statCode <= 6999 && selectedZoneCount > 0 &&
                          selectedZoneCodes != nullptr;
    for (int i = 1; i <= zoneCount; ++i) {
        const double held = current[obsColumn[static_cast<std::size_t>(i)]];
        const double value = held >= 0.0 ? held : nodataValue;
        if (everyGauge) observed[i] = value;
        if (selected && static_cast<int>(zoneTable[i].code) == selectedZoneCodes[1])
            observed[1] = value;
    }
}

void abflussmodellklasse::CompareObserved() {
    ++stepCounter;
    if (stepCounter <= rsquareOffset) return;
    const std::size_t gauges = static_cast<std::size_t>(zoneCount) + 1;
    for (int i = 1; i <= zoneCount; ++i) {
        const int column = obsColumn[static_cast<std::size_t>(i)];
        if (column <= 0) continue;
        const double sim = RoutedValue(i);
        for (int j = 0; j < kWindowRows; ++j) {
            const double obs = windowRows[static_cast<std::size_t>(j)][column];
            if (!(obs > 0.0)) continue;
            const std::size_t at =
                (static_cast<std::size_t>(j) * gauges + static_cast<std::size_t>(i)) *
                kEfficiencySumCount;
            const auto add = [&](std::vector<double>& sums, double s, double o) {
                sums[at] += 1.0;
                sums[at + 1] += s - o;
                sums[at + 2] += (s - o) * (s - o);
                sums[at + 3] += 1.0;
                sums[at + 4] += o;
                sums[at + 5] += o * o;
            };
            add(linearSums, sim, obs);
            if (sim > 0.0) add(logSums, std::log(sim), std::log(obs));
        }
    }
}

void abflussmodellklasse::AdvanceObservedWindow() {
    if (pastEndCount > kLastComparedCount) {
        int y = 0, m = 0, d = 0, h = 0;
        observedReader->GetDate(y, m, d, h);
        log << "INFO: observed runoff: actual date " << stepDay << "." << stepMonth << "."
            << stepYear << " " << stepHour << "h not found (end of discharge file at " << d << "."
            << m << "." << FullSeriesYear(y) << ", " << h << "h)"
            << "[end-entry]";
    }
    std::rotate(windowRows.begin(), windowRows.begin() + 1, windowRows.end());
    ReadObservedRow(kWindowRows - 1);
    AdvanceObserved();
}

void abflussmodellklasse::WriteGaugeStep(long year, long month, long day, long hour) {
    if (!statistics) return;
    statistics->BeginStep();
    for (int i = 1; i <= zoneCount; ++i) statistics->AddValue(1, 1, i, RoutedValue(i), 1.0);
    statistics->EndGaugeStep(year, month, day, hour);
    for (int t = 1; t <= tracerCount; ++t) {
        zonalstatistic* concentrations = tracerStates[static_cast<std::size_t>(t)].statistics.get();
        if (concentrations == nullptr) continue;
        concentrations->BeginStep();
        for (int i = 1; i <= zoneCount; ++i)
            concentrations->AddValue(1, 1, i, stepRows[static_cast<std::size_t>(t)][i], 1.0);
        concentrations->EndStep(year, month, day, hour);
    }
}

void abflussmodellklasse::ReleaseModule() {
    if (flowControl > 0 && zonesGiven) {
        if (IsInitialized() && observedOpen && statistics) {
            const std::size_t block =
                (static_cast<std::size_t>(zoneCount) + 1) * kEfficiencySumCount;
            std::vector<const double*> linear, logarithmic;
            for (int s = 0; s < kShiftCount; ++s) {
                linear.push_back(linearSums.data() + static_cast<std::size_t>(s) * block);
                logarithmic.push_back(logSums.data() + static_cast<std::size_t>(s) * block);
            }
            statistics->WriteEfficiencies(linear.data(), logarithmic.data());
        }
        if (IsInitialized()) WriteStorageSection();
        FreeTracers();
        observedReader.reset();
        if (statistics) {
            statistics->Finish();
            statistics.reset();
        }
        for (const auto& element : elements) element->ReleaseModule();
        elements.clear();
        if (precOnLakesIndex > 0) ReleaseGrid(precOnLakesIndex);
        precOnLakesIndex = 0;
        if (precOnLakes != nullptr) FreeMatrix(precOnLakes, 1, nrows, 1, ncols);
        precOnLakes = nullptr;
        soilRunoff = nullptr;
    }
    modelobject::ReleaseModule();
}
