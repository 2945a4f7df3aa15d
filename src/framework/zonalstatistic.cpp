/*
 * Turns per-step zone sums into the rows of a statistics file. The constructor splits the code
 * into mode and interval and sets up the buffers; WriteHeader then creates the file. In each step
 * BeginStep zeroes the zone table, values are added to it, and EndStep forms the zone values and
 * the total, storing a row when the interval is complete. Rows gather in memory until FlushBuffer
 * appends them, and Finish writes the rest. Zones and columns are counted from 1, and the zone
 * table is shared with the caller.
 */
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <charconv>
#include <new>

#include <omp.h>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/number_text.h"

// The zone records double as the per-step sums of a statistics file:
//   area       sum of the weights given with the values
//   cellCount  sum of value x cell weight x weight
//   weightSum  sum of cell weight x weight
// code and relativeArea keep their meaning.

namespace {

// Bytes of one buffered row: its date and columnCount values.
unsigned long RowBytes(long columnCount) {
    return 32 + 8 * static_cast<unsigned long>(columnCount);
}

// "%2ld": right-aligned in at least two characters.
void AppendDatePart(std::string& text, long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    if (result.ptr - digits < 2) text.push_back(' ');
    text.append(digits, result.ptr);
}

}  // namespace

zonalstatistic::zonalstatistic(int& error, DiagnosticsLog& log_,
                               StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                               double** weightGrid_, int weightRows_, int weightColumns_,
                               ZoneRecord* zoneTable_, int zoneCount_, int statCode, int precision_,
                               std::string_view fileName_, const char* outputDirectory,
                               int selectedCount_, const int* selectedCodes_)
    : log(log_), fileName(fileName_) {
    error = 0;
    if (statCode <= 1000) {
        mode = -1;
        constructed = 1;
        return;
    }
    // Code 5003, say, gives mode 5 and a row after every 3 steps.
    mode = statCode / 1000;
    interval = statCode % 1000;
    try {
        Construct(weightGrid_, weightRows_, weightColumns_, zoneTable_, zoneCount_, precision_,
                  outputDirectory, selectedCount_, selectedCodes_);
        constructed = 1;
    } catch (...) {
        // A failed object stays inert; the owner turns the error into its code.
        error = 1;
        mode = -1;
        constructed = 0;
    }
}

zonalstatistic::~zonalstatistic() {
    // Rows still buffered are not written here; that is left to Finish. A stream is open at this
    // point only if something threw between OpenFile and CloseFile, as FormatRows does when memory
    // runs out.
    if (file != nullptr) std::fclose(file);
}

void zonalstatistic::Construct(double** weightGrid_, int weightRows_, int weightColumns_,
                               ZoneRecord* zoneTable_, int zoneCount_, int precision_,
                               const char* outputDirectory, int selectedCount_,
                               const int* selectedCodes_) {
    if (zoneTable_ == nullptr || zoneCount_ < 0) {
        log << "FATAL: no zone table for the statistics file " << fileName << "[end-entry]";
        throw 1;
    }
    // The grid and the zone table are not copied, so they have to outlive their use here. The
    // table needs zoneCount + 1 records, because index 0 is cleared along with the zones.
    weightGrid = weightGrid_;
    weightRows = weightRows_;
    weightColumns = weightColumns_;
    zoneTable = zoneTable_;
    zoneCount = zoneCount_;
    precision = precision_;
    selectedCount = std::max(0, std::min(selectedCount_, zoneCount));
    if (selectedCodes_ == nullptr) selectedCount = 0;
    fileName = FilePath(fileName, outputDirectory);
    selectedCodes.assign(static_cast<std::size_t>(selectedCount) + 1, 0);
    for (int i = 1; i <= selectedCount; ++i) selectedCodes[i] = selectedCodes_[i];
    ResolveSelectedCodes();
    AllocateBuffers();
    for (int i = 0; i <= zoneCount; ++i) {
        zoneTable[i].area = 0.0;
        zoneTable[i].cellCount = 0.0;
        zoneTable[i].weightSum = 0.0;
    }
    if (interval > 1) {
        try {
            intervalWeights.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
            intervalValues.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
            intervalCellWeights.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
        } catch (const std::bad_alloc&) {
            log << "FATAL: no free memory in zonalstatistik::zonalstatistik "
                << "[end-entry]";
            throw 1;
        }
    }
}

