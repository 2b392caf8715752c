// The device lock: tickets served in the order they were drawn, cancelled tickets skipped,
// LockFirst before the queue, recursion; and the registry of worker threads.
#include "api/device_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads.h"

namespace {

using namespace std::chrono_literals;

// Records the order in which threads got the lock.
struct Order {
    std::mutex lock;
    std::vector<int> got;
    void Add(int n) {
        const std::lock_guard guard(lock);
        got.push_back(n);
    }
    std::vector<int> Get() {
        const std::lock_guard guard(lock);
        return got;
    }
};

}  // namespace

TEST(DeviceLock, TicketsAreServedInTheOrderTheyWereDrawn) {
    CDeviceLock lock;
    Order order;
    std::vector<CDeviceLock::Ticket> tickets;
    for (int i = 0; i < 6; ++i) tickets.push_back(lock.Draw());
    std::vector<std::thread> threads;
    // Started in reverse: their turns still follow the tickets.
    for (int i = 5; i >= 0; --i) {
        // `i` is captured by value because the loop goes on changing it; the other locals go by
        // reference and stay alive until the joins.
        threads.emplace_back([&, i] {
            lock.Acquire(tickets[i]);
            order.Add(i);
            std::this_thread::sleep_for(2ms);
            lock.Unlock();
        });
        // Gives thread 5 time to be waiting before thread 4 is started, and so on down to 0, so
        // that arrival order and ticket order are opposite.
        std::this_thread::sleep_for(5ms);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order.Get(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(DeviceLock, ACancelledTicketIsSkipped) {
    CDeviceLock lock;
    const auto first = lock.Draw();
    const auto second = lock.Draw();
    const auto third = lock.Draw();
    // Cancelled while `first` is still ahead of it, so the gap in the queue is met later, when the
    // turn would come to it.
    lock.Cancel(second);
    lock.Acquire(first);
    lock.Unlock();
    std::atomic<bool> got{false};
    std::thread t([&] {
        lock.Acquire(third);
        got = true;
        lock.Unlock();
    });
    t.join();
    EXPECT_TRUE(got);
    // The ticket whose turn it is, cancelled: the next one goes on.
    const auto fourth = lock.Draw();
    const auto fifth = lock.Draw();
    lock.Cancel(fourth);
    // Taken on the test thread itself: if the cancelled ticket still held the turn, this call
    // would not return.
    lock.Acquire(fifth);
    EXPECT_TRUE(lock.HeldByMe());
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByMe());
}

TEST(DeviceLock, LockWaitsBehindTheQueue) {
    CDeviceLock lock;
    Order order;
    // Drawn but not yet acquired, so the lock has no holder and the drawn ticket alone keeps
    // `late` waiting.
    const auto ticket = lock.Draw();
    std::thread late([&] {
        lock.Lock();  // drawn after `ticket`
        order.Add(2);
        lock.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(order.Get().empty()) << "it waits for the ticket drawn before it";
    lock.Acquire(ticket);
    order.Add(1);
    lock.Unlock();
    late.join();
    EXPECT_EQ(order.Get(), (std::vector<int>{1, 2}));
}

TEST(DeviceLock, LockFirstWaitsForTheHolderAloneAndGoesBeforeTheQueue) {
    CDeviceLock lock;
    Order order;
    const auto held = lock.Draw();
    const auto queued = lock.Draw();
    lock.Acquire(held);
    std::thread waiting([&] {
        lock.Acquire(queued);
        order.Add(2);
        lock.Unlock();
    });
    // Lets the queued thread reach Acquire() first, so LockFirst() has someone to pass.
    std::this_thread::sleep_for(20ms);
    std::thread first([&] {
        lock.LockFirst();
        order.Add(1);
        std::this_thread::sleep_for(20ms);
        lock.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(order.Get().empty()) << "both wait for the holder";
    // With the holder gone both threads could go on; `first` must win although `queued` was drawn
    // before it asked.
    lock.Unlock();
    first.join();
    waiting.join();
    EXPECT_EQ(order.Get(), (std::vector<int>{1, 2}));
}

TEST(DeviceLock, IsRecursiveForItsHolder) {
    CDeviceLock lock;
    lock.Lock();
    lock.Lock();
    // Third level of the same holder: three takes less two Unlock() calls leave one, so the other
    // thread must still be kept out below.
    lock.LockFirst();
    lock.Unlock();
    lock.Unlock();
    EXPECT_TRUE(lock.HeldByMe());
    std::atomic<bool> got{false};
    std::thread other([&] {
        lock.Lock();
        got = true;
        lock.Unlock();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(got);
    lock.Unlock();
    other.join();
    EXPECT_TRUE(got);
}

TEST(DeviceLock, ATicketGoesBackWhicheverWayItsOwnerEnds) {
    CDeviceLock lock;
    {
        // If its end left the ticket in the queue, the Acquire() in the next scope would wait
        // forever.
        CDeviceTicket never(lock);  // cancelled
    }
    {
        CDeviceTicket used(lock);
        used.Acquire();
        EXPECT_TRUE(lock.HeldByMe());
    }  // released
    EXPECT_FALSE(lock.HeldByMe());
    const CDeviceLockGuard guard(lock);
    EXPECT_TRUE(lock.HeldByMe());
}

TEST(WorkerThreads, StartReturnsOnceTheBodyRuns) {
    CWorkerThreads threads;
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    // The body spins until `release`, so Running() is sure to be read while it is still inside.
    ASSERT_TRUE(threads.Start([&] {
        running = true;
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_EQ(threads.Running(), 1u);
    // Has to come before StopAndWait(), which would otherwise wait for a body that cannot end.
    release = true;
    threads.StopAndWait();
    EXPECT_TRUE(running);
    EXPECT_EQ(threads.Running(), 0u);
}

TEST(WorkerThreads, StopWaitsForEveryBodyAndRefusesNewOnes) {
    CWorkerThreads threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(threads.Start([&] {
            std::this_thread::sleep_for(50ms);
            ++done;
        }));
    }
    threads.Stop();
    EXPECT_TRUE(threads.Stopping());
    bool ran = false;
    EXPECT_FALSE(threads.Start([&] { ran = true; }));
    threads.StopAndWait();
    EXPECT_EQ(done, 5);
    EXPECT_FALSE(ran);
}

TEST(WorkerThreads, WhatTheBodyOwnedGoesBeforeItCountsAsFinished) {
    CWorkerThreads threads;
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    // Moves the one strong reference into the closure, so `watch` expires only when the worker's
    // callable has been destroyed, not merely returned.
    ASSERT_TRUE(threads.Start([owned = std::move(owned)] {}));
    threads.StopAndWait();
    EXPECT_TRUE(watch.expired());
}

TEST(WorkerThreads, ABodyThatThrowsEndsQuietly) {
    CWorkerThreads threads;
    // An exception that leaves a thread's function ends the whole process through std::terminate,
    // so the worker has to catch it, even one not derived from std::exception.
    ASSERT_TRUE(threads.Start([] { throw 42; }));
    threads.StopAndWait();
    EXPECT_EQ(threads.Running(), 0u);
}
