// Station files, regression files and grid lists of an interpolator: their
// headers, the search of the start date, the reading of record blocks and
// the stepping from record to record.
#include "meteo/meteo_input_files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/pool_output.h"
#include "meteo/meteo_text_reader.h"
#include "meteo/meteoint.h"

namespace {

// The number at the start of a word, 0 when it does not begin with one.
double WordValue(const std::string& word) {
    MeteoTextReader reader(word);
    double value = 0.0;
    return reader.ReadDouble(value) ? value : 0.0;
}

// The date of a data row as written; the fields after the first that
// cannot be read stay 0.
struct RowDate {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
};

RowDate ReadRowDate(MeteoTextReader& reader) {
    RowDate date;
    // The reads stop at the first part that fails, so a row that begins with text gives 0 0 0 0,
    // and the hour is only tried once year, month and day were read.
    if (reader.ReadLong(date.year) && reader.ReadLong(date.month) && reader.ReadLong(date.day))
        reader.ReadLong(date.hour);
    return date;
}

// Skips `count` words, or up to the end of the text.
void SkipWords(MeteoTextReader& reader, long count) {
    // The body is empty because SkipWord does the work in the condition; a false result ends the
    // loop early, so a count beyond the words left does no harm.
    for (long k = 0; k < count && reader.SkipWord(); ++k) {
    }
}

// Decodes one record of a binary regression file (machine byte order).
void DecodeBinaryRegression(const unsigned char* bytes, RegressionRecord& record) {
    std::int64_t date[4];
    // memcpy is used because the byte buffer need not be aligned for 64-bit integers. The caller
    // must supply 120 bytes: four integers of 8 bytes, then eleven doubles of 8 bytes.
    std::memcpy(date, bytes, sizeof date);
    record.year = static_cast<long>(date[0]);
    record.month = static_cast<long>(date[1]);
    record.day = static_cast<long>(date[2]);
    record.hour = static_cast<long>(date[3]);
    // The values are numbered from 1 to 11, so the copy starts at element 1 and leaves element 0
    // as it was.
    std::memcpy(&record.values[1], bytes + sizeof date, 11 * sizeof(double));
}

// Items of a whole regression record: year, month, day, hour, 11 values.
constexpr int kRegressionItems = 15;

// Parses one record of a text regression file from the reader: the date
// and the eleven values; what cannot be read stays 0. Returns the number of
// items read, up to the first that cannot be.
int ReadTextRegression(MeteoTextReader& reader, RegressionRecord& record) {
    // The order of these pointers is the order of the columns in the file; the first four items of
    // a line go through them one by one.
    long* date[] = {&record.year, &record.month, &record.day, &record.hour};
    int items = 0;
    for (long* part : date) {
        if (!reader.ReadLong(*part)) return items;
        ++items;
    }
    for (std::size_t k = 1; k <= 11; ++k) {
        if (!reader.ReadDouble(record.values[k])) return items;
        ++items;
    }
    return items;
}

}  // namespace

// A failed close is treated as fatal like a failed open, so that a caller never goes on after it.
// The path serves only the message.
void meteointerpol::CloseInput(FileHandle& file, const std::string& path) {
    if (!CloseChecked(file)) {
        log << "FATAL: error closing " << path << "[end-entry]";
        throw kMeteoInputCloseFailure;
    }
}

// --- Station files ---------------------------------------------------------------

