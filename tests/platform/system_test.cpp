/*
 * Exercises the environment, file and clock functions against the real system rather than a
 * substitute. The environment tests change the process's own variables, each held by a guard
 * object that restores it when the test ends. The file tests work in a temporary directory and
 * read back through a separate helper what was appended. The clock test takes a standard library
 * reading first and compares the platform's reading with it.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/unicode.h"
#include "test_support.h"

using testsupport::SetEnv;

namespace {

// Restores a variable to what it was when the test started.
class SavedEnv {
  public:
    explicit SavedEnv(std::u16string name)
        : name_(std::move(name)), value_(platform::GetEnvironment(name_)) {}
    ~SavedEnv() {
        // An empty value and no value are different states: the first is set again as empty, the
        // second is removed.
        if (value_) {
            SetEnv(name_, *value_);
        } else {
            SetEnv(name_, std::nullopt);
        }
    }

  private:
    // Must stay declared before value_, whose initializer reads name_; the constructor's parameter
    // has been moved from by then.
    std::u16string name_;
    std::optional<std::u16string> value_;
};

}  // namespace

TEST(Environment, SetEmptyAndUnsetAreThreeThings) {
    const std::u16string name = u"TAVRIX_PLATFORM_TEST_VARIABLE";
    const SavedEnv saved(name);
    // The order matters: each unset case follows one that set the variable, so it shows a real
    // removal. The 5000 units would overflow a small fixed buffer.
    const struct {
        std::optional<std::u16string> value;
    } cases[] = {{u"value"},     {u""},
                 {std::nullopt}, {u"Значение с пробелом"},
                 {std::nullopt}, {std::u16string(5000, u'x')}};
    for (const auto& c : cases) {
        SetEnv(name, c.value);
        const auto got = platform::GetEnvironment(name);
        EXPECT_EQ(got.has_value(), c.value.has_value());
        if (got && c.value) {
            EXPECT_EQ(platform::ToUtf8(*got), platform::ToUtf8(*c.value));
        }
    }
}

TEST(Environment, FallbackDataDirectory) {
#ifdef _WIN32
    EXPECT_EQ(platform::FallbackDataDirectory(), u"C:");
#else
    // Both are saved because the loop leaves the last case's values in place.
    const SavedEnv xdg(u"XDG_DATA_HOME"), home(u"HOME");
    // XDG_DATA_HOME wins when it has text. Empty counts as unset, so the second and third cases
    // both fall back to .local/share under HOME.
    const struct {
        std::optional<std::u16string> xdg, home;
        std::u16string expected;
    } cases[] = {
        {u"/data/xdg", u"/home/someone", u"/data/xdg"},
        {u"", u"/home/someone", u"/home/someone/.local/share"},
        {std::nullopt, u"/home/someone", u"/home/someone/.local/share"},
        {u"/данные", std::nullopt, u"/данные"},
    };
    for (const auto& c : cases) {
        SetEnv(u"XDG_DATA_HOME", c.xdg);
        SetEnv(u"HOME", c.home);
        EXPECT_EQ(platform::ToUtf8(platform::FallbackDataDirectory()),
                  platform::ToUtf8(c.expected));
    }
#endif
}

TEST(Files, AppendCreatesThenAppends) {
    testsupport::TempDir dir;
    for (const std::u16string name : {u"log.txt", u"журнал весов.txt"}) {
        const std::u16string file = dir.path() + name;
        SCOPED_TRACE(platform::ToUtf8(file));
        EXPECT_FALSE(platform::FileExists(file));
        ASSERT_TRUE(platform::AppendToFile(file, "first\n"));
        EXPECT_TRUE(platform::FileExists(file));
        // The length is given because the text holds a zero byte, where a plain literal would end:
        // 6 + 1 + 5 = 12 bytes. With the 6 of "first\n" the file then holds 18.
        ASSERT_TRUE(platform::AppendToFile(file, std::string("second\0line\n", 12)));
        // Appending nothing succeeds and leaves the contents as they were.
        ASSERT_TRUE(platform::AppendToFile(file, ""));
        EXPECT_EQ(testsupport::ReadFileBytes(file), std::string("first\nsecond\0line\n", 18));
    }
    // Many appends in a row leave nothing open and lose nothing.
    const std::u16string many = dir.path() + u"many.txt";
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        ASSERT_TRUE(platform::AppendToFile(many, line));
        expected += line;
    }
    EXPECT_EQ(testsupport::ReadFileBytes(many), expected);
    // On Windows, removing a file that is still open without delete sharing fails, and this
    // overload of remove reports failure by throwing.
    std::filesystem::remove(std::filesystem::path(many));  // nothing holds it open
    EXPECT_FALSE(platform::FileExists(many));
}

TEST(Files, AppendFailsWithoutThrowing) {
    testsupport::TempDir dir;
    const char16_t sep = platform::PathSeparator();
    const struct {
        const char* what;
        std::u16string path;
    } cases[] = {
        {"missing directory", dir.path() + u"missing" + sep + u"log.txt"},
        {"a directory", dir.path()},
        {"empty path", u""},
    };
    for (const auto& c : cases) {
        // Starts as true so that a call that throws, and so assigns nothing, fails the second
        // check too.
        bool ok = true;
        EXPECT_NO_THROW(ok = platform::AppendToFile(c.path, "text")) << c.what;
        EXPECT_FALSE(ok) << c.what;
    }
    // The failed append must not have created the missing parent directory.
    EXPECT_FALSE(platform::FileExists(dir.path() + u"missing"));
}

TEST(Files, FileExists) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.path() + u"файл.txt", "x");
    EXPECT_TRUE(platform::FileExists(dir.path() + u"файл.txt"));
    EXPECT_TRUE(platform::FileExists(dir.path()));  // directories exist too
    EXPECT_FALSE(platform::FileExists(dir.path() + u"нет.txt"));
    EXPECT_FALSE(platform::FileExists(u""));
}

TEST(Files, PathSeparator) {
#ifdef _WIN32
    EXPECT_EQ(platform::PathSeparator(), u'\\');
#else
    EXPECT_EQ(platform::PathSeparator(), u'/');
#endif
}

TEST(Clock, LocalNowIsTheLocalTime) {
    // Taken before LocalNow, so the difference computed below is expected to be 0, or 1 if a
    // minute ended between the two readings.
    const auto before = std::chrono::system_clock::now();
    const auto now = platform::LocalNow();
    const std::time_t t = std::chrono::system_clock::to_time_t(before);
    // localtime returns a pointer to shared storage that a later call may overwrite, so the result
    // is copied at once.
    std::tm local = *std::localtime(&t);
    // The same minute, give or take a tick across its end.
    const auto minutes = [](int y, int mo, int d, int h, int mi) {
        // A number for comparing two readings, not a true count of minutes, as each month is given
        // 31 days. Within one day 10:59 adds 659 and 11:00 adds 660, one apart.
        return (((static_cast<long long>(y) * 12 + mo) * 31 + d) * 24 + h) * 60 + mi;
    };
    const long long a = minutes(now.year, now.month, now.day, now.hour, now.minute);
    // std::tm counts years from 1900 and months from 0; the additions bring both to the calendar
    // numbers LocalNow gives.
    const long long b =
        minutes(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    EXPECT_LE(a - b, 1);
    EXPECT_GE(a - b, 0);
    EXPECT_GE(now.second, 0);
    // 60 leaves room for a leap second.
    EXPECT_LE(now.second, 60);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
    // Milliseconds move: of a few readings some differ.
    bool moved = false;
    // Stops at the first reading that differs. A clock that stands still fails after 200 readings
    // 2 ms apart, at least 400 ms in all. Seconds are compared too, in case a later reading lands
    // on the same millisecond.
    for (int i = 0; i < 200 && !moved; ++i) {
        const auto later = platform::LocalNow();
        moved = later.millisecond != now.millisecond || later.second != now.second;
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(moved);
}

TEST(Clock, TimeSeparator) {
    // The Russian locale of the Wine runs says ":", as POSIX always does.
    EXPECT_EQ(platform::TimeSeparator(), u":");
}
