// Each fault switch, once, against real clients.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_commands.h"
#include "sim_test_support.h"

using namespace scalesim::commands;

namespace {

using namespace simtest;

// The plainest request there is: without a fault its answer is CMD_TCP_FILE_STATUS carrying the
// mask. Whatever else comes back in these tests is the work of the fault switched on.
const Bytes kStatus = Frame(CMD_TCP_GET_STATUS);

// Takes one entry of the simulator's request list and gives the names of the faults that touched
// it, in their recorded order. The list is empty for a request that was answered plainly.
std::vector<std::string> Faults(const tooljson::Value& request) {
    std::vector<std::string> names;
    for (const auto& f : request["faults"].Items()) names.push_back(f.AsString());
    return names;
}

// Sends a request and keeps just the command byte of the answer. No usable answer within the time
// gives an empty optional, which equals no command code, so a comparison with a code also fails on
// silence.
std::optional<uint8_t> AnswerCode(TcpClient& tcp, const Bytes& request, uint32_t ms = kAnswerMs) {
    const auto a = tcp.Exchange(request, ms);
    if (!a) return std::nullopt;
    return a->command;
}

// The count runs down by one per request: two refusals, then the third request is answered with
// mask 5.
TEST(Faults, NackTheFirstN) {
    auto sim = StartSimulator({"--nack", "2", "--mask", "5"});
    TcpClient tcp(*sim->TcpPort(0));
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_NACK);
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_NACK);
    const auto a = tcp.Exchange(kStatus);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, CMD_TCP_FILE_STATUS);
    EXPECT_EQ(a->data, Le32(5));
    // Refused requests are recorded like the others, so three entries are expected, and the last
    // one names no fault.
    const auto r = Requests(*sim);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Faults(r[0]), std::vector<std::string>{"nack"});
    EXPECT_EQ(r[0]["answer"].AsString(), "CMD_TCP_NACK");
    EXPECT_TRUE(Faults(r[2]).empty());
}

TEST(Faults, NackedChunksAreNotStored) {
    auto sim = StartSimulator({"--nack", "1"});
    TcpClient tcp(*sim->TcpPort(0));
    // Chunk 1 of 1 is a whole file, so a single accepted frame is enough to make it show up in the
    // dump. Sending the same bytes twice leaves the nack as the one difference between the two
    // sends.
    const Bytes chunk = Frame(CMD_TCP_DFILE, Chunk(5, 1, 1, Hex("01")));
    EXPECT_EQ(AnswerCode(tcp, chunk), CMD_TCP_NACK);
    EXPECT_EQ(DumpOf(*sim)["files"].size(), 0u);
    EXPECT_EQ(AnswerCode(tcp, chunk), CMD_TCP_ACK_DFILE);
    EXPECT_EQ(DumpOf(*sim)["files"].size(), 1u);
}

TEST(Faults, SilentTheFirstN) {
    auto sim = StartSimulator({"--silent", "1"});
    TcpClient tcp(*sim->TcpPort(0));
    // Nothing may arrive for the whole of kQuietMs. The request was still received, as its entry
    // below shows, with a null answer.
    EXPECT_FALSE(tcp.Exchange(kStatus, kQuietMs));
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS);
    const auto r = Requests(*sim);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(Faults(r[0]), std::vector<std::string>{"silent"});
    EXPECT_TRUE(r[0]["answer"].IsNull());
}

TEST(Faults, SilentPollOverUdp) {
    // Naming the command ties the count to the poll, so that the first poll goes unanswered and
    // the second gets the scale's identity.
    auto sim = StartSimulator({"--silent", "1", "--fault-on", "CMD_UDP_POLL"});
    UdpClient udp(*sim->UdpPort(0));
    EXPECT_FALSE(udp.Exchange(Frame(CMD_UDP_POLL), kQuietMs));
    const auto a = udp.Exchange(Frame(CMD_UDP_POLL));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, CMD_UDP_RES_ID);
}

// A terminal that answers only the second CMD_WIS_SET_CONFIG.
TEST(Faults, ConfigurationConfirmedOnTheSecondSend) {
    auto sim = StartSimulator({"--silent", "1", "--fault-on", "CMD_WIS_SET_CONFIG"});
    UdpClient udp(*sim->UdpPort(0));
    // The same frame is sent both times, as a client that repeats its request would do. The first
    // send uses up the silent count, and the second is confirmed.
    const Bytes set = Frame(CMD_WIS_SET_CONFIG, Bytes(20, 0x5A));
    EXPECT_FALSE(udp.Exchange(set, kQuietMs));
    const auto a = udp.Exchange(set);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, CMD_WIS_RETCODE_OK);
}

