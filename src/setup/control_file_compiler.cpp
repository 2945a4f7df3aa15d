#include "setup/control_file_compiler.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

#include "framework/diagnostics_log.h"
#include "setup/control_text.h"

namespace {

constexpr const char* kRule = "-----------------------------------------------------------";

// The message block of a faulty control-file line; ends the compile.
[[noreturn]] void RaiseLineError(DiagnosticsLog& log, const std::string& what, long lineNumber,
                                 const std::string& text) {
    // One text, so that no part taken from the file can open an entry of its own.
    log << "FATAL: \n" + std::string(kRule) + "\npossible error in control file!\n" + what +
               " at line " + std::to_string(lineNumber) + ":\n" + text + "\n\n" + kRule +
               "\n[end-entry]";
    throw kCompilerSymbolFailure;
}

// The comment rule: the first "#" ends the text, and the character just
// before it becomes the line end. A text that begins with "#" becomes empty
// (the character before it is the blank a line is held behind, which is
// never written).
void CutComment(std::string& text) {
    const std::size_t hash = text.find('#');
    if (hash == std::string::npos) return;
    if (hash == 0) {
        text.clear();
        return;
    }
    text.resize(hash);
    text[hash - 1] = '\n';
}

// The comment rule takes the character before a "#" with the comment; a
// blank there is the usual case, but a digit or letter is lost without a word
// ("2024# daily" is read as 202), so the line is named.
void WarnLostCharacter(DiagnosticsLog& log, const std::string& controlPath, long lineNumber,
                       const std::string& line) {
    const std::size_t hash = line.find('#');
    if (hash == std::string::npos || hash == 0 || IsControlSpace(line[hash - 1])) return;
    log << "WARNING: control file " + controlPath + ", line " + std::to_string(lineNumber) +
               ": the character before \"#\" ends the line, so \"" + line.substr(0, hash) +
               "\" is read as \"" + line.substr(0, hash - 1) + "\"[end-entry]";
}

// The symbol use that begins at `dollar`: up to the next white space, cut at
// its first "//" and at its first ";".
std::string SymbolToken(const std::string& text, std::size_t dollar) {
    std::size_t end = dollar;
    while (end < text.size() && !IsControlSpace(text[end])) ++end;
    std::string token = text.substr(dollar, end - dollar);
    const std::size_t slashes = token.find("//");
    if (slashes != std::string::npos) token.resize(slashes);
    const std::size_t semicolon = token.find(';');
    if (semicolon != std::string::npos) token.resize(semicolon);
    return token;
}

// Index of the first of symbols 1..count named `token`; 0 when none is.
int FindSymbol(const ControlSymbols& symbols, int count, const std::string& token) {
    for (int i = 1; i <= count; ++i) {
        if (symbols.names[static_cast<std::size_t>(i)] == token) return i;
    }
    return 0;
}

// Drops the leftmost "//" until none is left: "a//b" joins to "ab", "///"
// leaves one "/".
void RemoveDoubleSlashes(std::string& text) {
    std::size_t pos = text.find("//");
    while (pos != std::string::npos) {
        text.erase(pos, 2);
        // The character before pos is no "/", so no new pair starts earlier.
        pos = text.find("//", pos);
    }
}

// True when strtod in the C locale converts the whole text (an empty text
// included), as numbers are never taken for colliding symbols.
bool IsEntirelyNumber(const std::string& text) {
    std::size_t consumed = 0;
    ConvertRealPrefix(text, consumed);
    return consumed == text.size();
}

bool MayCollide(const std::string& value) {
    static constexpr std::array<const char*, 6> kNumberWords = {"inf", "nan", "INF",
                                                                "NAN", "Inf", "Nan"};
    for (const char* word : kNumberWords) {
        if (value.find(word) != std::string::npos) return false;
    }
    return !IsEntirelyNumber(value);
}

// The first four white-space separated words of a line (missing ones empty).
std::array<std::string, 4> DefinitionWords(const std::string& line) {
    std::array<std::string, 4> words;
    std::size_t pos = 0;
    for (std::string& word : words) {
        while (pos < line.size() && IsControlSpace(line[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && !IsControlSpace(line[pos])) ++pos;
        word = line.substr(start, pos - start);
    }
    return words;
}

void WarnCollisions(DiagnosticsLog& log, const ControlSymbols& symbols) {
    const int n = symbols.Count();
    const std::string& value = symbols.values[static_cast<std::size_t>(n)];
    if (n <= 1 || !MayCollide(value)) return;
    for (int i = 1; i < n; ++i) {
        if (symbols.values[static_cast<std::size_t>(i)] != value) continue;
        log << "INFO: \n------------------------ WARNING --------------------------"
               "\npossible error in control file!\ncontent of symbol " +
                   symbols.names[static_cast<std::size_t>(i)] + " is the same as symbol " +
                   symbols.names[static_cast<std::size_t>(n)] + ", \n (which is: " + value +
                   ").\nthis may lead to collusions!\n" + kRule + "\n[end-entry]";
    }
}

class InputFile {
  public:
    InputFile(const std::string& filePath) : path(filePath), file(std::fopen(path.c_str(), "r")) {}
    ~InputFile() {
        if (file != nullptr) std::fclose(file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* get() const { return file; }
    // Closes the file; false when closing failed.
    bool Close() {
        std::FILE* closing = file;
        file = nullptr;
        return std::fclose(closing) == 0;
    }

  private:
    std::string path;
    std::FILE* file;
};

// A new file next to `target`, renamed to it by Commit and removed when it
// is not committed.
class TemporaryOutput {
  public:
    explicit TemporaryOutput(const std::string& target) {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
            path = target + ".tmp" + std::to_string(random() % 1000000000u);
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (descriptor < 0) {
                if (errno == EEXIST) continue;
                break;
            }
            file = ::fdopen(descriptor, "w");
            if (file == nullptr) {
                ::close(descriptor);
                ::unlink(path.c_str());
                break;
            }
            created = true;
        }
    }
    ~TemporaryOutput() {
        if (file != nullptr) std::fclose(file);
        if (created) ::unlink(path.c_str());
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    std::FILE* get() const { return file; }
    // Closes the file; false when writing or closing failed.
    bool Close() {
        std::FILE* closing = file;
        file = nullptr;
        const bool written = std::ferror(closing) == 0;
        return std::fclose(closing) == 0 && written;
    }
    // Renames the closed file to `target`; false when that failed.
    bool Commit(const std::string& target) {
        if (std::rename(path.c_str(), target.c_str()) != 0) return false;
        created = false;
        return true;
    }

  private:
    std::string path;
    std::FILE* file = nullptr;
    bool created = false;
};

[[noreturn]] void RaiseFileError(DiagnosticsLog& log, const char* what, const std::string& path,
                                 int code) {
    log << std::string("FATAL: ") + what + path + "[end-entry]";
    throw code;
}

// Editors on some systems put a UTF-8 byte-order mark before the first line;
// it is no part of the text.
void SkipByteOrderMark(std::string& line, long lineNumber) {
    if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
}

// First pass: the definition lines, in the order they stand in the file.
void ReadDefinitions(DiagnosticsLog& log, std::FILE* file, ControlSymbols& symbols) {
    std::string line;
    long lineNumber = 0;
    while (ReadControlLine(file, line)) {
        ++lineNumber;
        SkipByteOrderMark(line, lineNumber);
        // A definition that stands in a comment does not count.
        CutComment(line);
        if (line.find("$set") == std::string::npos) continue;
        const auto words = DefinitionWords(line);
        if (symbols.Count() >= kMaxSymbols)
            RaiseLineError(log, "more than 2000 symbols", lineNumber, line);
        if (words[1].size() > kMaxSymbolLength)
            RaiseLineError(log, "symbol name longer than 299 characters", lineNumber, line);
        if (words[3].size() > kMaxSymbolLength)
            RaiseLineError(log, "symbol value longer than 299 characters", lineNumber, line);
        symbols.Add(words[1], words[3]);
        const int n = symbols.Count();
        // The value may use every symbol defined above it.
        ProcessControlLine(log, symbols.values[static_cast<std::size_t>(n)], lineNumber, symbols, n,
                           n, kMaxSymbolLength);
        WarnCollisions(log, symbols);
    }
}

// Second pass: every line processed with all symbols, so a symbol may be
// used above its definition; the definition lines themselves are left out.
void WriteCompiled(DiagnosticsLog& log, const std::string& controlPath, std::FILE* in,
                   std::FILE* out, const ControlSymbols& symbols) {
    std::string line;
    long lineNumber = 0;
    while (ReadControlLine(in, line)) {
        ++lineNumber;
        SkipByteOrderMark(line, lineNumber);
        WarnLostCharacter(log, controlPath, lineNumber, line);
        ProcessControlLine(log, line, lineNumber, symbols, symbols.Count());
        if (!line.empty() && line[0] == '$') continue;
        std::fwrite(line.data(), 1, line.size(), out);
    }
}

}  // namespace

std::string& ProcessControlLine(DiagnosticsLog& log, std::string& line, long lineNumber,
                                const ControlSymbols& symbols, int count, int definedSymbol,
                                std::size_t maxLength) {
    CutComment(line);
    // Definition lines get neither substitution nor "//" removal.
    if (line.find("$set") != std::string::npos) return line;
    // Values are free of "$" once processed, so every substitution removes
    // one "$"; only a value kept raw because it contains "$set" can bring
    // one back, and the bound stops such a cycle.
    std::size_t substitutions = 0;
    for (std::size_t dollar = line.find('$'); dollar != std::string::npos;
         dollar = line.find('$')) {
        const std::string token = SymbolToken(line, dollar);
        const int symbol = FindSymbol(symbols, count, token);
        if (symbol == 0) RaiseLineError(log, "undefined symbol", lineNumber, line);
        if (symbol == definedSymbol)
            RaiseLineError(log, "symbol " + token + " used in its own definition", lineNumber,
                           line);
        if (++substitutions > maxLength)
            RaiseLineError(log, "symbol substitution without end", lineNumber, line);
        const std::string& name = symbols.names[static_cast<std::size_t>(symbol)];
        line.replace(line.find(name), name.size(),
                     symbols.values[static_cast<std::size_t>(symbol)]);
        if (line.size() > maxLength) {
            RaiseLineError(log,
                           "text longer than " + std::to_string(maxLength) +
                               " characters after symbol substitution",
                           lineNumber, line);
        }
    }
    RemoveDoubleSlashes(line);
    return line;
}

std::string CompileControlFile(DiagnosticsLog& log, const std::string& controlPath) {
    log << "compiling symbols in control file " + controlPath + "[end-entry]";
    const std::string compiledPath = controlPath + kCompiledSuffix;
    InputFile in(controlPath);
    if (in.get() == nullptr)
        RaiseFileError(log, "error opening ", controlPath, kCompilerFileFailure);
    ControlSymbols symbols;
    ReadDefinitions(log, in.get(), symbols);
    if (std::ferror(in.get()) != 0)
        RaiseFileError(log, "error reading ", controlPath, kCompilerFileFailure);
    if (std::fseek(in.get(), 0, SEEK_SET) != 0)
        RaiseFileError(log, "error rewinding ", controlPath, kCompilerFileFailure);
    TemporaryOutput out(compiledPath);
    if (out.get() == nullptr)
        RaiseFileError(log, "error opening ", compiledPath, kCompilerFileFailure);
    WriteCompiled(log, controlPath, in.get(), out.get(), symbols);
    if (std::ferror(in.get()) != 0)
        RaiseFileError(log, "error reading ", controlPath, kCompilerFileFailure);
    if (!in.Close()) RaiseFileError(log, "error closing ", controlPath, kCompilerCloseFailure);
    if (!out.Close()) RaiseFileError(log, "error closing ", compiledPath, kCompilerCloseFailure);
    if (!out.Commit(compiledPath))
        RaiseFileError(log, "error opening ", compiledPath, kCompilerFileFailure);
    return compiledPath;
}
