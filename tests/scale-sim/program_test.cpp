// The scale-sim program itself, started as a child process as the tests of the library, the
// driver and the demo start it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "platform/unicode.h"
#include "sim_commands.h"
#include "sim_test_support.h"
#include "test_support.h"

using namespace scalesim::commands;

namespace {

using namespace simtest;
using tooljson::Parse;
using tooljson::Value;

std::string Program() {
    // The two parts are joined without a separator, so the directory has to end with one.
    return platform::ToUtf8(testsupport::BinDir()) + SCALE_SIM_PROGRAM;
}

// The simulator running as a program, its start-up lines read.
struct Running {
    ChildProcess child;
    std::vector<Value> scales;  // the "scale" lines

    // Reads "scale" lines into `scales` until the "ready" line, so a test that gets past here can
    // use the ports at once. A missing or unreadable line records a failure and returns early,
    // which leaves `scales` short. ASSERT macros cannot be used in a constructor, hence the
    // explicit returns.
    explicit Running(std::vector<std::string> args) {
        EXPECT_TRUE(child.Start(Program(), args));
        for (;;) {
            const auto line = child.ReadLine(20000);
            if (!line) {
                ADD_FAILURE() << "no ready line";
                return;
            }
            const auto v = Parse(*line);
            if (!v) {
                ADD_FAILURE() << "not JSON: " << *line;
                return;
            }
            if ((*v)["event"].AsString() == "ready") {
                // The count in the ready line has to match the lines read before it, so a lost
                // scale line is noticed.
                EXPECT_EQ((*v)["scales"].AsInt(), int64_t(scales.size()));
                return;
            }
            EXPECT_EQ((*v)["event"].AsString(), "scale");
            scales.push_back(*v);
        }
    }
    // at() throws for a scale that was not announced, so a failed start ends the test instead of
    // reading past the vector.
    uint16_t tcp(size_t n) const { return static_cast<uint16_t>(scales.at(n)["tcp"].AsInt()); }
    uint16_t udp(size_t n) const { return static_cast<uint16_t>(scales.at(n)["udp"].AsInt()); }

    // The next output line, as JSON.
    Value Next() {
        const auto line = child.ReadLine(20000);
        EXPECT_TRUE(line) << "no output line";
        // The failure is already recorded; an empty value lets the caller's own checks run on.
        if (!line) return {};
        auto v = Parse(*line);
        EXPECT_TRUE(v) << *line;
        return v.value_or(Value{});
    }
};

TEST(Program, HelpExplainsAndEnds) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(Program(), {"--help"}));
    // The output is read to its end before waiting, because a child with a full output pipe could
    // not finish.
    std::string text;
    while (auto line = child.ReadLine(20000)) text += *line + "\n";
    EXPECT_EQ(child.Wait(20000), 0);
    EXPECT_NE(text.find("Usage: scale-sim"), std::string::npos);
    EXPECT_NE(text.find("--fault-on"), std::string::npos);
    EXPECT_NE(text.find("Control:"), std::string::npos);
}

TEST(Program, ABadCommandLineEndsWithStatus2) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(Program(), {"--nack", "lots"}));
    // Checks that standard output, which carries JSON lines for the reader, stays empty on a usage
    // error.
    EXPECT_FALSE(child.ReadLine(20000)) << "nothing on standard output";
    EXPECT_EQ(child.Wait(20000), 2);
}

TEST(Program, AServiceThatCannotStartEndsWithStatus1) {
    Running first({"--serial", "off", "--exit-on-eof"});
    ASSERT_EQ(first.scales.size(), 1u);
    ChildProcess second;
    // Asks for the very port that `first` holds. `first` has to live until the end of the test, or
    // the port would be free again.
    ASSERT_TRUE(
        second.Start(Program(), {"--tcp", std::to_string(first.tcp(0)), "--serial", "off"}));
    EXPECT_FALSE(second.ReadLine(20000));
    EXPECT_EQ(second.Wait(20000), 1);
}

