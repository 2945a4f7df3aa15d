// The routing's section of the storage content file: per element the delay
// queues, route states, flood shares and fill marks of its channels and the
// state of its reservoirs, read back in the same order on a warm start.
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/storage_file.h"
#include "routing/abfluss.h"
#include "routing/routingclass.h"

namespace {

// Thrown as a plain int when the file can't be opened. The code below it covers a file that opens
// but lacks the section, doesn't match the routing description or holds a negative state.
constexpr int kStorageOpenFailure = 64;
constexpr int kStorageContentFailure = 71;

// Queues count from 1, so entry 0 is not stored. The line breaks after every tenth value: a length
// of 12 leaves the second line open with two values, while a length of 20 already ends on a fresh
// line, and a newline added by the caller then leaves an empty one.
void AppendQueue(std::string& out, const double* queue, int length) {
    for (int p = 1; p <= length; ++p) {
        AppendStorageValue(out, queue[p]);
        out += ' ';
        if (p % 10 == 0) out += '\n';
    }
}

}  // namespace

// --- Element -----------------------------------------------------------------

void routingclass::AppendSubChannelLines(std::string& out, int j, int local) const {
    // Writes three labelled lines per sub-channel, in the order ReadSubChannelLines expects. The
    // argument `local` appears only in the labels: for inflows it restarts at 1 while j counts on
    // past the tributaries. With 3 kOL and 1 kSumtrib channels, the second inflow is channel 6 but
    // is labelled 2.
    const Channel& channel = ChannelAt(j);
    const ChannelState& state = channel.state;
    const std::string l = std::to_string(local);
    for (int s = 1; s <= state.P; ++s) {
        const std::string sub = std::to_string(s);
        for (int k = 1; k <= nsub; ++k) {
            AppendStorageValue(out, state.Route(s, k));
            out += ' ';
        }
        // The reader looks for the text "(wqtab[" straight after the nsub values to prove that the
        // count was right, so this label is part of the format and not just a remark.
        out += " (wqtab[local tributary " + l + "].Qaus[subchannel " + sub + "][1.." +
               std::to_string(nsub) + "])\n";
        AppendStorageValue(out, state.rp[static_cast<std::size_t>(s)]);
        out += " (wqtab[local tributary " + l + "].qvzuq[subchannel " + sub + "])\n";
        // The queue fill mark and the volume account carry a step into the next too.
        out += std::to_string(state.last[static_cast<std::size_t>(s)]) + ' ';
        AppendStorageValue(out, state.acc[static_cast<std::size_t>(s)]);
        out += " (wqtab[local tributary " + l + "].fill[subchannel " + sub + "])\n";
    }
}

// Nothing but order and counts separates the parts of an element, so each loop here needs its
// exact counterpart in ReadStorageState. A change to one side alone makes the read fail or shift.
void routingclass::WriteStorageState(std::string& out) const {
    out += std::to_string(tgCode) + " (routing subbasin with tributaries";
    for (int j = 1; j <= olCount; ++j) out += ' ' + std::to_string(ChannelAt(j).code);
    out += '\n';
    for (int j = 1; j <= olCount + sumtribCount; ++j) {
        const Channel& channel = ChannelAt(j);
        const int length = channel.table.E + nsub;
        std::vector<int> columns;
        if (channel.kind == Kind::kSumtrib) {
            for (int code : channel.codeList) columns.push_back(Zone(code));
        }
        // A kSumtrib channel keeps one queue per listed code and its own source column comes last;
        // a kOL channel has the source column alone.
        columns.push_back(GetSourceColumn(j));
        for (int c : columns) {
            for (int t = 0; t <= T; ++t) {
                out += std::to_string(t) + ' ' + std::to_string(c) +
                       " (tracer/flow index and tributary subbasin)\n";
                AppendQueue(out, queueRoot[t][c], length);
                out += '\n';
            }
            // The sub-channel state belongs to the channel, not to the column. A kSumtrib channel
            // with two listed codes therefore writes the same block three times, and the reader
            // takes in each repeat over the one before.
            AppendSubChannelLines(out, j, j);
        }
    }
    for (int z = 1; z <= zlCount; ++z) {
        const int j = olCount + sumtribCount + z;
        const int c = GetSourceColumn(j);
        // No newline is written between the tracers of an inflow. With a queue of 12 values the
        // index line of the next tracer starts right behind the twelfth value, and only the last
        // queue is closed by a newline. ReadQueueColumn allows for this.
        for (int t = 0; t <= T; ++t) {
            out += std::to_string(t) + ' ' + std::to_string(c) +
                   " (tracer/flow index and external inflow)\n";
            AppendQueue(out, queueRoot[t][c], ChannelAt(j).table.E + nsub);
        }
        out += '\n';
        AppendSubChannelLines(out, j, z);
    }
    out += std::to_string(spCount) + " (number of reservoirs)\n";
    for (int m = 1; m <= spCount; ++m) {
        const SP_class& reservoir = reservoirs[static_cast<std::size_t>(m)];
        for (int t = 0; t < reservoir.GetStateCount(); ++t) {
            AppendStorageValue(out, reservoir.GetState(t));
            out += ' ';
        }
        out += " (reservoir " + std::to_string(m) + ")\n";
    }
    out += "\n\n";
}

