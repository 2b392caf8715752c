// CTCPPort against small servers on loopback that the tests run themselves.
#include "transport/tcp_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "network_test_support.h"
#include "protocol/frame.h"

namespace {

using namespace nettest;

std::string Settings(uint16_t port, const char* host = "127.0.0.1") {
    return std::string("CONNECT:") + host + ":" + std::to_string(port);
}

// A connected port and the server's end of the connection.
struct Connection {
    TcpServer server;
    CTCPPort port;
    Socket peer;
    Ipv4Endpoint peerAddress;

    explicit Connection(uint32_t readTimeout = 1000) {
        EXPECT_EQ(port.IOControl(Settings(server.port()).c_str()), 1);
        PortTimeouts t;
        t.ReadTotalTimeoutConstant = readTimeout;
        port.SetTimeouts(t);
        EXPECT_EQ(port.Open(), 1);
        peer = server.Accept(5000, &peerAddress);
        EXPECT_TRUE(peer.IsValid());
    }
    void SetReadTimeout(uint32_t ms) {
        PortTimeouts t;
        t.ReadTotalTimeoutConstant = ms;
        port.SetTimeouts(t);
    }
};

TEST(TcpOpen, ConnectsAndLogs) {
    LogCapture log;
    TcpServer server;
    CTCPPort port;
    ASSERT_EQ(port.IOControl(Settings(server.port()).c_str()), 1);
    EXPECT_EQ(port.Open(), 1);
    EXPECT_TRUE(port.IsOpen());
    Ipv4Endpoint peer;
    Socket accepted = server.Accept(5000, &peer);
    ASSERT_TRUE(accepted.IsValid());
    EXPECT_EQ(peer.address, Address("127.0.0.1"));
    // No subnet and no registry settings: the system picks the source, which Open reports.
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{
                  "[TCPPort::IOControl] Using default subnet settings (auto-config by winsock2 "
                  "library).\r\n",
                  kNoRegistryReport,
                  "[TCPPort::Open] connected, src=127.0.0.1:" + std::to_string(HostPort(peer)) +
                      ", dst=127.0.0.1:" + std::to_string(server.port()) + "\r\n"}));
}

// Nothing listens there, or the address is the broadcast one a lookup failure gives (the
// system refuses to connect a stream to it, so no packet leaves).
class TcpOpenFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(TcpOpenFailure, ReportsTheConnectError) {
    const std::string host = GetParam();
    const uint16_t unused = UnusedTcpPort();
    LogCapture log;
    CTCPPort port;
    ASSERT_EQ(port.IOControl(Settings(unused, host.c_str()).c_str()), 1);
    EXPECT_EQ(port.Open(), 0);
    EXPECT_FALSE(port.IsOpen());
    std::string from = "before";
    uint8_t buffer[16] = {};
    EXPECT_EQ(port.ReadFrom(from, buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(port.WriteTo("", buffer, 4), -1);
    EXPECT_EQ(from, "before");
    const std::vector<std::string> entries = log.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], kNoRegistryReport);
    EXPECT_TRUE(IsErrorEntry(entries[2], "[TCPPort::Open] error on connect: "));
}

INSTANTIATE_TEST_SUITE_P(Hosts, TcpOpenFailure, ::testing::Values("127.0.0.1", "255.255.255.255"));

TEST(TcpTransfer, WriteReachesTheServerAndAnswerComesBack) {
    Connection c;
    const std::string request = Frame(0x80, "");
    EXPECT_EQ(c.port.WriteTo("ignored", reinterpret_cast<const uint8_t*>(request.data()),
                             static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    EXPECT_EQ(ReceiveBytes(c.peer, request.size()), request);

    const std::string answer = Frame(0x40, std::string("\x01\x02\x03\x04", 4));
    ASSERT_TRUE(SendAll(c.peer, answer));
    std::string from;
    uint8_t buffer[kSmallFrameBuffer] = {};
    EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, CheckFrame),
              static_cast<int>(answer.size()));
    EXPECT_EQ(Bytes(buffer, static_cast<int>(answer.size())), answer);
    EXPECT_EQ(from, "127.0.0.1");
}

