/*
 * Carries a reservoir's volume and tracers from step to step and buffers its balance rows for a
 * text file. InitReservoir comes first, since it sizes the state and supplies the log;
 * ReadDescription then sets the number and the initial volume that ReadRules uses. In a step,
 * WaterBalanceStep books the withdrawals, asks EvaluateRules for the mean outflow and applies it
 * to state[0], which EvaluateRules itself only reads. StoreBalanceRow then copies state and terms
 * into the buffer, which FlushToFile appends to the file that WriteBalanceHeader created.
 */
#include "routing/sp_class.h"

#include <algorithm>
#include <cmath>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/number_text.h"
#include "routing/routing_description.h"

namespace {

constexpr long kBufferBytes = 2097152;
constexpr int kInitialConcentrations = 9;
constexpr const char* kBalanceHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout["
    "m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR["
    "m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr["
    "m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

}  // namespace

void SP_class::PrefixDirectory(const std::string& directory, std::string& name) const {
    // The directory is joined without a separator, so it has to end in one: "out/" and "res.dat"
    // give "out/res.dat". Names starting with / or ~ count as complete.
    if (directory.empty() || (!name.empty() && (name[0] == '/' || name[0] == '~'))) return;
    name = directory + name;
}

void SP_class::InitReservoir(DiagnosticsLog& diagnostics, int tracerCount, int code,
                             const std::string& outDirectory) {
    log = &diagnostics;
    T = tracerCount;
    subbasinCode = code;
    outputDirectory = outDirectory;
    // Entry 0 is the volume and 1..T are the tracers, hence T + 1 entries. A repeated call resets
    // the volume, the concentrations and the decay factors.
    state.assign(static_cast<std::size_t>(T) + 1, 0.0);
    previous = state;
    work = state;
    decay.assign(static_cast<std::size_t>(T) + 1, 1.0);
}

void SP_class::BindAbstractions(double*** translationQueues, std::vector<AL_class*> mode8) {
    queues = translationQueues;
    modeEight = std::move(mode8);
    modeEightSteps.assign(modeEight.size(), AbstractionRuleStep{});
    modeEightVolume.assign(modeEight.size(), 0.0);
}

// Reads `count` numbers after the next `key` and the next "=" from `from`.
void SP_class::ReadKey(const std::string& text, std::size_t from, const char* key, double* values,
                       int count) {
    // The key matches as a plain substring, and the values start after the first "=" behind it.
    // Reading stops at the first value that is unreadable or not finite, and the call then throws
    // even if earlier values were stored.
    const std::size_t at = text.find(key, from);
    std::size_t pos = at == std::string::npos ? std::string::npos : text.find('=', at);
    bool read = pos != std::string::npos;
    if (read) ++pos;
    for (int i = 0; read && i < count; ++i)
        read = ReadNumberAt(text, pos, values[i]) && std::isfinite(values[i]);
    if (!read) {
        *log << "FATAL: for reservoir " << number << ": the value of \"" << key
             << " =\" cannot be read!"
             << "[end-entry]";
        throw kReservoirKeyFailure;
    }
}

void SP_class::ReadDescription(int r, const std::string& text, std::size_t pos) {
    number = r;
    for (const char* key : {"file", "V0", "C0"}) {
        if (text.find(key) == std::string::npos) {
            *log << "FATAL: for reservoir " << r << ": no \"" << key << " =\" found!"
                 << "[end-entry]";
            throw kReservoirKeyFailure;
        }
    }
    const std::size_t at = text.find("file", pos);
    std::size_t p = at == std::string::npos ? std::string::npos : text.find('=', at);
    if (p == std::string::npos || !ReadWordAt(text, ++p, fileName)) {
        *log << "FATAL: for reservoir " << r << ": the value of \"file =\" cannot be read!"
             << "[end-entry]";
        throw kReservoirKeyFailure;
    }
    PrefixDirectory(outputDirectory, fileName);
    double V0 = 0.0;
    ReadKey(text, pos, "V0", &V0, 1);
    double C0[kInitialConcentrations] = {};
    // All nine numbers have to be present even with fewer tracers, because ReadKey throws on a
    // short list. Tracers above the ninth keep the 0 from InitReservoir.
    ReadKey(text, pos, "C0", C0, kInitialConcentrations);
    if (!(V0 >= 0.0)) {
        *log << "FATAL: for reservoir " << r << ": \"V0\" (the initial volume) is " << V0
             << " m3; a volume must be >= 0[end-entry]";
        throw kReservoirKeyFailure;
    }
    initialVolume = V0;
    state[0] = V0;
    for (int t = 1; t <= T && t <= kInitialConcentrations; ++t)
        state[static_cast<std::size_t>(t)] = C0[t - 1];
    dTmin = 60.0;
    if (text.find("dTmin") != std::string::npos) {
        ReadKey(text, pos, "dTmin", &dTmin, 1);
        // 0 would divide, a negative one gives no sub-step, a tiny one makes
        // a step run for minutes.
        if (!(dTmin >= 1.0)) {
            *log << "FATAL: for reservoir " << r << ": \"dTmin\" must be at least 1 s, not "
                 << dTmin << "[end-entry]";
            throw kReservoirKeyFailure;
        }
    }
    const long width = 35 + T;
    // Row 0 stays unused, so K + 1 rows are allocated. With T = 0 a row takes 35 * 8 = 280 bytes,
    // which gives K = 2097152 / 280 = 7489; very wide rows still get one.
    K = std::max(1L, kBufferBytes / (width * 8));
    rows.assign(static_cast<std::size_t>((K + 1) * width), 0.0);
    rowsUsed = 0;
    valueColumns = 0;
}

void SP_class::ReadRules(std::FILE* controlFile) {
    const std::string header = "[abstraction_rule_reservoir_" + std::to_string(number) + "]";
    std::string message;
    if (!ReadRuleTable(controlFile, header, rules, message)) {
        *log << message << "[end-entry]";
        throw kRuleTableFailure;
    }
    // Above the table's top volume the outflow is extrapolated, which a
    // flood can need but which a mistyped V0 turns into enormous discharges.
    if (!rules.flowIndex && rules.n >= 1 &&
        initialVolume > rules.rowKeys[static_cast<std::size_t>(rules.n)]) {
        *log << "WARNING: reservoir " << number << ": \"V0\" " << initialVolume
             << " m3 lies above the top volume of " << header << ", "
             << rules.rowKeys[static_cast<std::size_t>(rules.n)]
             << " m3; its outflow is extrapolated from the table's last rows[end-entry]";
    }
}

void SP_class::WriteBalanceHeader() {
    // The mode "w" empties the file while FlushToFile appends, so a call after the first flush
    // would lose the rows already written.
    std::FILE* file = std::fopen(fileName.c_str(), "w");
    if (file == nullptr) {
        *log << "FATAL: error opening " << fileName << " for reservoir " << number << "[end-entry]";
        throw kReservoirFileFailure;
    }
    // The tracer names are not kept: every run has no tracer.
    std::fprintf(file, "%s\nreservoir_%d\n%s\n", kBalanceHeader, number, kBalanceHeader);
    std::fclose(file);
}

// Weights count by size, whatever their sign: 2 in 300 m3 mixed with 8 in 100 m3 gives (600 + 800)
// / 400 = 3.5. Two zero weights give 0 instead of a division by zero.
double SP_class::MixConcentration(double a, double b, double wa, double wb) const {
    const double sum = std::fabs(wa) + std::fabs(wb);
    return sum > 0.0 ? (a * std::fabs(wa) + b * std::fabs(wb)) / sum : 0.0;
}

// Plays the step through on a local copy of the volume and leaves applying the result to the
// caller. The mode-8 abstractions receive their mean rates through SetValue. The rule table has to
// be loaded before, since its vectors are indexed directly.
double SP_class::EvaluateRules(long year, long month, long day, long hour, double Qin, double dt) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    const ColumnWeights w = WeighColumns(rules, RuleDayOfYear(month, day));
    // dt is in minutes and dTmin in seconds: 60 min with 60 s give S = 60, with 1000 s they give
    // 3.
    const long S = static_cast<long>(std::trunc(60.0 * dt / dTmin));
    // Cleared before the early return below, so that no abstraction keeps an earlier step's rate.
    for (AL_class* a : modeEight) a->SetValue(0.0);
    if (S < 1) {
        if (!warnedLongSubstep) {
            warnedLongSubstep = true;
            *log << "WARNING: reservoir " << number << ": dTmin " << dTmin
                 << " s is longer than the time step; its outflow is 0"
                 << "[end-entry]";
        }
        return 0.0;
    }
    const std::size_t i = static_cast<std::size_t>(w.i);
    // The weekday is fixed within the step.
    const int weekDay = month > 0 ? RuleWeekDay(year, month, day, hour) : 0;
    // Weekdays of -1 make the column apply at any hour, without a look at the hour limits, which
    // are inclusive otherwise. These options and the cap come from column i alone, also when two
    // columns are mixed.
    bool applies = month > 0 && rules.weekDays[i] == -1;
    if (month > 0 && !applies) {
        applies = WeekDayListed(rules.weekDays[i], weekDay) && rules.startHour[i] <= hour &&
                  hour <= rules.stopHour[i];
    }
    const std::size_t count = modeEight.size();
    for (std::size_t k = 0; k < count; ++k) {
        modeEightSteps[k] = modeEight[k]->PrepareRuleStep(queues, year, month, day, hour, weekDay);
        modeEightVolume[k] = 0.0;
    }
    const double cap = rules.targetCap[i];
    const double top = rules.rowKeys[static_cast<std::size_t>(rules.n)];
    double V = state[0];
    double R = 0.0;
    for (long s = 1; s <= S; ++s) {
        const double X = Qin * dTmin + V;
        double overTop = Qin;
        if (lake && !rules.flowIndex && X > top) {
            // A lake above its last key releases at least its inflow once its
            // level is more than 0.5 m above the crest.
            overTop = LakeOverTopOutflow(rules, w, X);
            if (X > spillVolume) overTop = std::max(overTop, Qin);
        }
        double Q = ReservoirRowOutflow(rules, w, X, applies, overTop);
        if (cap > 0.0) Q = std::min(cap, Q);
        V = X - Q * dTmin;
        // With X = 600 m3, dTmin = 60 s and Q = 15 m3/s, V becomes -300; Q then drops by 5 to 10
        // m3/s, which is the 600 m3.
        if (V < 0.0) {
            // The outflow releases exactly what was there.
            Q += V / dTmin;
            V = 0.0;
        }
        Q = std::max(Q, 0.0);
        R += Q / static_cast<double>(S);
        for (std::size_t k = 0; k < count; ++k) {
            // The abstractions draw in list order from what the outflow left, so an earlier one
            // can leave nothing for the next. With V = 40 and vol = 60, vol is cut to 40 and V
            // ends at 0.
            double vol = modeEight[k]->RuleAmount(modeEightSteps[k], V) * dTmin;
            V -= vol;
            if (V < 0.0) {
                vol += V;
                V = 0.0;
            }
            modeEightVolume[k] += vol;
        }
    }
    for (std::size_t k = 0; k < count; ++k)
        modeEight[k]->SetValue(modeEightVolume[k] / (60.0 * dt));
    return R;
}

