// The device exports of the built library called from many threads at once, and cut while their
// workers run: many threads each with a device of their own, Zel_DestroyDevice and Zel_Connect
// while an exchange waits for a silent scale, and both called from the thread of the window
// that a transfer reports its progress to. A program of its own: a call that never returns ends
// it (see Watchdog).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

using namespace devtest;

// Far below the several seconds that a whole command against a silent scale takes (five tries
// of a second each), far above the one read time-out (500 ms) after which a cut takes effect.
constexpr long long kCutBoundMs = 3000;

// Ends the program when a call under test has not returned within the bound: a deadlocked call
// never returns, and nothing else could end the test.
//
// Thread-safety: made and destroyed on one thread; the watching thread only reads.
class Watchdog {
  public:
    Watchdog(const char* what, uint32_t ms) : thread_([this, what, ms] { Watch(what, ms); }) {}
    ~Watchdog() {
        {
            const std::lock_guard guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    void Watch(const char* what, uint32_t ms) {
        std::unique_lock guard(lock_);
        if (changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done_; })) {
            return;
        }
        std::fprintf(stderr, "FAILED: %s did not return within %u ms (deadlock)\n", what, ms);
        std::fflush(stderr);
        std::_Exit(1);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// A window on a thread of its own that handles every message as it comes, as a caller's window
// thread does while it is not itself calling into the library.
//
// Thread-safety: Handle() from any thread; Stop() and the messages from the thread that made it.
class WindowThread {
  public:
    explicit WindowThread(Zel& zel) : thread_([this, &zel] { Run(zel); }) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return handle_ != 0 || failed_; });
    }
    ~WindowThread() { Stop(); }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    ZEL_WINDOW Handle() const { return handle_; }
    // Ends the thread (its window goes with it); what came is then in got().
    void Stop() {
        if (!thread_.joinable()) return;
        stop_.store(true);
        thread_.join();
    }
    const std::vector<Message>& got() const { return got_; }

  private:
    void Run(Zel& zel) {
        TestWindow window(zel);
        {
            const std::lock_guard guard(lock_);
            handle_ = window.Handle();
            failed_ = handle_ == 0;
        }
        changed_.notify_all();
        window.PumpUntil([this] { return stop_.load(); }, UINT32_MAX);
        got_ = window.got();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    ZEL_WINDOW handle_ = 0;
    bool failed_ = false;
    std::atomic<bool> stop_{false};
    std::vector<Message> got_;
    std::thread thread_;
};

class Concurrency : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(zel.Complete()) << "the library or an export is missing"; }

    // Sets the device up and connects it, the window on this thread; whether it is connected.
    bool ConnectHere(ZEL_DEVICE device, const std::string& settings, TestWindow& window) {
        if (zel.Setup(device, "LAN:TCP", settings.c_str()) != 0) return false;
        const size_t before = window.Of(kConnectMessage).size();
        if (zel.Connect(device, window.Handle(), kConnectMessage) != 0) return false;
        if (!window.PumpUntilCount(kConnectMessage, before + 1)) return false;
        return window.Of(kConnectMessage).back().result() == 1 && zel.IsConnected(device) == 1;
    }

    Zel zel;
};

// A PLU record of its own key: four key bytes, a size field that does not split it, filler.
std::string PluRecord(uint32_t key, size_t size) {
    std::string record = Pattern(size);
    for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
    record[4] = record[5] = '\xFF';
    return record;
}

bool WaitUntil(const std::function<bool()>& done, uint32_t ms = kWaitMs) {
    const auto start = Clock::now();
    while (!done()) {
        if (MillisecondsSince(start) >= ms) return false;
        platform::SleepMs(10);
    }
    return true;
}

}  // namespace

