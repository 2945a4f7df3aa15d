// The one message sink of the process: every entry goes to the console and,
// when its level passes the threshold, as one <line> element into an XML
// diagnostics file in the Delft-FEWS PI diagnostics format.
//
// An entry is built by chained insertions and ends with the literal
// "[end-entry]":
//   log << "FATAL: error opening " << path << " for inflow " << "[end-entry]";
// A text that begins with one of the prefixes "FATAL: ", "ERROR: ",
// "WARNING: ", "INFO: ", "DEBUG: ", "SKIP: " opens a new entry of that level.
#pragma once

#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Level of an entry; an entry reaches the file only when its level is not
// above the threshold, so kSkip entries reach the console only.
enum DiagnosticsLevel : int {
    kFatal = 0,
    kError = 1,
    kWarning = 2,
    kInfo = 3,
    kDebug = 4,
    kSkip = 5,
};

// Exit code when the diagnostics file can be opened under neither name.
inline constexpr int kDiagnosticsOpenFailure = 320;

class DiagnosticsLog {
  public:
    static constexpr const char* kDefaultFileName = "Quelmo_Diag.xml";
    static constexpr std::string_view kEndMarker = "[end-entry]";

    // Opens `fileName` (the default name when empty), falling back to the
    // default name; throws kDiagnosticsOpenFailure when both fail.
    DiagnosticsLog(const std::string& fileName, int threshold);
    DiagnosticsLog(const std::string& fileName, int threshold, std::ostream& console);
    // Default name, threshold 4, standard output, no retry.
    DiagnosticsLog();
    ~DiagnosticsLog();

    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    DiagnosticsLog& operator<<(const char* text);
    DiagnosticsLog& operator<<(const std::string& text);
    DiagnosticsLog& operator<<(int value);
    DiagnosticsLog& operator<<(long value);
    DiagnosticsLog& operator<<(unsigned int value);
    DiagnosticsLog& operator<<(unsigned long value);
    DiagnosticsLog& operator<<(float value);
    DiagnosticsLog& operator<<(double value);
    DiagnosticsLog& operator<<(const void* pointer);
    DiagnosticsLog& operator<<(char c);
    DiagnosticsLog& operator<<(decltype(std::setw(0)) width);
    DiagnosticsLog& operator<<(DiagnosticsLog& (*manipulator)(DiagnosticsLog&));

    // Ends an open element, writes the finish line and the end tag and closes
    // the file. Safe to call more than once.
    void Close();

    // --- Entries of rows that run in parallel (ForEachRowInParallel) -------
    //
    // Between BeginRowCapture(first, last) and EndRowCapture(upTo), what the
    // thread that runs a row inserts is held for that row (CaptureRow tells
    // which row the calling thread starts). EndRowCapture writes the entries
    // of rows first..upTo in row order and drops those of later rows, so the
    // log reads the same for any number of threads and as after a serial
    // loop that stopped at row upTo.
    void BeginRowCapture(int first, int last);
    void CaptureRow(int row);
    void EndRowCapture(int upTo);
    bool CapturingRows() const { return capturing; }

    const std::string& FileName() const { return fileName; }
    int Threshold() const { return threshold; }

    // The file side of a text: escaped for an XML attribute, dash runs
    // removed, the end marker turned into the element end. Exposed for tests.
    static std::string EscapeForFile(std::string_view text);

  private:
    void Open(bool retryWithDefault);
    void WriteHeader();
    void WriteTimeLine(const char* what);
    void FormatEntryText(std::string_view text);
    void EnsureEntry();
    void OpenEntry(int newLevel);
    void EndMarkerReached();
    bool FileUsable() const { return instanceNumber == 0 && file.good(); }
    bool ConsoleUsable() const { return instanceNumber == 0; }
    template <class T>
    DiagnosticsLog& InsertValue(const T& value);

    // One insertion as it was made, to be made again after the loop.
    using Insertion = std::variant<std::string, long, unsigned long, double, const void*, char,
                                   decltype(std::setw(0))>;
    // True when the insertion was held for the calling thread's row.
    bool HoldForRow(Insertion&& insertion);

    int instanceNumber = 0;
    std::ofstream file;
    std::ostream* console = nullptr;
    bool entryClosed = true;
    bool suppressed = false;
    int level = 0;
    std::string fragment;
    std::string fileName;
    int threshold = kDebug;
    bool closed = false;
    // Row capture: the rows' held insertions, and per thread the row it runs
    // (first - 1 before its first row).
    bool capturing = false;
    int captureFirst = 0;
    std::vector<std::vector<Insertion>> rowInsertions;
    std::vector<int> threadRows;
};

// Maps a prefix at the start of `text` to its level; -1 when there is none.
// `prefixLength` receives the prefix's length.
int DiagnosticsPrefixLevel(std::string_view text, std::size_t* prefixLength);
