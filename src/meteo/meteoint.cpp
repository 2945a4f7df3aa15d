// Construction, control section, statistics file and release of an
// interpolator.
#include "meteo/meteoint.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "framework/diagnostics_log.h"
#include "framework/grid_pool.h"
#include "framework/modules/teilmod.h"
#include "framework/zonalstatistic.h"
#include "meteo/meteo_text_reader.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519944444;
constexpr int kStatisticsPrecision = 3;
// Longest option word of the method-12 line.
constexpr std::size_t kMaxLapseOptionLength = 999;

// The pointer belongs to the optional's string and holds only as long as that string is unchanged;
// an absent text gives null, not an empty string.
const char* OrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// Formats in two passes: the first only measures, the second writes into a string of that size.
// Each pass uses up an argument list, hence the copy. A format that fails or yields nothing gives
// an empty string.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

// The integer part of a value, bounded to the range of int (NaN gives 0).
int TruncateToInt(double value) {
    if (!(value == value)) return 0;
    // Casting a double outside the range of int is undefined, so both bounds are tested before the
    // cast; -9999.7 becomes -9999, cut towards zero.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Reads the rest of the current line of the control file (its line end is
// read and not kept); the first kMaxPathLength characters are kept. False
// at the end of the file with nothing read.
bool ReadWholeLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        // Characters beyond the limit are dropped but still read, so the next read starts on the
        // next line. An empty line returns true with an empty string.
        if (line.size() < kMaxPathLength) line.push_back(static_cast<char>(c));
    }
    return true;
}

// Words and numbers of the control file read one after the other across
// lines, as fscanf reads them; the unread rest of a word that a number did
// not use stays for the next read.
class ControlWordReader {
  public:
    explicit ControlWordReader(std::FILE* f) : file(f) {}
    bool ReadWord(std::string& word) {
        word.clear();
        // The tail left by ReadNumber comes before anything new from the file, so no character is
        // lost between a number and the next item.
        if (!pending.empty()) {
            word.swap(pending);
            return true;
        }
        int c = std::fgetc(file);
        while (c != EOF && IsSpace(c)) c = std::fgetc(file);
        for (; c != EOF && !IsSpace(c); c = std::fgetc(file)) {
            if (word.size() < kMaxPathLength) word.push_back(static_cast<char>(c));
        }
        // The character that ends a word has already been taken from the file. When it was the
        // line end, SkipLine must know it, or it would swallow the whole following line.
        if (c == '\n') lineEnded = true;
        return !word.empty();
    }
    // Takes a whole word and converts its longest numeric prefix: "1.5abc" gives 1.5 and leaves
    // "abc" pending. When nothing converts, the whole word is put back and value stays as it was.
    bool ReadNumber(double& value) {
        std::string word;
        if (!ReadWord(word)) return false;
        MeteoTextReader reader(word);
        if (!reader.ReadDouble(value)) {
            pending = word;
            return false;
        }
        // The reader was built on the word alone, so its offset is the number of characters the
        // number used.
        pending = word.substr(static_cast<std::size_t>(reader.Offset()));
        return true;
    }
    // Skips the rest of the line (nothing when the last word ended it).
    void SkipLine() {
        pending.clear();
        if (lineEnded) {
            lineEnded = false;
            return;
        }
        for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        }
    }
    void StartLine() { lineEnded = false; }

  private:
    static bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    std::FILE* file;
    std::string pending;
    bool lineEnded = false;
};

// Reads a conversion of a whole-line format: a long as "%d" (bounded to int).
bool ReadInt(MeteoTextReader& reader, int& value) {
    // Reading through long lets the bounds be tested before the narrowing: with a 64-bit long,
    // 3000000000 gives the largest int. On failure value is left alone, so a caller's default
    // survives.
    long number = 0;
    if (!reader.ReadLong(number)) return false;
    if (number > std::numeric_limits<int>::max()) number = std::numeric_limits<int>::max();
    if (number < std::numeric_limits<int>::min()) number = std::numeric_limits<int>::min();
    value = static_cast<int>(number);
    return true;
}

}  // namespace

// Builds the object in two stages: the base class and the name first, then Construct for
// everything that can fail. The error code goes out twice on failure, through the reference and as
// the thrown value.
meteointerpol::meteointerpol(int& error, DiagnosticsLog& diagnostics,
                             StatisticsRegistryEntry* registry, int registrySize,
                             const std::string& inputName, const ModuleArguments& args,
                             int resultIndex)
    : modelobject(diagnostics, args.compiledControlFile, args.unused, args.writeAsciiGrids,
                  args.writeDoubleGrids, OrNull(args.inputDirectory), OrNull(args.outputDirectory),
                  args.instanceCellCounts, args.exchangeList1, args.exchangeList2, 0, nullptr),
      resultGridIndex(resultIndex) {
    error = 0;
    name = inputName;
    // Without a zone index the object stays an inactive shell: Construct never runs, and
    // ReleaseModule then does only the base class's part.
    if (args.zoneIndex == nullptr) return;
    active = true;
    error = ModuleConstructionError([&] { Construct(registry, registrySize, args); });
    if (error != 0) {
        // C++ does not run the destructor of an object whose constructor throws, so the open
        // control file and the pool records have to be let go here, before the throw.
        CloseControlFile();
        ReleasePoolRecords();
        throw error;
    }
}

