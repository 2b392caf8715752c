#include "sim_crc.h"

namespace scalesim {

uint16_t FrameCrc(const uint8_t* bytes, size_t count) {
    constexpr uint16_t kPolynomial = 0x1021;
    uint16_t reg = 0;
    for (size_t i = 0; i < count; ++i) {
        // The byte goes in at the low end while the high byte leaves; the leaving byte's
        // remainder, eight shift steps of it, is folded back in.
        uint16_t fold = static_cast<uint16_t>((reg >> 8) << 8);
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = (fold & 0x8000) != 0;
            fold = static_cast<uint16_t>(fold << 1);
            if (out) fold ^= kPolynomial;
        }
        reg = static_cast<uint16_t>(((reg << 8) | bytes[i]) ^ fold);
    }
    return reg;
}

}  // namespace scalesim
