// The process entry: diagnostics options, banner, one run per control file,
// and the single place where a failure code becomes the process result.
#pragma once

#include <string>

// Runs the command line and returns the result code: 0, 99 or 1 from the last
// run, 2 without arguments, 320 without a diagnostics file, else the failure
// code that ended the process.
int QuelmoMain(int argc, char** argv);

// POSIX keeps only the low 8 bits of an exit status; a non-zero code whose
// low bits are 0 becomes 255, so that no failure looks like success.
int ExitStatusFromCode(int code);

// Threshold of a "-diaglevel:" word (letters a-z compared as A-Z).
int DiagnosticsThresholdFromWord(std::string word);

// Upper-cases the letters a-z of `text` in place and returns a copy.
std::string UpperCaseLetters(std::string& text);
