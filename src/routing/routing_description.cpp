/*
 * Scans free text for numbers and words from a moving position. The readers work on a copy of the
 * position and store it, with the value, only on success, so a caller can try another form at the
 * same place; the reader that looks for an equals sign is the exception.
 */
#include "routing/routing_description.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

void SkipBlanks(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

std::size_t SkipDigits(const std::string& text, std::size_t pos) {
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    return pos;
}

}  // namespace

int CountPattern(const std::string& text, const std::string& pattern) {
    // An empty pattern would match at each position, so it is answered with 0 before the search.
    if (pattern.empty()) return 0;
    int count = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, at + 1))
        ++count;
    return count;
}

bool ReadIntegerAt(const std::string& text, std::size_t& pos, int& value) {
    std::size_t p = pos;
    SkipBlanks(text, p);
    std::size_t start = p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    const std::size_t digitsEnd = SkipDigits(text, p);
    if (digitsEnd == p) return false;
    // std::from_chars takes a minus sign but no plus sign, so the plus is stepped over.
    if (text[start] == '+') ++start;
    long long parsed = 0;
    const auto result = std::from_chars(text.data() + start, text.data() + digitsEnd, parsed);
    // The wide type also holds values just outside int, which are refused here: 2147483648 parses
    // but fails the range test.
    if (result.ec != std::errc() || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(parsed);
    pos = digitsEnd;
    return true;
}

bool ReadNumberAt(const std::string& text, std::size_t& pos, double& value) {
    std::size_t p = pos;
    SkipBlanks(text, p);
    std::size_t start = p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    std::size_t end = SkipDigits(text, p);
    std::size_t digits = end - p;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = SkipDigits(text, end + 1);
        // For "1.5" end is 1 and fraction is 3, which adds one digit; a lone point leaves the
        // count at 0 and is refused below.
        digits += fraction - end - 1;
        end = fraction;
    }
    if (digits == 0) return false;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const std::size_t exponentEnd = SkipDigits(text, e);
        // An exponent mark without digits is not taken in, so its letter stays next and the check
        // below refuses "3e".
        if (exponentEnd > e) end = exponentEnd;
    }
    if (end < text.size() && (IsAlnum(text[end]) || text[end] == '.')) return false;
    if (text[start] == '+') ++start;
    const auto result = std::from_chars(text.data() + start, text.data() + end, value);
    if (result.ec != std::errc()) return false;
    pos = end;
    return true;
}

bool ReadValueAfterEquals(const std::string& text, std::size_t& pos, double& value) {
    const std::size_t equals = text.find('=', pos);
    if (equals == std::string::npos) return false;
    // The position moves past the equals sign even if no number follows, so a repeated call goes
    // on to the next one.
    pos = equals + 1;
    return ReadNumberAt(text, pos, value);
}

bool ReadLettersAt(const std::string& text, std::size_t& pos, std::string& word) {
    std::size_t p = pos;
    SkipBlanks(text, p);
    const std::size_t start = p;
    while (p < text.size() && std::isalpha(static_cast<unsigned char>(text[p])) != 0) ++p;
    if (p == start) return false;
    word = text.substr(start, p - start);
    pos = p;
    return true;
}

bool ReadWordAt(const std::string& text, std::size_t& pos, std::string& word) {
    std::size_t p = pos;
    SkipBlanks(text, p);
    const std::size_t start = p;
    while (p < text.size() && !IsBlank(text[p])) ++p;
    if (p == start) return false;
    word = text.substr(start, p - start);
    pos = p;
    return true;
}
