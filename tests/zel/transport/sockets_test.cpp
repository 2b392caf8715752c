// The platform's socket layer where the ports lean on its exact behaviour: the dotted texts,
// name lookup, and a socket's ownership.
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include "network_test_support.h"

namespace {

using namespace platform::net;

struct DottedCase {
    const char* text;
    uint32_t hostOrder;  // what inet_addr gives, in host byte order
};

void PrintTo(const DottedCase& c, std::ostream* os) {
    *os << c.text;
}

class DottedTextTest : public ::testing::TestWithParam<DottedCase> {};

TEST_P(DottedTextTest, ParsesAsInetAddr) {
    EXPECT_EQ(NetToHost32(ParseIpv4(GetParam().text)), GetParam().hostOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DottedTextTest,
    ::testing::Values(DottedCase{"192.168.1.20", 0xC0A80114u}, DottedCase{"10.0.0.5", 0x0A000005u},
                      DottedCase{"0.0.0.0", 0u}, DottedCase{"255.255.255.255", 0xFFFFFFFFu},
                      DottedCase{"scales", 0xFFFFFFFFu}, DottedCase{"300.1.1.1", 0xFFFFFFFFu},
                      DottedCase{"", 0xFFFFFFFFu}));

// Formatting takes network byte order. The all-ones value has a text like any other, and a null
// text parses to that same value.
TEST(DottedText, FormatsEachByte) {
    EXPECT_EQ(FormatIpv4(HostToNet32(0xC0A80114u)), "192.168.1.20");
    EXPECT_EQ(FormatIpv4(0), "0.0.0.0");
    EXPECT_EQ(FormatIpv4(kAddressNone), "255.255.255.255");
    EXPECT_EQ(FormatIpv4(kLoopbackAddress), "127.0.0.1");
    EXPECT_EQ(ParseIpv4(nullptr), kAddressNone);
}

// Unlike parsing, a failed lookup has its own result, nullopt, which empty and null names both
// give.
TEST(Resolver, NamesAndDottedTexts) {
    EXPECT_EQ(ResolveIpv4("127.0.0.1"), std::optional<uint32_t>(kLoopbackAddress));
    EXPECT_EQ(ResolveIpv4("localhost"), std::optional<uint32_t>(kLoopbackAddress));
    EXPECT_EQ(ResolveIpv4(""), std::nullopt);
    EXPECT_EQ(ResolveIpv4(nullptr), std::nullopt);
}

TEST(SocketOwnership, MoveTakesTheSocketAndCloseForgetsIt) {
    Socket a = Socket::Create(SocketKind::Datagram);
    ASSERT_TRUE(a.IsValid());
    // Port 0 lets the system pick a free port, so the test can't collide with another program.
    ASSERT_TRUE(a.Bind(nettest::Endpoint("127.0.0.1", 0)));
    Socket b = std::move(a);
    // The moved-from object is read on purpose: it must have given up the descriptor, or two
    // owners would close it.
    EXPECT_FALSE(a.IsValid());
    EXPECT_TRUE(b.IsValid());
    EXPECT_TRUE(b.LocalEndpoint().has_value());
    b.Close();
    EXPECT_FALSE(b.IsValid());
    b.Close();  // no effect the second time
    EXPECT_FALSE(b.LocalEndpoint().has_value());
}

}  // namespace
