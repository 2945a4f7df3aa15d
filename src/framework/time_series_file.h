// Reader of text tables of dated rows: any number of header lines (lines not
// beginning with a digit), then data lines of four date integers (in the
// order the caller expects) and a fixed number of values, separated by white
// space. Records are held in chunks whose size is bounded by a byte budget,
// so long series need not be held in memory.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

// Failure codes of the first data line (thrown without a message).
inline constexpr int kTimeSeriesFirstLineFailure = 201;
inline constexpr int kTimeSeriesStreamFailure = 202;

enum TimeSeriesState : int {
    kTimeSeriesNew = 0,
    kTimeSeriesMoreData = 1,    // more data in the file than in the chunk
    kTimeSeriesEndInChunk = 2,  // the chunk holds the end of the file
    kTimeSeriesCannotOpen = 3,
    kTimeSeriesPastEnd = 4,
    kTimeSeriesReadError = 5,  // no data line, or a line that cannot be read
};

// One data line: its four date integers in file order and its values.
struct TimeSeriesRecord {
    std::array<long, 4> date{};
    std::vector<double> values;
};

class TimeSeriesFile {
  public:
    // Bytes one record is taken to need beside its values.
    static constexpr unsigned long kRecordOverhead = 16;

    TimeSeriesFile() = default;
    // `unused` is stored and not used.
    TimeSeriesFile(const std::string& fileName, int unused, unsigned long byteBudget);

    TimeSeriesFile(const TimeSeriesFile&) = delete;
    TimeSeriesFile& operator=(const TimeSeriesFile&) = delete;

    // Opens the file (its name is used as given) and loads the first chunk.
    // Returns the state: 1 or 2 with data, 3 when the file cannot be opened,
    // 5 when it holds no data line; a reader opened before is left as it is
    // and its state returned. The number of header lines skipped is
    // HeaderLineCount(). A first data line that cannot be read throws 201.
    int Open(const std::string& fileName, int unused, unsigned long byteBudget);
    // Reads the next chunk; the cursor goes to its first record.
    void LoadChunk();
    // LoadChunk when there is more data (state 1).
    void ReloadChunk();
    // Moves to the next record, loading the next chunk at the end of this
    // one; past the last record of the file the state becomes 4 and the
    // cursor stays. Returns 0 after a load, else the chunk's last index.
    long Advance();
    // Sets the cursor when -1 <= position <= ChunkSize(); otherwise it stays.
    void SetPosition(long position);
    void MovePosition(long offset);
    // The date integers of the current record in file order (0 when the
    // cursor is on no record).
    void GetDate(int& a, int& b, int& c, int& d) const;
    // Value `column` (0-based, after the date) of the current record; -9999
    // for a column outside 0..ValuesPerRecord()-1 or no current record.
    double GetValue(long column) const;
    // Frees the line buffer and the records.
    void ReleaseBuffers();

    int GetState() const { return state; }
    long ValuesPerRecord() const { return valuesPerRecord; }
    long ChunkSize() const { return chunkSize; }
    long GetPosition() const { return cursor; }
    int HeaderLineCount() const { return headerLines; }
    const std::string& FileName() const { return fileName; }

  private:
    // Splits a data line into the record; false unless it holds exactly the
    // four integers and valuesPerRecord numbers.
    bool ParseRecord(const std::string& line, TimeSeriesRecord& record) const;
    // Reads the first data line at the stream's position; throws 201.
    void ReadFirstDataLine(std::istream& in);

    std::string fileName;
    unsigned long byteBudget = 0;
    long cursor = -1;  // current record in the chunk; -1 before the first
    long chunkSize = 0;
    long capacity = 0;  // records a chunk holds
    long valuesPerRecord = 0;
    long fileSize = 0;
    long nextPosition = 0;  // where the next chunk starts
    int creatorValue = 0;
    int headerLines = 0;
    int state = kTimeSeriesNew;
    std::string lineBuffer;
    std::vector<TimeSeriesRecord> records;
};
