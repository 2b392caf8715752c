#include "core/lib_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/system_error.h"

namespace {

// The log's process-wide state. The path is the caller's 8-bit text; it is turned into a file
// name for each entry, so that a path the system cannot open just makes entries vanish.
//
// Thread-safety: Lock guards Path and every write to the file. On, set under Lock, tells
// without it whether Path is empty: with logging off, devices never wait for one another here.
struct LibLogState {
    std::recursive_mutex Lock;
    std::string Path;
    std::atomic<bool> On{false};
};

LibLogState& State() {
    static LibLogState state;
    return state;
}

std::string TimePrefix() {
    const platform::LocalTime t = platform::LocalNow();
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%2.2i.%2.2i.%4.4i %2.2i:%2.2i:%2.2i] ", t.day, t.month,
                  t.year, t.hour, t.minute, t.second);
    return prefix;
}

}  // namespace

int32_t SetLibLogPath(const char* path) {
    LibLogState& state = State();
    const std::lock_guard guard(state.Lock);
    try {
        state.Path = path ? path : "";
    } catch (...) {
        // A path that could not be stored must not leave the old file in use.
        state.Path.clear();
    }
    state.On.store(!state.Path.empty(), std::memory_order_release);
    return 1;
}

bool LibLogOn() {
    return State().On.load(std::memory_order_acquire);
}

void WriteLibLog(const char* text, const void* dump, uint32_t dumpLength) {
    LibLogState& state = State();
    if (!state.On.load(std::memory_order_acquire)) return;
    const std::lock_guard guard(state.Lock);
    if (state.Path.empty()) return;
    try {
        std::string entry = TimePrefix();
        if (text) entry += text;
        if (dump && dumpLength > 0) {
            entry.append(static_cast<const char*>(dump), dumpLength);
            entry += "\r\n";
        }
        // One append of the whole entry: opened, written at the end and closed again, so the
        // file may be moved or deleted between entries.
        platform::AppendToFile(platform::FromAnsi(state.Path), entry);
    } catch (...) {
        // The log never makes its caller fail.
    }
}

std::string SystemErrorText(uint32_t code) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "Error #%u: ", static_cast<unsigned>(code));
    return prefix + platform::SystemMessageText(code);
}

void WriteLibLogError(const char* text, uint32_t code) {
    LibLogState& state = State();
    // Held across the entry too (the lock is recursive), so the system's text is only looked
    // up when there is a log to write it to.
    const std::lock_guard guard(state.Lock);
    if (state.Path.empty()) return;
    try {
        const std::string entry = std::string(text ? text : "") + SystemErrorText(code);
        WriteLibLog(entry.c_str());
    } catch (...) {
    }
}
