// Searches over real UDP sockets on loopback, through the "TO:" path (a broadcast would leave
// this computer; those run in netns_test_posix.cpp), with scripted scales, real threads and
// real windows of this thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "api/lan_exports.h"
#include "discovery_test_support.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "protocol/discovery.h"
#include "protocol/discovery_common.h"

namespace {

using namespace disctest;
using nettest::LogCapture;

const std::string kIdentity = "TAVRIX-LBS-0001-scale-id-!";  // 26 bytes
const std::string kPoll = Frame(CMD_UDP_POLL);

// Everything a report function saw, for searches started with BroadcastDevices directly.
//
// Thread-safety: the search's thread reports, the test reads; `lock` guards every member.
struct Reports {
    struct Call {
        int32_t event;
        std::string address;
        std::string data;  // the first 26 bytes data pointed to; empty for null
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    int32_t answerResult = 1;
    bool throwOnAnswer = false;
    bool throwAtEnd = false;

    bool WaitForEnd(uint32_t ms) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            return std::any_of(calls.begin(), calls.end(),
                               [](const Call& c) { return c.event == kReportEnd; });
        });
    }
    std::vector<Call> Calls() {
        const std::lock_guard guard(lock);
        return calls;
    }

    static int32_t ZEL_API Report(void* userData, int32_t event, const char* address,
                                  const uint8_t* data) {
        auto* self = static_cast<Reports*>(userData);
        bool throwNow = false;
        int32_t result = 1;
        {
            // Notified under the lock: once the test sees the end it may destroy this object,
            // while the search's thread would still be inside a notify made after the unlock.
            const std::lock_guard guard(self->lock);
            self->calls.push_back(
                {event, address ? address : "(null)",
                 data ? std::string(reinterpret_cast<const char*>(data), 26) : std::string()});
            throwNow = event == kReportAnswer ? self->throwOnAnswer : self->throwAtEnd;
            result = event == kReportAnswer ? self->answerResult : 1;
            self->changed.notify_all();
        }
        if (throwNow) throw std::runtime_error("report failed");
        return result;
    }
};

// Gaps between the arrivals of consecutive polls at a scale.
std::vector<long long> PollGaps(const ScriptedScale& scale) {
    std::vector<long long> at;
    for (const Request& r : scale.Requests()) {
        if (r.command == CMD_UDP_POLL) at.push_back(r.atMs);
    }
    std::vector<long long> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    return gaps;
}

// The search's own port, from the first poll a scale received.
std::optional<platform::net::Ipv4Endpoint> SearchPort(const ScriptedScale& scale, TestWindow& w) {
    std::optional<platform::net::Ipv4Endpoint> port;
    w.PumpUntil(
        [&] {
            const auto requests = scale.Requests();
            if (!requests.empty()) port = requests.front().sender;
            return port.has_value();
        },
        5000);
    return port;
}

class Search : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(WaitForNoThreads(20000)); }
};

}  // namespace

TEST_F(Search, RefusesWhatIsNotAWindow) {
    LogCapture log;
    uintptr_t destroyed = 0;
    {
        TestWindow gone;
        destroyed = gone.Handle();
    }
    ScriptedScale scale(AnswerPolls(kIdentity));
    for (const uintptr_t window : {uintptr_t{0}, destroyed}) {
        EXPECT_EQ(Zel_Search("LAN:UDP", scale.ToSettings().c_str(), window, kSearchMessage),
                  ERROR_INVALID_ARG)
            << window;
        EXPECT_EQ(
            Zel_SearchEx("LAN:UDP", scale.ToSettings().c_str(), window, kSearchMessage, 100, 100),
            ERROR_INVALID_ARG)
            << window;
    }
    EXPECT_EQ(CProtocolThreads::Instance().Running(), 0u);
    platform::SleepMs(300);
    // Nothing was started: no connector, no poll.
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(scale.Requests().empty());
}

