/*
 * Reads items from an open stdio stream character by character and converts numbers without
 * depending on the program's locale. The scan functions skip white space, take what fits and push
 * the character that ended the item back, so the next call continues exactly there. Reals are read
 * as a whole word and then converted by ConvertRealPrefix, while integers are accumulated and
 * clamped by hand. SeekControlSection rewinds and uses the line reader to place the stream for the
 * reads that follow.
 */
#include "setup/control_text.h"

#include <locale.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

struct LocaleFree {
    void operator()(locale_t locale) const noexcept { freelocale(locale); }
};
using CLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

// Skips white space; returns the first other character or EOF (consumed).
int SkipSpace(std::FILE* file) {
    // Held as an int so that EOF stays distinct from every byte value.
    int c = std::getc(file);
    while (c != EOF && IsControlSpace(static_cast<char>(c))) c = std::getc(file);
    return c;
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadControlLine(std::FILE* file, std::string& line, std::size_t limit) {
    line.clear();
    if (limit < 2) return false;
    // One place of the limit stands for the terminating zero: with 1200 the loop stops at 1199
    // characters, and the next call goes on with the rest of the line.
    while (line.size() + 1 < limit) {
        const int c = std::getc(file);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

bool ScanInteger(std::FILE* file, long& value) {
    int c = SkipSpace(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(file);
    }
    if (!IsDigit(c)) {
        // Puts back just the character after the sign; a sign already read stays consumed.
        if (c != EOF) std::ungetc(c, file);
        return false;
    }
    long result = 0;
    bool clamped = false;
    for (; IsDigit(c); c = std::getc(file)) {
        const int digit = c - '0';
        if (clamped) continue;
        if (negative) {
            // Negative values are built downward because LONG_MIN has no positive counterpart.
            // Testing before the step keeps the multiplication from overflowing.
            if (result < (LONG_MIN + digit) / 10) {
                result = LONG_MIN;
                clamped = true;
            } else {
                result = result * 10 - digit;
            }
        } else if (result > (LONG_MAX - digit) / 10) {
            result = LONG_MAX;
            clamped = true;
        } else {
            result = result * 10 + digit;
        }
    }
    if (c != EOF) std::ungetc(c, file);
    value = result;
    return true;
}

bool ScanWord(std::FILE* file, std::string& word) {
    word.clear();
    int c = SkipSpace(file);
    if (c == EOF) return false;
    while (c != EOF && !IsControlSpace(static_cast<char>(c))) {
        word.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    return true;
}

bool ScanReal(std::FILE* file, double& value) {
    std::string word;
    if (!ScanWord(file, word)) return false;
    std::size_t consumed = 0;
    const double result = ConvertRealPrefix(word, consumed);
    if (consumed == 0) return false;
    value = result;
    return true;
}

void SkipRestOfLine(std::FILE* file) {
    int c = std::getc(file);
    while (c != EOF && c != '\n') c = std::getc(file);
}

double ConvertRealPrefix(const std::string& text, std::size_t& consumed) {
    consumed = 0;
    const CLocale locale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)));
    // Without a locale the result looks like "no number": consumed is still 0.
    if (!locale) return 0.0;
    char* end = nullptr;
    const double result = strtod_l(text.c_str(), &end, locale.get());
    consumed = static_cast<std::size_t>(end - text.c_str());
    return result;
}

bool ParseLeadingInteger(const std::string& text, int& value) {
    std::size_t pos = 0;
    while (pos < text.size() && IsControlSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || !IsDigit(text[pos])) return false;
    long long result = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        // Stops growing once past INT_MAX, so long long cannot overflow however many digits
        // follow; the clamps below do the rest.
        if (result <= INT_MAX) result = result * 10 + (text[pos] - '0');
    }
    if (negative) result = -result;
    if (result > INT_MAX) result = INT_MAX;
    if (result < INT_MIN) result = INT_MIN;
    value = static_cast<int>(result);
    return true;
}

bool SeekControlSection(std::FILE* file, const std::string& header) {
    std::rewind(file);
    std::string line;
    while (ReadControlLine(file, line)) {
        const bool complete = line.back() == '\n';
        std::size_t begin = 0;
        while (begin < line.size() && IsControlSpace(line[begin])) ++begin;
        std::size_t end = begin;
        while (end < line.size() && !IsControlSpace(line[end])) ++end;
        // Drops the tail of an overlong line before the comparison, so that it is not taken for a
        // line of its own and a match leaves the stream at the next line.
        if (!complete) SkipRestOfLine(file);
        if (line.compare(begin, end - begin, header) == 0) return true;
    }
    return false;
}
