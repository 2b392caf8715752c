// The scale's answers to each request, over each way in: TCP, UDP and the serial line, with
// real sockets on loopback and a real pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/unicode.h"
#include "sim_commands.h"
#include "sim_test_support.h"
#include "test_support.h"

using namespace scalesim::commands;

namespace {

using namespace simtest;
using scalesim::Via;

// Talks to scale 0 of a simulator by one way in.
class Link {
  public:
    // Opens the client for the chosen way; the other two pointers stay null. The port or path is
    // dereferenced unchecked, so that service has to be switched on, and for the serial line
    // Reachable() has to be true first.
    Link(scalesim::Simulator& sim, Via via) : via_(via) {
        switch (via) {
            case Via::Tcp:
                tcp_ = std::make_unique<TcpClient>(*sim.TcpPort(0));
                break;
            case Via::Udp:
                udp_ = std::make_unique<UdpClient>(*sim.UdpPort(0));
                break;
            case Via::Serial:
                serial_ = std::make_unique<SerialClient>(*sim.SerialPath(0));
                break;
        }
    }
    // Sends the request and waits up to `ms` for an answer. An empty result means that no valid
    // answer came, which is what the refusal cases over UDP expect.
    std::optional<Parsed> Exchange(const Bytes& request, uint32_t ms = kAnswerMs) {
        switch (via_) {
            case Via::Tcp:
                return tcp_->Exchange(request, ms);
            case Via::Udp:
                return udp_->Exchange(request, ms);
            case Via::Serial:
                return serial_->Exchange(request, ms);
        }
        // Not reached for the three ways above; it gives the function a result for other values of
        // the enum.
        return std::nullopt;
    }