// The grids of an object that is not built are freed with it: their pool
// records must not keep pointing at them.
void meteointerpol::ReleasePoolRecords() {
    // The pool pointer arrives in StoreArguments; before that this object can have no record in
    // it.
    if (gridPool == nullptr) return;
    const auto release = [this](int index, double** grid) {
        // A record is released only while it still points at this object's grid. A failure before
        // RegisterGrid leaves the record at resultGridIndex with whatever it held, and the index
        // -1 of rotated grids that were not made fails the range test.
        if (index >= 1 && index <= kMaxGridIndex && grid != nullptr && gridPool[index].data == grid)
            ReleaseGrid(index);
    };
    release(resultGridIndex, resultGrid);
    release(scenarioGridIndex, scenarioGrid);
    release(rotXGridIndex, cellX);
    release(rotYGridIndex, cellY);
}

meteointerpol::~meteointerpol() = default;

// The order of the steps matters: the arguments bring the pool in which the setup grids are found,
// the control section gives the method and file names, and the result grid, statistics and input
// preparation depend on these. Each step reports failure by throwing, which the constructor turns
// into its error code.
void meteointerpol::Construct(StatisticsRegistryEntry* registry, int registrySize,
                              const ModuleArguments& args) {
    log << "file "
        << "meteoint"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    log << "DEBUG: initializing interpolator for " << name << "[end-entry]";
    StoreArguments(args);
    runFiles = args.runFiles;
    // The value -1 says that cellX and cellY are not grids of their own; both release paths rely
    // on it.
    rotXGridIndex = rotYGridIndex = -1;
    LookUpSetupGrids();
    ReadControlSection();
    CreateResultGrid();
    // Only the scenario methods 5 and 6 take their values from monthly grids, whose names
    // ReadScenarioLines has stored; the other methods use scenarioTable.
    if (scenarioUse == 1 && (scenarioMethod == 5 || scenarioMethod == 6)) CreateScenarioGrid();
    // The record dates start as a date no file holds.
    const long noDate = ~static_cast<long>(stationNodataInt);
    // The complement of a nodata value of -9999 is 9998, which is no valid hour, day or month.
    // Both files' entries are set, even when the method reads only one.
    for (int f = 0; f < kMaxStationFiles; ++f) {
        recordHour[f] = recordDay[f] = recordMonth[f] = recordYear[f] = noDate;
    }
    stepHour = stepDay = stepMonth = stepYear = noDate;
    finished = 0;
    // The method is checked only now, so a wrong number is reported after the result grid has
    // entered the pool; ReleasePoolRecords then takes that record out again.
    CheckMethod();
    CreateStatistics(registry, registrySize);
    // The inputs come first: the geometry step works on the station coordinates and the record
    // date that they supply.
    if (IsStationMethod()) {
        PrepareStationInputs();
        PrepareStationGeometry();
    }
    if (ReadsRegression()) PrepareRegressionInput();
    if (method == 9) PrepareGridList();
    // This grid is optional. When none of that name is found, scalingGrid is left as it was.
    const int scaling = FindGrid("ScalingGrid_" + name, false);
    if (scaling > 0) scalingGrid = gridPool[scaling].data;
}

void meteointerpol::StoreArguments(const ModuleArguments& args) {
    logInterval = args.outputInterval;
    minToIntEnd = args.min_to_int_end;
    // Minutes become hours, so 90 gives 1.5; dividing by 60.0 keeps the fraction.
    // SetIntervalEndShift can replace this value later.
    minToIntEndHours = minToIntEnd / 60.0;
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodataValue = args.nodata_value;
    selectedZoneCount = args.outputListCount;
    selectedZoneCodes = args.outputListCodes;
    // Writes into the caller's own list: entry 0 must be free for the count and must not hold a
    // zone code.
    if (selectedZoneCodes != nullptr) selectedZoneCodes[0] = selectedZoneCount;
    gridPool = args.gridPool;
    zoneIndex = args.zoneIndex;
    zoneTable = args.zoneTable;
    rowColumnRanges = args.rowColumnRanges;
    zoneCount = args.zoneCount;
    maxZoneCode = args.maxZoneCode;
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    startHour = args.startHour;
    startDay = args.startDay;
    startMonth = args.startMonth;
    startYear = args.startYear;
    endYear = args.endYear;
    endMonth = args.endMonth;
    endDay = args.endDay;
    endHour = args.endHour;
    // Packs the end date into one comparable number: 31 December 2001, hour 24, gives 186093000 +
    // 93000 + 7750 + 24 = 186193774. Hour 0 of the next day gives 186194000, so the two spellings
    // of the same moment have different keys.
    endDateKey = meteo_files::DateKey(endYear, endMonth, endDay, endHour);
    landuseTable = args.landuseTable;
    soilTable = args.soilTable;
    multilayerTable = args.multilayerTable;
    regressionZoneCount = 1;
}