TEST(TcpTransfer, NothingWithinTheTimeoutGivesZero) {
    for (const CALLBACK_CHECK_FUNC validator : {CALLBACK_CHECK_FUNC(nullptr), &CheckFrame}) {
        Connection c(150);
        std::string from = "unchanged";
        uint8_t buffer[64];
        const auto start = Clock::now();
        EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, validator), 0);
        EXPECT_GE(MillisecondsSince(start), 130);  // it did wait
        EXPECT_EQ(from, "unchanged");
        EXPECT_TRUE(c.port.IsOpen());
    }
}

// With a read timeout of 0 a read takes what is there and returns at once.
TEST(TcpTransfer, ZeroTimeoutDoesNotWait) {
    for (const CALLBACK_CHECK_FUNC validator : {CALLBACK_CHECK_FUNC(nullptr), &CheckFrame}) {
        Connection c(0);
        std::string from;
        uint8_t buffer[64];
        const auto start = Clock::now();
        EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, validator), 0);
        EXPECT_LT(MillisecondsSince(start), 2000);

        const std::string waiting = Frame(0x41, std::string(4, '\x07'));
        ASSERT_TRUE(SendAll(c.peer, waiting));
        // Loopback is given time to carry the bytes; the read itself does not wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, validator),
                  static_cast<int>(waiting.size()));
        EXPECT_EQ(Bytes(buffer, static_cast<int>(waiting.size())), waiting);
    }
}

// Counts its calls; accepts as CheckFrame does.
std::atomic<int> g_validatorCalls{0};
int32_t CountingCheck(uint8_t* buffer, uint32_t* count) {
    ++g_validatorCalls;
    return CheckFrame(buffer, count);
}
int32_t NeverComplete(uint8_t*, uint32_t*) {
    ++g_validatorCalls;
    return 0;
}

// What the server sends, piece by piece with pauses between, and what one ReadFrom returns.
struct PiecesCase {
    const char* name;
    std::vector<std::string> pieces;
    CALLBACK_CHECK_FUNC validator;
    int bufferSize;
    std::string expected;
    bool validatorCalled;
};

void PrintTo(const PiecesCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kAnswer = Frame(0x42, std::string("\x65\x00\x01\x00\x02", 5));
const std::string kBigAnswer = Frame(0x45, std::string(300, '\x5A'));

class TcpPieces : public ::testing::TestWithParam<PiecesCase> {};

// The mended fault: a frame that reaches the stream in pieces comes back whole, within the
// read timeout, when the caller passes its frame check.
TEST_P(TcpPieces, ReadFromGathersUntilTheValidatorAccepts) {
    const PiecesCase& c = GetParam();
    Connection conn(3000);
    g_validatorCalls = 0;
    std::thread writer([&] {
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            SendAll(conn.peer, c.pieces[i]);
        }
    });
    std::vector<uint8_t> buffer(size_t(c.bufferSize), 0);
    std::string from;
    const int n = conn.port.ReadFrom(from, buffer.data(), c.bufferSize, c.validator);
    writer.join();
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    EXPECT_EQ(Bytes(buffer.data(), n), c.expected);
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(g_validatorCalls > 0, c.validatorCalled);
    if (c.expected == kAnswer) {
        uint8_t command = 0;
        uint16_t length = 0;
        int32_t ok = 0;
        EXPECT_NE(ParseFrame(buffer.data(), static_cast<uint16_t>(n), &command, &length, &ok),
                  nullptr);
        EXPECT_EQ(command, 0x42);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpPieces,
    ::testing::Values(
        PiecesCase{"FrameInTwoPieces",
                   {kAnswer.substr(0, 4), kAnswer.substr(4)},
                   &CountingCheck,
                   1024,
                   kAnswer,
                   true},
        PiecesCase{"FrameInThreePieces",
                   {kBigAnswer.substr(0, 2), kBigAnswer.substr(2, 100), kBigAnswer.substr(102)},
                   &CountingCheck,
                   1024,
                   kBigAnswer,
                   true},
        // The check drops the bytes in front of the signature, and reading goes on after them.
        PiecesCase{"NoiseBeforeTheFrame",
                   {std::string("\x01\x02\x03", 3), kAnswer.substr(0, 6), kAnswer.substr(6)},
                   &CountingCheck,
                   1024,
                   kAnswer,
                   true},
        // Without a validator one receive, as before: the first piece alone.
        PiecesCase{"NoValidatorOneReceive",
                   {kAnswer.substr(0, 4), kAnswer.substr(4)},
                   nullptr,
                   1024,
                   kAnswer.substr(0, 4),
                   false},
        // A full buffer ends the read even though no frame was accepted.
        PiecesCase{"BufferFull",
                   {kBigAnswer.substr(0, 10), kBigAnswer.substr(10)},
                   &NeverComplete,
                   64,
                   kBigAnswer.substr(0, 64),
                   true}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return info.param.name; });

// A validator that never accepts: the read lasts the whole timeout and returns all that came.
TEST(TcpTransfer, UnacceptedBytesReturnAtTheDeadline) {
    Connection c(600);
    ASSERT_TRUE(SendAll(c.peer, "abc"));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SendAll(c.peer, "def");
    });
    std::string from;
    uint8_t buffer[64];
    const auto start = Clock::now();
    const int n = c.port.ReadFrom(from, buffer, sizeof buffer, &NeverComplete);
    writer.join();
    EXPECT_EQ(Bytes(buffer, n), "abcdef");
    EXPECT_GE(MillisecondsSince(start), 550);
}

