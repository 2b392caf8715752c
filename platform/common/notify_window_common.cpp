#include "platform/notify_window.h"

namespace platform {

bool NotifyWindow::Deliver(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!handler_) return false;
    // The handler promises not to throw; still, nothing may unwind through a window procedure
    // or into the host.
    try {
        return handler_(message, wParam, lParam);
    } catch (...) {
        return false;
    }
}

}  // namespace platform
