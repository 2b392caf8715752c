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

#include "core/clock.h"
#include "core/text.h"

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

// A caller's text as the routines may use it: one that cannot be read counts as empty.
const char* ReadableText(const char* text);

// `prefix` followed by the type and the settings, each in double quotes, separated by ", ",
// and "\r\n".
std::string SettingsLine(const char* prefix, const char* type, const char* settings);
