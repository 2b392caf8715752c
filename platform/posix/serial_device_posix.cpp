#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "platform/codepage.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

std::optional<speed_t> SpeedConstant(uint32_t baudRate) {
    switch (baudRate) {
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return std::nullopt;  // 14400, 128000, 256000 have no termios rate
    }
}

std::optional<tcflag_t> SizeFlag(uint8_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

tcflag_t ParityFlags(SerialParity parity) {
    switch (parity) {
        case SerialParity::Odd:
            return PARENB | PARODD;
        case SerialParity::Even:
            return PARENB;
        // Stick parity: with CMSPAR the bit is always the PARODD value.
        case SerialParity::Mark:
            return PARENB | CMSPAR | PARODD;
        case SerialParity::Space:
            return PARENB | CMSPAR;
        case SerialParity::None:
            break;
    }
    return 0;
}

constexpr tcflag_t kLineFlags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;

// Milliseconds left until `deadline` for poll(), rounded up; 0 once it has passed.
int MillisLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<Millis>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Clock::time_point After(uint64_t milliseconds) {
    return Clock::now() + Millis(static_cast<int64_t>(milliseconds));
}

}  // namespace

struct SerialDevice::Impl {
    int fd = -1;
    SerialTimeouts timeouts;
    uint32_t baudRate = 9600;

    void CloseFd() {
        if (fd < 0) return;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        fd = -1;
    }

    // How long the bytes still queued for output take on the line, at least a millisecond.
    Millis DrainTime(int queued) const {
        const uint64_t ms = uint64_t(queued) * 10 * 1000 / std::max<uint32_t>(baudRate, 1);
        return Millis(std::max<uint64_t>(ms, 1));
    }
};

SerialDevice::SerialDevice() : impl_(std::make_unique<Impl>()) {}

SerialDevice::~SerialDevice() {
    Close();
}

SerialOpenResult SerialDevice::Open(std::string_view comName, const SerialTimeouts& timeouts,
                                    const SerialLine& line) {
    Close();
    Impl& d = *impl_;
    const auto port = FindSerialPort(FromAnsi(comName));
    if (!port) return SerialOpenResult::NoDevice;
    // Non-blocking, so that neither the open nor a read waits for the modem lines.
    d.fd = ::open(port->device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.fd < 0) return SerialOpenResult::NoDevice;
    const auto fail = [&](SerialOpenResult why) {
        d.CloseFd();
        return why;
    };
    // The port is ours alone, as a COM device is opened without sharing: flock keeps out every
    // program that asks the same (root included), TIOCEXCL every other opener but root.
    if (::flock(d.fd, LOCK_EX | LOCK_NB) != 0) return fail(SerialOpenResult::NoDevice);
    if (!::isatty(d.fd)) return fail(SerialOpenResult::TimeoutsRefused);
    ::ioctl(d.fd, TIOCEXCL);
    d.timeouts = timeouts;

    termios t{};
    if (::tcgetattr(d.fd, &t) != 0) return fail(SerialOpenResult::LineRefused);
    const auto speed = SpeedConstant(line.baudRate);
    const auto size = SizeFlag(line.dataBits);
    if (!speed || !size) return fail(SerialOpenResult::LineRefused);
    ::cfmakeraw(&t);
    // Bytes pass as they arrive, parity errors included (no INPCK), and no software flow.
    t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    t.c_cflag &= ~kLineFlags;
    t.c_cflag |= CLOCAL | CREAD | *size | ParityFlags(line.parity);
    if (line.twoStopBits) t.c_cflag |= CSTOPB;
    if (line.handshake || line.outputFlow) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
    if (::tcsetattr(d.fd, TCSANOW, &t) != 0) return fail(SerialOpenResult::LineRefused);
    // tcsetattr succeeds when any part was taken; a driver that cannot do the rate reports
    // another. The framing is not read back: drivers without a UART (pseudo terminals) fix it.
    termios check{};
    if (::tcgetattr(d.fd, &check) != 0 || ::cfgetospeed(&check) != *speed) {
        return fail(SerialOpenResult::LineRefused);
    }
    d.baudRate = line.baudRate;

    // Devices without modem lines (pseudo terminals) refuse this; that is no reason to fail.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(d.fd, TIOCMBIS, &lines);
    ::tcflush(d.fd, TCIOFLUSH);
    return SerialOpenResult::Opened;
}

void SerialDevice::Close() {
    Impl& d = *impl_;
    if (d.fd < 0) return;
    ::tcflush(d.fd, TCIOFLUSH);
    int dtr = TIOCM_DTR;
    ::ioctl(d.fd, TIOCMBIC, &dtr);
    d.CloseFd();
}

