/*
 * Tests the frame functions against fixed byte strings and by chaining them. A frame is the
 * signature F8 55 CE, a 16-bit length with its low byte first, a command byte, the data, and a CRC
 * with its low byte first. The length counts the command and the data, and so does the CRC, so a
 * frame is eight bytes longer than its data. Tables cover building, finding a frame in a growing
 * buffer, parsing one exact read and sizing an answer. The round-trip test passes BuildFrame's
 * output through CheckFrame and then ParseFrame.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "bytes.h"
#include "protocol/commands.h"
#include "protocol/crc.h"
#include "transport/port.h"

using frametest::Bytes;
using frametest::Concat;
using frametest::Hex;
using frametest::ToHex;

namespace {

// Compares the exact function pointer types, so a change to the parameters or return type of
// either side stops the build here.
static_assert(std::is_same_v<decltype(&CheckFrame), CALLBACK_CHECK_FUNC>,
              "CheckFrame is the validator that ReadFrom takes");

// Shortest form: length 1 covers the command 80 alone, and the CRC 0x0080 follows as 80 00.
const Bytes kGetStatus = Hex("F8 55 CE 01 00 80 80 00");
const Bytes kPoll = Hex("F8 55 CE 01 00 00 00 00");
// Four data bytes make the length 5 and the whole frame 5 + 7 = 12 bytes; the cases below rely on
// these offsets, with data at 6 to 9 and the CRC at 10 and 11.
const Bytes kResetAll = Hex("F8 55 CE 05 00 81 FF FF 00 00 65 11");

// Fill value for output buffers: a byte that still holds it was not written. It suits the places
// checked because no expected byte there equals it.
constexpr uint8_t kUntouched = 0xA5;

// ---------------------------------------------------------------------------------------------
// BuildFrame

struct BuildCase {
    const char* name;
    uint8_t command;
    Bytes data;
    // The room BuildFrame is told about; the test's real buffer is four bytes larger.
    uint32_t outSize;
    Bytes expected;  // empty: no frame
};

TEST(BuildFrame, Cases) {
    // The limit is tested from both sides: four data bytes need 12 bytes of room, so 12 succeeds
    // and 11 yields no frame. A bare command needs 8, so 7 is refused.
    const BuildCase cases[] = {
        {"get status, no data", CMD_TCP_GET_STATUS, {}, 1024, kGetStatus},
        {"poll, no data", CMD_UDP_POLL, {}, 1024, kPoll},
        {"reset files with a mask", CMD_TCP_RESET_FILES, Hex("FF FF 00 00"), 1024, kResetAll},
        {"chunk of three bytes", CMD_TCP_DFILE, Hex("01 02 03"), 1024,
         Hex("F8 55 CE 04 00 82 01 02 03 D8 6F")},
        {"exactly fits", CMD_TCP_RESET_FILES, Hex("FF FF 00 00"), 12, kResetAll},
        {"one byte short", CMD_TCP_RESET_FILES, Hex("FF FF 00 00"), 11, {}},
        {"no room at all", CMD_TCP_GET_STATUS, {}, 0, {}},
        {"seven bytes of room for a bare command", CMD_TCP_GET_STATUS, {}, 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four spare bytes keep out[size] inside the vector even when the frame fills outSize
        // exactly, and they show a write beyond the stated room.
        Bytes out(c.outSize + 4, kUntouched);
        const uint16_t size = BuildFrame(
            c.command, c.data.data(), static_cast<uint16_t>(c.data.size()), out.data(), c.outSize);
        // An empty expectation means refusal: the size is 0 and the whole buffer, spare bytes
        // included, must be unchanged, so a frame that does not fit may not be written in part.
        if (c.expected.empty()) {
            EXPECT_EQ(size, 0);
            EXPECT_EQ(out, Bytes(c.outSize + 4, kUntouched)) << "wrote into the buffer";
        } else {
            // Must stop the case on a mismatch, since the next lines use size to index the buffer.
            ASSERT_EQ(size, c.expected.size());
            EXPECT_EQ(ToHex(out.data(), size), ToHex(c.expected));
            EXPECT_EQ(out[size], kUntouched) << "wrote past the frame";
        }
    }
}

// A file chunk of 2033 bytes with its 7-byte header fills the large buffer exactly.
TEST(BuildFrame, LargestChunkFillsLargeBuffer) {
    // The most data that fits is the buffer size less the frame overhead; one byte more must be
    // refused, although the data alone would still fit.
    const Bytes fits(kLargeFrameBuffer - kFrameOverhead, 0x11);
    const Bytes tooLong(kLargeFrameBuffer - kFrameOverhead + 1, 0x11);
    Bytes out(kLargeFrameBuffer, kUntouched);
    EXPECT_EQ(BuildFrame(CMD_TCP_DFILE, fits.data(), static_cast<uint16_t>(fits.size()), out.data(),
                         kLargeFrameBuffer),
              kLargeFrameBuffer);
    EXPECT_EQ(BuildFrame(CMD_TCP_DFILE, tooLong.data(), static_cast<uint16_t>(tooLong.size()),
                         out.data(), kLargeFrameBuffer),
              0);
}

// The returned size is 16-bit, so no frame may exceed 65535 bytes whatever the buffer.
TEST(BuildFrame, SizeMustFitSixteenBits) {
    // More than 65535, so that the 16-bit size and not the room is what limits the frame.
    const uint32_t room = 70000;
    Bytes out(room, kUntouched);
    // 65535 - 8 = 65527 data bytes. With the command the length field is 65528, or 0xFFF8, and the
    // whole frame is 65535 bytes.
    const Bytes largest(0xFFFF - kFrameOverhead, 0x22);
    const uint16_t size = BuildFrame(CMD_TCP_DFILE, largest.data(),
                                     static_cast<uint16_t>(largest.size()), out.data(), room);
    EXPECT_EQ(size, 0xFFFF);
    EXPECT_EQ(out[3], 0xF8);  // L = 0xFFF8, little-endian
    EXPECT_EQ(out[4], 0xFF);

    // The frame just built left its signature at the front, so the buffer is refilled before
    // out[0] can again show that nothing was written.
    std::fill(out.begin(), out.end(), kUntouched);
    // One byte more makes 65536, which cut to 16 bits is 0 and looks like a refusal even if a
    // frame was written. Only the check of out[0] tells the two apart.
    const Bytes tooLarge(0xFFFF - kFrameOverhead + 1, 0x22);
    EXPECT_EQ(BuildFrame(CMD_TCP_DFILE, tooLarge.data(), static_cast<uint16_t>(tooLarge.size()),
                         out.data(), room),
              0);
    EXPECT_EQ(out[0], kUntouched);
    // Here the length field would overflow as well: 65535 data bytes and the command make 65536.
    // The total of 65543 would wrap to 7, a size that looks valid.
    const Bytes maximal(0xFFFF, 0x22);
    EXPECT_EQ(BuildFrame(CMD_TCP_DFILE, maximal.data(), 0xFFFF, out.data(), room), 0);
    EXPECT_EQ(out[0], kUntouched);
}

TEST(BuildFrame, UnreadableDataOrNoOutput) {
    Bytes out(64, kUntouched);
    // Null data with a size of 4 is refused before the output is touched.
    EXPECT_EQ(BuildFrame(CMD_TCP_RESET_FILES, nullptr, 4, out.data(), 64), 0);
    EXPECT_EQ(out, Bytes(64, kUntouched));
    // Without data bytes there is nothing to read.
    EXPECT_EQ(BuildFrame(CMD_TCP_GET_STATUS, nullptr, 0, out.data(), 64), 8);
    EXPECT_EQ(ToHex(out.data(), 8), ToHex(kGetStatus));
    const uint8_t mask[4] = {0xFF, 0xFF, 0, 0};
    EXPECT_EQ(BuildFrame(CMD_TCP_RESET_FILES, mask, 4, nullptr, 64), 0);
}

// A command may lay its data out in the send buffer itself, at the data offset or anywhere.
TEST(BuildFrame, DataInsideTheOutputBuffer) {
    // Each offset overlaps the frame differently. At 0 and 3 the header lands on the source; at 6
    // the data is already in place; at 9 the source spans 9 to 12 and the CRC goes to 10 and 11.
    // The result is right only if the source is read before those bytes are overwritten.
    for (const uint32_t at : {0u, 3u, kFrameDataOffset, 9u}) {
        SCOPED_TRACE(at);
        Bytes out(32, kUntouched);
        std::copy_n(Hex("FF FF 00 00").begin(), 4, out.begin() + at);
        EXPECT_EQ(BuildFrame(CMD_TCP_RESET_FILES, out.data() + at, 4, out.data(), 32), 12);
        EXPECT_EQ(ToHex(out.data(), 12), ToHex(kResetAll));
    }
}

// ---------------------------------------------------------------------------------------------
// CheckFrame

struct CheckCase {
    const char* name;
    Bytes held;
    // 1 when the kept bytes begin with a frame that is whole by its own length, 0 when more bytes
    // are needed.
    int32_t result;
    // What must remain at the front of the buffer, with the count reduced to match.
    Bytes kept;
};

TEST(CheckFrame, Cases) {
    // Noise is dropped up to the first full signature, or else up to a tail that could still
    // become one: 12 34 F8 55 keeps F8 55, while 12 34 55 CE keeps nothing. Fewer than three bytes
    // are left alone. Bytes after a whole frame stay, and a length of FFFF just waits for 65542
    // bytes.
    const CheckCase cases[] = {
        {"nothing held", {}, 0, {}},
        {"two bytes are kept as they are", Hex("12 34"), 0, Hex("12 34")},
        {"noise without a signature is dropped", Hex("12 34 56 78 9A BC"), 0, {}},
        {"three bytes of noise", Hex("55 CE 12"), 0, {}},
        {"noise ending in the first signature byte keeps it", Hex("12 34 F8"), 0, Hex("F8")},
        {"noise ending in two signature bytes keeps them", Hex("12 34 F8 55"), 0, Hex("F8 55")},
        {"a signature's tail is no beginning", Hex("12 34 55 CE"), 0, {}},
        {"only the last of two F8 can begin a frame", Hex("12 F8 F8"), 0, Hex("F8")},
        {"whole frame", kResetAll, 1, kResetAll},
        {"noise then a whole frame", Concat(Hex("01 02 03"), kResetAll), 1, kResetAll},
        {"whole frame then the start of another", Concat(kResetAll, Hex("F8 55 CE 01")), 1,
         Concat(kResetAll, Hex("F8 55 CE 01"))},
        {"two whole frames", Concat(kGetStatus, kPoll), 1, Concat(kGetStatus, kPoll)},
        {"signature alone", Hex("F8 55 CE"), 0, Hex("F8 55 CE")},
        {"length field not complete", Hex("F8 55 CE 05"), 0, Hex("F8 55 CE 05")},
        {"frame lacking its last byte", Bytes(kResetAll.begin(), kResetAll.end() - 1), 0,
         Bytes(kResetAll.begin(), kResetAll.end() - 1)},
        {"noise then a partial frame", Hex("00 F8 55 CE 05 00"), 0, Hex("F8 55 CE 05 00")},
        {"false start before the signature", Concat(Hex("F8 55 F8"), kGetStatus), 1, kGetStatus},
        {"length beyond any receive buffer", Hex("F8 55 CE FF FF 80 00 00 00 00"), 0,
         Hex("F8 55 CE FF FF 80 00 00 00 00")},
        // Whole by its own length; ParseFrame then rejects it.
        {"length zero in seven bytes", Hex("F8 55 CE 00 00 80 00"), 1, Hex("F8 55 CE 00 00 80 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the held bytes: any read beyond them is the sanitizer's to catch.
        Bytes buffer = c.held;
        // Goes in as the bytes held and comes back as the bytes kept, which have been moved to the
        // front of the buffer.
        uint32_t count = static_cast<uint32_t>(buffer.size());
        EXPECT_EQ(CheckFrame(buffer.data(), &count), c.result);
        // Guards the next line, which reads count bytes from the buffer.
        ASSERT_LE(count, buffer.size());
        EXPECT_EQ(ToHex(buffer.data(), count), ToHex(c.kept));
    }
}

TEST(CheckFrame, NullArguments) {
    uint32_t count = 12;
    EXPECT_EQ(CheckFrame(nullptr, &count), 0);
    // With no buffer the count must stay as it was, and with no count the buffer must.
    EXPECT_EQ(count, 12u);
    Bytes buffer = kResetAll;
    EXPECT_EQ(CheckFrame(buffer.data(), nullptr), 0);
    EXPECT_EQ(buffer, kResetAll);
}

// The serial port's read loop: each chunk is appended after the count, then CheckFrame runs.
struct Chunking {
    const char* name;
    // Each case delivers kResetAll, some after noise, with its last byte in the last chunk.
    std::vector<Bytes> chunks;
};

TEST(CheckFrame, FrameArrivingInChunks) {
    // Splits the bytes into chunks of one, so that CheckFrame runs at each possible cut.
    auto bytewise = [](const Bytes& all) {
        std::vector<Bytes> chunks;
        for (const uint8_t b : all) chunks.push_back({b});
        return chunks;
    };
    const Bytes noisy = Concat(Hex("11 22 33"), kResetAll);
    const Chunking cases[] = {
        {"one chunk", {kResetAll}},
        {"a byte at a time", bytewise(kResetAll)},
        {"noise, then the frame a byte at a time", bytewise(noisy)},
        {"signature cut after its first byte",
         {Hex("11 22 F8"), Bytes(kResetAll.begin() + 1, kResetAll.end())}},
        {"signature cut after two bytes",
         {Hex("11 F8 55"), Bytes(kResetAll.begin() + 2, kResetAll.end())}},
        {"noise chunk, then the frame", {Hex("11 22 33 44"), kResetAll}},
        {"frame cut inside its data",
         {Bytes(kResetAll.begin(), kResetAll.begin() + 8),
          Bytes(kResetAll.begin() + 8, kResetAll.end())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(kSmallFrameBuffer);
        // Carried from chunk to chunk. CheckFrame may lower it, and the next chunk is then written
        // at the new end: 11 22 F8 leaves a count of 1, so the following 55 goes to index 1.
        uint32_t count = 0;
        int32_t result = 0;
        size_t used = 0;
        for (const auto& chunk : c.chunks) {
            ASSERT_LE(count + chunk.size(), buffer.size());
            std::copy(chunk.begin(), chunk.end(), buffer.begin() + count);
            count += static_cast<uint32_t>(chunk.size());
            ++used;
            result = CheckFrame(buffer.data(), &count);
            // Stopping at the first acceptance leaves used below the number of chunks if a frame
            // is accepted too early, which the check after the loop reports.
            if (result == 1) break;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(used, c.chunks.size()) << "accepted before the frame was whole";
        EXPECT_EQ(ToHex(buffer.data(), count), ToHex(kResetAll));
    }
}

// ---------------------------------------------------------------------------------------------
// ParseFrame

struct ParseCase {
    const char* name;
    Bytes read;
    bool accepted;
    uint8_t command;
    // The frame's own length field, which counts the command byte: 5 for four data bytes.
    uint16_t length;
};

// Takes a copy, so the shared frames stay intact. The bit is a mask and not an index: 0x80 flips
// the top bit. The position must lie inside the bytes.
Bytes WithBitFlipped(Bytes b, size_t at, uint8_t bit) {
    b[at] ^= bit;
    return b;
}

TEST(ParseFrame, Cases) {
    // The read must be exactly one frame, its length plus 7. A length of 2 asks for 9 bytes where
    // 8 were read, and a length of 1 asks for 8 where 9 were read, so both fail. Unlike
    // CheckFrame, ParseFrame does not skip bytes in front or allow bytes behind.
    const ParseCase cases[] = {
        {"nothing", {}, false, 0, 0},
        {"seven bytes", Bytes(kGetStatus.begin(), kGetStatus.end() - 1), false, 0, 0},
        {"eight-byte frame", kGetStatus, true, CMD_TCP_GET_STATUS, 1},
        {"poll frame", kPoll, true, CMD_UDP_POLL, 1},
        {"frame with data", kResetAll, true, CMD_TCP_RESET_FILES, 5},
        {"frame with a hand-made CRC", Hex("F8 55 CE 04 00 82 01 02 03 D8 6F"), true, CMD_TCP_DFILE,
         4},
        {"CRC low byte with a bit changed", WithBitFlipped(kResetAll, 10, 0x01), false, 0, 0},
        {"CRC high byte with a bit changed", WithBitFlipped(kResetAll, 11, 0x80), false, 0, 0},
        {"data byte with a bit changed", WithBitFlipped(kResetAll, 7, 0x10), false, 0, 0},
        {"command with a bit changed", WithBitFlipped(kGetStatus, 5, 0x02), false, 0, 0},
        {"signature byte changed", WithBitFlipped(kGetStatus, 2, 0x01), false, 0, 0},
        {"frame followed by the start of another", Concat(kResetAll, Hex("F8 55 CE 01")), false, 0,
         0},
        {"two frames in one read", Concat(kGetStatus, kPoll), false, 0, 0},
        {"garbage in front", Concat(Hex("00"), kGetStatus), false, 0, 0},
        {"length says more than was read", Hex("F8 55 CE 02 00 80 80 00"), false, 0, 0},
        {"length says less than was read", Hex("F8 55 CE 01 00 80 00 80 00"), false, 0, 0},
        {"length zero", Hex("F8 55 CE 00 00 80 00 00"), false, 0, 0},
        {"CRC over signature and length as well", Hex("F8 55 CE 01 00 80 4A 8A"), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes read = c.read;  // exactly n bytes
        // Marker values that no accepted case expects, so a rejected read that still writes its
        // outputs is noticed.
        uint8_t command = 0x77;
        uint16_t length = 0x7777;
        // Starts as the opposite of the expected result, so the check fails if ParseFrame leaves
        // it unset.
        int32_t ok = c.accepted ? 0 : 1;
        const uint8_t* data =
            ParseFrame(read.empty() ? nullptr : read.data(), static_cast<uint16_t>(read.size()),
                       &command, &length, &ok);
        if (c.accepted) {
            EXPECT_EQ(ok, 1);
            // The result points into the read itself and is not a copy, so it is usable only as
            // long as that buffer lives.
            EXPECT_EQ(data, read.data() + kFrameDataOffset);
            EXPECT_EQ(command, c.command);
            EXPECT_EQ(length, c.length);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(command, 0x77) << "changed on rejection";
            EXPECT_EQ(length, 0x7777) << "changed on rejection";
        }
    }
}

TEST(ParseFrame, NullOutputsAreSkipped) {
    EXPECT_EQ(ParseFrame(kResetAll.data(), 12, nullptr, nullptr, nullptr),
              kResetAll.data() + kFrameDataOffset);
    // One byte short of the 12-byte frame; with no outputs given, the returned pointer alone tells
    // rejection from acceptance.
    EXPECT_EQ(ParseFrame(kResetAll.data(), 11, nullptr, nullptr, nullptr), nullptr);
    int32_t ok = 1;
    EXPECT_EQ(ParseFrame(nullptr, 12, nullptr, nullptr, &ok), nullptr);
    EXPECT_EQ(ok, 0);
}

// What one command builds, the other side parses back to the same command and data.
TEST(Frame, EveryCommandRoundTrips) {
    const uint8_t commands[] = {
        CMD_UDP_POLL,        CMD_UDP_RES_ID,      CMD_WIS_GET_PARAMS,
        CMD_WIS_GET_WORD,    CMD_WIS_SET_CONFIG,  CMD_WIS_RETCODE_OK,
        CMD_WIS_DATA,        CMD_TCP_FILE_STATUS, CMD_TCP_ACK_RESET_FILES,
        CMD_TCP_ACK_DFILE,   CMD_TCP_BAD_DFILE,   CMD_TCP_UFILE,
        CMD_TCP_ERR_UFILE,   CMD_TCP_NACK,        CMD_TCP_GET_STATUS,
        CMD_TCP_RESET_FILES, CMD_TCP_DFILE,       CMD_TCP_REQ_UFILES,
    };
    for (const uint8_t command : commands) {
        // 0 covers a bare command. 1031 gives a length of 1032, or 0x0408, so both bytes of the
        // length field are nonzero and swapping them would show.
        for (const size_t n : {0u, 1u, 5u, 20u, 1031u}) {
            SCOPED_TRACE(testing::Message() << "command " << int(command) << ", " << n << " bytes");
            Bytes data(n);
            // The pattern depends on the position and the command, so shifted data or data of
            // another command does not match.
            for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + command);
            Bytes frame(kLargeFrameBuffer);
            const uint16_t size = BuildFrame(command, data.data(), static_cast<uint16_t>(n),
                                             frame.data(), kLargeFrameBuffer);
            ASSERT_EQ(size, n + kFrameOverhead);
            // Cuts the buffer to the frame, so that a read past its end leaves the vector's
            // contents.
            frame.resize(size);
            uint32_t count = size;
            EXPECT_EQ(CheckFrame(frame.data(), &count), 1);
            EXPECT_EQ(count, size);
            uint8_t parsedCommand = 0;
            uint16_t length = 0;
            int32_t ok = 0;
            const uint8_t* parsed = ParseFrame(frame.data(), size, &parsedCommand, &length, &ok);
            ASSERT_NE(parsed, nullptr);
            EXPECT_EQ(parsedCommand, command);
            // One more than the data size because the command is counted, hence n and not length
            // in the comparison below.
            EXPECT_EQ(length, n + 1);
            EXPECT_EQ(Bytes(parsed, parsed + n), data);
        }
    }
}

// What of one read is taken as the answer: the first frame alone only when another frame follows
// it at once, whole or cut by the end of a full buffer.
TEST(AnswerSize, TheFirstFrameWhenAnotherFollows) {
    struct Case {
        const char* name;
        Bytes read;
        // The size of the buffer that was read into. A read of this size may have been cut off by
        // the buffer's end.
        uint32_t capacity;
        uint32_t expected;
    };
    // 12 bytes of whole frame and the first 6 of another, 18 in all.
    const Bytes twoPieces = Concat(kResetAll, Hex("F8 55 CE 05 00 81"));
    // The same 18 bytes give 18 when the buffer had room left, but 12 when they fill it. If the
    // read does not begin with a valid first frame, as with leading noise or a length of 0, it is
    // taken whole. In the case that claims too few bytes, the length 4 ends at byte 11 and no
    // signature follows, so all 12 count.
    const Case cases[] = {
        {"one frame", kResetAll, 1024, 12},
        {"the same frame twice", Concat(kResetAll, kResetAll), 1024, 12},
        {"a frame and another whole frame", Concat(kGetStatus, kPoll), 1024, 8},
        {"three frames", Concat(Concat(kGetStatus, kPoll), kPoll), 1024, 8},
        {"a frame and the start of another", twoPieces, 1024, 18},
        {"a frame and the start of another that fills the buffer", twoPieces, 18, 12},
        {"a frame and bytes without a signature",
         Concat(kGetStatus, Hex("01 02 03 04 05 06 07 08")), 1024, 16},
        {"noise before two frames", Concat(Hex("01"), Concat(kGetStatus, kPoll)), 1024, 17},
        {"a frame claiming fewer bytes than it holds", Hex("F8 55 CE 04 00 81 FF FF 00 00 65 11"),
         1024, 12},
        {"a length field of 0 before a frame", Concat(Hex("F8 55 CE 00 00 00 00"), kPoll), 1024,
         15},
        {"fewer bytes than a frame", Hex("F8 55 CE 01 00"), 1024, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerSize(c.read.data(), static_cast<uint32_t>(c.read.size()), c.capacity),
                  c.expected);
    }
    // Without a buffer there is nothing to inspect, and the size comes back unchanged.
    EXPECT_EQ(AnswerSize(nullptr, 9, 1024), 9u);
}

}  // namespace
