#include "framework/number_text.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The powers of ten that are exact doubles.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;

// "00", "01", ..., "99".
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The six significant digits of a value, as an integer 100000..999999 and
// the decimal exponent of the first digit.
struct SixDigits {
    long mantissa;
    int exponent;
};

// Rounds a finite, non-zero magnitude to six significant digits, as printf
// does from the exact binary value, with one correctly rounded
// multiplication or division by an exact power of ten. That scaling errs by
// at most 1.2e-10 on a value below 1e6, so a fraction farther than 1e-9 from
// one half rounds as the exact value does. False (the caller falls back to
// to_chars) for exponents beyond the exact powers and for near-ties of a
// division.
bool RoundToSixDigits(double magnitude, SixDigits& digits) {
    // floor(log10(2) * (binary exponent - 1)), estimated in integers; the
    // loop corrects it by one where needed.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const int binaryExponent = static_cast<int>((bits >> 52) & 0x7ff) - 1022;
    int exponent = ((binaryExponent - 1) * 78913) >> 18;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int shift = 5 - exponent;
        if (shift > kLargestExactPower || shift < -kLargestExactPower) return false;
        const double scaled = shift >= 0 ? magnitude * kExactPowersOfTen[shift]
                                         : magnitude / kExactPowersOfTen[-shift];
        if (scaled < 1e5) {
            --exponent;
            continue;
        }
        if (scaled >= 1e6) {
            ++exponent;
            continue;
        }
        long mantissa = static_cast<long>(scaled);  // the floor: scaled is positive
        const double fraction = scaled - static_cast<double>(mantissa);
        if (std::fabs(fraction - 0.5) >= 1e-9) {
            if (fraction > 0.5) ++mantissa;
        } else if (shift >= 0) {
            // Near a tie: the product's exact rounding error (fma) tells on
            // which side of the midpoint the exact value lies; an exact tie
            // goes to the even digit, as printf does.
            const double error = std::fma(magnitude, kExactPowersOfTen[shift], -scaled);
            const double distance = (fraction - 0.5) + error;
            if (distance > 0.0 || (distance == 0.0 && (mantissa & 1) != 0)) ++mantissa;
        } else {
            return false;
        }
        if (mantissa == 1000000) {
            mantissa = 100000;
            ++exponent;
        }
        digits = SixDigits{mantissa, exponent};
        return true;
    }
    return false;
}

// The text of "%g" from the six digits: fixed notation for exponents -4..5,
// else exponential notation, trailing zeros of the fraction removed.
char* WriteSixDigits(char* out, bool negative, SixDigits digits) {
    char text[6];
    const auto mantissa = static_cast<std::uint32_t>(digits.mantissa);
    const std::uint32_t low = mantissa % 10000;
    std::memcpy(text, &kDigitPairs[2 * (mantissa / 10000)], 2);
    std::memcpy(text + 2, &kDigitPairs[2 * (low / 100)], 2);
    std::memcpy(text + 4, &kDigitPairs[2 * (low % 100)], 2);
    int significant = 6;
    while (significant > 1 && text[significant - 1] == '0') --significant;
    if (negative) *out++ = '-';
    const int exponent = digits.exponent;
    if (exponent < -4 || exponent >= 6) {
        *out++ = text[0];
        if (significant > 1) {
            *out++ = '.';
            for (int i = 1; i < significant; ++i) *out++ = text[i];
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int size = exponent < 0 ? -exponent : exponent;
        if (size >= 100) *out++ = static_cast<char>('0' + size / 100);
        *out++ = static_cast<char>('0' + size / 10 % 10);
        *out++ = static_cast<char>('0' + size % 10);
        return out;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
        for (int i = 0; i < significant; ++i) *out++ = text[i];
        return out;
    }
    for (int i = 0; i <= exponent; ++i) *out++ = text[i];
    if (significant > exponent + 1) {
        *out++ = '.';
        for (int i = exponent + 1; i < significant; ++i) *out++ = text[i];
    }
    return out;
}

// "%.*f" of magnitudes whose rounded digits fit 64 bits, from the exact
// binary value m * 2^e: m * 10^precision (below 2^110) shifted right by -e
// in 128-bit integers, the remainder against one half deciding the last
// digit, an exact tie going to the even digit as printf does.
constexpr int kFastFixedPrecision = 17;
constexpr auto kIntegerPowersOfTen = [] {
    std::array<std::uint64_t, kFastFixedPrecision + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();
// Sign, 20 digits of the rounded integer, point, leading zeros of a fraction.
constexpr std::size_t kFixedTextMax = 48;

// The value rounded to `precision` decimals, as an integer; false where it
// does not fit 64 bits or the value is zero, subnormal or not finite.
bool RoundToDecimals(double value, int precision, std::uint64_t& rounded) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff) return false;
    const std::uint64_t mantissa =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int exponent = biased - 1075;
    using Wide = unsigned __int128;
    const Wide scaled =
        static_cast<Wide>(mantissa) * kIntegerPowersOfTen[static_cast<std::size_t>(precision)];
    Wide quotient = 0;
    if (exponent >= 0) {
        if (exponent > 16) return false;
        quotient = scaled << exponent;
    } else if (-exponent < 127) {
        const int shift = -exponent;
        quotient = scaled >> shift;
        const Wide remainder = scaled - (quotient << shift);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    }
    // Else the magnitude is below 2^-126 of one unit of the last decimal: 0.
    if ((quotient >> 64) != 0) return false;
    rounded = static_cast<std::uint64_t>(quotient);
    return true;
}

