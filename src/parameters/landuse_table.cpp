/*
 * Reads the land-use section of the control file into a table with a header record at index 0 and
 * land use i at index i. ReadLanduseTable takes the count, then looks at the first filled line of
 * each entry: a line with a brace and a known method name starts a block that is gathered up to
 * its "}", and any other line goes to the one-line reader. Both forms fill the record through
 * LanduseTableReader. Values read for sample days go into cells 1 to n and cell 0 carries the last
 * one over, so sampleDayCount must be set before any such list is sized. The first bad value ends
 * the reading: it is logged, EntryFailure leaves the inner steps, and kLanduseTableFailure goes to
 * the caller.
 */
#include "parameters/landuse_table.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "parameters/landuse_text.h"

using landuse_text::FindKeyValue;
using landuse_text::kBlanks;
using landuse_text::KeyValue;
using landuse_text::ParseDouble;
using landuse_text::ParseInt;
using landuse_text::SplitWords;

namespace {

// Thrown inside the reader once the entry naming the failed value is written;
// the entry's own failure entry follows.
struct EntryFailure {};

// Method names of block entries, in the order they are tried.
constexpr std::array<std::pair<std::string_view, int>, 5> kMethodNames = {{
    {"VariableDayCount", kVariableDayCount},
    {"DynamicPhenology_1", kDynamicPhenology1},
    {"DynamicPhenology_2", kDynamicPhenology2},
    {"DynamicPhenology_3", kDynamicPhenology3},
    {"DynamicPhenology_4", kDynamicPhenology4},
}};

// Separators of the lists of sample days and tillage days; the values of
// the other lists are separated by white space only, so that a decimal comma
// is refused instead of being read as two values.
constexpr std::string_view kDayListSeparators = " \t\r\n\v\f,;";

// Block-form defaults of the soil-erosion and frozen-soil values.
constexpr double kDefaultStemDiameter = 0.01;
constexpr double kDefaultResidueCoverage = 0.01;
// Serves the per-sample-day nFactor list as well as the single values nf_freezing and nf_thawing.
constexpr double kDefaultNFactor = -9999.9;
// Shared by SR_rough_coeff1 and SR_rough_coeff2; the three words of either key replace cells 1 to
// 3.
constexpr std::array<double, 4> kDefaultRoughCoefficients = {0.0, 0.0198, 0.712, 0.142};

// Writes the entry of a failed value of land use `code` and gives up the entry.
[[noreturn]] void FailValue(DiagnosticsLog& log, int code, std::string_view key,
                            const std::string& problem) {
    log << "FATAL: parameter \"" << std::string(key) << "\" of land use " << code << ": " << problem
        << "[end-entry]";
    throw EntryFailure{};
}

// Counterpart of FailValue for a value that is not there at all. It does not return either, so
// callers can go on as if the value exists.
[[noreturn]] void FailMissing(DiagnosticsLog& log, int code, std::string_view key) {
    log << "FATAL: parameter \"" << std::string(key) << "\" not found for land use " << code
        << "[end-entry]";
    throw EntryFailure{};
}

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

int WordToInt(DiagnosticsLog& log, int code, std::string_view key, std::string_view word) {
    int value = 0;
    if (!ParseInt(word, value)) FailValue(log, code, key, Quoted(word) + " is not an integer");
    return value;
}

double WordToDouble(DiagnosticsLog& log, int code, std::string_view key, std::string_view word) {
    double value = 0.0;
    if (!ParseDouble(word, value)) FailValue(log, code, key, Quoted(word) + " is not a number");
    return value;
}

// For example, 7 values for the twelve of "rsc" give "7 values given, 12 needed".
std::string CountProblem(std::size_t given, std::size_t needed) {
    return std::to_string(given) + " values given, " + std::to_string(needed) + " needed";
}

// Writes the closing entry of a failure, with the raw text of the land use so that the bad value
// can be found in its context. The specific entry from FailValue or FailMissing comes before it,
// except after a failed allocation, when this is the only one.
void WriteEntryFailure(DiagnosticsLog& log, int code, std::string_view text) {
    log << "FATAL: landuse table code " << code << ": some values could not be read\n"
        << std::string(text) << "[end-entry]";
}

}  // namespace

// Fills land-use records from the control file's text.
class LanduseTableReader {
  public:
    // A modelVariant of 2 makes RootDist and HReduDry part of the line; the block form takes no
    // variant and requires both keys in every case.
    static void OldEntry(landuseclass& record, DiagnosticsLog& log, std::string_view line,
                         int modelVariant);
    static void Block(landuseclass& record, DiagnosticsLog& log, std::string_view text, int method);
    static void CheckAlbedo(const landuseclass& record, DiagnosticsLog& log);

