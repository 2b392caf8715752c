#include <windows.h>
#include <winspool.h>

#include <vector>

#include "platform/printer_ports.h"

namespace platform {

std::vector<std::string> ListPrinterPorts() {
    std::vector<std::string> names;
    DWORD needed = 0, returned = 0;
    EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
    // A port added between asking for the size and filling the buffer makes the buffer short;
    // the size is then asked again, a few times at most.
    for (int attempt = 0; attempt < 3 && needed > 0; ++attempt) {
        // PORT_INFO_1A records with their texts behind them; aligned for the records' pointers.
        std::vector<PORT_INFO_1A> buffer((needed + sizeof(PORT_INFO_1A) - 1) /
                                         sizeof(PORT_INFO_1A));
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(PORT_INFO_1A));
        returned = 0;
        if (EnumPortsA(nullptr, 1, reinterpret_cast<BYTE*>(buffer.data()), size, &needed,
                       &returned)) {
            for (DWORD i = 0; i < returned && i < buffer.size(); ++i) {
                if (buffer[i].pName) names.emplace_back(buffer[i].pName);
            }
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return names;
}

}  // namespace platform
