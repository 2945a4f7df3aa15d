// The routing descriptions of "[routing_model]": one element per "TG"
// description with its "OL", "SUMTRIB" and "ZL" channels, then the area
// shares, the w-q table files, the statistics and the flow arrays.
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/routstatistic.h"
#include "framework/time_series_file.h"
#include "routing/abfluss.h"
#include "routing/routing_description.h"
#include "routing/series_stepping.h"

namespace {

constexpr unsigned long kObservedByteBudget = 1000000;
constexpr int kStatisticsPrecision = 5;
constexpr int kWindowRows = 21;
constexpr int kCurrentRow = 10;
constexpr int kAheadRows = kWindowRows - 1 - kCurrentRow;

}  // namespace

void abflussmodellklasse::ParseDescription(const std::string& text, int number) {
    const ChannelCounts counts = CountParts(text);
    std::size_t pos = text.find("TG") + 2;
    int tgCode = 0;
    if (!ReadIntegerAt(text, pos, tgCode))
        RaiseControlFileError("TG code of routing description " + std::to_string(number),
                              "routing_model ");
    const int zone = SubbasinZone(tgCode);
    if (elementOfZone[static_cast<std::size_t>(zone)] != 0) {
        log << "FATAL: subbasin " << tgCode << " has a second routing description (" << number
            << ")"
            << "[end-entry]";
        throw kRoutingCodeFailure;
    }
    double Ae = 0.0;
    double f = 0.0;
    if (!ReadValueAfterEquals(text, pos, Ae)) RaiseValueError("area", tgCode);
    if (!ReadValueAfterEquals(text, pos, f)) RaiseValueError("factor", tgCode);
    // The flows of the element are converted over Ae / f.
    if (!(f > 0.0)) RaiseValueError("factor (greater than 0)", tgCode);
    RoutingElementValues v;
    v.dt = timeStep;
    v.nsub = subIntervals;
    v.Ae = Ae;
    v.f = f;
    v.olCount = counts.ol;
    v.sumtribCount = counts.sumtrib;
    v.ampersandCount = counts.amp;
    v.zlCount = counts.zl;
    v.alCount = counts.al;
    v.spCount = counts.sp;
    v.tgCode = tgCode;
    v.lakeFlowControl = lakeFlowControl;
    v.readgrids = readgrids;
    v.precOnLakes = precOnLakes;
    v.tracerCount = tracerCount;
    v.decayPerSubInterval = decayPerSubInterval;
    v.decayPerStep = decayPerStep;
    v.areas = &areas;
    v.observedFlag = observedFlag;
    v.observedInDischarge = outputMeasure == 1;
    int error = 0;
    auto element = std::make_unique<routingclass>(error, log, elementArguments, v);
    if (error != 0) throw error;
    elementOfZone[static_cast<std::size_t>(zone)] = number;
    ReadChannels(*element, text, pos, counts);
    std::size_t at = 0;
    for (int k = 1; k <= counts.al; ++k) {
        at = text.find("AL", at) + 2;
        element->SetAblaufModus(k, text, at, endYear, endMonth, endDay, endHour);
    }
    at = pos;
    for (int k = 1; k <= counts.sp; ++k) {
        at = text.find("SP", at) + 2;
        element->SetSpeicherParams(k, text, at);
    }
    elements.push_back(std::move(element));
}

void abflussmodellklasse::CheckTributary(int code, int tgCode, int channel, bool withNewline) {
    const int zone = code >= 0 && code <= maxZoneCode ? zoneIndex[code] : 0;
    if (zone < 1 || zone > zoneCount) {
        log << "FATAL: there cant be a tributary with code " << code
            << " for no subbasin (according to zones)" << (withNewline ? "\n" : "")
            << "[end-entry]";
        throw kRoutingCodeFailure;
    }
    if (code == tgCode) {
        log << "FATAL: subbasin " << tgCode << ": code of tributary " << channel << " (" << tgCode
            << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
               "subbasin back into \nthe same subbasin. Use a reservoir instead."
            << (withNewline ? "\n" : "") << "[end-entry]";
        throw kRoutingCodeFailure;
    }
}

