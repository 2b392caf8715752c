// tavrix-scale run as a program against a simulated scale on loopback TCP and UDP: every
// command, its text and its JSON document, its exit status, and what reached the scale.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "platform/unicode.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a command that only reads may ask of a scale.
const std::set<std::string> kReadingRequests = {"CMD_UDP_POLL", "CMD_TCP_GET_STATUS",
                                                "CMD_TCP_REQ_UFILES", "CMD_WIS_GET_PARAMS",
                                                "CMD_WIS_GET_WORD"};

// No simulated scale is started here: these errors have to be found from the arguments alone.
// Status 2 sets them apart from a command that was understood and then failed, which gives 1.
// Standard output stays empty, so a script reading it gets nothing it could take for a result.
TEST(ToolArguments, BadArgumentsGiveAUsageLineAndStatus2) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* usage;  // the usage line's beginning
    };
    // Several values lie just outside their range: port 0, a mask of 33 bits where an address has
    // 32, and type 256 where a byte ends at 255. Port 70000 is above the highest, 65535. A bare
    // "config" has no usage line of its own and gets the general one.
    const Case cases[] = {
        {{}, "usage: tavrix-scale COMMAND", "usage: tavrix-scale COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'", "usage: tavrix-scale COMMAND"},
        {{"config"}, "'config' needs one of its sub-commands", "usage: tavrix-scale COMMAND"},
        {{"status"}, "HOST[:PORT] or --serial is missing", "usage: tavrix-scale status HOST"},
        {{"status", "127.0.0.1:0"}, "the port is not a number", "usage: tavrix-scale status"},
        {{"status", "127.0.0.1:x"}, "the port is not a number", "usage: tavrix-scale status"},
        {{"status", "127.0.0.1", "extra"},
         "unexpected argument 'extra'",
         "usage: tavrix-scale status"},
        {{"status", "127.0.0.1", "--timeout"}, "--timeout needs S", "usage: tavrix-scale status"},
        {{"status", "127.0.0.1", "--timeout", "soon"},
         "--timeout needs seconds",
         "usage: tavrix-scale status"},
        {{"status", "--serial", "COM1:fast"},
         "the baud rate is not a number",
         "usage: tavrix-scale status"},
        {{"clear", "127.0.0.1", "--bogus"}, "unknown option --bogus", "usage: tavrix-scale clear"},
        {{"find", "--serial", "COM1"}, "'find' does not take --serial", "usage: tavrix-scale find"},
        {{"find", "--subnet", "10.0.0.0"}, "--subnet needs ADDR/MASK", "usage: tavrix-scale find"},
        {{"find", "--subnet", "10.0.0.0/33"}, "the mask is neither", "usage: tavrix-scale find"},
        {{"find", "--port", "70000"}, "--port needs a number", "usage: tavrix-scale find"},
        {{"send-file", "127.0.0.1", "7"}, "too few arguments", "usage: tavrix-scale send-file"},
        {{"get-file", "127.0.0.1", "256", "x.bin"},
         "TYPE needs a file type",
         "usage: tavrix-scale get-file"},
        {{"config", "get", "127.0.0.1", "--json=yes"},
         "--json takes no value",
         "usage: tavrix-scale config get"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        // The joined arguments name the failing row in the test's output.
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = RunTool(dir, c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(Contains(o.err, c.message)) << o.err;
        EXPECT_TRUE(Contains(o.err, c.usage)) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

TEST(ToolArguments, EveryCommandHasHelp) {
    testsupport::TempDir dir;
    const Outcome general = RunTool(dir, {"--help"});
    EXPECT_EQ(general.status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"find"},     {"status"},        {"clear"},        {"send-file"},
        {"get-file"}, {"config", "get"}, {"config", "set"}};
    for (const auto& command : commands) {
        std::string name = command[0] + (command.size() > 1 ? " " + command[1] : "");
        SCOPED_TRACE(name);
        // The two blanks in front and the one behind make this match an entry of the command list,
        // not a passing mention of the name.
        EXPECT_TRUE(Contains(general.out, "  " + name + " ")) << general.out;
        std::vector<std::string> args = command;
        args.push_back("--help");
        const Outcome o = RunTool(dir, args);
        EXPECT_EQ(o.status, 0) << o.err;
        // Stops the test here when there is no output, because lines[0] below would read past the
        // end.
        ASSERT_FALSE(o.lines.empty());
        // A search from the back that starts at position 0 can match only there, so comparing with
        // 0 tests how the text begins. The tests below use the same form.
        EXPECT_EQ(o.lines[0].rfind("usage: tavrix-scale " + name, 0), 0u) << o.lines[0];
        EXPECT_TRUE(Contains(o.out, "--json")) << o.out;
        EXPECT_TRUE(Contains(o.out, "--log FILE")) << o.out;
    }
}

// Runs the same command as text and as JSON against one scale and compares both with the values it
// was started with. The mask 37 is 32 + 4 + 1, so the text shows 0x0025, while the JSON document
// carries the plain number 37.
TEST(ToolStatus, ReportsPresenceConnectionAndMask) {
    auto sim = StartScale({"--serial", "off", "--mask", "37", "--id-text", "SHOP SCALE 3"});
    const std::string host = HostOf(*sim);
    testsupport::TempDir dir;

    const Outcome text = RunTool(dir, {"status", host});
    EXPECT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.lines.size(), 3u) << text.out;
    // Only the beginnings are compared, as the times that follow differ from run to run.
    EXPECT_EQ(text.lines[0].rfind("presence (UDP " + host + "): answered in ", 0), 0u);
    EXPECT_TRUE(Contains(text.lines[0], "identity \"SHOP SCALE 3\"")) << text.lines[0];
    EXPECT_EQ(text.lines[1].rfind("TCP " + host + ": connected in ", 0), 0u) << text.lines[1];
    EXPECT_EQ(text.lines[2].rfind("file mask: 0x0025 (in ", 0), 0u) << text.lines[2];

    const Outcome json = RunTool(dir, {"status", host, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const Json doc = Document(json);
    EXPECT_EQ(doc["command"].AsString(), "status");
    EXPECT_TRUE(doc["ok"].AsBool());
    const Json& r = doc["result"];
    EXPECT_TRUE(r["presence"]["answered"].AsBool());
    EXPECT_EQ(r["presence"]["identity"].AsString(), "SHOP SCALE 3");
    // 52 hex digits are 26 bytes, more than the 12 characters of the identity text, so the hex
    // form carries more than the readable one.
    EXPECT_EQ(r["presence"]["identity_hex"].AsString().size(), 52u);
    EXPECT_TRUE(r["connection"]["connected"].AsBool());
    EXPECT_EQ(r["mask"].AsInt(), 37);
    // The times cannot be predicted, so only their being numbers is checked.
    EXPECT_TRUE(r["presence"]["ms"].IsNumber());
    EXPECT_TRUE(r["connection"]["ms"].IsNumber());

    // The list covers both runs above; a request outside the reading set would mean that asking
    // for the status can change the scale.
    for (const std::string& name : RequestNames(*sim)) {
        EXPECT_TRUE(kReadingRequests.count(name)) << name;
    }
}

TEST(ToolStatus, PresenceWithoutATcpService) {
    // The scale answers polls but takes no connection: the presence line says so, the
    // connection fails, and the status is 1 with the library's text.
    auto sim = StartScale({"--serial", "off", "--tcp", "off", "--udp", "0"});
    // The port is read back from the running simulator. Should it have none, the 0 makes the tool
    // refuse the address with status 2, and the status check below fails.
    const std::string host = "127.0.0.1:" + std::to_string(sim->UdpPort(0).value_or(0));
    testsupport::TempDir dir;
    const Outcome o = RunTool(dir, {"status", host, "--json"});
    EXPECT_EQ(o.status, 1);
    const Json doc = Document(o);
    EXPECT_FALSE(doc["ok"].AsBool());
    EXPECT_TRUE(doc["result"]["presence"]["answered"].AsBool());
    EXPECT_FALSE(doc["result"]["connection"]["connected"].AsBool());
    // Null and not 0, since 0 would read as a real mask with no bits set.
    EXPECT_TRUE(doc["result"]["mask"].IsNull());
    EXPECT_EQ(doc["code"].AsInt(), -2);
    EXPECT_TRUE(Contains(o.err, "tavrix-scale status: connect: [-2] ERROR_OPEN_PORT")) << o.err;
}

// Runs each command twice, as text and with --json, and wants the same error in both. Status 1
// throughout shows that the arguments were accepted and the work itself failed.
TEST(ToolFailures, UnreachableScale) {
    // Nothing listens on port 1 of loopback.
    const std::string host = "127.0.0.1:1";
    testsupport::TempDir dir;
    // This file and the goods table below exist and can be read, so send-file and upload get as
    // far as the connection and fail there, not on their input.
    const std::string file = PathIn(dir, "local.bin");
    testsupport::WriteFileBytes(platform::FromUtf8(file), "abc");
    const std::string goods = PathIn(dir, "goods.csv");
    testsupport::WriteFileBytes(platform::FromUtf8(goods),
                                "PLU;Name;Description;Code;Price;ShelfLife;IsWeightGoods\n"
                                "1;One;;1;1;1;false\n");
    struct Case {
        std::vector<std::string> args;
        const char* error;
        int code;  // 0: none
    };
    // Two rows have no library code. For "config get" the tool's own time limit runs out, and the
    // 0.5 seconds asked for appear as 500 ms. For "config set" the missing file is reported
    // although the host cannot be reached either, so the file has to be read before the scale is
    // contacted.
    const Case cases[] = {
        {{"status", host, "--timeout", "0.3"}, "connect: [-2] ERROR_OPEN_PORT", -2},
        {{"clear", host}, "connect to 127.0.0.1:1: [-2] ERROR_OPEN_PORT", -2},
        {{"get-file", host, "9", PathIn(dir, "out.bin")}, "[-2] ERROR_OPEN_PORT", -2},
        {{"send-file", host, "9", file}, "[-2] ERROR_OPEN_PORT", -2},
        {{"config", "get", host, "--timeout", "0.5"},
         "the terminal did not answer within 500 ms",
         0},
        {{"config", "set", host, PathIn(dir, "missing.bin")}, "missing.bin: cannot be read", 0},
        {{"upload", host, goods}, "connect to 127.0.0.1:1: [-2] ERROR_OPEN_PORT", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome text = RunTool(dir, c.args);
        EXPECT_EQ(text.status, 1);
        EXPECT_TRUE(Contains(text.err, c.error)) << text.err;
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const Outcome json = RunTool(dir, args);
        EXPECT_EQ(json.status, 1);
        const Json doc = Document(json);
        EXPECT_FALSE(doc["ok"].AsBool());
        EXPECT_TRUE(Contains(doc["error"].AsString(), c.error)) << doc["error"].AsString();
        // IsNull also holds for a member that is not there, so this accepts a null code as well as
        // none at all.
        if (c.code) {
            EXPECT_EQ(doc["code"].AsInt(), c.code);
        } else {
            EXPECT_TRUE(doc["code"].IsNull());
        }
    }
}

// Fetches a file the scale was started with, then sends another and fetches it back. The sent file
// is checked in two places, in the simulator's dump and in the copy that returns, so an error in
// sending cannot be hidden by the same error in fetching.
TEST(ToolFiles, SendAndFetchFilesByType) {
    auto sim = StartScale({"--serial", "off", "--file", "9=pattern:3000"});
    const std::string host = HostOf(*sim);
    testsupport::TempDir dir;

    const std::string fetched = PathIn(dir, "fetched.bin");
    const Outcome get = RunTool(dir, {"get-file", host, "9", fetched, "--json"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(testsupport::ReadFileBytes(platform::FromUtf8(fetched)), Pattern(3000));
    // Kept by value, because the document it is taken from is a temporary that ends with this
    // statement.
    const Json g = Document(get)["result"];
    EXPECT_EQ(g["type"].AsInt(), 9);
    // 3000 bytes at 1024 a chunk are two full chunks and one of 952.
    EXPECT_EQ(g["chunks"].AsInt(), 3);
    EXPECT_EQ(g["bytes"].AsInt(), 3000);

    std::string local;
    // Starts 3, 10, 17 and wraps at 256: i = 37 gives 262, kept as 6. As 7 is odd, the first 256
    // bytes hold each byte value once, so zeros, line ends and bytes above 127 all have to survive
    // the transfer.
    for (int i = 0; i < 2500; ++i) local += static_cast<char>((i * 7 + 3) & 0xFF);
    const std::string sent = PathIn(dir, "sent.bin");
    testsupport::WriteFileBytes(platform::FromUtf8(sent), local);
    const Outcome send = RunTool(dir, {"send-file", host, "12", sent});
    EXPECT_EQ(send.status, 0) << send.err;
    ASSERT_EQ(send.lines.size(), 1u) << send.out;
    // The text after the last " in " is taken from the line itself. That leaves the time open and
    // compares all that comes before it exactly.
    EXPECT_EQ(send.lines[0], "sent " + sent + " as file 12: 2500 bytes, 3 chunks in " +
                                 send.lines[0].substr(send.lines[0].rfind(" in ") + 4));
    // Plain progress lines on standard error, which is no terminal here.
    EXPECT_TRUE(Contains(send.err, "send-file: 3/3 chunks")) << send.err;
    // Without this flag, a dump that has no file 12 would pass, as the checks in the loop would
    // not run.
    bool stored = false;
    const Json dump = DumpOf(*sim);
    for (const Json& f : dump["files"].Items()) {
        if (f["type"].AsInt() != 12) continue;
        stored = true;
        EXPECT_EQ(f["origin"].AsString(), "received");
        EXPECT_EQ(f["hex"].AsString(),
                  scalesim::ToHex(reinterpret_cast<const uint8_t*>(local.data()), local.size()));
    }
    EXPECT_TRUE(stored);

    const std::string back = PathIn(dir, "back.bin");
    EXPECT_EQ(RunTool(dir, {"get-file", host, "12", back}).status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(platform::FromUtf8(back)), local);
}

// Three failures that all give status 1: a chunk the scale refuses, a file the scale does not have
// and a local file that does not exist.
TEST(ToolFiles, RefusedChunksAndMissingFiles) {
    auto sim = StartScale({"--serial", "off", "--bad-chunk", "2"});
    const std::string host = HostOf(*sim);
    testsupport::TempDir dir;
    const std::string local = PathIn(dir, "three.bin");
    testsupport::WriteFileBytes(platform::FromUtf8(local), Pattern(3000));

    const Outcome send = RunTool(dir, {"send-file", host, "12", local, "--json"});
    EXPECT_EQ(send.status, 1);
    const Json doc = Document(send);
    EXPECT_FALSE(doc["ok"].AsBool());
    EXPECT_TRUE(Contains(doc["error"].AsString(), "sending file 12 at chunk 2 of 3"))
        << doc["error"].AsString();
    // Counts the chunks the scale accepted, so it is one less than the number of the refused
    // chunk.
    EXPECT_EQ(doc["result"]["done"].AsInt(), 1);
    // Nothing after the refused chunk.
    size_t chunks = 0;
    // Each comparison adds 1 or 0. The expected 2 are the accepted chunk and the refused one: no
    // third chunk and no second try.
    for (const std::string& name : RequestNames(*sim)) chunks += name == "CMD_TCP_DFILE";
    EXPECT_EQ(chunks, 2u);

    const Outcome missing = RunTool(dir, {"get-file", host, "44", PathIn(dir, "none.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.err, "tavrix-scale get-file: fetching file 44")) << missing.err;

    const Outcome noLocal = RunTool(dir, {"send-file", host, "12", PathIn(dir, "nothing.bin")});
    EXPECT_EQ(noLocal.status, 1);
    EXPECT_TRUE(Contains(noLocal.err, "nothing.bin: no such file")) << noLocal.err;
}

// The mask 5 has bits 0 and 2 set. The reset request carries mask 1, so bit 0 is cleared and 4
// remains, in the tool's output as well as in the scale.
TEST(ToolClear, ResetsTheGoodsTable) {
    auto sim = StartScale({"--serial", "off", "--mask", "5"});
    testsupport::TempDir dir;
    const Outcome o = RunTool(dir, {"clear", HostOf(*sim)});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "goods table cleared; the scale's file mask is now 0x0004\n");
    EXPECT_EQ(DumpOf(*sim)["mask"].AsInt(), 4);
    const auto names = RequestNames(*sim);
    // One request in all: the command does not ask for the status before or after, and names[0]
    // below can be read.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "CMD_TCP_RESET_FILES");
    EXPECT_EQ(DumpOf(*sim)["requests"][0]["header"]["mask"].AsInt(), 1);
}

// Reads the block in both output forms, then writes it from files of different content. The block
// is the bytes 1 to 20, so a lost or swapped byte shows. The word 258 is 0x0102, so a value cut to
// its low byte would come out as 2.
TEST(ToolConfig, ReadsAndWritesTheTerminalBlock) {
    const std::string first = "0102030405060708090A0B0C0D0E0F1011121314";
    auto sim = StartScale({"--serial", "off", "--params", first, "--word", "258"});
    const std::string host = HostOf(*sim);
    testsupport::TempDir dir;

    const std::string out = PathIn(dir, "block.bin");
    const Outcome get = RunTool(dir, {"config", "get", host, "--out", out, "--json"});
    EXPECT_EQ(get.status, 0) << get.err;
    const Json doc = Document(get);
    EXPECT_EQ(doc["command"].AsString(), "config get");
    EXPECT_EQ(doc["result"]["params"].AsString(), first);
    EXPECT_EQ(doc["result"]["value"].AsInt(), 258);
    const std::string block = testsupport::ReadFileBytes(platform::FromUtf8(out));
    ASSERT_EQ(block.size(), 20u);
    // The file from --out holds the raw bytes, not the hex text that the document shows. The cast
    // keeps the comparison unsigned whatever the sign of char.
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(static_cast<uint8_t>(block[i]), i + 1);

    const Outcome text = RunTool(dir, {"config", "get", host});
    EXPECT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(text.lines.size(), 2u) << text.out;
    EXPECT_EQ(text.lines[0],
              "configuration: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14");
    EXPECT_EQ(text.lines[1], "value: 258");

    struct SetCase {
        const char* how;
        std::string content;
        std::string stored;  // hex the scale then holds; empty: refused before sending
    };
    std::string raw(20, '\0');
    // Runs from 0xF0 down to 0xDD. These bytes are all above 127, so none of them can be taken for
    // a hex digit or a blank.
    for (size_t i = 0; i < 20; ++i) raw[i] = static_cast<char>(0xF0 - i);
    // The first row holds 40 hex digits once blanks and line ends are left out. The last row has
    // the right length, 39 zeros and a G, so only the wrong digit can be the reason for refusing
    // it.
    const SetCase cases[] = {
        {"hex with blanks", "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9\r\nAA AB AC AD AE AF B0 B1 B2 B3\r\n",
         "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3"},
        {"20 raw bytes", raw, scalesim::ToHex(reinterpret_cast<const uint8_t*>(raw.data()), 20)},
        {"too short", "0102", ""},
        {"not hex", std::string(39, '0') + "G", ""},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string file = PathIn(dir, "set.bin");
        testsupport::WriteFileBytes(platform::FromUtf8(file), c.content);
        // Taken anew in each round, because the rows before have already changed the block and
        // added requests.
        const std::string before = DumpOf(*sim)["params"].AsString();
        size_t sets = 0;
        for (const std::string& n : RequestNames(*sim)) sets += n == "CMD_WIS_SET_CONFIG";
        const Outcome set = RunTool(dir, {"config", "set", host, file});
        size_t after = 0;
        for (const std::string& n : RequestNames(*sim)) after += n == "CMD_WIS_SET_CONFIG";
        if (c.stored.empty()) {
            EXPECT_EQ(set.status, 1);
            EXPECT_TRUE(Contains(set.err, "neither 20 bytes nor 40 hex digits")) << set.err;
            // A refused file must not lead to a request at all; an unchanged block alone would not
            // show that nothing was sent.
            EXPECT_EQ(after, sets);
            EXPECT_EQ(DumpOf(*sim)["params"].AsString(), before);
        } else {
            EXPECT_EQ(set.status, 0) << set.err;
            EXPECT_EQ(after, sets + 1);
            // Case is evened out on both sides, since the expected digits are partly typed in
            // capitals and partly made by ToHex.
            std::string expected = c.stored;
            for (char& ch : expected) ch = static_cast<char>(std::tolower(ch));
            std::string held = DumpOf(*sim)["params"].AsString();
            for (char& ch : held) ch = static_cast<char>(std::tolower(ch));
            EXPECT_EQ(held, expected);
        }
    }
}

// The scale starts with a value in each place the commands read, so a reset or an overwrite would
// show as a difference between the two dumps.
TEST(ToolReading, ReadingCommandsChangeNothing) {
    auto sim = StartScale({"--serial", "off", "--mask", "7", "--file", "9=pattern:1500", "--params",
                           "AABBCC", "--word", "9"});
    const std::string host = HostOf(*sim);
    const Json before = DumpOf(*sim);
    testsupport::TempDir dir;
    EXPECT_EQ(RunTool(dir, {"status", host}).status, 0);
    EXPECT_EQ(RunTool(dir, {"get-file", host, "9", PathIn(dir, "f.bin")}).status, 0);
    EXPECT_EQ(RunTool(dir, {"config", "get", host, "--out", PathIn(dir, "c.bin")}).status, 0);
    const Json after = DumpOf(*sim);
    // Only these fields are compared, because the dump also lists the requests received, and that
    // list grows with each command. Comparing the serialized text covers nested content such as
    // the files in one step.
    for (const char* field : {"mask", "params", "word", "files", "plu"}) {
        EXPECT_EQ(tooljson::Serialize(after[field]), tooljson::Serialize(before[field])) << field;
    }
    const auto names = RequestNames(*sim);
    // With an empty list the loop below would check nothing and pass.
    EXPECT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_TRUE(kReadingRequests.count(name)) << name;
}

// The status command asks first over UDP and then over TCP, so one run has to leave a trace of
// both in the file.
TEST(ToolLog, TheLibraryLogGoesWhereAsked) {
    auto sim = StartScale({"--serial", "off"});
    testsupport::TempDir dir;
    const std::string log = PathIn(dir, "zel.log");
    EXPECT_EQ(RunTool(dir, {"status", HostOf(*sim), "--log", log}).status, 0);
    const std::string text = testsupport::ReadFileBytes(platform::FromUtf8(log));
    EXPECT_TRUE(Contains(text, "DIRECT CMD_UDP_POLL")) << text;
    EXPECT_TRUE(Contains(text, "CMD_TCP_GET_STATUS")) << text;
}

// 20480 bytes make 20 chunks of 1024, so a tenth of the way is exactly two chunks and the expected
// lines can be worked out.
TEST(ToolProgress, PlainLinesWhereNoTerminalWatches) {
    auto sim = StartScale({"--serial", "off", "--file", "9=pattern:20480"});
    testsupport::TempDir dir;
    const Outcome o = RunTool(dir, {"get-file", HostOf(*sim), "9", PathIn(dir, "f.bin")});
    EXPECT_EQ(o.status, 0) << o.err;
    // A carriage return would redraw a line in place and an escape would start a terminal control
    // sequence; in a captured file both would be clutter.
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    // The first chunk, then one line for each tenth of the way: 2, 4, ... 20 of 20 chunks.
    std::vector<std::string> lines;
    std::string line;
    // Only text closed by a line end counts as a line, so an unfinished last line would be missing
    // from the count below.
    for (const char c : o.err) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // One line for the first chunk and ten for the tenths. The index gives the count: 0 stands for
    // chunk 1, 1 for chunk 2, and 10 for chunk 20.
    ASSERT_EQ(lines.size(), 11u) << o.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t done = i == 0 ? 1 : 2 * i;
        EXPECT_EQ(lines[i].rfind("get-file: " + std::to_string(done) + "/20 chunks, ", 0), 0u)
            << lines[i];
        // The time left has to be there in the last line too, when all 20 chunks are done.
        EXPECT_NE(lines[i].find(" left"), std::string::npos) << lines[i];
    }
}

}  // namespace