void meteointerpol::LookUpSetupGrids() {
    // The relative cell areas are needed by every method, because CreateStatistics hands them to
    // the zonal statistics; hence the stop when the grid is absent.
    const int area = FindGrid("RelCellArea", false);
    if (area <= 0) {
        log << "FATAL: \n-----------------------------------------------------------\nQuelmo-Orla "
               "no longer works without a RelCellArea-Grid.\nIf this message appears, then "
               "something is wrong with the code,\nso please contact the author.\n"
               "-----------------------------------------------------------\n\n"
            << "[end-entry]";
        throw kMeteoNoRelCellArea;
    }
    relCellArea = gridPool[area].data;
    coordX = gridPool[RequireGrid("CoordX")].data;
    coordY = gridPool[RequireGrid("CoordY")].data;
    // The working coordinates start as aliases of the pool's coordinate grids. While rotXGridIndex
    // is -1 they are not owned here and must not be freed.
    cellX = coordX;
    cellY = coordY;
    // Records 1 and 2 of the pool are taken by position, not by name, so the zone and elevation
    // grids must already stand there when an interpolator is built.
    zoneGrid = gridPool[1].data;
    elevationGrid = gridPool[2].data;
}

// Left out are method 2, which works from the regression file alone, and method 9, which takes
// finished grids from a list and has its own preparation in PrepareGridList.
bool meteointerpol::IsStationMethod() const {
    return method == 1 || (method >= 3 && method <= 8) || (method >= 10 && method <= 12);
}

// --- Control section -----------------------------------------------------------

void meteointerpol::ReadControlSection() {
    if (!OpenControlFile("rb")) {
        log << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kMeteoControlFileOpen;
    }
    // The section is found by the object's name in brackets: for a name "wind" the header sought
    // is "[wind]".
    sectionHeader = "[" + name + "]";
    FindSection(sectionHeader, true);
    ReadControlValue(controlFile, "%d", &method,
                     "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 "
                     "[bicubic spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 "
                     "[IDW + EDR from station data] 12 [Thiessen combines with elevation gradient] "
                     "for ");
    // Methods 6 and 8 combine gradients from the first station file with residuals from the
    // second; the other methods read one file.
    fileCount = (method == 6 || method == 8) ? 2 : 1;
    // From here on the section is read by position, not by key. These four calls must keep the
    // order of the lines in the file, and each must consume exactly the lines that belong to its
    // method, or the values after it shift.
    ReadStationFileLines();
    ReadMethodLines();
    ReadResultAndParameterLines();
    ReadScenarioLines();
    // The search radius is compared with squared distances when idwMode is 2000.
    if (TruncateToInt(std::floor(1000.0 * idwWeight)) == 2000) maxDistance *= maxDistance;
    // The member is cleared before the close, so that a throw from a failed fclose does not leave
    // a stale handle for the constructor's CloseControlFile.
    std::FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0) {
        log << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kMeteoControlFileClose;
    }
}

void meteointerpol::ReadStationFileLines() {
    for (int f = 0; f < fileCount; ++f) {
        std::string line;
        ReadWholeLine(controlFile, line);
        MeteoTextReader reader(line);
        std::string word;
        if (!reader.ReadWord(word)) {
            log << "FATAL: error reading station data file name nr. " << f
                << " for interpolation of " << name << "[end-entry]";
            throw kMeteoInputOpenFailure;
        }
        stationFileName[f] = word;
        // The whole line is kept beside the file name, which is only its first word.
        stationFileLine[f] = line;
        additionalColumns[f] = 0;
        static constexpr std::string_view kKey = "AdditionalColumns=";
        const std::size_t at = line.find(kKey);
        // The key may stand anywhere in the line: "st.dat AdditionalColumns=3" gives 3, and blanks
        // after the equals sign are skipped. A key without a number after it leaves the count at
        // 0.
        if (at != std::string::npos) {
            MeteoTextReader rest(std::string_view(line).substr(at + kKey.size()));
            int columns = 0;
            if (ReadInt(rest, columns)) additionalColumns[f] = columns;
        }
    }
}

