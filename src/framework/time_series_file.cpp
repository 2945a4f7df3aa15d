/*
 * Reads a table of dated rows chunk by chunk through a cursor. Open counts the header lines, takes
 * the number of values from the first data line, sizes the chunk and loads it; Advance then steps
 * the cursor and has LoadChunk fetch what follows. The file is reopened for each load, and
 * nextPosition carries the place to go on from one load to the next. The state decides whether a
 * further load is allowed.
 */
#include "framework/time_series_file.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <istream>

namespace {

// The range from tab to carriage return includes the latter, so the line ends of a Windows file,
// kept by the binary open, count as blanks.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Skips white space (line ends included); false at the end of the file.
bool SkipSpace(std::istream& in) {
    // Peeking leaves the first non-blank character unread, which lets LoadChunk take tellg() as
    // the start of the next data line.
    int c = in.peek();
    while (c != std::char_traits<char>::eof() && IsSpace(c)) {
        in.get();
        c = in.peek();
    }
    return c != std::char_traits<char>::eof();
}

// The whitespace-separated words of a line.
void SplitWords(const std::string& line, std::vector<std::string_view>& words) {
    // The words are views into the line and hold only while it is unchanged.
    words.clear();
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && IsSpace(line[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && !IsSpace(line[pos])) ++pos;
        if (pos > start) words.emplace_back(line.data() + start, pos - start);
    }
}

// A leading '+' is accepted as the stream extraction accepts it.
std::string_view WithoutPlus(std::string_view word) {
    // "+5" becomes "5", while "+-5" and a lone "+" keep the sign and are then refused by
    // from_chars.
    if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
    return word;
}

bool ParseWhole(std::string_view word, long& value) {
    word = WithoutPlus(word);
    // The word has to be used up entirely, so "12.5" is no whole number here; a value beyond the
    // range of long fails too.
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

bool ParseWhole(std::string_view word, double& value) {
    word = WithoutPlus(word);
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

}  // namespace

TimeSeriesFile::TimeSeriesFile(const std::string& name, int unused, unsigned long budget) {
    Open(name, unused, budget);
}

bool TimeSeriesFile::ParseRecord(const std::string& line, TimeSeriesRecord& record) const {
    std::vector<std::string_view> words;
    SplitWords(line, words);
    if (words.size() != static_cast<std::size_t>(4 + valuesPerRecord)) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!ParseWhole(words[i], record.date[i])) return false;
    }
    record.values.resize(static_cast<std::size_t>(valuesPerRecord));
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        if (!ParseWhole(words[4 + i], record.values[i])) return false;
    }
    return true;
}

void TimeSeriesFile::ReadFirstDataLine(std::istream& in) {
    if (!std::getline(in, lineBuffer)) throw kTimeSeriesFirstLineFailure;
    std::vector<std::string_view> words;
    SplitWords(lineBuffer, words);
    if (words.size() < 4) throw kTimeSeriesFirstLineFailure;
    long date = 0;
    double value = 0.0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool ok = i < 4 ? ParseWhole(words[i], date) : ParseWhole(words[i], value);
        if (!ok) throw kTimeSeriesFirstLineFailure;
    }
    // A line of six words, say, fixes two values per record for the whole file; ParseRecord
    // refuses lines with another count.
    valuesPerRecord = static_cast<long>(words.size()) - 4;
}

int TimeSeriesFile::Open(const std::string& name, int unused, unsigned long budget) {
    if (state != kTimeSeriesNew) return state;
    fileName = name;
    creatorValue = unused;
    byteBudget = budget;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        state = kTimeSeriesCannotOpen;
        return state;
    }
    // Header lines: every line up to the first one beginning with a digit.
    headerLines = 0;
    // The first character alone decides, so an empty or indented line here counts as a header. At
    // the end of the file peek gives no digit, and the loop ends with the read error.
    for (int c = in.peek(); !IsDigit(c); c = in.peek()) {
        if (c == std::char_traits<char>::eof() || !std::getline(in, lineBuffer)) {
            state = kTimeSeriesReadError;
            return state;
        }
        ++headerLines;
    }
    const std::streamoff firstData = in.tellg();
    if (!in || firstData < 0) throw kTimeSeriesStreamFailure;
    nextPosition = static_cast<long>(firstData);
    ReadFirstDataLine(in);
    in.clear();
    in.seekg(0, std::ios::end);
    fileSize = static_cast<long>(in.tellg());
    in.close();

    // No fewer than one record, so a record larger than the budget is still
    // read, and no more than the file can hold (a data line has at least 7
    // characters and a line end).
    const unsigned long recordBytes =
        static_cast<unsigned long>(valuesPerRecord) * sizeof(double) + kRecordOverhead;
    const unsigned long fileBound = static_cast<unsigned long>(fileSize) / 8 + 1;
    // With three values a record takes 3 x 8 + 16 = 40 bytes: a budget of 1000 allows 25 records,
    // but a file of 80 bytes cuts that to 80 / 8 + 1 = 11.
    capacity = static_cast<long>(std::clamp(byteBudget / recordBytes, 1ul, fileBound));
    records.assign(static_cast<std::size_t>(capacity), TimeSeriesRecord{});
    chunkSize = capacity;
    state = kTimeSeriesMoreData;
    LoadChunk();
    return state;
}

