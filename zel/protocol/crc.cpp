#include "protocol/crc.h"

namespace {

constexpr uint16_t kPolynomial = 0x1021;

// Entry v of the usual most-significant-bit-first table of the polynomial, computed per byte
// rather than held in memory: frames are a few kilobytes at most.
uint16_t TableEntry(uint8_t v) {
    uint16_t value = static_cast<uint16_t>(v << 8);
    for (int step = 0; step < 8; ++step) {
        const bool carry = (value & 0x8000) != 0;
        value = static_cast<uint16_t>(value << 1);
        if (carry) value ^= kPolynomial;
    }
    return value;
}

}  // namespace

uint16_t CalcCRC(uint16_t initial, const void* bytes, uint16_t count) {
    if (bytes == nullptr) return initial;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t r = initial;
    for (uint16_t i = 0; i < count; ++i) {
        r = static_cast<uint16_t>((r << 8) | p[i]) ^ TableEntry(static_cast<uint8_t>(r >> 8));
    }
    return r;
}
