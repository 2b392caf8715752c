/*
 * Answers questions about the environment, files and local time through POSIX and C library calls.
 * Names and paths arrive as UTF-16 and are turned into UTF-8 for the system.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"
#include "platform/unicode.h"
#include "posix/fd.h"

namespace platform {

std::optional<std::u16string> GetEnvironment(std::u16string_view name) {
    const char* value = std::getenv(ToUtf8(name).c_str());
    // A variable set to nothing gives an empty string, not nullopt.
    if (!value) return std::nullopt;
    return FromUtf8(value);
}

bool FileExists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::stat(ToUtf8(path).c_str(), &st) == 0;
}

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
    if (path.empty()) return false;
    posix::Fd fd(::open(ToUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    // write may take only part: of 16 bytes, if 10 go out, the next turn writes the other 6. A
    // later failure leaves those 10 in the file.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd.close();
}

char16_t PathSeparator() {
    return u'/';
}

std::u16string FallbackDataDirectory() {
    // An empty XDG_DATA_HOME counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return FromUtf8(xdg);
    const char* home = std::getenv("HOME");
    return FromUtf8(home ? home : "") + u"/.local/share";
}

LocalTime LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

std::u16string TimeSeparator() {
    return u":";
}

bool ProcessIsEnding() {
    return false;
}

}  // namespace platform