  private:
    Via via_;
    std::unique_ptr<TcpClient> tcp_;
    std::unique_ptr<UdpClient> udp_;
    std::unique_ptr<SerialClient> serial_;
};

bool Reachable(Via via) {
    // TCP and UDP need nothing but loopback; the serial line needs a pseudo-terminal.
    return via != Via::Serial || platform::PseudoTerminal::Available();
}

// One request and the answer it should get from a simulator started with `args`. The test starts a
// new simulator for it, so a case cannot depend on what another one stored.
struct AnswerCase {
    const char* name;
    std::vector<std::string> args;
    Bytes request;
    uint8_t answer;        // expected command
    Bytes data;            // expected data
    bool refusal = false;  // a NACK on a line; no answer over UDP
};

// Exactly 20 bytes, the length that CMD_WIS_SET_CONFIG accepts; the "set_config_short" case sends
// 19 and is refused.
const Bytes kParams = Hex("0102030405060708090a0b0c0d0e0f1011121314");

std::vector<AnswerCase> AnswerCases() {
    const Bytes id = Hex("11223344556677889900aabbccddeeff0011223344556677889a");
    // Two full chunks of 1024 bytes and one byte more, so the last chunk holds a single byte.
    Bytes file(2049);
    // The same bytes as the simulator's "pattern" file. As 251 does not divide 1024, chunks start
    // at different points of the pattern: byte 0 is 0, byte 1024 is 20 and byte 2048 is 40. A
    // chunk cut from the wrong place therefore shows.
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i % 251);
    // Numbers in the data are little-endian, except the word of CMD_WIS_GET_WORD. A chunk is type
    // (1 byte), nums, cur and len (2 bytes each), then its bytes: 05 0300 0300 0100 is type 5,
    // chunk 3 of 3, 1 byte. Acknowledgements and refusals repeat type, nums and cur, with zeros
    // where the request was too short. A reset clears the given bits: 0xFF without 5 leaves 0xFA.
    // A one-byte mask is widened with zeros, so 0x0F0F without 1 leaves 0x0F0E.
    return {
        {"poll", {"--id", ToHex(id)}, Frame(CMD_UDP_POLL), CMD_UDP_RES_ID, id},
        {"poll_default_identity",
         {},
         Frame(CMD_UDP_POLL),
         CMD_UDP_RES_ID,
         scalesim::DefaultIdentity(0)},
        {"poll_long_identity",
         {"--id", std::string(64, 'e')},
         Frame(CMD_UDP_POLL),
         CMD_UDP_RES_ID,
         Bytes(32, 0xEE)},
        {"get_params",
         {"--params", ToHex(kParams)},
         Frame(CMD_WIS_GET_PARAMS),
         CMD_WIS_DATA,
         kParams},
        {"get_word_high_byte_first",
         {"--word", "0x0102"},
         Frame(CMD_WIS_GET_WORD),
         CMD_WIS_DATA,
         Hex("0102")},
        {"set_config", {}, Frame(CMD_WIS_SET_CONFIG, kParams), CMD_WIS_RETCODE_OK, {}},
        {"set_config_short", {}, Frame(CMD_WIS_SET_CONFIG, Bytes(19, 1)), CMD_TCP_NACK, {}, true},
        {"status",
         {"--mask", "0x12345678"},
         Frame(CMD_TCP_GET_STATUS),
         CMD_TCP_FILE_STATUS,
         Hex("78563412")},
        {"reset_answers_the_mask_left",
         {"--mask", "0xFF"},
         Frame(CMD_TCP_RESET_FILES, Le32(5)),
         CMD_TCP_ACK_RESET_FILES,
         Le32(0xFA)},
        {"reset_with_a_fixed_answer",
         {"--mask", "0xFF", "--reset-answer", "7"},
         Frame(CMD_TCP_RESET_FILES, Le32(1)),
         CMD_TCP_ACK_RESET_FILES,
         Le32(7)},
        {"reset_short_mask",
         {"--mask", "0x0F0F"},
         Frame(CMD_TCP_RESET_FILES, Hex("01")),
         CMD_TCP_ACK_RESET_FILES,
         Le32(0x0F0E)},
        {"dfile",
         {},
         Frame(CMD_TCP_DFILE, Chunk(5, 1, 1, Hex("616263"))),
         CMD_TCP_ACK_DFILE,
         Hex("0501000100")},
        {"dfile_plu",
         {},
         Frame(CMD_TCP_DFILE, Chunk(101, 1, 1, Hex("0700000000000000"))),
         CMD_TCP_ACK_DFILE,
         Hex("6501000100")},
        {"dfile_length_differs",
         {},
         Frame(CMD_TCP_DFILE, Concat({Hex("05010001000400"), Hex("616263")})),
         CMD_TCP_BAD_DFILE,
         Hex("0501000100")},
        {"dfile_cur_zero",
         {},
         Frame(CMD_TCP_DFILE, Chunk(5, 1, 0, Hex("61"))),
         CMD_TCP_BAD_DFILE,
         Hex("0501000000")},
        {"dfile_cur_above_nums",
         {},
         Frame(CMD_TCP_DFILE, Chunk(5, 2, 3, Hex("61"))),
         CMD_TCP_BAD_DFILE,
         Hex("0502000300")},
        {"dfile_short_header",
         {},
         Frame(CMD_TCP_DFILE, Hex("0501")),
         CMD_TCP_BAD_DFILE,
         Hex("0501000000")},
        {"ufile_last_chunk",
         {"--file", "5=pattern:2049"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 3)),
         CMD_TCP_UFILE,
         Concat({Hex("05030003000100"), {file[2048]}})},
        {"ufile_first_chunk",
         {"--file", "5=pattern:2049"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 1)),
         CMD_TCP_UFILE,
         Concat({Hex("05030001000004"), Bytes(file.begin(), file.begin() + 1024)})},
        {"ufile_chunk_size",
         {"--file", "5=pattern:2049", "--chunk-size", "2000"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 1)),
         CMD_TCP_UFILE,
         Concat({Hex("0502000100d007"), Bytes(file.begin(), file.begin() + 2000)})},
        {"ufile_no_file",
         {},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(9, 0, 1)),
         CMD_TCP_ERR_UFILE,
         Hex("0900000100")},
        {"ufile_no_chunk",
         {"--file", "5=hex:01"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 2)),
         CMD_TCP_ERR_UFILE,
         Hex("0500000200")},
        {"ufile_chunk_zero",
         {"--file", "5=hex:01"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 0)),
         CMD_TCP_ERR_UFILE,
         Hex("0500000000")},
        {"ufile_empty_file",
         {"--file", "5=hex:"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 1)),
         CMD_TCP_ERR_UFILE,
         Hex("0500000100")},
        {"ufile_short_request",
         {"--file", "5=hex:01"},
         Frame(CMD_TCP_REQ_UFILES, Hex("05")),
         CMD_TCP_ERR_UFILE,
         Hex("0500000000")},
        // Two head-only records, held out of key order, come back in key order.
        {"ufile_plu_table",
         {"--file", "101=hex:020000000000010000000000"},
         Frame(CMD_TCP_REQ_UFILES, ChunkRequest(101, 0, 1)),
         CMD_TCP_UFILE,
         Concat({Hex("65010001000c00"), Hex("010000000000020000000000")})},
        {"unknown_command", {}, Frame(0x77, Hex("01")), CMD_TCP_NACK, {}, true},
        {"answer_code_as_request", {}, Frame(CMD_TCP_ACK_DFILE, Bytes(5)), CMD_TCP_NACK, {}, true},
        {"bad_crc", {}, Hex("F855CE0100808001"), CMD_TCP_NACK, {}, true},
    };
}

