// The file-transfer commands against a scripted scale on loopback, through a real connector and
// TCP port, with the library log read back.
#include "protocol/file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "protocol/commands.h"
#include "tcp_scripted_scale.h"
#include "test_support.h"
#include "transport/connector.h"

using frametest::Concat;
using frametest::Hex;
using transfertest::Bytes;
using transfertest::Entry;
using transfertest::Frame;
using transfertest::LogCapture;
using transfertest::Piece;
using transfertest::Reply;
using transfertest::ResetConnection;
using transfertest::ScriptedScale;
using transfertest::Send;
using transfertest::Silence;

namespace {

using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds, so 1149.9 ms reads as 1149. The steady clock does not jump when the
// system time is set, which the lower bounds below rely on.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connector open to a scripted scale with a connected device's timeouts (the read timeout may
// be chosen).
struct Link {
    // The scale comes first because the connector's settings are taken from it. Members are
    // destroyed in reverse order, so the connector goes before the scale it talks to.
    ScriptedScale scale;
    CConnector connector;

    explicit Link(std::vector<Reply> script, uint32_t readTotal = 500) : scale(std::move(script)) {
        // EXPECT rather than ASSERT: the ASSERT macros return from the function, which a
        // constructor does not allow. A failed Create or Open is therefore reported and the test
        // goes on.
        EXPECT_EQ(connector.Create("LAN:TCP", scale.ConnectSettings().c_str()), 1);
        connector.SetTimeouts(10, readTotal, 500);
        EXPECT_EQ(connector.Open(), 1);
    }

