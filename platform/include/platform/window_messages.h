// Messages to windows of the system's window manager.
// Windows: PostMessageA, SendMessageA and IsWindow. Elsewhere the system offers no such windows
// to a library: no handle is a window, posting fails and sending gives 0 (the scale library
// brings message windows of its own there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Queues the message for the window's thread; false when it could not be queued.
bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Waits until the window's procedure has handled the message; its result, or 0.
intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// As SendWindowMessage, but stops waiting once `cancelled` says so (asked every few
// milliseconds) or the window goes, and then gives 0. A message given up may still reach the
// window later, so `keep` (what wParam and lParam point into) is then held for good: Windows
// reports the end of such a message only to the sending thread's own message loop. Meant for
// the rare send that has to be given up; one that completes releases `keep` at once.
intptr_t SendWindowMessageUnless(uintptr_t window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam, std::shared_ptr<const void> keep,
                                 const std::function<bool()>& cancelled);
bool IsWindowValid(uintptr_t window);

}  // namespace platform
