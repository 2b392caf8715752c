// CSerialPort: the settings grammar and tables, and the port on a real serial line (a pseudo
// terminal; under Wine one behind a COM port of the prefix).
#include "transport/serial_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "platform/codepage.h"
#include "protocol/frame.h"
#include "serial_line.h"
#include "validator_probe.h"
#ifndef _WIN32
#include "serial_line_posix.h"
#endif

using serialtest::DebugCapture;
using serialtest::TestLine;
using serialtest::ValidatorProbe;
using namespace std::chrono_literals;

namespace {

// Times are in milliseconds; the other fields of PortTimeouts keep their defaults.
PortTimeouts Timeouts(uint32_t readInterval, uint32_t readTotal, uint32_t writeTotal) {
    PortTimeouts t;
    t.ReadIntervalTimeout = readInterval;
    t.ReadTotalTimeoutConstant = readTotal;
    t.WriteTotalTimeoutConstant = writeTotal;
    return t;
}

// Builds the text that Open is expected to write to the debug output. The port name carries its
// colon, as in "(COM7:)", and no line break follows.
std::string OpenFailure(std::u16string_view why, const std::string& portName) {
    return "[CSerialPort::Open] " + platform::ToAnsi(why) + " (" + portName + ")";
}

// The three messages tell apart how far Open got: opening the device, setting its timeouts,
// programming the line.
const std::u16string kNoDevice = u"Ошибка открытия COM-порта!";
const std::u16string kTimeoutsRefused = u"Ошибка инициализации COM-Timeouts.";
const std::u16string kLineRefused = u"Ошибка инициализации COM-порта.";

// ---- Settings, without a device ----

struct SettingsCase {
    const char* text;
    int result;
    // What is stored when the text is accepted.
    const char* portName;
    int32_t baudRate;
    char parity;
    int dataBits;
    int stopBits;
    int handshake;
};

// A text needs five tokens, or six with the handshake. Parity is the first letter of its token in
// upper case, so "odd" gives 'O'. Numbers are read from their leading part: "1.5" gives 1 and
// "fast" gives 0, while a rate too large for 32 bits stops at INT32_MAX. Data bits keep their low
// byte, so 264 becomes 264 - 256 = 8. The handshake is on for exactly "H"; "h" and "HW" are
// accepted but leave it off.
const SettingsCase kSettingsCases[] = {
    {"COM3:57600,N,8,1", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM12:9600,e,7,2", 1, "COM12:", 9600, 'E', 7, 2, 0},
    {"COM3:57600,N,8,1.5", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM3:57600,N,8,1,H", 1, "COM3:", 57600, 'N', 8, 1, 1},
    {"COM3:57600,N,8,1,h", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM3:57600,N,8,1,HW", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM3:19200,odd,8,1", 1, "COM3:", 19200, 'O', 8, 1, 0},
    {"COM3::57600,,N,8,1,", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM3,57600:N:8:1", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM3: 57600,N,8,1", 1, "COM3:", 57600, 'N', 8, 1, 0},
    {"COM3:fast,N,264,x", 1, "COM3:", 0, 'N', 8, 0, 0},
    {"COM3:-5,N,8,+2", 1, "COM3:", -5, 'N', 8, 2, 0},
    {"COM3:99999999999,N,8,1", 1, "COM3:", INT32_MAX, 'N', 8, 1, 0},
    {"COM3:57600,N,8", -1, nullptr, 0, 0, 0, 0, 0},
    {"COM3:57600,N,8,1,H,X", -1, nullptr, 0, 0, 0, 0, 0},
    {"COM3", -1, nullptr, 0, 0, 0, 0, 0},
    {"com3:57600,N,8,1", 0, nullptr, 0, 0, 0, 0, 0},
    {" COM3:57600,N,8,1", 0, nullptr, 0, 0, 0, 0, 0},
    {"CONNECT:127.0.0.1:5001", 0, nullptr, 0, 0, 0, 0, 0},
    {"", 0, nullptr, 0, 0, 0, 0, 0},
};

TEST(SerialSettings, IOControlParsesTheSettings) {
    for (const SettingsCase& c : kSettingsCases) {
        SCOPED_TRACE(c.text);
        // A new port for each text, so that an empty name after a refusal shows that nothing was
        // stored.
        CSerialPort port;
        EXPECT_EQ(port.IOControl(c.text), c.result);
        const CSerialPort::Settings s = port.GetSettings();
        if (c.result != 1) {
            EXPECT_EQ(s.portName, "");
            continue;
        }
        EXPECT_EQ(s.portName, c.portName);
        EXPECT_EQ(s.baudRate, c.baudRate);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.dataBits, c.dataBits);
        EXPECT_EQ(s.stopBits, c.stopBits);
        EXPECT_EQ(s.handshake, c.handshake);
        // The one handshake token sets both fields.
        EXPECT_EQ(s.outputFlow, c.handshake);
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(SerialSettings, NullSettingsAreRefused) {
    CSerialPort port;
    EXPECT_EQ(port.IOControl(nullptr), 0);
}

// Covers both kinds of refusal, -1 for a wrong token count and 0 for a foreign device name.
// Neither may overwrite any part of the earlier settings.
TEST(SerialSettings, RefusedSettingsKeepTheStoredOnes) {
    CSerialPort port;
    ASSERT_EQ(port.IOControl("COM4:19200,E,7,2,H"), 1);
    EXPECT_EQ(port.IOControl("COM5:57600,N,8"), -1);
    EXPECT_EQ(port.IOControl("LPT1:57600,N,8,1"), 0);
    const CSerialPort::Settings s = port.GetSettings();
    EXPECT_EQ(s.portName, "COM4:");
    EXPECT_EQ(s.baudRate, 19200);
    EXPECT_EQ(s.handshake, 1);
}

// A rate outside the table falls back to 9600 instead of failing, and that includes 0 and negative
// numbers. IOControl stores the requested rate unchanged, so the fallback belongs to the mapping.
TEST(SerialSettings, BaudTable) {
    const struct {
        int32_t requested;
        uint32_t programmed;
    } cases[] = {{600, 600},     {1200, 1200},     {2400, 2400},     {4800, 4800},
                 {9600, 9600},   {14400, 14400},   {19200, 19200},   {38400, 38400},
                 {57600, 57600}, {115200, 115200}, {128000, 128000}, {256000, 256000},
                 {110, 9600},    {300, 9600},      {56000, 9600},    {0, 9600},
                 {-57600, 9600}, {230400, 9600}};
    for (const auto& c : cases) {
        EXPECT_EQ(MapBaudRate(c.requested), c.programmed) << c.requested;
    }
}

// Unknown letters mean no parity. The mapping takes upper case only, so 'e' gives None here; a
// settings text with "e" still yields even parity because IOControl stores the letter in upper
// case first.
TEST(SerialSettings, ParityTable) {
    using platform::SerialParity;
    const struct {
        char letter;
        SerialParity parity;
    } cases[] = {{'N', SerialParity::None}, {'E', SerialParity::Even},  {'O', SerialParity::Odd},
                 {'M', SerialParity::Mark}, {'S', SerialParity::Space}, {'X', SerialParity::None},
                 {'e', SerialParity::None}};
    for (const auto& c : cases) {
        EXPECT_EQ(MapParity(c.letter), c.parity) << c.letter;
    }
}

// ---- On a serial line ----

class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        line_ = serialtest::OpenTestLine(&why);
        // Skipping in SetUp keeps the test body from running, so the tests can use line_ without a
        // null check. TearDown still runs and needs one.
        if (!line_) GTEST_SKIP() << why;
        // The probe's record is static and outlives a test, so counts left by an earlier one have
        // to go.
        ValidatorProbe::Reset();
    }
    void TearDown() override {
        if (line_) line_->Discard();
    }

    // Joins the line's name and the rest, for example "COM7" and "57600,N,8,1" to
    // "COM7:57600,N,8,1".
    std::string Settings(const std::string& tail) const { return line_->ComName() + ":" + tail; }
    // The form in which the port stores its name and returns it as the sender of a read.
    std::string PortName() const { return line_->ComName() + ":"; }

    // A port on the line, opened with these timeouts.
    void OpenPort(CSerialPort& port, const PortTimeouts& timeouts,
                  const std::string& tail = "57600,N,8,1") {
        // A failed assertion leaves this helper but not the test that called it, so the test goes
        // on with a port that may be closed.
        ASSERT_EQ(port.IOControl(Settings(tail).c_str()), 1);
        port.SetTimeouts(timeouts);
        ASSERT_EQ(port.Open(), 1);
        ASSERT_TRUE(port.IsOpen());
    }

    // Reads what the port gathers with this validator.
    std::string Read(CSerialPort& port, CALLBACK_CHECK_FUNC validator, int size = 64,
                     int* result = nullptr) {
        std::string from;
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        // The bytes returned are the first n of the buffer. Both 0 and -1 give an empty string, so
        // a test that has to tell them apart passes `result`.
        const int n = port.ReadFrom(from, buffer.data(), size, validator);
        if (result) *result = n;
        // Expected even when nothing was read, so this helper is for open ports; a refused read
        // leaves `from` as it was.
        EXPECT_EQ(from, PortName());
        return n > 0 ? std::string(buffer.begin(), buffer.begin() + n) : std::string();
    }

    std::unique_ptr<TestLine> line_;
};

// The tail of a settings text and what the far end should then see. The values are those
// programmed, not those asked for: 110 becomes 9600, and 1.5 stop bits become 1.
struct LineCase {
    const char* tail;
    uint32_t baudRate;
    int dataBits;
    char parity;  // N, O, E, M, S
    int stopBits;
    bool rtsCts;
    // Wine sets the rate and the framing apart; a pseudo terminal refuses a step that changes
    // nothing but data bits or the parity flag, which it cannot do.
    bool underWine;
};

TEST_F(SerialLine, OpenProgramsTheLine) {
    const LineCase cases[] = {
        {"57600,N,8,1", 57600, 8, 'N', 1, false, true},
        {"9600,E,7,2", 9600, 7, 'E', 2, false, true},
        {"19200,O,8,1,H", 19200, 8, 'O', 1, true, true},
        {"19200,O,8,1,h", 19200, 8, 'O', 1, false, true},
        {"115200,M,8,1", 115200, 8, 'M', 1, false, true},
        {"4800,S,8,1", 4800, 8, 'S', 1, false, true},
        {"110,N,8,1", 9600, 8, 'N', 1, false, true},
        {"56000,N,8,1", 9600, 8, 'N', 1, false, true},
        {"57600,e,8,1", 57600, 8, 'E', 1, false, true},
        {"38400,N,7,1.5", 38400, 7, 'N', 1, false, false},
        {"38400,E,6,1.5", 38400, 6, 'E', 1, false, true},
        {"2400,X,5,1", 2400, 5, 'N', 1, false, true},
        {"600,O,7,2,H", 600, 7, 'O', 2, true, true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.tail);
        // Applies to "38400,N,7,1.5", where the move from the reset settings would leave a step
        // with only the data bits to change.
        if (!serialtest::LocalLine() && !c.underWine) continue;
        {
            // A pseudo terminal frames every byte as 8 bits without parity, whatever it is
            // told, and then reports a change of nothing but the framing as refused. From
            // another rate each case changes the rate too.
            CSerialPort reset;
            // No case ends up at 1200, so the rate differs from the reset rate each time. The
            // block closes this port before the next one opens the same line.
            OpenPort(reset, Timeouts(10, 500, 500), "1200,N,8,1");
        }
        CSerialPort port;
        OpenPort(port, Timeouts(10, 500, 500), c.tail);
        const serialtest::LineState s = line_->State();
        EXPECT_EQ(s.baudRate, c.baudRate);
        EXPECT_EQ(s.stopBits, c.stopBits);
        EXPECT_EQ(s.rtsCts, c.rtsCts);
        // Mark parity is the odd flag together with the stick flag, and space parity is the stick
        // flag alone. The two flags thus separate O, M and S, while N and E look alike here.
        EXPECT_EQ(s.parityOdd, c.parity == 'O' || c.parity == 'M');
        EXPECT_EQ(s.parityStick, c.parity == 'M' || c.parity == 'S');
        // A local pseudo terminal leaves this and the data bits unset, and the comparison is then
        // left out.
        if (s.parityOn) {
            EXPECT_EQ(*s.parityOn, c.parity != 'N');
        }
        if (s.dataBits) {
            EXPECT_EQ(*s.dataBits, c.dataBits);
        }
    }
}

TEST_F(SerialLine, LineSettingsTheDeviceRefuses) {
    // Nine and four data bits lie just outside the usual range of 5 to 8. IOControl accepts them,
    // so the refusal comes from Open.
    std::vector<const char*> tails = {"57600,N,9,1", "57600,N,4,1"};
    if (serialtest::LocalLine()) {
        // Rates of the table that termios has no constant for.
        tails.insert(tails.end(), {"14400,N,8,1", "128000,N,8,1", "256000,N,8,1"});
    }
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        CSerialPort port;
        ASSERT_EQ(port.IOControl(Settings(tail).c_str()), 1);
        // Begins right before Open, so the text can be compared as a whole.
        DebugCapture debug;
        EXPECT_EQ(port.Open(), 0);
        EXPECT_FALSE(port.IsOpen());
        // The device opened and took its timeouts by this point, so the message must be the one of
        // the last step.
        EXPECT_EQ(debug.Text(), OpenFailure(kLineRefused, PortName()));
    }
}

TEST_F(SerialLine, OpenFailuresAreReported) {
    const struct {
        std::string name;
        std::u16string why;
    } cases[] = {{line_->MissingName(), kNoDevice}, {line_->NotSerialName(), kTimeoutsRefused}};
    // The first name fails when the device is opened. The second reaches a device that opens but
    // does not accept serial timeouts, so Open has to give it up again at a later step.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSerialPort port;
        ASSERT_EQ(port.IOControl((c.name + ":57600,N,8,1").c_str()), 1);
        port.SetTimeouts(Timeouts(10, 500, 500));
        DebugCapture debug;
        EXPECT_EQ(port.Open(), 0);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(debug.Text(), OpenFailure(c.why, c.name + ":"));
        std::string from = "before";
        uint8_t buffer[8];
        EXPECT_EQ(port.ReadFrom(from, buffer, sizeof buffer, nullptr), -1);
        // The failed read must not touch the caller's string, which is why it starts with a
        // recognizable value.
        EXPECT_EQ(from, "before");
    }
}