// Pairs a case with a way in, so that the same table runs over each reachable one.
struct ViaCase {
    Via via;
    AnswerCase c;
};

class Answers : public ::testing::TestWithParam<ViaCase> {};

TEST_P(Answers, AsTheScaleGivesThem) {
    const auto& [via, c] = GetParam();
    std::vector<std::string> args = c.args;
    auto sim = StartSimulator(args);
    Link link(*sim, via);
    // TCP and the serial line answer a bad request with a NACK, while over UDP it gets no answer.
    // Silence can only be shown by waiting, so a quiet time is used here in place of the usual
    // answer time.
    if (c.refusal && via == Via::Udp) {
        EXPECT_FALSE(link.Exchange(c.request, kQuietMs)) << "UDP stays quiet";
        return;
    }
    const auto answer = link.Exchange(c.request);
    ASSERT_TRUE(answer) << "no valid answer";
    // Names and hex text are compared instead of raw values, so a failure prints something
    // readable.
    EXPECT_EQ(scalesim::CommandName(answer->command), scalesim::CommandName(c.answer));
    EXPECT_EQ(ToHex(answer->data), ToHex(c.data));
}

// The serial line only where the system has pseudo-terminals.
std::vector<ViaCase> AllCases() {
    // Unreachable ways are left out when the list is built, so their cases do not exist as tests
    // instead of being reported as skipped.
    std::vector<ViaCase> all;
    for (const Via via : {Via::Tcp, Via::Udp, Via::Serial}) {
        if (!Reachable(via)) continue;
        for (const auto& c : AnswerCases()) all.push_back({via, c});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryWay, Answers, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    // The way is part of the name because googletest needs unique names and a case name returns
    // for each way. The names may hold only letters, digits and underscores.
    return std::string(scalesim::ViaName(info.param.via)) + "_" + info.param.c.name;
});

// The configuration block round trip: what CMD_WIS_SET_CONFIG stores, CMD_WIS_GET_PARAMS gives.
TEST(Protocol, SetConfigThenGetParams) {
    auto sim = StartSimulator({});
    // Both requests go over UDP, and the dump is read as well: it shows the block in the
    // simulator's state and not just in the answer.
    UdpClient udp(*sim->UdpPort(0));
    const auto set = udp.Exchange(Frame(CMD_WIS_SET_CONFIG, kParams));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->command, CMD_WIS_RETCODE_OK);
    const auto get = udp.Exchange(Frame(CMD_WIS_GET_PARAMS));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->data, kParams);
    EXPECT_EQ(DumpOf(*sim)["params"].AsString(), ToHex(kParams));
}