// Marks a source column as routed by the current element; a column can be
// routed by one channel only, so that no queue is shared or routed twice.
void abflussmodellklasse::TakeColumn(int column, int tgCode) {
    int& owner = columnOwner[static_cast<std::size_t>(column)];
    if (owner != 0) {
        // The owner may be the element being read, which is not yet listed.
        const auto index = static_cast<std::size_t>(owner - 1);
        const int otherTg = index < elements.size() ? elements[index]->GetTgCode() : tgCode;
        log << "FATAL: the "
            << (column > zoneCount ? "inflow " + std::to_string(column - zoneCount)
                                   : "runoff of subbasin " +
                                         std::to_string(static_cast<int>(zoneTable[column].code)))
            << " is routed by two channels (TG " << otherTg << " and TG " << tgCode << ")"
            << "[end-entry]";
        throw kRoutingCodeFailure;
    }
    owner = static_cast<int>(elements.size()) + 1;
}

ChannelInput abflussmodellklasse::ReadChannelValues(const std::string& text, std::size_t& pos,
                                                    int tgCode, const std::string& channel) {
    ChannelInput in;
    double* targets[] = {&in.kh, &in.kv, &in.Bm, &in.Bf, &in.hb,
                         &in.km, &in.kf, &in.I,  &in.L,  &in.A};
    const char* names[] = {"kh", "kv", "Bm", "Bf", "hb", "km", "kf", "I", "L", "A"};
    for (int i = 0; i < 10; ++i) {
        if (!ReadValueAfterEquals(text, pos, *targets[i]))
            RaiseValueError(std::string("channel value ") + names[i], tgCode);
    }
    CheckChannelValues(in, tgCode, channel);
    in.qmin = qmin;
    in.qmax = qmax;
    in.n = intervals;
    in.nsub = subIntervals;
    in.dt = timeStep;
    return in;
}

// Widths, depth, roughnesses, slope, length and area describe a channel and
// cannot be negative. A value of 0 (no flood plain, a flat reach) takes the
// default the w-q tables use for it. The storage constants kh and kv keep
// their own rule: a value at or below 0 asks for no retention.
void abflussmodellklasse::CheckChannelValues(const ChannelInput& in, int tgCode,
                                             const std::string& channel) {
    struct Value {
        const char* key;
        double value;
        const char* fallback;  // the default of a value of 0, with its unit
    };
    const Value values[] = {{"Bm", in.Bm, "0.1 m"}, {"Bf", in.Bf, "0.1 m"}, {"hb", in.hb, "0.1 m"},
                            {"km", in.km, "1"},     {"kf", in.kf, "1"},     {"I", in.I, "0.001"},
                            {"L", in.L, "1 m"},     {"A", in.A, "1e-6 km2"}};
    std::string defaults;
    for (const Value& v : values) {
        if (!(v.value >= 0.0)) {
            log << "FATAL: routing_model: TG " << tgCode << ", channel " << channel << ": " << v.key
                << " = " << v.value << " is impossible; a channel value must be >= 0"
                << "[end-entry]";
            throw kControlFileFailure;
        }
        if (v.value == 0.0) {
            defaults +=
                std::string(defaults.empty() ? "" : ", ") + v.key + " = 0 takes " + v.fallback;
        }
    }
    if (!defaults.empty()) {
        log << "WARNING: routing_model: TG " << tgCode << ", channel " << channel
            << ": the default is used for a value of 0: " << defaults << "[end-entry]";
    }
}

void abflussmodellklasse::ReadChannels(routingclass& element, const std::string& text,
                                       std::size_t afterTg, const ChannelCounts& counts) {
    const int tgCode = element.GetTgCode();
    const int tgZone = zoneIndex[tgCode];
    int channel = 0;
    std::size_t pos = afterTg;
    for (int k = 1; k <= counts.ol; ++k) {
        const std::size_t at = text.find("OL", pos);
        if (at == std::string::npos) RaiseValueError("OL part " + std::to_string(k), tgCode);
        pos = at + 2;
        ++channel;
        int code = 0;
        if (!ReadIntegerAt(text, pos, code))
            RaiseValueError("code of OL part " + std::to_string(k), tgCode);
        CheckTributary(code, tgCode, channel, true);
        const int zone = zoneIndex[code];
        TakeColumn(zone, tgCode);
        element.SetChannelParams(
            channel, code, {}, subIntervals, observedFlag,
            ReadChannelValues(text, pos, tgCode, "OL " + std::to_string(code)));
        upstreamList.push_back(zone);
        downstream[static_cast<std::size_t>(zone)] = tgZone;
    }
    pos = 0;
    for (int k = 1; k <= counts.sumtrib; ++k) {
        pos = text.find("SUMTRIB", pos) + 7;
        pos = ReadSumtrib(element, text, pos, ++channel);
    }
    pos = 0;
    for (int k = 1; k <= counts.zl; ++k) {
        pos = text.find("ZL", pos) + 2;
        pos = ReadInflow(element, text, pos, ++channel);
    }
}

