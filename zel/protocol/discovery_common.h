// What the discovery and terminal-configuration routines share: the registry of the threads
// they start (so that the library can wait for them before it unloads), a millisecond clock for
// their deadlines, and the texts of their log entries.
#pragma once

#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/text.h"
#include "core/threads.h"

// The threads of searches and configuration exchanges: the library's registry of them. Each
// runs a body that ends within a bounded time; StopAll makes the bodies end early (each at its
// next round, within about 600 ms) and refuses new threads until the stop is done.
class CProtocolThreads : public CThreadRegistry {
  public:
    // The library's start-up makes it before its lifetime object is complete, so that it ends
    // after the unload code that stops its threads; it goes with the library, which may be
    // loaded again. Threads still there when it goes are let go (only when the process ends
    // without a stop: the system has ended them already).
    static CProtocolThreads& Instance();

  private:
    CProtocolThreads() = default;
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
