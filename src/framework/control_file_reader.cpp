// Positional reading of the compiled control file: section search and
// labelled values, one value per line with the rest of the line a comment.
// Values are converted here (C locale) rather than by fscanf, so that every
// word is bounded and a number out of range is a failure, not undefined.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"

namespace {

// Longest word shown after a value that cannot be converted.
constexpr std::size_t kShownWordLength = 999;

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Character reader over a control file with unlimited push-back, so that a
// number scanned too far gives back what it does not use.
class ControlScanner {
  public:
    explicit ControlScanner(std::FILE* f) : file(f) {}

    int Get() {
        if (!pushedBack.empty()) {
            const char c = pushedBack.back();
            pushedBack.pop_back();
            return static_cast<unsigned char>(c);
        }
        return file != nullptr ? std::fgetc(file) : EOF;
    }
    void Unget(int c) {
        if (c != EOF) pushedBack.push_back(static_cast<char>(c));
    }
    void Unget(const std::string& text) {
        for (auto it = text.rbegin(); it != text.rend(); ++it) pushedBack.push_back(*it);
    }
    // Skips white space, line ends included; false at the end of the file.
    bool SkipSpace() {
        int c = Get();
        while (IsSpace(c)) c = Get();
        Unget(c);
        return c != EOF;
    }
    // The next run of non-space characters. At most `limit` of them go into
    // `word`; the rest of a longer word is read past and the result is false.
    bool ReadWord(std::string& word, std::size_t limit) {
        word.clear();
        bool fits = true;
        int c = Get();
        for (; c != EOF && !IsSpace(c); c = Get()) {
            if (word.size() < limit)
                word.push_back(static_cast<char>(c));
            else
                fits = false;
        }
        // The character that ended the word stays unread.
        Unget(c);
        return fits;
    }
    // The rest of the line (its line feed is read and not kept). At most
    // `limit` characters go into `text`; false for a longer line.
    bool ReadRestOfLine(std::string& text, std::size_t limit) {
        text.clear();
        bool fits = true;
        for (int c = Get(); c != EOF && c != '\n'; c = Get()) {
            if (text.size() < limit)
                text.push_back(static_cast<char>(c));
            else
                fits = false;
        }
        return fits;
    }
    void SkipLine() {
        for (int c = Get(); c != EOF && c != '\n'; c = Get()) {
        }
    }

  private:
    std::FILE* file;
    std::string pushedBack;  // in reverse order: the next character is at the back
};

// What one conversion of a format asks for.
struct Conversion {
    ControlTarget::Kind kind;
    int base;           // 10, or 0 for "%i" (0x hexadecimal, 0 octal)
    std::size_t width;  // "%<width>s", 0 = none
};

// Parses the conversion after '%' at format[pos]; false for an unknown one.
bool ParseConversion(const char* format, std::size_t& pos, Conversion& conversion) {
    conversion.width = 0;
    while (IsDigit(format[pos]))
        conversion.width = conversion.width * 10 + static_cast<std::size_t>(format[pos++] - '0');
    const bool isLong = format[pos] == 'l';
    if (isLong) ++pos;
    const char type = format[pos];
    if (type == '\0') return false;
    ++pos;
    conversion.base = type == 'i' ? 0 : 10;
    switch (type) {
        case 'd':
        case 'i':
            conversion.kind = isLong ? ControlTarget::Kind::kLong : ControlTarget::Kind::kInt;
            return conversion.width == 0;
        case 'f':
        case 'g':
        case 'e':
            conversion.kind = isLong ? ControlTarget::Kind::kDouble : ControlTarget::Kind::kFloat;
            return conversion.width == 0;
        case 's':
            conversion.kind = ControlTarget::Kind::kText;
            return !isLong;
        default:
            return false;
    }
}

bool KindFits(ControlTarget::Kind wanted, ControlTarget::Kind target) {
    if (wanted == ControlTarget::Kind::kText)
        return target == ControlTarget::Kind::kText || target == ControlTarget::Kind::kBuffer;
    return wanted == target;
}

// Reads an integer as "%d" ("%i" with base 0) does. On failure nothing is
// consumed.
bool ScanInteger(ControlScanner& scanner, int base, long long low, long long high,
                 long long& value) {
    std::string text;
    int c = scanner.Get();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        text.push_back(static_cast<char>(c));
        c = scanner.Get();
    }
    int radix = base == 0 ? 10 : base;
    std::string digits;
    if (base == 0 && c == '0') {
        text.push_back('0');
        digits.push_back('0');
        c = scanner.Get();
        if (c == 'x' || c == 'X') {
            const int next = scanner.Get();
            if (std::isxdigit(next)) {
                text.push_back(static_cast<char>(c));
                digits.clear();
                radix = 16;
                c = next;
            } else {
                scanner.Unget(next);
            }
        } else {
            radix = 8;
        }
    }
    const auto isRadixDigit = [&](int ch) {
        if (radix == 16) return std::isxdigit(ch) != 0;
        if (radix == 8) return ch >= '0' && ch <= '7';
        return IsDigit(ch);
    };
    while (c != EOF && isRadixDigit(c)) {
        text.push_back(static_cast<char>(c));
        digits.push_back(static_cast<char>(c));
        c = scanner.Get();
    }
    scanner.Unget(c);
    unsigned long long magnitude = 0;
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, radix);
    const unsigned long long limit = negative ? static_cast<unsigned long long>(-(low + 1)) + 1
                                              : static_cast<unsigned long long>(high);
    if (digits.empty() || result.ec != std::errc() || magnitude > limit) {
        scanner.Unget(text);
        return false;
    }
    value = negative ? (magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1)
                     : static_cast<long long>(magnitude);
    return true;
}