TEST_F(Search, StartFailuresAreLoggedAndNoMessageFollows) {
    const std::string unused = std::to_string(nettest::UnusedTcpPort());
    struct Case {
        const char* type;
        std::string settings;
        const char* failure;
    };
    const Case cases[] = {
        {"LAN:UDP", "CONNECT:127.0.0.1:5001",
         "[BroadcastDevices] Exception: CConnector::Create failed\r\n"},
        {"lan:udp", "TO:127.0.0.1:5001",
         "[BroadcastDevices] Exception: CConnector::Create failed\r\n"},
        {"LAN:UDP", "BROADCAST:1:2:3",
         "[BroadcastDevices] Exception: CConnector::Create failed\r\n"},
        {"", "", "[BroadcastDevices] Exception: CConnector::Create failed\r\n"},
        {"LAN:TCP", "CONNECT:127.0.0.1:" + unused,
         "[BroadcastDevices] Exception: CConnector::Open failed\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.settings);
        LogCapture log;
        TestWindow window;
        EXPECT_EQ(
            Zel_SearchEx(c.type, c.settings.c_str(), window.Handle(), kSearchMessage, 100, 100),
            -2);
        EXPECT_EQ(CProtocolThreads::Instance().Running(), 0u);
        const auto entries = ProtocolEntries(log);
        EXPECT_EQ(entries, (std::vector<std::string>{"[BroadcastDevices] init, settings: \"" +
                                                         std::string(c.type) + "\", \"" +
                                                         c.settings + "\"\r\n",
                                                     c.failure}));
        window.PumpFor(300);
        EXPECT_TRUE(window.got().empty());
    }
}

// Null texts cannot be read: taken as empty, they make the connector refuse.
TEST_F(Search, UnreadableTextsAreRefused) {
    LogCapture log;
    TestWindow window;
    EXPECT_EQ(Zel_Search(nullptr, nullptr, window.Handle(), kSearchMessage), -2);
    EXPECT_EQ(
        ProtocolEntries(log),
        (std::vector<std::string>{"[BroadcastDevices] init, settings: \"\", \"\"\r\n",
                                  "[BroadcastDevices] Exception: CConnector::Create failed\r\n"}));
}

// The defaults of Zel_Search: polls every 650 ms or later for 3000 ms; each answer is reported
// with its address and identity, and the end comes once, last.
TEST_F(Search, ReportsEveryAnswerThenTheEnd) {
    LogCapture log;
    ScriptedScale scale(AnswerPolls(kIdentity));
    ASSERT_TRUE(scale.valid());
    TestWindow window;
    ASSERT_EQ(Zel_Search("LAN:UDP", scale.ToSettings().c_str(), window.Handle(), kSearchMessage),
              0);
    ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, 10000));
    window.PumpFor(200);

    const std::vector<Received> got = window.Of(kSearchMessage);
    ASSERT_GE(got.size(), 2u);
    const Received& end = got.back();
    EXPECT_EQ(end.wParam, 0u);
    EXPECT_EQ(end.lParam, 0);
    EXPECT_GE(end.atMs, 3000 - kClockSlackMs);
    EXPECT_LE(end.atMs, 3000 + 550 + 500);
    const size_t polls = scale.CountOf(CMD_UDP_POLL);
    EXPECT_GE(polls, 3u);
    EXPECT_LE(polls, 5u);
    // A scale that answers every poll is reported once per poll: several times.
    ASSERT_EQ(got.size() - 1, polls);
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i].wParam, 1u);
        ASSERT_TRUE(got[i].hasReport);
        EXPECT_EQ(got[i].address, "127.0.0.1");
        EXPECT_EQ(IdentityText(got[i].identity), kIdentity);
    }
    for (const long long gap : PollGaps(scale)) EXPECT_GE(gap, 650 - kClockSlackMs);

    // The log: the start, then each poll with its frame and each answer with its bytes.
    std::vector<std::string> expected = {"[BroadcastDevices] init, settings: \"LAN:UDP\", \"" +
                                         scale.ToSettings() + "\"\r\n"};
    const std::string answer = Frame(CMD_UDP_RES_ID, kIdentity);
    for (size_t i = 0; i < polls; ++i) {
        expected.push_back(WithDump("BROADCAST CMD_UDP_POLL\r\nDump:\r\n", kPoll));
        expected.push_back(WithDump("Recv CMD_UDP_RES_ID from 127.0.0.1\r\nDump:\r\n", answer));
    }
    EXPECT_EQ(ProtocolEntries(log), expected);
}

