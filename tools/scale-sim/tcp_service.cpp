#include "tcp_service.h"

#include <chrono>

#include "platform_testing/socket_rebind.h"

namespace scalesim {

using platform::net::Ipv4Endpoint;
using platform::net::Socket;
using platform::net::WaitResult;

namespace {

// Short enough that a stop is noticed at once, long enough to cost nothing.
constexpr uint32_t kPollMs = 50;
// An incomplete frame that gets no more bytes for this long is dropped.
constexpr auto kPartialTimeout = std::chrono::milliseconds(2000);

bool SendAll(Socket& socket, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = socket.Send(bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string EndpointText(const Ipv4Endpoint& e) {
    return platform::net::FormatIpv4(e.address) + ":" +
           std::to_string(platform::net::NetToHost16(e.port));
}

}  // namespace

bool TcpService::Listen(const std::string& address, uint16_t port, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = "TCP " + address + ":" + std::to_string(port) + ": " + what + " (error " +
                     std::to_string(platform::net::LastSocketError()) + ")";
        }
        listener_.Close();
        return false;
    };
    listener_ = Socket::Create(platform::net::SocketKind::Stream);
    if (!listener_.IsValid()) return fail("no socket");
    // A port given again soon after a run must not wait for the old connections to time out.
    platform::net::AllowQuickRebind(listener_);
    const Ipv4Endpoint local{platform::net::ParseIpv4(address.c_str()),
                             platform::net::HostToNet16(port)};
    if (!listener_.Bind(local)) return fail("cannot bind");
    if (!listener_.Listen(16)) return fail("cannot listen");
    const auto bound = listener_.LocalEndpoint();
    if (!bound) return fail("no local address");
    port_ = platform::net::NetToHost16(bound->port);
    return true;
}

void TcpService::Start() {
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TcpService::Stop() {
    stop_.Request();
    if (acceptThread_.joinable()) acceptThread_.join();
    ReapFinished(true);
    listener_.Close();
}

void TcpService::ReapFinished(bool all) {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || (*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void TcpService::AcceptLoop() {
    while (!stop_.Requested()) {
        ReapFinished(false);
        if (listener_.WaitReadable(kPollMs) != WaitResult::Ready) continue;
        Ipv4Endpoint peer;
        Socket socket = listener_.Accept(&peer);
        if (!socket.IsValid()) continue;
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
        c->thread = std::thread([this, c, s = std::move(socket), peer]() mutable {
            Serve(std::move(s), peer);
            c->done = true;
        });
    }
}

void TcpService::Serve(Socket socket, Ipv4Endpoint peer) {
    const std::string from = EndpointText(peer);
    const std::string label = "scale" + std::to_string(scale_.number());
    if (!scale_.AnswersTo(peer.address)) {
        log_.Trace(label + " tcp " + from + ": not a loopback peer, closed");
        return;
    }
    scale_.NoteConnection();
    log_.Trace(label + " tcp " + from + ": connected");
    const auto closeRule = scale_.CloseAfter();
    const uint32_t closeAfter = closeRule.first;
    const bool closeWithReset = closeRule.second;
    FrameReader reader;
    uint32_t frames = 0;
    auto lastBytes = std::chrono::steady_clock::now();
    uint8_t buffer[4096];

    auto handle = [&](Unit unit) -> bool {  // false: the connection is to end
        const bool counts = unit.kind == UnitKind::Frame || unit.kind == UnitKind::BadCrc;
        if (counts) ++frames;
        const bool closing = counts && closeAfter != 0 && frames >= closeAfter;
        if (log_.verbose()) log_.Trace(TraceLine(label, "tcp", from, "<-", unit.raw));
        const auto pieces = scale_.Handle(Request{Via::Tcp, from, std::move(unit), closing});
        const bool sent = SendPieces(pieces, stop_, [&](const Bytes& b) {
            if (log_.verbose()) log_.Trace(TraceLine(label, "tcp", from, "->", b));
            return SendAll(socket, b);
        });
        if (closing) {
            log_.Trace(label + " tcp " + from + ": closed after " + std::to_string(frames) +
                       " frames");
            if (closeWithReset) {
                socket.CloseWithReset();
            } else {
                socket.ShutdownBoth();
                socket.Close();
            }
            return false;
        }
        return sent;
    };

    while (!stop_.Requested()) {
        const WaitResult w = socket.WaitReadable(kPollMs);
        if (w == WaitResult::Failed) break;
        if (w == WaitResult::TimedOut) {
            if (!reader.Empty() && std::chrono::steady_clock::now() - lastBytes > kPartialTimeout) {
                if (auto unit = reader.Flush(); unit && !handle(std::move(*unit))) return;
            }
            continue;
        }
        const int n = socket.Receive(buffer, sizeof buffer);
        if (n < 0 && platform::net::IsWouldBlock(platform::net::LastSocketError())) continue;
        if (n <= 0) break;  // the peer closed, or the connection failed
        reader.Append(buffer, static_cast<size_t>(n));
        lastBytes = std::chrono::steady_clock::now();
        while (auto unit = reader.Next()) {
            if (!handle(std::move(*unit))) return;
        }
    }
    if (auto unit = reader.Flush()) {
        scale_.Handle(Request{Via::Tcp, from, std::move(*unit), false});
    }
    log_.Trace(label + " tcp " + from + ": ended");
}

}  // namespace scalesim
