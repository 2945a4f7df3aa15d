/*
 * Serves words, numbers and lines from one character buffer that holds either a whole text or a
 * moving window of a file. The item reads skip white space, have CompleteWord bring the whole word
 * into the buffer, convert from it and advance pos only by what they used. Refill alone touches
 * the file: it drops the text before pos and appends more, so pointers into the buffer must be
 * taken after it has run. Offset stays right because bufferOffset and pos change together.
 */
#include "meteo/meteo_text_reader.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

MeteoTextReader::MeteoTextReader(std::FILE* f, long offset)
    : file(f), buffer(kChunkSize), bufferOffset(offset) {}

// The text is copied, so the caller's string may go away; fileEnded is set from the start, which
// makes Refill refuse at once.
MeteoTextReader::MeteoTextReader(std::string_view text)
    : buffer(text.begin(), text.end()), end(text.size()), fileEnded(true) {}

bool MeteoTextReader::Refill() {
    if (fileEnded || file == nullptr) return false;
    if (pos > 0) {
        std::memmove(buffer.data(), buffer.data() + pos, end - pos);
        bufferOffset += static_cast<long>(pos);
        end -= pos;
        pos = 0;
    }
    // Doubling when less than half a chunk is free lets a word longer than the buffer fit, and
    // fread is then asked for at least one byte, so a count of 0 means the end or an error.
    if (buffer.size() - end < kChunkSize / 2) buffer.resize(buffer.size() * 2);
    const std::size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
    end += got;
    if (got == 0) fileEnded = true;
    return got > 0;
}

bool MeteoTextReader::SkipSpace() {
    for (;;) {
        while (pos < end && IsSpace(buffer[pos])) {
            if (buffer[pos] == '\n') ++lineEnds;
            ++pos;
        }
        if (pos < end) return true;
        if (!Refill()) {
            hitEnd = true;
            return false;
        }
    }
}

// The length counts from pos, not from the buffer's start, so it still holds after Refill has
// moved the text.
std::size_t MeteoTextReader::CompleteWord() {
    std::size_t length = 0;
    for (;;) {
        while (pos + length < end && !IsSpace(buffer[pos + length])) ++length;
        if (pos + length < end) return length;
        if (!Refill()) {
            hitEnd = true;
            return length;
        }
    }
}

bool MeteoTextReader::ReadLong(long& value) {
    if (!SkipSpace()) return false;
    const std::size_t length = CompleteWord();
    const char* start = buffer.data() + pos;
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (start[i] == '+' || start[i] == '-')) {
        negative = start[i] == '-';
        ++i;
    }
    if (i >= length || !IsDigit(start[i])) return false;
    long result = 0;
    bool saturated = false;
    for (; i < length && IsDigit(start[i]); ++i) {
        const int digit = start[i] - '0';
        if (saturated) continue;
        // Tests before multiplying, so nothing overflows. With a 64-bit long and
        // 922337203685477580 read so far, a 7 still fits and gives LONG_MAX, while an 8 saturates;
        // later digits are passed over but still consumed.
        if (negative ? result < (LONG_MIN + digit) / 10 : result > (LONG_MAX - digit) / 10) {
            saturated = true;
            result = negative ? LONG_MIN : LONG_MAX;
            continue;
        }
        result = result * 10 + (negative ? -digit : digit);
    }
    value = result;
    pos += i;
    return true;
}

bool MeteoTextReader::ReadDouble(double& value) {
    if (!SkipSpace()) return false;
    const std::size_t length = CompleteWord();
    const char* start = buffer.data() + pos;
    const char* last = start + length;
    // from_chars takes no leading "+", which strtod allows.
    const char* first = start;
    if (first < last && *first == '+') ++first;
    if (first < last && *first == '-' && start != first) return false;  // "+-"
    double result = 0.0;
    const auto [stop, error] = std::from_chars(first, last, result);
    if (stop == first) return false;
    if (error == std::errc::result_out_of_range) {
        // strtod gives the infinity or the zero of that sign.
        scratch.assign(first, stop);
        result = std::strtod(scratch.c_str(), nullptr);
    } else if (error != std::errc()) {
        return false;
    }
    value = result;
    pos += static_cast<std::size_t>(stop - start);
    return true;
}

bool MeteoTextReader::ReadWord(std::string& word) {
    if (!SkipSpace()) return false;
    const std::size_t length = CompleteWord();
    word.assign(buffer.data() + pos, length);
    pos += length;
    return true;
}

bool MeteoTextReader::SkipWord() {
    if (!SkipSpace()) return false;
    pos += CompleteWord();
    return true;
}

void MeteoTextReader::SkipLine() {
    for (;;) {
        const void* found = std::memchr(buffer.data() + pos, '\n', end - pos);
        if (found != nullptr) {
            pos = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data()) + 1;
            ++lineEnds;
            return;
        }
        pos = end;
        if (!Refill()) {
            hitEnd = true;
            return;
        }
    }
}

bool MeteoTextReader::ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        const char* from = buffer.data() + pos;
        const void* found = std::memchr(from, '\n', end - pos);
        if (found != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - from);
            line.append(from, length);
            pos += length + 1;
            ++lineEnds;
            return true;
        }
        // Tells a last line without a line end from no line at all: "a\nb" gives "a", then "b",
        // then false.
        if (end > pos) any = true;
        line.append(from, end - pos);
        pos = end;
        if (!Refill()) {
            hitEnd = true;
            return any;
        }
    }
}
