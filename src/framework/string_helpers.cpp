#include "framework/string_helpers.h"

namespace {

// Position of the closing quote of a quoted token opened at `open`, or npos.
// A quote preceded by a backslash is escaped, unless that backslash is
// itself preceded by a backslash.
std::size_t ClosingQuote(const std::string& text, std::size_t open) {
    for (std::size_t q = text.find('"', open + 1); q != std::string::npos;
         q = text.find('"', q + 1)) {
        const bool escaped = text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
        if (!escaped) return q;
    }
    return std::string::npos;
}

}  // namespace

std::size_t SplitString(const std::string& text, const std::string& delimiters,
                        std::vector<std::string>& tokens, bool keepTrailingEmpty) {
    std::size_t pos = text.find_first_not_of(delimiters);
    if (pos == std::string::npos) {
        if (!keepTrailingEmpty) return tokens.size();
        pos = text.find_first_of(delimiters);
    }
    const bool quotesAreTokens = delimiters.find('"') == std::string::npos;
    while (pos < text.size()) {
        std::size_t end = 0;  // one past the token
        if (quotesAreTokens && text[pos] == '"') {
            const std::size_t close = ClosingQuote(text, pos);
            if (close == std::string::npos) {
                tokens.push_back(text.substr(pos));
                return tokens.size();
            }
            end = close + 1;
        } else {
            end = text.find_first_of(delimiters, pos);
            if (end == std::string::npos) end = text.size();
        }
        tokens.push_back(text.substr(pos, end - pos));
        // The search goes on one character after the token's end, which
        // passes over the character right behind a closing quote.
        pos =
            end + 1 < text.size() ? text.find_first_not_of(delimiters, end + 1) : std::string::npos;
    }
    if (keepTrailingEmpty && !text.empty() && delimiters.find(text.back()) != std::string::npos)
        tokens.emplace_back();
    return tokens.size();
}

unsigned int FindSubstring(const std::string& text, const std::string& pattern) {
    const std::size_t pos = text.find(pattern);
    return pos == std::string::npos ? 0u : static_cast<unsigned int>(pos);
}

std::string& CutSubstring(std::string& buffer, long start, long length) {
    if (start < 0 || length < 0 || static_cast<std::size_t>(start) >= buffer.size()) {
        buffer.clear();
        return buffer;
    }
    const std::size_t count = static_cast<std::size_t>(length) < buffer.size()
                                  ? static_cast<std::size_t>(length) + 1
                                  : std::string::npos;
    buffer = buffer.substr(static_cast<std::size_t>(start), count);
    return buffer;
}
