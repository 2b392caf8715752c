/*
 * Exercises CMessageWindows, a set of message queues in which each window belongs to the thread
 * that created it. A test makes a window with Create, fills its queue with Post or Send, often
 * from a second thread, and runs the queue with Dispatch on the owner's thread. The window then
 * calls Procedure::Proc, which records the message and hands it to the body the test supplied.
 * Where a sender runs concurrently, the tests wait on the queue's length rather than on a sleep,
 * so that the message is known to be queued before the next step. The rest covers how waiting
 * senders and dispatchers are released when a send is given up or a window, its thread or the
 * whole object goes away.
 */
#include "core/message_windows.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Message = std::tuple<uint32_t, uintptr_t, intptr_t>;

// A window's procedure as a test writes it; the window calls it through its context.
struct Procedure {
    // May be left empty: Proc then answers 0, which suits tests that look just at what arrived.
    std::function<intptr_t(uintptr_t window, uint32_t, uintptr_t, intptr_t)> body;
    std::vector<Message> got;  // touched only on the owner's thread

    // Static, so that its address can be handed to Create together with a Procedure as context. It
    // records before it calls the body, so a message is in `got` even if the body throws, and an
    // outer message stands before one sent from inside its handling.
    static intptr_t Proc(void* context, uintptr_t window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) {
        auto* self = static_cast<Procedure*>(context);
        self->got.emplace_back(message, wParam, lParam);
        return self->body ? self->body(window, message, wParam, lParam) : 0;
    }
};

// Waits, with a generous bound, until the window holds `count` queued messages.
bool WaitForQueued(const CMessageWindows& windows, uintptr_t window, size_t count) {
    // The bound turns a message that never arrives into a failed assertion instead of a hung test
    // run.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Posted and sent messages count alike here, and a queue longer than `count` also satisfies
    // the wait.
    while (windows.Queued(window) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class MessageWindows : public ::testing::Test {
  protected:
    CMessageWindows windows;
    Procedure procedure;
    // The calling thread becomes the window's owner, so a test that needs another owner calls this
    // from that thread. Windows made here share one `procedure`, and so one `got`.
    uintptr_t Create() { return windows.Create(&Procedure::Proc, &procedure); }
};

}  // namespace

TEST_F(MessageWindows, PostedMessagesArriveInOrderOnTheOwnersThread) {
    const uintptr_t window = Create();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(windows.IsWindow(window));
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(windows.Post(window, 1026, i, -i));
    });
    // With the poster finished, all five messages are queued before the dispatch, so the count of
    // 5 does not depend on timing.
    poster.join();
    EXPECT_TRUE(procedure.got.empty());  // nothing runs before a dispatch
    EXPECT_EQ(windows.Dispatch(window, 0), 5);
    const std::vector<Message> expected = {
        {1026, 0, 0}, {1026, 1, -1}, {1026, 2, -2}, {1026, 3, -3}, {1026, 4, -4}};
    EXPECT_EQ(procedure.got, expected);
    EXPECT_EQ(windows.Dispatch(window, 0), 0);
}

TEST_F(MessageWindows, DispatchWaitsForTheFirstMessage) {
    const uintptr_t window = Create();
    EXPECT_EQ(windows.Dispatch(window, 0), 0);
    // A wait that runs out on an empty queue also reports 0 messages.
    EXPECT_EQ(windows.Dispatch(window, 20), 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        windows.Post(window, 7, 1, 2);
    });
    const auto start = std::chrono::steady_clock::now();
    // The message comes after about 50 ms. The wait of 60 s and the limit of 30 s lie far apart,
    // so a slow machine does not blur the difference between waking for a message and waiting to
    // the end.
    EXPECT_EQ(windows.Dispatch(window, 60000), 1);
    // It returned with the message, long before its wait was over.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    poster.join();
    EXPECT_EQ(procedure.got, std::vector<Message>({{7, 1, 2}}));
}

TEST_F(MessageWindows, AZeroWaitDoesNotSleep) {
    // With a timer slack of 1 ms, any sleep of the thread lasts about that long: a thousand
    // zero waits that slept would take a second.
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // The slack is given in nanoseconds and belongs to the calling thread, which is also the one
    // that dispatches below.
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 1000000UL, 0, 0, 0), 0);
    const uintptr_t window = Create();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(windows.Dispatch(window, 0), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Put back because later tests run on this same thread.
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    EXPECT_LT(took, 400ms);
    // What is queued still runs.
    windows.Post(window, 9, 3, 4);
    EXPECT_EQ(windows.Dispatch(window, 0), 1);
    EXPECT_EQ(procedure.got, std::vector<Message>({{9, 3, 4}}));
}

