// The window the library reports to, and the waiting for its messages: the tool's one thread
// waits here while the library's threads work, handling each message as it comes.
//
// Thread-safety: made, used and destroyed on the tool's one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/notify_window.h"

namespace tavrixscale {

// The message numbers the tool gives the library, above the system's own.
inline constexpr uint32_t kConnectMessage = 0x0401;
inline constexpr uint32_t kStatusMessage = 0x0402;
inline constexpr uint32_t kResetMessage = 0x0403;
inline constexpr uint32_t kTransferMessage = 0x0404;
inline constexpr uint32_t kSearchMessage = 0x0405;
inline constexpr uint32_t kConfigMessage = 0x0406;

class MessageWindow {
  public:
    using Handler = std::function<void(uintptr_t wParam, intptr_t lParam)>;

    // `functions`: the library's message windows where the system has none (they must outlive
    // the window). Throws Failure when no window can be made.
    explicit MessageWindow(const platform::WindowFunctions& functions);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    uintptr_t Handle() const { return window_->Handle(); }

    // What runs for a message of that number (replacing an earlier handler); null: nothing.
    void OnMessage(uint32_t message, Handler handler);

    // Handles messages until `done` holds or `timeoutMs` have passed; whether `done` held.
    bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs);

  private:
    // Waits up to `waitMs` for messages and handles what has come (per system).
    void Pump(uint32_t waitMs);

    platform::WindowFunctions functions_;
    std::map<uint32_t, Handler> handlers_;
    std::unique_ptr<platform::NotifyWindow> window_;
};

// A handler for as long as this lives: what it refers to may end with the scope.
class ScopedHandler {
  public:
    ScopedHandler(MessageWindow& window, uint32_t message, MessageWindow::Handler handler)
        : window_(window), message_(message) {
        window_.OnMessage(message_, std::move(handler));
    }
    ~ScopedHandler() { window_.OnMessage(message_, nullptr); }
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;

  private:
    MessageWindow& window_;
    uint32_t message_;
};

}  // namespace tavrixscale