  private:
    // The keys of one block after its "{".
    struct BlockKeys {
        // Held by reference: the error messages use the code already read, and List uses the
        // sampleDayCount that BlockSampleDays stores after this object is built.
        landuseclass& record;
        DiagnosticsLog& log;
        // A view into the caller's text, starting at the brace itself; the text must outlive this
        // object and the views its methods return.
        std::string_view body;

        // Gives the text of a key with outer blanks removed. No result means the key is absent and
        // not required; a key that is present but blank gives an empty view instead.
        std::optional<std::string_view> Value(std::string_view key, bool required) const;
        // Like Value, but insists on exactly one word, so a present key with no value is an error
        // even when the key is optional.
        std::optional<std::string_view> Word(std::string_view key, bool required) const;
        // The fallback counts only for an absent optional key. With `required` set an absent key
        // throws, so the 0.0 passed by such callers is never stored.
        double Number(std::string_view key, double fallback, bool required) const;
        int Integer(std::string_view key, int fallback, bool required) const;
        // count values into cells 1..count, cell 0 = cell count; absent and
        // not required: `fallback` in every cell.
        std::vector<double> List(std::string_view key, bool required, double fallback) const;
        // Integer days of a list with its own count; absent: none.
        std::optional<std::vector<int>> DayList(std::string_view key) const;
    };

    static void OldValues(landuseclass& record, DiagnosticsLog& log,
                          const std::vector<std::string_view>& words, int modelVariant);
    // Sizes its lists from record.sampleDayCount, so that must be set first.
    static void SetErosionDefaults(landuseclass& record);
    static void BlockScalars(const BlockKeys& keys);
    static void BlockSampleDays(const BlockKeys& keys);
    static void BlockPhenology(const BlockKeys& keys);
    static void BlockLists(const BlockKeys& keys);
    static void BlockErosion(const BlockKeys& keys);
};

// --- Old one-line form -----------------------------------------------------------------

void LanduseTableReader::OldEntry(landuseclass& record, DiagnosticsLog& log, std::string_view line,
                                  int modelVariant) {
    try {
        OldValues(record, log, SplitWords(line, kBlanks), modelVariant);
    } catch (const EntryFailure&) {
        // The code logged here is the one from the line if it was converted before the failure,
        // and otherwise the one the record came with.
        WriteEntryFailure(log, record.code, line);
        throw kLanduseTableFailure;
    } catch (const std::bad_alloc&) {
        WriteEntryFailure(log, record.code, line);
        throw kLanduseTableFailure;
    }
}

