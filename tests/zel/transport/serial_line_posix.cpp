// The test line on Linux: a pseudo terminal pair of this process. The port opens the slave by
// the COM name that a registry file made here gives it; the test keeps the master, and a
// descriptor of the slave too, so that the line stays up while the port closes and reopens.
#include "serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/unicode.h"
#include "serial_line.h"
#include "test_support.h"

namespace serialtest {
namespace {

using Clock = std::chrono::steady_clock;

// A speed_t is a code of termios and not a number of bits per second, so it is translated case by
// case. A rate outside this list gives 0.
uint32_t Rate(speed_t speed) {
    switch (speed) {
        case B600:
            return 600;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

// Keeps both ends of the pair open. The master plays the far device, and the slave descriptor is
// also used to look into the port's input queue and to identify the device.
class PtyLine : public TestLine {
  public:
    // When openpty fails, both descriptors stay at -1 and ok() is false; OpenPtyLine then drops
    // the object.
    explicit PtyLine(const std::string& registryName) : name_(registryName) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // ttyname returns a pointer to static storage, so the name is copied at once.
        const std::string device = ::ttyname(slave_);
        // Maps the slave's path to the wanted COM name, and /dev/null to COM8.
        const std::string reg =
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
            "\"" +
            device + "\"=\"" + registryName +
            "\"\r\n"
            "\"/dev/null\"=\"COM8\"\r\n";
        const std::u16string file = dir_.path() + u"serialcomm.reg";
        testsupport::WriteFileBytes(file, reg);
        testsupport::ApplyRegistryFixture(file);
    }
    ~PtyLine() override {
        testsupport::SetEnv(u"TAVRIX_REGISTRY", std::nullopt);
        // The master is already -1 after HangUp, and closing that number again could hit an
        // unrelated descriptor.
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return master_ >= 0 && slave_ >= 0; }

    std::string ComName() const override { return name_; }
    // Stands for /dev/null, which can be opened but has no terminal settings.
    std::string NotSerialName() const override { return "COM8"; }
    // Has no entry in the registry file made above.
    std::string MissingName() const override { return "COM9"; }

    void Send(std::string_view bytes, bool settle) override {
        int before = 0;
        // Counts the bytes already queued, because the wait below looks for growth. With 3 waiting
        // and 8 sent, it waits for 11.
        if (settle) ::ioctl(slave_, TIOCINQ, &before);
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else {
                // The master does not block, so a full line makes write fail. The loop waits up to
                // 100 ms for room and tries again without an overall limit; a large send needs
                // somebody reading the port's side.
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        if (!settle) return;
        // The pseudo terminal passes the bytes on from a worker of the kernel's, a moment later.
        const auto until = Clock::now() + std::chrono::seconds(5);
        int queued = 0;
        // Gives up after five seconds without reporting it, so a caller then sees the missing
        // bytes in its own checks.
        while (Clock::now() < until && ::ioctl(slave_, TIOCINQ, &queued) == 0 &&
               queued < before + static_cast<int>(bytes.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string Receive(size_t count, int waitMs) override {
        std::string got;
        // One deadline covers the whole call, however many pieces the bytes arrive in.
        const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{master_, POLLIN, 0};
            // The remaining time is tested first because poll takes a negative timeout as an
            // endless wait.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            // Asks for no more than is still wanted, so that surplus bytes stay on the line for
            // the next Receive.
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    void Discard() override {
        char buffer[4096];
        // Ends when the line is empty only because the master is non-blocking; a blocking read
        // would hang here.
        while (::read(master_, buffer, sizeof buffer) > 0) {
        }
    }

    LineState State() override {
        termios t{};
        LineState s;
        // On Linux the master reports the settings made on the slave. If the query fails, the
        // state goes back with its zero defaults.
        if (::tcgetattr(master_, &t) != 0) return s;
        s.baudRate = Rate(::cfgetospeed(&t));
        s.parityOdd = (t.c_cflag & PARODD) != 0;
        s.parityStick = (t.c_cflag & CMSPAR) != 0;
        s.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
        s.rtsCts = (t.c_cflag & CRTSCTS) != 0;
        return s;
    }

    // Looks through the open descriptors of this process for another one on the slave's device
    // number. A port in a different process would not be found.
    bool HeldByAPort() override {
        struct stat line {};
        if (::fstat(slave_, &line) != 0) return false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const int fd = std::atoi(entry.path().filename().c_str());
            struct stat st {};
            // Skips the line's own slave descriptor, which would otherwise make the answer true at
            // any time.
            if (fd == slave_ || ::fstat(fd, &st) != 0) continue;
            if (S_ISCHR(st.st_mode) && st.st_rdev == line.st_rdev) return true;
        }
        return false;
    }

    // Closing the master hangs up the slave side even though slave_ is still open here.
    bool HangUp() override {
        ::close(master_);
        master_ = -1;
        return true;
    }

  private:
    std::string name_;
    testsupport::TempDir dir_;
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace

std::unique_ptr<TestLine> OpenPtyLine(const std::string& registryName, std::string* why) {
    auto line = std::make_unique<PtyLine>(registryName);
    if (line->ok()) return line;
    if (why) *why = "no pseudo terminal could be made";
    return nullptr;
}

// COM7 must stay different from COM8 and COM9, which the other two names use.
std::unique_ptr<TestLine> OpenTestLine(std::string* why) {
    return OpenPtyLine("COM7", why);
}

bool LocalLine() {
    return true;
}

}  // namespace serialtest
