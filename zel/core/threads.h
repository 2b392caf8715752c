// CThreadRegistry: the library's threads, one per asynchronous job, each running a body that
// ends within a bounded time. It owns every such thread, so that the library can wait for them
// before it unloads, and it tells the bodies when to end early (Stopping). Two uses:
//
// - the devices' workers (CWorkerThreads, owned by the library's lifetime object): Stop and
//   StopAndWait refuse new threads for good, at unload;
// - the searches and configuration exchanges (CProtocolThreads, protocol/discovery_common.h):
//   StopAll ends those running and then lets new ones start again.
//
// Thread-safety: every member may be called from any thread. A body must not call StopAndWait
// or StopAll.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

// One thread of the registry, made the system's way (library_thread_*.cpp). On Windows the
// library's unload code waits for its threads under the loader lock, which a thread needs to end:
// there a thread is a job of the system's thread pool, which tells when the job has returned into
// the system's code, so that the library's code is never unmapped under a thread still in it.
class CLibraryThread {
  public:
    CLibraryThread() = default;
    // A thread not taken in is let go (the process is ending).
    ~CLibraryThread();
    CLibraryThread(const CLibraryThread&) = delete;
    CLibraryThread& operator=(const CLibraryThread&) = delete;

    // Runs `run` on a thread of its own, once; false when no thread could be had (`run` has then
    // not run and is destroyed here).
    bool Start(std::function<void()> run);
    // Once `run` has returned: waits until the thread has left the library's code, and releases
    // it. Nothing when it never started or was taken in already.
    void TakeIn();

    // What the system's thread needs (per system).
    struct State;

  private:
    State* m_State = nullptr;  // owned; the type is complete only in the system's file
};

class CThreadRegistry {
  public:
    CThreadRegistry() = default;
    // Takes in what StopAndWait left; a thread still running is let go (the process is ending).
    ~CThreadRegistry();
    CThreadRegistry(const CThreadRegistry&) = delete;
    CThreadRegistry& operator=(const CThreadRegistry&) = delete;

    // Runs `body` on a new thread and returns once that thread is running it (on Windows a
    // thread that has not yet started would need the loader lock that an unloading library
    // holds while it waits for the thread). False when a stop is under way or no thread could
    // be made; `body` has then not run and is destroyed here.
    bool Start(std::function<void()> body);
    // From Stop (or during StopAll) on: the bodies are asked to end and report nothing more.
    bool Stopping() const;
    bool StopRequested() const { return Stopping(); }
    // Refuses new threads from now on, for good.
    void Stop();
    // Stop, then waits until every body has returned and takes in the threads.
    void StopAndWait();
    // Asks every body to end, waits until all have, and takes in their threads; afterwards new
    // threads may start again.
    void StopAll();
    // Bodies that have not yet returned.
    size_t Running() const;
    // Threads not yet taken in, ended ones included.
    size_t Held() const;

  private:
    struct Entry {
        CLibraryThread thread;
        bool started = false;
        bool finished = false;
        // The Start that made the entry waits on it with the lock let go: until that Start has
        // returned, nobody may take the entry away.
        bool starterDone = false;
        bool Done() const { return finished && starterDone; }
    };

    // Under m_Lock: sets m_Stopping, waits until every entry is done and hands them all out.
    std::list<Entry> StopAndTakeAll();
    // Under m_Lock (let go meanwhile): takes in the threads whose body has returned and whose
    // Start has returned.
    void ReapFinished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::list<Entry> m_Threads;
    bool m_Stopping = false;
};

using CWorkerThreads = CThreadRegistry;
