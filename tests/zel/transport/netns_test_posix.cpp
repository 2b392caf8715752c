// The ports and the subnet choice over real interfaces. These run only inside the network
// namespace that netns_test.sh makes (ZEL_NETNS_TEST=1): two interfaces on 10.77.1.0/24 and
// 10.77.2.0/24, with loopback up. Nothing there reaches any other network, so broadcasts are
// safe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "network_test_support.h"
#include "platform/net_adapters.h"
#include "protocol/frame.h"
#include "transport/subnet_selection.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

namespace {

using namespace nettest;
using platform::net::AdapterAddress;

class Netns : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* inside = std::getenv("ZEL_NETNS_TEST");
        if (!inside || std::string(inside) != "1") {
            GTEST_SKIP() << "runs inside the network namespace of netns_test.sh";
        }
    }
};

const uint8_t* Data(const char* s) {
    return reinterpret_cast<const uint8_t*>(s);
}

TEST_F(Netns, AdapterTableHoldsTheNamespacesInterfaces) {
    EXPECT_EQ(platform::net::ListAdapterAddresses(),
              (std::vector<AdapterAddress>{{Address("10.77.1.1"), Address("255.255.255.0")},
                                           {Address("10.77.2.1"), Address("255.255.255.0")},
                                           {Address("127.0.0.2"), Address("255.0.0.0")}}));
}

TEST_F(Netns, SelectionPicksTheAdapterOfTheSubnet) {
    const char* listed =
        "System network settings:\r\n"
        "\tLocal IP: 10.77.1.1  \t(10.77.1.0/255.255.255.0)\r\n"
        "\tLocal IP: 10.77.2.1  \t(10.77.2.0/255.255.255.0)\r\n"
        "\tLocal IP: 127.0.0.2  \t(127.0.0.0/255.0.0.0)\r\n";
    struct Case {
        const char* subnet;
        const char* mask;
        const char* chosen;
        const char* firstLine;
    };
    for (const Case& c : {Case{"10.77.2.0", "255.255.255.0", "10.77.2.1",
                               "Tavrix subnet configuration: 10.77.2.0/255.255.255.0\r\n"},
                          Case{"10.77.1.0", "255.255.255.0", "10.77.1.1",
                               "Tavrix subnet configuration: 10.77.1.0/255.255.255.0\r\n"},
                          Case{"10.77.2.1", "255.255.255.255", "10.77.2.1",
                               "Tavrix subnet configuration: 10.77.2.1/255.255.255.255 (static "
                               "local IP)\r\n"}}) {
        std::string report;
        uint32_t address = 0;
        EXPECT_EQ(SelectSourceAddress(c.subnet, c.mask, report, address), 1);
        EXPECT_EQ(address, Address(c.chosen));
        EXPECT_EQ(report, std::string(c.firstLine) + listed +
                              "Local IP selected (source IP address): " + c.chosen + "\r\n");
    }
}

// The connection leaves from the adapter the "SUBNET" tail names.
TEST_F(Netns, TcpBindsToTheChosenAdapter) {
    LogCapture log;
    TcpServer server("10.77.1.1");
    CTCPPort port;
    const std::string settings =
        "CONNECT:10.77.1.1:" + std::to_string(server.port()) + ";SUBNET;10.77.2.0;255.255.255.0";
    ASSERT_EQ(port.IOControl(settings.c_str()), 1);
    EXPECT_EQ(port.Source().address, Address("10.77.2.1"));
    ASSERT_EQ(port.Open(), 1);
    Ipv4Endpoint peer;
    ASSERT_TRUE(server.Accept(5000, &peer).IsValid());
    EXPECT_EQ(peer.address, Address("10.77.2.1"));
    const std::vector<std::string> entries = log.Entries();
    // A chosen address is not looked up in the registry again at Open.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1],
              "[TCPPort::Open] connected, src=10.77.2.1:" + std::to_string(HostPort(peer)) +
                  ", dst=10.77.1.1:" + std::to_string(server.port()) + "\r\n");
}

