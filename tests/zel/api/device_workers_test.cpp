// The device operations of the built library against the scale simulator on loopback: the
// connect, disconnect, status and reset messages, Zel_SendPLU, the file transfers with their
// progress messages, and how the operations of one device and of two devices follow each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

using namespace devtest;

class DeviceWorkers : public ::testing::Test {
  protected:
    // A fatal failure here keeps GoogleTest from running the test body, which would otherwise call
    // through null pointers.
    void SetUp() override { ASSERT_TRUE(zel.Complete()) << "the library or an export is missing"; }

    // Sets the device up for the settings and connects it; whether the connect message said 1.
    bool Connect(ZEL_DEVICE device, const char* type, const std::string& settings,
                 TestWindow& window) {
        if (zel.Setup(device, type, settings.c_str()) != 0) return false;
        // Earlier connects may have left messages in the window, so the wait is for one more than
        // now; a reconnect waits for the second.
        const size_t before = window.Of(kConnectMessage).size();
        if (zel.Connect(device, window.Handle(), kConnectMessage) != 0) return false;
        if (!window.PumpUntilCount(kConnectMessage, before + 1)) return false;
        const Message m = window.Of(kConnectMessage).back();
        EXPECT_EQ(m.lParam, static_cast<intptr_t>(device));
        // Both signs of success must agree: the message's result and the state the device reports
        // afterwards.
        return m.result() == 1 && zel.IsConnected(device) == 1;
    }
    bool ConnectTcp(ZEL_DEVICE device, Simulator& sim, TestWindow& window, size_t scale = 0) {
        return Connect(device, "LAN:TCP", sim.TcpSettings(scale), window);
    }

    // A simulator started with `args`, a window of this thread and a device connected to the
    // simulator over TCP: what most cases begin with.
    struct Connected {
        // Declaration order matters twice: members end in reverse, so the device goes before its
        // window and the simulator last, and the tests unpack them by position as [sim, window,
        // d].
        Connected(Zel& zel, std::vector<std::string> args)
            : sim(std::move(args)), window(zel), d(zel) {}
        Simulator sim;
        TestWindow window;
        Device d;
    };
    // Null, with the failure reported, when the simulator did not start or the device did not
    // connect.
    std::unique_ptr<Connected> ConnectedTcp(std::vector<std::string> args = {}) {
        // On the heap because a Simulator and a Device can be neither copied nor moved, and
        // because null is the sign of failure.
        auto connected = std::make_unique<Connected>(zel, std::move(args));
        if (!connected->sim.ready()) {
            ADD_FAILURE() << "the simulator did not start";
            return nullptr;
        }
        if (!ConnectTcp(connected->d, connected->sim, connected->window)) {
            ADD_FAILURE() << "the device did not connect";
            return nullptr;
        }
        return connected;
    }

    // A fixture member, so it outlives the devices of the test body, which keep a reference to it.
    Zel zel;
};

// Takes the copies made while the messages were handled; one without a record is reported and left
// out, so the list may be shorter than the messages.
std::vector<Progress> ProgressOf(const TestWindow& window, uint32_t message) {
    std::vector<Progress> out;
    for (const Message& m : window.Of(message)) {
        EXPECT_TRUE(m.progress) << "a progress message carries its record";
        if (m.progress) out.push_back(*m.progress);
    }
    return out;
}

// The progress of a whole transfer of file type 7 in three chunks: one message for each chunk,
// then the end.
void ExpectThreeChunksThenTheEnd(const std::vector<Progress>& got, const std::string& path) {
    // Ends this helper only, not the calling test, so callers check the size themselves before
    // they index `got`.
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].result, 1);
        EXPECT_EQ(got[i].curNum, i + 1);
        EXPECT_EQ(got[i].nums, 3);
        EXPECT_EQ(got[i].fileType, 7);
        EXPECT_EQ(got[i].name, path);
    }
    EXPECT_EQ(got[3].result, 0);
}

}  // namespace

