// Helpers for the tests of the network ports: small servers and peers on loopback, the library
// log read back from a file, and the subnet settings of the registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "log_capture.h"
#include "platform/sockets.h"
#include "test_support.h"
#include "timing.h"

namespace nettest {

using platform::net::Ipv4Endpoint;
using platform::net::Socket;

uint32_t Address(const char* dotted);
// An endpoint from a dotted address and a port in host byte order.
Ipv4Endpoint Endpoint(const char* dotted, uint16_t port);
uint16_t HostPort(const Ipv4Endpoint& endpoint);

// A TCP listener on `address` (127.0.0.1 unless said otherwise), on a port the system picks.
class TcpServer {
  public:
    explicit TcpServer(const char* address = "127.0.0.1");
    uint16_t port() const { return port_; }
    Ipv4Endpoint endpoint() const { return endpoint_; }
    // The next connection, waiting at most `ms`; invalid when none came.
    Socket Accept(uint32_t ms = 5000, Ipv4Endpoint* peer = nullptr);

  private:
    Socket listener_;
    Ipv4Endpoint endpoint_;
    uint16_t port_ = 0;
};

// A UDP socket bound to `address` and `port` (0: the system picks).
class UdpPeer {
  public:
    explicit UdpPeer(const char* address = "127.0.0.1", uint16_t port = 0);
    bool valid() const { return socket_.IsValid(); }
    uint16_t port() const { return HostPort(endpoint_); }
    Ipv4Endpoint endpoint() const { return endpoint_; }
    struct Datagram {
        std::string bytes;
        Ipv4Endpoint sender;
    };
    // The next datagram within `ms`, or nullopt.
    std::optional<Datagram> Receive(uint32_t ms = 5000);
    bool SendTo(const Ipv4Endpoint& target, const std::string& bytes);

  private:
    Socket socket_;
    Ipv4Endpoint endpoint_;
};

// Everything `socket` delivers until `count` bytes came, the peer closed or `ms` passed.
std::string ReceiveBytes(Socket& socket, size_t count, uint32_t ms = 5000);
bool SendAll(Socket& socket, const std::string& bytes);

// A /24 network (dotted, e.g. "203.0.113.0") that no adapter of this computer is on.
std::string UnusedSubnet();

// `text` with every "{SUBNET}" replaced by UnusedSubnet().
std::string WithUnusedSubnet(const std::string& text);

// A loopback TCP port that nothing listens on, held bound (not listening) until the program
// ends, so that a connection to it is refused for as long as the test runs.
uint16_t UnusedTcpPort();

using zeltest::LogCapture;

// The subnet settings of the registry (HKLM\SOFTWARE\TAVRIX\Network\Common): `valueLines` are
// .reg lines such as "\"Subnet\"=\"10.0.0.0\""; nullopt leaves no key at all.
void SetSubnetRegistry(const std::optional<std::vector<std::string>>& valueLines);

// Removes the key again when it ends.
class SubnetRegistryScope {
  public:
    explicit SubnetRegistryScope(const std::vector<std::string>& valueLines) {
        SetSubnetRegistry(valueLines);
    }
    ~SubnetRegistryScope() { SetSubnetRegistry(std::nullopt); }
    SubnetRegistryScope(const SubnetRegistryScope&) = delete;
    SubnetRegistryScope& operator=(const SubnetRegistryScope&) = delete;
};

// The report that an Open writes when the registry holds no subnet settings.
inline constexpr char kNoRegistryReport[] =
    "Registry subnet settings: auto-config by winsock2 library\r\n";

// Whether `entry` is `text` followed by the library's description of some system error code.
::testing::AssertionResult IsErrorEntry(const std::string& entry, const std::string& text);

// A frame of the scale protocol (command, data), built by the library's own routine.
std::string Frame(uint8_t command, const std::string& data);

inline std::string Bytes(const uint8_t* data, int count) {
    return count > 0 ? zeltest::ByteString(data, static_cast<size_t>(count)) : std::string();
}

using zeltest::Clock;
using zeltest::MillisecondsSince;

}  // namespace nettest
