/*
 * Gives the network tests real sockets to talk to, together with helpers that build frames, check
 * logged system errors and set up the subnet registry. Ports are kept in network byte order inside
 * an Ipv4Endpoint, and Endpoint and HostPort convert at the border, so tests deal in host order.
 * The TCP server lets the system choose its port and reads it back after binding. Before the tests
 * run, a global gtest environment clears the subnet settings through SetSubnetRegistry.
 */
#include "network_test_support.h"

#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "core/lib_log.h"
#include "platform/net_adapters.h"
#include "platform/unicode.h"
#include "protocol/frame.h"

namespace nettest {

uint32_t Address(const char* dotted) {
    return platform::net::ParseIpv4(dotted);
}

Ipv4Endpoint Endpoint(const char* dotted, uint16_t port) {
    return Ipv4Endpoint{Address(dotted), platform::net::HostToNet16(port)};
}

uint16_t HostPort(const Ipv4Endpoint& endpoint) {
    return platform::net::NetToHost16(endpoint.port);
}

TcpServer::TcpServer(const char* address) {
    listener_ = Socket::Create(platform::net::SocketKind::Stream);
    EXPECT_TRUE(listener_.IsValid());
    EXPECT_TRUE(listener_.Bind(Endpoint(address, 0)));
    EXPECT_TRUE(listener_.Listen(8));
    // The checks above do not stop the constructor, so a failed bind ends up here as port 0, which
    // the last check reports.
    endpoint_ = listener_.LocalEndpoint().value_or(Ipv4Endpoint{});
    port_ = HostPort(endpoint_);
    EXPECT_NE(port_, 0);
}

Socket TcpServer::Accept(uint32_t ms, Ipv4Endpoint* peer) {
    // A timeout gives a default-constructed Socket and no test failure, so a caller can also check
    // that nobody connected.
    if (listener_.WaitReadable(ms) != platform::net::WaitResult::Ready) return Socket();
    return listener_.Accept(peer);
}

UdpPeer::UdpPeer(const char* address, uint16_t port) {
    socket_ = Socket::Create(platform::net::SocketKind::Datagram);
    if (!socket_.IsValid() || !socket_.Bind(Endpoint(address, port))) {
        // A failed bind is not reported as a test failure. The peer is left closed, and the test
        // decides what to do without that address.
        socket_.Close();
        return;
    }
    endpoint_ = socket_.LocalEndpoint().value_or(Ipv4Endpoint{});
    // Wine binds an address that is on none of its adapters (127.0.0.2, ...) to every adapter
    // while it reports the address asked for; where it refuses, the peer is not valid.
    if (endpoint_.address != Address(address)) socket_.Close();
}

std::optional<UdpPeer::Datagram> UdpPeer::Receive(uint32_t ms) {
    if (socket_.WaitReadable(ms) != platform::net::WaitResult::Ready) return std::nullopt;
    // Larger than any UDP datagram can be, so none is cut off.
    uint8_t buffer[70000];
    Datagram d;
    const int n = socket_.ReceiveFrom(buffer, sizeof buffer, d.sender);
    // Only a negative count is a failure. An empty datagram gives 0 and is returned with empty
    // bytes.
    if (n < 0) return std::nullopt;
    d.bytes = Bytes(buffer, n);
    return d;
}

bool UdpPeer::SendTo(const Ipv4Endpoint& target, const std::string& bytes) {
    const int n = socket_.SendTo(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int>(bytes.size()), target);
    return n == static_cast<int>(bytes.size());
}

std::string ReceiveBytes(Socket& socket, size_t count, uint32_t ms) {
    const auto start = Clock::now();
    std::string got;
    while (got.size() < count) {
        // Each wait gets only what is left of `ms`, so data that trickles in cannot stretch the
        // total: with 500 allowed and 450 gone, the next wait is at most 50.
        const long long left = ms - MillisecondsSince(start);
        if (left <= 0) break;
        if (socket.WaitReadable(static_cast<uint32_t>(left)) != platform::net::WaitResult::Ready) {
            break;
        }
        uint8_t buffer[4096];
        const int n = socket.Receive(buffer, sizeof buffer);
        // The peer closed the connection or the read failed. What came so far is returned, so
        // callers must check the length.
        if (n <= 0) break;
        // May go beyond `count`, as a read takes whatever is there: asked for 5 bytes with 8
        // waiting, it returns 8.
        got += Bytes(buffer, n);
    }
    return got;
}

bool SendAll(Socket& socket, const std::string& bytes) {
    // True only when a single Send took everything. The rest of a partial send is not retried.
    return socket.Send(reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

std::string UnusedSubnet() {
    const auto table = platform::net::ListAdapterAddresses();
    // The first three are ranges reserved for documentation, the last is a private one, so an
    // adapter in any of them is unlikely.
    for (const char* candidate : {"203.0.113.0", "198.51.100.0", "192.0.2.0", "10.254.253.0"}) {
        const uint32_t subnet = Address(candidate);
        const uint32_t mask = Address("255.255.255.0");
        bool used = false;
        for (const auto& a : table) used = used || (a.address & mask) == subnet;
        if (!used) return candidate;
    }
    ADD_FAILURE() << "every candidate subnet is on an adapter here";
    return "203.0.113.0";
}

std::string WithUnusedSubnet(const std::string& text) {
    std::string out = text;
    const std::string subnet = UnusedSubnet();
    for (size_t at = out.find("{SUBNET}"); at != std::string::npos; at = out.find("{SUBNET}")) {
        // 8 is the length of "{SUBNET}". The inserted address never contains the placeholder, so
        // the search from the start comes to an end.
        out.replace(at, 8, subnet);
    }
    return out;
}

uint16_t UnusedTcpPort() {
    // Kept bound, never listening, until the program ends: a connection to it is refused, and
    // neither another program's listener nor a connection's own source port (which would
    // connect to itself) can take the port meanwhile, as they could once it was let go.
    static std::mutex lock;
    static std::vector<Socket> held;
    Socket probe = Socket::Create(platform::net::SocketKind::Stream);
    EXPECT_TRUE(probe.Bind(Endpoint("127.0.0.1", 0)));
    const uint16_t port = HostPort(probe.LocalEndpoint().value_or(Ipv4Endpoint{}));
    EXPECT_NE(port, 0);
    // Guards only the shared list. The probe is already bound by now, so its port cannot be given
    // to another thread.
    const std::lock_guard guard(lock);
    held.push_back(std::move(probe));
    return port;
}

namespace {

std::string Utf16Le(const std::string& ascii) {
    // The byte order mark, followed by each character with a zero high byte: 'A' becomes 41 00.
    // This holds for ASCII only.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

void SetSubnetRegistry(const std::optional<std::vector<std::string>>& valueLines) {
    // Lives until the program ends: on POSIX the file stays the registry after this returns.
    static const auto dir = std::make_unique<testsupport::TempDir>();
    // Gives every call a file of its own: subnet1.reg, subnet2.reg and so on.
    static int generation = 0;
    const char* key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVRIX\\Network\\Common";
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    // The leading minus deletes the key with all its values, so nothing from an earlier call
    // survives. With no list the key stays deleted, and with an empty list it is created again
    // without values.
    text += std::string("[-") + key + "]\r\n\r\n";
    if (valueLines) {
        text += std::string("[") + key + "]\r\n";
        for (const std::string& line : *valueLines) text += line + "\r\n";
        text += "\r\n";
    }
    const std::u16string file =
        dir->path() + u"subnet" + platform::FromUtf8(std::to_string(++generation)) + u".reg";
    testsupport::WriteFileBytes(file, Utf16Le(text));
    testsupport::ApplyRegistryFixture(file);
}

::testing::AssertionResult IsErrorEntry(const std::string& entry, const std::string& text) {
    static const std::regex code(R"(Error #(\d+): )");
    std::smatch m;
    // When the entry does not begin with `text`, the rest is left empty and the pattern below
    // cannot match.
    const std::string rest = entry.rfind(text, 0) == 0 ? entry.substr(text.size()) : std::string();
    if (!std::regex_search(rest, m, code) || m.position(0) != 0) {
        return ::testing::AssertionFailure() << "not \"" << text << "Error #...\": " << entry;
    }
    // The error number is taken from the entry itself, and the entry must then match the system's
    // full text for that number exactly.
    const std::string expected = text + SystemErrorText(uint32_t(std::stoul(m[1].str())));
    if (entry != expected) {
        return ::testing::AssertionFailure() << entry << " is not " << expected;
    }
    return ::testing::AssertionSuccess();
}

std::string Frame(uint8_t command, const std::string& data) {
    uint8_t out[kLargeFrameBuffer];
    const uint16_t n =
        BuildFrame(command, data.data(), static_cast<uint16_t>(data.size()), out, sizeof out);
    // BuildFrame returns the length of the frame, and 0 would mean that none was built.
    EXPECT_GT(n, 0);
    return Bytes(out, n);
}

}  // namespace nettest

namespace {

// Every test starts from a registry without subnet settings, so that Open binds to no adapter.
class NoSubnetSettings : public ::testing::Environment {
  public:
    // gtest calls this once before the first test, so settings written by a test stay until
    // SetSubnetRegistry is called again.
    void SetUp() override { nettest::SetSubnetRegistry(std::nullopt); }
};

// Exists only so that the registration runs during static initialization, before main. gtest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kNoSubnetSettings =
    ::testing::AddGlobalTestEnvironment(new NoSubnetSettings);

}  // namespace
