/*
 * Routes the water and tracers of one subbasin element through its channels and adds their outflow
 * to the element's own runoff. The constructor sizes the containers; channel parameters, inflow
 * modes and area shares follow, then SetFlowArrays binds the shared step arrays and creates the
 * delay queues, and InitChannelStorage sets the starting state. After that Route runs once per
 * step: it reads the source columns, passes each channel through the routing kernel, writes the
 * sum to the element's column and then turns to abstractions and reservoirs. Failures are logged
 * and thrown as integer codes, which the constructor hands back through its error argument
 * instead.
 */
#include "routing/routingclass.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "framework/diagnostics_log.h"
#include "framework/time_series_file.h"
#include "routing/routing_description.h"
#include "routing/series_stepping.h"

namespace {

constexpr double kMissingValue = -9998.0;  // inflow values at or below count as 0
constexpr int kCurrentObservedRow = 10;    // row of the observed window at the current step
constexpr unsigned long kInflowByteBudget = 100000;

// The returned pointer belongs to the optional's string and is valid only while that string lives
// unchanged.
const char* OrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

// Copies the element's values and sizes its containers, most of them with an unused or special
// entry 0 so that elements, channels and tracers count from 1. No exception leaves the body: the
// caller has to look at `error`, which is 0 on success.
routingclass::routingclass(int& error, DiagnosticsLog& diagnostics, const ModuleArguments& args,
                           const RoutingElementValues& values)
    : modelobject(diagnostics, args.compiledControlFile, args.unused, args.writeAsciiGrids,
                  args.writeDoubleGrids, OrNull(args.inputDirectory), OrNull(args.outputDirectory),
                  args.instanceCellCounts, args.exchangeList1, args.exchangeList2, 0, nullptr) {
    name = "routingmodel";
    error = 0;
    try {
        dt = values.dt;
        nsub = values.nsub;
        Ae = values.Ae;
        f = values.f;
        olCount = values.olCount;
        sumtribCount = values.sumtribCount;
        ampersandCount = values.ampersandCount;
        zlCount = values.zlCount;
        alCount = values.alCount;
        spCount = values.spCount;
        tgCode = values.tgCode;
        lakeFlowControl = values.lakeFlowControl;
        readgrids = values.readgrids;
        precOnLakes = values.precOnLakes;
        T = values.tracerCount;
        observedFlag = values.observedFlag;
        observedInDischarge = values.observedInDischarge;
        areas = values.areas;
        // Factors start at 1, meaning no decay, so a list shorter than T leaves the remaining
        // tracers unchanged by time.
        decayPerSubInterval.assign(static_cast<std::size_t>(T) + 1, 1.0);
        for (int t = 1; t <= T && static_cast<std::size_t>(t) < values.decayPerSubInterval.size();
             ++t)
            decayPerSubInterval[static_cast<std::size_t>(t)] =
                values.decayPerSubInterval[static_cast<std::size_t>(t)];
        xllcorner = args.xllcorner;
        yllcorner = args.yllcorner;
        cellsize = args.cellsize;
        nodataValue = args.nodata_value;
        ncols = args.ncols;
        nrows = args.nrows;
        firstRow = args.firstRow;
        lastRow = args.lastRow;
        rowColumnRanges = args.rowColumnRanges;
        gridPool = args.gridPool;
        zoneIndex = args.zoneIndex;
        zoneTable = args.zoneTable;
        zoneCount = args.zoneCount;
        maxZoneCode = args.maxZoneCode;
        // The lookup needs zoneIndex and maxZoneCode, so it comes after both are set. A result of
        // 0 means the element has no zone column, and Route then returns without doing anything.
        tgZone = Zone(tgCode);
        startDate[0] = args.startYear;
        startDate[1] = args.startMonth;
        startDate[2] = args.startDay;
        startDate[3] = args.startHour;
        // A negative count would turn into a huge size in the cast below, so the range is tested
        // first. The exception ends in the general handler and gives error 103.
        if (spCount < 0 || spCount > 1000000) throw std::length_error("reservoir count");
        reservoirs.resize(static_cast<std::size_t>(spCount) + 1);
        const std::string outDirectory = args.outputDirectory ? *args.outputDirectory : "";
        for (int k = 1; k <= spCount; ++k) {
            SP_class& reservoir = reservoirs[static_cast<std::size_t>(k)];
            reservoir.InitReservoir(diagnostics, T, tgCode, outDirectory);
            reservoir.SetTracerDecay(values.decayPerStep);
        }
        if (lakeFlowControl != 0 && spCount > 0) WireLakes(args);
        if (alCount < 0 || alCount > 1000000) throw std::length_error("abstraction count");
        abstractions.resize(static_cast<std::size_t>(alCount) + 1);
        for (int k = 1; k <= alCount; ++k)
            abstractions[static_cast<std::size_t>(k)].InitAbstraction(diagnostics, T, tgCode, Ae, f,
                                                                      dt, outDirectory);
        record.assign(static_cast<std::size_t>(T) + 1, 0.0);

        const long count = static_cast<long>(olCount) + sumtribCount + zlCount;
        // The channel and weight arrays report their own numbers, 2 and 3, and lead to the
        // allocation failure code. Counts that make no sense are answered as 2 before any memory
        // is asked for.
        const int number = [&] {
            if (olCount < 0 || sumtribCount < 0 || zlCount < 0 || ampersandCount < 0 || nsub < 1 ||
                T < 0 || count > 1000000000L)
                return 2;
            try {
                channels.resize(static_cast<std::size_t>(count) + 1);
            } catch (const std::bad_alloc&) {
                return 2;
            } catch (const std::length_error&) {
                return 2;
            }
            try {
                // Entry 0 holds the share of the element's own runoff and entry j that of channel
                // j; the entries for ampersandCount follow after the channels.
                weights.assign(static_cast<std::size_t>(count + ampersandCount) + 1, 0.0);
            } catch (const std::bad_alloc&) {
                return 3;
            }
            return 0;
        }();
        if (number != 0) {
            log << "FATAL: routing: memory allocation error " << number << " "
                << "[end-entry]";
            throw kRoutingAllocationFailure;
        }
        channelCount = static_cast<int>(count);
        // The kind follows from the position alone. With olCount 2, sumtribCount 1 and zlCount 1,
        // channels 1 and 2 are kOL, 3 is kSumtrib and 4 is kZL; other methods rely on this order
        // when they compute olCount + sumtribCount + z.
        for (int j = 1; j <= channelCount; ++j) {
            ChannelAt(j).kind = j <= olCount                  ? Kind::kOL
                                : j <= olCount + sumtribCount ? Kind::kSumtrib
                                                              : Kind::kZL;
        }
        if (tgZone > 0 && areas != nullptr)
            weights[0] = areas->relA[static_cast<std::size_t>(tgZone)];
        inflows.resize(static_cast<std::size_t>(zlCount) + 1);
        // Every element can route from the start, with or without channels.
        own.assign(static_cast<std::size_t>(T) + 1,
                   std::vector<double>(static_cast<std::size_t>(nsub) + 1, 0.0));
        inflow = own;
        // These raw row pointers are handed to the kernel at each step, so the rows of `inflow`
        // may not be resized or replaced from here on.
        for (std::vector<double>& row : inflow) inflowRows.push_back(row.data());
    } catch (int code) {
        error = code;
    } catch (...) {
        // Whatever is not thrown as an int, such as a failed allocation of the reservoirs, is
        // reported as 103.
        error = 103;
    }
}

routingclass::~routingclass() = default;

// Translates a subbasin code into its column in the zone arrays; a missing index or a code outside
// 0..maxZoneCode gives 0.
int routingclass::Zone(int code) const {
    if (zoneIndex == nullptr || code < 0 || code > maxZoneCode) return 0;
    return zoneIndex[code];
}

// Guards the methods that take a channel number from outside, because ChannelAt is used with
// numbers from 1 to channelCount. A bad number is logged and thrown as 103.
void routingclass::CheckChannel(int j) const {
    if (j >= 1 && j <= channelCount) return;
    log << "FATAL: routing: TG " << tgCode << " has no routing channel " << j << "[end-entry]";
    throw 103;
}

const WqTable& routingclass::GetTable(int j) const {
    CheckChannel(j);
    return ChannelAt(j).table;
}

// Inflow columns lie behind the zone columns: with 12 zones, inflow number 3 reads column 15.
// Other channels read the zone column of their code, which for a group is its first code.
int routingclass::GetSourceColumn(int j) const {
    const Channel& channel = ChannelAt(j);
    return channel.kind == Kind::kZL ? zoneCount + channel.code : Zone(channel.code);
}

double routingclass::GetSlowestTravelTime(int j) const {
    const WqTable& table = ChannelAt(j).table;
    return table.rowCount >= 1 ? table.t[1] : 0.0;
}

// The result is not smaller than `current`, so the calls for several elements can be chained to
// find one common maximum.
int routingclass::GetMaxStorageElements(int current) const {
    int largest = current;
    for (int j = 1; j <= channelCount; ++j) largest = std::max(largest, ChannelAt(j).table.E);
    return largest;
}

// The leading :: reaches the free function of the same name, which the member would otherwise
// hide; the two wrappers below need it for the same reason.
int routingclass::GetTableRow(int j, double x) const { return ::GetTableRow(GetTable(j), x); }

double routingclass::GetMaxSubintervalValue(const double* values) const {
    return ::GetMaxSubintervalValue(values, nsub);
}

double routingclass::MixConcentration(double c1, double c2, double w1, double w2) const {
    return ::MixConcentration(c1, c2, w1, w2);
}

// `velocity` goes in as an argument of the solver and comes back as its result, while depth and
// radius are output only.
double routingclass::SolveManning(double Q, double width, double& depth, double& radius,
                                  double& velocity, double k, double sqrtI, double tolerance,
                                  int maxIterations) const {
    const ManningResult result =
        ::SolveManning(Q, width, velocity, k, sqrtI, tolerance, maxIterations);
    depth = result.depth;
    radius = result.radius;
    velocity = result.velocity;
    return velocity;
}

// Turns m3/s into mm per step over an area in km2, with dt in minutes: 0.06 is 60 s per minute
// times 1000 mm per m over 1e6 m2 per km2. A flow of 10 m3/s with dt 60 over 36 km2 gives 1 mm.
double routingclass::ConvertToMm(double Q, double area) const { return Q * 0.06 * dt / area; }

// The inverse of ConvertToMm, with 16.6666667 standing for 1 / 0.06: 1 mm over 36 km2 in 60
// minutes gives 10 m3/s again.
double routingclass::ConvertToDischarge(double x, double area) const {
    return x * area * 16.6666667 / dt;
}

// Checks the parameters, builds the channel's table and sizes its state. `subIntervals` has to
// equal the element's nsub, because the kernel loops over the state's count while the flow rows
// and queues are sized with the element's.
void routingclass::SetChannelParams(int j, int code, const std::vector<int>& codeList,
                                    int subIntervals, int observed, const ChannelInput& input) {
    CheckChannel(j);
    if (!TableParametersValid(input.qmin, input.qmax, input.n, subIntervals)) {
        log << "FATAL: values for min/max specific discharge and/or discharge and time "
               "interval splitting   \nnot found in control file"
            << "[end-entry]";
        throw kControlFileFailure;
    }
    Channel& channel = ChannelAt(j);
    channel.code = code;
    // The list holds the further codes of a group, without the first one, which stays in `code`;
    // code that walks a group has to treat both.
    if (channel.kind == Kind::kSumtrib) channel.codeList = codeList;
    observedFlag = observed;
    ChannelInput values = input;
    // The sub-interval count and the step length come from the element and replace whatever the
    // caller's input carries.
    values.nsub = subIntervals;
    values.dt = dt;
    channel.params = MakeChannelParams(values);
    int number = BuildWqTable(channel.params, channel.table);
    // The state is sized by the table's number of sub-channels, so it is allocated only after the
    // table has been built without error.
    if (number == 0) number = AllocateChannelState(channel.table, subIntervals, channel.state, T);
    if (number != 0) {
        log << "FATAL: memory allocation error " << number << " "
            << "[end-entry]";
        throw kRoutingAllocationFailure;
    }
    // Set last, so that a channel whose table or state failed stays unconfigured and is refused by
    // InitChannelStorage.
    channel.configured = true;
}

// Stores how an inflow channel gets its values. The file name, row, column and date matter only
// for the "extern" mode, which opens the series here and moves it to the start date; the other
// modes return early.
void routingclass::SetInflowMode(int j, int number, int mode, const std::string& fileName, int row,
                                 double value, int column, long year, long month, long day,
                                 long hour) {
    CheckChannel(j);
    const int z = InflowIndex(j);
    if (z < 1 || z > zlCount) {
        log << "FATAL: routing: channel " << j << " of TG " << tgCode << " is no inflow channel"
            << "[end-entry]";
        throw 103;
    }
    Inflow& entry = inflows[static_cast<std::size_t>(z)];
    entry.number = number;
    entry.mode = mode;
    entry.fileName = fileName;
    // The inflow's number becomes the channel's code, from which GetSourceColumn derives the
    // column the inflow is read from.
    ChannelAt(j).code = number;
    if (mode != kInflowExtern) {
        // Only a constant inflow keeps the given value; the other non-file modes start from 0.
        entry.value = mode == kInflowConstant ? value : 0.0;
        return;
    }
    entry.reader = std::make_unique<TimeSeriesFile>();
    int state = 0;
    try {
        // Opening can fail in two ways: an int thrown for the first data line, which is logged and
        // passed on unchanged, or a returned state, which is tested below.
        state = entry.reader->Open(fileName, 0, kInflowByteBudget);
    } catch (int code) {
        log << "FATAL: error reading the first data line of " << fileName << " for inflow " << z
            << "[end-entry]";
        throw code;
    }
    if (state == kTimeSeriesCannotOpen) {
        log << "FATAL: error opening " << fileName << " for inflow " << z << "[end-entry]";
        throw kInflowOpenFailure;
    }
    PositionInflow(entry, z, row, column, year, month, day, hour);
}

// Moves an "extern" reader to the search row, then from the start of its
// chunk to the record of the start date, and takes that record's value.
void routingclass::PositionInflow(Inflow& entry, int z, int row, int column, long year, long month,
                                  long day, long hour) {
    TimeSeriesFile& reader = *entry.reader;
    const std::string& fileName = entry.fileName;
    // The reader opens on the first record: row 1.
    for (int reached = 1; reached < row; ++reached) {
        if (!StepSeriesReader(reader)) {
            log << "FATAL: error searching in " << fileName << " for row " << row
                << "\nactual reached row: " << reached << "[end-entry]";
            throw kInflowSearchFailure;
        }
    }
    // The loop steps before it compares, so the position is set one before the first record of the
    // chunk; otherwise that record would be passed over.
    reader.SetPosition(-1);
    for (;;) {
        if (!StepSeriesReader(reader)) {
            log << "FATAL: starting date " << day << "." << month << "." << year << ", " << hour
                << ". h in " << fileName << " not found ("
                << "search started at row " << row << ")"
                << "[end-entry]";
            throw kInflowSearchFailure;
        }
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetDate(y, m, d, h);
        // The year from the file goes through FullSeriesYear before it is compared; the other
        // parts are compared as read. The reader stays on the matching record, which serves the
        // first step.
        if (FullSeriesYear(y) == year && m == month && d == day && h == hour) break;
    }
    // With column 5 and two tracers the record has to hold 5 + 2 - 4 = 3 values, the discharge and
    // the two concentrations.
    if (reader.ValuesPerRecord() < column + T - 4) {
        log << "FATAL: there is not the required number of columns in " << fileName
            << " for reading ZL[" << z << "] and the follwoing " << T
            << " tracer values starting from column " << column << "[end-entry]";
        throw kInflowSearchFailure;
    }
    const double x = reader.GetValue(0);
    // The comparison also fails for NaN, so such a value counts as 0 like a missing one.
    entry.value = x > kMissingValue ? x : 0.0;
    entry.tracerValues.assign(static_cast<std::size_t>(T) + 1, 0.0);
    for (int t = 1; t <= T; ++t) {
        const double c = reader.GetValue(t);
        entry.tracerValues[static_cast<std::size_t>(t)] = c > kMissingValue ? c : 0.0;
    }
}

// Supplies the current step's values of the file-driven inflows. Each reader already stands on the
// record for this step; the method checks its date, copies its values and moves on to the next
// record, so it has to be called once per step and in order of time.
void routingclass::ReadExternalInflows(double** S, long year, long month, long day, long hour) {
    for (int z = 1; z <= zlCount; ++z) {
        Inflow& entry = inflows[static_cast<std::size_t>(z)];
        if (entry.mode != kInflowExtern || !entry.reader) continue;
        // A failure to advance is reported here, one call later than it happened, so the last
        // record of a series can still be used by a run that ends with it.
        if (entry.readerState != 0) {
            log << "FATAL: error reading from " << entry.fileName
                << " (or from its buffer) for inflow " << entry.number
                << (entry.readerState == kTimeSeriesReadError ? "\na row cannot be read!"
                                                              : "\nreached end of file!")
                << "[end-entry]";
            throw kInflowEndFailure;
        }
        TimeSeriesFile& reader = *entry.reader;
        int y = 0, m = 0, d = 0, h = 0;
        reader.GetDate(y, m, d, h);
        // Steps and records advance together, so a gap, a repeated record or a different step
        // length in the series shows up as a date that does not match.
        if (FullSeriesYear(y) != year || m != month || d != day || h != hour) {
            log << "FATAL: error comparing dates in " << entry.fileName << ":\n     read: " << y
                << "." << m << "." << d << ", " << h << ". h,\nshould be: " << year << "." << month
                << "." << day << ", " << hour << ". h.\n"
                << "[end-entry]";
            throw kInflowDateMismatch;
        }
        const double x = reader.GetValue(0);
        const int j = olCount + sumtribCount + z;
        // The discharge is spread over the inflow channel's own area A, not the element's; the
        // channel's outFactor later relates the result to Ae.
        S[0][zoneCount + entry.number] =
            ConvertToMm(x > kMissingValue ? x : 0.0, ChannelAt(j).params.A);
        for (int t = 1; t <= T; ++t) {
            const double c = reader.GetValue(t);
            S[t][zoneCount + entry.number] = c > kMissingValue ? c : 0.0;
        }
        if (!StepSeriesReader(reader))
            entry.readerState = reader.GetState() == kTimeSeriesReadError ? kTimeSeriesReadError
                                                                          : kTimeSeriesPastEnd;
    }
}

// Turns the areas of the element and its upstream zones into weights that add up to f. With an own
// share of 0.2, one upstream share of 0.3 and f = 1, the weights are 0.4 and 0.6 and relA of the
// element becomes 0.5. As relA changes from own to accumulated area, upstream elements have to
// come first, and a second call would add their areas again.
void routingclass::ComputeAreaShares() {
    if (areas == nullptr || tgZone <= 0) return;
    std::vector<double>& relA = areas->relA;
    weights[0] = relA[static_cast<std::size_t>(tgZone)];
    double sum = weights[0];
    for (int j = 1; j <= channelCount; ++j) {
        const Channel& channel = ChannelAt(j);
        double w = 0.0;
        if (channel.kind == Kind::kOL) {
            const int zone = Zone(channel.code);
            // A channel whose code leads to the element's own zone adds no area, since that area
            // is already in weights[0]. Inflow channels keep 0 too; their share is set from their
            // area in InitChannelStorage.
            w = zone == tgZone ? 0.0 : relA[static_cast<std::size_t>(zone)];
        } else if (channel.kind == Kind::kSumtrib) {
            w = relA[static_cast<std::size_t>(Zone(channel.code))];
            for (int code : channel.codeList) w += relA[static_cast<std::size_t>(Zone(code))];
        }
        weights[static_cast<std::size_t>(j)] = w;
        sum += w;
    }
    for (int j = 0; j <= channelCount; ++j) {
        double& w = weights[static_cast<std::size_t>(j)];
        w = sum > 0.0 ? w / sum * f : 0.0;
    }
    relA[static_cast<std::size_t>(tgZone)] = sum;
    // The factor is kept beside the accumulated area because elements further down divide by it to
    // get the unscaled area share back.
    areas->fac[static_cast<std::size_t>(tgZone)] = f;
    // The element's outflow is runoff of the zone grid's area: converted
    // with another area it would gain or lose water, so the grid's area is
    // taken even when the control file's is within the 0.001 km2 it reports.
    const double gridArea = relA[0] * sum;
    if (relA[0] > 0.0 && Ae != gridArea) {
        // Both messages can appear together. Against a grid area of 100 km2, a value of 100.5
        // gives only the information, while 103 is also more than 1 % off and adds the warning.
        if (std::fabs(Ae - gridArea) > 0.001) {
            log << "INFO: Basin " << tgCode << ": area in contr.file: " << Ae << " <-> zone-grid "
                << gridArea << " (adjusted to the latter)"
                << "[end-entry]";
        }
        if (std::fabs(Ae - gridArea) > 0.01 * gridArea) {
            log << "WARNING: Basin " << tgCode << ": the area in the control file (AE = " << Ae
                << " km2) differs from the zone grid's (" << gridArea
                << " km2) by more than 1 %; the zone grid's area is used"
                << "[end-entry]";
        }
        Ae = gridArea;
        // The abstractions received the former area when they were set up, so they have to be told
        // the new one.
        for (int k = 1; k <= alCount; ++k)
            abstractions[static_cast<std::size_t>(k)].RescaleArea(Ae);
    }
}

// Words the heading of a channel's table by its kind. A group with first code 3 and list 4, 5
// reads "subbasins 3, 4 and 5".
std::string routingclass::ChannelTitle(int j) const {
    const Channel& channel = ChannelAt(j);
    char text[128];
    if (channel.kind == Kind::kOL) {
        std::snprintf(text, sizeof text,
                      "waterlevel-discharge-table for the channel of subbasin %d to the outlet of "
                      "subbasin %d",
                      channel.code, tgCode);
        return text;
    }
    if (channel.kind == Kind::kZL) {
        std::snprintf(text, sizeof text,
                      "waterlevel-discharge-table for the channel of inflow %d to the outlet of "
                      "subbasin %d",
                      channel.code, tgCode);
        return text;
    }
    std::snprintf(text, sizeof text, "waterlevel-discharge-table for the channel of subbasins %d",
                  channel.code);
    std::string title = text;
    const std::size_t m = channel.codeList.size();
    for (std::size_t i = 0; i + 1 < m; ++i) title += ", " + std::to_string(channel.codeList[i]);
    if (m > 0) title += " and " + std::to_string(channel.codeList[m - 1]);
    std::snprintf(text, sizeof text, " to the outlet of subbasin %d", tgCode);
    return title + text;
}

// Writes one text file per configured channel into the working directory. Inflow files carry the
// inflow number and the others the zone number rather than the code, padded to three digits, so
// zone 7 gives wq_table.007. A failed write is logged and the run goes on.
void routingclass::WriteWqTables() {
    for (int j = 1; j <= channelCount; ++j) {
        const Channel& channel = ChannelAt(j);
        if (!channel.configured) continue;
        char fileName[40];
        if (channel.kind == Kind::kZL)
            std::snprintf(fileName, sizeof fileName, "wq_tabZL.%.3d", channel.code);
        else
            std::snprintf(fileName, sizeof fileName, "wq_table.%.3d", Zone(channel.code));
        const std::string text = FormatWqTableFile(ChannelTitle(j), channel.params, channel.table);
        std::FILE* file = std::fopen(fileName, "wt");
        bool written =
            file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Buffered data may reach the disk only on closing, so a failed fclose counts as a failed
        // write.
        if (file != nullptr && std::fclose(file) != 0) written = false;
        if (!written) {
            log << "ERROR: error opening file " << fileName << " (check user rights or disk space)"
                << "[end-entry]";
        }
    }
}

void routingclass::SetOutputArrays(double** content1, double** content2) {
    reservoirContent1 = content1;
    reservoirContent2 = content2;
}

// The observed value of the current step for subbasin column `column`, in
// mm per step over the column's area; negative when there is none.
double routingclass::ObservedInflow(int column) const {
    if (observedFlag != 1 || column < 1 || column > zoneCount || obsColumn == nullptr ||
        observedWindow == nullptr || obsColumn[column] <= 0)
        return -1.0;
    const double value = observedWindow[kCurrentObservedRow][obsColumn[column]];
    // Negative values and NaN are returned as they are; the callers test for >= 0 and then fall
    // back on the computed flow.
    if (!(value >= 0.0) || !observedInDischarge) return value;
    // m3/s over the column's area relA[0] relA[c] / fac[c].
    const std::size_t c = static_cast<std::size_t>(column);
    const double area = areas->relA[0] * areas->relA[c] / areas->fac[c];
    return area > 0.0 ? value * dt / (16.6666667 * area) : 0.0;
}

// Creates the delay queues of one source column, one for the water and one per tracer, filled
// evenly with starting values. The memory belongs to this element, while the shared root array
// only borrows the pointers until ReleaseModule. The additional entry allows positions from 1.
double* routingclass::AllocateQueue(int column, int length, double fill) {
    for (int t = 0; t <= T; ++t) {
        try {
            queues.emplace_back(static_cast<std::size_t>(length) + 1,
                                t == 0 ? fill : stepValues[t][column]);
        } catch (const std::bad_alloc&) {
            log << "FATAL: error allocating memory for flow-arrays"
                << "[end-entry]";
            throw kRoutingAllocationFailure;
        }
        queueRoot[t][column] = queues.back().data();
    }
    return queueRoot[0][column];
}

// Binds the arrays shared between elements and creates the queues. The channel tables have to
// exist, as they give the queue lengths, and the pointers are stored first because AllocateQueue
// and ObservedInflow read them.
void routingclass::SetFlowArrays(double** S, double*** W, double*** root, double** window,
                                 const int* columns) {
    stepValues = S;
    subIntervalValues = W;
    queueRoot = root;
    observedWindow = window;
    obsColumn = columns;
    for (int z = 1; z <= zlCount; ++z) {
        const Inflow& entry = inflows[static_cast<std::size_t>(z)];
        const int j = olCount + sumtribCount + z;
        // The starting inflow is put into the step array before the queues are created, since
        // their fill is taken from there.
        S[0][zoneCount + entry.number] = ConvertToMm(entry.value, ChannelAt(j).params.A);
        for (int t = 1; t <= T && static_cast<std::size_t>(t) < entry.tracerValues.size(); ++t)
            S[t][zoneCount + entry.number] = entry.tracerValues[static_cast<std::size_t>(t)];
    }
    for (int j = 1; j <= channelCount; ++j) {
        Channel& channel = ChannelAt(j);
        // The kernel writes a block of nsub values behind the delay and then shifts the section
        // down by nsub, so the queue needs nsub positions beyond the table's E.
        const int length = channel.table.E + nsub;
        if (channel.kind == Kind::kSumtrib) {
            // The further columns of a group get queues of their own, but only the queue of the
            // first column is routed.
            for (int code : channel.codeList) AllocateQueue(Zone(code), length, S[0][Zone(code)]);
        }
        const int c = GetSourceColumn(j);
        const double observed = ObservedInflow(c);
        // An observed value takes precedence over the computed one here as in RouteChannel, so the
        // queue starts with the same kind of flow that later enters it.
        channel.queue = AllocateQueue(c, length, observed >= 0.0 ? observed : S[0][c]);
        channel.tracerQueues.assign(static_cast<std::size_t>(T) + 1, nullptr);
        for (int t = 1; t <= T; ++t) channel.tracerQueues[static_cast<std::size_t>(t)] = root[t][c];
    }
    // The last reservoir alone drives the mode-8 abstractions, so that
    // their water is taken and delivered once.
    if (spCount > 0) {
        std::vector<AL_class*> mode8;
        for (int k = 1; k <= alCount; ++k) {
            AL_class& a = abstractions[static_cast<std::size_t>(k)];
            if (a.GetMode() == kAbstractFromReservoir) mode8.push_back(&a);
        }
        reservoirs[static_cast<std::size_t>(spCount)].BindAbstractions(root, std::move(mode8));
    }
}

// Puts the channels into a steady starting state and derives the factors that relate their outflow
// to the element. It needs the channel parameters, the queues and the area shares, so it comes
// after SetChannelParams, SetFlowArrays and ComputeAreaShares.
void routingclass::InitChannelStorage() {
    const double elementArea = f != 0.0 ? Ae / f : 0.0;  // [km2]
    for (int j = 1; j <= channelCount; ++j) {
        Channel& channel = ChannelAt(j);
        if (!channel.configured || channel.queue == nullptr) {
            log << "FATAL: routing: channel " << j << " of TG " << tgCode
                << " has no channel values"
                << "[end-entry]";
            throw kControlFileFailure;
        }
        const int c = GetSourceColumn(j);
        InitChannelState(channel.table, channel.state, stepValues[0][c]);
        for (int t = 1; t <= T; ++t)
            for (int s = 1; s <= channel.state.P; ++s)
                for (int k = 1; k <= nsub; ++k)
                    channel.state.TracerRoute(t, s, k) = stepValues[t][c];
        if (channel.kind == Kind::kOL) {
            // The source column already carries the upstream element's factor, so it is divided
            // out before the element's own weight applies.
            channel.outFactor =
                weights[static_cast<std::size_t>(j)] / areas->fac[static_cast<std::size_t>(c)];
        } else if (channel.kind == Kind::kSumtrib) {
            double share = 0.0;
            for (int code : channel.codeList) {
                const std::size_t zone = static_cast<std::size_t>(Zone(code));
                share += areas->relA[zone] / areas->fac[zone];
            }
            const std::size_t first = static_cast<std::size_t>(c);
            // The first code is not in the list, so its area is added apart. The group's unscaled
            // area is then set against the element's accumulated area.
            share += areas->relA[first] / areas->fac[first];
            channel.outFactor = f / areas->relA[static_cast<std::size_t>(tgZone)] * share;
        } else {
            // With A = 36 km2, Ae = 72 km2 and f = 1 the factor is 0.5: 1 mm over the inflow's
            // area is 0.5 mm over the element's.
            channel.outFactor = Ae > 0.0 ? channel.params.A / Ae * f : 0.0;
        }
        // mm over km2 is 1000 m3; one sub-interval value is 1/nsub of a step.
        channel.volumeFactor = channel.outFactor * elementArea * 1000.0 / nsub;
    }
}

// Brings the source column of channel j into mm, copies it to `inflow` and lets the kernel replace
// it there by the channel's outflow, which AddChannelOutflow picks up. `count` decides only
// whether the step enters the totals; the channel state advances in either case.
void routingclass::RouteChannel(int j, bool count) {
    Channel& channel = ChannelAt(j);
    double** S = stepValues;
    double*** W = subIntervalValues;
    const int c = GetSourceColumn(j);
    if (channel.kind == Kind::kZL &&
        inflows[static_cast<std::size_t>(InflowIndex(j))].mode == kInflowIntern) {
        // The column holds m3/s until here.
        for (int k = 1; k <= nsub; ++k) W[0][k][c] = ConvertToMm(W[0][k][c], channel.params.A);
        for (int t = 0; t <= T; ++t) S[t][c] = W[t][1][c];
    } else if (channel.kind == Kind::kSumtrib) {
        // Area-weighted mean of the group, written into the first code's
        // column; the tracers weighted by area and flow.
        for (int k = 1; k <= nsub; ++k) {
            const std::size_t first = static_cast<std::size_t>(c);
            double weight = areas->relA[first] / areas->fac[first];
            // The tracers come before the water, because their weights need the first column's own
            // flow, which the water mean overwrites below. With areas 2 and 1, flows 3 and 6 and
            // concentrations 10 and 40, the mixture is (60 + 240) / 12 = 25 and the flow (6 + 6) /
            // 3 = 4.
            for (int t = 1; t <= T; ++t) {
                double water = weight * W[0][k][c];
                double sum = water * W[t][k][c];
                for (int code : channel.codeList) {
                    const std::size_t zone = static_cast<std::size_t>(Zone(code));
                    const double w = areas->relA[zone] / areas->fac[zone] * W[0][k][zone];
                    sum += w * W[t][k][zone];
                    water += w;
                }
                W[t][k][c] = water > 0.0 ? sum / water : 0.0;
            }
            double sum = weight * W[0][k][c];
            for (int code : channel.codeList) {
                const int zone = Zone(code);
                const double w = areas->relA[static_cast<std::size_t>(zone)] /
                                 areas->fac[static_cast<std::size_t>(zone)];
                sum += w * W[0][k][zone];
                weight += w;
            }
            W[0][k][c] = weight > 0.0 ? sum / weight : 0.0;
        }
    }
    double* flow = inflow[0].data();
    const double observed = ObservedInflow(c);
    // One observed value stands for the whole step and replaces the computed flow in all
    // sub-intervals; the tracers keep their computed concentrations.
    for (int k = 1; k <= nsub; ++k) flow[k] = observed >= 0.0 ? observed : W[0][k][c];
    for (int t = 1; t <= T; ++t)
        for (int k = 1; k <= nsub; ++k) inflow[t][static_cast<std::size_t>(k)] = W[t][k][c];
    // The input is summed before the kernel call, as the call overwrites the same array with the
    // outflow.
    double input = 0.0;
    for (int k = 1; k <= nsub; ++k) input += flow[k];
    const ChannelTracers tracers{T, channel.tracerQueues.data(), inflowRows.data(),
                                 decayPerSubInterval.data()};
    const double booked = RouteChannelStep(channel.table, channel.params.fh, channel.params.fv,
                                           channel.state, channel.queue, flow, tracers);
    if (count) {
        double output = 0.0;
        for (int k = 1; k <= nsub; ++k) output += flow[k];
        totals.input += input * channel.volumeFactor;
        totals.output += output * channel.volumeFactor;
        totals.booked += booked * channel.volumeFactor;
    }
}

// Adds the outflow left in `inflow` by RouteChannel to the element's sums, so it has to follow
// directly, before the next channel reuses that buffer.
void routingclass::AddChannelOutflow(int j) {
    const double factor = ChannelAt(j).outFactor;
    // The concentrations are mixed while own[0] still holds the water without this channel; adding
    // the water first would count it twice in the weights. Own water 3 at 10 and channel water 1
    // at 50 give (30 + 50) / 4 = 20.
    for (int t = 1; t <= T; ++t) {
        for (int k = 1; k <= nsub; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            own[t][i] = MixConcentration(own[t][i], inflow[t][i], own[0][i], inflow[0][i] * factor);
        }
    }
    for (int k = 1; k <= nsub; ++k) own[0][static_cast<std::size_t>(k)] += inflow[0][k] * factor;
}

// Runs one step for the element and returns the number of its reservoirs. Upstream elements have
// to be routed before, because their columns are read here. Without bound arrays or a zone column
// nothing is changed.
int routingclass::Route(long year, long month, long day, long hour) {
    if (stepValues == nullptr || tgZone <= 0) return spCount;
    double** S = stepValues;
    double*** W = subIntervalValues;
    // The totals count the run's steps, not the initial passes.
    const bool count = year != 0;
    if (count && !totalsStarted) {
        totalsStarted = true;
        // Taken before the first counted step is routed, so the storage change covers the same
        // steps as the summed input and output.
        totals.storageStart = ChannelStorageVolume();
    }
    std::vector<double>& out = own[0];
    // The water is scaled by the element's own area share; the concentrations below are copied
    // unscaled, as they do not depend on the amount.
    for (int k = 1; k <= nsub; ++k) out[static_cast<std::size_t>(k)] = W[0][k][tgZone] * weights[0];
    for (int t = 1; t <= T; ++t)
        for (int k = 1; k <= nsub; ++k) own[t][static_cast<std::size_t>(k)] = W[t][k][tgZone];
    for (int j = 1; j <= channelCount; ++j) {
        RouteChannel(j, count);
        AddChannelOutflow(j);
    }
    // Entry 0 is free for the sum over the sub-intervals, which serves the step mean and the
    // tracer weights below.
    out[0] = 0.0;
    for (int k = 1; k <= nsub; ++k) {
        W[0][k][tgZone] = out[static_cast<std::size_t>(k)];
        out[0] += out[static_cast<std::size_t>(k)];
    }
    // The step value is the mean of the sub-intervals: 2, 4, 0 and 2 add up to 8 and give 2.
    S[0][tgZone] = out[0] / nsub;
    // The step's concentration of each tracer: its sub-intervals weighted by their water.
    for (int t = 1; t <= T; ++t) {
        std::vector<double>& c = own[t];
        c[0] = 0.0;
        for (int k = 1; k <= nsub; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            W[t][k][tgZone] = c[i];
            // Without water in the step the concentration stays 0, which also avoids a division by
            // zero.
            if (out[0] > 0.0) c[0] += c[i] * out[i] / out[0];
        }
        S[t][tgZone] = c[0];
    }
    // By now the element's column holds the routed result for both the step and the sub-intervals,
    // and the calls from here on come after it in this order.
    RouteAbstractions(year, month, day, hour);
    RouteReservoirs(year, month, day, hour);
    if (riverflowTable != nullptr) FillRiverflowTable();
    return spCount;
}

// Adds up the water held in the channels in m3. Channels without a queue are left out, so the sum
// can also be taken before SetFlowArrays.
double routingclass::ChannelStorageVolume() const {
    double volume = 0.0;
    for (int j = 1; j <= channelCount; ++j) {
        const Channel& channel = ChannelAt(j);
        if (channel.queue == nullptr) continue;
        volume += ChannelStorage(channel.table, channel.params.fh, channel.params.fv, channel.state,
                                 channel.queue) *
                  channel.volumeFactor;
    }
    return volume;
}

RoutingTotals routingclass::GetTotals() const {
    RoutingTotals result = totals;
    result.storage = ChannelStorageVolume();
    // Before the first counted step there is no start value, so the present storage is used and
    // the change comes out as 0.
    if (!totalsStarted) result.storageStart = result.storage;
    return result;
}

// Logs the water balance, withdraws the shared pointers and frees the element's memory. The
// balance comes first because the storage is computed from the channels and queues cleared further
// down.
void routingclass::ReleaseModule() {
    if (totalsStarted && channelCount > 0) {
        const RoutingTotals t = GetTotals();
        // The figures satisfy input = output + storage change - booked up to rounding, for example
        // 1000 = 950 + 60 - 10.
        log << "INFO: routing TG " << tgCode << ": channel input " << t.input
            << " m3, channel output " << t.output << " m3, storage change "
            << t.storage - t.storageStart << " m3, booked by delay and flood-share changes "
            << t.booked << " m3"
            << "[end-entry]";
    }
    log << " free memory TG " << tgCode;
    for (int j = 1; j <= channelCount; ++j) {
        const Channel& channel = ChannelAt(j);
        if (channel.kind == Kind::kZL) {
            log << ", (only ZL's)";
            continue;
        }
        log << ", OL " << j << " (Subb. " << channel.code;
        for (int code : channel.codeList) log << ", " << code;
        log << ")";
    }
    log << ", --> ZLs...";
    for (int z = 1; z <= zlCount; ++z)
        log << " " << inflows[static_cast<std::size_t>(z)].number << ",";
    log << ", --> ALs...";
    for (int k = 1; k <= alCount; ++k)
        log << " " << abstractions[static_cast<std::size_t>(k)].GetNumber() << ",";
    log << ", --> SPs...";
    for (int k = 1; k <= spCount; ++k)
        log << " " << reservoirs[static_cast<std::size_t>(k)].GetNumber() << " ";
    FlushBuffers();
    log << " Rest...";
    // The borrowed pointers are reset while the channels still exist to name their columns, and
    // before the queues are freed, so the shared array keeps no pointer to released memory.
    if (queueRoot != nullptr) {
        for (int j = 1; j <= channelCount; ++j) {
            const Channel& channel = ChannelAt(j);
            for (int code : channel.codeList)
                for (int t = 0; t <= T; ++t) queueRoot[t][Zone(code)] = nullptr;
            for (int t = 0; t <= T; ++t) queueRoot[t][GetSourceColumn(j)] = nullptr;
        }
    }
    queues.clear();
    for (Inflow& entry : inflows) entry.reader.reset();
    channels.clear();
    // With the count at 0 later loops over the channels do nothing, and CheckChannel refuses any
    // channel number.
    channelCount = 0;
    log << " ok"
        << "[end-entry]";
    modelobject::ReleaseModule();
}
