/*
 * Builds both ends of a pseudo-terminal line on raw, non-blocking descriptors.
 * PseudoTerminal::Open obtains the controlling side, unlocks and opens its terminal side and keeps
 * both; TerminalDevice::Open opens a terminal side by path. Reads and writes from either class go
 * through ReadWithin and WriteWithin, which fix a deadline on entry and let poll do the waiting.
 * OwnedFd closes the descriptors, also when an Open gives up halfway.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform_testing/pseudo_terminal.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so callers use it before they return and OwnedFd's close can overwrite the value.
void SetError(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

bool MakeRaw(int fd) {
    termios t{};
    // Fails on a descriptor that is not a terminal, so Open refuses a path to an ordinary file.
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // Reads of the terminal side return what is there at once; waiting is done with poll.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Rounds down and stops at 0: 1.9 ms left gives 1, a passed deadline 0. A negative timeout would
// make poll wait without end.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// poll until `events` or the deadline; a signal does not end the wait early.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        // The time left is worked out anew on each turn, so repeated signals do not stretch the
        // wait.
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

int ReadWithin(int fd, uint8_t* buffer, int size, uint32_t milliseconds) {
    if (size <= 0) return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // A hang-up or an error also ends the wait; the read then tells which.
        if (!WaitFor(fd, POLLIN, deadline)) return 0;
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        // End of file means the other end is gone; it becomes -1 because 0 already stands for a
        // timeout.
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // poll can report readiness and read still find nothing; this check ends the retries
            // once the time is up.
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        return -1;
    }
}

// Writes first and polls only when the line is full, so even a wait of 0 sends what fits. If 6 of
// 10 bytes go out, the next turn offers 4 from data + 6. On false, a first part of the data may
// already have been sent.
bool WriteWithin(int fd, const uint8_t* data, int length, uint32_t milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

}  // namespace

// A descriptor closed when its holder ends.
struct OwnedFd {
    // -1 marks no descriptor, as 0 is a valid one.
    int fd = -1;
    OwnedFd() = default;
    // A copy would close the same descriptor twice.
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    bool valid() const { return fd >= 0; }
};

struct PseudoTerminal::Impl {
    OwnedFd controller;
    // Held open so that the line neither hangs up nor loses its raw mode while the programs
    // that use it open and close it.
    OwnedFd terminal;
    std::string path;
};

bool PseudoTerminal::Available() {
    return true;
}

// The order matters: the terminal side can be opened only after grantpt and unlockpt, and its path
// is needed for that.
std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(std::string* error) {
    auto impl = std::make_unique<Impl>();
    // O_NOCTTY keeps the line from becoming this process's controlling terminal; O_CLOEXEC keeps
    // it out of programs started with exec.
    impl->controller.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!impl->controller.valid()) {
        SetError(error, "posix_openpt");
        return nullptr;
    }
    const int c = impl->controller.fd;
    if (::grantpt(c) != 0 || ::unlockpt(c) != 0) {
        SetError(error, "grantpt/unlockpt");
        return nullptr;
    }
    char name[256];
    if (::ptsname_r(c, name, sizeof name) != 0) {
        SetError(error, "ptsname_r");
        return nullptr;
    }
    impl->path = name;
    impl->terminal.fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (!impl->terminal.valid()) {
        SetError(error, "open " + impl->path);
        return nullptr;
    }
    if (!MakeRaw(impl->terminal.fd)) {
        SetError(error, "raw mode for " + impl->path);
        return nullptr;
    }
    // Without this, a write to a full line would block in the call itself and overrun the
    // deadline.
    if (!SetNonBlocking(c)) {
        SetError(error, "non-blocking controller");
        return nullptr;
    }
    return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(std::move(impl)));
}

PseudoTerminal::PseudoTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
PseudoTerminal::~PseudoTerminal() = default;

const std::string& PseudoTerminal::DevicePath() const {
    return impl_->path;
}

int PseudoTerminal::Read(uint8_t* buffer, int size, uint32_t milliseconds) {
    return ReadWithin(impl_->controller.fd, buffer, size, milliseconds);
}

bool PseudoTerminal::Write(const uint8_t* data, int length, uint32_t milliseconds) {
    return WriteWithin(impl_->controller.fd, data, length, milliseconds);
}

struct TerminalDevice::Impl {
    OwnedFd device;
};

std::unique_ptr<TerminalDevice> TerminalDevice::Open(const std::string& path, std::string* error) {
    auto impl = std::make_unique<Impl>();
    // O_NONBLOCK keeps open from waiting for a carrier and lets the timed reads and writes work.
    impl->device.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (!impl->device.valid()) {
        SetError(error, "open " + path);
        return nullptr;
    }
    if (!MakeRaw(impl->device.fd)) {
        SetError(error, "raw mode for " + path);
        return nullptr;
    }
    return std::unique_ptr<TerminalDevice>(new TerminalDevice(std::move(impl)));
}

TerminalDevice::TerminalDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalDevice::~TerminalDevice() = default;

int TerminalDevice::Read(uint8_t* buffer, int size, uint32_t milliseconds) {
    return ReadWithin(impl_->device.fd, buffer, size, milliseconds);
}

bool TerminalDevice::Write(const uint8_t* data, int length, uint32_t milliseconds) {
    return WriteWithin(impl_->device.fd, data, length, milliseconds);
}

}  // namespace platform
