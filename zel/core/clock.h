// The library's clock for deadlines and windows.
#pragma once

#include <cstdint>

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
