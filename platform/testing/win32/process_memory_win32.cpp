#include <windows.h>
// After windows.h, which psapi.h needs. With _WIN32_WINNT 0x0601 the call is kernel32's
// K32GetProcessMemoryInfo, so no psapi.dll is needed.
#include <psapi.h>

#include "platform_testing/process_memory.h"

namespace platform {

std::optional<ProcessMemory> QueryProcessMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return std::nullopt;
    }
    return ProcessMemory{counters.WorkingSetSize, counters.PeakWorkingSetSize};
}

bool ResetPeakResident() {
    return false;
}

}  // namespace platform