TEST(TcpTransfer, PeerCloseGivesZeroAndKeepsThePort) {
    LogCapture log;
    Connection c(5000);
    c.peer.Close();
    for (const CALLBACK_CHECK_FUNC validator : {CALLBACK_CHECK_FUNC(nullptr), &CheckFrame}) {
        std::string from = "unchanged";
        uint8_t buffer[64];
        const auto start = Clock::now();
        EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, validator), 0);
        // An orderly close names the destination and does not wait for the timeout.
        EXPECT_EQ(from, "127.0.0.1");
        EXPECT_LT(MillisecondsSince(start), 2500);
        EXPECT_TRUE(c.port.IsOpen());
    }
    // Sending into the closed connection fails sooner or later, and that closes the port.
    int result = 0;
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = c.port.WriteTo("", reinterpret_cast<const uint8_t*>("ping"), 4);
        if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(c.port.IsOpen());
    EXPECT_EQ(c.port.WriteTo("", reinterpret_cast<const uint8_t*>("ping"), 4), -1);
    const std::vector<std::string> entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(IsErrorEntry(entries.back(), "[TCP::WriteTo] disconnect: "));
}

TEST(TcpTransfer, ResetGivesMinusTwoThenMinusOne) {
    if (testsupport::RunningUnderWine()) {
        GTEST_SKIP() << "Wine's Winsock reports a reset connection as an orderly close";
    }
    LogCapture log;
    Connection c(3000);
    c.peer.CloseWithReset();
    std::string from = "unchanged";
    uint8_t buffer[64];
    EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, &CheckFrame), -2);
    EXPECT_EQ(from, "unchanged");
    EXPECT_FALSE(c.port.IsOpen());
    EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, &CheckFrame), -1);
    EXPECT_EQ(c.port.WriteTo("", buffer, 1), -1);
    const std::vector<std::string> entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(IsErrorEntry(entries.back(), "[TCP::ReadFrom] disconnect: "));
}

TEST(TcpLifecycle, OpenAgainReplacesTheConnection) {
    Connection c;
    ASSERT_EQ(c.port.Open(), 1);
    Socket second = c.server.Accept();
    ASSERT_TRUE(second.IsValid());
    // The first connection was closed by the second Open.
    uint8_t byte;
    ASSERT_EQ(c.peer.WaitReadable(5000), platform::net::WaitResult::Ready);
    EXPECT_EQ(c.peer.Receive(&byte, 1), 0);
    // The new one carries the traffic.
    EXPECT_EQ(c.port.WriteTo("", reinterpret_cast<const uint8_t*>("x"), 1), 1);
    EXPECT_EQ(ReceiveBytes(second, 1), "x");
}

TEST(TcpLifecycle, CloseThenOpenUsesTheSameSettingsAndTimeouts) {
    Connection c(0);
    c.SetReadTimeout(200);
    EXPECT_EQ(c.port.Close(), 1);
    EXPECT_FALSE(c.port.IsOpen());
    EXPECT_EQ(c.port.Close(), 1);
    std::string from;
    uint8_t buffer[8];
    EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, nullptr), -1);
    ASSERT_EQ(c.port.Open(), 1);
    Socket again = c.server.Accept();
    ASSERT_TRUE(again.IsValid());
    const auto start = Clock::now();
    EXPECT_EQ(c.port.ReadFrom(from, buffer, sizeof buffer, nullptr), 0);
    EXPECT_GE(MillisecondsSince(start), 180);
}

