// The command line: scale sections, every scale option, and the refusals.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim_commands.h"
#include "sim_test_support.h"

using namespace scalesim::commands;

namespace {

using scalesim::Options;
using scalesim::ParseCommandLine;
using scalesim::ScaleConfig;
using simtest::Hex;

// One command line that must parse, with the checks to run on what it produced. The checks are a
// function because each case looks at different fields.
struct Accepted {
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
};

class CommandLineAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(CommandLineAccepts, AndConfigures) {
    const auto r = ParseCommandLine(GetParam().args);
    // Stops here on a refusal and prints the parser's reason, as the options of a failed parse are
    // not worth checking.
    ASSERT_TRUE(r.ok) << r.error;
    GetParam().check(r.options);
}

// For cases that expect a single scale. The count is an EXPECT because ASSERT can't be used in a
// function that returns a value; at() then throws on an empty list instead of reading past it.
const ScaleConfig& Only(const Options& o) {
    EXPECT_EQ(o.scales.size(), 1u);
    return o.scales.at(0);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineAccepts,
    ::testing::Values(
        Accepted{{},
                 [](const Options& o) {
                     // An empty command line still gives one scale, with every setting at its
                     // default.
                     const auto& s = Only(o);
                     EXPECT_EQ(s.name, "scale0");
                     EXPECT_EQ(s.address, "127.0.0.1");
                     // The port is optional, and here it is present with the value 0. That differs
                     // from "--tcp off", which leaves it empty.
                     EXPECT_EQ(s.tcpPort, 0);
                     EXPECT_EQ(s.udpMode, scalesim::UdpMode::SameAsTcp);
                     EXPECT_EQ(s.serial, scalesim::SerialMode::Auto);
                     EXPECT_EQ(s.identity, scalesim::DefaultIdentity(0));
                     // Params not given are twenty zero bytes, the same length a shorter --params
                     // is filled up to.
                     EXPECT_EQ(s.params, scalesim::Bytes(20, 0));
                     EXPECT_FALSE(o.exitOnEof);
                 }},
        Accepted{{"--scales", "3", "--mask", "7"},
                 [](const Options& o) {
                     ASSERT_EQ(o.scales.size(), 3u);
                     // The shared mask reaches all three scales, while name and identity come from
                     // the scale's index, so the scales stay distinguishable without any options
                     // of their own.
                     for (size_t n = 0; n < 3; ++n) {
                         EXPECT_EQ(o.scales[n].mask, 7u);
                         EXPECT_EQ(o.scales[n].name, "scale" + std::to_string(n));
                         EXPECT_EQ(o.scales[n].identity, scalesim::DefaultIdentity(n));
                     }
                 }},
        // Options before the first --scale are every scale's; after it, that scale's own.
        Accepted{{"--mask", "1", "--scale", "--name", "a", "--scale", "--mask=0x10"},
                 [](const Options& o) {
                     // The first scale sets only its name and so keeps the shared mask 1. The
                     // second replaces that mask with 0x10, which must not reach back to the
                     // first, and takes its default name from its position, 1. The value may
                     // follow the option after "=" as well as in the next argument.
                     ASSERT_EQ(o.scales.size(), 2u);
                     EXPECT_EQ(o.scales[0].name, "a");
                     EXPECT_EQ(o.scales[0].mask, 1u);
                     EXPECT_EQ(o.scales[1].name, "scale1");
                     EXPECT_EQ(o.scales[1].mask, 0x10u);
                 }},
        Accepted{{"--tcp", "off", "--udp", "5000", "--serial", "off", "--address", "0.0.0.0",
                  "--answer-any"},
                 [](const Options& o) {
                     const auto& s = Only(o);
                     // "off" empties the optional port instead of storing a number.
                     EXPECT_FALSE(s.tcpPort);
                     // A number for --udp sets two fields: the mode becomes Port and udpPort holds
                     // the number. Without the mode the port alone would not tell this case from
                     // the default, SameAsTcp.
                     EXPECT_EQ(s.udpMode, scalesim::UdpMode::Port);
                     EXPECT_EQ(s.udpPort, 5000);
                     EXPECT_EQ(s.serial, scalesim::SerialMode::Off);
                     EXPECT_EQ(s.address, "0.0.0.0");
                     EXPECT_TRUE(s.answerAny);
                 }},
        Accepted{{"--tcp=6001", "--udp", "off"},
                 [](const Options& o) {
                     // TCP and UDP are set independently: turning UDP off leaves the TCP port as
                     // given.
                     EXPECT_EQ(Only(o).tcpPort, 6001);
                     EXPECT_EQ(Only(o).udpMode, scalesim::UdpMode::Off);
                 }},
        Accepted{{"--id", "01 02 03"},
                 [](const Options& o) {
                     // Spaces between the hex bytes are allowed, and a short identity is filled
                     // with zeros to 26 bytes. That is a minimum and not a fixed size: in the next
                     // case 60 digits give 30 bytes, and all 30 are kept.
                     scalesim::Bytes id(26, 0);
                     id[0] = 1, id[1] = 2, id[2] = 3;
                     EXPECT_EQ(Only(o).identity, id);
                 }},
        Accepted{{"--id", std::string(60, 'a')},
                 [](const Options& o) { EXPECT_EQ(Only(o).identity, scalesim::Bytes(30, 0xAA)); }},
        Accepted{{"--id-text", "LBS"},
                 [](const Options& o) {
                     // Text is filled up to 26 bytes in the same way: "LBS" takes bytes 0 to 2, so
                     // byte 3 is the first zero.
                     EXPECT_EQ(Only(o).identity.size(), 26u);
                     EXPECT_EQ(Only(o).identity[0], 'L');
                     EXPECT_EQ(Only(o).identity[3], 0);
                 }},
        Accepted{{"--params", "0102", "--word", "0x0102", "--reset-answer", "9"},
                 [](const Options& o) {
                     // Two bytes are given and the other eighteen stay zero. More than twenty are
                     // refused, as the 42 digits among the refusals show.
                     scalesim::Bytes p(20, 0);
                     p[0] = 1, p[1] = 2;
                     EXPECT_EQ(Only(o).params, p);
                     EXPECT_EQ(Only(o).word, 0x0102);
                     EXPECT_EQ(Only(o).resetAnswer, 9u);
                 }},
        Accepted{{"--file", "7=pattern:300", "--file", "8=hex:0a0b", "--file", "9=text:hi",
                  "--chunk-size", "100"},
                 [](const Options& o) {
                     // A repeated --file adds a file under its own number instead of replacing the
                     // one before.
                     const auto& f = Only(o).files;
                     ASSERT_EQ(f.size(), 3u);
                     ASSERT_EQ(f.at(7).size(), 300u);
                     EXPECT_EQ(f.at(7)[0], 0);
                     // An index past 251 is checked to see the pattern wrap: a plain low byte of
                     // the index would give 252 here, not 1.
                     EXPECT_EQ(f.at(7)[252], 1);  // 252 mod 251
                     // The prefix decides how the rest is read: "hex:" takes pairs of digits,
                     // while "text:" takes the characters themselves, so "hi" becomes 68 69.
                     EXPECT_EQ(f.at(8), Hex("0a0b"));
                     EXPECT_EQ(f.at(9), Hex("6869"));
                     EXPECT_EQ(Only(o).chunkSize, 100u);
                 }},
        Accepted{{"--nack",
                  "2",
                  "--silent",
                  "all",
                  "--corrupt-crc",
                  "1",
                  "--split",
                  "3",
                  "--split-pieces",
                  "4",
                  "--split-pause",
                  "10",
                  "--delay",
                  "20",
                  "--delay-count",
                  "5",
                  "--noise",
                  "1",
                  "--noise-bytes",
                  "aabb",
                  "--stray",
                  "1",
                  "--stray-code",
                  "CMD_TCP_ACK_DFILE",
                  "--stray-pause",
                  "30",
                  "--bad-chunk",
                  "2",
                  "--bad-dfile",
                  "3",
                  "--close-after",
                  "4",
                  "--close-reset",
                  "--fault-on",
                  "CMD_TCP_DFILE,0x80",
                  "--fault-via",
                  "tcp,serial"},
                 [](const Options& o) {
                     const auto& f = Only(o).faults;
                     EXPECT_EQ(f.nack, 2u);
                     // The word "all" is stored as kAlways in the same field that otherwise holds
                     // a count.
                     EXPECT_EQ(f.silent, scalesim::kAlways);
                     EXPECT_EQ(f.corruptCrc, 1u);
                     EXPECT_EQ(f.split, 3u);
                     EXPECT_EQ(f.splitPieces, 4u);
                     EXPECT_EQ(f.splitPauseMs, 10u);
                     EXPECT_EQ(f.delayMs, 20u);
                     EXPECT_EQ(f.delayCount, 5u);
                     EXPECT_EQ(f.noise, 1u);
                     EXPECT_EQ(f.noiseBytes, Hex("aabb"));
                     EXPECT_EQ(f.stray, 1u);
                     // A command may be given by name, which is turned into its code while
                     // parsing.
                     EXPECT_EQ(f.strayCode, CMD_TCP_ACK_DFILE);
                     EXPECT_EQ(f.strayPauseMs, 30u);
                     EXPECT_EQ(f.badChunk, 2u);
                     EXPECT_EQ(f.badDfile, 3u);
                     EXPECT_EQ(f.closeAfter, 4u);
                     // A flag without a value means on, even though another option follows it
                     // directly.
                     EXPECT_TRUE(f.closeReset);
                     // The list may mix names and numbers, separated by commas. It ends up as a
                     // set, so order and repeats don't matter.
                     EXPECT_EQ(f.onlyCommands, (std::set<uint8_t>{CMD_TCP_DFILE, 0x80}));
                     EXPECT_EQ(f.onlyVia, (std::set<scalesim::Via>{scalesim::Via::Tcp,
                                                                   scalesim::Via::Serial}));
                 }},
        Accepted{{"--lie-length",
                  "2",
                  "--lie-by",
                  "-3",
                  "--noise-stream",
                  "all",
                  "--noise-stream-ms",
                  "1500",
                  "--twice",
                  "1",
                  "--twice-pause",
                  "5",
                  "--false-signature",
                  "4",
                  "--false-signature-bytes",
                  "f855ce",
                  "--split-pieces",
                  "bytes",
                  "--close-mid-frame",
                  "2"},
                 [](const Options& o) {
                     const auto& f = Only(o).faults;
                     EXPECT_EQ(f.lieLength, 2u);
                     // The amount is signed. The "-3" must be taken as the value of --lie-by
                     // although it begins with a dash like an option.
                     EXPECT_EQ(f.lieBy, -3);
                     EXPECT_EQ(f.noiseStream, scalesim::kAlways);
                     EXPECT_EQ(f.noiseStreamMs, 1500u);
                     EXPECT_EQ(f.twice, 1u);
                     EXPECT_EQ(f.twicePauseMs, 5u);
                     EXPECT_EQ(f.falseSignature, 4u);
                     EXPECT_EQ(f.falseSignatureBytes, Hex("f855ce"));
                     // "bytes" is another word stored as kAlways, here in a field that otherwise
                     // holds the number of pieces.
                     EXPECT_EQ(f.splitPieces, scalesim::kAlways);
                     EXPECT_EQ(f.closeMidFrame, 2u);
                 }},
        // The defaults of the newer faults' settings, and the other spellings.
        Accepted{{"--lie-by", "+12", "--noise-stream-ms", "close"},
                 [](const Options& o) {
                     const auto& f = Only(o).faults;
                     // A leading plus is accepted and changes nothing: "+12" is 12.
                     EXPECT_EQ(f.lieBy, 12);
                     // The word "close" stands in place of a number of milliseconds and is stored
                     // as kAlways.
                     EXPECT_EQ(f.noiseStreamMs, scalesim::kAlways);
                     // This and the next field are not set on this command line, so what is read
                     // here are their defaults.
                     EXPECT_EQ(f.twicePauseMs, 0u);
                     EXPECT_EQ(f.falseSignatureBytes, Hex("f855"));
                 }},
        Accepted{{"--exit-on-eof", "--exit-after", "500", "--dump-file", "x.json", "--verbose",
                  "--max-requests", "3", "--help"},
                 [](const Options& o) {
                     // These settings belong to the whole program, so they are read from the
                     // options themselves and not from a scale.
                     EXPECT_TRUE(o.exitOnEof);
                     EXPECT_EQ(o.exitAfterMs, 500u);
                     EXPECT_EQ(o.dumpFile, "x.json");
                     EXPECT_TRUE(o.verbose);
                     EXPECT_EQ(o.maxRequests, 3u);
                     // --help does not end the parse or make it fail: it sets a flag beside the
                     // other options, and acting on it is left to the caller.
                     EXPECT_TRUE(o.help);
                 }}));

// One command line that must be refused. The text to look for is the option or the offending
// value, whichever the error is expected to name.
struct Refused {
    std::vector<std::string> args;
    const char* mentions;  // the error text names this
};

class CommandLineRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefuses, WithAReason) {
    const auto r = ParseCommandLine(GetParam().args);
    EXPECT_FALSE(r.ok);
    // Only this part of the message is fixed, so the rest of the wording can change without
    // breaking the test. On failure the whole message is printed.
    EXPECT_NE(r.error.find(GetParam().mentions), std::string::npos) << r.error;
}

