/*
 * Lets service threads pause between sends without missing a stop, and keeps their log lines
 * whole. SendPieces waits on the StopFlag instead of sleeping, so a request from another thread
 * ends a long pause early; Log writes and flushes each line under its mutex.
 */
#include "runtime.h"

#include <cstdio>

#include "options.h"

namespace scalesim {

void StopFlag::Request() {
    {
        // Set under the mutex, so that a waiter cannot test the flag, miss the notify and then go
        // to sleep.
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

bool StopFlag::Requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopFlag::WaitFor(uint32_t milliseconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return requested_; });
}

void Log::Error(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "scale-sim: %s\n", text.c_str());
    std::fflush(stderr);
}

void Log::Trace(const std::string& text) {
    if (!verbose_) return;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

bool SendPieces(const std::vector<Piece>& pieces, const StopFlag& stop,
                const std::function<bool(const Bytes&)>& send) {
    for (const auto& piece : pieces) {
        if (piece.pauseBeforeMs > 0 && stop.WaitFor(piece.pauseBeforeMs)) return false;
        if (stop.Requested()) return false;
        if (!send(piece.bytes)) return false;
        if (piece.repeatForMs == 0) continue;
        // The time runs from after the first send. kAlways becomes 0 here just to form a time
        // point; the loop tests for kAlways first and then never looks at `end`.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(
                             piece.repeatForMs == kAlways ? uint32_t{0} : piece.repeatForMs);
        while (piece.repeatForMs == kAlways || std::chrono::steady_clock::now() < end) {
            if (stop.Requested()) return false;
            if (!send(piece.bytes)) return false;
        }
    }
    return true;
}

std::string TraceLine(const std::string& scale, const char* via, const std::string& peer,
                      const char* direction, const Bytes& bytes) {
    return scale + " " + via + " " + peer + " " + direction + " " + ToHex(bytes);
}

}  // namespace scalesim
