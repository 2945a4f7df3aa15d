// Buffered reading of the meteorological text files (station files, grid
// lists, text regression files) from a file offset, with what fscanf's
// "%ld", "%lf" and "%s" read: white space (line ends included) before an
// item is skipped, a number is the longest prefix of the text that converts,
// and what follows it is where the next read starts. The reader knows its
// file offset, so a block of rows can be read with one open, seek and close.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class MeteoTextReader {
  public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    // Reads `file` from its current position, which is at `offset`.
    MeteoTextReader(std::FILE* file, long offset);
    // Reads `text` (offsets count from its start).
    explicit MeteoTextReader(std::string_view text);

    MeteoTextReader(const MeteoTextReader&) = delete;
    MeteoTextReader& operator=(const MeteoTextReader&) = delete;

    // File offset of the next character to be read.
    long Offset() const { return bufferOffset + static_cast<long>(pos); }
    // True once a read has run into the end of the text (feof).
    bool HitEnd() const { return hitEnd; }
    // Line ends passed over so far.
    long LineEnds() const { return lineEnds; }

    // "%ld": optional sign and digits; a value beyond the range of long is
    // saturated, as strtol does. False when no digit follows the space.
    bool ReadLong(long& value);
    // "%lf": the longest prefix that converts in the C locale (values beyond
    // the range of double become infinite). False when none does.
    bool ReadDouble(double& value);
    // "%s": the next run of non-space characters; false at the end.
    bool ReadWord(std::string& word);
    bool SkipWord();
    // Reads past what is left of the word at the current position.
    void SkipRestOfWord() { pos += CompleteWord(); }
    // Reads past the rest of the current line and its line end.
    void SkipLine();
    // The rest of the current line without its line end (a carriage return
    // before it is kept); false when the text has ended before it.
    bool ReadLine(std::string& line);

  private:
    // Skips white space, counting line ends; false at the end of the text.
    bool SkipSpace();
    // Makes the run of non-space characters at pos whole in the buffer and
    // returns its length.
    std::size_t CompleteWord();
    // Keeps the unread text and appends more of the file; false when
    // nothing more came.
    bool Refill();

    std::FILE* file = nullptr;
    std::vector<char> buffer;
    std::size_t pos = 0;
    std::size_t end = 0;
    long bufferOffset = 0;  // file offset of buffer[0]
    bool fileEnded = false;
    bool hitEnd = false;
    long lineEnds = 0;
    std::string scratch;
};
