// The warning a read without a wait writes to the debug output (standard error on Linux, when
// TAVRIX_DEBUG_OUTPUT asks for it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "network_test_support.h"
#include "platform/unicode.h"
#include "transport/tcp_port.h"
#include "transport/udp_port.h"

namespace {

// Standard error goes to a file while this lives.
class StderrCapture {
  public:
    StderrCapture() : file_(dir_.path() + u"stderr.txt") {
        // Text buffered earlier has to leave now, or it would end up in the file and be taken for
        // the port's warning.
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(platform::ToUtf8(file_).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    std::string Text() {
        // Ends the capture, because the file is complete only after the flush in Restore. A second
        // call just reads the file again.
        Restore();
        return testsupport::ReadFileBytes(file_);
    }

  private:
    void Restore() {
        // A negative descriptor means standard error is already back, so the destructor does
        // nothing after Text.
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    // Declared before file_, whose initializer uses its path.
    testsupport::TempDir dir_;
    std::u16string file_;
    int saved_ = -1;
};

const char kWarning[] = "WRN: [CTCPPort::ReadFrom] m_CTO.ReadTotalTimeoutConstant == 0\r\n";

std::string Warnings(CPort& port, uint32_t timeout) {
    PortTimeouts t;
    t.ReadTotalTimeoutConstant = timeout;
    port.SetTimeouts(t);
    // Starts after SetTimeouts, so the text holds what ReadFrom wrote and nothing from the setup.
    StderrCapture capture;
    std::string from;
    uint8_t buffer[16];
    // Nobody sends to either port, so 0 is expected both without a wait and after 10 ms.
    EXPECT_EQ(port.ReadFrom(from, buffer, sizeof buffer, nullptr), 0);
    return capture.Text();
}

TEST(DebugWarning, BothPortsWarnOfAReadWithoutWait) {
    testsupport::SetEnv(u"TAVRIX_DEBUG_OUTPUT", u"1");
    nettest::TcpServer server;
    CTCPPort tcp;
    ASSERT_EQ(tcp.IOControl(("CONNECT:127.0.0.1:" + std::to_string(server.port())).c_str()), 1);
    ASSERT_EQ(tcp.Open(), 1);
    nettest::UdpPeer peer;
    CUDPPort udp;
    ASSERT_EQ(udp.IOControl(("TO:127.0.0.1:" + std::to_string(peer.port())).c_str()), 1);
    ASSERT_EQ(udp.Open(), 1);
    EXPECT_EQ(Warnings(tcp, 0), kWarning);
    // The UDP port is expected to write the same text, CTCPPort name included.
    EXPECT_EQ(Warnings(udp, 0), kWarning);
    EXPECT_EQ(Warnings(tcp, 10), "");
    EXPECT_EQ(Warnings(udp, 10), "");
    testsupport::SetEnv(u"TAVRIX_DEBUG_OUTPUT", std::nullopt);
}

}  // namespace
