// IPv4 endpoints in the system's sockaddr_in, which every OS lays out alike (both fields in
// network byte order, as Ipv4Endpoint holds them).
#pragma once

#include "platform/sockets.h"
#include "socket_system.h"  // this OS's, from its own folder

namespace platform::net {

inline sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = endpoint.port;
    sa.sin_addr.s_addr = endpoint.address;
    return sa;
}

inline Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
    return Ipv4Endpoint{sa.sin_addr.s_addr, sa.sin_port};
}

}  // namespace platform::net
