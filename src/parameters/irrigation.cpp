/*
 * Reads the irrigation table from the control file, turns rule texts into dated events and
 * renumbers the irrigation code grid to table positions. ReadIrrigationTable finds the sections
 * and hands the open file to ReadIrrigationEntries, whose helpers consume it item by item; they
 * share the file position, so the order of the calls is the file format. Rule lines are taken as
 * text instead: ParseIrrigationRules cuts them up, ReadRule parses a piece and AppendRuleEvents
 * checks and expands it. A failed read writes a FATAL entry and throws a failure code.
 * check_irrig_Codes needs the finished table.
 */
#include "parameters/irrigation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"

namespace {

// This phrase both opens a rule and ends the one before it. The match is exact, with lower case
// letters and a single space.
constexpr std::string_view kRuleStart = "starting from";

// Both tests take an int so that EOF can be passed in; it matches neither and ends the loops
// below. The range from tab to carriage return also holds line feed, vertical tab and form feed.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Skips white space, line ends included; the next character (consumed) or EOF.
int SkipSpace(std::FILE* file) {
    int c = std::fgetc(file);
    while (IsSpace(c)) c = std::fgetc(file);
    return c;
}

// "%ld": an optional sign and at least one digit; a value out of range is
// a failure. The character after the number stays unread.
bool ScanLong(std::FILE* file, long& value) {
    std::string text;
    int c = SkipSpace(file);
    if (c == '+' || c == '-') {
        // A plus sign is dropped because std::from_chars accepts only a minus: "+12" is converted
        // as "12".
        if (c == '-') text.push_back('-');
        c = std::fgetc(file);
    }
    for (; IsDigit(c); c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    // One character of push-back is all the standard guarantees, so the scanners never look
    // further ahead than this. After "12mm" the next read begins at the first "m".
    if (c != EOF) std::ungetc(c, file);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty text or a lone "-" fails in std::from_chars as well, so no separate digit count is
    // needed here. `value` keeps its old content on failure.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ScanInt(std::FILE* file, int& value) {
    long read = 0;
    // Where long is wider than int, this range test keeps the cast below from changing the value.
    if (!ScanLong(file, read) || read < std::numeric_limits<int>::min() ||
        read > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(read);
    return true;
}

// Appends the digits at the file to `text`; returns how many.
int TakeDigits(std::FILE* file, std::string& text, int& c) {
    // `c` goes both ways: on entry it is a character already taken from the file, on return the
    // first one that is not a digit, still to be handled or pushed back by the caller.
    int count = 0;
    for (; IsDigit(c); c = std::fgetc(file), ++count) text.push_back(static_cast<char>(c));
    return count;
}

// "%lf" for decimal numbers: sign, digits, point, digits, exponent. An
// exponent mark without digits makes the number unreadable.
bool ScanReal(std::FILE* file, double& value) {
    std::string text;
    int c = SkipSpace(file);
    if (c == '+' || c == '-') {
        if (c == '-') text.push_back('-');
        c = std::fgetc(file);
    }
    int digits = TakeDigits(file, text, c);
    if (c == '.') {
        text.push_back('.');
        c = std::fgetc(file);
        digits += TakeDigits(file, text, c);
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, a lone "." does not.
    bool valid = digits > 0;
    if (valid && (c == 'e' || c == 'E')) {
        text.push_back('e');
        c = std::fgetc(file);
        if (c == '+' || c == '-') {
            // Unlike the leading sign, a plus is kept here, since std::from_chars allows it within
            // the exponent.
            text.push_back(static_cast<char>(c));
            c = std::fgetc(file);
        }
        // "2e" or "2e+" cannot fall back to the number 2, because the mark is already consumed and
        // only one character can be returned to the file.
        valid = TakeDigits(file, text, c) > 0;
    }
    if (c != EOF) std::ungetc(c, file);
    if (!valid) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double, such as 1e999, is reported through `ec` and refused.
    return result.ec == std::errc() && std::isfinite(value);
}

// "%s" for a word of at most `limit` characters; a longer word is a failure.
bool ScanName(std::FILE* file, std::string& word, std::size_t limit) {
    word.clear();
    int c = SkipSpace(file);
    // The word is read to its end even when it exceeds the limit; the length is judged only
    // afterwards.
    for (; c != EOF && !IsSpace(c); c = std::fgetc(file)) word.push_back(static_cast<char>(c));
    if (c != EOF) std::ungetc(c, file);
    return !word.empty() && word.size() <= limit;
}

// The rest of the current line without its line end; false when it is
// longer than `limit`.
bool ReadRestOfLine(std::FILE* file, std::string& line, std::size_t limit) {
    line.clear();
    // The line end is consumed, not pushed back, so the next entry starts on a fresh line. Blanks
    // left before the first rule count towards the limit.
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
        line.push_back(static_cast<char>(c));
    return line.size() <= limit;
}

[[noreturn]] void RaiseEntryError(DiagnosticsLog& log, int i, const char* what) {
    log << "FATAL: for irrigation code " << i << ": " << what << " could not be read correctly\n"
        << "[end-entry]";
    throw kIrrigationTableFailure;
}

void ReadSchedule(DiagnosticsLog& log, std::FILE* file, int i, irrigationclass& entry) {
    int count = 0;
    // Zero dates are accepted and leave the schedule empty.
    if (!ScanInt(file, count) || count < 0) RaiseEntryError(log, i, "tabcnt");
    for (int k = 1; k <= count; ++k) {
        long month = 0;
        long day = 0;
        double amount = 0.0;
        if (!ScanLong(file, month) || !ScanLong(file, day) || !ScanReal(file, amount)) {
            log << "FATAL: for irrigation code " << i << " month[" << k << "] or day[" << k
                << "] or amount[" << k << "] could not be read\n"
                << "[end-entry]";
            throw kIrrigationTableFailure;
        }
        // Date k lands at index k because ReadIrrigationEntries has already put a filler element
        // at index 0 of each array.
        entry.months.push_back(month);
        entry.days.push_back(day);
        entry.amounts.push_back(amount);
    }
    entry.count = count;
}

void ReadEntry(DiagnosticsLog& log, std::FILE* file, int i, const std::array<int, 13>& daysPerMonth,
               irrigationclass& entry) {
    // The || chain reads the items strictly in file order and stops at the first one that fails.
    if (!ScanInt(file, entry.code) || !ScanName(file, entry.name, kMaxIrrigationNameLength) ||
        !ScanInt(file, entry.method) || !ScanInt(file, entry.origin)) {
        RaiseEntryError(log, i, "code, name, method, or origin");
    }
    // The method decides how many numbers follow, one for ratio control and two otherwise, so it
    // has to be known before this point.
    if (entry.method == irrigationclass::kRatioControl) {
        if (!ScanReal(file, entry.minRatio)) RaiseEntryError(log, i, "min(ETR/ETP)");
        entry.psi_dry = kRatioMethodPsiDry;
        entry.psi_wet = kRatioMethodPsiWet;
    } else if (!ScanReal(file, entry.psi_dry) || !ScanReal(file, entry.psi_wet)) {
        RaiseEntryError(log, i, "psi_dry or psi_wet");
    }
    if (entry.method == irrigationclass::kSchedule) {
        ReadSchedule(log, file, i, entry);
    } else if (entry.method == irrigationclass::kScheduleRules) {
        std::string rules;
        // The rules must stand on the same line as psi_wet. If that line ends there, the text is
        // empty and ParseIrrigationRules raises the rule error.
        if (!ReadRestOfLine(file, rules, kMaxIrrigationRuleLength))
            RaiseIrrigationRuleError(log, i);
        ParseIrrigationRules(log, rules, i, daysPerMonth, entry);
    }
}

// Reads the parts of one rule the way a scanf format with literal words
// would: white space before every item, literal words matched as text.
class RuleCursor {
  public:
    // Only a view is kept, so the rule text must outlive the cursor.
    explicit RuleCursor(std::string_view text) : rule(text) {}

    bool Long(long& value) {
        SkipSpace();
        // The plus is skipped only in front of a digit, so "+-5" is not taken for a number.
        if (pos < rule.size() && rule[pos] == '+' && pos + 1 < rule.size() &&
            IsDigit(rule[pos + 1]))
            ++pos;
        // Conversion stops at the first character that does not belong to the number, so "20mm"
        // needs no blank before the unit.
        const auto result = std::from_chars(rule.data() + pos, rule.data() + rule.size(), value);
        if (result.ec != std::errc()) return false;
        pos = static_cast<std::size_t>(result.ptr - rule.data());
        return true;
    }
    bool Real(double& value) {
        SkipSpace();
        if (pos < rule.size() && rule[pos] == '+') ++pos;
        const auto result = std::from_chars(rule.data() + pos, rule.data() + rule.size(), value,
                                            std::chars_format::general);
        // The general format also accepts "inf" and "nan"; the finite test refuses them.
        if (result.ec != std::errc() || !std::isfinite(value)) return false;
        pos = static_cast<std::size_t>(result.ptr - rule.data());
        return true;
    }
    bool Word(std::string_view word) {
        SkipSpace();
        // This compares a prefix, not a whole word. `pos` never passes the end of the rule, so
        // substr cannot throw; at the end it yields an empty view, which does not match.
        if (rule.substr(pos, word.size()) != word) return false;
        pos += word.size();
        return true;
    }

  private:
    void SkipSpace() {
        while (pos < rule.size() && IsSpace(rule[pos])) ++pos;
    }

    std::string_view rule;
    std::size_t pos = 0;
};

// One rule as read; `last*` are the end date and amount of the first form,
// `repeats` the event count of the second.
struct Rule {
    // Selects the form: true for a start and an end date, false for a repeat count. `step` is used
    // by both.
    bool range = false;
    long month = 0;
    long day = 0;
    double amount = 0.0;
    long lastMonth = 0;
    long lastDay = 0;
    double lastAmount = 0.0;
    long repeats = 0;
    long step = 0;  // [d]
};

Rule ReadRule(DiagnosticsLog& log, std::string_view text, int i) {
    const std::size_t with = text.find("with");
    if (with == std::string_view::npos) RaiseIrrigationRuleError(log, i);
    const std::string_view afterWith = text.substr(with + 4);
    Rule rule;
    // The keyword is searched only behind the first "with" (4 characters), and "to" takes
    // precedence: a text holding both "to" and "times" is read as the first form.
    rule.range = afterWith.find("to") != std::string_view::npos;
    if (!rule.range && afterWith.find("times") == std::string_view::npos) {
        log << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n"
            << "[end-entry]";
        RaiseIrrigationRuleError(log, i);
    }
    RuleCursor cursor(text);
    // For " 5 1 with 20 mm to 9 1 with 40 mm every 10 days;" this reads month 5, day 1 and amount
    // 20, the range branch then 9, 1, 40 and step 10. What follows the step, such as "days" or the
    // semicolon, is not looked at.
    bool read = cursor.Long(rule.month) && cursor.Long(rule.day) && cursor.Word("with") &&
                cursor.Real(rule.amount) && cursor.Word("mm");
    if (rule.range) {
        read = read && cursor.Word("to") && cursor.Long(rule.lastMonth) &&
               cursor.Long(rule.lastDay) && cursor.Word("with") && cursor.Real(rule.lastAmount) &&
               cursor.Word("mm") && cursor.Word("every") && cursor.Long(rule.step);
    } else {
        read = read && cursor.Long(rule.repeats) && cursor.Word("times") && cursor.Word("every") &&
               cursor.Long(rule.step);
    }
    if (!read) RaiseIrrigationRuleError(log, i);
    return rule;
}

// Days of the year by the set-up's table.
long YearLength(const std::array<int, 13>& daysPerMonth) {
    long days = 0;
    // Element 0 of the table is not a month and stays out of the sum.
    for (int m = 1; m <= 12; ++m) days += daysPerMonth[static_cast<std::size_t>(m)];
    return days;
}

// Day of the year of a month (1..12) and a day (1..year length) that may lie
// beyond the month's end.
long DayOfYear(long month, long day, const std::array<int, 13>& daysPerMonth) {
    // With 31 days in January and 28 in February, month 3 day 5 gives 5 + 31 + 28 = 64.
    for (long m = 1; m < month; ++m) day += daysPerMonth[static_cast<std::size_t>(m)];
    return day;
}

// Month and day of day `dayOfYear` (1 or more); past December the year
// begins again in January.
void DateOfDay(long dayOfYear, const std::array<int, 13>& daysPerMonth, long yearLength,
               long& month, long& day) {
    // Shifting by one around the remainder keeps the last day of the year from becoming 0: in a
    // year of 365 days, 365 stays 365 and 370 becomes 5.
    day = (dayOfYear - 1) % yearLength + 1;
    month = 1;
    // With months of 31 and 28 days, day 60 drops to 29 and then to 1, which is day 1 of month 3.
    // The test for month 12 keeps the index inside the table.
    while (month < 12 && day > daysPerMonth[static_cast<std::size_t>(month)]) {
        day -= daysPerMonth[static_cast<std::size_t>(month)];
        ++month;
    }
}

[[noreturn]] void RaiseRuleValueError(DiagnosticsLog& log, int i, const std::string& what) {
    // The log gets two entries, this specific reason and then the general description of the rule
    // formats; the second call throws.
    log << "FATAL: irrigation rule of irrigation type " << i << ": " << what << "[end-entry]";
    RaiseIrrigationRuleError(log, i);
}

// Dates and amounts stay within one year: months 1..12, days and steps up to
// the year's length, so no step can loop without end or overflow.
void CheckRule(DiagnosticsLog& log, const Rule& rule, int i, long yearLength) {
    const auto checkDate = [&](long month, long day) {
        if (month < 1 || month > 12)
            RaiseRuleValueError(log, i, "month " + std::to_string(month) + " is not in 1..12");
        // The day may exceed its month's length: day 31 of a 30-day April is turned into May 1
        // when the events are dated.
        if (day < 1 || day > yearLength) {
            RaiseRuleValueError(
                log, i,
                "day " + std::to_string(day) + " is not in 1.." + std::to_string(yearLength));
        }
    };
    checkDate(rule.month, rule.day);
    if (rule.range) checkDate(rule.lastMonth, rule.lastDay);
    // The lower limit also protects the division by the step in AppendRuleEvents.
    if (rule.step < 1 || rule.step > yearLength) {
        RaiseRuleValueError(log, i,
                            "the step of every " + std::to_string(rule.step) +
                                " days is not in 1.." + std::to_string(yearLength));
    }
    if (!rule.range && (rule.repeats < 1 || rule.repeats > yearLength)) {
        RaiseRuleValueError(log, i,
                            "the repeat counter " + std::to_string(rule.repeats) +
                                " is not in 1.." + std::to_string(yearLength));
    }
}

void AppendEvent(irrigationclass& entry, long dayOfYear, double amount,
                 const std::array<int, 13>& daysPerMonth, long yearLength) {
    long month = 0;
    long day = 0;
    DateOfDay(dayOfYear, daysPerMonth, yearLength, month, day);
    entry.months.push_back(month);
    entry.days.push_back(day);
    entry.amounts.push_back(amount);
    // Keeps `count` one below the size of the arrays, whose element 0 is a filler.
    ++entry.count;
}

void AppendRuleEvents(DiagnosticsLog& log, const Rule& rule, int i,
                      const std::array<int, 13>& daysPerMonth, irrigationclass& entry) {
    const long yearLength = YearLength(daysPerMonth);
    // Must come before the date arithmetic, which indexes the month table and divides by the step.
    CheckRule(log, rule, i, yearLength);
    const long first = DayOfYear(rule.month, rule.day, daysPerMonth);
    if (!rule.range) {
        // Three repeats every 7 days from day 100 give days 100, 107 and 114, all with the same
        // amount.
        for (long k = 0; k < rule.repeats; ++k)
            AppendEvent(entry, first + k * rule.step, rule.amount, daysPerMonth, yearLength);
        return;
    }
    // An end date before the start date lies in the following year.
    const long difference = DayOfYear(rule.lastMonth, rule.lastDay, daysPerMonth) - first;
    // The remainder of a negative number is negative in C++, hence the added year. In a 365-day
    // year, November 1 (305) to February 1 (32) gives -273, which becomes a span of 92 days.
    const long span = (difference % yearLength + yearLength) % yearLength;
    // Integer division: 92 days at a step of 10 give 9 steps, so the last event falls on day 90 of
    // the span, two days before the end date, and still carries the full last amount.
    const long steps = span / rule.step;
    // Reached when both dates are equal or the step is longer than the span; going on would divide
    // by zero below.
    if (steps == 0) {
        RaiseRuleValueError(log, i,
                            "the rule gives a single irrigation event, so no amounts can be "
                            "interpolated from the first to the last amount");
    }
    // Both ends are included, giving steps + 1 events: from 20 to 40 mm in 4 steps the amounts are
    // 20, 25, 30, 35 and 40.
    for (long k = 0; k <= steps; ++k) {
        const double amount = rule.amount + (rule.lastAmount - rule.amount) *
                                                static_cast<double>(k) / static_cast<double>(steps);
        AppendEvent(entry, first + k * rule.step, amount, daysPerMonth, yearLength);
    }
}

}  // namespace

void RaiseIrrigationRuleError(DiagnosticsLog& log, int entryNumber) {
    log << "FATAL: irrigation description for irrigation type " << entryNumber << " is wrong "
        << "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
           "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting "
           "from MM DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, "
           "XX is the first irrigation amount \n per irrigation event in mm/day, ZZ is the time "
           "step (e.g. every 4 days..),\n YY is the last irrigation amount in mm/day (it is "
           "linearly interpolated)\n and AA is a repeat counter (only in the secound format).\n "
           "The model recognises both formats by the different formats by analysing the\n "
           "key-words \"starting from\", \"to\" and \"times\"\n note: there may be defined "
           "multiple irrigation schemes in one row,\n but they have to be of the same type (1. "
           "or 2.) \n and they have to be seperated by a semicolon (;)\n 3.: irrigation control "
           "by demand (1): suction (psi) for start and end of irrigation must be provided\n 4.: "
           "irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
           "must be provided\n"
        << "[end-entry]";
    throw kIrrigationTableFailure;
}

void ParseIrrigationRules(DiagnosticsLog& log, std::string_view rules, int entryNumber,
                          const std::array<int, 13>& daysPerMonth, irrigationclass& entry) {
    // Text in front of the first start phrase is ignored, but a line without the phrase is an
    // error.
    std::size_t pos = rules.find(kRuleStart);
    if (pos == std::string_view::npos) RaiseIrrigationRuleError(log, entryNumber);
    while (pos != std::string_view::npos) {
        const std::size_t begin = pos + kRuleStart.size();
        const std::size_t next = rules.find(kRuleStart, begin);
        // The piece runs up to the next start phrase or the end of the line, so that phrase, not
        // the semicolon, separates the rules.
        const std::string_view text = rules.substr(
            begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
        // Events are appended rule by rule and not sorted by date across rules.
        AppendRuleEvents(log, ReadRule(log, text, entryNumber), entryNumber, daysPerMonth, entry);
        pos = next;
    }
}

IrrigationTable ReadIrrigationEntries(DiagnosticsLog& log, std::FILE* file, int count,
                                      const std::array<int, 13>& daysPerMonth) {
    // The extra element is entry 0. A count of zero or below still yields that one element.
    IrrigationTable table(static_cast<std::size_t>(count > 0 ? count : 0) + 1);
    for (std::size_t i = 0; i < table.size(); ++i) {
        irrigationclass& entry = table[i];
        // A preset only: ReadEntry overwrites it for entries 1..count, and entry 0 gets the number
        // of entries after the loop.
        entry.code = static_cast<int>(i);
        // Schedule arrays are used from 1; element 0 carries nothing.
        entry.months.assign(1, 0);
        entry.days.assign(1, 0);
        entry.amounts.assign(1, 0.0);
    }
    table[0].code = count > 0 ? count : 0;
    for (int i = 1; i <= count; ++i)
        ReadEntry(log, file, i, daysPerMonth, table[static_cast<std::size_t>(i)]);
    return table;
}

IrrigationTable ReadIrrigationTable(modelobject& setup, std::FILE* file, DiagnosticsLog& log,
                                    int modelVariant, const std::array<int, 13>& daysPerMonth,
                                    int& irrigationSwitch) {
    // The table returned here and for a switch of 0 is completely empty, without an entry 0, so a
    // caller must check its size before using table[0].
    if (modelVariant <= 1) return {};
    setup.FindSection("[irrigation]", true);
    setup.ReadControlValue(file, "%d", &irrigationSwitch, "irrigation switch in [irrigation]");
    if (irrigationSwitch == 0) return {};
    setup.FindSection("[irrigation_table]", true);
    int count = 0;
    setup.ReadControlValue(file, "%d", &count, "number of irrigation types in [irrigation_table]");
    if (count < 0) {
        log << "FATAL: the number of irrigation types in [irrigation_table] must not be negative "
               "(read: "
            << count << ")"
            << "[end-entry]";
        throw kIrrigationTableFailure;
    }
    // The file has to stand right behind the count, as the entries are read from the current
    // position without another section search.
    return ReadIrrigationEntries(log, file, count, daysPerMonth);
}

namespace {

// Integer part of a code cell.
double CodeOf(double value) { return std::trunc(value); }

bool InTable(const IrrigationTable& table, double code) {
    // Entry 0 is left out, since its code is the number of entries and would match a cell by
    // chance. The comparison is made in double, which spares a cast of an arbitrary cell value to
    // int.
    for (std::size_t k = 1; k < table.size(); ++k) {
        if (static_cast<double>(table[k].code) == code) return true;
    }
    return false;
}

}  // namespace

void check_irrig_Codes(modelobject& setup, DiagnosticsLog& log, int gridIndex,
                       const IrrigationTable& table, const CodeGridGeometry& geometry) {
    GridPoolEntry* pool = setup.GetGridPool();
    if (gridIndex <= 0 || gridIndex > kMaxGridIndex || pool == nullptr) return;
    GridPoolEntry& entry = pool[gridIndex];
    double** grid = entry.data;
    if (grid == nullptr) return;
    // The renumbering writes into the pool grid itself, so the codes as read are kept here for
    // comparison.
    const GridStorage copy = AllocateGrid(log, 1, geometry.nrows, geometry.ncols, geometry.nrows);
    for (int r = 1; r <= geometry.nrows; ++r) {
        for (int c = 1; c <= geometry.ncols; ++c) copy[r][c] = grid[r][c];
    }
    log << "1.: checking codes in irrigation grid"
        << "[end-entry]";
    // The whole grid is checked before a cell is changed; an unknown code therefore throws with
    // the grid still as it was.
    for (int r = 1; r <= geometry.nrows; ++r) {
        for (int c = 1; c <= geometry.ncols; ++c) {
            // Cells outside the model area and cells without a positive code are not checked.
            // Written as negated comparisons, the tests also skip NaN values. Without a zone grid
            // no cell is checked, yet the renumbering still runs.
            if (geometry.zoneGrid == nullptr || !(geometry.zoneGrid[r][c] > geometry.nodata) ||
                !(copy[r][c] > 0.0))
                continue;
            if (InTable(table, CodeOf(copy[r][c]))) continue;
            log << "FATAL: \n-----------------------------------------------------------------"
                   "------\nirrigation type "
                << CodeOf(copy[r][c]) << " in grid " << entry.fileName.value_or("") << " ("
                << entry.name.value_or("")
                << ")\nis not present in the irrigation table in the control file "
                   "\n-----------------------------------------------------------------------"
                   "\n\n"
                << "[end-entry]";
            throw kIrrigationCodeFailure;
        }
    }
    log << "2.:replacing codes in irrigation grid " << entry.fileName.value_or("") << "[end-entry]";
    RenumberIrrigationCodes(log, grid, copy, table, geometry);
    ExchangePoolGrid(&setup, gridIndex, grid);
}

void RenumberIrrigationCodes(DiagnosticsLog& log, double** grid, double** original,
                             const IrrigationTable& table, const CodeGridGeometry& geometry) {
    // Matching against `original` keeps the replacements independent. With codes 2 and 1 in
    // entries 1 and 2, cells of code 2 become 1 and cells of code 1 become 2; matching against
    // `grid` would turn the fresh 1s back into 2.
    for (std::size_t k = 1; k < table.size(); ++k) {
        const int code = table[k].code;
        if (code == static_cast<int>(k)) continue;
        log << code << " replaced by " << static_cast<int>(k) << " ..."
            << "[end-entry]";
        for (int r = 1; r <= geometry.nrows; ++r) {
            for (int c = 1; c <= geometry.ncols; ++c) {
                // The fraction is dropped before comparing, so a cell of 5.7 counts as code 5. The
                // zone grid plays no part here: matching cells outside the model area are
                // renumbered too.
                if (CodeOf(original[r][c]) == static_cast<double>(code))
                    grid[r][c] = static_cast<double>(k);
            }
        }
    }
}
