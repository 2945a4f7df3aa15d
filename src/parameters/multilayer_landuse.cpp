/*
 * Builds the table of multilayer land uses from an optional control-file section.
 * ReadMultilayerLanduse takes the section, the count and then the entries in file order, gathers
 * the lines of each entry into one text and has ReadMultilayerEntry fill the record from it. Index
 * 0 of the table is a header made from the count, so entry i sits at index i; layer codes are
 * stored the same way, with their number at index 0. The value helpers log the exact problem and
 * throw EntryFailure, which ReadMultilayerEntry turns into a second log entry with the whole text
 * and the outward kMultilayerEntryFailure.
 */
#include "parameters/multilayer_landuse.h"

#include <algorithm>
#include <new>
#include <optional>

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

// Thrown once the entry naming the failed value is written.
struct EntryFailure {};

constexpr std::string_view kLayersKey = "Landuse_Layers";
constexpr std::string_view kLayerCodeSeparators = " \t\r\n\v\f,;";

// Callers rely on this never returning: they use the parsed value right after the check. It may be
// called only below the try block of ReadMultilayerEntry, where EntryFailure is caught.
[[noreturn]] void FailValue(DiagnosticsLog& log, int code, std::string_view key,
                            const std::string& problem) {
    log << "FATAL: parameter \"" << std::string(key) << "\" of multilayer land use " << code << ": "
        << problem << "[end-entry]";
    throw EntryFailure{};
}

[[noreturn]] void FailMissing(DiagnosticsLog& log, int code, std::string_view key) {
    log << "FATAL: parameter \"" << std::string(key) << "\" not found for multilayer land use "
        << code << "[end-entry]";
    throw EntryFailure{};
}

void WriteEntryFailure(DiagnosticsLog& log, int code, std::string_view text) {
    log << "FATAL: multilayer_landuse_table code " << code
        << ": some parameters could not be read\n"
        << std::string(text) << "[end-entry]";
}

// The value of `key`, or nothing when the key is absent.
std::optional<std::string_view> KeyValueText(DiagnosticsLog& log, int code, std::string_view text,
                                             std::string_view key) {
    const KeyValue item = FindKeyValue(text, key);
    if (item.state == KeyValue::State::kUnterminated)
        FailValue(log, code, key, "its value does not end with \";\"");
    if (item.state == KeyValue::State::kAbsent) return std::nullopt;
    std::string_view value = item.value;
    const std::size_t first = value.find_first_not_of(kBlanks);
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    // For a blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty view. That is still a present value: "k_extinct = ;" is refused as a number and does
    // not take the fallback.
    return value.substr(0, value.find_last_not_of(kBlanks) + 1);
}

// The integer list of `key` into codes[0..L], codes[0] = L.
void ReadLayerCodes(DiagnosticsLog& log, int code, std::string_view text, std::vector<int>& codes) {
    const std::optional<std::string_view> value = KeyValueText(log, code, text, kLayersKey);
    if (!value) FailMissing(log, code, kLayersKey);
    const std::vector<std::string_view> pieces = SplitWords(*value, kLayerCodeSeparators);
    // A value made of separators alone, such as " , ", also ends here.
    if (pieces.empty()) FailValue(log, code, kLayersKey, "no layer codes given");
    // The extra element makes room for the count: "Landuse_Layers = 11, 12 13;" gives {3, 11, 12,
    // 13}.
    codes.assign(pieces.size() + 1, 0);
    codes[0] = static_cast<int>(pieces.size());
    for (std::size_t k = 1; k <= pieces.size(); ++k) {
        if (!ParseInt(pieces[k - 1], codes[k]))
            FailValue(log, code, kLayersKey,
                      "\"" + std::string(pieces[k - 1]) + "\" is not an integer");
    }
}

double OptionalNumber(DiagnosticsLog& log, int code, std::string_view text, std::string_view key,
                      double fallback) {
    const std::optional<std::string_view> value = KeyValueText(log, code, text, key);
    if (!value) return fallback;
    const std::vector<std::string_view> words = SplitWords(*value, kBlanks);
    double number = 0.0;
    // Exactly one word is required, so "0.3 0.4" fails as a whole. The fallback stands in only for
    // an absent key, never for an unreadable value.
    if (words.size() != 1 || !ParseDouble(words[0], number))
        FailValue(log, code, key, "\"" + std::string(*value) + "\" is not a number");
    return number;
}

// Reads the lines of an entry that begins with `firstLine` up to and
// including the first line that holds "}".
std::string GatherEntry(std::FILE* file, DiagnosticsLog& log, const std::string& firstLine,
                        int index) {
    std::string text = firstLine;
    if (!landuse_text::ReadBlockLines(file, text)) {
        // The code serves the messages only; when the text does not begin with a number, the
        // entry's position in the table names it instead.
        const int code = landuse_text::BlockCode(text, index);
        log << "FATAL: multilayer land use " << code << ": no \"}\" ends its entry in "
            << std::string(kMultilayerLanduseSection) << "[end-entry]";
        WriteEntryFailure(log, code, text);
        throw kMultilayerEntryFailure;
    }
    return text;
}

}  // namespace

int multilayerlanduseclass::GetLayerCode(int layer) const {
    // Layers count from 1. Layer 0 is refused because that element holds the number of layers, and
    // the size test covers a vector shorter than `layerCount` says.
    if (layer < 1 || layer > layerCount || static_cast<std::size_t>(layer) >= layerCodes.size())
        return -1;
    return layerCodes[static_cast<std::size_t>(layer)];
}

