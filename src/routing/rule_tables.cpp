/*
 * Reads rule tables from the sections of a control file and interpolates in them by row key and
 * day of the year. ReadRuleTable collects the lines after a section's header and hands them to
 * ParseRuleTable, which fills keys, values and column options and computes the slopes last.
 * WeighColumns turns a day into weights for one or two columns, and the row lookups blend those
 * columns through Mixed. Rows and columns count from 1, so the arrays carry an extra slot at index
 * 0. Parsing failures come back as false with a message; the lookups only read the table.
 */
#include "routing/rule_tables.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "routing/routing_description.h"

namespace {

// Indexed by month from 1, without a leap day: 1 March gives 59 + 1 = 60 in every year.
constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kLinePiece = 1199;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits a line into its numbers; false when anything else stands on it.
bool SplitNumbers(const std::string& line, std::vector<double>& numbers) {
    numbers.clear();
    std::size_t pos = 0;
    for (;;) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos >= line.size()) return true;
        double x = 0.0;
        if (!ReadNumberAt(line, pos, x)) return false;
        numbers.push_back(x);
    }
}

// The bound of 1e9 keeps the later cast to int in range; the finite test is needed because
// infinity equals its own truncation.
bool IsWholeNumber(double x) {
    return std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e9;
}

// Reads up to m option values after the line's first "="; after each value
// the characters of `accepted` are dropped, so a value that begins with
// another character is read again for the following columns. False when
// a value does not fit the option's integer type.
template <typename T>
bool ReadOptionValues(const std::string& line, int m, const char* accepted, std::vector<T>& out) {
    std::size_t pos = line.find('=');
    if (pos == std::string::npos) return true;
    ++pos;
    for (int c = 1; c <= m; ++c) {
        std::size_t p = pos;
        double x = 0.0;
        if (ReadNumberAt(line, p, x)) {
            if constexpr (std::is_integral_v<T>) {
                // The type's range is [min, -min) with min a power of two.
                const double low = static_cast<double>(std::numeric_limits<T>::min());
                // Written as a negated range test so that NaN, which fails both comparisons, is
                // rejected too. The upper bound is -low because that power of two is exact as a
                // double, while the maximum of a 64-bit type is not.
                if (!(std::trunc(x) >= low && std::trunc(x) < -low)) return false;
            }
            out[static_cast<std::size_t>(c)] = static_cast<T>(x);
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        // strchr also finds the terminating null of `accepted`, so a null character in the line
        // needs its own test to stop the skipping.
        while (pos < line.size() && std::strchr(accepted, line[pos]) != nullptr &&
               line[pos] != '\0')
            ++pos;
    }
    return true;
}

// Reads the column options; returns the option whose value does not fit
// its type, or null.
const char* ReadOptions(const std::vector<std::string>& lines, std::size_t from, RuleTable& t) {
    for (std::size_t l = from; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        // The lines run on to the end of the file, so the options end at the next bracketed header
        // or at an empty line, with or without a carriage return.
        if (line.find('[') != std::string::npos || line.empty() || line == "\r") return nullptr;
        if (line.find("TargetCap") != std::string::npos) {
            ReadOptionValues(line, t.m, "0123456789.eE+-", t.targetCap);
        } else if (line.find("WeekDays") != std::string::npos) {
            if (!ReadOptionValues(line, t.m, "1234567", t.weekDays)) return "WeekDays";
        } else if (line.find("start_hour") != std::string::npos) {
            if (!ReadOptionValues(line, t.m, "1234567890", t.startHour)) return "start_hour";
        } else if (line.find("stop_hour") != std::string::npos) {
            if (!ReadOptionValues(line, t.m, "1234567890", t.stopHour)) return "stop_hour";
        } else if (const std::size_t at = line.find("TableIndex"); at != std::string::npos) {
            const std::size_t eq = line.find('=', at);
            if (eq != std::string::npos && line.find("Flow", eq) != std::string::npos)
                t.flowIndex = true;
        }
    }
    return nullptr;
}

// Needs flowIndex already set, since it decides which way the quotient runs. Keys 10 and 20 with
// values 2 and 4 give 0.2 normally and 5 with flowIndex.
void ComputeSlopes(RuleTable& t) {
    const std::size_t width = static_cast<std::size_t>(t.n) + 1;
    t.slopes.assign((static_cast<std::size_t>(t.m) + 1) * width, 0.0);
    for (int i = 1; i <= t.m; ++i) {
        for (int j = 1; j < t.n; ++j) {
            const double dk =
                t.rowKeys[static_cast<std::size_t>(j + 1)] - t.rowKeys[static_cast<std::size_t>(j)];
            const double dv = t.Value(i, j + 1) - t.Value(i, j);
            const double num = t.flowIndex ? dk : dv;
            const double den = t.flowIndex ? dv : dk;
            // Equal neighbours would divide by zero; slope 0 makes that piece flat. The slot of
            // row n is never filled and stays 0.
            t.slopes[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)] =
                den != 0.0 ? num / den : 0.0;
        }
    }
}

}  // namespace

