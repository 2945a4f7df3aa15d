/*
 * Computes how much water one abstraction takes from the flow offered to it, and buffers and
 * writes the rows of those that have an output file. InitAbstraction has to run first, because
 * ReadDescription uses its log, area, step and tracer count to choose the mode, convert
 * thresholds, open an input series and create the output file. ReadRules then loads a table for
 * the rule modes. During the run, ComputeAmount adds its result to a total shared by the caller,
 * while EvaluateRules, or PrepareRuleStep followed by RuleAmount, serves the mode that draws from
 * a reservoir. Rows pass from StoreOutputRow into a memory buffer that is appended to the file
 * when it is full or when a flush is asked for.
 */
#include "routing/al_class.h"

#include <algorithm>
#include <cmath>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/number_text.h"
#include "framework/time_series_file.h"
#include "routing/routing_description.h"
#include "routing/series_stepping.h"

namespace {

constexpr long kBufferBytes = 2097152;
constexpr unsigned long kSeriesByteBudget = 1000000;
constexpr double kMissingValue = -9998.0;  // series values at or below count as 0

struct ModeWord {
    const char* word;
    int mode;
};
// The words have to match exactly; a word that is not listed leaves the mode at 0, which
// ReadDescription treats as fatal.
constexpr ModeWord kModeWords[] = {
    {"intern", kAbstractIntern},
    {"extern", kAbstractExtern},
    {"from_file", kAbstractFromFile},
    {"intern_with_rule", kAbstractInternRule},
    {"extern_with_rule", kAbstractExternRule},
    {"intern_with_rule_from_reservoir", kAbstractFromReservoir},
};

// A word read from the description can have the closing parenthesis stuck to it, so "intern)"
// becomes "intern". All that follows the first ')' goes too, so a file name cannot contain one.
void CutAtParenthesis(std::string& word) {
    const std::size_t at = word.find(')');
    if (at != std::string::npos) word.resize(at);
}

// Moves `pos` past the next `what`; false when there is none.
bool SkipPast(const std::string& text, std::size_t& pos, const char* what) {
    const std::size_t at = text.find(what, pos);
    if (at == std::string::npos) return false;
    pos = at + std::char_traits<char>::length(what);
    return true;
}

// Searches for the unit as a substring, so brackets or other characters around it do no harm.
bool IsDischargeUnit(const std::string& unit) {
    return unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
           unit.find("m3s") != std::string::npos;
}

}  // namespace

// `row` holds the four date numbers first and the values from index 4 on; valueColumns counts the
// values alone.
void AppendBalanceRow(std::string& text, const double* row, long valueColumns) {
    for (int k = 0; k < 4; ++k) {
        if (k > 0) text.push_back('\t');
        AppendFixedWidth(text, row[k], 2, 0);
    }
    for (long c = 0; c < valueColumns; ++c) {
        text.push_back('\t');
        AppendGeneral(text, row[4 + c]);
    }
    text.push_back('\n');
}

// These are defaulted here and not in the header because TimeSeriesFile is only declared there,
// and the unique_ptr member needs the complete type to destroy its object.
AL_class::AL_class() = default;
AL_class::~AL_class() = default;
AL_class::AL_class(AL_class&&) noexcept = default;
AL_class& AL_class::operator=(AL_class&&) noexcept = default;

// The two parts are joined without a separator, so `directory` has to end with one. Names starting
// with '/' or '~' stay as they are.
void AL_class::PrefixDirectory(const std::string& directory, std::string& name) const {
    if (directory.empty() || (!name.empty() && (name[0] == '/' || name[0] == '~'))) return;
    name = directory + name;
}

// Keeps a pointer to `diagnostics` without owning it, so the log has to outlive this object.
void AL_class::InitAbstraction(DiagnosticsLog& diagnostics, int tracerCount, int code, double area,
                               double factor, double step, const std::string& outDirectory) {
    log = &diagnostics;
    T = tracerCount;
    subbasinCode = code;
    Ae = area;
    f = factor;
    dt = step;
    outputDirectory = outDirectory;
    values.assign(static_cast<std::size_t>(T) + 1, 0.0);
}