// Changes the working codes only; `layerCodesCopy` keeps the codes as they were read, so
// GetLayerCodeCopy still returns them afterwards.
bool multilayerlanduseclass::SetLayerCode(int layer, int value) {
    if (layer < 1 || layer > layerCount || static_cast<std::size_t>(layer) >= layerCodes.size())
        return false;
    layerCodes[static_cast<std::size_t>(layer)] = value;
    return true;
}

int multilayerlanduseclass::GetLayerCodeCopy(int layer) const {
    if (layer < 1 || layer > layerCount || static_cast<std::size_t>(layer) >= layerCodesCopy.size())
        return -1;
    return layerCodesCopy[static_cast<std::size_t>(layer)];
}

void ReadMultilayerEntry(multilayerlanduseclass& record, DiagnosticsLog& log,
                         std::string_view text) {
    try {
        // Code and name are looked for in front of the brace only. Without a "{" the position is
        // npos and substr takes the whole text.
        const std::size_t brace = text.find('{');
        const std::vector<std::string_view> words = SplitWords(text.substr(0, brace), kBlanks);
        if (words.empty() || !ParseInt(words[0], record.code))
            FailValue(log, record.code, "code",
                      words.empty() ? "no code given"
                                    : "\"" + std::string(words[0]) + "\" is not an integer");
        // In an entry without a name the key itself would be the second word, as in "3
        // Landuse_Layers = 1;", and must not be taken for the name.
        if (words.size() < 2 || words[1] == kLayersKey) FailMissing(log, record.code, "name");
        record.name = std::string(words[1]);
        ReadLayerCodes(log, record.code, text, record.layerCodes);
        // Layer count and copy are both taken from the list just read, so they have to follow
        // ReadLayerCodes.
        record.layerCount = record.layerCodes[0];
        record.layerCodesCopy = record.layerCodes;
        // Both numbers may be left out: 0.3 and 10.0 then apply.
        record.k_extinct = OptionalNumber(log, record.code, text, "k_extinct", 0.3);
        record.LAI_scale = OptionalNumber(log, record.code, text, "LAI_scale", 10.0);
    } catch (const EntryFailure&) {
        WriteEntryFailure(log, record.code, text);
        throw kMultilayerEntryFailure;
    } catch (const std::bad_alloc&) {
        // Running out of memory while the entry is read is reported like a bad value, so the
        // caller meets one failure code for both.
        WriteEntryFailure(log, record.code, text);
        throw kMultilayerEntryFailure;
    }
}

MultilayerLanduseTable ReadMultilayerLanduse(modelobject& reader, std::FILE* controlFile,
                                             DiagnosticsLog& log) {
    const std::string section(kMultilayerLanduseSection);
    // Without the section the result is an empty table that lacks even the header, which differs
    // from a table read with entries.
    if (reader.FindSection(section, false) == 0) return {};
    int count = 0;
    reader.ReadControlValue(controlFile, "%d", &count,
                            "number of multilayer land-use types in [multilayer_landuse]");
    if (count < 1) {
        log << "FATAL: " << section
            << ": the number of multilayer land-use types must be at least 1, not " << count
            << "[end-entry]";
        throw kMultilayerEntryFailure;
    }
    MultilayerLanduseTable table;
    // The count only bounds the reading: entries are added as they are read.
    table.reserve(static_cast<std::size_t>(std::min(count, 1000)) + 1);
    // The header comes first so that the loop index and the table index agree; the "+ 1" in the
    // reserve is its place.
    table.emplace_back(count);
    std::string line;
    for (int i = 1; i <= count; ++i) {
        // The record is added before its text is read, so table.back() below is entry i.
        table.emplace_back(i);
        // Blank lines between entries are passed over.
        if (!landuse_text::ReadFilledLine(controlFile, line)) {
            log << "FATAL: " << section << " ends after " << i - 1 << " of " << count
                << " multilayer land-use types[end-entry]";
            throw kMultilayerEntryFailure;
        }
        // The key has to stand on the entry's first line, though its value and the other keys may
        // follow on later lines up to "}".
        if (line.find(kLayersKey) == std::string::npos) {
            const std::vector<std::string_view> words = SplitWords(line, kBlanks);
            int code = i;
            if (!words.empty()) ParseInt(words[0], code);
            log << "FATAL: parameter \"" << std::string(kLayersKey)
                << "\" not found in the first line of multilayer land use " << code
                << "[end-entry]";
            WriteEntryFailure(log, code, line);
            throw kMultilayerEntryFailure;
        }
        // The gathered text is a temporary that lives until this call returns. The record keeps
        // its own strings and numbers, not views into it.
        ReadMultilayerEntry(table.back(), log, GatherEntry(controlFile, log, line, i));
        // Comparing each entry with the one before is enough to keep all layer counts equal:
        // counts 3, 3, 2 stop at entry 3. The first entry is left out because its predecessor is
        // the header.
        if (i >= 2) {
            const multilayerlanduseclass& before = table[static_cast<std::size_t>(i) - 1];
            const multilayerlanduseclass& current = table.back();
            if (current.GetLayerCount() != before.GetLayerCount()) {
                log << "FATAL: \nThe numbers of landuse layers has to be equal for all "
                       "multilayer-landuse types\n(here: multilayer-landuse type "
                    << current.GetCode() << ": " << current.GetLayerCount()
                    << " layers, but multilayer-landuse type " << before.GetCode() << ": "
                    << before.GetLayerCount() << " layers)\n\n"
                    << "[end-entry]";
                // A differing layer count has its own failure code, apart from that of an
                // unreadable entry.
                throw kMultilayerLayerCountFailure;
            }
        }
    }
    return table;
}