bool SerialDevice::IsOpen() const {
    return impl_->fd >= 0;
}

bool SerialDevice::GetTimeouts(SerialTimeouts& timeouts) const {
    if (impl_->fd < 0) return false;
    timeouts = impl_->timeouts;
    return true;
}

bool SerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
    if (impl_->fd < 0) return false;
    impl_->timeouts = timeouts;
    return true;
}

void SerialDevice::Purge() {
    if (impl_->fd >= 0) ::tcflush(impl_->fd, TCIOFLUSH);
}

SerialTransfer SerialDevice::Read(uint8_t* buffer, uint32_t size) {
    Impl& d = *impl_;
    if (d.fd < 0) return {SerialIoStatus::Failed, 0};
    if (size == 0) return {SerialIoStatus::Done, 0};
    const SerialTimeouts& t = d.timeouts;
    const bool atOnce = t.readInterval == kSerialTimeoutMax && t.readTotalMultiplier == 0 &&
                        t.readTotalConstant == 0;
    const bool firstByte = t.readInterval == kSerialTimeoutMax &&
                           t.readTotalMultiplier == kSerialTimeoutMax && t.readTotalConstant != 0 &&
                           t.readTotalConstant != kSerialTimeoutMax;
    std::optional<Clock::time_point> deadline;
    if (firstByte) {
        deadline = After(t.readTotalConstant);
    } else if (!atOnce && (t.readTotalMultiplier != 0 || t.readTotalConstant != 0)) {
        deadline = After(uint64_t{t.readTotalMultiplier} * size + t.readTotalConstant);
    }
    // The gap allowed between two bytes; MAX means none at all.
    const bool interval = !firstByte && t.readInterval != 0 && t.readInterval != kSerialTimeoutMax;

    uint32_t got = 0;
    for (;;) {
        int wait = -1;
        if (atOnce) {
            wait = 0;
        } else if (deadline) {
            wait = MillisLeft(*deadline);
        }
        if (interval && got > 0) {
            const int gap = t.readInterval > INT_MAX ? INT_MAX : static_cast<int>(t.readInterval);
            wait = wait < 0 ? gap : std::min(wait, gap);
        }
        pollfd p{d.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {SerialIoStatus::Failed, got};
        }
        if (ready == 0) break;  // a deadline or the gap between bytes
        if ((p.revents & POLLIN) != 0) {
            const ssize_t n = ::read(d.fd, buffer + got, size - got);
            if (n > 0) {
                got += static_cast<uint32_t>(n);
                if (got == size || firstByte || atOnce) break;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        }
        // The line failed or hung up. What came before counts; otherwise the read fails once
        // its time is up, not at once, so that a caller reading until a deadline does not spin.
        if (got > 0) break;
        if (deadline) std::this_thread::sleep_until(*deadline);
        return {SerialIoStatus::Failed, 0};
    }
    return {SerialIoStatus::Done, got};
}

bool SerialDevice::WriteInFlight() const {
    return false;  // a write here has ended when Write returns
}

SerialTransfer SerialDevice::Write(const uint8_t* data, uint32_t length) {
    Impl& d = *impl_;
    if (d.fd < 0) return {SerialIoStatus::Failed, 0};
    const SerialTimeouts& t = d.timeouts;
    std::optional<Clock::time_point> deadline;
    if (t.writeTotalMultiplier != 0 || t.writeTotalConstant != 0) {
        deadline = After(uint64_t{t.writeTotalMultiplier} * length + t.writeTotalConstant);
    }
    uint32_t handed = 0;
    while (handed < length) {
        const ssize_t n = ::write(d.fd, data + handed, length - handed);
        if (n > 0) {
            handed += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return {SerialIoStatus::Failed, 0};
        const int wait = deadline ? MillisLeft(*deadline) : -1;
        if (wait == 0) break;
        pollfd p{d.fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR) return {SerialIoStatus::Failed, 0};
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return {SerialIoStatus::Failed, 0};
        }
    }
    // As a COM write, this one ends when the bytes are on the line, not when the driver holds
    // them: the purge before the next write must not cut off the tail of this one.
    uint32_t queued = 0;
    for (;;) {
        int n = 0;
        if (::ioctl(d.fd, TIOCOUTQ, &n) != 0 || n <= 0) {
            queued = 0;
            break;
        }
        queued = std::min(static_cast<uint32_t>(n), handed);
        auto pause = d.DrainTime(n);
        if (deadline) {
            const int left = MillisLeft(*deadline);
            if (left == 0) break;
            pause = std::min(pause, Millis(left));
        }
        std::this_thread::sleep_for(pause);
    }
    return {SerialIoStatus::Done, handed - queued};
}

}  // namespace platform