// Q is in m3/s, the step in minutes and the area in km2. For example, 1 m3/s over 60 minutes on
// 3.6 km2 gives 1 * 0.06 * 60 / 3.6 = 1 mm.
double AL_class::ConvertToMm(double Q, double area, double step) const {
    return Q * 0.06 * step / area;
}

// Inverse of ConvertToMm: 1 mm on 3.6 km2 in 60 minutes gives 1 * 3.6 * 16.6666667 / 60 = 1 m3/s.
double AL_class::ConvertToDischarge(double x, double area, double step) const {
    return x * area * 16.6666667 / step;
}

void AL_class::ReadDescription(int a, const std::string& text, std::size_t pos, long year,
                               long month, long day, long hour) {
    number = a;
    std::string word;
    // Without a "=" the word stays empty, matches no mode and ends in the fatal error below.
    if (SkipPast(text, pos, "=")) ReadWordAt(text, pos, word);
    CutAtParenthesis(word);
    mode = 0;
    for (const ModeWord& m : kModeWords)
        if (word == m.word) mode = m.mode;
    if (mode == 0) {
        *log << "FATAL: the modus \"" << word << "\" is not supported for abstraction " << a
             << "[end-entry]";
        throw kAbstractionModeFailure;
    }
    // Does not return: it logs and throws, so the code after each check can rely on the value
    // having been read.
    const auto unreadable = [&](const char* what) {
        *log << "FATAL: abstraction " << a << " (" << word << "): " << what << " cannot be read"
             << "[end-entry]";
        throw kAbstractionModeFailure;
    };
    outputFile.clear();
    inputFile.clear();
    // The parts are read strictly in order, since `pos` only moves forward. Modes 4 and 7 have the
    // output file name right after the mode word; mode 5 names its input file, column and output
    // file, each behind a "=". Only the key "input_file" is looked for by name.
    if (mode == kAbstractExtern || mode == kAbstractExternRule) {
        if (!ReadWordAt(text, pos, outputFile)) unreadable("the output file name");
    } else if (mode == kAbstractFromFile) {
        if (!SkipPast(text, pos, "input_file") || !SkipPast(text, pos, "=") ||
            !ReadWordAt(text, pos, inputFile))
            unreadable("the input file name");
        if (!SkipPast(text, pos, "=") || !ReadIntegerAt(text, pos, column))
            unreadable("the column");
        if (!SkipPast(text, pos, "=") || !ReadWordAt(text, pos, outputFile))
            unreadable("the output file name");
    }
    CutAtParenthesis(outputFile);
    CutAtParenthesis(inputFile);
    // Modes other than 3 and 4 keep these zeros, as they take their amounts from a series or a
    // rule table.
    Qmin = fraction = capacity = 0.0;
    if (mode == kAbstractIntern || mode == kAbstractExtern) {
        std::string unit;
        if (!ReadNumberAt(text, pos, Qmin) || !ReadNumberAt(text, pos, fraction) ||
            !ReadNumberAt(text, pos, capacity) || !ReadWordAt(text, pos, unit))
            unreadable("Qmin, fraction, capacity and the unit");
        // A negative share would add water that no record accounts for.
        if (!(fraction >= 0.0)) {
            *log << "FATAL: abstraction " << a << " (" << word << "): the fraction is " << fraction
                 << "; allowed are values >= 0[end-entry]";
            throw kAbstractionModeFailure;
        }
        CutAtParenthesis(unit);
        // ComputeAmount compares the thresholds with flows in mm per step, so discharges are
        // converted once here. With any other unit the numbers are taken as mm per step already;
        // the fraction has no unit and stays.
        if (IsDischargeUnit(unit)) {
            Qmin = ConvertToMm(Qmin, Ae / f, dt);
            capacity = ConvertToMm(capacity, Ae / f, dt);
        }
    }
    // The series is opened before the output file is created, so a bad input series stops the run
    // before an existing output file is emptied.
    if (mode == kAbstractFromFile) OpenSeries(year, month, day, hour);
    if (WritesFile()) CreateOutputFile();
}