void meteointerpol::ReadMethodLines() {
    // The regression file line is present for all of the methods 1 to 8, also for those that
    // interpolate from stations only, so it has to be read for each of them.
    if (method >= 1 && method <= 8) {
        ReadControlValue(controlFile, "%s", &regressionFileName, "name of the regression file in ");
        return;
    }
    std::string line;
    // For a method outside 1 to 12 no line is consumed; the number is rejected later, in
    // CheckMethod.
    if (method < 9 || method > 12) return;
    ReadWholeLine(controlFile, line);
    MeteoTextReader reader(line);
    if (method == 9) {
        GifSettings& gif = gifSettings;
        // The reads are chained, so the first one that fails stops the rest; all five values are
        // required and have no built-in default here.
        const bool complete = reader.ReadDouble(gif.f1) && reader.ReadDouble(gif.x1) &&
                              ReadInt(reader, gif.threshold) && reader.ReadDouble(gif.f2) &&
                              reader.ReadDouble(gif.x2);
        if (!complete) {
            log << "FATAL: error reading the required 5 GIF-Mapping parameters f1 "
                   "(default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 "
                   "(default=6.00e-006), x2 (0.098) for interpolation of "
                << name << "[end-entry]";
            throw kMeteoInputOpenFailure;
        }
    } else if (method == 10 || method == 11) {
        // Counts how many values were read in sequence: each ++items is non-zero and so lets the
        // chain go on. A line with five numbers fails at the sixth read and leaves items at 5.
        int items = 0;
        if (reader.ReadDouble(lowerInversion) && ++items && reader.ReadDouble(upperInversion) &&
            ++items && reader.ReadDouble(tolerance) && ++items && ReadInt(reader, overlap) &&
            ++items && reader.ReadDouble(clusterRange) && ++items &&
            reader.ReadDouble(upperLapseRate))
            ++items;
        if (items < 5) {
            log << "FATAL: error reading the required 5 or 6 regression parameters <lower "
                   "inversion> <upper inversion> <tolerance> <overlap> <clusterrange> [<lapse "
                   "rate above upper inversion>] for interpolation of "
                << name << "[end-entry]";
            throw kMeteoInputOpenFailure;
        }
        // The sixth value is optional; -9999 marks the lapse rate above the upper inversion as not
        // given.
        if (items == 5) upperLapseRate = -9999.0;
    } else {
        int items = 0;
        std::string option;
        if (reader.ReadDouble(upperLapseRate) && ++items && reader.ReadDouble(upperInversion) &&
            ++items && reader.ReadDouble(fixedUpperLapseRate) && ++items && reader.ReadWord(option))
            ++items;
        // Valid lines have the lapse rate alone, three numbers, or three numbers and an option
        // word. Two numbers are refused, because an inversion height needs the fixed lapse rate
        // that goes with it.
        if (items == 0 || items == 2) {
            log << "FATAL: error reading the required parameter \"lapse rate\" and/or optional "
                   "parameters inversion_hight and fix upper lapse rate for interpolation of "
                << name << "[end-entry]";
            throw kMeteoInputOpenFailure;
        }
        // Both optional values are marked as not given. The reset is needed for upperInversion and
        // fixedUpperLapseRate alike, since a one-number line sets neither.
        if (items == 1) upperInversion = fixedUpperLapseRate = -9999.0;
        lapseOption = option.substr(0, kMaxLapseOptionLength);
        // The conditional covers the whole test: the result is 1 only when a fourth item was read
        // and it contains "P-type", be it as a part of a longer word.
        pTypeLapse = items == 4 && lapseOption.find("P-type") != std::string::npos ? 1 : 0;
    }
}

void meteointerpol::ReadResultAndParameterLines() {
    std::FILE* file = controlFile;
    ReadControlValue(file, "%s", &resultFileName, "name of the result grid in ");
    ReadControlValue(file, "%d", &writeCode, "grid write code for result grid in ");
    ReadControlValue(file, "%lf", &scalingFactor, "scaling factor for ");
    ReadControlPair(file, "%s%d", &statFileName, &statCode,
                    "name of the statistic result file in ");
    ReadControlValue(file, "%lf", &stationNodata, "nodata value in ");
    // The integer form is needed by Construct, which derives its impossible start date from it;
    // -9999.0 gives -9999.
    stationNodataInt = TruncateToInt(stationNodata);
    ReadControlValue(file, "%lf", &idwWeight, "idw-weight in ");
    ReadControlValue(file, "%lf", &idwFraction,
                     "fraction of idw on weighted interpolation (method 3)");
    // Read as a plain distance. ReadControlSection squares it afterwards for an idw-weight of 2,
    // so any use before that point sees the unsquared value.
    ReadControlValue(file, "%lf", &maxDistance, "maximum distance in ");
    ReadControlValue(file, "%lf", &anisotropySlope,
                     "slope of the main axis of the anisotropy ellipse in ");
    ReadControlValue(file, "%lf", &anisotropyRatio, "anisotropy b/a in ");
    ReadControlValue(file, "%lf", &lowerLimit, "lower limit of results in ");
    ReadControlValue(file, "%lf", &lowerReplacement, "upper limit of results in ");
    ReadControlValue(file, "%lf", &upperLimit, "lower replacement for limit-exceeding results in ");
    ReadControlValue(file, "%lf", &upperReplacement,
                     "upper replacement for limit-exceeding results in ");
}

