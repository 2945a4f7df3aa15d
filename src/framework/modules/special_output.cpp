/*
 * Records the values of chosen grid cells over time and writes them as tab-separated text files.
 * The module's constructor reads the number of files and then one brace-delimited block per file
 * from the control file; each block becomes an object that parses its entities, turns coordinates
 * into cells and sizes a row buffer. During the run CollectStepValues passes each call on to these
 * objects, which fetch cell values back through the module and fill the current row. Rows reach
 * the disk when the buffer is full or when a flush is requested, and just process 0 touches the
 * files. Errors while reading the section are logged, thrown as codes and turned into the
 * constructor's error argument.
 */
#include "framework/modules/special_output.h"

#include <array>
#include <charconv>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>

#include "framework/ctrl_c.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/number_text.h"
#include "framework/string_helpers.h"

// Keys are matched as whole words followed by "=", so that a key inside a
// value (a file name holding "ID") or inside a longer word is not taken for
// it. The value is the text between that "=" and the next ";".

namespace {

constexpr const char* kSectionError = "FATAL: Error in section [special_output]: ";

// Grids whose values are summed over the sub-steps of a step.
constexpr std::array<const char*, 22> kFluxGrids = {"baseflow",
                                                    "irrigation_amounts",
                                                    "macropore_infiltration",
                                                    "groundwater_recharge",
                                                    "Capillar_Uprise",
                                                    "Percolation",
                                                    "DirectRunoffSiltingUp",
                                                    "directflow",
                                                    "interflow",
                                                    "infiltration_excess",
                                                    "total_infiltration",
                                                    "drainage_flow",
                                                    "river_infiltration",
                                                    "river_exfiltration",
                                                    "q_down",
                                                    "SurfaceRoutingFluxes",
                                                    "SurfaceRoutingHead",
                                                    "SurfaceRoutingQIn",
                                                    "SurfaceRoutingQOut",
                                                    "gw_flow_x_",
                                                    "gw_flow_y_",
                                                    "gw_leakage_"};

// Other characters, such as "-", "." or a non-ASCII letter, end a word, so "my-ID=" is still a
// match for the key ID.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(const std::string& line) {
    for (const char c : line) {
        if (!IsScanSpace(c)) return false;
    }
    return true;
}

// True when `word` stands at `pos` of `text` as a whole word.
bool IsWordAt(const std::string& text, std::size_t pos, const std::string& word) {
    // Checks both neighbours; the start and the end of the text count as word boundaries.
    if (pos > 0 && IsNameCharacter(text[pos - 1])) return false;
    const std::size_t end = pos + word.size();
    return end >= text.size() || !IsNameCharacter(text[end]);
}

// True when `pos` lies in the value of a key (a file name "entity.txt").
bool IsInValue(const std::string& text, std::size_t pos) {
    if (pos == 0) return false;
    // The nearest mark before `pos` decides: "=" means a value is still running, while ";" or a
    // brace has ended it. In "filename = entity.txt;" the word follows "=" and is therefore
    // skipped.
    const std::size_t mark = text.find_last_of("=;{}", pos - 1);
    return mark != std::string::npos && text[mark] == '=';
}

// Position behind the "=" of the first (or last) occurrence of `key`; npos
// when the key does not occur.
std::size_t FindKey(const std::string& text, const std::string& key, bool lastOccurrence) {
    std::size_t found = std::string::npos;
    for (std::size_t pos = text.find(key); pos != std::string::npos;
         pos = text.find(key, pos + 1)) {
        // A rejected match does not end the search, so with "GRID = 1; ID = 2;" the key ID finds
        // the second one.
        if (!IsWordAt(text, pos, key)) continue;
        std::size_t next = pos + key.size();
        while (next < text.size() && IsScanSpace(text[next])) ++next;
        if (next >= text.size() || text[next] != '=') continue;
        found = next + 1;
        // With `lastOccurrence` the loop runs on and a later definition replaces an earlier one.
        if (!lastOccurrence) break;
    }
    return found;
}

