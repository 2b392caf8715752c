// CConnector: the type table, the connection strings, the results on an empty connector, and
// its life with a real port on a serial line.
#include "transport/connector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "serial_line.h"
#include "transport/serial_port.h"
#include "validator_probe.h"

using serialtest::TestLine;
using serialtest::ValidatorProbe;
using namespace std::chrono_literals;

namespace {

struct CreateCase {
    const char* type;
    const char* settings;
    int result;
};

// The rows pin down the parsing. Type names and keywords match exactly, case and blanks included.
// Empty parts between separators are dropped, so "COM3::57600,,N,8,1," passes like
// "COM3:57600,N,8,1", while a missing stop-bit field is refused. For LAN:TCP a tail of
// ";OTHER;1;2" is accepted but ";SUBNET" with no value or only one is not.
const CreateCase kCreateCases[] = {
    {"SERIAL", "COM3:57600,N,8,1", 1},
    {"SERIAL", "COM3:57600,N,8,1,H", 1},
    {"serial", "COM3:57600,N,8,1", 0},
    {"Serial", "COM3:57600,N,8,1", 0},
    {"SERIAL ", "COM3:57600,N,8,1", 0},
    {"SERIAL", "COM3:57600,N,8", 0},
    {"SERIAL", "COM3::57600,,N,8,1,", 1},
    {"SERIAL", "CONNECT:127.0.0.1:5001", 0},
    {"LAN:TCP", "CONNECT:127.0.0.1:5001", 1},
    {"LAN:TCP", "CONNECT::127.0.0.1::5001:", 1},
    {"LAN:TCP", "CONNECT:127.0.0.1:5001;OTHER;1;2", 1},
    {"LAN:TCP", "CONNECT:127.0.0.1:5001;SUBNET", 0},
    {"LAN:TCP", "CONNECT:127.0.0.1:5001;SUBNET;192.168.1.0", 0},
    {"LAN:TCP", " CONNECT:127.0.0.1:5001", 0},
    {"LAN:TCP", "connect:127.0.0.1:5001", 0},
    {"LAN:TCP", "TO:127.0.0.1:5001", 0},
    {"LAN:TCP", "COM3:57600,N,8,1", 0},
    {"lan:tcp", "CONNECT:127.0.0.1:5001", 0},
    {"LAN:UDP", "CONNECT:127.0.0.1:5001", 0},
    {"LAN:UDP", "TO:127.0.0.1:5001", 1},
    {"LAN:UDP", "TO:127.0.0.1:5001;SUBNET", 0},
    {"LAN:UDP", "TO:127.0.0.1:5001;a;b", 0},
    {"LAN:UDP", "TO:127.0.0.1:5001::", 1},
    {"LAN:UDP", "BROADCAST:5001", 1},
    {"LAN:UDP", "BROADCAST:5001;;", 1},
    {"LAN:UDP", "BROADCAST:5001:SUBNET", 0},
    {"LAN:UDP", "BROADCAST:5001;SUBNET;10.0.0.0", 0},
    {"LAN:UDP", " BROADCAST:5001", 0},
    {"LAN", "CONNECT:127.0.0.1:5001", 0},
    {"", "COM3:57600,N,8,1", 0},
    {nullptr, "COM3:57600,N,8,1", 0},
    {"SERIAL", nullptr, 0},
    {"LAN:UDP", "", 0},
};

TEST(Connector, CreateSelectsThePortByTypeAndSettings) {
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "(null)") + " / " +
                     (c.settings ? c.settings : "(null)"));
        // A new connector for each row, so no port from an earlier row can affect HasPort or
        // Close.
        CConnector connector;
        EXPECT_EQ(connector.Create(c.type, c.settings), c.result);
        // Create only configures: a port exists exactly when it returned 1, and even then it is
        // not open.
        EXPECT_EQ(connector.HasPort(), c.result == 1);
        EXPECT_FALSE(connector.IsOpen());
        // A configured port answers Close with its own 1; an empty connector with -1.
        EXPECT_EQ(connector.Close(), c.result == 1 ? 1 : -1);
    }
}

// Every operation of an empty connector, with its result.
struct EmptyOperation {
    const char* name;
    std::function<int(CConnector&)> run;
    int result;
};

// The rows expect -1 from the operations that need a port. Destroy returns 1 even with nothing to
// destroy, so it can be repeated.
const EmptyOperation kEmptyOperations[] = {
    {"Open", [](CConnector& c) { return c.Open(); }, -1},
    {"Close", [](CConnector& c) { return c.Close(); }, -1},
    {"ReadFrom",
     [](CConnector& c) {
         std::string from;
         uint8_t buffer[16];
         return c.ReadFrom(from, buffer, sizeof buffer, &ValidatorProbe::NeverAccept);
     },
     -1},
    {"ReadFrom without validator",
     [](CConnector& c) {
         std::string from;
         uint8_t buffer[16];
         return c.ReadFrom(from, buffer, sizeof buffer, nullptr);
     },
     -1},
    {"WriteTo",
     [](CConnector& c) {
         const uint8_t data[] = {1, 2};
         return c.WriteTo("", data, 2);
     },
     -1},
    {"WriteTo a null destination",
     [](CConnector& c) {
         const uint8_t data[] = {1, 2};
         return c.WriteTo(nullptr, data, 2);
     },
     -1},
    {"SetTimeouts",
     [](CConnector& c) {
         // The 0 is the lambda's own, so this row checks only that the call does no harm and
         // creates no port.
         c.SetTimeouts(10, 500, 500);
         return 0;
     },
     0},
    {"Destroy", [](CConnector& c) { return c.Destroy(); }, 1},
};