std::string routingclass::ChannelName(int j) const {
    const Channel& channel = ChannelAt(j);
    std::string text = "channel " + std::to_string(j) + " (";
    switch (channel.kind) {
        case Kind::kOL:
            text += "OL " + std::to_string(channel.code);
            break;
        case Kind::kSumtrib:
            text += "SUMTRIB " + std::to_string(channel.code);
            for (int listed : channel.codeList) text += '&' + std::to_string(listed);
            break;
        case Kind::kZL:
            text += "ZL " + std::to_string(channel.code);
            break;
    }
    return text + ")";
}

// Logs the place first, then what the routing description expected there, and always throws.
// Callers rely on this and carry on without testing a result. Pass j = 0 for data that belongs to
// no channel, since channels count from 1.
void routingclass::StorageReadFailure(const char* what, const std::string& path, int position,
                                      int j, const std::string& detail) {
    log << "FATAL: error reading " << what << " in file " << path << " (position " << position
        << ")"
        << "[end-entry]";
    log << "FATAL: the routing section of " << path << " does not fit the routing description "
        << "of TG " << tgCode << (j > 0 ? ", " + ChannelName(j) : std::string()) << ": " << detail
        << "[end-entry]";
    throw kStorageContentFailure;
}

// The counterpart for a value that was readable but lies below 0: the layout fits, so the message
// shows the value instead of an expected length. It never returns either.
void routingclass::NegativeStateFailure(const char* what, const std::string& path, int position,
                                        int j, double value) {
    log << "FATAL: error reading " << what << " in file " << path << " (position " << position
        << "): TG " << tgCode << (j > 0 ? ", " + ChannelName(j) : std::string()) << " holds "
        << value << ", a flow or volume below 0"
        << "[end-entry]";
    throw kStorageContentFailure;
}

// Overwrites the live state of channel j directly. `position` still names the last line before the
// block on entry, so the three lines of a sub-channel are reported as +1, +2 and +3.
void routingclass::ReadSubChannelLines(StorageFileReader& reader, const std::string& path, int j,
                                       int& position) {
    ChannelState& state = ChannelAt(j).state;
    const std::string routeValues = "sub-channel route states of " + std::to_string(nsub) +
                                    " values each, for " + std::to_string(state.P) +
                                    " sub-channels";
    for (int s = 1; s <= state.P; ++s) {
        for (int k = 1; k <= nsub; ++k) {
            double& route = state.Route(s, k);
            if (!reader.ReadDouble(route))
                StorageReadFailure("route state", path, position + 1, j, routeValues);
            if (route < 0.0) NegativeStateFailure("route state", path, position + 1, j, route);
        }
        // A queue or route of another length leaves a value or the label here.
        if (reader.RestOfLine().rfind("(wqtab[", 0) != 0)
            StorageReadFailure("route state", path, position + 1, j, routeValues);
        reader.SkipLine();
        if (!reader.ReadDouble(state.rp[static_cast<std::size_t>(s)]))
            StorageReadFailure("flood share", path, position + 2, j, routeValues);
        reader.SkipLine();
        if (!reader.ReadInt(state.last[static_cast<std::size_t>(s)]) ||
            !reader.ReadDouble(state.acc[static_cast<std::size_t>(s)]))
            StorageReadFailure("queue fill mark", path, position + 3, j, routeValues);
        reader.SkipLine();
        // A fill mark outside the queue would make the next step read past it.
        const int mark = state.last[static_cast<std::size_t>(s)];
        // Each sub-channel owns a section of Lq queue entries, and its mark starts nsub entries
        // into it. With nsub = 4, Lq = 9 and E = 72, the first sub-channel may hold marks 4 to 76
        // and the third, with base 18, marks 22 to 76.
        const int base = (s - 1) * ChannelAt(j).table.Lq;
        if (mark < base + nsub || mark > ChannelAt(j).table.E + nsub)
            StorageReadFailure("queue fill mark", path, position + 3, j,
                               "a queue fill mark between " + std::to_string(base + nsub) +
                                   " and " + std::to_string(ChannelAt(j).table.E + nsub));
        position += 3;
    }
}