std::optional<std::string> KeyValue(const std::string& text, const std::string& key,
                                    bool lastOccurrence) {
    const std::size_t begin = FindKey(text, key, lastOccurrence);
    if (begin == std::string::npos) return std::nullopt;
    const std::size_t end = text.find(';', begin);
    // Without a closing ";" the value runs to the end of the text, including line ends.
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Cuts a value at the first white space: " abc def" gives "abc". A blank value gives an empty
// string.
std::string FirstWord(const std::string& value) {
    std::size_t begin = 0;
    while (begin < value.size() && IsScanSpace(value[begin])) ++begin;
    std::size_t end = begin;
    while (end < value.size() && !IsScanSpace(value[end])) ++end;
    return value.substr(begin, end - begin);
}

// A number at the start of `piece` (a leading "+" allowed); false when there is none.
template <class Number>
bool ReadLeadingNumber(const std::string& piece, Number& value) {
    const char* first = piece.data();
    const char* last = piece.data() + piece.size();
    // from_chars does not accept a leading "+", so it is stepped over here.
    if (first != last && *first == '+') ++first;
    const auto result = std::from_chars(first, last, value);
    // Text behind the number is ignored, so "12abc" reads as 12 and "1.5" as the integer 1. A
    // number out of the type's range counts as unreadable.
    return result.ec == std::errc{} && result.ptr != first;
}

std::vector<std::string> ListPieces(const std::optional<std::string>& value) {
    std::vector<std::string> pieces;
    // Line ends separate values too: an entity may span several lines.
    if (value) SplitString(*value, " \t,;\r\n", pieces, false);
    return pieces;
}

// A piece that is not a number gives NaN, which no point accepts.
std::vector<double> DoubleList(const std::optional<std::string>& value) {
    std::vector<double> numbers;
    for (const std::string& piece : ListPieces(value)) {
        double number = 0.0;
        // Unreadable pieces keep their place in the list, so the count checks in ReadEntity
        // compare pieces and the points keep their numbering.
        numbers.push_back(ReadLeadingNumber(piece, number) ? number : std::nan(""));
    }
    return numbers;
}

// A piece that is not a number gives level -1, which no stack has.
std::vector<int> IntList(const std::optional<std::string>& value) {
    std::vector<int> numbers;
    for (const std::string& piece : ListPieces(value)) {
        int number = 0;
        // An unreadable level does not stop the run as an unreadable coordinate does: PointValue
        // answers level -1 with kPointNoValue.
        numbers.push_back(ReadLeadingNumber(piece, number) ? number : -1);
    }
    return numbers;
}

// The next line with its line end; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    if (file == nullptr) return false;
    // `c` stays an int so that EOF can be told apart from the byte 0xFF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // An empty line still holds its line end, so an empty string can mean just the end of the
    // file. A last line without a line end is returned normally.
    return !line.empty();
}

void AppendInteger(std::string& text, long value) {
    // The longest 64-bit value has 20 characters with its sign, so to_chars has enough room and
    // its error code need not be checked.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

[[noreturn]] void RaiseSectionError(DiagnosticsLog& log, const std::string& what) {
    log << kSectionError << what << "[end-entry]";
    throw kPointOutputSection;
}

std::string RequireValue(DiagnosticsLog& log, const std::string& text, const std::string& key,
                         const std::string& where) {
    // Takes the first occurrence, whereas the optional lists of an entity take the last. A key
    // with nothing behind its "=" counts as present.
    const std::optional<std::string> value = KeyValue(text, key, false);
    if (!value) RaiseSectionError(log, "key " + key + " is missing in " + where);
    return *value;
}

}  // namespace

// --- SpecialOutputFile ---------------------------------------------------

