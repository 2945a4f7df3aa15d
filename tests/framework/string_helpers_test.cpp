/*
 * Checks the helpers that split, search and cut strings against tables of inputs and results.
 * Splitting appends to a vector that the caller owns and returns its new size, searching returns a
 * position in which 0 has several meanings, and cutting changes its argument in place. The loops
 * set a SCOPED_TRACE for the current row and use EXPECT, so a failure names its row and later rows
 * still run.
 */
#include "framework/string_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

TEST(StringHelpers, SplitString) {
    struct Case {
        const char* what;
        std::string text;
        std::string delimiters;
        // When on, ",," yields two empty tokens, not one; when off it yields none. Empty text
        // yields none even when on.
        bool keepTrailingEmpty;
        Tokens tokens;
    };
    const Case cases[] = {
        {"runs of delimiters give no empty tokens", "a,b,,c", ",", false, {"a", "b", "c"}},
        {"trailing delimiter kept", "a,b,", ",", true, {"a", "b", ""}},
        {"trailing delimiter dropped", "a,b,", ",", false, {"a", "b"}},
        {"leading delimiters", ",,a", ",", false, {"a"}},
        {"several delimiter characters", "x = 1;\ty", " =;\t", false, {"x", "1", "y"}},
        {"delimiters only", ",,", ",", false, {}},
        {"delimiters only, trailing kept", ",,", ",", true, {"", ""}},
        {"empty text", "", ",", true, {}},
        {"quoted part holding a blank",
         "file \"my data.txt\" end",
         " ",
         false,
         {"file", "\"my data.txt\"", "end"}},
        {"the character behind a closing quote is passed over",
         "\"a b\"c d",
         " ",
         false,
         {"\"a b\"", "d"}},
        {"unclosed quote runs to the end", "x \"a b", " ", false, {"x", "\"a b"}},
        {"escaped quote", "\"a\\\"b\" c", " ", false, {"\"a\\\"b\"", "c"}},
        {"escaped backslash before a quote", "\"a\\\\\" c", " ", false, {"\"a\\\\\"", "c"}},
        {"quote as a delimiter", "a\"b\"c", "\"", false, {"a", "b", "c"}},
        {"quote inside a token", "ab\"c d\"", " ", false, {"ab\"c", "d\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tokens tokens;
        EXPECT_EQ(SplitString(c.text, c.delimiters, tokens, c.keepTrailingEmpty), c.tokens.size());
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST(StringHelpers, SplitStringAppends) {
    Tokens tokens = {"first"};
    EXPECT_EQ(SplitString("a b", " ", tokens, false), 3u);
    EXPECT_EQ(tokens, (Tokens{"first", "a", "b"}));
    // Nothing is added here, yet the result is 3: the call returns the size of the vector, not the
    // number of new tokens.
    EXPECT_EQ(SplitString("   ", " ", tokens, false), 3u);
}

TEST(StringHelpers, FindSubstring) {
    const struct {
        const char* text;
        const char* pattern;
        // A caller cannot tell no match, a match at the start and an empty pattern apart, as all
        // three give 0.
        unsigned int position;
    } cases[] = {
        {"tempr", ".", 0},   // none
        {".tempr", ".", 0},  // at the start: the same result
        {"tempr.grd", ".", 5}, {"abcabc", "ca", 2}, {"abc", "", 0}, {"ab", "abc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(FindSubstring(c.text, c.pattern), c.position);
    }
}

TEST(StringHelpers, CutSubstring) {
    const struct {
        // Kept are the indexes start to start + length, cut off at the end: 1 and 2 keep 1 to 3. A
        // start at the size, or a negative start or length, empties the string.
        long start, length;
        const char* result;
    } cases[] = {
        {1, 2, "bcd"},  // length + 1 characters
        {0, 0, "a"},   {0, 100, "abcdef"}, {2, 1000, "cdef"}, {5, 0, "f"},
        {6, 0, ""},    {-1, 2, ""},        {1, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.length));
        std::string buffer = "abcdef";
        EXPECT_EQ(&CutSubstring(buffer, c.start, c.length), &buffer);
        EXPECT_EQ(buffer, c.result);
    }
}

TEST(StringHelpers, DayOfYearErrorThrows150) {
    int code = 0;
    try {
        RaiseDayOfYearError();
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 150);
}

}  // namespace
