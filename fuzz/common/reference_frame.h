// The frame layout and its CRC written a second way, from their definitions, to hold the
// library's routines against: the CRC as CRC-16/XMODEM of all but the last two bytes XOR those
// two read big-endian, and the frame byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fuzz {

inline uint16_t Xmodem(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

inline uint16_t ReferenceCrc(const uint8_t* p, size_t n) {
    if (n == 0) return 0;
    if (n == 1) return p[0];
    return static_cast<uint16_t>(Xmodem(p, n - 2) ^ ((p[n - 2] << 8) | p[n - 1]));
}

inline std::vector<uint8_t> ReferenceFrame(uint8_t command, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame{0xF8, 0x55, 0xCE};
    const size_t length = data.size() + 1;
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(command);
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t crc = ReferenceCrc(frame.data() + 5, length);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// A read accepted as exactly one frame: its command and data.
struct ReferenceParsed {
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

inline std::optional<ReferenceParsed> ReferenceParse(const uint8_t* p, size_t n) {
    if (n < 8) return std::nullopt;
    if (p[0] != 0xF8 || p[1] != 0x55 || p[2] != 0xCE) return std::nullopt;
    const size_t length = p[3] | (p[4] << 8);
    if (length + 7 != n) return std::nullopt;
    if (ReferenceCrc(p + 5, length) != (p[n - 2] | (p[n - 1] << 8))) return std::nullopt;
    return ReferenceParsed{p[5], std::vector<uint8_t>(p + 6, p + n - 2)};
}

}  // namespace fuzz
