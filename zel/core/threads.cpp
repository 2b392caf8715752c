#include "core/threads.h"

// Each entry lets its thread go (CLibraryThread).
CThreadRegistry::~CThreadRegistry() = default;

bool CThreadRegistry::Start(std::function<void()> body) {
    std::unique_lock lock(m_Lock);
    if (m_Stopping) return false;
    ReapFinished(lock);
    if (m_Stopping) return false;  // asked while the lock was let go for the joins
    m_Threads.emplace_back();
    const auto entry = std::prev(m_Threads.end());
    bool made = false;
    try {
        // The thread waits for the lock, so it finds its entry holding it.
        made = entry->thread.Start([this, entry, body = std::move(body)]() mutable {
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
    }
    if (!made) {
        m_Threads.erase(entry);
        return false;
    }
    m_Changed.wait(lock, [&] { return entry->started; });
    // From here on another Start or a stop may take the entry in.
    entry->starterDone = true;
    m_Changed.notify_all();
    return true;
}

bool CThreadRegistry::Stopping() const {
    const std::lock_guard lock(m_Lock);
    return m_Stopping;
}

void CThreadRegistry::Stop() {
    const std::lock_guard lock(m_Lock);
    m_Stopping = true;
}

std::list<CThreadRegistry::Entry> CThreadRegistry::StopAndTakeAll() {
    std::list<Entry> ended;
    std::unique_lock lock(m_Lock);
    m_Stopping = true;
    m_Changed.wait(lock, [this] {
        for (const Entry& e : m_Threads) {
            if (!e.Done()) return false;
        }
        return true;
    });
    ended.splice(ended.end(), m_Threads);
    return ended;
}

void CThreadRegistry::StopAndWait() {
    for (Entry& e : StopAndTakeAll()) e.thread.TakeIn();
}

void CThreadRegistry::StopAll() {
    for (Entry& e : StopAndTakeAll()) e.thread.TakeIn();
    const std::lock_guard lock(m_Lock);
    m_Stopping = false;
}

size_t CThreadRegistry::Running() const {
    const std::lock_guard lock(m_Lock);
    size_t running = 0;
    for (const Entry& e : m_Threads) running += e.finished ? 0 : 1;
    return running;
}

size_t CThreadRegistry::Held() const {
    const std::lock_guard lock(m_Lock);
    return m_Threads.size();
}

void CThreadRegistry::ReapFinished(std::unique_lock<std::mutex>& lock) {
    std::list<Entry> ended;
    for (auto it = m_Threads.begin(); it != m_Threads.end();) {
        const auto next = std::next(it);
        if (it->Done()) ended.splice(ended.end(), m_Threads, it);
        it = next;
    }
    if (ended.empty()) return;
    lock.unlock();
    for (Entry& e : ended) e.thread.TakeIn();
    lock.lock();
}
