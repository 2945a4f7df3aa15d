// The statistics file of the routed discharges: one column per gauge (routing
// subbasin) with the discharge averaged over the output interval, no total
// column, and at the end of the run four tables of model efficiencies for the
// time shifts -10..10 between simulated and observed discharges.
//
// Calling order used by the routing: construct; WriteHeader; per step
// BeginStep, the gauge values added to the zone records (area and weightSum
// grow by 1, cellCount adds the value), EndGaugeStep; FlushBuffer on request;
// at the end WriteEfficiencies, then Finish.
#pragma once

#include <string>
#include <string_view>

#include "framework/zonalstatistic.h"

// Time shifts of the efficiency tables: -kMaxShift..kMaxShift.
inline constexpr int kMaxShift = 10;
inline constexpr int kShiftCount = 2 * kMaxShift + 1;
// Doubles per gauge in an efficiency sum array (gauge j at 6j..6j+5).
inline constexpr int kEfficiencySumCount = 6;

// The six sums of one gauge and one shift, as the routing keeps them.
struct EfficiencySums {
    double pairs = 0.0;              // a0: number of compared pairs
    double errorSum = 0.0;           // a1: sum of simulated - observed
    double squaredErrorSum = 0.0;    // a2: sum of (simulated - observed)^2
    double observedCount = 0.0;      // a3: number of observed values
    double observedSum = 0.0;        // a4: sum of observed values
    double observedSquareSum = 0.0;  // a5: sum of squared observed values

    // Reads a0..a5 from sums[0..5].
    static EfficiencySums From(const double* sums);
};

// Variance of the observations from their count, sum and sum of squares;
// 0 when it lies within the rounding error of the sums (so constant
// observations give exactly 0), and for fewer than two observations.
double ObservedVariance(const EfficiencySums& sums);

// Nash-Sutcliffe efficiency (R-square): 1 - mean squared error / variance of
// the observations. 1 for at most two pairs or observations, a variance of 0
// or no error.
double RSquareEfficiency(const EfficiencySums& sums);

// The same with the variance of the errors (their mean removed) in place of
// the mean squared error: a constant offset gives 1.
double VariationEfficiency(const EfficiencySums& sums);

class routstatistic : public zonalstatistic {
  public:
    // As zonalstatistic; `gaugeAreas` (indexed by zone index 1..zoneCount) is
    // the catchment area of every gauge, read when the header is written; the
    // caller keeps it alive until then.
    routstatistic(int& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                  int registrySize, double** weightGrid, int weightRows, int weightColumns,
                  ZoneRecord* zoneTable, const double* gaugeAreas, int zoneCount, int statCode,
                  int precision, std::string_view fileName, const char* outputDirectory,
                  int selectedCount, const int* selectedCodes);

    // Empties the file, writes the three header lines, registers the base
    // block in the first free registry entry k and the observed block in
    // entry k + 1. Returns k + 1; 0 when disabled or when the observed block
    // could not be registered (no free entry, or the entry after it taken).
    int WriteHeader(std::string_view description, std::string_view moduleName,
                    StatisticsRegistryEntry* registry, int registrySize) override;
    // Frees the observed block, then flushes and frees as the base does.
    void Finish() override;
    // Appends the remaining rows and the four efficiency tables. Each set
    // holds kShiftCount arrays (shift -10 first); array s holds the sums of
    // gauge j at 6j..6j+5 for j = 1..zoneCount. The zone record of every
    // gauge receives area 1 and cellCount = its coeff.var.lin value of shift 0.
    virtual void WriteEfficiencies(const double* const* linearSums, const double* const* logSums);
    // The end of a step: stores a row when the interval is complete.
    virtual void EndGaugeStep(long year, long month, long day, long hour);

    // The block of the observed discharges.
    const StatisticsRegistryEntry& ObservedBlock() const { return observedBlock; }

  private:
    enum class Table { kLinearRSquare, kLogRSquare, kLinearVariation, kLogVariation };

    void AllocateObservedBlock();
    // Appends one table (its kShiftCount lines and the closing line).
    void AppendTable(std::string& text, Table table, const double* const* sums);
    // Sums of gauge `zone` at `shift` (-10..10); zeros when the set is absent.
    EfficiencySums GaugeSums(const double* const* sums, int shift, int zone) const;

    const double* gaugeAreas = nullptr;
    StatisticsRegistryEntry observedBlock;
    StatisticsRegistryEntry* observedEntry = nullptr;
};