void meteointerpol::ReadScenarioLines() {
    ReadControlValue(controlFile, "%d", &scenarioUse, "SzenUse in ");
    // With any other value the section ends here for this reader, and no further scenario line is
    // expected.
    if (scenarioUse != 1) return;
    ReadControlValue(controlFile, "%d", &scenarioMethod, "SzenMeth in ");
    scenarioGridName = "scenariogrid_" + name;
    // The reader takes single characters from the shared file and keeps nothing back but an unused
    // word tail. That is why ReadControlValue can still read SzenNum from the same file below,
    // before the reader's first use for the rows.
    ControlWordReader reader(controlFile);
    if (scenarioMethod == 5 || scenarioMethod == 6) {
        for (int month = 1; month <= 12; ++month) {
            reader.StartLine();
            if (!reader.ReadWord(scenarioGridFiles[month])) {
                log << "FATAL: error in control file: scenario grid for month " << month << " in "
                    << name
                    << " not found!\nThere have to be exactly 12 filenames after the sceario "
                       "application mode\nreferring to each of the 12 months if using scenario "
                       "method 5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed "
                       "there\n (for backwards compatibility reasons)"
                    << "[end-entry]";
                throw kControlFileFailure;
            }
            // What follows the file name on its line is ignored, so remarks may stand there; each
            // month needs a line of its own.
            reader.SkipLine();
        }
        return;
    }
    ReadControlValue(controlFile, "%d", &scenarioRowCount, "SzenNum in ");
    // Without rows every scenario value is 0, which the multiplying methods
    // would turn into a result of 0 everywhere.
    const bool multiplies = scenarioMethod != 1;
    // Only method 1 may go on without rows; it then ends up with no table at all.
    if (scenarioRowCount < 1 && multiplies) {
        log << "FATAL: error! scenario method " << scenarioMethod << " of " << name
            << " multiplies the results by the scenario values, but SzenNum gives no rows"
            << "[end-entry]";
        throw kMeteoScenarioRowFailure;
    }
    // The rows are gathered here first, so a read error in a later row throws before any matrix
    // has been allocated, and scenarioTable is either complete or not there.
    std::vector<std::array<double, 15>> rows;
    for (int row = 1; row <= scenarioRowCount; ++row) {
        std::array<double, 15> values{};
        reader.StartLine();
        for (int column = 1; column <= 14; ++column) {
            if (!reader.ReadNumber(values[static_cast<std::size_t>(column)])) {
                log << "FATAL: error! scenario-data row " << row << ", column " << column << " in "
                    << name << ": read error!"
                    << "[end-entry]";
                throw kMeteoScenarioRowFailure;
            }
            // Method 3 gives percent changes, turned into factors: 10 becomes 1.1 and -20 becomes
            // 0.8. The first two columns are left as read.
            if (scenarioMethod == 3 && column >= 3) {
                double& v = values[static_cast<std::size_t>(column)];
                v = v / 100.0 + 1.0;
            }
        }
        reader.SkipLine();
        rows.push_back(values);
    }
    if (scenarioRowCount < 1) return;
    // Indices count from 1, as in the control file's rows and columns. Column 15 is allocated but
    // not filled here; ReleaseModule has to free the matrix with these same bounds.
    scenarioTable = matrix(1, scenarioRowCount, 1, 15, 0);
    for (int row = 1; row <= scenarioRowCount; ++row) {
        for (int column = 1; column <= 14; ++column)
            scenarioTable[row][column] =
                rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column)];
    }
}

// --- Result grid, scenario grid, method check, statistics -----------------------

void meteointerpol::CreateResultGrid() {
    // Method 9 fills the result from whole grids and therefore needs all rows; the other methods
    // hold just the rows from firstRow to lastRow.
    const long first = method == 9 ? 1 : firstRow;
    const long last = method == 9 ? nrows : lastRow;
    resultGrid = matrix(first, last, 1, ncols, nrows);
    // Every cell starts as nodata, so a cell that no step has written yet cannot be taken for a
    // result.
    for (long r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) resultGrid[r][c] = nodataValue;
    }
    // The grid enters the pool only once it is allocated and filled; from here on the pool record
    // and resultGrid point at the same memory and must be released together.
    RegisterGrid(resultGridIndex, resultFileName, resultGrid, nullptr, 1, name, writeCode, first,
                 last);
}

void meteointerpol::CreateScenarioGrid() {
    // The record after the result grid when it is free, else the first free
    // one: a named record is never overwritten.
    scenarioGridIndex = resultGridIndex + 1;
    // The index is tested before the record is looked at, so a result grid in the last record does
    // not lead to a read past the pool. If record 41 after a result grid 40 already has a name,
    // the search for a free one decides.
    if (scenarioGridIndex > kMaxGridIndex || gridPool[scenarioGridIndex].name)
        scenarioGridIndex = FindFreeGridIndex();
    // An index above the maximum is the sign of a full pool here, whichever of the two ways
    // produced it.
    if (scenarioGridIndex > kMaxGridIndex) {
        log << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
            << "[end-entry]";
        throw kPoolFullFailure;
    }
    // Remembers which month's grid is loaded, beginning with the month the run starts in.
    scenarioMonth = static_cast<int>(startMonth);
    // The two arms differ in type, so the expression makes a temporary string, which the reference
    // keeps alive until the method ends. The range test also keeps an odd start month from
    // indexing outside the twelve names.
    const std::string& file =
        scenarioMonth >= 1 && scenarioMonth <= 12 ? scenarioGridFiles[scenarioMonth] : "";
    ReadGrid(file, &scenarioGrid, 0, true, true, 0.0, false, false, false);
    RegisterGrid(scenarioGridIndex, file, scenarioGrid, nullptr, 1, scenarioGridName, 0, firstRow,
                 lastRow);
}

void meteointerpol::CheckMethod() {
    if (method < 1 || method > 12) {
        log << "FATAL: error! interpolation method has to range from 1..12 (here: " << method
            << ")\n"
            << "[end-entry]";
        throw kMeteoMethodFailure;
    }
}

