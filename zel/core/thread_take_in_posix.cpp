/*
 * Joins the ended thread; one already joined or never started is skipped.
 */
#include "core/threads.h"

void TakeInEndedThread(std::thread& thread) {
    if (thread.joinable()) thread.join();
}
