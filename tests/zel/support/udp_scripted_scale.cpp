/*
 * Plays a scale on a UDP socket from its own thread. The constructor binds the sockets and starts
 * the thread only if all of them succeeded. The loop then takes one datagram at a time, parses it
 * as a frame, records it under the lock and sends what the script returns to the sender. Tests
 * read copies of the record, also while the loop runs.
 */
#include "udp_scripted_scale.h"

#include <algorithm>

#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace disctest {

using nettest::MillisecondsSince;
using platform::net::Ipv4Endpoint;
using platform::net::Socket;

ScriptedScale::ScriptedScale(Script script, const char* listen, uint16_t port,
                             std::vector<std::string> replyFrom)
    : script_(std::move(script)), start_(Clock::now()) {
    socket_ = Socket::Create(platform::net::SocketKind::Datagram);
    if (!socket_.IsValid()) return;
    // Has to precede Bind to have an effect on it.
    if (port != 0) socket_.SetReuseAddress(true);
    if (!socket_.Bind(nettest::Endpoint(listen, port))) return;
    port_ = nettest::HostPort(socket_.LocalEndpoint().value_or(Ipv4Endpoint{}));
    for (const std::string& address : replyFrom) {
        Socket replier = Socket::Create(platform::net::SocketKind::Datagram);
        if (!replier.IsValid() || !replier.Bind(nettest::Endpoint(address.c_str(), 0))) return;
        repliers_.push_back(std::move(replier));
    }
    valid_ = port_ != 0;
    // Started last, because Loop uses the sockets and repliers without a lock.
    if (valid_) thread_ = std::thread([this] { Loop(); });
}

ScriptedScale::~ScriptedScale() {
    Stop();
}

void ScriptedScale::Stop() {
    // The loop sees the flag after at most one 20 ms wait, or once the replies in progress are
    // sent. A second call, such as the destructor's, finds nothing to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedScale::ToSettings() const {
    return "TO:127.0.0.1:" + std::to_string(port_);
}

std::vector<Request> ScriptedScale::Requests() const {
    const std::lock_guard guard(lock_);
    return requests_;
}

size_t ScriptedScale::CountOf(uint8_t command) const {
    const std::lock_guard guard(lock_);
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const Request& r) { return r.command == command; }));
}

void ScriptedScale::Loop() {
    size_t n = 0;
    while (!stop_) {
        if (socket_.WaitReadable(20) != platform::net::WaitResult::Ready) continue;
        uint8_t buffer[4096];
        Request request;
        const int got = socket_.ReceiveFrom(buffer, sizeof buffer, request.sender);
        // A refused datagram of our own answers (ICMP) shows as an error here: nothing came.
        if (got < 0) continue;
        request.atMs = MillisecondsSince(start_);
        request.bytes = nettest::Bytes(buffer, got);
        uint8_t command = 0;
        uint16_t length = 0;
        int32_t ok = 0;
        const uint8_t* data =
            ParseFrame(buffer, static_cast<uint16_t>(got), &command, &length, &ok);
        if (ok == 1) {
            request.command = command;
            // The length counts the command byte too: a length of 5 means 4 bytes of data.
            request.data = nettest::Bytes(data, length - 1);
        }
        {
            // Recorded before the answer goes out, so a test that has the answer also finds the
            // request. The lock is released before the script runs and its pauses begin.
            const std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        for (const Reply& reply : script_(request, n)) {
            if (reply.delayMs > 0) platform::SleepMs(reply.delayMs);
            // The default `via` is the largest size_t, so it fails this test and selects the
            // listening socket, as does an index past the repliers.
            Socket& from = reply.via < repliers_.size() ? repliers_[reply.via] : socket_;
            from.SendTo(reinterpret_cast<const uint8_t*>(reply.bytes.data()),
                        static_cast<int>(reply.bytes.size()), request.sender);
        }
        ++n;
    }
}

ScriptedScale::Script AnswerPolls(const std::string& identity) {
    const std::string answer = Frame(CMD_UDP_RES_ID, identity);
    return [answer](const Request& r, size_t) {
        return r.command == CMD_UDP_POLL ? std::vector<Reply>{{answer}} : std::vector<Reply>{};
    };
}

ScriptedScale::Script Silent() {
    return [](const Request&, size_t) { return std::vector<Reply>{}; };
}

std::string Frame(uint8_t command, const std::string& data) {
    return nettest::Frame(command, data);
}

}  // namespace disctest
