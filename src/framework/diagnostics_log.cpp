/*
 * Turns chained insertions into console text and XML elements at the same time. Text insertions
 * steer the log: a level prefix opens an element and the end marker closes it, while plain text
 * and values join whatever element is open or start a debug one. The open entry's state is shared
 * by the insertion operators without a lock, so direct insertions must come from one thread at a
 * time. During row capture, insertions are parked per row instead and later replayed through the
 * same operators. The constructor writes the XML header and Close the end tag, so the document is
 * complete only after Close or destruction.
 */
#include "framework/diagnostics_log.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <locale>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

struct Prefix {
    std::string_view text;
    int level;
};

constexpr std::array<Prefix, 6> kPrefixes{{
    {"FATAL: ", kFatal},
    {"ERROR: ", kError},
    {"WARNING: ", kWarning},
    {"INFO: ", kInfo},
    {"DEBUG: ", kDebug},
    {"SKIP: ", kSkip},
}};

constexpr const char* kPiNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kPiDiagSchema =
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

bool ContainsMarker(std::string_view text) {
    return text.find(DiagnosticsLog::kEndMarker) != std::string_view::npos;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // Bounds of the second byte only; later bytes use 0x80 to 0xBF. The narrower cases below
    // reject overlong forms (E0 80 80) and code points above U+10FFFF (F4 90 80 80). E2 82 AC
    // passes and gives 3.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this must precede the loop, which
    // reads up to s[i + length - 1].
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        const unsigned char lo = (k == 1) ? low : 0x80;
        const unsigned char hi = (k == 1) ? high : 0xBF;
        if (b < lo || b > hi) return 0;
    }
    return length;
}

// Replaces every byte that an XML 1.0 attribute cannot hold by "?", so the
// diagnostics file always parses whatever a user's file names contain.
std::string ReplaceNonXmlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            const bool allowedControl = b == '\t' || b == '\n' || b == '\r';
            out.push_back((b < 0x20 && !allowedControl) || b == 0x7F ? '?' : text[i]);
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out.push_back('?');
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

void WriteRankPrefix(std::ostream& console, int instanceNumber) {
    console << "(mpi-rank " << std::setw(2) << instanceNumber << ") ";
}

}  // namespace

// Matching is case-sensitive and includes the trailing space, so "ERROR:x" has no prefix.
// prefixLength may be null; otherwise it is set in both outcomes, to 0 when nothing matches.
int DiagnosticsPrefixLevel(std::string_view text, std::size_t* prefixLength) {
    for (const Prefix& prefix : kPrefixes) {
        if (text.starts_with(prefix.text)) {
            if (prefixLength != nullptr) *prefixLength = prefix.text.size();
            return prefix.level;
        }
    }
    if (prefixLength != nullptr) *prefixLength = 0;
    return -1;
}

std::string DiagnosticsLog::EscapeForFile(std::string_view text) {
    const std::string clean = ReplaceNonXmlBytes(text);
    std::string escaped;
    escaped.reserve(clean.size() + 16);
    // Each character is replaced once, so the "&" of a replacement is never
    // escaped again; the result equals the ordered replacements.
    for (const char c : clean) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '\n':
                escaped += ';';
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
                break;
        }
    }
    // Removing "---" repeatedly, first occurrence first, leaves every run of
    // n dashes with n mod 3 dashes (a banner line of 76 dashes keeps one).
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size();) {
        if (escaped[i] != '-') {
            out.push_back(escaped[i++]);
            continue;
        }
        std::size_t run = 0;
        while (i < escaped.size() && escaped[i] == '-') {
            ++run;
            ++i;
        }
        // Examples: 3 dashes vanish, 4 leave one, and the single dash in the end marker stays,
        // which the replacement below relies on.
        out.append(run % 3, '-');
    }
    // Done last so that the quote and bracket of the element end are not escaped themselves. The
    // marker has no character that is escaped, so it still takes its 11 characters at the tail:
    // "done[end-entry]" becomes done"/>. The replacement goes by position, so callers must put the
    // marker at the very end of the text.
    if (ContainsMarker(text) && out.size() >= kEndMarker.size()) {
        out.replace(out.size() - kEndMarker.size(), kEndMarker.size(), "\"/>");
    }
    return out;
}

DiagnosticsLog::DiagnosticsLog(const std::string& name, int levelThreshold)
    : DiagnosticsLog(name, levelThreshold, std::cout) {}

DiagnosticsLog::DiagnosticsLog(const std::string& name, int levelThreshold,
                               std::ostream& consoleStream)
    : console(&consoleStream),
      fileName(name.empty() ? kDefaultFileName : name),
      threshold(levelThreshold) {
    Open(true);
}

