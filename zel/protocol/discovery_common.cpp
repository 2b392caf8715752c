#include "protocol/discovery_common.h"

#include "platform/pointer_probe.h"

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

CProtocolThreads& CProtocolThreads::Instance() {
    static CProtocolThreads threads;
    return threads;
}

CProtocolThreads::~CProtocolThreads() {
    for (Entry& e : m_Threads) {
        if (e.thread.joinable()) e.thread.detach();
    }
}

bool CProtocolThreads::Start(std::function<void()> body) {
    std::unique_lock lock(m_Lock);
    if (m_Stopping) return false;
    ReapFinished(lock);
    if (m_Stopping) return false;  // asked while the lock was let go for the joins
    m_Threads.emplace_back();
    const auto entry = std::prev(m_Threads.end());
    try {
        // The thread marks its entry under the lock, so it waits until the entry holds it.
        entry->thread = std::thread([this, entry, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // A body reports its own failures; nothing may end the process from here.
            }
            {
                const std::lock_guard done(m_Lock);
                entry->finished = true;
            }
            m_Finished.notify_all();
        });
    } catch (...) {
        m_Threads.erase(entry);
        return false;
    }
    return true;
}

bool CProtocolThreads::StopRequested() const {
    const std::lock_guard lock(m_Lock);
    return m_Stopping;
}

void CProtocolThreads::StopAll() {
    std::list<Entry> ended;
    {
        std::unique_lock lock(m_Lock);
        m_Stopping = true;
        m_Finished.wait(lock, [this] {
            for (const Entry& e : m_Threads) {
                if (!e.finished) return false;
            }
            return true;
        });
        ended.splice(ended.end(), m_Threads);
    }
    for (Entry& e : ended) TakeIn(e.thread);
    const std::lock_guard lock(m_Lock);
    m_Stopping = false;
}

size_t CProtocolThreads::Running() const {
    const std::lock_guard lock(m_Lock);
    size_t running = 0;
    for (const Entry& e : m_Threads) running += e.finished ? 0 : 1;
    return running;
}

size_t CProtocolThreads::Held() const {
    const std::lock_guard lock(m_Lock);
    return m_Threads.size();
}

void CProtocolThreads::ReapFinished(std::unique_lock<std::mutex>& lock) {
    std::list<Entry> ended;
    for (auto it = m_Threads.begin(); it != m_Threads.end();) {
        const auto next = std::next(it);
        if (it->finished) ended.splice(ended.end(), m_Threads, it);
        it = next;
    }
    if (ended.empty()) return;
    lock.unlock();
    for (Entry& e : ended) TakeIn(e.thread);
    lock.lock();
}

void StopDiscoveryThreads() {
    try {
        CProtocolThreads::Instance().StopAll();
    } catch (...) {
        // Waiting cannot be done without a lock; there is nothing better left to do.
    }
}

const char* ReadableText(const char* text) {
    constexpr size_t kAnyLength = static_cast<size_t>(-1);
    return platform::CanReadString(text, kAnyLength) ? text : "";
}

std::string SettingsLine(const char* prefix, const char* type, const char* settings) {
    return std::string(prefix) + "\"" + type + "\", \"" + settings + "\"\r\n";
}