// Appends the digits at the scanner to text; returns how many.
std::size_t TakeDigits(ControlScanner& scanner, std::string& text) {
    std::size_t count = 0;
    for (int c = scanner.Get();; c = scanner.Get()) {
        if (!IsDigit(c)) {
            scanner.Unget(c);
            return count;
        }
        text.push_back(static_cast<char>(c));
        ++count;
    }
}

// Reads a decimal floating-point number as "%lf" does. On failure nothing
// is consumed; an exponent without digits is given back.
bool ScanReal(ControlScanner& scanner, double& value) {
    std::string text;
    const int sign = scanner.Get();
    if (sign == '+' || sign == '-')
        text.push_back(static_cast<char>(sign));
    else
        scanner.Unget(sign);
    std::size_t digits = TakeDigits(scanner, text);
    const int point = scanner.Get();
    if (point == '.') {
        text.push_back('.');
        digits += TakeDigits(scanner, text);
    } else {
        scanner.Unget(point);
    }
    if (digits == 0) {
        scanner.Unget(text);
        return false;
    }
    const int e = scanner.Get();
    if (e == 'e' || e == 'E') {
        std::string exponent(1, static_cast<char>(e));
        const int expSign = scanner.Get();
        if (expSign == '+' || expSign == '-')
            exponent.push_back(static_cast<char>(expSign));
        else
            scanner.Unget(expSign);
        if (TakeDigits(scanner, exponent) > 0)
            text += exponent;
        else
            scanner.Unget(exponent);
    } else {
        scanner.Unget(e);
    }
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ec != std::errc()) {
        scanner.Unget(text);
        return false;
    }
    return true;
}

// Outcome of reading one format.
struct ScanResult {
    int converted = 0;       // conversions made; -1 when the file ended before the first
    bool tooLong = false;    // a word did not fit its target
    bool badFormat = false;  // the format does not fit the targets
    std::string longWord;    // the start of the word that did not fit
};

// Stores a word that fits the target's capacity.
void StoreWord(const std::string& word, const ControlTarget& target) {
    if (target.GetKind() == ControlTarget::Kind::kText) {
        *static_cast<std::string*>(target.Pointer()) = word;
        return;
    }
    char* buffer = static_cast<char*>(target.Pointer());
    word.copy(buffer, word.size());
    buffer[word.size()] = '\0';
}

// Converts one item of the format into `target`; false when it fails.
bool ScanItem(ControlScanner& scanner, const Conversion& conversion, const ControlTarget& target,
              ScanResult& result) {
    switch (conversion.kind) {
        case ControlTarget::Kind::kInt:
        case ControlTarget::Kind::kLong: {
            const bool isInt = conversion.kind == ControlTarget::Kind::kInt;
            long long value = 0;
            if (!ScanInteger(
                    scanner, conversion.base,
                    isInt ? std::numeric_limits<int>::min() : std::numeric_limits<long>::min(),
                    isInt ? std::numeric_limits<int>::max() : std::numeric_limits<long>::max(),
                    value))
                return false;
            if (isInt)
                *static_cast<int*>(target.Pointer()) = static_cast<int>(value);
            else
                *static_cast<long*>(target.Pointer()) = static_cast<long>(value);
            return true;
        }
        case ControlTarget::Kind::kDouble:
        case ControlTarget::Kind::kFloat: {
            double value = 0.0;
            if (!ScanReal(scanner, value)) return false;
            if (conversion.kind == ControlTarget::Kind::kDouble) {
                *static_cast<double*>(target.Pointer()) = value;
                return true;
            }
            if (std::abs(value) > std::numeric_limits<float>::max()) return false;
            *static_cast<float*>(target.Pointer()) = static_cast<float>(value);
            return true;
        }
        default: {
            std::size_t limit = target.Capacity();
            if (conversion.width > 0 && conversion.width < limit) limit = conversion.width;
            // Up to kShownWordLength characters are kept, so that a word too
            // long for its target can be shown.
            std::string word;
            if (!scanner.ReadWord(word, std::max(limit, kShownWordLength)) || word.size() > limit) {
                result.tooLong = true;
                result.longWord = word.substr(0, kShownWordLength);
                return false;
            }
            StoreWord(word, target);
            return true;
        }
    }
}

