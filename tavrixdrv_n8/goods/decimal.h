// Numbers as the driver writes them into texts and log lines.
#pragma once

#include <cstdint>
#include <string>

inline std::u16string Decimal(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}
