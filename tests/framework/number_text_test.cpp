/*
 * Holds the number formatting and scanning code to the behaviour of the C library. The formatters
 * append to a string and are compared with snprintf over a large list of generated values; the
 * scanner reads a file and is compared with fscanf, number by number, up to the point where both
 * stop. Fixed seeds make the generated input the same on each run, so a mismatch can be repeated.
 * Reading words and the shortest form are compared with written-out results instead.
 */
#include "framework/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quelmo_test::TempDir;
using quelmo_test::WriteFile;

std::string PrintfGeneral(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Seventeen significant digits identify a double, so a value printed in a failure message can be
// entered again exactly.
std::string PrintfExact(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The largest double has 309 digits before the point, so with 20 decimals and a sign the text fits
// well into 1024 bytes. A negative precision counts as omitted for printf and gives six decimals.
std::string PrintfFixed(double value, int precision) {
    char text[1024];
    std::snprintf(text, sizeof text, "%.*f", precision, value);
    return text;
}

// Values of every kind a grid or statistics file meets: random magnitudes,
// values at the rounding edges of six digits, tiny and huge ones, nodata.
std::vector<double> DifferentialValues() {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  -9999.0,
                                  -99999.0,
                                  1.0,
                                  0.5,
                                  999999.5,
                                  9999995.0,
                                  0.0001,
                                  0.00001,
                                  123456.5,
                                  1234565.0,
                                  3456789.0,
                                  1e-300,
                                  5e-324,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(20240613);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-310, 308);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 50000; ++i) {
        // The remainder keeps the sign of the dividend, so the exponents here run from -11 to 11.
        // The next line uses the full range, where results can be subnormal or overflow to
        // infinity.
        values.push_back(mantissa(random) * std::pow(10.0, exponent(random) % 12));
        values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
        const double fromBits = std::bit_cast<double>(bits(random));
        if (std::isfinite(fromBits)) values.push_back(fromBits);
        // Values with few digits, as hydrological grids mostly hold.
        values.push_back(std::round(mantissa(random) * 1000.0) / 100.0);
    }
    // Six-digit ties and their neighbours, where the rounding direction is
    // decided by the last bits; powers of ten and their neighbours.
    std::uniform_int_distribution<long> sixDigits(100000, 999999);
    std::uniform_int_distribution<int> tieExponent(-25, 30);
    for (int i = 0; i < 20000; ++i) {
        // Six digits followed by a 5, such as 123456.5 at exponent 5. Scaling by a power of ten
        // may round, so a product can lie just beside the true tie; the neighbours then help to
        // cover both sides.
        const double tie = (static_cast<double>(sixDigits(random)) + 0.5) *
                           std::pow(10.0, tieExponent(random) - 5);
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(-std::nextafter(tie, HUGE_VAL));
    }
    for (int e = -30; e <= 30; ++e) {
        // At six digits 9.999995 lies at the edge where rounding carries into the next power of
        // ten, and 9.9999949999 lies just below it.
        for (double base : {1.0, 9.999995, 9.9999949999}) {
            const double power = base * std::pow(10.0, e);
            values.insert(values.end(),
                          {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)});
        }
    }
    return values;
}

