/*
 * Forwards every call to the single CMessageWindows instance, whose queued messages run when the
 * owner's thread dispatches.
 */
#include <utility>

#include "core/message_windows.h"
#include "core/window_messages.h"

bool PostWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return CMessageWindows::Instance().Post(window, msg, wParam, lParam);
}

intptr_t SendWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return CMessageWindows::Instance().Send(window, msg, wParam, lParam);
}

intptr_t SendWindowMessageUnless(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                 std::shared_ptr<const void> keep,
                                 const std::function<bool()>& cancelled) {
    return CMessageWindows::Instance().Send(window, msg, wParam, lParam, std::move(keep),
                                            cancelled);
}

bool IsWindowValid(uintptr_t window) {
    return CMessageWindows::Instance().IsWindow(window);
}

void StartWindowMessages() {
    // The first call constructs the function-local static; statics go in reverse order of
    // completed construction, so this one outlives an object completed later.
    CMessageWindows::Instance();
}

void DestroyLibraryWindows() {
    // Marks the replies of queued sends done with result 0, which wakes their senders.
    CMessageWindows::Instance().DestroyAll();
}