// The operations answer twice: 0 from the call says it was accepted, and the outcome comes later
// as a message whose result is 1. The mask is therefore read after the message.
TEST_F(DeviceWorkers, ConnectStatusResetDisconnect) {
    const auto connected = ConnectedTcp({"--mask", "7"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;

    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 1));
    EXPECT_EQ(window.Of(kStatusMessage)[0].result(), 1);
    EXPECT_EQ(window.Of(kStatusMessage)[0].lParam, static_cast<intptr_t>(d.get()));
    EXPECT_EQ(zel.GetLastFileMask(d), 7);

    ASSERT_EQ(zel.ResetFiles(d, 1, window.Handle(), kResetMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kResetMessage, 1));
    EXPECT_EQ(window.Of(kResetMessage)[0].result(), 1);
    EXPECT_EQ(window.Of(kResetMessage)[0].lParam, static_cast<intptr_t>(d.get()));
    // Resetting with 1 clears bit 0 of the 7 read before: 7 & ~1 = 6.
    EXPECT_EQ(zel.GetLastFileMask(d), 6) << "the mask the scale answered after the reset";
    const auto resets = sim.Requests(0, "CMD_TCP_RESET_FILES");
    ASSERT_EQ(resets.size(), 1u);
    // The value 1 as four bytes, low byte first.
    EXPECT_EQ(resets[0]["data"].AsString(), "01000000") << "16 bits sent as a 32-bit mask";

    ASSERT_EQ(zel.Disconnect(d, window.Handle(), kDisconnectMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kDisconnectMessage, 1));
    EXPECT_EQ(window.Of(kDisconnectMessage)[0].result(), 1);
    EXPECT_EQ(window.Of(kDisconnectMessage)[0].lParam, static_cast<intptr_t>(d.get()));
    EXPECT_EQ(zel.IsConnected(d), 0);
    EXPECT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), ERROR_ZEL_NOT_CONNECTED);

    // Connected again from no port.
    ASSERT_TRUE(ConnectTcp(d, sim, window));
    // No status was asked for since the reconnect, so the 6 can come only from the reset before
    // it.
    EXPECT_EQ(zel.GetLastFileMask(d), 6) << "the mask stays with the device";
}

TEST_F(DeviceWorkers, ConnectToAPortThatCannotBeOpened) {
    // A port that was free a moment ago and is listened on by nobody.
    uint16_t closed = 0;
    {
        Simulator sim;
        ASSERT_TRUE(sim.ready());
        // The simulator ends with this scope, so its port number is kept for a moment when nobody
        // listens there.
        closed = sim.Tcp();
    }
    TestWindow window(zel);
    Device d(zel);
    ASSERT_EQ(zel.Setup(d, "LAN:TCP", ("CONNECT:127.0.0.1:" + std::to_string(closed)).c_str()), 0);
    ASSERT_EQ(zel.Connect(d, window.Handle(), kConnectMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, 1));
    // Waiting for one message does not show that it was the last; the quiet time would let a
    // second one in.
    window.PumpFor(kQuietMs);
    ASSERT_EQ(window.Of(kConnectMessage).size(), 1u);
    EXPECT_EQ(window.Of(kConnectMessage)[0].result(), ERROR_OPEN_PORT);
    EXPECT_EQ(window.Of(kConnectMessage)[0].lParam, static_cast<intptr_t>(d.get()));
    EXPECT_EQ(zel.IsConnected(d), 0);
    EXPECT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), ERROR_ZEL_NOT_CONNECTED);
}

TEST_F(DeviceWorkers, AFailedStatusSetsTheMaskToMinusOne) {
    // The NACKs are limited to the reset command, so the first status succeeds and leaves 3, which
    // the failure then has to replace.
    const auto connected =
        ConnectedTcp({"--mask", "3", "--nack", "all", "--fault-on", "CMD_TCP_RESET_FILES"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 1));
    EXPECT_EQ(zel.GetLastFileMask(d), 3);

    ASSERT_EQ(zel.ResetFiles(d, 1, window.Handle(), kResetMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kResetMessage, 1));
    EXPECT_EQ(window.Of(kResetMessage)[0].result(), ERROR_READ_WRITE);
    EXPECT_EQ(zel.GetLastFileMask(d), -1);
    EXPECT_EQ(sim.Requests(0, "CMD_TCP_RESET_FILES").size(), 5u) << "five tries";

    ASSERT_TRUE(sim.Command("set 0 nack all fault-on CMD_TCP_GET_STATUS"));
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 2));
    EXPECT_EQ(window.Of(kStatusMessage)[1].result(), ERROR_READ_WRITE);
    EXPECT_EQ(zel.GetLastFileMask(d), -1);
    EXPECT_EQ(zel.IsConnected(d), 1) << "a failed command leaves the device connected";
}

TEST_F(DeviceWorkers, OverUdp) {
    Simulator sim({"--mask", "5"});
    ASSERT_TRUE(sim.ready());
    TestWindow window(zel);
    Device d(zel);
    ASSERT_TRUE(Connect(d, "LAN:UDP", sim.UdpSettings(), window));
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 1));
    EXPECT_EQ(window.Of(kStatusMessage)[0].result(), 1);
    EXPECT_EQ(zel.GetLastFileMask(d), 5);
    const auto requests = sim.Requests(0, "CMD_TCP_GET_STATUS");
    // One request in all, and it came by datagram: the operation did not fall back to TCP or
    // repeat itself.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["via"].AsString(), "udp");
}