// Period and duration are clamped to 100 ... 15000 ms. A peer that keeps sending frames the
// search ignores makes its reads return at once, so that only the period spaces the polls.
TEST_F(Search, PeriodAndDurationAreClamped) {
    struct Case {
        uint32_t period, duration;
        bool chatter;
        long long minGap;  // between polls
        size_t minPolls, maxPolls;
        long long endFrom, endTo;  // when the end message arrives
    };
    const Case cases[] = {
        // 20 ms polls at most every 100 ms.
        {20, 1000, true, 100, 5, 11, 1000, 1000 + 600 + 400},
        {300, 1500, true, 300, 3, 6, 1500, 1500 + 600 + 400},
        // A duration of 0 lasts 100 ms: one poll, one read.
        {0, 0, false, 0, 1, 1, 100, 100 + 600 + 400},
        // 60000 ms end after 15000 ms.
        {650, 60000, false, 650, 2, 30, 15000, 15000 + 600 + 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " ms / " + std::to_string(c.duration) + " ms");
        ScriptedScale scale(Silent());
        TestWindow window;
        ASSERT_EQ(Zel_SearchEx("LAN:UDP", scale.ToSettings().c_str(), window.Handle(),
                               kSearchMessage, c.period, c.duration),
                  0);
        std::unique_ptr<Chatter> chatter;
        if (c.chatter) {
            const auto port = SearchPort(scale, window);
            ASSERT_TRUE(port);
            chatter = std::make_unique<Chatter>(*port, Frame(CMD_TCP_FILE_STATUS, "abcd"), 5);
        }
        ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, c.endTo + 2000));
        chatter.reset();
        const std::vector<Received> got = window.Of(kSearchMessage);
        ASSERT_EQ(got.size(), 1u);  // only the end: ignored frames report nothing
        EXPECT_GE(got[0].atMs, c.endFrom - kClockSlackMs);
        EXPECT_LE(got[0].atMs, c.endTo);
        const size_t polls = scale.CountOf(CMD_UDP_POLL);
        EXPECT_GE(polls, c.minPolls);
        EXPECT_LE(polls, c.maxPolls);
        const auto gaps = PollGaps(scale);
        for (const long long gap : gaps) EXPECT_GE(gap, c.minGap - kClockSlackMs);
        if (c.chatter && !gaps.empty()) {
            // And no slower than the period wants: the reads did not space them.
            std::vector<long long> sorted = gaps;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_LE(sorted[sorted.size() / 2], c.minGap + 150);
        }
    }
}

TEST_F(Search, ReportOfZeroEndsTheSearchAtOnce) {
    LogCapture log;
    ScriptedScale scale(AnswerPolls(kIdentity));
    Reports reports;
    reports.answerResult = 0;
    const auto start = Clock::now();
    ASSERT_EQ(BroadcastDevices("LAN:UDP", scale.ToSettings().c_str(), &Reports::Report, &reports,
                               100, 15000),
              1);
    ASSERT_TRUE(reports.WaitForEnd(5000));
    EXPECT_LT(MillisecondsSince(start), 1000);
    const auto calls = reports.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].event, kReportAnswer);
    EXPECT_EQ(calls[0].address, "127.0.0.1");
    EXPECT_EQ(calls[0].data, kIdentity);
    EXPECT_EQ(calls[1].event, kReportEnd);
    EXPECT_EQ(calls[1].address, "");
    EXPECT_EQ(calls[1].data, "");  // null
    EXPECT_EQ(scale.CountOf(CMD_UDP_POLL), 1u);
}

