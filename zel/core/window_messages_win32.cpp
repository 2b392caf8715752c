// Windows: the caller's windows are the system's, reached with PostMessageA, SendMessageA and
// IsWindow.
#include <windows.h>

#include <atomic>
#include <utility>

#include "core/window_messages.h"

namespace {

HWND Hwnd(uintptr_t window) {
    return reinterpret_cast<HWND>(window);
}

// A null window would make a thread message for the caller's own thread, HWND_BROADCAST a
// message to every top-level window of the desktop; neither is a window the library reports to.
bool IsReservedHandle(uintptr_t window) {
    return window == 0 || Hwnd(window) == HWND_BROADCAST;
}

// How often a send that may be given up asks whether it is.
constexpr DWORD kSliceMs = 10;

// A send in flight: shared by the sender and the completion callback, which holds its own
// reference (the callback's data) and releases it when the window has handled the message.
//
// Thread-safety: the callback runs on the sender's thread, inside its PeekMessage; `done` is
// read there too. Atomic all the same, so that nothing depends on where Windows runs it.
struct PendingSend {
    std::shared_ptr<const void> keep;
    std::atomic<bool> done{false};
    LRESULT result = 0;
};

void CALLBACK SendDone(HWND, UINT, ULONG_PTR data, LRESULT result) {
    auto* pending = reinterpret_cast<std::shared_ptr<PendingSend>*>(data);
    (*pending)->result = result;
    (*pending)->done.store(true);
    delete pending;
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

intptr_t SendWindowMessageUnless(uintptr_t window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam, std::shared_ptr<const void> keep,
                                 const std::function<bool()>& cancelled) {
    if (IsReservedHandle(window)) return 0;
    try {
        // A message whose sender stopped waiting stays queued for the window, so what it points
        // to goes with the callback, not with this call. The callback comes only while this
        // thread looks at its own queue: it is served here until the message has been handled.
        const auto pending = std::make_shared<PendingSend>();
        pending->keep = std::move(keep);
        auto* callbackData = new std::shared_ptr<PendingSend>(pending);
        if (!SendMessageCallbackA(Hwnd(window), message, wParam, lParam, &SendDone,
                                  reinterpret_cast<ULONG_PTR>(callbackData))) {
            delete callbackData;
            return 0;
        }
        for (;;) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
            if (pending->done.load()) return pending->result;
            // Given up: the callback, should it still come, releases what the message needs.
            if ((cancelled && cancelled()) || !IsWindow(Hwnd(window))) return 0;
            MsgWaitForMultipleObjectsEx(0, nullptr, kSliceMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    } catch (...) {
        return 0;
    }
}

bool IsWindowValid(uintptr_t window) {
    return !IsReservedHandle(window) && IsWindow(Hwnd(window)) != FALSE;
}

void StartWindowMessages() {}

void DestroyLibraryWindows() {}
