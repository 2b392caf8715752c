// A hidden window that receives posted messages on the thread that made it.
// Windows: a message-only window served by the thread's message loop. Elsewhere the system has
// no window that another module could post to; there the window is made with window functions
// that the window's user supplies (WindowFunctions, for example those of the module that posts
// to it), and DispatchPending() runs what has arrived for it.
//
// Thread-safety: made, used and destroyed on one thread; the handler runs on that thread.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// A window procedure as supplied window functions call it.
using WindowProc = intptr_t (*)(void* context, uintptr_t window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Message windows supplied by the window's user, for systems without windows of their own.
struct WindowFunctions {
    // A new window owned by the calling thread; 0 on failure.
    uintptr_t (*create)(WindowProc proc, void* context) = nullptr;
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

    // Whether this system needs supplied window functions (the system has no windows).
    static bool NeedsWindowFunctions();

    // `functions` are used only where NeedsWindowFunctions(); without complete ones there the
    // window has no handle. They are copied: the functions must outlive the window.
    explicit NotifyWindow(Handler handler, const WindowFunctions* functions = nullptr);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    // The window's handle, as a module that posts to it takes it, or 0 when there is none.
    uintptr_t Handle() const { return handle_; }

    // Delivers what has arrived for a window of supplied functions, without waiting. Nothing to
    // do for a system window, which the thread's message loop serves.
    void DispatchPending();
    // Waits up to waitMs for something to arrive for the window, then delivers what has, on
    // either kind of window: for a caller that waits inside one call for messages that another
    // thread posts or sends (a sender waits until they are delivered).
    void DispatchFor(uint32_t waitMs);

    // Called by the window's procedure.
    bool Deliver(uint32_t message, uintptr_t wParam, intptr_t lParam);

  private:
    Handler handler_;
    WindowFunctions functions_;
    uintptr_t handle_ = 0;
};

}  // namespace platform
