/*
 * Reads and writes the text files that hold stored model state. The reader loads a whole file into
 * memory and moves one cursor, `pos`, through it: FindSection places it behind a label line, and
 * the number readers advance it from there, while RestOfLine, NextFilledLine and Line look without
 * moving it. Sections are searched forward only, so they have to be requested in file order. The
 * free functions append or replace section text, and find and log stored values that do not suit
 * the model.
 */
#include "framework/storage_file.h"

#include "framework/diagnostics_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Replaces the text and resets the cursor, but a file that cannot be opened leaves the earlier
// contents in place. Binary mode keeps carriage returns, so the line views can end in one.
bool StorageFileReader::Open(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    text.clear();
    pos = 0;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// Leaves the cursor at the start of the line after the label. The name may stand anywhere in a
// line, so a name contained in a longer label matches that one too. Without a match the cursor
// ends at the end of the text, and later searches fail as well.
bool StorageFileReader::FindSection(std::string_view name) {
    const std::size_t piece = kLineLength - 1;
    while (pos < text.size()) {
        std::size_t lineEnd = text.find('\n', pos);
        const bool hasEnd = lineEnd != std::string::npos;
        if (!hasEnd) lineEnd = text.size();
        // As fgets reads it: pieces of at most kLineLength - 1 characters.
        for (std::size_t start = pos; start < lineEnd || start == pos; start += piece) {
            const std::size_t stop = std::min(lineEnd, start + piece);
            if (std::string_view(text).substr(start, stop - start).find(name) !=
                std::string_view::npos) {
                // A label at the end of an unterminated last line has no content after it and
                // counts as not found; the cursor stays at the start of that line.
                if (!hasEnd && stop == lineEnd) return false;
                pos = stop < lineEnd ? stop : lineEnd + 1;
                if (stop < lineEnd) SkipLine();
                return true;
            }
            if (stop >= lineEnd) break;
        }
        pos = hasEnd ? lineEnd + 1 : text.size();
    }
    return false;
}

void StorageFileReader::SkipSpace() {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
}

// Leading white space includes line breaks, so the number may stand on a later line. Parsing stops
// at the first character that does not fit: "12.5" gives 12 and leaves ".5". On failure `value` is
// unchanged, but the white space stays skipped.
bool StorageFileReader::ReadInt(int& value) {
    SkipSpace();
    std::size_t p = pos;
    // from_chars does not accept a leading plus sign.
    if (p < text.size() && text[p] == '+') ++p;
    const char* first = text.data() + p;
    const char* last = text.data() + text.size();
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    pos = static_cast<std::size_t>(end - text.data());
    return true;
}

bool StorageFileReader::ReadDouble(double& value) {
    SkipSpace();
    std::size_t p = pos;
    if (p < text.size() && text[p] == '+') ++p;
    const char* first = text.data() + p;
    const char* last = text.data() + text.size();
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
    // from_chars also parses "inf" and "nan"; these are refused here.
    if (ec != std::errc() || !std::isfinite(parsed)) return false;
    value = parsed;
    pos = static_cast<std::size_t>(end - text.data());
    return true;
}

void StorageFileReader::SkipLine() {
    const std::size_t lineEnd = text.find('\n', pos);
    pos = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
}

// The view points into the loaded text and becomes invalid with the next Open.
std::string_view StorageFileReader::RestOfLine() const {
    std::size_t p = pos;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    std::size_t lineEnd = text.find('\n', p);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    return std::string_view(text).substr(p, lineEnd - p);
}

// Starts behind the current line, whatever is left of it, and passes over blank lines: from the
// start of "a\n\n \nb" it returns "b". An empty view means that no filled line follows.
std::string_view StorageFileReader::NextFilledLine() const {
    std::size_t p = text.find('\n', pos);
    while (p != std::string::npos) {
        const std::size_t start = p + 1;
        std::size_t lineEnd = text.find('\n', start);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string_view line = std::string_view(text).substr(start, lineEnd - start);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) return line;
        p = lineEnd < text.size() ? lineEnd : std::string::npos;
    }
    return {};
}

// 1-based, from the line breaks before the cursor. It counts from the beginning each time, so it
// suits messages better than loops.
int StorageFileReader::Line() const {
    return 1 +
           static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

bool WriteStorageText(const std::string& path, const std::string& text, bool append) {
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) return false;
    // The file is closed even after a short write, and both results count, since buffered text may
    // fail only on closing.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

// to_chars gives the shortest text that reads back as the same double, so a finite value survives
// the way through ReadDouble unchanged.
void AppendStorageValue(std::string& out, double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

StorageWrite WriteStorageSectionText(DiagnosticsLog& log, const std::string& path,
                                     const std::string& text, bool append) {
    if (WriteStorageText(path, text, append)) return StorageWrite::kWritten;
    log << "FATAL: couldn\xB4t open file \"" << path
        << "\" \n(model version doesn\xB4t support this feature or write access error)"
        << "[end-entry]";
    return StorageWrite::kFailed;
}

void LogStorageMismatch(DiagnosticsLog& log, const char* source, const std::string& label,
                        double current, double stored) {
    log << "FATAL: " << source << "error in storage file content reading " << label
        << ":\nvalue in actual control is:   " << current
        << "\nbut value in storage file is: " << stored << "\nQuelmo throws..."
        << "[end-entry]";
}

// Returns the first offending cell in row order, or nothing for a null grid. The bounds themselves
// are allowed: with 0 and 1, a value of 1.0 passes and 1.1 is reported.
std::optional<ImpossibleCell> FindImpossibleCell(double** grid, int nrows, int ncols, double nodata,
                                                 double lower, double upper) {
    if (grid == nullptr) return std::nullopt;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double v = grid[r][c];
            // Tested before the bounds, because nodata usually lies outside them.
            if (v == nodata) continue;
            // NaN compares false with both bounds, so it needs the separate isfinite test.
            if (!std::isfinite(v) || v < lower || v > upper) return ImpossibleCell{r, c, v};
        }
    }
    return std::nullopt;
}

void LogImpossibleCell(DiagnosticsLog& log, const std::string& file, const std::string& poolName,
                       const ImpossibleCell& cell, const char* bounds) {
    log << "FATAL: the state grid " << file << " (" << poolName << ") holds " << cell.value
        << " in row " << cell.row << ", column " << cell.column << ": " << bounds << "[end-entry]";
}
