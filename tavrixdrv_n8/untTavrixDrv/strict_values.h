// Values of the current equipment interface read strictly: a text that is not exactly a number
// of the expected kind gives nothing, never a 0 that would be sent on as if it were meant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace strict {

// A whole number: an optional sign, digits (spaces or no-break spaces may group them), and
// optionally a "." or "," followed only by zeros; blanks round it allowed. Nothing beyond 18
// digits.
std::optional<int64_t> WholeNumber(std::u16string_view text);

// An amount not below 0: digits (grouped as above) with at most one "." or "," and the digits
// after it, times 10^decimals, rounded to the nearest integer with halves to the even one.
// Nothing for a sign, a second separator, letters, or a value beyond `limit`.
std::optional<int64_t> Amount(std::u16string_view text, int32_t decimals, int64_t limit);

// "true" or "false" in any letter case, or "1" or "0".
std::optional<bool> Boolean(std::u16string_view text);

// The text with '&', '<', '>' and '"' written as references, for an attribute value.
std::u16string XmlAttributeText(std::u16string_view text);

}  // namespace strict
