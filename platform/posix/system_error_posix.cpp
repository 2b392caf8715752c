#include <string.h>

#include <cstdint>

#include "platform/system_error.h"

namespace platform {
namespace {

// strerror_r comes in two shapes (GNU: returns the text; XSI: fills the buffer, returns 0);
// overloads take whichever the C library declares.
[[maybe_unused]] const char* PickText(const char* gnuResult, const char*) {
    return gnuResult;
}
[[maybe_unused]] const char* PickText(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : nullptr;
}

std::string Describe(uint32_t code) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // Null for a number the C library does not know; English whatever the locale.
    const char* text = strerrordesc_np(static_cast<int>(code));
    return text ? std::string(text) : std::string();
#else
    char buffer[256] = {};
    const char* text = PickText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    if (!text) return {};
    const std::string s(text);
    // What the C library says of a number it does not know is not a description.
    if (s.rfind("Unknown error", 0) == 0) return {};
    return s;
#endif
}

}  // namespace

std::string SystemMessageText(uint32_t code) {
    if (code > static_cast<uint32_t>(INT32_MAX)) return {};
    std::string text = Describe(code);
    if (text.empty()) return {};
    return text + "\r\n";
}

}  // namespace platform
