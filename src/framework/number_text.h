// Number text of the file formats, independent of the user's locale: the
// printf forms "%g" and "%.*f" (the same characters as printf, made with a
// fast exact path and std::to_chars), and a buffered scanner of
// whitespace-separated words and numbers that reads what fscanf's "%s" and
// "%lf" read.
#pragma once

#include <charconv>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <locale.h>

// Room FormatGeneral needs: sign, six digits, point, exponent "e-308".
inline constexpr std::size_t kGeneralTextMax = 16;

// Writes `value` as printf("%g") does (six significant digits) at `out` and
// returns the end of the text; `out` must have room for kGeneralTextMax
// characters.
char* FormatGeneral(char* out, double value);

// Appends `value` as printf("%g") does.
inline void AppendGeneral(std::string& out, double value) {
    char text[kGeneralTextMax];
    out.append(text, FormatGeneral(text, value));
}

// Appends the shortest digits that read back as exactly `value`
// (std::to_chars): georeference numbers of the headers keep every digit.
// Magnitudes from 1e-5 to below 1e16 are written without an exponent
// ("600000", not "6e+05"), others as std::to_chars chooses.
void AppendShortest(std::string& out, double value);

// Appends `value` as printf("%.*f", precision, value) does; a negative
// precision means 6, as for printf.
void AppendFixed(std::string& out, double value, int precision);

// Appends `value` as printf("%*.*f", width, precision, value) does: as
// AppendFixed, right-aligned with spaces in at least `width` characters.
void AppendFixedWidth(std::string& out, double value, int width, int precision);

// True for the characters fscanf skips as white space in the C locale.
inline bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads words and numbers from an open file in large chunks. A number is
// what "%lf" converts: the longest prefix of the text after the white space
// that strtod accepts in the C locale; what follows it (when it is not white
// space) is where the next read starts, as with fscanf.
class NumberScanner {
  public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    explicit NumberScanner(std::FILE* file);
    ~NumberScanner();
    NumberScanner(const NumberScanner&) = delete;
    NumberScanner& operator=(const NumberScanner&) = delete;

    // "%s": the next run of non-space characters; false at the end of the file.
    bool NextWord(std::string& word);
    // "%lf": false when no number can be converted at the next position.
    bool NextNumber(double& value) {
        while (pos < end && IsScanSpace(*pos)) ++pos;
        if (end - pos >= kFastMargin && ParseSimpleDecimal(value)) return true;
        return NextNumberSlow(value);
    }

    // The next word as one number: the whole word must convert, so "1-2"
    // is not read as two values. False at the end of the file (`text`
    // empty) or for a word that is not wholly a number (`text` holds it; the
    // word is consumed).
    bool NextWholeNumber(double& value, std::string& text) {
        while (pos < end && IsScanSpace(*pos)) ++pos;
        if (end - pos >= kFastMargin && ParseSimpleDecimal(value)) return true;
        return NextWholeNumberSlow(value, text);
    }

  private:
    // The fast path reads at most 18 characters and the one after them;
    // nearer the end of the buffer the slow path makes sure a whole word is
    // loaded.
    static constexpr std::ptrdiff_t kFastMargin = 64;

    // The common form "[-]digits[.digits]" followed by white space, with at
    // most 15 significant digits and 22 decimals: the digits as an integer
    // and the power of ten are exact doubles, so their one correctly rounded
    // division gives the value strtod gives. False for any other text.
    bool ParseSimpleDecimal(double& value) {
        const char* p = pos;
        const bool negative = *p == '-';
        if (negative) ++p;
        std::uint64_t digits = 0;
        int count = 0;
        int decimals = 0;
        for (; count < 16 && IsDigit(*p); ++p, ++count) digits = digits * 10 + unsigned(*p - '0');
        if (*p == '.') {
            for (++p; count < 16 && IsDigit(*p); ++p, ++count, ++decimals) {
                digits = digits * 10 + unsigned(*p - '0');
            }
        }
        if (count == 0 || count > 15 || decimals > 22 || !IsScanSpace(*p)) return false;
        const double magnitude = static_cast<double>(digits) / kPowersOfTen[decimals];
        value = negative ? -magnitude : magnitude;
        pos = p;
        return true;
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

    bool NextNumberSlow(double& value);
    bool NextWholeNumberSlow(double& value, std::string& text);
    // Skips white space, loading more text as needed; false at the end.
    bool SkipSpace();
    // Makes the run of non-space characters at `pos` complete in the buffer
    // (loading more text as needed) and returns its end.
    const char* CompleteWord();
    // Moves the unread text to the front of the buffer and appends what the
    // file gives; false when nothing more came.
    bool Refill();

    std::FILE* file;
    std::unique_ptr<char[]> buffer;
    std::size_t bufferSize = 0;
    const char* pos = nullptr;
    const char* end = nullptr;
    bool atEof = false;
    locale_t cLocale = nullptr;
    std::string word;
};
