// The simulator: its scales with their services, the start-up lines, the dumps and the
// control commands. main() drives it from the command line and standard input; tests drive it
// in-process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "options.h"
#include "runtime.h"
#include "scale.h"
#include "serial_service.h"
#include "tcp_service.h"
#include "udp_service.h"

namespace scalesim {

class Simulator {
  public:
    explicit Simulator(Options options);
    ~Simulator() { Stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens every service of every scale and starts serving; false with the reason when one
    // cannot open (then nothing is served).
    bool Start(std::string* error);
    // Ends every service; returns when their threads have ended. Idempotent.
    void Stop();

    size_t ScaleCount() const { return units_.size(); }
    Scale& scale(size_t n) { return *units_.at(n)->scale; }
    std::optional<uint16_t> TcpPort(size_t n) const;
    std::optional<uint16_t> UdpPort(size_t n) const;
    std::optional<std::string> SerialPath(size_t n) const;

    // {"event":"scale",...} per scale, then {"event":"ready",...}.
    std::vector<std::string> StartupLines() const;

    // {"scales":[dump of each scale]}, or of the one scale named.
    tooljson::Value Dump(std::optional<size_t> scale = std::nullopt) const;

    // Runs one control line; returns the line to print (no newline; empty for none) and sets
    // `quit` when the simulator is to end.
    std::string Execute(const std::string& line, bool& quit);

    // The dump with "event" first, as a line: "dump" on request, "exit" at the end.
    std::string DumpLine(const char* event, std::optional<size_t> scale = std::nullopt) const;

    // Writes the whole dump to a file; false with the reason.
    bool WriteDump(const std::string& path, std::string* error) const;

    Log& log() { return log_; }

  private:
    struct Unit {
        // The services go first when a unit ends, while the scale they use is still there.
        std::unique_ptr<Scale> scale;
        std::unique_ptr<TcpService> tcp;
        std::unique_ptr<UdpService> udp;
        std::unique_ptr<SerialService> serial;
        ~Unit();
    };

    bool OpenNetwork(Unit& unit, const ScaleConfig& config, std::string* error);
    std::optional<std::vector<size_t>> SelectScales(const std::string& word) const;

    // Windows Sockets are started for as long as a simulator lives.
    platform::net::SocketLibrary sockets_;
    Options options_;
    Log log_;
    std::vector<std::unique_ptr<Unit>> units_;
    bool started_ = false;
};

}  // namespace scalesim