// Without a tail the registry's settings choose the adapter at Open.
TEST_F(Netns, RegistrySettingsChooseAtOpen) {
    SubnetRegistryScope registry({"\"Subnet\"=\"10.77.1.0\"", "\"Mask\"=\"255.255.255.0\""});
    LogCapture log;
    TcpServer server("10.77.2.1");
    CTCPPort port;
    ASSERT_EQ(port.IOControl(("CONNECT:10.77.2.1:" + std::to_string(server.port())).c_str()), 1);
    EXPECT_EQ(port.Source().address, 0u);
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(port.Source().address, Address("10.77.1.1"));
    Ipv4Endpoint peer;
    ASSERT_TRUE(server.Accept(5000, &peer).IsValid());
    EXPECT_EQ(peer.address, Address("10.77.1.1"));
    const std::vector<std::string> entries = log.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].rfind("Registry subnet settings: 10.77.1.0/255.255.255.0\r\n", 0), 0u)
        << entries[1];
}

// A broadcast leaves through the chosen adapter and reaches every listener of the subnet; the
// answer's `from` is its sender, not the broadcast address.
TEST_F(Netns, BroadcastFromTheChosenAdapter) {
    UdpPeer listener("0.0.0.0");
    ASSERT_TRUE(listener.valid());
    CUDPPort port;
    const std::string settings =
        "BROADCAST:" + std::to_string(listener.port()) + ";SUBNET;10.77.1.0;255.255.255.0";
    ASSERT_EQ(port.IOControl(settings.c_str()), 1);
    PortTimeouts t;
    t.ReadTotalTimeoutConstant = 2000;
    port.SetTimeouts(t);
    ASSERT_EQ(port.Open(), 1);
    const std::string poll = Frame(0x00, "");
    EXPECT_EQ(port.WriteTo("", reinterpret_cast<const uint8_t*>(poll.data()),
                           static_cast<int>(poll.size())),
              static_cast<int>(poll.size()));
    const auto got = listener.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, poll);
    EXPECT_EQ(got->sender.address, Address("10.77.1.1"));

    UdpPeer scale("10.77.2.1");
    const std::string answer = Frame(0x01, std::string(26, 's'));
    ASSERT_TRUE(scale.SendTo(got->sender, answer));
    std::string from;
    uint8_t buffer[kSmallFrameBuffer];
    EXPECT_EQ(port.ReadFrom(from, buffer, sizeof buffer, &CheckFrame),
              static_cast<int>(answer.size()));
    EXPECT_EQ(from, "10.77.2.1");
}

// A `to` that is no dotted address means 255.255.255.255, which a "TO:" port may not send to.
TEST_F(Netns, UdpToWithoutBroadcastRefusesTheBroadcastAddress) {
    LogCapture log;
    UdpPeer peer;
    CUDPPort port;
    ASSERT_EQ(port.IOControl(("TO:127.0.0.1:" + std::to_string(peer.port())).c_str()), 1);
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(port.WriteTo("everyone", Data("x"), 1), -1);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(IsErrorEntry(log.Entries().back(), "[UDP::WriteTo] disconnect: "));
}

// A host that no resolver knows becomes 255.255.255.255; the connect fails.
TEST_F(Netns, UnknownHostFailsAtConnect) {
    LogCapture log;
    CTCPPort port;
    ASSERT_EQ(port.IOControl("CONNECT:no-such-scale.invalid:5001"), 1);
    EXPECT_EQ(port.Destination().address, Address("255.255.255.255"));
    EXPECT_EQ(port.Open(), 0);
    EXPECT_TRUE(IsErrorEntry(log.Entries().back(), "[TCPPort::Open] error on connect: "));
}

// An address chosen at IOControl that is gone by Open: bind fails, quietly.
TEST_F(Netns, BindFailureIsQuiet) {
    ASSERT_EQ(std::system("ip addr add 10.77.9.1/24 dev lo"), 0);
    CTCPPort tcp;
    CUDPPort udp;
    ASSERT_EQ(tcp.IOControl("CONNECT:127.0.0.1:5001;SUBNET;10.77.9.0;255.255.255.0"), 1);
    ASSERT_EQ(udp.IOControl("TO:127.0.0.1:5001;SUBNET;10.77.9.0;255.255.255.0"), 1);
    EXPECT_EQ(tcp.Source().address, Address("10.77.9.1"));
    EXPECT_EQ(udp.Source().address, Address("10.77.9.1"));
    ASSERT_EQ(std::system("ip addr del 10.77.9.1/24 dev lo"), 0);
    LogCapture log;
    EXPECT_EQ(tcp.Open(), 0);
    EXPECT_EQ(udp.Open(), 0);
    EXPECT_FALSE(tcp.IsOpen());
    EXPECT_FALSE(udp.IsOpen());
    EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