TEST(Faults, CorruptCrc) {
    auto sim = StartSimulator({"--corrupt-crc", "1", "--mask", "1"});
    TcpClient tcp(*sim->TcpPort(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    // ReadFrame hands over the bytes as they came, without refusing a bad checksum, so the damaged
    // frame can be examined. Its 12 bytes are the 8 of a frame without data and 4 for the mask.
    Bytes bad = tcp.ReadFrame();
    ASSERT_EQ(bad.size(), 12u);
    EXPECT_FALSE(ParseOne(bad)) << "the CRC does not match";
    // Undoes the damage by flipping the lowest bit of the last byte. If the result equals a
    // correctly built frame, the length, the command and the data were left alone.
    bad.back() ^= 0x01;
    EXPECT_EQ(bad, Frame(CMD_TCP_FILE_STATUS, Le32(1))) << "one bit changed, nothing else";
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS);
    EXPECT_EQ(Faults(Requests(*sim)[0]), std::vector<std::string>{"corrupt-crc"});
}

// One receive brings the first piece only, as a scale's slow answer reaches the library's
// single read; the rest follows.
TEST(Faults, SplitWithAPause) {
    // Three pieces of a 12-byte answer are 4 bytes each. The pause of 300 ms keeps them in
    // separate receives; without one, TCP could join them and the first read would bring more than
    // 4 bytes.
    auto sim = StartSimulator({"--split", "1", "--split-pieces", "3", "--split-pause", "300"});
    TcpClient tcp(*sim->TcpPort(0));
    const Bytes answer = Frame(CMD_TCP_FILE_STATUS, Le32(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    const auto first = tcp.ReadOnce();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Bytes(answer.begin(), answer.begin() + 4));
    Bytes whole = *first;
    while (whole.size() < 12) {
        const auto more = tcp.ReadOnce();
        // Stops the test on a closed connection as well as on a wait that brought nothing;
        // otherwise the loop could go on without ever reaching 12 bytes.
        ASSERT_TRUE(more && !more->empty());
        whole.insert(whole.end(), more->begin(), more->end());
    }
    EXPECT_EQ(whole, answer);
    // The next answer comes whole.
    EXPECT_EQ(tcp.ReadOnce(kQuietMs), Bytes{});
    // The split count was 1, so this answer must arrive in one read.
    ASSERT_TRUE(tcp.Send(kStatus));
    EXPECT_EQ(tcp.ReadOnce(), answer);
}

// On a serial line the pieces build up into the frame.
TEST(Faults, SplitOnTheSerialLine) {
    if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals here";
    auto sim = StartSimulator({"--split", "all", "--split-pause", "100"});
    SerialClient serial(*sim->SerialPath(0));
    // No single read is checked here: the exchange gathers the pieces until they make up a frame,
    // so a split answer is received like any other.
    const auto a = serial.Exchange(Frame(CMD_UDP_POLL));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, CMD_UDP_RES_ID);
}

// Over UDP each piece is a datagram of its own.
TEST(Faults, SplitOverUdp) {
    auto sim = StartSimulator({"--split", "1", "--split-pause", "50"});
    UdpClient udp(*sim->UdpPort(0));
    ASSERT_TRUE(udp.Send(Frame(CMD_UDP_POLL)));
    const auto one = udp.Receive();
    const auto two = udp.Receive();
    ASSERT_TRUE(one && two);
    // The pieces together must be one answer, with nothing lost or repeated: 8 bytes of framing
    // and 26 of data.
    EXPECT_EQ(one->size() + two->size(), 8u + 26u);
    // A receiver that takes each datagram for a complete frame finds none in the first.
    EXPECT_FALSE(ParseOne(*one));
}

TEST(Faults, DelayTheAnswers) {
    auto sim = StartSimulator({"--delay", "800", "--delay-count", "1"});
    TcpClient tcp(*sim->TcpPort(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    // After 200 of the 800 ms the answer must still be held back. The read that follows then waits
    // for the real frame.
    EXPECT_EQ(tcp.ReadOnce(200), Bytes{}) << "not yet";
    EXPECT_TRUE(ParseOne(tcp.ReadFrame()));
    EXPECT_EQ(Faults(Requests(*sim)[0]), std::vector<std::string>{"delay"});
    // Only the first.
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS);
    // The delay count of 1 was used by the first request, so the second entry names no fault.
    EXPECT_TRUE(Faults(Requests(*sim)[1]).empty());
}

TEST(Faults, NoiseBeforeTheFrame) {
    auto sim = StartSimulator({"--noise", "1", "--noise-bytes", "0102"});
    TcpClient tcp(*sim->TcpPort(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    // The noise and the answer go out in one write, so this read holds 14 bytes: 01 02 and then
    // the 12 of the frame.
    const Bytes got = tcp.ReadFrame();
    EXPECT_EQ(got, Concat({Hex("0102"), Frame(CMD_TCP_FILE_STATUS, Le32(0))}));
    // ParseOne wants the bytes to be exactly one frame. The good frame behind the noise does not
    // help a client that checks a read as a whole.
    EXPECT_FALSE(ParseOne(got)) << "one read holding noise and a frame is no frame";
}

TEST(Faults, NoiseOnTheSerialLineIsDroppedByTheFrameCheck) {
    if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals here";
    auto sim = StartSimulator({"--noise", "1"});
    SerialClient serial(*sim->SerialPath(0));
    // The same kind of noise that spoils a single TCP read is skipped here, because the serial
    // exchange looks for a frame within what it has received.
    const auto a = serial.Exchange(Frame(CMD_TCP_GET_STATUS));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, CMD_TCP_FILE_STATUS);
}

TEST(Faults, StrayFrameBeforeTheAnswer) {
    auto sim = StartSimulator({"--stray", "1", "--mask", "9"});
    TcpClient tcp(*sim->TcpPort(0));
    const Bytes chunk = Frame(CMD_TCP_DFILE, Chunk(5, 1, 1, Hex("01")));
    ASSERT_TRUE(tcp.Send(chunk));
    // The stray frame is well formed and carries the real mask, 9, but it answers a question
    // nobody asked. A client that accepts the first valid frame would take it for the chunk's
    // answer, so it has to compare the command too.
    EXPECT_EQ(tcp.ReadFrame(), Frame(CMD_TCP_FILE_STATUS, Le32(9)));
    EXPECT_EQ(ParseOne(tcp.ReadFrame()).value_or(Parsed{}).command, CMD_TCP_ACK_DFILE);
    EXPECT_EQ(Faults(Requests(*sim)[0]), std::vector<std::string>{"stray"});
}

// A 2049-byte file whose second chunk is refused.
TEST(Faults, BadChunk) {
    auto sim = StartSimulator({"--bad-chunk", "2"});
    TcpClient tcp(*sim->TcpPort(0));
    // 2049 bytes make chunks of 1024, 1024 and 1, so the file has three. The first passes because
    // the fault is tied to chunk number 2.
    EXPECT_EQ(AnswerCode(tcp, Frame(CMD_TCP_DFILE, Chunk(7, 3, 1, Bytes(1024, 1)))),
              CMD_TCP_ACK_DFILE);
    const auto bad = tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(7, 3, 2, Bytes(1024, 2))));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->command, CMD_TCP_BAD_DFILE);
    // The refusal says which chunk is meant: 07 is the file, 0300 the three chunks in all and 0200
    // chunk 2, low byte first.
    EXPECT_EQ(bad->data, Hex("0703000200"));
    EXPECT_EQ(AnswerCode(tcp, Frame(CMD_TCP_DFILE, Chunk(7, 3, 2, Bytes(1024, 2)))),
              CMD_TCP_BAD_DFILE)
        << "every time";
    // The file is not stored while chunks are missing. What has arrived is kept as a transfer, and
    // the refused chunk is absent from it.
    const auto dump = DumpOf(*sim);
    EXPECT_EQ(dump["files"].size(), 0u);
    EXPECT_EQ(tooljson::Serialize(dump["transfers"][0]["chunks"]), "[1]");
    EXPECT_EQ(Faults(dump["requests"][1]), std::vector<std::string>{"bad-chunk"});
}