DiagnosticsLog::DiagnosticsLog() : console(&std::cout), fileName(kDefaultFileName) { Open(false); }

DiagnosticsLog::~DiagnosticsLog() { Close(); }

void DiagnosticsLog::Open(bool retryWithDefault) {
    // The classic locale keeps numbers in the file free of digit grouping and with a decimal
    // point, whatever the global locale is.
    file.imbue(std::locale::classic());
    file.open(fileName, std::ios::out | std::ios::trunc);
    if (!file.is_open() && retryWithDefault) {
        WriteRankPrefix(*console, instanceNumber);
        *console << "\n ----- Warning -----\n error opening diagnostics output file " << fileName
                 << '\n';
        WriteRankPrefix(*console, instanceNumber);
        *console << "\nusing default name Quelmo_Diag.xml in actual working directory\n "
                    "-------------------\n\n"
                 << '\n';
        fileName = kDefaultFileName;
        file.clear();
        file.open(fileName, std::ios::out | std::ios::trunc);
    }
    if (!file.is_open()) {
        WriteRankPrefix(*console, instanceNumber);
        *console << "Error opening diagnostics output file " << fileName << '\n';
        console->flush();
        closed = true;
        // The thrown object is a plain int, so a handler for std::exception does not catch it.
        throw kDiagnosticsOpenFailure;
    }
    WriteHeader();
}

void DiagnosticsLog::WriteHeader() {
    if (!FileUsable()) return;
    file << "<?xml version='1.0' encoding='UTF-8'?>\n";
    file << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n";
    file << "xmlns:xsi=\"" << kXsiNamespace << "\" \n";
    file << "xsi:schemaLocation=\"" << kPiNamespace << ' ' << kPiDiagSchema << "\">\n";
    WriteTimeLine("Quelmo start at ");
    file.flush();
}

// Writes a complete element directly, past the threshold and the entry state, so the start and
// finish lines appear even at threshold 0. No entry may be open in the file at this point.
void DiagnosticsLog::WriteTimeLine(const char* what) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[80];
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024-01.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    file << "\t<line level=\"3\" description= \"" << what << stamp << "\"/>\n";
}

void DiagnosticsLog::OpenEntry(int newLevel) {
    level = newLevel;
    // With threshold 3, an entry of level 3 is written and one of level 4 is not.
    suppressed = threshold < level;
    if (!suppressed && FileUsable()) {
        file << "\t<line level=\"" << level << "\" description= \"";
    }
    // A suppressed entry counts as open too, so that its later pieces stay suppressed with it
    // instead of starting a debug entry.
    entryClosed = false;
}

void DiagnosticsLog::FormatEntryText(std::string_view text) {
    std::size_t prefixLength = 0;
    const int prefixLevel = DiagnosticsPrefixLevel(text, &prefixLength);
    if (prefixLevel >= 0) {
        // A new prefix ends an entry that never got its end marker. This has to come before
        // OpenEntry, because suppressed still describes the old entry here.
        if (!entryClosed && !suppressed && FileUsable()) {
            file << "\"/>\n";
            file.flush();
        }
        OpenEntry(prefixLevel);
        text.remove_prefix(prefixLength);
    } else if (entryClosed) {
        OpenEntry(kDebug);
    } else {
        suppressed = threshold < level;
    }
    // The marker test looks at the text as inserted; a prefix never holds it.
    fragment = EscapeForFile(text);
}

// Counterpart of FormatEntryText for values, which carry neither prefix nor marker: a value
// inserted while nothing is open starts a debug entry.
void DiagnosticsLog::EnsureEntry() {
    if (entryClosed) {
        OpenEntry(kDebug);
    } else {
        suppressed = threshold < level;
    }
}

// Adds only the line end, since the escaped fragment already carried the element end. The flush
// makes finished entries visible while the run goes on.
void DiagnosticsLog::EndMarkerReached() {
    if (ConsoleUsable()) {
        *console << '\n';
        console->flush();
    }
    if (!suppressed && FileUsable()) {
        file << '\n';
        file.flush();
    }
    entryClosed = true;
    suppressed = false;
}

// Example: "FATAL: no file[end-entry]" prints "no file" on the console. In the file,
// FormatEntryText opens a level 0 element and leaves no file"/> in fragment, and EndMarkerReached
// then ends both lines.
DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& text) {
    if (capturing && HoldForRow(text)) return *this;
    const std::string_view t(text);
    const bool hasMarker = ContainsMarker(t);
    // Console side: marker and prefix removed.
    std::string_view c = t;
    if (hasMarker) c.remove_suffix(std::min(c.size(), kEndMarker.size()));
    std::size_t prefixLength = 0;
    if (DiagnosticsPrefixLevel(c, &prefixLength) >= 0) c.remove_prefix(prefixLength);
    if (!c.empty() && ConsoleUsable()) *console << c;
    // File side.
    FormatEntryText(t);
    if (!suppressed && FileUsable()) file << fragment;
    if (hasMarker) EndMarkerReached();
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const char* text) {
    return *this << std::string(text != nullptr ? text : "");
}

