#include <windows.h>

#include "platform/window_messages.h"

namespace platform {
namespace {

HWND Hwnd(uintptr_t window) {
    return reinterpret_cast<HWND>(window);
}

// A null window would make a thread message for the caller's own thread, HWND_BROADCAST a
// message to every top-level window of the desktop; neither is a window the library reports to.
bool IsReservedHandle(uintptr_t window) {
    return window == 0 || Hwnd(window) == HWND_BROADCAST;
}

}  // namespace

bool PostWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (IsReservedHandle(window)) return false;
    return PostMessageA(Hwnd(window), message, wParam, lParam) != FALSE;
}

intptr_t SendWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (IsReservedHandle(window)) return 0;
    return SendMessageA(Hwnd(window), message, wParam, lParam);
}

bool IsWindowValid(uintptr_t window) {
    return !IsReservedHandle(window) && IsWindow(Hwnd(window)) != FALSE;
}

}  // namespace platform
