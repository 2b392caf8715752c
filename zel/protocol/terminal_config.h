// Terminal configuration: setting sends a terminal's 20-byte parameter block and waits for its
// confirmation, getting asks for the block and then for a 16-bit value. Each exchange runs on a
// thread of its own with a private connector and hands its outcome to its completion (the
// exports Wis_SetConfig and Wis_GetConfig post it to the caller's window).
//
// Thread-safety: any number of exchanges may run side by side; each owns its context. The
// caller's TERMINALPARAMS record is shared with the exchange's thread without a lock: the caller
// leaves it alone until the completion message.
#pragma once

#include <cstdint>
#include <functional>

#include "transport/connector.h"
#include "zel.h"

static_assert(sizeof(TERMINALPARAMS) == 20);

// The request goes out again after this long without an answer.
inline constexpr uint32_t kWisRepeatMs = 4000;

// One exchange, made by the export and owned by its thread from the thread's start on.
//
// Thread-safety: used by one thread at a time (the export, then the exchange's thread).
struct CONFIG_CONTEXT {
    CConnector Connector;
    uint32_t TimeLimitMs = 0;
    // Called once on the exchange's thread with the outcome: for setting 1 confirmed, 0 not;
    // for getting low word 1 and high word the value, or 0.
    std::function<void(intptr_t outcome)> Complete;
    // The caller's record, not a copy: it is read at every send and written at the answer.
    PTERMINALPARAMS Params = nullptr;
};

enum class ConfigExchange { Set, Get };

// Checks the record (readable to set, writable to get), makes and opens the connector and starts
// the exchange's thread, logging as the export named by `which`. ZEL_NO_ERROR started;
// ERROR_OPEN_PORT the connector did not open; ERROR_INVALID_ARG anything else (`complete` is
// then never called).
int32_t StartConfigExchange(ConfigExchange which, const char* connectionType,
                            const char* connectionSettings, uint32_t timeLimitMs,
                            std::function<void(intptr_t outcome)> complete, PTERMINALPARAMS params);

// The bodies of the exchanges' threads; each takes `context` over and frees it.
void fnWisSetConfigThread(CONFIG_CONTEXT* context);
void fnWisGetConfigThread(CONFIG_CONTEXT* context);