bool ParseRuleTable(const std::vector<std::string>& lines, const std::string& header, RuleTable& t,
                    std::string& message) {
    auto fail = [&](const std::string& what) {
        message = "FATAL: section " + header + ": " + what;
        return false;
    };
    std::vector<double> numbers;
    if (lines.empty()) return fail("the rule table is missing");
    if (!SplitNumbers(lines[0], numbers) || numbers.empty())
        return fail("the first line of the rule table must hold numbers only");
    if (!IsWholeNumber(numbers[0]) || numbers[0] < 1)
        return fail("the rule table needs at least one row");
    // The table is reset only after the first line has passed its checks; failures from here on
    // leave it partly filled.
    t = RuleTable{};
    t.n = static_cast<int>(numbers[0]);
    const int count = static_cast<int>(numbers.size());
    // "5 100 200" means 5 rows and 2 columns keyed 100 and 200. With a single column the key stays
    // 1, and a lone second number is not used as a key.
    t.m = count > 1 ? count - 1 : 1;
    t.columnKeys.assign(static_cast<std::size_t>(t.m) + 1, 1);
    if (t.m > 1) {
        for (int c = 1; c <= t.m; ++c) {
            const double key = numbers[static_cast<std::size_t>(c)];
            if (!IsWholeNumber(key)) return fail("the day-of-year keys must be integers");
            t.columnKeys[static_cast<std::size_t>(c)] = static_cast<int>(key);
            // WeighColumns divides by the difference of neighbouring keys, so equal keys must not
            // get through.
            if (c > 1 && t.columnKeys[static_cast<std::size_t>(c)] <=
                             t.columnKeys[static_cast<std::size_t>(c - 1)])
                return fail("the day-of-year keys must increase strictly");
        }
    }
    // Checked before the arrays are sized by n, so a huge row count in the file cannot cause a
    // huge allocation.
    if (lines.size() < static_cast<std::size_t>(t.n) + 1)
        return fail("the rule table has fewer than " + std::to_string(t.n) + " rows");
    const std::size_t width = static_cast<std::size_t>(t.n) + 1;
    t.rowKeys.assign(width, 0.0);
    t.values.assign((static_cast<std::size_t>(t.m) + 1) * width, 0.0);
    for (int j = 1; j <= t.n; ++j) {
        const std::string& line = lines[static_cast<std::size_t>(j)];
        std::size_t pos = 0;
        double x = 0.0;
        if (!ReadNumberAt(line, pos, x))
            return fail("row " + std::to_string(j) + " of the rule table needs " +
                        std::to_string(t.m + 1) + " numbers");
        t.rowKeys[static_cast<std::size_t>(j)] = x;
        for (int c = 1; c <= t.m; ++c) {
            if (!ReadNumberAt(line, pos, x))
                return fail("row " + std::to_string(j) + " of the rule table needs " +
                            std::to_string(t.m + 1) + " numbers");
            // Values lie column by column: with 3 rows the width is 4, and column 2, row 1 is at
            // index 9. Text after the last needed number of a row is ignored.
            t.values[static_cast<std::size_t>(c) * width + static_cast<std::size_t>(j)] = x;
        }
    }
    // -1 marks a column for which the option lines give no value.
    t.targetCap.assign(static_cast<std::size_t>(t.m) + 1, -1.0);
    t.weekDays.assign(static_cast<std::size_t>(t.m) + 1, -1);
    t.startHour.assign(static_cast<std::size_t>(t.m) + 1, -1);
    t.stopHour.assign(static_cast<std::size_t>(t.m) + 1, -1);
    if (const char* option = ReadOptions(lines, static_cast<std::size_t>(t.n) + 1, t))
        return fail(std::string("a value of ") + option + " is out of range");
    ComputeSlopes(t);
    return true;
}

bool ReadRuleTable(std::FILE* file, const std::string& header, RuleTable& table,
                   std::string& message) {
    // Starting from the top lets sections be read in any order from the same open file.
    std::rewind(file);
    std::vector<std::string> lines;
    std::string line;
    bool found = false;
    // Lines are taken in pieces of at most 1199 characters, as the section
    // search and the table reader see them.
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        const bool end = c == EOF;
        if (!end && c != '\n' && line.size() < kLinePiece) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // The character that did not fit goes back and begins the next piece. A newline right
        // after 1199 characters ends the line without adding an empty one.
        if (!end && c != '\n') std::ungetc(c, file);
        if (end && line.empty()) break;
        if (found) {
            lines.push_back(line);
        } else {
            std::size_t p = 0;
            std::string word;
            // Only the first word of a line is compared, and the first match wins; the header line
            // itself is not collected.
            if (ReadWordAt(line, p, word) && word == header) found = true;
        }
        line.clear();
        if (end) break;
    }
    if (!found) {
        message = "FATAL: section " + header + " not found in control file";
        return false;
    }
    return ParseRuleTable(lines, header, table, message);
}

int RuleDayOfYear(long month, long day) {
    // Also keeps a month of zero or below from indexing the array; months above 12 are treated as
    // December.
    if (month <= 1) return static_cast<int>(day);
    const long m = month > 12 ? 12 : month;
    return kDaysBefore[m] + static_cast<int>(day);
}

