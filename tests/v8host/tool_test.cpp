// The v8host program itself, run as a subprocess on the fixture add-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode.h"
#include "test_support.h"
#include "v8host_test_paths.h"

namespace {

using Outcome = testsupport::ProgramOutcome;

// Runs v8host with `args` (and `stdinFile` as its standard input, if given).
Outcome RunTool(const testsupport::TempDir& dir, const std::vector<std::u16string>& args,
                const std::u16string& stdinFile = {}) {
    // Paths and arguments are UTF-16 in the tests, while RunProgram takes UTF-8 words.
    std::vector<std::string> words;
    for (const std::u16string& arg : args) words.push_back(platform::ToUtf8(arg));
    return testsupport::RunProgram(v8host_test::ToolPath(), words, dir, stdinFile);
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
    // Numbers start at 0, so the last of the nine methods is number 8.
    EXPECT_EQ(o.lines.back(), "  8  Foreign / Чужая  params 0, returns a value");
    EXPECT_EQ(o.err, "");
}

TEST(V8HostTool, DescribesTheNamedClass) {
    testsupport::TempDir dir;
    // The class option stands before the add-in here and after it in UsageAndFailures: the order
    // of the two does not matter.
    const Outcome o =
        RunTool(dir, {u"--class", u"TSecond", u"--addin", v8host_test::FixturePath(), u"describe"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_GE(o.lines.size(), 3u) << o.out;
    EXPECT_EQ(o.lines[1], "class: TSecond");
    EXPECT_EQ(o.lines[2], "extension: Second");
}

TEST(V8HostTool, RunsAScriptFile) {
    testsupport::TempDir dir;
    // The line break at the end belongs to the file's content and is expected back in the value;
    // it is not trimmed.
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
    // Bad lines do not stop the run and write nothing here: they show as JSON lines of their own
    // and in the exit status, while Сумма and Alloc after them still run.
    EXPECT_EQ(o.err, "");
    // One object is expected for each script line that is neither blank nor a comment, nine in
    // all. The method name is repeated as the script wrote it, so Эхо stays Эхо with number 0. An
    // unknown method has no number, and a line that cannot be parsed gives its line number instead
    // of a method. Сумма gets 5 and the default 10, which makes 15. The strings are raw, so \n is
    // the two characters of the JSON escape, which keeps each object on one line.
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
    // Comparing the whole list also catches a missing, extra or misplaced line.
    EXPECT_EQ(o.lines, expected);
}

TEST(V8HostTool, RunsFromStandardInput) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"calls.txt", "Echo b:true\n");
    // With no file after "run" the script comes from standard input, which RunTool's last argument
    // supplies.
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
    // The call itself succeeds and still prints its one result line. The status alone tells a
    // script's caller of the leak, and the details go to standard error so that standard output
    // stays pure JSON.
    EXPECT_EQ(o.status, 3);
    ASSERT_EQ(o.lines.size(), 1u) << o.out;
    EXPECT_NE(o.err.find("memory not balanced"), std::string::npos) << o.err;
    // The same 16 bytes that the session test CountsALeak finds in the counters.
    EXPECT_NE(o.err.find("16 bytes outstanding"), std::string::npos) << o.err;
}

TEST(V8HostTool, UsageAndFailures) {
    testsupport::TempDir dir;
    Outcome o = RunTool(dir, {u"--help"});
    EXPECT_EQ(o.status, 0);
    // rfind with position 0 can match only at the very start, so the usage must be the first thing
    // printed.
    EXPECT_EQ(o.out.rfind("usage: v8host", 0), 0u) << o.out;

    o = RunTool(dir, {u"describe"});
    // Status 2 means that nothing could be run: no add-in named, a library that does not load, an
    // unknown class or a script file that is not there. Each case also has its own text, checked
    // where it matters.
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--addin"), std::string::npos);

    o = RunTool(dir, {u"--addin", v8host_test::FixturePath() + u".missing", u"describe"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("cannot load the add-in"), std::string::npos) << o.err;

    o = RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"--class", u"TNone", u"describe"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("GetClassObject gave no object"), std::string::npos) << o.err;

    o = RunTool(dir, {u"--addin", v8host_test::FixturePath(), u"run", dir.path() + u"none.txt"});
    // A script that cannot be read gives 2, whereas bad lines inside a readable one give 1.
    EXPECT_EQ(o.status, 2);
}

}  // namespace
