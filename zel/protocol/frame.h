// The frame, the wire unit of the scale protocol on every transport:
//
//   F8 55 CE | L (16-bit LE) | command | N data bytes | CRC (16-bit LE)
//
// where L = 1 + N counts the command byte and the data, and the CRC is CalcCRC(0, ...) over
// those same L bytes. A frame is N + 8 bytes long. The routines hold no state and take no lock;
// they work on buffers owned by the calling command.
#pragma once

#include <cstdint>

inline constexpr uint8_t kFrameSignature[3] = {0xF8, 0x55, 0xCE};
// Signature, length, command code and CRC: a frame's size beyond its data.
inline constexpr uint32_t kFrameOverhead = 8;
inline constexpr uint32_t kFrameDataOffset = 6;
// The commands' send and receive buffers: the small one for status, reset and discovery, the
// large one for file chunks and terminal configuration. No longer answer can be accepted.
inline constexpr uint32_t kSmallFrameBuffer = 1024;
inline constexpr uint32_t kLargeFrameBuffer = 2048;

// Writes the frame of `command` with `dataLength` bytes of `data` into out[0..outSize) and
// returns its size, dataLength + 8. Returns 0 and writes nothing when out is null, when data is
// null with dataLength above 0, or when the frame does not fit outSize or a 16-bit size.
// `data` may lie inside `out`.
uint16_t BuildFrame(uint8_t command, const void* data, uint16_t dataLength, uint8_t* out,
                    uint32_t outSize);

// The validator that every command passes to ReadFrom (a CALLBACK_CHECK_FUNC; only the serial
// port calls it, after each chunk appended to buffer[0..*count)). Returns 1 when the buffer
// begins with a whole frame, as far as its length field says, else 0. Bytes in front of the
// first signature are dropped (moved out, *count lowered); with no signature the count drops
// to 0, keeping only a trailing F8 or F8 55 that may begin the next frame. Bytes after the
// first frame stay. Reads nothing at or beyond *count; null arguments give 0.
int32_t CheckFrame(uint8_t* buffer, uint32_t* count);

// How many bytes of buffer[0..n) one read's answer is: the first frame alone when another frame
// follows it directly, whole by its length field or cut only by the end of a full buffer
// (n == capacity), as from a scale that sent its answer twice at once; otherwise all n, for
// ParseFrame to judge. Reads nothing at or beyond n.
uint32_t AnswerSize(const uint8_t* buffer, uint32_t n, uint32_t capacity);

// Accepts buffer[0..n) only when it is exactly one frame with a matching CRC: then sets
// *command, *length (the length field L, counting the command byte; the data is L - 1 bytes)
// and *ok = 1, and returns buffer + 6. Otherwise sets *ok = 0, leaves *command and *length as
// they were and returns null. Null out-pointers are skipped.
const uint8_t* ParseFrame(const uint8_t* buffer, uint16_t n, uint8_t* command, uint16_t* length,
                          int32_t* ok);
