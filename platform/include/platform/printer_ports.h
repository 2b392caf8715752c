// The ports a printer can be attached to, by the names the system gives them ("COM1", "LPT1",
// "FILE:", ...), as 8-bit texts in the ANSI code page.
// Windows: the local print spooler's port list (EnumPortsA, level 1), in the spooler's order;
// programs that use it link winspool.
// Elsewhere: the serial ports of serial_ports.h by their COM names, then "LPTn" for each
// parallel port device /dev/parportN present (N + 1 = n), in device order.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> ListPrinterPorts();

}  // namespace platform