#ifndef _WIN32
TEST_F(DeviceWorkers, OverASerialLine) {
    Simulator sim({"--serial", "on", "--mask", "9"});
    ASSERT_TRUE(sim.ready());
    // The simulator opens a pseudo-terminal whose path is known only after the start, so the
    // registry text is built around it.
    const std::string pty = sim.SerialPath();
    ASSERT_FALSE(pty.empty());
    // COM9 names the simulator's pseudo-terminal, as the registry's serial map says.
    testsupport::TempDir dir;
    const std::u16string reg = dir.path() + u"serial.reg";
    testsupport::WriteFileBytes(reg,
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n\"" +
                                    pty + "\"=\"COM9\"\r\n");
    // Must be in place before the connect below, which has to turn COM9 into the terminal's path.
    testsupport::ApplyRegistryFixture(reg);
    TestWindow window(zel);
    Device d(zel);
    // Kept and checked at the end, so that a failed connect still reaches ClearRegistry() and
    // leaves no COM9 mapping for the next test.
    const bool connected = Connect(d, "SERIAL", "COM9:57600,N,8,1", window);
    if (connected) {
        ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
        EXPECT_TRUE(window.PumpUntilCount(kStatusMessage, 1));
        EXPECT_EQ(window.Of(kStatusMessage).at(0).result(), 1);
        EXPECT_EQ(zel.GetLastFileMask(d), 9);
        const std::vector<char> record(53, 'p');
        EXPECT_EQ(zel.SendPLU(d, record.data(), 53), 0);
        EXPECT_EQ(sim.Requests(0, "CMD_TCP_DFILE").at(0)["via"].AsString(), "serial");
    }
    zel.DestroyDevice(d);
    testsupport::ClearRegistry();
    EXPECT_TRUE(connected);
}
#endif

TEST_F(DeviceWorkers, SendPlu) {
    const auto connected = ConnectedTcp();
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;

    // A record of the largest size is sent, one byte more is refused before anything goes.
    std::string record(1024, '\0');
    // Multiplying by the odd 7 runs through all 256 byte values, starting with 0, so a record cut
    // at a zero byte would show.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7);
    EXPECT_EQ(zel.SendPLU(d, record.data(), 1024), 0);
    std::string tooLong(1025, 'x');
    EXPECT_EQ(zel.SendPLU(d, tooLong.data(), 1025), ERROR_INVALID_ARG);

    const auto chunks = sim.Requests(0, "CMD_TCP_DFILE");
    // The refused record of 1025 bytes left no trace at the scale; the one chunk is the record of
    // 1024.
    ASSERT_EQ(chunks.size(), 1u);
    const Value& header = chunks[0]["header"];
    EXPECT_EQ(header["type"].AsInt(), 101);
    EXPECT_EQ(header["nums"].AsInt(), 1);
    EXPECT_EQ(header["cur"].AsInt(), 1);
    EXPECT_EQ(header["len"].AsInt(), 1024);
    // The header takes seven bytes (type 1, count 2, number 2, length 2), which is 14 hex digits.
    EXPECT_EQ(chunks[0]["data"].AsString().substr(14), Hex(record));

    // A chunk the scale refuses.
    ASSERT_TRUE(sim.Command("set 0 bad-dfile 1"));
    // The set fault is spent on this record, and the refusal does not cost the connection: the
    // next call succeeds without a new connect.
    EXPECT_EQ(zel.SendPLU(d, record.data(), 53), ERROR_READ_WRITE);
    EXPECT_EQ(zel.SendPLU(d, record.data(), 53), 0) << "the next one is accepted again";
    window.PumpFor(200);
    EXPECT_TRUE(window.Of(kSendMessage).empty()) << "Zel_SendPLU reports by its result only";
}

// Records handed to Zel_SendPLUs one at a time, each in a buffer of its own that the next call
// frees: a library that read a record after asking for the next would read freed memory.
struct RecordSource {
    std::vector<std::string> records;
    // Calls of Next(), including the one that finds no more records: five records read to the end
    // give 6.
    size_t asked = 0;
    std::unique_ptr<std::vector<char>> current;

    // A static function, as a plain C-style callback has no object; `self` is the pointer handed
    // to Zel_SendPLUs. It returns 1 with the record and size set, or 0 at the end, leaving both
    // untouched.
    static int32_t ZEL_API Next(void* self, const void** record, int32_t* size) {
        auto& s = *static_cast<RecordSource*>(self);
        ++s.asked;
        // Freed before the end is checked, so even the last call takes the previous record away.
        s.current.reset();
        if (s.asked > s.records.size()) return 0;
        const std::string& r = s.records[s.asked - 1];
        // A heap block of exactly the record's length, so a memory checker also sees a read past
        // its end.
        s.current = std::make_unique<std::vector<char>>(r.begin(), r.end());
        *record = s.current->data();
        *size = static_cast<int32_t>(r.size());
        return 1;
    }
};

struct SendPlusCase {
    const char* label;
    std::vector<std::string> simArgs;
    std::vector<size_t> sizes;  // of the records given, each its own pattern
    int32_t result;
    // Records the scale accepted; a refused one does not count.
    uint32_t sent;
    size_t asked;
    // Indexes into the records; a number that repeats is a retry, as {0, 0, 1, 2} is one retry of
    // the first.
    std::vector<size_t> requests;  // the records the scale received, in order
};

