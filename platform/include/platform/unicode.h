// UTF-16 <-> UTF-8, the same on every platform (for file names and output on POSIX, JSON, tests).
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);
// As FromUtf8, into `out`, whose room is kept for the next text.
void AssignFromUtf8(std::u16string& out, std::string_view text);
// The code point (up to U+10FFFF) appended as its UTF-8 bytes.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace platform
