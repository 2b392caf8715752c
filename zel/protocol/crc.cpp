#include "protocol/crc.h"

namespace {

constexpr uint16_t kPolynomial = 0x1021;

// Entry v of the usual most-significant-bit-first table of the polynomial.
constexpr uint16_t TableEntry(uint8_t v) {
    uint16_t value = static_cast<uint16_t>(v << 8);
    for (int step = 0; step < 8; ++step) {
        const bool carry = (value & 0x8000) != 0;
        value = static_cast<uint16_t>(value << 1);
        if (carry) value ^= kPolynomial;
    }
    return value;
}

// Made once, by the compiler: every byte of every frame looks its entry up.
struct Table {
    uint16_t entry[256];
    constexpr Table() : entry() {
        for (int v = 0; v < 256; ++v) entry[v] = TableEntry(static_cast<uint8_t>(v));
    }
};
constexpr Table kTable;

}  // namespace

uint16_t CalcCRC(uint16_t initial, const void* bytes, uint16_t count) {
    if (bytes == nullptr) return initial;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t r = initial;
    for (uint16_t i = 0; i < count; ++i) {
        r = static_cast<uint16_t>((r << 8) | p[i]) ^ kTable.entry[r >> 8];
    }
    return r;
}
