/*
 * Sets up the routing of subbasin runoff from the control file and holds the tracer set-up and
 * release. The constructor reads the descriptions twice: the first pass only counts the parts, and
 * the second joins the lines of each description and hands the text on to be parsed. The passes
 * share the counts in the totals, which size arrays before the second pass starts. Errors are
 * thrown as integer codes inside a wrapped construction step, which turns them into the caller's
 * error value. Zone arrays run from 0 to the zone count, so a zone index can be used directly.
 */
#include "routing/abfluss.h"

#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/routstatistic.h"
#include "framework/time_series_file.h"
#include "framework/tracerclass.h"
#include "framework/zonalstatistic.h"
#include "routing/routing_description.h"

namespace {

constexpr std::size_t kMaxLineLength = 1200;

bool Contains(const std::string& text, const char* pattern) {
    return text.find(pattern) != std::string::npos;
}

// Tells whether a line still belongs to the block of descriptions. The words are found anywhere in
// the line, even inside longer words, and "&" is not among them, so a line holding only "&" ends
// the block.
bool HasAnyKeyword(const std::string& line) {
    for (const char* word : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"})
        if (Contains(line, word)) return true;
    return false;
}

}  // namespace

// The steps run in a fixed order inside one wrapped function, so a thrown code skips the rest and
// ends up in `error`. With the module switched off or without zones it stops after the header, and
// the zone arrays stay empty.
abflussmodellklasse::abflussmodellklasse(int& error, DiagnosticsLog& diagnostics,
                                         StatisticsRegistryEntry* registryEntries,
                                         int registryEntryCount, const ModuleArguments& args,
                                         int storageReadMode_)
    : teilmodellklasse(diagnostics, "routing_model", args, 1),
      registry(registryEntries),
      registrySize(registryEntryCount),
      zonesGiven(args.zoneIndex != nullptr),
      elementArguments(args) {
    storageReadMode = storageReadMode_;
    error = ModuleConstructionError([&] {
        // Without the soil model's zones the header is still read, so that a
        // routing switched on without its runoff is reported.
        if (!zonesGiven) name = "routing_model";
        ReadModuleSection(true, true);
        if (flowControl <= 0 || !zonesGiven) {
            CloseSectionFile();
            return;
        }
        log << "file "
            << "abfluss"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        // This only warns: the run goes on, and the constants are not converted here.
        if (timeStep != 60.0) {
            log << "WARNING: the storage constants of the routing channels count model time "
                   "steps of "
                << timeStep << " minutes"
                << "[end-entry]";
        }
        observedFlag = flowControl == 2 ? 1 : 0;
        // One entry more than there are zones, because real zones start at index 1. Entry 0 takes
        // the relative area of the table's record 0, and the factors stay 1 here.
        areas.relA.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
        areas.fac.assign(static_cast<std::size_t>(zoneCount) + 1, 1.0);
        areas.relA[0] = zoneTable[0].relativeArea;
        for (int i = 1; i <= zoneCount; ++i)
            areas.relA[static_cast<std::size_t>(i)] = zoneTable[i].relativeArea;
        elementOfZone.assign(static_cast<std::size_t>(zoneCount) + 1, 0);
        downstream.assign(static_cast<std::size_t>(zoneCount) + 1, 0);
        // Must have its size before ReadSectionValues, whose column descriptors write into it by
        // zone index.
        obsColumn.assign(static_cast<std::size_t>(zoneCount) + 1, 0);
        readgrids = storageReadMode;
        // Reads from the file position the module header left, and FirstPass carries on right
        // behind it. It also sets the number of sub-intervals, which InitTracers divides by.
        ReadSectionValues();
        FirstPass();
        int tracerError = 0;
        InitTracers(tracerError, args.tracerCount, args.tracers, registry, registrySize);
        // InitTracers has its own wrapper and reports by value, so its code is thrown again to
        // stop this construction too.
        if (tracerError != 0) throw tracerError;
        ReadOutputMeasure();
        ReadLakeModelSection("[lake_model]");
        RegisterLakePrecipitation();
        // Finds the section again by itself, so it does not depend on where the steps before left
        // the file. It needs the totals of FirstPass, and the file must stay open until it is
        // done.
        SecondPass();
        FinishElements();
        CreateStatistics();
        AllocateFlowArrays();
        OpenObservedFile();
        CloseSectionFile();
    });
}

abflussmodellklasse::~abflussmodellklasse() = default;

// Tracers are numbered from 1, as in `definitions`. Entry 0 of the factors stays 1 and entry 0 of
// the states gets no statistics.
void abflussmodellklasse::InitTracers(int& error, int count, tracerclass* definitions,
                                      StatisticsRegistryEntry* registryEntries, int registryCount) {
    // A negative count or missing definitions mean no tracers, so the loop below never reads a
    // null pointer.
    tracerCount = count > 0 && definitions != nullptr ? count : 0;
    tracerDefinitions = definitions;
    tracerStates.clear();
    tracerStates.resize(static_cast<std::size_t>(tracerCount) + 1);
    decayPerStep.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
    decayPerSubInterval = decayPerStep;
    error = ModuleConstructionError([&] {
        for (int j = 1; j <= tracerCount; ++j) {
            const tracerclass& tracer = definitions[j];
            // A tracer that does not decay keeps its concentration (factor 1).
            if (tracer.radioactive == 1 && tracer.half_time > 0.0) {
                // The factor is 1 / ln 2, which turns the half-life into the mean lifetime that
                // exp(-t / lifetime) needs.
                const double lifetime = tracer.half_time * 1.442695041111;  // [d]
                // Minutes become days first. With a half-life of 1 day and a step of 1440 minutes
                // the factor is exp(-1 / 1.4427) = 0.5.
                decayPerStep[static_cast<std::size_t>(j)] =
                    std::exp(-(timeStep / 60.0 / 24.0) / lifetime);
                // The same decay over one sub-interval, so that applying it subIntervals times
                // gives the factor of the step. In the example above with 2 sub-intervals it is
                // 0.7071, and 0.7071 squared is 0.5.
                decayPerSubInterval[static_cast<std::size_t>(j)] =
                    std::exp(-(timeStep / subIntervals / 60.0 / 24.0) / lifetime);
            }
            ModuleTracerState& state = tracerStates[static_cast<std::size_t>(j)];
            // Each tracer's statistics get their own copy of the zone table, entry 0 included,
            // instead of the module's table.
            state.zones.assign(zoneTable, zoneTable + zoneCount + 1);
            char fileName[1400];
            // Only the first 3 characters of the tracer name, 5 of the module name and 3 of the
            // extension are used: "out/", "chloride", "routing_model" and "stat" give
            // "out/chlrouti.sta".
            std::snprintf(fileName, sizeof fileName, "%s%.3s%.5s.%.3s", tracer.path.c_str(),
                          tracer.name.c_str(), name.c_str(), tracer.statext.c_str());
            state.statisticsFile = fileName;
            const char* directory = outputDirectory ? outputDirectory->c_str() : nullptr;
            if (tracer.statcode > 1000) {
                ClaimOutputFile("(statistics file of tracer " + tracer.name + ")",
                                zonalstatistic::FilePath(state.statisticsFile, directory));
            }
            int statisticsError = 0;
            state.statistics = std::make_unique<zonalstatistic>(
                statisticsError, log, registryEntries, registryCount, nullptr, 1, 1,
                state.zones.data(), zoneCount, tracer.statcode, 99, state.statisticsFile, directory,
                selectedZoneCount, selectedZoneCodes);
            if (statisticsError != 0) throw statisticsError;
            char header[200];
            std::snprintf(header, sizeof header, "tracer concentration for tracer %d (%s) ", j,
                          tracer.name.c_str());
            state.statistics->WriteHeader(header, name, registryEntries, registryCount);
        }
    });
}

// Finish has to come before the object is destroyed. States without statistics, such as entry 0,
// are skipped, and a second call finds an empty list and does nothing.
void abflussmodellklasse::FreeTracers() {
    for (ModuleTracerState& state : tracerStates) {
        if (!state.statistics) continue;
        state.statistics->Finish();
        state.statistics.reset();
    }
    tracerStates.clear();
    tracerCount = 0;
}

int abflussmodellklasse::CountPattern(const std::string& text, const std::string& pattern) const {
    // The leading :: picks the free function; without it the method would call itself.
    return ::CountPattern(text, pattern);
}

// One line of the control file without its line end; false at the end of
// the file. A line of more than 1200 characters ends the run (40).
bool abflussmodellklasse::ReadLine(std::string& line) {
    line.clear();
    int c = std::fgetc(controlFile);
    // Only an end of file before the first character counts as the end. An empty line returns true
    // with empty text, and so does a last line without a line end.
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(controlFile)) {
        // Tested before the character is added, so exactly 1200 characters still pass and the next
        // one fails.
        if (line.size() >= kMaxLineLength) {
            log << "FATAL: string is too long (max. " << static_cast<int>(kMaxLineLength)
                << " chars):\n"
                << line << "[end-entry]";
            throw kRoutingLineTooLong;
        }
        line.push_back(static_cast<char>(c));
    }
    return true;
}

