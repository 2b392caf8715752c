/*
 * Wraps Winsock for IPv4 stream and datagram sockets. A Socket holds one handle, which its methods
 * hand to Winsock after turning endpoints into sockaddr_in and back. Failures come back as false,
 * an empty result or a negative count, and LastSocketError then gives the reason. Winsock has to
 * be started in the process before the other calls can work, which a SocketLibrary does for as
 * long as it lives.
 */
#include "common/socket_address.h"
#include "platform/sockets.h"

namespace platform::net {
namespace {

bool SetIntOption(SOCKET s, int level, int name, int value) {
    return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

// Winsock keeps this code per thread and later calls may replace it, so read it straight after the
// call that failed. Close preserves it.
uint32_t LastSocketError() {
    return static_cast<uint32_t>(::WSAGetLastError());
}

bool IsWouldBlock(uint32_t error) {
    return error == WSAEWOULDBLOCK;
}

Socket Socket::Create(SocketKind kind) {
    const SOCKET s = kind == SocketKind::Stream ? ::socket(AF_INET, SOCK_STREAM, 0)
                                                : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return Socket();
    return Socket(static_cast<uintptr_t>(s));
}

bool Socket::Bind(const Ipv4Endpoint& local) {
    const sockaddr_in sa = ToSockaddr(local);
    return ::bind(handle_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool Socket::Listen(int backlog) {
    return ::listen(handle_, backlog) == 0;
}

Socket Socket::Accept(Ipv4Endpoint* peer) {
    sockaddr_in sa{};
    int len = sizeof sa;
    const SOCKET s = ::accept(handle_, reinterpret_cast<sockaddr*>(&sa), &len);
    if (s == INVALID_SOCKET) return Socket();
    if (peer) *peer = FromSockaddr(sa);
    return Socket(static_cast<uintptr_t>(s));
}

// On a non-blocking socket false may only mean that the connection is still under way;
// IsWouldBlock on the error code tells this from a real failure.
bool Socket::Connect(const Ipv4Endpoint& remote) {
    const sockaddr_in sa = ToSockaddr(remote);
    return ::connect(handle_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool Socket::SetNonBlocking(bool on) {
    u_long value = on ? 1 : 0;
    return ::ioctlsocket(handle_, FIONBIO, &value) == 0;
}

bool Socket::SetKeepAlive(bool on) {
    return SetIntOption(handle_, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

// The number goes to Winsock as given, not reduced to 0 or 1 as in the other option setters.
bool Socket::SetBroadcast(int32_t value) {
    return SetIntOption(handle_, SOL_SOCKET, SO_BROADCAST, value);
}

bool Socket::SetReuseAddress(bool on) {
    return SetIntOption(handle_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// After a bind to port 0 this is how the port chosen by the system is learned. A socket not yet
// bound gives nullopt.
std::optional<Ipv4Endpoint> Socket::LocalEndpoint() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
    return FromSockaddr(sa);
}

std::optional<Ipv4Endpoint> Socket::PeerEndpoint() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
    return FromSockaddr(sa);
}

WaitResult Socket::WaitReadable(uint32_t milliseconds) const {
    fd_set readable;
    fd_set exceptional;
    FD_ZERO(&readable);
    FD_ZERO(&exceptional);
    FD_SET(static_cast<SOCKET>(handle_), &readable);
    // Winsock reports a failed non-blocking connect in the exception set, so Ready can also mean
    // an error that the next call on the socket will show.
    FD_SET(static_cast<SOCKET>(handle_), &exceptional);
    timeval tv{};
    // select wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us. Zero polls
    // without waiting.
    tv.tv_sec = static_cast<long>(milliseconds / 1000);
    tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    // Winsock ignores the first argument, which BSD sockets use as the highest descriptor plus
    // one.
    const int ready = ::select(0, &readable, nullptr, &exceptional, &tv);
    if (ready > 0) return WaitResult::Ready;
    if (ready == 0) return WaitResult::TimedOut;
    return WaitResult::Failed;
}

// On a stream, 0 for a non-empty buffer means the peer has closed its side in order; a negative
// result is an error.
int Socket::Receive(uint8_t* buffer, int size) {
    if (size < 0) size = 0;
    return ::recv(handle_, reinterpret_cast<char*>(buffer), size, 0);
}

int Socket::ReceiveFrom(uint8_t* buffer, int size, Ipv4Endpoint& sender) {
    if (size < 0) size = 0;
    sockaddr_in sa{};
    int len = sizeof sa;
    const int n = ::recvfrom(handle_, reinterpret_cast<char*>(buffer), size, 0,
                             reinterpret_cast<sockaddr*>(&sa), &len);
    // Zero is a success here: a datagram may be empty.
    if (n >= 0) {
        sender = FromSockaddr(sa);
        return n;
    }
    // A datagram too large for the buffer: Winsock fills the buffer and reports an error, BSD
    // sockets return the part that fits. Take the BSD way, so that one oversized datagram is a
    // read the caller's frame check rejects, not a broken socket.
    if (::WSAGetLastError() == WSAEMSGSIZE) {
        sender = FromSockaddr(sa);
        // A 600-byte datagram read into 512 bytes returns 512, just as one of exactly 512 would;
        // the rest is lost.
        return size;
    }
    return n;
}

// A non-blocking stream may take fewer bytes than offered, so the caller has to go by the returned
// count.
int Socket::Send(const uint8_t* data, int length) {
    if (length < 0) length = 0;
    return ::send(handle_, reinterpret_cast<const char*>(data), length, 0);
}

int Socket::SendTo(const uint8_t* data, int length, const Ipv4Endpoint& target) {
    if (length < 0) length = 0;
    const sockaddr_in sa = ToSockaddr(target);
    return ::sendto(handle_, reinterpret_cast<const char*>(data), length, 0,
                    reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

bool Socket::ShutdownBoth() {
    return ::shutdown(handle_, SD_BOTH) == 0;
}

void Socket::Close() {
    if (handle_ == kNone) return;
    const SOCKET s = static_cast<SOCKET>(handle_);
    // Cleared before the system call, so a second Close returns at once and cannot close a handle
    // value that was since given to another socket.
    handle_ = kNone;
    const int saved = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(saved);
}

void Socket::CloseWithReset() {
    if (handle_ == kNone) return;
    linger l{};
    // Lingering switched on with a time of zero makes closesocket drop unsent data and reset the
    // connection. It has to be set before Close, which gives up the handle.
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    Close();
}

SocketLibrary::SocketLibrary() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    // WSAStartup can succeed with an older version than asked for. That success is balanced here,
    // since started_ stays false and the destructor will then do nothing.
    if (data.wVersion != MAKEWORD(2, 2)) {
        ::WSACleanup();
        return;
    }
    started_ = true;
}

SocketLibrary::~SocketLibrary() {
    // Only a start-up that held is balanced: a surplus WSACleanup would take the count of
    // another user of Winsock in the same process.
    if (started_) ::WSACleanup();
}

}  // namespace platform::net
