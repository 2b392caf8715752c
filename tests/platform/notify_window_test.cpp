/*
 * Checks that messages for a NotifyWindow reach its handler, first through Deliver alone and then
 * through a window. On Windows the tests post to real windows and pump the message loop. Elsewhere
 * a table of plain functions plays the window system and a queue filled by hand holds the
 * messages. Those functions share namespace-level state that Table() resets, so a test takes its
 * table before it makes a window, and reads the call log once the window is gone.
 */
#include "platform/notify_window.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/shared_library.h"
#include "platform/unicode.h"
#include "test_support.h"

using platform::NotifyWindow;

namespace {

using Message = std::tuple<uint32_t, uintptr_t, intptr_t>;

// The notify library compares with the same number written out, so a change here must be made
// there too.
constexpr uint32_t kScaleMessage = 1026;  // WM_USER + 2, as the scale library posts

// Supplied window functions: one window (handle 5) with a queue, and a record of every call.
namespace supplied {

// Each entry holds the function's name and arguments as text, so one comparison checks order and
// arguments together.
std::vector<std::string> calls;
// Create stores the procedure and its context here for Dispatch. Destroy leaves both in place, so
// they are good only while the window that Create served is alive.
platform::WindowProc proc = nullptr;
void* context = nullptr;
std::vector<Message> queue;

uintptr_t Create(platform::WindowProc p, void* c) {
    calls.push_back("create");
    proc = p;
    context = c;
    return 5;
}
void Destroy(uintptr_t window) {
    calls.push_back("destroy " + std::to_string(window));
    queue.clear();
}
// Stands in for one turn of a message loop: it passes each queued message to the stored procedure
// and returns how many there were.
int32_t Dispatch(uintptr_t window, uint32_t waitMs) {
    calls.push_back("dispatch " + std::to_string(window) + " " + std::to_string(waitMs));
    // The queue is emptied before any handler runs. A message queued by a handler then waits for
    // the next call, and the loop never walks a vector that is changing.
    const std::vector<Message> now = std::exchange(queue, {});
    for (const auto& [m, w, l] : now) proc(context, window, m, w, l);
    return static_cast<int32_t>(now.size());
}

// Starts a test with an empty log and queue. The stored procedure and context are left alone,
// since the next Create overwrites them.
platform::WindowFunctions Table() {
    calls.clear();
    queue.clear();
    platform::WindowFunctions table;
    table.create = &Create;
    table.destroy = &Destroy;
    table.dispatch = &Dispatch;
    return table;
}

}  // namespace supplied

}  // namespace

TEST(NotifyWindow, DeliverCallsTheHandler) {
    std::vector<Message> got;
    // The handler's own answer must come back from Deliver, so it accepts one message number and
    // declines the next.
    NotifyWindow window([&](uint32_t m, uintptr_t w, intptr_t l) {
        got.emplace_back(m, w, l);
        return m == kScaleMessage;
    });
    EXPECT_TRUE(window.Deliver(kScaleMessage, 3, -4));
    EXPECT_FALSE(window.Deliver(kScaleMessage + 1, 0, 0));
    // A system window may send the handler messages of its own while it is created, so only the
    // last two entries are compared.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], Message(kScaleMessage, 3, -4));
    EXPECT_EQ(got.back(), Message(kScaleMessage + 1, 0, 0));
}

TEST(NotifyWindow, NothingEscapesAHandler) {
    NotifyWindow empty(nullptr);
    EXPECT_FALSE(empty.Deliver(kScaleMessage, 1, 2));
    // Stays false until the window exists, because creating it may already call the handler.
    bool throwing = false;
    NotifyWindow faulty([&](uint32_t, uintptr_t, intptr_t) -> bool {
        if (throwing) throw std::runtime_error("handler broke its promise");
        return true;
    });
    throwing = true;
    // Starts as true so that the false checked below can only have come from Deliver.
    bool handled = true;
    EXPECT_NO_THROW(handled = faulty.Deliver(kScaleMessage, 1, 2));
    EXPECT_FALSE(handled);
}