void meteointerpol::ReadStationHeader(int f) {
    const std::string& path = stationFileName[f];
    log << "reading station description for " << name << " from " << path << " ...";
    // Text mode will do here because no byte offset is kept from this pass. The functions that
    // store offsets for a later fseek open their files in binary mode.
    FileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file) {
        log << "FATAL: \nerror opening " << path << "[end-entry]";
        throw kMeteoInputOpenFailure;
    }
    MeteoTextReader reader(file.get(), 0);
    reader.SkipLine();
    std::string line;
    // The second line is kept as a whole because it is parsed twice: once to count the stations,
    // and again to store the altitudes once the arrays have their size.
    reader.ReadLine(line);
    // The stations are the words after the placeholders that begin with a
    // number, up to the first that does not.
    const long placeholders = 4L + additionalColumns[f];
    int count = 0;
    {
        MeteoTextReader words(line);
        SkipWords(words, placeholders);
        double value = 0.0;
        while (words.ReadDouble(value)) {
            // Dropping the rest of the word keeps one word one station: a word like 12abc counts
            // once, by its leading 12, and the next read starts at the following word.
            words.SkipRestOfWord();
            ++count;
        }
    }
    // Stations are numbered from 1 to count, so each array gets one element more and element 0
    // stays unused. With 3 stations the size is 4.
    const auto size = static_cast<std::size_t>(count) + 1;
    stationCount[f] = count;
    stationAltitude[f] = AllocateChecked<double>(size, 1);
    stationX[f] = AllocateChecked<double>(size, 1);
    stationY[f] = AllocateChecked<double>(size, 1);
    stationDistance[f] = AllocateChecked<double>(size, 1);
    stationValue[f] = AllocateChecked<double>(size, 1);
    // This marks a station without a value. It is derived from the nodata value, so a
    // stationNodata of -9999 gives 9998; the same formula is used in ReadStationRow and
    // FindStationStart and must stay equal in all three.
    for (double& v : stationValue[f]) v = -stationNodata - 1.0;
    log << " (" << count << ") Stationen "
        << "[end-entry]";
    std::string word;
    {
        MeteoTextReader words(line);
        SkipWords(words, placeholders);
        for (std::size_t s = 1; s < size && words.ReadWord(word); ++s)
            stationAltitude[f][s] = WordValue(word);
    }
    // Lines 3 and 4 are read word by word; the rest of each is skipped.
    for (std::vector<double>* target : {&stationX[f], &stationY[f]}) {
        SkipWords(reader, placeholders);
        for (std::size_t s = 1; s < size; ++s) {
            // Emptied first, so that a read that yields nothing is reported as missing and cannot
            // pass off the word of the station before as this one's.
            word.clear();
            reader.ReadWord(word);
            double value = 0.0;
            MeteoTextReader number(word);
            if (!number.ReadDouble(value)) {
                // A station without its place would silently stand at 0.
                log << "FATAL: error reading the station description of " << name << " in " << path
                    << ": the " << (target == &stationX[f] ? "x" : "y") << " coordinate of station "
                    << static_cast<long>(s) << " is "
                    << (word.empty() ? std::string("missing") : "\"" + word + "\"")
                    << ", not a number"
                    << "[end-entry]";
                throw kMeteoInputOpenFailure;
            }
            (*target)[s] = value;
        }
        reader.SkipLine();
    }
    CloseInput(file, path);
}

void meteointerpol::AllocateStationBlock(int f, long capacity) {
    // All records of a block share one flat array, and each record points to its own stretch of
    // it. With 3 stations the stride is 4, so record 2 starts at element 4 and its station 1 is
    // element 5. stationCount must be set before, which ReadStationHeader does.
    const auto stride = static_cast<std::size_t>(stationCount[f]) + 1;
    StationBlock block;
    block.records = AllocateChecked<StationRecord>(static_cast<std::size_t>(capacity) + 1, 1);
    block.storage = AllocateChecked<double>(static_cast<std::size_t>(capacity) * stride, 1);
    for (long k = 1; k <= capacity; ++k)
        block.records[static_cast<std::size_t>(k)].values =
            block.storage.data() + static_cast<std::size_t>(k - 1) * stride;
    // The block has to be moved, not copied: a moved vector hands over its buffer, so the pointers
    // in the records stay valid, while those of a copy would still point into the local storage.
    stationBlock[f] = std::move(block);
    stationBlockCapacity[f] = capacity;
    // An index one past the capacity means that the block is used up, so the first call of
    // NextStationRecord fills it from the file.
    stationRecordIndex[f] = capacity + 1;
}

// The values of a row after its date and additional columns, into values
// 1..stationCount; every value not read, or not valid, is -m - 1. A row
// whose values run on into the next line is read so (one warning per file).
void meteointerpol::ReadStationRow(MeteoTextReader& reader, int f, StationRecord& record) {
    const double missing = -stationNodata - 1.0;
    const int n = stationCount[f];
    double* values = record.values;
    // The whole row is marked as missing beforehand because the loop below stops at the first word
    // that is not a number; the stations after it then keep the mark and not the values of an
    // older record.
    for (int s = 1; s <= n; ++s) values[s] = missing;
    // The count of line ends before and after the values shows whether the reading ran over into
    // another line. The end of the file is excepted below, since a short last row has no next line
    // to borrow from.
    const long lineEnds = reader.LineEnds();
    for (int s = 1; s <= n; ++s) {
        if (!reader.ReadDouble(values[s])) break;
        // Values that are not valid are brought to the one mark for missing, so that later steps
        // do not meet several forms of it.
        if (!meteo_files::IsValidStationValue(values[s], stationNodata)) values[s] = missing;
    }
    if (reader.LineEnds() != lineEnds && !reader.HitEnd() && !runOnWarned[f]) {
        runOnWarned[f] = true;
        log << "WARNING: the row of " << record.day << "." << record.month << "." << record.year
            << " " << record.hour << " h in the station file " << stationFileName[f]
            << " holds fewer values than stations; they are taken from the next line"
            << "[end-entry]";
    }
    // Columns beyond the last station are dropped here, which leaves the reader at the start of
    // the next row, where ReadStationBlock expects it.
    reader.SkipLine();
}

