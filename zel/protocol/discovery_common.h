// What the discovery and terminal-configuration routines share: the registry of the threads
// they start (so that the library can wait for them before it unloads), a millisecond clock for
// their deadlines, and the texts of their log entries.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

// The threads of searches and configuration exchanges. Each runs a body that ends within a
// bounded time; a stop request makes the bodies end early (each at its next round, within
// about 600 ms) and refuses new threads until the stop is done.
//
// Thread-safety: every member may be called from any thread. A body must not call StopAll.
class CProtocolThreads {
  public:
    // The library's registry. The library's start-up makes it before its lifetime object is
    // complete, so that it ends after the unload code that stops its threads; it goes with the
    // library, which may be loaded again.
    static CProtocolThreads& Instance();
    // Lets go of threads still there (only when the process ends without a stop: the system
    // has ended them already).
    ~CProtocolThreads();

    // Runs `body` on a new thread. False when a stop is under way or no thread could be made;
    // the body has then not run.
    bool Start(std::function<void()> body);
    // Whether the bodies are asked to end.
    bool StopRequested() const;
    // Asks every body to end, waits until all have, and takes in their threads. Afterwards new
    // threads may start again.
    void StopAll();
    // Threads whose body has not yet returned.
    size_t Running() const;
    // Threads not yet taken in, ended ones included.
    size_t Held() const;

  private:
    struct Entry {
        std::thread thread;
        bool finished = false;
    };

    CProtocolThreads() = default;
    // Joins the threads whose body has returned (their threads only unwind by then).
    void ReapFinished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_Lock;
    std::condition_variable m_Finished;
    std::list<Entry> m_Threads;
    bool m_Stopping = false;
};

// Asks the threads of searches and configuration exchanges to end and waits until they have
// (at most about 600 ms once none is inside a window procedure). Called by the library's unload
// code before the log and the sockets go.
void StopDiscoveryThreads();

// Milliseconds since it was made, from the system's wrapping 32-bit tick count, in 64 bits so
// that no deadline is ever miscompared. Read it at least once every 49 days.
//
// Thread-safety: one thread at a time.
class CMillisecondClock {
  public:
    CMillisecondClock();
    uint64_t Now();

  private:
    uint32_t m_Last;
    uint64_t m_Elapsed = 0;
};

inline uint32_t ClampMs(uint32_t value, uint32_t low, uint32_t high) {
    return value < low ? low : value > high ? high : value;
}

// The printf form of the log entries' format texts.
std::string FormatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A caller's text as the routines may use it: one that cannot be read counts as empty.
const char* ReadableText(const char* text);

// `prefix` followed by the type and the settings, each in double quotes, separated by ", ",
// and "\r\n".
std::string SettingsLine(const char* prefix, const char* type, const char* settings);