// Each record is asked for while the one ahead is on its way (so a silent scale sees one more
// asked for than sent), retries send the record they began with, and the run stops at the
// first record that fails, whatever the reason.
TEST_F(DeviceWorkers, SendPlusAsksForEachRecordWhileTheOneAheadIsAnswered) {
    const std::vector<std::string> dfile = {"--fault-on", "CMD_TCP_DFILE"};
    // Limits the case's fault to the record command; `args` is a copy, so it can be extended.
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), dfile.begin(), dfile.end());
        return args;
    };
    // In the third case the fourth record is asked for while the third is being answered, then
    // dropped: asked 4, sent 2, requests 0, 1, 2. A refused record is not repeated, while silence
    // gives five tries and a single NACK one more. The overlong third record is found before it
    // goes out, so the fourth is never asked for.
    const SendPlusCase cases[] = {
        {"all accepted", {}, {53, 1024, 1, 200, 60}, 0, 5, 6, {0, 1, 2, 3, 4}},
        {"none to send", {}, {}, 0, 0, 1, {}},
        {"the third refused",
         {"--bad-dfile", "3"},
         {53, 54, 55, 56},
         ERROR_READ_WRITE,
         2,
         4,
         {0, 1, 2}},
        {"a silent scale",
         with({"--silent", "all"}),
         {53, 54},
         ERROR_READ_WRITE,
         0,
         2,
         {0, 0, 0, 0, 0}},
        {"a NACK, then the same record again",
         with({"--nack", "1"}),
         {53, 54, 55},
         0,
         3,
         4,
         {0, 0, 1, 2}},
        {"a CRC error, then the same record again",
         with({"--corrupt-crc", "1"}),
         {70, 71},
         0,
         2,
         3,
         {0, 0, 1}},
        {"the third too long", {}, {53, 54, 1025, 56}, ERROR_INVALID_ARG, 2, 3, {0, 1}},
    };
    for (const SendPlusCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new simulator for each case, as its request list and faults carry over from call to
        // call.
        const auto connected = ConnectedTcp(c.simArgs);
        ASSERT_TRUE(connected);
        auto& [sim, window, d] = *connected;
        RecordSource source;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            std::string record = Pattern(c.sizes[i] + i);
            record.resize(c.sizes[i]);
            source.records.push_back(record);
        }
        uint32_t sent = 99;
        EXPECT_EQ(zel.SendPLUs(d, &RecordSource::Next, &source, &sent), c.result);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(source.asked, c.asked);
        const auto chunks = sim.Requests(0, "CMD_TCP_DFILE");
        ASSERT_EQ(chunks.size(), c.requests.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            // The expected bytes come from the record the case names, so a retry that picked up
            // the following record would fail.
            const std::string& record = source.records.at(c.requests[i]);
            // FileType 101, chunk 1 of 1, the record's length; then the record.
            const std::string header = {101,
                                        1,
                                        0,
                                        1,
                                        0,
                                        static_cast<char>(record.size() & 0xFF),
                                        static_cast<char>(record.size() >> 8)};
            // The length goes low byte first: 53 is 35 00 and 1024 is 00 04. The whole data is
            // compared, header included.
            EXPECT_EQ(chunks[i]["data"].AsString(), Hex(header + record)) << "request " << i;
        }
    }
}

TEST_F(DeviceWorkers, SendPlusChecksItsArgumentsAndTheDevice) {
    RecordSource source;
    source.records = {std::string(53, 'a')};
    uint32_t sent = 99;
    Device unconnected(zel);
    EXPECT_EQ(zel.SendPLUs(unconnected, nullptr, &source, &sent), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.SendPLUs(unconnected, &RecordSource::Next, &source, nullptr), ERROR_INVALID_ARG);
    EXPECT_EQ(source.asked, 0u) << "nothing is asked for with an argument missing";
    // With the arguments complete, the first record is asked for before the connection is checked:
    // asked is 1 though nothing can be sent.
    EXPECT_EQ(zel.SendPLUs(unconnected, &RecordSource::Next, &source, &sent),
              ERROR_ZEL_NOT_CONNECTED);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(source.asked, 1u);
    // Starts the source over, so that the unknown handle below is met with a record at hand.
    source.asked = 0;
    EXPECT_EQ(zel.SendPLUs(ZEL_DEVICE{987654}, &RecordSource::Next, &source, &sent), -1);
    EXPECT_EQ(source.asked, 1u);
}

