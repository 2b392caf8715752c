// The control commands, as standard input gives them to the simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/unicode.h"
#include "sim_commands.h"
#include "sim_test_support.h"
#include "test_support.h"

using namespace scalesim::commands;

namespace {

using namespace simtest;
using tooljson::Parse;

// Runs one command line through Execute and parses the JSON reply, so that the tests can look up
// its fields by name. An empty reply becomes a default Value, which the tests read as null. The
// parse check is not fatal: a reply that is no JSON fails the test and still returns that null
// Value. The quit flag is handed out only when the caller asks for it.
tooljson::Value Command(scalesim::Simulator& sim, const std::string& line, bool* quit = nullptr) {
    bool q = false;
    const std::string reply = sim.Execute(line, q);
    if (quit) *quit = q;
    if (reply.empty()) return {};
    std::string error;
    auto v = Parse(reply, &error);
    EXPECT_TRUE(v) << error << ": " << reply;
    return v.value_or(tooljson::Value{});
}

struct CommandCase {
    const char* line;
    const char* event;  // of the reply; null: no reply
    bool quits = false;
};

class ControlCommands : public ::testing::TestWithParam<CommandCase> {};

// A case with a null event expects silence, which Command turns into a null Value; blank lines,
// quit and exit are such cases. The quit flag is checked for every case, so an ordinary command
// that ended the simulator would fail here too.
TEST_P(ControlCommands, Reply) {
    // A new simulator for each case keeps one command's effect out of the next. With two scales
    // the valid numbers are 0 and 1, which is why "clear 1" succeeds while "clear 2" and "set 9
    // nack 1" are errors.
    auto sim = StartSimulator({"--scales", "2", "--serial", "off"});
    bool quit = false;
    const auto reply = Command(*sim, GetParam().line, &quit);
    if (GetParam().event) {
        EXPECT_EQ(reply["event"].AsString(), GetParam().event) << GetParam().line;
    } else {
        EXPECT_TRUE(reply.IsNull()) << GetParam().line;
    }
    EXPECT_EQ(quit, GetParam().quits) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ControlCommands,
    ::testing::Values(CommandCase{"", nullptr}, CommandCase{"   ", nullptr},
                      CommandCase{"ping", "pong"}, CommandCase{"dump", "dump"},
                      CommandCase{"dump /no/such/dir/x.json", "error"},
                      CommandCase{"dump a b", "error"}, CommandCase{"clear", "ok"},
                      CommandCase{"clear 1", "ok"}, CommandCase{"clear 2", "error"},
                      CommandCase{"set 0 nack 1", "ok"},
                      CommandCase{"set all mask 0x10 fault-on CMD_TCP_DFILE", "ok"},
                      CommandCase{"set 0 --delay=5 close-reset", "ok"},
                      CommandCase{"set 0 close-reset off", "ok"},
                      CommandCase{"set 0 nack", "error"}, CommandCase{"set 0 nack x", "error"},
                      CommandCase{"set 0 bogus 1", "error"}, CommandCase{"set 9 nack 1", "error"},
                      CommandCase{"set 0", "error"}, CommandCase{"set 0 tcp 5000", "error"},
                      CommandCase{"help", "ok"}, CommandCase{"frobnicate", "error"},
                      CommandCase{"quit", nullptr, true}, CommandCase{"exit", nullptr, true}));

TEST(Control, DumpHoldsEveryScale) {
    auto sim = StartSimulator({"--scales", "2", "--serial", "off"});
    const auto reply = Command(*sim, "dump");
    ASSERT_EQ(reply["scales"].size(), 2u);
    EXPECT_EQ(reply["scales"][1]["scale"].AsInt(), 1);
    // The dump must give the port the scale really listens on, so it is compared with what the
    // simulator itself reports.
    EXPECT_EQ(reply["scales"][1]["tcp"].AsInt(), *sim->TcpPort(1));
}

TEST(Control, DumpToAFile) {
    testsupport::TempDir dir;
    const std::string path = platform::ToUtf8(dir.path()) + "dump.json";
    auto sim = StartSimulator({"--serial", "off", "--mask", "4"});
    // With a path the reply is no longer the dump itself: it is an "ok" event naming the file, and
    // the dump has to be read back from there.
    const auto reply = Command(*sim, "dump " + path);
    EXPECT_EQ(reply["event"].AsString(), "ok");
    EXPECT_EQ(reply["file"].AsString(), path);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto dump = Parse(text);
    ASSERT_TRUE(dump) << text;
    EXPECT_EQ((*dump)["scales"][0]["mask"].AsInt(), 4);
    // The name with ".part" added must not exist once the command has replied, so a reader finds
    // just the finished file.
    EXPECT_FALSE(std::ifstream(path + ".part")) << "no temporary left behind";
}

TEST(Control, SetChangesTheRunningScale) {
    auto sim = StartSimulator({"--serial", "off"});
    // The client connects before the set, so the test shows the new values reaching a connection
    // that is already open.
    TcpClient tcp(*sim->TcpPort(0));
    // One line sets three options at once. The single nack is spent on the first status request,
    // and the second one gets the new mask, 9, as four bytes with the lowest first.
    ASSERT_EQ(Command(*sim, "set 0 mask 9 nack 1 fault-on CMD_TCP_GET_STATUS")["event"].AsString(),
              "ok");
    EXPECT_EQ(tcp.Exchange(Frame(CMD_TCP_GET_STATUS)).value_or(Parsed{}).command, CMD_TCP_NACK);
    const auto a = tcp.Exchange(Frame(CMD_TCP_GET_STATUS));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data, Le32(9));
    // A failed set changes nothing, not even the options before the bad one.
    EXPECT_EQ(Command(*sim, "set 0 mask 1 nack x")["event"].AsString(), "error");
    // "mask 1" is valid by itself and stands before the bad "nack x". Had it been applied on the
    // way, the answer would now be 1 and not 9.
    EXPECT_EQ(tcp.Exchange(Frame(CMD_TCP_GET_STATUS)).value_or(Parsed{}).data, Le32(9));
}

