/*
 * Turns the target named on the command line into the library's connection strings. ParseTarget
 * does the deciding and checking: it fills a Target for either a serial port or a network host,
 * and throws before anything is opened. The two functions at the end only format that Target. They
 * differ for a network host, TCP for a device session and UDP for one-shot exchanges, and give the
 * same settings for a serial port.
 */
#include "connection.h"

#include <cctype>
#include <optional>
#include <utility>

#include "errors.h"
#include "platform/serial_ports.h"
#include "platform/unicode.h"
#include "zel_api.h"

namespace tavrixscale {
namespace {

bool IsComName(const std::string& name) {
    // "COM1" is the shortest name that fits, and this check also keeps the loop below within the
    // string.
    if (name.size() < 4) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
    }
    return ParseNumber(name.substr(3), 1, 255).has_value();
}

// "NAME:NUMBER" split where the part after the last colon is a number; else the whole as NAME.
std::pair<std::string, std::optional<std::string>> SplitNumberSuffix(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return {text, std::nullopt};
    // The suffix is not checked here: "host:" yields an empty text rather than nullopt, so the
    // caller's number check decides about it.
    return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

Target ParseTarget(const Arguments& arguments) {
    Target t;
    if (const auto serial = arguments.Value("serial")) {
        t.serial = true;
        const auto [name, baud] = SplitNumberSuffix(*serial);
        if (name.empty()) throw UsageError("--serial needs COMn or a serial device");
        if (baud) {
            const auto n = ParseNumber(*baud, 50, 4000000);
            if (!n) throw UsageError("--serial " + *serial + ": the baud rate is not a number");
            t.baud = static_cast<uint32_t>(*n);
        }
        // Any case is accepted, so "com3:9600" ends as port COM3 at 9600 baud.
        if (IsComName(name)) {
            // The library knows the names in capitals only.
            t.portName = "COM" + name.substr(3);
            t.description = t.portName;
        } else {
            // The library opens ports by their COM names; the device must be one of them.
            for (const platform::SerialPort& p : platform::ListSerialPorts()) {
                if (p.device == name) t.portName = platform::ToUtf8(p.name);
            }
            // An empty portName means that no listed port had exactly this device path.
            if (t.portName.empty()) {
                throw Failure("--serial " + name +
                              ": not a serial port of this machine (none of its COM names is that "
                              "device; see HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM)");
            }
            t.description = t.portName + " (" + name + ")";
        }
        t.description += " at " + std::to_string(t.baud) + " baud";
        return t;
    }
    const std::string& operand = arguments.operands.at(0);
    const auto [host, port] = SplitNumberSuffix(operand);
    if (host.empty()) throw UsageError("'" + operand + "': HOST[:PORT] expected");
    if (port) {
        const auto n = ParseNumber(*port, 1, 65535);
        if (!n) throw UsageError("'" + operand + "': the port is not a number from 1 to 65535");
        // The range check above makes this narrowing lossless; without a suffix the default port
        // stays.
        t.port = static_cast<uint16_t>(*n);
    }
    t.host = host;
    t.description = host + ":" + std::to_string(t.port);
    return t;
}

namespace {

std::string SerialSettings(const Target& t) {
    return ToLibraryText(t.portName + ":" + std::to_string(t.baud) + ",N,8,1");
}

}  // namespace

Connection DeviceConnection(const Target& t) {
    if (t.serial) return {"SERIAL", SerialSettings(t)};
    return {"LAN:TCP", ToLibraryText("CONNECT:" + t.host + ":" + std::to_string(t.port))};
}

Connection ExchangeConnection(const Target& t) {
    if (t.serial) return {"SERIAL", SerialSettings(t)};
    return {"LAN:UDP", ToLibraryText("TO:" + t.host + ":" + std::to_string(t.port))};
}

}  // namespace tavrixscale