std::size_t abflussmodellklasse::ReadSumtrib(routingclass& element, const std::string& text,
                                             std::size_t pos, int channel) {
    const int tgCode = element.GetTgCode();
    const int tgZone = zoneIndex[tgCode];
    int first = 0;
    if (!ReadIntegerAt(text, pos, first)) RaiseValueError("code of a SUMTRIB part", tgCode);
    CheckTributary(first, tgCode, channel, false);
    // Further codes: each "&" up to the first blank, "(" or "k" is followed by one.
    std::vector<int> listed;
    const std::size_t end = std::min(text.find_first_of(" (k", pos), text.size());
    for (std::size_t at = text.find('&', pos); at < end; at = text.find('&', at + 1)) {
        std::size_t p = at + 1;
        int code = 0;
        if (!ReadIntegerAt(text, p, code)) RaiseValueError("code after \"&\"", tgCode);
        CheckTributary(code, tgCode, channel, false);
        listed.push_back(code);
    }
    TakeColumn(zoneIndex[first], tgCode);
    for (int code : listed) TakeColumn(zoneIndex[code], tgCode);
    std::string label = "SUMTRIB " + std::to_string(first);
    for (int code : listed) label += "&" + std::to_string(code);
    pos = end;
    element.SetChannelParams(channel, first, listed, subIntervals, observedFlag,
                             ReadChannelValues(text, pos, tgCode, label));
    upstreamList.push_back(zoneIndex[first]);
    downstream[static_cast<std::size_t>(zoneIndex[first])] = tgZone;
    for (int code : listed) {
        upstreamList.push_back(zoneIndex[code]);
        downstream[static_cast<std::size_t>(zoneIndex[code])] = tgZone;
    }
    return pos;
}

std::size_t abflussmodellklasse::ReadInflow(routingclass& element, const std::string& text,
                                            std::size_t pos, int channel) {
    const int tgCode = element.GetTgCode();
    int number = 0;
    if (!ReadIntegerAt(text, pos, number)) RaiseValueError("number of a ZL part", tgCode);
    if (number < 1 || number > totals.zl) {
        log << "FATAL: there is/are only " << totals.zl
            << " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least "
            << number << "! in "
            << "routing_model"
            << "[end-entry]";
        throw kRoutingInflowFailure;
    }
    const std::size_t equals = text.find('=', pos);
    std::string word;
    pos = equals == std::string::npos ? text.size() : equals + 1;
    ReadLettersAt(text, pos, word);
    int mode = 0;
    std::string fileName;
    int row = 0;
    int column = 0;
    double value = 0.0;
    if (word == "constant") {
        mode = kInflowConstant;
        if (!ReadNumberAt(text, pos, value)) RaiseValueError("constant inflow", tgCode);
    } else if (word == "extern") {
        mode = kInflowExtern;
        if (!ReadWordAt(text, pos, fileName) || !ReadIntegerAt(text, pos, row) ||
            !ReadIntegerAt(text, pos, column))
            RaiseValueError("file, row and column of inflow " + std::to_string(number), tgCode);
    } else if (word == "intern") {
        mode = kInflowIntern;
    } else {
        log << "FATAL: the modus \"" << word << "\" is not supported for inflow " << number
            << "[end-entry]";
        throw kRoutingInflowFailure;
    }
    TakeColumn(zoneCount + number, tgCode);
    element.SetInflowMode(channel, number, mode, fileName, row, value, column, endYear, endMonth,
                          endDay, endHour);
    element.SetChannelParams(channel, number, {}, subIntervals, observedFlag,
                             ReadChannelValues(text, pos, tgCode, "ZL " + std::to_string(number)));
    return pos;
}

// Each subbasin's outflow goes to at most one subbasin (a column is routed
// by one channel only), so the network is a set of chains: a chain that
// returns to where it started would count its water again on every pass.
void abflussmodellklasse::CheckNetwork() {
    const auto code = [&](int zone) { return static_cast<int>(zoneTable[zone].code); };
    for (int start = 1; start <= zoneCount; ++start) {
        int zone = downstream[static_cast<std::size_t>(start)];
        for (int steps = 0; zone != 0 && zone != start && steps < zoneCount; ++steps)
            zone = downstream[static_cast<std::size_t>(zone)];
        if (zone != start) continue;
        log << "FATAL: routing_model: the routing descriptions form a cycle, which would count "
               "its water more than once: subbasin "
            << code(start);
        for (zone = downstream[static_cast<std::size_t>(start)]; zone != start;
             zone = downstream[static_cast<std::size_t>(zone)])
            log << " is routed into subbasin " << code(zone) << ", which";
        log << " is routed into subbasin " << code(start) << "[end-entry]";
        throw kRoutingCodeFailure;
    }
    // Subbasins whose outflow no channel takes further are outlets; more
    // than one usually means a description of the network is missing.
    std::string outlets;
    int outletCount = 0;
    for (int zone = 1; zone <= zoneCount; ++zone) {
        if (downstream[static_cast<std::size_t>(zone)] != 0) continue;
        outlets += (outletCount++ == 0 ? "" : ", ") + std::to_string(code(zone));
    }
    if (outletCount > 1) {
        log << "WARNING: routing_model: the outflow of " << outletCount
            << " subbasins is taken further by no routing description, so each of them is an "
               "outlet of its own: subbasins "
            << outlets << "[end-entry]";
    }
}