TEST(Faults, BadDfileTheNth) {
    // Unlike the fault by chunk number, this one counts the chunk frames as they come and refuses
    // just the second of them; the third passes again.
    auto sim = StartSimulator({"--bad-dfile", "2"});
    TcpClient tcp(*sim->TcpPort(0));
    std::vector<uint8_t> answers;
    for (uint32_t key = 1; key <= 3; ++key) {
        // Each frame is a complete file 101 with one record, a four-byte key and two more bytes. A
        // missing answer is noted as 0, so the list keeps three entries and shows which request
        // failed.
        answers.push_back(
            AnswerCode(tcp, Frame(CMD_TCP_DFILE, Chunk(101, 1, 1, Concat({Le32(key), Le16(0)}))))
                .value_or(0));
    }
    EXPECT_EQ(answers,
              (std::vector<uint8_t>{CMD_TCP_ACK_DFILE, CMD_TCP_BAD_DFILE, CMD_TCP_ACK_DFILE}));
    const auto plu = DumpOf(*sim)["plu"];
    // The refused frame must leave no record, so key 2 is missing between 1 and 3.
    ASSERT_EQ(plu.size(), 2u);
    EXPECT_EQ(plu[0]["key"].AsInt(), 1);
    EXPECT_EQ(plu[1]["key"].AsInt(), 3);
}