TEST_F(DeviceWorkers, SendPluOnASilentScale) {
    const auto connected = ConnectedTcp({"--silent", "all", "--fault-on", "CMD_TCP_DFILE"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    const std::string record(53, 'r');
    EXPECT_EQ(zel.SendPLU(d, record.data(), 53), ERROR_READ_WRITE);
    // Zel_SendPLU returns only after the five tries, so the count is final here.
    EXPECT_EQ(sim.Requests(0, "CMD_TCP_DFILE").size(), 5u);
}

TEST_F(DeviceWorkers, SendFileOf2049Bytes) {
    const auto connected = ConnectedTcp();
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    // 2049 is 2 * 1024 + 1: two full chunks and one of a single byte, the smallest remainder there
    // is.
    const std::string bytes = Pattern(2049);
    testsupport::WriteFileBytes(dir.path() + u"file.bin", bytes);
    const std::string path = PathIn(dir.path(), u"file.bin");
    ASSERT_EQ(zel.SendFile(d, path.c_str(), 7, window.Handle(), kSendMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kSendMessage, 4));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kSendMessage);
    ASSERT_EQ(got.size(), 4u);
    ExpectThreeChunksThenTheEnd(got, path);
    // The end message repeats the numbers of the last chunk, so the result of 0 is what tells them
    // apart.
    EXPECT_EQ(got[3].nums, 3);
    EXPECT_EQ(got[3].curNum, 3);
    EXPECT_EQ(got[3].name, path);
    for (const Message& m : window.Of(kSendMessage)) {
        EXPECT_EQ(m.lParam, static_cast<intptr_t>(d.get()));
    }

    const auto chunks = sim.Requests(0, "CMD_TCP_DFILE");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]["header"]["len"].AsInt(), 1024);
    EXPECT_EQ(chunks[1]["header"]["len"].AsInt(), 1024);
    EXPECT_EQ(chunks[2]["header"]["len"].AsInt(), 1) << "the last chunk carries one byte";
    const Value dump = sim.Dump();
    // Without this flag a dump that lacks the file would pass, as the loop would check nothing.
    bool found = false;
    for (const Value& f : dump["scales"][0]["files"].Items()) {
        if (f["type"].AsInt() == 7) {
            found = true;
            EXPECT_EQ(f["size"].AsInt(), 2049);
            EXPECT_EQ(f["hex"].AsString(), Hex(bytes));
        }
    }
    EXPECT_TRUE(found) << "the scale holds the whole file";
}

TEST_F(DeviceWorkers, SendAnEmptyFile) {
    const auto connected = ConnectedTcp();
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"empty.bin", "");
    const std::string path = PathIn(dir.path(), u"empty.bin");
    ASSERT_EQ(zel.SendFile(d, path.c_str(), 9, window.Handle(), kSendMessage), 0);
    // No bytes make no chunks, so the end message is the first and only one, with a count of 0.
    ASSERT_TRUE(window.PumpUntilCount(kSendMessage, 1));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kSendMessage);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(got[0].nums, 0);
    EXPECT_EQ(got[0].fileType, 9);
    EXPECT_TRUE(sim.Requests(0, "CMD_TCP_DFILE").empty()) << "no chunk at all";
}

TEST_F(DeviceWorkers, SendFileWhoseSecondChunkIsRefused) {
    const auto connected = ConnectedTcp({"--bad-chunk", "2"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    // 3000 bytes are 1024 + 1024 + 952, three chunks, so one is left to show that the run stopped.
    testsupport::WriteFileBytes(dir.path() + u"file.bin", Pattern(3000));
    const std::string path = PathIn(dir.path(), u"file.bin");
    ASSERT_EQ(zel.SendFile(d, path.c_str(), 7, window.Handle(), kSendMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kSendMessage, 2));
    window.PumpFor(1000);
    const std::vector<Progress> got = ProgressOf(window, kSendMessage);
    ASSERT_EQ(got.size(), 2u) << "no end message follows a failed chunk";
    EXPECT_EQ(got[0].result, 1);
    EXPECT_EQ(got[0].curNum, 1);
    EXPECT_EQ(got[1].result, ERROR_READ_WRITE);
    EXPECT_EQ(got[1].curNum, 2);
    EXPECT_EQ(got[1].nums, 3);
    EXPECT_EQ(sim.Requests(0, "CMD_TCP_DFILE").size(), 2u) << "the third chunk is not sent";
}

TEST_F(DeviceWorkers, SendFileThatCannotBeOpened) {
    const auto connected = ConnectedTcp();
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    const std::string missing = PathIn(dir.path(), u"missing.bin");
    // The file is opened by the call itself, so these failures are results of the call and no
    // message follows.
    EXPECT_EQ(zel.SendFile(d, missing.c_str(), 7, window.Handle(), kSendMessage), ERROR_OPEN_FILE);
    EXPECT_EQ(zel.SendFile(d, nullptr, 7, window.Handle(), kSendMessage), ERROR_OPEN_FILE);
    // An empty name leaves the directory's own path, which can exist and still not be opened as a
    // file.
    const std::string directory = PathIn(dir.path(), u"");
    EXPECT_EQ(zel.SendFile(d, directory.c_str(), 7, window.Handle(), kSendMessage),
              ERROR_OPEN_FILE);
    window.PumpFor(kQuietMs);
    EXPECT_TRUE(window.Of(kSendMessage).empty()) << "nothing was started";
}

TEST_F(DeviceWorkers, SendFileOfMoreChunksThanTheProtocolCounts) {
    const auto connected = ConnectedTcp();
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"big.bin", "");
    // 65535 * 1024 + 1 bytes need 65536 chunks, one more than a 16-bit count holds; it would wrap
    // to 0. Resizing gives the file its length without building 64 MiB in memory.
    std::filesystem::resize_file(std::filesystem::path(dir.path() + u"big.bin"),
                                 65535u * 1024u + 1u);
    const std::string path = PathIn(dir.path(), u"big.bin");
    ASSERT_EQ(zel.SendFile(d, path.c_str(), 7, window.Handle(), kSendMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kSendMessage, 1));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kSendMessage);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, ERROR_READ_WRITE);
    EXPECT_EQ(got[0].nums, 0);
    EXPECT_EQ(got[0].curNum, 0);
    EXPECT_TRUE(sim.Requests(0, "CMD_TCP_DFILE").empty()) << "nothing misnumbered is sent";
}

