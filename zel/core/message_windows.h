// The library's own message windows, for systems that have none a library could post to
// (Linux): the caller makes a window on its thread and dispatches its messages there; the
// library posts result messages to it and sends progress messages, as it does to Win32 windows
// on Windows. Plain standard C++, built where there are no Win32 windows.
//
// A window belongs to the thread that made it. Posting appends to its queue and returns at
// once. Sending from the owner's thread calls the procedure directly; from another thread it
// queues and waits until the owner has dispatched it, or the window is destroyed (then 0), or
// the sender gives up (the cancellable Send).
// Destroying drops what is queued. When the owner's thread ends, its windows are destroyed
// with it, so nobody waits for a thread that will never dispatch. Handles are never reused.
// A thread that waits in a send does not handle messages sent to its own windows meanwhile.
//
// Thread-safety: every member may be called from any thread; Dispatch does its work only on
// the owner's thread. Procedures run without any lock of this class held, so they may call
// every member, also for their own window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

using MessageWindowProc = intptr_t (*)(void* context, uintptr_t window, uint32_t message,
                                       uintptr_t wParam, intptr_t lParam);

class CMessageWindows {
  public:
    // As many posted messages as a Win32 thread's queue holds by default; a window whose owner
    // stops dispatching cannot use up the process's memory.
    static constexpr size_t kMaxPosted = 10000;

    CMessageWindows();
    // Destroys every window still there.
    ~CMessageWindows();
    CMessageWindows(const CMessageWindows&) = delete;
    CMessageWindows& operator=(const CMessageWindows&) = delete;

    // The library's windows, those the exports name.
    static CMessageWindows& Instance();

    // A new window owned by the calling thread; 0 without a procedure or when no handle is
    // left.
    uintptr_t Create(MessageWindowProc proc, void* context);
    // Nothing happens for a handle that is not a window.
    void Destroy(uintptr_t window);
    // Every window there is.
    void DestroyAll();
    // On the owner's thread: waits up to waitMs for a first message, then runs the procedure for
    // every message queued by then, in arrival order. How many ran; 0 on another thread.
    int32_t Dispatch(uintptr_t window, uint32_t waitMs);
    // False when the handle is not a window or its queue is full.
    bool Post(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The procedure's result; 0 when the handle is not a window or it was destroyed before the
    // message was dispatched.
    intptr_t Send(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // As Send, but from another thread than the owner's it gives up once `cancelled` says so
    // (asked every few milliseconds while it waits), with 0: a message still queued is taken
    // back; one that the owner is handling keeps `keep` (what wParam and lParam point into)
    // until its procedure has returned.
    intptr_t Send(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                  std::shared_ptr<const void> keep, const std::function<bool()>& cancelled);
    bool IsWindow(uintptr_t window) const;
    // How many messages wait in the window's queue (0 for a handle that is not a window).
    size_t Queued(uintptr_t window) const;

    struct Core;

  private:
    // Shared with the threads' records of the windows they own, which outlive nothing.
    std::shared_ptr<Core> m_Core;
};