SpecialOutputFile::SpecialOutputFile(DiagnosticsLog& log_, SpecialOutputClass& module_,
                                     const std::string& blockText, int blockNumber)
    : log(log_), module(module_), subStepCount(module_.subStepCount) {
    const std::string where = "file block " + std::to_string(blockNumber);
    // The search covers the whole block text, entity bodies included, and the first occurrence
    // wins. Of the header only the first word is kept.
    header = FirstWord(RequireValue(log, blockText, "header", where));
    fileName = FirstWord(RequireValue(log, blockText, "filename", where));
    module.PrefixDirectory(module.outputDirectory, fileName);
    // The entities have to be read before the points are counted, because the row size, the buffer
    // and the header lines depend on them.
    ReadEntities(blockText, blockNumber);
    for (const SpecialOutputEntity& entity : entities) pointCount += entity.pointCount;
    // Rows that fit the buffer budget: with 10 points a row counts as 8 * 11 + 32 = 120 bytes. At
    // least one row is kept however many points there are, because Collect needs a row to fill.
    capacity = kBufferBytes / (8L * (pointCount + 1) + 32);
    if (capacity < 1) capacity = 1;
    dates.resize(static_cast<std::size_t>(capacity));
    // One flat array, row after row: the value of point k in row r stands at r * pointCount + k.
    values.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(pointCount), 0.0);
    if (module.processNumber == 0) {
        module.ClaimOutputFile("(point output)", fileName);
        CreateFile();
    }
}

void SpecialOutputFile::ReadEntities(const std::string& blockText, int blockNumber) {
    const std::string word = "entity";
    int entityNumber = 0;
    for (std::size_t pos = blockText.find(word); pos != std::string::npos;
         pos = blockText.find(word, pos + 1)) {
        // Skips longer words containing "entity" and file names that hold it.
        if (!IsWordAt(blockText, pos, word) || IsInValue(blockText, pos)) continue;
        ++entityNumber;
        const std::string where = "entity " + std::to_string(entityNumber) + " of file block " +
                                  std::to_string(blockNumber);
        std::size_t open = pos + word.size();
        while (open < blockText.size() && IsScanSpace(blockText[open])) ++open;
        if (open >= blockText.size() || blockText[open] != '{') {
            RaiseSectionError(log, "no { after the word entity in " + where);
        }
        // The first "}" closes the entity, so braces cannot be nested inside it.
        const std::size_t close = blockText.find('}', open);
        if (close == std::string::npos) RaiseSectionError(log, "no } closes " + where);
        entities.push_back(ReadEntity(blockText.substr(open + 1, close - open), where));
        // The search resumes behind the body, so the word is not looked for among the entity's own
        // keys.
        pos = close;
    }
}

SpecialOutputEntity SpecialOutputFile::ReadEntity(const std::string& text,
                                                  const std::string& where) {
    SpecialOutputEntity entity;
    entity.ID = FirstWord(RequireValue(log, text, "ID", where));
    entity.Symbol = FirstWord(RequireValue(log, text, "Symbol", where));
    entity.Xcoords = DoubleList(KeyValue(text, "Xcoords", true));
    entity.Ycoords = DoubleList(KeyValue(text, "Ycoords", true));
    entity.Level = IntList(KeyValue(text, "Level", true));
    entity.xllcorner = module.xllcorner;
    entity.yllcorner = module.yllcorner;
    entity.cellsize = module.cellsize;
    entity.ncols = module.ncols;
    entity.nrows = module.nrows;
    entity.subStepCount = subStepCount;
    // Must come before LocatePoints, which uses the number of X coordinates to index the Y
    // coordinates as well.
    if (entity.Xcoords.size() != entity.Ycoords.size()) {
        log << kSectionError
            << "count of X coordinates dos not match the number of Y coordinates for entity "
            << entity.ID << "[end-entry]";
        throw kPointCountMismatch;
    }
    // Levels are optional, but there must be one per point or none at all.
    if (!entity.Level.empty() && entity.Level.size() != entity.Xcoords.size()) {
        log << kSectionError
            << "number of levels dos not match the number of X and Y coordinates for entity "
            << entity.ID << ". EIther each point has a level or none has."
            << "[end-entry]";
        throw kLevelCountMismatch;
    }
    LocatePoints(entity);
    entity.pointCount = static_cast<int>(entity.Xcoords.size());
    // The grid is looked up among the entries with 2-d data.
    const GridPoolEntry* pool = module.gridPool;
    // Index 0 stays free to mean "not found", and the search ends at the first entry without data.
    // An unknown ID raises no error; its columns are filled with kPointNoValue. The lookup happens
    // once, so the grid has to be in the pool by now.
    for (int i = 1; pool != nullptr && i <= kMaxGridIndex && pool[i].data != nullptr; ++i) {
        if (pool[i].HasName(entity.ID)) {
            entity.gridIndex = i;
            break;
        }
    }
    // With a single sub-step there is nothing to sum, and the value is stored like a state.
    if (subStepCount > 1) {
        for (const char* flux : kFluxGrids) {
            // A part of the ID is enough, so that "gw_flow_x_" also covers a name with a layer
            // number behind it, such as "gw_flow_x_1".
            if (entity.ID.find(flux) != std::string::npos) {
                entity.fluxFlag = 1;
                entity.fluxMode = 1;
                break;
            }
        }
    }
    return entity;
}

