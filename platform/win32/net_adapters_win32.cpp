/*
 * Lists the IPv4 addresses and masks of the adapters, asking the system first for the table's size
 * and then for its rows, less those that IsOmittedAdapterAddress rejects.
 */
#include <iphlpapi.h>
#include <winsock2.h>

#include <vector>

#include "platform/net_adapters.h"

namespace platform::net {

std::vector<AdapterAddress> ListAdapterAddresses() {
    std::vector<AdapterAddress> table;
    ULONG size = 0;
    if (::GetIpAddrTable(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return table;
    }
    // DWORD elements keep the table aligned as MIB_IPADDRTABLE needs.
    std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* rows = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    // If the table outgrew the buffer since the first call, this fails and the list stays empty.
    if (::GetIpAddrTable(rows, &size, TRUE) != NO_ERROR) return table;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = rows->table[i];
        if (IsOmittedAdapterAddress(row.dwAddr)) continue;
        table.push_back({row.dwAddr, row.dwMask});
    }
    return table;
}

}  // namespace platform::net
