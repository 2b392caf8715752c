#include "protocol/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bytes.h"

using frametest::Bytes;
using frametest::Hex;

namespace {

Bytes Text(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

uint16_t Crc(const Bytes& b) {
    return CalcCRC(0, b.data(), static_cast<uint16_t>(b.size()));
}

// CRC-16/XMODEM by its public definition (the message augmented by sixteen zero bits), to
// compare against; it is not the frame CRC.
uint16_t Xmodem(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

struct CrcCase {
    const char* name;
    Bytes bytes;
    uint16_t crc;
};

TEST(CalcCRC, KnownValues) {
    const CrcCase cases[] = {
        {"no bytes", {}, 0x0000},
        {"one zero byte", Hex("00"), 0x0000},
        {"one byte is that byte", Hex("5A"), 0x005A},
        {"one byte 0xFF", Hex("FF"), 0x00FF},
        {"check string 123456789", Text("123456789"), 0xBEEF},
        {"check string abc", Text("abc"), 0x1EE4},
        {"body of the get-status frame", Hex("80"), 0x0080},
        {"body of the reset-files frame", Hex("81 FF FF 00 00"), 0x1165},
        // Two zero bytes after v leave the register at the table entry T[v].
        {"table entry 0x01", Hex("01 00 00"), 0x1021},
        {"table entry 0x80", Hex("80 00 00"), 0x9188},
        {"table entry 0xFF", Hex("FF 00 00"), 0x1EF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc(c.bytes), c.crc);
    }
}

TEST(CalcCRC, ZeroCountReturnsInitial) {
    const uint8_t byte = 0x42;
    EXPECT_EQ(CalcCRC(0x1234, &byte, 0), 0x1234);
    EXPECT_EQ(CalcCRC(0xFFFF, &byte, 0), 0xFFFF);
}

TEST(CalcCRC, NullBytesReadNothing) {
    EXPECT_EQ(CalcCRC(0, nullptr, 9), 0);
    EXPECT_EQ(CalcCRC(0xABCD, nullptr, 1), 0xABCD);
}

// The initial value is the register: a CRC can be carried on over a message in pieces.
TEST(CalcCRC, InitialContinuesTheRegister) {
    const Bytes message = Text("123456789");
    for (uint16_t split = 0; split <= message.size(); ++split) {
        SCOPED_TRACE(split);
        const uint16_t head = CalcCRC(0, message.data(), split);
        EXPECT_EQ(
            CalcCRC(head, message.data() + split, static_cast<uint16_t>(message.size() - split)),
            0xBEEF);
    }
}

TEST(CalcCRC, ReferenceXmodemMatchesItsCheckValue) {
    const Bytes check = Text("123456789");
    EXPECT_EQ(Xmodem(check.data(), check.size()), 0x31C3);
}

// For n >= 2 bytes: CRC-16/XMODEM of the first n - 2 bytes XOR the last two as big-endian.
TEST(CalcCRC, EqualsXmodemOfAllButLastTwoXorLastTwo) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t n = 2; n <= 600; ++n) {
        Bytes message(n);
        for (auto& b : message) b = static_cast<uint8_t>(byte(random));
        const uint16_t lastTwo = static_cast<uint16_t>((message[n - 2] << 8) | message[n - 1]);
        ASSERT_EQ(Crc(message), Xmodem(message.data(), n - 2) ^ lastTwo) << "n = " << n;
    }
}

}  // namespace