// Columns and rows of the points. A point on the left edge of a column
// belongs to the column to its left, one on the lower edge of a row to that
// row. Coordinates are checked as doubles, so that no value (a NaN, a point
// far away) reaches the conversion to a cell index out of range.
void SpecialOutputFile::LocatePoints(SpecialOutputEntity& entity) {
    const std::size_t count = entity.Xcoords.size();
    entity.columns.assign(count, 0);
    entity.rows.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = entity.Xcoords[i];
        // With xllcorner 0 and cellsize 100, x = 250 gives column 3 and x = 200 gives column 2. x
        // = 0 gives 0 and is refused, so the left border itself lies outside.
        const double column = std::ceil((x - entity.xllcorner) / entity.cellsize);
        if (!(column >= 1.0 && column <= entity.ncols)) {
            log << kSectionError << "x-coordinate " << x << ", defined as point "
                << static_cast<int>(i) << " for entity " << entity.ID
                << ", is located outside the actual grid."
                << "[end-entry]";
            throw kPointOutsideGrid;
        }
        entity.columns[i] = static_cast<int>(column);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double y = entity.Ycoords[i];
        // Rows count from the top while y grows upwards. With 10 rows, yllcorner 0 and cellsize
        // 100, y = 250 and y = 200 both give 10 - 2 = 8, y = 0 gives row 10, and y = 1000 gives 0
        // and is refused.
        const double row = entity.nrows - std::floor((y - entity.yllcorner) / entity.cellsize);
        if (!(row >= 1.0 && row <= entity.nrows)) {
            log << kSectionError << "y-coordinate " << y << ", defined as point "
                << static_cast<int>(i) << " for entity " << entity.ID
                << ", is located outside the actual grid."
                << "[end-entry]";
            throw kPointOutsideGrid;
        }
        entity.rows[i] = static_cast<int>(row);
    }
}

std::string SpecialOutputFile::HeaderLines() const {
    // Three lines: column titles with cell indices, the header word, and the same titles with
    // coordinates. The order, entity by entity and point by point, must match the order in which
    // Collect fills a row.
    std::string text = "YY\tMM\tDD\tHH";
    for (const SpecialOutputEntity& entity : entities) {
        for (int i = 0; i < entity.pointCount; ++i) {
            text += '\t';
            text += entity.Symbol;
            text += '/';
            AppendInteger(text, entity.columns[i]);
            text += '/';
            AppendInteger(text, entity.rows[i]);
            if (!entity.Level.empty()) {
                text += '/';
                AppendInteger(text, entity.Level[i]);
            }
        }
    }
    text += '\n';
    text += header;
    text += "\nYY\tMM\tDD\tHH";
    for (const SpecialOutputEntity& entity : entities) {
        for (int i = 0; i < entity.pointCount; ++i) {
            text += '\t';
            text += entity.Symbol;
            text += '/';
            AppendShortest(text, entity.Xcoords[i]);
            text += '/';
            AppendShortest(text, entity.Ycoords[i]);
            if (!entity.Level.empty()) {
                text += '/';
                AppendInteger(text, entity.Level[i]);
            }
        }
    }
    text += '\n';
    return text;
}