TEST(Connector, AnEmptyConnectorRefusesEveryOperation) {
    // Empty from the start, after a refused Create, and after Destroy.
    const std::function<void(CConnector&)> makeEmpty[] = {
        [](CConnector&) {},
        [](CConnector& c) { EXPECT_EQ(c.Create("SERIAL", "COM3:57600"), 0); },
        [](CConnector& c) {
            // A failed ASSERT leaves only this lambda; the operation after it would still run.
            ASSERT_EQ(c.Create("LAN:UDP", "TO:127.0.0.1:5001"), 1);
            EXPECT_EQ(c.Destroy(), 1);
        },
    };
    for (const auto& prepare : makeEmpty) {
        for (const EmptyOperation& op : kEmptyOperations) {
            SCOPED_TRACE(op.name);
            // Prepared anew for each operation, which keeps the result of one from depending on
            // the one before.
            CConnector connector;
            prepare(connector);
            EXPECT_EQ(op.run(connector), op.result);
            EXPECT_FALSE(connector.HasPort());
        }
    }
    // The ReadFrom rows pass NeverAccept, so an empty count shows that the connector refused
    // before it asked the validator.
    EXPECT_TRUE(ValidatorProbe::Counts().empty());
}

// ---- With a port on a serial line ----

class ConnectorOnLine : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        line_ = serialtest::OpenTestLine(&why);
        // The skip returns from SetUp at once and the test body does not run, but TearDown still
        // does, hence its null check.
        if (!line_) GTEST_SKIP() << why;
        ValidatorProbe::Reset();
    }
    void TearDown() override {
        if (line_) line_->Discard();
    }
    std::string Settings(const std::string& tail = "57600,N,8,1") const {
        // The port part comes from the line under test; the tail holds baud rate, parity, data
        // bits and stop bits.
        return line_->ComName() + ":" + tail;
    }
    // Asks the line itself whether a port holds it, independently of what the connector reports.
    bool LineIsFree() { return !line_->HeldByAPort(); }
    // The validator rejects whatever it is shown, so it cannot end the read early. Its call count
    // tells whether the read got as far as asking: none with a deadline of 0, at least one with a
    // real deadline.
    int ReadCounting(CConnector& connector, std::string& from) {
        uint8_t buffer[64];
        return connector.ReadFrom(from, buffer, sizeof buffer, &ValidatorProbe::NeverAccept);
    }

    std::unique_ptr<TestLine> line_;
};

TEST_F(ConnectorOnLine, CreateDestroysTheOpenPortEvenWhenItFails) {
    CConnector connector;
    ASSERT_EQ(connector.Create("SERIAL", Settings().c_str()), 1);
    connector.SetTimeouts(10, 500, 500);
    ASSERT_EQ(connector.Open(), 1);
    EXPECT_TRUE(connector.IsOpen());
    EXPECT_FALSE(LineIsFree());
    // The lower-case type is refused, yet the old port is already gone: the connector is empty,
    // Open gives -1 and the line is free again.
    EXPECT_EQ(connector.Create("serial", Settings().c_str()), 0);
    EXPECT_FALSE(connector.HasPort());
    EXPECT_EQ(connector.Open(), -1);
    EXPECT_TRUE(LineIsFree());
}

TEST_F(ConnectorOnLine, DestroyClosesThePort) {
    CConnector connector;
    ASSERT_EQ(connector.Create("SERIAL", Settings().c_str()), 1);
    ASSERT_EQ(connector.Open(), 1);
    EXPECT_EQ(connector.Destroy(), 1);
    EXPECT_TRUE(LineIsFree());
    {
        // No Destroy or Close here: leaving the scope has to release the line through the
        // destructor alone.
        CConnector scoped;
        ASSERT_EQ(scoped.Create("SERIAL", Settings().c_str()), 1);
        ASSERT_EQ(scoped.Open(), 1);
        EXPECT_FALSE(LineIsFree());
    }
    EXPECT_TRUE(LineIsFree());
}

TEST_F(ConnectorOnLine, TimeoutsSetOnAnEmptyConnectorAreLost) {
    CConnector connector;
    // There is no port to take the values and the connector does not keep them, so the port
    // created below starts with its own defaults.
    connector.SetTimeouts(10, 500, 500);
    EXPECT_FALSE(connector.HasPort());
    ASSERT_EQ(connector.Create("SERIAL", Settings().c_str()), 1);
    ASSERT_EQ(connector.Open(), 1);
    // With a read deadline of 0 nothing is read and the validator is never asked.
    std::string from;
    EXPECT_EQ(ReadCounting(connector, from), 0);
    EXPECT_EQ(from, line_->ComName() + ":");
    EXPECT_TRUE(ValidatorProbe::Counts().empty());
}

