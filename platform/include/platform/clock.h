// Waiting on the calling thread, and a millisecond clock for deadlines.
#pragma once

#include <cstdint>

namespace platform {

// Blocks the calling thread for at least `milliseconds`; processes nothing meanwhile.
void SleepMs(uint32_t milliseconds);

// Milliseconds from a fixed moment, never going back, wrapping to 0 after 2^32 ms (as
// GetTickCount): compare two readings by their unsigned difference.
uint32_t TickCount();

}  // namespace platform