TEST_F(DeviceWorkers, GetFileOf2049Bytes) {
    const auto connected = ConnectedTcp({"--file", "7=pattern:2049"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    // Longer than what arrives, so a file that was not cut first would keep 2951 old bytes at its
    // end.
    testsupport::WriteFileBytes(dir.path() + u"got.bin", std::string(5000, 'o'));
    const std::string path = PathIn(dir.path(), u"got.bin");
    ASSERT_EQ(zel.GetFile(d, path.c_str(), 7, window.Handle(), kReceiveMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kReceiveMessage, 4));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kReceiveMessage);
    ASSERT_EQ(got.size(), 4u);
    ExpectThreeChunksThenTheEnd(got, path);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() + u"got.bin"), Pattern(2049))
        << "the old content is gone";
    const auto requests = sim.Requests(0, "CMD_TCP_REQ_UFILES");
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i]["header"]["nums"].AsInt(), 0) << "requests carry Nums 0";
        EXPECT_EQ(requests[i]["header"]["cur"].AsInt(), int64_t(i + 1));
    }
}

TEST_F(DeviceWorkers, GetFileWhoseSecondChunkFails) {
    const auto connected = ConnectedTcp({"--file", "7=pattern:2049"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    // While the first chunk's message is handled the worker waits: from then on the scale
    // answers every request with CMD_TCP_NACK.
    window.OnMessage([&](const Message& m) {
        if (m.message == kReceiveMessage && m.progress && m.progress->curNum == 1 &&
            m.progress->result == 1) {
            // The hook runs on the pumping thread, so the simulator is still used by one thread;
            // chunk 2 is asked for after it returns and meets the fault.
            EXPECT_TRUE(sim.Command("set 0 nack all fault-on CMD_TCP_REQ_UFILES"));
        }
    });
    testsupport::TempDir dir;
    const std::string path = PathIn(dir.path(), u"got.bin");
    ASSERT_EQ(zel.GetFile(d, path.c_str(), 7, window.Handle(), kReceiveMessage), 0);
    EXPECT_TRUE(testsupport::Exists(dir.path() + u"got.bin")) << "made before the worker runs";
    // Chunk 1, the failed chunk 2 and the end: a receive ends with a message even after a failure,
    // where a send does not.
    ASSERT_TRUE(window.PumpUntilCount(kReceiveMessage, 3));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kReceiveMessage);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].result, 1);
    EXPECT_EQ(got[0].curNum, 1);
    EXPECT_EQ(got[1].result, ERROR_READ_WRITE);
    EXPECT_EQ(got[1].curNum, 2);
    EXPECT_EQ(got[1].nums, 3);
    EXPECT_EQ(got[2].result, 0) << "the end message follows a failed run too";
    // Byte i of the pattern depends on i alone, so the first chunk equals a pattern of 1024 bytes.
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() + u"got.bin"), Pattern(1024))
        << "the chunks written so far stay";
}

TEST_F(DeviceWorkers, GetFileTheScaleDoesNotHave) {
    const auto connected = ConnectedTcp();
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    testsupport::TempDir dir;
    const std::string path = PathIn(dir.path(), u"got.bin");
    ASSERT_EQ(zel.GetFile(d, path.c_str(), 12, window.Handle(), kReceiveMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kReceiveMessage, 2));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kReceiveMessage);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].result, ERROR_FILE_DENIED);
    EXPECT_EQ(got[0].curNum, 1);
    // A last result of 0 marks the end, not success; the failure is in the message before it.
    EXPECT_EQ(got[1].result, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() + u"got.bin"), "");

    const std::string unwritable = PathIn(dir.path(), u"no-such-dir/got.bin");
    EXPECT_EQ(zel.GetFile(d, unwritable.c_str(), 7, window.Handle(), kReceiveMessage),
              ERROR_OPEN_FILE);
}

