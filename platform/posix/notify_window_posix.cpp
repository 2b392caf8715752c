#include "platform/notify_window.h"

namespace platform {
namespace {

intptr_t LibraryProc(void* context, uintptr_t, uint32_t message, uintptr_t wParam,
                     intptr_t lParam) {
    static_cast<NotifyWindow*>(context)->Deliver(message, wParam, lParam);
    return 0;
}

}  // namespace

bool NotifyWindow::NeedsLibraryWindows() {
    return true;
}

NotifyWindow::NotifyWindow(Handler handler, const LibraryWindows* library)
    : handler_(std::move(handler)) {
    if (!library || !library->Complete()) return;
    library_ = *library;
    handle_ = library_.create(&LibraryProc, this);
}

NotifyWindow::~NotifyWindow() {
    if (handle_) library_.destroy(handle_);
}

void NotifyWindow::DispatchPending() {
    if (handle_) library_.dispatch(handle_, 0);
}

}  // namespace platform
