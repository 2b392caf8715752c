// A scale's TCP service: listens, serves each connection on a thread of its own, hands what
// arrives to the scale and sends its answers back. Carries the close-after fault.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sockets.h"
#include "runtime.h"
#include "scale.h"

namespace scalesim {

class TcpService {
  public:
    TcpService(Scale& scale, Log& log) : scale_(scale), log_(log) {}
    ~TcpService() { Stop(); }
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    // Binds and listens on address:port (0: a free port); false with the reason.
    bool Listen(const std::string& address, uint16_t port, std::string* error);
    uint16_t port() const { return port_; }

    void Start();
    // Tells the threads to end, without waiting for them.
    void RequestStop() { stop_.Request(); }
    // Ends the listener and every connection; returns when their threads have ended.
    void Stop();

  private:
    struct Connection {
        std::atomic<bool> done{false};
        std::thread thread;
    };

    void AcceptLoop();
    void Serve(platform::net::Socket socket, platform::net::Ipv4Endpoint peer);
    void ReapFinished(bool all);

    Scale& scale_;
    Log& log_;
    StopFlag stop_;
    platform::net::Socket listener_;
    uint16_t port_ = 0;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace scalesim
