/*
 * Answers datagrams on a single thread. Loop takes one datagram at a time, cuts it into units with
 * a fresh FrameReader, passes them to the scale in order and sends the answers to the sender
 * before it receives again. Bind comes before Start, and Stop may be called again by the
 * destructor.
 */
#include "udp_service.h"

namespace scalesim {

using platform::net::Ipv4Endpoint;
using platform::net::Socket;
using platform::net::WaitResult;

namespace {
constexpr uint32_t kPollMs = 50;
// A UDP length field has 16 bits, so no datagram is larger than this buffer and none is cut short.
constexpr int kMaxDatagram = 65536;
}  // namespace

bool UdpService::Bind(const std::string& address, uint16_t port, std::string* error) {
    socket_ = Socket::Create(platform::net::SocketKind::Datagram);
    const Ipv4Endpoint local{platform::net::ParseIpv4(address.c_str()),
                             platform::net::HostToNet16(port)};
    // A socket that was not created and one that cannot be bound share this path. The error is
    // read before Close can change it.
    if (!socket_.IsValid() || !socket_.Bind(local)) {
        if (error) {
            *error = "UDP " + address + ":" + std::to_string(port) + ": cannot bind (error " +
                     std::to_string(platform::net::LastSocketError()) + ")";
        }
        socket_.Close();
        return false;
    }
    const auto bound = socket_.LocalEndpoint();
    port_ = bound ? platform::net::NetToHost16(bound->port) : port;
    return true;
}

void UdpService::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void UdpService::Stop() {
    stop_.Request();
    // Loop uses the socket until it ends, so the join has to come before the close.
    if (thread_.joinable()) thread_.join();
    socket_.Close();
}

void UdpService::Loop() {
    const std::string label = "scale" + std::to_string(scale_.number());
    std::vector<uint8_t> buffer(kMaxDatagram);
    while (!stop_.Requested()) {
        if (socket_.WaitReadable(kPollMs) != WaitResult::Ready) continue;
        Ipv4Endpoint sender;
        const int n = socket_.ReceiveFrom(buffer.data(), kMaxDatagram, sender);
        if (n < 0) {
            // Windows reports an earlier answer's ICMP "port unreachable" here; the socket
            // itself is fine, so wait a little and go on.
            stop_.WaitFor(kPollMs);
            continue;
        }
        const std::string from = platform::net::FormatIpv4(sender.address) + ":" +
                                 std::to_string(platform::net::NetToHost16(sender.port));
        if (!scale_.AnswersTo(sender.address)) {
            log_.Trace(label + " udp " + from + ": not a loopback sender, ignored");
            continue;
        }
        // A datagram stands alone: what it does not complete is dropped with it.
        FrameReader reader;
        reader.Append(buffer.data(), static_cast<size_t>(n));
        std::vector<Unit> units;
        while (auto unit = reader.Next()) units.push_back(std::move(*unit));
        // The incomplete tail becomes a last unit and goes to the scale like the others.
        if (auto rest = reader.Flush()) units.push_back(std::move(*rest));
        for (auto& unit : units) {
            if (log_.verbose()) log_.Trace(TraceLine(label, "udp", from, "<-", unit.raw));
            // The closing flag is false because there is no connection to end.
            const auto pieces = scale_.Handle(Request{Via::Udp, from, std::move(unit), false});
            // A failed send is reported to SendPieces as false. Its result is not used here, so
            // the remaining units are still handled.
            SendPieces(pieces, stop_, [&](const Bytes& b) {
                if (log_.verbose()) log_.Trace(TraceLine(label, "udp", from, "->", b));
                return socket_.SendTo(b.data(), static_cast<int>(b.size()), sender) >= 0;
            });
        }
    }
}

}  // namespace scalesim