// Reads the queues of all tracers for one column. The index line before each queue is compared
// with the expected t and c, so a shifted or reordered file stops here before its numbers reach
// the wrong queue.
void routingclass::ReadQueueColumn(StorageFileReader& reader, const std::string& path, int j, int c,
                                   int length, int& position) {
    const std::string queueLength = "a translation queue of " + std::to_string(length) +
                                    " values for column " + std::to_string(c);
    for (int t = 0; t <= T; ++t) {
        ++position;
        int tracer = 0;
        int column = 0;
        if (!reader.ReadInt(tracer) || tracer != t)
            StorageReadFailure("tracer code", path, position, j,
                               "the tracer or flow index " + std::to_string(t));
        if (!reader.ReadInt(column) || column != c)
            StorageReadFailure("tributary index", path, position, j,
                               "the tributary or inflow column " + std::to_string(c));
        reader.SkipLine();
        double* queue = queueRoot[t][c];
        for (int p = 1; p <= length; ++p) {
            if (!reader.ReadDouble(queue[p]))
                StorageReadFailure("queue value", path, position, j, queueLength);
            if (queue[p] < 0.0) NegativeStateFailure("queue value", path, position, j, queue[p]);
        }
        // The queue ends its line, and every line after it carries a label:
        // a value left over means a queue longer than the channel's. (The
        // queues of an inflow's tracers follow one another on a line.)
        const bool lastOnLine = c <= zoneCount || t == T;
        // Both tests are needed. If 15 values are stored for a queue of 12, the line has not ended
        // after the twelfth. If 20 are stored for a queue of 10, the line does end after the
        // tenth, and only the missing '(' in the next filled line shows the surplus.
        if (lastOnLine &&
            (!reader.AtLineEnd() || reader.NextFilledLine().find('(') == std::string_view::npos))
            StorageReadFailure("queue value", path, position, j, queueLength);
    }
}

