// The debugger's output channel: OutputDebugStringA on Windows; elsewhere standard error, and
// only when the environment variable TAVRIX_DEBUG_OUTPUT is set to a non-empty value.
#pragma once

namespace platform {

void DebugOutput(const char* text);

}  // namespace platform