// Fills the record from fixed word positions: code, name, then the values laid out in `fields`.
// All counts are checked before the first of those values is converted, and words beyond the last
// needed position are ignored.
void LanduseTableReader::OldValues(landuseclass& record, DiagnosticsLog& log,
                                   const std::vector<std::string_view>& words, int modelVariant) {
    record.method = kOneLineLanduse;
    // The one-line form has four sample days. SetErosionDefaults at the end sizes its lists from
    // this.
    record.sampleDayCount = 4;
    if (words.empty()) FailMissing(log, record.code, "code");
    // Stored at once so that every later message names the land use by its own code.
    record.code = WordToInt(log, record.code, "code", words[0]);
    const int code = record.code;
    if (words.size() < 2) FailMissing(log, code, "name");
    record.name = std::string(words[1]);

    // Positions of the values after code and name, and their counts.
    struct Field {
        std::string_view key;
        std::size_t first;
        std::size_t count;
    };
    // `first` counts words from 0, with code at 0 and name at 1. Each entry starts where the one
    // before ends: rsc takes words 3 to 14, so JulDays begins at 15. The positions passed to the
    // converters below must be changed together with this list.
    const std::vector<Field> fields = {
        {"Albedo", 2, 1},     {"rsc", 3, 12},      {"JulDays", 15, 4},
        {"LAI", 19, 4},       {"Z0", 23, 4},       {"VCF", 27, 4},
        {"RootDepth", 31, 4}, {"RootDist", 35, 1}, {"HReduDry", 36, 1},
    };
    // RootDist and HReduDry must stay the last two entries, because variants other than 2 leave
    // them out by shortening the count from 9 to 7.
    const std::size_t fieldCount = modelVariant == 2 ? fields.size() : fields.size() - 2;
    for (std::size_t f = 0; f < fieldCount; ++f) {
        const Field& field = fields[f];
        if (words.size() < field.first + field.count) {
            // The comparison keeps the unsigned subtraction from wrapping when the line ends
            // before the field starts. With 10 words, rsc (first 3) has 7 given; with 2 words it
            // has 0.
            const std::size_t given = words.size() > field.first ? words.size() - field.first : 0;
            if (field.count == 1) FailMissing(log, code, field.key);
            FailValue(log, code, field.key, CountProblem(given, field.count));
        }
    }
    const auto number = [&](std::string_view key, std::size_t position) {
        return WordToDouble(log, code, key, words[position]);
    };
    // One albedo is given for the whole year, so it goes into all four sample days and cell 0.
    record.Albedo.assign(5, number("Albedo", 2));
    // Monthly resistances: cells 1..12, cell 0 = December, cell 13 = January.
    record.rsc.assign(14, 0.0);
    // Month 1 comes from word 3 and month 12 from word 14.
    for (std::size_t m = 1; m <= 12; ++m) record.rsc[m] = number("rsc", 2 + m);
    record.rsc[0] = record.rsc[12];
    record.rsc[13] = record.rsc[1];
    // The old form gives soil evaporation the canopy resistance and the
    // interception resistance the block form's default.
    record.rs_evaporation = record.rsc;
    record.rs_interception.assign(14, 20.0);

    record.JulDays.assign(5, 0);
    for (std::size_t i = 1; i <= 4; ++i)
        record.JulDays[i] = WordToInt(log, code, "JulDays", words[14 + i]);
    // Cell 0 is the last sample day moved back by 366 days, so the cells stay in ascending order
    // across the turn of the year. A last day of 350 gives -16.
    record.JulDays[0] = record.JulDays[4] - 366;
    // Reads four values into cells 1 to 4 and repeats the fourth in cell 0, to match JulDays[0].
    // The words 1 3 4 2 become {2, 1, 3, 4, 2}.
    const auto sampleValues = [&](std::string_view key, std::size_t first) {
        std::vector<double> values(5, 0.0);
        for (std::size_t i = 1; i <= 4; ++i) values[i] = number(key, first + i - 1);
        values[0] = values[4];
        return values;
    };
    record.LAI = sampleValues("LAI", 19);
    record.Z0 = sampleValues("Z0", 23);
    record.VCF = sampleValues("VCF", 27);
    record.RootDepth = sampleValues("RootDepth", 31);
    // For other variants the two fields keep what the record held before, since their words were
    // not checked for above.
    if (modelVariant == 2) {
        record.RootDist = number("RootDist", 35);
        record.HReduDry = number("HReduDry", 36);
    }
    record.TReduWet = 0.95;
    record.LimitReduWet = 0.0;
    // Fixed values for cells 0 to 4; cell 0 repeats cell 4 as in the lists read from the line.
    record.AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    SetErosionDefaults(record);
}

// The old form has no soil-erosion and frozen-soil values; it gets the
// block form's defaults.
void LanduseTableReader::SetErosionDefaults(landuseclass& record) {
    // One cell for each sample day plus cell 0; four sample days give 5 cells.
    const auto cells = static_cast<std::size_t>(record.sampleDayCount) + 1;
    // No tillage days: the list holds only cell 0, and soilTillageCount of 0 tells that no day
    // follows it.
    record.SoilTillage = {-9999};
    record.soilTillageCount = 0;
    record.SR_cultivation = 3;
    record.SR_StemDiameter.assign(cells, kDefaultStemDiameter);
    record.SR_ResidCovrg.assign(cells, kDefaultResidueCoverage);
    record.SR_CropDistX = 0.3;
    record.SR_CropDistY = 0.3;
    record.SR_K_ST = 10.0;
    record.SR_C_WR = 1.5;
    record.SR_rough_coeff1 = kDefaultRoughCoefficients;
    record.SR_rough_coeff2 = kDefaultRoughCoefficients;
    record.nFactor.assign(cells, kDefaultNFactor);
    record.nf_freezing = kDefaultNFactor;
    record.nf_thawing = kDefaultNFactor;
}

// --- Block form ----------------------------------------------------------------------------

std::optional<std::string_view> LanduseTableReader::BlockKeys::Value(std::string_view key,
                                                                     bool required) const {
    // An unterminated value is an error for optional keys too; it is tested first so that it
    // cannot pass as an absent key and silently get the default.
    const KeyValue item = FindKeyValue(body, key);
    if (item.state == KeyValue::State::kUnterminated)
        FailValue(log, record.code, key, "its value does not end with \";\"");
    if (item.state == KeyValue::State::kAbsent) {
        if (required) FailMissing(log, record.code, key);
        return std::nullopt;
    }
    std::string_view value = item.value;
    // Trims both ends. For a blank value both searches find nothing: the view becomes empty, and
    // npos + 1 wraps to 0, which keeps it empty.
    const std::size_t first = value.find_first_not_of(kBlanks);
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    return value.substr(0, value.find_last_not_of(kBlanks) + 1);
}

