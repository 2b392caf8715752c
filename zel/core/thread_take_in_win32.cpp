#include "core/threads.h"

void TakeInEndedThread(std::thread& thread) {
    // The unload code runs under the system's loader lock, which an ending thread needs before
    // it can end: a join there would never return. The body is done; only the unwinding is left.
    if (thread.joinable()) thread.detach();
}
