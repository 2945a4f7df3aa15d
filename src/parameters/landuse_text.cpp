#include "parameters/landuse_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace landuse_text {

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
    if (!words.empty()) ParseInt(words[0], code);
    return code;
}

bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    char chunk[1024];
    bool readSomething = false;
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
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '*' || c == '-' ||
           c == '.';
}

}  // namespace

KeyValue FindKeyValue(std::string_view text, std::string_view key) {
    std::size_t pos = text.find(key);
    while (pos != std::string_view::npos) {
        const std::size_t after = pos + key.size();
        const bool wholeKey = (pos == 0 || !IsKeyCharacter(text[pos - 1])) &&
                              (after >= text.size() || !IsKeyCharacter(text[after]));
        const std::size_t equals = text.find_first_not_of(kBlanks, after);
        if (wholeKey && equals != std::string_view::npos && text[equals] == '=') {
            const std::size_t end = text.find(';', equals + 1);
            if (end == std::string_view::npos) return {KeyValue::State::kUnterminated, {}};
            return {KeyValue::State::kFound, text.substr(equals + 1, end - equals - 1)};
        }
        pos = text.find(key, pos + 1);
    }
    return {};
}

// std::from_chars takes no leading "+"; one is allowed, as for strtod.
bool ParseInt(std::string_view word, int& value) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

bool ParseDouble(std::string_view word, double& value) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const auto result =
        std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == word.data() + word.size() &&
           std::isfinite(value);
}

}  // namespace landuse_text