std::optional<std::string_view> LanduseTableReader::BlockKeys::Word(std::string_view key,
                                                                    bool required) const {
    const std::optional<std::string_view> value = Value(key, required);
    if (!value) return std::nullopt;
    const std::vector<std::string_view> words = SplitWords(*value, kBlanks);
    if (words.empty()) FailValue(log, record.code, key, "no value given");
    // The whole value is quoted, so that the surplus words show up in the log.
    if (words.size() > 1)
        FailValue(log, record.code, key, "one value expected, not " + Quoted(*value));
    return words[0];
}

double LanduseTableReader::BlockKeys::Number(std::string_view key, double fallback,
                                             bool required) const {
    const std::optional<std::string_view> word = Word(key, required);
    return word ? WordToDouble(log, record.code, key, *word) : fallback;
}

int LanduseTableReader::BlockKeys::Integer(std::string_view key, int fallback,
                                           bool required) const {
    const std::optional<std::string_view> word = Word(key, required);
    return word ? WordToInt(log, record.code, key, *word) : fallback;
}

// Reads one value for each sample day, so BlockSampleDays must have run. With three sample days
// the value "1 2 3" becomes {3, 1, 2, 3}; an absent optional key gives four cells of `fallback`.
std::vector<double> LanduseTableReader::BlockKeys::List(std::string_view key, bool required,
                                                        double fallback) const {
    const auto count = static_cast<std::size_t>(record.sampleDayCount);
    std::vector<double> values(count + 1, fallback);
    const std::optional<std::string_view> value = Value(key, required);
    if (!value) return values;
    const std::vector<std::string_view> words = SplitWords(*value, kBlanks);
    // Too few values are refused rather than filled up with the fallback. Surplus values are
    // ignored, as only the first `count` words are converted.
    if (words.size() < count) FailValue(log, record.code, key, CountProblem(words.size(), count));
    for (std::size_t i = 1; i <= count; ++i)
        values[i] = WordToDouble(log, record.code, key, words[i - 1]);
    values[0] = values[count];
    return values;
}

// Reads as many days as the value holds: "100, 300" becomes {-66, 100, 300}, where cell 0 is 300 -
// 366. A present key without days gives the single cell {0}, so callers must check for a size
// above 1.
std::optional<std::vector<int>> LanduseTableReader::BlockKeys::DayList(std::string_view key) const {
    const std::optional<std::string_view> value = Value(key, false);
    if (!value) return std::nullopt;
    const std::vector<std::string_view> words = SplitWords(*value, kDayListSeparators);
    std::vector<int> days(words.size() + 1, 0);
    for (std::size_t i = 1; i <= words.size(); ++i)
        days[i] = WordToInt(log, record.code, key, words[i - 1]);
    if (!words.empty()) days[0] = days[words.size()] - 366;
    return days;
}

// Fills the record from a block: code and name from the words before the brace, everything else by
// key from the brace on. The method is passed in, already recognised by the caller.
void LanduseTableReader::Block(landuseclass& record, DiagnosticsLog& log, std::string_view text,
                               int method) {
    try {
        // Set before any key is read, because the later steps choose their required keys and
        // checks by it.
        record.method = method;
        // These values are put back to their starting state first; BlockScalars then uses the four
        // balance values as fallbacks for their optional keys.
        record.initialPhenologyStart = -1;
        record.phenologyLimitReached = false;
        record.StartVegetationPeriodForBalance = 0;
        record.StopVegetationPeriodForBalance = 0;
        record.JDVegetationResetForBalance = -1;
        record.JDVegetationWriteForBalance = -1;
        // Without a brace the head is the whole text and the body is empty, so the first required
        // key is reported as not found. Only the first two words of the head are used here.
        const std::size_t brace = text.find('{');
        const std::string_view head = text.substr(0, brace);
        const std::vector<std::string_view> words = SplitWords(head, kBlanks);
        if (words.empty()) FailMissing(log, record.code, "code");
        record.code = WordToInt(log, record.code, "code", words[0]);
        if (words.size() < 2) FailMissing(log, record.code, "name");
        record.name = std::string(words[1]);
        const BlockKeys keys{
            record, log, brace == std::string_view::npos ? std::string_view() : text.substr(brace)};
        // The order matters: BlockSampleDays sets JulDays and sampleDayCount, BlockPhenology
        // searches JulDays, and BlockLists and BlockErosion size their lists from the count.
        BlockScalars(keys);
        BlockSampleDays(keys);
        BlockPhenology(keys);
        BlockLists(keys);
        BlockErosion(keys);
    } catch (const EntryFailure&) {
        WriteEntryFailure(log, record.code, text);
        throw kLanduseTableFailure;
    } catch (const std::bad_alloc&) {
        WriteEntryFailure(log, record.code, text);
        throw kLanduseTableFailure;
    }
}

