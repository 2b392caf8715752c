// Helpers for the tests of discovery, presence checks and terminal configuration: a window of
// the test's thread that records what the library reports to it, scripted scales on real UDP
// sockets, and the library log read back (nettest::LogCapture).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network_test_support.h"
#include "platform/sockets.h"
#include "test_window.h"
#include "udp_scripted_scale.h"

namespace disctest {

using nettest::Clock;
using nettest::MillisecondsSince;

// How much earlier than asked a deadline of the library may pass by the test's clock: the
// system's tick count has a coarser grain than the test's clock (about 16 ms on Windows), and
// a peer's thread that stamps a datagram late on a busy machine (under Wine each wait is a
// round trip to its server) shortens the gap to the next one by as much. Every case's gaps
// stay well apart from those a wrong schedule would give (650 ms polls against 550 ms reads).
inline constexpr long long kClockSlackMs = 60;

// Message numbers of the tests' windows: above the system's own.
inline constexpr uint32_t kSearchMessage = 0x0400 + 77;
inline constexpr uint32_t kOtherSearchMessage = 0x0400 + 78;
inline constexpr uint32_t kConfigMessage = 0x0400 + 90;

using Identity = std::array<uint8_t, 26>;
Identity IdentityOf(const std::string& bytes);  // padded with zeros, cut at 26
std::string IdentityText(const Identity& identity);

// One message as it reached a window. For a search message with wParam 1 the record it pointed
// to is copied while the message is handled, which is the only time it is valid.
struct Received {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    long long atMs = 0;  // since the window was made
    bool hasReport = false;
    std::optional<std::string> address;  // nullopt for a null address
    Identity identity{};
};

// A window of the calling thread: a Win32 window on Windows, one of the library's own message
// windows elsewhere. Messages to it are handled only while the test pumps.
//
// Thread-safety: made, pumped and destroyed on one thread.
class TestWindow {
  public:
    // `reportMessages`: the numbers whose wParam 1 carries a DEVICE_REPORT*.
    explicit TestWindow(std::vector<uint32_t> reportMessages = {kSearchMessage,
                                                                kOtherSearchMessage});
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    uintptr_t Handle() const { return handle_; }
    // Handles messages until `done` holds or `ms` passed; whether it held.
    bool PumpUntil(const std::function<bool()>& done, uint32_t ms) {
        return window_.PumpUntil(done, ms);
    }
    // Handles messages for `ms`.
    void PumpFor(uint32_t ms) { window_.PumpFor(ms); }
    // Pumps until a message `message` with wParam 0 came (a search's end); whether it did.
    bool PumpUntilEnd(uint32_t message, uint32_t ms);
    void Destroy() { window_.Destroy(); }

    const std::vector<Received>& got() const { return got_; }
    std::vector<Received> Of(uint32_t message) const;

  private:
    // Called on the window's thread for each message.
    void Record(const zeltest::WindowMessage& message);

    std::vector<uint32_t> reportMessages_;
    std::vector<Received> got_;
    zeltest::TestWindow window_;
    uintptr_t handle_ = 0;
};

// The same frame with the last CRC bit flipped.
std::string Corrupt(const std::string& frame);

// Waits until the library's discovery and configuration threads are all gone.
bool WaitForNoThreads(uint32_t ms);

// The log entries the protocol routines wrote, without those of the ports and the subnet
// choice (theirs are tested with the ports).
std::vector<std::string> ProtocolEntries(const nettest::LogCapture& log);
// How many entries begin with `prefix`.
size_t CountBeginning(const std::vector<std::string>& entries, const std::string& prefix);

// A text entry with a dump, as the library writes it.
std::string WithDump(const std::string& text, const std::string& dump);

// Sends `frame` to `target` every `everyMs` from a socket of its own until it ends: a peer
// that keeps a reader busy with frames it ignores.
//
// Thread-safety: made and ended by one thread; its own thread alone uses the socket.
class Chatter {
  public:
    Chatter(const platform::net::Ipv4Endpoint& target, std::string frame, uint32_t everyMs);
    ~Chatter();
    Chatter(const Chatter&) = delete;
    Chatter& operator=(const Chatter&) = delete;

  private:
    platform::net::Socket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace disctest
