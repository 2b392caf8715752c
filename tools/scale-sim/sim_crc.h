// The 16-bit CRC at the end of every frame, as the simulated scale computes it: polynomial
// 0x1021, most significant bit first, register starting at 0, no final XOR, and each byte
// shifted into the register's low end. That last point sets it apart from CRC-16/XMODEM, whose
// message is followed by sixteen zero bits: "123456789" gives 0xBEEF here, 0x31C3 there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scalesim {

// The CRC of bytes[0..count); 0 for no bytes.
uint16_t FrameCrc(const uint8_t* bytes, size_t count);

}  // namespace scalesim
