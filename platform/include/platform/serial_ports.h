// The serial ports of this machine, named COM1, COM2, ... as the settings page shows them and
// as a connection string names them. The one place that maps a COM name to the device to open.
// Windows: the values under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM in registry order.
// Elsewhere: the same key of the .reg file when present (value name = device path, data = COM
// name); otherwise the devices of /sys/class/tty with real hardware behind them, in sorted
// device order, named COM1, COM2, ...
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SerialPort {
    std::u16string name;  // "COM3"
    std::string device;   // what to open: "\\\\.\\COM3" on Windows, "/dev/ttyS2" elsewhere
};

std::vector<SerialPort> ListSerialPorts();

// The port of that name (compared without regard to case), or nullopt.
std::optional<SerialPort> FindSerialPort(std::u16string_view name);

}  // namespace platform
