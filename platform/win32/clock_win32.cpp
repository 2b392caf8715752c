#include <windows.h>

#include "platform/clock.h"

namespace platform {

void SleepMs(uint32_t milliseconds) {
    // INFINITE is 0xFFFFFFFF: a wait as long as that is a bounded one here, not a hang.
    if (milliseconds == INFINITE) {
        Sleep(INFINITE - 1);
        Sleep(1);
        return;
    }
    Sleep(milliseconds);
}

uint32_t TickCount() {
    return GetTickCount();
}

}  // namespace platform