// Opens the series of mode 5 and moves it to the record of the start date.
void AL_class::OpenSeries(long year, long month, long day, long hour) {
    series = std::make_unique<TimeSeriesFile>();
    int state = 0;
    try {
        state = series->Open(inputFile, 0, kSeriesByteBudget);
    } catch (int code) {
        *log << "FATAL: error reading the first data line of " << inputFile << " for abstraction "
             << number << "[end-entry]";
        throw code;
    }
    if (state == kTimeSeriesCannotOpen) {
        *log << "FATAL: error opening " << inputFile << " for abstraction " << number
             << "[end-entry]";
        throw kAbstractionFileFailure;
    }
    // The loop steps before it looks at a date, so the position starts one before the first
    // record.
    series->SetPosition(-1);
    for (;;) {
        if (!StepSeriesReader(*series)) {
            *log << "FATAL: starting date " << day << "." << month << "." << year << ", " << hour
                 << ". h in " << inputFile << " not found."
                 << "[end-entry]";
            throw kAbstractionSeriesFailure;
        }
        int y = 0, m = 0, d = 0, h = 0;
        series->GetDate(y, m, d, h);
        // Year, month, day and hour all have to match; a start between two records is not found.
        // The reader stays on the matching record, which is the one ComputeAmount expects in the
        // first step.
        if (FullSeriesYear(y) == year && m == month && d == day && h == hour) break;
    }
    // Columns count from 0, so with 3 values per record the column may be 0, 1 or 2.
    if (column < 0 || column >= series->ValuesPerRecord()) {
        *log << "FATAL: abstraction " << number << ": column " << column << " is not among the "
             << series->ValuesPerRecord() << " values of " << inputFile << "[end-entry]";
        throw kAbstractionSeriesFailure;
    }
    seriesEnded = false;
}

void AL_class::CreateOutputFile() {
    PrefixDirectory(outputDirectory, outputFile);
    // Mode "w" empties a file left by an earlier run; FlushToFile later appends below the header
    // lines written here.
    std::FILE* file = std::fopen(outputFile.c_str(), "w");
    if (file == nullptr) {
        *log << "FATAL: error opening " << outputFile << " for abstraction " << number
             << "[end-entry]";
        throw kAbstractionFileFailure;
    }
    // The tracer names are not kept: every run has no tracer.
    std::fprintf(file, "YY\tMM\tDD\tHH\tm^3/s\nabstraction_%d\nYY\tMM\tDD\tHH\tm^3/s\n", number);
    std::fclose(file);
    const long width = T + 5;
    // K is the number of rows that fit the buffer size, at least 1. Without tracers a row is
    // counted as 40 bytes, which gives 2097152 / 40 = 52428 rows. One more row is allocated
    // because rows are numbered from 1 and row 0 stays unused.
    K = std::max(1L, kBufferBytes / ((T + 1) * 8 + 32));
    rows.assign(static_cast<std::size_t>((K + 1) * width), 0.0);
    rowsUsed = 0;
    valueColumns = 0;
}

// Needs the mode and number set by ReadDescription, as the number is part of the section header.
void AL_class::ReadRules(std::FILE* controlFile) {
    if (mode < kAbstractInternRule) return;
    const std::string header = "[abstraction_rule_abstraction_" + std::to_string(number) + "]";
    std::string message;
    if (!ReadRuleTable(controlFile, header, rules, message)) {
        *log << message << "[end-entry]";
        throw kRuleTableFailure;
    }
}

// The TargetCap limit takes effect only if the zone and the limit column are both above 0. The
// flow at that column is converted with limitAreaKm2, not with this abstraction's own Ae / f.
void AL_class::ConnectInternalInflow(int zone, int limit, double area, double factor,
                                     double limitAreaKm2) {
    receivingZone = zone;
    limitColumn = limit;
    receivingAe = area;
    receivingF = factor;
    limitArea = limitAreaKm2;
}

// Keeps the thresholds the same as volumes: if Ae grows from 10 to 20 km2, a Qmin of 4 mm becomes
// 2 mm. An area that is zero, negative or NaN is ignored.
void AL_class::RescaleArea(double newAe) {
    if (!(newAe > 0.0) || Ae == newAe) return;
    Qmin *= Ae / newAe;
    capacity *= Ae / newAe;
    Ae = newAe;
}

