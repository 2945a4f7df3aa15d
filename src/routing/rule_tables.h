// Rule tables of reservoirs and abstractions: a lookup value per row (a
// flow or a volume) and a day of the year per column map to a flow [m3/s],
// interpolated linearly in both directions; per-column options restrict a
// column to weekdays and hours and cap the result. Reading from the control
// file, the calendar helpers and the lookups; no logging.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline constexpr int kRuleTableFailure = 34;

struct RuleTable {
    int n = 0;                      // rows
    int m = 0;                      // columns
    std::vector<double> rowKeys;    // [1..n]
    std::vector<int> columnKeys;    // [1..m] days of the year
    std::vector<double> values;     // [column][row], (m + 1) x (n + 1)
    std::vector<double> slopes;     // [column][row]; row 0 and row n stay 0
    std::vector<double> targetCap;  // [1..m], -1 unset
    std::vector<long> weekDays;     // [1..m], digits 1 (Monday) .. 7 (Sunday), -1 unset
    std::vector<int> startHour;     // [1..m], -1 unset
    std::vector<int> stopHour;      // [1..m], -1 unset
    bool flowIndex = false;         // value columns hold the lookup values, row keys the result

    double Value(int column, int row) const {
        return values[static_cast<std::size_t>(column * (n + 1) + row)];
    }
    double Slope(int column, int row) const {
        return slopes[static_cast<std::size_t>(column * (n + 1) + row)];
    }
};

// Searches `header` as the first word of a line from the file's start and
// reads the table after it. On failure returns false and sets `message` to
// the log text (without "[end-entry]").
bool ReadRuleTable(std::FILE* file, const std::string& header, RuleTable& table,
                   std::string& message);

// Reads a table from the lines that follow its header line.
bool ParseRuleTable(const std::vector<std::string>& lines, const std::string& header,
                    RuleTable& table, std::string& message);

// Days of the months before `month` (February always 28) plus `day`.
int RuleDayOfYear(long month, long day);

// Weekday of the date at hour - 1, Monday 1 .. Sunday 7.
int RuleWeekDay(long year, long month, long day, long hour);

// Whether the weekday's digit occurs in the decimal text of `weekDays`.
bool WeekDayListed(long weekDays, int weekDay);

// Column i (weight wi) and, when `two`, column i - 1 (weight wPrev) for a
// day of the year.
struct ColumnWeights {
    int i = 1;
    double wi = 1.0;
    double wPrev = 0.0;
    bool two = false;
};
ColumnWeights WeighColumns(const RuleTable& table, int dayOfYear);

// The row lookup of abstractions: 0 at or below the first row key, the last
// row's value of column i above the last key, interpolated in between; with
// the flow flag the value columns are searched and the row keys returned.
double LookUpRows(const RuleTable& table, const ColumnWeights& w, double x);

// Reservoir sub-step outflow [m3/s] for the volume X [m3] after the
// sub-step's inflow. `overTop` is the outflow to use when X lies above the
// last row key (normal tables), `applies` whether the column applies now.
double ReservoirRowOutflow(const RuleTable& table, const ColumnWeights& w, double X, bool applies,
                           double overTop);

// Above the last row key of a lake: the last row's value continued with the
// slope below it, mixed over the two columns.
double LakeOverTopOutflow(const RuleTable& table, const ColumnWeights& w, double X);
