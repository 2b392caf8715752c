// The library's post/send/is-window layer on the windows of this system: Win32 windows on
// Windows, the library's own message windows elsewhere.
#include "core/window_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <tuple>
#include <vector>

#include "test_window.h"

#ifndef _WIN32
#include "core/message_windows.h"
#endif

namespace {

using Message = std::tuple<uint32_t, uintptr_t, intptr_t>;

// The library's own message windows, where the system has none.
const platform::WindowFunctions* LibraryWindows() {
#ifdef _WIN32
    return nullptr;
#else
    static const platform::WindowFunctions windows = {
        [](platform::WindowProc proc, void* context) {
            return CMessageWindows::Instance().Create(proc, context);
        },
        [](uintptr_t window) { CMessageWindows::Instance().Destroy(window); },
        [](uintptr_t window, uint32_t waitMs) {
            return CMessageWindows::Instance().Dispatch(window, waitMs);
        }};
    return &windows;
#endif
}

// A window of this thread that records what reaches it.
class TestWindow {
  public:
    std::vector<Message> got;

    TestWindow()
        : window_(LibraryWindows(), [this](const zeltest::WindowMessage& m) {
              got.emplace_back(m.message, m.wParam, m.lParam);
          }) {}
    uintptr_t Handle() const { return window_.Handle(); }
    void Dispatch() { window_.Dispatch(); }
    void Destroy() { window_.Destroy(); }

  private:
    zeltest::TestWindow window_;
};

constexpr uint32_t kResult = 1026, kProgress = 1100;

}  // namespace

TEST(WindowMessages, PostSendAndIsWindow) {
    TestWindow window;
    const uintptr_t handle = window.Handle();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(IsWindowValid(handle));

    EXPECT_TRUE(PostWindowMessage(handle, kResult, 1, static_cast<intptr_t>(0x12345678)));
    EXPECT_TRUE(PostWindowMessage(handle, kResult, static_cast<uintptr_t>(-4), 7));
    EXPECT_TRUE(window.got.empty());
    window.Dispatch();
    EXPECT_EQ(window.got, std::vector<Message>({{kResult, 1, 0x12345678},
                                                {kResult, static_cast<uintptr_t>(-4), 7}}));

    // From this thread a send is handled before it returns; from another, once this thread
    // dispatches.
    window.got.clear();
    SendWindowMessage(handle, kProgress, 1, 2);
    EXPECT_EQ(window.got, std::vector<Message>({{kProgress, 1, 2}}));
    std::future<intptr_t> sent =
        std::async(std::launch::async, [&] { return SendWindowMessage(handle, kProgress, 3, 4); });
    while (sent.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        window.Dispatch();
    }
    sent.get();
    EXPECT_EQ(window.got, std::vector<Message>({{kProgress, 1, 2}, {kProgress, 3, 4}}));

    window.Destroy();
    EXPECT_FALSE(IsWindowValid(handle));
    EXPECT_FALSE(PostWindowMessage(handle, kResult, 0, 0));
    EXPECT_EQ(SendWindowMessage(handle, kProgress, 0, 0), 0);
}

// A send given up by its sender returns 0; on Windows the message may still reach the window
// afterwards, and what it points to is still there then.
TEST(WindowMessages, ASendGivenUpReturnsAndItsDataStays) {
    TestWindow window;
    const uintptr_t handle = window.Handle();
    ASSERT_NE(handle, 0u);
    std::atomic<bool> giveUp{false};
    auto keep = std::make_shared<int>(42);
    const auto* value = keep.get();
    std::future<intptr_t> sent = std::async(std::launch::async, [&, k = std::move(keep)] {
        return SendWindowMessageUnless(handle, kProgress, reinterpret_cast<uintptr_t>(k.get()), 5,
                                       k, [&] { return giveUp.load(); });
    });
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "it waits for the window until given up";
    giveUp = true;
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
    window.Dispatch();
    for (const Message& m : window.got) {
        EXPECT_EQ(std::get<0>(m), kProgress);
        EXPECT_EQ(std::get<1>(m), reinterpret_cast<uintptr_t>(value));
        EXPECT_EQ(*value, 42) << "what a late message points to is still there";
    }
#ifndef _WIN32
    EXPECT_TRUE(window.got.empty()) << "the library's windows take a message given up back";
#endif
}

TEST(WindowMessages, NoWindowIsRefused) {
#ifdef _WIN32
    // 0xFFFF is HWND_BROADCAST: every top-level window, which the library never reports to.
    const uintptr_t handles[] = {0, 0xFFFF};
#else
    const uintptr_t handles[] = {0};
#endif
    for (const uintptr_t handle : handles) {
        EXPECT_FALSE(IsWindowValid(handle)) << handle;
        EXPECT_FALSE(PostWindowMessage(handle, kResult, 0, 0)) << handle;
        EXPECT_EQ(SendWindowMessage(handle, kProgress, 0, 0), 0) << handle;
    }
}