void LanduseTableReader::BlockScalars(const BlockKeys& keys) {
    landuseclass& r = keys.record;
    r.RootDist = keys.Number("RootDist", 0.0, true);
    r.TReduWet = keys.Number("TReduWet", 0.0, true);
    if (const std::optional<std::string_view> value = keys.Value("useInternalParameters", false)) {
        // The switches run from the value's first "0" or "1".
        const std::size_t first = value->find_first_of("01");
        if (first == std::string_view::npos)
            FailValue(keys.log, r.code, "useInternalParameters",
                      Quoted(*value) + " holds no \"0\" or \"1\"");
        // Text before the first switch is dropped, and the switches end at the next blank or at
        // the end of the value.
        const std::string_view rest = value->substr(first);
        r.useInternalParameters = std::string(rest.substr(0, rest.find_first_of(kBlanks)));
        r.internalParameterMask = 0;
        // The first character sets the highest of eight bits: "10100000" gives 128 + 32 = 160. A
        // shorter string leaves the low bits 0, so "11" gives 192, and characters after the eighth
        // do not count.
        for (std::size_t j = 0; j < 8 && j < r.useInternalParameters.size(); ++j) {
            if (r.useInternalParameters[j] == '1') r.internalParameterMask |= 128 >> j;
        }
    }
    r.LimitReduWet = keys.Number("LimitReduWet", 0.0, false);
    r.HReduDry = keys.Number("HReduDry", 0.0, true);
    // The fallback is the field itself, so an absent key keeps the value that Block has just set.
    r.StartVegetationPeriodForBalance =
        keys.Integer("StartVegetationPeriodForBalance", r.StartVegetationPeriodForBalance, false);
    r.StopVegetationPeriodForBalance =
        keys.Integer("StopVegetationPeriodForBalance", r.StopVegetationPeriodForBalance, false);
    r.JDVegetationResetForBalance =
        keys.Integer("JDVegetationResetForBalance", r.JDVegetationResetForBalance, false);
    r.JDVegetationWriteForBalance =
        keys.Integer("JDVegetationWriteForBalance", r.JDVegetationWriteForBalance, false);
    r.IntercepCap = keys.Number("IntercepCap", -1.0, false);
    r.StressFactorDynPhen = keys.Number("StressFactorDynPhen", 0.0, false);
}

void LanduseTableReader::BlockSampleDays(const BlockKeys& keys) {
    landuseclass& r = keys.record;
    std::optional<std::vector<int>> days = keys.DayList("JulDays");
    if (!days) FailMissing(keys.log, r.code, "JulDays");
    // The key may be present with an empty list; DayList then returns cell 0 alone.
    if (days->size() < 2) FailValue(keys.log, r.code, "JulDays", "no sample days given");
    r.JulDays = std::move(*days);
    // Cell 0 is not a sample day. From here on List demands this many values for every list.
    r.sampleDayCount = static_cast<int>(r.JulDays.size()) - 1;
    // This method needs sample days that span the whole year. With a last day of 366, cell 0
    // becomes 366 - 366 = 0, directly before the first day 1.
    if (r.method == kDynamicPhenology3) {
        const int first = r.JulDays[1];
        const int last = r.JulDays[static_cast<std::size_t>(r.sampleDayCount)];
        if (first != 1) {
            keys.log << "FATAL: Error in Landuse Table (Code: " << r.code
                     << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be "
                        "1 and not "
                     << first << "[end-entry]";
            throw EntryFailure{};
        }
        if (last != 366) {
            keys.log << "FATAL: Error in Landuse Table (Code: " << r.code
                     << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be "
                        "366 and not "
                     << last << "[end-entry]";
            throw EntryFailure{};
        }
    }
}

