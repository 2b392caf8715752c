// A scale played from a script for the tests of the file-transfer commands: a TCP listener on
// loopback whose thread takes one connection, reads each request frame whole and answers it as
// the script says, piece by piece with pauses. Requests beyond the script meet silence. The
// library log is captured into a file of a temporary directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "log_capture.h"
#include "platform/sockets.h"

namespace transfertest {

using frametest::Bytes;

// Bytes the scale writes at once, after a pause.
struct Piece {
    Bytes bytes;
    uint32_t pauseBeforeMs = 0;
};

// What the scale does on one request: nothing (no pieces), its pieces in order, or a reset of
// the connection.
struct Reply {
    std::vector<Piece> pieces;
    bool reset = false;
};

inline Reply Silence() {
    return Reply{};
}
inline Reply Send(Bytes bytes, uint32_t pauseBeforeMs = 0) {
    return Reply{{Piece{std::move(bytes), pauseBeforeMs}}, false};
}
inline Reply ResetConnection() {
    return Reply{{}, true};
}

class ScriptedScale {
  public:
    explicit ScriptedScale(std::vector<Reply> script);
    ~ScriptedScale();
    ScriptedScale(const ScriptedScale&) = delete;
    ScriptedScale& operator=(const ScriptedScale&) = delete;

    uint16_t port() const { return port_; }
    // "CONNECT:127.0.0.1:<port>".
    std::string ConnectSettings() const;

    // Waits (bounded) until the scale's thread ended: the library closed the connection and
    // every request it sent was read, or no connection came. Then the requests are final.
    void Finish();
    // The request frames read so far, in order.
    std::vector<Bytes> Requests() const;

  private:
    void Serve();
    bool ReadFrame(platform::net::Socket& socket, Bytes& frame);
    bool Answer(platform::net::Socket& socket, const Reply& reply);

    platform::net::SocketLibrary sockets_;
    platform::net::Socket listener_;
    uint16_t port_ = 0;
    std::vector<Reply> script_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finishing_{false};
    mutable std::mutex lock_;
    std::vector<Bytes> requests_;
    Bytes pending_;  // received bytes not yet part of a whole request
    std::thread thread_;
};

using zeltest::LogCapture;

// A log entry as WriteLibLog writes it (without the time stamp).
std::string Entry(const std::string& text);
std::string Entry(const std::string& text, const Bytes& dump);

// A frame built by the library's own frame routine.
Bytes Frame(uint8_t command, const Bytes& data);

}  // namespace transfertest
