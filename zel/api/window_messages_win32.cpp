/*
 * Passes window messages straight to the platform layer and returns its results unchanged; it
 * holds no state of its own.
 */
#include <utility>

#include "api/window_messages.h"
#include "platform/window_messages.h"

bool PostWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platform::PostWindowMessage(window, msg, wParam, lParam);
}

intptr_t SendWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platform::SendWindowMessage(window, msg, wParam, lParam);
}

intptr_t SendWindowMessageUnless(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                 std::shared_ptr<const void> keep,
                                 const std::function<bool()>& cancelled) {
    // Ownership of `keep` moves on with the message, while `cancelled` goes by reference and must
    // stay alive during the call.
    return platform::SendWindowMessageUnless(window, msg, wParam, lParam, std::move(keep),
                                             cancelled);
}

bool IsWindowValid(uintptr_t window) {
    return platform::IsWindowValid(window);
}

// Nothing to start or destroy here: the windows are the caller's.
void StartWindowMessages() {}

void DestroyLibraryWindows() {}