// Restores in place and without rollback: a failure throws after earlier values have already been
// overwritten, so the element can't be used after an exception. Queue lengths come from the
// channel tables, which must be built before this call.
void routingclass::ReadStorageState(StorageFileReader& reader, const std::string& path) {
    int position = 1;
    int code = 0;
    // Only the subbasin code is compared; the tributary codes behind it on the line are skipped.
    if (!reader.ReadInt(code) || code != tgCode)
        StorageReadFailure(
            "subbasin code", path, 1, 0,
            "its section must begin with the subbasin code " + std::to_string(tgCode));
    reader.SkipLine();
    for (int j = 1; j <= olCount + sumtribCount; ++j) {
        Channel& channel = ChannelAt(j);
        const int length = channel.table.E + nsub;
        std::vector<int> columns;
        if (channel.kind == Kind::kSumtrib) {
            for (int listed : channel.codeList) columns.push_back(Zone(listed));
        }
        columns.push_back(GetSourceColumn(j));
        for (int c : columns) {
            ReadQueueColumn(reader, path, j, c, length, position);
            // Leaves the line of the last queue value, so that the route states start on a line of
            // their own.
            reader.SkipLine();
            ReadSubChannelLines(reader, path, j, position);
        }
    }
    for (int z = 1; z <= zlCount; ++z) {
        const int j = olCount + sumtribCount + z;
        ReadQueueColumn(reader, path, j, GetSourceColumn(j), ChannelAt(j).table.E + nsub, position);
        reader.SkipLine();
        ReadSubChannelLines(reader, path, j, position);
    }
    int storedCount = 0;
    // The count is compared before any reservoir is read, because the number in the label behind
    // each reservoir's values is skipped and can't reveal a mismatch.
    if (!reader.ReadInt(storedCount) || storedCount != spCount) {
        log << "FATAL: error reading reservoir code in file " << path << " (position "
            << position + 1 << ")"
            << "[end-entry]";
        throw kStorageContentFailure;
    }
    reader.SkipLine();
    for (int m = 1; m <= spCount; ++m) {
        ++position;
        SP_class& reservoir = reservoirs[static_cast<std::size_t>(m)];
        for (int t = 0; t < reservoir.GetStateCount(); ++t) {
            double value = 0.0;
            if (!reader.ReadDouble(value))
                StorageReadFailure("reservoir state", path, position, 0,
                                   "reservoir " + std::to_string(m) + " with " +
                                       std::to_string(reservoir.GetStateCount()) + " values");
            // Tested before SetState, so a negative value never reaches the reservoir.
            if (value < 0.0) NegativeStateFailure("reservoir state", path, position, 0, value);
            reservoir.SetState(t, value);
        }
        reader.SkipLine();
        // The lake level and area follow the restored volume.
        reservoir.SetLakeLevel(reservoir.GetVolume());
    }
}

// --- Module ------------------------------------------------------------------

void abflussmodellklasse::StorageMismatchError(const std::string& label, double control,
                                               double stored) {
    // Logs the pair of differing values and ends in a throw, with a code of its own apart from the
    // two read codes.
    LogStorageMismatch(log, "", label, control, stored);
    throw kRoutingStorageMismatch;
}

// Keeps the name for WriteStorageSection even if nothing is read. A null name means no read, and a
// default file name when writing.
void abflussmodellklasse::ReadStorageSection(const char* fileName, int readMode) {
    if (fileName == nullptr) {
        storageNameGiven = false;
        return;
    }
    storageNameGiven = true;
    storageFileName = fileName;
    // These modes return after the name is stored, so the elements keep the state they have.
    if (readMode == 0 || readMode == 2 || readMode == 4) return;
    std::string path = storageFileName;
    PrefixDirectory(inputDirectory, path);
    StorageFileReader reader;
    if (!reader.Open(path)) {
        log << "FATAL: error opening storage content file " << path << "[end-entry]";
        throw kStorageOpenFailure;
    }
    if (!reader.FindSection("routing_model")) {
        log << "FATAL: error looking for the section "
            << "routing_model"
            << " in " << path << "[end-entry]";
        throw kStorageContentFailure;
    }
    // One reader runs through the whole section and each element starts where the last one
    // stopped, so the elements must stand in the order in which they were written.
    for (const auto& element : elements) element->ReadStorageState(reader, path);
}

// Collects the section in one string before the file is touched. Unlike the read, a failure
// doesn't throw: it is logged and kept in storageWrite. The path is built on the output directory,
// while reading uses the input directory.
void abflussmodellklasse::WriteStorageSection() {
    std::string path = storageNameGiven ? storageFileName : std::string("storage.ftz");
    PrefixDirectory(outputDirectory, path);
    std::string text = "[routing_model]\n";
    for (const auto& element : elements) element->WriteStorageState(text);
    text += '\n';
    if (WriteStorageText(path, text, storageAppend)) {
        storageWrite = StorageWrite::kWritten;
        return;
    }
    storageWrite = StorageWrite::kFailed;
    if (storageNameGiven) {
        // The escape \xB4 takes in as many hex digits as follow; it ends correctly here because
        // 't' is not one.
        log << "FATAL: couldn\xB4t open file \"" << path
            << "\" \n(model version doesn\xB4t support this feature or write access error)"
            << "[end-entry]";
    } else {
        log << "FATAL: couldn\xB4t open file " << path
            << " \n(no filename was given or model version \ndoesn\xB4t support this feature or "
               "the current user has no write access)"
            << "[end-entry]";
    }
}