void abflussmodellklasse::SkipLine() {
    for (int c = std::fgetc(controlFile); c != EOF && c != '\n'; c = std::fgetc(controlFile)) {
    }
}

void abflussmodellklasse::RaiseValueError(const std::string& what, int tgCode) {
    RaiseControlFileError(what + " of the routing description of TG " + std::to_string(tgCode),
                          "routing_model ");
}

void abflussmodellklasse::ReadSectionValues() {
    std::string line;
    // A missing line is treated as an empty one, so the number checks below report it.
    if (!ReadLine(line)) line.clear();
    std::size_t pos = 0;
    int nsub = 0;
    // The values must stand in this order on one line, since each read moves `pos` on and the
    // first failure stops the chain.
    const bool read = ReadNumberAt(line, pos, qmin) && ReadNumberAt(line, pos, qmax) &&
                      ReadNumberAt(line, pos, intervals) && ReadIntegerAt(line, pos, nsub);
    if (!read || !TableParametersValid(qmin, qmax, intervals, nsub)) {
        log << "FATAL: values for min/max specific discharge and/or discharge and time interval "
               "splitting   \nnot found in control file"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    subIntervals = nsub;
    std::FILE* f = controlFile;
    ReadControlPair(f, "%s%d", &statFileName, &statCode, "name of the Qstatfiles for ");
    ReadControlValue(f, "%s", &observedFileName, "name of the observed discharge files for ");
    ReadControlValue(f, "%d", &columnCount, "number column descriptors for");
    // The count later bounds the descriptor loop and the number of lines SecondPass skips, so it
    // must not be negative.
    if (columnCount < 0) RaiseControlFileError("number column descriptors for", name);
    ReadColumnDescriptors();
    ReadControlValue(f, "%d", &rsquareOffset,
                     "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
}

void abflussmodellklasse::ReadColumnDescriptors() {
    std::string line;
    for (int i = 1; i <= columnCount; ++i) {
        if (!ReadLine(line)) line.clear();
        std::size_t pos = 0;
        int code = 0;
        int column = 0;
        if (!ReadIntegerAt(line, pos, code)) {
            log << "FATAL: error reading a subbasin index for column indexing in routing model"
                << "[end-entry]";
            throw kControlFileFailure;
        }
        // Column 0 is allowed and means no observation. If a subbasin is listed twice, the later
        // column replaces the earlier one.
        if (!ReadIntegerAt(line, pos, column) || column < 0) {
            log << "FATAL: error reading a column number for column indexing in routing model"
                << "[end-entry]";
            throw kControlFileFailure;
        }
        obsColumn[static_cast<std::size_t>(SubbasinZone(code))] = column;
    }
}

// Zone index of a subbasin code; a code that is no subbasin ends the run (41).
int abflussmodellklasse::SubbasinZone(int code) const {
    // The range test must come before the lookup. A code outside the table becomes 0 and fails the
    // same check as a code without a zone.
    const int zone = code >= 0 && code <= maxZoneCode ? zoneIndex[code] : 0;
    if (zone < 1 || zone > zoneCount) {
        log << "FATAL: there is no subbasin with code " << code << "[end-entry]";
        throw kRoutingCodeFailure;
    }
    return zone;
}

abflussmodellklasse::ChannelCounts abflussmodellklasse::CountParts(const std::string& text) const {
    ChannelCounts c;
    c.ol = CountPattern(text, "OL");
    c.amp = CountPattern(text, "&");
    c.sumtrib = CountPattern(text, "SUMTRIB");
    c.zl = CountPattern(text, "ZL");
    c.al = CountPattern(text, "AL");
    c.sp = CountPattern(text, "SP");
    return c;
}

void abflussmodellklasse::FirstPass() {
    std::string line;
    const auto endOfFile = [this] {
        log << "FATAL: error reading a routing description from control file! (eof reached)."
            << "[end-entry]";
        throw kRoutingDescriptionFailure;
    };
    for (;;) {
        // The block ends only at a line without a keyword, so one must follow the last
        // description; reaching the end of the file first is an error.
        if (!ReadLine(line)) endOfFile();
        const ChannelCounts c = CountParts(line);
        totals.ol += c.ol;
        totals.amp += c.amp;
        totals.sumtrib += c.sumtrib;
        totals.zl += c.zl;
        totals.al += c.al;
        totals.sp += c.sp;
        // Counts lines, not occurrences: a line naming "TG" twice adds one element.
        if (Contains(line, "TG")) ++elementTotal;
        if (!HasAnyKeyword(line)) break;
    }
    log << "number inbetween areas (routings)    : " << elementTotal << "[end-entry]";
    log << "number tributaries  total      (OL)  : " << totals.ol + totals.amp + totals.sumtrib
        << "[end-entry]";
    log << " - flowing into another at the end   : " << totals.ol << "[end-entry]";
    log << " - flowing into another at the start : " << totals.amp + totals.sumtrib
        << "[end-entry]";
    // Tributaries joined by "&" add no channel of their own. With 2 OL, 1 & and 1 SUMTRIB there
    // are 4 tributaries but 3 channels.
    log << "so the total of routingchannels is   : " << totals.ol + totals.sumtrib << "[end-entry]";
    log << "number of inflows              (ZL)  : " << totals.zl << "[end-entry]";
    log << "number of abstractions         (AL)  : " << totals.al << "[end-entry]";
    log << "number reservoirs              (SP)  : " << totals.sp << "[end-entry]";
}

void abflussmodellklasse::RegisterLakePrecipitation() {
    const int index = FindFreeGridIndex();
    if (index > kMaxGridIndex) {
        log << "FATAL: no more free grids in memory, (max. " << 1000 << ")!"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    // Allocated only after a free index is found, so a full pool leaves no grid behind.
    precOnLakes = matrix(1, nrows, 1, ncols, 0);
    RegisterGrid(index, "PrecOnLakes", precOnLakes, nullptr, 1, "PrecOnLakes", 0, 1, nrows);
    precOnLakesIndex = index;
}

void abflussmodellklasse::SecondPass() {
    try {
        // Any code the search throws is replaced by the routing description failure.
        FindSection(sectionHeader, true);
    } catch (int) {
        log << "FATAL: error searching the second time for routing descriptions\nthe first run "
               "was ok., but not the second"
            << "[end-entry]";
        throw kRoutingDescriptionFailure;
    }
    std::string line;
    // Skips the seven fixed lines and one line per column descriptor; with 3 descriptors that is
    // 10 lines. A change to the lines read before the descriptions must be matched here.
    for (int i = 0; i < columnCount + 7; ++i) {
        if (!ReadLine(line)) {
            log << "FATAL: error searching the second time for routing descriptions\nthe first "
                   "run was ok., but not the second"
                << "[end-entry]";
            throw kRoutingDescriptionFailure;
        }
    }
    // One block of sums per shift and zone index, entry 0 included. The cast comes first so that
    // the product is not formed in int.
    linearSums.assign(static_cast<std::size_t>(kShiftCount) * kEfficiencySumCount *
                          (static_cast<std::size_t>(zoneCount) + 1),
                      0.0);
    logSums = linearSums;
    // Source columns are the zones followed by the ZL inflows. With 5 zones and 2 inflows the
    // valid indices are 0 to 7.
    columnOwner.assign(static_cast<std::size_t>(zoneCount + totals.zl) + 1, 0);
    if (!ReadLine(line)) {
        log << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)"
            << "[end-entry]";
        throw kRoutingDescriptionFailure;
    }
    int number = 0;
    // `line` is always read one ahead: when the inner loop stops, it holds either the start of the
    // next description or the line that ends the block.
    while (Contains(line, "TG")) {
        ++number;
        log << "reading routing description " << number << "[end-entry]";
        std::string text = line;
        for (;;) {
            if (!ReadLine(line)) {
                log << "FATAL: unexpected end of control file reached reading routing "
                       "descriptions"
                    << "[end-entry]";
                throw kRoutingDescriptionFailure;
            }
            const bool continuation =
                !Contains(line, "TG") &&
                (Contains(line, "SUMTRIB") || Contains(line, "OL") || Contains(line, "AL") ||
                 Contains(line, "ZL") || Contains(line, "SP"));
            if (!continuation) break;
            // Joined without a separator, so the text goes on directly after the last character of
            // the line before.
            text += line;
        }
        ParseDescription(text, number);
    }
}