// A file sent in chunks is held as received and comes back chunk by chunk.
TEST(Protocol, FileRoundTrip) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    Bytes file(2049);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 1);
    for (uint16_t k = 1; k <= 3; ++k) {
        // Chunk numbers start at 1. Chunk 3 starts at 2048, and its end is cut from 3072 to the
        // file size 2049, which leaves one byte.
        const size_t from = (k - 1) * 1024u;
        const Bytes part(file.begin() + long(from),
                         file.begin() + long(std::min<size_t>(from + 1024, file.size())));
        const auto ack = tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(7, 3, k, part)));
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->command, CMD_TCP_ACK_DFILE);
        const auto transfers = DumpOf(*sim)["transfers"];
        // The transfer is listed while chunks are missing and goes away with the third one, when
        // it becomes a file.
        EXPECT_EQ(transfers.size(), k < 3 ? 1u : 0u) << k;
    }
    const auto dump = DumpOf(*sim);
    ASSERT_EQ(dump["files"].size(), 1u);
    EXPECT_EQ(dump["files"][0]["type"].AsInt(), 7);
    EXPECT_EQ(dump["files"][0]["size"].AsInt(), 2049);
    // Tells a file that came over the protocol from one given on the command line.
    EXPECT_EQ(dump["files"][0]["origin"].AsString(), "received");
    EXPECT_EQ(dump["files"][0]["hex"].AsString(), ToHex(file));

    Bytes back;
    for (uint16_t k = 1; k <= 3; ++k) {
        const auto chunk = tcp.Exchange(Frame(CMD_TCP_REQ_UFILES, ChunkRequest(7, 0, k)));
        ASSERT_TRUE(chunk);
        ASSERT_EQ(chunk->command, CMD_TCP_UFILE);
        // Checked before the header is indexed and skipped below; a shorter answer would make
        // those iterators invalid.
        ASSERT_GE(chunk->data.size(), 7u);
        // Nums is put together from its low and high byte; the simulator has worked out 3 from the
        // file size, as the request carried 0.
        EXPECT_EQ(chunk->data[1] | (chunk->data[2] << 8), 3) << "Nums";
        // The 7 bytes of type, nums, cur and len are cut off, so `back` collects file bytes alone.
        back.insert(back.end(), chunk->data.begin() + 7, chunk->data.end());
    }
    EXPECT_EQ(back, file);
}

TEST(Protocol, IncompleteTransferIsListed) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    // Chunks 1 and 3 of 3 are sent and chunk 2 is left out. Both get an answer, yet no file may
    // appear.
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(9, 3, 1, Hex("01")))));
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(9, 3, 3, Hex("03")))));
    const auto dump = DumpOf(*sim);
    EXPECT_EQ(dump["files"].size(), 0u);
    ASSERT_EQ(dump["transfers"].size(), 1u);
    // Comparing the serialized text fixes the names and the order of the members too.
    EXPECT_EQ(tooljson::Serialize(dump["transfers"][0]), R"({"type":9,"nums":3,"chunks":[1,3]})");
    // Chunk 1 again starts the transfer anew.
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(9, 3, 1, Hex("01")))));
    EXPECT_EQ(tooljson::Serialize(DumpOf(*sim)["transfers"][0]["chunks"]), "[1]");
}

// Bytes of a PLU record whose key is `key` and whose name is `name`.
Bytes Plu(uint32_t key, const std::string& name) {
    // 4 bytes of key, 2 of size and 38 zeros for the other fixed fields put the name's length at
    // byte 44. The size leaves out the 6 bytes before it is complete, so the name "A2" gives 47 +
    // 2 = 49 in a record of 55 bytes.
    Bytes r = Concat({Le32(key), Le16(static_cast<uint16_t>(47 + name.size())), Bytes(38, 0)});
    r.push_back(static_cast<uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    // The end of the name, an empty sostav with its own end, and an empty message with its 0D.
    // Without the two zero lengths the record would not decode.
    r.insert(r.end(), {0x0D, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x0D});
    // The length before this byte is added: 54 for the name "A2".
    r.push_back(static_cast<uint8_t>(r.size()));
    return r;
}

TEST(Protocol, PluRecordsAreATableInKeyOrder) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    // Sent out of key order and with key 10 twice. Each record is a complete one-chunk file of
    // type 101, so the sends have to add to the table and not replace it.
    for (const auto& [key, name] : std::vector<std::pair<uint32_t, std::string>>{
             {30, "C"}, {10, "A"}, {20, "B"}, {10, "A2"}}) {
        const auto ack = tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(101, 1, 1, Plu(key, name))));
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->command, CMD_TCP_ACK_DFILE);
    }
    const auto plu = DumpOf(*sim)["plu"];
    // Four sends leave three entries, since the second record with key 10 takes the place of the
    // first.
    ASSERT_EQ(plu.size(), 3u);
    EXPECT_EQ(plu[0]["key"].AsInt(), 10);
    EXPECT_EQ(plu[0]["hex"].AsString(), ToHex(Plu(10, "A2"))) << "the later record replaced it";
    EXPECT_EQ(plu[0]["fields"]["name"].AsString(), "A2");
    EXPECT_EQ(plu[1]["key"].AsInt(), 20);
    EXPECT_EQ(plu[2]["key"].AsInt(), 30);
    EXPECT_EQ(plu[2]["size"].AsInt(), int64_t(Plu(30, "C").size()));
    EXPECT_EQ(DumpOf(*sim)["files"].size(), 0u) << "type 101 is the table, not a file";

    // Uploaded as one file, in key order.
    const auto up = tcp.Exchange(Frame(CMD_TCP_REQ_UFILES, ChunkRequest(101, 0, 1)));
    ASSERT_TRUE(up);
    // The three records are 55 + 54 + 54 = 163 bytes, so they fit into one chunk. The comparison
    // starts after its 7-byte header.
    EXPECT_EQ(Bytes(up->data.begin() + 7, up->data.end()),
              Concat({Plu(10, "A2"), Plu(20, "B"), Plu(30, "C")}));

    // Bit 0 of a reset empties the table.
    const auto reset = tcp.Exchange(Frame(CMD_TCP_RESET_FILES, Le32(1)));
    ASSERT_TRUE(reset);
    // The reset has been answered before the dump is taken, so the table has to be empty by now.
    EXPECT_EQ(DumpOf(*sim)["plu"].size(), 0u);
}

