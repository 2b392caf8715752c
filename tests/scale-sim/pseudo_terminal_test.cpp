// The platform's pseudo-terminals, which carry a simulated scale's serial line.
#include "platform_testing/pseudo_terminal.h"

#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace {

using simtest::Bytes;

// Opens a pseudo-terminal, and where the platform has none checks that Open gave null and a
// reason. The skip itself is left to the caller, since GTEST_SKIP only leaves the function it
// stands in; a caller therefore tests for null first.
std::unique_ptr<platform::PseudoTerminal> OpenOrSkip() {
    std::string error;
    auto pty = platform::PseudoTerminal::Open(&error);
    if (!platform::PseudoTerminal::Available()) {
        EXPECT_FALSE(pty);
        EXPECT_NE(error, "");
    }
    return pty;
}

// Takes either end, as both have the same Read. The bytes may come in several pieces, so it reads
// on until `count` are there. The time limit holds for each read, and a timeout or error returns
// what came so far, which then fails the caller's comparison.
Bytes ReadExactly(auto& end, size_t count) {
    Bytes got;
    uint8_t buffer[512];
    while (got.size() < count) {
        const int n = end.Read(buffer, sizeof buffer, simtest::kAnswerMs);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(PseudoTerminal, NotAvailableIsReportedWithAReason) {
    if (platform::PseudoTerminal::Available()) GTEST_SKIP() << "this system has them";
    std::string error;
    EXPECT_FALSE(platform::PseudoTerminal::Open(&error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(platform::TerminalDevice::Open("COM1", &error));
}

// Every byte value crosses unchanged both ways: no echo, no line editing, no CR/LF mapping, no
// flow-control or signal characters.
TEST(PseudoTerminal, CarriesEveryByteUnchangedBothWays) {
    auto pty = OpenOrSkip();
    if (!pty) GTEST_SKIP() << "no pseudo-terminals here";
    EXPECT_EQ(pty->DevicePath().rfind("/dev/", 0), 0u) << pty->DevicePath();
    std::string error;
    auto device = platform::TerminalDevice::Open(pty->DevicePath(), &error);
    ASSERT_TRUE(device) << error;
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);

    ASSERT_TRUE(device->Write(all.data(), int(all.size()), simtest::kAnswerMs));
    EXPECT_EQ(ReadExactly(*pty, all.size()), all);
    ASSERT_TRUE(pty->Write(all.data(), int(all.size()), simtest::kAnswerMs));
    EXPECT_EQ(ReadExactly(*device, all.size()), all);

    // Nothing was echoed back to either side.
    uint8_t extra[16];
    // Zero means that the time ran out with nothing to read.
    EXPECT_EQ(pty->Read(extra, sizeof extra, simtest::kQuietMs), 0);
    EXPECT_EQ(device->Read(extra, sizeof extra, simtest::kQuietMs), 0);
}

TEST(PseudoTerminal, OutlivesTheProgramsThatOpenAndCloseIt) {
    auto pty = OpenOrSkip();
    if (!pty) GTEST_SKIP() << "no pseudo-terminals here";
    // The device closes at the end of each round while `pty` stays open. The last byte is the
    // round number (F8 55 02 in the third), so bytes left from an earlier round would not match.
    for (int round = 0; round < 3; ++round) {
        auto device = platform::TerminalDevice::Open(pty->DevicePath());
        ASSERT_TRUE(device) << round;
        const Bytes hello = {0xF8, 0x55, static_cast<uint8_t>(round)};
        ASSERT_TRUE(device->Write(hello.data(), 3, simtest::kAnswerMs));
        EXPECT_EQ(ReadExactly(*pty, 3), hello);
    }
    uint8_t b[4];
    EXPECT_EQ(pty->Read(b, sizeof b, 50), 0) << "no open side is no error";
}

TEST(TerminalDevice, MissingPathIsRefused) {
    std::string error;
    EXPECT_FALSE(platform::TerminalDevice::Open("/dev/pts/does-not-exist", &error));
    EXPECT_NE(error, "");
}

}  // namespace