// Scans the file row by row until the start date stands in the record date, then reads the values
// of that row as the current record and notes where the following row begins. The blocks of
// ReadStationBlock go on from there.
void meteointerpol::FindStationStart(int f) {
    const std::string& path = stationFileName[f];
    log << "looking for starting date " << startDay << "." << startMonth << "." << startYear
        << " for " << name << " in " << path;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        log << "FATAL: \nerror opening file " << path << "[end-entry]";
        throw kMeteoInputOpenFailure;
    }
    MeteoTextReader reader(file.get(), 0);
    for (int line = 1; line <= 4; ++line) reader.SkipLine();
    for (double& v : stationValue[f]) v = -stationNodata - 1.0;
    // The date is tested before the end of the file, so a match in the very last row still counts.
    // It is also tested before any row is read, so the record date must not already equal the
    // start date on entry.
    for (;;) {
        if (recordDay[f] == startDay && recordMonth[f] == startMonth &&
            recordYear[f] == startYear && recordHour[f] == startHour)
            break;
        if (reader.HitEnd()) {
            log << "FATAL: \nfile " << path << " dosnt contain date " << startDay << "."
                << startMonth << "." << startYear << ", hour " << startHour << "(feof)!"
                << "[end-entry]";
            throw kMeteoStartDateMissing;
        }
        reader.SkipLine();
        // Taken before the date is read, so that it is the offset of the first byte of the row
        // and, after the loop, of the start row.
        stationStartPos[f] = reader.Offset();
        const RowDate date = ReadRowDate(reader);
        recordYear[f] = meteo_files::StationYear(date.year);
        recordMonth[f] = date.month;
        recordDay[f] = date.day;
        recordHour[f] = date.hour;
        // This is done for each row, so that on a match the reader already stands before the value
        // of station 1, as ReadStationRow requires.
        SkipWords(reader, additionalColumns[f]);
        // A sign of progress in the log for long files: one dot for a row on the first of a month
        // at hour 0 or 24.
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) log << ".";
    }
    // The record borrows the array of current values, so ReadStationRow writes the start row
    // straight into stationValue without a block.
    StationRecord start{recordYear[f], recordMonth[f], recordDay[f], recordHour[f],
                        stationValue[f].data()};
    ReadStationRow(reader, f, start);
    uniformValues[f] = 0;
    log << "[end-entry]";
    stationNextPos[f] = reader.Offset();
    stationNextLine[f] = reader.LineEnds() + 1;
    stationRewindLine[f] = stationNextLine[f];
    // The start row counts as the first of its hour, with no row of the same stamp before it.
    stampRowsBefore[f] = 0;
    CountClippedValues(f);
    CloseInput(file, path);
}

// Opens the file anew for each block, goes on at the offset saved by the block before, and fills
// records 1 up to the capacity. The file is not held open between blocks, so the offset and the
// line number are all that links them.
void meteointerpol::ReadStationBlock(int f) {
    const std::string& path = stationFileName[f];
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        log << "FATAL: \nerror opening file " << path << "[end-entry]";
        throw kMeteoInputOpenFailure;
    }
    const bool positioned = std::fseek(file.get(), stationNextPos[f], SEEK_SET) == 0;
    MeteoTextReader reader(file.get(), stationNextPos[f]);
    long index = 0;
    std::vector<StationRecord>& records = stationBlock[f].records;
    if (positioned) {
        while (!reader.HitEnd() && index < stationBlockCapacity[f]) {
            StationRecord& record = records[static_cast<std::size_t>(++index)];
            record.line = stationNextLine[f] + reader.LineEnds();
            const RowDate date = ReadRowDate(reader);
            // The year is stored as written; NextStationRecord converts it, because it must first
            // recognise an empty row by its zeros.
            record.year = date.year;
            record.month = date.month;
            record.day = date.day;
            record.hour = date.hour;
            SkipWords(reader, additionalColumns[f]);
            ReadStationRow(reader, f, record);
        }
    }
    // At the end of the file the block ends with the last record read; its
    // date is 0 0 0 0 when no row was left.
    if (reader.HitEnd() || !positioned) stationBlockCapacity[f] = index;
    // Index 0 tells NextStationRecord that the block holds nothing, while 1 is its first record.
    stationRecordIndex[f] = index >= 1 ? 1 : 0;
    stationNextPos[f] = reader.Offset();
    // The reader counted from the start of this block, so its line ends are added to the old
    // number and do not replace it.
    stationNextLine[f] += reader.LineEnds();
    CloseInput(file, path);
}

// Rows of steps shorter than an hour share their hour's stamp: the end date
// is passed only with the last step of its hour.
bool meteointerpol::RecordEndsHour(int f) const {
    return StepPositionInHour(stampRowsBefore[f], recordStepMinutes).endsHour;
}