TEST_F(SerialLine, ALineIsHeldByOnePortAtATime) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine opens a COM device twice";
    CSerialPort first;
    OpenPort(first, Timeouts(10, 500, 500));
    CSerialPort second;
    ASSERT_EQ(second.IOControl(Settings("57600,N,8,1").c_str()), 1);
    {
        DebugCapture debug;
        EXPECT_EQ(second.Open(), 0);
        // A line in use gives the same message as a device that is missing.
        EXPECT_EQ(debug.Text(), OpenFailure(kNoDevice, PortName()));
    }
    EXPECT_EQ(first.Close(), 1);
    // Also shows that the failed Open of the second port left no descriptor behind.
    EXPECT_FALSE(line_->HeldByAPort());
    EXPECT_EQ(second.Open(), 1);
}

TEST_F(SerialLine, CloseReleasesTheDevice) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 500, 500));
    EXPECT_TRUE(line_->HeldByAPort());
    EXPECT_EQ(port.Close(), 1);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(line_->HeldByAPort());
    {
        // This port is not closed explicitly; its destructor has to release the device at the end
        // of the block.
        CSerialPort scoped;
        OpenPort(scoped, Timeouts(10, 500, 500));
        EXPECT_TRUE(line_->HeldByAPort());
    }
    EXPECT_FALSE(line_->HeldByAPort());
}

