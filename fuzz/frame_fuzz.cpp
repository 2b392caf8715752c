// The frame routines over arbitrary bytes: the CRC against its second definition; a read that
// ParseFrame accepts rebuilds byte for byte from its command and data; CheckFrame, given exactly
// its count of bytes in a buffer of that size, reads nothing beyond them and leaves what its
// contract says; BuildFrame writes its frame and nothing past it, or nothing at all.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "protocol/crc.h"
#include "protocol/frame.h"
#include "reference_frame.h"

namespace {

constexpr const char* kName = "frame";
const uint8_t kSignature[3] = {0xF8, 0x55, 0xCE};

// A heap block of exactly these bytes, so that any access beyond them is the sanitizer's.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(block.get(), data, size);
    return block;
}

void CheckCrc(const uint8_t* data, size_t size) {
    const uint16_t n = static_cast<uint16_t>(size);
    const auto bytes = Exact(data, n);
    FUZZ_CHECK(kName, CalcCRC(0, bytes.get(), n) == fuzz::ReferenceCrc(data, n),
               "CalcCRC differs from the XMODEM form");
    // A CRC over a + b continues from the CRC over a.
    const uint16_t cut = n == 0 ? 0 : static_cast<uint16_t>(data[0] % (n + 1));
    FUZZ_CHECK(kName,
               CalcCRC(CalcCRC(0, bytes.get(), cut), bytes.get() + cut,
                       static_cast<uint16_t>(n - cut)) == CalcCRC(0, bytes.get(), n),
               "CalcCRC does not continue from a part");
}

void CheckParse(const uint8_t* data, size_t size) {
    const uint16_t n = static_cast<uint16_t>(size);
    const auto bytes = Exact(data, n);
    uint8_t command = 0xA5;
    uint16_t length = 0xBEEF;
    int32_t ok = 7;
    const uint8_t* payload = ParseFrame(bytes.get(), n, &command, &length, &ok);
    const auto expected = fuzz::ReferenceParse(data, n);
    FUZZ_CHECK(kName, (payload != nullptr) == expected.has_value(),
               "ParseFrame accepts what the layout rejects, or the other way");
    FUZZ_CHECK(kName, ok == (payload != nullptr ? 1 : 0), "ok does not tell the verdict");
    if (payload == nullptr) {
        FUZZ_CHECK(kName, command == 0xA5 && length == 0xBEEF,
                   "a rejected read changed the command or the length");
        return;
    }
    FUZZ_CHECK(kName, payload == bytes.get() + kFrameDataOffset, "data pointer not at offset 6");
    FUZZ_CHECK(kName, command == expected->command && length == expected->data.size() + 1,
               "command or length differ from the frame");
    // The accepted frame rebuilds byte for byte.
    std::unique_ptr<uint8_t[]> rebuilt(new uint8_t[n]);
    const uint16_t built =
        BuildFrame(command, payload, static_cast<uint16_t>(length - 1), rebuilt.get(), n);
    FUZZ_CHECK(kName, built == n && std::memcmp(rebuilt.get(), data, n) == 0,
               "BuildFrame of the parsed frame gives other bytes");
}

bool SignatureAt(const uint8_t* p) {
    return std::memcmp(p, kSignature, 3) == 0;
}