void SP_class::SetInitialOutflow(long year, long month, long day, long hour, double dt) {
    double q = EvaluateRules(year, month, day, hour, 0.0, dt);
    if (q * 60.0 * dt > state[0]) q = state[0] / 60.0 / dt;
    outflow = q;
}

void SP_class::SetTracerDecay(const std::vector<double>& perStep) {
    decay.assign(static_cast<std::size_t>(T) + 1, 1.0);
    for (int t = 1; t <= T && static_cast<std::size_t>(t) < perStep.size(); ++t)
        decay[static_cast<std::size_t>(t)] = perStep[static_cast<std::size_t>(t)];
}

void SP_class::WaterBalanceStep(double Qin, double dt, double irrigation, double abstraction,
                                long year, long month, long day, long hour,
                                const double* concentrations) {
    const double Tstep = 60.0 * dt;
    A = 0.0;
    std::fill(terms.begin(), terms.end(), 0.0);
    double vol[kTermCount] = {};
    vol[kTermQin] = Qin * Tstep;
    // Has to precede the withdrawals: it replaces the whole state by the sums from the lake grids
    // and sets A and previous.
    if (lake && year >= 1) TakeLakeGrids(vol, Tstep);
    double& V = state[0];
    // What the volume can give is booked.
    vol[kTermIrrig] = std::min(irrigation, V);
    vol[kTermAbstr] = std::min(abstraction, std::max(0.0, V - irrigation));
    givenAbstraction = vol[kTermAbstr];
    V = std::max(0.0, V - irrigation - abstraction);
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    if (year >= 1 && concentrations != nullptr) {
        // The stored water decays over the step, then takes in the inflow's
        // tracers with the inflow's volume.
        for (int t = 1; t <= T; ++t) {
            double& c = state[static_cast<std::size_t>(t)];
            c *= decay[static_cast<std::size_t>(t)];
            c = MixConcentration(c, concentrations[t], V, vol[kTermQin]);
        }
    }
    double Qout = EvaluateRules(year, month, day, hour, Qin, dt);
    if (year >= 1) {
        // Mode-8 abstractions leave the volume; none takes more than is there.
        for (AL_class* a : modeEight) {
            // The inflow is added only after this loop, so these abstractions are limited to the
            // volume present without it. A reduced rate is written back to the abstraction.
            double x = a->GetValue() * Tstep;
            if (x > V) {
                x = V;
                a->SetValue(x / Tstep);
            }
            V -= x;
            vol[kTermAbstr] += x;
        }
        V += vol[kTermQin];
        // Here the outflow can draw on this step's inflow too. In the year 0 branch below, the
        // volume alone is the limit and V is not reduced by the outflow.
        if (Qout * Tstep > V) Qout = V / 60.0 / dt;
        V -= Qout * Tstep;
        V = std::max(V, 0.0);
        SetLakeLevel(V);
    } else if (Qout * Tstep > V) {
        Qout = V / 60.0 / dt;
    }
    outflow = Qout;
    vol[kTermQout] = Qout * Tstep;
    if (lake && year >= 1) {
        vol[kTermDV] = vol[kTermQin] + vol[kTermQGW] + vol[kTermPREC] - vol[kTermETR] -
                       vol[kTermIrrig] - vol[kTermAbstr] - vol[kTermQout];
        // previous[0] is the volume before the lake grids were read, so this is the part of the
        // change that the booked terms do not explain.
        vol[kTermErr] = (V - previous[0]) - vol[kTermDV];
    }
    for (int k = 0; k < kTermCount; ++k) {
        terms[static_cast<std::size_t>(3 * k)] = vol[k];
        terms[static_cast<std::size_t>(3 * k + 1)] = A > 0.0 ? vol[k] / A * 1000.0 : 0.0;
        terms[static_cast<std::size_t>(3 * k + 2)] = vol[k] / Tstep;
    }
}