void abflussmodellklasse::FinishElements() {
    CheckNetwork();
    // An element routes the unrouted runoff of a tributary described after it.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const int tg = elements[i]->GetTgCode();
        const int owner = columnOwner[static_cast<std::size_t>(zoneIndex[tg])];
        if (owner != 0 && static_cast<std::size_t>(owner) <= i) {
            log << "WARNING: routing description " << static_cast<int>(i + 1) << " (TG " << tg
                << ") comes after description " << owner << " (TG "
                << elements[static_cast<std::size_t>(owner - 1)]->GetTgCode()
                << "), which routes the unrouted runoff of subbasin " << tg << "[end-entry]";
        }
    }
    for (const auto& element : elements) {
        element->ReadReservoirRules(controlFile);
        element->ReadAbstractionRules(controlFile);
    }
    for (const auto& element : elements)
        maxStorageElements = element->GetMaxStorageElements(maxStorageElements);
    const std::size_t tracerRows = static_cast<std::size_t>(tracerCount) + 1;
    const std::size_t width = static_cast<std::size_t>(zoneCount) + 1;
    reservoirContentData.assign(2 * tracerRows * width, 0.0);
    reservoirContentRows.clear();
    for (std::size_t i = 0; i < 2 * tracerRows; ++i)
        reservoirContentRows.push_back(reservoirContentData.data() + i * width);
    for (const auto& element : elements) {
        element->ComputeAreaShares();
        element->WriteWqTables();
        element->SetOutputArrays(&reservoirContentRows[0], &reservoirContentRows[tracerRows]);
    }
}

// The third value of "[output_interval]"; as for the set-up, a value that
// cannot be read counts as 0 (mm).
void abflussmodellklasse::ReadOutputMeasure() {
    FindSection("[output_interval]", true);
    SkipLine();
    SkipLine();
    std::string line;
    std::size_t pos = 0;
    if (!ReadLine(line) || !ReadIntegerAt(line, pos, outputMeasure)) outputMeasure = 0;
}

void abflussmodellklasse::CreateStatistics() {
    statisticsZones.assign(zoneTable, zoneTable + zoneCount + 1);
    int error = 0;
    statistics = std::make_unique<routstatistic>(
        error, log, registry, registrySize, nullptr, 1, 1, statisticsZones.data(),
        areas.relA.data(), zoneCount, statCode, kStatisticsPrecision, statFileName,
        outputDirectory ? outputDirectory->c_str() : nullptr, selectedZoneCount, selectedZoneCodes);
    if (error != 0) throw error;
    const char* label = outputMeasure == 0   ? "routed discharge [mm per subbasin] "
                        : outputMeasure == 1 ? "routed discharge [ m3 per sec ] "
                                             : "routed discharge (unknown measure)";
    ClaimStatisticsFile(*statistics, "routed discharge");
    statIndex = statistics->WriteHeader(label, name, registry, registrySize);
}

// S, W and the queue roots, each with one row (or block) per tracer 0..T.
void abflussmodellklasse::AllocateFlowArrays() {
    columnsTotal = zoneCount + totals.zl;
    const std::size_t tracerRows = static_cast<std::size_t>(tracerCount) + 1;
    const std::size_t stepWidth = static_cast<std::size_t>(columnsTotal + totals.al) + 4;
    stepData.assign(tracerRows * stepWidth, 0.0);
    stepRows.clear();
    for (std::size_t t = 0; t < tracerRows; ++t)
        stepRows.push_back(stepData.data() + t * stepWidth);
    const std::size_t width = static_cast<std::size_t>(columnsTotal) + 1;
    const std::size_t rowsPerTracer = static_cast<std::size_t>(subIntervals) + 1;
    subIntervalData.assign(tracerRows * rowsPerTracer * width, 0.0);
    subIntervalRows.clear();
    for (std::size_t i = 0; i < tracerRows * rowsPerTracer; ++i)
        subIntervalRows.push_back(subIntervalData.data() + i * width);
    subIntervalTracers.clear();
    for (std::size_t t = 0; t < tracerRows; ++t)
        subIntervalTracers.push_back(subIntervalRows.data() + t * rowsPerTracer);
    queueData.assign(tracerRows * width, nullptr);
    queueRows.clear();
    for (std::size_t t = 0; t < tracerRows; ++t) queueRows.push_back(queueData.data() + t * width);
    savedStep.assign(tracerRows * width, 0.0);
}

