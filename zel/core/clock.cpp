/*
 * Sums tick differences into a 64-bit total.
 */
#include "core/clock.h"

#include "platform/clock.h"

CMillisecondClock::CMillisecondClock() : m_Last(platform::TickCount()) {}

uint64_t CMillisecondClock::Now() {
    const uint32_t now = platform::TickCount();
    // Unsigned subtraction survives the wrap: 0xFFFFFFF0 to 0x10 adds 32.
    m_Elapsed += static_cast<uint32_t>(now - m_Last);
    m_Last = now;
    return m_Elapsed;
}