TEST_F(ConnectorOnLine, TimeoutsReachASerialPortAtItsNextOpen) {
    CConnector connector;
    ASSERT_EQ(connector.Create("SERIAL", Settings().c_str()), 1);
    ASSERT_EQ(connector.Open(), 1);
    // Set after Open, so the read below still runs with the deadline of 0 and asks nobody. Only
    // the second Open puts the 200 ms into effect.
    connector.SetTimeouts(10, 200, 500);
    std::string from;
    EXPECT_EQ(ReadCounting(connector, from), 0);
    EXPECT_TRUE(ValidatorProbe::Counts().empty());
    ASSERT_EQ(connector.Open(), 1);  // reopens
    EXPECT_EQ(ReadCounting(connector, from), 0);
    EXPECT_FALSE(ValidatorProbe::Counts().empty());
}

TEST_F(ConnectorOnLine, CloseThenOpenReopensWithTheSameSettingsAndTimeouts) {
    CConnector connector;
    // 19200 baud and 2 stop bits differ from the fixture's default tail, so the line state after
    // the second Open shows that these settings were used again.
    ASSERT_EQ(connector.Create("SERIAL", Settings("19200,N,8,2").c_str()), 1);
    connector.SetTimeouts(10, 200, 500);
    ASSERT_EQ(connector.Open(), 1);
    EXPECT_EQ(connector.Close(), 1);
    EXPECT_FALSE(connector.IsOpen());
    EXPECT_TRUE(connector.HasPort());
    std::string from;
    // A closed port is still configured, but reading and writing give -1 as on an empty connector.
    EXPECT_EQ(ReadCounting(connector, from), -1);
    const uint8_t data[] = {'x'};
    EXPECT_EQ(connector.WriteTo("", data, 1), -1);
    EXPECT_TRUE(LineIsFree());

    ASSERT_EQ(connector.Open(), 1);
    const serialtest::LineState s = line_->State();
    EXPECT_EQ(s.baudRate, 19200u);
    EXPECT_EQ(s.stopBits, 2);
    EXPECT_EQ(ReadCounting(connector, from), 0);
    EXPECT_FALSE(ValidatorProbe::Counts().empty());  // the read deadline is still there
    // The result is the number of bytes written; the other end of the line confirms that the byte
    // left.
    EXPECT_EQ(connector.WriteTo("", data, 1), 1);
    EXPECT_EQ(line_->Receive(1, 5000), "x");
}

TEST_F(ConnectorOnLine, AnExceptionInThePortBecomesMinusOne) {
    CConnector connector;
    ASSERT_EQ(connector.Create("SERIAL", Settings().c_str()), 1);
    connector.SetTimeouts(10, 500, 500);
    ASSERT_EQ(connector.Open(), 1);
    std::string from;
    uint8_t buffer[16];
    // The validator throws in the middle of the read, and the caller sees a plain -1 instead of
    // the exception.
    EXPECT_EQ(connector.ReadFrom(from, buffer, sizeof buffer, &ValidatorProbe::Throwing), -1);
    // Neither lock stays taken: another thread gets through.
    const uint8_t data[] = {'o', 'k'};
    // Written from a second thread because a recursive lock left taken would still let this one
    // through.
    auto write = std::async(std::launch::async, [&] { return connector.WriteTo("", data, 2); });
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(write.get(), 1);
    EXPECT_EQ(line_->Receive(2, 5000), "ok");
}

TEST_F(ConnectorOnLine, AWaitingReadHoldsOffOtherOperations) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine never ends a first-byte read";
    CConnector connector;
    ASSERT_EQ(connector.Create("SERIAL", Settings().c_str()), 1);
    connector.SetTimeouts(10, 1000, 500);
    ASSERT_EQ(connector.Open(), 1);
    // The reader has its own `from` and buffer; only the connector is shared between the threads.
    std::thread reader([&] {
        std::string from;
        EXPECT_EQ(ReadCounting(connector, from), 1);
    });
    // The byte ends the read's first chunk; the read then waits on until its deadline, asking
    // the validator after each chunk. A write that got in meanwhile would see it asked again.
    line_->Send("x");
    // Waits until the validator was asked once, which proves that the read is under way before the
    // write is tried.
    ASSERT_TRUE(ValidatorProbe::WaitForCount(1, 5s));
    const uint8_t data[] = {'w'};
    EXPECT_EQ(connector.WriteTo("", data, 1), 1);
    // Sampled as soon as the write returns. Had the write slipped in after the first chunk, the
    // count would be 1 here and grow to 2 or more by the end of the read. At least 2 here and no
    // growth after the join mean that the read had finished first.
    const size_t askedBeforeTheWrite = ValidatorProbe::Counts().size();
    reader.join();
    EXPECT_GE(askedBeforeTheWrite, 2u);
    EXPECT_EQ(ValidatorProbe::Counts().size(), askedBeforeTheWrite);
}

}  // namespace