// Every thread makes, sets up, connects, uses and destroys a device of its own at the same
// time as the others, each with a window of its own and a scale of its own.
TEST_F(Concurrency, ManyThreadsEachWithTheirOwnDevice) {
    constexpr size_t kThreads = 64;
    constexpr uint32_t kRecords = 3;
    Simulator sim({"--scales", std::to_string(kThreads)});
    ASSERT_TRUE(sim.ready());

    struct Outcome {
        bool connected = false;
        std::map<uint32_t, std::string> sent;  // key -> record, those reported sent
        int failures = 0;
    };
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::string> settings;
    for (size_t t = 0; t < kThreads; ++t) settings.push_back(sim.TcpSettings(t));

    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Outcome& out = outcomes[t];
            TestWindow window(zel);
            // All at once, as far as the threads let themselves be lined up.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            const ZEL_DEVICE device = zel.CreateDevice();
            if (device == 0) return;
            zel.SetID(device, settings[t].c_str(), static_cast<int32_t>(t));
            out.connected = ConnectHere(device, settings[t], window);
            if (out.connected) {
                for (uint32_t i = 0; i < kRecords; ++i) {
                    const uint32_t key = static_cast<uint32_t>(t) * 100 + i + 1;
                    const std::string record = PluRecord(key, 40 + i);
                    if (zel.SendPLU(device, record.data(), static_cast<int32_t>(record.size())) ==
                        0) {
                        out.sent[key] = record;
                    } else {
                        ++out.failures;
                    }
                }
            }
            if (zel.GetIDUserParam(device) != static_cast<int32_t>(t)) ++out.failures;
            zel.DestroyDevice(device);
        });
    }
    for (std::thread& thread : threads) thread.join();

    const Value dump = sim.Dump();
    for (size_t t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const Outcome& out = outcomes[t];
        EXPECT_TRUE(out.connected);
        EXPECT_EQ(out.failures, 0);
        EXPECT_EQ(out.sent.size(), kRecords);
        std::map<uint32_t, std::string> stored;
        for (const Value& r : dump["scales"][t]["plu"].Items()) {
            stored[static_cast<uint32_t>(r["key"].AsInt())] = r["hex"].AsString();
        }
        for (const auto& [key, record] : out.sent) {
            EXPECT_EQ(stored[key], Hex(record)) << "record " << key << " reported sent";
        }
    }
}

namespace {

enum class Transfer { Send, Receive };
enum class Cut { Destroy, Connect };

struct CutCase {
    const char* name;
    Transfer transfer;
    Cut cut;
};

const CutCase kCutCases[] = {
    {"DestroyDuringSendFile", Transfer::Send, Cut::Destroy},
    {"DestroyDuringGetFile", Transfer::Receive, Cut::Destroy},
    {"ConnectDuringSendFile", Transfer::Send, Cut::Connect},
    {"ConnectDuringGetFile", Transfer::Receive, Cut::Connect},
};

const char* CommandOf(Transfer transfer) {
    return transfer == Transfer::Send ? "CMD_TCP_DFILE" : "CMD_TCP_REQ_UFILES";
}

}  // namespace

// A transfer waits for a scale that answers none of its requests; Zel_DestroyDevice or
// Zel_Connect cuts it. The window's thread is another one, handling its messages throughout.
// Each case runs a few rounds: a cut kept waiting behind the exchange's reads is kept waiting
// in some rounds only, as the threads happen to meet the lock.
TEST_F(Concurrency, ACutEndsAnExchangeWithASilentScaleAtOnce) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        for (const CutCase& c : kCutCases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            Simulator sim({"--silent", "all", "--fault-on", "CMD_TCP_DFILE,CMD_TCP_REQ_UFILES"});
            ASSERT_TRUE(sim.ready());
            testsupport::TempDir dir;
            testsupport::WriteFileBytes(dir.path() + u"file.bin", Pattern(5000));
            const std::string path = PathIn(dir.path(), u"file.bin");

            WindowThread window(zel);
            ASSERT_NE(window.Handle(), 0u);
            const ZEL_DEVICE device = zel.CreateDevice();
            ASSERT_EQ(zel.Setup(device, "LAN:TCP", sim.TcpSettings().c_str()), 0);
            ASSERT_EQ(zel.Connect(device, window.Handle(), kConnectMessage), 0);
            ASSERT_TRUE(WaitUntil([&] { return zel.IsConnected(device) == 1; }));

            const int32_t started =
                c.transfer == Transfer::Send
                    ? zel.SendFile(device, path.c_str(), 7, window.Handle(), kSendMessage)
                    : zel.GetFile(device, path.c_str(), 7, window.Handle(), kReceiveMessage);
            ASSERT_EQ(started, 0);
            // The worker is in its exchange, reading for the answer that does not come.
            ASSERT_TRUE(sim.WaitForRequests(0, CommandOf(c.transfer), 1));
            platform::SleepMs(300);

            const auto start = Clock::now();
            if (c.cut == Cut::Destroy) {
                zel.DestroyDevice(device);
            } else {
                EXPECT_EQ(zel.Connect(device, window.Handle(), kConnectMessage), 0);
            }
            const long long took = MillisecondsSince(start);
            EXPECT_LT(took, kCutBoundMs) << "the cut waits for the read under way, not the command";

            if (c.cut == Cut::Connect) {
                // The new connection is made once the cut transfer has ended.
                EXPECT_TRUE(WaitUntil([&] { return zel.IsConnected(device) == 1; }));
                zel.DestroyDevice(device);
            }
            window.Stop();
            EXPECT_LE(sim.Requests(0, CommandOf(c.transfer)).size(), 2u)
                << "the cut transfer tried no more than it had under way";
        }
    }
}

