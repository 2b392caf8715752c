// The driver's pieces that need no host: the texts of the result codes, the log writer and the
// readers of the host's argument variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "TavrixDrv.h"
#include "guarded_memory.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "v8napi/operation_log.h"
#include "v8napi/user_object.h"

namespace {

TEST(ErrorTexts, EveryCodeHasItsTextAndOthersNone) {
    const std::string table =
        testsupport::ReadFileBytes(testsupport::FixturePath(u"addin/error_texts.tsv"));
    std::map<int32_t, std::u16string> expected;
    size_t start = 0;
    while (start < table.size()) {
        const size_t end = table.find('\n', start);
        const std::string row = table.substr(start, end - start);
        const size_t tab = row.find('\t');
        expected[std::stoi(row.substr(0, tab))] = platform::FromUtf8(row.substr(tab + 1));
        start = end + 1;
    }
    ASSERT_EQ(expected.size(), 16u);
    for (int32_t code = -1000; code <= 1000; ++code) {
        const auto it = expected.find(code);
        EXPECT_EQ(T_TavrixLBSDrv::GetErrorText(code), it == expected.end() ? u"" : it->second)
            << code;
    }
    EXPECT_EQ(T_TavrixLBSDrv::GetErrorText(INT32_MIN), u"");
}

class OperationLog : public ::testing::Test {
  protected:
    void TearDown() override { SetLogDir({}); }
    std::u16string File() const { return dir.path() + u"TavrixLBSDrvN8.log"; }
    testsupport::TempDir dir;
};

TEST_F(OperationLog, WritesNothingWhenDisabledOrWithoutDirectory) {
    SetLogDir(dir.path());
    WriteLog(false, u"hidden");
    EXPECT_FALSE(testsupport::Exists(File()));
    SetLogDir({});
    WriteLog(true, u"nowhere");
    EXPECT_FALSE(testsupport::Exists(File()));
}

TEST_F(OperationLog, AddsTheSeparatorOnce) {
    const char16_t separator = platform::PathSeparator();
    std::u16string withoutSeparator = dir.path();
    withoutSeparator.pop_back();
    SetLogDir(withoutSeparator);
    WriteLog(true, u"first");
    EXPECT_EQ(LogDir(), dir.path());
    EXPECT_EQ(LogDir().back(), separator);
    WriteLog(true, u"second");
    EXPECT_EQ(LogDir(), dir.path());
    EXPECT_EQ(LogFileName(), File());
    const std::string bytes = testsupport::ReadFileBytes(File());
    EXPECT_EQ(bytes.size(), 2 * 23 + std::string("first\r\nsecond\r\n").size());
    EXPECT_LT(bytes.find("first\r\n"), bytes.find("second\r\n"));
}

TEST_F(OperationLog, KeepsCarriageReturnsAndOrderWithinAMillisecond) {
    SetLogDir(dir.path());
    for (int i = 0; i < 50; ++i) WriteLog(true, u"line " + std::u16string(1, u'0' + i % 10));
    WriteLog(true, u"a\rb");
    const std::string bytes = testsupport::ReadFileBytes(File());
    size_t at = 0;
    for (int i = 0; i < 50; ++i) {
        const std::string message = "line " + std::string(1, static_cast<char>('0' + i % 10));
        at = bytes.find(": " + message + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << i;
    }
    EXPECT_NE(bytes.find(": a\rb\r\n"), std::string::npos);
}

// A fresh account may have no data folder yet: the log makes its folder and those above it.
TEST_F(OperationLog, MakesAMissingFolder) {
    const char16_t separator = platform::PathSeparator();
    SetLogDir(dir.path() + u"missing" + separator + u"deeper");
    WriteLog(true, u"kept");
    EXPECT_EQ(LogFileName(),
              dir.path() + u"missing" + separator + u"deeper" + separator + u"TavrixLBSDrvN8.log");
    EXPECT_NE(testsupport::ReadFileBytes(LogFileName()).find(": kept\r\n"), std::string::npos);
}

TEST_F(OperationLog, FailuresToWriteAreSilent) {
    // A folder that cannot be made: a file of that name is in the way.
    const char16_t separator = platform::PathSeparator();
    testsupport::WriteFileBytes(dir.path() + u"taken", "a file");
    SetLogDir(dir.path() + u"taken" + separator + u"sub" + separator);
    WriteLog(true, u"lost");
    EXPECT_FALSE(testsupport::Exists(LogFileName()));
}

TEST_F(OperationLog, NamesLongerThanTheWindowsLimitAreNotWritten) {
    // An existing directory whose log file name would pass 259 characters.
    const char16_t separator = platform::PathSeparator();
    std::u16string deep = dir.path();
    while (deep.size() + 18 <= 259) deep += std::u16string(60, u'd') + separator;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(deep), error);
    if (error) GTEST_SKIP() << "this file system cannot hold such a directory";
    SetLogDir(deep);
    WriteLog(true, u"lost");
    EXPECT_GT(LogFileName().size(), 259u);
    EXPECT_FALSE(testsupport::Exists(LogFileName()));
}

// Texts as a host may pass them: with their length and nothing after them. Each text ends where
// readable memory ends, so a reader that looks for a terminator past the length faults.
struct CountedTextCase {
    const char* label;
    uint16_t type;
    std::string bytes;  // the text's bytes (UTF-16 units little-endian for the wide type)
    uint32_t length;    // the variant's length field, in units
    enum Reader { Wide, Narrow, Text, Int, Bool } reader;
    std::string expected;  // UTF-8 of a text result, the bytes of an 8-bit one, or the number
};

std::string WideBytes(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::string ReadAs(CountedTextCase::Reader reader, const V8Variant& v) {
    switch (reader) {
        case CountedTextCase::Wide:
            return platform::ToUtf8(V8GetWString(v));
        case CountedTextCase::Narrow:
            return V8GetString(v);
        case CountedTextCase::Text:
            return platform::ToUtf8(V8GetText(v));
        case CountedTextCase::Int:
            return std::to_string(V8GetInt(v));
        case CountedTextCase::Bool:
            return V8GetBool(v) ? "true" : "false";
    }
    return {};
}

TEST(VariantReaders, ReadTextsByTheirLengthAndNeverPastIt) {
    const CountedTextCase cases[] = {
        {"wide name", VTYPE_PWSTR, WideBytes(u"Debuge"), 6, CountedTextCase::Wide, "Debuge"},
        {"wide, shorter length", VTYPE_PWSTR, WideBytes(u"Debuge"), 3, CountedTextCase::Wide,
         "Deb"},
        {"wide, terminator within", VTYPE_PWSTR, WideBytes(std::u16string(u"ab\0cd", 5)), 5,
         CountedTextCase::Wide, "ab"},
        {"wide, empty", VTYPE_PWSTR, "", 0, CountedTextCase::Wide, ""},
        {"wide Cyrillic", VTYPE_PWSTR, WideBytes(u"Сыр"), 3, CountedTextCase::Wide, "Сыр"},
        {"wide to ANSI", VTYPE_PWSTR, WideBytes(u"Мол"), 3, CountedTextCase::Narrow,
         "\xCC\xEE\xEB"},
        {"wide as number", VTYPE_PWSTR, WideBytes(u"-34"), 3, CountedTextCase::Int, "-34"},
        {"wide as flag", VTYPE_PWSTR, WideBytes(u"1"), 1, CountedTextCase::Bool, "true"},
        {"wide as either kind", VTYPE_PWSTR, WideBytes(u"7"), 1, CountedTextCase::Text, "7"},
        {"8-bit", VTYPE_PSTR, "abc", 3, CountedTextCase::Narrow, "abc"},
        {"8-bit, terminator within", VTYPE_PSTR, std::string("a\0b", 3), 3, CountedTextCase::Narrow,
         "a"},
        {"8-bit, empty", VTYPE_PSTR, "", 0, CountedTextCase::Narrow, ""},
        {"8-bit as either kind", VTYPE_PSTR, "\xD1\xFB\xF0", 3, CountedTextCase::Text, "Сыр"},
    };
    for (const CountedTextCase& c : cases) {
        SCOPED_TRACE(c.label);
        const GuardedBytes text{std::string_view(c.bytes)};
        V8Variant v;
        std::memset(static_cast<void*>(&v), 0, sizeof v);
        v.vt = c.type;
        if (c.type == VTYPE_PWSTR) {
            v.pwstrVal = reinterpret_cast<WCHAR_T*>(text.data());
            v.wstrLen = c.length;
        } else {
            v.pstrVal = text.data();
            v.strLen = c.length;
        }
        EXPECT_EQ(ReadAs(c.reader, v), c.expected);
    }
}

TEST(VariantReaders, ANullTextIsEmptyWhateverItsLength) {
    V8Variant v;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    v.vt = VTYPE_PWSTR;
    v.wstrLen = 5;
    EXPECT_EQ(V8GetWString(v), u"");
    EXPECT_EQ(V8GetString(v), "");
    EXPECT_EQ(V8GetInt(v), 0);
    v.vt = VTYPE_PSTR;
    v.strLen = 5;
    EXPECT_EQ(V8GetString(v), "");
    EXPECT_EQ(V8GetText(v), u"");
}

// An argument is read by its position among the ones the host passed: past their count it is
// empty, whatever the array holds there.
TEST(VariantReaders, AnArgumentPastThePassedOnesIsEmpty) {
    V8Variant params[2];
    std::memset(static_cast<void*>(params), 0, sizeof params);
    char ansi[] = "\xD1\xFB\xF0";
    char16_t wide[] = u"7";
    params[0].vt = VTYPE_PSTR;
    params[0].pstrVal = ansi;
    params[0].strLen = 3;
    params[1].vt = VTYPE_PWSTR;
    params[1].pwstrVal = reinterpret_cast<WCHAR_T*>(wide);
    params[1].wstrLen = 1;
    const struct {
        long count;
        long index;
        std::u16string expected;
    } cases[] = {{2, 0, u"Сыр"}, {2, 1, u"7"}, {2, 2, u""}, {1, 1, u""}, {0, 0, u""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.index));
        EXPECT_EQ(V8GetText(params, c.count, c.index), c.expected);
    }
}

// A host's boolean is one byte, and a third-party host may write any value there: every byte
// but 0 is true, and none may be read as an invalid bool.
TEST(VariantReaders, ABooleanIsAnyByteButZero) {
    const struct {
        unsigned char byte;
        bool expected;
    } cases[] = {{0x00, false}, {0x01, true}, {0x50, true}, {0xFF, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        V8Variant v;
        std::memset(static_cast<void*>(&v), 0, sizeof v);
        v.vt = VTYPE_BOOL;
        std::memcpy(static_cast<void*>(&v.bVal), &c.byte, 1);
        EXPECT_EQ(V8GetBool(v), c.expected);
    }
}

}  // namespace
