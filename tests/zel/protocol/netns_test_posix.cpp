// Broadcast searches and LAN lookups over real interfaces. These run only inside the network
// namespace that netns_test.sh makes (ZEL_NETNS_TEST=1): interfaces on 10.77.1.0/24 and
// 10.77.2.0/24 and 127.0.0.2 on loopback. Nothing there reaches any other network, so the
// broadcasts are safe. The broadcasts leave through 10.77.1.1, chosen by a subnet in the
// settings or the registry; the scales answer from 10.77.2.1 and 127.0.0.2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "discovery_test_support.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "sim_test_support.h"

namespace {

using namespace disctest;
using nettest::LogCapture;
using nettest::SubnetRegistryScope;

const std::string kFirst = "first scale, on 10.77.2.1.";
const std::string kSecond = "second scale on 127.0.0.2.";
const std::vector<std::string> kSubnetOfTheBroadcast = {"\"Subnet\"=\"10.77.1.0\"",
                                                        "\"Mask\"=\"255.255.255.0\""};

class Netns : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* inside = std::getenv("ZEL_NETNS_TEST");
        if (!inside || std::string(inside) != "1") {
            GTEST_SKIP() << "runs inside the network namespace of netns_test.sh";
        }
    }
    void TearDown() override { EXPECT_TRUE(WaitForNoThreads(20000)); }
};

// Two scales behind one broadcast listener: every poll is answered by both, each from its own
// address, the second `secondDelayMs` later.
ScriptedScale::Script BothAnswer(uint32_t secondDelayMs = 0) {
    return [=](const Request& r, size_t) {
        if (r.command != CMD_UDP_POLL) return std::vector<Reply>{};
        return std::vector<Reply>{{Frame(CMD_UDP_RES_ID, kFirst), 0},
                                  {Frame(CMD_UDP_RES_ID, kSecond), 1, secondDelayMs}};
    };
}

// While it lives no new descriptor can be made: a socket cannot be created.
class NoMoreDescriptors {
  public:
    NoMoreDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        const int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    bool ok_ = false;
};

LAN_DEVICE_INFO Untouched() {
    LAN_DEVICE_INFO info;
    std::memset(&info, 0xAB, sizeof info);
    return info;
}

// The packed field by value: a reference to it would be misaligned.
uint32_t FileStatus(const LAN_DEVICE_INFO& info) {
    const uint32_t status = info.FileStatus;
    return status;
}

std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

}  // namespace

TEST_F(Netns, BroadcastSearchFindsEveryScale) {
    ScriptedScale scales(BothAnswer(), "0.0.0.0", 0, {"10.77.2.1", "127.0.0.2"});
    ASSERT_TRUE(scales.valid());
    const std::string port = std::to_string(scales.port());
    struct Case {
        const char* how;
        std::string settings;
        bool registry;
    };
    const Case cases[] = {
        {"subnet in the registry", "BROADCAST:" + port, true},
        {"subnet in the settings", "BROADCAST:" + port + ";SUBNET;10.77.1.0;255.255.255.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::optional<SubnetRegistryScope> registry;
        if (c.registry) registry.emplace(kSubnetOfTheBroadcast);
        const size_t before = scales.Requests().size();
        TestWindow window;
        ASSERT_EQ(
            Zel_SearchEx("LAN:UDP", c.settings.c_str(), window.Handle(), kSearchMessage, 300, 1200),
            0);
        ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, 5000));
        window.PumpFor(100);
        const auto requests = scales.Requests();
        const size_t polls = requests.size() - before;
        ASSERT_GE(polls, 2u);
        for (size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].bytes, Frame(CMD_UDP_POLL));
            EXPECT_EQ(requests[i].sender.address, nettest::Address("10.77.1.1"));
        }
        size_t first = 0, second = 0;
        for (const Received& r : window.Of(kSearchMessage)) {
            if (r.wParam == 0) continue;
            if (r.address == "10.77.2.1" && IdentityText(r.identity) == kFirst) ++first;
            if (r.address == "127.0.0.2" && IdentityText(r.identity) == kSecond) ++second;
        }
        // Each scale once per poll: the library keeps no list of scales seen.
        EXPECT_EQ(first, polls);
        EXPECT_EQ(second, polls);
        EXPECT_EQ(window.Of(kSearchMessage).size(), 2 * polls + 1);
    }
}

