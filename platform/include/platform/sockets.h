// IPv4 sockets with the same calls on every platform: Windows Sockets 2 on Windows, BSD sockets
// elsewhere. Addresses and ports are held in network byte order, as sockaddr_in holds them.
// Error codes are the system's own numbers (WSAGetLastError on Windows, errno elsewhere), so
// that the system's message text can be looked up for them.
//
// Thread-safety: the free functions and SocketLibrary may be used from any thread. A Socket is
// not synchronised: its owner serialises the calls on one Socket object.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::net {

inline constexpr uint16_t SwapBytes16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline constexpr uint32_t SwapBytes32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline constexpr uint16_t HostToNet16(uint16_t v) {
    return std::endian::native == std::endian::big ? v : SwapBytes16(v);
}
inline constexpr uint16_t NetToHost16(uint16_t v) {
    return HostToNet16(v);
}
inline constexpr uint32_t HostToNet32(uint32_t v) {
    return std::endian::native == std::endian::big ? v : SwapBytes32(v);
}
inline constexpr uint32_t NetToHost32(uint32_t v) {
    return HostToNet32(v);
}

// INADDR_NONE, which is also the address 255.255.255.255.
inline constexpr uint32_t kAddressNone = 0xFFFFFFFFu;
// 127.0.0.1 in network byte order.
inline constexpr uint32_t kLoopbackAddress = HostToNet32(0x7F000001u);

// An IPv4 address and port, both in network byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// "a.b.c.d" of an address in network byte order.
std::string FormatIpv4(uint32_t address);

// The system's inet_addr: the address of a dotted text, kAddressNone for a text that is none
// (null included).
uint32_t ParseIpv4(const char* text);

// The first IPv4 address the system's resolver gives for a host name or a dotted text.
std::optional<uint32_t> ResolveIpv4(const char* name);

// The error code of the calling thread's last failed socket call.
uint32_t LastSocketError();
// True for the code of an operation that would have had to wait on a non-blocking socket.
bool IsWouldBlock(uint32_t error);

enum class SocketKind { Stream, Datagram };

enum class WaitResult { Ready, TimedOut, Failed };

// Owns one socket; closes it (no shutdown) when it ends. Failed calls return false or -1 and
// leave their code for LastSocketError.
class Socket {
  public:
    Socket() = default;
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = kNone;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new IPv4 socket (TCP for Stream, UDP for Datagram), blocking; invalid on failure.
    static Socket Create(SocketKind kind);

    bool IsValid() const { return handle_ != kNone; }

    bool Bind(const Ipv4Endpoint& local);
    bool Listen(int backlog);
    // The next pending connection (blocking unless the socket is non-blocking); invalid on
    // failure. `peer`, when given, receives the other end's address.
    Socket Accept(Ipv4Endpoint* peer = nullptr);
    // Blocks for as long as the system's own connect attempt when the socket is blocking.
    bool Connect(const Ipv4Endpoint& remote);

    bool SetNonBlocking(bool on);
    bool SetKeepAlive(bool on);
    // SO_BROADCAST with this 32-bit value.
    bool SetBroadcast(int32_t value);
    // SO_REUSEADDR, for servers that rebind a port at once.
    bool SetReuseAddress(bool on);

    std::optional<Ipv4Endpoint> LocalEndpoint() const;
    std::optional<Ipv4Endpoint> PeerEndpoint() const;

    // Waits up to `milliseconds` for the socket to become readable or to report an exceptional
    // condition (an error, a hang-up or urgent data). Failed means the wait itself failed.
    WaitResult WaitReadable(uint32_t milliseconds) const;

    // One receive or send: the byte count (0 from Receive on a stream = the peer closed), or -1.
    // A datagram larger than the buffer yields the part that fits, on every platform. Sending
    // never raises a signal on a broken connection.
    int Receive(uint8_t* buffer, int size);
    int ReceiveFrom(uint8_t* buffer, int size, Ipv4Endpoint& sender);
    int Send(const uint8_t* data, int length);
    int SendTo(const uint8_t* data, int length, const Ipv4Endpoint& target);

    // shutdown for both directions.
    bool ShutdownBoth();
    // Closes at once, no shutdown (closesocket). No effect on an invalid socket.
    void Close();
    // Closes so that the peer sees a reset (linger on with a zero time), not an orderly close.
    void CloseWithReset();

  private:
    static constexpr uintptr_t kNone = ~uintptr_t(0);
    explicit Socket(uintptr_t handle) : handle_(handle) {}
    uintptr_t handle_ = kNone;
};

// Holds the system's socket library started for as long as it lives: Windows Sockets 2.2 on
// Windows (WSAStartup; a grant of any other version is given back at once; WSACleanup when the
// holder ends, only if the start-up held). Elsewhere nothing needs starting.
class SocketLibrary {
  public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;

    bool Started() const { return started_; }

  private:
    bool started_ = false;
};

}  // namespace platform::net
