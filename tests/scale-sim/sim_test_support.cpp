/*
 * Builds request bytes, starts a simulator inside the test process and talks to it as a client
 * would. Over TCP and the serial line, bytes collect in `pending_` until TakeFrame can cut a whole
 * frame off the front, and ParseAfterNoise then checks it. A UDP answer needs no such buffer,
 * because each datagram is parsed alone. Trouble during setup is reported by non-fatal
 * expectations, so the test goes on; a failed exchange comes back as nullopt.
 */
#include "sim_test_support.h"

#include <algorithm>

#include "protocol/frame.h"

namespace simtest {

namespace {
// The clients' sockets need the socket library started (Windows Sockets) for the whole run.
const platform::net::SocketLibrary kSockets;
}  // namespace

using platform::net::Socket;
using platform::net::WaitResult;

// Text that is not hex fails the test but still yields empty bytes, so the caller needs no check.
Bytes Hex(std::string_view text) {
    auto b = scalesim::ParseHex(text);
    EXPECT_TRUE(b.has_value()) << text;
    return b.value_or(Bytes{});
}

Bytes Frame(uint8_t command, const Bytes& data) {
    // The buffer has room for the largest result; BuildFrame returns the length it wrote, and the
    // rest is cut off. The data size must fit in 16 bits.
    Bytes out(data.size() + kFrameOverhead);
    const uint16_t n = BuildFrame(command, data.data(), static_cast<uint16_t>(data.size()),
                                  out.data(), static_cast<uint32_t>(out.size()));
    out.resize(n);
    return out;
}

// Low byte first: 0x1234 becomes 34 12.
Bytes Le16(uint16_t v) {
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The header is the type followed by three little-endian 16-bit numbers, the last being the byte
// count. Type 5, nums 3, cur 2 with AA BB gives 05 03 00 02 00 02 00 AA BB.
Bytes Chunk(uint8_t type, uint16_t nums, uint16_t cur, const Bytes& bytes) {
    return Concat(
        {{type}, Le16(nums), Le16(cur), Le16(static_cast<uint16_t>(bytes.size())), bytes});
}

Bytes ChunkRequest(uint8_t type, uint16_t nums, uint16_t cur) {
    return Concat({{type}, Le16(nums), Le16(cur)});
}

std::optional<Parsed> ParseOne(const Bytes& bytes) {
    // ParseFrame takes a 16-bit size; without this check 65546 bytes would be passed on as 10.
    if (bytes.size() > 0xFFFF) return std::nullopt;
    uint8_t command = 0;
    uint16_t length = 0;
    int32_t ok = 0;
    const uint8_t* data =
        ParseFrame(bytes.data(), static_cast<uint16_t>(bytes.size()), &command, &length, &ok);
    if (ok != 1 || !data) return std::nullopt;
    // The length counts one byte more than the data, hence the minus one.
    return Parsed{command, Bytes(data, data + (length - 1))};
}

std::unique_ptr<scalesim::Simulator> StartSimulator(const std::vector<std::string>& args) {
    auto parsed = scalesim::ParseCommandLine(args);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    // Start is tried even after a parse error, and the pointer returned is not null in either
    // case, so a test can use it without a check.
    auto sim = std::make_unique<scalesim::Simulator>(parsed.options);
    std::string error;
    EXPECT_TRUE(sim->Start(&error)) << error;
    return sim;
}

tooljson::Value DumpOf(scalesim::Simulator& sim, size_t scale) {
    // Dump has already been given the scale's number, so the entry wanted is the first one
    // whatever `scale` is.
    return sim.Dump(scale)["scales"][0];
}

std::vector<tooljson::Value> Requests(scalesim::Simulator& sim, size_t scale) {
    return DumpOf(sim, scale)["requests"].Items();
}

namespace {

// Takes one whole frame (leading noise included) off the front of `pending`, if one is there.
std::optional<Bytes> TakeFrame(Bytes& pending) {
    // CheckFrame moves the frame to the front of its buffer, so it gets a copy. `pending` stays
    // whole when no frame is complete yet, and later bytes can be added to it.
    Bytes work = pending;
    uint32_t count = static_cast<uint32_t>(work.size());
    if (CheckFrame(work.data(), &count) != 1) return std::nullopt;
    // `count` comes back without the noise but with anything behind the frame. With 2 bytes of
    // noise, a 12-byte frame and 4 bytes of the next one, 18 becomes 16: 2 were dropped, 14 are
    // taken and 4 stay pending.
    const size_t dropped = pending.size() - count;
    // Bytes 3 and 4 hold a little-endian length that leaves out seven bytes of the frame: 05 00
    // means 12 in all.
    const size_t size = static_cast<size_t>(work[3] | (work[4] << 8)) + 7;
    Bytes frame(pending.begin(), pending.begin() + long(dropped + size));
    pending.erase(pending.begin(), pending.begin() + long(dropped + size));
    return frame;
}

// Strips noise in front of the frame so that ParseOne sees the frame alone.
std::optional<Parsed> ParseAfterNoise(Bytes bytes) {
    uint32_t count = static_cast<uint32_t>(bytes.size());
    if (CheckFrame(bytes.data(), &count) != 1) return std::nullopt;
    bytes.resize(count);
    return ParseOne(bytes);
}

}  // namespace

TcpClient::TcpClient(uint16_t port) {
    socket_ = Socket::Create(platform::net::SocketKind::Stream);
    const platform::net::Ipv4Endpoint target{platform::net::kLoopbackAddress,
                                             platform::net::HostToNet16(port)};
    // Closing after a failed connect makes connected() false, and Send and the reads then give up
    // at once.
    if (!socket_.IsValid() || !socket_.Connect(target)) socket_.Close();
    EXPECT_TRUE(socket_.IsValid()) << "no connection to port " << port;
}

bool TcpClient::Send(const Bytes& bytes) {
    return socket_.IsValid() && socket_.Send(bytes.data(), static_cast<int>(bytes.size())) ==
                                    static_cast<int>(bytes.size());
}

std::optional<Bytes> TcpClient::ReadOnce(uint32_t ms) {
    // Bytes that ReadFrame received beyond its frame come first, without any waiting; the exchange
    // leaves `pending_` empty.
    if (!pending_.empty()) return std::exchange(pending_, {});
    if (!socket_.IsValid()) return std::nullopt;
    if (socket_.WaitReadable(ms) != WaitResult::Ready) return Bytes{};
    uint8_t buffer[70000];
    const int n = socket_.Receive(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    return Bytes(buffer, buffer + n);
}

Bytes TcpClient::ReadFrame(uint32_t ms) {
    const auto start = Clock::now();
    for (;;) {
        // Looks at the buffered bytes before the clock, so a frame that came along with the one
        // before it is returned even when `ms` is 0.
        if (auto frame = TakeFrame(pending_)) return *frame;
        // The limit covers the whole frame, so each wait gets only the time that remains. The
        // subtraction is done in signed 64 bits and can go below zero. On a timeout a partial
        // frame stays in `pending_` for the next call.
        const long long left = ms - MillisecondsSince(start);
        if (left <= 0 || !socket_.IsValid()) return {};
        if (socket_.WaitReadable(static_cast<uint32_t>(left)) != WaitResult::Ready) return {};
        uint8_t buffer[70000];
        const int n = socket_.Receive(buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

std::optional<Parsed> TcpClient::Exchange(const Bytes& request, uint32_t ms) {
    if (!Send(request)) return std::nullopt;
    // Takes the next frame in the stream, so an earlier answer still unread would be returned in
    // place of this one's.
    return ParseAfterNoise(ReadFrame(ms));
}

bool TcpClient::ClosedWithin(uint32_t ms) {
    const auto start = Clock::now();
    while (MillisecondsSince(start) < ms) {
        const long long left = ms - MillisecondsSince(start);
        // The clock may have moved since the loop's check. At least 1 ms is asked for, because a
        // negative rest would turn into a huge unsigned wait.
        if (socket_.WaitReadable(static_cast<uint32_t>(std::max(1LL, left))) != WaitResult::Ready) {
            return false;
        }
        uint8_t buffer[4096];
        // Data that still arrives is read and thrown away, since the close only shows once
        // everything before it has been received.
        if (socket_.Receive(buffer, sizeof buffer) <= 0) return true;
    }
    return false;
}

UdpClient::UdpClient(uint16_t port) {
    socket_ = Socket::Create(platform::net::SocketKind::Datagram);
    // Port 0 lets the system pick a free port, which localPort() reads back.
    EXPECT_TRUE(socket_.IsValid() &&
                socket_.Bind(platform::net::Ipv4Endpoint{platform::net::kLoopbackAddress, 0}));
    target_ = platform::net::Ipv4Endpoint{platform::net::kLoopbackAddress,
                                          platform::net::HostToNet16(port)};
}

bool UdpClient::Send(const Bytes& datagram) {
    return socket_.SendTo(datagram.data(), static_cast<int>(datagram.size()), target_) ==
           static_cast<int>(datagram.size());
}

std::optional<Bytes> UdpClient::Receive(uint32_t ms) {
    if (socket_.WaitReadable(ms) != WaitResult::Ready) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    uint8_t buffer[70000];
    platform::net::Ipv4Endpoint sender;
    const int n = socket_.ReceiveFrom(buffer, sizeof buffer, sender);
    // Zero is an empty datagram here and comes back as empty bytes, whereas on a TCP stream it
    // means that the peer closed.
    if (n < 0) return std::nullopt;
    return Bytes(buffer, buffer + n);
}

std::optional<Parsed> UdpClient::Exchange(const Bytes& request, uint32_t ms) {
    if (!Send(request)) return std::nullopt;
    const auto answer = Receive(ms);
    if (!answer) return std::nullopt;
    // The datagram must be exactly one frame; noise in front is not stripped as it is for the
    // stream clients.
    return ParseOne(*answer);
}

uint16_t UdpClient::localPort() const {
    const auto local = socket_.LocalEndpoint();
    return local ? platform::net::NetToHost16(local->port) : 0;
}

SerialClient::SerialClient(const std::string& path) {
    std::string error;
    device_ = platform::TerminalDevice::Open(path, &error);
    EXPECT_TRUE(device_) << error;
}

bool SerialClient::Send(const Bytes& bytes) {
    return device_ && device_->Write(bytes.data(), static_cast<int>(bytes.size()), kAnswerMs);
}

std::optional<Bytes> SerialClient::ReadOnce(uint32_t ms) {
    if (!pending_.empty()) return std::exchange(pending_, {});
    if (!device_) return std::nullopt;
    uint8_t buffer[4096];
    const int n = device_->Read(buffer, sizeof buffer, ms);
    // Only a negative result is an error. Zero is a timeout and gives empty bytes, as a serial
    // line has no close to report this way.
    if (n < 0) return std::nullopt;
    return Bytes(buffer, buffer + n);
}

Bytes SerialClient::ReadFrame(uint32_t ms) {
    const auto start = Clock::now();
    for (;;) {
        if (auto frame = TakeFrame(pending_)) return *frame;
        const long long left = ms - MillisecondsSince(start);
        if (left <= 0 || !device_) return {};
        uint8_t buffer[4096];
        // Read does its own waiting, so it gets all the time left, and a result of 0 ends the
        // call.
        const int n = device_->Read(buffer, sizeof buffer, static_cast<uint32_t>(left));
        if (n <= 0) return {};
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

std::optional<Parsed> SerialClient::Exchange(const Bytes& request, uint32_t ms) {
    if (!Send(request)) return std::nullopt;
    return ParseAfterNoise(ReadFrame(ms));
}

}  // namespace simtest