TEST_F(DeviceWorkers, GetBlockIntoASmallBuffer) {
    const auto connected = ConnectedTcp({"--file", "7=pattern:2049"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    // Twenty bytes more than the size passed below; they must still be '#' afterwards.
    std::string buffer(120, '#');
    uint32_t count = 999;
    ASSERT_EQ(
        zel.GetBlock(d, buffer.data(), 100, &count, 7, 2, window.Handle(), kBlockMessage, 1000), 0);
    // The call can return before the block has come, so `buffer` and `count` are read after the
    // message and have to live until then.
    ASSERT_TRUE(window.PumpUntilCount(kBlockMessage, 1));
    window.PumpFor(kQuietMs);
    const std::vector<Progress> got = ProgressOf(window, kBlockMessage);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 1);
    ASSERT_TRUE(got[0].name);
    EXPECT_EQ(*got[0].name, "") << "an empty name";
    EXPECT_EQ(got[0].fileType, 7);
    EXPECT_EQ(got[0].nums, 3);
    EXPECT_EQ(got[0].curNum, 2);
    EXPECT_EQ(count, 100u);
    // Block 2 starts at byte 1024, and 100 of its 1024 bytes fit; `count` tells what was copied,
    // not the block's length.
    EXPECT_EQ(buffer.substr(0, 100), Pattern(2049).substr(1024, 100));
    EXPECT_EQ(buffer.substr(100), std::string(20, '#')) << "nothing beyond the buffer's size";

    // A chunk the scale does not have: its error answer, nothing copied.
    ASSERT_EQ(
        zel.GetBlock(d, buffer.data(), 100, &count, 7, 9, window.Handle(), kBlockMessage, 1000), 0);
    ASSERT_TRUE(window.PumpUntilCount(kBlockMessage, 2));
    EXPECT_EQ(ProgressOf(window, kBlockMessage)[1].result, ERROR_FILE_DENIED);
    // Written although the block failed, replacing the 100 of the call before.
    EXPECT_EQ(count, 0u);

    // A silent scale: the one try with the caller's window.
    ASSERT_TRUE(sim.Command("set 0 silent all fault-on CMD_TCP_REQ_UFILES"));
    const auto start = Clock::now();
    ASSERT_EQ(
        zel.GetBlock(d, buffer.data(), 100, &count, 7, 1, window.Handle(), kBlockMessage, 300), 0);
    ASSERT_TRUE(window.PumpUntilCount(kBlockMessage, 3));
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(ProgressOf(window, kBlockMessage)[2].result, ERROR_READ_WRITE);
    // One for each of the three GetBlock calls; with five tries the silent one would make it 7.
    EXPECT_EQ(sim.Requests(0, "CMD_TCP_REQ_UFILES").size(), 3u) << "a single try";
}

TEST_F(DeviceWorkers, StatusTwiceThenResetRunInTheOrderOfTheCalls) {
    // The delay keeps the first status running while the other calls are made, so a queue really
    // forms.
    const auto connected = ConnectedTcp({"--mask", "7", "--delay", "150"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    const std::string record(53, 'r');
    // All asked for at once; each waits for the one before it.
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    ASSERT_EQ(zel.ResetFiles(d, 1, window.Handle(), kResetMessage), 0);
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    // On this thread: after the three workers, in turn.
    EXPECT_EQ(zel.SendPLU(d, record.data(), 53), 0);
    // Zel_SendPLU returns after the three workers have had their turn, so the mask is final: 7,
    // then 6 after the reset, then 6 read again.
    EXPECT_EQ(zel.GetLastFileMask(d), 6) << "the mask of the last status";
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 2));
    ASSERT_TRUE(window.PumpUntilCount(kResetMessage, 1));

    std::vector<uint32_t> order;
    // Of() splits messages by number, so their order across two numbers has to come from got();
    // the connect message is passed over.
    for (const Message& m : window.got()) {
        if (m.message == kStatusMessage || m.message == kResetMessage) {
            order.push_back(m.message);
            EXPECT_EQ(m.result(), 1);
        }
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{kStatusMessage, kResetMessage, kStatusMessage}));
    std::vector<std::string> names;
    // With no name given the list holds the requests of every command; the connect itself left
    // none.
    for (const Value& r : sim.Requests(0)) names.push_back(r["name"].AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"CMD_TCP_GET_STATUS", "CMD_TCP_RESET_FILES",
                                               "CMD_TCP_GET_STATUS", "CMD_TCP_DFILE"}));
}