    // Ends the connection and returns every request the scale read.
    std::vector<Bytes> Requests() {
        // The order is close, finish, read: the list is taken once the scale has finished, so it
        // no longer grows. The connector is gone afterwards, so this is the last step of a test
        // and log entries to be compared are read before it.
        connector.Destroy();
        scale.Finish();
        return scale.Requests();
    }
};

// Builds the log of several identical tries; with 0 times the result is empty.
std::vector<std::string> Repeat(const std::vector<std::string>& entries, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

// Joins pieces of an expected log in the order they should appear. Both operands must be vectors,
// which is why a single entry is written as std::vector<std::string>{...} in the scenarios: a bare
// braced list cannot stand next to an operator. The left side is taken by value, so a chain of
// additions extends its own copy.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Flips the lowest bit of the last byte, which belongs to the CRC. The length field still matches
// the frame, so the CRC check is what has to reject it. The frame must not be empty.
Bytes Corrupted(Bytes frame) {
    frame.back() ^= 0x01;
    return frame;
}

// The frame with a length field 10 above what it holds: it never becomes whole.
Bytes ClaimingMore(Bytes frame) {
    // The length is stored low byte first in bytes 3 and 4 and counts the code and the data. A
    // status answer with four data bytes has 05 00 here and leaves with 0F 00. Nothing else in the
    // frame changes, the CRC included.
    const unsigned length = (frame[3] | (frame[4] << 8)) + 10u;
    frame[3] = static_cast<uint8_t>(length & 0xFF);
    frame[4] = static_cast<uint8_t>(length >> 8);
    return frame;
}

// The frame with a length field 1 below what it holds.
Bytes ClaimingLess(Bytes frame) {
    // A status answer goes from 05 00 to 04 00, so one byte more follows than the field announces.
    // The code byte is part of the count, so a proper frame has at least 1 here and the
    // subtraction does not wrap.
    const unsigned length = (frame[3] | (frame[4] << 8)) - 1u;
    frame[3] = static_cast<uint8_t>(length & 0xFF);
    frame[4] = static_cast<uint8_t>(length >> 8);
    return frame;
}

// Takes the half-open range from `from` up to but not including `to`. There is no bounds check:
// from <= to <= b.size() must hold.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to));
}

// The noise contains F8 55, the first two bytes of a frame, followed by 44 where a frame has CE. A
// search for the start of a frame must therefore compare three bytes, or it would begin at this
// false start.
const Bytes kNoise = Hex("00 11 22 33 F8 55 44");
const Bytes kNack = Frame(CMD_TCP_NACK, {});

// ---------------------------------------------------------------------------------------------
// The four commands, each with a request, an answer that concludes it and its log texts.

struct Command {
    // The name goes into the trace of a failing check. The texts are compared character by
    // character with the log, so any change of wording in the library shows up here.
    std::string name;
    Bytes request;           // the frame it sends
    Bytes answer;            // a frame that concludes it with result 1
    Bytes otherAnswer;       // a valid frame of a code it does not expect
    uint32_t receiveSize;    // its receive buffer
    bool endsOnUnknown;      // an unexpected code ends it (CmdTCPDFile) instead of being ignored
    std::string sendText;    // without the dump
    std::string answerText;  // for `answer`, from 127.0.0.1
    std::string timeoutText;
    std::string badLineText;
    std::string cantSendText;
    std::string cantRecvText;
    // This call and the two checks below share one set of output variables through a shared_ptr,
    // which keeps them alive after the function that made them returns. Copies of a Command share
    // that state as well, so a Command is run once and a new one is made for the next run.
    std::function<int32_t(CConnector*)> run;
    std::function<void()> expectConcluded;  // outputs after `answer`
    std::function<void()> expectFailed;     // outputs after a failure
};

// The same text serves for each frame the commands reject, not just for a wrong CRC: the scenarios
// expect it for a cut frame, a wrong length field and an overlong frame too.
const char kCrcText[] = "Error on recv: CRC-ERROR from 127.0.0.1\r\nDump:\r\n";
const char kNackText[] = "Recv CMD_TCP_NACK from 127.0.0.1\r\nDump:\r\n";
const char kUnknownText[] = "Recv UNKNOWN_CMD (!) from 127.0.0.1\r\nDump:\r\n";

Command GetStatus() {
    // A start value that no answer here produces, so an untouched mask can be told from a written
    // one.
    auto mask = std::make_shared<uint32_t>(0xDEADBEEF);
    Command c;
    c.name = "CmdTCPGetStatus";
    // Written out byte by byte, so the layout is checked without the help of Frame(): F8 55 CE
    // opens the frame, 01 00 is the length (the code alone), 80 is the code and 80 00 the CRC.
    c.request = Hex("F8 55 CE 01 00 80 80 00");
    c.answer = Frame(CMD_TCP_FILE_STATUS, Hex("78 56 34 12"));
    c.otherAnswer = Frame(CMD_TCP_ACK_DFILE, Hex("01 02 03 04 05"));
    c.receiveSize = 1024;
    c.endsOnUnknown = false;
    c.sendText = "Send CMD_TCP_GET_STATUS\r\nDump:\r\n";
    c.answerText = "Recv CMD_TCP_FILE_STATUS from 127.0.0.1\r\nDump:\r\n";
    c.timeoutText = "[CmdTCPGetStatus] Timeout 1 sec - no answer\r\n";
    c.badLineText = "[CmdTCPGetStatus] Bad line (out of 5 retries)\r\n";
    c.cantSendText = "[CmdTCPGetStatus] Can't send CMD_TCP_GET_STATUS - network error\r\n";
    c.cantRecvText = "[CmdTCPGetStatus] Can't recv CMD_TCP_FILE_STATUS - network error\r\n";
    c.run = [mask](CConnector* connector) { return CmdTCPGetStatus(connector, mask.get()); };
    // The mask travels low byte first: 78 56 34 12 becomes 0x12345678. A swapped order would give
    // 0x78563412.
    c.expectConcluded = [mask] { EXPECT_EQ(*mask, 0x12345678u); };
    c.expectFailed = [mask] { EXPECT_EQ(*mask, 0xDEADBEEFu) << "the mask changed"; };
    return c;
}

Command ResetFiles() {
    auto mask = std::make_shared<uint32_t>(0xDEADBEEF);
    Command c;
    c.name = "CmdTCPResetFiles";
    // The length 05 00 counts the code 81 and the four mask bytes. The mask 0xFFFF passed in `run`
    // goes out as FF FF 00 00, low byte first, and 65 11 is the CRC.
    c.request = Hex("F8 55 CE 05 00 81 FF FF 00 00 65 11");
    c.answer = Frame(CMD_TCP_ACK_RESET_FILES, Hex("FF 00 00 80"));
    c.otherAnswer = Frame(CMD_TCP_FILE_STATUS, Hex("01 00 00 00"));
    c.receiveSize = 1024;
    c.endsOnUnknown = false;
    c.sendText = "Send CMD_TCP_RESET_FILES\r\nDump:\r\n";
    c.answerText = "Recv CMD_TCP_ACK_RESET_FILES from 127.0.0.1\r\nDump:\r\n";
    c.timeoutText = "[CmdTCPResetFiles] Timeout 1 sec - no answer\r\n";
    c.badLineText = "[CmdTCPResetFiles] Bad line (out of 5 retries)\r\n";
    c.cantSendText = "[CmdTCPResetFiles] Can't send CMD_TCP_RESET_FILES - network error\r\n";
    c.cantRecvText = "[CmdTCPResetFiles] Can't recv CMD_TCP_ACK_RESET_FILES - network error\r\n";
    c.run = [mask](CConnector* connector) {
        return CmdTCPResetFiles(connector, mask.get(), 0xFFFF);
    };
    // The answer's FF 00 00 80 becomes 0x800000FF. It differs from the 0xFFFF that was asked for,
    // so the result has to come from the answer, and its top bit is set, so a sign mistake in
    // putting the bytes together would show.
    c.expectConcluded = [mask] { EXPECT_EQ(*mask, 0x800000FFu); };
    c.expectFailed = [mask] { EXPECT_EQ(*mask, 0xDEADBEEFu) << "the mask changed"; };
    return c;
}

// Arguments and outputs of one CmdTCPDFile call. The outputs start with values neither outcome
// leaves behind: accepted ends as 0 or 1, not 7, and EE in the answer shows that nothing was
// copied.
struct DFileState {
    FILE_CHUNK_HEADER header{101, 1, 1, 3};
    uint8_t chunk[3] = {'A', 'B', 'C'};
    uint32_t accepted = 7;
    uint8_t answer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
};

Command DFile() {
    auto s = std::make_shared<DFileState>();
    Command c;
    c.name = "CmdTCPDFile";
    // The chunk header takes seven bytes on the wire, numbers low byte first: 65 is FileType 101,
    // 01 00 is Nums, 01 00 is CurNum and 03 00 is DataLen. The three bytes "ABC" follow.
    c.request = Frame(CMD_TCP_DFILE, Hex("65 01 00 01 00 03 00 41 42 43"));
    c.answer = Frame(CMD_TCP_ACK_DFILE, Hex("01 02 03 04 05"));
    c.otherAnswer = Frame(CMD_TCP_FILE_STATUS, Hex("01 00 00 00"));
    c.receiveSize = 2048;
    c.endsOnUnknown = true;
    c.sendText = "Send CMD_TCP_DFILE: FileType=101, Nums=1, CurNum=1, DataLen=3\r\nDump:\r\n";
    c.answerText = "Recv CMD_TCP_ACK_DFILE from 127.0.0.1\r\nDump:\r\n";
    c.timeoutText = "[CmdTCPDFile] Timeout 1 sec - no answer\r\n";
    c.badLineText = "[CmdTCPDFile] Bad line (out of 5 retries)\r\n";
    c.cantSendText = "[CmdTCPDFile] Can't send CMD_TCP_DFILE - network error\r\n";
    c.cantRecvText = "[CmdTCPDFile] Can't recv CMD_TCP_ACK_DFILE - network error\r\n";
    c.run = [s](CConnector* connector) {
        return CmdTCPDFile(connector, &s->header, s->chunk, &s->accepted, s->answer);
    };
    c.expectConcluded = [s] {
        EXPECT_EQ(s->accepted, 1u);
        EXPECT_EQ(Bytes(s->answer, s->answer + 5), Hex("01 02 03 04 05"));
    };
    // A failure still writes one output: accepted is cleared from 7 to 0, while the answer bytes
    // stay as they were. CmdTCPRFile differs here, as it leaves its error flag alone on failure.
    c.expectFailed = [s] {
        EXPECT_EQ(s->accepted, 0u);
        EXPECT_EQ(Bytes(s->answer, s->answer + 5), Hex("EE EE EE EE EE"));
    };
    return c;
}

// Arguments and outputs of one CmdTCPRFile call. The request is already in wire form: FileType 7,
// Nums 0 and CurNum 2, the last two as 16-bit numbers with the low byte first. The outputs are
// filled with values that show whether they were written.
struct RFileState {
    uint8_t request[5] = {7, 0, 0, 2, 0};
    uint32_t error = 9;
    FILE_CHUNK_HEADER header{0xEE, 0xEEEE, 0xEEEE, 0xEEEE};
    std::vector<uint8_t> data = std::vector<uint8_t>(kFileChunkSize, 0xEE);
};

Command RFile() {
    auto s = std::make_shared<RFileState>();
    Command c;
    c.name = "CmdTCPRFile";
    c.request = Frame(CMD_TCP_REQ_UFILES, Hex("07 00 00 02 00"));
    // The answer is a seven-byte header and its data: FileType 7, Nums 3, CurNum 2, DataLen 4,
    // then 44 41 54 41, which is "DATA". Nums is 3 although the request says 0, so the header must
    // be filled from the answer.
    c.answer = Frame(CMD_TCP_UFILE, Hex("07 03 00 02 00 04 00 44 41 54 41"));
    c.otherAnswer = Frame(CMD_TCP_FILE_STATUS, Hex("01 00 00 00"));
    c.receiveSize = 2048;
    c.endsOnUnknown = false;
    c.sendText = "Send CMD_TCP_REQ_UFILES: FileType=7, Nums=0, CurNum=2\r\nDump:\r\n";
    c.answerText =
        "Recv CMD_TCP_UFILE from 127.0.0.1 - FileType=7, Nums=3, CurNum=2, DataLen=4\r\nDump:\r\n";
    // Three of the four failure texts name CmdTCPRFileEx although CmdTCPRFile is called; the
    // receive failure alone names CmdTCPRFile. The timeout is given in milliseconds, unlike the "1
    // sec" of the other three commands.
    c.timeoutText = "[CmdTCPRFileEx] Timeout 1000 ms - no answer\r\n";
    c.badLineText = "[CmdTCPRFileEx] Bad line (out of 5 retries)\r\n";
    c.cantSendText = "[CmdTCPRFileEx] Can't send CMD_TCP_REQ_UFILES - network error\r\n";
    c.cantRecvText = "[CmdTCPRFile] Can't recv CMD_TCP_UFILE - network error\r\n";
    c.run = [s](CConnector* connector) {
        return CmdTCPRFile(connector, s->request, &s->error, &s->header, s->data.data());
    };
    c.expectConcluded = [s] {
        EXPECT_EQ(s->error, 0u);
        // The unary plus makes an int copy of the field. The check macros take their arguments by
        // reference and would print a one-byte number as a character.
        EXPECT_EQ(+s->header.FileType, 7);
        EXPECT_EQ(+s->header.Nums, 3);
        EXPECT_EQ(+s->header.CurNum, 2);
        EXPECT_EQ(+s->header.DataLen, 4);
        // The expected buffer is "DATA" followed by EE up to its end, so a copy of more than
        // DataLen bytes fails the comparison.
        Bytes expected(kFileChunkSize, 0xEE);
        std::memcpy(expected.data(), "DATA", 4);
        EXPECT_EQ(s->data, expected) << "only DataLen bytes are copied";
    };
    c.expectFailed = [s] {
        EXPECT_EQ(s->error, 9u);
        EXPECT_EQ(+s->header.FileType, 0xEE);
        EXPECT_EQ(s->data, Bytes(kFileChunkSize, 0xEE));
    };
    return c;
}

// Makes new commands with new output variables at each call. The scenario test calls it once per
// scenario, so the results of one run do not leak into the next.
std::vector<Command> AllCommands() {
    return {GetStatus(), ResetFiles(), DFile(), RFile()};
}

// ---------------------------------------------------------------------------------------------
// What every command does with the same behaviour of the scale.

struct Scenario {
    // One behaviour of the scale with what should come of it. Script, result, request count and
    // log are functions of the command because frames, texts, buffer sizes and the handling of
    // unexpected codes differ between commands. The last three members have defaults, so an entry
    // lists them just where its timing matters.
    const char* name;
    std::function<std::vector<Reply>(const Command&)> script;
    std::function<int32_t(const Command&)> result;
    std::function<size_t(const Command&)> requests;
    std::function<std::vector<std::string>(const Command&)> log;
    uint32_t readTotal = 500;
    // The time taken must lie in minMs <= t < maxMs. The default upper bound merely catches a
    // command that hangs; a scenario that expects an immediate retry sets a tighter one.
    long long minMs = 0;
    long long maxMs = 60000;
};

std::vector<std::string> Sent(const Command& c) {
    return {Entry(c.sendText, c.request)};
}

std::vector<std::string> Concluded(const Command& c) {
    return {Entry(c.answerText, c.answer)};
}

// One try that nobody answered: the send entry with its dump, then the timeout entry, which has no
// dump.
std::vector<std::string> TimedOut(const Command& c) {
    return Sent(c) + std::vector<std::string>{Entry(c.timeoutText)};
}

std::vector<Scenario> Scenarios() {
    auto one = [](const Command&) { return size_t{1}; };
    auto two = [](const Command&) { return size_t{2}; };
    auto five = [](const Command&) { return size_t{5}; };
    auto success = [](const Command&) { return 1; };
    auto failure = [](const Command&) { return 0; };
    return {
        {"answers at once", [](const Command& c) { return std::vector<Reply>{Send(c.answer)}; },
         success, one, [](const Command& c) { return Sent(c) + Concluded(c); }},
        {"silent: five tries of a second each, then the bad line",
         [](const Command&) { return std::vector<Reply>{}; }, failure, five,
         [](const Command& c) {
             // Each try logs its request and its timeout, and the closing entry comes once after
             // the fifth. Five tries of 1000 ms make 5000 ms; the lower bound of 4950 leaves 50 ms
             // for clock grain and rounding.
             return Repeat(TimedOut(c), 5) + std::vector<std::string>{Entry(c.badLineText)};
         },
         500, 4950, 20000},
        {"answers the third request",
         [](const Command& c) {
             // Two silent tries cost about 2000 ms, hence the lower bound of 1980. The log shows
             // that an answer on a later try leaves no trace of failure beyond the two timeouts.
             return std::vector<Reply>{Silence(), Silence(), Send(c.answer)};
         },
         success, [](const Command&) { return size_t{3}; },
         [](const Command& c) { return Repeat(TimedOut(c), 2) + Sent(c) + Concluded(c); }, 500,
         1980},
        {"NACK five times: a new try at once each time",
         [](const Command&) { return std::vector<Reply>(5, Send(kNack)); }, failure, five,
         [](const Command& c) {
             // A NACK uses up a try without waiting out its second. If the command waited, five
             // tries would take 5000 ms, so the upper bound of 4000 tells the two apart.
             return Repeat(Sent(c) + std::vector<std::string>{Entry(kNackText, kNack)}, 5) +
                    std::vector<std::string>{Entry(c.badLineText)};
         },
         500, 0, 4000},
        {"NACK, then the answer",
         [](const Command& c) {
             return std::vector<Reply>{Send(kNack), Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             return Sent(c) + std::vector<std::string>{Entry(kNackText, kNack)} + Sent(c) +
                    Concluded(c);
         }},
        {"a corrupted CRC, then the answer",
         [](const Command& c) {
             // The damaged frame ends the first try and the request is sent again, which is why
             // two requests are expected. The dump in the log holds the frame as it arrived, with
             // its wrong last byte.
             return std::vector<Reply>{Send(Corrupted(c.answer)), Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             return Sent(c) + std::vector<std::string>{Entry(kCrcText, Corrupted(c.answer))} +
                    Sent(c) + Concluded(c);
         }},
        {"a corrupted CRC five times",
         [](const Command& c) { return std::vector<Reply>(5, Send(Corrupted(c.answer))); }, failure,
         five,
         [](const Command& c) {
             // Rejected frames count as tries in the same way as NACKs: five of them end in the
             // bad line entry, and the 4000 ms bound shows that no try waited for its timeout.
             return Repeat(Sent(c) + std::vector<std::string>{Entry(kCrcText, Corrupted(c.answer))},
                           5) +
                    std::vector<std::string>{Entry(c.badLineText)};
         },
         500, 0, 4000},
        {"the answer in two pieces with a pause within the read",
         [](const Command& c) {
             // The first six bytes are the three opening bytes, the length and the code. The rest
             // follows after 150 ms, well inside the 500 ms read, so both pieces form one frame
             // and neither a CRC error nor a second request appears.
             return std::vector<Reply>{Reply{
                 {Piece{Slice(c.answer, 0, 6)}, Piece{Slice(c.answer, 6, c.answer.size()), 150}}}};
         },
         success, one, [](const Command& c) { return Sent(c) + Concluded(c); }},
        {"the answer in two pieces with a pause beyond the read",
         [](const Command& c) {
             // The read is cut to 200 ms here and the pause is 700 ms, so the read ends holding
             // six bytes. They are rejected and dumped as a CRC error and the request goes out
             // again while the scale still waits to send the second piece.
             return std::vector<Reply>{Reply{{Piece{Slice(c.answer, 0, 6)},
                                              Piece{Slice(c.answer, 6, c.answer.size()), 700}}},
                                       Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             // The stale second piece before the new answer is dropped as noise.
             return Sent(c) + std::vector<std::string>{Entry(kCrcText, Slice(c.answer, 0, 6))} +
                    Sent(c) + Concluded(c);
         },
         200},
        {"noise before the frame",
         [](const Command& c) { return std::vector<Reply>{Send(Concat(kNoise, c.answer))}; },
         success, one, [](const Command& c) { return Sent(c) + Concluded(c); }},
        {"noise, a pause, then the frame",
         [](const Command& c) {
             // The noise alone does not end the try: the command reads on and finds the frame 150
             // ms later. Noise leaves no log entry, so the log equals that of an immediate answer.
             return std::vector<Reply>{Reply{{Piece{kNoise}, Piece{c.answer, 150}}}};
         },
         success, one, [](const Command& c) { return Sent(c) + Concluded(c); }},
        {"an answer twice in one read counts once",
         [](const Command& c) { return std::vector<Reply>{Send(Concat(c.answer, c.answer))}; },
         success, one, [](const Command& c) { return Sent(c) + Concluded(c); }},
        {"a frame and the start of another in one read are one rejected frame",
         [](const Command& c) {
             // Here the second frame is cut after five bytes. Unlike two whole frames in one read,
             // which succeed, this read is rejected as a whole: the dump contains the good frame
             // and the five bytes after it, and the request is repeated.
             return std::vector<Reply>{Send(Concat(c.answer, Slice(c.answer, 0, 5))),
                                       Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             return Sent(c) +
                    std::vector<std::string>{
                        Entry(kCrcText, Concat(c.answer, Slice(c.answer, 0, 5)))} +
                    Sent(c) + Concluded(c);
         }},
        {"a frame claiming fewer bytes than it holds",
         [](const Command& c) {
             // The byte left over by the smaller length field makes the frame invalid. The dump
             // shows the bytes as received, not the shorter length they claim.
             return std::vector<Reply>{Send(ClaimingLess(c.answer)), Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             return Sent(c) + std::vector<std::string>{Entry(kCrcText, ClaimingLess(c.answer))} +
                    Sent(c) + Concluded(c);
         }},
        {"a frame claiming more bytes than it holds",
         [](const Command& c) {
             // The log must show a rejected frame, not a timeout: the bytes that did arrive are
             // dumped, and the next try gets the proper answer.
             return std::vector<Reply>{Send(ClaimingMore(c.answer)), Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             return Sent(c) + std::vector<std::string>{Entry(kCrcText, ClaimingMore(c.answer))} +
                    Sent(c) + Concluded(c);
         }},
        {"a frame longer than the receive buffer",
         [](const Command& c) {
             // Byte 5 of a frame is its code, after three opening bytes and two of length, so this
             // is an overlong frame of the very code the command waits for. With 2100 data bytes
             // it is 2108 bytes long, more than either receive buffer (1024 or 2048).
             return std::vector<Reply>{Send(Frame(c.answer[5], Bytes(2100, 0xAA))), Send(c.answer)};
         },
         success, two,
         [](const Command& c) {
             // The dump stops at the size of the receive buffer, 1024 or 2048 bytes. The tail
             // beyond it brings no second entry and does not disturb the answer to the next
             // request.
             const Bytes head = Slice(Frame(c.answer[5], Bytes(2100, 0xAA)), 0, c.receiveSize);
             return Sent(c) + std::vector<std::string>{Entry(kCrcText, head)} + Sent(c) +
                    Concluded(c);
         }},
        {"another command's answer, then its own",
         [](const Command& c) {
             // The proper answer follows 400 ms after the other one, within the same try of one
             // second. A command that ignores the unexpected frame thus still succeeds on its
             // first request.
             return std::vector<Reply>{Reply{{Piece{c.otherAnswer}, Piece{c.answer, 400}}}};
         },
         [](const Command& c) { return c.endsOnUnknown ? 0 : 1; }, one,
         [](const Command& c) {
             // CmdTCPDFile stops at the unexpected code: it returns 0 after one request, with no
             // further try and no bad line entry. The other commands skip the frame without
             // logging it, so their log looks like a plain success.
             if (c.endsOnUnknown) {
                 return Sent(c) + std::vector<std::string>{Entry(kUnknownText, c.otherAnswer)};
             }
             return Sent(c) + Concluded(c);
         }},
        {"a code outside the table, then its own",
         [](const Command& c) {
             // 0x77 stands for a code no command knows. The outcome is the same as for a known
             // code that belongs to another command: CmdTCPDFile ends, the others read on.
             return std::vector<Reply>{
                 Reply{{Piece{Frame(0x77, Hex("01"))}, Piece{c.answer, 400}}}};
         },
         [](const Command& c) { return c.endsOnUnknown ? 0 : 1; }, one,
         [](const Command& c) {
             if (c.endsOnUnknown) {
                 return Sent(c) +
                        std::vector<std::string>{Entry(kUnknownText, Frame(0x77, Hex("01")))};
             }
             return Sent(c) + Concluded(c);
         }},
    };
}

// Runs each scenario with each command on a connection of its own and compares result, outputs,
// time, log and requests. Because the log is compared as a whole, an additional entry fails the
// test just as an absent one does.
TEST(FileTransferExchange, EveryCommandInEveryScenario) {
    for (const Scenario& scenario : Scenarios()) {
        for (const Command& command : AllCommands()) {
            SCOPED_TRACE(command.name + ": " + scenario.name);
            Link link(scenario.script(command), scenario.readTotal);
            // Capturing starts once the link is open, so the expected logs hold just what the
            // command itself causes.
            LogCapture log;
            const Clock::time_point start = Clock::now();
            const int32_t result = command.run(&link.connector);
            const long long elapsed = MillisecondsSince(start);
            EXPECT_EQ(result, scenario.result(command));
            if (result == 1) {
                command.expectConcluded();
            } else {
                command.expectFailed();
            }
            EXPECT_GE(elapsed, scenario.minMs);
            EXPECT_LT(elapsed, scenario.maxMs);
            // Read before Requests(), which closes the connection: entries written while closing
            // must not enter the comparison.
            EXPECT_EQ(log.Entries(), scenario.log(command));
            const std::vector<Bytes> requests = link.Requests();
            EXPECT_EQ(requests.size(), scenario.requests(command));
            // A retry repeats the request byte for byte, so each of the recorded requests must
            // equal the first.
            for (const Bytes& request : requests) EXPECT_EQ(request, command.request);
        }
    }
}

TEST(FileTransferExchange, NetworkErrorOnReceiveEndsAtOnce) {
    if (testsupport::RunningUnderWine()) {
        GTEST_SKIP() << "Wine's Winsock reports a reset connection as an orderly close";
    }
    for (const Command& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        Link link({ResetConnection()});
        LogCapture log;
        EXPECT_EQ(command.run(&link.connector), 0);
        command.expectFailed();
        const std::vector<std::string> entries = log.Entries();
        // ASSERT, because the lines below index into the list. Three entries also mean that there
        // was no second try: a retry would add another send entry and, in the end, the bad line.
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0], Entry(command.sendText, command.request));
        // This entry comes from the port, between the command's own two. Just its beginning is
        // compared, since the error number after it depends on the system.
        EXPECT_EQ(entries[1].rfind("[TCP::ReadFrom] disconnect: Error #", 0), 0u) << entries[1];
        EXPECT_EQ(entries[2], command.cantRecvText);
        EXPECT_EQ(link.Requests().size(), 1u);
    }
}

// A send that fails ends the command after one try. The log holds the request, dumped although it
// did not go out, and the send error, with no timeout and no bad line. Both ways to have no usable
// port must look the same to the caller.
TEST(FileTransferExchange, NetworkErrorOnSendEndsAtOnce) {
    struct Case {
        const char* name;
        bool makePort;
    };
    const Case cases[] = {{"a port that is not open", true}, {"a connector without a port", false}};
    for (const Case& c : cases) {
        for (const Command& command : AllCommands()) {
            SCOPED_TRACE(command.name + ": " + c.name);
            // The scale has an answer ready but gets no connection, so a command that somehow
            // reached it would show up as a recorded request.
            ScriptedScale scale({Send(command.answer)});
            CConnector connector;
            if (c.makePort) {
                // Create without Open: the connector has a port, but it is not connected. In the
                // other case even Create is left out.
                ASSERT_EQ(connector.Create("LAN:TCP", scale.ConnectSettings().c_str()), 1);
            }
            LogCapture log;
            EXPECT_EQ(command.run(&connector), 0);
            command.expectFailed();
            EXPECT_EQ(log.Entries(),
                      (std::vector<std::string>{Entry(command.sendText, command.request),
                                                Entry(command.cantSendText)}));
            scale.Finish();
            EXPECT_TRUE(scale.Requests().empty());
        }
    }
}

// A connector without read timeouts, as the status probe of a found scale uses: each read
// returns at once and the pause paces the waiting.
TEST(FileTransferExchange, StatusOverAConnectorWithoutTimeouts) {
    const Command command = GetStatus();
    Link link({Send(command.answer, 300)}, 0);
    // Replaces the timeouts set by Link, now that the port is open. With zeros a read does not
    // wait for data, so the command has to keep reading until its own one-second window ends.
    link.connector.SetTimeouts(0, 0, 0);
    LogCapture log;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(command.run(&link.connector), 1);
    // The scale answers after 300 ms; 10 ms are left for rounding. One send entry and one request
    // show that the empty reads before that are not taken for errors or tries.
    EXPECT_GE(MillisecondsSince(start), 290);
    command.expectConcluded();
    EXPECT_EQ(log.Entries(), Sent(command) + Concluded(command));
    EXPECT_EQ(link.Requests().size(), 1u);
}

// An answer that comes late or twice is still waiting when the next request goes: it is not
// taken for the answer to that one.
TEST(FileTransferExchange, StaleAnswersAreNotTakenForTheNextOne) {
    const Bytes first = Frame(CMD_TCP_ACK_DFILE, Hex("01 01 01 01 01"));
    // The stale frame is a refusal and carries other bytes than the fresh one. If the second
    // command took it, accepted would be 0 and the answer 0B instead of 02, so the mistake shows
    // in two places.
    const Bytes stale = Frame(CMD_TCP_BAD_DFILE, Hex("0B 0B 0B 0B 0B"));
    const Bytes fresh = Frame(CMD_TCP_ACK_DFILE, Hex("02 02 02 02 02"));
    struct Case {
        const char* name;
        std::vector<Reply> script;  // the first command's replies, then the second's
    };
    // In the second case a try has a window of 1000 ms, and a read begun just before its end may
    // last 500 ms more, so an answer after 1700 ms misses the first try. The second request is
    // already out by then. The first command takes the late answer during its second try, and the
    // reply to that second request is left over for the next command to meet.
    const Case cases[] = {
        {"the first answer repeated after a pause",
         {Reply{{Piece{first}, Piece{stale, 50}}}, Send(fresh)}},
        {"the first answer late, past the window and its last read, so that the second try is "
         "answered too",
         {Send(first, 1700), Send(stale), Send(fresh)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link link(c.script);
        DFileState s;
        EXPECT_EQ(CmdTCPDFile(&link.connector, &s.header, s.chunk, &s.accepted, s.answer), 1);
        EXPECT_EQ(s.accepted, 1u);
        EXPECT_EQ(Bytes(s.answer, s.answer + 5), Hex("01 01 01 01 01"));
        // Loopback is given time to bring the stale frame before the next request goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // New state, so accepted starts at 7 again and the 1 expected below cannot be left from
        // the first command.
        DFileState next;
        EXPECT_EQ(
            CmdTCPDFile(&link.connector, &next.header, next.chunk, &next.accepted, next.answer), 1);
        EXPECT_EQ(next.accepted, 1u) << "the stale refusal was taken for the answer";
        EXPECT_EQ(Bytes(next.answer, next.answer + 5), Hex("02 02 02 02 02"));
    }
}

// ---------------------------------------------------------------------------------------------
// The answers each command concludes on.

TEST(CmdTCPDFile, BadChunkIsConclusiveButNotAccepted) {
    // The return value says whether the scale gave a conclusive answer, not whether it took the
    // chunk. A refusal returns 1 with accepted 0, so a caller has to look at both. The five answer
    // bytes are handed over for a refusal as well.
    DFileState s;
    s.accepted = 5;
    const Bytes bad = Frame(CMD_TCP_BAD_DFILE, Hex("0A 0B 0C 0D 0E"));
    Link link({Send(bad)});
    LogCapture log;
    EXPECT_EQ(CmdTCPDFile(&link.connector, &s.header, s.chunk, &s.accepted, s.answer), 1);
    EXPECT_EQ(s.accepted, 0u);
    EXPECT_EQ(Bytes(s.answer, s.answer + 5), Hex("0A 0B 0C 0D 0E"));
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{
                  Entry(DFile().sendText, DFile().request),
                  Entry("Recv CMD_TCP_BAD_DFILE from 127.0.0.1\r\nDump:\r\n", bad)}));
    // One request: a refused chunk is not sent again by the command itself.
    EXPECT_EQ(link.Requests().size(), 1u);
}

TEST(CmdTCPDFile, ChunkSizes) {
    struct Case {
        const char* name;
        uint16_t dataLen;
        bool nullChunk;
    };
    // Covers both ends of the allowed sizes. With DataLen 0 the chunk pointer may be null, as
    // there is nothing to read through it; with a larger DataLen a null pointer is an invalid
    // argument, which a later test checks.
    const Case cases[] = {
        {"an empty chunk", 0, false},
        {"an empty chunk without bytes", 0, true},
        {"one byte", 1, false},
        {"a chunk of 1024 bytes", 1024, false},
        {"the largest chunk the send buffer holds", 2033, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chunk(c.dataLen);
        // A pattern that repeats just once in 256 bytes, as 7 is odd: byte 36 is 252 and byte 37
        // wraps to 3. A chunk copied from the wrong offset therefore differs from the expected
        // request.
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
        const FILE_CHUNK_HEADER header{5, 3, 2, c.dataLen};
        Bytes data = Hex("05 03 00 02 00");
        // DataLen goes low byte first after the other header fields: 1024 becomes 00 04 and 2033
        // becomes F1 07.
        data.push_back(static_cast<uint8_t>(c.dataLen & 0xFF));
        data.push_back(static_cast<uint8_t>(c.dataLen >> 8));
        data.insert(data.end(), chunk.begin(), chunk.end());
        const Bytes request = Frame(CMD_TCP_DFILE, data);
        // A frame adds 15 bytes to the chunk: three opening bytes, two of length, one of code,
        // seven of chunk header and two of CRC. The largest case gives 2033 + 15 = 2048.
        ASSERT_EQ(request.size(), c.dataLen + 15u);
        const Bytes ack = Frame(CMD_TCP_ACK_DFILE, Hex("05 03 00 02 00"));

        Link link({Send(ack)});
        LogCapture log;
        uint32_t accepted = 0;
        uint8_t answer[5] = {};
        EXPECT_EQ(CmdTCPDFile(&link.connector, &header, c.nullChunk ? nullptr : chunk.data(),
                              &accepted, answer),
                  1);
        EXPECT_EQ(accepted, 1u);
        const std::string sendText = "Send CMD_TCP_DFILE: FileType=5, Nums=3, CurNum=2, DataLen=" +
                                     std::to_string(c.dataLen) + "\r\nDump:\r\n";
        EXPECT_EQ(log.Entries(),
                  (std::vector<std::string>{
                      Entry(sendText, request),
                      Entry("Recv CMD_TCP_ACK_DFILE from 127.0.0.1\r\nDump:\r\n", ack)}));
        EXPECT_EQ(link.Requests(), std::vector<Bytes>{request});
    }
}

// A chunk whose frame cannot fit the send buffer: nothing goes out, every try ends in its
// timeout, and its bytes are never read.
TEST(CmdTCPDFile, ChunkTooLargeForAFrameSendsNothing) {
    // One byte more than the largest chunk that fits: 2034 + 15 = 2049. The size has to be checked
    // before the chunk is copied, because the vector below holds a single byte.
    const FILE_CHUNK_HEADER header{101, 1, 1, 2034};
    const std::vector<uint8_t> chunk(1);  // the bytes past the first must not be touched
    Link link({});
    LogCapture log;
    uint32_t accepted = 3;
    uint8_t answer[5] = {};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(CmdTCPDFile(&link.connector, &header, chunk.data(), &accepted, answer), 0);
    // Although nothing is sent, the command still waits out five windows of one second; 50 ms are
    // left for clock grain. The caller learns of the failure through the result 0 and accepted,
    // which goes from 3 to 0.
    EXPECT_GE(MillisecondsSince(start), 4950);
    EXPECT_EQ(accepted, 0u);
    // The send entry has no frame to dump, so it runs on into the timeout entry.
    const std::vector<std::string> once = {
        "Send CMD_TCP_DFILE: FileType=101, Nums=1, CurNum=1, DataLen=2034\r\nDump:\r\n",
        "[CmdTCPDFile] Timeout 1 sec - no answer\r\n"};
    EXPECT_EQ(log.Entries(),
              Repeat(once, 5) +
                  std::vector<std::string>{"[CmdTCPDFile] Bad line (out of 5 retries)\r\n"});
    EXPECT_TRUE(link.Requests().empty());
}

TEST(CmdTCPRFile, ErrorAnswerFillsTheFirstFiveHeaderBytes) {
    RFileState s;
    // The refusal carries five bytes: FileType, Nums and CurNum, without a DataLen. As with a
    // refused chunk, the command returns 1 and the error flag tells the difference.
    const Bytes refused = Frame(CMD_TCP_ERR_UFILE, Hex("07 03 00 02 00"));
    Link link({Send(refused)});
    LogCapture log;
    EXPECT_EQ(CmdTCPRFile(&link.connector, s.request, &s.error, &s.header, s.data.data()), 1);
    EXPECT_EQ(s.error, 1u);
    EXPECT_EQ(+s.header.FileType, 7);
    EXPECT_EQ(+s.header.Nums, 3);
    EXPECT_EQ(+s.header.CurNum, 2);
    EXPECT_EQ(+s.header.DataLen, 0xEEEE) << "DataLen is not part of the answer";
    // The data buffer keeps its fill: a refusal brings no file data, so nothing is copied.
    EXPECT_EQ(s.data, Bytes(kFileChunkSize, 0xEE));
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{
                  Entry(RFile().sendText, RFile().request),
                  Entry("Recv CMD_TCP_ERR_UFILE from 127.0.0.1 - FileType=7, Nums=3, "
                        "CurNum=2\r\nDump:\r\n",
                        refused)}));
    EXPECT_EQ(link.Requests().size(), 1u);
}

TEST(CmdTCPRFile, ChunkOfMoreThan1024BytesIsCutAt1024) {
    RFileState s;
    // D0 07 is 0x07D0, which is 2000, low byte first.
    Bytes data = Hex("09 01 00 01 00 D0 07");  // DataLen 2000
    // The pattern repeats after 251 bytes, a prime, so it does not line up with 256 or 1024 and
    // data taken from a wrong offset would not match.
    for (int i = 0; i < 2000; ++i) data.push_back(static_cast<uint8_t>(i % 251));
    const Bytes chunk = Frame(CMD_TCP_UFILE, data);
    // 2000 data bytes and 15 of framing. The frame fits the 2048-byte receive buffer, so it
    // arrives whole and it is the copy to the caller that is cut.
    ASSERT_EQ(chunk.size(), 2015u);
    Link link({Send(chunk)});
    LogCapture log;
    EXPECT_EQ(CmdTCPRFile(&link.connector, s.request, &s.error, &s.header, s.data.data()), 1);
    EXPECT_EQ(s.error, 0u);
    // DataLen is passed on as the scale sent it, although 1024 bytes were copied. A caller must
    // not use it as the number of valid bytes in its buffer without limiting it to kFileChunkSize.
    EXPECT_EQ(+s.header.DataLen, 2000);
    // The data starts after the seven header bytes, so the buffer holds bytes 7 to 1030 of the
    // frame's data.
    EXPECT_EQ(s.data, Slice(data, 7, 7 + 1024));
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{
                  Entry(RFile().sendText, RFile().request),
                  Entry("Recv CMD_TCP_UFILE from 127.0.0.1 - FileType=9, Nums=1, CurNum=1, "
                        "DataLen=2000\r\nDump:\r\n",
                        chunk)}));
}

// ---------------------------------------------------------------------------------------------
// CmdTCPRFileEx: the caller's window and number of tries.

TEST(CmdTCPRFileEx, WindowsAndTries) {
    // One call with its window in milliseconds and its number of tries. Result, log, request count
    // and least time are all stated, because a try can use up time without a request being
    // answered and the other way round.
    struct Case {
        const char* name;
        uint32_t window;
        int32_t tries;
        std::vector<Reply> script;
        int32_t result;
        std::vector<std::string> log;
        size_t requests;
        long long minMs;
    };
    const Command c = RFile();
    const std::string send = Entry(c.sendText, c.request);
    // With 0 or fewer tries the loop is not entered, yet the bad line entry is written with the
    // number as given, -3 included. A window of 0 still sends its request but reads nothing, so
    // prepared answers go unused. Windows longer than the 500 ms read take several reads: an
    // answer after 1200 ms is found in a window of 2000. Lower bounds such as 4450 for 3 x 1500 ms
    // leave some slack.
    const Case cases[] = {
        {"no tries: nothing is sent",
         1000,
         0,
         {Send(c.answer)},
         0,
         {"[CmdTCPRFileEx] Bad line (out of 0 retries)\r\n"},
         0,
         0},
        {"a negative number of tries: nothing is sent",
         1000,
         -3,
         {Send(c.answer)},
         0,
         {"[CmdTCPRFileEx] Bad line (out of -3 retries)\r\n"},
         0,
         0},
        {"one try, silent",
         300,
         1,
         {},
         0,
         {send, "[CmdTCPRFileEx] Timeout 300 ms - no answer\r\n",
          "[CmdTCPRFileEx] Bad line (out of 1 retries)\r\n"},
         1,
         300},
        {"three tries of 1500 ms, silent",
         1500,
         3,
         {},
         0,
         Repeat({send, "[CmdTCPRFileEx] Timeout 1500 ms - no answer\r\n"}, 3) +
             std::vector<std::string>{"[CmdTCPRFileEx] Bad line (out of 3 retries)\r\n"},
         3,
         4450},
        {"a window of 0: no read at all",
         0,
         2,
         {Send(c.answer), Send(c.answer)},
         0,
         Repeat({send, "[CmdTCPRFileEx] Timeout 0 ms - no answer\r\n"}, 2) +
             std::vector<std::string>{"[CmdTCPRFileEx] Bad line (out of 2 retries)\r\n"},
         2,
         0},
        {"one try, answered late within the window",
         2000,
         1,
         {Send(c.answer, 1200)},
         1,
         {send, Entry(c.answerText, c.answer)},
         1,
         1150},
        {"two tries, a NACK first",
         1000,
         2,
         {Send(kNack), Send(c.answer)},
         1,
         {send, Entry(kNackText, kNack), send, Entry(c.answerText, c.answer)},
         2,
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RFileState s;
        Link link(k.script);
        LogCapture log;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(CmdTCPRFileEx(&link.connector, s.request, &s.error, &s.header, s.data.data(),
                                k.window, k.tries),
                  k.result);
        // No upper bound is checked here; that a try does not run too long is seen from the number
        // of requests and timeout entries.
        EXPECT_GE(MillisecondsSince(start), k.minMs);
        EXPECT_EQ(log.Entries(), k.log);
        EXPECT_EQ(link.Requests().size(), k.requests);
    }
}

// ---------------------------------------------------------------------------------------------
// Answers shorter than their fields. Each comes after a rejected frame full of 0xAA, so a read
// past the frame would meet those stale bytes in the receive buffer (and, in the sanitizer
// build, the end of the copy the command examines).

const Bytes kStale = Corrupted(Frame(CMD_TCP_UFILE, Bytes(1500, 0xAA)));

struct ShortCase {
    const char* name;
    Bytes answer;
};

TEST(ShortAnswers, StatusAndResetMasks) {
    const ShortCase status[] = {
        {"no data", Frame(CMD_TCP_FILE_STATUS, {})},
        {"two bytes", Frame(CMD_TCP_FILE_STATUS, Hex("34 12"))},
        {"three bytes", Frame(CMD_TCP_FILE_STATUS, Hex("56 34 12"))},
    };
    // Bytes the answer does not bring count as zero, and those it brings are the low ones: 34 12
    // gives 0x1234 and 56 34 12 gives 0x123456. Without data the mask becomes 0 and does not keep
    // its old value.
    const uint32_t expected[] = {0, 0x1234, 0x123456};
    for (size_t i = 0; i < std::size(status); ++i) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(status[i].name) + (reset ? ", reset" : ", status"));
            Bytes answer = status[i].answer;
            // Puts the same data into a frame of the reset answer's code. Six bytes before the
            // data (opening, length, code) and two CRC bytes after it are cut off; for the frame
            // without data, eight bytes long, this is the empty range from 6 to 6.
            if (reset) answer = Frame(CMD_TCP_ACK_RESET_FILES, Slice(answer, 6, answer.size() - 2));
            Link link({Send(kStale), Send(answer)});
            LogCapture log;
            uint32_t mask = 0xDEADBEEF;
            const int32_t result = reset ? CmdTCPResetFiles(&link.connector, &mask, 1)
                                         : CmdTCPGetStatus(&link.connector, &mask);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(mask, expected[i]);
            const std::vector<std::string> entries = log.Entries();
            // Two requests with one entry after each: the rejected stale frame at index 1 and the
            // short answer at index 3.
            ASSERT_EQ(entries.size(), 4u);
            // The stale frame has 1500 + 8 = 1508 bytes, more than the 1024-byte receive buffer of
            // these two commands, so its dump is cut there.
            EXPECT_EQ(entries[1], Entry(kCrcText, Slice(kStale, 0, 1024)));
            EXPECT_EQ(entries[3], Entry(reset ? "Recv CMD_TCP_ACK_RESET_FILES from 127.0.0.1\r\n"
                                                "Dump:\r\n"
                                              : "Recv CMD_TCP_FILE_STATUS from 127.0.0.1\r\n"
                                                "Dump:\r\n",
                                        answer));
        }
    }
}

