// The known answers of the scale protocol: the simulator's codec and the library's against the
// same frames and CRCs written out byte for byte, the simulator's command table against the
// codes, and the running simulator's answers, read off the wire, against the same frames.
#include "known_answers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <tuple>

#include "frame_io.h"
#include "platform_testing/pseudo_terminal.h"
#include "sim_commands.h"
#include "sim_crc.h"
#include "sim_frame.h"
#include "sim_test_support.h"

namespace {

using known::Bytes;
using known::Codec;
using known::Decoded;
using known::FrameNamed;

// The simulator's frame routines as a known::Codec.
Codec SimulatorCodec() {
    // The entries follow the field order that LibraryCodec() also fills: name, build, check,
    // firstFrame, crc. Both sides then look alike to the tests, which call only through these
    // fields.
    return {
        "simulator",
        [](uint8_t command, const Bytes& data) { return scalesim::MakeFrame(command, data); },
        [](const Bytes& bytes) -> std::optional<Decoded> {
            // The buffer is judged as one whole frame, so any refusal comes out as nullopt without
            // saying why. The frame is local to this call, which is why its data can be moved out
            // rather than copied.
            auto frame = scalesim::CheckFrameBytes(bytes);
            if (!frame) return std::nullopt;
            return Decoded{frame->command, std::move(frame->data)};
        },
        [](const Bytes& stream) -> Bytes {
            // The whole stream goes in at once, then units are taken until one is a frame; units
            // of other kinds are passed over. A unit with a bad CRC is returned too, so the result
            // tells where the first frame lies, not whether it is valid.
            scalesim::FrameReader reader;
            reader.Append(stream.data(), stream.size());
            while (auto unit = reader.Next()) {
                if (unit->kind == scalesim::UnitKind::Frame ||
                    unit->kind == scalesim::UnitKind::BadCrc) {
                    return unit->raw;
                }
            }
            // The reader ran out of units without meeting a frame. Empty bytes match no known
            // frame, so the comparison in the test fails.
            return {};
        },
        [](const Bytes& bytes) { return scalesim::FrameCrc(bytes.data(), bytes.size()); },
    };
}

std::vector<Codec> Codecs() {
    // A codec added here goes through every frame and CRC test below.
    return {SimulatorCodec(), known::LibraryCodec()};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <typename Vector>
std::string CaseName(const testing::TestParamInfo<std::tuple<Codec, Vector>>& info) {
    // Gives names such as "simulator_poll". GoogleTest wants them unique and made of letters,
    // digits and underscores, so codec names and vector names must keep to that too.
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class KnownFrames : public testing::TestWithParam<std::tuple<Codec, known::FrameVector>> {};

TEST_P(KnownFrames, AreBuiltAndReadByteForByte) {
    const auto& [codec, v] = GetParam();
    // Building and reading are each held to the written bytes instead of to each other: a mistake
    // made the same way in both would survive a round trip.
    EXPECT_EQ(codec.build(v.command, v.data), v.frame);
    EXPECT_EQ(codec.check(v.frame), (Decoded{v.command, v.data}));
    // Noise in front and the start of the next frame behind leave the frame itself.
    EXPECT_EQ(codec.firstFrame(Concat({{0x00, 0xA5, 0x5A}, v.frame, {0xF8, 0x55}})), v.frame);
}

TEST_P(KnownFrames, AreRefusedWithAnyBitChanged) {
    const auto& [codec, v] = GetParam();
    // Walks each bit of the frame, signature, length and CRC included. Bit 13, for example, is
    // byte 13 / 8 = 1 with mask 1 << 5 = 0x20. The copy is made anew each time, so exactly one bit
    // differs from the good frame.
    for (size_t bit = 0; bit < v.frame.size() * 8; ++bit) {
        Bytes changed = v.frame;
        changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(codec.check(changed)) << "bit " << bit;
    }
}

TEST_P(KnownFrames, AreRefusedShortOrWithMore) {
    const auto& [codec, v] = GetParam();
    // Unlike firstFrame, check must take the buffer as exactly one frame: a missing last byte, one
    // byte more, or a second good frame behind the first all make it refuse.
    EXPECT_FALSE(codec.check(Bytes(v.frame.begin(), v.frame.end() - 1)));
    EXPECT_FALSE(codec.check(Concat({v.frame, {0x00}})));
    EXPECT_FALSE(codec.check(Concat({v.frame, v.frame})));
}

// Combine pairs each codec with each frame, so a failure's name tells which codec broke on which
// frame.
INSTANTIATE_TEST_SUITE_P(Frames, KnownFrames,
                         testing::Combine(testing::ValuesIn(Codecs()),
                                          testing::ValuesIn(known::Frames())),
                         CaseName<known::FrameVector>);

class KnownCrcs : public testing::TestWithParam<std::tuple<Codec, known::CrcVector>> {};

TEST_P(KnownCrcs, Match) {
    const auto& [codec, v] = GetParam();
    EXPECT_EQ(codec.crc(v.bytes), v.crc);
}

INSTANTIATE_TEST_SUITE_P(Crcs, KnownCrcs,
                         testing::Combine(testing::ValuesIn(Codecs()),
                                          testing::ValuesIn(known::Crcs())),
                         CaseName<known::CrcVector>);

// Each of the simulator's named codes, by the name it goes by.
TEST(SimulatorCommands, HaveTheProtocolsCodesAndNames) {
    using namespace scalesim::commands;
    // The loop below compares by index, so this table, kNamedCommands and known::kCodes must list
    // the codes in the same order. A new code needs an entry at the same place in all three.
    const std::pair<const char*, uint8_t> constants[] = {
        {"CMD_UDP_POLL", CMD_UDP_POLL},
        {"CMD_UDP_RES_ID", CMD_UDP_RES_ID},
        {"CMD_WIS_GET_PARAMS", CMD_WIS_GET_PARAMS},
        {"CMD_WIS_GET_WORD", CMD_WIS_GET_WORD},
        {"CMD_WIS_SET_CONFIG", CMD_WIS_SET_CONFIG},
        {"CMD_WIS_RETCODE_OK", CMD_WIS_RETCODE_OK},
        {"CMD_WIS_DATA", CMD_WIS_DATA},
        {"CMD_TCP_FILE_STATUS", CMD_TCP_FILE_STATUS},
        {"CMD_TCP_ACK_RESET_FILES", CMD_TCP_ACK_RESET_FILES},
        {"CMD_TCP_ACK_DFILE", CMD_TCP_ACK_DFILE},
        {"CMD_TCP_BAD_DFILE", CMD_TCP_BAD_DFILE},
        {"CMD_TCP_UFILE", CMD_TCP_UFILE},
        {"CMD_TCP_ERR_UFILE", CMD_TCP_ERR_UFILE},
        {"CMD_TCP_GET_STATUS", CMD_TCP_GET_STATUS},
        {"CMD_TCP_RESET_FILES", CMD_TCP_RESET_FILES},
        {"CMD_TCP_DFILE", CMD_TCP_DFILE},
        {"CMD_TCP_REQ_UFILES", CMD_TCP_REQ_UFILES},
        {"CMD_TCP_NACK", CMD_TCP_NACK},
    };
    // These are ASSERTs because the loop indexes all three tables up to the size of kCodes; a
    // shorter table would be read past its end.
    ASSERT_EQ(std::size(constants), std::size(known::kCodes));
    ASSERT_EQ(std::size(kNamedCommands), std::size(known::kCodes));
    for (size_t i = 0; i < std::size(known::kCodes); ++i) {
        const auto& k = known::kCodes[i];
        EXPECT_STREQ(constants[i].first, k.name);
        EXPECT_EQ(constants[i].second, k.code) << k.name;
        EXPECT_STREQ(kNamedCommands[i].name, k.name);
        EXPECT_EQ(kNamedCommands[i].code, k.code) << k.name;
        // The lookups are checked in both directions, code to name and name to code.
        EXPECT_EQ(scalesim::CommandName(k.code), k.name);
        EXPECT_EQ(scalesim::ParseCommand(k.name), k.code) << k.name;
    }
}

// What the running simulator writes, as received, to a request written out byte for byte.
struct Exchange {
    // Becomes the test's name, so it must be unique among the exchanges.
    const char* name;
    scalesim::Via via;
    // Added after kScaleArgs, for this exchange only.
    std::vector<std::string> args;
    Bytes request;
    const char* answer;  // the name of a known frame
};

// These values end up in the simulator's answers, so they are tied to the known frames: changing
// one here means changing the frame that carries it. File 7 holds the three bytes 61 62 63, and
// the params are the twenty bytes 01 to 14 in hex.
const std::vector<std::string> kScaleArgs = {
    "--mask", "0x12345678",   "--reset-answer", "0x12345678",
    "--file", "7=hex:616263", "--params",       "0102030405060708090a0b0c0d0e0f1011121314",
    "--word", "0x0102"};

std::vector<Exchange> Exchanges() {
    using scalesim::Via;
    const auto f = [](const char* name) { return FrameNamed(name).frame; };
    // Some requests appear over two transports with the same expected answer, since the transport
    // must not alter the frame. The refused chunk sends the same bytes as the accepted one; only
    // --bad-chunk makes the answer differ.
    return {
        {"status", Via::Tcp, {}, f("status_request"), "file_status"},
        {"status_serial", Via::Serial, {}, f("status_request"), "file_status"},
        {"reset", Via::Tcp, {}, f("reset_all"), "reset_acknowledgement"},
        {"plu_chunk", Via::Tcp, {}, f("plu_chunk"), "plu_chunk_acknowledgement"},
        {"plu_chunk_serial", Via::Serial, {}, f("plu_chunk"), "plu_chunk_acknowledgement"},
        {"plu_chunk_refused", Via::Tcp, {"--bad-chunk", "1"}, f("plu_chunk"), "plu_chunk_refusal"},
        {"chunk", Via::Tcp, {}, f("chunk_request"), "chunk"},
        {"missing_chunk", Via::Tcp, {}, f("missing_chunk_request"), "missing_chunk"},
        {"poll", Via::Udp, {}, f("poll"), "discovery_answer"},
        {"params", Via::Udp, {}, f("params_request"), "params_answer"},
        {"params_tcp", Via::Tcp, {}, f("params_request"), "params_answer"},
        {"word", Via::Tcp, {}, f("word_request"), "word_answer"},
        {"set_config", Via::Udp, {}, f("set_config"), "set_config_confirmation"},
        {"set_config_serial", Via::Serial, {}, f("set_config"), "set_config_confirmation"},
        // A status request whose CRC is one off, and a frame of no known command: asked again.
        {"bad_crc", Via::Tcp, {}, {0xF8, 0x55, 0xCE, 0x01, 0x00, 0x80, 0x80, 0x01}, "nack"},
        {"unknown_command",
         Via::Serial,
         {},
         {0xF8, 0x55, 0xCE, 0x02, 0x00, 0x77, 0x01, 0x01, 0x77},
         "nack"},
    };
}

class KnownExchanges : public testing::TestWithParam<Exchange> {};

TEST_P(KnownExchanges, AnswerByteForByte) {
    const Exchange& e = GetParam();
    // Checked before the simulator starts, so a machine without pseudo-terminals reports a skip
    // and not a failure.
    if (e.via == scalesim::Via::Serial && !platform::PseudoTerminal::Available()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    // Each exchange gets a simulator of its own, so no state carries over from one to the next.
    // With no --scale among the arguments there is a single scale, hence index 0 below.
    std::vector<std::string> args = kScaleArgs;
    args.insert(args.end(), e.args.begin(), e.args.end());
    auto sim = simtest::StartSimulator(args);
    ASSERT_TRUE(sim);
    Bytes answer;
    switch (e.via) {
        case scalesim::Via::Tcp: {
            simtest::TcpClient client(*sim->TcpPort(0));
            ASSERT_TRUE(client.Send(e.request));
            answer = client.ReadFrame();
            break;
        }
        case scalesim::Via::Udp: {
            simtest::UdpClient client(*sim->UdpPort(0));
            ASSERT_TRUE(client.Send(e.request));
            // Nothing received becomes empty bytes, which then fail the comparison below and show
            // up there as a missing answer.
            answer = client.Receive().value_or(Bytes{});
            break;
        }
        case scalesim::Via::Serial: {
            simtest::SerialClient client(*sim->SerialPath(0));
            ASSERT_TRUE(client.Send(e.request));
            answer = client.ReadFrame();
            break;
        }
    }
    EXPECT_EQ(answer, FrameNamed(e.answer).frame) << e.answer;
}

INSTANTIATE_TEST_SUITE_P(Simulator, KnownExchanges, testing::ValuesIn(Exchanges()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
