// Reading of routing description texts: a "TG" line with its continuation
// lines joined into one text, in which values follow "=" and the words
// between them are free. Pure functions over the text and a position.
#pragma once

#include <cstddef>
#include <string>

// Number of occurrences of `pattern` in `text`; after each match the search
// goes on one character after the match start, so overlapping ones count.
int CountPattern(const std::string& text, const std::string& pattern);

// An integer ("%d": blanks, a sign, decimal digits) at `pos`; on success
// `pos` moves past it. False when there is none or it leaves the int range.
bool ReadIntegerAt(const std::string& text, std::size_t& pos, int& value);

// A decimal number at `pos` after blanks: sign, digits, point, exponent, as
// the control file's numbers (no inf, nan or hexadecimal; a number may not
// run into a letter or digit). On success `pos` moves past it.
bool ReadNumberAt(const std::string& text, std::size_t& pos, double& value);

// The number after the next "=" from `pos`.
bool ReadValueAfterEquals(const std::string& text, std::size_t& pos, double& value);

// A word of letters at `pos` after blanks.
bool ReadLettersAt(const std::string& text, std::size_t& pos, std::string& word);

// A run of non-blank characters at `pos` after blanks.
bool ReadWordAt(const std::string& text, std::size_t& pos, std::string& word);