TEST(Program, ServesPrintsAndDumpsOnRequest) {
    // The mask is given once and holds for both scales: scale 1 answers 6 below.
    Running sim({"--scales", "2", "--exit-on-eof", "--mask", "6"});
    ASSERT_EQ(sim.scales.size(), 2u);
    EXPECT_NE(sim.tcp(0), sim.tcp(1));
    EXPECT_EQ(sim.tcp(0), sim.udp(0));
    if (platform::PseudoTerminal::Available()) {
        // rfind with position 0 is a test for "starts with".
        EXPECT_EQ(sim.scales[0]["serial"].AsString().rfind("/dev/", 0), 0u);
    }

    TcpClient tcp(sim.tcp(1));
    const auto a = tcp.Exchange(Frame(CMD_TCP_GET_STATUS));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data, Le32(6));

    ASSERT_TRUE(sim.child.WriteLine("dump"));
    const Value dump = sim.Next();
    EXPECT_EQ(dump["event"].AsString(), "dump");
    ASSERT_EQ(dump["scales"].size(), 2u);
    // Just scale 1 was asked, so an entry here would mean that the scales share a log.
    EXPECT_EQ(dump["scales"][0]["requests"].size(), 0u);
    ASSERT_EQ(dump["scales"][1]["requests"].size(), 1u);
    EXPECT_EQ(dump["scales"][1]["requests"][0]["name"].AsString(), "CMD_TCP_GET_STATUS");

    ASSERT_TRUE(sim.child.WriteLine("ping"));
    EXPECT_EQ(sim.Next()["event"].AsString(), "pong");
    ASSERT_TRUE(sim.child.WriteLine("set 1 nack 1"));
    EXPECT_EQ(sim.Next()["event"].AsString(), "ok");
    // The fault was set for scale 1 and hits the next request on the connection that is already
    // open.
    EXPECT_EQ(tcp.Exchange(Frame(CMD_TCP_GET_STATUS)).value_or(Parsed{}).command, CMD_TCP_NACK);

    // The end of its input ends it, with the final dump.
    sim.child.CloseInput();
    const Value last = sim.Next();
    EXPECT_EQ(last["event"].AsString(), "exit");
    // The refused request is logged too, which makes two.
    EXPECT_EQ(last["scales"][1]["requests"].size(), 2u);
    EXPECT_EQ(sim.child.Wait(20000), 0);
}

TEST(Program, QuitWritesTheDumpFile) {
    // Declared before the simulator, so the directory is removed after the program's handle is
    // gone.
    testsupport::TempDir dir;
    const std::string path = platform::ToUtf8(dir.path()) + "final.json";
    Running sim({"--dump-file", path, "--serial", "off"});
    UdpClient udp(sim.udp(0));
    // Gives the dump one request that the test can look for in the file.
    ASSERT_TRUE(udp.Exchange(Frame(CMD_UDP_POLL)));
    ASSERT_TRUE(sim.child.WriteLine("quit"));
    EXPECT_EQ(sim.Next()["event"].AsString(), "exit");
    EXPECT_EQ(sim.child.Wait(20000), 0);
    // Opened after the exit status has arrived, so the file is complete when it is read.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto dump = Parse(text);
    ASSERT_TRUE(dump) << text;
    EXPECT_EQ((*dump)["scales"][0]["requests"][0]["name"].AsString(), "CMD_UDP_POLL");
}

TEST(Program, EndsAfterItsTime) {
    // No command is sent and the input stays open, so the timer is what ends it.
    Running sim({"--exit-after", "300", "--serial", "off"});
    EXPECT_EQ(sim.Next()["event"].AsString(), "exit");
    EXPECT_EQ(sim.child.Wait(20000), 0);
}

TEST(Program, WithoutExitOnEofTheEndOfInputIsNoEnd) {
    Running sim({"--serial", "off"});
    sim.child.CloseInput();
    UdpClient udp(sim.udp(0));
    EXPECT_TRUE(udp.Exchange(Frame(CMD_UDP_POLL))) << "still serving";
    // The wait has to run out without an exit status.
    EXPECT_FALSE(sim.child.Wait(kQuietMs));
}

TEST(Program, TerminateEndsItInOrder) {
    Running sim({"--serial", "off"});
    // Where such a request cannot be made the test is skipped, not failed.
    if (!sim.child.Terminate()) GTEST_SKIP() << "no termination request on this system";
    EXPECT_EQ(sim.Next()["event"].AsString(), "exit");
    EXPECT_EQ(sim.child.Wait(20000), 0);
}

}  // namespace
