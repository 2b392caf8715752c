// Reading call lines into typed arguments.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/unicode.h"
#include "test_support.h"
#include "v8host_script.h"

namespace {

using v8host::ParsedLine;
using v8host::Value;
using Kind = ParsedLine::Kind;

// For Skip lines just the kind is compared. For Error lines the kind and the method are compared,
// plus the fact that there is an error text, so args stays empty in those rows.
struct Case {
    const char* line;
    Kind kind;
    const char* method;
    std::vector<Value> args;
};

// Several rows are near pairs that mark a boundary. 2147483647 is the largest int32 and is
// accepted, one more is an error. A lone dash is an empty value, but -5 is an error because it has
// no type prefix. An empty s: is a valid empty text, while an empty i: is not a number. Inside
// quotes a leading @ is plain text, not a file name.
TEST(V8HostScript, ParsesLinesIntoTypedArguments) {
    const Case cases[] = {
        {"", Kind::Skip, "", {}},
        {"   \t ", Kind::Skip, "", {}},
        {"# Echo s:x", Kind::Skip, "", {}},
        {"  # indented comment", Kind::Skip, "", {}},
        {"GetVersion", Kind::Call, "GetVersion", {}},
        {"Эхо s:привет", Kind::Call, "Эхо", {Value::WStr(u"привет")}},
        {"M s:\"two words\"", Kind::Call, "M", {Value::WStr(u"two words")}},
        {"M s:\"a \\\"b\\\" \\\\ c\\n\"", Kind::Call, "M", {Value::WStr(u"a \"b\" \\ c\n")}},
        {"M s:\"\"", Kind::Call, "M", {Value::WStr(u"")}},
        {"M s:", Kind::Call, "M", {Value::WStr(u"")}},
        {"M s:\"@not a file\"", Kind::Call, "M", {Value::WStr(u"@not a file")}},
        {"M a:Привет", Kind::Call, "M", {Value::Str("\xCF\xF0\xE8\xE2\xE5\xF2")}},
        {"M i:12 i:-7 i:+3",
         Kind::Call,
         "M",
         {Value::Int32(12), Value::Int32(-7), Value::Int32(3)}},
        {"M i:2147483647", Kind::Call, "M", {Value::Int32(2147483647)}},
        {"M d:1.5 d:-2e3 d:7",
         Kind::Call,
         "M",
         {Value::Double(1.5), Value::Double(-2000), Value::Double(7)}},
        {"M b:true b:false", Kind::Call, "M", {Value::Bool(true), Value::Bool(false)}},
        {"M - s:x -", Kind::Call, "M", {Value::Empty(), Value::WStr(u"x"), Value::Empty()}},
        {"M\ts:x\r", Kind::Call, "M", {Value::WStr(u"x")}},
        {"M i:2147483648", Kind::Error, "M", {}},
        {"M i:12x", Kind::Error, "M", {}},
        {"M i:", Kind::Error, "M", {}},
        {"M d:abc", Kind::Error, "M", {}},
        {"M b:yes", Kind::Error, "M", {}},
        {"M x:1", Kind::Error, "M", {}},
        {"M plain", Kind::Error, "M", {}},
        {"M -5", Kind::Error, "M", {}},
        {"M s:\"open", Kind::Error, "M", {}},
        {"M s:\"a\"b", Kind::Error, "M", {}},
        {"M s:\"\\q\"", Kind::Error, "M", {}},
    };
    for (const Case& c : cases) {
        // Adds the input line to failure messages, which would otherwise name the same source line
        // for every row.
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = v8host::ParseCallLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << parsed.error;
        if (c.kind == Kind::Skip) continue;
        EXPECT_EQ(parsed.method, c.method);
        if (c.kind == Kind::Error) {
            EXPECT_FALSE(parsed.error.empty());
            continue;
        }
        EXPECT_EQ(parsed.args, c.args);
    }
}

TEST(V8HostScript, ErrorsNameTheArgument) {
    const ParsedLine parsed = v8host::ParseCallLine("M s:ok i:zz");
    EXPECT_EQ(parsed.kind, Kind::Error);
    // Arguments are numbered from 1 and the method name is not counted, so i:zz is argument 2.
    EXPECT_EQ(parsed.error, "argument 2: not an int32: zz");
}

TEST(V8HostScript, ReadsTextFromAFileRelativeToTheBaseDirectory) {
    testsupport::TempDir dir;
    // The file starts with a three-byte UTF-8 byte order mark, which must not show up in the
    // values read back.
    testsupport::WriteFileBytes(dir.path() + u"big.xml", "\xEF\xBB\xBF<a>текст\n</a>");
    const std::filesystem::path base(dir.path());

    // One UTF-8 file is read twice: s: yields UTF-16 text, a: yields the same text converted to
    // Windows-1251, where each Cyrillic letter is one byte. The line feed is kept in both.
    ParsedLine parsed = v8host::ParseCallLine("M s:@big.xml a:@big.xml", base);
    ASSERT_EQ(parsed.kind, Kind::Call) << parsed.error;
    ASSERT_EQ(parsed.args.size(), 2u);
    EXPECT_EQ(parsed.args[0], Value::WStr(u"<a>текст\n</a>"));
    EXPECT_EQ(parsed.args[1], Value::Str("<a>\xF2\xE5\xEA\xF1\xF2\n</a>"));

    const std::string absolute = platform::ToUtf8(dir.path() + u"big.xml");
    // No base directory is passed, so an absolute path has to work on its own.
    parsed = v8host::ParseCallLine("M s:@" + absolute);
    ASSERT_EQ(parsed.kind, Kind::Call) << parsed.error;
    EXPECT_EQ(parsed.args[0], Value::WStr(u"<a>текст\n</a>"));

    parsed = v8host::ParseCallLine("M s:@missing.xml", base);
    EXPECT_EQ(parsed.kind, Kind::Error);
    // The message repeats the name as it was written in the line, not the path joined with the
    // base directory.
    EXPECT_EQ(parsed.error, "argument 1: cannot read missing.xml");
}

TEST(V8HostScript, SplitsLinesDroppingTheByteOrderMarkAndCarriageReturns) {
    const std::vector<std::string> expected = {"a", "b", "", "c"};
    // The literal is split after the mark because a hex escape takes as many hex digits as follow,
    // and the letter a would be read as part of \xBF.
    EXPECT_EQ(v8host::SplitLines("\xEF\xBB\xBF"
                                 "a\r\nb\n\nc"),
              expected);
    // A final line feed ends the last line and does not start another, so the result is the same
    // four lines. The blank line in the middle is kept.
    EXPECT_EQ(v8host::SplitLines("a\r\nb\n\nc\n"), expected);
    // An empty text gives no lines at all, not one empty line.
    EXPECT_TRUE(v8host::SplitLines("").empty());
}

}  // namespace
