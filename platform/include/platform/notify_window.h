// A hidden window that receives posted messages on the thread that made it.
// Windows: a message-only window served by the thread's message loop. Elsewhere the system has
// no window a library could post to; there the window is one of the scale library's own message
// windows (LibraryWindows), and DispatchPending() runs what has arrived for it.
//
// Thread-safety: made, used and destroyed on one thread; the handler runs on that thread.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// A window procedure as the scale library calls it.
using LibraryWindowProc = intptr_t (*)(void* context, uintptr_t window, uint32_t message,
                                       uintptr_t wParam, intptr_t lParam);

// The scale library's message windows, for systems without windows of their own.
struct LibraryWindows {
    // A new window owned by the calling thread; 0 on failure.
    uintptr_t (*create)(LibraryWindowProc proc, void* context) = nullptr;
    void (*destroy)(uintptr_t window) = nullptr;
    // Runs the procedure for what is queued, after waiting up to waitMs for a first message.
    int32_t (*dispatch)(uintptr_t window, uint32_t waitMs) = nullptr;

    bool Complete() const { return create && destroy && dispatch; }
};

class NotifyWindow {
  public:
    // Called for every message that reaches the window; returns false to leave the message to
    // the window's default handling.
    using Handler = std::function<bool(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    // Whether this system needs the scale library's message windows (the system has none).
    static bool NeedsLibraryWindows();

    // `library` is used only where NeedsLibraryWindows(); without a complete one there the
    // window has no handle. It is copied: the functions must outlive the window.
    explicit NotifyWindow(Handler handler, const LibraryWindows* library = nullptr);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    // The window's handle as the scale library takes it, or 0 when there is none.
    uintptr_t Handle() const { return handle_; }

    // Delivers what has arrived for a library window, without waiting. Nothing to do for a
    // system window, which the thread's message loop serves.
    void DispatchPending();

    // Called by the platform layer's window procedure.
    bool Deliver(uint32_t message, uintptr_t wParam, intptr_t lParam);

  private:
    Handler handler_;
    LibraryWindows library_;
    uintptr_t handle_ = 0;
};

}  // namespace platform
