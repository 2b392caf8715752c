// Where the scale is: HOST[:PORT] on the network, or a serial port (--serial COMn|DEVICE[:BAUD]),
// and the library's connection strings for it.
#pragma once

#include <cstdint>
#include <string>

#include "arguments.h"

namespace tavrixscale {

// The scales' port for TCP and for UDP, as the add-in's settings have it by default.
inline constexpr uint16_t kDefaultPort = 5001;
inline constexpr uint32_t kDefaultBaud = 57600;

struct Target {
    bool serial = false;
    std::string host;  // network
    uint16_t port = kDefaultPort;
    std::string portName;  // serial: "COM3"
    uint32_t baud = kDefaultBaud;
    // "127.0.0.1:5001", "COM3 (/dev/ttyUSB0) at 57600 baud"
    std::string description;
};

// The target of the parsed command line. Throws UsageError for a malformed one and Failure for
// a serial device that is not one of this machine's ports.
Target ParseTarget(const Arguments& arguments);

// Connection type and settings, in the library's 8-bit texts.
struct Connection {
    std::string type;
    std::string settings;
};

// For a device session: "LAN:TCP" / "CONNECT:host:port", or "SERIAL" / "COM3:57600,N,8,1".
Connection DeviceConnection(const Target& target);
// For one-shot exchanges (presence, terminal configuration): "LAN:UDP" / "TO:host:port", or the
// serial port as above.
Connection ExchangeConnection(const Target& target);

}  // namespace tavrixscale
