#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/debug_output.h"

namespace platform {

void DebugOutput(const char* text) {
    if (text == nullptr) return;
    // Silent by default: there is no debugger channel here, and standard error may belong to a
    // host program that does not expect our diagnostics.
    const char* wanted = ::getenv("TAVRIX_DEBUG_OUTPUT");
    if (wanted == nullptr || *wanted == '\0') return;
    size_t left = ::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace platform