TEST_F(SerialLine, AClosedPortRefusesTransfers) {
    CSerialPort never;
    ASSERT_EQ(never.IOControl(Settings("57600,N,8,1").c_str()), 1);
    CSerialPort closed;
    OpenPort(closed, Timeouts(10, 500, 500));
    EXPECT_EQ(closed.Close(), 1);
    // Closing a closed port succeeds as well.
    EXPECT_EQ(closed.Close(), 1);
    // A port that has not been opened yet and one that was closed must refuse in the same way,
    // with a validator and without.
    for (CSerialPort* port : {&never, &closed}) {
        std::string from = "before";
        uint8_t buffer[8] = {1, 2, 3};
        EXPECT_EQ(port->ReadFrom(from, buffer, sizeof buffer, &ValidatorProbe::NeverAccept), -1);
        EXPECT_EQ(port->ReadFrom(from, buffer, sizeof buffer, nullptr), -1);
        EXPECT_EQ(from, "before");
        EXPECT_EQ(port->WriteTo("", buffer, 3), -1);
    }
    // The refusal comes before the validator is asked.
    EXPECT_TRUE(ValidatorProbe::Counts().empty());
    EXPECT_EQ(line_->Receive(1, 100), "");
}

TEST_F(SerialLine, WritesReachTheLine) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 500, 500));
    // The length is given because the frame contains zero bytes, and a plain C string would end at
    // the first of them.
    const std::string frame("\xF8\x55\xCE\x01\x00\x80\x80\x00", 8);
    // The result is 1 for success, not the number of bytes written. The `to` argument has no
    // effect on a serial line.
    EXPECT_EQ(port.WriteTo("ignored", reinterpret_cast<const uint8_t*>(frame.data()), 8), 1);
    EXPECT_EQ(line_->Receive(8, 5000), frame);
    // An empty write succeeds with null pointers too, and the 100 ms wait below shows that it sent
    // nothing.
    EXPECT_EQ(port.WriteTo(nullptr, nullptr, 0), 1);
    EXPECT_EQ(line_->Receive(1, 100), "");
}

