// CWorkerThreads: the threads of the devices' asynchronous operations, one per operation. It
// owns every such thread, so that the library can wait for them before it unloads, and it says
// when the library is unloading, from which moment the workers report nothing any more.
//
// Thread-safety: every member may be called from any thread. A body must not call StopAndWait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class CWorkerThreads {
  public:
    CWorkerThreads() = default;
    // Takes in what StopAndWait left; a thread still running is let go (the process is ending).
    ~CWorkerThreads();
    CWorkerThreads(const CWorkerThreads&) = delete;
    CWorkerThreads& operator=(const CWorkerThreads&) = delete;

    // Runs `body` on a new thread and returns once that thread is running it (on Windows a
    // thread that has not yet started would need the loader lock that an unloading library
    // holds while it waits for the thread). False when the library is stopping or no thread
    // could be made; `body` has then not run and is destroyed here.
    bool Start(std::function<void()> body);
    // From Stop on.
    bool Stopping() const;
    // Refuses new threads from now on; the bodies may ask Stopping() to report nothing more.
    void Stop();
    // Stop, then waits until every body has returned and takes in the threads.
    void StopAndWait();
    // Bodies that have not yet returned.
    size_t Running() const;

  private:
    struct Entry {
        std::thread thread;
        bool started = false;
        bool finished = false;
        // The Start that made the entry waits on it with the lock let go: until that Start has
        // returned, nobody may take the entry away.
        bool starterDone = false;
        bool Done() const { return finished && starterDone; }
    };

    // Under m_Lock (let go meanwhile): takes in the threads whose body has returned and whose
    // Start has returned.
    void ReapFinished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::list<Entry> m_Threads;
    bool m_Stopping = false;
};
