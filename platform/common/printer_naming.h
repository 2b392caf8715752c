// How parallel port devices found in /dev get their LPT names.
#pragma once

#include <string>
#include <vector>

namespace platform::printer {

// "parportN" entries (N decimal digits, nothing else) become "LPT<N+1>", ordered by N; other
// entries are left out, and so is an N too large to name.
std::vector<std::string> NameParallelDevices(const std::vector<std::string>& entries);

}  // namespace platform::printer
