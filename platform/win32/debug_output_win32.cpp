/*
 * Hands text to the debugger through OutputDebugStringA, skipping null.
 */
#include <windows.h>

#include "platform/debug_output.h"

namespace platform {

void DebugOutput(const char* text) {
    if (text != nullptr) OutputDebugStringA(text);
}

}  // namespace platform