#ifdef _WIN32
TEST(NotifyWindow, PostedMessagesReachTheHandler) {
    std::vector<Message> got;
    // Kept outside the inner scope so that the handle can still be looked up after the window
    // object is gone.
    uintptr_t handle = 0;
    {
        NotifyWindow window([&](uint32_t m, uintptr_t w, intptr_t l) {
            if (m != kScaleMessage) return false;
            got.emplace_back(m, w, l);
            return true;
        });
        handle = window.Handle();
        ASSERT_NE(handle, 0u);
        EXPECT_TRUE(testsupport::WindowExists(handle));
        ASSERT_TRUE(testsupport::PostWindowMessage(handle, kScaleMessage, 1, 7));
        // The -1 shows that the signed parameter keeps its sign on the way through the queue.
        ASSERT_TRUE(testsupport::PostWindowMessage(handle, kScaleMessage, 2, -1));
        EXPECT_TRUE(got.empty());  // posted, so only the message loop delivers them
        testsupport::PumpMessages();
        EXPECT_EQ(got, (std::vector<Message>{{kScaleMessage, 1, 7}, {kScaleMessage, 2, -1}}));
    }
    EXPECT_FALSE(testsupport::WindowExists(handle));
}

TEST(NotifyWindow, DeclinedMessagesGetDefaultHandling) {
    // WM_SETTEXT's default handling stores the text, so the window's text tells who handled it.
    const struct {
        bool handlerTakesIt;
        std::u16string textAfter;
    } cases[] = {{false, u"Весы"}, {true, u""}};
    for (const auto& c : cases) {
        int calls = 0;
        // The handler sees the message in both cases, and its return value alone decides what
        // follows: false lets the default handling store the text, true leaves the window's text
        // empty.
        NotifyWindow window([&](uint32_t m, uintptr_t, intptr_t) {
            if (m != testsupport::kSetTextMessage) return false;
            ++calls;
            return c.handlerTakesIt;
        });
        const std::u16string text = u"Весы";
        // Sent, not posted: the handling is over when the call returns, so no pumping is needed
        // and the text pointer stays valid throughout.
        testsupport::SendWindowMessage(window.Handle(), testsupport::kSetTextMessage, 0,
                                       reinterpret_cast<intptr_t>(text.c_str()));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(testsupport::WindowText(window.Handle()), c.textAfter) << c.handlerTakesIt;
    }
}

TEST(NotifyWindow, SeveralWindowsKeepTheirOwnHandlers) {
    // Each entry is the parameter times ten plus the window's number. Posting 5 to the second
    // window gives 52 and 6 to the first gives 61, so a mix-up of handlers or of order would show.
    std::vector<int> got;
    NotifyWindow a([&](uint32_t m, uintptr_t w, intptr_t) {
        if (m == kScaleMessage) got.push_back(int(w) * 10 + 1);
        return m == kScaleMessage;
    });
    NotifyWindow b([&](uint32_t m, uintptr_t w, intptr_t) {
        if (m == kScaleMessage) got.push_back(int(w) * 10 + 2);
        return m == kScaleMessage;
    });
    ASSERT_NE(a.Handle(), b.Handle());
    testsupport::PostWindowMessage(b.Handle(), kScaleMessage, 5, 0);
    testsupport::PostWindowMessage(a.Handle(), kScaleMessage, 6, 0);
    testsupport::PumpMessages();
    EXPECT_EQ(got, (std::vector<int>{52, 61}));
}
namespace {
// Only its address matters: it tells which module is this program.
void FunctionInThisProgram() {}
}  // namespace

// The add-in links the platform layer into its DLL: the window class must be that DLL's, and
// must still work after the host unloads the DLL and loads it again.
TEST(NotifyWindow, BelongsToTheLibraryItIsLinkedInto) {
    const std::u16string path = testsupport::BinDir() + platform::FromUtf8(NOTIFY_LIBRARY);
    std::vector<Message> here;
    NotifyWindow own([&](uint32_t m, uintptr_t w, intptr_t l) {
        if (m == kScaleMessage) here.emplace_back(m, w, l);
        return m == kScaleMessage;
    });
    // The library object dies at the end of each round, so the second round has to set up its
    // window class afresh.
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(testing::Message() << "load " << load);
        platform::SharedLibrary library(path);
        ASSERT_TRUE(library.Loaded());
        const auto open =
            reinterpret_cast<uintptr_t (*)()>(library.Symbol("NotifyLibraryOpenWindow"));
        const auto received = reinterpret_cast<int (*)()>(library.Symbol("NotifyLibraryReceived"));
        const auto close = reinterpret_cast<void (*)()>(library.Symbol("NotifyLibraryCloseWindow"));
        ASSERT_TRUE(open && received && close);
        const uintptr_t window = open();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(testsupport::WindowModule(window),
                  testsupport::ModuleOfAddress(reinterpret_cast<const void*>(open)));
        EXPECT_NE(
            testsupport::WindowModule(window),
            testsupport::ModuleOfAddress(reinterpret_cast<const void*>(&FunctionInThisProgram)));
        testsupport::PostWindowMessage(window, kScaleMessage, 5, 0);
        testsupport::PostWindowMessage(own.Handle(), kScaleMessage, 6, 0);
        testsupport::PumpMessages();
        // The library counts from zero after each load. Had it stayed loaded, the second round
        // would read 10 instead of 5.
        EXPECT_EQ(received(), 5);
        // The window goes before the library does, because its handler is code inside the library.
        close();
        EXPECT_FALSE(testsupport::WindowExists(window));
    }
    // One entry per round, both with 6: the messages with 5 went only to the library's window.
    EXPECT_EQ(here, (std::vector<Message>{{kScaleMessage, 6, 0}, {kScaleMessage, 6, 0}}));
    EXPECT_EQ(testsupport::WindowModule(own.Handle()),
              testsupport::ModuleOfAddress(reinterpret_cast<const void*>(&FunctionInThisProgram)));
}