void TimeSeriesFile::LoadChunk() {
    cursor = 0;
    chunkSize = 0;
    if (records.size() != static_cast<std::size_t>(capacity))
        records.assign(static_cast<std::size_t>(capacity), TimeSeriesRecord{});
    std::ifstream in(fileName, std::ios::binary);
    if (in) in.seekg(nextPosition);
    if (!in) {
        // The file went away or shrank: more loads could never succeed.
        state = kTimeSeriesReadError;
        return;
    }
    long count = 0;
    bool atEnd = false;
    while (count < capacity) {
        if (!SkipSpace(in)) {
            atEnd = true;
            break;
        }
        std::getline(in, lineBuffer);
        // A bad line ends the chunk but keeps the records before it: if the fourth line fails,
        // records 0 to 2 stay readable in the read-error state.
        if (!ParseRecord(lineBuffer, records[static_cast<std::size_t>(count)])) {
            chunkSize = count;
            state = kTimeSeriesReadError;
            return;
        }
        ++count;
    }
    // Looking past a full chunk tells whether anything follows, so that no
    // load ever yields an empty chunk.
    if (!atEnd) atEnd = !SkipSpace(in);
    chunkSize = count;
    state = atEnd ? kTimeSeriesEndInChunk : kTimeSeriesMoreData;
    nextPosition = atEnd ? fileSize : static_cast<long>(in.tellg());
}

void TimeSeriesFile::ReloadChunk() {
    // In state 2 nextPosition is the file's end, and a load would replace the records with an
    // empty chunk.
    if (state == kTimeSeriesMoreData) LoadChunk();
}

long TimeSeriesFile::Advance() {
    // A cursor of -1 moves to record 0 here, so SetPosition(-1) followed by Advance starts the
    // chunk again.
    if (cursor < chunkSize - 1) {
        ++cursor;
        return chunkSize - 1;
    }
    if (state == kTimeSeriesMoreData) {
        LoadChunk();
        return 0;
    }
    // A read error stays visible; it is not turned into the end of the data.
    if (state != kTimeSeriesReadError) state = kTimeSeriesPastEnd;
    return chunkSize - 1;
}

void TimeSeriesFile::SetPosition(long position) {
    // Both limits lie off the records, where GetDate gives zeros and GetValue -9999. A position
    // outside them is ignored, not moved to the nearest limit.
    if (position >= -1 && position <= chunkSize) cursor = position;
}

void TimeSeriesFile::MovePosition(long offset) { SetPosition(cursor + offset); }

void TimeSeriesFile::GetDate(int& a, int& b, int& c, int& d) const {
    if (cursor < 0 || cursor >= chunkSize) {
        a = b = c = d = 0;
        return;
    }
    const auto& date = records[static_cast<std::size_t>(cursor)].date;
    a = static_cast<int>(date[0]);
    b = static_cast<int>(date[1]);
    c = static_cast<int>(date[2]);
    d = static_cast<int>(date[3]);
}

double TimeSeriesFile::GetValue(long column) const {
    if (column < 0 || column >= valuesPerRecord || cursor < 0 || cursor >= chunkSize)
        return -9999.0;
    return records[static_cast<std::size_t>(cursor)].values[static_cast<std::size_t>(column)];
}

void TimeSeriesFile::ReleaseBuffers() {
    std::string().swap(lineBuffer);
    std::vector<TimeSeriesRecord>().swap(records);
    // No current record is left, but the state stays: in state 1 the next Advance loads the
    // following chunk and allocates the records anew.
    chunkSize = 0;
    cursor = -1;
}