void meteointerpol::NextStationRecord(int f) {
    // The key belongs to the record that is still current. It serves the end test now and, after
    // the step, the question whether the new record has the same stamp.
    const long key =
        meteo_files::DateKey(recordYear[f], recordMonth[f], recordDay[f], recordHour[f]);
    // The test looks at the record before the step, so the record of the end date is still
    // delivered and only the call after it ends the run.
    if (key >= endDateKey && RecordEndsHour(f)) {
        finished = 1;
        return;
    }
    if (stationRecordIndex[f] > stationBlockCapacity[f]) ReadStationBlock(f);
    // The end may have been set already by another file of the same step; this file then stays on
    // its record.
    if (finished) return;
    // An empty block ends the data.
    if (stationRecordIndex[f] < 1) {
        finished = 1;
        return;
    }
    const StationRecord& record =
        stationBlock[f].records[static_cast<std::size_t>(stationRecordIndex[f])];
    // Kept because the next lines overwrite the record date, and the check of the step needs both
    // dates.
    const StationRecord previous{recordYear[f], recordMonth[f], recordDay[f], recordHour[f]};
    recordYear[f] = record.year;
    recordMonth[f] = record.month;
    recordDay[f] = record.day;
    recordHour[f] = record.hour;
    // A row with year, month and day 0 is what is read past the last row and ends the data. A year
    // 0 with a month or day is a real row, and its year becomes 1900.
    if (record.year == 0) {
        if (record.month == 0 && record.day == 0) {
            finished = 1;
            return;
        }
        recordYear[f] = 1900;
    }
    recordYear[f] = meteo_files::StationYear(recordYear[f]);
    // This must come before stampRowsBefore is updated: RecordEndsHour then still speaks of the
    // previous record, which is what the check asks for.
    CheckRecordStep(
        f, previous,
        {recordYear[f], recordMonth[f], recordDay[f], recordHour[f], nullptr, record.line},
        RecordEndsHour(f));
    const bool sameStamp =
        meteo_files::DateKey(recordYear[f], recordMonth[f], recordDay[f], recordHour[f]) == key;
    // Counts the earlier rows with the same stamp. With steps of 15 minutes the four rows of an
    // hour get 0, 1, 2 and 3, and the next hour begins again at 0.
    stampRowsBefore[f] = sameStamp ? stampRowsBefore[f] + 1 : 0;
    const int n = stationCount[f];
    double* values = stationValue[f].data();
    // The values are copied out because the next block overwrites the storage the record points
    // into. Element 0 is left out on both sides.
    std::memcpy(values + 1, record.values + 1, static_cast<std::size_t>(n) * sizeof(double));
    UpdateUniformFlag(f);
    // This comes after the record date is set, because the first value outside the limits is noted
    // together with that date.
    CountClippedValues(f);
    ++stationRecordIndex[f];
}

// From one record to the next the date advances by one model time step:
// with steps of an hour or more by the step; with shorter steps a record
// keeps the stamp of one that does not end its hour and takes the next hour
// after one that does, by the position within the hour the run's steps
// take (the start record is the first step of its hour). A jump leaves out
// or repeats steps that no output would show.
void meteointerpol::CheckRecordStep(int f, const StationRecord& previous, const StationRecord& next,
                                    bool previousEndsHour) {
    const double step = recordStepMinutes;
    // Written as a negation so that a step that is not a number skips the check too, like a step
    // of 0 or less.
    if (!(step > 0.0)) return;
    const long before =
        meteo_files::AbsoluteHour(previous.year, previous.month, previous.day, previous.hour);
    const long after = meteo_files::AbsoluteHour(next.year, next.month, next.day, next.hour);
    bool follows = false;
    if (step >= 60.0) {
        // A step such as 90 minutes cannot be told from dates in whole hours, so it is not
        // checked.
        if (std::fmod(step, 60.0) != 0.0) return;
        // Both dates must exist and lie exactly one step apart: with a step of 1440 minutes the
        // difference has to be 24 hours.
        follows = before != meteo_files::kNoDate && after != meteo_files::kNoDate &&
                  after - before == static_cast<long>(step / 60.0);
    } else {
        // A step that does not divide the hour, such as 45 minutes, has no fixed number of rows in
        // each hour and is not checked.
        if (std::fmod(60.0, step) != 0.0) return;
        const bool sameStamp =
            meteo_files::DateKey(previous.year, previous.month, previous.day, previous.hour) ==
            meteo_files::DateKey(next.year, next.month, next.day, next.hour);
        // With steps of 30 minutes the stamps run 5, 5, 6, 6. After the first 5 only another 5
        // follows, after the second only the 6; a third 5 or an early 6 is a jump.
        if (before != meteo_files::kNoDate && sameStamp) {
            follows = !previousEndsHour;
        } else if (before != meteo_files::kNoDate && after == before + 1) {
            follows = previousEndsHour;
        }
    }
    if (follows) return;
    log << "FATAL: the station file " << stationFileName[f] << " of " << name << ", line "
        << next.line << ": the date jumps from " << previous.day << "." << previous.month << "."
        << previous.year << " " << previous.hour << " h to " << next.day << "." << next.month << "."
        << next.year << " " << next.hour << " h, but with the time step of " << step
        << " minutes the dates must follow one another step by step"
        << (step < 60.0
                ? " (" + std::to_string(static_cast<int>(60.0 / step)) + " rows of each hour)"
                : std::string())
        << "; a missing, repeated, swapped or broken row shifts the data against the model time"
        << "[end-entry]";
    throw kMeteoStepFailure;
}

