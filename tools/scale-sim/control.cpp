/*
 * A detached thread moves lines from a stream into a queue guarded by a mutex, and the owner takes
 * them out with a timeout.
 */
#include "control.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace scalesim {

struct ControlInput::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
};

ControlInput::ControlInput(std::istream& input) : queue_(std::make_shared<Queue>()) {
    // The thread holds its own share of the queue, which thus outlives this object. The stream is
    // only referenced, so it must live as long as the thread reads.
    std::thread([queue = queue_, &input] {
        std::string line;
        while (std::getline(input, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard lock(queue->mutex);
            queue->lines.push_back(line);
            queue->changed.notify_all();
        }
        std::lock_guard lock(queue->mutex);
        queue->ended = true;
        queue->changed.notify_all();
    }).detach();
}

std::optional<std::string> ControlInput::Next(uint32_t milliseconds) {
    std::unique_lock lock(queue_->mutex);
    queue_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return !queue_->lines.empty() || queue_->ended; });
    // Lines queued before the end are still delivered; nullopt means a timeout or the end, and
    // Ended tells which.
    if (queue_->lines.empty()) return std::nullopt;
    std::string line = std::move(queue_->lines.front());
    queue_->lines.pop_front();
    return line;
}

bool ControlInput::Ended() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->ended && queue_->lines.empty();
}

}  // namespace scalesim
