// The registry of worker threads: a start returns once the body runs, a stop waits for every
// body and refuses new ones, and a body's end is complete before it counts as finished.
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

}  // namespace

TEST(WorkerThreads, StartReturnsOnceTheBodyRuns) {
    CWorkerThreads threads;
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    ASSERT_TRUE(threads.Start([&] {
        running = true;
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_EQ(threads.Running(), 1u);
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
    ASSERT_TRUE(threads.Start([owned = std::move(owned)] {}));
    threads.StopAndWait();
    EXPECT_TRUE(watch.expired());
}

TEST(WorkerThreads, ABodyThatThrowsEndsQuietly) {
    CWorkerThreads threads;
    ASSERT_TRUE(threads.Start([] { throw 42; }));
    threads.StopAndWait();
    EXPECT_EQ(threads.Running(), 0u);
}