TEST_F(Netns, LookupWithoutTcp) {
    SubnetRegistryScope registry(kSubnetOfTheBroadcast);
    ScriptedScale scales(BothAnswer(200), "0.0.0.0", 0, {"10.77.2.1", "127.0.0.2"});
    LogCapture log;
    LAN_DEVICE_INFO info = Untouched();
    EXPECT_EQ(Zel_LookupLANDevice(3000, scales.port(), 0, &info), 0);
    // The first scale that answered, the address NUL-terminated.
    EXPECT_EQ(Bytes(info.Address, 10), "10.77.2.1" + std::string(1, '\0'));
    EXPECT_EQ(Bytes(info.Identity.Bytes, 26), kFirst);
    EXPECT_EQ(FileStatus(info), 0u);
    EXPECT_EQ(scales.CountOf(CMD_UDP_POLL), 1u);
    // No TCP connection was tried.
    for (const std::string& entry : log.Entries()) {
        EXPECT_EQ(entry.find("TCP"), std::string::npos) << entry;
    }
    EXPECT_EQ(CountBeginning(log.Entries(), "DIRECT CMD_UDP_POLL (LAN:UDP - BROADCAST:" +
                                                std::to_string(scales.port()) + ")"),
              1u);
}

TEST_F(Netns, LookupWithTcpReadsTheFileStatus) {
    SubnetRegistryScope registry(kSubnetOfTheBroadcast);
    auto sim = simtest::StartSimulator({"--address", "10.77.2.1", "--answer-any", "--udp", "off",
                                        "--serial", "off", "--mask", "74565"});
    const uint16_t tcp = sim->TcpPort(0).value_or(0);
    ASSERT_NE(tcp, 0);
    ScriptedScale scales(BothAnswer(200), "0.0.0.0", 0, {"10.77.2.1", "127.0.0.2"});
    LogCapture log;
    LAN_DEVICE_INFO info = Untouched();
    EXPECT_EQ(Zel_LookupLANDevice(3000, scales.port(), tcp, &info), 0);
    EXPECT_EQ(std::string(info.Address), "10.77.2.1");
    EXPECT_EQ(Bytes(info.Identity.Bytes, 26), kFirst);
    EXPECT_EQ(FileStatus(info), 74565u);
    const auto requests = simtest::Requests(*sim);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["name"].AsString(), "CMD_TCP_GET_STATUS");
    EXPECT_EQ(CountBeginning(log.Entries(), "Send CMD_TCP_GET_STATUS"), 1u);
}

TEST_F(Netns, LookupFailures) {
    SubnetRegistryScope registry(kSubnetOfTheBroadcast);
    nettest::TcpServer silentServer("10.77.2.1");
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        // Takes the connection and says nothing.
        platform::net::Socket held;
        while (!done) {
            platform::net::Socket s = silentServer.Accept(50);
            if (s.IsValid()) held = std::move(s);
        }
    });
    const uint16_t nobody = [] {
        nettest::TcpServer probe("10.77.2.1");
        return probe.port();
    }();  // nothing listens there once the probe is gone

    struct Case {
        const char* what;
        bool answer;
        uint16_t tcp;
        uint32_t wait;
        int32_t result;
        bool filled;
        long long minMs, maxMs;
    };
    const Case cases[] = {
        {"no scale answers", false, 0, 500, ERROR_UDP_NO_ANSWER, false, 500, 1200},
        {"nothing listens on the TCP port", true, nobody, 2000, ERROR_TCP_CANT_CONNECT, true, 0,
         1500},
        {"the TCP peer never answers", true, silentServer.port(), 2000,
         ERROR_TCP_NETWORK_AFTER_CONNECT, true, 5000, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedScale scales(c.answer ? BothAnswer() : Silent(), "0.0.0.0", 0,
                             {"10.77.2.1", "127.0.0.2"});
        LAN_DEVICE_INFO info = Untouched();
        const auto start = Clock::now();
        EXPECT_EQ(Zel_LookupLANDevice(c.wait, scales.port(), c.tcp, &info), c.result);
        const long long took = MillisecondsSince(start);
        EXPECT_GE(took, c.minMs - kClockSlackMs);
        EXPECT_LE(took, c.maxMs);
        const LAN_DEVICE_INFO untouched = Untouched();
        if (c.filled) {
            // The scale that answered the poll, even though its status could not be read.
            EXPECT_EQ(std::string(info.Address), "10.77.2.1");
            EXPECT_EQ(Bytes(info.Identity.Bytes, 26), kFirst);
            EXPECT_EQ(FileStatus(info), FileStatus(untouched));
        } else {
            EXPECT_EQ(Bytes(&info, sizeof info), Bytes(&untouched, sizeof untouched));
        }
    }
    done = true;
    acceptor.join();
}

// A UDP port that cannot be opened: ERROR_UDP_OPEN_INTERFACE, the record untouched.
TEST_F(Netns, LookupWithoutAUsablePort) {
    LAN_DEVICE_INFO info = Untouched();
    int32_t result = 0;
    {
        NoMoreDescriptors limit;
        ASSERT_TRUE(limit.ok());
        result = Zel_LookupLANDevice(300, 5001, 0, &info);
    }
    EXPECT_EQ(result, ERROR_UDP_OPEN_INTERFACE);
    const LAN_DEVICE_INFO untouched = Untouched();
    EXPECT_EQ(Bytes(&info, sizeof info), Bytes(&untouched, sizeof untouched));
}