TEST_F(SerialLine, AFrameInTwoPiecesIsReadAsOne) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine never ends a first-byte read";
    CSerialPort port;
    OpenPort(port, Timeouts(10, 5000, 500));
    // Four bytes must not satisfy the validator, so the read has to go on until both pieces make
    // up 8.
    ValidatorProbe::Reset(8);
    std::string got;
    // The read blocks until the second piece arrives, so it needs a thread of its own while this
    // one sends.
    std::thread reader([&] { got = Read(port, &ValidatorProbe::NeedBytes); });
    line_->Send("ABCD");
    // The second piece only once the first has been read and judged incomplete.
    EXPECT_TRUE(ValidatorProbe::WaitForCount(4, 5s));
    line_->Send("EFGH");
    reader.join();
    EXPECT_EQ(got, "ABCDEFGH");
}

TEST_F(SerialLine, TheValidatorDropsNoiseBeforeAFrame) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine never ends a first-byte read";
    CSerialPort port;
    OpenPort(port, Timeouts(10, 5000, 500));
    const std::string frame("\xF8\x55\xCE\x01\x00\x80\x80\x00", 8);
    // The noise contains F8, the first byte of the frame, followed by 03 where the frame has 55. A
    // check of the first byte alone would start too early. All 12 bytes are waiting before the
    // read begins, and the last 8 must come back.
    line_->Send(std::string("\x01\x02\xF8\x03", 4) + frame, true);
    EXPECT_EQ(Read(port, &CheckFrame), frame);
}

