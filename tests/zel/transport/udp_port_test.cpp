// CUDPPort against peers on loopback addresses that the tests bind themselves.
#include "transport/udp_port.h"

#include <gtest/gtest.h>

#include <thread>

#include "network_test_support.h"
#include "protocol/frame.h"

namespace {

using namespace nettest;

const uint8_t* Data(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
int Size(const std::string& s) {
    return static_cast<int>(s.size());
}

// An open "TO:" port aimed at a peer on 127.0.0.1.
struct UdpLink {
    UdpPeer peer;
    CUDPPort port;
    explicit UdpLink(uint32_t readTimeout = 1000) {
        EXPECT_TRUE(peer.valid());
        const std::string settings = "TO:127.0.0.1:" + std::to_string(peer.port());
        EXPECT_EQ(port.IOControl(settings.c_str()), 1);
        PortTimeouts t;
        t.ReadTotalTimeoutConstant = readTimeout;
        port.SetTimeouts(t);
        EXPECT_EQ(port.Open(), 1);
    }
    // Where the port's datagrams come from, as the peer sees it.
    Ipv4Endpoint PortEndpoint() {
        EXPECT_EQ(port.WriteTo("", Data("hello"), 5), 5);
        const auto d = peer.Receive();
        EXPECT_TRUE(d.has_value());
        return d ? d->sender : Ipv4Endpoint{};
    }
};

TEST(UdpOpen, BindsToEveryAdapterAndLogs) {
    LogCapture log;
    UdpLink link;
    EXPECT_TRUE(link.port.IsOpen());
    const Ipv4Endpoint local = link.PortEndpoint();
    EXPECT_EQ(local.address, Address("127.0.0.1"));
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{
                  "[UDPPort::IOControl] Using default subnet settings (auto-config by winsock2 "
                  "library).\r\n",
                  kNoRegistryReport,
                  "[UDPPort::Open] bind src=0.0.0.0:" + std::to_string(HostPort(local)) + "\r\n"}));
}

// `to` names the destination; the configured port number stays.
TEST(UdpTransfer, DestinationTextOverridesTheAddress) {
    UdpLink link;
    UdpPeer other("127.0.0.2", link.peer.port());
    if (!other.valid()) GTEST_SKIP() << "a second loopback address cannot be bound here";
    EXPECT_EQ(link.port.WriteTo("127.0.0.2", Data("to other"), 8), 8);
    EXPECT_EQ(link.port.WriteTo("", Data("to peer"), 7), 7);
    const auto atOther = other.Receive();
    ASSERT_TRUE(atOther);
    EXPECT_EQ(atOther->bytes, "to other");
    const auto atPeer = link.peer.Receive();
    ASSERT_TRUE(atPeer);
    EXPECT_EQ(atPeer->bytes, "to peer");
    EXPECT_FALSE(link.peer.Receive(100)) << "only one datagram went to the configured address";
}

// The answer's `from` is its sender, not the configured destination (127.0.0.9, where nothing
// is sent). The request reaches the answering peer through `to`.
TEST(UdpTransfer, FromNamesTheSender) {
    UdpPeer scale;
    ASSERT_TRUE(scale.valid());
    CUDPPort port;
    ASSERT_EQ(port.IOControl(("TO:127.0.0.9:" + std::to_string(scale.port())).c_str()), 1);
    PortTimeouts t;
    t.ReadTotalTimeoutConstant = 2000;
    port.SetTimeouts(t);
    ASSERT_EQ(port.Open(), 1);
    const std::string poll = Frame(0x00, "");
    ASSERT_EQ(port.WriteTo("127.0.0.1", Data(poll), Size(poll)), Size(poll));
    const auto request = scale.Receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, poll);

    const std::string answer = Frame(0x01, std::string(26, 'i'));
    ASSERT_TRUE(scale.SendTo(Endpoint("127.0.0.1", HostPort(request->sender)), answer));
    std::string from;
    uint8_t buffer[kSmallFrameBuffer];
    EXPECT_EQ(port.ReadFrom(from, buffer, sizeof buffer, &CheckFrame), Size(answer));
    EXPECT_EQ(Bytes(buffer, Size(answer)), answer);
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(port.Destination(), Endpoint("127.0.0.9", scale.port()));
}

int g_calls = 0;
int32_t NeverComplete(uint8_t*, uint32_t*) {
    ++g_calls;
    return 0;
}

// Datagrams keep their boundaries: one per read, and the validator is not called.
TEST(UdpTransfer, OneDatagramPerRead) {
    UdpLink link;
    const Ipv4Endpoint portAddress = link.PortEndpoint();
    const Ipv4Endpoint target{Address("127.0.0.1"), portAddress.port};
    ASSERT_TRUE(link.peer.SendTo(target, "first"));
    ASSERT_TRUE(link.peer.SendTo(target, "second"));
    g_calls = 0;
    std::string from;
    uint8_t buffer[64];
    for (const std::string expected : {"first", "second"}) {
        const int n = link.port.ReadFrom(from, buffer, sizeof buffer, &NeverComplete);
        EXPECT_EQ(Bytes(buffer, n), expected);
    }
    EXPECT_EQ(g_calls, 0);
}

// A datagram longer than the buffer yields the part that fits; the port stays open.
TEST(UdpTransfer, OversizedDatagramIsCut) {
    UdpLink link;
    const Ipv4Endpoint portAddress = link.PortEndpoint();
    ASSERT_TRUE(link.peer.SendTo(Ipv4Endpoint{Address("127.0.0.1"), portAddress.port},
                                 std::string(100, 'L')));
    std::string from;
    uint8_t buffer[10];
    EXPECT_EQ(link.port.ReadFrom(from, buffer, sizeof buffer, nullptr), 10);
    EXPECT_EQ(Bytes(buffer, 10), std::string(10, 'L'));
    EXPECT_TRUE(link.port.IsOpen());
}

