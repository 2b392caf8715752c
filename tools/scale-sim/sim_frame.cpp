/*
 * Builds frames and takes them apart around the same layout constants and FrameCrc, so a non-empty
 * result of MakeFrame passes CheckFrameBytes.
 */
#include "sim_frame.h"

#include <cstring>

#include "sim_crc.h"

namespace scalesim {

Bytes MakeFrame(uint8_t command, const Bytes& data) {
    // The limit keeps the data size plus one within the 16-bit length field.
    if (data.size() > kMaxFrameSize - kFrameOverhead) return {};
    Bytes frame(kFrameSignature, kFrameSignature + sizeof kFrameSignature);
    frame.reserve(data.size() + kFrameOverhead);
    AppendLe16(frame, static_cast<uint16_t>(data.size() + 1));
    frame.push_back(command);
    frame.insert(frame.end(), data.begin(), data.end());
    AppendLe16(frame, FrameCrc(frame.data() + kFrameCommandOffset, data.size() + 1));
    return frame;
}

bool FrameSignatureAt(const uint8_t* bytes, size_t size, size_t pos) {
    // pos is compared before the subtraction, which would wrap round for a pos past the end.
    return pos <= size && size - pos >= sizeof kFrameSignature &&
           std::memcmp(bytes + pos, kFrameSignature, sizeof kFrameSignature) == 0;
}

size_t ClaimedFrameSize(const uint8_t* frame) {
    return size_t{ReadLe16(frame + kFrameLengthOffset)} + kFrameOverhead - 1;
}

std::optional<CheckedFrame> CheckFrameBytes(const uint8_t* frame, size_t size) {
    if (size < kFrameOverhead || !FrameSignatureAt(frame, size, 0)) return std::nullopt;
    if (ClaimedFrameSize(frame) != size) return std::nullopt;
    // With two data bytes size is 10 and covered is 3, equal to the length field.
    const size_t covered = size - (kFrameOverhead - 1);  // command and data
    if (FrameCrc(frame + kFrameCommandOffset, covered) != ReadLe16(frame + size - 2)) {
        return std::nullopt;
    }
    CheckedFrame f;
    f.command = frame[kFrameCommandOffset];
    f.data.assign(frame + kFrameDataOffset, frame + size - 2);
    return f;
}

}  // namespace scalesim
