// The IPv4 addresses of this computer's network adapters, one row per address.
// Windows: the IP Helper address table (GetIpAddrTable, sorted by the system). Elsewhere:
// getifaddrs, sorted in ascending order of address. Rows with the address 0.0.0.0 or exactly
// 127.0.0.1 are left out; other loopback addresses (127.0.0.2, ...) stay.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sockets.h"

namespace platform::net {

// Address and mask in network byte order.
struct AdapterAddress {
    uint32_t address = 0;
    uint32_t mask = 0;
    friend bool operator==(const AdapterAddress&, const AdapterAddress&) = default;
};

// Empty when the table cannot be read.
std::vector<AdapterAddress> ListAdapterAddresses();

// Whether the address table leaves this row out (0.0.0.0, 127.0.0.1).
inline bool IsOmittedAdapterAddress(uint32_t address) {
    return address == 0 || address == kLoopbackAddress;
}

}  // namespace platform::net
