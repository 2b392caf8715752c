#include <cstdio>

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

}  // namespace platform::net
