// A scale's UDP service: each datagram is cut into frames and answered to its sender.
#pragma once

#include <string>
#include <thread>

#include "platform/sockets.h"
#include "runtime.h"
#include "scale.h"

namespace scalesim {

class UdpService {
  public:
    UdpService(Scale& scale, Log& log) : scale_(scale), log_(log) {}
    ~UdpService() { Stop(); }
    UdpService(const UdpService&) = delete;
    UdpService& operator=(const UdpService&) = delete;

    // Binds address:port (0: a free port); false with the reason.
    bool Bind(const std::string& address, uint16_t port, std::string* error);
    uint16_t port() const { return port_; }

    void Start();
    // Tells the threads to end, without waiting for them.
    void RequestStop() { stop_.Request(); }
    void Stop();

  private:
    void Loop();

    Scale& scale_;
    Log& log_;
    StopFlag stop_;
    platform::net::Socket socket_;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace scalesim
