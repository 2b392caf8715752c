// What the services share: the stop signal that ends their threads, the diagnostic log on
// standard error, and sending an answer's pieces with their pauses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "frame_io.h"

namespace scalesim {

// Set once; every wait on it ends at once when it is set.
class StopFlag {
  public:
    void Request();
    bool Requested() const;
    // Waits `milliseconds` unless the stop comes first; true when it came.
    bool WaitFor(uint32_t milliseconds) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool requested_ = false;
};

// Lines on standard error: errors always, the traffic only when verbose.
class Log {
  public:
    explicit Log(bool verbose = false) : verbose_(verbose) {}
    bool verbose() const { return verbose_; }
    void Error(const std::string& text);
    void Trace(const std::string& text);

  private:
    bool verbose_;
    std::mutex mutex_;
};

// Sends each piece after its pause, a repeated one for as long as it says; false when the stop
// came or a send failed.
bool SendPieces(const std::vector<Piece>& pieces, const StopFlag& stop,
                const std::function<bool(const Bytes&)>& send);

// "scale0 tcp 127.0.0.1:5000 <- f855ce...": one line of traffic for the log.
std::string TraceLine(const std::string& scale, const char* via, const std::string& peer,
                      const char* direction, const Bytes& bytes);

}  // namespace scalesim
