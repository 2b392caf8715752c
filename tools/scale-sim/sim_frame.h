// The frame, the scale protocol's unit on every line, as the simulated scale writes and checks
// it:
//
//   F8 55 CE | L (16-bit LE) | command | N data bytes | CRC (16-bit LE)
//
// L = N + 1 counts the command byte and the data; the CRC (FrameCrc) covers those same L bytes,
// neither the signature nor the length. A frame is N + 8 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"

namespace scalesim {

inline constexpr uint8_t kFrameSignature[3] = {0xF8, 0x55, 0xCE};
inline constexpr size_t kFrameLengthOffset = 3;
inline constexpr size_t kFrameCommandOffset = 5;
inline constexpr size_t kFrameDataOffset = 6;
// Signature, length, command code and CRC: a frame's size beyond its data.
inline constexpr size_t kFrameOverhead = 8;
// The largest frame: its size, like its length field, fits 16 bits (a scale's peer counts a
// read in 16 bits).
inline constexpr size_t kMaxFrameSize = 0xFFFF;

// The whole frame of `command` with `data`; empty when it would exceed kMaxFrameSize.
Bytes MakeFrame(uint8_t command, const Bytes& data);

// Whether frame[pos..size) begins with the signature.
bool FrameSignatureAt(const uint8_t* bytes, size_t size, size_t pos);

// The size, L + 7, that the length field of the frame at `frame` claims (its first five bytes
// must be there).
size_t ClaimedFrameSize(const uint8_t* frame);

struct CheckedFrame {
    uint8_t command = 0;
    Bytes data;
};

// The command and data of frame[0..size) when those bytes are exactly one frame: signature,
// a length field that counts them all, and a matching CRC. nullopt otherwise.
std::optional<CheckedFrame> CheckFrameBytes(const uint8_t* frame, size_t size);
inline std::optional<CheckedFrame> CheckFrameBytes(const Bytes& frame) {
    return CheckFrameBytes(frame.data(), frame.size());
}

}  // namespace scalesim
