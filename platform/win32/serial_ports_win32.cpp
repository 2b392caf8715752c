#include "platform/registry.h"
#include "platform/serial_ports.h"
#include "platform/unicode.h"

namespace platform {

std::vector<SerialPort> ListSerialPorts() {
    std::vector<SerialPort> ports;
    const auto key =
        RegistryKey::Open(RegistryRoot::LocalMachine, u"HARDWARE\\DEVICEMAP\\SERIALCOMM");
    if (!key) return ports;
    for (const auto& v : key->Values()) {
        if (v.kind != RegistryValue::Kind::Text || v.text.empty()) continue;
        // The \\.\ prefix reaches COM10 and above too, which a bare name does not.
        ports.push_back(SerialPort{v.text, "\\\\.\\" + ToUtf8(v.text)});
    }
    return ports;
}

}  // namespace platform
