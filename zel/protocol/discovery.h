// LAN discovery and presence checks: a scale answers CMD_UDP_POLL with CMD_UDP_RES_ID, which
// carries its identity. A search polls repeatedly for a set time on a thread of its own and
// reports every answer; a probe polls once on its caller's thread and takes the first answer.
//
// Thread-safety: every routine may run on any thread, side by side with any other: each search
// and each probe has its own connector and context, and they share only the library log and
// the thread registry (discovery_common.h).
#pragma once

#include <cstdint>
#include <string>

#include "transport/connector.h"
#include "zel.h"

static_assert(sizeof(UDP_RES_ID_DATA) == 26);
static_assert(sizeof(DEVICE_REPORT) == sizeof(const char*) + 26);
static_assert(sizeof(LAN_DEVICE_INFO) == 158);

// The events of a report call.
inline constexpr int32_t kReportEnd = 0;     // the search has ended; empty address, null data
inline constexpr int32_t kReportAnswer = 1;  // a scale answered

// The report function of a search, called on the search's thread. `address` is the `from` of
// the answer's read; `data` points to the answer's data bytes, at least 26 of them (those the
// answer lacks are 0). Both live only during the call. Returning 0 ends the search; the result
// of the end call is ignored.
typedef int32_t(ZEL_API* CALLBACK_REPORT_FUNC)(void* userData, int32_t event, const char* address,
                                               const uint8_t* data);

inline constexpr uint32_t kDefaultPollPeriodMs = 650;
inline constexpr uint32_t kDefaultSearchDurationMs = 3000;
// Every period, duration and probe wait is clamped to this range.
inline constexpr uint32_t kMinDiscoveryMs = 100;
inline constexpr uint32_t kMaxDiscoveryMs = 15000;

// A search, made by BroadcastDevices and owned by its thread from the thread's start on.
//
// Thread-safety: used by one thread at a time (the starter, then the search's thread).
struct SEARCH_CONTEXT {
    CConnector Connector;
    CALLBACK_REPORT_FUNC Report = nullptr;
    void* UserData = nullptr;
    uint32_t PollPeriodMs = kDefaultPollPeriodMs;
    uint32_t DurationMs = kDefaultSearchDurationMs;
};

// Starts a search through a connector made from the type and settings, reporting to `report`.
// 1 started; 0 failed, logged and everything released (no report call follows).
int32_t BroadcastDevices(const char* connectionType, const char* connectionSettings,
                         CALLBACK_REPORT_FUNC report, void* userData, uint32_t periodMs,
                         uint32_t durationMs);

// The body of a search's thread; takes `context` over and frees it. Always 0.
uint32_t fnBroadcastThread(SEARCH_CONTEXT* context);

// Polls once through a private connector and waits up to `waitMs` (clamped) for the first
// CMD_UDP_RES_ID, repeating the poll after 1000 ms and then every 400 ms. 0 answered (address
// and identity set); -1 Create failed or an unexpected error; -2 Open failed; -3 no answer; 1
// a read failed (the connection broke) before an answer. `address` and `identity` may be null;
// the identity is zeroed first.
int32_t CmdUDPPoll(const char* connectionType, const char* connectionSettings, uint32_t waitMs,
                   std::string* address, UDP_RES_ID_DATA* identity);