// Counts the valid values of the current record of file `f` that the
// limits of the results would clip.
void meteointerpol::CountClippedValues(int f) {
    const double* values = stationValue[f].data();
    for (int s = 1; s <= stationCount[f]; ++s) {
        // Missing stations are passed over, or their mark would be counted as a value outside the
        // limits.
        if (!meteo_files::IsValidStationValue(values[s], stationNodata)) continue;
        // The limits apply to the results, so the value is scaled before the comparison: a station
        // value of 120 with a factor of 0.1 is compared as 12. A value equal to a limit is not
        // counted.
        const double v = values[s] * scalingFactor;
        if (v >= lowerLimit && v <= upperLimit) continue;
        // The old count is tested, so only the first value outside the limits leaves its date,
        // station and number for the warning. The number is kept unscaled, as it stands in the
        // file.
        if (clippedCount++ == 0) {
            firstClipped = {recordYear[f], recordMonth[f], recordDay[f], recordHour[f]};
            firstClippedStation = s;
            firstClippedValue = values[s];
        }
    }
}

void meteointerpol::WriteClippingWarning() {
    if (clippedCount == 0) return;
    log << "WARNING: " << name << ": " << clippedCount
        << " station values of the run lie outside the limits of the results (" << lowerLimit
        << " to " << upperLimit << "), which replace them; the first is " << firstClippedValue
        << " at station " << firstClippedStation << " on " << firstClipped.day << "."
        << firstClipped.month << "." << firstClipped.year << " " << firstClipped.hour
        << " h (are the values in the unit of the input?)"
        << "[end-entry]";
    // Setting the count back keeps a second call from repeating the warning, and lets the next
    // value outside the limits become the new first one.
    clippedCount = 0;
}

void meteointerpol::UpdateUniformFlag(int f) {
    if (f < 0 || f >= fileCount) return;
    const double* values = stationValue[f].data();
    bool any = false;
    double low = 0.0;
    double high = 0.0;
    for (int s = 1; s <= stationCount[f]; ++s) {
        const double v = values[s];
        if (!meteo_files::IsValidStationValue(v, stationNodata)) continue;
        if (!any) {
            // Both bounds start at the first valid value, so no start value of their own can
            // distort them, and a later value can be below the low or above the high but not both.
            low = high = v;
            any = true;
        } else if (v < low) {
            low = v;
        } else if (v > high) {
            high = v;
        }
    }
    // A record without a valid value counts as uniform too. The values 3, missing, 3 give 1, while
    // 3 and 4 give 0.
    uniformValues[f] = (!any || low == high) ? 1 : 0;
}

void meteointerpol::CheckStationDates() {
    // The step date is the one ReadNextRecord took from file 0, so in effect the other files are
    // compared with the first.
    bool same = true;
    for (int f = 0; f < fileCount; ++f) {
        same = same && recordHour[f] == stepHour && recordDay[f] == stepDay &&
               recordMonth[f] == stepMonth && recordYear[f] == stepYear;
    }
    if (same) return;
    log << "FATAL: error reading date from stationfiles:"
        << "[end-entry]";
    // The dates of all files are listed, not just the first that differs, so that the log shows
    // which one is out of step.
    for (int f = 0; f < fileCount; ++f) {
        log << "file " << stationFileName[f] << ": YYYY=" << recordYear[f]
            << ", MM=" << recordMonth[f] << ", DD=" << recordDay[f] << ", HH=" << recordHour[f]
            << "[end-entry]";
    }
    log << "[end-entry]";
    throw kMeteoStationFilesDiffer;
}

// --- Regression files ------------------------------------------------------------

// Reads one record: from `input` (binary form) or `reader` (text form).
// False when the file has ended before a whole record.
bool meteointerpol::ReadRegressionRecord(std::FILE* input, MeteoTextReader* reader,
                                         RegressionRecord& record) {
    // Cleared first because the records of a block are used again, and a line that breaks off
    // would otherwise keep items of an older record.
    record = RegressionRecord{};
    if (reader != nullptr) {
        const int items = ReadTextRegression(*reader, record);
        // A line without any item passes here and leaves a zero record; one with 1 to 14 items is
        // a cut record and ends the run.
        if (items > 0 && items < kRegressionItems) RaiseCutRegressionRecord(record, items);
        reader->SkipLine();
        // A last line without a line end reaches the end of the file while it is read; its date
        // shows that it is still a record.
        return !reader->HitEnd() || record.year != 0 || record.month != 0 || record.day != 0;
    }
    unsigned char bytes[meteo_files::kBinaryRegressionRecordBytes];
    // Reading in units of one byte tells the two ends apart: 0 bytes is a regular end between
    // records, and a smaller number than asked for is a record cut short.
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, input);
    if (got == 0) return false;
    if (got != sizeof bytes) {
        log << "FATAL: error reading regression file " << regressionFileName
            << ": the file ends inside a record (" << static_cast<long>(got) << " of "
            << meteo_files::kBinaryRegressionRecordBytes << " bytes)"
            << "[end-entry]";
        throw kMeteoStepFailure;
    }
    DecodeBinaryRegression(bytes, record);
    return true;
}