void abflussmodellklasse::OpenObservedFile() {
    observedReader = std::make_unique<TimeSeriesFile>();
    int state = 0;
    try {
        state = observedReader->Open(observedFileName, 0, kObservedByteBudget);
    } catch (int code) {
        log << "FATAL: error reading the first data line of " << observedFileName << "[end-entry]";
        throw code;
    }
    if (state == kTimeSeriesCannotOpen) {
        log << "INFO: error opening " << observedFileName
            << "\nRouting will be done without comparison to observed discharge data!"
            << "[end-entry]";
        pastEndCount = 10;
        observedFlag = 0;
        return;
    }
    // A malformed row ends the run when the reader reaches it.
    if (state == kTimeSeriesReadError && observedReader->ChunkSize() == 0) RaiseObservedError();
    observedOpen = true;
    observedColumns = static_cast<int>(observedReader->ValuesPerRecord());
    // A column the file does not have gives the subbasin no observation.
    for (int z = 1; z <= zoneCount; ++z) {
        int& column = obsColumn[static_cast<std::size_t>(z)];
        if (column <= observedColumns) continue;
        log << "WARNING: routing: " << observedFileName << " has no column " << column
            << " for the observed discharge of subbasin " << static_cast<long>(zoneTable[z].code)
            << "; it is compared with none"
            << "[end-entry]";
        column = 0;
    }
    const std::size_t width = static_cast<std::size_t>(observedColumns) + 1;
    windowData.assign(kWindowRows * width, 0.0);
    windowRows.clear();
    for (int j = 0; j < kWindowRows; ++j)
        windowRows.push_back(windowData.data() + static_cast<std::size_t>(j) * width);
    pastEndCount = 0;
    observedReader->SetPosition(-1);
    bool found = false;
    while (StepObserved()) {
        int y = 0, m = 0, d = 0, h = 0;
        observedReader->GetDate(y, m, d, h);
        found = FullSeriesYear(y) == endYear && m == endMonth && d == endDay && h == endHour;
        if (found) break;
    }
    if (!found) {
        // No record at the start date: no step is ever compared.
        observedEnded = true;
        pastEndCount = kAheadRows + 2;
    }
    for (int row = kCurrentRow; row < kWindowRows; ++row) {
        ReadObservedRow(row);
        AdvanceObserved();
    }
    for (int row = 0; row < kCurrentRow; ++row)
        std::copy(windowRows[kCurrentRow], windowRows[kCurrentRow] + width, windowRows[row]);
}

// The next observed record; false past the end. A row that cannot be read
// ends the run (203).
bool abflussmodellklasse::StepObserved() {
    if (StepSeriesReader(*observedReader)) {
        ++observedRowsRead;
        return true;
    }
    if (observedReader->GetState() == kTimeSeriesReadError) RaiseObservedError();
    return false;
}

// Moves the reader on after a window row was read; past the last record
// every attempt counts, so that the current row holds a record while the
// count is at most kAheadRows + 1.
void abflussmodellklasse::AdvanceObserved() {
    if (!observedEnded && StepObserved()) return;
    if (!observedEnded) {
        log << "INFO: end of discharge file reached!"
            << "[end-entry]";
        observedEnded = true;
    }
    ++pastEndCount;
}

void abflussmodellklasse::RaiseObservedError() {
    log << "FATAL: error analysing or reading " << observedFileName << " at row "
        << observedRowsRead + 1
        << " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
           "date not found)"
        << "[end-entry]";
    throw kObservedFileFailure;
}

// Window row `row` from the reader's record; missing (below 0) once the
// data have ended, so that no record is used twice and a gauged tributary
// keeps its routed inflow.
void abflussmodellklasse::ReadObservedRow(int row) {
    double* values = windowRows[static_cast<std::size_t>(row)];
    for (int c = 1; c <= observedColumns; ++c)
        values[c] = observedEnded ? kMissingObservation : observedReader->GetValue(c - 1);
}
