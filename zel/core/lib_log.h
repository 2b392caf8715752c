// The scale library's log: one file chosen by Zel_LogSetup, one entry per call, written whole
// under one process-wide lock.
//
// Thread-safety: every function may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <string>

// Sets the log path (null: logging off). Always 1.
int32_t SetLibLogPath(const char* path);
// Whether a path is set: entries that cost something to make need not be made otherwise.
bool LibLogOn();

// One entry: "[dd.mm.yyyy hh:nn:ss] ", the text as it is, then, when dump is not null and
// dumpLength above 0, the raw bytes and "\r\n".
void WriteLibLog(const char* text, const void* dump = nullptr, uint32_t dumpLength = 0);
inline void WriteLibLog(const std::string& text, const void* dump = nullptr,
                        uint32_t dumpLength = 0) {
    WriteLibLog(text.c_str(), dump, dumpLength);
}

// "Error #<code>: " followed by the system's text for the code (which ends with a line end),
// or the prefix alone when the system has none.
std::string SystemErrorText(uint32_t code);

// An entry without a dump: the text followed by SystemErrorText(code).
void WriteLibLogError(const char* text, uint32_t code);