void meteointerpol::RaiseCutRegressionRecord(const RegressionRecord& record, int items) {
    log << "FATAL: error reading regression file " << regressionFileName << ": a record holds "
        << items << " of its " << kRegressionItems
        << " items (year, month, day, hour and 11 coefficients)";
    // The date is named only when its four parts were read; with fewer items the zeros left in it
    // would be misleading.
    if (items >= 4) {
        log << ", the record of " << record.day << "." << record.month << "." << record.year << ", "
            << record.hour << ". h";
    }
    log << "[end-entry]";
    throw kMeteoStepFailure;
}

void meteointerpol::TakeRegressionRecord(const RegressionRecord& record) {
    std::array<double, 12> c{};
    for (std::size_t k = 1; k <= 11; ++k) c[k] = record.values[k];
    SetRegressionCoefficients(c);
}

// Decides between text and binary form, then reads record by record until the step date is the
// start date. The coefficients of that record become the current ones, and the offset behind it is
// where ReadRegressionBlock begins. The form found here is used by all later reads.
void meteointerpol::FindRegressionStart(int /*zone*/) {
    const std::string& path = regressionFileName;
    log << "looking for starting date " << startDay << "." << startMonth << "." << startYear
        << " for " << name << " in " << path;
    regressionIsText = 0;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        log << "FATAL: \nerror opening file " << path << "[end-entry]";
        throw kMeteoInputOpenFailure;
    }
    // A text file begins with j, r, any byte, m, o (a heading line).
    unsigned char head[5] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    regressionIsText =
        got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o' ? 1 : 0;
    std::unique_ptr<MeteoTextReader> reader;
    if (regressionIsText == 1) {
        // The five bytes of the test are already taken from the file, so the reader is told to
        // count from 5; the rest of the heading line is then dropped.
        reader = std::make_unique<MeteoTextReader>(file.get(), 5);
        reader->SkipLine();
    } else {
        // In the binary form the five bytes belong to the first record and must be read again.
        std::fseek(file.get(), 0, SEEK_SET);
    }
    // A step date left from earlier could match the start date before anything was read, and the
    // loop would then end with an empty record.
    stepYear = stepMonth = stepDay = stepHour = 0;
    // The text reader keeps its own count of the position, so it is asked when there is one; the
    // binary form is read directly and ftell gives the offset.
    const auto offset = [&] { return reader ? reader->Offset() : std::ftell(file.get()); };
    RegressionRecord record;
    bool found = false;
    for (;;) {
        found = stepDay == startDay && stepMonth == startMonth && stepYear == startYear &&
                stepHour == startHour;
        if (found) break;
        // Saved before the read, so that on a match it is the offset of the start record itself.
        regressionStartPos = offset();
        if (reader) {
            std::string line;
            if (!reader->ReadLine(line)) break;
            MeteoTextReader fields(line);
            record = RegressionRecord{};
            const int items = ReadTextRegression(fields, record);
            // A line without items, such as an empty one, is passed over as a zero date, but a
            // line with only some of its items ends the search with an error.
            if (items > 0 && items < kRegressionItems) RaiseCutRegressionRecord(record, items);
        } else {
            // A piece of a record at the end leaves the start date unfound.
            unsigned char bytes[meteo_files::kBinaryRegressionRecordBytes];
            if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) break;
            DecodeBinaryRegression(bytes, record);
        }
        stepYear = meteo_files::RegressionYear(record.year);
        stepMonth = record.month;
        stepDay = record.day;
        stepHour = record.hour;
        if ((record.hour == 0 || record.hour > 23) && record.day == 1) log << ".";
    }
    log << "[end-entry]";
    if (!found) {
        log << "FATAL: \nEOF reached: " << path << ", date " << startDay << "." << startMonth << "."
            << startYear << ", " << startHour << ". h not found!"
            << "[end-entry]";
        throw kMeteoStartDateMissing;
    }
    regressionNextPos = offset();
    CloseInput(file, path);
    TakeRegressionRecord(record);
}

void meteointerpol::ReadRegressionBlock(int /*zone*/) {
    const std::string& path = regressionFileName;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        if (regressionIsText == 1) {
            log << "FATAL: \nerror opening file " << path << "[end-entry]";
        } else {
            log << "FATAL: error opening regression file " << path << " in binary mode"
                << "[end-entry]";
        }
        throw kMeteoInputOpenFailure;
    }
    const bool positioned = std::fseek(file.get(), regressionNextPos, SEEK_SET) == 0;
    std::unique_ptr<MeteoTextReader> reader;
    if (regressionIsText == 1)
        reader = std::make_unique<MeteoTextReader>(file.get(), regressionNextPos);
    long index = 0;
    bool ended = !positioned;
    while (!ended && index < regressionBlockCapacity) {
        RegressionRecord& record = regressionBlock[static_cast<std::size_t>(++index)];
        // A read that finds no record leaves one of zeros, which NextRegressionRecord takes as the
        // end of the data.
        if (!ReadRegressionRecord(file.get(), reader.get(), record)) record = RegressionRecord{};
        // feof turns true only after a read went past the end. A binary file with two records left
        // therefore fills three: the two and one of zeros, and the capacity becomes 3.
        ended = reader ? reader->HitEnd() : std::feof(file.get()) != 0;
    }
    if (ended) regressionBlockCapacity = index;
    regressionRecordIndex = index >= 1 ? 1 : 0;
    regressionNextPos = reader ? reader->Offset() : std::ftell(file.get());
    CloseInput(file, path);
}