void LanduseTableReader::BlockPhenology(const BlockKeys& keys) {
    landuseclass& r = keys.record;
    const int method = r.method;
    if (method == kDynamicPhenology1 || method == kDynamicPhenology2 ||
        method == kDynamicPhenology4) {
        // Finds the first negative sample day, looking at the days before the last one; -1 stays
        // when there is none. With the days 1, -1, 250, 300 the index is 2.
        r.phenologyStartIndex = -1;
        for (int i = 1; i < r.sampleDayCount; ++i) {
            if (r.JulDays[static_cast<std::size_t>(i)] < 0) {
                r.phenologyStartIndex = i;
                break;
            }
        }
        r.forcingThresholdStar = keys.Number("F*", 0.0, true);
    }
    // The range test relies on the numeric order of the method constants: a new method numbered
    // between the first and the fourth would need these keys as well.
    if (method >= kDynamicPhenology1 && method <= kDynamicPhenology4) {
        r.DP1_t1_dorm = keys.Integer("DP1_t1_dorm", 0, true);
        r.DP1_T_Bf = keys.Number("DP1_T_Bf", 0.0, true);
        r.JDReset_TStart = keys.Integer("JDReset_TStart", 0, true);
        r.maxStartJDforDP1 = keys.Integer("maxStartJDforDP1", 0, true);
    }
    if (method == kDynamicPhenology2) {
        r.DP2_t0_dorm = keys.Integer("DP2_t0_dorm", 0, true);
        r.DP2_t1_dorm = keys.Integer("DP2_t1_dorm", 0, true);
        r.DP2_T_Bf = keys.Number("DP2_T_Bf", 0.0, true);
        r.DP2_T_Bc = keys.Number("DP2_T_Bc", 0.0, true);
        r.DP2_Par_a = keys.Number("DP2_Par_a", 0.0, true);
        r.DP2_Par_b = keys.Number("DP2_Par_b", 0.0, true);
        const std::array<std::pair<std::string_view, double>, 2> offsets = {{
            {"DP2_Offset_1", -3.4},
            {"DP2_Offset_2", 12.0},
        }};
        // These two keys are optional, and the log tells which default was used when one is
        // absent. Word is called directly because Number would apply the fallback without a trace.
        // A key that is present but malformed is still fatal.
        for (const auto& [key, fallback] : offsets) {
            const std::optional<std::string_view> word = keys.Word(key, false);
            if (!word) {
                keys.log << "INFO: parameter \"" << std::string(key) << "\" not found for land use "
                         << r.code << "; Using default of " << fallback << "[end-entry]";
            }
            const double value = word ? WordToDouble(keys.log, r.code, key, *word) : fallback;
            (key == "DP2_Offset_1" ? r.DP2_Offset_1 : r.DP2_Offset_2) = value;
        }
    }
    if (method == kDynamicPhenology4) {
        r.DP4_t0_dorm = keys.Integer("DP4_t0_dorm", 0, true);
        r.DP4_t1_dorm = keys.Integer("DP4_t1_dorm", 0, true);
        r.DP4_T0 = keys.Number("DP4_T0", 0.0, true);
        r.DP4_T1 = keys.Number("DP4_T1", 0.0, true);
        r.DP4_Par_a = keys.Number("DP4_Par_a", 0.0, true);
        r.DP4_Par_b = keys.Number("DP4_Par_b", 0.0, true);
        r.DP4_T_xylstop = keys.Number("DP4_T_xylstop", 0.0, true);
        r.DP4_t_xs1 = keys.Integer("DP4_t_xs1", 0, true);
        r.DP4_SPSLF = keys.Integer("DP4_SPSLF", 0, true);
        // The leaf-fall start moves the sample day DP4_SPSLF.
        if (r.DP4_SPSLF < 1)
            FailValue(keys.log, r.code, "DP4_SPSLF",
                      "it must name a sample day (1 or more), not " + std::to_string(r.DP4_SPSLF));
    }
}

void LanduseTableReader::BlockLists(const BlockKeys& keys) {
    landuseclass& r = keys.record;
    if (r.method == kDynamicPhenology3)
        r.ForcingThreshold = keys.List("ForcingThreshold", true, 0.0);
    // These seven lists are required and have no defaults in the block form; each needs a value
    // for every sample day.
    r.Albedo = keys.List("Albedo", true, 0.0);
    r.rsc = keys.List("rsc", true, 0.0);
    r.LAI = keys.List("LAI", true, 0.0);
    r.Z0 = keys.List("Z0", true, 0.0);
    r.VCF = keys.List("VCF", true, 0.0);
    r.RootDepth = keys.List("RootDepth", true, 0.0);
    r.AltDep = keys.List("AltDep", true, 0.0);
    // When absent, the fallback fills every cell, cell 0 included. The one-line form uses the same
    // 20.0 for the interception resistance.
    r.rs_interception = keys.List("rs_interception", false, 20.0);
    r.rs_evaporation = keys.List("rs_evaporation", false, 200.0);
}

