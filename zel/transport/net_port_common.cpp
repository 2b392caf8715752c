/*
 * Turns the address part of a network port's settings into endpoints in network byte order and
 * paces the port's socket traffic. A source address of 0 means that none is chosen: the settings
 * are tried first, and the registry is asked at Open only while the address is still 0. Discarding
 * relies on a non-blocking socket, where a receive with nothing waiting returns at once.
 */
#include "transport/net_port_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/lib_log.h"
#include "platform/debug_output.h"
#include "transport/subnet_selection.h"

namespace netport {

using platform::net::Ipv4Endpoint;

uint16_t ParsePort(const std::string& token) {
    // atoi's reading; the value is cut to 16 bits as a port number is.
    const long number = std::strtol(token.c_str(), nullptr, 10);
    // The text "70000" becomes 4464 (70000 - 65536) and "-1" becomes 65535, without an error.
    return platform::net::HostToNet16(static_cast<uint16_t>(number));
}

Ipv4Endpoint ParseDestination(const std::string& host, const std::string& port) {
    Ipv4Endpoint destination;
    const std::optional<uint32_t> resolved = platform::net::ResolveIpv4(host.c_str());
    destination.address = resolved ? *resolved : platform::net::ParseIpv4(host.c_str());
    destination.port = ParsePort(port);
    return destination;
}

uint32_t SourceFromSettings(const std::vector<std::string>& tokens, size_t at,
                            std::string& report) {
    if (tokens.size() == at + 3) {
        std::string word = tokens[at];
        for (char& c : word) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (word == "SUBNET") {
            uint32_t address = 0;
            if (SelectSourceAddress(tokens[at + 1], tokens[at + 2], report, address) == 1) {
                return address;
            }
            // The selection has already appended why it failed, so the default report is not
            // added.
            return 0;
        }
    }
    report += kDefaultSubnetReport;
    return 0;
}

void SourceFromRegistry(Ipv4Endpoint& source) {
    // An address from the settings wins, and one stored by an earlier Open is kept without reading
    // the registry again.
    if (source.address != 0) return;
    std::string report;
    uint32_t address = 0;
    const int chosen = SelectSourceAddressFromRegistry(report, address);
    WriteLibLog(report);
    if (chosen == 1) source.address = address;
}

void WarnIfNoWait(uint32_t milliseconds) {
    if (milliseconds == 0) platform::DebugOutput(kZeroTimeoutWarning);
}

bool WaitForData(const platform::net::Socket& socket, uint32_t milliseconds) {
    if (milliseconds == 0) return true;
    return socket.WaitReadable(milliseconds) != platform::net::WaitResult::TimedOut;
}

void DiscardWaiting(platform::net::Socket& socket) {
    constexpr size_t kLimit = 256 * 1024;
    uint8_t scratch[2048];
    // The limit is tested before each receive, so the last one may overshoot it by up to 2047
    // bytes.
    for (size_t dropped = 0; dropped < kLimit;) {
        const int received = socket.Receive(scratch, static_cast<int>(sizeof scratch));
        if (received <= 0) return;
        dropped += static_cast<size_t>(received);
    }
}

EndpointText DescribeEndpoint(const std::optional<Ipv4Endpoint>& endpoint) {
    const Ipv4Endpoint e = endpoint.value_or(Ipv4Endpoint{});
    return EndpointText{platform::net::FormatIpv4(e.address),
                        unsigned(platform::net::NetToHost16(e.port))};
}

}  // namespace netport