TEST_F(Search, ExceptionsOfTheReportAreLoggedAndTheSearchGoesOn) {
    LogCapture log;
    ScriptedScale scale(AnswerPolls(kIdentity));
    Reports reports;
    reports.throwOnAnswer = true;
    reports.throwAtEnd = true;
    ASSERT_EQ(BroadcastDevices("LAN:UDP", scale.ToSettings().c_str(), &Reports::Report, &reports,
                               100, 1500),
              1);
    ASSERT_TRUE(reports.WaitForEnd(5000));
    ASSERT_TRUE(WaitForNoThreads(2000));
    const auto calls = reports.Calls();
    const size_t answers = static_cast<size_t>(std::count_if(
        calls.begin(), calls.end(), [](const auto& c) { return c.event == kReportAnswer; }));
    EXPECT_GE(answers, 2u);  // it went on after the first one threw
    EXPECT_EQ(calls.back().event, kReportEnd);
    EXPECT_EQ(CountBeginning(ProtocolEntries(log),
                             "[fnBroadcastThread] Exception in CALLBACK_REPORT_FUNC\r\n"),
              answers + 1);
}

// A rejected frame is logged with its bytes and skipped; frames of other codes are ignored.
TEST_F(Search, RejectedAndForeignFramesReportNothing) {
    LogCapture log;
    const std::string good = Frame(CMD_UDP_RES_ID, kIdentity);
    const std::string bad = Corrupt(good);
    const std::string foreign = Frame(CMD_WIS_DATA, kIdentity);
    ScriptedScale scale([&](const Request& r, size_t n) {
        if (r.command != CMD_UDP_POLL) return std::vector<Reply>{};
        if (n == 0) return std::vector<Reply>{{bad}, {foreign, static_cast<size_t>(-1), 20}};
        return std::vector<Reply>{{good}};
    });
    TestWindow window;
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", scale.ToSettings().c_str(), window.Handle(), kSearchMessage,
                           100, 1500),
              0);
    ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, 5000));
    const auto got = window.Of(kSearchMessage);
    const size_t polls = scale.CountOf(CMD_UDP_POLL);
    ASSERT_GE(polls, 2u);
    EXPECT_EQ(got.size(), polls - 1 + 1);  // every poll but the first was answered; the end
    const auto entries = ProtocolEntries(log);
    EXPECT_EQ(CountBeginning(entries, "[fnBroadcastThread] CRC error"), 1u);
    EXPECT_NE(
        std::find(entries.begin(), entries.end(),
                  WithDump("[fnBroadcastThread] CRC error, from 127.0.0.1\r\nDump:\r\n", bad)),
        entries.end());
    EXPECT_EQ(CountBeginning(entries, "Recv CMD_UDP_RES_ID from 127.0.0.1"), polls - 1);
}

// What an answer carries beyond 26 bytes is not reported; what it lacks reads as 0, never as the
// bytes of an earlier, longer answer.
TEST_F(Search, IdentityIsTheFirst26DataBytes) {
    const std::string longer = kIdentity + "and more bytes";
    const std::string shortId = "short";
    const std::string stale(26, '\xEE');
    ScriptedScale scale([&](const Request& r, size_t n) {
        if (r.command != CMD_UDP_POLL) return std::vector<Reply>{};
        const std::string* id[] = {&stale, &shortId, &longer, &kIdentity};
        return std::vector<Reply>{{Frame(CMD_UDP_RES_ID, *id[std::min<size_t>(n, 3)])}};
    });
    TestWindow window;
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", scale.ToSettings().c_str(), window.Handle(), kSearchMessage,
                           100, 2200),
              0);
    ASSERT_TRUE(window.PumpUntilEnd(kSearchMessage, 6000));
    const auto got = window.Of(kSearchMessage);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(IdentityText(got[0].identity), stale);
    EXPECT_EQ(IdentityText(got[1].identity), shortId + std::string(21, '\0'));
    EXPECT_EQ(IdentityText(got[2].identity), kIdentity);
}