TEST_F(MessageWindows, ASendFromAnotherThreadWaitsUntilDispatched) {
    const uintptr_t window = Create();
    std::atomic<bool> returned{false};
    // Doubling wParam shows that the result comes from the procedure: 21 goes in and the sender
    // gets 42.
    procedure.body = [&](uintptr_t, uint32_t, uintptr_t wParam, intptr_t) -> intptr_t {
        EXPECT_FALSE(returned.load());  // the sender still waits while the procedure runs
        return static_cast<intptr_t>(wParam) * 2;
    };
    std::future<intptr_t> sent = std::async(std::launch::async, [&] {
        const intptr_t result = windows.Send(window, 1100, 21, 0);
        returned = true;
        return result;
    });
    ASSERT_TRUE(WaitForQueued(windows, window, 1));
    // Being queued is not enough to end the send; it is still waiting after 20 ms without a
    // dispatch.
    EXPECT_EQ(sent.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(windows.Dispatch(window, 0), 1);
    EXPECT_EQ(sent.get(), 42);
}

// A send that may be given up: still queued, it is taken back; being handled, what it points to
// stays with the procedure until that returns.
TEST_F(MessageWindows, ASendGivenUpIsTakenBackOrKeepsItsDataWhileHandled) {
    const uintptr_t window = Create();
    std::atomic<bool> giveUp{false};
    const auto cancelled = [&] { return giveUp.load(); };

    auto keep = std::make_shared<int>(42);
    std::weak_ptr<int> kept = keep;
    // The pointer is moved into the task, so the test itself keeps nothing but the weak `kept`.
    // Once the task is done and the window has let go of its copy, `kept` expires.
    std::future<intptr_t> queued = std::async(std::launch::async, [&, k = std::move(keep)] {
        return windows.Send(window, 1100, reinterpret_cast<uintptr_t>(k.get()), 0, k, cancelled);
    });
    ASSERT_TRUE(WaitForQueued(windows, window, 1));
    EXPECT_EQ(queued.wait_for(50ms), std::future_status::timeout) << "it waits until given up";
    giveUp = true;
    ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(queued.get(), 0);
    EXPECT_EQ(windows.Queued(window), 0u) << "taken back";
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(windows.Dispatch(window, 0), 0);

    giveUp = false;
    keep = std::make_shared<int>(43);
    kept = keep;
    std::atomic<bool> returned{false};
    bool keptWhileHandled = false;
    int seen = 0;
    // Runs on the owner's thread and gives up the send that it is handling. It then lingers until
    // `returned` shows that Send has come back, so the value is read after the sender stopped
    // waiting. The deadline keeps the test from hanging should Send wait for the procedure after
    // all.
    procedure.body = [&](uintptr_t, uint32_t, uintptr_t wParam, intptr_t) -> intptr_t {
        giveUp = true;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        keptWhileHandled = !kept.expired();
        seen = *reinterpret_cast<const int*>(wParam);
        // This result reaches nobody: the sender has already left with 0, as the check on
        // `handled` shows.
        return 7;
    };
    std::future<intptr_t> handled = std::async(std::launch::async, [&, k = std::move(keep)] {
        const intptr_t result =
            windows.Send(window, 1100, reinterpret_cast<uintptr_t>(k.get()), 0, k, cancelled);
        returned = true;
        return result;
    });
    ASSERT_TRUE(WaitForQueued(windows, window, 1));
    EXPECT_EQ(windows.Dispatch(window, 0), 1);
    EXPECT_TRUE(returned.load()) << "the sender gave up while the procedure ran";
    EXPECT_EQ(handled.get(), 0);
    EXPECT_TRUE(keptWhileHandled);
    EXPECT_EQ(seen, 43);
    EXPECT_TRUE(kept.expired()) << "released once the procedure returned";
}

TEST_F(MessageWindows, ASendFromTheOwnerRunsAtOnce) {
    const uintptr_t window = Create();
    // Traced for the send below: message 1 with lParam 5 sends message 2 with lParam 6, which
    // returns 6, and adding 100 gives 106. Were the inner send queued instead, the owner would
    // wait for a dispatch that it alone can make.
    procedure.body = [&](uintptr_t w, uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
        EXPECT_EQ(w, window);
        // A send inside the procedure runs at once too.
        if (message == 1) return windows.Send(window, 2, 0, lParam + 1) + 100;
        return lParam;
    };
    EXPECT_EQ(windows.Send(window, 1, 0, 5), 106);
    EXPECT_EQ(procedure.got, std::vector<Message>({{1, 0, 5}, {2, 0, 6}}));
    EXPECT_EQ(windows.Queued(window), 0u);
    EXPECT_EQ(windows.Dispatch(window, 0), 0);
}

TEST_F(MessageWindows, PostedAndSentRunInArrivalOrder) {
    const uintptr_t window = Create();
    EXPECT_TRUE(windows.Post(window, 1, 0, 0));
    std::future<intptr_t> sent =
        std::async(std::launch::async, [&] { return windows.Send(window, 2, 0, 0); });
    // The send has to be in the queue before message 3 is posted, or the two could arrive in
    // either order.
    ASSERT_TRUE(WaitForQueued(windows, window, 2));
    std::thread([&] { EXPECT_TRUE(windows.Post(window, 3, 0, 0)); }).join();
    EXPECT_EQ(windows.Dispatch(window, 0), 3);
    sent.get();
    EXPECT_EQ(procedure.got, std::vector<Message>({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
}

TEST_F(MessageWindows, DestroyDropsTheQueueAndReleasesASender) {
    const uintptr_t window = Create();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(windows.Post(window, 1, i, 0));
    // The 99 would show up in the sender's result if the procedure ran; the 0 expected below means
    // it did not.
    procedure.body = [](uintptr_t, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 99; };
    std::future<intptr_t> sent =
        std::async(std::launch::async, [&] { return windows.Send(window, 2, 0, 0); });
    // Three posts and the one send.
    ASSERT_TRUE(WaitForQueued(windows, window, 4));
    windows.Destroy(window);
    EXPECT_EQ(sent.get(), 0);
    EXPECT_FALSE(windows.IsWindow(window));
    EXPECT_FALSE(windows.Post(window, 1, 0, 0));
    EXPECT_EQ(windows.Send(window, 1, 0, 0), 0);
    EXPECT_EQ(windows.Dispatch(window, 0), 0);
    EXPECT_TRUE(procedure.got.empty());
    windows.Destroy(window);  // a second time: nothing happens
}

TEST_F(MessageWindows, DestroyWakesAWaitingDispatch) {
    const uintptr_t window = Create();
    std::thread destroyer([&] {
        std::this_thread::sleep_for(50ms);
        windows.Destroy(window);
    });
    const auto start = std::chrono::steady_clock::now();
    // The window is destroyed from another thread while its owner sleeps in here, so the wait ends
    // early with nothing handled.
    EXPECT_EQ(windows.Dispatch(window, 60000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    destroyer.join();
}

TEST_F(MessageWindows, AProcedureMayDestroyItsWindow) {
    const uintptr_t window = Create();
    procedure.body = [&](uintptr_t w, uint32_t, uintptr_t, intptr_t) -> intptr_t {
        windows.Destroy(w);
        return 0;
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(windows.Post(window, 1, i, 0));
    // The first message destroys the window, and the two behind it are dropped rather than run, so
    // the count is 1.
    EXPECT_EQ(windows.Dispatch(window, 0), 1);
    EXPECT_FALSE(windows.IsWindow(window));
}

TEST_F(MessageWindows, WhatArrivesDuringADispatchWaitsForTheNext) {
    const uintptr_t window = Create();
    // Each message posts its successor, so a dispatch that ran until the queue was empty would
    // never return. The first takes 1 and 10, which post 2 and 11; the second takes those and
    // leaves 3 and 12 queued.
    procedure.body = [&](uintptr_t w, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        EXPECT_TRUE(windows.Post(w, message + 1, 0, 0));
        return 0;
    };
    EXPECT_TRUE(windows.Post(window, 1, 0, 0));
    EXPECT_TRUE(windows.Post(window, 10, 0, 0));
    EXPECT_EQ(windows.Dispatch(window, 0), 2);
    EXPECT_EQ(windows.Dispatch(window, 0), 2);
    EXPECT_EQ(procedure.got, std::vector<Message>({{1, 0, 0}, {10, 0, 0}, {2, 0, 0}, {11, 0, 0}}));
}

TEST_F(MessageWindows, OnlyTheOwnerDispatches) {
    const uintptr_t window = Create();
    EXPECT_TRUE(windows.Post(window, 1, 0, 0));
    // A dispatch from a thread that does not own the window returns 0 and leaves the message in
    // place for the owner.
    std::thread([&] { EXPECT_EQ(windows.Dispatch(window, 0), 0); }).join();
    EXPECT_EQ(windows.Queued(window), 1u);
    EXPECT_EQ(windows.Dispatch(window, 0), 1);
}

TEST_F(MessageWindows, HandlesAreNeverUsedAgain) {
    // A window without a procedure is refused, and 0 stands for no window.
    EXPECT_EQ(windows.Create(nullptr, nullptr), 0u);
    std::set<uintptr_t> seen;
    for (int i = 0; i < 200; ++i) {
        const uintptr_t window = Create();
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(seen.insert(window).second) << window;
        // Half of the windows go at once, which would give a reused handle the chance to turn up
        // as a duplicate in `seen`.
        if (i % 2 == 0) windows.Destroy(window);
    }
    // Windows of other threads take fresh handles too.
    std::thread([&] { EXPECT_TRUE(seen.insert(Create()).second); }).join();
    for (const uintptr_t window : seen) windows.Destroy(window);
    for (const uintptr_t window : seen) EXPECT_FALSE(windows.IsWindow(window));
    EXPECT_FALSE(windows.IsWindow(0));
}

TEST_F(MessageWindows, AWindowEndsWithItsThread) {
    std::promise<uintptr_t> made;
    std::promise<void> mayEnd;
    // The owner neither dispatches nor destroys its window. It stays alive until the send is
    // queued, so that the sender is already waiting when the thread ends.
    std::thread owner([&] {
        made.set_value(Create());
        mayEnd.get_future().wait();
    });
    const uintptr_t window = made.get_future().get();
    ASSERT_TRUE(windows.IsWindow(window));
    std::future<intptr_t> sent =
        std::async(std::launch::async, [&] { return windows.Send(window, 1, 0, 0); });
    ASSERT_TRUE(WaitForQueued(windows, window, 1));
    mayEnd.set_value();
    owner.join();
    EXPECT_EQ(sent.get(), 0);  // the sender does not wait for a thread that is gone
    EXPECT_FALSE(windows.IsWindow(window));
    EXPECT_FALSE(windows.Post(window, 1, 0, 0));
    EXPECT_TRUE(procedure.got.empty());
}

TEST_F(MessageWindows, AFullQueueRefusesPosts) {
    const uintptr_t window = Create();
    for (size_t i = 0; i < CMessageWindows::kMaxPosted; ++i) {
        ASSERT_TRUE(windows.Post(window, 1, i, 0)) << i;
    }
    EXPECT_FALSE(windows.Post(window, 1, 0, 0));
    // Sends still get through; they are not held in the posted count.
    std::future<intptr_t> sent =
        std::async(std::launch::async, [&] { return windows.Send(window, 2, 0, 0); });
    // Queued counts the send on top of the full number of posts, although the send does not count
    // towards the limit.
    ASSERT_TRUE(WaitForQueued(windows, window, CMessageWindows::kMaxPosted + 1));
    EXPECT_EQ(windows.Dispatch(window, 0), static_cast<int32_t>(CMessageWindows::kMaxPosted + 1));
    sent.get();
    // The dispatch emptied the queue, so there is room for posts again.
    EXPECT_TRUE(windows.Post(window, 1, 0, 0));
}

TEST_F(MessageWindows, AThrowingProcedureGivesZero) {
    const uintptr_t window = Create();
    procedure.body = [](uintptr_t, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        if (message == 1) throw std::runtime_error("broken procedure");
        return 5;
    };
    EXPECT_EQ(windows.Send(window, 1, 0, 0), 0);
    EXPECT_TRUE(windows.Post(window, 1, 0, 0));
    EXPECT_TRUE(windows.Post(window, 2, 0, 0));
    // The message whose handling throws still counts as handled, and the one behind it runs in the
    // same dispatch.
    EXPECT_EQ(windows.Dispatch(window, 0), 2);
    EXPECT_EQ(windows.Send(window, 2, 0, 0), 5);
}

TEST(MessageWindowsObject, DestroyingItReleasesItsSenders) {
    auto windows = std::make_unique<CMessageWindows>();
    Procedure procedure;
    const uintptr_t window = windows->Create(&Procedure::Proc, &procedure);
    std::future<intptr_t> sent =
        std::async(std::launch::async, [&] { return windows->Send(window, 1, 0, 0); });
    // Also makes sure that the sender has read the `windows` pointer and is inside Send before
    // reset() clears it.
    ASSERT_TRUE(WaitForQueued(*windows, window, 1));
    // Nobody dispatches here, so it is the destructor that has to let the waiting sender go, with
    // 0 as its result.
    windows.reset();
    EXPECT_EQ(sent.get(), 0);
}
