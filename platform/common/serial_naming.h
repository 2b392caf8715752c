// How serial devices found without a registry get their COM names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_ports.h"

namespace platform::serial {

// Plain character order, except that runs of digits compare by value: "ttyS2" < "ttyS10".
bool NaturalLess(std::string_view a, std::string_view b);

// Names tty entries ("ttyS0", "ttyUSB0") COM1, COM2, ... in natural order; device = "/dev/" +
// entry.
std::vector<SerialPort> NameTtyDevices(std::vector<std::string> entries);

}  // namespace platform::serial