TEST_F(DeviceWorkers, TwoDevicesRunSideBySide) {
    constexpr uint32_t kDelayMs = 800;
    Simulator sim({"--scales", "2", "--mask", "1", "--delay", std::to_string(kDelayMs)});
    ASSERT_TRUE(sim.ready());
    TestWindow window(zel);
    Device a(zel);
    Device b(zel);
    ASSERT_TRUE(ConnectTcp(a, sim, window, 0));
    ASSERT_TRUE(ConnectTcp(b, sim, window, 1));
    const auto start = Clock::now();
    ASSERT_EQ(zel.GetStatus(a, window.Handle(), kStatusMessage), 0);
    ASSERT_EQ(zel.GetStatus(b, window.Handle(), kStatusMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 2));
    const long long took = MillisecondsSince(start);
    // Side by side takes about 800 ms and in turn 1600; the bounds are 750 and 1500.
    EXPECT_GE(took, kDelayMs - 50);
    EXPECT_LT(took, 2 * kDelayMs - 100) << "one after the other would take twice the delay";
    std::vector<intptr_t> devices;
    for (const Message& m : window.Of(kStatusMessage)) {
        EXPECT_EQ(m.result(), 1);
        devices.push_back(m.lParam);
    }
    // Either scale may answer first, so the handles are sorted; the expected list counts on `a`,
    // created first, having the lower handle.
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<intptr_t>{static_cast<intptr_t>(a.get()),
                                              static_cast<intptr_t>(b.get())}));
}

TEST_F(DeviceWorkers, DestroyWhileAWorkerIsQueued) {
    // Answers come long after the cut, which ends the running worker within one read.
    Simulator sim({"--mask", "2", "--delay", "3000"});
    ASSERT_TRUE(sim.ready());
    TestWindow window(zel);
    // A bare handle instead of a Device, because the test destroys it itself and goes on using the
    // number.
    const ZEL_DEVICE d = zel.CreateDevice();
    ASSERT_TRUE(ConnectTcp(d, sim, window));
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    // Accepted as well: waiting for the device happens in the worker, not in the call.
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    // The first worker holds the device; the second waits for it.
    ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_GET_STATUS", 1));
    zel.DestroyDevice(d);
    // The dead handle is refused at once, yet the two operations begun earlier still deliver their
    // messages below.
    EXPECT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), ERROR_INVALID_ARG);
    EXPECT_EQ(zel.IsConnected(d), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 2));
    window.PumpFor(kQuietMs);
    const std::vector<Message> got = window.Of(kStatusMessage);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].result(), ERROR_READ_WRITE)
        << "the running one lost its port at its exchange, before the delayed answer came";
    EXPECT_EQ(got[0].lParam, static_cast<intptr_t>(d));
    EXPECT_EQ(got[1].result(), ERROR_READ_WRITE) << "the queued one found no port";
    EXPECT_EQ(got[1].lParam, static_cast<intptr_t>(d));
    // The queued status never reached the scale; the one request is from the running status.
    EXPECT_EQ(sim.Requests(0, "CMD_TCP_GET_STATUS").size(), 1u);
}

TEST_F(DeviceWorkers, ConnectAgainEndsTheRunningOperation) {
    const auto connected = ConnectedTcp({"--silent", "all", "--fault-on", "CMD_TCP_GET_STATUS"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    // Makes sure the status is already on the line; otherwise the connect might come before it had
    // started.
    ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_GET_STATUS", 1));
    const auto start = Clock::now();
    // The silent scale would hold the status for five seconds; the new connect drops its port.
    ASSERT_EQ(zel.Connect(d, window.Handle(), kConnectMessage), 0);
    ASSERT_TRUE(window.PumpUntilCount(kStatusMessage, 1));
    // 2 counts the connect made by ConnectedTcp(). The settings of that first Setup() are used
    // again.
    ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, 2));
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(window.Of(kStatusMessage)[0].result(), ERROR_READ_WRITE);
    EXPECT_EQ(window.Of(kConnectMessage)[1].result(), 1);
    EXPECT_EQ(zel.IsConnected(d), 1);
}

TEST_F(DeviceWorkers, DisconnectWithAWindowDestroyedAfterTheCall) {
    const auto connected = ConnectedTcp({"--delay", "600"});
    ASSERT_TRUE(connected);
    auto& [sim, window, d] = *connected;
    // The disconnect waits behind a status until its window is gone.
    ASSERT_EQ(zel.GetStatus(d, window.Handle(), kStatusMessage), 0);
    // The status now holds the device for 600 ms, so the disconnect is still waiting when `brief`
    // goes.
    ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_GET_STATUS", 1));
    {
        TestWindow brief(zel);
        ASSERT_EQ(zel.Disconnect(d, brief.Handle(), kDisconnectMessage), 0);
    }
    // No message can tell of the disconnect, so the device's state is asked while the window
    // pumps.
    EXPECT_TRUE(window.PumpUntil([&] { return zel.IsConnected(d) == 0; }));
    window.PumpFor(kQuietMs);
    EXPECT_TRUE(window.Of(kDisconnectMessage).empty());
    ASSERT_EQ(window.Of(kStatusMessage).size(), 1u);
    // The disconnect waited its turn and let the status finish, unlike a new connect, which cuts
    // the running operation.
    EXPECT_EQ(window.Of(kStatusMessage)[0].result(), 1);
}