// An existing file is replaced.
void SpecialOutputFile::CreateFile() {
    std::FILE* file = std::fopen(fileName.c_str(), "w");
    bool failed = file == nullptr;
    if (!failed) {
        const std::string text = HeaderLines();
        std::fwrite(text.data(), 1, text.size(), file);
        failed = std::ferror(file) != 0;
        // fclose stands on the left so that it runs even after a failed write. Buffered text may
        // reach the disk only here, so its result counts too.
        failed = std::fclose(file) != 0 || failed;
    }
    if (failed) {
        log << "FATAL: error opening file for special output of file\n"
            << fileName << "\n-> check file name, disk space or user rights"
            << "[end-entry]";
        throw kPointOutputCreate;
    }
}

void SpecialOutputFile::StoreValue(const SpecialOutputEntity& entity, double& stored, double value,
                                   int fluxPass, int subStep) const {
    // States are overwritten by each call, so the last one before the row closes remains.
    if (entity.fluxFlag != 1) {
        stored = value;
        return;
    }
    // A flux is summed over the sub-steps of its own pass.
    if (fluxPass == 0) return;
    // Sub-step 1 starts a new sum by overwriting what an earlier row left in the buffer. Values 1,
    // 2, 3 and 2 over four sub-steps leave 8.
    if (subStep > 1) {
        stored += value;
    } else {
        stored = value;
    }
    // fluxMode 2 turns the sum into a mean at the last sub-step, 8 / 4 = 2 for a sum of 8 over
    // four sub-steps; ReadEntity sets mode 1, which keeps the sum.
    if (subStep == subStepCount && entity.fluxMode == 2 && subStep > 0) stored /= subStep;
}

void SpecialOutputFile::Collect(long hour, long day, long month, long year, int fluxPass,
                                int subStep) {
    // The call that opens a row sets its date; later calls for the same row leave the date alone.
    // Old values are not cleared here.
    if (newRowPending) {
        // A full buffer is written when its last row is complete; it is still
        // full here only when that write failed.
        if (rowsUsed >= capacity) WriteRows();
        dates[static_cast<std::size_t>(rowsUsed)] = RowDate{year, month, day, hour};
        ++rowsUsed;
        newRowPending = false;
    }
    double* row = values.data() +
                  static_cast<std::size_t>(rowsUsed - 1) * static_cast<std::size_t>(pointCount);
    int k = 0;
    for (const SpecialOutputEntity& entity : entities) {
        // Pass 0 visits all entities, though StoreValue leaves fluxes untouched then. Pass 1
        // visits just the fluxes, whose flag is 1.
        if (entity.fluxFlag >= fluxPass) {
            for (int i = 0; i < entity.pointCount; ++i) {
                StoreValue(entity, row[k + i], module.PointValue(entity, i), fluxPass, subStep);
            }
        }
        // Advances for skipped entities too, otherwise the following values would land in the
        // wrong columns.
        k += entity.pointCount;
    }
    // Sub-step 0 closes the row, so the numbered sub-steps of a step have to be collected before
    // it.
    if (subStep == 0) {
        if (rowsUsed >= capacity) WriteRows();
        newRowPending = true;
    }
}

void SpecialOutputFile::WriteRows() {
    IgnoreCtrlC();
    if (module.processNumber == 0) {
        log << "write " << fileName << "[end-entry]";
        // Appends behind the header lines that CreateFile wrote; the file is open only for the
        // duration of this write.
        std::FILE* file = std::fopen(fileName.c_str(), "a+");
        if (file == nullptr) {
            log << "FATAL: \nerror opening file " << fileName << "[end-entry]";
            throw kPointOutputAppend;
        }
        std::string text;
        text.reserve(static_cast<std::size_t>(rowsUsed) *
                     (24 + 12 * static_cast<std::size_t>(pointCount)));
        for (long r = 0; r < rowsUsed; ++r) {
            const RowDate& date = dates[static_cast<std::size_t>(r)];
            AppendInteger(text, date.year);
            text += '\t';
            AppendInteger(text, date.month);
            text += '\t';
            AppendInteger(text, date.day);
            text += '\t';
            AppendInteger(text, date.hour);
            const double* row =
                values.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(pointCount);
            for (int v = 0; v < pointCount; ++v) {
                text += '\t';
                AppendGeneral(text, row[v]);
            }
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), file);
        bool failed = std::ferror(file) != 0;
        failed = std::fclose(file) != 0 || failed;
        // A full disk shows here; the rows are not in the file.
        if (failed) {
            log << "FATAL: \nerror writing file " << fileName << "[end-entry]";
            throw kPointOutputAppend;
        }
        log << "(" << (8L * pointCount + 32) * rowsUsed << " of " << kBufferBytes
            << " buffer-bytes)"
            << "[end-entry]";
    }
    // Reached only when nothing was thrown, so after a failed write the rows stay in the buffer.
    // Processes other than 0 skip the file but reset their counters as well. The mark refers to
    // buffer rows and has to go back with them.
    rowsUsed = 0;
    finishedRows = 0;
    InstallCtrlCHandler();
}

