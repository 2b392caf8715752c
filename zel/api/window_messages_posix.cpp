/*
 * Forwards each call unchanged to the CMessageWindows object that Instance() returns, so posting,
 * sending, validity checks and the final DestroyAll act on the same set of windows.
 */
#include "api/message_windows.h"
#include "api/window_messages.h"

bool PostWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return CMessageWindows::Instance().Post(window, msg, wParam, lParam);
}

intptr_t SendWindowMessage(uintptr_t window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return CMessageWindows::Instance().Send(window, msg, wParam, lParam);
}

bool IsWindowValid(uintptr_t window) {
    return CMessageWindows::Instance().IsWindow(window);
}

void StartWindowMessages() {
    CMessageWindows::Instance();
}

void DestroyLibraryWindows() {
    CMessageWindows::Instance().DestroyAll();
}