// Several cases sit just past a limit: 65536 is one more than 16 bits hold, 0x1FFFFFFFF needs 33
// bits, and 42 digits are 21 bytes of params where 20 fit. Others are numbers that would have no
// effect, such as a lie of 0 or a split into 1 piece. --scales and --scale are refused together,
// being two ways of saying how many scales there are.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineRefuses,
    ::testing::Values(
        Refused{{"--bogus"}, "--bogus"}, Refused{{"stray"}, "stray"}, Refused{{"--tcp"}, "--tcp"},
        Refused{{"--tcp", "65536"}, "65536"}, Refused{{"--udp", "x"}, "--udp"},
        Refused{{"--serial", "maybe"}, "maybe"}, Refused{{"--mask", "0x1FFFFFFFF"}, "--mask"},
        Refused{{"--params", std::string(42, '0')}, "--params"}, Refused{{"--id", "0g"}, "--id"},
        Refused{{"--word", "65536"}, "--word"}, Refused{{"--file", "7"}, "--file"},
        Refused{{"--file", "300=hex:00"}, "--file"},
        Refused{{"--file", "7=/no/such/file"}, "/no/such/file"},
        Refused{{"--chunk-size", "0"}, "--chunk-size"}, Refused{{"--nack", "-1"}, "--nack"},
        Refused{{"--split-pieces", "1"}, "--split-pieces"},
        Refused{{"--noise-bytes", ""}, "--noise-bytes"},
        Refused{{"--stray-code", "CMD_NONE"}, "--stray-code"},
        Refused{{"--fault-on", "CMD_TCP_DFILE,nope"}, "--fault-on"},
        Refused{{"--fault-via", "usb"}, "--fault-via"},
        Refused{{"--address", "1.2.3"}, "--address"}, Refused{{"--scales", "0"}, "--scales"},
        Refused{{"--scales", "2", "--scale"}, "--scales"}, Refused{{"--scale=1"}, "--scale"},
        Refused{{"--close-reset=maybe"}, "--close-reset"}, Refused{{"--lie-by", "0"}, "--lie-by"},
        Refused{{"--lie-by", "-70000"}, "--lie-by"}, Refused{{"--lie-by", "x"}, "--lie-by"},
        Refused{{"--noise-stream-ms", "0"}, "--noise-stream-ms"},
        Refused{{"--noise-stream-ms", "never"}, "--noise-stream-ms"},
        Refused{{"--split-pieces", "byte"}, "--split-pieces"},
        Refused{{"--false-signature-bytes", "f8x"}, "--false-signature-bytes"},
        Refused{{"--twice", "some"}, "--twice"},
        Refused{{"--close-mid-frame", "-1"}, "--close-mid-frame"}));

TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = scalesim::HelpText();
    // The list is written out by hand, so an option added to the parser has to be added here to be
    // covered. The last entries are not options but the control commands and the event lines,
    // which the help must describe as well.
    for (const char* name : {"--scales",
                             "--scale",
                             "--exit-on-eof",
                             "--exit-after",
                             "--dump-file",
                             "--verbose",
                             "--max-requests",
                             "--name",
                             "--address",
                             "--answer-any",
                             "--tcp",
                             "--udp",
                             "--serial",
                             "--serial-link",
                             "--mask",
                             "--reset-answer",
                             "--id",
                             "--id-text",
                             "--params",
                             "--word",
                             "--file",
                             "--chunk-size",
                             "--nack",
                             "--silent",
                             "--corrupt-crc",
                             "--split",
                             "--split-pieces",
                             "--split-pause",
                             "--delay",
                             "--delay-count",
                             "--noise",
                             "--noise-bytes",
                             "--stray",
                             "--stray-code",
                             "--stray-pause",
                             "--bad-chunk",
                             "--bad-dfile",
                             "--close-after",
                             "--close-reset",
                             "--lie-length",
                             "--lie-by",
                             "--noise-stream",
                             "--noise-stream-ms",
                             "--twice",
                             "--twice-pause",
                             "--false-signature",
                             "--false-signature-bytes",
                             "--close-mid-frame",
                             "--fault-on",
                             "--fault-via",
                             "dump",
                             "set SCALE",
                             "clear",
                             "ping",
                             "quit",
                             "\"event\":\"scale\"",
                             "\"event\":\"ready\""}) {
        // An EXPECT, so that one run reports all the missing names and not just the first.
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

// ApplyScaleOption takes the option's name without dashes and returns an empty string on success,
// or the reason for refusing.
TEST(CommandLine, SetOptionLeavesTheScaleAsItWasOnFailure) {
    ScaleConfig c;
    EXPECT_EQ(scalesim::ApplyScaleOption(c, "nack", "3"), "");
    EXPECT_EQ(c.faults.nack, 3u);
    EXPECT_NE(scalesim::ApplyScaleOption(c, "nack", "x"), "");
    // The refused "x" must leave the 3 set before it, so a caller can report the error and carry
    // on with the scale unchanged.
    EXPECT_EQ(c.faults.nack, 3u);
    // nullopt stands for an option given without a value. A flag takes that as on, and "off" is
    // needed to clear it again.
    EXPECT_EQ(scalesim::ApplyScaleOption(c, "close-reset", std::nullopt), "");
    EXPECT_TRUE(c.faults.closeReset);
    EXPECT_EQ(scalesim::ApplyScaleOption(c, "close-reset", "off"), "");
    EXPECT_FALSE(c.faults.closeReset);
    // The mask is not a flag, so here a missing value is an error, as is a name that no option
    // has.
    EXPECT_NE(scalesim::ApplyScaleOption(c, "mask", std::nullopt), "");
    EXPECT_NE(scalesim::ApplyScaleOption(c, "nonesuch", "1"), "");
}

}  // namespace
