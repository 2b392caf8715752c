// The scale library's frame routines as a known::Codec, to hold them to the same known answers
// as the simulator's.
#include "known_answers.h"
#include "protocol/crc.h"
#include "protocol/frame.h"

namespace known {
namespace {

Bytes Build(uint8_t command, const Bytes& data) {
    Bytes out(data.size() + kFrameOverhead);
    const uint16_t n = BuildFrame(command, data.data(), static_cast<uint16_t>(data.size()),
                                  out.data(), static_cast<uint32_t>(out.size()));
    out.resize(n);
    return out;
}

std::optional<Decoded> Check(const Bytes& bytes) {
    uint8_t command = 0;
    uint16_t length = 0;
    int32_t ok = 0;
    const uint8_t* data =
        ParseFrame(bytes.data(), static_cast<uint16_t>(bytes.size()), &command, &length, &ok);
    // The data begins right after the command code, whatever else the read held.
    if (ok != 1 || data != bytes.data() + kFrameDataOffset || length == 0) return std::nullopt;
    return Decoded{command, Bytes(data, data + (length - 1))};
}

Bytes FirstFrame(const Bytes& stream) {
    Bytes work = stream;
    uint32_t count = static_cast<uint32_t>(work.size());
    if (CheckFrame(work.data(), &count) != 1) return {};
    const size_t size = size_t{work[3]} + (size_t{work[4]} << 8) + kFrameOverhead - 1;
    return Bytes(work.begin(), work.begin() + long(size));
}

uint16_t Crc(const Bytes& bytes) {
    return CalcCRC(0, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

}  // namespace

Codec LibraryCodec() {
    return {"library", &Build, &Check, &FirstFrame, &Crc};
}

}  // namespace known