TEST(UdpTransfer, TimeoutsOfTheRead) {
    struct Case {
        uint32_t timeout;
        long long atLeast;
    };
    for (const Case c : {Case{150, 130}, Case{0, 0}}) {
        UdpLink link(c.timeout);
        std::string from = "unchanged";
        uint8_t buffer[64];
        const auto start = Clock::now();
        EXPECT_EQ(link.port.ReadFrom(from, buffer, sizeof buffer, nullptr), 0);
        const long long took = MillisecondsSince(start);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, 2000);
        EXPECT_EQ(from, "unchanged");
    }
}

TEST(UdpTransfer, ZeroTimeoutTakesWhatIsWaiting) {
    UdpLink link(0);
    const Ipv4Endpoint portAddress = link.PortEndpoint();
    ASSERT_TRUE(link.peer.SendTo(Ipv4Endpoint{Address("127.0.0.1"), portAddress.port}, "ready"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string from;
    uint8_t buffer[64];
    EXPECT_EQ(link.port.ReadFrom(from, buffer, sizeof buffer, nullptr), 5);
    EXPECT_EQ(Bytes(buffer, 5), "ready");
    EXPECT_EQ(from, "127.0.0.1");
}

// A datagram the system will not send closes the port: -1, and -1 from then on.
TEST(UdpTransfer, SendFailureClosesThePort) {
    LogCapture log;
    UdpLink link;
    const std::string tooLong(70000, 'x');
    EXPECT_EQ(link.port.WriteTo("", Data(tooLong), Size(tooLong)), -1);
    EXPECT_FALSE(link.port.IsOpen());
    EXPECT_EQ(link.port.WriteTo("", Data("x"), 1), -1);
    std::string from;
    uint8_t buffer[8];
    EXPECT_EQ(link.port.ReadFrom(from, buffer, sizeof buffer, nullptr), -1);
    const std::vector<std::string> entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(IsErrorEntry(entries.back(), "[UDP::WriteTo] disconnect: "));
}

// SO_BROADCAST is set in broadcast mode only. Shown on loopback's own broadcast address,
// 127.255.255.255, which the system refuses without the option; nothing leaves the computer.
struct BroadcastCase {
    const char* name;
    bool broadcastMode;
    bool sent;
};

void PrintTo(const BroadcastCase& c, std::ostream* os) {
    *os << c.name;
}

class UdpBroadcastOption : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(UdpBroadcastOption, SetOnlyInBroadcastMode) {
    const BroadcastCase& c = GetParam();
    CUDPPort port;
    ASSERT_EQ(port.IOControl(c.broadcastMode ? "BROADCAST:5099" : "TO:127.0.0.1:5099"), 1);
    ASSERT_EQ(port.Open(), 1);
    const int result = port.WriteTo("127.255.255.255", Data("all"), 3);
    EXPECT_EQ(result, c.sent ? 3 : -1);
    EXPECT_EQ(port.IsOpen(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Modes, UdpBroadcastOption,
                         ::testing::Values(BroadcastCase{"Broadcast", true, true},
                                           BroadcastCase{"To", false, false}),
                         [](const auto& info) { return info.param.name; });

TEST(UdpLifecycle, OpenAgainBindsAFreshSocket) {
    UdpLink link;
    const Ipv4Endpoint first = link.PortEndpoint();
    ASSERT_EQ(link.port.Open(), 1);
    const Ipv4Endpoint second = link.PortEndpoint();
    EXPECT_NE(first.port, second.port);
    EXPECT_EQ(link.port.Close(), 1);
    EXPECT_EQ(link.port.WriteTo("", Data("x"), 1), -1);
}

// Unlike the TCP port, a send keeps the datagrams waiting from before it, broadcast or not: the
// answers of many scales to one broadcast come in one after another, and a terminal's late
// answer to a repeated configuration request still counts in the next step.
TEST(UdpTransfer, WriteKeepsWhatIsWaiting) {
    struct Case {
        const char* mode;
        bool broadcast;
    };
    for (const Case c : {Case{"TO", false}, Case{"BROADCAST", true}}) {
        SCOPED_TRACE(c.mode);
        UdpPeer peer;
        ASSERT_TRUE(peer.valid());
        CUDPPort port;
        const std::string settings = std::string(c.mode) + ":" + (c.broadcast ? "" : "127.0.0.1:") +
                                     std::to_string(peer.port());
        ASSERT_EQ(port.IOControl(settings.c_str()), 1);
        PortTimeouts t;
        t.ReadTotalTimeoutConstant = 300;
        port.SetTimeouts(t);
        ASSERT_EQ(port.Open(), 1);
        // Aimed at the peer's address on the configured port, broadcast or not.
        ASSERT_EQ(port.WriteTo("127.0.0.1", Data("hello"), 5), 5);
        const auto hello = peer.Receive();
        ASSERT_TRUE(hello.has_value());
        ASSERT_TRUE(peer.SendTo(Ipv4Endpoint{Address("127.0.0.1"), hello->sender.port}, "early"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(port.WriteTo("127.0.0.1", Data("again"), 5), 5);
        std::string from;
        uint8_t buffer[64];
        const int n = port.ReadFrom(from, buffer, sizeof buffer, nullptr);
        EXPECT_EQ(Bytes(buffer, n > 0 ? n : 0), "early");
    }
}

}  // namespace
