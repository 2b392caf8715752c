// The tests' clock: a monotonic one, and the milliseconds since a moment of it.
#pragma once

#include <chrono>

namespace zeltest {

using Clock = std::chrono::steady_clock;

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace zeltest