// The series value [m3/s] of the current record.
double AL_class::SeriesValue() const {
    const double x = series->GetValue(column);
    return x > kMissingValue ? x : 0.0;
}

double AL_class::ComputeAmount(double** S, double& t, double M, long year, long month, long day,
                               long hour) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    // What earlier abstractions have left of the flow M.
    const double d = M - t;
    const double A = Ae / f;
    double a = 0.0;
    switch (mode) {
        case kAbstractIntern:
        case kAbstractExtern: {
            // The share is taken from the flow M above Qmin, not from the rest d, but it may not
            // push the rest below Qmin. With M = 10, t = 5, Qmin = 2 and fraction 0.5, d is 5 and
            // x is 4; as 5 - 4 < 2, a becomes 5 - 2 = 3. The capacity is applied last.
            if (d < Qmin) break;
            const double x = (M - Qmin) * fraction;
            a = d - x >= Qmin ? x : d - Qmin;
            a = std::min(capacity, a);
            break;
        }
        case kAbstractFromFile: {
            // A call with month 0 or below uses the current value without checking its date or
            // moving the series. With a real date, each call uses up one record, so it has to be
            // made exactly once per time step.
            if (month > 0 && !seriesEnded) {
                int y = 0, m = 0, dd = 0, h = 0;
                series->GetDate(y, m, dd, h);
                if (FullSeriesYear(y) != year || m != month || dd != day || h != hour) {
                    *log << "FATAL: error comparing dates in " << inputFile << ":\n     read: " << y
                         << "." << m << "." << dd << ", " << h << ". h,\nshould be: " << year << "."
                         << month << "." << day << ", " << hour << ". h.\n"
                         << "[end-entry]";
                    throw kAbstractionDateMismatch;
                }
            }
            a = std::min(d, ConvertToMm(SeriesValue(), A, dt));
            // The value has been used by now, so the reader moves on to the record of the next
            // step.
            if (month > 0 && !seriesEnded && !StepSeriesReader(*series)) {
                if (series->GetState() == kTimeSeriesReadError) {
                    *log << "FATAL: error reading from " << inputFile << " for abstraction "
                         << number << "\na row cannot be read!"
                         << "[end-entry]";
                    throw kAbstractionDateMismatch;
                }
                seriesEnded = true;
                // Goes back to the last record in the chunk so that SeriesValue keeps returning
                // it; seriesEnded turns off the date check and further stepping.
                series->SetPosition(series->ChunkSize() - 1);
                *log << "WARNING: " << inputFile << " of abstraction " << number
                     << " has ended; its last value is used for the rest of the run"
                     << "[end-entry]";
            }
            break;
        }
        case kAbstractInternRule:
        case kAbstractExternRule:
            // The table is entered with the whole flow M as a discharge, while the result is
            // limited to the rest d.
            a = std::min(d,
                         LookUpRuleTable(S, year, month, day, hour, ConvertToDischarge(M, A, dt)));
            break;
        // Mode 8 ends up here with an amount of 0; its withdrawal is worked out through
        // RuleAmount.
        default:
            break;
    }
    // No abstraction adds water or takes more than is left.
    a = std::max(0.0, std::min(a, d));
    // The caller's total grows here, so the next abstraction called with the same t finds less
    // water left.
    t += a;
    stepAmount = a;
    return a;
}

// The TargetCap limit of a linked abstraction: with J [m3/s] at the limit
// column, value + J stays within the column's TargetCap.
double AL_class::LimitTo(double value, double J, int i) const {
    const double cap = rules.targetCap[static_cast<std::size_t>(i)];
    if (value + J > cap) value = std::max(0.0, cap - J);
    return value;
}

double AL_class::LookUpRuleTable(double** S, long year, long month, long day, long hour, double x) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    // The date picks the table column through its weights, and the flow x then picks the rows.
    const ColumnWeights w = WeighColumns(rules, RuleDayOfYear(month, day));
    double value = LookUpRows(rules, w, x);
    if (receivingZone > 0 && limitColumn > 0 && S != nullptr)
        value = LimitTo(value, ConvertToDischarge(S[0][limitColumn], limitArea, dt), w.i);
    return ConvertToMm(std::max(0.0, value), Ae / f, dt);
}