void SpecialOutputFile::HandleRows(RowBufferAction action) {
    if (action == RowBufferAction::kMarkFinishedStep) {
        // Remembers how many rows belong to finished steps; a later call with another action cuts
        // the buffer back to this mark.
        finishedRows = rowsUsed;
        return;
    }
    // With 5 rows used and 3 marked, rows 4 and 5 are dropped and 3 are written. Without a mark
    // since the last write, all rows are dropped.
    if (rowsUsed > finishedRows) {
        rowsUsed = finishedRows;
        // The row being filled may be among those dropped, so the next Collect has to open a new
        // one.
        newRowPending = true;
    }
    if (rowsUsed > 0) WriteRows();
}

// --- SpecialOutputClass --------------------------------------------------

SpecialOutputClass::SpecialOutputClass(int& error, DiagnosticsLog& diagnostics,
                                       StatisticsRegistryEntry* /*registry*/, int /*registrySize*/,
                                       const ModuleArguments& args, int subStepCount_)
    : teilmodellklasse(diagnostics, "special_output", args, 1), subStepCount(subStepCount_) {
    error = 0;
    try {
        ReadModuleSection(false);
        // With flowControl 0 no file block is read, `files` stays empty and the collecting calls
        // do nothing.
        if (flowControl != 0) {
            ReadOutputFiles();
            CloseSectionFile();
        }
    } catch (int code) {
        error = code;
    } catch (...) {
        error = kPointOutputSection;
    }
    // A partly read section leaves no output objects behind: one bad block discards the blocks
    // before it too.
    if (error != 0) {
        CloseControlFile();
        files.clear();
    }
}

void SpecialOutputClass::ReadOutputFiles() {
    std::string line;
    do {
        if (!ReadLine(controlFile, line)) {
            RaiseSectionError(log, "the control file ends before the key numfiles");
        }
    } while (IsBlank(line));
    // The first line that is not blank has to hold the key; later lines are not searched.
    const std::optional<std::string> value = KeyValue(line, "numfiles", false);
    if (!value) RaiseSectionError(log, "key numfiles is missing");
    std::istringstream number(*value);
    // The classic locale keeps a global locale with digit grouping from changing how the number is
    // read.
    number.imbue(std::locale::classic());
    if (!(number >> fileCount)) RaiseSectionError(log, "numfiles is not a number");
    for (int n = 1; n <= fileCount; ++n) {
        const std::string block = ReadBlock(n);
        // The new object reads this module's directory, grid geometry, process number and
        // subStepCount at once, although the module is still under construction. They must
        // therefore be set before this function runs.
        files.push_back(std::make_unique<SpecialOutputFile>(log, *this, block, n));
    }
}

// The block's first line opens it with "{"; then every line that holds a
// "{" adds 1 and every line that holds a "}" takes 1 from the balance (once
// per line), and the block ends at the line that brings it to 0.
std::string SpecialOutputClass::ReadBlock(int blockNumber) {
    const std::string where = "file block " + std::to_string(blockNumber);
    std::string line;
    do {
        if (!ReadLine(controlFile, line)) {
            RaiseSectionError(log, "the control file ends before " + where);
        }
    } while (IsBlank(line));
    if (line[line.find_first_not_of(" \t\r\n\v\f")] != '{') {
        RaiseSectionError(log, where + " does not begin with {");
    }
    std::string text = line;
    // The opening line counts as 1 whatever other braces it holds, so the closing "}" has to stand
    // on a later line.
    int balance = 1;
    for (;;) {
        if (!ReadLine(controlFile, line)) {
            RaiseSectionError(log, "the control file ends inside " + where);
        }
        text += line;
        // The lines "{", "entity {", "ID = a;", "}", "}" give balances 1, 2, 2, 1 and 0. An entity
        // written on one line leaves the balance unchanged, while "}}" takes off just 1.
        if (line.find('{') != std::string::npos) ++balance;
        if (line.find('}') != std::string::npos) --balance;
        if (balance <= 0 && text.find('}') != std::string::npos) return text;
    }
}

