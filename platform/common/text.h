// Small text helpers shared by the platform layer: case-insensitive comparison of names as the
// registry and the port names want it, and what an 8-bit code page cannot hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Lower case of ASCII and Cyrillic letters (U+0400..U+042F); anything else unchanged.
char16_t FoldCase(char16_t c);
std::u16string Folded(std::u16string_view s);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The text with one '?' for each character beyond the Basic Multilingual Plane (a surrogate
// pair) and for each lone surrogate: no 8-bit code page holds them, and each is one character.
std::u16string SurrogatesAsQuestionMarks(std::u16string_view s);
// The units of the surrogate character at `i` that SurrogatesAsQuestionMarks makes one '?' (2 for
// a pair, 1 for one alone), or 0 when s[i] is no surrogate.
inline size_t SurrogateUnits(std::u16string_view s, size_t i) {
    const char16_t c = s[i];
    if (c < 0xD800 || c > 0xDFFF) return 0;
    return c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF ? 2 : 1;
}

}  // namespace platform::text