TEST(Faults, CloseAfterKFrames) {
    auto sim = StartSimulator({"--close-after", "2"});
    {
        // The block ends this client's life before the next one connects.
        TcpClient tcp(*sim->TcpPort(0));
        EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS);
        EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS) << "the second is answered";
        // The connection goes down after the second answer has been sent, not in place of it; a
        // client gets both answers and then the end.
        EXPECT_TRUE(tcp.ClosedWithin(kAnswerMs));
    }
    // A new connection is served again.
    TcpClient again(*sim->TcpPort(0));
    EXPECT_EQ(AnswerCode(again, kStatus), CMD_TCP_FILE_STATUS);
    // The list covers the scale and not one connection: two requests from the first client and one
    // from the second.
    const auto r = Requests(*sim);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Faults(r[1]), std::vector<std::string>{"close-after"});
    EXPECT_EQ(DumpOf(*sim)["connections"].AsInt(), 2);
}

TEST(Faults, CloseWithReset) {
    auto sim = StartSimulator({"--close-after", "1", "--close-reset"});
    TcpClient tcp(*sim->TcpPort(0));
    // The answer must still get through although the connection is then dropped with a reset and
    // not closed in order.
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS);
    EXPECT_TRUE(tcp.ClosedWithin(kAnswerMs));
}

TEST(Faults, FaultOnlyOnTheNamedCommands) {
    auto sim = StartSimulator({"--nack", "1", "--fault-on", "CMD_TCP_DFILE"});
    TcpClient tcp(*sim->TcpPort(0));
    // A command that is not named passes untouched and does not use up the count, so the single
    // nack is still there for the chunk that follows.
    EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS);
    EXPECT_EQ(AnswerCode(tcp, Frame(CMD_TCP_DFILE, Chunk(5, 1, 1, Hex("01")))), CMD_TCP_NACK);
    EXPECT_EQ(AnswerCode(tcp, Frame(CMD_TCP_DFILE, Chunk(5, 1, 1, Hex("01")))), CMD_TCP_ACK_DFILE);
}

TEST(Faults, FaultOnlyOnTheNamedWay) {
    auto sim = StartSimulator({"--silent", "all", "--fault-via", "udp"});
    TcpClient tcp(*sim->TcpPort(0));
    UdpClient udp(*sim->UdpPort(0));
    EXPECT_FALSE(udp.Exchange(Frame(CMD_UDP_POLL), kQuietMs));
    // The same command goes both ways, so the way it came is all that decides: over TCP it is
    // answered while UDP stays silent.
    EXPECT_EQ(AnswerCode(tcp, Frame(CMD_UDP_POLL)), CMD_UDP_RES_ID);
    EXPECT_FALSE(udp.Exchange(Frame(CMD_UDP_POLL), kQuietMs)) << "all: never runs out";
}