void LanduseTableReader::BlockErosion(const BlockKeys& keys) {
    landuseclass& r = keys.record;
    // Runs before the keys are read, since the optional keys below leave the defaults in place or
    // pass them as their fallback.
    SetErosionDefaults(r);
    // A SoilTillage key without any days is treated like an absent one, so the default list and
    // its count of 0 remain.
    if (std::optional<std::vector<int>> days = keys.DayList("SoilTillage");
        days && days->size() > 1) {
        r.SoilTillage = std::move(*days);
        r.soilTillageCount = static_cast<int>(r.SoilTillage.size()) - 1;
    }
    if (const std::optional<std::string_view> value = keys.Value("SR_cultivation", false)) {
        // "conserving" is part of "nonconserving", so it is tested last.
        if (value->find("other") != std::string_view::npos) {
            r.SR_cultivation = 3;
        } else if (value->find("nonconserving") != std::string_view::npos) {
            r.SR_cultivation = 2;
        } else if (value->find("conserving") != std::string_view::npos) {
            r.SR_cultivation = 1;
        } else {
            // An absent key keeps the default 3, but a present value that holds none of the three
            // words ends the entry.
            keys.log << "FATAL: no valid value for parameter \"SR_cultivation\" for land use "
                     << r.code << "[end-entry]";
            throw EntryFailure{};
        }
    }
    r.SR_CropDistX = keys.Number("SR_CropDistX", r.SR_CropDistX, false);
    r.SR_CropDistY = keys.Number("SR_CropDistY", r.SR_CropDistY, false);
    r.SR_K_ST = keys.Number("SR_K_ST", r.SR_K_ST, false);
    r.SR_C_WR = keys.Number("SR_C_WR", r.SR_C_WR, false);
    const std::array<std::pair<std::string_view, std::array<double, 4>*>, 2> coefficients = {{
        {"SR_rough_coeff1", &r.SR_rough_coeff1},
        {"SR_rough_coeff2", &r.SR_rough_coeff2},
    }};
    // Both keys follow the same path through pointers to their arrays. An absent key skips the
    // rest and keeps the default coefficients; a present one needs at least three words, and
    // further ones are ignored.
    for (const auto& [key, target] : coefficients) {
        const std::optional<std::string_view> value = keys.Value(key, false);
        if (!value) continue;
        const std::vector<std::string_view> words = SplitWords(*value, kBlanks);
        if (words.size() < 3) FailValue(keys.log, r.code, key, CountProblem(words.size(), 3));
        for (std::size_t i = 1; i <= 3; ++i)
            (*target)[i] = WordToDouble(keys.log, r.code, key, words[i - 1]);
        (*target)[0] = (*target)[3];
    }
    // List builds a full list either way, so the cells that SetErosionDefaults put here are
    // replaced even when the key is absent.
    r.SR_StemDiameter = keys.List("SR_StemDiameter", false, kDefaultStemDiameter);
    r.SR_ResidCovrg = keys.List("SR_ResidCovrg", false, kDefaultResidueCoverage);
    r.nFactor = keys.List("n-factor", false, kDefaultNFactor);
    r.nf_freezing = keys.Number("nf_freezing", kDefaultNFactor, false);
    r.nf_thawing = keys.Number("nf_thawing", kDefaultNFactor, false);
}

// --- Entries and the table -------------------------------------------------------------------

std::string LanduseBlockMethod(std::string_view firstLine) {
    // An empty result is what ReadLanduseTable takes as the mark of the one-line form. The word
    // "method", the brace and a known method name must therefore all stand on the first line of a
    // block.
    if (firstLine.find("method") == std::string_view::npos ||
        firstLine.find('{') == std::string_view::npos)
        return {};
    // The names are searched as parts of the line and the first match in the list wins, so a
    // longer name that contains an earlier one would have to be placed before it.
    for (const auto& [methodName, method] : kMethodNames) {
        if (firstLine.find(methodName) != std::string_view::npos) return std::string(methodName);
    }
    return {};
}

// An albedo is a reflected share of the radiation.
void LanduseTableReader::CheckAlbedo(const landuseclass& record, DiagnosticsLog& log) {
    // Cell 0 is left out because it only repeats the last sample day; k is thus the number of the
    // sample day in the message.
    for (std::size_t k = 1; k < record.Albedo.size(); ++k) {
        const double albedo = record.Albedo[k];
        // Written as a test for the allowed range, so that a NaN, which fails both comparisons, is
        // refused too.
        if (albedo >= 0.0 && albedo <= 1.0) continue;
        log << "FATAL: " << std::string(kLanduseTableSection)
            << ": parameter \"Albedo\" of land use " << record.code << " (" << record.name
            << ") is " << albedo << " at sample day " << k
            << "; allowed are values from 0 to 1[end-entry]";
        throw kLanduseTableFailure;
    }
}

