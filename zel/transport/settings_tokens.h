// Connection settings texts are cut into tokens at every character of a port's separator set;
// runs of separators count as one and no token is ever empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> TokenizeSettings(std::string_view text,
                                                 std::string_view separators) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(separators, at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        tokens.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return tokens;
}

inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