TEST(Faults, CountsLeftAreInTheDump) {
    auto sim = StartSimulator({"--nack", "3", "--silent", "all"});
    // No request has been sent yet, so the counts are still full. A fault without an end shows as
    // the word "all" where the others have a number.
    const auto left = DumpOf(*sim)["faults_left"];
    EXPECT_EQ(left["nack"].AsInt(), 3);
    EXPECT_EQ(left["silent"].AsString(), "all");
}

// The answer-shape faults over TCP: what the client reads for one CMD_TCP_GET_STATUS, and that
// the next answer comes plain (each fault counts 1).
TEST(Faults, AnswerShapes) {
    const Bytes answer = Frame(CMD_TCP_FILE_STATUS, Le32(3));
    // Writes another length into bytes 3 and 4 of the answer, low byte first, and leaves the
    // checksum as it was. The true length is 5, the command and four bytes of data.
    auto withLength = [&](uint16_t length) {
        Bytes b = answer;
        b[3] = static_cast<uint8_t>(length & 0xFF);
        b[4] = static_cast<uint8_t>(length >> 8);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes read;  // all that came within a short while
        const char* fault;
    };
    // The plain lie adds 8, so 5 becomes 13; with -2 it becomes 3. The longer false signature
    // f855ce4000 is worse than noise: it claims 64 bytes (0x40), so a reader that believes it
    // waits for data that does not come.
    const Case cases[] = {
        {"a length claiming more", {"--lie-length", "1"}, withLength(5 + 8), "lie-length"},
        {"a length claiming fewer",
         {"--lie-length", "1", "--lie-by", "-2"},
         withLength(3),
         "lie-length"},
        {"twice in one write", {"--twice", "1"}, Concat({answer, answer}), "twice"},
        {"twice apart", {"--twice", "1", "--twice-pause", "5"}, Concat({answer, answer}), "twice"},
        {"a false signature in front",
         {"--false-signature", "1"},
         Concat({Hex("f855"), answer}),
         "false-signature"},
        {"a false whole signature in front",
         {"--false-signature", "1", "--false-signature-bytes", "f855ce4000"},
         Concat({Hex("f855ce4000"), answer}),
         "false-signature"},
        {"byte by byte",
         {"--split", "1", "--split-pieces", "bytes", "--split-pause", "2"},
         answer,
         "split"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // The expected bytes above were built for mask 3, so every case gets it.
        args.insert(args.end(), {"--mask", "3"});
        auto sim = StartSimulator(args);
        TcpClient tcp(*sim->TcpPort(0));
        ASSERT_TRUE(tcp.Send(kStatus));
        Bytes got;
        const auto start = Clock::now();
        // Several shapes arrive in more than one receive, so reading goes on until the expected
        // number of bytes is there. The time limit and the break on an empty or failed read let a
        // short answer end in a failed comparison and not in an endless loop.
        while (got.size() < c.read.size() && MillisecondsSince(start) < kAnswerMs) {
            const auto more = tcp.ReadOnce();
            if (!more || more->empty()) break;
            got.insert(got.end(), more->begin(), more->end());
        }
        EXPECT_EQ(ToHex(got), ToHex(c.read));
        // Reading stopped at the expected size; this catches bytes that follow, such as a third
        // copy.
        EXPECT_EQ(tcp.ReadOnce(kQuietMs), Bytes{}) << "nothing more";
        EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS) << "the next one is plain";
        EXPECT_EQ(Faults(Requests(*sim)[0]), std::vector<std::string>{c.fault});
    }
}