// With method 3 the end date is not tested here. Where station files have been stepped before, the
// step date is already that of the new record, and the test would end the run one record too
// early.
void meteointerpol::NextRegressionRecord(int zone) {
    // At steps below an hour the end date passes with its hour's last step.
    if (meteo_files::DateKey(stepYear, stepMonth, stepDay, stepHour) >= endDateKey && zone == 1 &&
        method != 3 && StepEndsHour()) {
        finished = 1;
        return;
    }
    // When the station files have ended the data in this same step, the regression file is not
    // stepped any further.
    if (finished) return;
    if (regressionRecordIndex > regressionBlockCapacity) ReadRegressionBlock(zone);
    if (regressionRecordIndex < 1) {
        finished = 1;
        return;
    }
    const RegressionRecord& record =
        regressionBlock[static_cast<std::size_t>(regressionRecordIndex)];
    stepYear = record.year;
    stepMonth = record.month;
    stepDay = record.day;
    stepHour = record.hour;
    // The return comes before the coefficients are taken, so those of the last real record stay in
    // force after the end.
    if (record.year == 0 && record.month == 0 && record.day == 0) {
        finished = 1;
        return;
    }
    TakeRegressionRecord(record);
    stepYear = meteo_files::RegressionYear(stepYear);
    ++regressionRecordIndex;
}

// The arguments are the date the step had before the regression record was read; the members now
// hold the date of that record. Both must name the same hour, or coefficients of one time would be
// used with the values of another.
void meteointerpol::CheckRegressionDate(long hour, long day, long month, long year) {
    if (hour == stepHour && day == stepDay && month == stepMonth && year == stepYear) return;
    const std::string& other = method == 3 ? stationFileName[0] : regressionFileName;
    log << "FATAL: "
           "-----------------------------------------------------------------------------\nerror "
           "in date column of "
        << name << " for IDW*Regress \n\nDate from station/regress file " << other << ":\n"
        << day << "." << month << "." << year << "\n " << hour << " h\n\nbut date from regres file "
        << regressionFileName << ":\n"
        << stepDay << "." << stepMonth << "." << stepYear << "\n " << stepHour
        << " h\n\n-----------------------------------------------------------------------------\n"
        << "[end-entry]";
    throw kMeteoRegressionDateFailure;
}

// --- Grid lists -------------------------------------------------------------------

void meteointerpol::FindGridListStart() {
    const std::string& path = stationFileName[0];
    log << "looking for starting date " << startDay << "." << startMonth << "." << startYear
        << " for " << name << " in " << path;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        log << "FATAL: \nerror opening file " << path << "[end-entry]";
        throw kMeteoInputOpenFailure;
    }
    MeteoTextReader reader(file.get(), 0);
    // As in FindStationStart, the first pass of the loop drops a fifth line, and the row that
    // matches leaves the reader behind its additional columns. There the next word is the grid
    // name.
    for (int line = 1; line <= 4; ++line) reader.SkipLine();
    for (;;) {
        if (recordDay[0] == startDay && recordMonth[0] == startMonth &&
            recordYear[0] == startYear && recordHour[0] == startHour)
            break;
        if (reader.HitEnd()) {
            log << "FATAL: \nfile " << path << " dosnt contain date " << startDay << "."
                << startMonth << "." << startYear << ", hour " << startHour << "(feof)!"
                << "[end-entry]";
            throw kMeteoStartDateMissing;
        }
        reader.SkipLine();
        stationStartPos[0] = reader.Offset();
        const RowDate date = ReadRowDate(reader);
        recordYear[0] = meteo_files::StationYear(date.year);
        recordMonth[0] = date.month;
        recordDay[0] = date.day;
        recordHour[0] = date.hour;
        SkipWords(reader, additionalColumns[0]);
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) log << ".";
    }
    gridListFile.clear();
    reader.ReadWord(gridListFile);
    reader.SkipLine();
    log << "[end-entry]";
    stationNextPos[0] = reader.Offset();
    CloseInput(file, path);
}