void SP_class::StoreBalanceRow(long year, long month, long day, long hour) {
    if (rowsUsed < K) {
        ++rowsUsed;
    } else {
        FlushBuffers(1);
        valueColumns = 0;
        rowsUsed = 1;
    }
    const std::size_t width = 35 + static_cast<std::size_t>(T);
    double* row = rows.data() + static_cast<std::size_t>(rowsUsed) * width;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    row[4] = lake ? LevelFromVolume(state[0]) : 0.0;
    row[5] = A;
    row[6] = state[0];
    for (int k = 0; k < 3 * kTermCount; ++k) row[7 + k] = terms[static_cast<std::size_t>(k)];
    for (int t = 1; t <= T; ++t) row[6 + 3 * kTermCount + t] = state[static_cast<std::size_t>(t)];
    // A row holds 34 + T values: 4 for the date, then level, area, volume, 27 term values and the
    // tracers. Without the date that leaves 30 + T.
    valueColumns = 30 + T;
}

void SP_class::FlushBuffers(int force) {
    if (force > 0 && rowsUsed > 0) FlushToFile();
}

void SP_class::FlushToFile() {
    // The handler has to be installed again on each way out of this method, also before the throw.
    IgnoreCtrlC();
    *log << "flushing to disk: " << fileName << " (" << kBufferBytes << " buffersize)"
         << "[end-entry]";
    std::FILE* file = std::fopen(fileName.c_str(), "a+");
    if (file == nullptr) {
        *log << "FATAL: error opening reservoir file " << fileName << "[end-entry]";
        InstallCtrlCHandler();
        throw kReservoirAppendFailure;
    }
    const std::size_t width = 35 + static_cast<std::size_t>(T);
    std::string text;
    for (long r = 1; r <= rowsUsed; ++r) {
        const double* row = rows.data() + static_cast<std::size_t>(r) * width;
        AppendBalanceRow(text, row, valueColumns);
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    rowsUsed = 0;
    finishedRows = 0;
    valueColumns = 0;
    InstallCtrlCHandler();
}

void SP_class::HandleRows(RowBufferAction action) {
    if (action == RowBufferAction::kMarkFinishedStep) {
        finishedRows = rowsUsed;
        return;
    }
    // With 12 rows buffered and 11 marked as finished, the twelfth belongs to the failed step and
    // is dropped before the flush.
    rowsUsed = std::min(rowsUsed, finishedRows);
    FlushBuffers(1);
}
