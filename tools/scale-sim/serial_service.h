// A scale's serial line: a pseudo-terminal whose other side a program opens as its serial
// port. The bytes are a stream, cut into frames as on TCP.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform_testing/pseudo_terminal.h"
#include "runtime.h"
#include "scale.h"

namespace scalesim {

class SerialService {
  public:
    // `baud` > 0 paces the line: a byte takes ten bit times each way, as on a real line.
    SerialService(Scale& scale, Log& log, uint32_t baud = 0)
        : scale_(scale), log_(log), baud_(baud) {}
    ~SerialService() { Stop(); }
    SerialService(const SerialService&) = delete;
    SerialService& operator=(const SerialService&) = delete;

    // Makes the pseudo-terminal and, when `link` is not empty, a symbolic link to it; false
    // with the reason.
    bool Open(const std::string& link, std::string* error);
    // The path a program opens: the terminal's own path.
    const std::string& path() const { return terminal_->DevicePath(); }

    void Start();
    // Tells the threads to end, without waiting for them.
    void RequestStop() { stop_.Request(); }
    void Stop();

  private:
    void Loop();

    Scale& scale_;
    Log& log_;
    uint32_t baud_ = 0;
    StopFlag stop_;
    std::unique_ptr<platform::PseudoTerminal> terminal_;
    std::string link_;
    std::thread thread_;
};

}  // namespace scalesim
