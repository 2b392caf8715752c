// The exports against the scale simulator (tools/scale-sim), run in-process on loopback and, on
// Linux, on its serial pseudo-terminal.
#include <gtest/gtest.h>

#include <cstring>

#include "discovery_test_support.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "protocol/terminal_config.h"
#include "sim_test_support.h"
#include "test_support.h"

namespace {

using namespace disctest;

const std::string kSimIdentity = "SIM-SCALE-IDENTITY";  // padded to 26 by the simulator
// Forty hex digits stand for 20 bytes, 0x01 to 0x14. They are in lower case because the tests
// compare them as text with what Hex returns.
const std::string kSimParams = "0102030405060708090a0b0c0d0e0f1011121314";

// Writes two lower-case digits per byte, high half first, so 0x1f becomes "1f". The loop variable
// is unsigned because a negative char would shift to a negative index into the table.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes the whole array by its size, so zero bytes inside the parameters are kept and no
// terminator is needed.
std::string Text(const TERMINALPARAMS& p) {
    return std::string(reinterpret_cast<const char*>(p.Bytes), sizeof p.Bytes);
}

// Fills up with zero bytes to n: the 18 characters of kSimIdentity get 8 more to make 26. The text
// must not be longer than n, as the unsigned difference would wrap to a huge count.
std::string Padded(const std::string& s, size_t n) {
    return s + std::string(n - s.size(), '\0');
}

// Counts over everything the simulator has recorded so far, so a test that reuses one simulator
// has to compare with an earlier count.
size_t RequestsNamed(scalesim::Simulator& sim, const std::string& name) {
    size_t n = 0;
    for (const auto& r : simtest::Requests(sim)) n += r["name"].AsString() == name ? 1 : 0;
    return n;
}

// If the simulator has no UDP port the text ends in ":0"; the helper itself does not fail.
std::string UdpSettings(scalesim::Simulator& sim) {
    return "TO:127.0.0.1:" + std::to_string(sim.UdpPort(0).value_or(0));
}

class Simulator : public ::testing::Test {
  protected:
    // Runs after the test body has returned, also when an ASSERT ended it early, so that no
    // library thread is carried over into the next test.
    void TearDown() override { EXPECT_TRUE(WaitForNoThreads(20000)); }
};

}  // namespace

// The probe answers on every way into the scale, UDP and TCP alike.
TEST_F(Simulator, ProbesFindTheScale) {
    auto sim = simtest::StartSimulator({"--serial", "off", "--id-text", kSimIdentity});
    const std::pair<const char*, std::string> connections[] = {
        {"LAN:UDP", UdpSettings(*sim)},
        {"LAN:TCP", "CONNECT:127.0.0.1:" + std::to_string(sim->TcpPort(0).value_or(0))},
    };
    for (const auto& [type, settings] : connections) {
        SCOPED_TRACE(type);
        // Both connections share one simulator, so the second pass starts with the polls of the
        // first already counted. Only the difference tells that each of the two probes below sent
        // exactly one poll.
        const size_t before = RequestsNamed(*sim, "CMD_UDP_POLL");
        EXPECT_EQ(Zel_IsDeviceConnected(type, settings.c_str(), 2000), 0);
        DEVICE_REPORT record{};
        EXPECT_EQ(Zel_IsDeviceConnected2(type, settings.c_str(), 2000, &record), 0);
        EXPECT_EQ(static_cast<const char*>(record.Address), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Identity.Bytes), 26),
                  Padded(kSimIdentity, 26));
        EXPECT_EQ(RequestsNamed(*sim, "CMD_UDP_POLL") - before, 2u);
    }
}

TEST_F(Simulator, SearchReportsTheScale) {
    auto sim = simtest::StartSimulator({"--serial", "off", "--id-text", kSimIdentity});
    TestWindow window;
    // The call only starts the search; the answers and the end arrive as window messages while the
    // test pumps them.
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", UdpSettings(*sim).c_str(), window.Handle(), kSearchMessage,
                           200, 1200),
              0);
    ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, 5000));
    const auto got = window.Of(kSearchMessage);
    // At least two answers and the end message.
    ASSERT_GE(got.size(), 3u);
    // The last message is the end, which belongs to no poll; without it there is one report for
    // each poll the simulator received.
    EXPECT_EQ(got.size() - 1, RequestsNamed(*sim, "CMD_UDP_POLL"));
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i].address, "127.0.0.1");
        EXPECT_EQ(IdentityText(got[i].identity), Padded(kSimIdentity, 26));
    }
}

