// Small text helpers shared by the platform layer: case-insensitive comparison of names as the
// registry and the port names want it, and what an 8-bit code page cannot hold.
#pragma once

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

}  // namespace platform::text
