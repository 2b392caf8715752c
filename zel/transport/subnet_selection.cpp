/*
 * Picks the local IPv4 address a network port binds to by comparing a subnet and mask with the
 * adapters' addresses. Both sources of the texts, settings and registry, end in one template,
 * Select, which takes the adapter table as a callable, so the same choice runs on a given table or
 * on this computer's. Addresses stay in network byte order throughout, and `address` is written
 * only when the result is 1.
 */
#include "transport/subnet_selection.h"

#include <optional>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/sockets.h"

namespace {

using platform::net::AdapterAddress;
using platform::net::FormatIpv4;
using platform::net::kAddressNone;

// The registry reader's buffer: a longer value does not fit and counts as missing.
constexpr size_t kRegistryTextCapacity = 1024;

// `ListTable` yields the address table; it is read only when the settings are usable.
template <typename ListTable>
int Select(ListTable listTable, const std::string& subnetText, const std::string& maskText,
           std::string& report, uint32_t& address) {
    const uint32_t subnet = platform::net::ParseIpv4(subnetText.c_str());
    const uint32_t mask = platform::net::ParseIpv4(maskText.c_str());
    report += "Tavrix subnet configuration: " + FormatIpv4(subnet) + "/" + FormatIpv4(mask);
    const bool staticAddress = mask == kAddressNone;
    if (staticAddress) report += " (static local IP)";
    report += "\r\n";
    if (subnet == kAddressNone) {
        report += "Error in Tavrix subnet configuration! Using default parameters.\r\n";
        return -1;
    }

    std::vector<AdapterAddress> adapters;
    for (const AdapterAddress& row : listTable()) {
        if (!platform::net::IsOmittedAdapterAddress(row.address)) adapters.push_back(row);
    }
    report += "System network settings:\r\n";
    for (const AdapterAddress& a : adapters) {
        report += "\tLocal IP: " + FormatIpv4(a.address) + "  \t(" +
                  FormatIpv4(a.address & a.mask) + "/" + FormatIpv4(a.mask) + ")\r\n";
    }
    for (const AdapterAddress& a : adapters) {
        const bool match =
            staticAddress ? a.address == subnet : (a.address & a.mask) == subnet && a.mask == mask;
        if (!match) continue;
        // The first match in table order wins.
        address = a.address;
        report += "Local IP selected (source IP address): " + FormatIpv4(a.address) + "\r\n";
        return 1;
    }
    report +=
        "Subnet selection error: Can't assign local IP with selected subnet! Using default "
        "parameters.\r\n";
    return -1;
}

// A registry text as the 8-bit routines see it: up to its first NUL, empty unless it is text.
std::string RegistryText(const platform::RegistryKey& key, std::u16string_view name) {
    const std::optional<platform::RegistryValue> value = key.Read(name);
    if (!value || value->kind != platform::RegistryValue::Kind::Text) return {};
    std::string text = platform::ToAnsi(value->text);
    // The added 1 is the terminating NUL, so 1023 bytes fit and 1024 do not. The length is tested
    // before the cut at an embedded NUL.
    if (text.size() + 1 > kRegistryTextCapacity) return {};
    if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

template <typename ListTable>
int SelectFromRegistry(ListTable listTable, std::string& report, uint32_t& address) {
    report = "Registry subnet settings: ";
    std::string subnet;
    std::string mask;
    if (const auto key = platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine,
                                                     kSubnetRegistryPath)) {
        subnet = RegistryText(*key, u"Subnet");
        mask = RegistryText(*key, u"Mask");
    }
    // A missing key, a missing value and an empty text all end here with 0, which means nothing
    // configured; -1 from Select means configured but not usable.
    if (subnet.empty() || mask.empty()) {
        report += "auto-config by winsock2 library\r\n";
        return 0;
    }
    report += subnet + "/" + mask + "\r\n";
    return Select(listTable, subnet, mask, report, address);
}

}  // namespace

int SelectSourceAddressIn(const std::vector<AdapterAddress>& table, const std::string& subnetText,
                          const std::string& maskText, std::string& report, uint32_t& address) {
    // The lambda returns a copy, which the loop in Select keeps alive while it runs.
    return Select([&table] { return table; }, subnetText, maskText, report, address);
}

int SelectSourceAddress(const std::string& subnetText, const std::string& maskText,
                        std::string& report, uint32_t& address) {
    return Select(platform::net::ListAdapterAddresses, subnetText, maskText, report, address);
}

int SelectSourceAddressFromRegistryIn(const std::vector<AdapterAddress>& table, std::string& report,
                                      uint32_t& address) {
    return SelectFromRegistry([&table] { return table; }, report, address);
}

int SelectSourceAddressFromRegistry(std::string& report, uint32_t& address) {
    return SelectFromRegistry(platform::net::ListAdapterAddresses, report, address);
}
