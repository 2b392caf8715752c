#include <windows.h>

#include "platform/notify_window.h"

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"PlatformNotifyWindow";

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotifyWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (self && self->Deliver(message, wParam, lParam)) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// This module, which is the DLL when the layer is linked into one, not the program that loaded it.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&WindowProc), &module);
    return module;
}

// The window class, registered on first use and unregistered when this module unloads: the
// system keeps a DLL's classes after it unloads, and a class left pointing at the old window
// procedure would crash the next copy of the DLL that the program loads.
class WindowClass {
  public:
    WindowClass() : instance_(ThisModule()) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WindowProc;
        wc.hInstance = instance_;
        wc.lpszClassName = kClassName;
        if (!RegisterClassExW(&wc) && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
            UnregisterClassW(kClassName, instance_);
            RegisterClassExW(&wc);
        }
    }
    ~WindowClass() { UnregisterClassW(kClassName, instance_); }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    HINSTANCE instance() const { return instance_; }

  private:
    HINSTANCE instance_;
};

HINSTANCE RegisteredClassInstance() {
    static const WindowClass windowClass;
    return windowClass.instance();
}

}  // namespace

bool NotifyWindow::NeedsWindowFunctions() {
    return false;
}

// The system's own window, which any module posts to with PostMessage.
NotifyWindow::NotifyWindow(Handler handler, const WindowFunctions*) : handler_(std::move(handler)) {
    const HINSTANCE hinst = RegisteredClassInstance();
    const HWND hwnd =
        CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, hinst, this);
    handle_ = reinterpret_cast<uintptr_t>(hwnd);
}

NotifyWindow::~NotifyWindow() {
    if (handle_) DestroyWindow(reinterpret_cast<HWND>(handle_));
}

void NotifyWindow::DispatchPending() {}

void NotifyWindow::DispatchFor(uint32_t waitMs) {
    if (!handle_) return;
    // Messages that other threads send to the window are delivered inside PeekMessage; posted
    // ones are taken for this window only, the thread's other windows being the host's.
    MsgWaitForMultipleObjectsEx(0, nullptr, waitMs, QS_SENDMESSAGE | QS_POSTMESSAGE, 0);
    MSG msg;
    while (PeekMessageW(&msg, reinterpret_cast<HWND>(handle_), 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
    }
}

}  // namespace platform