// New settings wait for the next Open; the open connection goes on.
TEST(TcpLifecycle, IOControlLeavesTheOpenSocket) {
    Connection c;
    TcpServer other;
    ASSERT_EQ(c.port.IOControl(Settings(other.port()).c_str()), 1);
    EXPECT_TRUE(c.port.IsOpen());
    EXPECT_EQ(c.port.WriteTo("", reinterpret_cast<const uint8_t*>("old"), 3), 3);
    EXPECT_EQ(ReceiveBytes(c.peer, 3), "old");
    ASSERT_EQ(c.port.Open(), 1);
    EXPECT_TRUE(other.Accept().IsValid());
}

// Many threads on one port: each call runs whole under the port's lock.
TEST(TcpLifecycle, ConcurrentWritesArriveWhole) {
    Connection c;
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    const std::string chunk(100, 'q');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                while (c.port.WriteTo("", reinterpret_cast<const uint8_t*>(chunk.data()),
                                      static_cast<int>(chunk.size())) == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    const std::string got = ReceiveBytes(c.peer, chunk.size() * kThreads * kWrites, 10000);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(got, std::string(chunk.size() * kThreads * kWrites, 'q'));
}

// Drops every byte as noise, as CheckFrame does with bytes that hold no signature, and takes its
// time over it, so that a streaming peer always has more waiting.
int32_t SlowDropAll(uint8_t*, uint32_t* count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    *count = 0;
    return 0;
}

// A peer that streams bytes without a frame signature: the validator drops them all, so the
// buffer never fills, and the read still ends at its deadline.
TEST(TcpTransfer, EndlessNoiseEndsTheReadAtItsDeadline) {
    for (const CALLBACK_CHECK_FUNC validator : {&CheckFrame, &SlowDropAll}) {
        Connection c(300);
        std::atomic<bool> done{false};
        // A non-blocking writer, so that it notices the end of the read on every system.
        ASSERT_TRUE(c.peer.SetNonBlocking(true));
        std::thread noise([&] {
            const std::string chunk(64 * 1024, '\x5A');
            const auto start = Clock::now();
            while (!done && MillisecondsSince(start) < 20000) {
                const int sent = c.peer.Send(reinterpret_cast<const uint8_t*>(chunk.data()),
                                             static_cast<int>(chunk.size()));
                if (sent >= 0) continue;
                if (!platform::net::IsWouldBlock(platform::net::LastSocketError())) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::string from;
        uint8_t buffer[kLargeFrameBuffer];
        const auto start = Clock::now();
        const int n = c.port.ReadFrom(from, buffer, sizeof buffer, validator);
        const long long took = MillisecondsSince(start);
        done = true;
        noise.join();
        EXPECT_GE(n, 0);
        EXPECT_LT(n, static_cast<int>(sizeof buffer));
        EXPECT_LT(took, 10000) << "the read went on while the noise lasted";
    }
}

// Before a request whatever is waiting is dropped, so that a late or repeated answer is not
// read as the answer to it.
TEST(TcpTransfer, WriteDropsWhatIsWaiting) {
    Connection c(1000);
    const std::string stale = Frame(0x42, std::string(5, '\x0B'));
    ASSERT_TRUE(SendAll(c.peer, stale));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string request = Frame(0x80, "");
    EXPECT_EQ(c.port.WriteTo("", reinterpret_cast<const uint8_t*>(request.data()),
                             static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    EXPECT_EQ(ReceiveBytes(c.peer, request.size()), request);
    const std::string fresh = Frame(0x40, std::string(4, '\x02'));
    ASSERT_TRUE(SendAll(c.peer, fresh));
    std::string from;
    uint8_t buffer[kSmallFrameBuffer];
    const int n = c.port.ReadFrom(from, buffer, sizeof buffer, &CheckFrame);
    EXPECT_EQ(Bytes(buffer, n), fresh);
    EXPECT_TRUE(c.port.IsOpen());
}

}  // namespace
