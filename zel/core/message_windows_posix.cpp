#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "core/message_windows.h"

namespace {

// The answer to a sent message: filled in by the owner's thread, or with 0 when the window goes.
struct Reply {
    intptr_t result = 0;
    bool done = false;
};

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<Reply> reply;  // null for a posted message
    // What wParam and lParam point into, held while the message is queued or handled.
    std::shared_ptr<const void> keep;
};

// How often a send that may be given up asks whether it is.
constexpr auto kSendSlice = std::chrono::milliseconds(10);

struct Window {
    MessageWindowProc proc = nullptr;
    void* context = nullptr;
    std::thread::id owner;
    std::deque<Message> queue;
    size_t posted = 0;  // of the queue, the posted ones
    bool destroyed = false;
    std::condition_variable arrived;
};

intptr_t Call(const Window& window, uintptr_t handle, const Message& m) {
    // A procedure written in C++ might throw; nothing may unwind into the library's callers.
    try {
        return window.proc(window.context, handle, m.message, m.wParam, m.lParam);
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Thread-safety: Lock guards every field, and the fields of every Window and Reply reached
// from them.
struct CMessageWindows::Core {
    std::mutex Lock;
    std::condition_variable Replied;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> Windows;
    uintptr_t NextHandle = 1;

    std::shared_ptr<Window> Find(uintptr_t handle) const {
        const auto it = Windows.find(handle);
        return it == Windows.end() ? nullptr : it->second;
    }

    // Under Lock.
    void DestroyLocked(uintptr_t handle) {
        const auto it = Windows.find(handle);
        if (it == Windows.end()) return;
        const std::shared_ptr<Window> window = it->second;
        Windows.erase(it);
        window->destroyed = true;
        for (Message& m : window->queue) {
            if (m.reply) m.reply->done = true;  // result stays 0
        }
        window->queue.clear();
        window->posted = 0;
        window->arrived.notify_all();
        Replied.notify_all();
    }
};

namespace {

// The windows the current thread owns, destroyed when it ends.
//
// Thread-safety: one per thread, touched only by that thread.
class OwnedWindows {
  public:
    ~OwnedWindows() {
        for (const auto& [core, handle] : m_Windows) {
            if (const auto c = core.lock()) {
                const std::lock_guard guard(c->Lock);
                c->DestroyLocked(handle);
            }
        }
    }
    // Under the lock of `core`; entries of windows of that core destroyed meanwhile go, so a
    // thread that makes and destroys many windows keeps a short list.
    void Add(const std::shared_ptr<CMessageWindows::Core>& core, uintptr_t handle) {
        std::erase_if(m_Windows, [&](const auto& entry) {
            const auto c = entry.first.lock();
            if (!c) return true;
            return c == core && core->Windows.find(entry.second) == core->Windows.end();
        });
        m_Windows.emplace_back(core, handle);
    }

  private:
    std::vector<std::pair<std::weak_ptr<CMessageWindows::Core>, uintptr_t>> m_Windows;
};

thread_local OwnedWindows tOwnedWindows;

}  // namespace

CMessageWindows::CMessageWindows() : m_Core(std::make_shared<Core>()) {}

CMessageWindows::~CMessageWindows() {
    DestroyAll();
}

void CMessageWindows::DestroyAll() {
    const std::lock_guard guard(m_Core->Lock);
    while (!m_Core->Windows.empty()) m_Core->DestroyLocked(m_Core->Windows.begin()->first);
}

CMessageWindows& CMessageWindows::Instance() {
    static CMessageWindows windows;
    return windows;
}

uintptr_t CMessageWindows::Create(MessageWindowProc proc, void* context) {
    if (!proc) return 0;
    try {
        auto window = std::make_shared<Window>();
        window->proc = proc;
        window->context = context;
        window->owner = std::this_thread::get_id();
        const std::lock_guard guard(m_Core->Lock);
        if (m_Core->NextHandle == 0) return 0;  // every handle has been given out
        const uintptr_t handle = m_Core->NextHandle;
        m_Core->Windows.emplace(handle, std::move(window));
        try {
            tOwnedWindows.Add(m_Core, handle);
        } catch (...) {
            m_Core->Windows.erase(handle);
            throw;
        }
        ++m_Core->NextHandle;  // wraps to 0 after the last one
        return handle;
    } catch (...) {
        return 0;
    }
}

void CMessageWindows::Destroy(uintptr_t window) {
    const std::lock_guard guard(m_Core->Lock);
    m_Core->DestroyLocked(window);
}

int32_t CMessageWindows::Dispatch(uintptr_t handle, uint32_t waitMs) {
    // Kept by this call, should the object go while the call waits.
    const std::shared_ptr<Core> core = m_Core;
    std::unique_lock lock(core->Lock);
    const std::shared_ptr<Window> window = core->Find(handle);
    if (!window || window->owner != std::this_thread::get_id()) return 0;
    // A zero wait only looks: a wait of no time still sleeps for the kernel's timer slack,
    // which a host call that dispatches first would pay every time.
    if (waitMs > 0) {
        window->arrived.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [&] { return window->destroyed || !window->queue.empty(); });
    }
    // What arrives while these run waits for the next call, so a procedure that posts to its
    // own window cannot keep this call from returning.
    size_t pending = window->queue.size();
    int32_t ran = 0;
    while (pending > 0 && !window->destroyed && !window->queue.empty()) {
        Message m = std::move(window->queue.front());
        window->queue.pop_front();
        if (!m.reply) --window->posted;
        --pending;
        lock.unlock();
        const intptr_t result = Call(*window, handle, m);
        lock.lock();
        if (m.reply) {
            m.reply->result = result;
            m.reply->done = true;
            core->Replied.notify_all();
        }
        if (ran < std::numeric_limits<int32_t>::max()) ++ran;
    }
    return ran;
}

bool CMessageWindows::Post(uintptr_t handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    try {
        const std::lock_guard guard(m_Core->Lock);
        const std::shared_ptr<Window> window = m_Core->Find(handle);
        if (!window || window->posted >= kMaxPosted) return false;
        window->queue.push_back(Message{message, wParam, lParam, nullptr, nullptr});
        ++window->posted;
        window->arrived.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

intptr_t CMessageWindows::Send(uintptr_t handle, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) {
    return Send(handle, message, wParam, lParam, nullptr, {});
}

intptr_t CMessageWindows::Send(uintptr_t handle, uint32_t message, uintptr_t wParam,
                               intptr_t lParam, std::shared_ptr<const void> keep,
                               const std::function<bool()>& cancelled) {
    try {
        // Kept by this call, should the object go while the call waits.
        const std::shared_ptr<Core> core = m_Core;
        std::unique_lock lock(core->Lock);
        const std::shared_ptr<Window> window = core->Find(handle);
        if (!window) return 0;
        if (window->owner == std::this_thread::get_id()) {
            lock.unlock();
            return Call(*window, handle, Message{message, wParam, lParam, nullptr, nullptr});
        }
        const auto reply = std::make_shared<Reply>();
        window->queue.push_back(Message{message, wParam, lParam, reply, std::move(keep)});
        window->arrived.notify_all();
        if (!cancelled) {
            core->Replied.wait(lock, [&] { return reply->done; });
            return reply->result;
        }
        while (!core->Replied.wait_for(lock, kSendSlice, [&] { return reply->done; })) {
            // Asked without the lock: it may be anything the sender needs to look at.
            lock.unlock();
            const bool giveUp = cancelled();
            lock.lock();
            if (!giveUp || reply->done) continue;
            // Still queued: taken back. Being handled: the owner's copy holds what it needs.
            std::erase_if(window->queue, [&](const Message& m) { return m.reply == reply; });
            return 0;
        }
        return reply->result;
    } catch (...) {
        return 0;
    }
}

bool CMessageWindows::IsWindow(uintptr_t window) const {
    const std::lock_guard guard(m_Core->Lock);
    return m_Core->Find(window) != nullptr;
}

size_t CMessageWindows::Queued(uintptr_t window) const {
    const std::lock_guard guard(m_Core->Lock);
    const std::shared_ptr<Window> w = m_Core->Find(window);
    return w ? w->queue.size() : 0;
}
