#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/printer_naming.h"

namespace platform::printer {
namespace {

constexpr std::string_view kPrefix = "parport";

// The device number of a "parportN" entry, or -1.
int64_t DeviceNumber(std::string_view entry) {
    if (entry.substr(0, kPrefix.size()) != kPrefix) return -1;
    const std::string_view digits = entry.substr(kPrefix.size());
    // Nine digits keep N + 1 within 32 bits; leading zeros would make two names for one port.
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::vector<std::string> NameParallelDevices(const std::vector<std::string>& entries) {
    std::vector<int64_t> numbers;
    for (const auto& e : entries) {
        if (const int64_t n = DeviceNumber(e); n >= 0) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> names;
    names.reserve(numbers.size());
    for (const int64_t n : numbers) names.push_back("LPT" + std::to_string(n + 1));
    return names;
}

}  // namespace platform::printer
