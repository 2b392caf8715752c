// Terminal configuration: Wis_SetConfig sends a terminal's 20-byte parameter block and waits for
// its confirmation, Wis_GetConfig asks for the block and then for a 16-bit value. Each call runs
// its exchange on a thread of its own with a private connector and posts the outcome.
//
// Thread-safety: any number of exchanges may run side by side; each owns its context. The
// caller's TERMINALPARAMS record is shared with the exchange's thread without a lock: the caller
// leaves it alone until the completion message.
#pragma once

#include <cstdint>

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
    ZEL_WINDOW Window = 0;
    uint32_t Message = 0;
    uint32_t WParam = 0;
    // The caller's record, not a copy: it is read at every send and written at the answer.
    PTERMINALPARAMS Params = nullptr;
};

// The bodies of the exchanges' threads; each takes `context` over and frees it.
void fnWisSetConfigThread(CONFIG_CONTEXT* context);
void fnWisGetConfigThread(CONFIG_CONTEXT* context);
