// Cutting received bytes into frames, and planning the writes of an answer.
#include "frame_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "sim_commands.h"
#include "sim_test_support.h"

using namespace scalesim::commands;

namespace {

using scalesim::Bytes;
using scalesim::FrameReader;
using scalesim::UnitKind;
using simtest::Concat;
using simtest::Frame;
using simtest::Hex;

// The layout the expected bytes below rely on: the signature F8 55 CE, a length of two bytes with
// the low one first, the command, the data and two bytes of checksum. The length counts the
// command and the data, so it is 1 here and 5 for kReset, and a frame is 7 bytes longer than its
// length says.
const Bytes kStatus = Frame(CMD_TCP_GET_STATUS);                   // F8 55 CE 01 00 80 80 00
const Bytes kReset = Frame(CMD_TCP_RESET_FILES, Hex("FFFF0000"));  // 12 bytes
// Works on a copy and flips one bit of the last checksum byte. The signature and the length stay
// right, so the reader still finds the frame's end and fails it on the checksum alone.
Bytes BadCrc(Bytes frame) {
    frame.back() ^= 0x40;
    return frame;
}

struct Expected {
    UnitKind kind;
    Bytes raw;
};

struct ReaderCase {
    const char* name;
    std::vector<Bytes> writes;        // appended one after another
    std::vector<Expected> units;      // what Next gives, in order, after all writes
    std::optional<Expected> flushed;  // what Flush gives then
};

class FrameReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FrameReaderCases, GiveTheUnitsInOrder) {
    FrameReader reader;
    std::vector<Expected> got;
    for (const auto& w : GetParam().writes) {
        // Next is drained after each write, so a unit may appear as soon as its bytes are there.
        // Nothing may come early: in the byte-by-byte case the first seven writes give no unit.
        reader.Append(w.data(), w.size());
        while (auto u = reader.Next()) got.push_back({u->kind, u->raw});
    }
    // Has to be fatal, since the loop below indexes the expected units by the number received.
    ASSERT_EQ(got.size(), GetParam().units.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, GetParam().units[i].kind) << i;
        EXPECT_EQ(got[i].raw, GetParam().units[i].raw) << i;
    }
    // Flush hands over what Next held back because more bytes might have completed it. After that
    // the reader must be empty.
    const auto rest = reader.Flush();
    ASSERT_EQ(rest.has_value(), GetParam().flushed.has_value());
    if (rest) {
        EXPECT_EQ(rest->kind, GetParam().flushed->kind);
        EXPECT_EQ(rest->raw, GetParam().flushed->raw);
    }
    EXPECT_TRUE(reader.Empty());
}

