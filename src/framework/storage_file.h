// Text of the storage content file, which carries the state of a run into
// the next one: one section per module, each found by the first line that
// contains the module's name. The reader holds the whole file and reads
// "%d" and "%lf" items as fscanf would, the writer appends or truncates.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What a module's release did with its section.
enum class StorageWrite { kNone, kWritten, kFailed };

class StorageFileReader {
  public:
    // Longest line the section search looks at as one piece.
    static constexpr std::size_t kLineLength = 1200;

    // Reads the whole file; false when it cannot be opened.
    bool Open(const std::string& path);
    // Moves past the first line (in pieces of kLineLength - 1 characters)
    // that contains `name`; false when none does or when that line is the
    // file's last and has no line end.
    bool FindSection(std::string_view name);
    // "%d": skips white space, reads an optional sign and digits.
    bool ReadInt(int& value);
    // "%lf": skips white space, reads the longest number prefix; false
    // (the position unchanged) for a number that is not finite, which no
    // state of a run can be.
    bool ReadDouble(double& value);
    // Back to the start of the file, for a section that may stand anywhere.
    void Rewind() { pos = 0; }
    // Skips the rest of the current line and its line end.
    void SkipLine();
    // The rest of the current line after blanks, without its line end.
    std::string_view RestOfLine() const;
    // Line number (from 1) of the read position.
    int Line() const;
    // Whether only blanks are left of the current line.
    bool AtLineEnd() const { return RestOfLine().empty(); }
    // The first line after the current one that holds more than blanks.
    std::string_view NextFilledLine() const;

  private:
    void SkipSpace();
    std::string text;
    std::size_t pos = 0;
};

// Writes `text` to `path`, appended or replacing the file; false when the
// file cannot be opened, written or closed.
bool WriteStorageText(const std::string& path, const std::string& text, bool append);

class DiagnosticsLog;

// Writes a module's section as WriteStorageText does; when it cannot be
// written, logs the FATAL entry naming `path`. Returns what the write did.
StorageWrite WriteStorageSectionText(DiagnosticsLog& log, const std::string& path,
                                     const std::string& text, bool append);

// Logs the FATAL entry of a stored value that differs from the current
// control file's; `source` is put in front of the message (may be empty).
void LogStorageMismatch(DiagnosticsLog& log, const char* source, const std::string& label,
                        double current, double stored);

// Appends the shortest digits that read back as exactly `value`.
void AppendStorageValue(std::string& out, double value);

// A cell of a state grid read for a warm start that holds a value no run
// can leave there.
struct ImpossibleCell {
    int row = 0;
    int column = 0;
    double value = 0.0;
};

// The first cell in row order of rows 1..nrows and columns 1..ncols whose
// value, unless it is `nodata`, is not finite or lies outside lower..upper.
std::optional<ImpossibleCell> FindImpossibleCell(double** grid, int nrows, int ncols, double nodata,
                                                 double lower, double upper);

// Logs the FATAL entry of such a cell of the state grid `file` (pool name
// `poolName`); `bounds` says what the grid may hold.
void LogImpossibleCell(DiagnosticsLog& log, const std::string& file, const std::string& poolName,
                       const ImpossibleCell& cell, const char* bounds);
