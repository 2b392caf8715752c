// The LAN exports (searches, presence checks, the lookup, terminal configuration) and their
// caller-side adaptors: what turns the protocol's reports and outcomes into messages to the
// caller's windows.
#pragma once

#include <cstdint>

#include "zel.h"

// The user data of ReportToWindow: made by the search's start, freed at the end report.
//
// Thread-safety: used by one thread at a time (the starter, then the search's thread).
struct REPORT_TARGET {
    ZEL_WINDOW Window = 0;
    uint32_t Message = 0;
};

// The report function of a search started by Zel_SearchEx. Sends the caller's message: for an
// answer with wParam 1 and lParam a DEVICE_REPORT*, at the end with wParam 0 and lParam 0 (and
// frees the REPORT_TARGET). Once the library is stopping its threads, no answer is sent any more
// (result 0: the search ends) and the end is posted, so that the search never waits for a window
// whose thread is unloading the library. Otherwise 1.
int32_t ZEL_API ReportToWindow(void* userData, int32_t event, const char* address,
                               const uint8_t* data);