// The first F8 55 in 0011F855 is followed by another F8 and not by CE, so all four bytes are
// noise. At the end of a stream the same two bytes could still become a signature: 0102 is given
// at once and F855 is held until Flush. Seven of the 12 bytes of kReset are held too, but come out
// as Partial because their signature is complete. A bad checksum uses up just its own frame, and
// the one behind it is still found.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReaderCases,
    ::testing::Values(
        ReaderCase{"one_frame", {kStatus}, {{UnitKind::Frame, kStatus}}, std::nullopt},
        ReaderCase{"two_frames_in_one_write",
                   {Concat({kStatus, kReset})},
                   {{UnitKind::Frame, kStatus}, {UnitKind::Frame, kReset}},
                   std::nullopt},
        ReaderCase{"frame_byte_by_byte",
                   {{0xF8}, {0x55}, {0xCE}, {0x01}, {0x00}, {0x80}, {0x80}, {0x00}},
                   {{UnitKind::Frame, kStatus}},
                   std::nullopt},
        ReaderCase{"noise_then_frame",
                   {Concat({Hex("0011F855"), kStatus})},
                   {{UnitKind::Noise, Hex("0011F855")}, {UnitKind::Frame, kStatus}},
                   std::nullopt},
        ReaderCase{"noise_alone_keeps_a_possible_signature_start",
                   {Hex("0102F855")},
                   {{UnitKind::Noise, Hex("0102")}},
                   Expected{UnitKind::Noise, Hex("F855")}},
        ReaderCase{"bad_crc", {BadCrc(kReset)}, {{UnitKind::BadCrc, BadCrc(kReset)}}, std::nullopt},
        ReaderCase{"bad_crc_then_good",
                   {Concat({BadCrc(kStatus), kReset})},
                   {{UnitKind::BadCrc, BadCrc(kStatus)}, {UnitKind::Frame, kReset}},
                   std::nullopt},
        ReaderCase{"incomplete_frame_is_held",
                   {Bytes(kReset.begin(), kReset.begin() + 7)},
                   {},
                   Expected{UnitKind::Partial, Bytes(kReset.begin(), kReset.begin() + 7)}},
        // A length of 0 or beyond the largest frame taken marks a false signature: noise.
        ReaderCase{"zero_length_signature_is_noise",
                   {Concat({Hex("F855CE0000"), kStatus})},
                   {{UnitKind::Noise, Hex("F855CE0000")}, {UnitKind::Frame, kStatus}},
                   std::nullopt},
        ReaderCase{"huge_length_signature_is_noise",
                   {Concat({Hex("F855CEFFFF"), kStatus})},
                   {{UnitKind::Noise, Hex("F855CEFFFF")}, {UnitKind::Frame, kStatus}},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, FrameCarriesCommandAndData) {
    FrameReader reader;
    reader.Append(kReset.data(), kReset.size());
    const auto u = reader.Next();
    ASSERT_TRUE(u);
    // The cases above compare whole raw bytes; this checks that the reader also separates the
    // command from the data, without length and checksum.
    EXPECT_EQ(u->command, CMD_TCP_RESET_FILES);
    EXPECT_EQ(u->data, Hex("FFFF0000"));
}

TEST(MakeFrame, IsTheProtocolsFrame) {
    EXPECT_EQ(scalesim::MakeFrame(CMD_TCP_GET_STATUS, {}), Hex("F855CE0100808000"));
    EXPECT_EQ(scalesim::MakeFrame(CMD_TCP_RESET_FILES, Hex("FFFF0000")),
              Hex("F855CE050081FFFF00006511"));
    // Data that is too large gives an empty result and no cut frame. The limit is not the length
    // field alone: 65528 bytes and the command make 65529, which two bytes could still hold.
    EXPECT_TRUE(scalesim::MakeFrame(0x45, Bytes(0xFFF8)).empty());
}

// A Piece is one write: the pause before it in milliseconds, then its bytes. The noise stream adds
// a third value, how long it lasts.
struct PlanCase {
    const char* name;
    scalesim::AnswerFaults faults;
    std::vector<scalesim::Piece> pieces;
};

// The cases store pointers to these two and not copies, so they have to live as long as the cases
// do; at namespace scope they do.
const Bytes kNoise = Hex("AA");
const Bytes kFalseSignature = Hex("F855");

// Starts from the default faults and lets the caller change the fields a case is about, so each
// case lists just its difference from a plain answer.
scalesim::AnswerFaults Faults(std::function<void(scalesim::AnswerFaults&)> set) {
    scalesim::AnswerFaults f;
    set(f);
    return f;
}

class AnswerPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(AnswerPlans, GiveTheWrites) {
    // A plan is plain data, so pauses and order are compared without a connection and without
    // waiting.
    EXPECT_EQ(scalesim::PlanAnswer(kReset, GetParam().faults), GetParam().pieces);
}

// The answer is always kReset, whose length is 5. Lying by 8 gives 0D and by -2 gives 03; by -9 it
// would be -4, which is held at 0. The checksum 6511 stays as it was in all three.
INSTANTIATE_TEST_SUITE_P(
    Faults, AnswerPlans,
    ::testing::Values(
        PlanCase{"plain", {}, {{0, kReset}}},
        PlanCase{"corrupt_crc",
                 Faults([](auto& f) { f.corruptCrc = true; }),
                 {{0, Hex("F855CE050081FFFF00006510")}}},
        PlanCase{
            "noise", Faults([](auto& f) { f.noise = &kNoise; }), {{0, Concat({kNoise, kReset})}}},
        PlanCase{"delay", Faults([](auto& f) { f.delayMs = 70; }), {{70, kReset}}},
        PlanCase{"split_in_three",
                 Faults([](auto& f) {
                     // Twelve bytes in three pieces are 4 each. The split pause stands before the
                     // second and the third piece; the first goes out at once.
                     f.splitPieces = 3;
                     f.splitPauseMs = 9;
                 }),
                 {{0, Hex("F855CE05")}, {9, Hex("0081FFFF")}, {9, Hex("00006511")}}},
        PlanCase{"stray_then_delayed_split_noisy_answer",
                 Faults([](auto& f) {
                     // Shows the order when faults combine. The delay of 3 comes before the first
                     // write, which is the stray frame, and the stray pause of 5 before the
                     // answer. The noise is put in front before the split, so 13 bytes are cut,
                     // and the last piece takes the odd one: 6 and 7.
                     f.strayFrame = Hex("0102");
                     f.strayPauseMs = 5;
                     f.delayMs = 3;
                     f.noise = &kNoise;
                     f.splitPieces = 2;
                     f.splitPauseMs = 7;
                 }),
                 {{3, Hex("0102")}, {5, Hex("AAF855CE0500")}, {7, Hex("81FFFF00006511")}}},
        PlanCase{"length_claiming_more",
                 Faults([](auto& f) { f.lieBy = 8; }),
                 {{0, Hex("F855CE0D0081FFFF00006511")}}},
        PlanCase{"length_claiming_fewer",
                 Faults([](auto& f) { f.lieBy = -2; }),
                 {{0, Hex("F855CE030081FFFF00006511")}}},
        PlanCase{"length_claiming_below_zero_claims_zero",
                 Faults([](auto& f) { f.lieBy = -9; }),
                 {{0, Hex("F855CE000081FFFF00006511")}}},
        PlanCase{"false_signature_right_before_the_frame",
                 Faults([](auto& f) {
                     // With both set, the noise comes first and the false signature touches the
                     // real one.
                     f.noise = &kNoise;
                     f.falseSignature = &kFalseSignature;
                 }),
                 {{0, Concat({kNoise, kFalseSignature, kReset})}}},
        PlanCase{"twice_in_one_write",
                 Faults([](auto& f) { f.twice = true; }),
                 {{0, Concat({kReset, kReset})}}},
        PlanCase{"twice_apart",
                 Faults([](auto& f) {
                     f.twice = true;
                     // The pause is what makes two writes: without it, as in the case above, both
                     // copies share one.
                     f.twicePauseMs = 5;
                 }),
                 {{0, kReset}, {5, kReset}}},
        PlanCase{"a_split_answer_twice_apart",
                 Faults([](auto& f) {
                     // The split applies to the first copy, 6 and 6 bytes with 4 ms between them.
                     // The second follows whole after its own pause of 6.
                     f.splitPieces = 2;
                     f.splitPauseMs = 4;
                     f.twice = true;
                     f.twicePauseMs = 6;
                 }),
                 {{0, Hex("F855CE050081")}, {4, Hex("FFFF00006511")}, {6, kReset}}},
        PlanCase{"byte_by_byte", Faults([](auto& f) {
                     // As a number of pieces, kAlways means one byte per piece, so the 12 bytes of
                     // kReset give 12 writes.
                     f.splitPieces = scalesim::kAlways;
                     f.splitPauseMs = 1;
                 }),
                 [] {
                     std::vector<scalesim::Piece> p;
                     for (size_t i = 0; i < kReset.size(); ++i) {
                         p.push_back({i == 0 ? 0u : 1u, Bytes{kReset[i]}});
                     }
                     return p;
                 }()},
        PlanCase{"noise_stream_after_the_delay",
                 Faults(
                     [](auto& f) {
                         // The delay comes before the stream, and the answer follows it without a
                         // pause. The single noise byte is repeated to fill a block of 1024, and
                         // the 250 ms go along as the third value.
                         f.delayMs = 3;
                         f.noiseStream = &kNoise;
                         f.noiseStreamMs = 250;
                     }),
                 {{3, Bytes(1024, 0xAA), 250}, {0, kReset}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// However a stream of frames and noise is cut into writes, the units give back every byte in
// order and every frame whole.
TEST(FrameReader, AnyCutOfAStreamGivesTheSameUnits) {
    // The fixed seed makes every run use the same streams, so a failure can be repeated by its
    // round number.
    std::mt19937 random(20241222);
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        std::vector<Bytes> frames;
        const int pieces = 1 + int(random() % 6);
        for (int p = 0; p < pieces; ++p) {
            // About half of the frames get 1 to 9 bytes of noise in front. Each piece ends with
            // its frame, so no stream ends in noise.
            if (random() % 2) {
                // Noise without the signature's first byte cannot be taken for a frame.
                Bytes noise(1 + random() % 9);
                for (auto& b : noise) b = static_cast<uint8_t>(random() % 0xF8);
                stream.insert(stream.end(), noise.begin(), noise.end());
            }
            Bytes data(random() % 40);
            // The data may hold any byte, even parts of a signature. The reader must go by the
            // length and not search inside a frame.
            for (auto& b : data) b = static_cast<uint8_t>(random());
            frames.push_back(Frame(static_cast<uint8_t>(random()), data));
            stream.insert(stream.end(), frames.back().begin(), frames.back().end());
        }
        FrameReader reader;
        Bytes again;
        std::vector<Bytes> found;
        for (size_t pos = 0; pos < stream.size();) {
            // Cuts of 1 to 12 bytes fall anywhere, inside a signature, a length or a checksum too;
            // the last is shortened to what is left.
            const size_t take = std::min<size_t>(1 + random() % 12, stream.size() - pos);
            reader.Append(stream.data() + pos, take);
            pos += take;
            while (auto u = reader.Next()) {
                again.insert(again.end(), u->raw.begin(), u->raw.end());
                if (u->kind == UnitKind::Frame) found.push_back(u->raw);
            }
        }
        // Flush is not called: the stream ends with a whole frame, so nothing may be held back.
        EXPECT_TRUE(reader.Empty()) << round;
        // The raw bytes are joined before they are compared, because how the noise is divided
        // among units may depend on the cuts. The frames, in contrast, must match one by one.
        EXPECT_EQ(again, stream) << round;
        EXPECT_EQ(found, frames) << round;
    }
}

}  // namespace