namespace {

struct WindowThreadCase {
    const char* name;
    Cut cut;
    // Called while that thread handles the first progress message, or while it handles none
    // and the worker waits for it to.
    bool inHandler;
};

const WindowThreadCase kWindowThreadCases[] = {
    {"Zel_DestroyDevice while the worker waits", Cut::Destroy, false},
    {"Zel_Connect while the worker waits", Cut::Connect, false},
    {"Zel_DestroyDevice inside the progress handler", Cut::Destroy, true},
    {"Zel_Connect inside the progress handler", Cut::Connect, true},
};

}  // namespace

// Zel_DestroyDevice or Zel_Connect called on the thread of the window to which a transfer
// sends its progress, while the worker waits for that thread to handle a progress message: the
// call returns (the worker gives the message up) instead of both waiting for each other.
TEST_F(Concurrency, ACutFromTheProgressWindowsOwnThreadReturns) {
    for (const WindowThreadCase& c : kWindowThreadCases) {
        SCOPED_TRACE(c.name);
        Simulator sim;
        ASSERT_TRUE(sim.ready());
        testsupport::TempDir dir;
        testsupport::WriteFileBytes(dir.path() + u"file.bin", Pattern(8 * 1024));
        const std::string path = PathIn(dir.path(), u"file.bin");
        TestWindow window(zel);
        Device device(zel);
        ASSERT_TRUE(ConnectHere(device, sim.TcpSettings(), window));

        long long took = -1;
        const auto cutNow = [&] {
            const auto start = Clock::now();
            const Watchdog watchdog(c.name, kWaitMs);
            if (c.cut == Cut::Destroy) {
                zel.DestroyDevice(device);
            } else {
                EXPECT_EQ(zel.Connect(device, window.Handle(), kConnectMessage), 0);
            }
            took = MillisecondsSince(start);
        };
        if (c.inHandler) {
            window.OnMessage([&](const Message& m) {
                if (m.message == kSendMessage && took < 0) cutNow();
            });
        }
        ASSERT_EQ(zel.SendFile(device, path.c_str(), 7, window.Handle(), kSendMessage), 0);
        if (c.inHandler) {
            ASSERT_TRUE(window.PumpUntil([&] { return took >= 0; }));
        } else {
            // Not pumped: the worker sent the first chunk and now waits in its progress message.
            ASSERT_TRUE(sim.WaitForRequests(0, "CMD_TCP_DFILE", 1));
            platform::SleepMs(300);
            EXPECT_EQ(sim.Requests(0, "CMD_TCP_DFILE").size(), 1u) << "the worker waits for us";
            cutNow();
        }
        window.OnMessage(nullptr);
        EXPECT_LT(took, kCutBoundMs);

        if (c.cut == Cut::Connect) {
            // Connected anew, and the device works on its new port.
            ASSERT_TRUE(window.PumpUntilCount(kConnectMessage, 2));
            EXPECT_EQ(window.Of(kConnectMessage).back().result(), 1);
            const std::string record = PluRecord(77, 50);
            EXPECT_EQ(zel.SendPLU(device, record.data(), static_cast<int32_t>(record.size())), 0);
        } else {
            EXPECT_EQ(zel.IsConnected(device), 0);
        }
        // Whatever was given up and still reaches the window carries a readable record.
        window.PumpFor(kQuietMs);
        EXPECT_LT(sim.Requests(0, "CMD_TCP_DFILE").size(), 8u) << "the cut transfer stopped";
    }
}