TEST_F(SerialLine, AReadWithoutValidatorEndsAfterTheFirstChunk) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 5000, 500));
    // Settled first, so that the four bytes can arrive as one chunk.
    line_->Send("abcd", true);
    std::atomic<bool> done{false};
    int result = 0;
    std::string got;
    std::thread reader([&] {
        got = Read(port, nullptr, 64, &result);
        done = true;
    });
    // A read that went on past its first chunk would take this second piece too.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // Sent only if the read is still going after two seconds. It then returns more than four bytes
    // and fails the checks below; a correct read has ended and the second piece is not sent.
    if (!done) line_->Send("efgh");
    reader.join();
    EXPECT_EQ(result, 4);
    EXPECT_EQ(got, "abcd");
}

TEST_F(SerialLine, AnEmptyReadEndsAtTheDeadline) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 200, 500));
    // Starts at -1, so the 0 checked below has to come from the port.
    int result = -1;
    EXPECT_EQ(Read(port, &ValidatorProbe::NeverAccept, 64, &result), "");
    EXPECT_EQ(result, 0);
    const std::vector<uint32_t> counts = ValidatorProbe::Counts();
    // The validator is asked even though nothing has arrived, and is then told of 0 bytes.
    EXPECT_FALSE(counts.empty());
    for (const uint32_t c : counts) EXPECT_EQ(c, 0u);
}