// The system has windows: supplied ones are not needed, and the host's loop serves the window.
TEST(NotifyWindow, TheSystemWindowNeedsNoSuppliedWindows) {
    EXPECT_FALSE(NotifyWindow::NeedsWindowFunctions());
    // The table is complete, so the empty log at the end shows that it was ignored and not merely
    // unusable.
    const platform::WindowFunctions table = supplied::Table();
    std::vector<Message> got;
    uintptr_t handle = 0;
    {
        NotifyWindow window(
            [&](uint32_t m, uintptr_t w, intptr_t l) {
                if (m == kScaleMessage) got.emplace_back(m, w, l);
                return m == kScaleMessage;
            },
            &table);
        handle = window.Handle();
        EXPECT_TRUE(testsupport::WindowExists(handle));
        ASSERT_TRUE(testsupport::PostWindowMessage(handle, kScaleMessage, 1, 7));
        window.DispatchPending();
        EXPECT_TRUE(got.empty());  // only the message loop delivers
        testsupport::PumpMessages();
        EXPECT_EQ(got, (std::vector<Message>{{kScaleMessage, 1, 7}}));
    }
    EXPECT_FALSE(testsupport::WindowExists(handle));
    EXPECT_TRUE(supplied::calls.empty());
}
#else
TEST(NotifyWindow, NoWindowWithoutCompleteWindowFunctions) {
    EXPECT_TRUE(NotifyWindow::NeedsWindowFunctions());
    platform::WindowFunctions incomplete = supplied::Table();
    // One absent function makes the whole table count as none. Create is still set, so the empty
    // log proves that it was not even tried.
    incomplete.dispatch = nullptr;
    for (const platform::WindowFunctions* table :
         {static_cast<const platform::WindowFunctions*>(nullptr),
          static_cast<const platform::WindowFunctions*>(&incomplete)}) {
        NotifyWindow window([](uint32_t, uintptr_t, intptr_t) { return true; }, table);
        EXPECT_EQ(window.Handle(), 0u);
        // With no window behind the object this call must simply do nothing.
        window.DispatchPending();
    }
    EXPECT_TRUE(supplied::calls.empty());
}

// The supplied window: made with the object, emptied by DispatchPending without waiting, and
// destroyed with it.
TEST(NotifyWindow, TheSuppliedWindowServesWhereTheSystemHasNone) {
    const platform::WindowFunctions table = supplied::Table();
    std::vector<Message> got;
    {
        NotifyWindow window(
            [&](uint32_t m, uintptr_t w, intptr_t l) {
                got.emplace_back(m, w, l);
                return true;
            },
            &table);
        EXPECT_EQ(window.Handle(), 5u);
        // The window system holds the object's own address, so the object has to stay where it is
        // for as long as the window exists.
        EXPECT_EQ(supplied::context, &window);
        // 0xFFFFFFFE has its top bit set in 32 bits, so a detour through a signed type would
        // change it on a 64-bit system.
        supplied::queue = {{kScaleMessage, 1, 7}, {kScaleMessage + 3, 0xFFFFFFFE, 9}};
        EXPECT_TRUE(got.empty());  // nothing runs until asked
        window.DispatchPending();
        EXPECT_EQ(
            got, (std::vector<Message>{{kScaleMessage, 1, 7}, {kScaleMessage + 3, 0xFFFFFFFE, 9}}));
        window.DispatchPending();
        EXPECT_EQ(got.size(), 2u);
    }
    // The second number in a dispatch entry is the wait, 0 both times. The second dispatch found
    // an empty queue and still returned at once.
    EXPECT_EQ(supplied::calls,
              (std::vector<std::string>{"create", "dispatch 5 0", "dispatch 5 0", "destroy 5"}));
}
#endif
