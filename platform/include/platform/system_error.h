// The system's own text for an error code, as a library log shows it.
// Windows: FormatMessageA from the system's message table (inserts ignored, the user's default
// language), in the ANSI code page, with the line end the system's texts carry.
// Elsewhere: the C library's description of the errno value (untranslated, so plain ASCII in
// any code page) followed by "\r\n".
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Empty when the system has no text for the code.
std::string SystemMessageText(uint32_t code);

}  // namespace platform
