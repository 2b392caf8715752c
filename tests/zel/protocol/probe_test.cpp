// Probes (CmdUDPPoll, Zel_IsDeviceConnected, Zel_IsDeviceConnected2) over real sockets on
// loopback with scripted peers; Zel_LookupLANDevice's checks that come before any network.
// The lookup itself broadcasts, so it runs in netns_test_posix.cpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <future>

#include "discovery_test_support.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "test_support.h"

namespace {

using namespace disctest;
using nettest::LogCapture;

const std::string kIdentity = "scale #7 identity 26 bytes";
const std::string kPoll = Frame(CMD_UDP_POLL);

std::string PollLine(const std::string& type, const std::string& settings) {
    return WithDump("DIRECT CMD_UDP_POLL (" + type + " - " + settings + ")\r\nDump:\r\n", kPoll);
}

// A TCP peer that accepts one connection, reads the poll and closes the connection: with a
// reset, or orderly.
//
// Thread-safety: its thread serves the connection; the test reads polled() once the probe ended.
class ClosingPeer {
  public:
    explicit ClosingPeer(bool reset) {
        thread_ = std::thread([this, reset] {
            platform::net::Socket s = server_.Accept(5000);
            if (!s.IsValid()) return;
            polled_ = nettest::ReceiveBytes(s, kPoll.size(), 5000) == kPoll;
            if (reset) {
                s.CloseWithReset();
            } else {
                s.ShutdownBoth();
                // Open until the probe is done, so that only the orderly close is seen.
                platform::SleepMs(1500);
            }
        });
    }
    ~ClosingPeer() { thread_.join(); }
    uint16_t port() const { return server_.port(); }
    bool polled() const { return polled_; }

  private:
    nettest::TcpServer server_;
    std::atomic<bool> polled_{false};
    std::thread thread_;
};

}  // namespace

TEST(CmdUDPPoll, AnswerGivesAddressAndIdentity) {
    LogCapture log;
    ScriptedScale scale(AnswerPolls(kIdentity + "and what follows"));
    std::string address = "untouched";
    UDP_RES_ID_DATA identity{};
    const auto start = Clock::now();
    EXPECT_EQ(CmdUDPPoll("LAN:UDP", scale.ToSettings().c_str(), 5000, &address, &identity), 0);
    EXPECT_LT(MillisecondsSince(start), 1000);  // the first answer ends the wait
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(identity.Bytes), 26), kIdentity);
    EXPECT_EQ(scale.CountOf(CMD_UDP_POLL), 1u);
    EXPECT_EQ(ProtocolEntries(log),
              (std::vector<std::string>{
                  PollLine("LAN:UDP", scale.ToSettings()),
                  WithDump("Recv CMD_UDP_RES_ID from 127.0.0.1\r\nDump:\r\n",
                           Frame(CMD_UDP_RES_ID, kIdentity + "and what follows"))}));
}

