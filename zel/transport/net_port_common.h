// What the TCP and UDP ports share: reading the destination and the "SUBNET" tail of their
// settings, choosing the source address from the registry at Open, and the wait before a
// receive.
//
// Thread-safety: the functions keep no state; the ports call them under their own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace netport {

// The settings separators of both network ports.
inline constexpr char kSeparators[] = ":;/";

// What IOControl reports when no subnet is asked for.
inline constexpr char kDefaultSubnetReport[] =
    "Using default subnet settings (auto-config by winsock2 library).\r\n";

// What ReadFrom writes to the debug output when it may not wait (both ports write this text).
inline constexpr char kZeroTimeoutWarning[] =
    "WRN: [CTCPPort::ReadFrom] m_CTO.ReadTotalTimeoutConstant == 0\r\n";

// The decimal port token (its leading sign and digits; 0 when it does not begin with a number),
// in network byte order.
uint16_t ParsePort(const std::string& token);

// The host token (a name the resolver knows, else inet_addr of it) and the port token.
platform::net::Ipv4Endpoint ParseDestination(const std::string& host, const std::string& port);

// The source address the settings ask for: when tokens[at] is "SUBNET" (any letter case) and
// exactly two tokens follow it, the address chosen for that subnet and mask (0 when none could
// be); otherwise 0 with the default report. Appends to `report`.
uint32_t SourceFromSettings(const std::vector<std::string>& tokens, size_t at, std::string& report);

// At Open: with no source address stored, asks the registry, logs its report as one entry and
// stores the address it chose, if any.
void SourceFromRegistry(platform::net::Ipv4Endpoint& source);

// At the start of a ReadFrom: a read timeout of 0 is worth a warning on the debug output.
void WarnIfNoWait(uint32_t milliseconds);

// Before a receive: false when nothing became ready within `milliseconds`; 0 does not wait.
// A failed wait counts as ready: the receive on the non-blocking socket tells.
bool WaitForData(const platform::net::Socket& socket, uint32_t milliseconds);

// Before a request: receives and drops what is readable now, without waiting, and stops at the
// first receive that brings nothing (or fails: the send or the next read reports that), or
// once a socket buffer's worth is gone, so that a peer streaming bytes cannot hold the send.
void DiscardWaiting(platform::net::Socket& socket);

// The address and the port (in host byte order) of an endpoint, for the log entries' "%s:%u";
// zeros when the system could not say.
struct EndpointText {
    std::string address;
    unsigned port = 0;
};
EndpointText DescribeEndpoint(const std::optional<platform::net::Ipv4Endpoint>& endpoint);

}  // namespace netport