TEST_F(Simulator, TerminalConfigurationRoundTrip) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "LAN:TCP" : "LAN:UDP");
        // A new simulator for each connection type, because the test overwrites the parameters:
        // the TCP pass must again find kSimParams and not what the UDP pass wrote.
        auto sim =
            simtest::StartSimulator({"--serial", "off", "--params", kSimParams, "--word", "258"});
        const char* type = tcp ? "LAN:TCP" : "LAN:UDP";
        const std::string settings =
            tcp ? "CONNECT:127.0.0.1:" + std::to_string(sim->TcpPort(0).value_or(0))
                : UdpSettings(*sim);
        TestWindow window;
        TERMINALPARAMS params{};
        // A result of 0 does not yet mean that the parameters are there. They are looked at only
        // after the window message, so params has to stay alive until then.
        ASSERT_EQ(Wis_GetConfig(type, settings.c_str(), 5000, window.Handle(), kConfigMessage, 1,
                                &params),
                  0);
        ASSERT_TRUE(window.PumpUntil([&] { return window.got().size() == 1; }, 6000));
        // The configured word is in the upper 16 bits and 1 in the lower: 258 * 65536 + 1 =
        // 16908289. The 1 is not the request number, since the read numbered 3 below gives the
        // same value.
        EXPECT_EQ(window.got()[0].lParam, 258 * 65536 + 1);
        EXPECT_EQ(Hex(Text(params)), kSimParams);

        const std::string newer = "new terminal params!";
        // The text is exactly 20 characters long, so the copy replaces the parameters without a
        // terminating zero.
        std::memcpy(params.Bytes, newer.data(), 20);
        ASSERT_EQ(Wis_SetConfig(type, settings.c_str(), 5000, window.Handle(), kConfigMessage, 2,
                                &params),
                  0);
        ASSERT_TRUE(window.PumpUntil([&] { return window.got().size() == 2; }, 6000));
        // wParam brings back the number passed to the call, here 2, which tells the replies of
        // successive requests apart.
        EXPECT_EQ(window.got()[1].wParam, 2u);
        EXPECT_EQ(window.got()[1].lParam, 1);

        // A separate, zeroed record: had params been reused, it would hold the new text even if
        // the read had delivered nothing.
        TERMINALPARAMS readBack{};
        ASSERT_EQ(Wis_GetConfig(type, settings.c_str(), 5000, window.Handle(), kConfigMessage, 3,
                                &readBack),
                  0);
        ASSERT_TRUE(window.PumpUntil([&] { return window.got().size() == 3; }, 6000));
        EXPECT_EQ(window.got()[2].lParam, 258 * 65536 + 1);
        EXPECT_EQ(Text(readBack), newer);
        EXPECT_TRUE(WaitForNoThreads(3000));
    }
}

// A terminal that misses the first CMD_WIS_SET_CONFIG is confirmed by the repeat 4 s later.
TEST_F(Simulator, ConfirmedOnTheSecondSend) {
    auto sim = simtest::StartSimulator(
        {"--serial", "off", "--silent", "1", "--fault-on", "CMD_WIS_SET_CONFIG"});
    TestWindow window;
    TERMINALPARAMS params{};
    std::memcpy(params.Bytes, "twenty bytes of conf", 20);
    // The 6000 ms have to outlast the 4 s until the repeat, and the 8000 ms of pumping below have
    // to outlast both.
    ASSERT_EQ(Wis_SetConfig("LAN:UDP", UdpSettings(*sim).c_str(), 6000, window.Handle(),
                            kConfigMessage, 9, &params),
              0);
    ASSERT_TRUE(window.PumpUntil([&] { return !window.got().empty(); }, 8000));
    EXPECT_EQ(window.got()[0].lParam, 1);
    // An earlier message would mean that the first send had been confirmed after all.
    EXPECT_GE(window.got()[0].atMs, 4000 - kClockSlackMs);
    EXPECT_EQ(RequestsNamed(*sim, "CMD_WIS_SET_CONFIG"), 2u);
    const auto requests = simtest::Requests(*sim);
    // The unanswered send is recorded too, and nothing but the two sends reached the scale.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["data"].AsString(), Hex("twenty bytes of conf"));
}