int SpecialOutputClass::CellInstance(int row, int column) const {
    // Without the region grid the answer is -1, which matches no process counted from 0, so
    // PointValue returns kPointNoValue.
    if (instanceRegions == nullptr || instanceRegions[row] == nullptr) return -1;
    const double value = instanceRegions[row][column];
    // The comparison is negated so that a NaN fails it too; converting such a value or one beyond
    // the int range would be undefined.
    if (!(value > -2147483648.0 && value < 2147483648.0)) return -1;
    return static_cast<int>(value);
}

double SpecialOutputClass::PointValue(const SpecialOutputEntity& entity, int point) const {
    const int r = entity.rows[static_cast<std::size_t>(point)];
    const int c = entity.columns[static_cast<std::size_t>(point)];
    // Just the process that owns the cell delivers a value. The cell indices were limited to the
    // grid by LocatePoints, which the lookup in CellInstance relies on.
    if (CellInstance(r, c) != processNumber || entity.gridIndex == 0 || gridPool == nullptr) {
        return kPointNoValue;
    }
    const GridPoolEntry& grid = gridPool[entity.gridIndex];
    const bool inside = r >= firstRow && r <= lastRow && c >= 1 && c <= ncols;
    // Levels matter only for a grid with a stack. For a plain 2-d grid a given level is ignored,
    // and a stack without levels falls back to its 2-d data.
    if (grid.stack != nullptr && !entity.Level.empty()) {
        const int level = entity.Level[static_cast<std::size_t>(point)];
        // levelCount itself is a permitted level. The row test comes before the pointers are
        // followed, since `inside` limits r to firstRow..lastRow and c to the columns.
        if (!inside || level > grid.levelCount || level < 0 || grid.stack[r] == nullptr ||
            grid.stack[r][c] == nullptr) {
            return kPointNoValue;
        }
        return grid.stack[r][c][level];
    }
    if (!inside || grid.data == nullptr || grid.data[r] == nullptr) return kPointNoValue;
    return grid.data[r][c];
}

void SpecialOutputClass::CollectStepValues(long hour, long day, long month, long year, int fluxPass,
                                           int subStep) {
    if (files.empty()) return;
    // The instance grids are looked up until they are found.
    if (instanceRegions == nullptr && gridPool != nullptr) {
        // FindGrid gives 0 for a grid that is not there, in line with pool index 0 meaning "none".
        // The data pointers are kept for later calls, so these grids must stay where they are.
        const int regions = FindGrid("MPIRegions", true);
        const int helper = FindGrid("MPIHelper", true);
        if (regions != 0) instanceRegions = gridPool[regions].data;
        // Once the region grid is found this block is not entered again, so the helper grid has to
        // be in the pool by then to be picked up.
        if (helper != 0) instanceHelper = gridPool[helper].data;
    }
    for (const auto& file : files) file->Collect(hour, day, month, year, fluxPass, subStep);
}

void SpecialOutputClass::FlushBuffers() {
    for (const auto& file : files) {
        // Writes all rows regardless of the finished mark. Call it between steps, after sub-step 0
        // has closed the row, because Collect otherwise continues in row rowsUsed - 1.
        if (file->RowsUsed() > 0) file->WriteRows();
    }
}

void SpecialOutputClass::HandleRowBuffers(RowBufferAction action) {
    for (const auto& file : files) file->HandleRows(action);
}

void SpecialOutputClass::ReleaseModule() {
    // With no files left, later collect, flush and row-buffer calls loop over nothing.
    files.clear();
    fileCount = 0;
}