int RuleWeekDay(long year, long month, long day, long hour) {
    // Days since 1 January 1970 (a Thursday) of the proleptic Gregorian date.
    long y = year;
    const long mo = month;
    // Years are counted from March, which puts the leap day at the end of the year. For 1 January
    // 1970, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so days becomes 0.
    y -= mo <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = era * 146097 + doe - 719468;
    long h = hour - 1;
    // Hours 1 to 24 belong to the given day; hour 0 counts to the day before and hour 25 to the
    // next. The negative branch rounds down, which plain division would not.
    days += h >= 0 ? h / 24 : -((23 - h) / 24);
    // 1970-01-01 is weekday 4 (Thursday).
    const long w = ((days % 7) + 7 + 3) % 7;  // 0 Monday .. 6 Sunday
    return static_cast<int>(w) + 1;
}

// The list is a number whose digits are weekdays, Monday being 1: 135 holds Monday, Wednesday and
// Friday.
bool WeekDayListed(long weekDays, int weekDay) {
    return std::to_string(weekDays).find(static_cast<char>('0' + weekDay)) != std::string::npos;
}

// Up to the first key the default weights apply. Between keys 100 and 200, day 125 gives u = 0.25,
// so the later column weighs 0.25 and the earlier 0.75.
ColumnWeights WeighColumns(const RuleTable& t, int h) {
    ColumnWeights w;
    if (t.m <= 1 || h <= t.columnKeys[1]) return w;
    int i = t.m;
    for (int c = 2; c <= t.m; ++c) {
        if (t.columnKeys[static_cast<std::size_t>(c)] >= h) {
            i = c;
            break;
        }
    }
    const double k0 = t.columnKeys[static_cast<std::size_t>(i - 1)];
    const double k1 = t.columnKeys[static_cast<std::size_t>(i)];
    const double u = (h - k0) / (k1 - k0);
    w.i = i;
    w.wi = u;
    w.wPrev = 1.0 - u;
    w.two = true;
    return w;
}

namespace {

// Blends either the values or the slopes of row j, so a line built from both is the blend of the
// two columns' lines.
double Mixed(const RuleTable& t, const ColumnWeights& w, int j, bool slope) {
    const double a = slope ? t.Slope(w.i, j) : t.Value(w.i, j);
    if (!w.two) return a;
    const double b = slope ? t.Slope(w.i - 1, j) : t.Value(w.i - 1, j);
    return w.wi * a + w.wPrev * b;
}

// Searches from the top piece down for the first key below x. At or below the lowest key, and in a
// table of one row, the result is 0.
double InterpolateBelowTop(const RuleTable& t, const ColumnWeights& w, double x) {
    for (int j = t.n - 1; j >= 1; --j) {
        const double key = t.rowKeys[static_cast<std::size_t>(j)];
        if (x > key) return Mixed(t, w, j, false) + Mixed(t, w, j, true) * (x - key);
    }
    return 0.0;
}

// The reverse lookup: x is compared with the blended values and a row key comes back. Keys 10 and
// 20 with values 2 and 4 turn x = 3 into 10 + 5 * 1 = 15. Above the last value the top piece is
// extended.
double InterpolateFlowIndex(const RuleTable& t, const ColumnWeights& w, double x) {
    if (t.n <= 1) return 0.0;
    for (int j = t.n - 1; j >= 1; --j) {
        const double v = Mixed(t, w, j, false);
        if (x > v) return t.rowKeys[static_cast<std::size_t>(j)] + Mixed(t, w, j, true) * (x - v);
    }
    return 0.0;
}

}  // namespace

// Above the top key the last value of column w.i is held, without blending. A flowIndex table
// skips that test because x is then not on the scale of the row keys.
double LookUpRows(const RuleTable& t, const ColumnWeights& w, double x) {
    if (t.flowIndex) return InterpolateFlowIndex(t, w, x);
    if (x > t.rowKeys[static_cast<std::size_t>(t.n)]) return t.Value(w.i, t.n);
    return InterpolateBelowTop(t, w, x);
}

// Extends the top piece instead of holding its value: keys 10 and 20 with values 2 and 4 give 4 +
// 0.2 * 5 = 5 at X = 25. It relies on slopes of value per key, so it suits tables without
// flowIndex.
double LakeOverTopOutflow(const RuleTable& t, const ColumnWeights& w, double X) {
    const double over = X - t.rowKeys[static_cast<std::size_t>(t.n)];
    return Mixed(t, w, t.n, false) + Mixed(t, w, t.n - 1, true) * over;
}

// Above the top key the caller's `overTop` is returned even when the rule does not apply;
// `applies` only governs the range below it and flowIndex tables.
double ReservoirRowOutflow(const RuleTable& t, const ColumnWeights& w, double X, bool applies,
                           double overTop) {
    if (t.flowIndex) return applies ? InterpolateFlowIndex(t, w, X) : 0.0;
    if (X > t.rowKeys[static_cast<std::size_t>(t.n)]) return overTop;
    return applies ? InterpolateBelowTop(t, w, X) : 0.0;
}
