// Frame validators for the read tests, with a record of every call: the counts they were
// given, so that a test can wait until a read has reached a given point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace serialtest {

// Thread-safety: the validators run on the reading thread, the test waits on its own.
class ValidatorProbe {
  public:
    // Forgets the calls; `need` is the count at which NeedBytes and DropUntilMarker accept.
    static void Reset(uint32_t need = 0) {
        std::lock_guard guard(lock_);
        counts_.clear();
        need_ = need;
    }
    static std::vector<uint32_t> Counts() {
        std::lock_guard guard(lock_);
        return counts_;
    }
    // Whether some call saw at least `count` bytes within `wait`.
    static bool WaitForCount(uint32_t count, std::chrono::milliseconds wait) {
        std::unique_lock guard(lock_);
        return seen_.wait_for(guard, wait, [&] {
            for (const uint32_t c : counts_) {
                if (c >= count) return true;
            }
            return false;
        });
    }

    // Accepts once `need` bytes are there.
    static int32_t NeedBytes(uint8_t* /*buffer*/, uint32_t* count) {
        return Record(*count) && *count >= Need() ? 1 : 0;
    }
    static int32_t NeverAccept(uint8_t* /*buffer*/, uint32_t* count) {
        Record(*count);
        return 0;
    }
    // Throws the held bytes away every time.
    static int32_t DiscardAll(uint8_t* /*buffer*/, uint32_t* count) {
        Record(*count);
        *count = 0;
        return 0;
    }
    static int32_t Throwing(uint8_t* /*buffer*/, uint32_t* count) {
        Record(*count);
        throw std::runtime_error("validator failed");
    }

  private:
    static bool Record(uint32_t count) {
        {
            std::lock_guard guard(lock_);
            counts_.push_back(count);
        }
        seen_.notify_all();
        return true;
    }
    static uint32_t Need() {
        std::lock_guard guard(lock_);
        return need_;
    }

    static inline std::mutex lock_;
    static inline std::condition_variable seen_;
    static inline std::vector<uint32_t> counts_;
    static inline uint32_t need_ = 0;
};

}  // namespace serialtest