TEST_F(SerialLine, WithoutReadDeadlineNothingIsRead) {
    CSerialPort port;
    // With the default timeouts a read has no time to wait. It returns 0 although three bytes are
    // already in the queue.
    OpenPort(port, PortTimeouts{});
    line_->Send("xyz", true);
    int result = -1;
    EXPECT_EQ(Read(port, &ValidatorProbe::NeverAccept, 64, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Read(port, nullptr, 64, &result), "");
    EXPECT_EQ(result, 0);
    // Unlike a read that runs into its deadline, this one ends before the validator is asked at
    // all.
    EXPECT_TRUE(ValidatorProbe::Counts().empty());
}

TEST_F(SerialLine, AValidatorThatDiscardsEverythingReadsUntilTheDeadline) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine never ends a first-byte read";
    CSerialPort port;
    OpenPort(port, Timeouts(10, 300, 500));
    line_->Send("junk", true);
    int result = -1;
    EXPECT_EQ(Read(port, &ValidatorProbe::DiscardAll, 64, &result), "");
    EXPECT_EQ(result, 0);
    const std::vector<uint32_t> counts = ValidatorProbe::Counts();
    // The first question covers the four bytes of "junk". A second one shows that the read went on
    // after they were discarded, instead of returning with an empty buffer.
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.front(), 4u);
}

// A line that keeps bringing bytes without a frame signature: the validator drops them, the
// buffer never fills, and the read still ends at its deadline (and one chunk's wait at most).
TEST_F(SerialLine, EndlessNoiseEndsTheReadAtItsDeadline) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine never ends a first-byte read";
    CSerialPort port;
    OpenPort(port, Timeouts(10, 300, 500));
    // `done` tells the sender to stop, and `ended` reports that it has left its loop.
    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    std::thread noise([&] {
        const std::string chunk(256, '\x5A');
        const auto start = std::chrono::steady_clock::now();
        // The limit of 20 seconds stops the noise even if the read does not end, so a failure
        // cannot hang the test through an endless sender.
        while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            line_->Send(chunk);
        }
        ended = true;
    });
    int result = -1;
    const auto start = std::chrono::steady_clock::now();
    Read(port, &CheckFrame, 2048, &result);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    done = true;
    // A send waits for room on the line: keep taking the noise until the sender has stopped.
    while (!ended) {
        int drained = -1;
        // The result is of no interest here; the call just makes room so that a waiting send can
        // finish. Joining the thread without this could block for good.
        Read(port, &CheckFrame, 2048, &drained);
    }
    noise.join();
    EXPECT_GE(result, 0);
    // A full buffer would have ended the read by itself and proved nothing about the deadline.
    EXPECT_LT(result, 2048);
    // Far above the 300 ms deadline, to allow for slow machines, but half the time the noise can
    // last.
    EXPECT_LT(took, 10000) << "the read went on while the noise lasted";
}