#ifndef _WIN32
// The driver probes a serial scale with "SERIAL" settings before it connects.
TEST_F(Simulator, SerialLine) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        std::vector<std::string> args = {"--serial", "on",        "--tcp",      "off",    "--udp",
                                         "off",      "--id-text", kSimIdentity, "--word", "7"};
        if (silent) args.insert(args.end(), {"--silent", "all"});
        auto sim = simtest::StartSimulator(args);
        const auto path = sim->SerialPath(0);
        ASSERT_TRUE(path);
        testsupport::TempDir dir;
        const std::u16string reg = dir.path() + u"serialcomm.reg";
        // The value maps the simulator's pseudo-terminal path to COM21, the port name used in the
        // settings below.
        testsupport::WriteFileBytes(reg,
                                    "Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n\"" +
                                        *path + "\"=\"COM21\"\r\n");
        testsupport::ApplyRegistryFixture(reg);

        const auto start = Clock::now();
        DEVICE_REPORT record{};
        EXPECT_EQ(Zel_IsDeviceConnected2("SERIAL", "COM21:57600,N,8,1", 600, &record),
                  silent ? ERROR_ZEL_NOT_CONNECTED : 0);
        if (silent) {
            EXPECT_GE(MillisecondsSince(start), 600 - kClockSlackMs);
            EXPECT_LE(MillisecondsSince(start), 600 + 300);  // one read of the wait, no more
        } else {
            EXPECT_EQ(IdentityText(IdentityOf(
                          std::string(reinterpret_cast<const char*>(record.Identity.Bytes), 26))),
                      Padded(kSimIdentity, 26));
            // The search reports the port name as the address.
            TestWindow window;
            ASSERT_EQ(Zel_SearchEx("SERIAL", "COM21:57600,N,8,1", window.Handle(), kSearchMessage,
                                   200, 700),
                      0);
            ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, 5000));
            const auto got = window.Of(kSearchMessage);
            ASSERT_GE(got.size(), 2u);
            EXPECT_EQ(got[0].address, "COM21:");
            // The search's thread reports its end before it closes the port, which is opened
            // without sharing: the next user of the line waits for that thread to be gone.
            ASSERT_TRUE(WaitForNoThreads(20000));
            TERMINALPARAMS params{};
            ASSERT_EQ(Wis_GetConfig("SERIAL", "COM21:57600,N,8,1", 3000, window.Handle(),
                                    kConfigMessage, 1, &params),
                      0);
            // The window still holds the messages of the search, so the wait looks for
            // kConfigMessage alone.
            ASSERT_TRUE(window.PumpUntil([&] { return !window.Of(kConfigMessage).empty(); }, 5000));
            EXPECT_EQ(window.Of(kConfigMessage)[0].lParam, 7 * 65536 + 1);
        }
        EXPECT_TRUE(WaitForNoThreads(3000));
        nettest::SetSubnetRegistry(std::nullopt);
    }
}
#endif

// A scale that sends every answer twice, in one datagram (or write) or apart: the probe finds
// it and the configuration is read, on every way in.
TEST_F(Simulator, RepeatedAnswersCountOnce) {
    const std::vector<std::vector<std::string>> faults = {
        {"--twice", "all"},
        {"--twice", "all", "--twice-pause", "5"},
    };
    for (const auto& fault : faults) {
        std::vector<std::string> args = {"--serial", "off",      "--id-text", kSimIdentity,
                                         "--params", kSimParams, "--word",    "258"};
        args.insert(args.end(), fault.begin(), fault.end());
        // One simulator serves both connection types here, since the test only reads from it.
        auto sim = simtest::StartSimulator(args);
        for (const bool tcp : {false, true}) {
            SCOPED_TRACE(std::string(tcp ? "LAN:TCP " : "LAN:UDP ") + fault.back());
            const char* type = tcp ? "LAN:TCP" : "LAN:UDP";
            const std::string settings =
                tcp ? "CONNECT:127.0.0.1:" + std::to_string(sim->TcpPort(0).value_or(0))
                    : UdpSettings(*sim);
            DEVICE_REPORT record{};
            EXPECT_EQ(Zel_IsDeviceConnected2(type, settings.c_str(), 2000, &record), 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Identity.Bytes), 26),
                      Padded(kSimIdentity, 26));
            TestWindow window;
            TERMINALPARAMS params{};
            ASSERT_EQ(Wis_GetConfig(type, settings.c_str(), 5000, window.Handle(), kConfigMessage,
                                    1, &params),
                      0);
            ASSERT_TRUE(window.PumpUntil([&] { return window.got().size() == 1; }, 6000));
            EXPECT_EQ(window.got()[0].lParam, 258 * 65536 + 1);
            EXPECT_EQ(Hex(Text(params)), kSimParams);
            // The threads have to be gone before the window and params leave scope at the end of
            // this pass.
            EXPECT_TRUE(WaitForNoThreads(3000));
        }
    }
}
