/*
 * Wraps BSD sockets for IPv4: handle_ holds the descriptor, or kNone when there is none. Create
 * and Accept mark each new descriptor close-on-exec before handing it out, and give a default
 * Socket on failure. The other calls cast handle_ back to int and tell a failure by false, a
 * negative count, nullopt or WaitResult::Failed. The reason stays in errno, so LastSocketError has
 * to be read on the same thread before another call overwrites it.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/socket_address.h"
#include "platform/sockets.h"

namespace platform::net {
namespace {

// The host process may fork and exec; our sockets must not leak into its children.
void SetCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A signal that interrupts a call is no failure of the socket: the call is made again.
template <typename Call>
auto Retry(Call call) {
    for (;;) {
        const auto result = call();
        // errno means something only after a negative result; a call that succeeds may leave an
        // old EINTR there.
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

uint32_t LastSocketError() {
    return static_cast<uint32_t>(errno);
}

bool IsWouldBlock(uint32_t error) {
    // POSIX lets the two codes be different numbers, so both are tested. EINPROGRESS, from a
    // non-blocking connect, is not counted.
    return error == EAGAIN || error == EWOULDBLOCK;
}

Socket Socket::Create(SocketKind kind) {
    const int fd = kind == SocketKind::Stream ? ::socket(AF_INET, SOCK_STREAM, 0)
                                              : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return Socket();
    SetCloseOnExec(fd);
    return Socket(static_cast<uintptr_t>(fd));
}

bool Socket::Bind(const Ipv4Endpoint& local) {
    const sockaddr_in sa = ToSockaddr(local);
    return ::bind(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
           0;
}

bool Socket::Listen(int backlog) {
    return ::listen(static_cast<int>(handle_), backlog) == 0;
}

Socket Socket::Accept(Ipv4Endpoint* peer) {
    sockaddr_in sa{};
    // accept reads len as the room in sa, so it must be set before the call.
    socklen_t len = sizeof sa;
    const int fd = Retry([&] {
        return ::accept(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&sa), &len);
    });
    if (fd < 0) return Socket();
    SetCloseOnExec(fd);
    if (peer) *peer = FromSockaddr(sa);
    return Socket(static_cast<uintptr_t>(fd));
}

bool Socket::Connect(const Ipv4Endpoint& remote) {
    const int fd = static_cast<int>(handle_);
    const sockaddr_in sa = ToSockaddr(remote);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    // On a non-blocking socket, a connection still under way also ends here, as false with
    // EINPROGRESS in errno.
    if (errno != EINTR) return false;
    // Interrupted, the attempt goes on by itself: wait for its end and take its outcome.
    pollfd p{fd, POLLOUT, 0};
    if (Retry([&] { return ::poll(&p, 1, -1); }) < 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    if (error == 0) return true;
    // SO_ERROR hands the outcome over as a value, so it is put where LastSocketError looks.
    errno = error;
    return false;
}

bool Socket::SetNonBlocking(bool on) {
    const int fd = static_cast<int>(handle_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    // The flags were read first so that only O_NONBLOCK changes.
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool Socket::SetKeepAlive(bool on) {
    return SetIntOption(static_cast<int>(handle_), SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

bool Socket::SetBroadcast(int32_t value) {
    return SetIntOption(static_cast<int>(handle_), SOL_SOCKET, SO_BROADCAST, value);
}

bool Socket::SetReuseAddress(bool on) {
    return SetIntOption(static_cast<int>(handle_), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

std::optional<Ipv4Endpoint> Socket::LocalEndpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return std::nullopt;
    }
    return FromSockaddr(sa);
}

std::optional<Ipv4Endpoint> Socket::PeerEndpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return std::nullopt;
    }
    return FromSockaddr(sa);
}

WaitResult Socket::WaitReadable(uint32_t milliseconds) const {
    // poll, not select: select cannot watch a descriptor numbered FD_SETSIZE or above, and a
    // host process may well hold that many.
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so that signals do not lengthen the wait: of 500 ms, interrupted
    // after 200, the next poll gets about 300.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd p{static_cast<int>(handle_), POLLIN | POLLPRI, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A deadline already past gives a negative count, which poll would take as no limit; with
        // 0 it looks once and returns.
        const int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        const int ready = ::poll(&p, 1, wait);
        // poll also reports POLLERR and POLLHUP unasked, so Ready can mean that the next receive
        // will tell of an error or the end of the stream.
        if (ready > 0) return WaitResult::Ready;
        if (ready == 0) return WaitResult::TimedOut;
        if (errno != EINTR) return WaitResult::Failed;
    }
}

int Socket::Receive(uint8_t* buffer, int size) {
    // A negative size would become a huge size_t.
    if (size < 0) size = 0;
    return static_cast<int>(
        Retry([&] { return ::recv(static_cast<int>(handle_), buffer, size_t(size), 0); }));
}

int Socket::ReceiveFrom(uint8_t* buffer, int size, Ipv4Endpoint& sender) {
    if (size < 0) size = 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const auto n = Retry([&] {
        return ::recvfrom(static_cast<int>(handle_), buffer, size_t(size), 0,
                          reinterpret_cast<sockaddr*>(&sa), &len);
    });
    // On failure sa holds no address, and the caller's sender is left as it was.
    if (n >= 0) sender = FromSockaddr(sa);
    return static_cast<int>(n);
}

int Socket::Send(const uint8_t* data, int length) {
    if (length < 0) length = 0;
    // Without MSG_NOSIGNAL, sending on a broken stream raises SIGPIPE, which by default ends the
    // process; with it the call fails with EPIPE. Fewer bytes than length may be taken, and the
    // rest is the caller's to send.
    return static_cast<int>(Retry(
        [&] { return ::send(static_cast<int>(handle_), data, size_t(length), MSG_NOSIGNAL); }));
}

int Socket::SendTo(const uint8_t* data, int length, const Ipv4Endpoint& target) {
    if (length < 0) length = 0;
    const sockaddr_in sa = ToSockaddr(target);
    return static_cast<int>(Retry([&] {
        return ::sendto(static_cast<int>(handle_), data, size_t(length), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }));
}

bool Socket::ShutdownBoth() {
    return ::shutdown(static_cast<int>(handle_), SHUT_RDWR) == 0;
}

void Socket::Close() {
    if (handle_ == kNone) return;
    const int fd = static_cast<int>(handle_);
    // Cleared first, so that a second Close returns early instead of closing a number since given
    // to another file.
    handle_ = kNone;
    // Not repeated on EINTR: on Linux the descriptor is gone whatever close reports.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

void Socket::CloseWithReset() {
    if (handle_ == kNone) return;
    // Lingering switched on with a time of zero makes close discard unsent data and, on TCP, reset
    // the connection.
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

// Sockets need no start-up call here, so the library counts as started from the outset.
SocketLibrary::SocketLibrary() : started_(true) {}

SocketLibrary::~SocketLibrary() = default;

}  // namespace platform::net
