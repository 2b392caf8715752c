// How the library reports to the caller's windows: the Win32 window functions on Windows, the
// library's own message windows (message_windows.h) elsewhere.
//
// Thread-safety: any thread may call these at any time.
#pragma once

#include <cstdint>

// Queues the message for the window's thread and returns at once; false when it is not a window
// or the message could not be queued.
bool PostWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Returns when the window's thread has handled the message: the procedure's result, or 0 when
// it is not a window (or stops being one before the message is handled).
intptr_t SendWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool IsWindowValid(uintptr_t window);