TEST(Protocol, ResetOfOtherBitsKeepsThePluTable) {
    // The table is filled from the command line here, which shows that a type 101 file given there
    // is cut into records as well.
    auto sim = StartSimulator({"--file", "101=hex:" + ToHex(Plu(1, "x"))});
    TcpClient tcp(*sim->TcpPort(0));
    ASSERT_EQ(DumpOf(*sim)["plu"].size(), 1u);
    // The mask 2 has bit 1 set and bit 0 clear.
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_RESET_FILES, Le32(2))));
    EXPECT_EQ(DumpOf(*sim)["plu"].size(), 1u);
}

TEST(Protocol, APluFileOfSeveralRecordsFillsTheTable) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    // Two records in one file, the higher key first; the splitter has to find the border and the
    // table has to sort them.
    const Bytes file = Concat({Plu(2, "b"), Plu(1, "a")});
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(101, 1, 1, file))));
    const auto plu = DumpOf(*sim)["plu"];
    ASSERT_EQ(plu.size(), 2u);
    EXPECT_EQ(plu[0]["hex"].AsString(), ToHex(Plu(1, "a")));
    // Bytes that are no record layout are kept whole under their first four bytes.
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(101, 1, 1, Hex("09000000ff")))));
    // Key 9 sorts behind 1 and 2, which makes it the third entry.
    const auto odd = DumpOf(*sim)["plu"][2];
    EXPECT_EQ(odd["key"].AsInt(), 9);
    EXPECT_EQ(odd["hex"].AsString(), "09000000ff");
    // Five bytes cannot be decoded, so the fields are null while the key and the raw bytes are
    // still shown.
    EXPECT_TRUE(odd["fields"].IsNull());
}

TEST(Protocol, RequestsAreLoggedWithTheirAnswers) {
    // Mask 3 appears below as the answer data 03000000.
    auto sim = StartSimulator({"--mask", "3"});
    TcpClient tcp(*sim->TcpPort(0));
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_GET_STATUS)));
    // The first of two chunks, which leaves the file incomplete and makes the upload request after
    // it fail.
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(5, 2, 1, Hex("aa")))));
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 1))));
    const auto r = Requests(*sim);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["seq"].AsInt(), 1);
    EXPECT_EQ(r[0]["via"].AsString(), "tcp");
    // Only the start is compared, because the client's port is chosen by the system and differs
    // between runs.
    EXPECT_EQ(r[0]["from"].AsString().rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(r[0]["kind"].AsString(), "frame");
    EXPECT_EQ(r[0]["command"].AsInt(), CMD_TCP_GET_STATUS);
    EXPECT_EQ(r[0]["name"].AsString(), "CMD_TCP_GET_STATUS");
    EXPECT_EQ(r[0]["data"].AsString(), "");
    EXPECT_EQ(r[0]["answer"].AsString(), "CMD_TCP_FILE_STATUS");
    EXPECT_EQ(r[0]["answer_data"].AsString(), "03000000");
    EXPECT_EQ(r[0]["faults"].size(), 0u);
    // A download header has a len member. The upload request below is logged without one, as its
    // data ends after cur.
    EXPECT_EQ(tooljson::Serialize(r[1]["header"]), R"({"type":5,"nums":2,"cur":1,"len":1})");
    EXPECT_EQ(r[1]["data"].AsString(), "05020001000100aa");
    EXPECT_EQ(tooljson::Serialize(r[2]["header"]), R"({"type":5,"nums":0,"cur":1})");
    EXPECT_EQ(r[2]["answer"].AsString(), "CMD_TCP_ERR_UFILE") << "the file is not complete";
    const auto dump = DumpOf(*sim);
    EXPECT_EQ(dump["counts"]["CMD_TCP_GET_STATUS"].AsInt(), 1);
    // Three requests went over one TCP connection, so connections are counted apart from requests.
    EXPECT_EQ(dump["connections"].AsInt(), 1);
}