void ReadOldLanduseEntry(landuseclass& record, DiagnosticsLog& log, std::string_view line,
                         int modelVariant) {
    LanduseTableReader::OldEntry(record, log, line, modelVariant);
}

void ReadLanduseBlock(landuseclass& record, DiagnosticsLog& log, std::string_view blockText,
                      std::string_view methodName) {
    // 0 stands for "no such name", so none of the method constants in the list may be 0.
    int method = 0;
    for (const auto& [name, number] : kMethodNames) {
        if (name == methodName) method = number;
    }
    if (method == 0) {
        log << "FATAL: parameter \"method\" of land use " << record.GetCode() << ": \""
            << std::string(methodName) << "\" is no method name[end-entry]";
        WriteEntryFailure(log, record.GetCode(), blockText);
        throw kLanduseTableFailure;
    }
    LanduseTableReader::Block(record, log, blockText, method);
}

// Completes record 0 from the entries behind it: its code becomes the number of land uses, and its
// balance days come from the first land use that gives them. Call it once all entries are in the
// table.
void SetLanduseTableHeader(LanduseTable& table) {
    if (table.empty()) table.emplace_back(0);
    landuseclass& header = table[0];
    header.SetCode(static_cast<int>(table.size()) - 1);
    int resetDay = 1;
    int writeDay = 365;
    // Going from the last entry to the first lets the lowest index win: reset days of 90 in entry
    // 1 and 60 in entry 3 give 90. Values below 1, such as the block default -1, count as not
    // given, and 1 and 365 remain if no entry has any. The unsigned index stops at 1 and so never
    // wraps.
    for (std::size_t i = table.size() - 1; i >= 1; --i) {
        if (table[i].GetJDVegetationResetForBalance() >= 1)
            resetDay = table[i].GetJDVegetationResetForBalance();
        if (table[i].GetJDVegetationWriteForBalance() >= 1)
            writeDay = table[i].GetJDVegetationWriteForBalance();
    }
    header.SetJDVegetationResetForBalance(resetDay);
    header.SetJDVegetationWriteForBalance(writeDay);
}

namespace {

// Reads the lines of a block that begins with `firstLine` up to and
// including the first line that holds "}".
std::string GatherBlock(std::FILE* file, DiagnosticsLog& log, const std::string& firstLine,
                        int index) {
    std::string text = firstLine;
    if (!landuse_text::ReadBlockLines(file, text)) {
        // The record has not been filled yet at this point, so the code for the message is taken
        // from the gathered text, with the entry's position passed along.
        const int code = landuse_text::BlockCode(text, index);
        log << "FATAL: land use " << code << ": no \"}\" ends its block in "
            << std::string(kLanduseTableSection) << "[end-entry]";
        WriteEntryFailure(log, code, text);
        throw kLanduseTableFailure;
    }
    return text;
}

}  // namespace

// Returns the header plus `count` land uses, or throws at the first failure, so a partly read
// table never reaches the caller. A count of 0 gives a table with the header alone.
LanduseTable ReadLanduseTable(modelobject& reader, std::FILE* controlFile, DiagnosticsLog& log,
                              int modelVariant) {
    const std::string section(kLanduseTableSection);
    reader.FindSection(section, true);
    int count = 0;
    reader.ReadControlValue(controlFile, "%d", &count, "number of land uses in [landuse_table]");
    if (count < 0) {
        log << "FATAL: " << section << ": the number of land uses must not be negative, not "
            << count << "[end-entry]";
        throw kLanduseTableFailure;
    }
    LanduseTable table;
    // The count only bounds the reading: entries are added as they are read.
    table.reserve(static_cast<std::size_t>(std::min(count, 1000)) + 1);
    // The header has to go in first, so that land use i ends up at index i.
    table.emplace_back(count);
    std::string line;
    for (int i = 1; i <= count; ++i) {
        table.emplace_back(i);
        // Fetched anew in each round, since adding the next record can move the earlier ones.
        landuseclass& record = table.back();
        // Blank lines between entries are passed over.
        if (!landuse_text::ReadFilledLine(controlFile, line)) {
            log << "FATAL: " << section << " ends after " << i - 1 << " of " << count
                << " land uses[end-entry]";
            throw kLanduseTableFailure;
        }
        const std::string methodName = LanduseBlockMethod(line);
        if (methodName.empty())
            ReadOldLanduseEntry(record, log, line, modelVariant);
        else
            ReadLanduseBlock(record, log, GatherBlock(controlFile, log, line, i), methodName);
        // Done here for both forms, after the readers have turned the text into numbers; a value
        // such as 1.2 converts well and is only refused by this check.
        LanduseTableReader::CheckAlbedo(record, log);
    }
    SetLanduseTableHeader(table);
    return table;
}