TEST(CmdUDPPoll, ResultsByWhatHappens) {
    const std::string unused = "CONNECT:127.0.0.1:" + std::to_string(nettest::UnusedTcpPort());
    const std::string good = Frame(CMD_UDP_RES_ID, kIdentity);
    struct Case {
        const char* what;
        std::function<std::vector<Reply>(const Request&, size_t)> script;
        const char* type;  // null: LAN:UDP to the scripted scale
        std::string settings;
        uint32_t wait;
        int32_t result;
        long long minMs, maxMs;
        bool polled;
    };
    const Case cases[] = {
        {"unknown type", Silent(), "serial", "TO:127.0.0.1:1", 300, -1, 0, 300, false},
        {"settings of another kind", Silent(), "LAN:UDP", "CONNECT:127.0.0.1:1", 300, -1, 0, 300,
         false},
        {"cannot open", Silent(), "LAN:TCP", unused, 300, -2, 0, 3000, false},
        {"silence", Silent(), nullptr, "", 300, -3, 300, 300 + 150, true},
        {"a rejected answer counts as none",
         [&](const Request&, size_t) { return std::vector<Reply>{{Corrupt(good)}}; }, nullptr, "",
         300, -3, 300, 300 + 150, true},
        {"a foreign answer counts as none",
         [&](const Request&, size_t) {
             return std::vector<Reply>{{Frame(CMD_TCP_FILE_STATUS, "abcd")}};
         },
         nullptr, "", 300, -3, 300, 300 + 150, true},
        {"the answer after a foreign frame",
         [&](const Request&, size_t) {
             return std::vector<Reply>{{Frame(CMD_WIS_DATA, "x")}, {good, size_t(-1), 100}};
         },
         nullptr, "", 2000, 0, 100, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedScale scale(c.script);
        const std::string settings = c.type ? c.settings : scale.ToSettings();
        const auto start = Clock::now();
        std::string address;
        EXPECT_EQ(
            CmdUDPPoll(c.type ? c.type : "LAN:UDP", settings.c_str(), c.wait, &address, nullptr),
            c.result);
        const long long took = MillisecondsSince(start);
        EXPECT_GE(took, c.minMs - kClockSlackMs);
        EXPECT_LE(took, c.maxMs);
        platform::SleepMs(50);
        EXPECT_EQ(scale.CountOf(CMD_UDP_POLL), c.polled ? 1u : 0u);
    }
}

// A connection that breaks while the probe waits: it stops waiting, with the value the open
// left, 1, which every caller takes as "not there". The break shows at the read on Linux; Wine
// reads a reset connection as closed and reports it only at the repeated poll's send, after a
// second. A peer that closed its end in order brings nothing any more: no answer within the
// wait.
TEST(CmdUDPPoll, ConnectionThatEnds) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        LogCapture log;
        ClosingPeer peer(reset);
        const std::string settings = "CONNECT:127.0.0.1:" + std::to_string(peer.port());
        const auto start = Clock::now();
        UDP_RES_ID_DATA identity;
        std::memset(identity.Bytes, 0x55, sizeof identity.Bytes);
        EXPECT_EQ(CmdUDPPoll("LAN:TCP", settings.c_str(), reset ? 10000 : 1000, nullptr, &identity),
                  reset ? 1 : ERROR_ZEL_NOT_CONNECTED);
        const long long took = MillisecondsSince(start);
        const bool wine = testsupport::RunningUnderWine();
        if (reset) {
            EXPECT_LT(took, wine ? 1500 : 1000);
        } else {
            EXPECT_GE(took, 1000 - kClockSlackMs);
            EXPECT_LE(took, 1000 + 300);
        }
        EXPECT_TRUE(peer.polled());
        EXPECT_EQ(identity.Bytes[0], 0);  // no identity
        const auto all = log.Entries();
        EXPECT_EQ(CountBeginning(all, "[TCP::ReadFrom] disconnect: "), reset && !wine ? 1u : 0u);
        EXPECT_EQ(CountBeginning(all, "[TCP::WriteTo] disconnect: "), reset && wine ? 1u : 0u);
        const auto entries = ProtocolEntries(log);
        ASSERT_FALSE(entries.empty());
        // A repeat at most, when the first second is over: polls only.
        EXPECT_LE(entries.size(), reset && !wine ? 1u : 2u);
        for (const std::string& e : entries) EXPECT_EQ(e, PollLine("LAN:TCP", settings));
    }
}

