#include "platform/notify_window.h"

namespace platform {

// No window system to serve here: the handle stays 0 and Deliver() is fed by whoever has
// messages to give.
NotifyWindow::NotifyWindow(Handler handler) : handler_(std::move(handler)) {}

NotifyWindow::~NotifyWindow() = default;

}  // namespace platform
