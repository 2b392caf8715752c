// Linux reports both figures in /proc/self/status; other POSIX systems without /proc get none.
#include <fstream>
#include <sstream>
#include <string>

#include "platform_testing/process_memory.h"

namespace platform {

std::optional<ProcessMemory> QueryProcessMemory() {
    std::ifstream status("/proc/self/status");
    if (!status) return std::nullopt;
    ProcessMemory memory;
    bool haveResident = false, havePeak = false;
    std::string line;
    while (std::getline(status, line)) {
        const bool resident = line.starts_with("VmRSS:");
        const bool peak = line.starts_with("VmHWM:");
        if (!resident && !peak) continue;
        std::istringstream fields(line.substr(6));
        uint64_t kib = 0;
        if (!(fields >> kib)) return std::nullopt;
        (resident ? memory.resident : memory.peakResident) = kib * 1024;
        (resident ? haveResident : havePeak) = true;
    }
    if (!haveResident || !havePeak) return std::nullopt;
    return memory;
}

bool ResetPeakResident() {
    // "5" resets the peak resident size to the current one (Linux 4.0 and later).
    std::ofstream clear("/proc/self/clear_refs");
    if (!clear) return false;
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace platform
