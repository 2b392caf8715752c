// Random reads, many of them near-frames: CheckFrame and ParseFrame must keep to their input
// (each buffer is allocated to its exact size, so the sanitizer build catches any read past
// it) and their results must agree with what the bytes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "bytes.h"
#include "protocol/frame.h"

using frametest::Bytes;
using frametest::ToHex;

namespace {

constexpr int kRounds = 20000;

bool SignatureAt(const Bytes& b, size_t at) {
    return at + 3 <= b.size() && b[at] == 0xF8 && b[at + 1] == 0x55 && b[at + 2] == 0xCE;
}

class Generator {
  public:
    explicit Generator(uint32_t start) : random_(start) {}

    int Below(int limit) { return std::uniform_int_distribution<int>(0, limit - 1)(random_); }

    // Mostly signature bytes and small numbers, so that signatures, plausible lengths and
    // whole frames turn up often.
    uint8_t Byte() {
        switch (Below(6)) {
            case 0:
                return 0xF8;
            case 1:
                return 0x55;
            case 2:
                return 0xCE;
            case 3:
                return static_cast<uint8_t>(Below(16));
            default:
                return static_cast<uint8_t>(Below(256));
        }
    }

    Bytes Noise(int maxLength) {
        Bytes b(static_cast<size_t>(Below(maxLength + 1)));
        for (auto& x : b) x = Byte();
        return b;
    }

    Bytes Frame() {
        const Bytes data = Noise(40);
        Bytes out(data.size() + kFrameOverhead);
        const uint16_t size = BuildFrame(static_cast<uint8_t>(Below(256)), data.data(),
                                         static_cast<uint16_t>(data.size()), out.data(),
                                         static_cast<uint32_t>(out.size()));
        out.resize(size);
        return out;
    }

    // Noise, frames, cut frames and frames with a byte changed, in some order.
    Bytes Read() {
        Bytes read;
        const int pieces = Below(4);
        for (int i = 0; i <= pieces; ++i) {
            Bytes piece = Below(2) ? Frame() : Noise(12);
            if (!piece.empty() && Below(4) == 0)
                piece.resize(static_cast<size_t>(Below(static_cast<int>(piece.size()))));
            if (!piece.empty() && Below(4) == 0)
                piece[static_cast<size_t>(Below(static_cast<int>(piece.size())))] = Byte();
            read.insert(read.end(), piece.begin(), piece.end());
        }
        return read;
    }

  private:
    std::mt19937 random_;
};

// A heap block of exactly the read's size.
std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& b) {
    auto block = std::make_unique<uint8_t[]>(b.size());
    std::copy(b.begin(), b.end(), block.get());
    return block;
}

TEST(FrameProperties, CheckFrameOnlyDropsAPrefixAndAcceptsWholeFrames) {
    Generator gen(7001);
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes read = gen.Read();
        SCOPED_TRACE(ToHex(read));
        auto block = ExactCopy(read);
        const auto held = static_cast<uint32_t>(read.size());
        uint32_t count = held;
        const int32_t result = CheckFrame(block.get(), &count);

        ASSERT_TRUE(result == 0 || result == 1);
        ASSERT_LE(count, held);
        const Bytes kept(block.get(), block.get() + count);
        // What stays is the end of what was held.
        ASSERT_TRUE(std::equal(kept.begin(), kept.end(), read.end() - count));
        const size_t dropped = held - count;
        if (held < 3) {
            ASSERT_EQ(dropped, 0u);
            ASSERT_EQ(result, 0);
            continue;
        }
        // Nothing dropped could have started a frame.
        for (size_t at = 0; at < dropped; ++at) ASSERT_FALSE(SignatureAt(read, at)) << at;
        if (count >= 3) {
            ASSERT_TRUE(SignatureAt(kept, 0));
        } else {
            ASSERT_EQ(result, 0);
            const uint8_t signature[] = {0xF8, 0x55, 0xCE};
            ASSERT_TRUE(std::equal(kept.begin(), kept.end(), signature));
        }
        if (result == 1) {
            ++accepted;
            const uint32_t length = kept[3] | (kept[4] << 8);
            ASSERT_GE(count, 7u);
            ASSERT_GE(count, length + 7);
        } else if (count >= 7) {
            ASSERT_LT(count, (kept[3] | (kept[4] << 8)) + 7u);
        }
    }
    EXPECT_GT(accepted, kRounds / 10) << "too few whole frames generated to mean anything";
}

TEST(FrameProperties, ParseFrameAcceptsExactlyOneWellFormedFrame) {
    Generator gen(7002);
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes read = gen.Read();
        SCOPED_TRACE(ToHex(read));
        auto block = ExactCopy(read);
        uint8_t command = 0;
        uint16_t length = 0;
        int32_t ok = -1;
        const uint8_t* data =
            ParseFrame(block.get(), static_cast<uint16_t>(read.size()), &command, &length, &ok);
        ASSERT_EQ(ok, data != nullptr ? 1 : 0);
        if (data == nullptr) continue;
        ++accepted;
        ASSERT_EQ(data, block.get() + kFrameDataOffset);
        ASSERT_EQ(length + 7u, read.size());
        // Building the same command and data again gives the very bytes that were read.
        Bytes rebuilt(read.size());
        ASSERT_EQ(BuildFrame(command, data, static_cast<uint16_t>(length - 1), rebuilt.data(),
                             static_cast<uint32_t>(rebuilt.size())),
                  read.size());
        ASSERT_EQ(rebuilt, read);
    }
    EXPECT_GT(accepted, kRounds / 20) << "too few whole frames generated to mean anything";
}

// The CRC catches every single-bit error; the length and signature checks catch the rest.
TEST(FrameProperties, EverySingleBitErrorAndEveryCutIsRejected) {
    Generator gen(7003);
    for (int round = 0; round < 300; ++round) {
        const Bytes frame = gen.Frame();
        SCOPED_TRACE(ToHex(frame));
        for (size_t at = 0; at < frame.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes changed = frame;
                changed[at] ^= static_cast<uint8_t>(1 << bit);
                auto block = ExactCopy(changed);
                int32_t ok = 1;
                ASSERT_EQ(ParseFrame(block.get(), static_cast<uint16_t>(changed.size()), nullptr,
                                     nullptr, &ok),
                          nullptr)
                    << "byte " << at << " bit " << bit;
                ASSERT_EQ(ok, 0);
            }
        }
        for (size_t cut = 0; cut < frame.size(); ++cut) {
            const Bytes part(frame.begin(), frame.begin() + cut);
            auto block = ExactCopy(part);
            ASSERT_EQ(
                ParseFrame(block.get(), static_cast<uint16_t>(cut), nullptr, nullptr, nullptr),
                nullptr)
                << "cut at " << cut;
            uint32_t count = static_cast<uint32_t>(cut);
            ASSERT_EQ(CheckFrame(block.get(), &count), 0) << "cut at " << cut;
        }
    }
}

}  // namespace
