// Messages to windows of the system's window manager.
// Windows: PostMessageA, SendMessageA and IsWindow. Elsewhere the system offers no such windows
// to a library: no handle is a window, posting fails and sending gives 0 (the scale library
// brings message windows of its own there).
#pragma once

#include <cstdint>

namespace platform {

// Queues the message for the window's thread; false when it could not be queued.
bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Waits until the window's procedure has handled the message; its result, or 0.
intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool IsWindowValid(uintptr_t window);

}  // namespace platform