// Byte by byte, each receive brings one byte.
TEST(Faults, ByteByByteComesInSingleBytes) {
    // The pause between the bytes matters: without it several could be waiting by the time of the
    // read, and the first receive would bring more than f8.
    auto sim = StartSimulator({"--split", "1", "--split-pieces", "bytes", "--split-pause", "30"});
    TcpClient tcp(*sim->TcpPort(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    const auto first = tcp.ReadOnce();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Hex("f8"));
}

// Twice apart: the second copy comes in a receive of its own, after the pause.
TEST(Faults, TwiceApartComesInTwoReceives) {
    auto sim = StartSimulator({"--twice", "1", "--twice-pause", "300"});
    TcpClient tcp(*sim->TcpPort(0));
    const Bytes answer = Frame(CMD_TCP_FILE_STATUS, Le32(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    // Each read must give exactly one copy; 300 ms apart, the two do not run together.
    EXPECT_EQ(tcp.ReadOnce(), answer);
    EXPECT_EQ(tcp.ReadOnce(), answer);
}

// A noise stream for a time: bytes without a signature, then the answer.
TEST(Faults, NoiseStreamForATimeThenTheAnswer) {
    auto sim = StartSimulator({"--noise-stream", "1", "--noise-stream-ms", "300"});
    TcpClient tcp(*sim->TcpPort(0));
    const Bytes answer = Frame(CMD_TCP_FILE_STATUS, Le32(0));
    ASSERT_TRUE(tcp.Send(kStatus));
    const auto start = Clock::now();
    // Only the count of the noise is kept: the stream may bring a lot of it.
    size_t noise = 0;
    Bytes rest;
    while (rest.size() < answer.size() && MillisecondsSince(start) < kAnswerMs) {
        const auto more = tcp.ReadOnce();
        ASSERT_TRUE(more && !more->empty()) << "the stream stopped before the answer";
        // Until the answer begins, everything before an F8 byte is counted as noise; a read
        // without one counts in full and leaves rest empty. This works because the noise holds no
        // F8. From the first F8 on, all bytes belong to the answer, even if it is cut across
        // reads.
        if (rest.empty()) {
            const auto at = std::find(more->begin(), more->end(), uint8_t{0xF8});
            noise += size_t(at - more->begin());
            rest.assign(at, more->end());
        } else {
            rest.insert(rest.end(), more->begin(), more->end());
        }
    }
    // The stream is set to 300 ms; the bound of 250 leaves room for timing differences. The noise
    // must also have amounted to more than 4096 bytes in that time.
    EXPECT_GE(MillisecondsSince(start), 250);
    EXPECT_GT(noise, 4096u);
    EXPECT_EQ(rest, answer) << "the answer follows the noise at once";
    EXPECT_EQ(Faults(Requests(*sim)[0]), std::vector<std::string>{"noise-stream"});
}

// Until closed: the stream goes on while the client reads, ends when it closes, and the
// simulator serves the next connection.
TEST(Faults, NoiseStreamUntilClosed) {
    // Without a duration the stream has no end of its own, so the client has to end it.
    auto sim = StartSimulator({"--noise-stream", "1", "--noise-bytes", "0102"});
    {
        TcpClient tcp(*sim->TcpPort(0));
        ASSERT_TRUE(tcp.Send(kStatus));
        size_t total = 0;
        const auto start = Clock::now();
        // For 600 ms each read must bring something. Leaving the block then closes the connection
        // in the middle of the stream.
        while (MillisecondsSince(start) < 600) {
            const auto more = tcp.ReadOnce(kQuietMs);
            ASSERT_TRUE(more && !more->empty()) << "the stream stopped";
            total += more->size();
        }
        EXPECT_GT(total, 10000u);
    }
    TcpClient again(*sim->TcpPort(0));
    // The count of 1 went to the first connection, so the new client gets a plain answer. It also
    // shows that the endless write did not hold the simulator up.
    EXPECT_EQ(AnswerCode(again, kStatus), CMD_TCP_FILE_STATUS);
}

// A connection closed (or reset) in the middle of an answer: half of it came, then the end.
TEST(Faults, CloseMidFrame) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        std::vector<std::string> args = {"--close-mid-frame", "2"};
        if (reset) args.push_back("--close-reset");
        auto sim = StartSimulator(args);
        TcpClient tcp(*sim->TcpPort(0));
        EXPECT_EQ(AnswerCode(tcp, kStatus), CMD_TCP_FILE_STATUS) << "the first is whole";
        ASSERT_TRUE(tcp.Send(kStatus));
        const auto half = tcp.ReadOnce();
        // After a reset, the system may throw away bytes that the client has not read yet, so a
        // missing half is accepted in that run alone. With an orderly close it must arrive, and
        // whenever it does arrive it must be the first 6 of the 12 bytes.
        if (!reset || half) {
            ASSERT_TRUE(half);
            const Bytes whole = Frame(CMD_TCP_FILE_STATUS, Le32(0));
            EXPECT_EQ(*half, Bytes(whole.begin(), whole.begin() + 6));
        }
        EXPECT_TRUE(tcp.ClosedWithin(kAnswerMs));
        EXPECT_EQ(Faults(Requests(*sim)[1]), std::vector<std::string>{"close-mid-frame"});
    }
}

}  // namespace
