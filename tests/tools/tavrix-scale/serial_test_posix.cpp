// The commands over RS-232: the simulator's pseudo-terminal, registered as a COM port, named
// either by its COM name or by its device path.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/unicode.h"
#include "platform_testing/pseudo_terminal.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;

// The simulated scale can be reached over its pseudo-terminal alone, and the registry gives that
// terminal the name COM7. Members are destroyed in reverse order, so the simulator goes before the
// folder.
class ToolSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals";
        testsupport::ClearRegistry();
        // With TCP and UDP off, a command that succeeds must have gone over the serial line. The
        // file, parameters, word and mask given here are the values the tests below expect to read
        // back.
        sim = StartScale({"--serial", "on", "--tcp", "off", "--udp", "off", "--mask", "6", "--file",
                          "9=pattern:2100", "--params", "0A0B0C", "--word", "7", "--id-text",
                          "SERIAL SCALE"});
        // The path is dereferenced on the next line, so a simulator without a serial path has to
        // end the setup here.
        ASSERT_TRUE(sim->SerialPath(0));
        path = *sim->SerialPath(0);
        const std::u16string reg = dir.path() + u"serial.reg";
        // In SERIALCOMM the value's name is the device and its data is the COM name. This one
        // entry lets the tool go from COM7 to the pseudo-terminal and from the device path back to
        // COM7.
        testsupport::WriteFileBytes(reg,
                                    "Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n" +
                                        RegString(path) + "=\"COM7\"\r\n");
        testsupport::ApplyRegistryFixture(reg);
    }
    void TearDown() override { testsupport::ClearRegistry(); }

    testsupport::TempDir dir;
    std::unique_ptr<scalesim::Simulator> sim;
    std::string path;
};

TEST_F(ToolSerial, StatusByComNameAndByDevice) {
    struct Case {
        std::string serial;
        std::string description;
    };
    // A number after the colon replaces the default of 57600 baud. A COM name is reported in
    // capitals however it was typed, and a device path is reported with its COM name in front.
    const Case cases[] = {
        {"COM7", "COM7 at 57600 baud"},
        {"com7:9600", "COM7 at 9600 baud"},
        {path, "COM7 (" + path + ") at 57600 baud"},
        {path + ":115200", "COM7 (" + path + ") at 115200 baud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const Outcome o = RunTool(dir, {"status", "--serial", c.serial});
        EXPECT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(o.lines.size(), 3u) << o.out;
        // rfind with position 0 matches only at the start of the line, which leaves out the
        // measured time that follows and differs from run to run.
        EXPECT_EQ(o.lines[0].rfind("poll on " + c.description + ": answered in ", 0), 0u)
            << o.lines[0];
        EXPECT_NE(o.lines[0].find("\"SERIAL SCALE\""), std::string::npos) << o.lines[0];
        EXPECT_EQ(o.lines[1].rfind("serial " + c.description + ": connected in ", 0), 0u)
            << o.lines[1];
        EXPECT_EQ(o.lines[2].rfind("file mask: 0x0006", 0), 0u) << o.lines[2];
    }
    const auto requests = DumpOf(*sim)["requests"].Items();
    // Without this check an empty request list would let the loop below pass without testing
    // anything.
    ASSERT_FALSE(requests.empty());
    for (const Json& r : requests) EXPECT_EQ(r["via"].AsString(), "serial");
}

TEST_F(ToolSerial, FilesClearAndConfiguration) {
    const std::string fetched = PathIn(dir, "nine.bin");
    const Outcome get = RunTool(dir, {"get-file", "--serial", path, "9", fetched, "--json"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(testsupport::ReadFileBytes(platform::FromUtf8(fetched)), Pattern(2100));
    // At 2100 bytes the file does not fit one chunk, so the comparison above also covers joining
    // the chunks in order.
    EXPECT_EQ(Document(get)["result"]["chunks"].AsInt(), 3);

    const std::string local = PathIn(dir, "local.bin");
    testsupport::WriteFileBytes(platform::FromUtf8(local), std::string(1500, 'x'));
    EXPECT_EQ(RunTool(dir, {"send-file", "--serial", "COM7", "15", local}).status, 0);
    bool stored = false;
    const Json dump = DumpOf(*sim);
    // One entry of type 15 is enough; the scale also holds file 9 from the start, so the list is
    // not expected to have a single entry.
    for (const Json& f : dump["files"].Items()) stored |= f["type"].AsInt() == 15;
    EXPECT_TRUE(stored);

    const Outcome config = RunTool(dir, {"config", "get", "--serial", "COM7", "--json"});
    EXPECT_EQ(config.status, 0) << config.err;
    const Json c = Document(config)["result"];
    // The block is 40 hex digits, that is 20 bytes: the three bytes given to the simulator take 6
    // digits and the other 34 are zeros.
    EXPECT_EQ(c["params"].AsString(), "0A0B0C" + std::string(34, '0'));
    EXPECT_EQ(c["value"].AsInt(), 7);

    const Outcome clear = RunTool(dir, {"clear", "--serial", "COM7"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    // The expected mask lacks bit 0. Since 6 is binary 110, the expression gives 6 again, which
    // shows that bits 1 and 2 outlive the clear.
    EXPECT_EQ(DumpOf(*sim)["mask"].AsInt(), 6 & ~1);

    const std::string block = PathIn(dir, "block.hex");
    // Forty hex digits make the full block of 20 bytes, each 0xEE, so nothing of the earlier
    // parameters may remain.
    testsupport::WriteFileBytes(platform::FromUtf8(block), std::string(40, 'e'));
    EXPECT_EQ(RunTool(dir, {"config", "set", "--serial", "COM7", block}).status, 0);
    std::string params = DumpOf(*sim)["params"].AsString();
    // Lower case on both sides keeps the comparison independent of how the dump writes hex digits.
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : params) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(params, std::string(40, 'e'));

    const std::string goods = PathIn(dir, "goods.csv");
    testsupport::WriteFileBytes(platform::FromUtf8(goods),
                                "PLU,Name,Description,Code,Price,ShelfLife,IsWeightGoods\n"
                                "5,Five,,5,5,5,false\n6,Six,,6,6,6,true\n");
    const Outcome upload = RunTool(dir, {"upload", "--serial", path, goods});
    EXPECT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(DumpOf(*sim)["plu"].Items().size(), 2u);
}

TEST_F(ToolSerial, ADeviceThatIsNoPortOfThisMachine) {
    // This path has no entry in the registry's port list, and the error must repeat it as typed.
    const Outcome o = RunTool(dir, {"status", "--serial", "/dev/no-such-tty"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("/dev/no-such-tty: not a serial port of this machine"), std::string::npos)
        << o.err;
}

}  // namespace
