/*
 * Cuts control-file text into lines, words and "key = value;" items and turns single words into
 * numbers. ReadLine joins the pieces fgets delivers, ReadBlockLines gathers lines into one block
 * text, and SplitWords and FindWholeKey cut such text into views. Those views point into the
 * caller's text, which must outlive them unchanged. Failures come back as false or as a KeyValue
 * state, so logging is left to the caller.
 */
#include "parameters/landuse_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace landuse_text {

// Text that already holds "}" reads nothing further, so a one-line block leaves the next line for
// the caller. On false the lines gathered so far stay in `text`.
bool ReadBlockLines(std::FILE* file, std::string& text) {
    std::string line;
    while (text.find('}') == std::string::npos) {
        if (!ReadLine(file, line)) return false;
        text += '\n';
        text += line;
    }
    return true;
}

int BlockCode(std::string_view text, int fallback) {
    const std::vector<std::string_view> words = SplitWords(text, kBlanks);
    int code = fallback;
    // The result of ParseInt is ignored on purpose of the fallback: "x7" leaves `fallback`, while
    // "7{" gives 7, because from_chars stores the leading digits before the whole-word test fails.
    if (!words.empty()) ParseInt(words[0], code);
    return code;
}

bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    char chunk[1024];
    bool readSomething = false;
    // A line longer than 1023 characters arrives in several chunks, so reading goes on until a
    // line feed or the end of the file. A last line without a line feed still counts as read.
    while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
        readSomething = true;
        line += chunk;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return readSomething;
}

bool ReadFilledLine(std::FILE* file, std::string& line) {
    while (ReadLine(file, line)) {
        if (!IsBlank(line)) return true;
    }
    return false;
}

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(kBlanks) == std::string_view::npos;
}

std::vector<std::string_view> SplitWords(std::string_view text, std::string_view delimiters) {
    std::vector<std::string_view> words;
    std::size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string_view::npos) {
        const std::size_t end = text.find_first_of(delimiters, pos);
        words.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = text.find_first_not_of(delimiters, end);
    }
    return words;
}

namespace {

// Characters of keys: a key never begins or ends next to one of them.
bool IsKeyCharacter(char c) {
    // The cast is needed because isalnum is undefined for negative char values other than EOF.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '*' || c == '-' ||
           c == '.';
}

}  // namespace

KeyValue FindWholeKey(std::string_view text, std::string_view key, bool (*isKeyCharacter)(char),
                      KeyOccurrence occurrence) {
    KeyValue found;
    std::size_t pos = text.find(key);
    while (pos != std::string_view::npos) {
        const std::size_t after = pos + key.size();
        // With IsKeyCharacter, "LAI" is not found inside "LAI_scale", since "_" follows it.
        const bool wholeKey = (pos == 0 || !isKeyCharacter(text[pos - 1])) &&
                              (after >= text.size() || !isKeyCharacter(text[after]));
        const std::size_t equals = text.find_first_not_of(kBlanks, after);
        if (wholeKey && equals != std::string_view::npos && text[equals] == '=') {
            const std::size_t end = text.find(';', equals + 1);
            found.state = end == std::string_view::npos ? KeyValue::State::kUnterminated
                                                        : KeyValue::State::kFound;
            found.value =
                text.substr(equals + 1, end == std::string_view::npos ? std::string_view::npos
                                                                      : end - equals - 1);
            // For kLast the search goes on and each later item overwrites `found`, including its
            // state.
            if (occurrence == KeyOccurrence::kFirst) return found;
        }
        pos = text.find(key, pos + 1);
    }
    return found;
}

KeyValue FindKeyValue(std::string_view text, std::string_view key) {
    KeyValue item = FindWholeKey(text, key, IsKeyCharacter, KeyOccurrence::kFirst);
    if (item.state == KeyValue::State::kUnterminated) item.value = {};
    return item;
}

namespace {

// One leading "+" is taken away, as strtod takes it; "+-1" and "++1" stay
// and are refused.
std::string_view WithoutPlus(std::string_view word) {
    if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+')
        word.remove_prefix(1);
    return word;
}

}  // namespace

bool ParseInt(std::string_view word, int& value) {
    word = WithoutPlus(word);
    // from_chars skips no blanks, and the end test refuses words such as "3.5". That word still
    // stores 3, so `value` counts only when the result is true.
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

bool ParseDouble(std::string_view word, double& value) {
    word = WithoutPlus(word);
    const auto result =
        std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    // from_chars accepts "inf" and "nan"; isfinite refuses them.
    return result.ec == std::errc() && result.ptr == word.data() + word.size() &&
           std::isfinite(value);
}

}  // namespace landuse_text
