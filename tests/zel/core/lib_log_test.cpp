/*
 * Checks the library's log file: which bytes an entry consists of, when the file comes into being,
 * and what happens when it cannot be opened. The log path is one setting shared by the whole
 * process, so the fixture points it into a temporary directory and clears it after each test.
 * Tests set a path, write entries and compare the file byte for byte, allowing for the time stamp,
 * whose value they cannot fix. One test writes from several threads while the path changes, and
 * others cover the text made from system error codes.
 */
#include "core/lib_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "zel.h"

namespace {

// One bracket, 10 characters of date, a space, 8 of time, a bracket and a space: 1 + 10 + 1 + 8 +
// 1 + 1 = 22.
constexpr size_t kPrefixLength = 22;  // "[dd.mm.yyyy hh:nn:ss] "

// Builds the expected stamp independently of the log, so a change of the log's format shows up as
// a mismatch here.
std::string Prefix(const platform::LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "[%02d.%02d.%04d %02d:%02d:%02d] ", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "[dd.mm.yyyy hh:nn:ss] " at `at`.
bool IsPrefixAt(const std::string& s, size_t at) {
    static const char kShape[] = "[00.00.0000 00:00:00] ";
    // Keeps s[at + i] below within the string when the file ends in the middle of a prefix.
    if (s.size() < at + kPrefixLength) return false;
    for (size_t i = 0; i < kPrefixLength; ++i) {
        const char want = kShape[i], got = s[at + i];
        // A 0 in the shape stands for any digit, and every other character must match exactly.
        // Only the form is checked: 99.99.9999 would pass as a date.
        if (want == '0' ? !IsDigit(got) : got != want) return false;
    }
    return true;
}

// The log path as the library takes it: 8-bit, in the ANSI code page.
std::string AnsiPath(const std::u16string& path) {
    return platform::ToAnsi(path);
}

class LibLog : public ::testing::Test {
  protected:
    // The path outlives the test object, so it is cleared here, while dir still exists; otherwise
    // a later entry would go to this test's file.
    void TearDown() override { SetLibLogPath(nullptr); }
    std::u16string File(const std::u16string& name = u"zel.log") const { return dir.path() + name; }
    void UseFile(const std::u16string& file) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(SetLibLogPath(AnsiPath(file).c_str()), 1);
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(LibLog, NothingIsWrittenWithoutAPath) {
    const std::u16string file = File();
    for (const char* off : {static_cast<const char*>(nullptr), ""}) {
        // A real path is set first in each round, so the test shows that null and the empty text
        // switch off a log that was on, not merely that it starts off.
        UseFile(file);
        EXPECT_EQ(SetLibLogPath(off), 1);
        WriteLibLog("entry\r\n", "\x01\x02", 2);
        WriteLibLogError("failed: ", 2);
        EXPECT_FALSE(testsupport::Exists(file));
    }
}

TEST_F(LibLog, TheExportSetsThePath) {
    const std::u16string file = File();
    const std::string path = AnsiPath(file);
    const struct {
        const char* what;
        const char* path;
        bool written;
    } cases[] = {
        {"a path", path.c_str(), true},
        {"null", nullptr, false},
        {"empty", "", false},
#ifdef _WIN32
        // Memory the caller cannot give: treated as null.
        {"unreadable", reinterpret_cast<const char*>(uintptr_t{0x100}), false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with a working path, so the cases that expect no file prove that the
        // export cleared it.
        UseFile(file);
        EXPECT_EQ(Zel_LogSetup(c.path), 1);
        EXPECT_FALSE(testsupport::Exists(file));  // named, not opened
        WriteLibLog("entry\r\n");
        EXPECT_EQ(testsupport::Exists(file), c.written);
        // Gives the next case a clean start; removing a file that was never made is no error.
        std::filesystem::remove(std::filesystem::path(file));
    }
}

TEST_F(LibLog, AnEntryIsThePrefixTheTextAndTheRawDump) {
    // The length is given because the frame holds a zero byte, where a plain C string would end.
    // Its 0D 0A also shows that line ends inside a dump are left alone.
    const std::string frame("\xF8\x55\xCE\x00\x0D\x0A\xFF", 7);
    const struct {
        const char* what;
        const char* text;
        const void* dump;
        // A dump is written only when its pointer is not null and its length is not 0, and only
        // then does the log add a line end of its own. Text alone gets none, so its caller has to
        // supply it.
        uint32_t dumpLength;
        std::string body;  // what follows the prefix
    } cases[] = {
        {"empty text, no dump", "", nullptr, 0, ""},
        {"null text, no dump", nullptr, nullptr, 0, ""},
        {"text as it is", "Open: ok\r\n", nullptr, 0, "Open: ok\r\n"},
        {"dump of 0 bytes", "no line end", frame.data(), 0, "no line end"},
        {"null dump with a length", "text", nullptr, 5, "text"},
        {"raw dump and a line end", "Send. Dump:\r\n", frame.data(), 7,
         "Send. Dump:\r\n" + frame + "\r\n"},
        {"dump without text", nullptr, frame.data(), 3, frame.substr(0, 3) + "\r\n"},
        {"Cyrillic bytes pass as they are", "\xCE\xF8\xE8\xE1\xEA\xE0", nullptr, 0,
         "\xCE\xF8\xE8\xE1\xEA\xE0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string file = File();
        // Entries are appended, so the file of the case before has to go for the size check below
        // to hold.
        std::filesystem::remove(std::filesystem::path(file));
        UseFile(file);
        // The clock may move to the next second during the write, so the stamp is taken before and
        // after, and either one is accepted.
        const std::string before = Prefix(platform::LocalNow());
        WriteLibLog(c.text, c.dump, c.dumpLength);
        const std::string after = Prefix(platform::LocalNow());
        const std::string got = testsupport::ReadFileBytes(file);
        ASSERT_EQ(got.size(), kPrefixLength + c.body.size());
        const std::string prefix = got.substr(0, kPrefixLength);
        EXPECT_TRUE(prefix == before || prefix == after) << prefix << " vs " << before;
        EXPECT_EQ(got.substr(kPrefixLength), c.body);
    }
}

TEST_F(LibLog, EntriesFollowOneAnotherWithoutSeparation) {
    UseFile(File());
    WriteLibLog("first");
    WriteLibLog("second\r\n");
    WriteLibLog("");
    WriteLibLog("third\r\n");
    const std::string got = testsupport::ReadFileBytes(File());
    // Three texts of 5, 8 and 7 bytes and one empty entry, which still gets its prefix: 4 * 22 +
    // 20 = 108 bytes. The entries start at 0, 27, 57 and 79.
    ASSERT_EQ(got.size(), 4 * kPrefixLength + 5 + 8 + 7);
    size_t at = 0;
    for (const std::string body : {"first", "second\r\n", "", "third\r\n"}) {
        EXPECT_TRUE(IsPrefixAt(got, at)) << got;
        EXPECT_EQ(got.substr(at + kPrefixLength, body.size()), body);
        at += kPrefixLength + body.size();
    }
}

TEST_F(LibLog, TheFileIsMadeAgainAndThePathMayChange) {
    const std::u16string first = File(u"first.log");
    // An 8-bit path in the ANSI code page, with Cyrillic letters.
    const std::u16string second = File(u"журнал весов.log");
    UseFile(first);
    WriteLibLog("one\r\n");
    // The file is deleted between two entries with the path unchanged. The second entry must make
    // it anew, which a log that kept its file open from the first entry would not do; hence only
    // "two" is found below.
    std::filesystem::remove(std::filesystem::path(first));
    WriteLibLog("two\r\n");
    UseFile(second);
    WriteLibLog("three\r\n");
    EXPECT_EQ(testsupport::ReadFileBytes(first).substr(kPrefixLength), "two\r\n");
    EXPECT_EQ(testsupport::ReadFileBytes(second).substr(kPrefixLength), "three\r\n");
}

TEST_F(LibLog, APathThatCannotBeOpenedLosesTheEntryQuietly) {
    const char16_t sep = platform::PathSeparator();
    // Two ways to fail: a file in a directory that does not exist, and a path that is itself a
    // directory. Setting either path still returns 1, as the file is opened only when an entry is
    // written.
    for (const std::u16string& path : {dir.path() + u"missing" + sep + u"zel.log", dir.path()}) {
        UseFile(path);
        EXPECT_NO_THROW(WriteLibLog("lost\r\n"));
        EXPECT_NO_THROW(WriteLibLogError("lost: ", 2));
    }
    // The log does not create directories on the way to its file.
    EXPECT_FALSE(testsupport::Exists(dir.path() + u"missing"));
}

TEST_F(LibLog, EntriesOfSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 8, kEntries = 150;
    const std::u16string files[] = {File(u"a.log"), File(u"b.log")};
    UseFile(files[0]);
    // A long text and a dump with line ends inside, so that a split entry would show.
    const auto body = [](int thread, int entry) {
        // The head names the thread and the entry, and the filler letter differs for each thread,
        // so the reader below can rebuild the exact text from the two numbers and would notice
        // foreign bytes inside it.
        const std::string head = "T" + std::to_string(thread) + " E" + std::to_string(entry) + " ";
        return head + std::string(400, static_cast<char>('a' + thread)) + " Dump:\r\n";
    };
    const std::string dump = std::string(300, '\xF8') + "\r\n\x00\x01";
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes t while the thread runs.
        writers.emplace_back([&, t] {
            for (int e = 0; e < kEntries; ++e) {
                WriteLibLog(body(t, e), dump.data(), static_cast<uint32_t>(dump.size()));
            }
        });
    }
    // Meanwhile the path moves between two files; it changes only between entries.
    std::thread switcher([&] {
        // Begins with the second file, as the first is already set, and changes over on every
        // pass.
        for (int i = 0; i < 200; ++i) UseFile(files[(i + 1) % 2]);
    });
    // The files are read only after all the writers and the switcher have ended, so no entry can
    // still be on its way.
    for (auto& w : writers) w.join();
    switcher.join();

    std::vector<int> next(kThreads, 0);  // each thread's entries arrive in its own order
    int total = 0;
    for (const auto& file : files) {
        const std::string got = testsupport::ReadFileBytes(file);
        size_t at = 0;
        while (at < got.size()) {
            ASSERT_TRUE(IsPrefixAt(got, at)) << "at " << at;
            at += kPrefixLength;
            ASSERT_EQ(got[at], 'T');
            // The thread number is read as a single digit, which limits kThreads to 10.
            const int t = got[at + 1] - '0';
            ASSERT_TRUE(t >= 0 && t < kThreads);
            ASSERT_EQ(got.compare(at + 2, 2, " E"), 0);
            // For "T3 E12 " the entry number starts at offset 4 and the space is found at offset
            // 6, which leaves "12" for stoi.
            const size_t space = got.find(' ', at + 4);
            ASSERT_NE(space, std::string::npos);
            const int e = std::stoi(got.substr(at + 4, space - at - 4));
            // The last line end is the one that the log adds after a dump.
            const std::string entry = body(t, e) + dump + "\r\n";
            ASSERT_EQ(got.compare(at, entry.size(), entry), 0) << "entry T" << t << " E" << e;
            at += entry.size();
            // Within one file a thread's entries keep their order.
            EXPECT_GE(e, next[t]);
            // Numbers may be skipped, as the missing entries went to the other file: after entry 5
            // the next may be 9, but not 5 again or 4.
            next[t] = e + 1;
            ++total;
        }
        // The second file is read from its own beginning, where a thread's numbers may be lower
        // than the last ones in the first file.
        std::fill(next.begin(), next.end(), 0);
    }
    // Together the two files hold all 8 * 150 = 1200 entries, so none was lost while the path
    // changed.
    EXPECT_EQ(total, kThreads * kEntries);
}

TEST(SystemErrorText, PrefixThenTheSystemsTextWithItsLineEnd) {
#ifdef _WIN32
    const uint32_t known[] = {10061, 2, 5};  // WSAECONNREFUSED, file not found, access denied
    // The customer bit: no system text has it.
    const uint32_t unknown[] = {0xE0001234u, 0xFFFFFFFFu};
#else
    const uint32_t known[] = {ECONNREFUSED, ENOENT, EACCES};
    // The C library may have a filler text for numbers it does not know, such as "Unknown error
    // 10061" in glibc; that must not appear in the result.
    const uint32_t unknown[] = {10061, 0xFFFFFFFFu};
#endif
    for (const uint32_t code : known) {
        const std::string prefix = "Error #" + std::to_string(code) + ": ";
        const std::string text = SystemErrorText(code);
        SCOPED_TRACE(text);
        // More than the prefix and the line end, so there is a description between them.
        ASSERT_GT(text.size(), prefix.size() + 2);
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // The first line end found is the one at the very end, so the description has no break
        // inside.
        EXPECT_EQ(text.find("\r\n"), text.size() - 2);  // one line
    }
    for (const uint32_t code : unknown) {
        // For a code without a system text the result stops after the colon and the space, with no
        // line end.
        EXPECT_EQ(SystemErrorText(code), "Error #" + std::to_string(code) + ": ");
    }
#ifndef _WIN32
    EXPECT_EQ(SystemErrorText(ECONNREFUSED),
              "Error #" + std::to_string(ECONNREFUSED) + ": Connection refused\r\n");
#endif
}

TEST_F(LibLog, AnErrorEntryIsTheTextAndTheSystemsDescription) {
#ifdef _WIN32
    const uint32_t code = 10061;
#else
    const uint32_t code = ECONNREFUSED;
#endif
    UseFile(File());
    WriteLibLogError("[CTCPPort::Open] connect: ", code);
    // A null text adds nothing, so this entry is its prefix and the error text alone. The code
    // prints as unsigned, 4294967295 and not -1.
    WriteLibLogError(nullptr, 0xFFFFFFFFu);
    const std::string got = testsupport::ReadFileBytes(File());
    const std::string first = "[CTCPPort::Open] connect: " + SystemErrorText(code);
    const std::string second = "Error #4294967295: ";
    // The second entry ends without a line end because its code has no system text; the sum would
    // be 2 bytes short if one were added.
    ASSERT_EQ(got.size(), 2 * kPrefixLength + first.size() + second.size());
    EXPECT_EQ(got.substr(kPrefixLength, first.size()), first);
    EXPECT_TRUE(IsPrefixAt(got, kPrefixLength + first.size()));
    EXPECT_EQ(got.substr(2 * kPrefixLength + first.size()), second);
}
