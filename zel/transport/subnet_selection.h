// The choice of the local IPv4 address that a network port binds to, so that its traffic leaves
// through the adapter on the scales' subnet. The subnet and mask come from the connection
// settings or from the registry; every routine appends a report for the library log.
//
// Thread-safety: the functions keep no state and may be called from any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net_adapters.h"

// The key that holds the "Subnet" and "Mask" texts, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kSubnetRegistryPath[] = u"SOFTWARE\\TAVRIX\\Network\\Common";

// Chooses from `table` (the system's address table in its order; 0.0.0.0 and 127.0.0.1 rows are
// passed over) the adapter whose network address and mask equal the dotted `subnetText` and
// `maskText`, or, with the mask 255.255.255.255, whose address equals `subnetText`.
// 1 with `address` set (network byte order), or -1. Appends to `report`.
int SelectSourceAddressIn(const std::vector<platform::net::AdapterAddress>& table,
                          const std::string& subnetText, const std::string& maskText,
                          std::string& report, uint32_t& address);

// As above, over this computer's adapters.
int SelectSourceAddress(const std::string& subnetText, const std::string& maskText,
                        std::string& report, uint32_t& address);

// The same choice for the registry's "Subnet" and "Mask": 1 with `address` set; 0 when the
// registry does not hold both texts; -1 when no address could be chosen. Sets `report`.
int SelectSourceAddressFromRegistryIn(const std::vector<platform::net::AdapterAddress>& table,
                                      std::string& report, uint32_t& address);
int SelectSourceAddressFromRegistry(std::string& report, uint32_t& address);
