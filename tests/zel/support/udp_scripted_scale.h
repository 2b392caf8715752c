// A scale on real UDP sockets that answers by script, for the tests of discovery, presence
// checks and terminal configuration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network_test_support.h"
#include "platform/sockets.h"

namespace disctest {

using nettest::Clock;

// A datagram a scripted peer received.
struct Request {
    std::string bytes;
    long long atMs = 0;  // since the peer started
    platform::net::Ipv4Endpoint sender;
    // The frame's command when the datagram is exactly one valid frame.
    std::optional<uint8_t> command;
    std::string data;
};

// What a scripted peer sends back for a datagram: bytes, from its listening socket (`via`
// npos) or from one of its reply sockets, after an optional pause.
struct Reply {
    std::string bytes;
    size_t via = static_cast<size_t>(-1);
    uint32_t delayMs = 0;
};

// A scale on real UDP sockets, answering by script. It listens on `listen` (0.0.0.0 and a fixed
// port for broadcasts, then with SO_REUSEADDR) and may answer from sockets bound to other
// addresses, so that each answer names its own scale.
//
// Thread-safety: the script runs on the peer's thread (the n-th datagram, from 0); every member
// may be called from any thread.
class ScriptedScale {
  public:
    using Script = std::function<std::vector<Reply>(const Request& request, size_t n)>;

    explicit ScriptedScale(Script script, const char* listen = "127.0.0.1", uint16_t port = 0,
                           std::vector<std::string> replyFrom = {});
    ~ScriptedScale();
    ScriptedScale(const ScriptedScale&) = delete;
    ScriptedScale& operator=(const ScriptedScale&) = delete;

    bool valid() const { return valid_; }
    uint16_t port() const { return port_; }
    // "TO:127.0.0.1:<port>".
    std::string ToSettings() const;
    std::vector<Request> Requests() const;
    size_t CountOf(uint8_t command) const;
    void Stop();

  private:
    void Loop();

    Script script_;
    platform::net::Socket socket_;
    std::vector<platform::net::Socket> repliers_;
    uint16_t port_ = 0;
    bool valid_ = false;
    Clock::time_point start_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Scripts.
// Every CMD_UDP_POLL answered with CMD_UDP_RES_ID carrying `identity`.
ScriptedScale::Script AnswerPolls(const std::string& identity);
// Nothing answered.
ScriptedScale::Script Silent();

// A frame built by the library's own routine.
std::string Frame(uint8_t command, const std::string& data = {});

}  // namespace disctest