TEST(Control, SetIdentityAndFiles) {
    auto sim = StartSimulator({"--serial", "off"});
    UdpClient udp(*sim->UdpPort(0));
    ASSERT_EQ(Command(*sim, "set 0 id-text NEW file 5=hex:0a0b")["event"].AsString(), "ok");
    const auto id = udp.Exchange(Frame(CMD_UDP_POLL));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->data[0], 'N');
    // The new file is asked for over UDP. The answer reads 05, then 0100, 0100 and 0200 with the
    // low byte first: file 5, one chunk in all, chunk 1, two bytes of content, followed by 0a0b.
    const auto file = udp.Exchange(Frame(CMD_TCP_REQ_UFILES, ChunkRequest(5, 0, 1)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data, Hex("05010001000200"
                              "0a0b"));
}

TEST(Control, ClearRestoresTheConfiguredState) {
    auto sim = StartSimulator(
        {"--serial", "off", "--mask", "3", "--nack", "1", "--file", "101=hex:010000000000"});
    TcpClient tcp(*sim->TcpPort(0));
    // Spends the only configured nack, so that the last check can tell whether clear gave it back.
    EXPECT_EQ(tcp.Exchange(Frame(CMD_TCP_GET_STATUS)).value_or(Parsed{}).command, CMD_TCP_NACK);
    // From here three requests move the scale away from its configuration. The reset with bit 1
    // turns mask 3 into 2 and empties the record list that file 101 had filled; the chunk adds
    // file 9, and the last request changes the parameters.
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_RESET_FILES, Le32(1))));
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_TCP_DFILE, Chunk(9, 1, 1, Hex("01")))));
    ASSERT_TRUE(tcp.Exchange(Frame(CMD_WIS_SET_CONFIG, Bytes(20, 7))));
    auto dump = DumpOf(*sim);
    EXPECT_EQ(dump["mask"].AsInt(), 2);
    EXPECT_EQ(dump["plu"].size(), 0u);
    EXPECT_EQ(dump["files"].size(), 1u);

    ASSERT_EQ(Command(*sim, "clear")["event"].AsString(), "ok");
    dump = DumpOf(*sim);
    EXPECT_EQ(dump["mask"].AsInt(), 3);
    EXPECT_EQ(dump["plu"].size(), 1u);
    EXPECT_EQ(dump["files"].size(), 0u);
    EXPECT_EQ(dump["requests"].size(), 0u);
    // Forty hex digits are the 20 parameter bytes, which held 7 before the clear and are zero
    // again.
    EXPECT_EQ(dump["params"].AsString(), std::string(40, '0'));
    EXPECT_EQ(tcp.Exchange(Frame(CMD_TCP_GET_STATUS)).value_or(Parsed{}).command, CMD_TCP_NACK)
        << "the fault counts start again";
}

TEST(Control, StartupLinesNameEveryService) {
    // Each "--scale" opens a new scale and the options after it belong to that one: the first is
    // named "left", and the second alone has UDP off. Two scales and the closing "ready" line make
    // three lines.
    auto sim = StartSimulator({"--scale", "--name", "left", "--scale", "--udp", "off"});
    const auto lines = sim->StartupLines();
    ASSERT_EQ(lines.size(), 3u);
    const auto first = Parse(lines[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["event"].AsString(), "scale");
    EXPECT_EQ((*first)["scale"].AsInt(), 0);
    EXPECT_EQ((*first)["name"].AsString(), "left");
    EXPECT_EQ((*first)["address"].AsString(), "127.0.0.1");
    EXPECT_EQ((*first)["tcp"].AsInt(), *sim->TcpPort(0));
    // UDP is expected on the same port number as TCP, hence TcpPort on both lines.
    EXPECT_EQ((*first)["udp"].AsInt(), *sim->TcpPort(0));
    if (platform::PseudoTerminal::Available()) {
        EXPECT_EQ((*first)["serial"].AsString(), *sim->SerialPath(0));
    } else {
        EXPECT_TRUE((*first)["serial"].IsNull());
    }
    const auto second = Parse(lines[1]);
    ASSERT_TRUE(second);
    EXPECT_TRUE((*second)["udp"].IsNull());
    // Compared as text and not parsed, so the order of the keys and the absence of spaces are
    // fixed as well.
    EXPECT_EQ(lines[2], R"({"event":"ready","scales":2})");
}

}  // namespace
