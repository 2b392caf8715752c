// A hidden window that receives posted messages on the thread that made it.
// Windows: a message-only window served by the thread's message loop. Elsewhere there is no such
// window yet (Handle() is 0); the scale library's own message windows take this place later.
//
// Thread-safety: made, used and destroyed on one thread; the handler runs on that thread.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class NotifyWindow {
public:
    // Called for every message that reaches the window; returns false to leave the message to
    // the window's default handling.
    using Handler = std::function<bool(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    explicit NotifyWindow(Handler handler);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    // The window's handle as the scale library takes it, or 0 when there is none.
    uintptr_t Handle() const { return handle_; }

    // Called by the platform layer's window procedure.
    bool Deliver(uint32_t message, uintptr_t wParam, intptr_t lParam);

private:
    Handler handler_;
    uintptr_t handle_ = 0;
};

}  // namespace platform
