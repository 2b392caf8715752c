// The connection settings of the network ports: which texts each class takes, what they set,
// and the library-log entry that IOControl writes.
#include <gtest/gtest.h>

#include <memory>

#include "network_test_support.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

namespace {

using nettest::Address;
using nettest::Endpoint;
using nettest::UnusedSubnet;
using nettest::WithUnusedSubnet;
using platform::net::Ipv4Endpoint;

// Picks the port class that a case is run against.
enum class Kind { Tcp, Udp };

// Follows the class prefix in the log entry when no subnet was asked for: the text has no tail, or
// its tail begins with a word other than SUBNET.
const char kDefaultReport[] =
    "Using default subnet settings (auto-config by winsock2 library).\r\n";

// One settings text and its outcome. The result is 1 when the text is accepted, -1 when the
// keyword belongs to the class but the number of tokens is wrong, and 0 when the text is null or
// does not start with a keyword of the class. The remaining fields are compared only for a result
// of 1, so refused cases leave them at their defaults.
struct SettingsCase {
    const char* name;
    Kind kind;
    const char* settings;
    int result;
    // When accepted:
    const char* address = nullptr;
    uint16_t port = 0;
    // Compared for UDP cases only: 1 after "BROADCAST:", 0 after "TO:".
    int32_t broadcast = 0;
    bool subnetAsked = false;  // the entry shows the selection, not the default report
};

// GoogleTest finds this by argument lookup and shows the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Runs one text through a fresh port of the wanted class, copies out what it stored, and then
// checks both classes by the same rules.
TEST_P(SettingsTest, ParsesAndLogs) {
    const SettingsCase& c = GetParam();
    // Has to exist before IOControl runs, because that call writes the entry.
    nettest::LogCapture log;
    Ipv4Endpoint destination;
    Ipv4Endpoint source;
    // Starts at a value no case expects, so a flag that was not read from the port cannot pass for
    // 0 or 1.
    int32_t broadcast = -1;
    int result = 0;
    // A null text cannot go through std::string. It is kept apart here so that the port receives a
    // real null pointer, not an empty string.
    const std::string text = c.settings ? WithUnusedSubnet(c.settings) : std::string();
    const char* settings = c.settings ? text.c_str() : nullptr;
    if (c.kind == Kind::Tcp) {
        CTCPPort port;
        result = port.IOControl(settings);
        destination = port.Destination();
        source = port.Source();
        EXPECT_FALSE(port.IsOpen());
    } else {
        CUDPPort port;
        result = port.IOControl(settings);
        destination = port.Destination();
        source = port.Source();
        broadcast = port.Broadcast();
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> entries = log.Entries();
    // A refused text must leave both endpoints of the fresh port empty and write no log entry.
    if (result != 1) {
        EXPECT_EQ(destination, Ipv4Endpoint{});
        EXPECT_EQ(source, Ipv4Endpoint{});
        EXPECT_TRUE(entries.empty());
        return;
    }
    EXPECT_EQ(destination, Endpoint(c.address, c.port));
    // No adapter is on the subnets the cases ask for.
    EXPECT_EQ(source, Ipv4Endpoint{});
    if (c.kind == Kind::Udp) {
        EXPECT_EQ(broadcast, c.broadcast);
    }
    ASSERT_EQ(entries.size(), 1u);
    const std::string prefix =
        c.kind == Kind::Tcp ? "[TCPPort::IOControl] " : "[UDPPort::IOControl] ";
    if (!c.subnetAsked) {
        EXPECT_EQ(entries[0], prefix + kDefaultReport);
    } else {
        const std::string start = prefix + "Tavrix subnet configuration: " + UnusedSubnet() +
                                  "/255.255.255.0\r\nSystem network settings:\r\n";
        // rfind from position 0 tests for a prefix. The middle of the entry lists the adapters of
        // the machine, which differ from one to the next, so the test compares just the start and
        // the end.
        EXPECT_EQ(entries[0].rfind(start, 0), 0u) << entries[0];
        const std::string end =
            "Subnet selection error: Can't assign local IP with selected subnet! Using default "
            "parameters.\r\n";
        // The size is tested first because the subtraction after it is unsigned and would wrap for
        // an entry shorter than the expected ending.
        EXPECT_TRUE(entries[0].size() > end.size() &&
                    entries[0].compare(entries[0].size() - end.size(), end.size(), end) == 0)
            << entries[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTest,
    ::testing::Values(
        SettingsCase{"TcpThreeTokens", Kind::Tcp, "CONNECT:127.0.0.1:5001", 1, "127.0.0.1", 5001},
        SettingsCase{"TcpHostName", Kind::Tcp, "CONNECT:localhost:5001", 1, "127.0.0.1", 5001},
        SettingsCase{"TcpRunsOfSeparators", Kind::Tcp, "CONNECT::127.0.0.1;;5001/", 1, "127.0.0.1",
                     5001},
        SettingsCase{"TcpPortNoNumber", Kind::Tcp, "CONNECT:127.0.0.1:port", 1, "127.0.0.1", 0},
        SettingsCase{"TcpPortLeadingDigits", Kind::Tcp, "CONNECT:127.0.0.1:80x", 1, "127.0.0.1",
                     80},
        SettingsCase{"TcpSubnetTail", Kind::Tcp,
                     "CONNECT:127.0.0.1:5001;SUBNET;{SUBNET};255.255.255.0", 1, "127.0.0.1", 5001,
                     0, true},
        SettingsCase{"TcpSubnetLowerCase", Kind::Tcp,
                     "CONNECT:127.0.0.1:5001;subnet;{SUBNET}/255.255.255.0", 1, "127.0.0.1", 5001,
                     0, true},
        SettingsCase{"TcpOtherWordIgnored", Kind::Tcp,
                     "CONNECT:127.0.0.1:5001;NETWORK;{SUBNET};255.255.255.0", 1, "127.0.0.1", 5001},
        SettingsCase{"TcpTwoTokens", Kind::Tcp, "CONNECT:127.0.0.1", -1},
        SettingsCase{"TcpFourTokens", Kind::Tcp, "CONNECT:127.0.0.1:5001;SUBNET", -1},
        SettingsCase{"TcpFiveTokens", Kind::Tcp, "CONNECT:127.0.0.1:5001;SUBNET;{SUBNET}", -1},
        SettingsCase{"TcpSevenTokens", Kind::Tcp,
                     "CONNECT:127.0.0.1:5001;SUBNET;{SUBNET};255.255.255.0;x", -1},
        SettingsCase{"TcpLeadingBlank", Kind::Tcp, " CONNECT:127.0.0.1:5001", 0},
        SettingsCase{"TcpLowerCaseKeyword", Kind::Tcp, "connect:127.0.0.1:5001", 0},
        SettingsCase{"TcpTakesNoUdpText", Kind::Tcp, "TO:127.0.0.1:5001", 0},
        SettingsCase{"TcpNull", Kind::Tcp, nullptr, 0},
        SettingsCase{"UdpTo", Kind::Udp, "TO:127.0.0.1:5002", 1, "127.0.0.1", 5002, 0},
        SettingsCase{"UdpToSubnet", Kind::Udp, "TO:127.0.0.1:5002:SUBNET:{SUBNET}:255.255.255.0", 1,
                     "127.0.0.1", 5002, 0, true},
        SettingsCase{"UdpToFourTokens", Kind::Udp, "TO:127.0.0.1:5002;SUBNET", -1},
        SettingsCase{"UdpToFiveTokens", Kind::Udp, "TO:127.0.0.1:5002;SUBNET;{SUBNET}", -1},
        SettingsCase{"UdpBroadcast", Kind::Udp, "BROADCAST:5003", 1, "255.255.255.255", 5003, 1},
        SettingsCase{"UdpBroadcastSubnet", Kind::Udp,
                     "BROADCAST:5003;SUBNET;{SUBNET}/255.255.255.0", 1, "255.255.255.255", 5003, 1,
                     true},
        SettingsCase{"UdpBroadcastOtherWord", Kind::Udp,
                     "BROADCAST:5003;LAN;{SUBNET};255.255.255.0", 1, "255.255.255.255", 5003, 1},
        SettingsCase{"UdpBroadcastThreeTokens", Kind::Udp, "BROADCAST:5003;SUBNET", -1},
        SettingsCase{"UdpBroadcastFourTokens", Kind::Udp, "BROADCAST:5003;SUBNET;{SUBNET}", -1},
        SettingsCase{"UdpBroadcastOneToken", Kind::Udp, "BROADCAST:", -1},
        SettingsCase{"UdpTakesNoTcpText", Kind::Udp, "CONNECT:127.0.0.1:5002", 0},
        SettingsCase{"UdpLowerCaseKeyword", Kind::Udp, "to:127.0.0.1:5002", 0},
        SettingsCase{"UdpNull", Kind::Udp, nullptr, 0}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// The settings stay across Close and Open; a later IOControl replaces them, and both kinds of
// UDP text leave no trace of the other.
TEST(SettingsLifetime, UdpModeFollowsTheLastText) {
    // One port takes all three texts in turn, since the test is about what an earlier text leaves
    // behind.
    CUDPPort port;
    ASSERT_EQ(port.IOControl("BROADCAST:5003"), 1);
    EXPECT_EQ(port.Broadcast(), 1);
    ASSERT_EQ(port.IOControl("TO:127.0.0.1:5004"), 1);
    // The flag must be cleared again, not just left alone, when a "TO:" text follows a broadcast
    // one.
    EXPECT_EQ(port.Broadcast(), 0);
    EXPECT_EQ(port.Destination(), Endpoint("127.0.0.1", 5004));
    // A refused text changes nothing.
    EXPECT_EQ(port.IOControl("TO:127.0.0.2"), -1);
    EXPECT_EQ(port.Destination(), Endpoint("127.0.0.1", 5004));
}

}  // namespace
