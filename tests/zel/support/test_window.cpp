/*
 * Records what a notify window's callback delivers. Each message from 0x400 up is stored with its
 * age since construction, then handed to the test's hook. Callbacks run only while a pump or
 * dispatch call drives them: through the system's message queue on Windows, through the library's
 * dispatch function elsewhere.
 */
#include "test_window.h"

#include "platform/clock.h"
#include "test_support.h"

namespace zeltest {

TestWindow::TestWindow(const platform::WindowFunctions* library, Hook hook)
    : start_(Clock::now()), hook_(std::move(hook)) {
    if (library) library_ = *library;
    // The window gets the address of library_, which therefore has to outlive it; the member order
    // in the class ensures that.
    window_ = std::make_unique<platform::NotifyWindow>(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            if (message < 0x400) return false;  // the system's own messages
            got_.push_back(WindowMessage{message, wParam, lParam, MillisecondsSince(start_)});
            if (hook_) hook_(got_.back());
            return true;
        },
        &library_);
}

TestWindow::~TestWindow() {
    Destroy();
}

bool TestWindow::PumpUntil(const std::function<bool()>& done, uint32_t ms) {
    const auto start = Clock::now();
    for (;;) {
        // Tested before the deadline, so even `ms` 0 checks once.
        if (done()) return true;
        if (MillisecondsSince(start) >= ms) return false;
#ifdef _WIN32
        if (testsupport::PumpMessages() == 0) platform::SleepMs(1);
#else
        if (Handle() != 0) {
            library_.dispatch(Handle(), 5);
        } else {
            platform::SleepMs(5);
        }
#endif
    }
}

void TestWindow::PumpFor(uint32_t ms) {
    PumpUntil([] { return false; }, ms);
}

void TestWindow::Dispatch() {
#ifdef _WIN32
    testsupport::PumpMessages();
#else
    if (window_) window_->DispatchPending();
#endif
}

void TestWindow::Destroy() {
    window_.reset();
}

std::vector<WindowMessage> TestWindow::Of(uint32_t message) const {
    std::vector<WindowMessage> out;
    for (const WindowMessage& m : got_) {
        if (m.message == message) out.push_back(m);
    }
    return out;
}

}  // namespace zeltest
