// Low-level reading of the control file and its compiled copy with the
// semantics the control-file formats rely on: lines read with a byte limit
// (a longer line comes in pieces) and numbers and words read the way the C
// scanf conversions read them, in the C locale.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Bytes a control-file line read takes, the terminating zero included: a
// line longer than kLineReadLimit - 1 characters is read in pieces.
inline constexpr std::size_t kLineReadLimit = 1200;

// Reads the next line as fgets with a buffer of `limit` bytes does: up to and
// including its newline, at most limit - 1 characters, or up to the end of
// the file. False when nothing could be read.
bool ReadControlLine(std::FILE* file, std::string& line, std::size_t limit = kLineReadLimit);

// "%ld": skips white space (line ends included), then an optional sign and
// the digits. A value beyond the range of long is clamped. False when no
// digit follows; the character that ended the number stays unread.
bool ScanInteger(std::FILE* file, long& value);

// "%lf": skips white space, then converts the longest prefix of the next
// word that strtod accepts in the C locale. The whole word is consumed.
// False when no number can be converted.
bool ScanReal(std::FILE* file, double& value);

// "%s": skips white space and reads the next word. False at the end of the file.
bool ScanWord(std::FILE* file, std::string& word);

// Reads and drops the rest of the current line, its line end included.
void SkipRestOfLine(std::FILE* file);

// Positions `file` on the line after the first line whose first word is
// `header` (searched from the start; a line longer than a read is passed
// over whole). False when there is none.
bool SeekControlSection(std::FILE* file, const std::string& header);

// True for the characters scanf treats as white space in the C locale.
inline bool IsControlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Converts the longest prefix of `text` that strtod accepts in the C locale;
// `consumed` receives its length (0: no number).
double ConvertRealPrefix(const std::string& text, std::size_t& consumed);

// The integer that begins `text` after white space, as sscanf "%d" reads it
// (clamped to the range of int); false when there is none.
bool ParseLeadingInteger(const std::string& text, int& value);
