// Progress as a person sees it: the tool's standard error on a pseudo-terminal gets one line
// redrawn in place, a bar with the count, the rate and the time left.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/unicode.h"
#include "platform_testing/pseudo_terminal.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;

TEST(ToolProgress, ABarOnATerminal) {
    if (!platform::PseudoTerminal::Available()) GTEST_SKIP() << "no pseudo-terminals";
    auto terminal = platform::PseudoTerminal::Open();
    ASSERT_TRUE(terminal);
    // Each chunk waits a little at the scale, so that the bar is drawn more than once.
    auto sim = StartScale({"--serial", "off", "--file", "9=pattern:8000", "--delay", "30"});
    testsupport::TempDir dir;

    std::string screen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint8_t buffer[4096];
        while (!done) {
            const int n = terminal->Read(buffer, sizeof buffer, 50);
            if (n > 0) screen.append(reinterpret_cast<const char*>(buffer), n);
        }
        int n;
        while ((n = terminal->Read(buffer, sizeof buffer, 200)) > 0) {
            screen.append(reinterpret_cast<const char*>(buffer), n);
        }
    });
    const Outcome o = RunTool(dir, {"get-file", HostOf(*sim), "9", PathIn(dir, "f.bin")}, {},
                              terminal->DevicePath());
    done = true;
    reader.join();
    EXPECT_EQ(o.status, 0) << screen;
    // Redrawn in place, and ended by one line end once complete.
    EXPECT_NE(screen.find("\rget-file [###"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rget-file [##############################] 8/8 chunks, "),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("/s, 0:00 left\x1b[K\n"), std::string::npos) << screen;
    size_t lineEnds = 0;
    for (const char c : screen) lineEnds += c == '\n';
    EXPECT_EQ(lineEnds, 1u) << screen;
    // The summary goes to standard output, not into the bar's line.
    EXPECT_EQ(o.out.rfind("fetched ", 0), 0u) << o.out;
}

}  // namespace
