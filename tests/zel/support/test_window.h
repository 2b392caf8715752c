// A window of the test's thread that records what reaches it: a Win32 window on Windows, one of
// the scale library's own message windows elsewhere (through the library's functions the test
// passes). Messages are handled only while the test pumps or dispatches.
//
// Thread-safety: made, pumped and destroyed on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/notify_window.h"
#include "timing.h"

namespace zeltest {

// One message as it reached the window.
struct WindowMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    long long atMs = 0;  // since the window was made
};

class TestWindow {
  public:
    // Called for each message while it is handled, when what it points to is still valid.
    using Hook = std::function<void(const WindowMessage&)>;

    // `library`: the scale library's message windows, used where the system has none.
    explicit TestWindow(const platform::WindowFunctions* library, Hook hook = {});
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // 0 when the window could not be made or is destroyed.
    uintptr_t Handle() const { return window_ ? window_->Handle() : 0; }
    // Handles messages until `done` holds or `ms` passed; whether it held.
    bool PumpUntil(const std::function<bool()>& done, uint32_t ms);
    // Handles messages for `ms`.
    void PumpFor(uint32_t ms);
    // Handles what has arrived, without waiting.
    void Dispatch();
    void Destroy();

    const std::vector<WindowMessage>& got() const { return got_; }
    std::vector<WindowMessage> Of(uint32_t message) const;

  private:
    Clock::time_point start_;
    Hook hook_;
    std::vector<WindowMessage> got_;
    platform::WindowFunctions library_;
    std::unique_ptr<platform::NotifyWindow> window_;
};

}  // namespace zeltest
