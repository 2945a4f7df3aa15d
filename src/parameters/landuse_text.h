// Text of the land-use, multilayer and soil tables of the control file:
// lines, words, "key = value;" items found by whole key, and strict number
// conversion in the C locale.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace landuse_text {

// White space between words.
inline constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Reads the next line of `file` into `line` (without its line end); false at
// the end of the file.
bool ReadLine(std::FILE* file, std::string& line);
// Reads the next line that holds more than white space.
bool ReadFilledLine(std::FILE* file, std::string& line);
bool IsBlank(std::string_view text);
// Appends lines of `file` to the block text `text` (each after a line feed)
// until it holds "}"; false when the file ends first.
bool ReadBlockLines(std::FILE* file, std::string& text);
// The code that opens a block: its first word, or `fallback` when it has none.
int BlockCode(std::string_view text, int fallback);

// The runs of `text` between any of `delimiters` (no empty words).
std::vector<std::string_view> SplitWords(std::string_view text, std::string_view delimiters);

// The item `key = value;` of `text`: the key must stand as a whole word
// (not inside another key or word) and be followed by "="; its value runs
// to the next ";".
struct KeyValue {
    enum class State { kAbsent, kFound, kUnterminated };
    State state = State::kAbsent;
    std::string_view value;
};
KeyValue FindKeyValue(std::string_view text, std::string_view key);

// The same with the characters a key must not stand next to given by
// `isKeyCharacter`, and the first or the last such item of `text`. An item
// without its ";" is kUnterminated, its value running to the end of `text`.
enum class KeyOccurrence { kFirst, kLast };
KeyValue FindWholeKey(std::string_view text, std::string_view key, bool (*isKeyCharacter)(char),
                      KeyOccurrence occurrence);

// A whole word as an integer or as a finite number; false otherwise. One
// leading "+" is allowed, as for strtod, but not before another sign.
bool ParseInt(std::string_view word, int& value);
bool ParseDouble(std::string_view word, double& value);

}  // namespace landuse_text