TEST_F(SerialLine, AFullBufferEndsTheRead) {
    if (!serialtest::LocalLine()) GTEST_SKIP() << "Wine never ends a first-byte read";
    CSerialPort port;
    OpenPort(port, Timeouts(10, 2000, 500));
    line_->Send("12345678", true);
    // Eight bytes are waiting, but the buffer has room for four. The read ends with them although
    // the validator accepts nothing.
    EXPECT_EQ(Read(port, &ValidatorProbe::NeverAccept, 4), "1234");
    // Asked once, with the buffer full; asking again could not change its answer.
    EXPECT_EQ(ValidatorProbe::Counts(), std::vector<uint32_t>{4});
}

TEST_F(SerialLine, AWriteDiscardsStaleInput) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 2000, 500));
    // Settled, so that the old bytes are already in the port's queue when the write discards it.
    line_->Send("stale", true);
    const uint8_t request[] = {'r', 'e', 'q'};
    EXPECT_EQ(port.WriteTo("", request, sizeof request), 1);
    // Taking the request first puts the reply after the discard, as with a device that answers a
    // question. A reply sent earlier could be thrown away with the stale bytes.
    EXPECT_EQ(line_->Receive(3, 5000), "req");
    line_->Send("reply", true);
    EXPECT_EQ(Read(port, nullptr), "reply");
}

TEST_F(SerialLine, AWriteIsBoundedByTheWriteTimeout) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 500, 200));
    // Far more than the line buffers while nobody reads the other end.
    const std::vector<uint8_t> data(4 << 20, 'w');
    DebugCapture debug;
    // A write that runs out of time returns 0, which differs from the -1 of a closed port.
    EXPECT_EQ(port.WriteTo("", data.data(), static_cast<int>(data.size())), 0);
    const std::string text = debug.Text();
    // Negative start values show up in the checks below if the text does not contain the numbers.
    long sent = -1, total = -1;
    ASSERT_EQ(
        std::sscanf(text.c_str(),
                    "[CSerialPort::WriteTo] Probable Write Timeout: Total of %ld of %ld bytes "
                    "sent\n",
                    &sent, &total),
        2)
        << text;
    EXPECT_EQ(total, static_cast<long>(data.size()));
    // The count depends on how much the line could buffer, so the test accepts any value from 0 up
    // to just below the total of 4194304.
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, total);
    // Checked apart because a line break in a sscanf format also matches when there is no white
    // space at all.
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(SerialLine, AHangUpIsAReadError) {
    CSerialPort port;
    OpenPort(port, Timeouts(10, 300, 500));
    if (!line_->HangUp()) GTEST_SKIP() << "the far end cannot hang up here";
    DebugCapture debug;
    int result = -1;
    EXPECT_EQ(Read(port, &ValidatorProbe::NeverAccept, 64, &result), "");
    // A device error during a read gives 0, like a read that got nothing; only the debug text
    // tells the two apart.
    EXPECT_EQ(result, 0);
    const std::string text = debug.Text();
    // Searched for instead of compared as a whole, so further debug text around the message does
    // not fail the test.
    EXPECT_NE(text.find("[CSerialPort::ReadFrom] ReadFile failed\n"), std::string::npos) << text;
    // The failed read leaves the port open, and closing it remains up to the caller.
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Close(), 1);
}

#ifndef _WIN32
// The registry file names the line in lower case, while IOControl requires upper case in its text.
// Open therefore has to ignore letter case when it looks up the device.
TEST(SerialNames, ComNamesCompareWithoutLetterCase) {
    std::string why;
    const auto line = serialtest::OpenPtyLine("com7", &why);
    if (!line) GTEST_SKIP() << why;
    CSerialPort port;
    ASSERT_EQ(port.IOControl("COM7:57600,N,8,1"), 1);
    EXPECT_EQ(port.Open(), 1);
    const uint8_t ping[] = {'p'};
    EXPECT_EQ(port.WriteTo("", ping, 1), 1);
    // The byte arriving at the far end shows that the name led to this very line.
    EXPECT_EQ(line->Receive(1, 5000), "p");
}
#endif

}  // namespace
