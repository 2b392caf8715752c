// The options an open port leaves on its socket, read back from the socket itself: it is found
// among this process's descriptors by its two addresses.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "network_test_support.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

namespace {

using namespace nettest;

// The two socket queries share one signature, so this helper checks either end of a connection. A
// descriptor that is no socket makes the query fail and counts as no match. Address and port are
// compared without conversion, so `want` must hold both in network byte order.
bool SameEndpoint(int fd, int (*query)(int, sockaddr*, socklen_t*), const Ipv4Endpoint& want) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    return query(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET &&
           sa.sin_addr.s_addr == want.address && sa.sin_port == want.port;
}

// The descriptor bound to `local` (and connected to `peer`, when given); -1 when none is.
int FindSocket(const Ipv4Endpoint& local, const Ipv4Endpoint* peer) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // The entries "." and ".." turn into 0 under atoi, so this test drops them together with
        // the standard streams. The descriptor that reads the directory is itself listed and is
        // passed over too.
        if (fd <= 2 || fd == ::dirfd(dir)) continue;
        if (!SameEndpoint(fd, ::getsockname, local)) continue;
        if (peer && !SameEndpoint(fd, ::getpeername, *peer)) continue;
        found = fd;
        break;
    }
    ::closedir(dir);
    return found;
}

// The value starts at -1, so a failed query records a test failure and also returns something that
// can't be taken for an option that is off.
int Option(int fd, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, name, &value, &len), 0);
    return value;
}

bool NonBlocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(SocketOptions, TcpIsNonBlockingWithKeepAlive) {
    TcpServer server;
    CTCPPort port;
    ASSERT_EQ(port.IOControl(("CONNECT:127.0.0.1:" + std::to_string(server.port())).c_str()), 1);
    ASSERT_EQ(port.Open(), 1);
    Ipv4Endpoint local;
    ASSERT_TRUE(server.Accept(5000, &local).IsValid());
    const Ipv4Endpoint serverEnd = server.endpoint();
    // `local` is the port's own address as the server saw it on accepting, which the port's socket
    // reports as its name, with the server's endpoint as its peer.
    const int fd = FindSocket(local, &serverEnd);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(NonBlocking(fd));
    EXPECT_NE(Option(fd, SO_KEEPALIVE), 0);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(FindSocket(local, &serverEnd), -1) << "Close released the socket";
}

struct UdpOptionsCase {
    const char* name;
    std::string settings;  // the peer's port number follows
    bool broadcast;
};
void PrintTo(const UdpOptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class UdpSocketOptions : public ::testing::TestWithParam<UdpOptionsCase> {};

TEST_P(UdpSocketOptions, NonBlockingAndBroadcastOnlyInBroadcastMode) {
    UdpPeer peer;
    CUDPPort port;
    ASSERT_EQ(port.IOControl((GetParam().settings + std::to_string(peer.port())).c_str()), 1);
    ASSERT_EQ(port.Open(), 1);
    // The configured port number is the peer's, so this reaches the peer on loopback.
    ASSERT_EQ(port.WriteTo("127.0.0.1", reinterpret_cast<const uint8_t*>("x"), 1), 1);
    const auto d = peer.Receive();
    ASSERT_TRUE(d);
    const int fd = FindSocket(Ipv4Endpoint{0, d->sender.port}, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(NonBlocking(fd));
    // The option reads back as an integer, so it is reduced to zero or nonzero before the
    // comparison.
    EXPECT_EQ(Option(fd, SO_BROADCAST) != 0, GetParam().broadcast);
}

INSTANTIATE_TEST_SUITE_P(Modes, UdpSocketOptions,
                         ::testing::Values(UdpOptionsCase{"To", "TO:127.0.0.1:", false},
                                           UdpOptionsCase{"Broadcast", "BROADCAST:", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
