// Text conversion between UTF-16 and the 8-bit (ANSI) code page: the system's ANSI code page on
// Windows, Windows-1251 elsewhere. Characters that do not map become '?'.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string ToAnsi(std::u16string_view text);
// As ToAnsi, into `out`, whose room is kept for the next text.
void AssignAnsi(std::string& out, std::u16string_view text);
std::u16string FromAnsi(std::string_view text);

}  // namespace platform
