// The control-file compiler: turns a control file into the compiled copy
// "<control file>.$$$" that every reader of the run reads. It drops the "#"
// comments and the "$set" definition lines, replaces every use of a symbol
// by its value and removes every "//".
//
// The rules are kept exactly as users' files rely on them: "//" is removed
// rather than starting a comment (so "$dir//file" joins a symbol and a
// name), the character just before a "#" is lost with the comment, and a
// "$" outside a comment must always begin a defined symbol.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class DiagnosticsLog;

// Failure codes of the compiler.
inline constexpr int kCompilerFileFailure = 28;   // open or rewind failed
inline constexpr int kCompilerCloseFailure = 11;  // close failed
inline constexpr int kCompilerSymbolFailure = 17;

// Limits of the symbol table and of a processed line.
inline constexpr int kMaxSymbols = 2000;
inline constexpr std::size_t kMaxSymbolLength = 299;  // name or value
inline constexpr std::size_t kMaxLineLength = 1200;   // processed line

// Appended to the control-file path to name the compiled copy.
inline constexpr const char* kCompiledSuffix = ".$$$";

// The "$set" symbols of a control file: entries 1..Count() in the order of
// their definition lines (entry 0 is empty). A name is kept as written,
// with its leading "$".
struct ControlSymbols {
    std::vector<std::string> names{1};
    std::vector<std::string> values{1};

    int Count() const { return static_cast<int>(names.size()) - 1; }
    void Add(std::string name, std::string value) {
        names.push_back(std::move(name));
        values.push_back(std::move(value));
    }
};

// Processes one line (or one symbol value) in place and returns it: the
// comment is cut, then, unless the text contains "$set", every symbol use is
// replaced by the value of the first of symbols 1..count with that name and
// every "//" pair is removed. `definedSymbol` is the index of the symbol
// whose value is processed (0 for a line of the file); a value that uses its
// own symbol is refused. The text may not grow beyond `maxLength`.
// Failures write their entry and throw kCompilerSymbolFailure.
std::string& ProcessControlLine(DiagnosticsLog& log, std::string& line, long lineNumber,
                                const ControlSymbols& symbols, int count, int definedSymbol = 0,
                                std::size_t maxLength = kMaxLineLength);

// Compiles `controlPath` into controlPath + ".$$$" and returns that path.
// The copy is written to a temporary file in the same folder and renamed
// into place, so a failed compile leaves an earlier copy untouched.
// Failures write their entry and throw the failure code.
std::string CompileControlFile(DiagnosticsLog& log, const std::string& controlPath);