// The text of "%.*f" at `out`, or null where RoundToDecimals gives no integer.
char* FormatFixedExact(char* out, double value, int precision) {
    std::uint64_t rounded = 0;
    if (!RoundToDecimals(value, precision, rounded)) return nullptr;
    char digits[24];
    const int count =
        static_cast<int>(std::to_chars(digits, digits + sizeof digits, rounded).ptr - digits);
    if (std::signbit(value)) *out++ = '-';
    if (count <= precision) {
        // At least one digit before the point.
        *out++ = '0';
        if (precision > 0) *out++ = '.';
        for (int i = count; i < precision; ++i) *out++ = '0';
        std::memcpy(out, digits, static_cast<std::size_t>(count));
        return out + count;
    }
    const int integerDigits = count - precision;
    std::memcpy(out, digits, static_cast<std::size_t>(integerDigits));
    out += integerDigits;
    if (precision > 0) {
        *out++ = '.';
        std::memcpy(out, digits + integerDigits, static_cast<std::size_t>(precision));
        out += precision;
    }
    return out;
}

// A word longer than this is not made complete in the buffer; no number of a
// grid file comes near it.
constexpr std::size_t kLongestWord = std::size_t{16} << 20;

}  // namespace

char* FormatGeneral(char* out, double value) {
    SixDigits digits{};
    if (value != 0.0 && std::isfinite(value) && RoundToSixDigits(std::fabs(value), digits)) {
        return WriteSixDigits(out, value < 0.0, digits);
    }
    // Zero, infinities, NaN, near-ties and extreme exponents.
    return std::to_chars(out, out + kGeneralTextMax, value, std::chars_format::general, 6).ptr;
}

void AppendFixed(std::string& out, double value, int precision) {
    if (precision < 0) precision = 6;
    char text[kFixedTextMax];
    if (precision <= kFastFixedPrecision) {
        if (char* end = FormatFixedExact(text, value, precision)) {
            out.append(text, end);
            return;
        }
    }
    // The largest finite double has 309 integer digits.
    const std::size_t room = 320 + static_cast<std::size_t>(precision);
    const std::size_t start = out.size();
    out.resize(start + room);
    char* first = out.data() + start;
    const auto result =
        std::to_chars(first, first + room, value, std::chars_format::fixed, precision);
    out.resize(static_cast<std::size_t>(result.ptr - out.data()));
}

