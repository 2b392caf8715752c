#include "protocol/frame.h"

#include <cstring>

#include "protocol/crc.h"

namespace {

constexpr uint32_t kSignatureSize = sizeof(kFrameSignature);
constexpr uint32_t kLengthOffset = 3;
constexpr uint32_t kCommandOffset = 5;
// Signature, length and CRC: a frame is L + 7 bytes.
constexpr uint32_t kFrameOverLength = kFrameOverhead - 1;
constexpr uint32_t kMaxFrameSize = 0xFFFF;

uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteLe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

bool SignatureAt(const uint8_t* p) {
    return std::memcmp(p, kFrameSignature, kSignatureSize) == 0;
}

// How many of the last bytes of buffer[0..count) are a proper beginning of the signature.
uint32_t SignaturePrefixAtEnd(const uint8_t* buffer, uint32_t count) {
    for (uint32_t keep = kSignatureSize - 1; keep > 0; --keep) {
        if (count >= keep && std::memcmp(buffer + count - keep, kFrameSignature, keep) == 0) {
            return keep;
        }
    }
    return 0;
}

}  // namespace

uint16_t BuildFrame(uint8_t command, const void* data, uint16_t dataLength, uint8_t* out,
                    uint32_t outSize) {
    if (out == nullptr || (data == nullptr && dataLength > 0)) return 0;
    const uint32_t size = dataLength + kFrameOverhead;
    if (size > outSize || size > kMaxFrameSize) return 0;

    // The data first: it may have been prepared inside the output buffer.
    if (dataLength > 0) std::memmove(out + kFrameDataOffset, data, dataLength);
    std::memcpy(out, kFrameSignature, kSignatureSize);
    const auto length = static_cast<uint16_t>(dataLength + 1);
    WriteLe16(out + kLengthOffset, length);
    out[kCommandOffset] = command;
    WriteLe16(out + kFrameDataOffset + dataLength, CalcCRC(0, out + kCommandOffset, length));
    return static_cast<uint16_t>(size);
}

int32_t CheckFrame(uint8_t* buffer, uint32_t* count) {
    if (buffer == nullptr || count == nullptr) return 0;
    uint32_t held = *count;
    if (held < kSignatureSize) return 0;

    uint32_t start = 0;
    while (start + kSignatureSize <= held && !SignatureAt(buffer + start)) ++start;
    if (start + kSignatureSize > held) {
        // Keep a signature cut off by the end of this chunk: on a slow line the frame after
        // some noise arrives a byte or two at a time, and dropping its first bytes would lose
        // the whole frame.
        const uint32_t keep = SignaturePrefixAtEnd(buffer, held);
        std::memmove(buffer, buffer + held - keep, keep);
        *count = keep;
        return 0;
    }
    if (start > 0) {
        std::memmove(buffer, buffer + start, held - start);
        held -= start;
        *count = held;
    }
    if (held < kFrameOverLength) return 0;
    return held >= ReadLe16(buffer + kLengthOffset) + kFrameOverLength ? 1 : 0;
}

uint32_t AnswerSize(const uint8_t* buffer, uint32_t n, uint32_t capacity) {
    if (buffer == nullptr || n < kFrameOverhead || !SignatureAt(buffer)) return n;
    const uint32_t first = ReadLe16(buffer + kLengthOffset) + kFrameOverLength;
    if (first < kFrameOverhead || first + kSignatureSize > n) return n;
    if (!SignatureAt(buffer + first)) return n;
    const uint32_t left = n - first;
    // A full buffer may have cut the copy; anything shorter must hold it whole.
    if (n >= capacity) return first;
    if (left < kFrameOverLength) return n;
    const uint32_t second = ReadLe16(buffer + first + kLengthOffset) + kFrameOverLength;
    return second >= kFrameOverhead && left >= second ? first : n;
}

const uint8_t* ParseFrame(const uint8_t* buffer, uint16_t n, uint8_t* command, uint16_t* length,
                          int32_t* ok) {
    if (ok != nullptr) *ok = 0;
    if (buffer == nullptr || n < kFrameOverhead) return nullptr;
    const uint16_t received = ReadLe16(buffer + kLengthOffset);
    // One read must hold one whole frame and nothing else.
    if (received + kFrameOverLength != n) return nullptr;
    if (!SignatureAt(buffer)) return nullptr;
    if (CalcCRC(0, buffer + kCommandOffset, received) != ReadLe16(buffer + n - 2)) return nullptr;

    if (command != nullptr) *command = buffer[kCommandOffset];
    if (length != nullptr) *length = received;
    if (ok != nullptr) *ok = 1;
    return buffer + kFrameDataOffset;
}
