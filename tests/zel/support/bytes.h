// Byte strings for the scale library's tests: written as hex pairs ("F8 55 CE"), and read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

inline Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0F];
    }
    return out;
}

inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// The bytes as a string, for the tests that compare what came with text.
inline std::string ByteString(const uint8_t* data, size_t count) {
    return std::string(reinterpret_cast<const char*>(data), count);
}

}  // namespace zeltest

// The frame tests' name for these.
namespace frametest = zeltest;