std::string zonalstatistic::FilePath(std::string_view fileName, const char* outputDirectory) {
    std::string path(fileName);
    if (outputDirectory != nullptr && *outputDirectory != '\0' && !path.empty() && path[0] != '/' &&
        path[0] != '~') {
        // No separator is put in between: "out/" and "a.txt" give "out/a.txt", but "out" gives
        // "outa.txt".
        path = std::string(outputDirectory) + path;
    }
    // File names are kept in 1200-character buffers throughout the system.
    if (path.size() > 1200) path.resize(1200);
    return path;
}

// Each search starts at the code's own position in the list, so the codes must
// be in ascending order and each belong to a zone at or after that position.
void zonalstatistic::ResolveSelectedCodes() {
    selectedIndex.assign(static_cast<std::size_t>(selectedCount) + 1, 0);
    // For zones with the codes 1, 3, 7 and the list 3, 7, the first search finds index 2 and the
    // second, starting at 2, finds 3.
    for (int i = 1; i <= selectedCount; ++i) {
        int found = 0;
        for (int k = i; k <= zoneCount; ++k) {
            if (static_cast<int>(zoneTable[k].code) == selectedCodes[i]) {
                found = k;
                break;
            }
        }
        if (found == 0) {
            log << "\n\n ------ error ------\n\n there is a code in the output list which no zone "
                   "exists for ("
                << selectedCodes[i] << ")"
                << "[end-entry]";
            throw 1;
        }
        selectedIndex[i] = found;
    }
}

int zonalstatistic::ColumnZone(int column) const {
    return mode == 5 || mode == 6 ? selectedIndex[column] : column;
}

int zonalstatistic::ZoneColumns() const {
    if (mode == 2 || mode == 4) return zoneCount;
    if (mode == 5 || mode == 6) return selectedCount;
    return 0;
}

void zonalstatistic::AllocateBuffers() {
    const bool zoneMode = mode == 2 || mode == 4 || mode == 5 || mode == 6;
    // The extra column is the total. Modes without zone columns store the total alone, although
    // their rows are laid out two values wide.
    const long columnCount = zoneMode ? ZoneColumns() + 1 : 2;
    // Ten zone columns and the total take 32 + 8 x 11 = 120 bytes a row. At least one row is kept
    // even when it exceeds the buffer size, because StartRow needs a place to write.
    capacity = std::max(1UL, kBufferBytes / RowBytes(columnCount));
    // Left uninitialised: the pages of a buffer that never fills are not touched.
    rowDates.reset(new RowDate[capacity]);
    rowValues.reset(new double[capacity * static_cast<unsigned long>(columnCount)]);
    const std::size_t arrayLength = static_cast<std::size_t>(columnCount) + 1;
    registryBlock.columnCount = columnCount;
    registryBlock.values.reset(new double[arrayLength]());
    registryBlock.work.reset(new double[arrayLength]());
    registryBlock.areas.reset(new double[arrayLength]());
    registryBlock.codes.reset(new long[arrayLength]());
}

void zonalstatistic::OpenFile(const char* openMode) {
    file = std::fopen(fileName.c_str(), openMode);
    if (file == nullptr) RaiseOpenError();
}

void zonalstatistic::CloseFile() {
    if (file == nullptr) return;
    // A write that failed (a full disk) shows here; the rows are not in the file.
    const bool writeFailed = std::ferror(file) != 0;
    const bool closeFailed = std::fclose(file) != 0;
    // Cleared before any throw, because the stream is gone even when fclose fails and the
    // destructor must not close it again.
    file = nullptr;
    if (writeFailed || closeFailed) RaiseCloseError();
}