void meteointerpol::NextGridListRecord() {
    const std::string& path = stationFileName[0];
    // The reader works on the open handle, so it is given up first and the file closed after it.
    // Nothing is closed when the list was not opened yet.
    const auto closeList = [this, &path] {
        gridListReader.reset();
        if (gridListHandle) CloseInput(gridListHandle, path);
    };
    // At steps below an hour the end date passes with its hour's last step.
    if (meteo_files::DateKey(recordYear[0], recordMonth[0], recordDay[0], recordHour[0]) >=
            endDateKey &&
        StepEndsHour()) {
        finished = 1;
        closeList();
        return;
    }
    if (finished) return;
    // The list stays open between the calls, unlike the station files, and is read one row at a
    // time. The seek is needed only on opening, to begin behind the start row or wherever a rewind
    // has put the offset.
    if (!gridListHandle) {
        gridListHandle.reset(std::fopen(path.c_str(), "rb"));
        if (!gridListHandle) {
            log << "FATAL: \nerror opening file " << path << "[end-entry]";
            throw kMeteoInputOpenFailure;
        }
        std::fseek(gridListHandle.get(), stationNextPos[0], SEEK_SET);
        gridListReader = std::make_unique<MeteoTextReader>(gridListHandle.get(), stationNextPos[0]);
    }
    MeteoTextReader& reader = *gridListReader;
    long date[4] = {};
    std::string grid;
    bool complete = true;
    // Once one part fails the remaining reads are not tried, so a broken row is not filled from
    // the words after it.
    for (long& part : date) complete = complete && reader.ReadLong(part);
    if (complete) {
        SkipWords(reader, additionalColumns[0]);
        // A row needs a grid name as well as its date; without one it counts as the end of the
        // list.
        complete = reader.ReadWord(grid);
        reader.SkipLine();
    }
    // At the end of the list the last row stays current.
    if (!complete) {
        finished = 1;
        closeList();
        return;
    }
    // The members are changed only now that the whole row was read, which is what keeps the last
    // row current at the end of the list.
    recordYear[0] = meteo_files::StationYear(date[0]);
    recordMonth[0] = date[1];
    recordDay[0] = date[2];
    recordHour[0] = date[3];
    gridListFile = grid;
}

// --- Stepping ---------------------------------------------------------------------

void meteointerpol::ReadNextRecord() {
    if (!active) return;
    if (IsStationMethod()) {
        // Each file moves by exactly one record, so files that agreed before must agree again
        // afterwards; CheckStationDates tests this.
        for (int f = 0; f < fileCount; ++f) {
            NextStationRecord(f);
            // The step date is taken from the first file at once, because the check of the other
            // files and the regression step below both rely on it.
            if (f == 0) {
                stepHour = recordHour[0];
                stepDay = recordDay[0];
                stepMonth = recordMonth[0];
                stepYear = recordYear[0];
            }
        }
        // Once the data have ended the files need not agree any more.
        if (!finished) CheckStationDates();
    }
    if (ReadsRegression()) {
        // NextRegressionRecord overwrites the step date, so the date of the station files is saved
        // for the comparison.
        const long hour = stepHour;
        const long day = stepDay;
        const long month = stepMonth;
        const long year = stepYear;
        // The state before the regression step counts, not the one after it: if the station files
        // have already ended, the dates are not compared.
        const bool wasFinished = finished != 0;
        NextRegressionRecord(1);
        if (method == 3 && !wasFinished) CheckRegressionDate(hour, day, month, year);
    }
    if (method == 9) {
        NextGridListRecord();
        stepHour = recordHour[0];
        stepDay = recordDay[0];
        stepMonth = recordMonth[0];
        stepYear = recordYear[0];
    }
}

void meteointerpol::GetCurrentDate(long& hour, long& day, long& month, long& year) const {
    hour = stepHour;
    day = stepDay;
    month = stepMonth;
    year = stepYear;
}

// An interpolator that is not active reports itself as finished, so a loop that waits for the end
// does not wait for it.
int meteointerpol::IsFinished() const { return (!active || finished != 0) ? 1 : 0; }

void meteointerpol::SetEndToCurrentDate() {
    endYear = stepYear;
    endMonth = stepMonth;
    endDay = stepDay;
    endHour = stepHour;
    // The end tests compare this key and not the four fields, so it has to be renewed whenever
    // they change.
    endDateKey = meteo_files::DateKey(endYear, endMonth, endDay, endHour);
}

// Puts the read positions back to the saved rewind offsets without touching the files; the next
// call of ReadNextRecord reads from there again.
void meteointerpol::RewindInputs() {
    for (int f = 0; f < kMaxStationFiles; ++f) {
        stationNextPos[f] = stationRewindPos[f];
        stationNextLine[f] = stationRewindLine[f];
        stampRowsBefore[f] = 0;
        // Marks the block as used up, so that the next step loads it anew from the rewound offset
        // and does not go on in old records.
        stationRecordIndex[f] = stationBlockCapacity[f] + 1;
        // The record before the first one read again is the start record, so its date is restored;
        // the end test and the check of the step both start from it.
        recordYear[f] = startYear;
        recordMonth[f] = startMonth;
        recordDay[f] = startDay;
        recordHour[f] = startHour;
    }
    regressionNextPos = regressionRewindPos;
    regressionRecordIndex = regressionBlockCapacity + 1;
    // The reader goes before the handle it reads from. With both gone, NextGridListRecord opens
    // the list again at the rewound offset.
    gridListReader.reset();
    gridListHandle.reset();
    finished = 0;
}
