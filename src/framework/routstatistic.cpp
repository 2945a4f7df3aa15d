/*
 * Turns per-gauge discharge sums into rows of a statistics file and, at the end, into efficiency
 * tables. During the run, values reach the zone records from outside; EndGaugeStep carries them
 * over the steps of an interval and hands one quotient per column to the row buffer inherited from
 * zonalstatistic. A second block for observed values lives beside the base's block, and
 * WriteHeader publishes both as neighbouring registry entries. The efficiencies come from six
 * running sums per gauge and shift, so no time series is kept. WriteEfficiencies overwrites the
 * zone records and therefore belongs after the last EndGaugeStep.
 */
#include "framework/routstatistic.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/number_text.h"

namespace {

// Line before, between and after the efficiency tables.
constexpr const char* kTableRule = "----------------------\n";

// count * sumOfSquares - sum^2, divided by count: the sum of the squared
// deviations from the mean. The one-pass form loses a zero spread to the
// rounding of the sums: with every value equal it still leaves a few units
// of rounding of sumOfSquares. Both sums carry a relative error of at most
// about count * DBL_EPSILON, so a result within 4 (count + 1) DBL_EPSILON of
// sumOfSquares cannot be told from 0 and is taken as 0.
double CentredSquareSum(double count, double sum, double sumOfSquares) {
    // Written as a negation so that a NaN count also ends here, before the division.
    if (!(count > 0.0)) return 0.0;
    // The fused operation rounds only once after multiplying, which matters because two nearly
    // equal numbers are subtracted. For the values 1, 2, 3 it gives 14 - 6 * 2 = 2.
    const double deviations = std::fma(-sum, sum / count, sumOfSquares);
    // For three values of 10 the sum of squares is 300 and the bound about 1.1e-12; smaller
    // results, and negative ones, become an exact 0 that callers can compare with ==.
    const double roundingBound = 4.0 * (count + 1.0) * DBL_EPSILON * std::fabs(sumOfSquares);
    return deviations > roundingBound ? deviations : 0.0;
}

// Variance of the errors (their mean removed).
double ErrorVariance(const EfficiencySums& s) {
    // With one pair the divisor below would be 0.
    if (!(s.pairs > 1.0)) return 0.0;
    return CentredSquareSum(s.pairs, s.errorSum, s.squaredErrorSum) / (s.pairs - 1.0);
}

// 1 - errorTerm / variance with the rules for too few values and zero terms.
double Efficiency(const EfficiencySums& s, double errorTerm) {
    // Too few values count as a perfect 1, so a gauge without observations also shows 1 in the
    // tables.
    if (s.observedCount <= 2.0 || s.pairs <= 2.0) return 1.0;
    const double variance = ObservedVariance(s);
    // The exact comparison works because CentredSquareSum returns a true 0.0 for a spread lost in
    // rounding; it also keeps the division below defined.
    if (variance == 0.0 || errorTerm == 0.0) return 1.0;
    return 1.0 - errorTerm / variance;
}

// The 24 characters hold any 64-bit value with its sign, so the conversion cannot run out of room.
// to_chars writes no terminating zero, hence the append up to result.ptr.
void AppendInteger(std::string& text, long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

}  // namespace

// The order of the array must match the member order of the struct, since the initialisation is
// positional.
EfficiencySums EfficiencySums::From(const double* sums) {
    return EfficiencySums{sums[0], sums[1], sums[2], sums[3], sums[4], sums[5]};
}

// Divides by count - 1, the sample variance: observations 1, 2, 3 give 2 / 2 = 1.
double ObservedVariance(const EfficiencySums& s) {
    if (!(s.observedCount > 1.0)) return 0.0;
    return CentredSquareSum(s.observedCount, s.observedSum, s.observedSquareSum) /
           (s.observedCount - 1.0);
}

// The squared errors are divided by pairs - 1, the same kind of divisor as in the variance.
// Observations 1, 2, 3, each simulated 1 too high, give 3 / 2 = 1.5 and an efficiency of 1 - 1.5 /
// 1 = -0.5.
double RSquareEfficiency(const EfficiencySums& s) {
    const double meanSquaredError = s.pairs > 1.0 ? s.squaredErrorSum / (s.pairs - 1.0) : 0.0;
    return Efficiency(s, meanSquaredError);
}

// In the same example the error variance is (3 - 3 * 1) / 2 = 0, so the result is 1.
double VariationEfficiency(const EfficiencySums& s) { return Efficiency(s, ErrorVariance(s)); }

routstatistic::routstatistic(int& error, DiagnosticsLog& log_, StatisticsRegistryEntry* registry,
                             int registrySize, double** weightGrid_, int weightRows_,
                             int weightColumns_, ZoneRecord* zoneTable_, const double* gaugeAreas_,
                             int zoneCount_, int statCode, int precision_,
                             std::string_view fileName_, const char* outputDirectory,
                             int selectedCount_, const int* selectedCodes_)
    : zonalstatistic(error, log_, registry, registrySize, weightGrid_, weightRows_, weightColumns_,
                     zoneTable_, zoneCount_, statCode, precision_, fileName_, outputDirectory,
                     selectedCount_, selectedCodes_),
      gaugeAreas(gaugeAreas_) {
    // The base constructor has already run; if it failed or left the object disabled, nothing is
    // added to it.
    if (!IsEnabled() || error != 0) return;
    try {
        if (gaugeAreas == nullptr) {
            log << "FATAL: no gauge areas for the statistics file " << fileName << "[end-entry]";
            throw 1;
        }
        // Rows have no total column; the row buffer keeps the base's size.
        registryBlock.columnCount -= 1;
        // A failed allocation ends in the handler below like the missing areas: the caller sees
        // error 1 and no exception leaves the constructor.
        AllocateObservedBlock();
    } catch (...) {
        error = 1;
        mode = -1;
        constructed = 0;
    }
}

// One column per gauge in modes 2 and 4, one per selected code in modes 5 and 6, otherwise a
// single one.
void routstatistic::AllocateObservedBlock() {
    long columns = 1;
    if (mode == 2 || mode == 4) columns = zoneCount;
    if (mode == 5 || mode == 6) columns = selectedCount;
    // Columns count from 1, so slot 0 is not a column: three gauges give arrays of five with
    // columns at 1..3. The trailing () in the allocations sets every element to zero.
    const std::size_t arrayLength = static_cast<std::size_t>(columns) + 2;
    observedBlock.columnCount = columns;
    observedBlock.values.reset(new double[arrayLength]());
    observedBlock.work.reset(new double[arrayLength]());
    observedBlock.areas.reset(new double[arrayLength]());
    observedBlock.codes.reset(new long[arrayLength]());
    observedBlock.label = "observed Runoff";
}

int routstatistic::WriteHeader(std::string_view description, std::string_view moduleName,
                               StatisticsRegistryEntry* registry, int registrySize) {
    if (!IsEnabled()) return 0;
    IgnoreCtrlC();
    OpenFile("wt");
    int baseIndex = -1;
    // Without a registry, or with a full one, baseIndex stays -1: the header is still written, but
    // nothing is registered.
    for (int i = 0; registry != nullptr && i < registrySize; ++i) {
        if (registry[i].IsFree()) {
            baseIndex = i;
            break;
        }
    }
    // Only the entry directly after the base block will do; a free one further on is not searched
    // for. As the observed index is therefore at least 1, the return value 0 is free to mean
    // failure.
    const bool observedFits =
        baseIndex >= 0 && baseIndex + 1 < registrySize && registry[baseIndex + 1].IsFree();

    const int gaugeColumns = ZoneColumns();
    std::string text = HeaderCodeLine();
    for (int j = 1; j <= gaugeColumns; ++j) {
        observedBlock.values[j] = 0.0;
        observedBlock.codes[j] = static_cast<long>(zoneTable[ColumnZone(j)].code);
    }
    text += '\n';
    text += HeaderLabel(description, moduleName);
    text += '\n';
    text += "--\t--\t--\t--";
    // The areas go both into the third header line and into the two blocks, in column order;
    // ColumnZone translates a column to the zone index that gaugeAreas uses.
    for (int j = 1; j <= gaugeColumns; ++j) {
        const double area = gaugeAreas[ColumnZone(j)];
        text += '\t';
        AppendFixed(text, area, 7);
        registryBlock.areas[j] = area;
        observedBlock.areas[j] = area;
    }
    text += '\n';
    // Registered only after the loops above have filled codes and areas. The pointers kept here
    // let later steps reach the registry's copies.
    if (baseIndex >= 0) {
        registry[baseIndex] = registryBlock;
        registeredEntry = &registry[baseIndex];
    }
    if (observedFits) {
        registry[baseIndex + 1] = observedBlock;
        observedEntry = &registry[baseIndex + 1];
    }
    std::fwrite(text.data(), 1, text.size(), file);
    CloseFile();
    RestoreDefaultCtrlC();
    return observedFits ? baseIndex + 1 : 0;
}

void routstatistic::EndGaugeStep(long year, long month, long day, long hour) {
    if (!IsEnabled()) return;
    // Without averaging over several steps, there is nothing to carry over when the interval is
    // not complete.
    if (interval <= 1 && stepCount != interval) return;
    const bool complete = stepCount == interval;
    if (interval > 1) {
        // Adds the totals of the interval's earlier steps to the records. In a mean mode, if each
        // step's records start at 0, discharges 2 and 4 over two steps give cellCount 6 and
        // weightSum 2, hence 3. In a sum mode only cellCount accumulates and the divisor stays
        // that of the last step.
        for (int i = 1; i <= zoneCount; ++i) {
            if (IsMeanMode()) {
                zoneTable[i].area += intervalWeights[i];
                zoneTable[i].weightSum += intervalCellWeights[i];
            }
            if (IsMeanMode() || IsSumMode()) zoneTable[i].cellCount += intervalValues[i];
        }
        // The interval goes on: the totals so far are saved for the next step and no row is
        // started.
        if (!complete) {
            for (int i = 0; i <= zoneCount; ++i) {
                intervalValues[i] = zoneTable[i].cellCount;
                intervalWeights[i] = zoneTable[i].area;
                intervalCellWeights[i] = zoneTable[i].weightSum;
            }
            return;
        }
    }
    StartRow(year, month, day, hour);
    observedBlock.year = year;
    observedBlock.month = month;
    observedBlock.day = day;
    observedBlock.hour = hour;
    // The registry entry has its own date fields, so the date must be set there as well as in
    // observedBlock.
    if (observedEntry != nullptr) {
        observedEntry->year = year;
        observedEntry->month = month;
        observedEntry->day = day;
        observedEntry->hour = hour;
    }
    const bool everyGauge = mode == 2 || mode == 4;
    const bool selectedGauges = mode == 5 || mode == 6;
    for (int i = 1; i <= zoneCount; ++i) {
        const ZoneRecord& zone = zoneTable[i];
        // A gauge that received nothing gives 0 instead of a division by zero.
        const double value =
            zone.area > 0.0 && zone.weightSum != 0.0 ? zone.cellCount / zone.weightSum : 0.0;
        // valueCount serves as the number of columns already stored, so selectedCodes[valueCount +
        // 1] is the next code awaited. The single pass needs the selected codes in the order of
        // the zone table. The count is tested first so that the array is not read past its last
        // code.
        if (everyGauge ||
            (selectedGauges && valueCount < static_cast<unsigned long>(selectedCount) &&
             static_cast<int>(zone.code) == selectedCodes[valueCount + 1])) {
            StoreColumn(value);
        }
    }
    // The saved totals must go before the next interval starts, or they would be added to its
    // first step.
    if (interval > 1) ClearIntervalSums();
    stepCount = 0;
    if (rowCount >= capacity) FlushBuffer();
}

// Shift -10 is array 0 and shift 10 is array 20; gauge 3 starts at element 18. Absent sums come
// back as zeros, which the efficiency functions turn into 1.
EfficiencySums routstatistic::GaugeSums(const double* const* sums, int shift, int zone) const {
    if (sums == nullptr) return EfficiencySums{};
    const double* shiftSums = sums[shift + kMaxShift];
    if (shiftSums == nullptr) return EfficiencySums{};
    return EfficiencySums::From(shiftSums + kEfficiencySumCount * zone);
}

void routstatistic::AppendTable(std::string& text, Table table, const double* const* sums) {
    const bool rSquare = table == Table::kLinearRSquare || table == Table::kLogRSquare;
    const char* label = "";
    const char* labelAtZero = "";
    switch (table) {
        case Table::kLinearRSquare:
            label = "lin. R-square\t";
            labelAtZero = "LIN. R-SQUARE\t";
            break;
        case Table::kLogRSquare:
            label = "log. R-square\t";
            labelAtZero = "LOG. R-SQUARE\t";
            break;
        case Table::kLinearVariation:
            label = "coeff.var.lin\t";
            labelAtZero = "COEFF.VAR.LIN\t";
            break;
        case Table::kLogVariation:
            label = "coeff.var.log\t";
            labelAtZero = "COEFF.VAR.LOG\t";
            break;
    }
    const int gaugeColumns = ZoneColumns();
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
        // The line of shift 0 stands out by its label in capitals.
        text += shift == 0 ? labelAtZero : label;
        AppendInteger(text, shift);
        for (int j = 1; j <= gaugeColumns; ++j) {
            const EfficiencySums s = GaugeSums(sums, shift, ColumnZone(j));
            text += '\t';
            AppendFixed(text, rSquare ? RSquareEfficiency(s) : VariationEfficiency(s),
                        precision - 1);
        }
        text += '\n';
        // The routing reads the efficiency of every gauge back from its record.
        if (table == Table::kLinearVariation && shift == 0) {
            // Runs over all zones, not just the columns of the table, so gauges that were not
            // selected get their value too.
            for (int i = 1; i <= zoneCount; ++i) {
                zoneTable[i].area = 1.0;
                zoneTable[i].cellCount = VariationEfficiency(GaugeSums(sums, 0, i));
            }
        }
    }
    text += kTableRule;
}

void routstatistic::WriteEfficiencies(const double* const* linearSums,
                                      const double* const* logSums) {
    if (!IsEnabled()) return;
    // Rows still in the buffer must reach the file before the tables, which are appended behind
    // them.
    FlushBuffer();
    IgnoreCtrlC();
    OpenFile("a+");
    // Each table closes with a rule, so this one is needed only above the first.
    std::string text = kTableRule;
    AppendTable(text, Table::kLinearRSquare, linearSums);
    AppendTable(text, Table::kLogRSquare, logSums);
    AppendTable(text, Table::kLinearVariation, linearSums);
    AppendTable(text, Table::kLogVariation, logSums);
    std::fwrite(text.data(), 1, text.size(), file);
    CloseFile();
    RestoreDefaultCtrlC();
}

// Drops the observed block's arrays and the pointer into the registry before the base finishes its
// own part.
void routstatistic::Finish() {
    if (!IsEnabled()) return;
    // The registry keeps its own references to the column arrays.
    observedBlock.values.reset();
    observedBlock.work.reset();
    observedBlock.areas.reset();
    observedBlock.codes.reset();
    observedBlock.label.clear();
    observedEntry = nullptr;
    zonalstatistic::Finish();
}