void zonalstatistic::RaiseOpenError() {
    log << "FATAL: error opening \n" << fileName << "[end-entry]";
    throw 15;
}

void zonalstatistic::RaiseCloseError() {
    log << "FATAL: cannot close " << fileName << "[end-entry]";
    throw 16;
}

void zonalstatistic::AppendValue(std::string& text, double value) const {
    text.push_back('\t');
    if (precision >= 99) {
        AppendGeneral(text, value);
    } else {
        AppendFixed(text, value, precision);
    }
}

void zonalstatistic::AppendRows(std::string& text, unsigned long first, unsigned long end) const {
    text.reserve((end - first) * (24 + valueCount * 16));
    const unsigned long stride = static_cast<unsigned long>(registryBlock.columnCount);
    for (unsigned long r = first; r < end; ++r) {
        const RowDate& date = rowDates[r];
        AppendDatePart(text, date.year);
        text.push_back('\t');
        AppendDatePart(text, date.month);
        text.push_back('\t');
        AppendDatePart(text, date.day);
        text.push_back('\t');
        AppendDatePart(text, date.hour);
        // Rows start columnCount values apart, even if fewer are filled: with a stride of 2, row 3
        // (from 0) begins at index 6.
        const double* values = &rowValues[r * stride];
        // valueCount belongs to the newest row and is applied to all of them, so every row in the
        // buffer must have the same number of values.
        for (unsigned long v = 0; v < valueCount; ++v) AppendValue(text, values[v]);
        text.push_back('\n');
    }
}

// A full buffer holds thousands of rows, formatted while every other thread
// of the run waits: the rows are split into consecutive blocks formatted in
// parallel and written in order, the same text as one pass.
std::vector<std::string> zonalstatistic::FormatRows() const {
    constexpr unsigned long kRowsPerBlock = 256;
    // With 1000 rows and at least 3 threads there are 1000 / 256 = 3 blocks, cut at rows 0, 333,
    // 666 and 1000. Below 512 rows it stays at one block.
    const unsigned long blocks =
        std::clamp(rowCount / kRowsPerBlock, 1UL,
                   static_cast<unsigned long>(std::max(1, omp_get_max_threads())));
    std::vector<std::string> texts(blocks);
    if (blocks == 1) {
        AppendRows(texts[0], 0, rowCount);
        return texts;
    }
    // An exception may not leave an OpenMP loop, so a failure is noted here and thrown again once
    // the threads have joined.
    bool failed = false;
#pragma omp parallel for schedule(static)
    for (unsigned long b = 0; b < blocks; ++b) {
        try {
            AppendRows(texts[b], rowCount * b / blocks, rowCount * (b + 1) / blocks);
        } catch (const std::bad_alloc&) {
#pragma omp atomic write
            failed = true;
        }
    }
    if (failed) throw std::bad_alloc();
    return texts;
}

void zonalstatistic::FlushBuffer() {
    if (!IsEnabled() || rowCount == 0) return;
    IgnoreCtrlC();
    log << "write " << fileName;
    // Appending keeps the header and the rows of earlier flushes, so WriteHeader, which empties
    // the file, has to come first.
    OpenFile("a+");
    const std::vector<std::string> texts = FormatRows();
    for (const std::string& text : texts) std::fwrite(text.data(), 1, text.size(), file);
    CloseFile();
    log << "(" << RowBytes(static_cast<long>(valueCount)) * rowCount << " of " << kBufferBytes
        << " buffer-bytes)"
        << "[end-entry]";
    InstallCtrlCHandler();
    rowCount = 0;
    finishedRows = 0;
    valueCount = 0;
}

void zonalstatistic::HandleRows(RowBufferAction action) {
    if (!IsEnabled()) return;
    if (action == RowBufferAction::kMarkFinishedStep) {
        finishedRows = rowCount;
        return;
    }
    // Drops a row begun after the last mark: with 6 rows buffered and 5 marked, 5 are written. If
    // none remain, FlushBuffer does not touch the file.
    rowCount = std::min(rowCount, finishedRows);
    FlushBuffer();
}

