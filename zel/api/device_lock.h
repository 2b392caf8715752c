// CDeviceLock: the lock of one scale device. Recursive, and fair in a way a plain mutex is not:
// whoever queues for it with a ticket is served in the order the tickets were drawn. An export
// draws the ticket of its worker on the caller's thread, before the worker exists, so the
// operations of one device run in the order of the calls that requested them, whatever order
// their threads happen to start in.
//
// The destruction of a device and the port-making step of Zel_Connect do not queue: they wait
// only for the present holder and then go before every ticket, so that workers still queued
// run afterwards on the destroyed (or not yet opened) port and fail there, instead of holding
// the caller's thread up.
//
// Thread-safety: every member may be called from any thread. A ticket is used once, by one
// thread: acquired (and later released by that thread) or cancelled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

class CDeviceLock {
  public:
    using Ticket = uint64_t;

    CDeviceLock() = default;
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

    // A place in the queue.
    Ticket Draw();
    // Waits until every earlier ticket has been served or cancelled and the lock is free, then
    // holds it.
    void Acquire(Ticket ticket);
    // Gives up a ticket that was never acquired, so that later ones need not wait for it.
    void Cancel(Ticket ticket);

    // A ticket drawn and acquired at once; only a further level for a thread that holds it.
    void Lock();
    // Waits for the present holder alone and goes before every queued ticket; only a further
    // level for a thread that holds it.
    void LockFirst();
    // One level less; the lock is free after the last.
    void Unlock();

    // Whether the calling thread holds it.
    bool HeldByMe() const;

  private:
    // Under m_Mutex: the next ticket to serve, skipping those cancelled.
    void AdvanceLocked();

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    Ticket m_Next = 0;     // the next ticket to draw
    Ticket m_Serving = 0;  // the ticket whose turn it is
    std::set<Ticket> m_Cancelled;
    std::thread::id m_Owner;  // none while free
    uint32_t m_Depth = 0;
    bool m_HeldByTicket = false;  // the holder's turn came with m_Serving
    uint32_t m_FirstWaiting = 0;  // LockFirst calls waiting for the holder
};

// Holds a device lock for a scope: queued behind the tickets drawn before (Lock), or before them
// (LockFirst).
class CDeviceLockGuard {
  public:
    enum class Order { Queued, First };
    explicit CDeviceLockGuard(CDeviceLock& lock, Order order = Order::Queued) : m_Lock(lock) {
        if (order == Order::First) {
            m_Lock.LockFirst();
        } else {
            m_Lock.Lock();
        }
    }
    ~CDeviceLockGuard() { m_Lock.Unlock(); }
    CDeviceLockGuard(const CDeviceLockGuard&) = delete;
    CDeviceLockGuard& operator=(const CDeviceLockGuard&) = delete;

  private:
    CDeviceLock& m_Lock;
};

// A worker's place in its device's queue: drawn on the caller's thread, acquired by the worker
// for its run, and given back when it goes (released if acquired, else cancelled), whichever way
// the worker ends.
//
// Thread-safety: moved to the worker with its parameter block; used by one thread at a time.
class CDeviceTicket {
  public:
    explicit CDeviceTicket(CDeviceLock& lock) : m_Lock(&lock), m_Ticket(lock.Draw()) {}
    ~CDeviceTicket() { Release(); }
    CDeviceTicket(const CDeviceTicket&) = delete;
    CDeviceTicket& operator=(const CDeviceTicket&) = delete;

    void Acquire() {
        if (m_State != State::Waiting) return;
        m_Lock->Acquire(m_Ticket);
        m_State = State::Held;
    }
    void Release() {
        if (m_State == State::Held) m_Lock->Unlock();
        if (m_State == State::Waiting) m_Lock->Cancel(m_Ticket);
        m_State = State::Done;
    }

  private:
    enum class State { Waiting, Held, Done };
    CDeviceLock* m_Lock;
    CDeviceLock::Ticket m_Ticket;
    State m_State = State::Waiting;
};