TEST(NumberText, GeneralFormatMatchesPrintf) {
    int mismatches = 0;
    for (double value : DifferentialValues()) {
        std::string text;
        AppendGeneral(text, value);
        const std::string expected = PrintfGeneral(value);
        // The count rises only when the texts differ, and after five reports the rest are only
        // counted, so a broken formatter does not flood the output.
        if (text != expected && ++mismatches <= 5) {
            ADD_FAILURE() << "value " << PrintfExact(value) << ": " << text << " vs " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, FixedFormatMatchesPrintf) {
    const std::vector<double> values = DifferentialValues();
    int mismatches = 0;
    for (int precision : {-1, 0, 1, 2, 3, 5, 7, 9, 17, 18, 20}) {
        SCOPED_TRACE(precision);
        // Taking one value in seven still meets the different kinds of random value, because 7 has
        // no common factor with the three or four values pushed per round.
        for (std::size_t i = 0; i < values.size(); i += 7) {
            std::string text;
            AppendFixed(text, values[i], precision);
            const std::string expected = PrintfFixed(values[i], precision);
            if (text != expected && ++mismatches <= 5) {
                ADD_FAILURE() << "value " << PrintfExact(values[i]) << ": " << text << " vs "
                              << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads `text` with NumberScanner::NextNumber and with fscanf("%lf") and
// compares every value and the point where both stop.
void ExpectScannerMatchesScanf(const std::string& path, const std::string& text) {
    WriteFile(path, text);
    // Two separate handles give each reader its own position in the file.
    File scanned(std::fopen(path.c_str(), "rb"));
    File reference(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(scanned && reference);
    NumberScanner scanner(scanned.get());
    for (int i = 0;; ++i) {
        double expected = 0.0;
        const bool expectedOk = std::fscanf(reference.get(), "%lf", &expected) == 1;
        double value = 0.0;
        const bool ok = scanner.NextNumber(value);
        // Both must succeed or fail at the same number; after a joint failure the loop ends, so
        // what follows in the file is not compared.
        ASSERT_EQ(ok, expectedOk) << "number #" << i;
        if (!ok) break;
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(value)) << "number #" << i;
        } else {
            // Comparing bits instead of values tells -0 from 0 and shows an error in the last bit.
            // NaN is handled apart since its bits may differ.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected))
                << "number #" << i << ": " << value << " vs " << expected;
        }
    }
}

// Binary fractions that lie exactly halfway between two decimals of the
// precision, and their neighbours: the last digit goes to the even one.
TEST(NumberText, FixedFormatRoundsTiesAsPrintf) {
    std::mt19937_64 random(20261228);
    std::uniform_int_distribution<long> numerator(-4000000, 4000000);
    std::uniform_int_distribution<int> power(1, 12);
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        // Dividing by a power of two is exact here, so these are true ties: 5 / 2 = 2.5 gives "2"
        // with no decimals, and 3 / 8 = 0.375 gives "0.38" with two.
        const double tie = std::ldexp(static_cast<double>(numerator(random)), -power(random));
        for (double value : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, HUGE_VAL)}) {
            for (int precision = 0; precision <= 18; precision += 1 + i % 3) {
                std::string text;
                AppendFixed(text, value, precision);
                const std::string expected = PrintfFixed(value, precision);
                if (text != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << "value " << PrintfExact(value) << " precision " << precision
                                  << ": " << text << " vs " << expected;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, FixedWidthPadsAsPrintf) {
    for (double value : {0.0, 1.0, 9.5, 10.5, 12.0, 2001.0, -1.0, -0.4, 123.456,
                         std::numeric_limits<double>::quiet_NaN()}) {
        for (const auto& [width, precision] : {std::pair{2, 0}, std::pair{8, 3}, std::pair{0, 1}}) {
            SCOPED_TRACE(PrintfExact(value) + " width " + std::to_string(width));
            // The leading x shows that text already there is kept and that the padding goes after
            // it.
            std::string text = "x";
            AppendFixedWidth(text, value, width, precision);
            char expected[64];
            std::snprintf(expected, sizeof expected, "x%*.*f", width, precision, value);
            EXPECT_EQ(text, expected);
        }
    }
}

TEST(NumberText, ScannerReadsWhatScanfReads) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
    };
    // A number ends where its text stops fitting: "3.25-4.75 7" holds three numbers, and in "1.5
    // 2.5abc" both numbers are read before abc ends the scan.
    const std::vector<Case> cases = {
        {"plain values and white space", "1 2.5\t-3\r\n4e2\n\n  .5 5. -9999"},
        {"forms only strtod takes", "+1.5 0x1p3 1e999 -1e999 1e-320 INF nan -0"},
        {"number followed by text stops there", "1.5 2.5abc"},
        {"text run into a number", "3.25-4.75 7"},
        {"empty text", ""},
        {"only white space", " \n\t "},
        {"text at the start", "ncols 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectScannerMatchesScanf(dir / "case.txt", c.text);
    }
}

TEST(NumberText, ScannerKeepsNumbersAcrossChunks) {
    // More than two chunks of varied numbers, so that numbers straddle the
    // chunk boundaries at every offset.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-5000.0, 5000.0);
    std::string text;
    // The extra 4096 bytes carry the text into a third chunk, so two boundaries between chunks are
    // crossed.
    while (text.size() < 2 * NumberScanner::kChunkSize + 4096) {
        char number[64];
        // The remainder is unsigned and must be cast before 6 is subtracted, or small values would
        // wrap; the exponents run from -6 to 6.
        const double x = value(random) * std::pow(10.0, static_cast<int>(random() % 13) - 6);
        switch (random() % 4) {
            case 0:
                std::snprintf(number, sizeof number, "%.17g", x);
                break;
            case 1:
                std::snprintf(number, sizeof number, "%.15g", x);
                break;
            case 2:
                std::snprintf(number, sizeof number, "%.*f", static_cast<int>(random() % 25), x);
                break;
            default:
                std::snprintf(number, sizeof number, "%g", x);
                break;
        }
        text += number;
        text += random() % 5 == 0 ? "\r\n" : "\t";
    }
    TempDir dir;
    ExpectScannerMatchesScanf(dir / "long.txt", text);
}

TEST(NumberText, ScannerReadsWordsAndNumbers) {
    TempDir dir;
    WriteFile(dir / "header.txt", "NCOLS  4\nnodata_value\t-9999\nend");
    File file(std::fopen((dir / "header.txt").c_str(), "rb"));
    NumberScanner scanner(file.get());
    std::string word;
    double value = 0.0;
    ASSERT_TRUE(scanner.NextWord(word));
    EXPECT_EQ(word, "NCOLS");
    ASSERT_TRUE(scanner.NextNumber(value));
    EXPECT_EQ(value, 4.0);
    ASSERT_TRUE(scanner.NextWord(word));
    EXPECT_EQ(word, "nodata_value");
    ASSERT_TRUE(scanner.NextNumber(value));
    EXPECT_EQ(value, -9999.0);
    // A failed NextNumber must not consume the word, since the next call still has to return
    // "end".
    EXPECT_FALSE(scanner.NextNumber(value));
    ASSERT_TRUE(scanner.NextWord(word));
    EXPECT_EQ(word, "end");
    EXPECT_FALSE(scanner.NextWord(word));
}

TEST(NumberText, ShortestFormReadsBackExactly) {
    struct Case {
        double value;
        const char* text;
    };
    // Unlike the six-digit form, 3456789.5 keeps all its digits. 0.00001 stays plain, while 1e-7
    // and 1e16 show that an exponent is used farther out on either side.
    const std::vector<Case> cases = {
        {3456789.5, "3456789.5"},
        {5432101.25, "5432101.25"},
        {600000.0, "600000"},
        {12.5, "12.5"},
        {-9999.0, "-9999"},
        {0.0, "0"},
        {0.1, "0.1"},
        {0.00001, "0.00001"},
        {1e-7, "1e-07"},
        {1e16, "1e+16"},
        {-3.4028234663852886e+38, "-3.4028234663852886e+38"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        AppendShortest(text, c.value);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
    }
}

}  // namespace

TEST(NumberText, UnreadableWordAcrossAChunkBoundaryIsQuotedWhole) {
    // The word "12x" begins 2 bytes before the end of the first chunk, so
    // completing it moves the buffer.
    std::string text;
    while (text.size() < NumberScanner::kChunkSize - 2) text += "1 ";
    // Brings the text to exactly kChunkSize - 2 bytes. This needs an even kChunkSize, so that a
    // blank still stands between the last 1 and the word.
    text.resize(NumberScanner::kChunkSize - 2, ' ');
    text += "12x 5";
    TempDir dir;
    WriteFile(dir / "grid.txt", text);
    File file(std::fopen((dir / "grid.txt").c_str(), "rb"));
    NumberScanner scanner(file.get());
    double value = 0.0;
    std::string unreadable;
    while (scanner.NextWholeNumber(value, unreadable)) EXPECT_EQ(value, 1.0);
    // The failed call hands over the whole word and moves past it, so the next call reads 5.
    // NextNumber differs: it leaves a word it cannot read in place.
    EXPECT_EQ(unreadable, "12x");
    ASSERT_TRUE(scanner.NextWholeNumber(value, unreadable));
    EXPECT_EQ(value, 5.0);
}