void zonalstatistic::BeginStep() {
    if (!IsEnabled()) return;
    ++stepCount;
    for (int i = 0; i <= zoneCount; ++i) {
        zoneTable[i].area = 0.0;
        zoneTable[i].cellCount = 0.0;
        zoneTable[i].weightSum = 0.0;
    }
}

void zonalstatistic::StartRow(long year, long month, long day, long hour) {
    // There is room for the row because EndStep flushes as soon as the buffer is full.
    ++rowCount;
    valueCount = 0;
    rowDates[rowCount - 1] = RowDate{year, month, day, hour};
    registryBlock.year = year;
    registryBlock.month = month;
    registryBlock.day = day;
    registryBlock.hour = hour;
    // The registry entry holds a copy of the date, which must be updated as well; the column
    // arrays are shared, so StoreColumn writes them once.
    if (registeredEntry != nullptr) {
        registeredEntry->year = year;
        registeredEntry->month = month;
        registeredEntry->day = day;
        registeredEntry->hour = hour;
    }
}

void zonalstatistic::StoreColumn(double value) {
    const unsigned long stride = static_cast<unsigned long>(registryBlock.columnCount);
    if (valueCount >= stride) return;
    // The third value of the second row at a stride of 3 goes to index (2 - 1) x 3 + 2 = 5, and to
    // index 3 of the registry array, which counts from 1.
    rowValues[(rowCount - 1) * stride + valueCount] = value;
    ++valueCount;
    registryBlock.values[valueCount] = value;
}

void zonalstatistic::ClearIntervalSums() {
    std::fill(intervalWeights.begin(), intervalWeights.end(), 0.0);
    std::fill(intervalValues.begin(), intervalValues.end(), 0.0);
    std::fill(intervalCellWeights.begin(), intervalCellWeights.end(), 0.0);
}

void zonalstatistic::EndStep(long year, long month, long day, long hour) {
    if (!IsEnabled()) return;
    const bool keepsIntervalSums = interval > 1;
    if (keepsIntervalSums) {
        for (int i = 0; i <= zoneCount; ++i) {
            // In a sum mode the weights stay those of the last step. Three steps with cellCount 2,
            // 3, 4 and weightSum 1 each give 9 / 3 = 3 in a mean mode and 9 / 1 = 9 in a sum mode.
            if (IsMeanMode()) {
                zoneTable[i].area += intervalWeights[i];
                zoneTable[i].weightSum += intervalCellWeights[i];
            }
            if (IsMeanMode() || IsSumMode()) zoneTable[i].cellCount += intervalValues[i];
        }
    }
    const bool complete = stepCount == interval;
    // Has to precede the loop, as it opens the row and sets valueCount back to 0 for StoreColumn.
    if (complete) StartRow(year, month, day, hour);
    const bool everyZone = mode == 2 || mode == 4;
    const bool selectedZones = mode == 5 || mode == 6;
    double valueSum = 0.0;
    double weightTotal = 0.0;
    for (int i = 1; i <= zoneCount; ++i) {
        const ZoneRecord& zone = zoneTable[i];
        double value = 0.0;
        if (zone.area > 0.0) {
            // Values whose cell weights are all 0 have no mean.
            value = zone.weightSum != 0.0 ? zone.cellCount / zone.weightSum : kNoWeightValue;
        }
        valueSum += zone.cellCount;
        weightTotal += zone.weightSum;
        if (!complete) continue;
        // Zones pass in table order while valueCount + 1 picks the next selected code, so the
        // codes have to be listed in the order of the zones. A zone that does not match still
        // counts in the total.
        if (everyZone || (selectedZones && valueCount < static_cast<unsigned long>(selectedCount) &&
                          static_cast<int>(zone.code) == selectedCodes[valueCount + 1])) {
            StoreColumn(value);
        }
    }
    // Weighted over all zones, selected or not: 10 / 2 = 5 and 30 / 8 = 3.75 give (10 + 30) / (2 +
    // 8) = 4, not the mean of the two.
    const double total = weightTotal > 0.0 ? valueSum / weightTotal : 0.0;
    // The table already includes the earlier steps, so its sums replace the kept ones. This has to
    // be done before the next BeginStep clears the table.
    if (keepsIntervalSums) {
        for (int i = 0; i <= zoneCount; ++i) {
            intervalValues[i] = zoneTable[i].cellCount;
            intervalWeights[i] = zoneTable[i].area;
            intervalCellWeights[i] = zoneTable[i].weightSum;
        }
    }
    if (!complete) return;
    StoreColumn(total);
    ClearIntervalSums();
    stepCount = 0;
    if (rowCount >= capacity) FlushBuffer();
}

