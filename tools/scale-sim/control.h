// The control channel: command lines from standard input.
//
// A read of standard input cannot be cancelled portably, so the reading thread is detached:
// it shares only the queue, which it co-owns, and the process ends it when it exits.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace scalesim {

class ControlInput {
  public:
    // Starts reading `input` (std::cin in the program) line by line.
    explicit ControlInput(std::istream& input);

    // The next line, waiting up to `milliseconds` for one; nullopt when none came.
    std::optional<std::string> Next(uint32_t milliseconds);
    // True once the input has ended and every line has been taken.
    bool Ended() const;

    struct Queue;

  private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace scalesim
