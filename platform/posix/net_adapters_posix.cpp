/*
 * Builds the IPv4 address table from getifaddrs: entries are filtered while the system's list is
 * walked, and what remains is sorted once the list is freed.
 */
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/net_adapters.h"

namespace platform::net {

std::vector<AdapterAddress> ListAdapterAddresses() {
    std::vector<AdapterAddress> table;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return table;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may come without an address, so null is tested before the family.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        const uint32_t mask =
            a->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr
                           : 0;
        if (IsOmittedAdapterAddress(address)) continue;
        table.push_back({address, mask});
    }
    ::freeifaddrs(list);
    // Ascending in dotted order, as the Windows table is sorted.
    std::stable_sort(table.begin(), table.end(),
                     [](const AdapterAddress& x, const AdapterAddress& y) {
                         return NetToHost32(x.address) < NetToHost32(y.address);
                     });
    return table;
}

}  // namespace platform::net
