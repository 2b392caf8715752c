/*
 * Keeps one log folder for the whole process and appends time-stamped lines to a file in it.
 * WriteLog builds the file name from the shared folder, formats the line, and creates the folder
 * only after a first append has failed. The folder has its own lock, held just while it is read or
 * changed, and a second lock puts the appends in sequence.
 */
#include "operation_log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/system.h"
#include "untResource.h"

namespace {
// Longer names than Windows' MAX_PATH are not written at all.
constexpr size_t kMaxPath = 259;

struct SharedLogDir {
    std::mutex lock;
    std::u16string dir;
};

SharedLogDir& Shared() {
    // Constructed on first use, which the language makes thread-safe.
    static SharedLogDir shared;
    return shared;
}
}  // namespace

std::u16string LogDir() {
    SharedLogDir& shared = Shared();
    const std::lock_guard guard(shared.lock);
    return shared.dir;
}

void SetLogDir(std::u16string dir) {
    SharedLogDir& shared = Shared();
    const std::lock_guard guard(shared.lock);
    shared.dir = std::move(dir);
}

void SetLogDirIfEmpty(std::u16string dir) {
    SharedLogDir& shared = Shared();
    const std::lock_guard guard(shared.lock);
    // Test and assignment happen under one lock, so of two threads that both find the folder empty
    // only the first sets it.
    if (shared.dir.empty()) shared.dir = std::move(dir);
}

std::u16string LogFolderFile(std::u16string_view fileName) {
    SharedLogDir& shared = Shared();
    const std::lock_guard guard(shared.lock);
    std::u16string& dir = shared.dir;
    const char16_t separator = platform::PathSeparator();
    if (dir.empty()) return {};
    // The separator is added to the shared folder itself, so it is appended once and LogDir
    // returns it from then on.
    if (dir.back() != separator) dir += separator;
    return dir + std::u16string(fileName);
}

std::u16string LogFileName() {
    return LogFolderFile(std::u16string(Resource::ExtensionName) + u".log");
}

bool CreateLogDir() noexcept {
    try {
        const std::u16string dir = LogDir();
        if (dir.empty()) return false;
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(dir), error);
        // Judged by the error code, because create_directories also returns false when the folder
        // already exists.
        return !error;
    } catch (...) {
        return false;
    }
}

void WriteLog(bool enabled, std::u16string_view message) noexcept {
    if (!enabled) return;
    try {
        const std::u16string file = LogFileName();
        // An empty name means that no folder is set. The length is counted in UTF-16 units: 259
        // still passes, 260 is dropped.
        if (file.empty() || file.size() > kMaxPath) return;
        const platform::LocalTime now = platform::LocalNow();
        const std::string separator = platform::ToAnsi(platform::TimeSeparator());
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%s%02d%s%02d.%03d: ", now.year,
                      now.month, now.day, now.hour, separator.c_str(), now.minute,
                      separator.c_str(), now.second, now.millisecond);
        std::string line = stamp;
        line += platform::ToAnsi(message);
        line += "\r\n";
        // One line at a time from the whole process: an append is whole on a local disk, but not
        // on every file system a log folder may be on (a network share, Wine's).
        static std::mutex appending;
        const std::lock_guard guard(appending);
        // If the second append fails too, the line is lost without notice to the caller.
        if (!platform::AppendToFile(file, line) && CreateLogDir()) {
            platform::AppendToFile(file, line);
        }
    } catch (...) {
    }
}
