// Helpers for the simulator's tests: a simulator started in-process from command-line words,
// clients that talk to it over TCP, UDP and its pseudo-terminal, and frames built and read by
// the library's own routines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "json.h"
#include "platform/sockets.h"
#include "platform_testing/pseudo_terminal.h"
#include "simulator.h"

namespace simtest {

using scalesim::Bytes;
using scalesim::ToHex;
using Clock = std::chrono::steady_clock;

// Generous bounds for answers that are expected, and the quiet time that shows that none
// is coming.
inline constexpr uint32_t kAnswerMs = 5000;
inline constexpr uint32_t kQuietMs = 400;

Bytes Hex(std::string_view text);
Bytes Frame(uint8_t command, const Bytes& data = {});
Bytes Le16(uint16_t v);
Bytes Le32(uint32_t v);
Bytes Concat(std::initializer_list<Bytes> parts);
// A CMD_TCP_DFILE chunk header and its bytes.
Bytes Chunk(uint8_t type, uint16_t nums, uint16_t cur, const Bytes& bytes);
// A CMD_TCP_REQ_UFILES request.
Bytes ChunkRequest(uint8_t type, uint16_t nums, uint16_t cur);

struct Parsed {
    uint8_t command = 0;
    Bytes data;
};
// The frame when `bytes` is exactly one valid frame.
std::optional<Parsed> ParseOne(const Bytes& bytes);

// A simulator made from command-line words and started; fails the test when it cannot be.
std::unique_ptr<scalesim::Simulator> StartSimulator(const std::vector<std::string>& args);

// The dump of one scale.
tooljson::Value DumpOf(scalesim::Simulator& sim, size_t scale = 0);
// The "requests" of a scale's dump.
std::vector<tooljson::Value> Requests(scalesim::Simulator& sim, size_t scale = 0);

// A TCP connection to 127.0.0.1:port.
class TcpClient {
  public:
    explicit TcpClient(uint16_t port);
    bool connected() const { return socket_.IsValid(); }
    bool Send(const Bytes& bytes);
    // What one receive brings within `ms`; empty on a timeout; nullopt when the peer closed.
    std::optional<Bytes> ReadOnce(uint32_t ms = kAnswerMs);
    // Bytes until a whole frame is there (CheckFrame), leading noise included; empty when
    // none came within `ms`.
    Bytes ReadFrame(uint32_t ms = kAnswerMs);
    // The next frame, parsed; nullopt when none came or it is not a valid frame.
    std::optional<Parsed> Exchange(const Bytes& request, uint32_t ms = kAnswerMs);
    // True when the peer closes (or resets) the connection within `ms`.
    bool ClosedWithin(uint32_t ms);

  private:
    platform::net::Socket socket_;
    Bytes pending_;
};

// A UDP socket on 127.0.0.1 that talks to the simulator's port.
class UdpClient {
  public:
    explicit UdpClient(uint16_t port);
    bool Send(const Bytes& datagram);
    // The next datagram within `ms`, or nullopt.
    std::optional<Bytes> Receive(uint32_t ms = kAnswerMs);
    std::optional<Parsed> Exchange(const Bytes& request, uint32_t ms = kAnswerMs);
    uint16_t localPort() const;

  private:
    platform::net::Socket socket_;
    platform::net::Ipv4Endpoint target_;
};

// The terminal side of a scale's pseudo-terminal, opened as a serial program opens it.
class SerialClient {
  public:
    explicit SerialClient(const std::string& path);
    bool opened() const { return device_ != nullptr; }
    bool Send(const Bytes& bytes);
    std::optional<Bytes> ReadOnce(uint32_t ms = kAnswerMs);
    Bytes ReadFrame(uint32_t ms = kAnswerMs);
    std::optional<Parsed> Exchange(const Bytes& request, uint32_t ms = kAnswerMs);

  private:
    std::unique_ptr<platform::TerminalDevice> device_;
    Bytes pending_;
};

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace simtest