template <class T>
DiagnosticsLog& DiagnosticsLog::InsertValue(const T& value) {
    if (capturing && HoldForRow(value)) return *this;
    if (ConsoleUsable()) *console << value;
    // Comes before the value is written so that a width from setw is set after the opening tag and
    // is left for the next value.
    EnsureEntry();
    if (!suppressed && FileUsable()) file << value;
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(long value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned int value) {
    // Insertion has no unsigned int alternative, and where long has 64 bits both integer
    // alternatives would fit equally well, so the type is chosen here.
    return InsertValue(static_cast<unsigned long>(value));
}
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(float value) {
    return InsertValue(static_cast<double>(value));
}
DiagnosticsLog& DiagnosticsLog::operator<<(double value) { return InsertValue(value); }
DiagnosticsLog& DiagnosticsLog::operator<<(const void* pointer) { return InsertValue(pointer); }
DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) width) {
    return InsertValue(width);
}

DiagnosticsLog& DiagnosticsLog::operator<<(char c) {
    // A single character is console text like any other and is escaped for
    // the file, so an inserted '<' or '"' cannot break the XML.
    if (capturing && HoldForRow(c)) return *this;
    if (ConsoleUsable()) *console << c;
    EnsureEntry();
    if (!suppressed && FileUsable()) file << EscapeForFile(std::string_view(&c, 1));
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(DiagnosticsLog& (*manipulator)(DiagnosticsLog&)) {
    return manipulator(*this);
}

void DiagnosticsLog::Close() {
    if (closed) return;
    closed = true;
    if (FileUsable()) {
        // An entry still open must be ended before the finish line, or that line would land inside
        // its attribute.
        if (!entryClosed && !suppressed) file << "\"/>\n";
        WriteTimeLine("Quelmo finished at ");
        file << "</Diag>\n";
        file.close();
    }
    if (console != nullptr) console->flush();
    fragment.clear();
    // FileName() returns an empty string from here on.
    fileName.clear();
}

namespace {

int ThreadIndex() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

int ThreadCount() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

}  // namespace

// Call before the parallel loop starts. For rows 5 to 8 it makes four lists and sets each thread's
// row to 4, which HoldForRow turns into index -1, meaning no row yet. A range with last below
// first gets no lists.
void DiagnosticsLog::BeginRowCapture(int first, int last) {
    captureFirst = first;
    rowInsertions.assign(static_cast<std::size_t>(last >= first ? last - first + 1 : 0), {});
    threadRows.assign(static_cast<std::size_t>(ThreadCount()), first - 1);
    capturing = true;
}

void DiagnosticsLog::CaptureRow(int row) {
    const auto thread = static_cast<std::size_t>(ThreadIndex());
    if (thread < threadRows.size()) threadRows[thread] = row;
}

// Takes no lock: a thread uses its own slot and the list of its current row, so a row must not run
// on two threads at once. False means the thread has no slot or its row is outside the range, and
// the caller then writes directly.
bool DiagnosticsLog::HoldForRow(Insertion&& insertion) {
    const auto thread = static_cast<std::size_t>(ThreadIndex());
    if (thread >= threadRows.size()) return false;
    const long index = long{threadRows[thread]} - captureFirst;
    if (index < 0 || index >= static_cast<long>(rowInsertions.size())) return false;
    rowInsertions[static_cast<std::size_t>(index)].push_back(std::move(insertion));
    return true;
}

// Call after the loop's threads are done. Capture is switched off first so that the replay below
// takes the direct path.
void DiagnosticsLog::EndRowCapture(int upTo) {
    capturing = false;
    std::vector<std::vector<Insertion>> held;
    held.swap(rowInsertions);
    threadRows.clear();
    // With first row 5 and upTo 6, two rows are replayed; upTo below the first row replays none,
    // and one past the last is cut to the rows held.
    const long rows = std::min(long{upTo} - captureFirst + 1, static_cast<long>(held.size()));
    for (long i = 0; i < rows; ++i) {
        for (const Insertion& insertion : held[static_cast<std::size_t>(i)]) {
            // The held type selects the operator. Prefixes and markers are interpreted only now,
            // so entries open and close in row order.
            std::visit([this](const auto& value) { *this << value; }, insertion);
        }
    }
}
