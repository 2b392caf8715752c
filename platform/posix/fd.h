// Owns a POSIX file descriptor.
#pragma once

#include <unistd.h>

namespace platform::posix {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Closes now, so that a failure to close counts.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

}  // namespace platform::posix
