// The v8host program itself, run as a subprocess on the fixture add-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "v8host_test_paths.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;  // of `out`, without line ends
};

// std::system speaks the narrow code page of the C library: ANSI on Windows, UTF-8 here.
std::string Narrow(const std::u16string& text) {
#if defined(_WIN32)
    return platform::ToAnsi(text);
#else
    return platform::ToUtf8(text);
#endif
}

std::string Quote(const std::u16string& text) {
    return '"' + Narrow(text) + '"';
}

// Runs v8host with `args` (and `stdinFile` as its standard input, if given).
Outcome RunTool(const testsupport::TempDir& dir, const std::vector<std::u16string>& args,
                const std::u16string& stdinFile = {}) {
    const std::u16string outFile = dir.path() + u"out.txt";
    const std::u16string errFile = dir.path() + u"err.txt";
    std::string command = Quote(v8host_test::ToolPath());
    for (const std::u16string& arg : args) command += ' ' + Quote(arg);
    if (!stdinFile.empty()) command += " < " + Quote(stdinFile);
    command += " > " + Quote(outFile) + " 2> " + Quote(errFile);
#if defined(_WIN32)
    // cmd /c drops the outermost pair of quotes.
    command = '"' + command + '"';
#endif
    Outcome o;
    const int raw = std::system(command.c_str());
#if defined(_WIN32)
    o.status = raw;
#else
    o.status = raw >= 0 && (raw & 0x7f) == 0 ? (raw >> 8) & 0xff : -1;  // the exit status
#endif
    o.out = testsupport::ReadFileBytes(outFile);
    o.err = testsupport::ReadFileBytes(errFile);
    std::string line;
    for (const char c : o.out) {
        if (c == '\n') {
            o.lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) o.lines.push_back(line);
    return o;
}

TEST(V8HostTool, Describes) {
    testsupport::TempDir dir;
    const Outcome o = RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"describe"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_GE(o.lines.size(), 7u) << o.out;
    EXPECT_EQ(o.lines[0], "class names: TFixture|TSecond");
    EXPECT_EQ(o.lines[1], "class: TFixture");
    EXPECT_EQ(o.lines[2], "extension: Fixture");
    EXPECT_EQ(o.lines[3], "info: 2000");
    EXPECT_EQ(o.lines[4], "properties: 1");
    EXPECT_EQ(o.lines[5], "  0  Counter / Счётчик  readable, writable");
    EXPECT_EQ(o.lines[6], "methods: 9");
    EXPECT_EQ(o.lines[7], "  0  Echo / Эхо  params 1, returns a value");
    EXPECT_EQ(o.lines.back(), "  8  Foreign / Чужая  params 0, returns a value");
    EXPECT_EQ(o.err, "");
}

TEST(V8HostTool, DescribesTheNamedClass) {
    testsupport::TempDir dir;
    const Outcome o =
        RunTool(dir, {u"--class", u"TSecond", u"--addin", v8host_test::FixturePath(), u"describe"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_GE(o.lines.size(), 3u) << o.out;
    EXPECT_EQ(o.lines[1], "class: TSecond");
    EXPECT_EQ(o.lines[2], "extension: Second");
}

TEST(V8HostTool, RunsAScriptFile) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"text.txt", "из файла\n");
    testsupport::WriteFileBytes(dir.path() + u"calls.txt",
                                "# a comment\r\n"
                                "\r\n"
                                "Echo s:\"два слова\"\r\n"
                                "Эхо i:12\n"
                                "Echo s:@text.txt\n"
                                "Echo a:Привет\n"
                                "Fail\n"
                                "Nope i:1\n"
                                "Echo i:zz\n"
                                "Сумма i:5\n"
                                "Alloc\n");
    const Outcome o =
        RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"run", dir.path() + u"calls.txt"});
    EXPECT_EQ(o.status, 1) << o.err;  // the unknown method and the bad line
    EXPECT_EQ(o.err, "");
    const std::vector<std::string> expected = {
        R"({"method":"Echo","number":0,"ok":true,"ret":{"type":"wstr","value":"два слова"},)"
        R"("params":[{"type":"wstr","value":"два слова"}],"errors":[]})",
        R"({"method":"Эхо","number":0,"ok":true,"ret":{"type":"int","value":12},)"
        R"("params":[{"type":"int","value":12}],"errors":[]})",
        R"({"method":"Echo","number":0,"ok":true,"ret":{"type":"wstr","value":"из файла\n"},)"
        R"("params":[{"type":"wstr","value":"из файла\n"}],"errors":[]})",
        R"({"method":"Echo","number":0,"ok":true,"ret":{"type":"str","value":"Привет"},)"
        R"("params":[{"type":"str","value":"Привет"}],"errors":[]})",
        R"({"method":"Fail","number":1,"ok":false,"ret":{"type":"empty"},"params":[],)"
        R"("errors":[{"wcode":1006,"source":"TFixture",)"
        R"("descr":"Fixture failure: \"quoted\"\n\\ ошибка","scode":-2147467259}]})",
        R"({"method":"Nope","error":"unknown method"})",
        R"({"line":9,"error":"argument 1: not an int32: zz"})",
        R"({"method":"Сумма","number":4,"ok":true,"ret":{"type":"int","value":15},)"
        R"("params":[{"type":"int","value":5},{"type":"int","value":10}],"errors":[]})",
        R"({"method":"Alloc","number":2,"ok":true,"ret":{"type":"wstr","value":"Выделено 😀"},)"
        R"("params":[],"errors":[]})",
    };
    EXPECT_EQ(o.lines, expected);
}

TEST(V8HostTool, RunsFromStandardInput) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"calls.txt", "Echo b:true\n");
    const Outcome o =
        RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"run"}, dir.path() + u"calls.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), 1u) << o.out;
    EXPECT_EQ(o.lines[0],
              R"({"method":"Echo","number":0,"ok":true,"ret":{"type":"bool","value":true},)"
              R"("params":[{"type":"bool","value":true}],"errors":[]})");
}

TEST(V8HostTool, ExitsThreeWhenMemoryIsNotBalanced) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"calls.txt", "Leak\n");
    const Outcome o =
        RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"run", dir.path() + u"calls.txt"});
    EXPECT_EQ(o.status, 3);
    ASSERT_EQ(o.lines.size(), 1u) << o.out;
    EXPECT_NE(o.err.find("memory not balanced"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("16 bytes outstanding"), std::string::npos) << o.err;
}

TEST(V8HostTool, UsageAndFailures) {
    testsupport::TempDir dir;
    Outcome o = RunTool(dir, {u"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("usage: v8host", 0), 0u) << o.out;

    o = RunTool(dir, {u"describe"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--addin"), std::string::npos);

    o = RunTool(dir, {u"--addin", v8host_test::FixturePath() + u".missing", u"describe"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("cannot load the add-in"), std::string::npos) << o.err;

    o = RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"--class", u"TNone", u"describe"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("GetClassObject gave no object"), std::string::npos) << o.err;

    o = RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"run", dir.path() + u"none.txt"});
    EXPECT_EQ(o.status, 2);
}

}  // namespace
