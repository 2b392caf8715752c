// The 16-bit CRC that protects every frame: polynomial 0x1021, most significant bit first,
// register starting at the caller's value, each byte shifted into the register's low end (so,
// unlike CRC-16/XMODEM, the message is not augmented by sixteen zero bits), no final XOR.
//
// Thread-safety: holds no state; any thread may call it.
#pragma once

#include <cstdint>

// The register after shifting in `count` bytes, starting from `initial` (the library passes 0).
// A CRC over a + b equals CalcCRC(CalcCRC(initial, a), b). With count 0, or with null bytes,
// nothing is read and the result is `initial`.
uint16_t CalcCRC(uint16_t initial, const void* bytes, uint16_t count);