void AppendFixedWidth(std::string& out, double value, int width, int precision) {
    const std::size_t start = out.size();
    AppendFixed(out, value, precision);
    const std::size_t length = out.size() - start;
    if (width > 0 && length < static_cast<std::size_t>(width)) {
        out.insert(start, static_cast<std::size_t>(width) - length, ' ');
    }
}

void AppendShortest(std::string& out, double value) {
    // Fixed notation of a magnitude below 1e16 needs at most 17 digits before
    // the point; at 1e-5 the shortest digits follow five zeros after it.
    char text[48];
    const double magnitude = std::abs(value);
    const bool plain = value == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
    const auto result =
        plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// The buffer is left uninitialised: only the text read into it is read.
NumberScanner::NumberScanner(std::FILE* file_)
    : file(file_), buffer(new char[kChunkSize]), bufferSize(kChunkSize) {
    pos = buffer.get();
    end = buffer.get();
}

NumberScanner::~NumberScanner() {
    if (cLocale != nullptr) freelocale(cLocale);
}

bool NumberScanner::Refill() {
    if (atEof) return false;
    const std::size_t unread = static_cast<std::size_t>(end - pos);
    if (unread >= bufferSize) {
        if (bufferSize >= kLongestWord) return false;
        std::unique_ptr<char[]> larger(new char[bufferSize * 2]);
        std::memcpy(larger.get(), pos, unread);
        buffer = std::move(larger);
        bufferSize *= 2;
    } else if (unread > 0) {
        std::memmove(buffer.get(), pos, unread);
    }
    pos = buffer.get();
    end = buffer.get() + unread;
    const std::size_t got = std::fread(buffer.get() + unread, 1, bufferSize - unread, file);
    end += got;
    if (got == 0) atEof = true;
    return got > 0;
}

bool NumberScanner::SkipSpace() {
    for (;;) {
        while (pos < end && IsScanSpace(*pos)) ++pos;
        if (pos < end) return true;
        if (!Refill()) return false;
    }
}

const char* NumberScanner::CompleteWord() {
    std::ptrdiff_t scanned = 0;
    for (;;) {
        const char* p = pos + scanned;
        while (p < end && !IsScanSpace(*p)) ++p;
        if (p < end) return p;
        scanned = p - pos;
        if (!Refill()) return end;
    }
}

bool NumberScanner::NextWord(std::string& out) {
    if (!SkipSpace()) return false;
    const char* wordEnd = CompleteWord();
    out.assign(pos, wordEnd);
    pos = wordEnd;
    return true;
}

bool NumberScanner::NextNumberSlow(double& value) {
    if (!SkipSpace()) return false;
    const char* wordEnd = CompleteWord();
    double parsed = 0.0;
    const auto result = std::from_chars(pos, wordEnd, parsed);
    if (result.ec == std::errc() && result.ptr == wordEnd) {
        value = parsed;
        pos = wordEnd;
        return true;
    }
    // What from_chars does not take ("+1", "0x1p3", out-of-range values) or
    // a word that goes on after the number: strtod decides, in the C locale.
    if (cLocale == nullptr) {
        cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        if (cLocale == nullptr) return false;
    }
    word.assign(pos, wordEnd);
    char* stop = nullptr;
    const int savedErrno = errno;
    parsed = strtod_l(word.c_str(), &stop, cLocale);
    errno = savedErrno;
    if (stop == word.c_str()) return false;
    value = parsed;
    pos += stop - word.c_str();
    return true;
}

bool NumberScanner::NextWholeNumberSlow(double& value, std::string& text) {
    text.clear();
    if (!SkipSpace()) return false;
    // Completing the word may move the buffer, so its start is taken after.
    // The word is complete in the buffer then, so NextNumberSlow loads
    // nothing more and the pointers stay valid.
    const char* wordEnd = CompleteWord();
    const char* wordStart = pos;
    double parsed = 0.0;
    if (NextNumberSlow(parsed) && pos == wordEnd) {
        value = parsed;
        return true;
    }
    text.assign(wordStart, wordEnd);
    pos = wordEnd;
    return false;
}