TEST_F(Search, SearchesAndProbesRunSideBySide) {
    const std::string otherId = "another scale, other bytes";
    ScriptedScale first(AnswerPolls(kIdentity));
    ScriptedScale second(AnswerPolls(otherId));
    ScriptedScale probed(AnswerPolls("probed"));
    TestWindow window;
    const auto start = Clock::now();
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", first.ToSettings().c_str(), window.Handle(), kSearchMessage,
                           200, 1500),
              0);
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", second.ToSettings().c_str(), window.Handle(),
                           kOtherSearchMessage, 200, 1500),
              0);
    EXPECT_EQ(CProtocolThreads::Instance().Running(), 2u);
    // A probe on another thread meanwhile: it waits for nothing of the searches.
    std::atomic<int32_t> probe{99};
    std::thread prober(
        [&] { probe = Zel_IsDeviceConnected("LAN:UDP", probed.ToSettings().c_str(), 2000); });
    ASSERT_TRUE(window.PumpUntil(
        [&] {
            return !window.Of(kSearchMessage).empty() &&
                   window.Of(kSearchMessage).back().wParam == 0 &&
                   !window.Of(kOtherSearchMessage).empty() &&
                   window.Of(kOtherSearchMessage).back().wParam == 0;
        },
        6000));
    prober.join();
    EXPECT_EQ(probe, 0);
    // Side by side: both ended once, within one search's time.
    EXPECT_LT(MillisecondsSince(start), 1500 + 600 + 1000);
    for (const auto& [message, id] :
         {std::pair{kSearchMessage, kIdentity}, std::pair{kOtherSearchMessage, otherId}}) {
        const auto got = window.Of(message);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(
            std::count_if(got.begin(), got.end(), [](const auto& r) { return r.wParam == 0; }), 1);
        for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(IdentityText(got[i].identity), id);
    }
}

// A window that goes away during a search: the messages find no window, the search still ends
// and frees everything.
TEST_F(Search, WindowDestroyedDuringTheSearch) {
    ScriptedScale scale(AnswerPolls(kIdentity));
    auto window = std::make_unique<TestWindow>();
    ASSERT_EQ(Zel_SearchEx("LAN:UDP", scale.ToSettings().c_str(), window->Handle(), kSearchMessage,
                           100, 1000),
              0);
    window->PumpUntil([&] { return !window->got().empty(); }, 3000);
    window.reset();
    EXPECT_TRUE(WaitForNoThreads(3000));
    EXPECT_GE(scale.CountOf(CMD_UDP_POLL), 2u);  // it polled on after the window was gone
}

TEST(ReportToWindow, OtherEventsSendNothing) {
    TestWindow window;
    REPORT_TARGET target{window.Handle(), kSearchMessage};
    const uint8_t data[26] = {1, 2, 3};
    for (const int32_t event : {2, -1, 100}) {
        EXPECT_EQ(ReportToWindow(&target, event, "10.0.0.1", data), 1) << event;
    }
    EXPECT_EQ(ReportToWindow(nullptr, kReportAnswer, "10.0.0.1", data), 1);
    EXPECT_EQ(ReportToWindow(nullptr, kReportEnd, "", nullptr), 1);
    window.PumpFor(100);
    EXPECT_TRUE(window.got().empty());

    // From the window's own thread a send is handled at once; the end frees the target.
    EXPECT_EQ(ReportToWindow(&target, kReportAnswer, "10.0.0.1", data), 1);
    EXPECT_EQ(
        ReportToWindow(new REPORT_TARGET{window.Handle(), kSearchMessage}, kReportEnd, "", nullptr),
        1);
    window.PumpFor(50);
    ASSERT_EQ(window.got().size(), 2u);
    EXPECT_EQ(window.got()[0].address, "10.0.0.1");
    EXPECT_EQ(window.got()[0].identity[2], 3);
    EXPECT_EQ(window.got()[1].wParam, 0u);
    EXPECT_EQ(window.got()[1].lParam, 0);
}

TEST(BroadcastThread, UnusableContextIsLogged) {
    LogCapture log;
    EXPECT_EQ(fnBroadcastThread(nullptr), 0u);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"[fnBroadcastThread] Invalid arguments\r\n"});

    // A search without a report function starts, finds it unusable and ends at once.
    ScriptedScale scale(AnswerPolls(kIdentity));
    EXPECT_EQ(BroadcastDevices("LAN:UDP", scale.ToSettings().c_str(), nullptr, nullptr, 100, 1000),
              1);
    EXPECT_TRUE(WaitForNoThreads(2000));
    EXPECT_EQ(CountBeginning(log.Entries(), "[fnBroadcastThread] Invalid arguments\r\n"), 2u);
    EXPECT_EQ(scale.CountOf(CMD_UDP_POLL), 0u);
}