// The wait is clamped to 100 ... 15000 ms (the long ones side by side).
TEST(CmdUDPPoll, WaitIsClamped) {
    struct Case {
        uint32_t wait;
        long long minMs, maxMs;
    };
    // One read of the whole wait and no more: never twice the wait.
    const Case cases[] = {{0, 100, 100 + 150},
                          {50, 100, 100 + 150},
                          {20000, 15000, 15000 + 300},
                          {0xFFFFFFFFu, 15000, 15000 + 300}};
    std::vector<std::future<long long>> runs;
    ScriptedScale scale(Silent());
    for (const Case& c : cases) {
        runs.push_back(std::async(std::launch::async, [&scale, wait = c.wait] {
            const auto start = Clock::now();
            EXPECT_EQ(CmdUDPPoll("LAN:UDP", scale.ToSettings().c_str(), wait, nullptr, nullptr),
                      -3);
            return MillisecondsSince(start);
        }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const long long took = runs[i].get();
        EXPECT_GE(took, cases[i].minMs - kClockSlackMs) << cases[i].wait;
        EXPECT_LE(took, cases[i].maxMs) << cases[i].wait;
    }
}

// The poll goes out again 1000 ms after the first, then every 400 ms, whenever a read returns
// (a silent line keeps one read waiting the whole time).
TEST(CmdUDPPoll, PollIsRepeated) {
    LogCapture log;
    ScriptedScale scale(Silent());
    std::unique_ptr<Chatter> chatter;
    std::thread starter([&] {
        const auto start = Clock::now();
        while (scale.Requests().empty()) {
            if (MillisecondsSince(start) > 5000) return;
            platform::SleepMs(1);
        }
        chatter = std::make_unique<Chatter>(scale.Requests().front().sender,
                                            Frame(CMD_WIS_RETCODE_OK), 20);
    });
    EXPECT_EQ(CmdUDPPoll("LAN:UDP", scale.ToSettings().c_str(), 2500, nullptr, nullptr), -3);
    starter.join();
    chatter.reset();
    std::vector<long long> at;
    for (const Request& r : scale.Requests()) at.push_back(r.atMs);
    ASSERT_EQ(at.size(), 5u);  // 0, 1000, 1400, 1800, 2200
    EXPECT_GE(at[1] - at[0], 1000 - kClockSlackMs);
    EXPECT_LE(at[1] - at[0], 1150);
    for (size_t i = 2; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 400 - kClockSlackMs);
        EXPECT_LE(at[i] - at[i - 1], 550);
    }
    const auto entries = ProtocolEntries(log);
    EXPECT_EQ(entries, std::vector<std::string>(5, PollLine("LAN:UDP", scale.ToSettings())));
}

TEST(IsDeviceConnected, GivesThePollsResult) {
    ScriptedScale answering(AnswerPolls(kIdentity));
    ScriptedScale silent(Silent());
    EXPECT_EQ(Zel_IsDeviceConnected("LAN:UDP", answering.ToSettings().c_str(), 1000), 0);
    EXPECT_EQ(Zel_IsDeviceConnected("LAN:UDP", silent.ToSettings().c_str(), 200),
              ERROR_ZEL_NOT_CONNECTED);
    EXPECT_EQ(Zel_IsDeviceConnected("LAN:UDP", "CONNECT:127.0.0.1:1", 200), ERROR_INVALID_ARG);
    EXPECT_EQ(Zel_IsDeviceConnected(nullptr, nullptr, 200), ERROR_INVALID_ARG);
    const std::string unused = "CONNECT:127.0.0.1:" + std::to_string(nettest::UnusedTcpPort());
    EXPECT_EQ(Zel_IsDeviceConnected("LAN:TCP", unused.c_str(), 200), ERROR_OPEN_PORT);
}

TEST(IsDeviceConnected2, FillsTheRecordWhenItCan) {
    ScriptedScale answering(AnswerPolls(kIdentity));
    ScriptedScale silent(Silent());
    struct Case {
        const char* what;
        const ScriptedScale* scale;
        const char* type;
        bool record;
        int32_t result;
        std::string identity;
    };
    const Case cases[] = {
        {"answered", &answering, "LAN:UDP", true, 0, kIdentity},
        {"answered, no record", &answering, "LAN:UDP", false, 0, ""},
        {"no answer", &silent, "LAN:UDP", true, ERROR_ZEL_NOT_CONNECTED, std::string(26, '\0')},
        {"refused", &silent, "LAN:TCPX", true, ERROR_INVALID_ARG, std::string(26, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DEVICE_REPORT record;
        std::memset(&record, 0xAB, sizeof record);
        EXPECT_EQ(Zel_IsDeviceConnected2(c.type, c.scale->ToSettings().c_str(), 300,
                                         c.record ? &record : nullptr),
                  c.result);
        if (c.record) {
            EXPECT_EQ(static_cast<const char*>(record.Address), nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Identity.Bytes), 26),
                      c.identity);
        }
    }
#ifdef _WIN32
    // Memory that cannot be written is left alone; the probe's result stands.
    EXPECT_EQ(Zel_IsDeviceConnected2("LAN:UDP", answering.ToSettings().c_str(), 300,
                                     reinterpret_cast<DEVICE_REPORT*>(uintptr_t{0x100})),
              0);
#endif
}

TEST(LookupLANDevice, RecordThatCannotBeWrittenIsRefusedFirst) {
    LogCapture log;
    EXPECT_EQ(Zel_LookupLANDevice(100, 5001, 0, nullptr), ERROR_INVALID_ARG);
#ifdef _WIN32
    static const LAN_DEVICE_INFO kReadOnly{};
    EXPECT_EQ(Zel_LookupLANDevice(100, 5001, 0, const_cast<LAN_DEVICE_INFO*>(&kReadOnly)),
              ERROR_INVALID_ARG);
#endif
    // Before anything else: no port was made, nothing polled.
    EXPECT_TRUE(log.Entries().empty());
}

TEST(DiscoveryRecords, Layouts) {
    EXPECT_EQ(offsetof(DEVICE_REPORT, Identity), sizeof(void*));
    EXPECT_EQ(offsetof(LAN_DEVICE_INFO, Identity), 128u);
    EXPECT_EQ(offsetof(LAN_DEVICE_INFO, FileStatus), 154u);
    EXPECT_EQ(sizeof(LAN_DEVICE_INFO), 158u);
#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(sizeof(DEVICE_REPORT), 30u);
#endif
}

TEST(TickCount, MovesWithTime) {
    const uint32_t before = platform::TickCount();
    platform::SleepMs(120);
    const uint32_t passed = platform::TickCount() - before;
    EXPECT_GE(passed, 120u - kClockSlackMs);
    EXPECT_LT(passed, 2000u);
}
