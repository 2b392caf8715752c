/*
 * Converts IPv4 addresses, held in network byte order, to and from dotted text, and resolves host
 * names to them.
 */
#include <cstdio>

#include "common/socket_address.h"
#include "platform/sockets.h"

namespace platform::net {

std::string FormatIpv4(uint32_t address) {
    const uint32_t host = NetToHost32(address);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(host >> 24),
                  unsigned((host >> 16) & 0xFF), unsigned((host >> 8) & 0xFF),
                  unsigned(host & 0xFF));
    return text;
}

uint32_t ParseIpv4(const char* text) {
    if (!text) return kAddressNone;
    return ::inet_addr(text);
}

std::optional<uint32_t> ResolveIpv4(const char* name) {
    if (!name || !*name) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<uint32_t> address;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            // The address is copied out because freeaddrinfo releases the whole list before the
            // return.
            address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}

}  // namespace platform::net
