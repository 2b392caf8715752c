// A UTF-8 text as a JSON string, for the tools' machine-readable output.
#pragma once

#include <string>
#include <string_view>

namespace tooljson {

// The text in quotes, with the quote, the backslash and control characters escaped; other bytes,
// UTF-8 sequences included, as they are.
std::string JsonQuote(std::string_view utf8);

}  // namespace tooljson
