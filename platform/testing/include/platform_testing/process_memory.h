// How much memory this process holds, for measurements (the benchmarks' peak memory).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct ProcessMemory {
    uint64_t resident = 0;      // bytes in physical memory now
    uint64_t peakResident = 0;  // the most resident since the start, or since ResetPeakResident
};

// nullopt where the system does not tell.
std::optional<ProcessMemory> QueryProcessMemory();

// Starts the peak again from what is resident now, so that one stretch of work can be measured
// on its own; false where the system cannot (Windows keeps one peak for the process's life).
bool ResetPeakResident();

}  // namespace platform