// Reads the items of `format` into the targets, as fscanf would.
ScanResult ScanFormat(ControlScanner& scanner, const char* format, const ControlTarget* targets,
                      std::size_t targetCount) {
    ScanResult result;
    std::size_t next = 0;
    for (std::size_t pos = 0; format[pos] != '\0';) {
        const char f = format[pos];
        if (IsSpace(f)) {
            scanner.SkipSpace();
            ++pos;
            continue;
        }
        if (f != '%') {
            const int c = scanner.Get();
            if (c != static_cast<unsigned char>(f)) {
                scanner.Unget(c);
                break;
            }
            ++pos;
            continue;
        }
        ++pos;
        Conversion conversion{};
        if (!ParseConversion(format, pos, conversion) || next >= targetCount ||
            !KindFits(conversion.kind, targets[next].GetKind())) {
            result.badFormat = true;
            break;
        }
        // Every conversion skips the white space before it, line ends included.
        if (!scanner.SkipSpace()) {
            if (result.converted == 0) result.converted = -1;
            break;
        }
        if (!ScanItem(scanner, conversion, targets[next], result)) break;
        ++next;
        ++result.converted;
    }
    return result;
}

}  // namespace

int modelobject::FindSection(const std::string& header, bool mustExist) {
    if (controlFile != nullptr) {
        std::rewind(controlFile);
        ControlScanner scanner(controlFile);
        std::string word;
        while (scanner.SkipSpace()) {
            // A longer word cannot be the header; it is read past whole.
            const bool fits = scanner.ReadWord(word, kMaxPathLength);
            if (fits && word == header) {
                if (!scanner.ReadRestOfLine(lineBuffer, kMaxPathLength))
                    RaiseControlFileError(header, name);
                return 1;
            }
            scanner.SkipLine();
        }
    }
    if (mustExist) RaiseControlFileError(header, "(EOF)");
    return 0;
}

int modelobject::ReadControlValue(std::FILE* file, const char* format, ControlTarget target,
                                  const char* label, std::string* restOfLine) {
    ControlScanner scanner(file);
    const ScanResult result = ScanFormat(scanner, format, &target, 1);
    if (result.badFormat) {
        log << "FATAL: the format " << format << " does not fit the value " << label << name
            << "[end-entry]";
        throw kControlFileFailure;
    }
    if (result.converted != 1) {
        log << "--> In ."
            << "\n"
            << "  Next line in Quelmo control file: "
            << "[end-entry]";
        std::string word = result.longWord;
        if (!result.tooLong) {
            scanner.SkipSpace();
            scanner.ReadWord(word, kShownWordLength);
        }
        log << word << "[end-entry]";
        RaiseControlFileError(label, name);
    }
    if (!scanner.ReadRestOfLine(restOfLine != nullptr ? *restOfLine : lineBuffer, kMaxPathLength))
        RaiseControlFileError(label, name);
    return 1;
}

int modelobject::ReadControlPair(std::FILE* file, const char* format, ControlTarget target1,
                                 ControlTarget target2, const char* label,
                                 std::string* restOfLine) {
    ControlScanner scanner(file);
    const ControlTarget targets[2] = {target1, target2};
    const ScanResult result = ScanFormat(scanner, format, targets, 2);
    if (result.badFormat) {
        log << "FATAL: the format " << format << " does not fit the values " << label << name
            << "[end-entry]";
        throw kControlFileFailure;
    }
    if (result.converted != 2) RaiseControlFileError(label, name);
    if (!scanner.ReadRestOfLine(restOfLine != nullptr ? *restOfLine : lineBuffer, kMaxPathLength))
        RaiseControlFileError(label, name);
    return 2;
}
