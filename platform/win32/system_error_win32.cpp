/*
 * Turns a Windows error code into the system's message in the ANSI code page, or an empty string
 * when there is none.
 */
#include <windows.h>

#include <memory>

#include "platform/system_error.h"

namespace platform {
namespace {

struct LocalFreer {
    void operator()(char* p) const { LocalFree(p); }
};

}  // namespace

std::string SystemMessageText(uint32_t code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer),
        0, nullptr);
    // Takes the system-allocated buffer before the checks, so every way out frees it.
    const std::unique_ptr<char, LocalFreer> owned(buffer);
    if (length == 0 || !buffer) return {};
    return std::string(buffer, length);
}

}  // namespace platform