void CheckValidator(const uint8_t* data, size_t size) {
    const uint32_t held = static_cast<uint32_t>(size);
    auto bytes = Exact(data, held);
    uint32_t count = held;
    const int32_t result = CheckFrame(bytes.get(), &count);

    // What the contract leaves behind.
    std::string expectedBytes(reinterpret_cast<const char*>(data), held);
    int32_t expectedResult = 0;
    if (held >= 3) {
        uint32_t start = 0;
        while (start + 3 <= held && !SignatureAt(data + start)) ++start;
        if (start + 3 > held) {
            // No signature: only a trailing beginning of one stays.
            uint32_t keep = 0;
            if (held >= 2 && data[held - 2] == 0xF8 && data[held - 1] == 0x55) {
                keep = 2;
            } else if (data[held - 1] == 0xF8) {
                keep = 1;
            }
            expectedBytes = expectedBytes.substr(held - keep);
        } else {
            expectedBytes = expectedBytes.substr(start);
            const size_t rest = expectedBytes.size();
            const size_t length = rest >= 5 ? (data[start + 3] | (data[start + 4] << 8)) : 0;
            expectedResult = rest >= 7 && rest >= length + 7 ? 1 : 0;
        }
    }
    FUZZ_CHECK(kName, count <= held, "CheckFrame raised the count");
    FUZZ_CHECK(kName, result == expectedResult, "CheckFrame's verdict differs from the contract");
    FUZZ_CHECK(
        kName,
        count == expectedBytes.size() && std::memcmp(bytes.get(), expectedBytes.data(), count) == 0,
        "CheckFrame left other bytes than the contract says");
    if (result == 1) {
        // The first frame, cut out as a read of exactly it, is accepted exactly when its CRC
        // matches.
        const size_t frameSize = (bytes[3] | (bytes[4] << 8)) + 7u;
        if (frameSize <= 0xFFFF) {
            int32_t ok = 0;
            ParseFrame(bytes.get(), static_cast<uint16_t>(frameSize), nullptr, nullptr, &ok);
            FUZZ_CHECK(kName, (ok == 1) == fuzz::ReferenceParse(bytes.get(), frameSize).has_value(),
                       "the validated frame is parsed against the layout");
        }
    }
}

void CheckBuild(fuzz::Input& in) {
    const uint8_t command = in.Byte();
    const uint32_t outSize = in.Le16() % 2200;
    const std::vector<uint8_t> payload = in.Rest();
    const auto n = static_cast<uint16_t>(payload.size() > 0xFFFF ? 0xFFFF : payload.size());
    const std::vector<uint8_t> data(payload.begin(), payload.begin() + n);
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize == 0 ? 1 : outSize]);
    std::memset(out.get(), 0x5A, outSize == 0 ? 1 : outSize);
    const uint16_t built = BuildFrame(command, data.data(), n, out.get(), outSize);
    if (n + 8u > outSize) {
        FUZZ_CHECK(kName, built == 0, "BuildFrame wrote a frame larger than its buffer");
        for (uint32_t i = 0; i < outSize; ++i) {
            FUZZ_CHECK(kName, out[i] == 0x5A, "a refused BuildFrame wrote into the buffer");
        }
        return;
    }
    const std::vector<uint8_t> expected = fuzz::ReferenceFrame(command, data);
    FUZZ_CHECK(
        kName,
        built == expected.size() && std::memcmp(out.get(), expected.data(), expected.size()) == 0,
        "BuildFrame's frame differs from the layout");
    for (uint32_t i = built; i < outSize; ++i) {
        FUZZ_CHECK(kName, out[i] == 0x5A, "BuildFrame wrote past its frame");
    }
    // A built frame passes the validator whole and parses back to its command and data.
    auto copy = Exact(out.get(), built);
    uint32_t count = built;
    FUZZ_CHECK(kName, CheckFrame(copy.get(), &count) == 1 && count == built,
               "the validator does not take a built frame");
    uint8_t parsedCommand = 0;
    uint16_t length = 0;
    int32_t ok = 0;
    const uint8_t* parsed = ParseFrame(copy.get(), built, &parsedCommand, &length, &ok);
    FUZZ_CHECK(kName,
               ok == 1 && parsedCommand == command && length == n + 1u &&
                   (n == 0 || std::memcmp(parsed, data.data(), n) == 0),
               "a built frame does not parse back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) return -1;
    CheckCrc(data, size);
    CheckParse(data, size);
    CheckValidator(data, size);
    fuzz::Input in(data, size);
    CheckBuild(in);
    // The same input as a frame body: a valid frame of it must come back through every routine.
    if (size > 0 && size + 8 <= 0xFFFF) {
        const std::vector<uint8_t> frame =
            fuzz::ReferenceFrame(data[0], std::vector<uint8_t>(data + 1, data + size));
        CheckParse(frame.data(), frame.size());
        CheckValidator(frame.data(), frame.size());
    }
    return 0;
}