TEST(Protocol, RequestLogKeepsItsLimit) {
    auto sim = StartSimulator({"--max-requests", "2"});
    UdpClient udp(*sim->UdpPort(0));
    // Four polls against a limit of 2: two entries are kept and two are counted as dropped. The
    // count by command goes on to 4, so it does not depend on the log.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(udp.Exchange(Frame(CMD_UDP_POLL)));
    const auto dump = DumpOf(*sim);
    EXPECT_EQ(dump["requests"].size(), 2u);
    EXPECT_EQ(dump["requests_dropped"].AsInt(), 2);
    EXPECT_EQ(dump["counts"]["CMD_UDP_POLL"].AsInt(), 4);
}

TEST(Protocol, StreamNoiseIsDroppedAndLogged) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    // The four bytes in front are no start of a frame. They have to be skipped without losing the
    // frame behind them in the same write.
    const auto answer = tcp.Exchange(Concat({Hex("00112233"), Frame(CMD_TCP_GET_STATUS)}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, CMD_TCP_FILE_STATUS);
    const auto r = Requests(*sim);
    // The noise gets an entry of its own, ahead of the frame, with a null answer because nothing
    // was sent back for it.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["kind"].AsString(), "noise");
    EXPECT_EQ(r[0]["raw"].AsString(), "00112233");
    EXPECT_TRUE(r[0]["answer"].IsNull());
}

TEST(Protocol, FramesAcrossAndWithinWrites) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    // Two frames in one write get two answers.
    ASSERT_TRUE(tcp.Send(Concat({Frame(CMD_TCP_GET_STATUS), Frame(CMD_UDP_POLL)})));
    // The answers have to come in the order of the requests; the different commands tell them
    // apart.
    EXPECT_EQ(ParseOne(tcp.ReadFrame()).value_or(Parsed{}).command, CMD_TCP_FILE_STATUS);
    EXPECT_EQ(ParseOne(tcp.ReadFrame()).value_or(Parsed{}).command, CMD_UDP_RES_ID);
    // One frame in three writes gets one answer.
    const Bytes f = Frame(CMD_TCP_GET_STATUS);
    // The first cut falls inside the three-byte signature, so the simulator has to keep even an
    // unfinished signature until more bytes arrive.
    ASSERT_TRUE(tcp.Send(Bytes(f.begin(), f.begin() + 2)));
    ASSERT_TRUE(tcp.Send(Bytes(f.begin() + 2, f.begin() + 5)));
    ASSERT_TRUE(tcp.Send(Bytes(f.begin() + 5, f.end())));
    EXPECT_EQ(ParseOne(tcp.ReadFrame()).value_or(Parsed{}).command, CMD_TCP_FILE_STATUS);
}

TEST(Protocol, AnIncompleteFrameIsDroppedAfterAQuietTime) {
    auto sim = StartSimulator({});
    TcpClient tcp(*sim->TcpPort(0));
    const Bytes f = Frame(CMD_TCP_RESET_FILES, Le32(1));
    // The first 6 bytes of a valid frame, so the signature is there but the end is missing.
    ASSERT_TRUE(tcp.Send(Bytes(f.begin(), f.begin() + 6)));
    // More than the 2 s after which the simulator gives up on the rest.
    const auto start = Clock::now();
    // The log stays empty until the simulator gives up on the rest. The loop polls for that
    // instead of sleeping a fixed time, and after 10 s the size check below reports the failure.
    while (Requests(*sim).empty() && MillisecondsSince(start) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto r = Requests(*sim);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["kind"].AsString(), "partial");
    EXPECT_EQ(r[0]["raw"].AsString(), ToHex(Bytes(f.begin(), f.begin() + 6)));
    // Sent on the same connection: had the six old bytes been kept, this frame would be taken for
    // their rest and get no proper answer.
    const auto answer = tcp.Exchange(Frame(CMD_TCP_GET_STATUS));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, CMD_TCP_FILE_STATUS);
}

