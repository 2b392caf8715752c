/*
 * Runs the notification window on functions the caller supplies: create receives this object as
 * context, and messages come back through SuppliedWindowProc into Deliver.
 */
#include "platform/notify_window.h"

namespace platform {
namespace {

intptr_t SuppliedWindowProc(void* context, uintptr_t, uint32_t message, uintptr_t wParam,
                            intptr_t lParam) {
    static_cast<NotifyWindow*>(context)->Deliver(message, wParam, lParam);
    return 0;
}

}  // namespace

bool NotifyWindow::NeedsWindowFunctions() {
    return true;
}

NotifyWindow::NotifyWindow(Handler handler, const WindowFunctions* functions)
    : handler_(std::move(handler)) {
    if (!functions || !functions->Complete()) return;
    functions_ = *functions;
    // The raw pointer is handed out here, so the object must stay at this address until destroy.
    handle_ = functions_.create(&SuppliedWindowProc, this);
}

NotifyWindow::~NotifyWindow() {
    if (handle_) functions_.destroy(handle_);
}

void NotifyWindow::DispatchPending() {
    // A wait of 0, where DispatchFor passes the caller's.
    if (handle_) functions_.dispatch(handle_, 0);
}

void NotifyWindow::DispatchFor(uint32_t waitMs) {
    if (handle_) functions_.dispatch(handle_, waitMs);
}

}  // namespace platform
