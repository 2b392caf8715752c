/*
 * Routes window messages to handlers by number and lets a caller wait for their effect. Handlers
 * run inside Pump, on the waiting thread, so a condition they change is seen at WaitUntil's next
 * check.
 */
#include "message_window.h"

#include "errors.h"
#include "platform/clock.h"

namespace tavrixscale {

MessageWindow::MessageWindow(const platform::WindowFunctions& functions) : functions_(functions) {
    window_ = std::make_unique<platform::NotifyWindow>(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            const auto found = handlers_.find(message);
            // False tells the window that the message was not handled here.
            if (found == handlers_.end() || !found->second) return false;
            found->second(wParam, lParam);
            return true;
        },
        &functions_);
    if (window_->Handle() == 0) throw Failure("no window for the library's messages");
}

MessageWindow::~MessageWindow() = default;

void MessageWindow::OnMessage(uint32_t message, Handler handler) {
    handlers_[message] = std::move(handler);
}

bool MessageWindow::WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const uint32_t start = platform::TickCount();
    while (!done()) {
        // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is still 32
        // ms.
        const uint32_t spent = platform::TickCount() - start;
        if (spent >= timeoutMs) return false;
        // Short slices, so that `done` is looked at again soon after a message changed it.
        const uint32_t left = timeoutMs - spent;
        Pump(left < 50 ? left : 50);
    }
    return true;
}

}  // namespace tavrixscale