TEST(Protocol, UdpPortIsTheTcpPortNumber) {
    auto sim = StartSimulator({"--scales", "3"});
    for (size_t n = 0; n < 3; ++n) {
        // Needed before the comparison, since two missing ports would also compare equal.
        ASSERT_TRUE(sim->TcpPort(n));
        EXPECT_EQ(sim->TcpPort(n), sim->UdpPort(n)) << n;
    }
}

TEST(Protocol, ServicesCanBeSwitchedOff) {
    // UDP is given as 0 and not as "off", so it still gets a port, although there is no TCP port
    // whose number it could share.
    auto sim = StartSimulator({"--tcp", "off", "--serial", "off", "--udp", "0"});
    EXPECT_FALSE(sim->TcpPort(0));
    EXPECT_FALSE(sim->SerialPath(0));
    ASSERT_TRUE(sim->UdpPort(0));
    UdpClient udp(*sim->UdpPort(0));
    EXPECT_TRUE(udp.Exchange(Frame(CMD_UDP_POLL)));
    const auto dump = DumpOf(*sim);
    // A service that is off is null in the dump, not port 0.
    EXPECT_TRUE(dump["tcp"].IsNull());
    EXPECT_TRUE(dump["serial"].IsNull());
}

TEST(Protocol, APortInUseFailsTheStart) {
    auto first = StartSimulator({"--serial", "off"});
    // Parsed and started by hand, because this start is expected to fail and its error text is
    // needed. `first` has to stay alive to hold the port.
    auto parsed = scalesim::ParseCommandLine(
        {"--tcp", std::to_string(*first->TcpPort(0)), "--serial", "off"});
    ASSERT_TRUE(parsed.ok);
    scalesim::Simulator second(parsed.options);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    // The message has to name the port, so that a user can see which one is taken.
    EXPECT_NE(error.find(std::to_string(*first->TcpPort(0))), std::string::npos) << error;
}

TEST(Protocol, OnlyLoopbackSendersAreAnswered) {
    auto sim = StartSimulator({});
    auto& scale = sim->scale(0);
    EXPECT_TRUE(scale.AnswersTo(platform::net::ParseIpv4("127.0.0.1")));
    // The whole 127.x.x.x range is loopback, not just 127.0.0.1.
    EXPECT_TRUE(scale.AnswersTo(platform::net::ParseIpv4("127.5.6.7")));
    // The rule is asked directly, since a test on loopback cannot send from such an address.
    EXPECT_FALSE(scale.AnswersTo(platform::net::ParseIpv4("10.0.0.1")));
    EXPECT_FALSE(scale.AnswersTo(platform::net::ParseIpv4("192.168.1.20")));
    auto any = StartSimulator({"--answer-any", "--serial", "off"});
    EXPECT_TRUE(any->scale(0).AnswersTo(platform::net::ParseIpv4("10.0.0.1")));
}

