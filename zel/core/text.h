// The library's one printf-to-text formatter, for log entries and reports.
//
// Thread-safety: holds no state.
#pragma once

#include <string>

// The text printf would print; empty when the format gives nothing (or is invalid).
std::string FormatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
