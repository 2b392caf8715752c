#include "core/threads.h"

namespace {

// Takes in a thread whose body has returned.
void TakeIn(std::thread& thread) {
    if (!thread.joinable()) return;
#ifdef _WIN32
    // The unload code runs under the system's loader lock, which an ending thread needs before
    // it can end: a join there would never return. The body is done; only the unwinding is left.
    thread.detach();
#else
    thread.join();
#endif
}

}  // namespace

CWorkerThreads::~CWorkerThreads() {
    for (Entry& e : m_Threads) {
        if (e.thread.joinable()) e.thread.detach();
    }
}

bool CWorkerThreads::Start(std::function<void()> body) {
    std::unique_lock lock(m_Lock);
    if (m_Stopping) return false;
    ReapFinished(lock);
    if (m_Stopping) return false;  // asked while the lock was let go for the joins
    m_Threads.emplace_back();
    const auto entry = std::prev(m_Threads.end());
    try {
        // The thread waits for the lock, so it finds its entry holding it.
        entry->thread = std::thread([this, entry, body = std::move(body)]() mutable {
            {
                const std::lock_guard started(m_Lock);
                entry->started = true;
                m_Changed.notify_all();
            }
            try {
                body();
            } catch (...) {
                // A body reports its own failures; nothing may end the process from here.
            }
            // What the body owned goes before the thread counts as finished.
            body = nullptr;
            // Notified under the lock: once it is let go the registry may be gone (unloaded).
            const std::lock_guard done(m_Lock);
            entry->finished = true;
            m_Changed.notify_all();
        });
    } catch (...) {
        m_Threads.erase(entry);
        return false;
    }
    m_Changed.wait(lock, [&] { return entry->started; });
    // From here on another Start or StopAndWait may take the entry in.
    entry->starterDone = true;
    m_Changed.notify_all();
    return true;
}

bool CWorkerThreads::Stopping() const {
    const std::lock_guard lock(m_Lock);
    return m_Stopping;
}

void CWorkerThreads::Stop() {
    const std::lock_guard lock(m_Lock);
    m_Stopping = true;
}

void CWorkerThreads::StopAndWait() {
    std::list<Entry> ended;
    {
        std::unique_lock lock(m_Lock);
        m_Stopping = true;
        m_Changed.wait(lock, [this] {
            for (const Entry& e : m_Threads) {
                if (!e.Done()) return false;
            }
            return true;
        });
        ended.splice(ended.end(), m_Threads);
    }
    for (Entry& e : ended) TakeIn(e.thread);
}

size_t CWorkerThreads::Running() const {
    const std::lock_guard lock(m_Lock);
    size_t running = 0;
    for (const Entry& e : m_Threads) running += e.finished ? 0 : 1;
    return running;
}

void CWorkerThreads::ReapFinished(std::unique_lock<std::mutex>& lock) {
    std::list<Entry> ended;
    for (auto it = m_Threads.begin(); it != m_Threads.end();) {
        const auto next = std::next(it);
        if (it->Done()) ended.splice(ended.end(), m_Threads, it);
        it = next;
    }
    if (ended.empty()) return;
    lock.unlock();
    for (Entry& e : ended) TakeIn(e.thread);
    lock.lock();
}