AbstractionRuleStep AL_class::PrepareRuleStep(double*** queues, long year, long month, long day,
                                              long hour, int weekDay) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    AbstractionRuleStep step;
    step.weights = WeighColumns(rules, RuleDayOfYear(month, day));
    const std::size_t i = static_cast<std::size_t>(step.weights.i);
    // The hours are inclusive at both ends: from 6 to 18, hour 18 still counts. Month 0 or below
    // never applies.
    step.applies = month > 0 && WeekDayListed(rules.weekDays[i], weekDay) &&
                   rules.startHour[i] <= hour && hour <= rules.stopHour[i];
    step.cap = rules.targetCap[i];
    if (receivingZone > 0 && limitColumn > 0 && queues != nullptr &&
        queues[0][limitColumn] != nullptr) {
        step.limited = true;
        // The flow is read once, so it stays the same for all sub-steps that use this result.
        step.limitFlow = ConvertToDischarge(queues[0][limitColumn][1], limitArea, dt);
    }
    return step;
}

// Changes no state, so it can be called repeatedly with a new V for the same prepared step.
double AL_class::RuleAmount(const AbstractionRuleStep& step, double V) const {
    if (!step.applies) return 0.0;
    double value = LookUpRows(rules, step.weights, V);
    if (step.limited) value = LimitTo(value, step.limitFlow, step.weights.i);
    return std::max(0.0, value);
}

double AL_class::EvaluateRules(double*** queues, long year, long month, long day, long hour,
                               double V) {
    // The weekday 0 for a month of 0 or below has no effect, since PrepareRuleStep marks such a
    // step as not applying.
    const int weekDay = month > 0 ? RuleWeekDay(year, month, day, hour) : 0;
    return RuleAmount(PrepareRuleStep(queues, year, month, day, hour, weekDay), V);
}

void AL_class::StoreOutputRow(long year, long month, long day, long hour, const double* v) {
    if (!WritesFile()) return;
    // A full buffer is written out first and the new row becomes row 1. `v` has to hold T + 1
    // values.
    if (rowsUsed < K) {
        ++rowsUsed;
    } else {
        FlushBuffers(1);
        rowsUsed = 1;
    }
    const std::size_t width = static_cast<std::size_t>(T) + 5;
    double* row = rows.data() + static_cast<std::size_t>(rowsUsed) * width;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    for (int t = 0; t <= T; ++t) row[4 + t] = v[t];
    valueColumns = T + 1;
}

void AL_class::FlushBuffers(int force) {
    if (WritesFile() && force > 0 && rowsUsed > 0) FlushToFile();
}

void AL_class::FlushToFile() {
    // Ctrl-C is held off so that an interrupt cannot leave a partly written block; the handler has
    // to be installed again on both ways out, including before the throw.
    IgnoreCtrlC();
    *log << "flushing to disk: " << outputFile << " (" << kBufferBytes << " buffersize)"
         << "[end-entry]";
    std::FILE* file = std::fopen(outputFile.c_str(), "a+");
    if (file == nullptr) {
        *log << "FATAL: error opening reservoir file " << outputFile << "[end-entry]";
        InstallCtrlCHandler();
        throw 65;
    }
    const std::size_t width = static_cast<std::size_t>(T) + 5;
    std::string text;
    for (long r = 1; r <= rowsUsed; ++r) {
        const double* row = rows.data() + static_cast<std::size_t>(r) * width;
        AppendBalanceRow(text, row, valueColumns);
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    // Resetting the counters keeps these rows from being written twice; finishedRows has to
    // follow, as it counts rows within rowsUsed.
    rowsUsed = 0;
    finishedRows = 0;
    valueColumns = 0;
    InstallCtrlCHandler();
}

void AL_class::HandleRows(RowBufferAction action) {
    if (action == RowBufferAction::kMarkFinishedStep) {
        finishedRows = rowsUsed;
        return;
    }
    // Rows stored since the last mark belong to a step that did not finish. With 12 rows used and
    // 11 marked, 11 are written and the last is dropped; with none marked, nothing is written.
    rowsUsed = std::min(rowsUsed, finishedRows);
    FlushBuffers(1);
}
