/*
 * Turns a settings string into a bound datagram socket and moves at most one datagram per call
 * through it. IOControl only stores the destination, source and mode, and Open then builds the
 * socket from them. On an open port, a new destination counts from the next WriteTo, but a new
 * source or mode waits for the next Open. A socket error other than "would block" closes the port,
 * and reads and writes then return -1 until Open succeeds again.
 */
#include "transport/udp_port.h"

#include "core/lib_log.h"
#include "core/text.h"
#include "transport/net_port_common.h"
#include "transport/settings_tokens.h"

using platform::net::Ipv4Endpoint;
using platform::net::Socket;

CUDPPort::~CUDPPort() {
    Close();
}

int CUDPPort::IOControl(const char* settings) {
    if (!settings) return 0;
    const bool to = StartsWith(settings, "TO:");
    const bool broadcast = !to && StartsWith(settings, "BROADCAST:");
    // 0 means the settings are of another kind, -1 that the token count is wrong; both leave the
    // stored settings as they were.
    if (!to && !broadcast) return 0;
    const std::vector<std::string> tokens = TokenizeSettings(settings, netport::kSeparators);
    const size_t shortForm = to ? 3 : 2;
    // "TO:<host>:<port>" gives 3 tokens and "BROADCAST:<port>" gives 2; a SUBNET tail adds 3, so 6
    // or 5 also pass.
    if (tokens.size() != shortForm && tokens.size() != shortForm + 3) return -1;

    std::lock_guard guard(m_Lock);
    if (to) {
        m_Destination = netport::ParseDestination(tokens[1], tokens[2]);
    } else {
        m_Destination = Ipv4Endpoint{platform::net::kAddressNone, netport::ParsePort(tokens[1])};
    }
    m_Source = Ipv4Endpoint{m_Destination.address, 0};
    std::string report;
    m_Source.address = netport::SourceFromSettings(tokens, shortForm, report);
    WriteLibLog("[UDPPort::IOControl] " + report);
    m_Broadcast = broadcast ? 1 : 0;
    return 1;
}

int CUDPPort::Open() {
    std::lock_guard guard(m_Lock);
    Close();
    netport::SourceFromRegistry(m_Source);

    // The socket stays local until each step has succeeded, so a failure leaves the port closed.
    Socket socket = Socket::Create(platform::net::SocketKind::Datagram);
    if (!socket.IsValid()) return 0;
    // A blocking socket would let a read or write wait past its timeout: no port rather than that.
    if (!socket.SetNonBlocking(true)) return 0;
    if (!socket.Bind(m_Source)) return 0;
    // Without this option the system refuses sends to the broadcast address.
    if (m_Broadcast != 0 && !socket.SetBroadcast(m_Broadcast)) return 0;
    const netport::EndpointText local = netport::DescribeEndpoint(socket.LocalEndpoint());
    WriteLibLog(
        FormatText("[UDPPort::Open] bind src=%s:%u\r\n", local.address.c_str(), local.port));
    m_Socket = std::move(socket);
    return 1;
}

void CUDPPort::Disconnect(const char* what, uint32_t error) {
    m_Socket.Close();
    WriteLibLogError(what, error);
}

int CUDPPort::ReadFrom(std::string& from, uint8_t* buffer, int size,
                       CALLBACK_CHECK_FUNC /*validator*/) {
    std::lock_guard guard(m_Lock);
    if (!m_Socket.IsValid()) return -1;
    const uint32_t timeout = m_CTO.ReadTotalTimeoutConstant;
    netport::WarnIfNoWait(timeout);
    if (!buffer || size <= 0) return 0;
    if (!netport::WaitForData(m_Socket, timeout)) return 0;

    Ipv4Endpoint sender;
    const int received = m_Socket.ReceiveFrom(buffer, size, sender);
    if (received < 0) {
        // Read the error before Disconnect, as closing the socket may overwrite it.
        const uint32_t error = platform::net::LastSocketError();
        if (platform::net::IsWouldBlock(error)) return 0;
        Disconnect("[UDP::ReadFrom] disconnect: ", error);
        return -2;
    }
    // An empty datagram also returns 0, but unlike a timeout it sets `from`.
    from = platform::net::FormatIpv4(sender.address);
    return received;
}

int CUDPPort::WriteTo(const char* to, const uint8_t* buffer, int length) {
    std::lock_guard guard(m_Lock);
    if (!m_Socket.IsValid()) return -1;
    if (length < 0 || (!buffer && length > 0)) return 0;
    // Working on a copy keeps `to` from changing the destination of later writes.
    Ipv4Endpoint target = m_Destination;
    if (to && *to) target.address = platform::net::ParseIpv4(to);
    // What is waiting stays: a broadcast gathers the answers of many scales, and a terminal's
    // answer to a repeated configuration request still counts in the step that follows.
    const int sent = m_Socket.SendTo(buffer, length, target);
    if (sent >= 0) return sent;
    const uint32_t error = platform::net::LastSocketError();
    if (platform::net::IsWouldBlock(error)) return 0;
    Disconnect("[UDP::WriteTo] disconnect: ", error);
    return -1;
}

int32_t CUDPPort::Broadcast() const {
    std::lock_guard guard(m_Lock);
    return m_Broadcast;
}
