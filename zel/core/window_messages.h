// How the library reports to the caller's windows: the Win32 window functions on Windows, the
// library's own message windows (message_windows.h) elsewhere.
//
// Thread-safety: any thread may call these at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Queues the message for the window's thread and returns at once; false when it is not a window
// or the message could not be queued.
bool PostWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Returns when the window's thread has handled the message: the procedure's result, or 0 when
// it is not a window (or stops being one before the message is handled).
intptr_t SendWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// As SendWindowMessage, but gives up once `cancelled` says so (it is asked every few
// milliseconds while the send waits), and then gives 0: for a sender that must not wait for a
// window whose thread may itself be waiting for the sender. `keep` holds what wParam and lParam
// point into; it lives until the window's thread is done with the message, also when the
// sender gave up (on Windows a message given up may still be handled later, and what it points
// to is then never released).
intptr_t SendWindowMessageUnless(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                 std::shared_ptr<const void> keep,
                                 const std::function<bool()>& cancelled);
bool IsWindowValid(uintptr_t window);

// At load, before the library's lifetime object is complete: makes the library's own windows
// (where it has them) outlive that object, which still reports to them while it unloads.
void StartWindowMessages();
// At unload: where the windows are the library's own they go with it, all of them now, so that
// a worker waiting in a send to one returns. Nothing where the windows are the system's.
void DestroyLibraryWindows();
