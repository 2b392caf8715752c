/*
 * Runs one accept thread and one thread for each connection, all polling a shared stop flag. A
 * connection's bytes go through its own FrameReader, each unit that comes out goes to the scale,
 * and the pieces of the answer are written back before the next unit is taken. The connection can
 * be ended on purpose after a set number of frames or halfway through an answer. Listen has to
 * succeed before Start, and Stop joins every thread before it closes the listener.
 */
#include "tcp_service.h"

#include <algorithm>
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
// A send that makes no progress for this long (the peer reads nothing) gives up.
constexpr auto kStalledSend = std::chrono::milliseconds(2000);
constexpr uint32_t kSendPollMs = 1;

// The connection's socket is non-blocking, so that a peer that stops reading (while a noise
// stream fills its buffers) cannot hold the thread past a stop.
bool SendAll(Socket& socket, const Bytes& bytes, const StopFlag& stop) {
    // Each partial send moves `done` on and restarts the stall clock. A slow reader may therefore
    // take longer than kStalledSend in total, as long as some bytes keep going out.
    size_t done = 0;
    auto progress = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
        const int n = socket.Send(bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            progress = std::chrono::steady_clock::now();
            continue;
        }
        // Only "would block" is worth another try; any other result means the connection is of no
        // more use.
        if (n == 0 || !platform::net::IsWouldBlock(platform::net::LastSocketError())) return false;
        if (std::chrono::steady_clock::now() - progress > kStalledSend) return false;
        if (stop.WaitFor(kSendPollMs)) return false;
    }
    return true;
}

// All the bytes the pieces carry, pauses aside.
Bytes Joined(const std::vector<Piece>& pieces) {
    Bytes all;
    for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

std::string EndpointText(const Ipv4Endpoint& e) {
    return platform::net::FormatIpv4(e.address) + ":" +
           std::to_string(platform::net::NetToHost16(e.port));
}

}  // namespace

bool TcpService::Listen(const std::string& address, uint16_t port, std::string* error) {
    // The text is put together before Close, which could otherwise change the last socket error.
    // Returning false lets each step below end with `return fail(...)`.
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
    // Asked of the socket because port 0 leaves the choice to the system; port() then gives the
    // real number.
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
    // The accept thread goes first: once it has ended, nothing can add a connection behind
    // ReapFinished's back. The listener is closed last because AcceptLoop polls it until then.
    if (acceptThread_.joinable()) acceptThread_.join();
    ReapFinished(true);
    listener_.Close();
}

// Joins and removes the connections that are done, or all of them. Joining under the mutex cannot
// deadlock, as Serve does not take it. With `all`, the stop must already be requested, or the join
// would last as long as the peer stays connected.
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
        // The time limit brings the loop back to the stop flag and to reaping even when nobody
        // connects.
        if (listener_.WaitReadable(kPollMs) != WaitResult::Ready) continue;
        Ipv4Endpoint peer;
        Socket socket = listener_.Accept(&peer);
        if (!socket.IsValid()) continue;
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
        // The thread keeps the raw pointer c. It stays valid because the list owns the Connection
        // on the heap and erases it only after the join. `done` is set last, so a reaper that sees
        // it has almost nothing left to wait for.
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
    // The fault settings are read once here, so a later change affects only connections made after
    // it.
    const auto closeRule = scale_.CloseAfter();
    const uint32_t closeAfter = closeRule.first;
    const bool closeWithReset = closeRule.second;
    const uint32_t closeMidFrame = scale_.CloseMidFrame();
    socket.SetNonBlocking(true);
    FrameReader reader;
    uint32_t frames = 0;
    auto lastBytes = std::chrono::steady_clock::now();
    uint8_t buffer[4096];

    auto handle = [&](Unit unit) -> bool {  // false: the connection is to end
        // Only whole frames, with a good or a bad CRC, advance the count; other units are handled
        // but not counted. With closeAfter 3, noise between the second and third frame does not
        // bring the end nearer.
        const bool counts = unit.kind == UnitKind::Frame || unit.kind == UnitKind::BadCrc;
        if (counts) ++frames;
        const bool closing = counts && closeAfter != 0 && frames >= closeAfter;
        const bool cutting = counts && closeMidFrame != 0 && frames == closeMidFrame;
        // Traced before the unit is moved into the request below.
        if (log_.verbose()) log_.Trace(TraceLine(label, "tcp", from, "<-", unit.raw));
        const auto pieces =
            scale_.Handle(Request{Via::Tcp, from, std::move(unit), closing, cutting});
        const auto send = [&](const Bytes& b) {
            if (log_.verbose()) log_.Trace(TraceLine(label, "tcp", from, "->", b));
            return SendAll(socket, b, stop_);
        };
        bool sent = false;
        if (cutting) {
            // The first half of what the answer would have been, in one write.
            const Bytes all = Joined(pieces);
            // Half is rounded down but is at least one byte if there is any: 9 bytes give 4, 1
            // byte gives 1, an empty answer gives 0.
            const size_t half = std::max<size_t>(all.size() / 2, all.empty() ? 0 : 1);
            send(Bytes(all.begin(), all.begin() + long(half)));
        } else {
            sent = SendPieces(pieces, stop_, send);
        }
        if (closing || cutting) {
            log_.Trace(
                label + " tcp " + from +
                (cutting ? ": closed in the middle of the answer to frame " + std::to_string(frames)
                         : ": closed after " + std::to_string(frames) + " frames"));
            if (closeWithReset) {
                socket.CloseWithReset();
            } else {
                socket.ShutdownBoth();
                socket.Close();
            }
            return false;
        }
        // A failed or stopped send ends the connection as well.
        return sent;
    };

    while (!stop_.Requested()) {
        const WaitResult w = socket.WaitReadable(kPollMs);
        if (w == WaitResult::Failed) break;
        if (w == WaitResult::TimedOut) {
            // Checked only when a wait times out, so arriving bytes always put it off. Flush gives
            // up the incomplete rest as a unit, which is handled and answered like the others.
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
        // One receive may hold several frames or only part of one; what is incomplete stays in the
        // reader for the next.
        while (auto unit = reader.Next()) {
            if (!handle(std::move(*unit))) return;
        }
    }
    // Reached on a stop, a close by the peer or a failure. The scale still gets the incomplete
    // rest, but its answer is discarded.
    if (auto unit = reader.Flush()) {
        scale_.Handle(Request{Via::Tcp, from, std::move(*unit), false});
    }
    log_.Trace(label + " tcp " + from + ": ended");
}

}  // namespace scalesim