std::string zonalstatistic::HeaderCodeLine() {
    std::string text = "YY\tMM\tDD\tHH";
    for (int j = 1; j <= ZoneColumns(); ++j) {
        const ZoneRecord& zone = zoneTable[ColumnZone(j)];
        text += "\t\"";
        AppendFixed(text, zone.code, 0);
        text += '"';
        registryBlock.values[j] = 0.0;
        registryBlock.work[j] = 0.0;
        registryBlock.codes[j] = static_cast<long>(zone.code);
    }
    return text;
}

std::string zonalstatistic::HeaderLabel(std::string_view description, std::string_view moduleName) {
    std::string label(description);
    label += "_submodel:";
    label += moduleName;
    // The label buffer keeps 1199 characters.
    registryBlock.label = label.substr(0, 1199);
    return label;
}

int zonalstatistic::WriteHeader(std::string_view description, std::string_view moduleName,
                                StatisticsRegistryEntry* registry, int registrySize) {
    if (!IsEnabled()) return -1;
    IgnoreCtrlC();
    OpenFile("wt");
    // Stays -1 without a registry or a free slot; the header is written all the same.
    int index = -1;
    for (int i = 0; registry != nullptr && i < registrySize; ++i) {
        if (registry[i].IsFree()) {
            index = i;
            break;
        }
    }
    const int zoneColumns = ZoneColumns();
    std::string text = HeaderCodeLine();
    text += "\ttot_average\n";
    text += HeaderLabel(description, moduleName);
    text += '\n';
    text += "--\t--\t--\t--";
    for (int j = 1; j <= zoneColumns; ++j) {
        const ZoneRecord& zone = zoneTable[ColumnZone(j)];
        text += '\t';
        AppendFixed(text, zone.relativeArea, 7);
        registryBlock.areas[j] = zone.relativeArea;
    }
    text += "\t1.0000\n";
    const int totalColumn = zoneColumns + 1;
    registryBlock.values[totalColumn] = 0.0;
    registryBlock.work[totalColumn] = 0.0;
    registryBlock.codes[totalColumn] = 0;
    registryBlock.areas[totalColumn] = 1.0;
    if (index >= 0) {
        // The copy is made after label, codes and areas are set, so that the entry has them. Later
        // dates go through registeredEntry, so the registry must not move before Finish.
        registry[index] = registryBlock;
        registeredEntry = &registry[index];
    }
    std::fwrite(text.data(), 1, text.size(), file);
    CloseFile();
    RestoreDefaultCtrlC();
    return index;
}

void zonalstatistic::Finish() {
    if (!IsEnabled()) return;
    // Must come before the buffers are released. Rows not marked through HandleRows are written as
    // well.
    if (rowCount > 0 && constructed) FlushBuffer();
    rowDates.reset();
    rowValues.reset();
    // The registry keeps its own references to the column arrays.
    registryBlock.values.reset();
    registryBlock.work.reset();
    registryBlock.areas.reset();
    registryBlock.codes.reset();
    selectedIndex.clear();
    intervalWeights.clear();
    intervalValues.clear();
    intervalCellWeights.clear();
    registeredEntry = nullptr;
    finished = true;
}
