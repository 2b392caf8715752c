/*
 * Two counters make the queue: Draw hands out m_Next, and m_Serving names the one ticket that may
 * enter. A single mutex guards this state and is not kept while the device lock is held. Each
 * change that can let a waiter in wakes them all, and every waiter then rechecks its own
 * condition.
 */
#include "api/device_lock.h"

CDeviceLock::Ticket CDeviceLock::Draw() {
    const std::lock_guard guard(m_Mutex);
    return m_Next++;
}

void CDeviceLock::Acquire(Ticket ticket) {
    std::unique_lock guard(m_Mutex);
    // Without the m_FirstWaiting test, a ticket woken by the same notify_all could overtake a
    // waiting LockFirst call.
    m_Changed.wait(guard,
                   [&] { return m_Serving == ticket && m_Depth == 0 && m_FirstWaiting == 0; });
    m_Owner = std::this_thread::get_id();
    m_Depth = 1;
    m_HeldByTicket = true;
}

void CDeviceLock::Cancel(Ticket ticket) {
    const std::lock_guard guard(m_Mutex);
    if (ticket == m_Serving && !(m_Depth > 0 && m_HeldByTicket)) {
        // Its turn had come (or comes once a LockFirst holder leaves): pass it on.
        AdvanceLocked();
        m_Changed.notify_all();
    } else if (ticket > m_Serving) {
        m_Cancelled.insert(ticket);
    }
}

void CDeviceLock::Lock() {
    {
        // This guard must end before Draw and Acquire, which take the same non-recursive mutex.
        const std::lock_guard guard(m_Mutex);
        if (m_Depth > 0 && m_Owner == std::this_thread::get_id()) {
            ++m_Depth;
            return;
        }
    }
    Acquire(Draw());
}

void CDeviceLock::LockFirst() {
    std::unique_lock guard(m_Mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (m_Depth > 0 && m_Owner == me) {
        ++m_Depth;
        return;
    }
    ++m_FirstWaiting;
    m_Changed.wait(guard, [&] { return m_Depth == 0; });
    --m_FirstWaiting;
    m_Owner = me;
    m_Depth = 1;
    m_HeldByTicket = false;
}

void CDeviceLock::Unlock() {
    const std::lock_guard guard(m_Mutex);
    if (m_Depth == 0 || m_Owner != std::this_thread::get_id()) return;
    if (--m_Depth > 0) return;
    m_Owner = std::thread::id();
    // A LockFirst holder used up no turn: if m_Serving was 5, ticket 5 is still next.
    if (m_HeldByTicket) AdvanceLocked();
    m_HeldByTicket = false;
    m_Changed.notify_all();
}

bool CDeviceLock::HeldByMe() const {
    const std::lock_guard guard(m_Mutex);
    return m_Depth > 0 && m_Owner == std::this_thread::get_id();
}

void CDeviceLock::AdvanceLocked() {
    ++m_Serving;
    // With 4 just served and 5 and 6 cancelled, m_Serving ends at 7.
    for (auto it = m_Cancelled.begin(); it != m_Cancelled.end() && *it == m_Serving;) {
        it = m_Cancelled.erase(it);
        ++m_Serving;
    }
}
