// The driver's pieces that need no host: the texts of the result codes and the log writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "TavrixDrv.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "v8napi/operation_log.h"

namespace {

// The expected texts come from a fixture rather than from this code, so a changed text has to be
// changed in the table as well.
TEST(ErrorTexts, EveryCodeHasItsTextAndOthersNone) {
    const std::string table =
        testsupport::ReadFileBytes(testsupport::FixturePath(u"addin/error_texts.tsv"));
    std::map<int32_t, std::u16string> expected;
    size_t start = 0;
    while (start < table.size()) {
        // Each row is a number, a tab and a UTF-8 text, closed by a line feed. The last row needs
        // its line feed too, because the next row is taken to start one past it.
        const size_t end = table.find('\n', start);
        const std::string row = table.substr(start, end - start);
        const size_t tab = row.find('\t');
        expected[std::stoi(row.substr(0, tab))] = platform::FromUtf8(row.substr(tab + 1));
        start = end + 1;
    }
    // The map keeps one entry per code, so a code repeated in the table would make this count fall
    // short.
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
    // The directory outlives a test, so it is emptied here. Otherwise the next test would begin
    // with the path of a folder that is already gone.
    void TearDown() override { LogDir().clear(); }
    std::u16string File() const { return dir.path() + u"TavrixLBSDrvN8.log"; }
    testsupport::TempDir dir;
};

TEST_F(OperationLog, WritesNothingWhenDisabledOrWithoutDirectory) {
    LogDir() = dir.path();
    WriteLog(false, u"hidden");
    EXPECT_FALSE(testsupport::Exists(File()));
    LogDir().clear();
    WriteLog(true, u"nowhere");
    EXPECT_FALSE(testsupport::Exists(File()));
}

TEST_F(OperationLog, AddsTheSeparatorOnce) {
    const char16_t separator = platform::PathSeparator();
    std::u16string withoutSeparator = dir.path();
    // The temporary path ends with a separator, which File() relies on as well. Dropping it gives
    // the form that WriteLog has to complete.
    withoutSeparator.pop_back();
    LogDir() = withoutSeparator;
    WriteLog(true, u"first");
    EXPECT_EQ(LogDir(), dir.path());
    EXPECT_EQ(LogDir().back(), separator);
    WriteLog(true, u"second");
    EXPECT_EQ(LogDir(), dir.path());
    EXPECT_EQ(LogFileName(), File());
    const std::string bytes = testsupport::ReadFileBytes(File());
    // Each line carries 23 bytes before its message. With 7 bytes for the first message and 8 for
    // the second, line ends included, the file is 46 + 15 = 61 bytes and holds nothing else.
    EXPECT_EQ(bytes.size(), 2 * 23 + std::string("first\r\nsecond\r\n").size());
    EXPECT_LT(bytes.find("first\r\n"), bytes.find("second\r\n"));
}

TEST_F(OperationLog, KeepsCarriageReturnsAndOrderWithinAMillisecond) {
    LogDir() = dir.path();
    for (int i = 0; i < 50; ++i) WriteLog(true, u"line " + std::u16string(1, u'0' + i % 10));
    WriteLog(true, u"a\rb");
    const std::string bytes = testsupport::ReadFileBytes(File());
    size_t at = 0;
    for (int i = 0; i < 50; ++i) {
        const std::string message = "line " + std::string(1, static_cast<char>('0' + i % 10));
        // The search resumes at the previous match, not after it. That match can't be found twice,
        // since neighbouring messages end in different digits.
        at = bytes.find(": " + message + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << i;
    }
    EXPECT_NE(bytes.find(": a\rb\r\n"), std::string::npos);
}

TEST_F(OperationLog, FailuresToWriteAreSilent) {
    LogDir() = dir.path() + u"missing" + platform::PathSeparator();
    WriteLog(true, u"lost");
    EXPECT_FALSE(testsupport::Exists(LogFileName()));
}

TEST_F(OperationLog, NamesLongerThanTheWindowsLimitAreNotWritten) {
    // An existing directory whose log file name would pass 259 characters.
    const char16_t separator = platform::PathSeparator();
    // The log's file name has 18 characters, and each step adds 61. From a path of 40 the sizes
    // run 101, 162, 223 and 284, where 284 + 18 = 302 passes the limit and the loop stops.
    std::u16string deep = dir.path();
    while (deep.size() + 18 <= 259) deep += std::u16string(60, u'd') + separator;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(deep), error);
    if (error) GTEST_SKIP() << "this file system cannot hold such a directory";
    LogDir() = deep;
    WriteLog(true, u"lost");
    EXPECT_GT(LogFileName().size(), 259u);
    EXPECT_FALSE(testsupport::Exists(LogFileName()));
}

}  // namespace