// Several scales in one process answer side by side, each from its own state.
TEST(Protocol, ScalesRunSideBySide) {
    auto sim = StartSimulator(
        {"--scale", "--mask", "1", "--scale", "--mask", "2", "--scale", "--mask", "3"});
    std::vector<std::thread> clients;
    // Atomic because three threads raise it.
    std::atomic<int> good{0};
    for (size_t n = 0; n < 3; ++n) {
        // `n` is captured by value, as the loop changes it while the threads run. The references
        // to `sim` and `good` hold because the threads are joined before either goes away.
        clients.emplace_back([&, n] {
            TcpClient tcp(*sim->TcpPort(n));
            for (int i = 0; i < 20; ++i) {
                const auto a = tcp.Exchange(Frame(CMD_TCP_GET_STATUS));
                // A wrong answer is left uncounted, so a mixed-up scale shows as a total below 3 *
                // 20 = 60.
                if (a && a->data == Le32(uint32_t(n + 1))) ++good;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, 60);
    // Shows that no request was logged by the wrong scale.
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(Requests(*sim, n).size(), 20u) << n;
}

TEST(Protocol, SerialFramesComeFromTheTerminalPath) {
    if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals here";
    auto sim = StartSimulator({});
    SerialClient serial(*sim->SerialPath(0));
    // The two bytes in front are logged as noise, which is why the poll is entry 1 and not entry
    // 0.
    ASSERT_TRUE(serial.Exchange(Concat({Hex("0d0a"), Frame(CMD_UDP_POLL)})));
    const auto r = Requests(*sim);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1]["via"].AsString(), "serial");
    EXPECT_EQ(r[1]["from"].AsString(), *sim->SerialPath(0));
    EXPECT_EQ(DumpOf(*sim)["serial"].AsString(), *sim->SerialPath(0));
}

// At 1200 baud a byte takes 1/120 s each way: the request's bytes and the answer's (a frame at
// least as long as the request, which has no data) cannot cross the line sooner.
TEST(Protocol, ABaudRatePacesTheSerialLine) {
    if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals here";
    constexpr double kBaud = 1200;
    auto sim = StartSimulator({"--baud", "1200"});
    SerialClient serial(*sim->SerialPath(0));
    const Bytes request = Frame(CMD_UDP_POLL);
    const auto start = Clock::now();
    ASSERT_TRUE(serial.Exchange(request));
    // A byte takes 10 bits on the line: start, 8 data and stop. The factor 2 stands for the way
    // there and back. A request of 8 bytes, for example, gives 2 * 8 * 10 / 1200 = 0.133 s.
    const double least = static_cast<double>(2 * request.size()) * 10.0 / kBaud;
    // A lower bound alone, since a busy machine may take longer. The 1 ms taken off allows for
    // rounding in the measured time.
    EXPECT_GE(static_cast<double>(MillisecondsSince(start)), least * 1000.0 - 1.0);
}

TEST(Protocol, SerialLinkPointsAtTheTerminal) {
    if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals here";
    testsupport::TempDir dir;
    const std::string link = platform::ToUtf8(dir.path()) + "ttyLBS";
    {
        // The inner block destroys the simulator before the check below, which is about what it
        // leaves behind.
        auto sim = StartSimulator({"--serial-link", link});
        SerialClient serial(link);
        ASSERT_TRUE(serial.opened());
        EXPECT_TRUE(serial.Exchange(Frame(CMD_UDP_POLL)));
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    // symlink_status does not follow the link. A plain exists() would follow it to the closed
    // terminal and could report a leftover link as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
        << "removed at the end";
}

}  // namespace

namespace {

// Random bytes, in random writes, over TCP and UDP: the simulator takes them for noise and
// broken frames, and goes on serving.
TEST(Protocol, GarbageDoesNotStopIt) {
    auto sim = StartSimulator({"--serial", "off"});
    // The fixed seed gives the same bytes and lengths in each run, so a failure can be repeated.
    std::mt19937 random(7);
    {
        // Both clients close at the end of this block, the TCP one quite possibly in the middle of
        // a broken frame.
        TcpClient tcp(*sim->TcpPort(0));
        UdpClient udp(*sim->UdpPort(0));
        for (int i = 0; i < 200; ++i) {
            // 1 to 300 bytes; the 1 keeps a write from being empty.
            Bytes junk(1 + random() % 300);
            for (auto& b : junk) b = static_cast<uint8_t>(random());
            // Now and then a signature, so that partial and broken frames come up too.
            if (i % 5 == 0) junk.insert(junk.begin(), {0xF8, 0x55, 0xCE});
            // The connection has to stay open through the garbage, or a later send would fail.
            ASSERT_TRUE(tcp.Send(junk));
            udp.Send(junk);
        }
    }
    // A new connection, so bytes left over from the junk cannot become part of this request.
    TcpClient fresh(*sim->TcpPort(0));
    const auto a = fresh.Exchange(Frame(CMD_TCP_GET_STATUS));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->command, CMD_TCP_FILE_STATUS);
    UdpClient udp(*sim->UdpPort(0));
    EXPECT_TRUE(udp.Exchange(Frame(CMD_UDP_POLL)));
}

}  // namespace
