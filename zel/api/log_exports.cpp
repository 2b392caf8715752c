// The export that names the library's log file.
#include <cstddef>

#include "core/lib_log.h"
#include "platform/pointer_probe.h"
#include "zel.h"

extern "C" ZEL_EXPORT int32_t ZEL_API Zel_LogSetup(const char* path) {
    // A path the caller cannot give us to read turns the log off, as a null one does.
    constexpr size_t kAnyLength = static_cast<size_t>(-1);
    try {
        return SetLibLogPath(platform::CanReadString(path, kAnyLength) ? path : nullptr);
    } catch (...) {
        return 1;
    }
}
