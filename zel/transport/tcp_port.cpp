#include "transport/tcp_port.h"

#include <chrono>

#include "core/lib_log.h"
#include "core/text.h"
#include "transport/net_port_common.h"
#include "transport/settings_tokens.h"

using platform::net::Ipv4Endpoint;
using platform::net::Socket;

CTCPPort::~CTCPPort() {
    Close();
}

int CTCPPort::IOControl(const char* settings) {
    if (!settings || !StartsWith(settings, "CONNECT:")) return 0;
    const std::vector<std::string> tokens = TokenizeSettings(settings, netport::kSeparators);
    if (tokens.size() != 3 && tokens.size() != 6) return -1;

    std::lock_guard guard(m_Lock);
    m_Destination = netport::ParseDestination(tokens[1], tokens[2]);
    m_DestinationText = platform::net::FormatIpv4(m_Destination.address);
    m_Source = Ipv4Endpoint{m_Destination.address, 0};
    std::string report;
    m_Source.address = netport::SourceFromSettings(tokens, 3, report);
    WriteLibLog("[TCPPort::IOControl] " + report);
    return 1;
}

int CTCPPort::Open() {
    std::lock_guard guard(m_Lock);
    Close();
    netport::SourceFromRegistry(m_Source);

    Socket socket = Socket::Create(platform::net::SocketKind::Stream);
    if (!socket.IsValid()) return 0;
    if (m_Source.address != 0 && !socket.Bind(m_Source)) return 0;
    if (!socket.Connect(m_Destination)) {
        WriteLibLogError("[TCPPort::Open] error on connect: ", platform::net::LastSocketError());
        return 0;
    }
    // A blocking socket would let a read or write wait past its timeout: no port rather than that.
    if (!socket.SetNonBlocking(true)) return 0;
    if (!socket.SetKeepAlive(true)) {
        WriteLibLogError("[TCP::Open] setsockopt(SO_KEEPALIVE): ",
                         platform::net::LastSocketError());
    }
    const netport::EndpointText local = netport::DescribeEndpoint(socket.LocalEndpoint());
    const netport::EndpointText peer = netport::DescribeEndpoint(socket.PeerEndpoint());
    WriteLibLog(FormatText("[TCPPort::Open] connected, src=%s:%u, dst=%s:%u\r\n",
                           local.address.c_str(), local.port, peer.address.c_str(), peer.port));
    m_Socket = std::move(socket);
    return 1;
}

void CTCPPort::Disconnect(const char* what, uint32_t error) {
    m_Socket.ShutdownBoth();
    m_Socket.Close();
    WriteLibLogError(what, error);
}

int CTCPPort::ReadFrom(std::string& from, uint8_t* buffer, int size,
                       CALLBACK_CHECK_FUNC validator) {
    using Clock = std::chrono::steady_clock;
    std::lock_guard guard(m_Lock);
    if (!m_Socket.IsValid()) return -1;
    const uint32_t timeout = m_CTO.ReadTotalTimeoutConstant;
    netport::WarnIfNoWait(timeout);
    if (!buffer || size <= 0) return 0;

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    int count = 0;
    // Bytes taken once the time is up. Those already there still count (the rest of an answer
    // that arrived with the deadline), but only a buffer's worth: noise that the validator
    // drops never fills the buffer, and a streaming peer would otherwise hold the read for ever.
    int late = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const uint32_t wait = left > 0 ? static_cast<uint32_t>(left) : 0;
        if (wait == 0 && late >= size) return count;
        if (wait > 0 && !netport::WaitForData(m_Socket, wait)) return count;

        const int received = m_Socket.Receive(buffer + count, size - count);
        if (received < 0) {
            const uint32_t error = platform::net::LastSocketError();
            if (platform::net::IsWouldBlock(error)) return count;
            Disconnect("[TCP::ReadFrom] disconnect: ", error);
            return -2;
        }
        from = m_DestinationText;
        if (received == 0) return count;  // the peer closed its side; the socket stays
        if (wait == 0) late += received;
        count += received;
        if (!validator) return count;

        uint32_t held = static_cast<uint32_t>(count);
        const int32_t complete = validator(buffer, &held);
        if (held < static_cast<uint32_t>(count)) count = static_cast<int>(held);
        if (complete == 1 || count >= size) return count;
    }
}

int CTCPPort::WriteTo(const char* /*to*/, const uint8_t* buffer, int length) {
    std::lock_guard guard(m_Lock);
    if (!m_Socket.IsValid()) return -1;
    if (length < 0 || (!buffer && length > 0)) return 0;
    // Whatever arrived since the last request is stale: a late or repeated answer would be
    // taken for the answer to this one.
    netport::DiscardWaiting(m_Socket);
    const int sent = m_Socket.Send(buffer, length);
    if (sent >= 0) return sent;
    const uint32_t error = platform::net::LastSocketError();
    if (platform::net::IsWouldBlock(error)) return 0;
    Disconnect("[TCP::WriteTo] disconnect: ", error);
    return -1;
}