// Builds the heading for the statistics file, one sentence per method. An idw-weight of 2.0 with a
// radius of 5000 has maxDistance stored as 25000000; the root brings back 5000, so the heading
// shows what the control file says.
std::string meteointerpol::StatisticsDescription() const {
    const char* n = name.c_str();
    const char* file1 = stationFileName[0].c_str();
    const char* file2 = stationFileName[1].c_str();
    const int a1 = additionalColumns[0];
    const int a2 = additionalColumns[1];
    // value_or returns a temporary, so the name is kept in a local string; the zones pointer used
    // by the formats below points into it.
    const std::string zoneFile = gridPool[1].fileName.value_or(std::string());
    const char* zones = zoneFile.c_str();
    const char* ctl = controlFilePath.c_str();
    // The radius as read: it is stored squared when idwMode is 2000.
    const double radius = TruncateToInt(std::floor(1000.0 * idwWeight)) == 2000
                              ? std::sqrt(maxDistance)
                              : maxDistance;
    switch (method) {
        case 1:
            return Printf(
                "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = "
                "%8.0f, control file %s, additional columns: %d",
                n, file1, zones, idwWeight, radius, ctl, a1);
        case 2: {
            std::string text = Printf("%s interpolated with regression from ", n);
            // The old text is an argument of the call that replaces it. This works because Printf
            // returns a finished new string before the assignment. The file name ends up after two
            // blanks, one from each format.
            text = Printf("%s %s,", text.c_str(), regressionFileName.c_str());
            return Printf("%s zones from %s, control file: %s", text.c_str(), zones, ctl);
        }
        case 3:
            return Printf(
                "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
                "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
                "columns: %d",
                n, file1, zones, idwWeight, idwFraction, radius, ctl, a1);
        case 4:
            return Printf(
                "%s interpolated with Thiessen from %s, zones from %s, control file %s, "
                "additional columns: %d",
                n, file1, zones, ctl, a1);
        case 5:
            return Printf(
                "%s interpolated with bilinear interpolation from %s, zones from %s, control "
                "file %s, additional columns: %d",
                n, file1, zones, ctl, a1);
        case 6:
            return Printf(
                "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
                "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                n, file1, a1, file2, a2, zones, ctl);
        case 7:
            return Printf(
                "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones "
                "from %s, control file %s",
                n, file1, a1, zones, ctl);
        case 8:
            return Printf(
                "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: "
                "%d) and residuals (%s, add. col.: %d), linearly combined, zones from %s, control "
                "file %s",
                n, file1, a1, file2, a2, zones, ctl);
        case 9:
            return Printf(
                "%s read in from grids containing already interpolated data (%s, add. col.: %d) "
                "zones from %s, control file %s",
                n, file1, a1, zones, ctl);
        case 10:
            return Printf(
                "%s interpolated with elevation dependent regression for values taken from %s, "
                "control file %s",
                n, file1, ctl);
        case 11:
            return Printf(
                "%s interpolated with elevation dependent regression + idw, all values taken "
                "from %s, control file %s",
                n, file1, ctl);
        // Stands for method 12: CheckMethod has run before CreateStatistics and lets nothing
        // beyond 1 to 12 through.
        default:
            return Printf(
                "%s interpolated with Thiessen plus elevation lapserate, all values taken from "
                "%s, control file %s",
                n, file1, ctl);
    }
}

void meteointerpol::CreateStatistics(StatisticsRegistryEntry* registry, int registrySize) {
    const std::string description = StatisticsDescription();
    // A private copy of the zone records, entries 0 to zoneCount, is made for the statistics. It
    // gets its full size before its data pointer is passed on, because resizing could move the
    // records.
    statisticsZones.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
    // Without a zone table the loop does not start and the records keep their default values.
    for (int k = 0; k <= zoneCount && zoneTable != nullptr; ++k) statisticsZones[k] = zoneTable[k];
    int error = 0;
    statistics = std::make_unique<zonalstatistic>(
        error, log, registry, registrySize, relCellArea, nrows, ncols, statisticsZones.data(),
        zoneCount, statCode, kStatisticsPrecision, statFileName, OrNull(outputDirectory),
        selectedZoneCount, selectedZoneCodes);
    // The statistics object reports failure through the reference; the code is thrown on so that
    // it reaches the constructor like any other failure of Construct.
    if (error != 0) throw error;
    ClaimStatisticsFile(runFiles, log, *statistics, name, "interpolated values");
    statistics->WriteHeader(description, "", registry, registrySize);
}

// --- Inputs and geometry --------------------------------------------------------

void meteointerpol::PrepareStationInputs() {
    for (int f = 0; f < fileCount; ++f) {
        ReadStationHeader(f);
        // Two headers can be compared only after the second has been read; a mismatch then stops
        // the run before any data rows of the second file are searched.
        if (f == 1) CompareStationHeaders();
        FindStationStart(f);
        // Keeps the position of the first needed row, so that the file can be started over from
        // there.
        stationRewindPos[f] = stationStartPos[f];
        // The block size follows from the station count, which is why the header must come first:
        // 10 stations take 11 * 8 + 32 = 120 bytes per record, which gives 2097152 / 120 = 17476
        // records.
        AllocateStationBlock(f, meteo_files::StationBlockCapacity(stationCount[f]));
    }
}

// Makes sure that station s means the same place in both files, since gradients and residuals are
// later combined station by station. Methods 6 and 8 both come through here.
void meteointerpol::CompareStationHeaders() {
    const std::string& first = stationFileName[0];
    const std::string& second = stationFileName[1];
    if (stationCount[1] != stationCount[0]) {
        log << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
            << "meteorological station files " << second << " \nand " << first
            << " contain a different number of stations \n(" << stationCount[1] << " and "
            << stationCount[0] << ", resp.)\n"
            << "these data has to be identical in both files for interpolation method 6\n"
            << "------- Program terminated due to input data error ---------\n\n"
            << "[end-entry]";
        throw kMeteoStationFilesDiffer;
    }
    for (int s = 1; s <= stationCount[0]; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // The comparison is exact and goes by position: the same stations in another order, or a
        // coordinate written with other digits, count as different. The first difference ends the
        // check.
        if (stationAltitude[1][i] == stationAltitude[0][i] && stationX[1][i] == stationX[0][i] &&
            stationY[1][i] == stationY[0][i])
            continue;
        log << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
            << "Altitude and/or coordinates of station " << s
            << " are different in\nmeteorological station files " << second
            << "\nH: " << stationAltitude[1][i] << ",\tX: " << stationX[1][i]
            << "\tY: " << stationY[1][i] << "\nand\n"
            << first << "\nH: " << stationAltitude[0][i] << ",\tX: " << stationX[0][i]
            << "\tY: " << stationY[0][i] << "\n"
            << "These data has to be identical in both files for interpolation method 6\n"
            << "------- Program terminated due to input data error ---------\n\n"
            << "[end-entry]";
        throw kMeteoStationFilesDiffer;
    }
}

// Turns the station and cell coordinates into the form the method needs. The steps build on each
// other: the slope must be settled before the rotation, and the spacing, lookup stations and
// spline mesh are made after it.
void meteointerpol::PrepareStationGeometry() {
    if (method >= 5 && method <= 8) EstimateMeshOrientation();
    // Converts in place from degrees to radians, 45 becoming about 0.785, so this may run only
    // once per object, and EstimateMeshOrientation has to come before it.
    anisotropySlope *= kDegreesToRadians;
    // A ratio of 1 or more means no distortion, and cellX and cellY then remain the plain
    // coordinate grids.
    if (anisotropyRatio < 1.0) MakeRotatedCoordinateGrids();
    RotateStationCoordinates();
    ComputeStationSpacing();
    if (method == 5 || method == 6) FindLookupStations(fileCount);
    if (method == 7 || method == 8) BuildSplineMesh(0);
    // The step date starts at the record date of the first file, also when two files are read, and
    // replaces the impossible date set in Construct.
    stepHour = recordHour[0];
    stepDay = recordDay[0];
    stepMonth = recordMonth[0];
    stepYear = recordYear[0];
}

void meteointerpol::PrepareRegressionInput() {
    FindRegressionStart(1);
    regressionRewindPos = regressionStartPos;
    regressionBlockCapacity = meteo_files::kRegressionBlockCapacity;
    // One past the last record, 16385 for a capacity of 16384, so that none of the still empty
    // records is taken for a current one.
    regressionRecordIndex = regressionBlockCapacity + 1;
    regressionBlock.assign(static_cast<std::size_t>(regressionBlockCapacity) + 1,
                           RegressionRecord{});
}

// The grid list goes through the station header reader, so its georeference lands in the station
// fields: entry 1 of stationX and stationY is the lower-left corner and entry 1 of stationAltitude
// the cell size.
void meteointerpol::PrepareGridList() {
    ReadStationHeader(0);
    // Entry 1 is read from all three arrays below, so at least one column must have been found.
    if (stationCount[0] < 1) {
        log << "FATAL: the grid list " << stationFileName[0]
            << " gives no cell size and lower-left corner of its grids (lines 2 to 4)"
            << "[end-entry]";
        throw kMeteoInputOpenFailure;
    }
    FindGridListStart();
    stationRewindPos[0] = stationStartPos[0];
    SetGifGeoreference(zoneGrid, stationX[0][1], stationY[0][1], stationAltitude[0][1]);
    uniformValues[0] = 0;
    stepHour = recordHour[0];
    stepDay = recordDay[0];
    stepMonth = recordMonth[0];
    stepYear = recordYear[0];
}

// --- Small operations -------------------------------------------------------------

void meteointerpol::SetSearchRadiusWarnings(int enabled) { searchRadiusWarnings = enabled; }

// Takes hours, not minutes, and overrides what StoreArguments derived; minToIntEnd itself keeps
// its old value, so the two may differ afterwards.
void meteointerpol::SetIntervalEndShift(double hours) {
    intervalEndShift = hours;
    // The pool output needs the shift to find the ends of days.
    minToIntEndHours = hours;
}

void meteointerpol::SetGifGeoreference(double** mask, double originX, double originY,
                                       double cellSize) {
    // Only the pointer is stored. The mask, the zone grid when called from PrepareGridList, must
    // live as long as it is used here; the five mapping parameters from the control file are not
    // touched.
    gifSettings.mask = mask;
    gifSettings.originX = originX;
    gifSettings.originY = originY;
    gifSettings.cellSize = cellSize;
}

void meteointerpol::FlushBuffers() {
    // An inactive or already released object has no statistics, so the call then does nothing.
    if (statistics) statistics->FlushBuffer();
}

void meteointerpol::HandleRowBuffers(RowBufferAction action) {
    if (statistics) statistics->HandleRows(action);
}

// Gives a view, not a copy: the pointers lead into this object's vectors and are void once
// ReleaseModule has emptied them. A file number out of range, or a file without values, gives a
// default view.
StationArrays meteointerpol::GetStationArrays(int file) {
    StationArrays view;
    if (file < 0 || file >= kMaxStationFiles || stationValue[file].empty()) return view;
    view.count = stationCount[file];
    view.altitude = stationAltitude[file].data();
    view.x = stationX[file].data();
    view.y = stationY[file].data();
    view.values = stationValue[file].data();
    // Without rotated coordinates the plain ones take their place, so a caller can use rotX and
    // rotY in either case.
    view.rotX = stationRotX[file].empty() ? view.x : stationRotX[file].data();
    view.rotY = stationRotY[file].empty() ? view.y : stationRotY[file].data();
    return view;
}

// Lays the coefficients out in the numbering of RegressionRecord: entry 0 is unused, the three
// intercept and gradient pairs stand at 1-2, 4-5 and 7-8, the limits between them at 3 and 6, and
// the trend at 9 to 11.
std::array<double, 12> meteointerpol::GetRegressionCoefficients() const {
    return {0.0,
            regressionIntercept[1],
            regressionGradient[1],
            regressionLimitLow,
            regressionIntercept[2],
            regressionGradient[2],
            regressionLimitHigh,
            regressionIntercept[3],
            regressionGradient[3],
            regressionTrend0,
            regressionTrendX,
            regressionTrendY};
}

// The exact reverse of GetRegressionCoefficients: setting what was just fetched changes nothing. A
// change of order in one must be made in the other; c[0] is ignored.
void meteointerpol::SetRegressionCoefficients(const std::array<double, 12>& c) {
    regressionIntercept[1] = c[1];
    regressionGradient[1] = c[2];
    regressionLimitLow = c[3];
    regressionIntercept[2] = c[4];
    regressionGradient[2] = c[5];
    regressionLimitHigh = c[6];
    regressionIntercept[3] = c[7];
    regressionGradient[3] = c[8];
    regressionTrend0 = c[9];
    regressionTrendX = c[10];
    regressionTrendY = c[11];
}

// --- Release -------------------------------------------------------------------

void meteointerpol::ReleaseModule() {
    // An object that was never activated has built nothing of its own, so just the base class's
    // release at the end applies to it.
    if (active) {
        WriteClippingWarning();
        log << "DEBUG: deleting interpolator for " << name << "[end-entry]";
        ReleaseStepState();
        // The pointer is cleared along with the memory, and the pool record is released right
        // after, so neither keeps pointing at a freed grid.
        if (scenarioGrid != nullptr) {
            FreeMatrix(scenarioGrid, firstRow, lastRow, 1, ncols);
            scenarioGrid = nullptr;
            ReleaseGrid(scenarioGridIndex);
        }
        if (scenarioTable != nullptr) {
            FreeMatrix(scenarioTable, 1, scenarioRowCount, 1, 15);
            scenarioTable = nullptr;
        }
        if (resultGrid != nullptr) {
            FreeMatrix(resultGrid, 1, nrows, 1, ncols);
            resultGrid = nullptr;
            ReleaseGrid(resultGridIndex);
        }
        // Only rotated grids belong to this object. With no rotation cellX and cellY are the
        // pool's shared coordinate grids, and freeing them here would take them away from their
        // other users.
        if (rotXGridIndex > 0) {
            FreeMatrix(cellX, firstRow, lastRow, 1, ncols);
            FreeMatrix(cellY, firstRow, lastRow, 1, ncols);
            ReleaseGrid(rotXGridIndex);
            ReleaseGrid(rotYGridIndex);
            rotXGridIndex = rotYGridIndex = -1;
            // Back to the state set by LookUpSetupGrids, so the pointers do not dangle after the
            // free.
            cellX = coordX;
            cellY = coordY;
        }
        if (statistics) {
            // Finish runs while the zone records and the cell areas handed over in
            // CreateStatistics still exist; the base class's release comes later.
            statistics->Finish();
            statistics.reset();
        }
        gridListReader.reset();
        gridListHandle.reset();
        // Swapping with an empty temporary gives the memory back at once; clear() would keep the
        // capacity.
        for (auto& grid : lookupStations) std::vector<int>().swap(grid);
        for (int f = 0; f < kMaxStationFiles; ++f) {
            // The records' value pointers lead into the block's storage, so both are replaced
            // together and no record outlives its values.
            stationBlock[f] = StationBlock{};
            stationBlockCapacity[f] = 0;
            std::vector<double>().swap(stationAltitude[f]);
            std::vector<double>().swap(stationX[f]);
            std::vector<double>().swap(stationY[f]);
            std::vector<double>().swap(stationDistance[f]);
            std::vector<double>().swap(stationRotX[f]);
            std::vector<double>().swap(stationRotY[f]);
            std::vector<double>().swap(stationValue[f]);
        }
        std::vector<RegressionRecord>().swap(regressionBlock);
        regressionBlockCapacity = 0;
    }
    // Comes last and runs for inactive objects too, since the base class was set up in either
    // case.
    modelobject::ReleaseModule();
}
