// What the library's unload code relies on: StopDiscoveryThreads ends every search and every
// configuration exchange early and returns only when their threads are done.
#include <gtest/gtest.h>

#include "discovery_test_support.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"
#include "protocol/terminal_config.h"

namespace {

using namespace disctest;

}  // namespace

TEST(StopDiscoveryThreads, EndsEveryThreadEarly) {
    ScriptedScale silent(Silent());
    TestWindow window;
    TERMINALPARAMS set{};
    TERMINALPARAMS get{};
    const std::string settings = silent.ToSettings();
    ASSERT_EQ(
        Zel_SearchEx("LAN:UDP", settings.c_str(), window.Handle(), kSearchMessage, 100, 15000), 0);
    ASSERT_EQ(Wis_SetConfig("LAN:UDP", settings.c_str(), 600000, window.Handle(), kConfigMessage, 1,
                            &set),
              0);
    ASSERT_EQ(Wis_GetConfig("LAN:UDP", settings.c_str(), 0xFFFFFFFFu, window.Handle(),
                            kConfigMessage, 2, &get),
              0);
    EXPECT_EQ(CProtocolThreads::Instance().Running(), 3u);
    window.PumpFor(200);

    const auto start = Clock::now();
    StopDiscoveryThreads();
    EXPECT_LT(MillisecondsSince(start), 1500);
    EXPECT_EQ(CProtocolThreads::Instance().Running(), 0u);
    EXPECT_FALSE(CProtocolThreads::Instance().StopRequested());

    // The search's end and both outcomes were posted: nothing waited for this thread.
    window.PumpFor(200);
    const auto search = window.Of(kSearchMessage);
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].wParam, 0u);
    EXPECT_EQ(search[0].lParam, 0);
    const auto config = window.Of(kConfigMessage);
    ASSERT_EQ(config.size(), 2u);
    for (const Received& r : config) EXPECT_EQ(r.lParam, 0);

    // Afterwards the library works as before.
    ScriptedScale answering(AnswerPolls("after the stop"));
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", answering.ToSettings().c_str(), window.Handle(),
                           kOtherSearchMessage, 100, 300),
              0);
    ASSERT_TRUE(window.PumpUntilEnd(kOtherSearchMessage, 5000));
    EXPECT_GE(window.Of(kOtherSearchMessage).size(), 2u);
    EXPECT_TRUE(WaitForNoThreads(2000));
}

TEST(StopDiscoveryThreads, NothingRunningReturnsAtOnce) {
    const auto start = Clock::now();
    StopDiscoveryThreads();
    StopDiscoveryThreads();
    EXPECT_LT(MillisecondsSince(start), 100);
}

// Threads that have ended are taken in when the next one starts, so none piles up.
TEST(StopDiscoveryThreads, EndedThreadsDoNotPileUp) {
    CProtocolThreads& threads = CProtocolThreads::Instance();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(threads.Start([] {}));
        ASSERT_TRUE(WaitForNoThreads(2000));
    }
    EXPECT_EQ(threads.Held(), 1u);  // the last one; each start took in the one before
    ASSERT_TRUE(threads.Start([] {}));
    EXPECT_EQ(threads.Held(), 1u);
    StopDiscoveryThreads();
    EXPECT_EQ(threads.Held(), 0u);
}
