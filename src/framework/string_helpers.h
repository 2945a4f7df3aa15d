// Small text operations used across the system, and the shared thrower of
// the day-of-year failure of the land-use parameters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Failure code of a date whose day of year is above 366 (no message).
inline constexpr int kDayOfYearFailure = 150;

// Appends the tokens of `text` to `tokens` and returns the size of the
// vector. Tokens are runs of characters that are not delimiters; runs of
// delimiters give no empty tokens. A token that begins with a double quote
// (when the quote is not a delimiter) runs to the next unescaped quote,
// quotes included, and the character right behind it is passed over. With
// keepTrailingEmpty, a text ending with a delimiter gives a last empty token.
std::size_t SplitString(const std::string& text, const std::string& delimiters,
                        std::vector<std::string>& tokens, bool keepTrailingEmpty);

// 0-based position of the first occurrence of `pattern` in `text`; 0 also
// when there is none, so a match at the start looks like no match.
unsigned int FindSubstring(const std::string& text, const std::string& pattern);

// Keeps in place the characters from `start` up to and including
// `start + length` (or to the end of the text); keeps nothing when start or
// length is negative. Returns the buffer.
std::string& CutSubstring(std::string& buffer, long start, long length);

// Ends the run with kDayOfYearFailure and no message.
[[noreturn]] inline void RaiseDayOfYearError() { throw kDayOfYearFailure; }