TEST(ShortAnswers, ChunkAnswers) {
    // Answer bytes that did not come are written as zeros; they neither keep the EE the buffer
    // starts with nor take the AA of the stale frame. Whether the chunk was accepted depends on
    // the code alone, so an ACK without data still counts.
    const struct {
        const char* name;
        Bytes answer;
        uint32_t accepted;
        Bytes answerBytes;
    } cases[] = {
        {"ACK without data", Frame(CMD_TCP_ACK_DFILE, {}), 1, Hex("00 00 00 00 00")},
        {"ACK with two bytes", Frame(CMD_TCP_ACK_DFILE, Hex("01 02")), 1, Hex("01 02 00 00 00")},
        {"BAD with one byte", Frame(CMD_TCP_BAD_DFILE, Hex("09")), 0, Hex("09 00 00 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link({Send(kStale), Send(c.answer)});
        DFileState s;
        s.accepted = 7;
        EXPECT_EQ(CmdTCPDFile(&link.connector, &s.header, s.chunk, &s.accepted, s.answer), 1);
        EXPECT_EQ(s.accepted, c.accepted);
        EXPECT_EQ(Bytes(s.answer, s.answer + 5), c.answerBytes);
    }
}

TEST(ShortAnswers, FileChunks) {
    // DataLen decides how much of the buffer is written, up to 1024 bytes, and what the frame
    // lacks is filled with zeros. For 2000 over ten bytes that is 10 bytes and 1014 zeros; for 8
    // over three bytes it is 3 bytes, 5 zeros and 1016 untouched EE. Header fields are completed
    // the same way: 07 02 01 gives FileType 7, Nums 0x0102 = 258 and zeros for the rest. An error
    // answer leaves DataLen at EEEE.
    const struct {
        const char* name;
        Bytes answer;
        uint32_t error;
        FILE_CHUNK_HEADER header;
        Bytes data;  // the whole 1024-byte buffer afterwards
        std::string logText;
    } cases[] = {
        {"DataLen 2000 over ten bytes",
         Frame(CMD_TCP_UFILE, Hex("07 01 00 01 00 D0 07 01 02 03 04 05 06 07 08 09 0A")), 0,
         FILE_CHUNK_HEADER{7, 1, 1, 2000},
         Concat(Hex("01 02 03 04 05 06 07 08 09 0A"), Bytes(1014, 0x00)),
         "Recv CMD_TCP_UFILE from 127.0.0.1 - FileType=7, Nums=1, CurNum=1, DataLen=2000\r\n"
         "Dump:\r\n"},
        {"DataLen 8 over three bytes", Frame(CMD_TCP_UFILE, Hex("07 01 00 01 00 08 00 01 02 03")),
         0, FILE_CHUNK_HEADER{7, 1, 1, 8},
         Concat(Hex("01 02 03 00 00 00 00 00"), Bytes(1016, 0xEE)),
         "Recv CMD_TCP_UFILE from 127.0.0.1 - FileType=7, Nums=1, CurNum=1, DataLen=8\r\n"
         "Dump:\r\n"},
        {"a header cut after three bytes", Frame(CMD_TCP_UFILE, Hex("07 02 01")), 0,
         FILE_CHUNK_HEADER{7, 0x0102, 0, 0}, Bytes(1024, 0xEE),
         "Recv CMD_TCP_UFILE from 127.0.0.1 - FileType=7, Nums=258, CurNum=0, DataLen=0\r\n"
         "Dump:\r\n"},
        {"an error answer without data", Frame(CMD_TCP_ERR_UFILE, {}), 1,
         FILE_CHUNK_HEADER{0, 0, 0, 0xEEEE}, Bytes(1024, 0xEE),
         "Recv CMD_TCP_ERR_UFILE from 127.0.0.1 - FileType=0, Nums=0, CurNum=0\r\nDump:\r\n"},
        {"an error answer of two bytes", Frame(CMD_TCP_ERR_UFILE, Hex("07 05")), 1,
         FILE_CHUNK_HEADER{7, 5, 0, 0xEEEE}, Bytes(1024, 0xEE),
         "Recv CMD_TCP_ERR_UFILE from 127.0.0.1 - FileType=7, Nums=5, CurNum=0\r\nDump:\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link({Send(kStale), Send(c.answer)});
        LogCapture log;
        RFileState s;
        // Exactly 1024 bytes of its own, so that the sanitizer sees a write past them.
        auto data = std::make_unique<uint8_t[]>(kFileChunkSize);
        std::memset(data.get(), 0xEE, kFileChunkSize);
        EXPECT_EQ(CmdTCPRFile(&link.connector, s.request, &s.error, &s.header, data.get()), 1);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(+s.header.FileType, +c.header.FileType);
        EXPECT_EQ(+s.header.Nums, +c.header.Nums);
        EXPECT_EQ(+s.header.CurNum, +c.header.CurNum);
        EXPECT_EQ(+s.header.DataLen, +c.header.DataLen);
        EXPECT_EQ(Bytes(data.get(), data.get() + kFileChunkSize), c.data);
        const std::vector<std::string> entries = log.Entries();
        ASSERT_EQ(entries.size(), 4u);
        // This command receives into 2048 bytes, so the stale frame of 1508 bytes is dumped whole,
        // unlike in the status and reset test.
        EXPECT_EQ(entries[1], Entry(kCrcText, kStale));
        EXPECT_EQ(entries[3], Entry(c.logText, c.answer));
    }
}

// ---------------------------------------------------------------------------------------------
// Arguments.

TEST(Arguments, NullConnectorOrMaskEndsStatusAndResetSilently) {
    // The scale has a valid answer ready, so a command that went ahead in spite of the null
    // argument would leave a request and log entries behind.
    Link link({Send(GetStatus().answer)});
    LogCapture log;
    uint32_t mask = 0xDEADBEEF;
    EXPECT_EQ(CmdTCPGetStatus(nullptr, &mask), 0);
    EXPECT_EQ(CmdTCPResetFiles(nullptr, &mask, 1), 0);
    // Checked after the two calls without a connector: the mask they were given must be left
    // alone.
    EXPECT_EQ(mask, 0xDEADBEEFu);
    EXPECT_EQ(CmdTCPGetStatus(&link.connector, nullptr), 0);
    EXPECT_EQ(CmdTCPResetFiles(&link.connector, nullptr, 1), 0);
    // These two commands say nothing about null arguments, whereas the file commands in the next
    // test log an error for them.
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(link.Requests().empty());
}

TEST(Arguments, InvalidArgumentsAreLoggedAndNothingIsSent) {
    const char kDFileText[] = "[CmdTCPDFile] Error: invalid arguments\r\n";
    const char kRFileText[] = "[CmdTCPRFileEx] Error: invalid arguments\r\n";
    struct Case {
        const char* name;
        std::function<int32_t(CConnector*)> run;
        const char* text;
    };
    // The variables from here to `data` are captured by reference in the cases below, so they have
    // to live until the loop has run. DataLen is 3, which makes a null chunk an error here; with 0
    // it is allowed.
    const FILE_CHUNK_HEADER header{101, 1, 1, 3};
    const uint8_t chunk[3] = {1, 2, 3};
    uint32_t accepted = 0;
    uint8_t answer[5] = {};
    const uint8_t request[5] = {7, 0, 0, 1, 0};
    uint32_t error = 0;
    FILE_CHUNK_HEADER out{};
    std::vector<uint8_t> data(kFileChunkSize);
    // Each case spoils one argument and leaves the others valid, so the entry can be traced to
    // that argument. CmdTCPRFile reports under the name CmdTCPRFileEx. With a null request and 0
    // tries the invalid arguments entry is expected instead of the bad line, so the arguments are
    // checked before the tries are counted.
    const Case cases[] = {
        {"DFile: no connector",
         [&](CConnector*) { return CmdTCPDFile(nullptr, &header, chunk, &accepted, answer); },
         kDFileText},
        {"DFile: no header",
         [&](CConnector* k) { return CmdTCPDFile(k, nullptr, chunk, &accepted, answer); },
         kDFileText},
        {"DFile: no chunk bytes for DataLen 3",
         [&](CConnector* k) { return CmdTCPDFile(k, &header, nullptr, &accepted, answer); },
         kDFileText},
        {"DFile: no answer buffer",
         [&](CConnector* k) { return CmdTCPDFile(k, &header, chunk, &accepted, nullptr); },
         kDFileText},
        {"DFile: no accepted flag",
         [&](CConnector* k) { return CmdTCPDFile(k, &header, chunk, nullptr, answer); },
         kDFileText},
        {"RFileEx: no connector",
         [&](CConnector*) {
             return CmdTCPRFileEx(nullptr, request, &error, &out, data.data(), 1000, 5);
         },
         kRFileText},
        {"RFileEx: no request",
         [&](CConnector* k) {
             return CmdTCPRFileEx(k, nullptr, &error, &out, data.data(), 1000, 5);
         },
         kRFileText},
        {"RFileEx: no error flag",
         [&](CConnector* k) {
             return CmdTCPRFileEx(k, request, nullptr, &out, data.data(), 1000, 5);
         },
         kRFileText},
        {"RFileEx: no header",
         [&](CConnector* k) {
             return CmdTCPRFileEx(k, request, &error, nullptr, data.data(), 1000, 5);
         },
         kRFileText},
        {"RFileEx: no data buffer",
         [&](CConnector* k) { return CmdTCPRFileEx(k, request, &error, &out, nullptr, 1000, 5); },
         kRFileText},
        {"RFile: no data buffer, under the same name",
         [&](CConnector* k) { return CmdTCPRFile(k, request, &error, &out, nullptr); }, kRFileText},
        {"RFileEx: arguments before tries: none with 0 tries",
         [&](CConnector* k) { return CmdTCPRFileEx(k, nullptr, &error, &out, data.data(), 0, 0); },
         kRFileText},
#ifdef _WIN32
        // Windows probes the memory itself: an address nobody may read or write.
        {"DFile: an unreadable header",
         [&](CConnector* k) {
             return CmdTCPDFile(k, reinterpret_cast<const FILE_CHUNK_HEADER*>(uintptr_t{0x10}),
                                chunk, &accepted, answer);
         },
         kDFileText},
        {"RFileEx: an unwritable data buffer",
         [&](CConnector* k) {
             return CmdTCPRFileEx(k, request, &error, &out, reinterpret_cast<uint8_t*>(0x10), 1000,
                                  5);
         },
         kRFileText},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers for both commands are prepared, so a call that wrongly went on would leave a
        // request at the scale.
        Link link({Send(DFile().answer), Send(RFile().answer)});
        LogCapture log;
        EXPECT_EQ(c.run(&link.connector), 0);
        // Exactly one entry: the check comes before the send entry is written, and an invalid
        // argument is not retried.
        EXPECT_EQ(log.Entries(), std::vector<std::string>{c.text});
        EXPECT_TRUE(link.Requests().empty());
    }
}

}  // namespace
